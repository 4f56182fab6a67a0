// Fixed time, linked fixed time, manual and step-on modes.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void ft_mode_tick();
void step_on_mode_tick();
void lft_init(int stream);

// ENG 77: 255 while manual mode runs.
extern uint8_t manual_active;

// Mode entries for mode selection: each returns its mode number when it takes the stream(s), else 0.
uint8_t ft_mode_entry(int stream);
uint8_t manual_mode_entry();  // asked once for all streams eligible for manual
uint8_t step_on_mode_entry();
// Resets the manual-mode selection count and its stage request words (ENG 98).
void manual_mode_state_reset();
// The demands left when a stream leaves fixed time under FTCM.
void ftcm_exit_demands();
