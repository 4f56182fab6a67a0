// The primary's sixteen-bytes-a-step forms against their plain definitions: the lamp monitor's
// pass over its sensors, the lamp channels of a lamp-switch card and the bytes of the phases.
#include "ConPrim/Modes/phase_bytes.h"
#include "ConPrim/PhDrv/lampmon_rows.h"
#include "ConPrim/PhDrv/lsls_channels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Each fast form gets the same input as its plain form and must return the same mask and leave the
// same bytes. Separate hand-worked cases then check results against fixed numbers, since two forms
// that share a mistake would still agree. The sensor tables here feed the lamp monitor tests,
// where a pass changes the rows in place, so each form works on its own copy. The generators have
// constant seeds, so a failure comes back at the round printed with it.
struct tables_T {
    // Sensor s sits at index s, so the 97 entries cover sensors 1 to 96 and an unused row 0.
    uint8_t types[97];
    uint8_t aspects[97];
    uint8_t drives[97];
    uint8_t state[97];
    uint16_t settle[97];
    uint8_t failure[97];

    // The rows refer to this object's own arrays, so a pass writes its state, settle and failure
    // results here, and the object must outlive them.
    lampmon_rows::rows_T rows() { return {types, aspects, drives, state, settle, failure}; }
};

// Values near every limit the pass tests, and any byte now and then.
uint8_t pick(std::mt19937& random, std::initializer_list<int> near) {
    // One draw past the end of the list stands for any byte: with six listed values, one pick in
    // seven is fully random.
    const int k = static_cast<int>(random() % (near.size() + 1));
    if (k == static_cast<int>(near.size())) {
        return static_cast<uint8_t>(random());
    }
    return static_cast<uint8_t>(near.begin()[k]);
}

TEST(LampmonRows, SixteenAStepFindsThePlainPassMonitoredSensors) {
    std::mt19937 random(19);
    for (int round = 0; round < 3000; ++round) {
        tables_T a{};
        for (int s = 0; s < 97; ++s) {
            // Values from 128 up have the top bit set, where a comparison of signed bytes would
            // order them the wrong way round.
            a.types[s] = pick(random, {0, 7, 8, 9, 128, 255});
            a.aspects[s] = pick(random, {0, 6, 7, 8, 9, 254, 255});
            a.drives[s] = pick(random, {0, 31, 95, 96, 97, 127, 128, 255});
        }
        // The plain pass writes to its rows, so it gets a copy and the per-sensor check below
        // still reads the original items.
        tables_T b = a;
        const lampmon_rows::mask_T fast = lampmon_rows::monitored_sensors(a.rows());
        const lampmon_rows::mask_T plain = lampmon_rows::pass_plain(b.rows());
        ASSERT_EQ(fast.w[0], plain.w[0]) << "round " << round;
        ASSERT_EQ(fast.w[1], plain.w[1]) << "round " << round;
        const lampmon_rows::mask_T by_sensor = lampmon_rows::monitored_plain(a.rows());
        ASSERT_EQ(by_sensor.w[0], plain.w[0]) << "round " << round;
        ASSERT_EQ(by_sensor.w[1], plain.w[1]) << "round " << round;
    }
}

// Scans as the monitor makes them: the items change now and then, and between passes a monitored
// sensor's step writes its colour state, failure byte and settle time (marking a settle time it
// starts), a supply change clears every state and settle time, an application reset the failure
// bytes. The pending pass leaves every row as the plain pass does, from any rows at the start.
TEST(LampmonRows, PendingPassAgreesWithThePlainPassOverScans) {
    std::mt19937 random(620);
    // A pass takes 20 off a settle time and stops at zero, so 19, 20 and 21 lie around the last
    // step, and 65535 checks that the count is unsigned.
    const uint16_t near_settle[] = {0, 1, 19, 20, 21, 40, 60, 65535};
    for (int run = 0; run < 300; ++run) {
        tables_T a{};
        for (int s = 0; s < 97; ++s) {
            a.state[s] = static_cast<uint8_t>(random());
            a.settle[s] = random() % 2 == 0 ? near_settle[random() % 8] : static_cast<uint16_t>(random());
            a.failure[s] = static_cast<uint8_t>(random());
        }
        // Between one and four quarters of the sensors draw from the mostly monitored values, so
        // scans range from sparse to nearly full.
        const int lit_share = 1 + static_cast<int>(random() % 4);
        const auto new_items = [&] {
            for (int s = 0; s < 97; ++s) {
                const bool lit = static_cast<int>(random() % 4) < lit_share;
                a.types[s] = lit ? pick(random, {0, 3, 7}) : pick(random, {0, 8, 255});
                a.aspects[s] = lit ? pick(random, {1, 3, 7, 8}) : pick(random, {7, 9, 255});
                a.drives[s] = lit ? pick(random, {0, 31, 95}) : pick(random, {5, 96, 255});
            }
        };
        new_items();
        tables_T b = a;
        // The rows start with arbitrary contents, so every sensor has to be pending at first. The
        // same record then carries over from scan to scan.
        lampmon_rows::pending_T pending = lampmon_rows::pending_T::all();
        for (int scan = 0; scan < 60; ++scan) {
            if (random() % 10 == 0) {
                new_items();
                // Only the items are copied, and the pending record is not told, so the pass has
                // to notice changed items by itself.
                std::memcpy(b.types, a.types, sizeof a.types);
                std::memcpy(b.aspects, a.aspects, sizeof a.aspects);
                std::memcpy(b.drives, a.drives, sizeof a.drives);
            }
            const lampmon_rows::mask_T plain = lampmon_rows::pass_plain(a.rows());
            const lampmon_rows::mask_T fast = lampmon_rows::pass(b.rows(), pending);
            ASSERT_EQ(fast.w[0], plain.w[0]) << "run " << run << " scan " << scan;
            ASSERT_EQ(fast.w[1], plain.w[1]) << "run " << run << " scan " << scan;
            // Comparing the whole tables also catches a write to a row or an item that the pass
            // should have left alone.
            ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "run " << run << " scan " << scan;
            for (int s = 1; s <= lampmon_rows::SENSORS; ++s) {
                // Only monitored sensors are stepped, and about one in three of those per scan.
                if (((plain.w[s / 64] >> (s % 64)) & 1) == 0 || random() % 3 != 0) {
                    continue;
                }
                a.state[s] = b.state[s] = static_cast<uint8_t>(random() % 8);
                a.failure[s] = b.failure[s] = static_cast<uint8_t>(a.failure[s] | random() % 64);
                if (random() % 2 == 0) {
                    a.settle[s] = b.settle[s] = near_settle[random() % 8];
                    // The pending record is told of each settle time that starts above zero; a
                    // zero has nothing to count down.
                    if (b.settle[s] != 0) {
                        pending.settle_started(s);
                    }
                }
            }
            if (random() % 20 == 0) {
                std::memset(a.state, lampmon_rows::STATE_NOTHING, sizeof a.state);
                std::memset(b.state, lampmon_rows::STATE_NOTHING, sizeof b.state);
                std::memset(a.settle, 0, sizeof a.settle);
                std::memset(b.settle, 0, sizeof b.settle);
            }
            if (random() % 20 == 0) {
                std::memset(a.failure, 0, sizeof a.failure);
                std::memset(b.failure, 0, sizeof b.failure);
            }
        }
    }
}

TEST(LampmonRows, PlainPassFollowsTheSensorsRules) {
    tables_T t{};
    // Nonzero state and failure bytes make it visible which rows the pass clears.
    std::memset(t.state, 1, sizeof t.state);
    std::memset(t.failure, 0x21, sizeof t.failure);
    for (int s = 0; s < 97; ++s) {
        t.types[s] = 0;
        t.aspects[s] = 9;
        t.drives[s] = 255;  // no output: not monitored unless any lamp
        // Each row gets its own settle time, so the expected value after one pass is s - 20, or 0
        // for s up to 20.
        t.settle[s] = static_cast<uint16_t>(s);
    }
    t.drives[1] = 95;
    t.aspects[2] = 7;
    t.drives[64] = 0;
    t.drives[96] = 5;
    t.types[96] = 8;  // not a lamp type
    t.drives[63] = 1;
    t.aspects[63] = 255;  // not monitored
    lampmon_rows::pending_T pending = lampmon_rows::pending_T::all();
    const lampmon_rows::mask_T m = lampmon_rows::pass(t.rows(), pending);
    // Sensor 1 counts through its drive 95, and sensor 2 through aspect 7 although it has no
    // drive.
    EXPECT_EQ(m.w[0], (1ULL << 1) | (1ULL << 2));
    // Bit 0 of the second word is sensor 64. Sensor 96 would be bit 32, but its type 8 rules it
    // out.
    EXPECT_EQ(m.w[1], 1ULL);
    EXPECT_EQ(t.state[1], 1);
    EXPECT_EQ(t.state[3], lampmon_rows::STATE_NOTHING);
    EXPECT_EQ(t.failure[64], 0x21);
    EXPECT_EQ(t.failure[96], 0);
    EXPECT_EQ(t.state[0], 1);  // row 0 is no sensor
    EXPECT_EQ(t.settle[0], 0);
    EXPECT_EQ(t.settle[20], 0);
    EXPECT_EQ(t.settle[21], 1);
    // 96 - 20 = 76: the settle time runs down for a sensor that is not monitored too.
    EXPECT_EQ(t.settle[96], 76);
    EXPECT_EQ(m.first_from(3), 64);
    // Zero means that no further sensor was found, which is unambiguous because row 0 is no
    // sensor.
    EXPECT_EQ(m.first_from(65), 0);
}

TEST(LsLsChannels, SixteenAStepAgreesWithThePlainTest) {
    std::mt19937 random(32);
    // Every phase byte against every colour code at each place, then mixed cards.
    for (int phase = 0; phase < 256; ++phase) {
        for (int code = 0; code < 256; ++code) {
            uint8_t phases[32];
            uint8_t codes[32];
            for (int k = 0; k < 32; ++k) {
                // Both sums wrap at 256, so over the two outer loops each place meets every pair.
                // Place 3, for example, sees phase 0 with code 0 at phase 253 and code 235.
                phases[k] = static_cast<uint8_t>(phase + k);
                codes[k] = static_cast<uint8_t>(code + 7 * k);
            }
            ASSERT_EQ(lsls_channels::lamps(phases, codes), lsls_channels::lamps_plain(phases, codes))
                << phase << " " << code;
        }
    }
    for (int round = 0; round < 2000; ++round) {
        uint8_t phases[32];
        uint8_t codes[32];
        for (int k = 0; k < 32; ++k) {
            phases[k] = pick(random, {0, 1, 31, 32, 33, 255});
            codes[k] = pick(random, {0, 1, 2, 3, 4, 255});
        }
        ASSERT_EQ(lsls_channels::lamps(phases, codes), lsls_channels::lamps_plain(phases, codes)) << round;
    }
    uint8_t phases[32] = {1, 32, 33, 0, 5};
    uint8_t codes[32] = {1, 3, 2, 2, 4};
    // Places 0 and 1 are lit, giving bits 0 and 1. Phase 33 is out of range, phase 0 is none, and
    // code 4 lights nothing.
    EXPECT_EQ(lsls_channels::lamps_plain(phases, codes), 0x3u);
}

TEST(PhaseBytes, SixteenAStepAgreesWithThePlainForms) {
    std::mt19937 random(620);
    const uint32_t masks[] = {0,           1,           0x80000000u, 0xFFFFFFFFu,
                              0x0000FFFFu, 0xFFFF0000u, 0x00FF00FFu, 0x80008001u};
    for (int round = 0; round < 4000; ++round) {
        uint8_t bytes[32];
        for (uint8_t& b : bytes) {
            b = pick(random, {0, 1, 0x80, 0xFF});
        }
        const uint32_t mask = round < 8 ? masks[round] : static_cast<uint32_t>(random());
        // Every third round uses a single bit; the others may have several bits or none, where
        // both forms must still agree.
        const uint8_t flag =
            round % 3 == 0 ? static_cast<uint8_t>(1u << (random() % 8)) : static_cast<uint8_t>(random());
        ASSERT_EQ(phase_bytes::with_flag(bytes, flag), phase_bytes::with_flag_plain(bytes, flag)) << round;
        uint8_t fast[32];
        uint8_t plain[32];
        std::memcpy(fast, bytes, sizeof bytes);
        std::memcpy(plain, bytes, sizeof bytes);
        phase_bytes::set_flag(fast, mask, flag);
        phase_bytes::set_flag_plain(plain, mask, flag);
        ASSERT_EQ(0, std::memcmp(fast, plain, sizeof fast)) << "set " << round;
        // The clear takes the phases that the set left out, so the two steps together reach all 32
        // bytes.
        phase_bytes::clear_flag(fast, ~mask, flag);
        phase_bytes::clear_flag_plain(plain, ~mask, flag);
        ASSERT_EQ(0, std::memcmp(fast, plain, sizeof fast)) << "clear " << round;
    }
}

TEST(PhaseBytes, PlainFormsFollowThePhases) {
    uint8_t bytes[32] = {};
    bytes[0] = 0x04;
    bytes[17] = 0x05;
    bytes[31] = 0x01;
    // 0x05 contains 0x04, so phase 17 counts, while phase 31 with 0x01 does not.
    EXPECT_EQ(phase_bytes::with_flag_plain(bytes, 0x04), (1u << 0) | (1u << 17));
    phase_bytes::set_flag_plain(bytes, (1u << 31) | (1u << 3), 0x02);
    EXPECT_EQ(bytes[31], 0x03);
    EXPECT_EQ(bytes[3], 0x02);
    EXPECT_EQ(bytes[4], 0x00);
    EXPECT_EQ(phase_bytes::below(0), 0u);
    EXPECT_EQ(phase_bytes::below(3), 0x7u);
    // 32 is an edge case, because shifting a 32-bit value by 32 is undefined in C++.
    EXPECT_EQ(phase_bytes::below(32), 0xFFFFFFFFu);
    phase_bytes::clear_flag_plain(bytes, 1u << 17, 0x05);
    EXPECT_EQ(bytes[17], 0x00);
    EXPECT_EQ(bytes[0], 0x04);
}

}  // namespace
