// Fixed time, linked fixed time, manual and step-on modes.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void ft_mode_tick();
void step_on_mode_tick();
void lft_init(int stream);

// The demands left when a stream leaves fixed time under FTCM.
void ftcm_exit_demands();
