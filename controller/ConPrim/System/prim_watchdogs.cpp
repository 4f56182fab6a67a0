#include "ConPrim/System/prim_watchdogs.h"

uint8_t prim_20ms_step_count = 0;
uint8_t prim_200ms_step_count = 0;
uint8_t prim_last_20ms_step_count = 0;
uint8_t prim_last_200ms_step_count = 0;

void prim_watchdogs_init() {
    prim_20ms_step_count = 0;
    prim_200ms_step_count = 0;
    prim_last_20ms_step_count = 0;
    prim_last_200ms_step_count = 0;
}

// Not built yet: the check of the count against 7 (5 before the application started).
void wdt_20ms_check_prim() {
    prim_last_20ms_step_count = prim_20ms_step_count;
    prim_20ms_step_count = 0;
}

// Not built yet: the check of the count against 15 (1 before the application started).
void wdt_200ms_check_prim() {
    prim_last_200ms_step_count = prim_200ms_step_count;
    prim_200ms_step_count = 0;
}

// Not built yet: the stepwise checksum of the 'cm' data.
void config_checksum_step_prim() {
    prim_count_200ms_step();
}
