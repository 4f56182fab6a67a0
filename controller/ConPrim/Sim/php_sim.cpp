#include "ConPrim/Sim/php_sim.h"

void PHP_Sim_tick() {}
