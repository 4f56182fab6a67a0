// Hurry calls.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void hurry_tick();

// Per unit: 255 from the end of the delay until the hold ends or the unit is cancelled, else 0.
extern uint8_t hurry_active[8];

// Mode 5 entry for mode selection, for one unit: 5 when hurry call takes the stream, else 0.
uint8_t hurry_mode_entry(int unit);
