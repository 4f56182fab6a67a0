// The handset's status and monitoring displays: display opcodes that render live controller state
// (phases, streams, priority units, I/O lines, timers) at the value position of a command.
#pragma once

#include <cstdint>

// Appends the display of a status opcode; false when the opcode is none of these.
bool handset_status_display(uint8_t opcode, uint8_t flags);
