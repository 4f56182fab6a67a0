// Speed discrimination and assessment run by the whole firmware pair on a variant of the example junction
// with one assessor (first loop on line 3, second on line 4) on phase B's approach: a vehicle faster than the
// threshold keeps B green for the assessor's extension, a slow one does not; the equipment faults
// raise FLF 19, 51 and 52.
#include <ostream>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/speed_assessment.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr uint32_t PHASE_B = 0x2;
constexpr int B = 1;
using example_lines::DETECTOR_B;
constexpr int FIRST_LOOP = 3;
constexpr int CALLS_PER_SECOND = 5;
constexpr int FLF_SDEP = 19;

// SDE on phase B: the default hardware measures a transit count of 83 on the first loop's rise;
// CEXTTM 200 (50 ms units) is a 10 s extension.
std::string assessor(int threshold, int sdsall = 2, int facility = 1, int second_loop = 4) {
    return "SDSALL " + std::to_string(sdsall) + "\nFACTAB@25 " + std::to_string(facility) +
           "\nCNOASS 1\nAssessor_Inputs_Map 3 " + std::to_string(second_loop) + "\nCPHMAP u32:0x2\nCTRESH " +
           std::to_string(threshold) + "\nCEXTTM 200\nCSAMUL 40\nLoop_Spacing 40";
}

class SpeedAssessmentTest : public ScenarioTest {
  protected:
    // B demanded and served; a vehicle crosses the first loop 5 s into B's green. Answers how long
    // B's green lasted (calls).
    int b_green_calls_with_vehicle(bool vehicle) {
        set_input(DETECTOR_B, true);
        step();
        set_input(DETECTOR_B, false);
        EXPECT_TRUE(
            step_until([] { return (fr_word(FR_PHASES_AT_ROW) & PHASE_B) != 0; }, 60 * CALLS_PER_SECOND));
        const int start = static_cast<int>(ticks_.size());
        step(5 * CALLS_PER_SECOND);
        if (vehicle) {
            set_input(FIRST_LOOP, true);
            step(2);
            set_input(FIRST_LOOP, false);
        }
        EXPECT_TRUE(
            step_until([] { return (fr_word(FR_PHASES_AT_ROW) & PHASE_B) == 0; }, 60 * CALLS_PER_SECOND));
        return static_cast<int>(ticks_.size()) - start;
    }
};

struct SpeedCase {
    const char* name;
    int threshold;
    bool vehicle;
    int min_calls;  // B's green at least this long
    int max_calls;  // and at most this long
    int sdsall = 2;
};

void PrintTo(const SpeedCase& c, std::ostream* os) {
    *os << c.name;
}

class SpeedCaseTest : public SpeedAssessmentTest, public ::testing::WithParamInterface<SpeedCase> {};

// Minimum green 7 s, then the 2 s vehicle extension gaps out; a fast vehicle at 5 s holds B until
// about 15 s.
TEST_P(SpeedCaseTest, AFastVehicleIsExtendedAndASlowOneIsNot) {
    const SpeedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", assessor(c.threshold, c.sdsall)));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    step(20 * CALLS_PER_SECOND);
    const int calls = b_green_calls_with_vehicle(c.vehicle);
    EXPECT_GE(calls, c.min_calls);
    EXPECT_LE(calls, c.max_calls);
    step(20 * CALLS_PER_SECOND);
    EXPECT_EQ(FLFLGS_H[FLF_SDEN], 0);
    EXPECT_EQ(FLFLGS_H[FLF_SDED], 0);
    EXPECT_EQ(LMPOVER, 0);
    EXPECT_GE(greens_started(B), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Vehicles, SpeedCaseTest,
    ::testing::Values(SpeedCase{"none", 100, false, 7 * CALLS_PER_SECOND, 10 * CALLS_PER_SECOND},
                      SpeedCase{"slow", 50, true, 7 * CALLS_PER_SECOND, 10 * CALLS_PER_SECOND},
                      SpeedCase{"fast", 100, true, 14 * CALLS_PER_SECOND, 17 * CALLS_PER_SECOND},
                      // SA: CSAMUL 40 is a multiplier of 10, so a count of 83 waits (64 + 82 x 10)
                      // >> 7 = 6 ticks before its 10 s extension.
                      SpeedCase{"assessed", 100, true, 15 * CALLS_PER_SECOND, 18 * CALLS_PER_SECOND, 1},
                      SpeedCase{"assessedslow", 50, true, 7 * CALLS_PER_SECOND, 10 * CALLS_PER_SECOND, 1}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

TEST_F(SpeedAssessmentTest, SpeedEquipmentWithoutTheFacilityRaisesFlf19WithTheSignalsOff) {
    ASSERT_NO_FATAL_FAILURE(load_example("example", assessor(100, 2, 0)));
    start();
    step(5 * CALLS_PER_SECOND);
    EXPECT_EQ(FLFLGS[FLF_SDEP], 255);
    EXPECT_NE(LMPOVER, 0);
    EXPECT_FALSE(ticks_.back().lamp_supply_on);
}

TEST_F(SpeedAssessmentTest, AnAssessorWithoutItsSecondLoopRaisesFlf51) {
    ASSERT_NO_FATAL_FAILURE(load_example("example", assessor(100, 2, 1, 255)));
    start();
    step(5 * CALLS_PER_SECOND);
    EXPECT_EQ(FLFLGS_H[FLF_SDEN], 255);
}

// An engineer inverts an assessor line at the handset (IPS): FLF 52 stands while the line differs
// from the start's, every assessor phase is held extended meanwhile, and the fault goes once the
// line is put back.
TEST_F(SpeedAssessmentTest, AnAssessorLineChangedAtTheHandsetRaisesFlf52AndHoldsTheAssessorPhaseExtended) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", assessor(100) + "\nPME_CODE 123"));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    step(20 * CALLS_PER_SECOND);
    ASSERT_EQ(FLFLGS_H[FLF_SDED], 0);
    type_handset("PME=123\r");
    EXPECT_EQ(type_handset("IPS 3=1\r"), "\r\nIPS 3 :1\r");
    step(2);
    EXPECT_EQ(FLFLGS_H[FLF_SDED], 1);
    set_input(DETECTOR_B, true);
    step();
    set_input(DETECTOR_B, false);
    ASSERT_TRUE(step_until([] { return (fr_word(FR_PHASES_AT_ROW) & PHASE_B) != 0; }, 60 * CALLS_PER_SECOND));
    step(20 * CALLS_PER_SECOND);
    EXPECT_NE(fr_word(FR_PHASES_AT_ROW) & PHASE_B, 0u) << "B gapped out while the assessor is faulty";

    // Put back: the fault goes, the hold runs out (10 s) and B gaps out.
    EXPECT_EQ(type_handset("IPS 3=0\r"), "\r\nIPS 3 :0\r");
    step(2);
    EXPECT_EQ(FLFLGS_H[FLF_SDED], 0);
    EXPECT_TRUE(step_until([] { return (fr_word(FR_PHASES_AT_ROW) & PHASE_B) == 0; }, 15 * CALLS_PER_SECOND));
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
