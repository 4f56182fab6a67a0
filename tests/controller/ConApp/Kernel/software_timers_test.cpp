/*
 * Checks the pool of software timers, which lies in two parallel global arrays, timer_counts and
 * timer_flags, with TMRMAP giving the first position of each type. A start loads whole units of
 * five ticks, the ticks count them down with the odd ticks held in the low three flag bits, and
 * expiry shows as a flag. Single, masked and whole-type calls are compared with the raw arrays.
 * Nothing here resets the pool between tests, so a test has to use timers the others leave idle or
 * prepare its own.
 */
#include "ConApp/Kernel/software_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Gives the position in the pool, for example 280 + 1 = 281 for type 15, index 1. Nothing is
// range-checked, and the type must come without the tick-at-start bit, which would index past the
// map.
int global(uint8_t type, int index) {
    return TMRMAP[type] + index;
}

// Ticks one timer until it expires; the number of ticks taken, or -1 after 2000 ticks.
int ticks_to_expiry(int g) {
    // The flag is looked at before each tick, so a timer that expired in its start gives 0. The
    // limit lies above the longest count, 255 units of 5 ticks = 1275, so -1 means the timer is
    // not running down, as when it is held.
    for (int n = 0; n <= 2000; ++n) {
        if ((timer_flags[g] & TIMER_EXPIRED) != 0) {
            return n;
        }
        timer_tick(g);
    }
    return -1;
}

// Copies both arrays when constructed, so it must be declared after the set-up and before the
// calls under test.
struct Snapshot {
    uint8_t counts[TIMER_COUNT];
    uint8_t flags[TIMER_COUNT];
    Snapshot() {
        std::memcpy(counts, timer_counts, sizeof counts);
        std::memcpy(flags, timer_flags, sizeof flags);
    }
    // Compares with the live pool, including the timers of every other type, so a write that lands
    // on a neighbour is found too.
    bool unchanged() const {
        return std::memcmp(counts, timer_counts, sizeof counts) == 0 &&
               std::memcmp(flags, timer_flags, sizeof flags) == 0;
    }
};

// Fills the pool with a recognisable pattern so that any write shows.
void fill_pool() {
    for (int g = 0; g < TIMER_COUNT; ++g) {
        // Since 7 is odd, any 256 timers in a row get 256 different counts, and a value copied to
        // or from a nearby timer shows.
        timer_counts[g] = static_cast<uint8_t>(g * 7 + 3);
        timer_flags[g] = TIMER_RUNNING | 0x02;
    }
}

TEST(SoftwareTimers, MapMatchesTheTypeSizes) {
    struct Row {
        int first, last, size;
    };
    // The rows cover types 0 to 97 without a gap. Types 10 and 97 are empty, so their start equals
    // that of the type after them.
    const Row rows[] = {{0, 6, 32},   {7, 9, 8},    {10, 10, 0},  {11, 14, 8},  {15, 15, 5}, {16, 16, 32},
                        {17, 22, 8},  {23, 25, 32}, {26, 58, 8},  {59, 72, 32}, {73, 73, 8}, {74, 74, 4},
                        {75, 89, 32}, {90, 92, 8},  {93, 96, 32}, {97, 97, 0}};
    EXPECT_EQ(TMRMAP[0], 0);
    for (const Row& r : rows) {
        for (int t = r.first; t <= r.last; ++t) {
            EXPECT_EQ(TMRMAP[t + 1] - TMRMAP[t], r.size) << "type " << t;
        }
    }
    // The sizes of types 0 to 84 add up to 1505 timers for the application; types 85 to 97 add the
    // primary's 312, which makes 1817. Entry 98 is the end mark that gives type 97 its size.
    EXPECT_EQ(TMRMAP[85], TIMER_FIRST_PRIMARY);
    EXPECT_EQ(TMRMAP[98], TIMER_COUNT);
}

TEST(SoftwareTimers, ExpiryTick) {
    struct Case {
        const char* name;
        bool packed;
        uint8_t type;
        uint8_t value;
        int expiry_tick;
    };
    // A plain value counts units of 5 ticks. A packed one has units from bit 3 up and single ticks
    // in the low three bits, so (1 << 3) | 2 lasts 5 + 2 = 7 ticks. The tick-at-start bit spends
    // one tick within the start: count 3 then expires after 15 - 1 = 14.
    const Case cases[] = {
        {"count 1", false, 2, 1, 5},
        {"count 2", false, 2, 2, 10},
        {"count 0 expires at start", false, 2, 0, 0},
        {"count 3, first tick at start", false, 2 | TIMER_TICK_AT_START, 3, 14},
        {"count 1, first tick at start", false, 2 | TIMER_TICK_AT_START, 1, 4},
        {"packed 1 unit", true, 2, 1 << 3, 5},
        {"packed 3 ticks", true, 2, 3, 3},
        {"packed 1 unit 2 ticks", true, 2, (1 << 3) | 2, 7},
        {"packed 7 ticks", true, 2, 7, 7},
        {"packed 0 expires at start", true, 2, 0, 0},
        {"packed 2 units, first tick at start", true, 2 | TIMER_TICK_AT_START, 2 << 3, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left this timer expired; clearing it makes each case begin from an idle
        // one.
        timer_clear(2, 4);
        if (c.packed) {
            timer_start_packed(c.type, 4, c.value);
        } else {
            timer_start(c.type, 4, c.value);
        }
        // Uses the bare type 2, as c.type may carry the tick-at-start bit.
        const int g = global(2, 4);
        EXPECT_EQ(ticks_to_expiry(g), c.expiry_tick);
        // An exact comparison: the running flag and the odd ticks must be gone as well.
        EXPECT_EQ(timer_flags[g], TIMER_EXPIRED);
    }
}

TEST(SoftwareTimers, RemainingOfCountTwoAfterEachTick) {
    timer_start(7, 3, 2);
    // The remaining time is rounded up to whole units: with 6 to 10 ticks left it reads 2, with 1
    // to 5 it reads 1.
    const uint8_t expected[] = {2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0};
    for (int tick = 0; tick <= 10; ++tick) {
        EXPECT_EQ(timer_remaining(7, 3), expected[tick]) << "after tick " << tick;
        // The pass with tick 10 ticks once more after reading 0, so the flags checked below have
        // also survived a tick after expiry.
        timer_tick(global(7, 3));
    }
    EXPECT_EQ(timer_flags[global(7, 3)], TIMER_EXPIRED);
}

TEST(SoftwareTimers, RemainingCountsAStartedUnitAndSaturates) {
    // Four units and two odd ticks read as 5, because the started unit counts as a whole one.
    timer_start_packed(3, 0, (4 << 3) | 2);
    EXPECT_EQ(timer_remaining(3, 0), 5);
    // Bit 7 of the type is ignored by the read.
    EXPECT_EQ(timer_remaining(3 | 0x80, 0), 5);
    timer_start_packed(3, 1, 2);
    // Values are taken by timer index, so the mask 0x2 uses the 255 for timer 1. With its two odd
    // ticks the reading would be 256, which does not fit in the byte and stays at 255.
    const uint8_t add[2] = {0, 255};
    timer_add_masked(3, 0x2, add);
    EXPECT_EQ(timer_counts[global(3, 1)], 255);
    EXPECT_EQ(timer_remaining(3, 1), 255);
}

TEST(SoftwareTimers, HeldTimerAndHoldRelease) {
    const int g = global(15, 1);
    // Bit 0 of the flags argument selects the action: 1 sets the other bits given, 0 clears them.
    timer_set_flags(15, 1, TIMER_HELD | 0x08 | 1);  // hold and user bit 3
    // A held timer started with 0 does not expire yet; it stays running with no time left until
    // the hold is released.
    timer_start(15, 1, 0);
    EXPECT_EQ(timer_flags[g], TIMER_HELD | 0x08 | TIMER_RUNNING);
    EXPECT_EQ(timer_counts[g], 0);
    timer_tick(g);
    EXPECT_EQ(timer_flags[g], TIMER_HELD | 0x08 | TIMER_RUNNING) << "a held timer is not ticked";
    timer_set_flags(15, 1, TIMER_HELD);  // release
    // The release itself applies the expiry, without a tick, and the user bit outlives it.
    EXPECT_EQ(timer_flags[g], TIMER_EXPIRED | 0x08);

    // A hold released with time left lets the timer run on.
    const int h = global(15, 2);
    timer_set_flags(15, 2, TIMER_HELD | 1);
    timer_start(15, 2, 1);
    timer_tick(h);
    EXPECT_EQ(timer_counts[h], 1);
    timer_set_flags(15, 2, TIMER_HELD);
    EXPECT_EQ(timer_flags[h], TIMER_RUNNING);
    // The tick made while the timer was held cost nothing, so the full unit of 5 ticks is still to
    // run.
    EXPECT_EQ(ticks_to_expiry(h), 5);
}

TEST(SoftwareTimers, FlagsAfterExpiry) {
    struct Case {
        const char* name;
        uint8_t preset;  // flags set before the start (user bits, hold)
        std::function<void()> start;
        bool tick_to_expiry;
        uint8_t flags;
    };
    const uint32_t bit5 = 1u << 5;
    const uint8_t zero[32]{};
    // Two ways of expiring leave different flags. A start with 0 adds 0x80 to what was there, so
    // 0x18 becomes 0x98, and the masked starts do so even for a held timer (0x48 becomes 0xC8).
    // Expiry by a tick overwrites the byte with 0x80 and loses the user bits, also when that tick
    // is the one made at the start.
    const Case cases[] = {
        {"start count 0 keeps user bits", 0x18, [] { timer_start(4, 5, 0); }, false, 0x98},
        {"packed 0 keeps user bits", 0x10, [] { timer_start_packed(4, 5, 0); }, false, 0x90},
        {"masked count 0 expires held", 0x48, [&] { timer_start_masked(4, bit5, zero); }, false, 0xC8},
        {"masked packed 0 expires held", 0x58, [&] { timer_start_packed_masked(4, bit5, zero); }, false,
         0xD8},
        {"tick expiry leaves exactly 0x80", 0x18, [] { timer_start(4, 5, 1); }, true, 0x80},
        {"tick expiry at start leaves 0x80", 0x08, [] { timer_start(4 | TIMER_TICK_AT_START, 5, 0); }, false,
         0x80},
    };
    const int g = global(4, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timer_clear(4, 5);
        // Written straight into the pool, so that no rule of timer_set_flags takes part in the
        // result.
        timer_flags[g] = c.preset;
        c.start();
        if (c.tick_to_expiry) {
            // More than 0 ticks shows that the expiry came from a tick and not from the start.
            ASSERT_GT(ticks_to_expiry(g), 0);
        }
        EXPECT_EQ(timer_flags[g], c.flags);
        // An expired timer is not changed by further ticks.
        timer_tick(g);
        EXPECT_EQ(timer_flags[g], c.flags);
    }
}

TEST(SoftwareTimers, TickOnIdleOrExpiredChangesNothing) {
    // The count is set without the running flag, so a tick that went by the count alone would
    // change it.
    timer_counts[global(5, 0)] = 3;
    timer_flags[global(5, 1)] = TIMER_EXPIRED;
    timer_counts[global(5, 1)] = 2;
    const Snapshot before;
    timer_tick(global(5, 0));
    timer_tick(global(5, 1));
    EXPECT_TRUE(before.unchanged());
}

TEST(SoftwareTimers, MaskedStarts) {
    // One start meets four situations: timer 0 has no time and expires, timer 1 runs, timer 2 is
    // held, and timer 3 is not in the mask.
    const uint8_t counts[8] = {0, 3, 3, 0, 0, 0, 0, 0};
    timer_set_flags(8, 2, TIMER_HELD | 1);
    timer_start_masked(8 | TIMER_TICK_AT_START, 0x07, counts);
    EXPECT_EQ(timer_flags[global(8, 0)], TIMER_EXPIRED);
    // The first tick opens a unit: 3 units become 2 with 4 odd ticks in the flags, 14 ticks in
    // all.
    EXPECT_EQ(timer_counts[global(8, 1)], 2);
    EXPECT_EQ(timer_flags[global(8, 1)], TIMER_RUNNING | 4);
    EXPECT_EQ(timer_counts[global(8, 2)], 3) << "a held timer takes no first tick";
    EXPECT_EQ(timer_flags[global(8, 2)], TIMER_RUNNING | TIMER_HELD);
    EXPECT_EQ(timer_flags[global(8, 3)], 0) << "not selected";

    const uint8_t packed[8] = {(1 << 3) | 2, 0, 0, 0, 0, 0, 0, 0};
    timer_start_packed_masked(9 | TIMER_TICK_AT_START, 0x01, packed);
    // From 1 unit and 2 ticks the first tick takes one of the odd ticks, leaving the unit whole.
    EXPECT_EQ(timer_counts[global(9, 0)], 1);
    EXPECT_EQ(timer_flags[global(9, 0)], TIMER_RUNNING | 1);
}

TEST(SoftwareTimers, FlagOperationsOnMasksAndWholeTypes) {
    timer_start(11, 0, 5);
    timer_start(11, 6, 5);
    // Every timer of the type is examined whatever the mask.
    EXPECT_EQ(timer_flag_mask(11, 0x1, TIMER_RUNNING), 0x41u);
    timer_set_flags_masked(11, 0x41, 0x10 | 1);
    EXPECT_EQ(timer_flag_mask(11, 0, 0x10), 0x41u);
    // Without bit 0 in the flags the call clears: timer 0 loses 0x10 and timer 6 keeps it.
    timer_set_flags_masked(11, 0x01, 0x10);
    EXPECT_EQ(timer_flag_mask(11, 0, 0x10), 0x40u);

    // Index 255 sets or clears the bits on every timer of the type, without the expiry rule.
    timer_set_flags(12, 3, TIMER_HELD | 1);
    // Held and started with 0, timer 3 would expire if released by its own index, which makes it
    // the probe for the release through 255 below.
    timer_start(12, 3, 0);
    timer_set_flags(12, 255, TIMER_HELD | 1);
    EXPECT_EQ(timer_flag_mask(12, 0, TIMER_HELD), 0xFFu);
    timer_set_flags(12, 255, TIMER_HELD);
    EXPECT_EQ(timer_flag_mask(12, 0, TIMER_HELD), 0u);
    EXPECT_EQ(timer_flags[global(12, 3)], TIMER_RUNNING) << "no expiry through index 255";
    EXPECT_EQ(timer_flags[global(13, 0)], 0) << "the next type is untouched";

    timer_clear_masked(11, 0x40);
    EXPECT_EQ(timer_flags[global(11, 6)], 0);
    EXPECT_EQ(timer_counts[global(11, 6)], 0);
    EXPECT_EQ(timer_counts[global(11, 0)], 5);
}

TEST(SoftwareTimers, AddMaskedStopsAtTheTypeSize) {
    uint8_t values[32];
    std::memset(values, 2, sizeof values);
    // These two stand on either side of the border: type 15 has five timers, so bit 5 of the full
    // mask would fall on timer 0 of type 16.
    timer_start(15, 4, 1);
    timer_start(16, 0, 1);
    timer_add_masked(15 | 0x80, 0xFFFFFFFFu, values);
    // Timer 0 was idle and still takes the 2; adding does not ask whether a timer runs.
    EXPECT_EQ(timer_counts[global(15, 0)], 2);
    EXPECT_EQ(timer_counts[global(15, 4)], 3);
    EXPECT_EQ(timer_flags[global(15, 4)], TIMER_RUNNING) << "flags unchanged";
    EXPECT_EQ(timer_counts[global(16, 0)], 1) << "type 16 is beyond type 15";
}

TEST(SoftwareTimers, WholeProcessorTicksKeepToTheirRanges) {
    timer_start(84, 31, 1);  // global 1504, the application's last
    timer_start(85, 0, 1);   // global 1505, the primary's first
    timer_start(96, 31, 1);  // global 1816, the primary's last
    // Five ticks are exactly one unit, enough to expire a count of 1 in the range ticked, while
    // the primary's timer next to it must not lose even one tick.
    for (int i = 0; i < 5; ++i) {
        timer_tick_app();
    }
    EXPECT_EQ(timer_flags[1504], TIMER_EXPIRED);
    EXPECT_EQ(timer_counts[1505], 1);
    EXPECT_EQ(timer_flags[1505], TIMER_RUNNING);
    for (int i = 0; i < 5; ++i) {
        timer_tick_primary();
    }
    EXPECT_EQ(timer_flags[1505], TIMER_EXPIRED);
    EXPECT_EQ(timer_flags[TIMER_COUNT - 1], TIMER_EXPIRED);
}

// The whole-processor ticks, which pass over idle flag bytes together and tick only the running
// timers that are not held, leave the pool as ticking every timer alone does: pools from all idle
// to all running, with held, expired and counting timers mixed, over many ticks.
TEST(SoftwareTimers, WholeProcessorTicksMatchTickingEachTimer) {
    // A fixed seed gives the same pools on each run, so a pool and tick named in a failure can be
    // found again.
    uint32_t seed = 77;
    const auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after few steps, so they are shifted out
        // before the remainder is taken.
        return (seed >> 8) % n;
    };
    uint8_t counts[TIMER_COUNT];
    uint8_t flags[TIMER_COUNT];
    for (int pool = 0; pool < 40; ++pool) {
        // Goes from 0 to 7 in turn, from no timer running to about seven in eight.
        const uint32_t running = pool % 8;  // eighths of the timers running
        for (int g = 0; g < TIMER_COUNT; ++g) {
            // About a quarter of the counts are forced to 0, so that many timers expire within the
            // few ticks made.
            timer_counts[g] = static_cast<uint8_t>(next(4) == 0 ? 0 : next(256));
            const uint8_t subunits = static_cast<uint8_t>(next(8));
            uint8_t f = static_cast<uint8_t>(subunits | (next(8) < running ? TIMER_RUNNING : 0));
            f = static_cast<uint8_t>(f | (next(6) == 0 ? TIMER_HELD : 0) |
                                     (next(5) == 0 ? TIMER_EXPIRED : 0));
            timer_flags[g] = f;
        }
        // The local arrays hold the reference pool, which starts equal to the live one and is
        // ticked timer by timer.
        std::memcpy(counts, timer_counts, sizeof counts);
        std::memcpy(flags, timer_flags, sizeof flags);
        // Six ticks are one more than a unit, so a timer that keeps running passes at least one
        // change of unit.
        for (int tick = 0; tick < 6; ++tick) {
            timer_tick_app();
            timer_tick_primary();
            // timer_tick works on the global arrays only, so the reference pool is swapped in for
            // the single ticks and swapped out again after them. Without the second exchange the
            // next whole-processor ticks would run on the wrong pool.
            std::swap_ranges(counts, counts + TIMER_COUNT, timer_counts);
            std::swap_ranges(flags, flags + TIMER_COUNT, timer_flags);
            for (int g = 0; g < TIMER_COUNT; ++g) {
                timer_tick(g);
            }
            std::swap_ranges(counts, counts + TIMER_COUNT, timer_counts);
            std::swap_ranges(flags, flags + TIMER_COUNT, timer_flags);
            ASSERT_EQ(std::memcmp(counts, timer_counts, sizeof counts), 0)
                << "pool " << pool << " tick " << tick;
            ASSERT_EQ(std::memcmp(flags, timer_flags, sizeof flags), 0)
                << "pool " << pool << " tick " << tick;
        }
    }
    // Leaves the pool idle, as the random contents would upset later tests that count on unused
    // timers.
    std::memset(timer_counts, 0, sizeof timer_counts);
    std::memset(timer_flags, 0, sizeof timer_flags);
}

TEST(SoftwareTimers, EmptyTypesAndOutOfRangeTypesAndIndexesDoNothing) {
    fill_pool();
    // One snapshot serves all the cases and the pool is not refilled between them, so after a
    // write the cases that follow fail too; the first name reported is the one to look at.
    const Snapshot before;
    const uint8_t values[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        std::function<void()> op;
    };
    // Each refused call would otherwise land somewhere: type 10 on the first timer of type 11,
    // index 5 of type 15 on the first of type 16, type 97 past the end of the pool. The starts
    // accept bit 7 as tick-at-start, but for timer_set_flags and timer_clear_masked it makes the
    // type out of range (2 | 0x80 = 130).
    const Case cases[] = {
        {"start type 10", [] { timer_start(10, 0, 3); }},
        {"start type 97", [] { timer_start(97, 0, 3); }},
        {"start type 98", [] { timer_start(98, 0, 3); }},
        {"start type 98 with bit 7", [] { timer_start(98 | 0x80, 0, 3); }},
        {"start index beyond type 15", [] { timer_start(15, 5, 3); }},
        {"start index beyond type 7", [] { timer_start(7 | 0x80, 8, 3); }},
        {"packed start index beyond", [] { timer_start_packed(74, 4, 9); }},
        {"set flags type 2 with bit 7", [] { timer_set_flags(2 | 0x80, 0, 0x19); }},
        {"set flags index 255 type 10", [] { timer_set_flags(10, 255, 0x19); }},
        {"set flags index 255 type 200", [] { timer_set_flags(200, 255, 0x19); }},
        {"set flags index beyond", [] { timer_set_flags(0, 32, 0x40); }},
        {"clear type 98", [] { timer_clear(98, 0); }},
        {"clear index beyond", [] { timer_clear(96, 32); }},
        {"tick -1", [] { timer_tick(-1); }},
        {"tick 1817", [] { timer_tick(TIMER_COUNT); }},
        {"masked set type 10", [] { timer_set_flags_masked(10, 0xFFFFFFFFu, 0x19); }},
        {"masked set type 97", [] { timer_set_flags_masked(97, 0xFFFFFFFFu, 0x19); }},
        {"masked clear type 10", [] { timer_clear_masked(10, 0xFFFFFFFFu); }},
        {"masked clear type 97", [] { timer_clear_masked(97, 0xFFFFFFFFu); }},
        {"masked clear type 130", [] { timer_clear_masked(130, 0xFFFFFFFFu); }},
        {"masked start type 10", [&] { timer_start_masked(10, 0xFFFFFFFFu, values); }},
        {"masked start type 97", [&] { timer_start_masked(97 | 0x80, 0xFFFFFFFFu, values); }},
        {"masked packed start type 97", [&] { timer_start_packed_masked(97, 0xFFFFFFFFu, values); }},
        {"masked add type 10", [&] { timer_add_masked(10, 0xFFFFFFFFu, values); }},
        {"masked add type 98", [&] { timer_add_masked(98, 0xFFFFFFFFu, values); }},
        {"masked start null array", [] { timer_start_masked(0, 1, nullptr); }},
    };
    for (const Case& c : cases) {
        c.op();
        EXPECT_TRUE(before.unchanged()) << c.name;
    }
    // The pool is still full of running timers, so a 0 here means that the call was refused and
    // not that it found idle ones.
    EXPECT_EQ(timer_flag_mask(10, 0xFFFFFFFFu, 0xFF), 0u);
    EXPECT_EQ(timer_flag_mask(97, 0xFFFFFFFFu, 0xFF), 0u);
    EXPECT_EQ(timer_flag_mask(98, 0xFFFFFFFFu, 0xFF), 0u);
    EXPECT_EQ(timer_remaining(98, 0), 0);
    // Index 5 would fall on position 285, where the pattern left (285 * 7 + 3) modulo 256 = 206,
    // so an unchecked read would not give 0.
    EXPECT_EQ(timer_remaining(15, 5), 0);
    EXPECT_EQ(timer_remaining(10, 0), 0);
}

}  // namespace
