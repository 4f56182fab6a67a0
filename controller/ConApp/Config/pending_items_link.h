// Configuration items that the link to the primary reads, with the values they hold before a
// configuration is loaded. Named by their mnemonics like every other item.
#pragma once

#include <cstdint>

extern uint8_t NUMFAZ;                 // items 314/518: number of phases
extern uint8_t NUMGRP;                 // items 316/543: number of streams
extern uint32_t FAZGRP[8];             // item 540: phases of each stream
extern uint32_t STGGRP[8];             // item 539: stages of each stream
extern uint32_t RFZMSK;                // item 521: phases that may have red lamp monitoring
extern uint8_t MODIGD[32];             // item 913: intergreen-delay mode words
extern uint8_t SYNSRC;                 // item 355: clock synchronisation source
extern uint8_t relay_test_time[3];     // item 786: hour, minute, second of the periodic relay test
extern uint8_t MDEPRI[32];             // item 580: mode priority list
extern uint8_t PME_CODE;               // item 668: access code of the conflict test
extern uint32_t safety_data_checksum;  // item 898
extern uint8_t aud_grn_mask[8];        // item 854: phase words (little-endian) of the two audible channels
