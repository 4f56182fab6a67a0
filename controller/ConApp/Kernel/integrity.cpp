#include "ConApp/Kernel/integrity.h"

#include "ConApp/Kernel/executive.h"

void integrity_init() {}

// The background supervision is itself a 200 ms module entry.
void config_checksum_supervise() {
    WD200C += 1;
}

void watchdog_counts_check() {}
