// The software timers: 1817 one-byte timers in 98 types, addressed by (type, index). One unit is
// five ticks of the owning processor's 200 ms routine (1 s).
#pragma once

#include <cstdint>

#include "ConApp/Kernel/byte_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr int TIMER_COUNT = 1817;
constexpr int TIMER_TYPE_COUNT = 98;
constexpr int TIMER_FIRST_PRIMARY = 1505;  // first timer of type 85, the first primary type

// Flag bits.
constexpr uint8_t TIMER_SUBUNIT_MASK = 0x07;
constexpr uint8_t TIMER_USER_BITS = 0x18;
constexpr uint8_t TIMER_RUNNING = 0x20;
constexpr uint8_t TIMER_HELD = 0x40;
constexpr uint8_t TIMER_EXPIRED = 0x80;
// Type argument bit: a start takes its first tick at once.
constexpr uint8_t TIMER_TICK_AT_START = 0x80;

extern uint8_t timer_counts[TIMER_COUNT];
extern uint8_t timer_flags[TIMER_COUNT];
// Type t holds timers TMRMAP[t] .. TMRMAP[t + 1] - 1; TMRMAP[98] = 1817.
extern const uint16_t TMRMAP[TIMER_TYPE_COUNT + 1];

// Single timers. The four start operations and timer_remaining take the type from bits 0-6 (bit 7
// asks a start to take its first tick at once); timer_set_flags and timer_clear take the whole type
// byte. A type of 98 or more, or an index beyond the type's size, does nothing (and reads 0).
void timer_start(uint8_t type, uint8_t index, uint8_t count);
// packed: units << 3 | sub-unit ticks.
void timer_start_packed(uint8_t type, uint8_t index, uint8_t packed);
// value bit 0 set: flags |= value & 0xFE; clear: flags &= ~value. Releasing the hold (bit 6 with bit
// 0 clear) of a running timer with nothing left expires it. Index 255: every timer of the type,
// without the expiry rule.
void timer_set_flags(uint8_t type, uint8_t index, uint8_t value);
void timer_clear(uint8_t type, uint8_t index);
// 0 when not running, else the whole units left, counting a started unit as one.
uint8_t timer_remaining(uint8_t type, uint8_t index);
// One 200 ms tick of one timer by its global index.
void timer_tick(int global_index);

// Mask operations: bit k of mask selects timer k of the type; they stop at the end of the type.
// timer_flag_mask examines every timer of the type whatever the mask, and answers bit k set when
// timer k has any of flag_bits. The arrays hold one element per timer of the type.
// timer_flag_mask is inline: the demands and phase requests ask for many masks a cycle, mostly of
// types of eight timers or fewer.
inline uint32_t timer_flag_mask(uint8_t type, uint32_t, uint8_t flag_bits) {
    if (type >= TIMER_TYPE_COUNT) {
        return 0;
    }
    const int type_size = TMRMAP[type + 1] - TMRMAP[type];
    const int size = type_size < 32 ? type_size : 32;
    const uint8_t* flags = timer_flags + TMRMAP[type];
    uint32_t result = 0;
    int k = 0;
#if defined(__SSE2__)
    // Sixteen timers a step where the host has 16-byte vectors: a timer's bit is set when its
    // flag byte has one of the flag bits, i.e. is not zero after the mask.
    const __m128i bits = _mm_set1_epi8(static_cast<char>(flag_bits));
    for (; k + 16 <= size; k += 16) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + k)), bits);
        const uint32_t none =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        result |= (~none & 0xFFFFu) << k;
    }
#endif
    // Eight timers a step, as the lanes of one word: a timer's bit is set when its lane has one
    // of the flag bits. Mostly none of the eight has.
    const uint64_t pattern = byte_lanes::each(flag_bits);
    for (; k + 8 <= size; k += 8) {
        const uint64_t lanes = byte_lanes::load(flags + k) & pattern;
        if (lanes != 0) {
            result |= static_cast<uint32_t>(byte_lanes::nonzero(lanes)) << k;
        }
    }
    for (; k < size; ++k) {
        result |= static_cast<uint32_t>((flags[k] & flag_bits) != 0) << k;
    }
    return result;
}
void timer_set_flags_masked(uint8_t type, uint32_t mask, uint8_t value);
void timer_clear_masked(uint8_t type, uint32_t mask);
void timer_start_masked(uint8_t type, uint32_t mask, const uint8_t* counts);
void timer_start_packed_masked(uint8_t type, uint32_t mask, const uint8_t* packed);
// Adds values[k] to the count of each selected timer; flags unchanged. Type from bits 0-6.
void timer_add_masked(uint8_t type, uint32_t mask, const uint8_t* values);

// The whole-processor ticks: the application's timers 0-1504, the primary's 1505-1816.
void timer_tick_app();
void timer_tick_primary();
