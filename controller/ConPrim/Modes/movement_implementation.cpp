#include "ConPrim/Modes/movement_implementation.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the previous-stage copy.
void MOVIMP_prev_copy_200ms() {
    prim_count_200ms_step();
}

// Not built yet: the phase starts and terminations.
void MOVIMP_200ms() {
    prim_count_200ms_step();
}

// Not built yet: the phase class masks.
void MOVIMP_class_masks_200ms() {
    prim_count_200ms_step();
}

// Not built yet: the stage-reached step.
void MOVIMP_stage_reached_200ms() {
    prim_count_200ms_step();
}
