// The puffin crossing example run by the whole firmware pair: the push button demands the crossing,
// a pedestrian who pressed on the kerbside detector and leaves the kerb cancels the demand,
// and the clearance after the green man follows the on-crossing detector.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr uint32_t PHASE_B = 0x2;
using example_lines::puffin::DETECTOR_A;
using example_lines::puffin::KERBSIDE;
using example_lines::puffin::ON_CROSSING;
using example_lines::puffin::PUSH_BUTTON;
constexpr int CALLS_PER_SECOND = 5;

uint32_t phases_at_row() {
    return fr_word(FR_PHASES_AT_ROW);
}

bool line_bit_set(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1) != 0;
}

class PuffinScenarioTest : public ScenarioTest {
  protected:
    // The puffin started; its stream runs VA resting in stage 0 with A past its minimum green.
    void start_puffin() {
        ASSERT_NO_FATAL_FAILURE(load_and_start("puffin"));
        ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
        step(MINTME[A] * CALLS_PER_SECOND);
        ASSERT_EQ(phases_at_row(), 0x1u);
    }

    // A pedestrian presses the button while standing on the kerbside detector and steps off.
    void press_on_kerb() {
        set_input(KERBSIDE, true);
        set_input(PUSH_BUTTON, true);
        step(2);
        set_input(PUSH_BUTTON, false);
    }

    // Index of the first tick at or after from where B shows a steady green; -1 when none.
    int b_green_from(int from) const {
        for (int i = from; i < static_cast<int>(ticks_.size()); ++i) {
            if (steady_green(ticks_[i], B)) {
                return i;
            }
        }
        return -1;
    }
};

// A pedestrian who presses and waits away from the kerbside detector is still served: the press
// stays unconfirmed (ENG 284) but latches the crossing's demand at once, and the kerbside
// detector, never occupied, cancels nothing.
TEST_F(PuffinScenarioTest, APressWithTheKerbsideEmptyIsServed) {
    ASSERT_NO_FATAL_FAILURE(start_puffin());
    const int press = static_cast<int>(ticks().size());
    set_input(PUSH_BUTTON, true);
    step(2);
    set_input(PUSH_BUTTON, false);
    EXPECT_NE(fr_word(FR_PB_LATCH) & PHASE_B, 0u) << "the press is unconfirmed";
    EXPECT_EQ(fr_word(FR_PB_KERBSIDE_OCCUPIED) & PHASE_B, 0u);
    EXPECT_NE(pedestrian_words.pb_latched_phases & PHASE_B, 0u) << "and latched all the same";  // ENG 256
    EXPECT_NE(pedestrian_words.puffin_demands & PHASE_B, 0u) << "no demand delay";              // ENG 197
    // A is past its minimum green with no vehicle waiting: B follows the 5 s intergreen.
    const int green_b = until_steady_green(B, 15 * CALLS_PER_SECOND);
    ASSERT_GE(green_b, 0) << "the crossing is served with nobody on the kerbside";
    EXPECT_LE(green_b - press, 8 * CALLS_PER_SECOND);
    step(1);  // the green reported back: right of way clears the press
    EXPECT_EQ(fr_word(FR_PB_LATCH) & PHASE_B, 0u) << "right of way clears the press";
    EXPECT_EQ(pedestrian_words.pb_latched_phases & PHASE_B, 0u);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(B), 1) << "one press, one crossing";
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(PuffinScenarioTest, APressOnTheKerbDemandsTheCrossingAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_puffin());
    press_on_kerb();
    EXPECT_NE(pedestrian_words.pb_latched_phases & PHASE_B, 0u);  // ENG 256
    EXPECT_NE(pedestrian_words.puffin_demands & PHASE_B, 0u);     // ENG 197, no demand delay
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 15 * CALLS_PER_SECOND));
    set_input(KERBSIDE, false);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(B), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The vehicle detector holds A green, so the demand waits; the pedestrian leaves the kerb and the
// demand is cancelled the extension time (2 s) after the kerbside detector clears.
TEST_F(PuffinScenarioTest, LeavingTheKerbCancelsTheDemandAfterTheExtensionTime) {
    ASSERT_NO_FATAL_FAILURE(start_puffin());
    set_input(DETECTOR_A, true);
    step(2);
    press_on_kerb();
    ASSERT_NE(pedestrian_words.puffin_demands & PHASE_B, 0u);
    set_input(KERBSIDE, false);
    int calls = 0;
    while ((pedestrian_words.pb_latched_phases & PHASE_B) != 0 && calls < 10 * CALLS_PER_SECOND) {
        step();
        ++calls;
    }
    EXPECT_GE(calls, 2 * CALLS_PER_SECOND - 1);
    EXPECT_LE(calls, 2 * CALLS_PER_SECOND + 2);
    EXPECT_EQ(pedestrian_words.puffin_demands & PHASE_B, 0u) << "the delay timer goes with the latch";
    set_input(DETECTOR_A, false);
    step(40 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(B), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The clearance after the green man: the calls from the end of B's green to the start of A's
// green are the clearance and the 3 s intergreen that follows it (1 s of red, 2 s of red and
// amber).
struct ClearanceCase {
    const char* name;
    bool seen_in_green;  // someone crosses during the green man, so the detector is seen working
    int occupied_s;      // seconds the detector stays occupied after the green man (-1: all along)
    int clearance_s;     // the clearance that results
};

class PuffinClearanceTest : public PuffinScenarioTest, public ::testing::WithParamInterface<ClearanceCase> {};

TEST_P(PuffinClearanceTest, TheClearanceFollowsTheOnCrossingDetector) {
    const ClearanceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_puffin());
    press_on_kerb();
    set_input(KERBSIDE, false);
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 15 * CALLS_PER_SECOND));
    set_input(ON_CROSSING, c.seen_in_green);
    ASSERT_TRUE(step_until([this] { return !steady_green(last(), B); }, 20 * CALLS_PER_SECOND));
    const int green_end = static_cast<int>(ticks_.size()) - 1;
    if (c.occupied_s >= 0) {
        step(c.occupied_s * CALLS_PER_SECOND);
        set_input(ON_CROSSING, false);
    }
    ASSERT_TRUE(step_until([this] { return steady_green(last(), A); }, 30 * CALLS_PER_SECOND));
    const int calls = static_cast<int>(ticks_.size()) - 1 - green_end;
    const int expected = (c.clearance_s + 3) * CALLS_PER_SECOND;
    EXPECT_GE(calls, expected - 2) << c.name;
    EXPECT_LE(calls, expected + 2) << c.name;
    set_input(ON_CROSSING, false);
    step(10 * CALLS_PER_SECOND);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// CMXTME 10, CDYTME of B: 1 s once clear, 3 s after the maximum.
const ClearanceCase CLEARANCE_CASES[] = {
    {"crossing_clear_at_once", true, 0, 1},
    {"occupied_for_4_s", true, 4, 4 + 1},
    {"occupied_beyond_the_maximum", true, -1, 10 + 3},
    // A detector never seen working this cycle (stuck off, or nobody crossed) is not trusted to
    // say the crossing is clear: the full clearance runs.
    {"detector_never_seen_active", false, -1, 10 + 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, PuffinClearanceTest, ::testing::ValuesIn(CLEARANCE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A stuck-off on-crossing detector through detector fault monitoring: only the on-crossing detector
// (line 3) is watched, in DFM group 0 with an inactive limit of 1 hour, and a faulty line 3 reads
// active. Pedestrians cross every minute and the detector never answers: after an hour it is
// faulty (FLF 12, the rolling-log line), it is read occupied, and the clearance after the green man
// runs to its maximum (10 s, then 3 s) before the 3 s intergreen.
const char* const ON_CROSSING_DFM_VARIANT =
    "373 0xF7 0xFF*30\n"  // NODFMALL: only line 3 is watched
    "DFMGRP 8 8 8 0 8*244\n"
    "DFMATME 255*32\n"
    "DFMITME 1 255*31\n"   // group 0, time set 0: inactive for 1 hour at most
    "374 0xFF*31\n"        // DFA0ALL: no faulty line is read inactive
    "375 0x08 0x00*30\n";  // DFA1ALL: a faulty line 3 reads active

TEST_F(PuffinScenarioTest, AStuckOffOnCrossingDetectorFaultedByDfmRunsTheClearanceToItsMaximum) {
    constexpr int CALLS_PER_MINUTE = 60 * CALLS_PER_SECOND;
    ASSERT_NO_FATAL_FAILURE(load_and_start("puffin", ON_CROSSING_DFM_VARIANT));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    auto faulty = [] { return line_bit_set(DFMLOG, ON_CROSSING); };
    // A pedestrian a minute waits 5 s on the kerb after pressing; the dead detector never sees one.
    // Runs until the detector is faulty or max_calls have run; answers whether it is faulty.
    int call = 0;
    auto crossings = [this, &call, faulty](int max_calls) {
        for (int k = 0; k < max_calls && !faulty(); ++k, ++call) {
            const int t = call % CALLS_PER_MINUTE;
            set_input(PUSH_BUTTON, t < 2);
            set_input(KERBSIDE, t < 5 * CALLS_PER_SECOND);
            step();
        }
        return faulty();
    };
    EXPECT_FALSE(crossings(58 * CALLS_PER_MINUTE)) << "not yet an hour";
    EXPECT_GE(greens_started(B), 50);
    EXPECT_EQ(fr_word(FR_ON_CROSSING_ACTIVE) & PHASE_B, 0u);
    ASSERT_TRUE(crossings(4 * CALLS_PER_MINUTE));
    const int minutes = static_cast<int>(ticks_.size()) / CALLS_PER_MINUTE;
    EXPECT_GE(minutes, 60);
    EXPECT_LE(minutes, 61);
    EXPECT_EQ(FLFLGS[12], 255);
    EXPECT_EQ(count_log_lines_containing("DFM L3 inactive for 1 hour(s)"), 1);
    step(2);
    EXPECT_TRUE(line_bit_set(port_active_bits, ON_CROSSING)) << "the dead detector is read occupied";
    EXPECT_NE(fr_word(FR_ON_CROSSING_ACTIVE) & PHASE_B, 0u);
    EXPECT_FALSE(line_bit_set(io_port_image, ON_CROSSING));

    set_input(PUSH_BUTTON, false);
    set_input(KERBSIDE, false);
    ASSERT_TRUE(step_until([this] { return steady_green(last(), A); }, 60 * CALLS_PER_SECOND));
    step(10 * CALLS_PER_SECOND);
    press_on_kerb();
    set_input(KERBSIDE, false);
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 15 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([this] { return !steady_green(last(), B); }, 20 * CALLS_PER_SECOND));
    const int green_end = static_cast<int>(ticks_.size()) - 1;
    ASSERT_TRUE(step_until([this] { return steady_green(last(), A); }, 30 * CALLS_PER_SECOND));
    const int calls = static_cast<int>(ticks_.size()) - 1 - green_end;
    EXPECT_GE(calls, (10 + 3 + 3) * CALLS_PER_SECOND - 2);
    EXPECT_LE(calls, (10 + 3 + 3) * CALLS_PER_SECOND + 2);
    step(20 * CALLS_PER_SECOND);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The demand delay (PDDTME 4 s for B): a press is served at once while the vehicle phase A can still
// give way (its maximum, which runs while A is at right of way as A is in OPPTMX, has more than the
// delay left); once A's maximum has run out the press demands the crossing only after the delay.
struct DemandDelayCase {
    const char* name;
    int press_after_s;  // seconds of A's rest before the press (its maximum is 30 s)
    int delay_s;        // the demand follows the press after this time
};

class PuffinDemandDelayTest : public PuffinScenarioTest,
                              public ::testing::WithParamInterface<DemandDelayCase> {};

TEST_P(PuffinDemandDelayTest, APressIsDemandedAfterItsDelayOnlyOnceTheVehicleMaximumHasRunOut) {
    const DemandDelayCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start("puffin", "PDDTME 0 4 0*30\nOPPTMX u32:0x1"));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    step(c.press_after_s * CALLS_PER_SECOND);
    set_input(KERBSIDE, true);
    set_input(PUSH_BUTTON, true);
    step(1);
    set_input(PUSH_BUTTON, false);
    ASSERT_NE(pedestrian_words.pb_latched_phases & PHASE_B, 0u) << c.name;
    int calls = 1;
    while ((pedestrian_words.puffin_demands & PHASE_B) == 0 && calls < 10 * CALLS_PER_SECOND) {
        EXPECT_EQ(greens_started(B), 0) << c.name;
        step();
        ++calls;
    }
    EXPECT_GE(calls, c.delay_s * CALLS_PER_SECOND) << c.name;
    EXPECT_LE(calls, c.delay_s * CALLS_PER_SECOND + 2) << c.name;
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 15 * CALLS_PER_SECOND)) << c.name;
    set_input(KERBSIDE, false);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(B), 1) << c.name;
    EXPECT_EQ(joined(traffic_violations()), "") << c.name;
}

const DemandDelayCase DEMAND_DELAY_CASES[] = {
    {"vehicle_maximum_far_off", 5, 0},
    {"vehicle_maximum_run_out", 40, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, PuffinDemandDelayTest, ::testing::ValuesIn(DEMAND_DELAY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten minutes of traffic: vehicles and pedestrians both served, every traffic rule kept.
TEST_F(PuffinScenarioTest, TenMinutesOfTrafficServeBothPhasesSafely) {
    ASSERT_NO_FATAL_FAILURE(start_puffin());
    for (int minute = 0; minute < 10; ++minute) {
        for (int s = 0; s < 60; s += 20) {
            set_input(DETECTOR_A, true);
            step(3 * CALLS_PER_SECOND);
            set_input(DETECTOR_A, false);
            press_on_kerb();
            step(4 * CALLS_PER_SECOND);
            set_input(ON_CROSSING, true);
            set_input(KERBSIDE, false);
            step(5 * CALLS_PER_SECOND);
            set_input(ON_CROSSING, false);
            step(8 * CALLS_PER_SECOND - 2);
        }
    }
    EXPECT_GE(greens_started(A), 10);
    EXPECT_GE(greens_started(B), 10);
    for (int f = 0; f < FLF_COUNT; ++f) {
        EXPECT_EQ(FLFLGS[f], 0) << "a healthy crossing raises no fault: FLF " << f;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A link input from a neighbouring controller on line 4 with a 2-minute inactive-link time: held
// inactive, the link is taken as failed after about two minutes; fault 53 (LINK) is raised and the
// pedestrian phase is held out from then on.
TEST_F(PuffinScenarioTest, ALinkInputInactiveForItsTimeFailsTheLinkAndHoldsTheCrossing) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("puffin", "PV1INP 4 255*7\nLKITME 2 0*7"));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    press_on_kerb();  // the pedestrian waits on the kerb until the green man
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 15 * CALLS_PER_SECOND))
        << "before the link fails the crossing is served";
    set_input(KERBSIDE, false);
    // The inactive-link timer runs from the start: the record begins with the start-up.
    ASSERT_TRUE(step_until([] { return link_fault_streams != 0; }, 200 * CALLS_PER_SECOND));
    const int seconds = static_cast<int>(ticks_.size()) / CALLS_PER_SECOND;
    EXPECT_GE(seconds, 110);
    EXPECT_LE(seconds, 130);
    EXPECT_EQ(FLFLGS[53], 255);
    EXPECT_NE(pedestrian_words.link_holds & PHASE_B, 0u);
    step(10 * CALLS_PER_SECOND);
    const int greens_before = greens_started(B);
    press_on_kerb();
    step(60 * CALLS_PER_SECOND);
    set_input(KERBSIDE, false);
    EXPECT_EQ(greens_started(B), greens_before) << "the failed link holds the crossing out";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The UTC PV bit of the stream on line 4 (UTCPV: mask, spare, flag-record offset): while it is set
// the pedestrian phase is held out; when it drops the crossing may run and the vehicle phase is
// held in ENG 190 for UIETME (5 s).
TEST_F(PuffinScenarioTest, TheUtcPvBitHoldsTheCrossingAndItsDropHoldsTheVehiclePhaseForItsTime) {
    constexpr int UTC_PV = 4;
    constexpr uint32_t PHASE_A = 0x1;
    set_input(UTC_PV, true);
    ASSERT_NO_FATAL_FAILURE(load_and_start("puffin", "UTCPV 0x10 0 u16:645 0*28\nUIETME 5 0*7"));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    EXPECT_EQ(pedestrian_words.utc_pv_holds, PHASE_B);
    set_input(KERBSIDE, true);
    set_input(PUSH_BUTTON, true);
    step(2);
    set_input(PUSH_BUTTON, false);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(B), 0) << "the UTC PV bit holds the crossing out";
    set_input(UTC_PV, false);
    ASSERT_TRUE(step_until([] { return pedestrian_words.utc_pv_holds == PHASE_A; }, 3))
        << "the drop puts the vehicle phase in place of the pedestrian phase";
    int held = 1;
    while ((pedestrian_words.utc_pv_holds & PHASE_A) != 0 && held < 20 * CALLS_PER_SECOND) {
        step();
        ++held;
    }
    EXPECT_GE(held, 5 * CALLS_PER_SECOND - 1);
    EXPECT_LE(held, 5 * CALLS_PER_SECOND + 2);
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 15 * CALLS_PER_SECOND));
    set_input(KERBSIDE, false);
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(B), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The handset's stream display (STS) names what holds a pedestrian stream running pedestrian VA:
// "-PV " while the UTC PV hold keeps the vehicle phase, "-PV1" while the link does, else the
// maximum set in use ("-MAX").
TEST_F(PuffinScenarioTest, TheStreamDisplayNamesWhatHoldsTheVehiclePhase) {
    constexpr int UTC_PV = 4;
    constexpr int LINK = 5;
    set_input(UTC_PV, true);
    ASSERT_NO_FATAL_FAILURE(load_and_start("puffin",
                                           "MDEPRI 8 14 2 15*29\nCNFMDE@14 0\nVADALL 2 0*7\n"
                                           "UTCPV 0x10 0 u16:645 0*28\nUIETME 5 0*7\n"
                                           "PV1INP 5 255*7\nLKDTME 1 0*7\nLKWTME 10 0*7"));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_PVA; }, 20));
    step(10 * CALLS_PER_SECOND);  // A rests in stage 0 past its minimum green
    type_handset("WID=40\r");
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:VAP-MAX S0      \r") << "the UTC PV bit holds B, not A";
    set_input(UTC_PV, false);
    step(3);
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:VAP-PV  S0      \r");
    step(6 * CALLS_PER_SECOND);
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:VAP-MAX S0      \r") << "UIETME (5 s) is over";
    // The link input comes on and goes off: after the link delay (1 s) the link wait (10 s) holds A.
    set_input(LINK, true);
    step(3);
    set_input(LINK, false);
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:VAP-PV1 S0      \r");
    step(10 * CALLS_PER_SECOND);
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:VAP-MAX S0      \r");
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
