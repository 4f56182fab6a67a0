// Lamp monitoring learning and lamp faults: from each reading it learns the load of every aspect
// of every sensor as a straight current-against-supply line, keeps the line up to date, confirms
// deviations, turns confirmed losses of load into lamp faults (the load_drop bytes), keeps the
// per-phase lamp-fault summary, the learning state (KLS, KML) and progress, and the daily dimming
// counters.
#pragma once

#include <cstdint>

#include "ConApp/Monitor/lmu_events.h"

void lmu_evaluate_reading(int sensor, int aspect, uint32_t current, uint32_t supply);
// Case 6, each second: KLS and KML.
void lmu_learning_state();
// Each second after KML and at the start of every RLM data build.
void lmu_wait_aspect_drop();
// Case 7, each minute.
void lmu_daily_dim_counters();
// Case 12, each 200 ms.
void lmu_learning_progress();
// Case 1: the working state of readings and learning cleared.
void lmu_learning_clear();
// The learning procedure stopped (countdown and requested supply state 0).
void lmu_kml_stop();
// The handset's KML: a learning period of 1200 seconds started, or the procedure stopped.
void lmu_kml_set(bool start);
// The KML countdown in seconds (0 none) and the supply state it asks for (0 none, 1 dim, 2 bright).
uint16_t lmu_kml_countdown();
uint8_t lmu_kml_requested();

void lmu_phase_fault_report(int sensor);
// A change of the aspect's load_drop by w watts (negative: load lost) of a kind (0 lamp, 1 red,
// 2 last-lamp fault).
void lmu_lamp_change(int sensor, int aspect, int watts, int kind);
// The primary's confirmation factor: the mains frequency code of its reply (5 or 6).
int lmu_confirmation_factor();

// Pending unexpected load increases, read and cleared by the rolling log: true when some are
// flagged (the flag is then cleared); lmu_take_increase answers and clears one.
bool lmu_take_increases_flag();
uint8_t lmu_take_increase(int sensor, int aspect);
