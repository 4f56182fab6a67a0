#include "ConApp/Monitor/self_test.h"

#include "ConApp/Kernel/executive.h"

void dimming_and_relay_test_tick(uint8_t initialise) {
    // Only the periodic call is a 200 ms module entry.
    if (initialise == 0) {
        WD200C += 1;
    }
}

void lamp_supply_init() {}

void self_test_set_state(uint8_t state) {
    (void)state;
}
