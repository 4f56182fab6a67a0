#include "ConApp/Traffic/manual_panel.h"

#include "ConApp/Kernel/executive.h"

uint8_t MANCND[4]{};
uint8_t DOORSW1_conf{};
uint8_t PELCND[8]{};
uint8_t panel_indications[3]{};

void manpan_tick() {
    WD200C += 1;
}

void pelcnd_update() {}

void manpan_init() {}

uint32_t assessor_extensions = 0;
