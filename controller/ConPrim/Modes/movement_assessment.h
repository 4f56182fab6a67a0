// Movement assessment: the stage moves the primary allows.
// Not built yet: the entry keeps its place and its step count in the 200 ms chain.
#pragma once

#include <cstdint>

void MOVASS_200ms();
