// Self-test state, dimming request and lamp supply supervision.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void dimming_and_relay_test_tick(uint8_t initialise);
void lamp_supply_init();
void self_test_set_state(uint8_t state);
