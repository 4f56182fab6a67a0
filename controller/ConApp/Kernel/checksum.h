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
        uint32_t i = 0;
        // Four bytes a step: the same sums as byte by byte (b gains a four times, then the bytes
        // weighted by how often they reach it), with a shorter chain of additions.
        for (; i + 4 <= block; i += 4) {
            const uint32_t d0 = data[i];
            const uint32_t d1 = data[i + 1];
            const uint32_t d2 = data[i + 2];
            const uint32_t d3 = data[i + 3];
            b += 4 * a + 4 * d0 + 3 * d1 + 2 * d2 + d3;
            a += d0 + d1 + d2 + d3;
        }
        for (; i < block; ++i) {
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
