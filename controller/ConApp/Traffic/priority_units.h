// Bus and emergency-vehicle priority units.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void priority_units_tick();

// Phases of the demanding or extending emergency-vehicle units and bus priority units.
extern uint32_t ev_phases;
extern uint32_t pri_phases;
// Streams running EV or PRI while PRIUTC is set: mode selection keeps UTC away from them.
extern uint8_t priority_utc_streams;

// Mode 12 and 13 entry for mode selection: the mode when it takes the stream, else 0.
uint8_t priority_mode_entry(uint8_t mode);
