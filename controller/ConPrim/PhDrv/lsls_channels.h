// The lamp channels of a lamp-switch card: of its 32 channels, those with a phase 1-32 and a lamp
// colour code 1-3. The interface asks for them at every drive and every feedback check; on a host
// with 16-byte vectors sixteen channels are tested a step. The plain form is the definition (and
// the form elsewhere) that the vector form is tested against.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lsls_channels {

constexpr int CHANNELS = 32;
constexpr uint8_t PHASES = 32;
constexpr uint8_t COLOUR_CODES = 3;

// Bit k set when channel k (phase[k], code[k]) drives a lamp.
inline uint32_t lamps_plain(const uint8_t* phase, const uint8_t* code) {
    uint32_t bits = 0;
    for (int k = 0; k < CHANNELS; ++k) {
        const bool has_phase = phase[k] >= 1 && phase[k] <= PHASES;
        const bool has_colour = code[k] >= 1 && code[k] <= COLOUR_CODES;
        bits |= static_cast<uint32_t>(has_phase && has_colour) << k;
    }
    return bits;
}

#if defined(__SSE2__)
// Each byte less one is tested against the highest value less one ("the lowest of the two is the
// byte"), so that 0 (no phase, no colour) wraps to 255 and fails.
inline uint32_t lamps(const uint8_t* phase, const uint8_t* code) {
    static_assert(CHANNELS == 32, "two steps of sixteen channels");
    const __m128i one = _mm_set1_epi8(1);
    const __m128i last_phase = _mm_set1_epi8(PHASES - 1);
    const __m128i last_code = _mm_set1_epi8(COLOUR_CODES - 1);
    uint32_t bits = 0;
    for (int h = 0; h < CHANNELS; h += 16) {
        const __m128i p = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(phase + h)), one);
        const __m128i c = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(code + h)), one);
        const __m128i has_phase = _mm_cmpeq_epi8(_mm_min_epu8(p, last_phase), p);
        const __m128i has_colour = _mm_cmpeq_epi8(_mm_min_epu8(c, last_code), c);
        bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(has_phase, has_colour))) << h;
    }
    return bits;
}
#else
inline uint32_t lamps(const uint8_t* phase, const uint8_t* code) {
    return lamps_plain(phase, code);
}
#endif

}  // namespace lsls_channels
