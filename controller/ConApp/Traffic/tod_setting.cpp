/*
 * Moves the controller clock to a time taken from the handset's TIMSET bytes, the configured
 * TIMSYN time or, for a TS1 pulse, second 30 of the running minute. Each setter edits a copy of
 * controller_clock and hands it to clock_set, the one path to the clock driver. The pulse setters
 * look for a pattern in the histories that utc.cpp shifts and empty the history they used. Their
 * confirm and window flags stay in clock_sync_ram, where the UTC reply step reads them.
 */
#include "ConApp/Traffic/tod_setting.h"

#include <ctime>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Traffic/timetable.h"
#include "ConApp/Traffic/utc.h"

uint8_t MSST[4] = {255, 255, 255, 255};
clock_sync_ram_T clock_sync_ram{};

namespace {

constexpr uint8_t NO_FIELD = 255;
constexpr int DST_UNKNOWN = -1;

void log_clock(const char* format) {
    const controller_clock_T& c = controller_clock;
    log_info(CtlrClockSynch, format, c.day, c.month, c.year, c.hour, c.minute, c.second, DST_UNKNOWN);
}

// The value 255 fails every range here, so an erased MSST counts as no time.
bool msst_valid() {
    return MSST[0] <= 6 && MSST[1] <= 23 && MSST[2] < 60 && MSST[3] < 60;
}

}  // namespace

// Both patterns want the newest sample set, the three before it clear and samples 14 and 15 clear.
// They differ in where the pulse must have been set: samples 8 and 9, or samples 7 and 8. For
// example 0x03F1 & 0xC30F gives 0x0301, a match.
bool utc_sync_pattern(uint16_t history) {
    return history != 0 && ((history & 0xC30F) == 0x0301 || (history & 0xC18F) == 0x0181);
}

void clock_sync_init() {
    uint8_t kept_source = 1;
    uint8_t kept_end = 1;
    nvram_register_item(&kept_source, 0, "SYNSRC", &SYNSRC, sizeof SYNSRC);
    nvram_register_item(&kept_end, 0, "MSST", MSST, sizeof MSST);
    // If either item was not kept, both are reset, so a source is not paired with an end time from
    // another setting.
    if (kept_source == 0 || kept_end == 0) {
        nv_data_initialised_report(CtlrClockSynch);
        SYNSRC = 0;
        for (uint8_t& b : MSST) {
            b = 0;
        }
    }
    clock_sync_ram = clock_sync_ram_T{};
}

int clock_set(const controller_clock_T& wanted, const char* before, const char* after) {
    const controller_clock_T saved = controller_clock;
    // log_clock reads the global clock, so the wanted time stands in it until the first line is
    // logged and the record filled. The running time is put back before the driver is called.
    controller_clock = wanted;
    log_clock(before);
    std::tm record{};
    clock_to_tm(&record);
    controller_clock = saved;
    const int result = rtc_driver_call(&record);
    log_clock(after);
    return result;
}

void tod_set() {
    if (CLKLOD == 0) {
        return;
    }
    controller_clock_T wanted = controller_clock;
    // The date is taken only with a non-zero day and month. Both are cleared below, so a later
    // load that carries only a time keeps the running date.
    if (TIMSET[4] != 0 && TIMSET[5] != 0) {
        wanted.day = TIMSET[4];
        wanted.month = TIMSET[5];
        wanted.year = TIMSET[6];
    }
    // The time is taken whole or not at all: one field of 255 keeps the running hour, minute and
    // second.
    if (TIMSET[1] != NO_FIELD && TIMSET[2] != NO_FIELD && TIMSET[3] != NO_FIELD) {
        wanted.hour = TIMSET[1];
        wanted.minute = TIMSET[2];
        wanted.second = TIMSET[3];
    }
    wanted.weekday = TIMSET[0];
    clock_set(wanted, "Setting TOD to %d/%d/20%d %02d:%02d:%02d (DST=%d)",
              "TOD set to %d/%d/20%d %02d:%02d:%02d (DST=%d)");
    CLKLOD = 0;
    TIMSET[4] = 0;
    TIMSET[5] = 0;
    TIMSET[6] = 0;
}

// The confirm drops by 10 a call from SNCFTM and the window by 1 from SNCFTM / 10, so they last
// about equally long. With SNCFTM 25 the confirm ends on the third call and the window on the
// second.
void clock_timers_tick() {
    clock_sync_ram_T& r = clock_sync_ram;
    if (r.ts_confirm != 0) {
        if (r.ts_confirm_count <= 10) {
            r.ts_confirm = 0;
            r.ts_confirm_count = 0;
        } else {
            r.ts_confirm_count = static_cast<uint16_t>(r.ts_confirm_count - 10);
        }
    }
    if (r.ts1_window != 0) {
        if (r.ts1_window_count > 0) {
            r.ts1_window_count = static_cast<uint8_t>(r.ts1_window_count - 1);
        }
        if (r.ts1_window_count == 0) {
            r.ts1_window = 0;
        }
    }
}

void utc_ts1_window() {
    clock_sync_ram_T& r = clock_sync_ram;
    const controller_clock_T& c = controller_clock;
    // The armed flag is set once the window has opened and cleared when the second has passed, so
    // further calls within the same second do not restart the count.
    if (c.second != TIMCON[3]) {
        r.ts1_window_armed = 0;
        return;
    }
    // An hour of 24 or more, or a weekday of 7 or more, matches any.
    const bool hour_matches = TIMCON[1] >= 24 || TIMCON[1] == c.hour;
    const bool day_matches = TIMCON[0] >= 7 || TIMCON[0] == c.weekday;
    if (c.minute == TIMCON[2] && hour_matches && day_matches && r.ts1_window_armed == 0) {
        r.ts1_window = 255;
        r.ts1_window_count = static_cast<uint8_t>(SNCFTM / 10);
        r.ts1_window_armed = 1;
    }
}

void utc_ts_bit_clock_set() {
    clock_sync_ram_T& r = clock_sync_ram;
    if (!utc_sync_pattern(utc_ram.rtl_history)) {
        return;
    }
    controller_clock_T wanted = controller_clock;
    if (TIMSYN[0] <= 6) {
        wanted.weekday = TIMSYN[0];
    }
    if (TIMSYN[1] <= 23) {
        wanted.hour = TIMSYN[1];
    }
    // A minute or second out of range keeps the running one, as the weekday and hour do.
    if (TIMSYN[2] < 60) {
        wanted.minute = TIMSYN[2];
    }
    if (TIMSYN[3] < 60) {
        wanted.second = TIMSYN[3];
    }
    clock_set(wanted, "UTC TS-Bit setting clock to %d/%d/20%d %02d:%02d:%02d (DST=%d)",
              "UTC TS-Bit set clock to %d/%d/20%d %02d:%02d:%02d (DST=%d)");
    r.ts_confirm = 255;
    r.ts_confirm_count = SNCFTM;
    // Emptied so that the same samples cannot set the clock a second time.
    utc_ram.rtl_history = 0;
}

void utc_ts1_bit_clock_adjust() {
    clock_sync_ram_T& r = clock_sync_ram;
    // Counted down before the minute test, so the confirm runs out in any minute, and before a new
    // pulse loads it, so a fresh count is not shortened at once.
    if (r.ts1_confirm != 0) {
        r.ts1_confirm_count = static_cast<int16_t>(r.ts1_confirm_count - executive_ram.rtc_step_value);
        if (r.ts1_confirm_count <= 0) {
            r.ts1_confirm = 0;
            r.ts1_confirm_count = 0;
        }
    }
    if (controller_clock.minute % 10 != 8 || !utc_sync_pattern(utc_ram.mcs_history)) {
        return;
    }
    r.ts1_confirm_count = static_cast<int16_t>(SNCFTM);
    r.ts1_confirm = 255;
    utc_ram.mcs_history = 0;
    controller_clock_T wanted = controller_clock;
    // The trim goes either way within the minute: 12:08:05 and 12:08:50 both become 12:08:30.
    wanted.second = 30;
    clock_set(wanted, "UTC TS1-Bit adjusting clock to %d/%d/20%d %02d:%02d:%02d (DST=%d)",
              "UTC TS1-Bit adjusted clock to %d/%d/20%d %02d:%02d:%02d (DST=%d)");
    timetable_request_recalculation();
}

void msst_time_set() {
    if (SYNSRC != 1) {
        return;
    }
    // An invalid end time ends source 1 at once, while a valid one ends it only when a call sees
    // exactly that weekday, hour, minute and second.
    if (!msst_valid()) {
        SYNSRC = 0;
        return;
    }
    const controller_clock_T& c = controller_clock;
    if (MSST[0] == c.weekday && MSST[1] == c.hour && MSST[2] == c.minute && MSST[3] == c.second) {
        for (uint8_t& b : MSST) {
            b = 255;
        }
        SYNSRC = 0;
    }
}
