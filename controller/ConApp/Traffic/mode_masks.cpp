#include "ConApp/Traffic/mode_masks.h"

mode_mask_pair mode_masks[MODE_COUNT][MODE_MASK_PAIRS]{};
mode_mask_pair active_mode_masks[MODE_MASK_PAIRS]{};
uint8_t stream_mode[8]{};
