// Speed discrimination and speed assessment.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void sdesa_tick();
void sdesa_extensions();
void sdesa_scale_times();
void sdesa_init();
