// Lamp monitoring events, paths and persistent state.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void LMU_tick_20ms();
void LMU_tick_200ms();
void LMU_restore_and_init();
