// The terminal interface, the handset port and access levels.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void handset_200ms();
void handset_port_init(int first);
