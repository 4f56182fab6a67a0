// The handset's lamp-monitoring displays: the confirmed load drops (KLD), the latest readings
// (KES), the supply (KEV), the learnt powers (KEL), the learning state (KML), the channels' lamp
// types, phases and aspects (KLT, KEA, KPC), the supply type (KLV) and the monitor's mode (KLR,
// KRS).
#pragma once

#include <cstdint>

// Writes the display of a lamp-monitoring opcode; false for any other opcode.
bool lmu_status_display(uint8_t opcode, uint8_t flags);
