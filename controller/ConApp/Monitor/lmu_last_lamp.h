// The last-lamp faults that the primary detects, seen from the application: the primary's
// per-sensor failure bytes (reply bytes 883-979, ENG 340) logged as they change, the sampled
// sensor thresholds of its status records with their freshness, the fault indications of
// last-lamp faults and test failures, the red fault codes of last-lamp mode, and the mirroring of
// last-lamp faults as lamp faults for the sensors whose colours are reported only by last-lamp
// monitoring (cfg_LLF_only).
#pragma once

#include <cstdint>

#include "ConApp/Monitor/lmu_events.h"

// The last-lamp working data (lmu_last_lamp_T) live in lmu_ram.

// Per-sensor failure byte bits of the primary.
constexpr uint8_t LLF_FAULT_BITS = 0x07;  // last-lamp fault on red, amber, green
constexpr uint8_t LLF_TEST_BITS = 0x38;   // last-lamp test failure on red, amber, green
// The primary's sample byte of a sensor whose sample has expired (nothing measurable).
constexpr uint8_t LLF_SAMPLE_EXPIRED = 3;

// The value range of the handset's LLP ({maximum, minimum}), set at start-up by the mode.
extern uint8_t lmu_llp_range[2];

// Case 12, each 200 ms.
void lmu_last_lamp_step();
// From the primary's status record: the sample of a sensor 1-96.
void lmu_last_lamp_store(int sensor, uint16_t value, uint8_t byte);
// Case 1.
void lmu_last_lamp_init();
// The mirroring of last-lamp faults as lamp faults: at start-up (power_up true) the faults left
// from before are cleared, each 200 ms the primary's changes are followed.
void lmu_llf_only_step(bool power_up);
