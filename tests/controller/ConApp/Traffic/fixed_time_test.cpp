// Fixed time's stepping over stages that red lamp monitoring inhibits. The inhibited stages come
// from the primary's lamp monitoring; here the test sets them and the stream's stage at right of
// way, as the primary's reply would, so this shows the module's own rules only.
#include "ConApp/Traffic/fixed_time.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Traffic/flag_record.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

// One stream with stages A (0), B (1), C (2) of one second each in the cycle 0 -> 1 -> 2 -> 0.
class FixedTimeRlmTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        NUMGRP = 1;
        LSTGRP = 0;
        FAZGRP[0] = 0x7;
        STGGRP[0] = 0x7;
        const uint8_t next[3] = {1, 2, 0};
        for (int c = 0; c < 3; ++c) {
            FZINST[c] = 1u << c;
            NXTFIX[c] = next[c];
            FIXTME[c] = 1;
        }
        std::memset(&fixed_time_ram, 0, sizeof fixed_time_ram);
        std::memset(prev_stream_stage_at_row, 255, sizeof prev_stream_stage_at_row);
        rlm_inhibited_stages = 0;
    }
    // One second routine with the stream at right of way in stage b.
    static void tick(uint8_t b) {
        stream_stage_at_row[0] = b;
        timer_tick_app();
        ft_mode_tick();
        prev_stream_stage_at_row[0] = b;
    }
    static uint32_t ft_stages() { return fixed_time_ram.ft_words[1]; }
};

TEST_F(FixedTimeRlmTest, AnInhibitedNextStageIsSkipped) {
    rlm_inhibited_stages = 0x2;
    for (int i = 0; i < 6; ++i) {
        tick(0);
    }
    EXPECT_EQ(ft_stages(), 0x4u) << "B skipped, C asked for";
    EXPECT_EQ(fixed_time_ram.ft_words[0], 0x4u);
}

TEST_F(FixedTimeRlmTest, ACycleOfInhibitedStagesEmptiesTheWordsAndLogsOnce) {
    rlm_inhibited_stages = 0x6;
    NXTFIX[1] = 2;
    NXTFIX[2] = 1;  // 0 -> 1 -> 2 -> 1 ...: only inhibited stages after A
    for (int i = 0; i < 30; ++i) {
        tick(0);
    }
    EXPECT_EQ(ft_stages(), 0u);
    EXPECT_EQ(fixed_time_ram.ft_words[0], 0u);
    EXPECT_EQ(count_log_lines_containing("RLM inhibits all FT stages from Stage 0!"), 1);
    // A new stage at right of way starts afresh.
    rlm_inhibited_stages = 0;
    tick(1);
    EXPECT_EQ(ft_stages(), 0x2u);
}

TEST_F(FixedTimeRlmTest, AnAskedStageThatBecomesInhibitedIsChosenAgain) {
    for (int i = 0; i < 6; ++i) {
        tick(0);
    }
    ASSERT_EQ(ft_stages(), 0x2u);
    rlm_inhibited_stages = 0x2;
    tick(0);
    EXPECT_EQ(count_log_lines_containing("FT stage selected inhibited by RLM; trying again..."), 1);
    tick(0);
    EXPECT_EQ(ft_stages(), 0x4u);
}

}  // namespace
