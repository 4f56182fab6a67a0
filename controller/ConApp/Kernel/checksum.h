// The byte checksum that both processors compute over configuration data, images and safety data
// (the configuration file, the 'cm' image, the primary's timing data and its phase-driver table).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

constexpr int FLETCHER_RUNNING = 1;
constexpr int FLETCHER_FINAL = 2;

// Fletcher-style checksum: sum A in the low half, sum B in the high half of the state. Mode 2
// returns the final value, any other mode the running state to feed into the next call.
constexpr uint32_t fletcher_checksum(const uint8_t* data, uint32_t length, uint32_t state, int mode) {
    uint32_t a = state & 0xFFFF;
    uint32_t b = state >> 16;
    while (length > 0) {
        const uint32_t block = length < 1024 ? length : 1024;
        // The sums byte by byte, eight bytes a step: over a step A gains the bytes and B gains A
        // eight times plus each byte k as often as it reaches B (8 - k times). The bytes go into
        // 16-bit lanes, the even bytes in one word and the odd ones in another; a multiplication
        // by a word of lane weights sums the weighted lanes into the top lane without a carry
        // between lanes (a lane never reaches 9,180). The same values modulo 2^32 as adding byte
        // by byte.
        constexpr uint64_t LANES = 0x00FF00FF00FF00FFull;
        constexpr uint64_t ONES = 0x0001000100010001ull;
        constexpr uint64_t EVEN_WEIGHTS = 2 | 4ull << 16 | 6ull << 32 | 8ull << 48;
        constexpr uint64_t ODD_WEIGHTS = 1 | 3ull << 16 | 5ull << 32 | 7ull << 48;
        uint32_t i = 0;
        for (; i + 8 <= block; i += 8) {
            uint64_t word = 0;
            if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
                for (uint32_t k = 0; k < 8; ++k) {
                    word |= static_cast<uint64_t>(data[i + k]) << (8 * k);
                }
            } else {
                std::memcpy(&word, data + i, sizeof word);
            }
            const uint64_t even = word & LANES;
            const uint64_t odd = (word >> 8) & LANES;
            const uint32_t sum = static_cast<uint32_t>(((even + odd) * ONES) >> 48);
            const uint32_t weighted = static_cast<uint32_t>((even * EVEN_WEIGHTS + odd * ODD_WEIGHTS) >> 48);
            b += 8 * a + weighted;
            a += sum;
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
