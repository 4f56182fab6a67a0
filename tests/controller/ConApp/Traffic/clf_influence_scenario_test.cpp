// The pedestrian-stream influences of CLF plans on the timetable crossroads, run by the whole
// firmware pair: with the side arm made a pedestrian stream (C its vehicle phase, D the crossing),
// a type-8 group holds the crossing (ENG 192) and a type-9 group the vehicle phase, each only when
// the plan's influence set has a group of the other type; a held phase's latched demand does not
// reach the demand word (ENG 100) until the hold moves on.
#include <ostream>
#include <string>

#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int PHASE_C = 2;
constexpr int PHASE_D = 3;
constexpr int LINE_D_PUSH_BUTTON = 3;
constexpr int64_t TUESDAY_MIDNIGHT = PINNED_PC_TIME - (6 * 3600 + 37 * 60 + 15);

// Stream 1 a pedestrian stream; plan 0's influence set gains a type-8 group on stage 2 at step 10
// and a group of the given type on stage 3 at step 50.
std::string pedestrian_variant(int second_type) {
    return "STRTYP 0 1 0*6\nPFAZ_FOR_STREAM 255 3 255*6\nVFAZ_FOR_STREAM 255 2 255*6\n"
           "GRPTME@4 10 50\nINFTYPE@4 8 " +
           std::to_string(second_type) + "\nINFSTAGE@4 2 3\n";
}

struct influence_case {
    const char* name;
    int second_type;
    uint32_t holds_from_10;  // ENG 192 from step 10 to 49
    uint32_t holds_from_50;  // from step 50 to step 9 of the next cycle
};

const influence_case INFLUENCE_CASES[] = {
    {"InhibitAndArrow", 9, 1u << PHASE_D, 1u << PHASE_C},
    {"InhibitWithoutArrowHoldsNothing", 7, 0, 0},
};

class ClfPedestrianInfluenceTest : public ScenarioTest,
                                   public ::testing::WithParamInterface<influence_case> {};

TEST_P(ClfPedestrianInfluenceTest, GroupsHoldTheCrossingOrTheVehiclePhase) {
    const influence_case& c = GetParam();
    set_pc_time(TUESDAY_MIDNIGHT + 8 * 3600 + 5);
    ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads", pedestrian_variant(c.second_type)));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_CLF && stream_mode[1] == MODE_CLF; },
                           60 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 12; }, 61 * CALLS_PER_SECOND));
    // The crossing's push button pressed at step 12. While its latched demand stands it reaches the
    // demand word only while the crossing is not held, and the plan's demand-dependent move to the
    // crossing's stage (step 40) serves it only then.
    set_input(LINE_D_PUSH_BUTTON, true);
    step(CALLS_PER_SECOND);
    set_input(LINE_D_PUSH_BUTTON, false);
    int checked = 0;
    int served_at = -1;
    for (int call = 0; call < 2 * 60 * CALLS_PER_SECOND; ++call) {
        step();
        const int cct = clf_ram.cct;
        if (cct == 10 || cct == 50 || cct == 9 || cct == 49) {
            continue;  // the group changes within the step's calls
        }
        const uint32_t expected = cct > 10 && cct < 50 ? c.holds_from_10 : c.holds_from_50;
        ASSERT_EQ(pedestrian_words.clf_ped_holds, expected) << "step " << cct;
        ++checked;
        if ((last().latched_demands & (1u << PHASE_D)) != 0) {
            const bool demanded = (phase_requests_ram.phase_stage_demands[0] & (1u << PHASE_D)) != 0;
            ASSERT_EQ(demanded, (expected & (1u << PHASE_D)) == 0) << "step " << cct;
        }
        if (served_at < 0 && steady_green(last(), PHASE_D)) {
            served_at = cct;
            EXPECT_EQ(expected & (1u << PHASE_D), 0u) << "the crossing starts only while not held";
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_GE(served_at, 0) << "the press is served in the plan";
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Types, ClfPedestrianInfluenceTest, ::testing::ValuesIn(INFLUENCE_CASES),
                         [](const ::testing::TestParamInfo<influence_case>& info) {
                             return info.param.name;
                         });

}  // namespace

// While CLF is held off (the plan waits for its entry point at step 40) the streams run VA and the
// plan's pedestrian hold (ENG 192, D from step 10) does not apply: the crossing's press reaches
// the demand word and D gets green. Once the plan has entered, the same hold keeps D's demand out
// of the demand word until the hold moves on at step 50.
TEST_F(ScenarioTest, ClfPedestrianHoldsWaitWhileClfIsHeldOff) {
    // Started at 07:59:45, so that the start-up (with its starting intergreen) is over before
    // step 12 of the plan's first cycle at 08:00.
    set_pc_time(TUESDAY_MIDNIGHT + 8 * 3600 - 15);
    ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads", pedestrian_variant(9) + "PLNENTRY 40 255*15\n"));
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 12; }, 61 * CALLS_PER_SECOND));
    ASSERT_NE(clf_status_get() & 0x40, 0) << "held off until the entry point";
    ASSERT_NE(pedestrian_words.clf_ped_holds & (1u << PHASE_D), 0u) << "the plan's group holds D";
    ASSERT_NE(stream_mode[1], MODE_CLF);
    set_input(LINE_D_PUSH_BUTTON, true);
    step(CALLS_PER_SECOND);
    set_input(LINE_D_PUSH_BUTTON, false);
    EXPECT_NE(phase_requests_ram.phase_stage_demands[0] & (1u << PHASE_D), 0u) << "D demanded";
    ASSERT_TRUE(step_until([this] { return last().lamps[PHASE_D] == LAMP_GREEN; }, 25 * CALLS_PER_SECOND))
        << "D served before the entry point";
    EXPECT_NE(clf_status_get() & 0x40, 0);
    ASSERT_TRUE(
        step_until([] { return clf_ram.cct == 42 && stream_mode[1] == MODE_CLF; }, 61 * CALLS_PER_SECOND));
    EXPECT_EQ(clf_status_get(), 0);
    set_input(LINE_D_PUSH_BUTTON, true);
    step(CALLS_PER_SECOND);
    set_input(LINE_D_PUSH_BUTTON, false);
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 48; }, 10 * CALLS_PER_SECOND));
    EXPECT_NE(last().latched_demands & (1u << PHASE_D), 0u);
    EXPECT_EQ(phase_requests_ram.phase_stage_demands[0] & (1u << PHASE_D), 0u) << "held by the running plan";
    EXPECT_EQ(joined(traffic_violations()), "");
}

namespace {

constexpr int LINE_C_DETECTOR = 2;

// The side arm's group at step 10 holds its traffic phase C (type 9), the one at step 50 the
// crossing (type 8); the plan waits for its entry point at step 40.
const std::string C_HELD_FROM_STEP_10 =
    "STRTYP 0 1 0*6\nPFAZ_FOR_STREAM 255 3 255*6\nVFAZ_FOR_STREAM 255 2 255*6\n"
    "GRPTME@4 10 50\nINFTYPE@4 9 8\nINFSTAGE@4 2 3\nPLNENTRY 40 255*15\n";

struct held_off_case {
    const char* name;
    const char* extra;
};
void PrintTo(const held_off_case& c, std::ostream* os) {
    *os << c.name;
}

// Speed discrimination and speed assessment with an assessor on the main road's phase A (loops
// on the spare lines 4 and 5).
const held_off_case HELD_OFF_CASES[] = {
    {"WithoutSpeedAssessment", ""},
    {"WithSpeedDiscrimination",
     "SDSALL 2\nFACTAB@25 1\nCNOASS 1\nAssessor_Inputs_Map 4 5\nCPHMAP u32:0x1\nCTRESH 50\nCEXTTM 200\n"},
    {"WithSpeedAssessment",
     "SDSALL 1\nFACTAB@25 1\nCNOASS 1\nAssessor_Inputs_Map 4 5\nCPHMAP u32:0x1\nCTRESH "
     "50\nCEXTTM 200\nCSAMUL 40\nLoop_Spacing 40\n"},
};

class ClfHeldOffExtensionTest : public ScenarioTest, public ::testing::WithParamInterface<held_off_case> {};

// While CLF is held off the plan's pedestrian holds do not apply, so C keeps its vehicle
// extensions although the plan's group holds it: with C's detector occupied the crossing's press
// waits until the detector clears. Speed discrimination or assessment on the main road changes
// nothing of that: its extensions leave out the same holds as the phase requests do.
TEST_P(ClfHeldOffExtensionTest, TheHeldVehiclePhaseKeepsItsExtensions) {
    // Started at 07:59:45, so that the start-up (with its starting intergreen) is over before
    // step 12 of the plan's first cycle at 08:00.
    set_pc_time(TUESDAY_MIDNIGHT + 8 * 3600 - 15);
    ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads", C_HELD_FROM_STEP_10 + GetParam().extra));
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 12; }, 61 * CALLS_PER_SECOND));
    ASSERT_NE(clf_status_get() & CLF_STATUS_HELD_OFF, 0) << "held off until the entry point";
    ASSERT_NE(pedestrian_words.clf_ped_holds & (1u << PHASE_C), 0u) << "the plan's group holds C";
    ASSERT_TRUE(steady_green(last(), PHASE_C)) << "the side arm rests in C";
    set_input(LINE_C_DETECTOR, true);
    set_input(LINE_D_PUSH_BUTTON, true);
    step(CALLS_PER_SECOND);
    set_input(LINE_D_PUSH_BUTTON, false);
    int not_in_hold_set = 0;
    for (int call = 0; call < 8 * CALLS_PER_SECOND; ++call) {
        step();
        ASSERT_NE(clf_status_get() & CLF_STATUS_HELD_OFF, 0) << "call " << call;
        ASSERT_TRUE(steady_green(last(), PHASE_C))
            << "call " << call << ": C ended with its detector occupied";
        not_in_hold_set += (phase_requests_ram.extension_held_phases & (1u << PHASE_C)) == 0 ? 1 : 0;
    }
    EXPECT_EQ(not_in_hold_set, 0) << "calls in which VA's hold set (ENG 101) lacked C";
    set_input(LINE_C_DETECTOR, false);
    EXPECT_GE(until_steady_green(PHASE_D, 20 * CALLS_PER_SECOND), 0) << "the crossing served once C gaps out";
    EXPECT_EQ(FLFLGS_H[FLF_SDEN], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Schemes, ClfHeldOffExtensionTest, ::testing::ValuesIn(HELD_OFF_CASES),
                         [](const ::testing::TestParamInfo<held_off_case>& info) { return info.param.name; });

}  // namespace
