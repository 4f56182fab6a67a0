#include "ConApp/Monitor/lmu_events.h"

#include "ConApp/Links/a2p_request.h"

uint8_t LMU_sim_loads[LMU_SIM_LOADS_SIZE];

// The 20 ms event runs its case path, which the primary's red-lamp watch counts.
void LMU_tick_20ms() {
    pc_msg_count(PC_COUNT_CASE_PATHS);
}

void LMU_tick_200ms() {}

void LMU_restore_and_init() {}
