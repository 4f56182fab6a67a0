// Lamp monitoring readings: which sensors the primary's lamp readings are taken for, each raw
// reading turned into a current and a supply value, the lamp supply followed between off, on, dim
// and bright, and the aspect each sensor shows followed from the lamps the primary reports lit.
// Each step of the primary's readings dispatch adds its one to the zero-crossing routine count.
#pragma once

#include <cstdint>

#include "ConApp/Monitor/lmu_events.h"

void lmu_elv_sensor_sum();
void lmu_slot_peak();
void lmu_readings_from_primary();
// The readings a batch asks of the primary: the priority sensors, then the flashing requests
// (cleared as they are taken), then for each entry still empty the next sensor of the round that
// no entry asks for, when it shows an aspect; NONE-aspect entries stay empty. Gives the entries that
// ask for a reading (bit i for entry i).
uint8_t lmu_build_requests(lmu_request_T req[LMU_REQUESTS]);

// Case 2: one reading decoded, converted and judged.
void lmu_reading_process(const lmu_reading_T& record);
// Case 5, every 20 ms: the lamp supply state, aspect tracking and the freshness of readings.
void lmu_supply_and_tracking_20ms();

// The supply (0 or 1) a sensor is on, and a supply's state and present dim state.
int lmu_sensor_supply(int sensor);
uint8_t lmu_supply_state(int supply);
uint8_t lmu_present_dim(int supply);
// A 32-bit word of the primary's status record (the lamp words at 0-20: red, amber, green lit,
// then the flashing red, amber, green).
uint32_t lmu_status_word(int offset);
// Clears the supplies' working state (supply 1 back to SUPPLY_OFF) at the start of monitoring.
void lmu_readings_clear();
// The reading scale: a current reading as mA.
uint32_t lmu_reading_ma(uint32_t current);
// A low-voltage supply reading in volts (x 0.3279).
uint32_t lmu_supply_volts(uint32_t reading);
