// The historic rolling log: the controller's own event history, 800 four-byte entries in a ring
// kept in power-up data, grouped under date and time stamps. Every insertion is also written as
// text to the firmware log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr int HRL_ENTRY_COUNT = 800;
constexpr int HRL_ENTRY_SIZE = 4;
// The room an insertion needs beyond its records: date, time and four spare entries.
constexpr int HRL_INSERT_SPARE = 6;
// The most records one insertion may carry: the ring's free space less the spare room.
constexpr int HRL_MAX_RECORDS = HRL_ENTRY_COUNT - 1 - HRL_INSERT_SPARE;
constexpr uint16_t HRL_DISPLAY_DELETED = 0xFFFE;

// Entry kinds.
enum hrl_kind : uint8_t {
    HRL_DATE = 1,
    HRL_TIME = 2,
    HRL_EVENT = 3,
    HRL_FLF = 4,
    HRL_FLD_BITS = 5,
    HRL_FLD_VALUE = 6,
    HRL_CORRESPONDENCE = 7,
    HRL_DFM = 8,
    HRL_LAMP_LOAD = 9,
    HRL_RLM = 10,
    HRL_CFT = 11,
    HRL_INVALID_ZERO = 13,
    HRL_ERROR = 14,
    HRL_UTC = 15,
    HRL_LSLS = 16,
    HRL_VOLTAGE = 17,
    HRL_UNEXPECTED_LOAD = 18,
    HRL_INVALID_KIND = 255,
};

// Event codes of kind 3.
enum hrl_event : uint8_t {
    HRL_EV_POWER_ON = 2,
    HRL_EV_POWER_OFF = 3,
    HRL_EV_LMU_RESET = 6,
    HRL_EV_SELF_TEST = 7,
    HRL_EV_PLUS_OTHERS = 15,
};

// The power-up block (item "HRL"): sum of the 3200 entry bytes, newest and oldest index, spare.
struct HRL_T {
    uint16_t sum;
    uint16_t newest;
    uint16_t oldest;
    uint8_t reserved[10];
    uint8_t entry[HRL_ENTRY_COUNT][HRL_ENTRY_SIZE];
};
static_assert(sizeof(HRL_T) == 3216, "HRL block layout");

extern HRL_T HRL;
// The indices kept a second time, inverted, as their own power-up items.
extern uint16_t HRL_oldest_ptr_inv;
extern uint16_t HRL_newest_ptr_inv;
// The handset's log display position: follows the newest entry when it was there before an
// insertion, HRL_DISPLAY_DELETED when the entry it showed was deleted.
extern uint16_t HRL_display_index;

// The controller's local calendar time (the controller clock, or the PC clock before it runs).
void controller_local_time(std::tm* out);

// Appends count records as one group stamped with the current date and time, and logs them in
// the given category. A count of 0 or above HRL_MAX_RECORDS is refused.
void HRL_INSERT(int category, int count, const uint8_t records[][HRL_ENTRY_SIZE]);

// Renders count records as one log line (", " between records); level takes the line's level.
void hrl_entry_text(char* out, size_t size, int count, const uint8_t records[][HRL_ENTRY_SIZE], char* level);

// Start-up: registers the log and repairs or clears it.
// The name of an aspect colour code (0-34), as the rolling log writes it.
const char* hrl_aspect_name(int code);
void hrl_init();
// At every start: event "Power On" (and "Self Test" during the self-test sequence).
void log_power_on();
// Each 200 ms, after the fault flags are latched: records the fault history's changes.
void fault_log_update();

// FLF 55 (lamp faults) was last logged with a new value (read by the integral MOVA unit link).
extern uint8_t hrl_lamp_fault_logged;
