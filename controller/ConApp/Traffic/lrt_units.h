// Light rail units: events, state machines and fault monitoring.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void run_lrt_units();
void sample_lrt_event_inputs();
void LRT_debounce_inputs();
void lrt_compensation_tick();
void lrt_init(int first, int unit);

// Phases requested by light-rail units whose stop-line input is on (0 until light rail is built).
uint32_t lrt_request_phases();
// Phases extended continuously by light-rail units (0 until light rail is built).
uint32_t lrt_continuous_extensions();
