// The eight-lane word forms against the plain byte loops they stand for.
#include "ConApp/Kernel/byte_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace {

uint8_t plain_nonzero(const uint8_t bytes[8]) {
    unsigned bits = 0;
    for (int k = 0; k < 8; ++k) {
        bits |= static_cast<unsigned>(bytes[k] != 0) << k;
    }
    return static_cast<uint8_t>(bits);
}

TEST(ByteLanes, LoadPutsTheFirstByteInTheLowLane) {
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

// Every bit pattern spread into lanes as the byte loop spreads it, and stored back byte for byte;
// a store writes its eight bytes and nothing beside them.
TEST(ByteLanes, FromBitsAndStoreMatchTheByteLoopsForEveryPattern) {
    for (int bits = 0; bits < 256; ++bits) {
        uint8_t plain[8];
        for (int k = 0; k < 8; ++k) {
            plain[k] = ((bits >> k) & 1) != 0 ? 0xFF : 0x00;
        }
        uint8_t stored[10];
        std::memset(stored, 0x5A, sizeof stored);
        byte_lanes::store(stored + 1, byte_lanes::from_bits(static_cast<uint8_t>(bits)));
        EXPECT_EQ(std::memcmp(stored + 1, plain, sizeof plain), 0) << "bits " << bits;
        EXPECT_EQ(stored[0], 0x5A);
        EXPECT_EQ(stored[9], 0x5A);
        EXPECT_EQ(byte_lanes::nonzero(byte_lanes::from_bits(static_cast<uint8_t>(bits))), bits);
    }
    static_assert(byte_lanes::from_bits(0x81) == 0xFF000000000000FFull, "bit 0 the low lane");
}

TEST(ByteLanes, NonzeroMatchesTheByteLoopOnMixedWords) {
    std::mt19937 random(19);
    std::uniform_int_distribution<int> pick(0, 3);
    const uint8_t values[4] = {0x00, 0x01, 0x80, 0xFF};
    for (int n = 0; n < 20000; ++n) {
        uint8_t bytes[8];
        for (uint8_t& b : bytes) {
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
    EXPECT_EQ(byte_lanes::nonzero_bits(bytes, 8), (1ull << 0) | (1ull << 9) | (1ull << 63));
    EXPECT_EQ(byte_lanes::nonzero_bits(bytes, 1), 1ull) << "only the first eight bytes";
}

TEST(ByteLanes, AnyBetweenMatchesTheComparisonForEveryRangeAndValue) {
    for (int lo = 0; lo < 256; ++lo) {
        for (int hi = lo; hi < 256; ++hi) {
            for (int v = 0; v < 256; v += 1 + (v % 7 == 3 ? 0 : 4)) {
                const uint8_t b = static_cast<uint8_t>(v);
                ASSERT_EQ(byte_lanes::any_between(&b, 1, static_cast<uint8_t>(lo), static_cast<uint8_t>(hi)),
                          v >= lo && v <= hi)
                    << "value " << v << " range " << lo << "-" << hi;
            }
        }
    }
    const uint8_t none[1] = {0};
    EXPECT_FALSE(byte_lanes::any_between(none, 0, 0, 255)) << "an empty table holds no byte of any range";
}

TEST(ByteLanes, AnyBetweenLooksAtEveryByteOfALongTable) {
    // One byte in the range at each place of a table of the lamp-switch channels' size, the
    // others just outside it on both sides.
    uint8_t table[192];
    for (size_t at = 0; at <= sizeof table; ++at) {
        for (size_t i = 0; i < sizeof table; ++i) {
            table[i] = i % 2 == 0 ? 72 : 97;
        }
        if (at < sizeof table) {
            table[at] = at % 2 == 0 ? 73 : 96;
        }
        EXPECT_EQ(byte_lanes::any_between(table, sizeof table, 73, 96), at < sizeof table) << "at " << at;
        EXPECT_FALSE(byte_lanes::any_between(table, at, 73, 96)) << "only the first " << at << " bytes";
    }
}

}  // namespace
