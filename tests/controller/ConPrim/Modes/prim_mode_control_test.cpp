// The primary's mode control and fixed time on the example junction: the application's modes
// while it is in control, start-up, part-time and fixed time for a stream the primary controls,
// and plain fixed time stepping through its stages.
#include "ConPrim/Modes/prim_mode_control.h"

#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Modes/movement_implementation.h"
#include "ConPrim/Modes/prim_fixed_time.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/prim_moves_fixture.h"

using namespace fwtest;

namespace {

constexpr uint8_t MODE_FT = 1;
constexpr uint8_t MODE_VA = 2;
constexpr uint8_t MODE_PT = 7;
constexpr uint8_t MODE_STARTUP = 8;
constexpr int RQ_PART_TIME = 141;

class PrimModeControlTest : public PrimMovesTest {};

TEST_F(PrimModeControlTest, EachStreamsMode) {
    struct Case {
        const char* name;
        bool primary_in_control;
        bool controlled;
        bool startup_complete;
        bool part_time_request;
        uint8_t expected;
    };
    const Case cases[] = {
        {"application in control: its mode", false, true, true, false, MODE_VA},
        {"Reserve State, stream not controlled: the application's mode", true, false, false, false, MODE_VA},
        {"controlled, start-up not complete", true, true, false, false, MODE_STARTUP},
        {"controlled, part-time requested", true, true, true, true, MODE_PT},
        {"controlled: fixed time", true, true, true, false, MODE_FT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        PTSWST[0] = 2;
        rebuild_image();
        start_up_into_stage_0(MODE_VA);
        p2a_block[P2A_RESERVE_FLAGS] = c.primary_in_control ? PRIM_CTRL_IN_CONTROL : 0;
        p2a_block[P2A_PRIM_CONTROLLED] = c.controlled ? 1 : 0;
        p2a_block[P2A_STARTUP_COMPLETE] = c.startup_complete ? 1 : 0;
        prim_a2p[RQ_PART_TIME] = c.part_time_request ? 1 : 0;
        set_pair(0, MOVES_PHASE_C, 0x4);  // the application's masks: cleared when the primary decides
        MODECTL_200ms();
        EXPECT_EQ(p2a_block[P2A_STREAM_MODE], c.expected);
        const bool own = c.primary_in_control && c.controlled;
        EXPECT_EQ(prim_a2p_word(RQ_REQUEST_PHASES), own ? 0u : MOVES_PHASE_C);
        if (c.expected == MODE_STARTUP) {
            EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], PRIM_NO_STAGE);
            EXPECT_EQ(p2a_block[P2A_TO_STAGE], STUPST[0]);
        }
        if (c.expected == MODE_PT) {
            EXPECT_EQ(prim_a2p_word(RQ_REQUEST_STAGES), 0x4u);  // the switch-off stage
        }
        if (c.expected == MODE_FT) {
            EXPECT_EQ(prim_a2p_word(RQ_SECOND_PHASES), cm_fazgrp(0));
        }
        if (own) {
            EXPECT_GE(count_log_lines_containing("MODE[0]=2->" + std::to_string(c.expected)), 1);
        }
    }
}

TEST_F(PrimModeControlTest, PlainFixedTimeRunsItsPlan) {
    // Under the primary's control nothing but the move ends a green: every phase terminates
    // normally when its stage is left. No minimum greens, so the plan alone holds the stages.
    LTYNOR = MOVES_PHASE_A | MOVES_PHASE_B | MOVES_PHASE_C;
    NXTFIX[0] = 1;
    NXTFIX[1] = 2;
    NXTFIX[2] = 0;
    rebuild_image();
    ASSERT_TRUE(set_prim_timing(TM_FIXTME, 0, 1));
    ASSERT_TRUE(set_prim_timing(TM_FIXTME, 1, 2));
    ASSERT_TRUE(set_prim_timing(TM_FIXTME, 2, 0));
    for (int p = 0; p < 3; ++p) {
        ASSERT_TRUE(set_prim_timing(cm::ITEM_MINTME, p, 0));
    }
    start_up_into_stage_0(MODE_FT);
    p2a_block[P2A_RESERVE_FLAGS] = PRIM_CTRL_IN_CONTROL;
    p2a_block[P2A_PRIM_CONTROLLED] = 1;
    p2a_block[P2A_CURRENT_STAGE] = PRIM_MOVE_RUNNING;  // moving to stage 0, reached in the first period

    // The primary's chain moves the stream through the plan: each stage held for its time, then
    // its next stage requested and moved to (with the lamps' intergreens in between).
    std::vector<int> stage_starts[3];
    std::vector<int> stage_ends[3];
    for (int n = 0; n < 300; ++n) {
        const uint8_t before = p2a_block[P2A_CURRENT_STAGE];
        period();
        const uint8_t now = p2a_block[P2A_CURRENT_STAGE];
        if (now != before && now < 3) {
            stage_starts[now].push_back(n);
        }
        if (now != before && before < 3) {
            stage_ends[before].push_back(n);
        }
    }
    EXPECT_EQ(p2a_block[P2A_STREAM_MODE], MODE_FT);
    EXPECT_GE(count_log_lines_containing("FT 0->1"), 1);
    EXPECT_GE(count_log_lines_containing("FT 1->2"), 1);
    EXPECT_GE(count_log_lines_containing("FT 2->0"), 1);
    ASSERT_FALSE(stage_starts[1].empty());
    ASSERT_FALSE(stage_starts[2].empty());
    ASSERT_FALSE(stage_ends[1].empty());
    ASSERT_FALSE(stage_ends[2].empty());
    ASSERT_GE(stage_starts[0].size(), 2u);  // back in stage 0 after the cycle
    // Stage 1 (2 s) is held longer than stage 2 (0 s): at least 10 periods against a few.
    const int held_1 = stage_ends[1][0] - stage_starts[1][0];
    const int held_2 = stage_ends[2][0] - stage_starts[2][0];
    EXPECT_GE(held_1, 10);
    EXPECT_LT(held_2, held_1);
}

TEST_F(PrimModeControlTest, PartTimeStreamsAreNotRunByPlainFixedTime) {
    STRTYP[0] = 1;
    NXTFIX[0] = 1;
    rebuild_image();
    ASSERT_TRUE(set_prim_timing(TM_FIXTME, 0, 0));
    start_up_into_stage_0(MODE_FT);
    p2a_block[P2A_CURRENT_STAGE] = PRIM_MOVE_RUNNING;
    for (int n = 0; n < 20; ++n) {
        period();
    }
    EXPECT_EQ(fixedtime_stages, 0u);
    EXPECT_EQ(count_log_lines_containing("FT 0->1"), 0);
}

}  // namespace
