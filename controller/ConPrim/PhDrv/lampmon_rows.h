// The lamp monitor's pass over all its sensors at the start of a scan: which sensors are monitored
// (from their lamp type, aspect type and output), every sensor's settle time counted down by one
// step, and an unmonitored sensor's colour state and failure byte cleared. The plain form is the
// definition. The monitored sensors are the same test for every sensor, so on a host with 16-byte
// vectors it takes sixteen sensors a step; the writes are made only to the sensors the monitor
// itself may have left needing them (pending_T), since every other sensor already holds what the
// plain pass would write.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lampmon_rows {

constexpr int SENSORS = 96;  // sensors 1-96; every table has 97 rows, row 0 no sensor
constexpr uint8_t LAMP_TYPES = 8;
constexpr uint8_t NOT_MONITORED_TYPE = 255;
constexpr uint8_t ASPECT_ANY_LAMP = 7;
constexpr int OUTPUTS = 96;
constexpr int STEP_MS = 20;
constexpr uint8_t STATE_NOTHING = 3;

// A sensor is monitored when its lamp type is one of the eight, its aspect type is not "not
// monitored", and it follows a real output (or any lamp). Every operand is read whatever the
// others are, so that a loop over a whole table has no branch.
inline bool monitored(uint8_t type, uint8_t aspect, uint8_t drive) {
    return (type < LAMP_TYPES) & (aspect != NOT_MONITORED_TYPE) &
           ((aspect == ASPECT_ANY_LAMP) | (drive < OUTPUTS));
}

// The monitored sensors of a scan: sensor s is bit s % 64 of word s / 64 (bit 0 is no sensor).
struct mask_T {
    uint64_t w[2];

    // The first sensor from `from` (1-96) on, 0 when there is none.
    int first_from(int from) const {
        for (int i = from / 64; i < 2; ++i) {
            const uint64_t bits = i == from / 64 ? w[i] & (~0ULL << (from % 64)) : w[i];
            if (bits != 0) {
                return i * 64 + std::countr_zero(bits);
            }
        }
        return 0;
    }
};

// Rows 0-96 of the three items (read), and of the colour states, settle times and failure bytes
// (read and written; row 0 is left as it is).
struct rows_T {
    const uint8_t* types;
    const uint8_t* aspects;
    const uint8_t* drives;
    uint8_t* state;
    uint16_t* settle;
    uint8_t* failure;
};

inline mask_T pass_plain(const rows_T& r) {
    mask_T mask{};
    for (int s = 1; s <= SENSORS; ++s) {
        const bool watched = monitored(r.types[s], r.aspects[s], r.drives[s]);
        r.settle[s] = r.settle[s] > STEP_MS ? static_cast<uint16_t>(r.settle[s] - STEP_MS) : 0;
        if (!watched) {
            r.state[s] = STATE_NOTHING;
            r.failure[s] = 0;
        }
        mask.w[s / 64] |= static_cast<uint64_t>(watched) << (s % 64);
    }
    return mask;
}

inline mask_T monitored_plain(const rows_T& r) {
    mask_T mask{};
    for (int s = 1; s <= SENSORS; ++s) {
        mask.w[s / 64] |= static_cast<uint64_t>(monitored(r.types[s], r.aspects[s], r.drives[s])) << (s % 64);
    }
    return mask;
}

#if defined(__SSE2__)
// Sixteen sensors a step, from sensor 1. Each failed test leaves a lane non-zero: a value above a
// limit is non-zero once the limit is taken off it (saturating at 0), an equality test gives all
// ones; a sensor is monitored when its lane is zero after the failures of all tests are joined.
inline mask_T monitored_sensors(const rows_T& r) {
    static_assert(SENSORS % 16 == 0, "whole steps of sixteen sensors");
    const __m128i last_type = _mm_set1_epi8(static_cast<char>(LAMP_TYPES - 1));
    const __m128i not_monitored = _mm_set1_epi8(static_cast<char>(NOT_MONITORED_TYPE));
    const __m128i any_lamp = _mm_set1_epi8(static_cast<char>(ASPECT_ANY_LAMP));
    const __m128i last_output = _mm_set1_epi8(static_cast<char>(OUTPUTS - 1));
    uint64_t bits[SENSORS / 16];
    for (int k = 0; k < SENSORS / 16; ++k) {
        const int s = 1 + 16 * k;
        const __m128i type = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.types + s));
        const __m128i aspect = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.aspects + s));
        const __m128i drive = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.drives + s));
        const __m128i no_type = _mm_subs_epu8(type, last_type);
        // No real output and not "any lamp".
        const __m128i no_output =
            _mm_andnot_si128(_mm_cmpeq_epi8(aspect, any_lamp), _mm_subs_epu8(drive, last_output));
        const __m128i fails =
            _mm_or_si128(_mm_or_si128(no_type, no_output), _mm_cmpeq_epi8(aspect, not_monitored));
        bits[k] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(fails, _mm_setzero_si128())));
    }
    // Step k holds sensors 1 + 16k to 16 + 16k.
    mask_T mask{};
    mask.w[0] = (bits[0] | bits[1] << 16 | bits[2] << 32 | bits[3] << 48) << 1;
    mask.w[1] = bits[3] >> 15 | bits[4] << 1 | bits[5] << 17;
    return mask;
}
#else
inline mask_T monitored_sensors(const rows_T& r) {
    return monitored_plain(r);
}
#endif

// The sensors whose rows a pass may still have to write: `stale` those whose colour state or
// failure byte may not be cleared (every sensor monitored at the last pass: only a monitored
// sensor's step writes them), `settling` those whose settle time may not have run out. A sensor in
// neither holds the state "nothing", no failure and no settle time, which is what the plain pass
// leaves an unmonitored sensor with and does not change. The monitor marks every settle time it
// starts, and takes all() whenever it cannot tell (at its reset).
struct pending_T {
    mask_T stale;
    mask_T settling;

    static constexpr pending_T all() {
        constexpr mask_T sensors{{~1ULL, (1ULL << (SENSORS + 1 - 64)) - 1}};  // sensors 1-96
        return {sensors, sensors};
    }
    void settle_started(int s) { settling.w[s / 64] |= 1ULL << (s % 64); }
};

// The plain pass's result and writes, stepping only the pending sensors: an unmonitored stale
// sensor is cleared, a settling one counted down (and no longer pending once it reaches 0).
inline mask_T pass(const rows_T& r, pending_T& pending) {
    const mask_T mask = monitored_sensors(r);
    for (int i = 0; i < 2; ++i) {
        for (uint64_t bits = pending.stale.w[i] & ~mask.w[i]; bits != 0; bits &= bits - 1) {
            const int s = i * 64 + std::countr_zero(bits);
            r.state[s] = STATE_NOTHING;
            r.failure[s] = 0;
        }
        uint64_t still = 0;
        for (uint64_t bits = pending.settling.w[i]; bits != 0; bits &= bits - 1) {
            const int b = std::countr_zero(bits);
            uint16_t& settle = r.settle[i * 64 + b];
            settle = settle > STEP_MS ? static_cast<uint16_t>(settle - STEP_MS) : 0;
            still |= static_cast<uint64_t>(settle != 0) << b;
        }
        pending.settling.w[i] = still;
        pending.stale.w[i] = mask.w[i];
    }
    return mask;
}

}  // namespace lampmon_rows
