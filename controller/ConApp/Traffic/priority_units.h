// Bus and emergency-vehicle priority units.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void priority_units_tick();
