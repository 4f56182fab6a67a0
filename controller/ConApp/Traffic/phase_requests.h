// Phase requests, VA and the VA-family mode entries.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void phase_requests_tick();
void phase_requests_init();
void revertive_demands_update();
void window_timers_tick();
