// The historic rolling log.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void hrl_init();
void log_power_on();
