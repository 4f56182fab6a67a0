// The mode masks: for every mode number the five mask pairs its entry check writes, the five pairs
// collected from the streams' modes for the primary, and each stream's current mode.
#pragma once

#include <cstdint>

struct mode_mask_pair {
    uint32_t phases;
    uint32_t stages;
};

constexpr int MODE_COUNT = 18;
// Pairs of each mode, in order: request, demand, hold, termination, prevented sets.
constexpr int MODE_MASK_PAIRS = 5;

enum mode_number : uint8_t {
    MODE_NONE = 0,
    MODE_FT = 1,
    MODE_VA = 2,
    MODE_CLF = 3,
    MODE_MAN = 4,
    MODE_HC = 5,
    MODE_UTC = 6,
    MODE_PT = 7,
    MODE_SUP = 8,
    MODE_FVP = 9,
    MODE_STP = 10,
    MODE_SWITCH = 11,
    MODE_EV = 12,
    MODE_PRI = 13,
    MODE_PVA = 14,
    MODE_NO_MODE = 15,
    MODE_MOVA = 16,
    MODE_LRT = 17,
};

extern mode_mask_pair mode_masks[MODE_COUNT][MODE_MASK_PAIRS];
extern mode_mask_pair active_mode_masks[MODE_MASK_PAIRS];
// The five mode-mask tables as the ENG words show them (ENG 2 and 155-158): table t holds pair t of
// every mode number 0-31 (none above 17), taken from mode_masks after each mode selection.
constexpr int MODE_MASK_TABLE_ENTRIES = 32;
extern mode_mask_pair mode_mask_tables[MODE_MASK_PAIRS][MODE_MASK_TABLE_ENTRIES];
void mode_mask_tables_update();
// ENG 107: the current mode of streams 0-7.
extern uint8_t stream_mode[8];
