#include "ConApp/Traffic/mode_select.h"

#include "ConApp/Kernel/executive.h"

void mode_select_switch_tick() {
    WD200C += 1;
}

void mode_select_tick() {
    WD200C += 1;
}

void mdepri_fixup() {}
