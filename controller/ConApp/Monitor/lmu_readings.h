// Lamp monitoring readings taken from the primary's reports.
// Not built yet: each step adds its one to the zero-crossing routine count of the readings
// dispatch.
#pragma once

#include <cstdint>

void lmu_elv_sensor_sum();
void lmu_slot_peak();
void lmu_readings_from_primary();
