#include "ConApp/Monitor/dfm.h"

#include "ConApp/Kernel/executive.h"

void dfm_tick() {
    WD200C += 1;
}

void dfm_init() {}

// Not built yet: the kerbside detector test.
void kerbside_test_step() {}
