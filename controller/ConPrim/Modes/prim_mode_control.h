// The primary's mode control: the mode of each stream in the primary.
// Not built yet: the entry keeps its place and its step count in the 200 ms chain.
#pragma once

#include <cstdint>

void MODECTL_200ms();
