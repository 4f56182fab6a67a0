// Mode selection over the configured priority list and the mode masks.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void mode_select_switch_tick();
void mode_select_tick();
void mdepri_fixup();
