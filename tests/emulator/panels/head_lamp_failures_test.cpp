// Lamp failures chosen on a signal head (its Failure items, which call the phase picture model's
// SetAspectLoad), end to end through both firmwares, the link, the lamp-switch-card interface and
// its simulation, on the lamp_switch example as it ships: the failed lamps leave the cards'
// sensors, so the primary's last-lamp monitoring measures what is left. A red whose four lamps all
// fail is a last-lamp failure that switches the signals off; a red with one lamp left is none; an
// amber or a green failure is recorded only, as the example configures; after the lamps are
// restored RFL=1 and a restart bring the junction back. On the example junction, which has no lamp
// monitoring, the menu changes nothing the controller does. Times are in lamp time: the lamps are
// sampled every 20 ms step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "panels/phase_data.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
using example_lines::DETECTOR_B;
constexpr int RED = 0;  // display positions of a traffic head
constexpr int AMBER = 1;
constexpr int GREEN = 2;
constexpr int FOUR_LAMP_FAILURES = 0;  // the menu's loads
constexpr int THREE_LAMP_FAILURES_ELV = 10;
constexpr int SAMPLE_MS = 20;
constexpr int P2A_LAST_LAMP_RED = P2A_LAST_LAMP_PHASES;

class HeadLampFailures : public ScenarioTest {
  protected:
    // Loads and starts the junction, and builds the picture model as the view does once the
    // configuration is in; returns once A rests at green and B at red.
    void start_junction(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(load_and_start(name));
        model_.Build();
        ASSERT_TRUE(
            step_until([this] { return steady_green(last(), A) && last().lamps[B] == LAMP_RED; }, 100));
        step(10);
    }
    // The menu's item on a lamp of a phase's head.
    void choose_load(int phase, int position, int load) {
        model_.GetAt(phase)->SetAspectLoad(position, load);
    }
    void choose_normal(int phase, int position) { model_.GetAt(phase)->RestoreAspect(position); }

    static bool cards_dark() {
        return LSLS_Sim_lamps_lit(0) == 0 && LSLS_Sim_lamps_lit(1) == 0 && LSLS_Sim_lamps_lit(2) == 0;
    }
    static bool sample_dark(const LampSample& s) { return (s.lit[0] | s.lit[1] | s.lit[2]) == 0; }
    // The index of the first sample from `from` on with every lamp dark; -1 when none.
    int first_dark_sample(size_t from) const {
        for (size_t i = from; i < lamp_samples().size(); ++i) {
            if (sample_dark(lamp_samples()[i])) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool dark_from(size_t from) const {
        for (size_t i = from; i < lamp_samples().size(); ++i) {
            if (!sample_dark(lamp_samples()[i])) {
                return false;
            }
        }
        return true;
    }
    void expect_traffic_rules() const {
        for (const auto& v : traffic_violations()) {
            ADD_FAILURE() << v;
        }
    }

    CPhaseDataArray model_;
};

struct red_case_T {
    const char* name;
    std::vector<int> phases;  // whose red lamps all fail (B is the one at red)
};
void PrintTo(const red_case_T& c, std::ostream* os) {
    *os << c.name;
}
class LastRedLamp : public HeadLampFailures, public ::testing::WithParamInterface<red_case_T> {};

// B's red has shown long past its 0.5 s settling: 1 s of readings below the threshold confirm it,
// the primary logs its failure mode and the signals go off, and stay off. RFL=1 with the lamps
// still failed finds them again at the restart; restored, RFL=1 and the restart bring the
// junction back, every rule holding.
TEST_P(LastRedLamp, SwitchesTheSignalsOffInItsTimeAndRecoversOnceRestored) {
    const red_case_T& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_junction("lamp_switch"));
    const size_t failed_at = lamp_samples().size();
    for (int p : c.phases) {
        choose_load(p, RED, FOUR_LAMP_FAILURES);
    }
    ASSERT_TRUE(step_until([] { return cards_dark(); }, 50)) << "the signals stayed on";
    const int dark = first_dark_sample(failed_at);
    ASSERT_GE(dark, 0);
    const int dark_ms = (dark - static_cast<int>(failed_at)) * SAMPLE_MS;
    // The confirmation time (1000 configured, which counts as 900 ms), the switch-off within the
    // cards' reading of the drive before the last.
    EXPECT_GE(dark_ms, 900);
    EXPECT_LE(dark_ms, 960);
    // The application logs the primary's finding from its next replies.
    const std::string confirmed = "E(CtlrLampMonitor): Last Lamp Fault confirmed on Phase B Red (Sensor 2)";
    ASSERT_TRUE(step_until([&] { return count_log_lines_containing(confirmed) == 1; }, 5));
    EXPECT_EQ(count_log_lines_containing("E(PrimarySim): FailureModePrimLog( 0x02 , FLF 22:3 )"), 1);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault confirmed on Phase A"), 0) << "A's red is not lit";
    EXPECT_EQ(p2a_block_word(P2A_LAST_LAMP_RED), 1u << B);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    const size_t off_at = lamp_samples().size();
    step(50);
    EXPECT_TRUE(dark_from(off_at)) << "the signals came back on their own";

    // Reset and restarted with the lamps still failed: the start-up's reds show them failed again
    // (the first sensor's failure switches the signals off before any other is confirmed).
    const std::string any_confirmed = "E(CtlrLampMonitor): Last Lamp Fault confirmed on Phase ";
    type_handset("PME=129\r");
    type_handset("RFL=1\r");
    step(5);
    restart();
    ASSERT_TRUE(step_until([&] { return count_log_lines_containing(any_confirmed) == 2; }, 150))
        << "the failed red was not found after the restart";
    ASSERT_TRUE(step_until([] { return cards_dark(); }, 10));

    // Restored ("Normal"), reset and restarted: the junction runs again, B is served.
    for (int p : c.phases) {
        choose_normal(p, RED);
    }
    type_handset("PME=129\r");
    type_handset("RFL=1\r");
    step(5);
    restart();
    ASSERT_TRUE(step_until([this] { return steady_green(last(), A); }, 150)) << "the junction did not start";
    set_input(DETECTOR_B, true);
    step();
    set_input(DETECTOR_B, false);
    ASSERT_TRUE(step_until([this] { return steady_green(last(), B); }, 150)) << "B was not served";
    step(50);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_FALSE(cards_dark());
    EXPECT_EQ(count_log_lines_containing(any_confirmed), 2) << "nothing failed after the repair";
    expect_traffic_rules();
}

INSTANTIATE_TEST_SUITE_P(Menu, LastRedLamp,
                         ::testing::Values(red_case_T{"RedOfB", {B}}, red_case_T{"RedsOfAAndB", {A, B}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One lamp of B's red left alight (three failed) keeps its current above the threshold: nothing is
// confirmed. Five seconds are five confirmation times of the red, settled long before.
TEST_F(HeadLampFailures, ARedWithOneLampLeftIsNoLastLampFailure) {
    ASSERT_NO_FATAL_FAILURE(start_junction("lamp_switch"));
    choose_load(B, RED, THREE_LAMP_FAILURES_ELV);
    step(25);
    ASSERT_EQ(last().lamps[B], LAMP_RED);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault"), 0);
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + 2], 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_FALSE(cards_dark());
    expect_traffic_rules();
}

struct recorded_case_T {
    const char* name;
    int position;        // of A's head
    uint8_t sensor_bit;  // of the primary's failure byte of sensor 1
    const char* colour;  // in the log line
};
void PrintTo(const recorded_case_T& c, std::ostream* os) {
    *os << c.name;
}
class RecordedOnly : public HeadLampFailures, public ::testing::WithParamInterface<recorded_case_T> {};

// The example acts on red failures only: A's green (lit now) or amber (lit when A leaves its
// green for B) with all four lamps failed is confirmed 0.5 s of settling plus 1 s after it shows,
// logged and recorded, and the junction runs on: B is served, the signals stay on.
TEST_P(RecordedOnly, AnAmberOrGreenFailureIsLoggedAndTheJunctionRunsOn) {
    const recorded_case_T& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_junction("lamp_switch"));
    choose_load(A, c.position, FOUR_LAMP_FAILURES);
    set_input(DETECTOR_B, true);
    step();
    set_input(DETECTOR_B, false);
    const std::string line =
        std::string("E(CtlrLampMonitor): Last Lamp Fault confirmed on Phase A ") + c.colour + " (Sensor 1)";
    ASSERT_TRUE(step_until([&] { return count_log_lines_containing(line) == 1; }, 100)) << line;
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + 1], c.sensor_bit);
    ASSERT_TRUE(step_until([this] { return steady_green(last(), B); }, 100)) << "B was not served";
    step(50);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog"), 0);
    EXPECT_EQ(p2a_block_word(P2A_LAST_LAMP_RED) | p2a_block_word(P2A_LAST_LAMP_RED + 4) |
                  p2a_block_word(P2A_LAST_LAMP_RED + 8),
              0u)
        << "no colour but red is acted on";
    EXPECT_FALSE(cards_dark());
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault confirmed"), 1);
    expect_traffic_rules();
}

INSTANTIATE_TEST_SUITE_P(Menu, RecordedOnly,
                         ::testing::Values(recorded_case_T{"GreenOfA", GREEN, 0x04, "Green"},
                                           recorded_case_T{"AmberOfA", AMBER, 0x02, "Amber"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The example junction has no lamp monitoring: the menu's failures change nothing the controller
// does. Ten seconds with B's red and A's green failed are several confirmation times of any
// monitoring; the junction serves B and A as before.
TEST_F(HeadLampFailures, OnAJunctionWithoutLampMonitoringTheMenuChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_junction("example"));
    const size_t from = read_log().size();
    choose_load(B, RED, FOUR_LAMP_FAILURES);
    choose_load(A, GREEN, FOUR_LAMP_FAILURES);
    set_input(DETECTOR_B, true);
    step();
    set_input(DETECTOR_B, false);
    step(50);
    EXPECT_EQ(log_warnings_and_errors(from), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_GE(greens_started(B), 1);
    expect_traffic_rules();
}

}  // namespace
