#include "ConApp/Traffic/manual_panel.h"

#include "ConApp/Kernel/executive.h"

uint8_t MANCND[4]{};
uint8_t DOORSW1_conf{};

void manpan_tick() {
    WD200C += 1;
}

void pelcnd_update() {}

void manpan_init() {}

uint32_t assessor_extensions = 0;
