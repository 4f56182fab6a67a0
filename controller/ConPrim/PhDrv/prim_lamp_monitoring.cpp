#include "ConPrim/PhDrv/prim_lamp_monitoring.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the lamp-monitoring scan.
void prim_lamp_monitoring_scan_20ms() {
    prim_count_20ms_step();
}

// Not built yet: the sampled sensor fields.
void prim_lamp_monitoring_status_fill(uint8_t* status_record) {
    (void)status_record;
}
