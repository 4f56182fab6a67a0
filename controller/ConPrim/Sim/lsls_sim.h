// The lamp-switch-card simulation.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void LSLS_Sim_tick();
