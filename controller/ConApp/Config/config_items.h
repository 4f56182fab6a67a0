// Configuration item variables: globals named by the items' mnemonics, loaded from the
// configuration file. Only the items the kernel reads so far are here.
#pragma once

#include <cstdint>

// Item 869: lamp-test window (low byte) and LEV=3 window (high byte), seconds; 255 no limit.
extern uint8_t MP_LV3_CFG[2];
// Item 368: speed discrimination and assessment configured (non-zero).
extern uint8_t SDSALL;
// Item 712: facility table.
extern uint8_t FACTAB[60];
// Item 245: debug options.
extern uint8_t DBG[16];
// Item 809: number of lamp-switch cards, 0-7.
extern uint8_t num_ls_cards;
// Item 873: modem enable; also power-up data.
extern uint8_t MDM_Enable;
// Item 235: conditioning flags kept over power cycles (also power-up data).
extern uint8_t CFFlags[128];
