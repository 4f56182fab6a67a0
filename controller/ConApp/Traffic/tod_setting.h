// Time-of-day setting and clock synchronisation.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void tod_set();
void clock_sync_init();
