// The mode masks: for every mode number the five mask pairs its entry check writes, the five pairs
// collected from the streams' modes for the primary, and each stream's current mode. The mode
// numbers (mode_number, MODE_COUNT) are the link's, from ConApp/Links/stream_mode_layout.h.
#pragma once

#include <cstdint>

#include "ConApp/Links/stream_mode_layout.h"

struct mode_mask_pair {
    uint32_t phases;
    uint32_t stages;
};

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
