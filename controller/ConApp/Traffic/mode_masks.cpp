/*
 * Holds the mode-mask storage and rearranges it from rows per mode into tables per pair, filling
 * entries from MODE_COUNT up with zero pairs.
 */
#include "ConApp/Traffic/mode_masks.h"

mode_mask_pair mode_masks[MODE_COUNT][MODE_MASK_PAIRS]{};
mode_mask_pair active_mode_masks[MODE_MASK_PAIRS]{};
mode_mask_pair mode_mask_tables[MODE_MASK_PAIRS][MODE_MASK_TABLE_ENTRIES]{};
uint8_t stream_mode[8]{};

void mode_mask_tables_update() {
    for (int t = 0; t < MODE_MASK_PAIRS; ++t) {
        for (int m = 0; m < MODE_MASK_TABLE_ENTRIES; ++m) {
            mode_mask_tables[t][m] = m < MODE_COUNT ? mode_masks[m][t] : mode_mask_pair{};
        }
    }
}
