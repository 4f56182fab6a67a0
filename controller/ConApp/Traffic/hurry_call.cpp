#include "ConApp/Traffic/hurry_call.h"

#include "ConApp/Kernel/executive.h"

void hurry_tick() {
    WD200C += 1;
}

uint8_t hurry_active[8]{};

// Not built yet: hurry call declines.
uint8_t hurry_mode_entry(int unit) {
    (void)unit;
    return 0;
}
