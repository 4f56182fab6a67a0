// Eight bytes taken as the lanes of one 64-bit word, lane k being the byte at offset k whatever the
// host's byte order: the monitoring scans look at eight lines, sensors or flags at once this way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace byte_lanes {

constexpr uint64_t ONES = 0x0101010101010101ull;

// The value in every lane.
constexpr uint64_t each(uint8_t value) {
    return ONES * value;
}

// The eight bytes from bytes, the first in lane 0 (the low byte).
inline uint64_t load(const uint8_t* bytes) {
    uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (int k = 7; k >= 0; --k) {
            word = (word << 8) | bytes[k];
        }
    }
    return word;
}

// Stores the word's lanes into the eight bytes, lane 0 first.
inline void store(uint8_t* bytes, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, sizeof word);
    } else {
        for (int k = 0; k < 8; ++k) {
            bytes[k] = static_cast<uint8_t>(word >> (8 * k));
        }
    }
}

// Lane k 0xFF when bit k of bits is set, else 0.
constexpr uint64_t from_bits(uint8_t bits) {
    constexpr uint64_t LOW7 = ONES * 0x7F;
    // Lane k keeps bit k of bits, a value below 0x100 that adding 0x7F lifts into bit 7 unless it
    // is 0, with no carry into the next lane.
    const uint64_t lane_bit = (ONES * bits) & 0x8040201008040201ull;
    const uint64_t high = ((lane_bit + LOW7) | lane_bit) & ~LOW7;
    return (high >> 7) * 0xFF;
}

// Bit k set when lane k is not zero.
constexpr uint8_t nonzero(uint64_t word) {
    constexpr uint64_t LOW7 = ONES * 0x7F;
    // Bit 7 of a lane is set when the lane's low seven bits carry into it or it was set already;
    // a lane's sum stays below 0x100, so nothing carries into the next lane.
    const uint64_t high = (((word & LOW7) + LOW7) | word) & ~LOW7;
    // The multiplication gathers the eight bits into the top byte, lane 0 lowest.
    return static_cast<uint8_t>(((high >> 7) * 0x0102040810204080ull) >> 56);
}

// Bit i set when bytes[i] is not zero, for the first 8 * words bytes (at most 64).
inline uint64_t nonzero_bits(const uint8_t* bytes, int words) {
    uint64_t bits = 0;
    for (int w = 0; w < words; ++w) {
        bits |= static_cast<uint64_t>(nonzero(load(bytes + 8 * w))) << (8 * w);
    }
    return bits;
}

// Whether some byte of the table lies from lo to hi: the least distance of a byte above lo is
// within the span. The loop has no early exit, so that the compiler takes many bytes a step (a
// byte's least is one unsigned minimum); a caller searches the table only when the answer is yes.
inline bool any_between(const uint8_t* bytes, size_t n, uint8_t lo, uint8_t hi) {
    uint8_t least = 0xFF;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t d = static_cast<uint8_t>(bytes[i] - lo);
        least = d < least ? d : least;
    }
    return n != 0 && least <= static_cast<uint8_t>(hi - lo);
}

}  // namespace byte_lanes
