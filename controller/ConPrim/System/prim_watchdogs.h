// The primary's watchdogs: the counts of the routines that ran in each 20 ms and 200 ms period.
// Not built yet beyond the step counts: the checks of the counts, the monitored routines, the
// configuration checksum step and the failure-mode log.
#pragma once

#include <cstdint>

// Counted 20 ms steps since the last 20 ms check, and 200 ms modules since the last 200 ms check.
extern uint8_t prim_20ms_step_count;
extern uint8_t prim_200ms_step_count;
// The counts the last checks found (kept for the checks of later work and for diagnostics).
extern uint8_t prim_last_20ms_step_count;
extern uint8_t prim_last_200ms_step_count;

inline void prim_count_20ms_step() {
    prim_20ms_step_count = static_cast<uint8_t>(prim_20ms_step_count + 1);
}
inline void prim_count_200ms_step() {
    prim_200ms_step_count = static_cast<uint8_t>(prim_200ms_step_count + 1);
}

void prim_watchdogs_init();
// End of the 20 ms routine and of the 200 ms routine: take the count and restart it.
void wdt_20ms_check_prim();
void wdt_200ms_check_prim();
// The configuration checksum step, one of the 200 ms modules.
void config_checksum_step_prim();
