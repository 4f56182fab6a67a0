// Hurry calls.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void hurry_tick();
