// The application's supervision around the lamp supply: the debounced daylight input and the dim
// request sent to the primary (ENG 189), the countdown after which a postponed relay test is
// reported, the lamp supply voltage statistics with their rolling-log record, the signals on/off
// confirmation, and the shutdown of the extra-low-voltage single-card controller.
#pragma once

#include <cstdint>

// ENG 189: 255 dim, 0 bright; sent to the primary in request byte 140.
extern uint8_t dim_request;
// The relay-test postponement count in 200 ms ticks (all ones and 0: off): loaded with the
// relay-test interval at the start (all ones while the periodic test is disabled) and again by
// each completed test; a count that runs out reports the test postponed.
extern uint32_t relay_test_postponement;
constexpr uint32_t RELAY_TEST_INTERVAL_TICKS = 864000;  // 48 hours
constexpr uint32_t RELAY_TEST_POSTPONEMENT_OFF = 0xFFFFFFFFu;

// With start set (application start-up) the daylight bytes start at daylight; otherwise the 200 ms
// step of the daylight input, the dim request and the relay-test postponement.
void dimming_and_relay_test_tick(uint8_t start);
void lamp_supply_init();
// One lamp supply sample in volts, from each status record of the primary while the signals are on.
void lamp_supply_sample(int volts);
// The 200 ms step of the statistics, after the rolling log's update (lamp_record: a lamp record was
// written in this update, which has the supply logged too).
void lamp_supply_period_update(bool lamp_record);
// The average over the last five periods: value and remainder.
void lamp_supply_average(int* value, int* remainder);
// The extra-low-voltage single-card controller (its IO/PSU card on card position 1, or FACTAB
// byte 26 bits 0-1 = 2) is a variant this firmware does not run: on each reply of the primary
// the lamps stay off (LMPOVER) with FLF 30 "M450" current and in the history.
void elv_shutdown_check();
uint8_t rlm_globally_disabled();
