#include "ConApp/Traffic/clf.h"

#include "ConApp/Kernel/executive.h"

void clf_tick() {
    WD200C += 1;
}

void clf_init() {}

// Not built yet: CLF declines every stream.
uint8_t clf_mode_entry(int stream) {
    (void)stream;
    return 0;
}
