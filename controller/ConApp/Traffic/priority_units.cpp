#include "ConApp/Traffic/priority_units.h"

#include "ConApp/Kernel/executive.h"

void priority_units_tick() {
    WD200C += 1;
}

uint32_t ev_phases{};
uint32_t pri_phases{};
uint8_t priority_utc_streams{};

// Not built yet: the priority modes decline.
uint8_t priority_mode_entry(uint8_t mode) {
    (void)mode;
    return 0;
}
