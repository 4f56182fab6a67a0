// The lamp-switch-card interface.
// Not built yet: the bus poll; the start-up only selects the interface type.
#pragma once

#include <cstdint>

// Start-up (from init_prim): the interface type in status byte 177 from the 'cm' image's ELV flag:
// with it 4 when bits 0-1 of FACTAB byte 26 are 2, else 3; without it 2, the phase-driver processor.
void PHS_IF_init();
void PHS_IF_poll();
