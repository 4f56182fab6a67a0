// The lamp-switch-card interface.
// Not built yet: the entry keeps its place in the interface poll.
#pragma once

#include <cstdint>

void PHS_IF_poll();
