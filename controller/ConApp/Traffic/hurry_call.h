// Hurry calls: a unit forces its streams to its hurry stage some time after its demand input,
// holds the stage there for the hold time, and keeps a new call away for the prevent time after the
// stage was reached. An active unit makes mode selection offer hurry call mode (5) to the streams
// that contain its stage.
#pragma once

#include <cstdint>

constexpr uint8_t TIMER_HURRY_DELAY = 7;    // one per unit, HDYTME
constexpr uint8_t TIMER_HURRY_HOLD = 8;     // one per unit, HHDTME
constexpr uint8_t TIMER_HURRY_PREVENT = 9;  // one per unit, HPRTME

// Unit states (ENG 97).
enum hurry_state : uint8_t {
    HURRY_IDLE = 0,
    HURRY_ACTIVE = 1,  // the hurry stage is requested
    HURRY_HOLD = 2,
    HURRY_DELAY = 3,
};

// Working data, zeroed by the RAM clear at every start.
struct hurry_ram_T {
    uint8_t state[8];  // ENG 97
};
extern hurry_ram_T hurry_ram;

// First 200 ms routine, before phase requests and mode selection; adds one to WD200C.
void hurry_tick();

// Per unit: 255 from the end of the delay until the hold ends or the unit is cancelled, else 0.
extern uint8_t hurry_active[8];

// Mode 5 entry for mode selection, for one unit: writes mode 5's masks and returns 5.
uint8_t hurry_mode_entry(int unit);

// The unit is busy (not idle) with a stage of the stream: the handset shows its number.
bool hurry_active_for_stream(int unit, int stream);
