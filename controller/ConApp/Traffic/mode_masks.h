// The mode masks: for every mode number the five mask pairs its entry check writes, the five pairs
// collected from the streams' modes for the primary, and each stream's current mode.
#pragma once

#include <cstdint>

struct mode_mask_pair {
    uint32_t phases;
    uint32_t stages;
};

// The mode numbers, from the mode table; MODE_COUNT is one past the last.
enum mode_number : uint8_t {
#define MODE_ROW(number, id, name, trace_name) MODE_##id = number,
#include "ConApp/Traffic/mode_table.def"
};

constexpr uint8_t MODE_NUMBERS[] = {
#define MODE_ROW(number, id, name, trace_name) number,
#include "ConApp/Traffic/mode_table.def"
};
constexpr int MODE_COUNT = static_cast<int>(sizeof MODE_NUMBERS);

constexpr bool mode_rows_in_number_order() {
    for (int m = 0; m < MODE_COUNT; ++m) {
        if (MODE_NUMBERS[m] != m) {
            return false;
        }
    }
    return true;
}
static_assert(mode_rows_in_number_order(), "mode_table.def holds one row per mode number, in number order");

// Pairs of each mode, in order: request, demand, hold, termination, prevented sets.
constexpr int MODE_MASK_PAIRS = 5;

extern mode_mask_pair mode_masks[MODE_COUNT][MODE_MASK_PAIRS];
extern mode_mask_pair active_mode_masks[MODE_MASK_PAIRS];
// The five mode-mask tables as the ENG words show them (ENG 2 and 155-158): table t holds pair t of
// every mode number 0-31 (none above 17), taken from mode_masks after each mode selection.
constexpr int MODE_MASK_TABLE_ENTRIES = 32;
extern mode_mask_pair mode_mask_tables[MODE_MASK_PAIRS][MODE_MASK_TABLE_ENTRIES];
void mode_mask_tables_update();
// ENG 107: the current mode of streams 0-7.
extern uint8_t stream_mode[8];
