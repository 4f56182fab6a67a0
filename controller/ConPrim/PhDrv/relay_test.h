// The lamp-supply relay test.
// Not built yet: the entry keeps its place and its step count in the 200 ms chain.
#pragma once

#include <cstdint>

void PHDRVP_relaytest();
