// The primary clock: the Traffic Plan Time (TPT), the calendar, and the emulated battery-backed RTC
// whose seconds counter and 16-bit backup registers survive a restart of the firmware.
//
// TPT follows either the mains (one second per mains frequency code x 10 twenty-ms steps) or the
// RTC's seconds, as the application's clock source codes choose. Every RTC second the time record
// is written to the backup registers, alternating between two slots, so that a restarted primary
// carries on from the last record.
#pragma once

#include <cstdint>
#include <ctime>

#include "ConApp/Kernel/firmware_log.h"

// Emulated RTC seconds counter: set from the PC at start-up, advanced by the 20 ms step.
extern uint32_t rtc_seconds_counter;

// Clock source codes: 0 automatic, 1 mains, 4 crystal (RTC). The primary's request processing
// writes them from the application's request (bytes 224 and 225); both start as 4.
constexpr uint8_t CLOCK_SOURCE_AUTO = 0;
constexpr uint8_t CLOCK_SOURCE_MAINS = 1;
constexpr uint8_t CLOCK_SOURCE_CRYSTAL = 4;
extern uint8_t clock_cts_code;       // for TPT
extern uint8_t clock_calendar_code;  // for the calendar

// Mains present: written by the primary's zero-crossing supervision.
extern uint8_t clock_mains_present;

// Calendar: year 0-99 means 2000-2099; weekday 0 Sunday .. 6 Saturday.
struct clock_calendar_T {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;
    uint8_t month;
    uint8_t year;
    uint8_t weekday;
};

// The time record kept in the backup registers.
struct clock_time_record_T {
    uint32_t tpt;
    clock_calendar_T calendar;
    uint32_t rtc_counter;  // RTC seconds counter when the record was made
    uint8_t subsecond;     // 20 ms steps, 0-49
    uint8_t clock_set;     // set by the application
};

// What the primary reports about its clock (reply block bytes 871-874) and the start-up mark of
// the status record (byte 160). The reply and status record builders copy these.
struct prim_clock_report_T {
    uint8_t data_lost;                // 871: no backup data at start-up
    uint8_t clock_set;                // 872: the application set the clock
    uint8_t initialised;              // 873
    uint8_t stopped;                  // 874: the RTC seconds stopped
    uint8_t restarted_within_minute;  // status byte 160 := 1 at start-up
};
extern prim_clock_report_T prim_clock_report;

// Backup registers.
constexpr int BKP_REGISTER_COUNT = 42;
constexpr int BKP_SLOT_1 = 0;
constexpr int BKP_SLOT_2 = 8;
constexpr int BKP_FAILURE_RECORD = 16;
constexpr int BKP_MAINS_FREQUENCY = 38;
constexpr int BKP_SUP_TIME_DAYS = 39;
constexpr int BKP_SUP_TIME_HOURS_MINUTES = 40;
constexpr int BKP_VALID_SLOT = 41;

// The failure record kept in registers 16-29 (owned by the primary's failure handling).
struct bkp_failure_record_T {
    uint32_t counters[3];
    uint8_t sub_code;  // register 22
    uint8_t nv_flags;  // register 23, low byte
    uint8_t flf;       // register 23, high byte
    uint32_t words[3];
};

// The PC's time at start-up: weekday (Saturday 0, Sunday 1 .. Friday 6; 7 counts as 0),
// hour, minute, second, day, month, year - 2000.
void clock_set_from_pc(const uint8_t record[7]);
// Builds that record from a count of seconds since 1970 in the host's local time.
void clock_record_from_seconds(int64_t seconds, uint8_t record[7]);

// Start-up of the clock, from init_prim.
void clock_init_prim();
// The 20 ms step: sub-second and RTC seconds.
void subsecond_tick_prim();
// The 1 s step, every 20 ms: acts when the RTC seconds changed.
void one_sec_isr_prim();
// The mains-synchronised step, every 20 ms once the application has started.
void MSIR();
// The mains frequency check, every 20 ms: an RTC that does not move marks the clock stopped.
void clock_mains_frequency_check();
// A new TPT in the application's request: taken, and the clock counts as set by the application.
void clock_take_app_tpt(uint32_t tpt);

// Calendar operations.
bool clock_calendar_valid(const clock_calendar_T& calendar);
void clock_calendar_add_seconds(clock_calendar_T* calendar, uint32_t seconds);
void clock_get_calendar(clock_calendar_T* out);
bool clock_set_calendar(const clock_calendar_T& calendar);  // false (and unchanged) when invalid

// Backup registers; a register number outside 0-41 reads 0 and is not written.
uint16_t BKP_read_reg(int reg);
void BKP_write_reg(int reg, uint16_t value);
bool BKP_data_present();
// The start-up presence test of init_prim; its result decides how clock_init_prim starts.
void BKP_presence_test();
// Clears registers 0 and 1, so the backup data counts as absent.
void BKP_clear_presence();
bool BKP_load_nv_time(clock_time_record_T* out);
void BKP_store_nv_time(const clock_time_record_T& record);
void BKP_store_failure_record(const bkp_failure_record_T& record);
void BKP_load_failure_record(bkp_failure_record_T* out);
void BKP_store_sup_time(const uint8_t sup_time[3]);  // days, hours, minutes
void BKP_load_sup_time(uint8_t out[3]);
void BKP_store_mains_frequency(uint8_t code);  // 5 (50 Hz) or 6 (60 Hz)
uint8_t BKP_load_mains_frequency();            // the stored code, 5 when none is stored

// The platform's time services as the primary uses them.
int64_t prim_time();
void prim_local_time(int64_t seconds, std::tm* out);
int64_t prim_make_time(std::tm* record);
