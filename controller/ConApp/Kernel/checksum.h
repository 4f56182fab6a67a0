// The byte checksum that both processors compute over configuration data, images and safety data
// (the configuration file, the 'cm' image, the primary's timing data and its phase-driver table).
#pragma once

#include <cstdint>

constexpr int FLETCHER_RUNNING = 1;
constexpr int FLETCHER_FINAL = 2;

// Fletcher-style checksum: sum A in the low half, sum B in the high half of the state. Mode 2
// returns the final value, any other mode the running state to feed into the next call.
constexpr uint32_t fletcher_checksum(const uint8_t* data, uint32_t length, uint32_t state, int mode) {
    uint32_t a = state & 0xFFFF;
    uint32_t b = state >> 16;
    while (length > 0) {
        const uint32_t block = length < 1024 ? length : 1024;
        for (uint32_t i = 0; i < block; ++i) {
            a += data[i];
            b += a;
        }
        data += block;
        length -= block;
        a = (a & 0xFFFF) + (a >> 16);
        b = (b & 0xFFFF) + (b >> 16);
    }
    a = (a & 0xFFFF) + (a >> 16);
    b = (b & 0xFFFF) + (b >> 16);
    if (mode != FLETCHER_FINAL) {
        return (b << 16) | a;
    }
    uint32_t s = a + b;
    s = (s & 0xFFFF) + (s >> 16);
    if (s != 0) {
        s = ~s;
    }
    s &= 0xFFFF;
    if (b == 0xFFFF) {
        b = 0;
    }
    return (b << 16) | s;
}
