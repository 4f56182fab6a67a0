#include "ConPrim/Sim/lsls_sim.h"

void LSLS_Sim_tick() {}

// Not built yet: the simulated lamp faults.
void LSLS_Sim_set_lamp_fault(uint8_t output, uint8_t colour, uint8_t kind, uint8_t set) {
    (void)output;
    (void)colour;
    (void)kind;
    (void)set;
}
