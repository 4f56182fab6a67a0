// The byte checksum that both processors compute over configuration data, images and safety data
// (the configuration file, the 'cm' image, the primary's timing data and its phase-driver table).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

constexpr int FLETCHER_RUNNING = 1;
constexpr int FLETCHER_FINAL = 2;

namespace fletcher_detail {

constexpr uint64_t LANES = 0x00FF00FF00FF00FFull;  // the even bytes of a word in 16-bit lanes
constexpr uint32_t CHUNK_WORDS = 16;               // 8-byte words a chunk (lanes stay in 16 bits)

constexpr uint64_t word_at(const uint8_t* p) {
    uint64_t word = 0;
    if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
        for (uint32_t k = 0; k < 8; ++k) {
            word |= static_cast<uint64_t>(p[k]) << (8 * k);
        }
    } else {
        std::memcpy(&word, p, sizeof word);
    }
    return word;
}

// The sum of the four 16-bit lanes of a word.
constexpr uint32_t lane_sum(uint64_t lanes) {
    const uint64_t pairs = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>(pairs) + static_cast<uint32_t>(pairs >> 32);
}

// The lanes weighted 0, 1, 2, 3 from the lowest: a multiplication by the weights gathers the
// sum into the top lane without a carry between lanes while the sum stays below 2^16.
constexpr uint32_t lane_weighted(uint64_t lanes) {
    return static_cast<uint32_t>((lanes * (3 | 2ull << 16 | 1ull << 32)) >> 48);
}

}  // namespace fletcher_detail

// Fletcher-style checksum: sum A in the low half, sum B in the high half of the state. Mode 2
// returns the final value, any other mode the running state to feed into the next call.
constexpr uint32_t fletcher_checksum(const uint8_t* data, uint32_t length, uint32_t state, int mode) {
    using namespace fletcher_detail;
    uint32_t a = state & 0xFFFF;
    uint32_t b = state >> 16;
    while (length > 0) {
        const uint32_t block = length < 1024 ? length : 1024;
        // The sums byte by byte, a chunk of up to sixteen 8-byte words at a time. Over n bytes
        // d[0..n) A gains the bytes and B gains n times A plus each byte as often as it reaches B
        // (n - i times). The even and the odd bytes of each word go into 16-bit lanes; `column`
        // adds the words' lanes and `rising` adds `column` after each word, so byte k of word q
        // is in `rising` (m - q) times for m words. Then the weight of byte i = 8q + k is
        // 8 (m - q) - k. No lane passes 2^16 in a chunk (at most 255 x 136), and the results are
        // the same values modulo 2^32 as adding byte by byte.
        uint32_t i = 0;
        while (i + 8 <= block) {
            const uint32_t words = (block - i) / 8 < CHUNK_WORDS ? (block - i) / 8 : CHUNK_WORDS;
            uint64_t even_column = 0;
            uint64_t odd_column = 0;
            uint64_t even_rising = 0;
            uint64_t odd_rising = 0;
            for (uint32_t q = 0; q < words; ++q) {
                const uint64_t word = word_at(data + i + 8 * q);
                even_column += word & LANES;
                odd_column += (word >> 8) & LANES;
                even_rising += even_column;
                odd_rising += odd_column;
            }
            const uint32_t sum = lane_sum(even_column) + lane_sum(odd_column);
            // Byte k of a word: lane k / 2 of the even (k even) or odd words; its k is 2 x lane
            // (even) or 2 x lane + 1 (odd).
            const uint32_t k_weighted =
                2 * lane_weighted(even_column) + 2 * lane_weighted(odd_column) + lane_sum(odd_column);
            const uint32_t weighted = 8 * (lane_sum(even_rising) + lane_sum(odd_rising)) - k_weighted;
            b += 8 * words * a + weighted;
            a += sum;
            i += 8 * words;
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
