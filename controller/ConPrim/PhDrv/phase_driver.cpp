#include "ConPrim/PhDrv/phase_driver.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the lamp drive.
void PHDRV_200ms() {
    prim_count_200ms_step();
}

// Not built yet: the signals-wanted step.
void PHDRV_signals_wanted_200ms() {
    prim_count_200ms_step();
}

// Not built yet: the signals-on input.
void PHDRV_signals_on_input_20ms() {
    prim_count_20ms_step();
}

// Not built yet: the panel step.
void PHDRV_panel_20ms() {
    prim_count_20ms_step();
}

// Not built yet: flash control requests.
void FLSHCTL_request() {
    prim_count_20ms_step();
}

// Not built yet: lamp supply control.
void LMPSUPCTRL() {}

// Not built yet: the P/Bus and SEC watchdog counts.
void pbus_sec_watchdogs() {}
