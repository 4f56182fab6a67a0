#include "ConApp/Monitor/fault_monitor.h"

#include "ConApp/Kernel/executive.h"

uint8_t FLFLGS[FLF_COUNT]{};
uint8_t FLFLGS_H[FLF_COUNT]{};
uint8_t FLDATA[FLDATA_SIZE]{};
uint8_t FLDATA_H[FLDATA_SIZE]{};
uint8_t LMPOVER{};
uint8_t FALMOD{};
uint8_t REQFAL{};

void fltmon_tick() {
    WD200C += 1;
}

void rfl_tick() {}

void fltmon_init() {}

void watchdog_restart_check() {}

uint8_t in_failure_mode() {
    return FALMOD;
}

void fault_present() {}
