// Light rail units: events, state machines and fault monitoring.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void run_lrt_units();
void sample_lrt_event_inputs();
void LRT_debounce_inputs();
void lrt_compensation_tick();
void lrt_init(int first, int unit);

// Mode 17 entry for mode selection: 17 when a light-rail unit takes the stream, else 0.
uint8_t LRT_implement(int stream);
// True while a light-rail unit controls the stream in mode 17 with PRIUTC set (no UTC then).
bool lrt_controls_stream(int stream);
// Phases requested by light-rail units whose stop-line input is on (0 until light rail is built).
uint32_t lrt_request_phases();
// Phases extended continuously by light-rail units (0 until light rail is built).
uint32_t lrt_continuous_extensions();

// The PREPARE (cfg_LRT_LPI) and ADVANCE (cfg_LRT_LPA) influence steps: 48 bytes per unit, the six
// steps' type and phase bytes in pairs from the row's start.
constexpr uint32_t LRT_STEP_ROW = 48;
constexpr uint32_t LRT_STEPS = 6;
inline uint32_t lrt_step_type_offset(uint32_t unit, uint32_t step) {
    return unit * LRT_STEP_ROW + step * 2;
}
inline uint32_t lrt_step_phase_offset(uint32_t unit, uint32_t step) {
    return unit * LRT_STEP_ROW + step * 2 + 1;
}
