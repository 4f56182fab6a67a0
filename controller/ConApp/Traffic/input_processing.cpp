#include "ConApp/Traffic/input_processing.h"

#include "ConApp/Kernel/executive.h"

void sample_timer_masks() {
    WD200C += 1;
}

void demands_tick() {
    WD200C += 1;
}
