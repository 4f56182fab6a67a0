#include "ConPrim/Modes/prim_mode_control.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the primary's stream modes.
void MODECTL_200ms() {
    prim_count_200ms_step();
}
