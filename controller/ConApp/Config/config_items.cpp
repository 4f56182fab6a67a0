#include "ConApp/Config/config_items.h"

uint8_t MP_LV3_CFG[2] = {10, 120};
uint8_t SDSALL = 0;
uint8_t FACTAB[60]{};
uint8_t DBG[16]{};
uint8_t num_ls_cards = 0;
uint8_t MDM_Enable = 0;
uint8_t CFFlags[128]{};
