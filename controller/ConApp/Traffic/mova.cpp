#include "ConApp/Traffic/mova.h"

#include "ConApp/Kernel/executive.h"

void mova_filter_force_bits() {
    WD200C += 1;
}

void mova_sample_force_bits() {
    WD200C += 1;
}

void mova_confirm_outputs() {
    WD200C += 1;
}

void imu_updl_tick() {
    WD200C += 1;
}

void imu_link_tick() {
    WD200C += 1;
}

void mova_io_reset() {}

void imu_link_reset() {}

uint32_t mova_force_stages{};

// Not built yet: MOVA declines.
uint8_t mova_mode_entry() {
    return 0;
}

// Not built yet: the MOVA channel's confirm and output bytes.
void mova_channel_tick(int channel) {
    (void)channel;
}
