#include "ConPrim/Sim/lsls_sim.h"

void LSLS_Sim_tick() {}
