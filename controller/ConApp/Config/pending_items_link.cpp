/*
 * Starts the link's items at zero, except relay_test_time, whose 255s match no clock time.
 */
#include "ConApp/Config/pending_items_link.h"

uint8_t NUMFAZ = 0;
uint8_t NUMGRP = 0;
uint32_t FAZGRP[8]{};
uint32_t STGGRP[8]{};
uint32_t RFZMSK = 0;
uint8_t MODIGD[32]{};
uint8_t SYNSRC = 0;
uint8_t relay_test_time[3] = {255, 255, 255};
uint8_t MDEPRI[32]{};
uint8_t PME_CODE = 0;
uint32_t safety_data_checksum = 0;
uint8_t aud_grn_mask[8]{};
