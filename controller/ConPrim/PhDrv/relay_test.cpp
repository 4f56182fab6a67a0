#include "ConPrim/PhDrv/relay_test.h"

#include "ConPrim/System/prim_watchdogs.h"

// Not built yet: the relay test steps.
void PHDRVP_relaytest() {
    prim_count_200ms_step();
}
