// Checksums and firmware integrity: configuration and safety checksums, their background
// supervision and the watchdog counts check. Not built yet.
#pragma once

#include <cstdint>

void integrity_init();
void config_checksum_supervise();
void watchdog_counts_check();
