#include "ConApp/Traffic/phase_requests.h"

#include "ConApp/Kernel/executive.h"

void phase_requests_tick() {
    WD200C += 1;
}

void phase_requests_init() {}

void revertive_demands_update() {}

void window_timers_tick() {}
