#include "ConApp/Monitor/lmu_events.h"

uint8_t LMU_sim_loads[LMU_SIM_LOADS_SIZE];

void LMU_tick_20ms() {}

void LMU_tick_200ms() {}

void LMU_restore_and_init() {}
