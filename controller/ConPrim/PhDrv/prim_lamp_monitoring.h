// The primary's lamp monitoring.
// Not built yet: the entries keep their places and step counts.
#pragma once

#include <cstdint>

// The lamp-monitoring scan, every 20 ms once the application has started.
void prim_lamp_monitoring_scan_20ms();
// Fills the lamp-monitoring fields of the status record before each exchange.
void prim_lamp_monitoring_status_fill(uint8_t* status_record);
