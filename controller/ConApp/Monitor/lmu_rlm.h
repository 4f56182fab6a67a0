// Red lamp monitoring, the KRD recheck and the load simulation: the red drops of RLM-monitored
// sensors turned into the per-phase first and second red fault codes (FLDATA_H 83-90, FLF 22),
// FLF 55 while any lamp drop exists, the recheck of RLM faults, and the simulation through which
// the emulator's lamp loads reach lamp monitoring in place of measured currents.
#pragma once

#include <cstdint>

#include "ConApp/Monitor/lmu_events.h"

void lmu_rlm_data_build();
void lmu_red_check(uint32_t estimate, int aspect, int sensor);
void lmu_krd_start();
void lmu_krd_countdown();
// The sensor's red state (record, drop, confirmed drop and their complements) into a 20-byte
// saved state.
void lmu_red_state_save(uint8_t* state, int sensor);
bool lmu_llf_held(int sensor, int aspect);
int lmu_rlm_two_sensors(int sensor);
// The red-lamp checks run: a second red fault is in the history, the primary has phases disabled, no
// KRD recheck or its hold-off runs and lamp monitoring runs.
bool lmu_rlm_checks_enabled();
// The phases with an RLM-monitored sensor that has a lamp type. Offered; nothing in this system calls it.
uint32_t lmu_rlm_sensor_phases();

void lmu_simulation_request();
void lmu_sim_status_to_primary();
void lmu_sim_reading(lmu_reading_T& record);
