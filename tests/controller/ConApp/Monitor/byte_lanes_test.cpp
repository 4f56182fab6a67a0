// The eight-lane word forms against the plain byte loops they stand for.
#include "ConApp/Monitor/byte_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// The word forms and this byte loop get the same eight bytes and must return the same mask, in
// which bit k is set when byte k is not zero.
uint8_t plain_nonzero(const uint8_t bytes[8]) {
    unsigned bits = 0;
    for (int k = 0; k < 8; ++k) {
        // The comparison yields 0 or 1, so 0x80 counts the same as 0x01: nonzero bytes at 1 and 3
        // alone give 0x0A.
        bits |= static_cast<unsigned>(bytes[k] != 0) << k;
    }
    return static_cast<uint8_t>(bits);
}

TEST(ByteLanes, LoadPutsTheFirstByteInTheLowLane) {
    // All eight bytes differ, so any swapped lanes change the word.
    const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(byte_lanes::load(bytes), 0xEFCDAB8967452301ull);
    EXPECT_EQ(byte_lanes::each(0xF8), 0xF8F8F8F8F8F8F8F8ull);
}

TEST(ByteLanes, NonzeroMatchesTheByteLoopForEveryValueInEveryLane) {
    // Each value alone in each lane, and with the other lanes all 0xFF or all 0x80.
    for (const uint8_t others : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x7F}}) {
        for (int lane = 0; lane < 8; ++lane) {
            for (int v = 0; v < 256; ++v) {
                uint8_t bytes[8];
                // The neighbours are filled first because a carry or borrow leaking between lanes
                // would show only beside certain values.
                for (uint8_t& b : bytes) {
                    b = others;
                }
                bytes[lane] = static_cast<uint8_t>(v);
                ASSERT_EQ(byte_lanes::nonzero(byte_lanes::load(bytes)), plain_nonzero(bytes))
                    << "lane " << lane << " value " << v << " others " << int{others};
            }
        }
    }
}

TEST(ByteLanes, NonzeroMatchesTheByteLoopOnMixedWords) {
    // The fixed seed repeats the same words on every run.
    std::mt19937 random(19);
    std::uniform_int_distribution<int> pick(0, 3);
    const uint8_t values[4] = {0x00, 0x01, 0x80, 0xFF};
    for (int n = 0; n < 20000; ++n) {
        uint8_t bytes[8];
        for (uint8_t& b : bytes) {
            // About a quarter of the bytes take any value; the rest come from the four edge
            // values, so zeros stay frequent.
            b = pick(random) == 0 ? static_cast<uint8_t>(random()) : values[pick(random)];
        }
        ASSERT_EQ(byte_lanes::nonzero(byte_lanes::load(bytes)), plain_nonzero(bytes));
    }
}

TEST(ByteLanes, NonzeroBitsNumberTheBytesInOrder) {
    uint8_t bytes[64] = {};
    bytes[0] = 1;
    bytes[9] = 0x80;
    bytes[63] = 0xFF;
    // The count is in eight-byte words: byte 9 is lane 1 of word 1, hence bit 8 + 1.
    EXPECT_EQ(byte_lanes::nonzero_bits(bytes, 8), (1ull << 0) | (1ull << 9) | (1ull << 63));
    EXPECT_EQ(byte_lanes::nonzero_bits(bytes, 1), 1ull) << "only the first eight bytes";
}

}  // namespace
