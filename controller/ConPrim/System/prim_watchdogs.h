// The primary's self-guards: the step counts of its 20 ms and 200 ms routines and their checks,
// the monitored-routine counters, the stepwise checksum of its 'cm' data, the failure-mode log that
// records a failure as shutdown flags, and the soft-error and assertion paths that end the
// emulation through the fatal hook.
#pragma once

#include <cstdint>

#include "ConPrim/Data/prim_updl.h"

// Counted 20 ms steps since the last 20 ms check, and 200 ms modules since the last 200 ms check.
extern uint8_t prim_20ms_step_count;
extern uint8_t prim_200ms_step_count;
// The counts the last checks found (for diagnostics and tests).
extern uint8_t prim_last_20ms_step_count;
extern uint8_t prim_last_200ms_step_count;
// Failure-mode bits recorded since the start (the accumulator of the failure-mode log).
extern uint8_t prim_failure_accumulator;
// Fatal stops made since the program started.
extern uint32_t prim_fatal_stop_count;

inline void prim_count_20ms_step() {
    prim_20ms_step_count = static_cast<uint8_t>(prim_20ms_step_count + 1);
}
inline void prim_count_200ms_step() {
    prim_200ms_step_count = static_cast<uint8_t>(prim_200ms_step_count + 1);
}

// The monitored routines: each clears its counter when it runs; the 20 ms check counts them up
// (1-6, the lamp-switch-card routines, only while the lamp-switch monitoring is in use).
enum prim_monitored_routine_T : uint8_t {
    MONITORED_LAMP_SUPPLY_RELAYS = 0,
    MONITORED_ACTUAL_LAMP_STATES = 1,
    MONITORED_SYNC_LOSS = 2,
    MONITORED_LAMP_STATES = 3,
    MONITORED_LOW_LAMP_SUPPLY = 4,
    MONITORED_VALIDATION = 5,
    MONITORED_LAST_LAMP = 6,
    MONITORED_ROUTINES = 7,
};
// The watchdogs' counts: the 200 ms countdown, the zero-crossing check's divider and each
// monitored routine's counter. In the open so that a routine's run clears its counter inline: the
// lamp-switch routines run many times a 200 ms cycle.
struct prim_watchdogs_ram_T {
    uint8_t countdown_200ms;
    uint8_t zxo_divider;
    uint16_t routine_counters[MONITORED_ROUTINES];
};
extern prim_watchdogs_ram_T prim_watchdogs_ram;
// Debug switches: bit n of DBG byte 15 keeps lamp-switch routine n from clearing its counter, so
// an engineer can prove the watchdog on a running controller.
constexpr uint16_t PRIM_ITEM_DBG = 245;
constexpr int PRIM_DBG_WATCHDOGS = 15;
inline void prim_monitored_routine_ran(int routine) {
    if (routine < 0 || routine >= MONITORED_ROUTINES) {
        return;
    }
    if (routine != MONITORED_LAMP_SUPPLY_RELAYS &&
        (prim_item_byte(PRIM_ITEM_DBG, PRIM_DBG_WATCHDOGS) & (1u << routine)) != 0) {
        return;
    }
    prim_watchdogs_ram.routine_counters[routine] = 0;
}

// Start-up of the counts, the countdown and the checksum step (from init_prim).
void prim_watchdogs_init();
// End of the 20 ms routine and of the 200 ms routine: check the count and restart it.
void wdt_20ms_check_prim();
void wdt_200ms_check_prim();
// The monitored-routine check; returns the fault bits it found (0x10 or 0).
uint8_t WDT20R_prim();

// The checksum over the safety regions of the 'cm' configuration image.
uint32_t safety_data_checksum_calc();
// Start-up: a failure latched in the backup registers is taken up again (outside self-test) or
// cleared (in self-test); then, with a 'cm' image present, the whole image is checked and, when no
// failure is pending, its safety word.
void prim_nv_failure_restore();
void prim_startup_checksums();

// The configuration checksum step, one of the 200 ms modules, and its restart (after a download).
void config_checksum_step_prim();
void config_checksum_restart();

// Records a failure: ORs mode into the accumulator, the shutdown flags and the non-volatile flags,
// keeps flf and sub_code as the non-volatile FLF, and logs a triple that differs from the last
// one logged. Returns flf.
uint8_t FailureModePrimLog(uint8_t mode, uint8_t flf, uint8_t sub_code);

// True when the 'cm' data has been received; otherwise the assertion of module at line, a fatal
// stop, and false (should the host's hook return).
bool prim_cm_received(const char* module, int line);

// States that must not happen: each formats its text and makes the fatal stop.
void SOFT_ERROR_prim(uint32_t code, const char* identifier, const char* module, int line);
void assert_failed_prim(const char* file, int line, const char* text);
// Puts the outputs into their off state, logs the text and hands it to the host's fatal hook,
// which ends the process (an empty text or nullptr shows "UNKNOWN ERROR").
void fatal_stop_prim(const char* text);
// The part of a path after its last '/' or '\'.
const char* strip_path(const char* path);
