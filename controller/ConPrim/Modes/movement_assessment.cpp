#include "ConPrim/Modes/movement_assessment.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the assessment of stage moves.
void MOVASS_200ms() {
    prim_count_200ms_step();
}
