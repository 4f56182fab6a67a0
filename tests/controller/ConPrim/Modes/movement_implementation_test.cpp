// Movement implementation on the example junction, with lamp sequencing running the lamps: the
// move from stage 0 (A) to stage 1 (B) with a phase delay for B, terminating A, asking for B's
// green when its delay ends, and reporting the stages in the phase state record; a delay entry
// inhibited by the request; the class masks.
#include "ConPrim/Modes/movement_implementation.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/prim_moves_fixture.h"

using namespace fwtest;

namespace {

constexpr uint8_t MODE_VA = 2;
constexpr int REQUEST = 0;
constexpr int DELAY_ENTRY = 5;
constexpr uint8_t DELAY_SECONDS = 2;
constexpr int RQ_DELAY_INHIBITS = 194;

class MovementImplementationTest : public PrimMovesTest {
  protected:
    // B is the fixed phase of stage 1, so the stage is reached with B's green.
    static void b_fixed_in_stage_1() {
        FXFZST[1] = MOVES_PHASE_B;
        rebuild_image();
    }
    // A 2 s delay of phase B on the moves from stage 0 to stage 1.
    static void delay_b_from_0_to_1() {
        ASSERT_TRUE(set_prim_timing(TM_DLYTME, DELAY_ENTRY, DELAY_SECONDS));
        ASSERT_TRUE(set_prim_timing(TM_DLYFRM, DELAY_ENTRY, 0));
        ASSERT_TRUE(set_prim_timing(TM_DLYTO, DELAY_ENTRY, 1));
        ASSERT_TRUE(set_prim_timing(TM_DLYDFZ, DELAY_ENTRY, 1));
    }
    static bool green_requested(int phase) {
        return (p2a_block[P2A_PHASE_EVENT + phase] & EV_GREEN_REQUEST) != 0;
    }
};

TEST_F(MovementImplementationTest, MoveFromStage0To1WithAPhaseDelay) {
    b_fixed_in_stage_1();
    ASSERT_NO_FATAL_FAILURE(delay_b_from_0_to_1());
    start_up_into_stage_0(MODE_VA);
    set_pair(REQUEST, MOVES_PHASE_B, 0);

    period();  // decided, started and A terminated at once; B waits for its delay
    EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], PRIM_MOVE_RUNNING);
    EXPECT_EQ(p2a_block[P2A_FROM_STAGE], 0);
    EXPECT_EQ(p2a_block[P2A_TO_STAGE], 1);
    EXPECT_EQ(p2a_word(PS_TERMINATE_NOW), MOVES_PHASE_A);
    EXPECT_EQ(p2a_word(P2A_LATCHED_TERMINATIONS), MOVES_PHASE_A);
    EXPECT_EQ(p2a_word(PS_TO_START), MOVES_PHASE_B);
    // Lamp sequencing took the termination in the same period: A shows amber.
    EXPECT_EQ(p2a_word(P2A_PHASES_AT_ROW) & MOVES_PHASE_A, 0u);
    EXPECT_EQ(p2a_block[P2A_PHASE_OUTPUT_CODE + 0], OUT_AMBER);
    EXPECT_EQ(MOVIMP_phase_delay(1), DELAY_SECONDS);
    EXPECT_EQ(MOVIMP_phase_delay(0), 0);
    // The stage waits for its fixed phase B.
    EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], PRIM_MOVE_RUNNING);

    int periods = 1;
    while (!green_requested(1) && periods < 30) {
        EXPECT_EQ(p2a_word(PS_TO_START), MOVES_PHASE_B) << "period " << periods;
        period();
        ++periods;
    }
    // The delay of 2 s (10 ticks of the type-86 timer) ends in the tenth period after the start.
    EXPECT_EQ(periods, 11);
    EXPECT_EQ(p2a_word(PS_TO_START), 0u);
    // The per-phase timer snapshot carries the expired delay of B.
    EXPECT_NE(p2a_block[582 + 1] & TIMER_EXPIRED, 0);
    // B's green follows the 5 s intergreen from A's termination in the first period; the stage is
    // reached with it.
    while (p2a_block[P2A_CURRENT_STAGE] == PRIM_MOVE_RUNNING && periods < 60) {
        EXPECT_EQ(p2a_word(P2A_PHASES_AT_ROW), 0u) << "period " << periods;
        period();
        ++periods;
    }
    EXPECT_EQ(periods, 1 + HS_INTERGREENS[0 * 32 + 1] * 5);
    EXPECT_EQ(p2a_word(P2A_PHASES_AT_ROW), MOVES_PHASE_B);
    EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], 1);
    EXPECT_EQ(p2a_word(P2A_STAGES_AT_ROW), 0x2u);
    EXPECT_EQ(p2a_block[P2A_PREV_TO_STAGE], 1);
}

TEST_F(MovementImplementationTest, DelayEntriesReleaseOrWait) {
    struct Case {
        const char* name;
        bool configured;
        bool inhibited;
        bool released_at_start;
    };
    const Case cases[] = {
        {"no delay entry: released with the move start", false, false, true},
        {"delay entry: waits", true, false, false},
        {"delay entry inhibited by the request: released", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        b_fixed_in_stage_1();
        if (c.configured) {
            ASSERT_NO_FATAL_FAILURE(delay_b_from_0_to_1());
        }
        start_up_into_stage_0(MODE_VA);
        prim_a2p[RQ_DELAY_INHIBITS + DELAY_ENTRY / 8] = c.inhibited ? 1u << (DELAY_ENTRY % 8) : 0;
        set_pair(REQUEST, MOVES_PHASE_B, 0);
        period();
        // Released: B is asked for green at once (lamp sequencing then waits for the intergreen).
        EXPECT_EQ(green_requested(1), c.released_at_start);
        EXPECT_EQ(has_bit(p2a_word(PS_TO_START), 1), !c.released_at_start);
        EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], PRIM_MOVE_RUNNING);
    }
}

TEST_F(MovementImplementationTest, StageReachedOnlyWhenTheOtherPhasesAreStopped) {
    start_up_into_stage_0(MODE_VA);
    p2a_block[P2A_CURRENT_STAGE] = PRIM_MOVE_RUNNING;
    p2a_block[P2A_TO_STAGE] = 1;
    p2a_block[P2A_PHASE_CLASS + 0] = CLASS_ROW;  // A still at right of way
    p2a_block[P2A_PHASE_CLASS + 1] = CLASS_ROW;
    MOVIMP_class_masks_200ms();
    MOVIMP_stage_reached_200ms();
    EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], PRIM_MOVE_RUNNING);
    p2a_block[P2A_PHASE_CLASS + 0] = CLASS_STOPPED;
    MOVIMP_class_masks_200ms();
    MOVIMP_stage_reached_200ms();
    EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], 1);
    EXPECT_EQ(p2a_word(P2A_STAGES_AT_ROW), 0x3u);  // stage 0 was left by the decision, not here
}

TEST_F(MovementImplementationTest, ClassMasksFromTheClassBytes) {
    p2a_block[P2A_PHASE_CLASS + 0] = CLASS_ROW | CLASS_1;
    p2a_block[P2A_PHASE_CLASS + 1] = CLASS_GAINING;
    p2a_block[P2A_PHASE_CLASS + 2] = CLASS_STOPPED;
    p2a_set_word(PS_TO_START_2, MOVES_PHASE_A | MOVES_PHASE_B | MOVES_PHASE_C);
    MOVIMP_class_masks_200ms();
    EXPECT_EQ(p2a_word(P2A_PHASES_AT_ROW), MOVES_PHASE_A);
    EXPECT_EQ(p2a_word(P2A_CLASS1_PHASES), MOVES_PHASE_A);
    EXPECT_EQ(p2a_word(P2A_GAINING_PHASES), MOVES_PHASE_B);
    EXPECT_EQ(p2a_word(PS_STOPPED), MOVES_PHASE_C);
    EXPECT_EQ(p2a_word(PS_TO_START_2), MOVES_PHASE_C);
}

TEST_F(MovementImplementationTest, ATerminationAskedByTheRequestWaitsForMinimumGreen) {
    start_up_into_stage_0(MODE_VA);
    prim_a2p[A2P_PHASE_BYTES + 0] = 0x10;
    timer_start(85, 0, 3);  // A in minimum green
    MOVIMP_prev_copy_200ms();
    MOVIMP_200ms();
    EXPECT_EQ(p2a_word(PS_TERMINATE_NOW), 0u);
    EXPECT_EQ(prim_a2p[A2P_PHASE_BYTES + 0], 0);  // the request is taken either way
    prim_a2p[A2P_PHASE_BYTES + 0] = 0x10;
    timer_clear(85, 0);
    MOVIMP_prev_copy_200ms();
    MOVIMP_200ms();
    EXPECT_EQ(p2a_word(PS_TERMINATE_NOW), MOVES_PHASE_A);
    EXPECT_NE(p2a_block[P2A_PHASE_EVENT + 0] & EV_TERMINATE, 0);
}

}  // namespace
