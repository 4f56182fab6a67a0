// The MOVA interface's own steps on flag-record bytes set by the test: the force-bit filter, the
// channel permissions and their release, and the latched detector image. The run through both
// processors is in mova_scenario_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/mova.h"

namespace {

constexpr uint8_t FORCE_MASK = 0x08;

class MovaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NUMGRP = 1;
        LSTGRP = 0;
        NUMSTG = 3;
        LSTSTG = 2;
        STGGRP[0] = 0x7;
        // Stage 1's force bit: input port byte 0, bit 3.
        MOVA_FB[4] = FORCE_MASK;
        MOVA_FB[6] = static_cast<uint8_t>(FR_PORT_ACTIVE_BITS);
        MOVA_FB[7] = static_cast<uint8_t>(FR_PORT_ACTIVE_BITS >> 8);
        mova_io_reset();
    }
    // One first 200 ms routine with the force input as given: the filter, then the sampling.
    static void routine(bool on) {
        mova_filter_force_bits();
        flag_record[FR_PORT_ACTIVE_BITS] = on ? FORCE_MASK : 0;
        mova_sample_force_bits();
    }
};

// A force input must be sampled twice alike; it then shows in ENG 338 two routines after it came.
TEST_F(MovaTest, ForceFilterNeedsTwoEqualSamples) {
    struct Case {
        const char* name;
        bool input[5];
        uint32_t after[5];
    };
    const Case cases[] = {
        {"one sample", {true, false, false, false, false}, {0, 0, 0, 0, 0}},
        {"two samples", {true, true, false, false, false}, {0, 0, 0x2, 0x2, 0}},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int i = 0; i < 5; ++i) {
            routine(c.input[i]);
            EXPECT_EQ(mova_force_stages, c.after[i]) << c.name << ", routine " << i;
        }
    }
}

// Without an active period the permission is given and withdrawn on the next call; in control,
// a blocked channel keeps its release time while the unit asserts its control word and ends at
// once when it drops it.
TEST_F(MovaTest, ChannelPermissionAndRelease) {
    uint8_t& out = flag_record[FR_MOVA_CHANNEL_OUTPUTS];
    MOVA_CRB_active_period = 0;
    MOVA_deactivate_period = 0;
    mode_select_ram.not_offered[MODE_MOVA] = 0;
    mova_channel_tick(0);
    EXPECT_EQ(out & 1, 1);
    EXPECT_EQ(mova_channel_state[0], 1u);
    mova_channel_tick(0);
    EXPECT_EQ(out & 1, 0) << "withdrawn at once";
    EXPECT_EQ(mova_channel_state[0], 2u);

    stream_mode[0] = MODE_MOVA;
    mova_channel_tick(0);
    EXPECT_EQ(mova_channel_state[0], 3u);
    EXPECT_EQ(out & 1, 1);

    MOVA_release_timer = 10;
    mode_select_ram.not_offered[MODE_MOVA] = 0x01;  // stream 0 not offered MOVA
    stream_mode[0] = MODE_VA;
    fr_set_word(FR_MOVA_CONTROL_WORDS, 0x2);
    mova_channel_tick(0);
    EXPECT_EQ(mova_channel_state[0], 4u);
    EXPECT_EQ(out & 1, 0);
    mova_channel_tick(0);
    EXPECT_EQ(mova_channel_state[0], 4u) << "the unit still asserts its word";
    fr_set_word(FR_MOVA_CONTROL_WORDS, 0);
    mova_channel_tick(0);
    EXPECT_EQ(mova_channel_state[0], 0u) << "the release ends at once";
    EXPECT_EQ(timer_remaining(74, 0), 0);
}

// The latched detector image: a line seen active sets its bit, seen inactive clears it, and a line
// pulsed on and off within one 200 ms flips it; entries without a mask clear their bit.
TEST_F(MovaTest, LatchedDetectorImage) {
    FACTAB[31] = 0x02;
    // Detector 0 of serial unit 1: input port byte 0, bit 0.
    CFG_MOVA0DETS[0] = 0x01;
    CFG_MOVA0DETS[2] = static_cast<uint8_t>(FR_PORT_ACTIVE_BITS);
    CFG_MOVA0DETS[3] = static_cast<uint8_t>(FR_PORT_ACTIVE_BITS >> 8);
    flag_record[FR_SERIAL_UNIT_PAIRS] = 0xFE;  // detectors 1-7 have no entry
    struct Step {
        uint8_t active, inactive;
        uint8_t detector;
    };
    const Step steps[] = {{1, 0, 1}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1}, {0, 1, 0}};
    for (const Step& s : steps) {
        flag_record[FR_PORT_ACTIVE_BITS] = s.active;
        flag_record[FR_PORT_INACTIVE_SEEN] = s.inactive;
        mova_channel_tick(0);
        EXPECT_EQ(flag_record[FR_SERIAL_UNIT_PAIRS], s.detector);
    }
}

}  // namespace
