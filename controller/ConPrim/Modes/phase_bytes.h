// A byte per phase (32 phases, phase p at byte p) against a phase mask (phase p at bit p): the
// phases whose byte has a flag, and a flag set in or cleared from the bytes of a mask's phases.
// The same for every phase, so on a host with 16-byte vectors sixteen phases are taken a step; the
// plain forms are the definition that the vector forms are tested against.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace phase_bytes {

constexpr int PHASES = 32;

// The mask of phases 0 to n - 1 (n 0-32).
constexpr uint32_t below(int n) {
    return n >= PHASES ? 0xFFFFFFFFu : (n <= 0 ? 0u : (1u << n) - 1);
}

// Bit p set when bytes[p] has a bit of flag.
inline uint32_t with_flag_plain(const uint8_t* bytes, uint8_t flag) {
    uint32_t mask = 0;
    for (int p = 0; p < PHASES; ++p) {
        mask |= static_cast<uint32_t>((bytes[p] & flag) != 0) << p;
    }
    return mask;
}

// The flag set in (or cleared from) the byte of each phase of mask; the other bytes as they are.
inline void set_flag_plain(uint8_t* bytes, uint32_t mask, uint8_t flag) {
    for (int p = 0; p < PHASES; ++p) {
        if (((mask >> p) & 1u) != 0) {
            bytes[p] = static_cast<uint8_t>(bytes[p] | flag);
        }
    }
}

inline void clear_flag_plain(uint8_t* bytes, uint32_t mask, uint8_t flag) {
    for (int p = 0; p < PHASES; ++p) {
        if (((mask >> p) & 1u) != 0) {
            bytes[p] = static_cast<uint8_t>(bytes[p] & ~flag);
        }
    }
}

#if defined(__SSE2__)
namespace detail {

// The flag in the bytes of the mask's phases, 0 in the others: each mask byte is spread over the
// eight bytes of its phases, and byte p keeps its own bit (p % 8).
struct spread_T {
    __m128i low;   // phases 0-15
    __m128i high;  // phases 16-31
};
inline spread_T spread(uint32_t mask, uint8_t flag) {
    const __m128i m = _mm_cvtsi32_si128(static_cast<int>(mask));
    const __m128i pairs = _mm_unpacklo_epi8(m, m);           // m0 m0 m1 m1 m2 m2 m3 m3
    const __m128i quads = _mm_unpacklo_epi16(pairs, pairs);  // m0 x4, m1 x4, m2 x4, m3 x4
    const __m128i bits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i f = _mm_set1_epi8(static_cast<char>(flag));
    const __m128i low = _mm_unpacklo_epi32(quads, quads);   // m0 x8, m1 x8
    const __m128i high = _mm_unpackhi_epi32(quads, quads);  // m2 x8, m3 x8
    return {_mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(low, bits), bits), f),
            _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(high, bits), bits), f)};
}

}  // namespace detail

inline uint32_t with_flag(const uint8_t* bytes, uint8_t flag) {
    const __m128i f = _mm_set1_epi8(static_cast<char>(flag));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
    const uint32_t none_low =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(low, f), zero)));
    const uint32_t none_high =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(high, f), zero)));
    return ~(none_low | none_high << 16);
}

inline void set_flag(uint8_t* bytes, uint32_t mask, uint8_t flag) {
    const detail::spread_T s = detail::spread(mask, flag);
    __m128i* low = reinterpret_cast<__m128i*>(bytes);
    __m128i* high = reinterpret_cast<__m128i*>(bytes + 16);
    _mm_storeu_si128(low, _mm_or_si128(_mm_loadu_si128(low), s.low));
    _mm_storeu_si128(high, _mm_or_si128(_mm_loadu_si128(high), s.high));
}

inline void clear_flag(uint8_t* bytes, uint32_t mask, uint8_t flag) {
    const detail::spread_T s = detail::spread(mask, flag);
    __m128i* low = reinterpret_cast<__m128i*>(bytes);
    __m128i* high = reinterpret_cast<__m128i*>(bytes + 16);
    _mm_storeu_si128(low, _mm_andnot_si128(s.low, _mm_loadu_si128(low)));
    _mm_storeu_si128(high, _mm_andnot_si128(s.high, _mm_loadu_si128(high)));
}
#else
inline uint32_t with_flag(const uint8_t* bytes, uint8_t flag) {
    return with_flag_plain(bytes, flag);
}
inline void set_flag(uint8_t* bytes, uint32_t mask, uint8_t flag) {
    set_flag_plain(bytes, mask, flag);
}
inline void clear_flag(uint8_t* bytes, uint32_t mask, uint8_t flag) {
    clear_flag_plain(bytes, mask, flag);
}
#endif

}  // namespace phase_bytes
