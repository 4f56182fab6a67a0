// The phase-driver processor simulation.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void PHP_Sim_tick();
