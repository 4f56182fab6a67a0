#include "ConPrim/PhDrv/lamp_sequencing.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the lamp-monitor inhibit.
void LMUINH() {
    prim_count_200ms_step();
}

// Not built yet: the aspect sequences.
void LAMSEQ_200ms() {
    prim_count_200ms_step();
}

// Not built yet: red lamp monitoring.
void LAMSEQ_red_lamp_20ms() {
    prim_count_20ms_step();
}

// Not built yet: the starting times from the sequences; until then every phase starts at once.
uint8_t LAMSEQ_starting_time(int phase) {
    (void)phase;
    return 0;
}
