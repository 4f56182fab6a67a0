// Control hand-over and Reserve State, application side.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

int control_handover_check();

// Non-zero while the Reserve State is forced.
int reserve_state_forced();
