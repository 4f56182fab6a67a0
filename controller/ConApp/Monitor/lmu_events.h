// Lamp monitoring events, paths and persistent state.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

// Simulated lamp load per phase and colour (3 x phase + colour: 0 red, 1 amber, 2 green), written
// by the host's phase pictures and read by the load simulation.
constexpr int LMU_SIM_LOADS_SIZE = 96;
extern uint8_t LMU_sim_loads[LMU_SIM_LOADS_SIZE];

void LMU_tick_20ms();
void LMU_tick_200ms();
void LMU_restore_and_init();
