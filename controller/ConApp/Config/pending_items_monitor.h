// Configuration items read by the fault monitor and the historic rolling log, until they join the
// item dictionary. Each is a global named by its mnemonic.
#pragma once

#include <cstdint>

#include "ConApp/Config/pending_items_iocard.h"  // IO_MNEMONIC_TABLE

// Item 314: number of phases (letters printed in phase sets).
extern uint8_t NUMFAZ;
// Item 389: DFM groups whose line reports go to the integral MOVA unit as push-button reports.
extern uint8_t PB_DFM_GRP;
// Item 456: polled information bytes shared with the integral MOVA unit and the handset.
extern uint8_t IFC_Polled_Info[13];
// Item 460: DFM group of each I/O line.
extern uint8_t DFMGRP[248];
// Item 743: faults (bit n = FLF n) that flash the fault lamp.
extern uint8_t FLFFLA[8];
// Item 744: faults (bit n = FLF n) that light the combined fault indication and are reported.
extern uint8_t FLFCMB[8];
// Item 762: phases whose second red lamp fault switches the signals off.
extern uint32_t RLF2_SWITCH_OFF;
// Item 766: 200 ms ticks the new-fault bits are held after the last change.
extern uint8_t NEWFLTDELAY;
// Item 875: phase of each lamp-switch-card channel (card x 32 + channel); 0 none, else phase + 1.
extern uint8_t LSS_Phase[192];
// Item 876: colour of each lamp-switch-card channel: 1 green, 2 red, 3 amber.
extern uint8_t LSS_Colour[192];
