// Detector fault monitoring.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void dfm_tick();
void dfm_init();

// The kerbside detector test step, run from the detector input processing each 200 ms.
void kerbside_test_step();
