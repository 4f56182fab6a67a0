// Input processing: demands, extensions and call/cancel units.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void sample_timer_masks();
void demands_tick();
