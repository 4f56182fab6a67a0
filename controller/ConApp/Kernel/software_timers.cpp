#include "ConApp/Kernel/software_timers.h"

#include <bit>

#include "ConApp/Kernel/byte_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint8_t timer_counts[TIMER_COUNT]{};
uint8_t timer_flags[TIMER_COUNT]{};

const uint16_t TMRMAP[TIMER_TYPE_COUNT + 1] = {
    0,    32,   64,   96,   128,  160,  192,  224,  232,  240,  248,  248,  256,  264,  272,  280,  285,
    317,  325,  333,  341,  349,  357,  365,  397,  429,  461,  469,  477,  485,  493,  501,  509,  517,
    525,  533,  541,  549,  557,  565,  573,  581,  589,  597,  605,  613,  621,  629,  637,  645,  653,
    661,  669,  677,  685,  693,  701,  709,  717,  725,  757,  789,  821,  853,  885,  917,  949,  981,
    1013, 1045, 1077, 1109, 1141, 1173, 1181, 1185, 1217, 1249, 1281, 1313, 1345, 1377, 1409, 1441, 1473,
    1505, 1537, 1569, 1601, 1633, 1665, 1673, 1681, 1689, 1721, 1753, 1785, 1817, 1817,
};

namespace {

constexpr uint8_t TYPE_MASK = 0x7F;
constexpr uint8_t KEPT_BY_START = TIMER_HELD | TIMER_USER_BITS;  // 0x58
constexpr uint8_t ALL_OF_TYPE = 255;
constexpr int MASK_BITS = 32;
constexpr uint8_t SUBUNIT_TICKS = 4;  // ticks left after the first tick of a unit

int type_size(uint8_t type) {
    return TMRMAP[type + 1] - TMRMAP[type];
}

// The global index of timer (type, index), or -1 when the type or the index is out of range.
int global_index(uint8_t type, int index) {
    if (type >= TIMER_TYPE_COUNT || index < 0 || index >= type_size(type)) {
        return -1;
    }
    return TMRMAP[type] + index;
}

// Timers of a mask operation: those of the type whose mask bit is set, up to the type's end.
template <typename Op>
void for_each_masked(uint8_t type, uint32_t mask, Op op) {
    if (type >= TIMER_TYPE_COUNT) {
        return;
    }
    const int size = type_size(type);
    // The set bits of the mask below the type's size, lowest first.
    uint32_t bits = size >= MASK_BITS ? mask : mask & ((1u << size) - 1u);
    while (bits != 0) {
        const int k = std::countr_zero(bits);
        op(k, TMRMAP[type] + k);
        bits &= bits - 1u;
    }
}

void set_or_clear(int g, uint8_t value) {
    if ((value & 1u) != 0) {
        timer_flags[g] = static_cast<uint8_t>(timer_flags[g] | (value & 0xFE));
    } else {
        timer_flags[g] = static_cast<uint8_t>(timer_flags[g] & ~value);
    }
}

bool held(int g) {
    return (timer_flags[g] & TIMER_HELD) != 0;
}

// An expiry at start keeps the hold and the user bits.
void expire_at_start(int g) {
    timer_flags[g] = static_cast<uint8_t>((timer_flags[g] & KEPT_BY_START) | TIMER_EXPIRED);
}

void mark_running(int g, uint8_t subunits) {
    timer_flags[g] = static_cast<uint8_t>((timer_flags[g] & KEPT_BY_START) | (subunits & TIMER_SUBUNIT_MASK) |
                                          TIMER_RUNNING);
}

}  // namespace

void timer_start(uint8_t type, uint8_t index, uint8_t count) {
    const int g = global_index(type & TYPE_MASK, index);
    if (g < 0) {
        return;
    }
    timer_counts[g] = count;
    mark_running(g, 0);
    if ((type & TIMER_TICK_AT_START) != 0) {
        timer_tick(g);
    } else if (count == 0 && !held(g)) {
        expire_at_start(g);
    }
}

void timer_start_packed(uint8_t type, uint8_t index, uint8_t packed) {
    const int g = global_index(type & TYPE_MASK, index);
    if (g < 0) {
        return;
    }
    timer_counts[g] = static_cast<uint8_t>(packed >> 3);
    mark_running(g, packed);
    if ((type & TIMER_TICK_AT_START) != 0) {
        timer_tick(g);
    } else if (packed == 0 && !held(g)) {
        expire_at_start(g);
    }
}

void timer_set_flags(uint8_t type, uint8_t index, uint8_t value) {
    if (index == ALL_OF_TYPE) {
        if (type < TIMER_TYPE_COUNT) {
            for (int g = TMRMAP[type]; g < TMRMAP[type + 1]; ++g) {
                set_or_clear(g, value);
            }
        }
        return;
    }
    const int g = global_index(type, index);
    if (g < 0) {
        return;
    }
    // Releasing the hold of a timer that has nothing left to run expires it.
    const bool releases_hold = (value & 1u) == 0 && (value & TIMER_HELD) != 0;
    if (releases_hold && (timer_flags[g] & TIMER_RUNNING) != 0 && timer_counts[g] == 0 &&
        (timer_flags[g] & TIMER_SUBUNIT_MASK) == 0) {
        timer_flags[g] = static_cast<uint8_t>((timer_flags[g] & ~TIMER_RUNNING) | TIMER_EXPIRED);
    }
    set_or_clear(g, value);
}

void timer_clear(uint8_t type, uint8_t index) {
    const int g = global_index(type, index);
    if (g < 0) {
        return;
    }
    timer_counts[g] = 0;
    timer_flags[g] = 0;
}

uint8_t timer_remaining(uint8_t type, uint8_t index) {
    const int g = global_index(type & TYPE_MASK, index);
    if (g < 0 || (timer_flags[g] & TIMER_RUNNING) == 0) {
        return 0;
    }
    if ((timer_flags[g] & TIMER_SUBUNIT_MASK) != 0) {
        // A started unit counts as one; a full count stays at 255 rather than wrapping to 0.
        return timer_counts[g] == 255 ? 255 : static_cast<uint8_t>(timer_counts[g] + 1);
    }
    return timer_counts[g];
}

void timer_tick(int g) {
    if (g < 0 || g >= TIMER_COUNT) {
        return;
    }
    const uint8_t flags = timer_flags[g];
    if ((flags & TIMER_RUNNING) == 0 || (flags & TIMER_HELD) != 0) {
        return;
    }
    const uint8_t subunits = flags & TIMER_SUBUNIT_MASK;
    if (timer_counts[g] == 0 && subunits <= 1) {
        // Expiry by the tick leaves nothing but the expired bit.
        timer_flags[g] = TIMER_EXPIRED;
    } else if (subunits == 0) {
        timer_counts[g] = static_cast<uint8_t>(timer_counts[g] - 1);
        timer_flags[g] = static_cast<uint8_t>((flags & ~TIMER_SUBUNIT_MASK) | SUBUNIT_TICKS);
    } else {
        timer_flags[g] = static_cast<uint8_t>(flags - 1);
    }
}

void timer_set_flags_masked(uint8_t type, uint32_t mask, uint8_t value) {
    for_each_masked(type, mask, [&](int, int g) { set_or_clear(g, value); });
}

void timer_clear_masked(uint8_t type, uint32_t mask) {
    for_each_masked(type, mask, [](int, int g) {
        timer_counts[g] = 0;
        timer_flags[g] = 0;
    });
}

void timer_start_masked(uint8_t type, uint32_t mask, const uint8_t* counts) {
    if (counts == nullptr) {
        return;
    }
    for_each_masked(type & TYPE_MASK, mask, [&](int k, int g) {
        timer_counts[g] = counts[k];
        mark_running(g, 0);
        if (counts[k] == 0) {
            expire_at_start(g);
        } else if ((type & TIMER_TICK_AT_START) != 0 && !held(g)) {
            timer_counts[g] = static_cast<uint8_t>(counts[k] - 1);
            mark_running(g, SUBUNIT_TICKS);
        }
    });
}

void timer_start_packed_masked(uint8_t type, uint32_t mask, const uint8_t* packed) {
    if (packed == nullptr) {
        return;
    }
    for_each_masked(type & TYPE_MASK, mask, [&](int k, int g) {
        timer_counts[g] = static_cast<uint8_t>(packed[k] >> 3);
        mark_running(g, packed[k]);
        if (packed[k] == 0) {
            expire_at_start(g);
        } else if ((type & TIMER_TICK_AT_START) != 0 && !held(g)) {
            timer_tick(g);
        }
    });
}

void timer_add_masked(uint8_t type, uint32_t mask, const uint8_t* values) {
    if (values == nullptr) {
        return;
    }
    for_each_masked(type & TYPE_MASK, mask, [&](int k, int g) {
        timer_counts[g] = static_cast<uint8_t>(timer_counts[g] + values[k]);
    });
}

namespace {

// Whether none of the n flag bytes from g (a multiple of eight) has its running bit.
bool none_running(int g, int n) {
    uint64_t any = 0;
    for (int k = 0; k < n; k += 8) {
        any |= byte_lanes::load(timer_flags + g + k);
    }
    return (any & byte_lanes::each(TIMER_RUNNING)) == 0;
}

// Ticks the timers from first up to end. Most timers are idle, so 32 or eight flag bytes at a
// time with no running timer among them are passed over together. A tick changes only its own
// timer's flags and count, so the timers are ticked in order from flags read a group at a time.
void tick_range(int first, int end) {
    int g = first;
#if defined(__SSE2__)
    // Where the host has 16-byte vectors, 64 timers at a time are passed over when none runs, and
    // otherwise sixteen at a time: shifted left within each 16-bit lane, the running bit (5) and the
    // held bit (6) of each flag byte become its top bit, which gives a bit per timer.
    static_assert(TIMER_RUNNING == 0x20 && TIMER_HELD == 0x40, "the running and held bits are bits 5 and 6");
    const auto vector_at = [](int at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(timer_flags + at));
    };
    const auto running_bits = [](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 2)));
    };
    while (g + 64 <= end) {
        const __m128i any = _mm_or_si128(_mm_or_si128(vector_at(g), vector_at(g + 16)),
                                         _mm_or_si128(vector_at(g + 32), vector_at(g + 48)));
        if (running_bits(any) == 0) {
            g += 64;
            continue;
        }
        for (const int group_end = g + 64; g < group_end; g += 16) {
            const __m128i v = vector_at(g);
            const unsigned running = running_bits(v);
            const unsigned held = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 1)));
            for (unsigned live = running & ~held; live != 0; live &= live - 1) {
                timer_tick(g + std::countr_zero(live));
            }
        }
    }
#endif
    while (g < end) {
        if (g + 32 <= end && none_running(g, 32)) {
            g += 32;
            continue;
        }
        if (g + 8 <= end) {
            // Eight timers, some running: the tick changes only the running ones that are not
            // held, each its own flags and count.
            const uint64_t flags = byte_lanes::load(timer_flags + g);
            const uint64_t running = flags & byte_lanes::each(TIMER_RUNNING);
            const uint64_t held = (flags & byte_lanes::each(TIMER_HELD)) >> 1;
            static_assert(TIMER_HELD == TIMER_RUNNING << 1, "a held bit lies next to its running bit");
            for (unsigned live = byte_lanes::nonzero(running & ~held); live != 0; live &= live - 1) {
                timer_tick(g + std::countr_zero(live));
            }
            g += 8;
            continue;
        }
        timer_tick(g);
        ++g;
    }
}

}  // namespace

void timer_tick_app() {
    tick_range(0, TIMER_FIRST_PRIMARY);
}

void timer_tick_primary() {
    tick_range(TIMER_FIRST_PRIMARY, TIMER_COUNT);
}
