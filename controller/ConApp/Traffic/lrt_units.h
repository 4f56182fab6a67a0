// Light rail units: events, state machines and fault monitoring.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void run_lrt_units();
void sample_lrt_event_inputs();
void LRT_debounce_inputs();
void lrt_compensation_tick();
void lrt_init(int first, int unit);
