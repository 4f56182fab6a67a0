// The dictionary's fixed shape: its 603 items numbered 1-973 without 480-511, the items of the
// read-only, UPDL-read-only and value/mask kinds, and the maximum lengths that follow the
// configuration counts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_dictionary.h"
#include "ConApp/Links/updl_layout.h"

namespace {

std::set<int> items_with(uint16_t flag) {
    std::set<int> out;
    for (int i = 0; i < config_item_row_count; ++i) {
        if ((config_item_rows[i].flags & flag) != 0) {
            out.insert(config_item_rows[i].number);
        }
    }
    return out;
}

}  // namespace

TEST(ItemDictionary, ItemNumbersAndKinds) {
    EXPECT_EQ(config_item_row_count, 603);
    std::set<int> numbers;
    for (int i = 0; i < config_item_row_count; ++i) {
        const int n = config_item_rows[i].number;
        EXPECT_TRUE(numbers.insert(n).second) << "item " << n << " twice";
        EXPECT_TRUE(n >= 1 && n <= 973 && !(n >= 480 && n <= 511)) << "item " << n;
    }
    for (int n : {0, 480, 495, 511, 974}) {
        EXPECT_EQ(config_item_find(static_cast<uint16_t>(n)), nullptr) << n;
    }
    const std::set<int> read_only = {51,  71,  75,  101, 177, 178, 305, 314, 315, 316, 348, 349, 350, 351,
                                     377, 378, 401, 411, 412, 419, 432, 457, 458, 462, 562, 867, 868};
    EXPECT_EQ(items_with(ITEM_READ_ONLY), read_only);
    const std::set<int> updl_read_only = {368, 445, 454, 727, 728, 774, 778, 872};
    EXPECT_EQ(items_with(ITEM_UPDL_READ_ONLY), updl_read_only);
    const std::set<int> value_mask = {40, 167, 306, 307, 308, 309};
    EXPECT_EQ(items_with(ITEM_VALUE_MASK), value_mask);
}

// Maximum lengths follow the counts: a per-phase item carries one element per phase, the
// intergreens NUMFAZ rows of 32, and item 340 (FIXTME by LFTRNG) nothing while LFTRNG's second
// byte is set.
TEST(ItemDictionary, MaximumLengthsFollowTheConfigurationCounts) {
    struct Case {
        uint16_t item;
        uint8_t phases, streams, lft_max, lft_second;
        uint32_t length;
    };
    const Case cases[] = {
        {43, 3, 1, 0, 0, 3},    // EXTTME, per phase
        {43, 32, 1, 0, 0, 32},  //
        {418, 3, 1, 0, 0, 96},  // HS_INTERGREENS, NUMFAZ x 32
        {340, 3, 1, 4, 0, 5},   // FIXTME by LFTRNG: its first byte + 1
        {340, 3, 1, 4, 1, 0},   // nothing while the second byte is set
        {1, 3, 1, 0, 0, 6},     // CID, constant
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        NUMFAZ = c.phases;
        NUMGRP = c.streams;
        LFTRNG[0] = c.lft_max;
        LFTRNG[1] = c.lft_second;
        const config_item_row* row = config_item_find(c.item);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(config_item_max_length(*row), c.length);
    }
}
