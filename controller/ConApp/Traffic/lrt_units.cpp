#include "ConApp/Traffic/lrt_units.h"

#include "ConApp/Kernel/executive.h"

void run_lrt_units() {
    WD200C += 1;
}

void sample_lrt_event_inputs() {
    WD200C += 1;
}

void LRT_debounce_inputs() {
    WD200C += 1;
}

void lrt_compensation_tick() {
    WD200C += 1;
}

void lrt_init(int first, int unit) {
    (void)first;
    (void)unit;
}

// Not built yet: light-rail mode declines every stream.
uint8_t LRT_implement(int stream) {
    (void)stream;
    return 0;
}

// Not built yet: no light-rail unit controls a stream.
bool lrt_controls_stream(int stream) {
    (void)stream;
    return false;
}

// Not built yet: no light-rail unit requests a phase.
uint32_t lrt_request_phases() {
    return 0;
}

// Not built yet: no light-rail unit extends a phase.
uint32_t lrt_continuous_extensions() {
    return 0;
}
