// The primary clock, the Traffic Plan Time and the RTC backup registers.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

// Traffic Plan Time: seconds since 1970 kept by the primary; 0 until the clock is set.
extern uint32_t TPT;
