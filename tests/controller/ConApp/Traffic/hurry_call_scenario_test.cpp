// A hurry call unit on a variant of the vehicle-actuated example: its demand input (line 3) calls
// stage 1 (phase B) after a 3 s delay, holds it for 15 s, sets its confirm bit meanwhile and keeps
// a new call away for 40 s after the stage was reached. The vehicle detector of A is held all along,
// so without the hurry call B would not keep right of way.
#include <functional>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/mode_masks.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr uint32_t STAGE_1 = 0x2;
using example_lines::DETECTOR_A;
constexpr int HURRY_DEMAND = 3;  // flag-record byte 645 bit 3
constexpr int HURRY_CANCEL = 6;  // flag-record byte 645 bit 6
constexpr int CONFIRM_OFFSET = 709;
constexpr uint8_t CONFIRM_BIT = 0x01;
constexpr int CALLS_PER_SECOND = 5;
constexpr int DELAY_S = 3;
constexpr int HOLD_S = 15;
constexpr int PREVENT_S = 40;

const char* const HURRY_VARIANT =
    "NUMHRY 1\n"
    "HYDEMO u16:645 u16:0*7\n"
    "HYDEMM 0x08 0*7\n"
    "HYCANO u16:645 u16:0*7\n"
    "HYCANM 0x40 0*7\n"
    "HYCONO u16:709 u16:0*7\n"
    "HYCONM 0x01 0*7\n"
    "HRYSTG 0x02 0*7\n"
    "HDYTME 3 0*7\n"
    "HHDTME 15 0*7\n"
    "HPRTME 40 0*7\n"
    "MDEPRI 8 5 2 15*29\n"
    "CNFMDE@5 0\n";

bool confirm_set() {
    return (flag_record[CONFIRM_OFFSET] & CONFIRM_BIT) != 0;
}

bool stage_1_at_row() {
    return (fr_word(FR_STAGES_AT_ROW) & STAGE_1) != 0;
}

class HurryCallTest : public ScenarioTest {
  protected:
    // The variant (with extra description lines) started in VA with A held green by its detector.
    void start_hurry(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", HURRY_VARIANT + extra));
        ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
        set_input(DETECTOR_A, true);
        step(10 * CALLS_PER_SECOND);
        ASSERT_FALSE(stage_1_at_row());
        ASSERT_FALSE(confirm_set());
    }

    // Calls until done() holds, at most max_calls; -1 when it never does.
    int calls_until(const std::function<bool()>& done, int max_calls) {
        for (int n = 1; n <= max_calls; ++n) {
            step();
            if (done()) {
                return n;
            }
        }
        return -1;
    }

    void pulse(int line) {
        set_input(line, true);
        step();
        set_input(line, false);
    }
};

TEST_F(HurryCallTest, TheCalledStageIsReachedAfterTheDelayHeldThenNormalRunningResumes) {
    ASSERT_NO_FATAL_FAILURE(start_hurry());
    pulse(HURRY_DEMAND);
    EXPECT_EQ(hurry_ram.state[0], HURRY_DELAY);
    EXPECT_TRUE(confirm_set()) << "the confirm bit is set from the call on";
    // The delay: the unit goes active, and the stream runs hurry call mode, after 3 s.
    const int to_active = calls_until([] { return stream_mode[0] == MODE_HC; }, 10 * CALLS_PER_SECOND);
    EXPECT_GE(to_active, DELAY_S * CALLS_PER_SECOND - 2);
    EXPECT_LE(to_active, DELAY_S * CALLS_PER_SECOND + 1);
    // A is taken off (it is past its minimum green) and stage 1 reached after the intergreen.
    ASSERT_GT(calls_until(stage_1_at_row, 15 * CALLS_PER_SECOND), 0);
    step();
    EXPECT_EQ(hurry_ram.state[0], HURRY_HOLD);
    // B has no demand and A is demanded, yet stage 1 is held for the hold time.
    int held = 0;
    while (hurry_ram.state[0] == HURRY_HOLD && held < 30 * CALLS_PER_SECOND) {
        EXPECT_TRUE(stage_1_at_row()) << "after " << held << " calls of the hold";
        step();
        ++held;
    }
    EXPECT_EQ(hurry_ram.state[0], HURRY_IDLE) << "the hold ends by its time, not by losing the stage";
    EXPECT_GE(held, HOLD_S * CALLS_PER_SECOND - 3);
    EXPECT_LE(held, HOLD_S * CALLS_PER_SECOND + 1);
    step();
    EXPECT_FALSE(confirm_set());
    EXPECT_NE(stream_mode[0], MODE_HC);
    // Normal running: VA takes B off for the waiting A.
    EXPECT_GT(calls_until([] { return (fr_word(FR_PHASES_AT_ROW) & 0x1) != 0; }, 20 * CALLS_PER_SECOND), 0);
    EXPECT_EQ(stream_mode[0], MODE_VA);
    set_input(DETECTOR_A, false);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(joined(traffic_violations()), "");
    EXPECT_GE(greens_started(A), 1);
    EXPECT_EQ(greens_started(B), 1);
}

TEST_F(HurryCallTest, ACallInsideThePreventTimeWaitsUntilItRunsOut) {
    ASSERT_NO_FATAL_FAILURE(start_hurry());
    pulse(HURRY_DEMAND);
    ASSERT_GT(calls_until([] { return hurry_ram.state[0] == HURRY_HOLD; }, 30 * CALLS_PER_SECOND), 0);
    const int reached = static_cast<int>(ticks_.size());
    ASSERT_GT(calls_until([] { return hurry_ram.state[0] == HURRY_IDLE; }, 30 * CALLS_PER_SECOND), 0);
    // The demand is held on: nothing happens until the prevent time from reaching the stage is over.
    set_input(HURRY_DEMAND, true);
    const int again = calls_until([] { return hurry_ram.state[0] != HURRY_IDLE; }, 60 * CALLS_PER_SECOND);
    ASSERT_GT(again, 0);
    const int since_reached = static_cast<int>(ticks_.size()) - reached;
    EXPECT_GE(since_reached, PREVENT_S * CALLS_PER_SECOND - 3);
    EXPECT_LE(since_reached, PREVENT_S * CALLS_PER_SECOND + 2);
    set_input(HURRY_DEMAND, false);
    step(40 * CALLS_PER_SECOND);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(HurryCallTest, ACancelDuringTheHoldReleasesTheStreamAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_hurry());
    pulse(HURRY_DEMAND);
    ASSERT_GT(calls_until([] { return hurry_ram.state[0] == HURRY_HOLD; }, 30 * CALLS_PER_SECOND), 0);
    step(2 * CALLS_PER_SECOND);
    pulse(HURRY_CANCEL);
    EXPECT_EQ(hurry_ram.state[0], HURRY_IDLE);
    EXPECT_FALSE(confirm_set());
    EXPECT_NE(stream_mode[0], MODE_HC);
    // VA runs again: B, with no demand of its own, gives way to A long before the hold would end.
    const int to_a =
        calls_until([] { return (fr_word(FR_PHASES_AT_ROW) & 0x1) != 0; }, 20 * CALLS_PER_SECOND);
    ASSERT_GT(to_a, 0);
    EXPECT_LT(to_a, (HOLD_S - 2) * CALLS_PER_SECOND);
    set_input(DETECTOR_A, false);
    step(20 * CALLS_PER_SECOND);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A special-conditioning program inhibits hurry call mode while an inhibit input (line 5) is on:
// it copies the input into mode 5's run-time inhibit byte (flag-record offset 185). The call waits,
// its unit active and confirmed, with the stream in VA; the inhibit released, the stream runs hurry
// call mode at once and the called stage is reached after the intergreen.
TEST_F(HurryCallTest, ASpecialConditioningInhibitHoldsTheCallUntilItIsReleased) {
    constexpr int INHIBIT = 5;
    ASSERT_NO_FATAL_FAILURE(start_hurry("INTERP u16:1 u16:0x20 u16:645 u16:6 u16:0xFF u16:185 u16:0\n"));
    set_input(INHIBIT, true);
    step();
    EXPECT_EQ(flag_record[185], 0xFF);
    pulse(HURRY_DEMAND);
    for (int n = 0; n < 20 * CALLS_PER_SECOND; ++n) {
        step();
        ASSERT_EQ(stream_mode[0], MODE_VA) << "after " << n << " calls of the inhibit";
        ASSERT_FALSE(stage_1_at_row());
    }
    EXPECT_EQ(hurry_ram.state[0], HURRY_ACTIVE) << "the call waits for its stage";
    EXPECT_TRUE(confirm_set());
    set_input(INHIBIT, false);
    EXPECT_LE(calls_until([] { return stream_mode[0] == MODE_HC; }, 10), 2);
    EXPECT_EQ(flag_record[185], 0);
    ASSERT_GT(calls_until(stage_1_at_row, 15 * CALLS_PER_SECOND), 0);
    ASSERT_GT(calls_until([] { return hurry_ram.state[0] == HURRY_IDLE; }, 30 * CALLS_PER_SECOND), 0);
    set_input(DETECTOR_A, false);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(B), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The handset's stream display (STS) names the hurry unit that holds the stream, "+" when two units
// call its stage at once; before the call it shows VA on the maximum set in use.
struct HurryDisplayCase {
    const char* name;
    const char* extra;  // description lines after the variant's
    const char* shown;  // STS 0 while the called stage is held
};

class HurryDisplayTest : public HurryCallTest, public ::testing::WithParamInterface<HurryDisplayCase> {};

TEST_P(HurryDisplayTest, TheStreamDisplayNamesTheHurryUnit) {
    const HurryDisplayCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_hurry(c.extra));
    type_handset("WID=40\r");
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:VA-SETA S0      \r");
    pulse(HURRY_DEMAND);
    ASSERT_GT(calls_until([] { return hurry_ram.state[0] == HURRY_HOLD; }, 30 * CALLS_PER_SECOND), 0);
    // Stage 1 held: B in its minimum green, then on its maximum (A waits).
    EXPECT_EQ(type_handset("STS 0\r"), std::string("\r\nSTS 0:") + c.shown + " S1   MIN\r");
    step(8 * CALLS_PER_SECOND);
    EXPECT_EQ(type_handset("STS 0\r"), std::string("\r\nSTS 0:") + c.shown + " S1   MAX\r");
    set_input(DETECTOR_A, false);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:VA-SETA S0      \r");
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Units, HurryDisplayTest,
    ::testing::Values(HurryDisplayCase{"one_unit", "", "HURRY0"},
                      HurryDisplayCase{"two_units",
                                       "NUMHRY 2\nHYDEMO@2 u16:645\nHYDEMM@1 0x08\nHRYSTG@1 0x02\n"
                                       "HDYTME@1 3\nHHDTME@1 15\nHPRTME@1 40\n",
                                       "HURRY+"}),
    [](const ::testing::TestParamInfo<HurryDisplayCase>& info) { return std::string(info.param.name); });

}  // namespace
