#include "ConApp/Traffic/fixed_time.h"

#include "ConApp/Kernel/executive.h"

void ft_mode_tick() {
    WD200C += 1;
}

void step_on_mode_tick() {
    WD200C += 1;
}

void lft_init(int stream) {
    (void)stream;
}

uint8_t manual_active{};

// Not built yet: fixed time declines every stream.
uint8_t ft_mode_entry(int stream) {
    (void)stream;
    return 0;
}

// Not built yet: manual mode declines.
uint8_t manual_mode_entry() {
    return 0;
}

// Not built yet: step-on mode declines.
uint8_t step_on_mode_entry() {
    return 0;
}

// Not built yet: manual mode keeps no selection state.
void manual_mode_state_reset() {}

// Not built yet: FTCM exit demands.
void ftcm_exit_demands() {}
