// Special conditioning interpreter: the configuration's own logic (INTERP, a program of 16-bit
// words) run once per 200 ms over the flag record on a stack of bits, with tests of ENG words and
// control of the 480 conditioning timers. Input processing calls it between building and
// committing the extension word.
#pragma once

#include <cstdint>

// Fault 21 codes.
constexpr uint8_t SC_FAULT_OPCODE = 6;
constexpr uint8_t SC_FAULT_TIMER = 7;
constexpr uint8_t SC_FAULT_OFFSET = 8;
constexpr uint8_t SC_FAULT_ENG = 11;
constexpr int SC_TIMER_COUNT = 480;

void run_special_conditioning();
// Raises fault 21 with its code and data and switches the signals off.
void special_conditioning_fault(uint8_t code, uint16_t data);
