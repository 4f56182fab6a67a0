// A unidirectional detector pair on a variant of the vehicle-actuated example: loop A on line 4
// demands phase B, loop U lies on line 5. The channel works on the physical image every 20 ms, so
// the demand that reaches phase requests is the filtered one.
#include <string>
#include <vector>

#include "ConApp/Traffic/flag_record.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr uint32_t PHASE_B = 0x2;
constexpr int LOOP_A = 4;
constexpr int LOOP_U = 5;
constexpr int CALLS_PER_SECOND = 5;

// The facility on, channel 0 on lines 4 and 5 with the stuck time given, and line 4 as a second
// demand input of phase B.
std::string variant(const std::string& stuck_time) {
    return "FACTAB@13 0x01\n"
           "UDLINE 4 248*7\n"
           "UDTIME " +
           stuck_time +
           " 255*7\n"
           "VRDINP@20 0x10 0 u16:645\n";
}

struct CrossingCase {
    const char* name;
    const char* stuck_time;                  // UDTIME of the channel, 10 s units (255: no stuck test)
    std::vector<std::vector<int>> occupied;  // loops occupied in each 200 ms as the vehicle passes
    bool b_demanded;
};

class UnidirectionalTest : public ScenarioTest, public ::testing::WithParamInterface<CrossingCase> {};

TEST_P(UnidirectionalTest, OnlyAVehicleInTheRightDirectionDemands) {
    const CrossingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", variant(c.stuck_time)));
    step(10 * CALLS_PER_SECOND);
    ASSERT_EQ(fr_word(FR_LATCHED_DEMANDS) & PHASE_B, 0u);
    bool demanded = false;
    for (const auto& loops : c.occupied) {
        set_input(LOOP_A, false);
        set_input(LOOP_U, false);
        for (int line : loops) {
            set_input(line, true);
        }
        step(2);
        demanded = demanded || (fr_word(FR_LATCHED_DEMANDS) & PHASE_B) != 0;
    }
    set_input(LOOP_A, false);
    set_input(LOOP_U, false);
    step(1);
    demanded = demanded || (fr_word(FR_LATCHED_DEMANDS) & PHASE_B) != 0;
    EXPECT_EQ(demanded, c.b_demanded) << c.name;
    step(40 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(1) > 0, c.b_demanded) << c.name;
    EXPECT_EQ(joined(traffic_violations()), "");
}

const CrossingCase CROSSING_CASES[] = {
    {"right_direction", "255", {{LOOP_A}, {LOOP_A, LOOP_U}, {LOOP_U}}, true},
    {"wrong_direction", "255", {{LOOP_U}, {LOOP_A, LOOP_U}, {LOOP_A}}, false},
    {"wrong_direction_reversing_on_the_loops",
     "255",
     {{LOOP_U}, {LOOP_A, LOOP_U}, {LOOP_U}, {LOOP_A, LOOP_U}},
     false},
    // With a stuck time of 0 an occupied loop counts as faulty at once: A is forced active so the
    // phase keeps being served, whatever the direction.
    {"wrong_direction_with_a_stuck_loop", "0", {{LOOP_U}, {LOOP_A, LOOP_U}, {LOOP_A}}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnidirectionalTest, ::testing::ValuesIn(CROSSING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the facility the pair are two plain detectors: a wrong-way vehicle demands B.
using UnidirectionalOffTest = ScenarioTest;

TEST_F(UnidirectionalOffTest, WithoutTheFacilityTheLoopsAreNotFiltered) {
    std::string extra = variant("255");
    extra.replace(extra.find("0x01"), 4, "0x00");
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", extra));
    step(10 * CALLS_PER_SECOND);
    set_input(LOOP_U, true);
    step(2);
    set_input(LOOP_A, true);
    step(2);
    EXPECT_NE(fr_word(FR_LATCHED_DEMANDS) & PHASE_B, 0u);
}

}  // namespace
