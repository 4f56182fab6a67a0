// The handset line editor and sessions.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void HANSET_INIT(int line);
