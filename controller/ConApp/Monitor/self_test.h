// Self-test state.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void self_test_set_state(uint8_t state);
