// Manual panel inputs, lamps and pedestrian conditions.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

// Manual panel conditions (ENG 63); byte 2 bit 4 is the lamp-test button, bit 7 signals off.
extern uint8_t MANCND[4];
// Door switch configured (power-up data of the manual panel).
extern uint8_t DOORSW1_conf;

void manpan_tick();
void pelcnd_update();
void manpan_init();

// Pedestrian conditions per stream (power-up data); bit 1 lets mode selection offer PVA.
extern uint8_t PELCND[8];
// ENG 62: the standard panel's indication bytes.
extern uint8_t panel_indications[3];
// ENG 182: phases extended by the assessors (0 until the manual panel is built).
extern uint32_t assessor_extensions;
