// Timetable, day codes and switch settings: at a listed time on the days a day code selects, an
// entry of MTCTSS requests or cancels a CLF plan, sets a group of switches from an event table or
// turns one switch on or off. Special days and special periods change which entries apply. After a
// start or a clock jump the latest state of the last seven days is applied at once. The current
// switches (CURSWS) drive their configured functions. All steps run inside the CLF driver.
#pragma once

#include <cstdint>

constexpr int TIMETABLE_ENTRIES = 64;
constexpr int TIMETABLE_ENTRY_SIZE = 6;
constexpr int SWITCH_COUNT = 32;
constexpr int FR_RECALCULATE_REQUEST = 399;  // ENG 74: non-zero asks for a recalculation

// One day as the day codes see it.
struct timetable_day_T {
    uint8_t weekday;  // 0 Saturday ... 6 Friday
    uint8_t day_type;
    uint8_t special_day;
    uint8_t special_period;
};

struct timetable_ram_T {
    timetable_day_T today;
    uint8_t today_day, today_month, today_year, today_weekday;  // the date the day record is for
    uint8_t recalculate;                                        // the recalculation request
    uint8_t plan_requested;                                     // the timetable requested the running plan
    uint8_t start_time_valid;  // the plan-requesting entry's start is recorded
    int64_t start_time;        // seconds since 1970 of that entry's time
    uint32_t forced_off;       // ENG 89: switches forced off by the handset
    uint32_t applied;          // ENG 90: the switches applied last
    uint32_t type0_group;      // switches whose SWCHDF is 0
    uint32_t type12_group;     // switches whose SWCHDF is 12
    uint8_t last_triggered_second;
};
extern timetable_ram_T timetable_ram;

// The current switches, CURSWS bytes 0-3 (ENG 91).
uint32_t current_switches();

// At a cold start: the switch groups from SWCHDF and a recalculation request.
void timetable_init();
// The day record (when the date changed) and, each new clock second, the entries due now.
void timetable_day_and_triggers();
// Takes the recalculation requests of a clock jump and of ENG 74.
void timetable_recalculate_request_step();
// Applies the latest plan, event and switch entries of the last seven days, when requested.
void timetable_recalculate();
// Applies the function of every switch whose applied state changed.
void timetable_switch_step();
// Asks for a recalculation (the TS1 clock adjust, the primary's reply).
void timetable_request_recalculation();

// Whether entry code a applies on day d.
bool day_code_matches(uint8_t code, const timetable_day_T& d);

// The switch-setting function table shared with the UTC switch inputs: function type, its 16-bit
// value and position, and whether the switch or input is active.
void switch_function_apply(uint8_t type, uint16_t value, uint16_t position, bool active);
