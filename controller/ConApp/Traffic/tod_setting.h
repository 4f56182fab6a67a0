// Time-of-day setting and clock synchronisation: the handset's clock load (TIMSET with CLKLOD),
// the UTC time-synchronisation pulses (TS sets a configured time, TS1 trims to half past the
// minute), the end time of the clock-source selection (SYNSRC with MSST), and the confirm and
// window counts of the time-synchronisation replies. The steps run from the CLF driver.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/hardware_drivers.h"

// Power-up data: the end of clock source 1 (weekday 0-6, hour, minute, second; all 255 none).
extern uint8_t MSST[4];

// The pulse pattern of a 16-sample UTC control-bit history (newest sample in bit 0) that
// synchronises the clock or the CLF plan.
bool utc_sync_pattern(uint16_t history);

// Working state, cleared at each start.
struct clock_sync_ram_T {
    uint8_t ts_confirm;  // ENG 237: the TS clock-set confirm
    uint16_t ts_confirm_count;
    uint8_t ts1_window;  // ENG 238: the TS1 window flag
    uint8_t ts1_window_count;
    uint8_t ts1_window_armed;
    uint8_t ts1_confirm;  // the TS1 clock-adjust confirm
    int16_t ts1_confirm_count;
};
extern clock_sync_ram_T clock_sync_ram;

// At every start outside failure mode: registers SYNSRC and MSST (both 0 when not restored).
void clock_sync_init();
// Loads TIMSET into the clock while CLKLOD is set, then clears CLKLOD and the date bytes.
void tod_set();
// The TS confirm and TS1 window counts.
void clock_timers_tick();
// Opens the TS1 window once in each second that matches TIMCON.
void utc_ts1_window();
// A TS pulse pattern sets the clock to the TIMSYN time (the date stays).
void utc_ts_bit_clock_set();
// The TS1 confirm count, which runs on the clock's seconds; a TS1 pulse pattern in a minute
// ending in 8 trims the clock to half past the minute.
void utc_ts1_bit_clock_adjust();
// Each new clock second: clock source 1 ends at the MSST time (at once when MSST is no time).
void msst_time_set();
// Sets the clock to wanted through the clock driver, logging the wanted time with before and the
// time the driver took with after (both take day, month, year, hour, minute, second, DST).
// Answers the driver's result.
int clock_set(const controller_clock_T& wanted, const char* before, const char* after);
