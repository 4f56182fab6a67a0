/*
 * Defines the items of the fault monitor and rolling log, each starting at zero.
 */
#include "ConApp/Config/pending_items_monitor.h"

uint8_t NUMFAZ = 0;
uint8_t PB_DFM_GRP = 0;
uint8_t IFC_Polled_Info[13]{};
uint8_t DFMGRP[248]{};
uint8_t FLFFLA[8]{};
uint8_t FLFCMB[8]{};
uint32_t RLF2_SWITCH_OFF = 0;
uint8_t NEWFLTDELAY = 0;
uint8_t LSS_Phase[192]{};
uint8_t LSS_Colour[192]{};
