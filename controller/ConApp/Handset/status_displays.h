// The handset's status and monitoring displays: display opcodes that render live controller state
// (phases, streams, priority units, I/O lines, timers) at the value position of a command.
#pragma once

#include <cstdint>

// Appends the display of a status opcode; false when the opcode is none of these.
bool handset_status_display(uint8_t opcode, uint8_t flags);
// Browsing displays skip the entries that hold nothing in the direction of the last index step;
// false (with "END OF LOG" shown) when none is left. The display restarts behind the mnemonic and
// a blank.
bool handset_browse(bool (*empty)(uint32_t));
