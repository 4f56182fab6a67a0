#include "ConApp/Config/config_items.h"

low_supply_T low_supply{};
// Kept at its defaults before a configuration is loaded, so the executive has windows to time.
uint8_t MP_LV3_CFG[2] = {10, 120};

#define CFG_SCALAR(type, name) type name{};
#define CFG_ARRAY(type, name, count) type name[count]{};
#include "ConApp/Config/config_item_table.def"
