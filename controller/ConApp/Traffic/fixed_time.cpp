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

// Not built yet: FTCM exit demands.
void ftcm_exit_demands() {}
