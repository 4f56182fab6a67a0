// The primary's lamp monitoring: last-lamp monitoring of up to 96 lamp sensors. Every 20 ms it
// works out which single colour each sensor's signal shows, lets the reading settle after a
// change, and compares the measured lamp current with the configured threshold below which no lamp
// of that colour is left alight. A current that stays below it for the confirmation time is a
// last-lamp failure: the phase is kept per colour in the phase state record (and in a copy that
// survives restarts), and failure mode 2 with FLF 22 is logged. It also judges the relay test on
// mains-voltage controllers (no sensor may carry current once the supply relays opened) and hands
// one sensor sample per status record to the application. It uses fixed configured thresholds
// only; the application's learning lamp monitoring is separate. The currents come from the
// phase-driver processor's reply on mains-voltage controllers, and from the lamp-switch cards'
// per-sensor entries (summed over the cards, with the card's supply) on extra-low-voltage ones.
#pragma once

#include <cstdint>

constexpr int LAMPMON_SENSORS = 96;  // sensors 1-96; tables have 97 rows, row 0 no sensor

// Colour state of a sensor: the single colour it shows, or nothing measurable; on an
// extra-low-voltage controller LAMPMON_NOT_MEASURED is added when no lamp-switch channel of that
// colour feeds the sensor.
constexpr uint8_t LAMPMON_RED = 0;
constexpr uint8_t LAMPMON_AMBER = 1;
constexpr uint8_t LAMPMON_GREEN = 2;
constexpr uint8_t LAMPMON_NOTHING = 3;
constexpr uint8_t LAMPMON_NOT_MEASURED = 0x04;

// At primary initialisation: the colour words restored from their persistent copies, every
// sensor in state 3 with no timer running.
void lampmon_reset_prim();
// Every 20 ms step while the application has started (counts as a step of the 20 ms routine).
void lampmon_scan_prim();
// Once per reading of the drive hardware: the supply-change test and, on an extra-low-voltage
// controller, the per-sensor current sums of the lamp-switch cards.
void lampmon_reading_prim();
// The application's lamp-monitor reset request: the failure bytes cleared (and, with the
// non-latching option, the colour words too).
void lampmon_app_reset_prim();
// The relay test asks for its check at the next scan (supply relays open).
void lampmon_relaytest_sample();
// True while the relay-test count is non-zero (a sensor carried current with the relays open).
bool lampmon_relaytest_failed();
// Before each status record: the sample's sensor, colour state and threshold into status bytes
// 178, 179 and 138 (0 without a sample).
void lampmon_sample_out(uint8_t* status_record);
// Records the phases of mask in the failed colours (bits 0 red, 1 amber, 2 green) of a lamp type
// whose action covers them, and logs the failure unless it is configured not to latch.
void lampmon_fault_latch(uint8_t lamp_type, uint8_t colours, uint32_t phases);

// The colour state byte of a sensor (1-96), LAMPMON_NOTHING outside; for tests and the host.
uint8_t lampmon_colour_state(int sensor);
