// Movement assessment on the example junction (stage 0: A, stage 1: B, stage 2: C): the move the
// request's masks ask for from stage 0, the masks of a decided move, the alternative-move rules
// and the exceptional moves.
#include "ConPrim/Modes/movement_assessment.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Modes/movement_implementation.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/prim_moves_fixture.h"

using namespace fwtest;

namespace {

constexpr uint8_t MODE_VA = 2;
constexpr uint8_t MODE_STARTUP = 8;
constexpr uint8_t NO_MOVE = 255;
constexpr int REQUEST = 0;
constexpr int HOLD = 2;
constexpr int RELEASE = 3;
constexpr int PREVENT = 4;

class MovementAssessmentTest : public PrimMovesTest {
  protected:
    // Returns the to-stage of a decided move, NO_MOVE when the stream stays.
    static uint8_t assess() {
        MOVASS_200ms();
        return p2a_block[P2A_CURRENT_STAGE] == PRIM_MOVE_DECIDED ? p2a_block[P2A_TO_STAGE] : NO_MOVE;
    }
};

TEST_F(MovementAssessmentTest, MoveChosenFromTheRequestMasks) {
    struct Case {
        const char* name;
        uint32_t request_phases, request_stages, hold_phases, release_phases, prevent_phases, prevent_stages;
        uint8_t mode;
        bool held_by_primary;
        uint8_t expected;
    };
    const Case cases[] = {
        {"no demand", 0, 0, 0, 0, 0, 0, MODE_VA, false, NO_MOVE},
        {"demand for B", MOVES_PHASE_B, 0, 0, 0, 0, 0, MODE_VA, false, 1},
        {"demand for B, A held", MOVES_PHASE_B, 0, MOVES_PHASE_A, 0, 0, 0, MODE_VA, false, NO_MOVE},
        {"demand for B, A's hold released", MOVES_PHASE_B, 0, MOVES_PHASE_A, MOVES_PHASE_A, 0, 0, MODE_VA,
         false, 1},
        {"demand for B, stage 1 prevented", MOVES_PHASE_B, 0, 0, 0, 0, 0x2, MODE_VA, false, NO_MOVE},
        {"demand for C, its fixed phase prevented", MOVES_PHASE_C, 0, 0, 0, MOVES_PHASE_C, 0, MODE_VA, false,
         NO_MOVE},
        {"demand for C, B prevented", MOVES_PHASE_C, 0, 0, 0, MOVES_PHASE_B, 0, MODE_VA, false, 2},
        {"demand for stage 2", 0, 0x4, 0, 0, 0, 0, MODE_VA, false, 2},
        {"demands for B and C: the first in the cycle", MOVES_PHASE_B | MOVES_PHASE_C, 0, 0, 0, 0, 0, MODE_VA,
         false, 1},
        {"start-up mode", MOVES_PHASE_B, 0, 0, 0, 0, 0, MODE_STARTUP, false, NO_MOVE},
        {"stream held by the primary", MOVES_PHASE_B, 0, 0, 0, 0, 0, MODE_VA, true, NO_MOVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        FXFZST[2] = MOVES_PHASE_C;
        rebuild_image();
        start_up_into_stage_0(c.mode);
        MOVIMP_prev_copy_200ms();
        set_pair(REQUEST, c.request_phases, c.request_stages);
        set_pair(HOLD, c.hold_phases, 0);
        set_pair(RELEASE, c.release_phases, 0);
        set_pair(PREVENT, c.prevent_phases, c.prevent_stages);
        p2a_block[P2A_PRIM_HELD] = c.held_by_primary ? 1 : 0;
        const uint8_t before = prim_200ms_step_count;
        EXPECT_EQ(assess(), c.expected);
        EXPECT_EQ(prim_200ms_step_count, before + 1);
        if (c.expected == NO_MOVE) {
            EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], 0);
            EXPECT_EQ(p2a_word(PS_TO_START), 0u);
        }
    }
}

TEST_F(MovementAssessmentTest, ADecidedMoveSetsItsMasks) {
    start_up_into_stage_0(MODE_VA);
    set_pair(REQUEST, MOVES_PHASE_B, 0);
    ASSERT_EQ(assess(), 1);
    EXPECT_EQ(p2a_block[P2A_FROM_STAGE], 0);
    EXPECT_EQ(p2a_word(PS_DEMAND_PHASES), MOVES_PHASE_B);
    EXPECT_EQ(p2a_word(PS_TO_START), MOVES_PHASE_B);
    EXPECT_EQ(p2a_word(PS_TO_START_2), MOVES_PHASE_B);
    EXPECT_EQ(p2a_word(PS_TO_TERMINATE), MOVES_PHASE_A);
    EXPECT_EQ(p2a_word(PS_TO_TERMINATE_2), MOVES_PHASE_A);
    EXPECT_EQ(p2a_word(P2A_STAGES_AT_ROW), 0u);  // stage 0 has left the stages at right of way
    EXPECT_EQ(p2a_block[P2A_CANDIDATE_STAGE], 1);
    EXPECT_EQ(movimp_moves_started, MOVES_PHASE_A | MOVES_PHASE_B);
    // A held stage keeps the stream: the hold stage of the request.
    fresh();
    start_up_into_stage_0(MODE_VA);
    set_pair(REQUEST, MOVES_PHASE_B, 0);
    set_pair(HOLD, 0, 0x1);
    EXPECT_EQ(assess(), NO_MOVE);
    EXPECT_EQ(p2a_word(PS_HOLD_STAGES), 0x1u);
}

TEST_F(MovementAssessmentTest, AlternativeMoveRules) {
    constexpr uint8_t NONE_OF_THE_STREAM = 7;
    struct Case {
        const char* name;
        uint8_t entry;
        uint8_t expected;
        bool marked;
    };
    const Case cases[] = {
        {"entry equal to the to-stage: not allowed", 1, NO_MOVE, true},
        {"201: not allowed", 201, NO_MOVE, true},
        {"entry equal to the from-stage: stay", 0, NO_MOVE, false},
        {"200: stay", 200, NO_MOVE, false},
        {"via stage 2", 2, 2, false},
        {"a stage outside the stream: no alternative", NONE_OF_THE_STREAM, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        NUMSTG = 8;  // stage 7 exists but belongs to no stream
        MODRUL[MODE_VA] = 1;
        ALTMOV[0 * 32 * 32 + 0 * 32 + 1] = c.entry;  // rule 1, from stage 0 to stage 1
        rebuild_image();
        start_up_into_stage_0(MODE_VA);
        set_pair(REQUEST, MOVES_PHASE_B, 0);
        EXPECT_EQ(assess(), c.expected);
        EXPECT_EQ(has_bit(p2a_word(PS_MARKED_STAGES), 1), c.marked);
    }
}

TEST_F(MovementAssessmentTest, ExceptionalMoveStartedOrIgnoredByMode) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored);
        fresh();
        cfg_except_stages = 0x4;
        rebuild_image();
        start_up_into_stage_0(MODE_VA);
        prim_a2p_set_word(RQ_EXCEPT_IGNORED, ignored ? 1u << MODE_VA : 0);
        set_pair(REQUEST, MOVES_PHASE_C, 0);
        ASSERT_EQ(assess(), 2);
        const char* text = ignored ? "Exceptional stage move 0-2 ignored (MOD 0:2)"
                                   : "Exceptional stage move 0-2 started (MOD 0:2)";
        EXPECT_EQ(count_log_lines_containing(text), 1);
    }
}

// The missing 'cm' data is a fatal assertion; the recorder stands in for the host's stop and
// returns, so the entry is seen to do nothing more.
int fatal_stops = 0;
void count_fatal_stop(const char*, const char*) {
    fatal_stops += 1;
}

TEST_F(MovementAssessmentTest, WithoutTheCmDataNothingIsAssessed) {
    host_hooks.fatal_error = count_fatal_stop;
    start_up_into_stage_0(MODE_VA);
    set_pair(REQUEST, MOVES_PHASE_B, 0);
    cm_state = CM_WAITING;
    const uint8_t before = prim_200ms_step_count;
    EXPECT_EQ(assess(), NO_MOVE);
    EXPECT_EQ(prim_200ms_step_count, before + 1);
    EXPECT_EQ(count_log_lines_containing("Attempt to use 'cm' data before it has been received from App!"),
              1);
    EXPECT_EQ(fatal_stops, 1);
}

}  // namespace
