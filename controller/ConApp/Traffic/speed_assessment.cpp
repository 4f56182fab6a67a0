#include "ConApp/Traffic/speed_assessment.h"

#include "ConApp/Kernel/executive.h"

void sdesa_tick() {}

void sdesa_extensions() {
    WD200C += 1;
}

void sdesa_scale_times() {}

void sdesa_init() {}
