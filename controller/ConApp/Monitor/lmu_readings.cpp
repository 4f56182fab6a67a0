#include "ConApp/Monitor/lmu_readings.h"

#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/a2p_request.h"

namespace {
void count_step() {
    zxo_routine_count = static_cast<uint8_t>(zxo_routine_count + 1);
}
}  // namespace

// Not built yet: the sensor sums of the lamp-switch cards.
void lmu_elv_sensor_sum() {
    count_step();
}

// Not built yet: the slot peaks of the phase-driver readings.
void lmu_slot_peak() {
    count_step();
}

// Not built yet: the lamp readings of the primary's records.
void lmu_readings_from_primary() {
    pc_msg_count(PC_COUNT_READINGS);
    count_step();
}
