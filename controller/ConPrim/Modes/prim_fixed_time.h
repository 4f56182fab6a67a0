// The primary's fixed time.
// Not built yet: the entry keeps its place and its step count in the 200 ms chain.
#pragma once

#include <cstdint>

void FIXEDTIME_200ms();
