// The phase-driver processor simulation.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void PHP_Sim_tick();
// A lamp fault on an output (0-31) in a colour (0 red, 1 amber, 2 green) of a kind, set (1) or
// cleared (0).
void PHP_Sim_set_lamp_fault(uint8_t output, uint8_t colour, uint8_t kind, uint8_t set);
