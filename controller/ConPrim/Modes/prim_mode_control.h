// The primary's mode control: each 200 ms the mode of every stream in the primary. While the
// application is in control the primary takes the stream modes of the request; for a stream it
// controls in the Reserve State it chooses itself: start-up, then part-time, then fixed time. The
// modes go to the application in the phase state record (bytes 854-861) and drive movement
// assessment and lamp sequencing.
#pragma once

#include <cstdint>

void MODECTL_200ms();
// Removes the stream's phases and stages from the five mask pairs of the primary's request copy.
void MODECTL_clear_stream_masks(int stream);
// Mode entries for a primary-controlled stream: 8 (start-up) or 0, and 7 (part-time) or 0.
uint8_t MODECTL_startup_entry(int stream);
uint8_t MODECTL_part_time_entry(int stream);
