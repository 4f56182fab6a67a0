#include "ConPrim/Modes/prim_fixed_time.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the primary's fixed-time stage moves.
void FIXEDTIME_200ms() {
    prim_count_200ms_step();
}
