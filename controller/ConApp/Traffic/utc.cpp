#include "ConApp/Traffic/utc.h"

#include "ConApp/Kernel/executive.h"

void utc_tc_byte_tick() {
    WD200C += 1;
}

void utc_force_tick() {
    WD200C += 1;
}

void utc_control_tick() {
    WD200C += 1;
}

void utc_reply_tick() {
    WD200C += 1;
}

void utc_reply_init() {}

// Not built yet: UTC declines every stream.
uint8_t utc_mode_entry(int stream) {
    (void)stream;
    return 0;
}
