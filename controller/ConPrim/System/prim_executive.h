// The primary processor's executive: start-up, 20 ms routine, fast loop, interface poll and the
// mains and link routine, called by the application's executive inside each 20 ms step.
// Not built yet beyond the 200 ms count, which paces the application's 200 ms step.
#pragma once

#include <cstdint>

// The primary's 200 ms count: advanced once per ten 20 ms routines.
extern uint8_t prim_200ms_count;

void init_prim();
void routine_20ms_prim();
void fast_loop_prim();
void interface_tick_prim();
void zxo_efc_tick_prim();
// The application saw the Level-3 button pressed (LEV=3 on the handset).
void l3_pb_press_prim();
