// Little-endian words in the primary's byte records (the status record, the phase state record,
// the image). On a little-endian host a word is one load or store; elsewhere the bytes are taken
// one at a time. The bytes in memory are the same either way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ConApp/Kernel/byte_lanes.h"

// The unsigned word of sizeof(T) bytes at p, the first byte the lowest.
template <typename T>
inline T prim_le(const uint8_t* p) {
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (size_t i = 0; i < sizeof v; ++i) {
            v = static_cast<T>(v | static_cast<T>(p[i]) << (8 * i));
        }
    }
    return v;
}

inline uint32_t prim_le32(const uint8_t* p) {
    return prim_le<uint32_t>(p);
}

inline uint64_t prim_le64(const uint8_t* p) {
    return byte_lanes::load(p);
}

inline void prim_put_le32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
}

// Eight flags (bytes of 0 or 1, the first in the lowest byte) to eight bits, the first in bit 0:
// the multiplier moves byte i to bit 56 + i, and no two of its partial products meet or carry.
constexpr uint64_t prim_flags_to_bits(uint64_t flags) {
    return (flags * 0x0102040810204080ULL) >> 56;
}
constexpr bool prim_flags_to_bits_exact() {
    for (uint32_t bits = 0; bits < 256; ++bits) {
        uint64_t flags = 0;
        for (int i = 0; i < 8; ++i) {
            flags |= static_cast<uint64_t>((bits >> i) & 1u) << (8 * i);
        }
        if (prim_flags_to_bits(flags) != bits) {
            return false;
        }
    }
    return true;
}
static_assert(prim_flags_to_bits_exact());

// The bits of eight flag bytes at p (each 0 or 1).
inline uint64_t prim_flag_bits(const uint8_t* p) {
    return prim_flags_to_bits(prim_le64(p));
}
