// The UTC interface: control and reply bits.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void utc_tc_byte_tick();
void utc_force_tick();
void utc_control_tick();
void utc_reply_tick();
void utc_reply_init();

// Mode 6 entry for mode selection: 6 when UTC takes the stream, else 0.
uint8_t utc_mode_entry(int stream);
