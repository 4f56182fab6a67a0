// The primary's last-lamp monitoring and the red-lamp-monitoring watch on the example junction,
// end to end through both firmwares, the link and the phase-driver processor interface with its
// simulation. The variant gives each phase one lamp sensor with fixed thresholds; a lamp failed in
// the simulation takes its current away, and the scan finds it after the configured settling and
// confirmation times. A last red lamp is a failure that switches the signals off; a failed amber
// whose colour is not configured for action is only recorded; under the fail-flash option a failed
// last lamp of any colour fails its stream to flashing instead.
#include <string>
#include <vector>

#include "ConApp/Links/a2p_request.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/prim_lamp_monitoring.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
using example_lines::DETECTOR_B;
constexpr uint8_t COLOUR_RED = 0;
constexpr uint8_t COLOUR_AMBER = 1;
constexpr uint8_t COLOUR_GREEN = 2;
constexpr uint8_t KIND_LAMP_FAILED = 0;
constexpr int SENSOR_A = 1;
constexpr int SENSOR_B = 2;
constexpr int P2A_LAST_LAMP_RED = P2A_LAST_LAMP_PHASES;
constexpr int P2A_LAST_LAMP_AMBER = P2A_LAST_LAMP_PHASES + 4;

// Sensors 1-3 watch phases A, B (red, amber, green heads) and C (red and green man); every other
// sensor is not fitted. One lamp type: 100 mA in every colour, 500 ms settling, 1 s confirmation,
// only red failures acted on. Red and amber are left to the lamp monitoring rather than to the
// correspondence supervision, which would see the failed lamp first.
const std::string LAMP_MONITORING = R"(
LMU_phase_type 255 1 1 3 255*93
LMU_aspect_drives 0 0 1 2 0*93
cfg_LLF_type 255 0 0 0 255*93
cfg_LLF_threshold_bri_mA u16:100 u16:100 u16:100
cfg_LLF_threshold_dim_mA u16:100 u16:100 u16:100
cfg_LLF_delay u16:500 u16:500 u16:500
cfg_LLF_confirm u16:1000 u16:1000 u16:1000
cfg_LLF_action 0x01
CORRED u32:0
CORAMB u32:0
safety_data_checksum u32:0x7AECC325
)";

bool all_lamps_off(const ScenarioTick& t) {
    for (uint8_t lamps : t.lamps) {
        if (lamps != 0) {
            return false;
        }
    }
    return PHP_Sim_lamps_lit(0) == 0 && PHP_Sim_lamps_lit(1) == 0 && PHP_Sim_lamps_lit(2) == 0;
}

class PrimLampMonitoringTest : public ScenarioTest {};

TEST_F(PrimLampMonitoringTest, HealthyRunWithLampMonitoringRaisesNothing) {
    load_and_start("example", LAMP_MONITORING);
    const size_t from = read_log().size();
    for (int call = 0; call < 3000; ++call) {
        set_input(DETECTOR_B, call % 200 >= 50 && call % 200 < 52);
        step();
    }
    EXPECT_EQ(log_warnings_and_errors(from).substr(0, 4000), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_FAULT], 0);
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_STOP], 0) << "a red-lamp watch channel tripped";
    for (int s = 1; s <= LAMPMON_SENSORS; ++s) {
        EXPECT_EQ(p2a_block[P2A_LMU_DATA + s], 0) << "sensor " << s;
    }
    EXPECT_EQ(p2a_block_word(P2A_LAST_LAMP_RED) | p2a_block_word(P2A_LAST_LAMP_AMBER) |
                  p2a_block_word(P2A_LAST_LAMP_AMBER + 4),
              0u);
    for (const auto& v : traffic_violations()) {
        ADD_FAILURE() << v;
    }
    EXPECT_GE(greens_started(B), 10);
}

TEST_F(PrimLampMonitoringTest, ScanShowsEachSensorsColour) {
    load_and_start("example", LAMP_MONITORING);
    step(5);
    ASSERT_EQ(last().lamps[A], LAMP_GREEN);
    ASSERT_EQ(last().lamps[B], LAMP_RED);
    EXPECT_EQ(lampmon_colour_state(SENSOR_A), LAMPMON_GREEN);
    EXPECT_EQ(lampmon_colour_state(SENSOR_B), LAMPMON_RED);
    EXPECT_EQ(lampmon_colour_state(4), LAMPMON_NOTHING) << "a sensor that is not fitted";
}

TEST_F(PrimLampMonitoringTest, LastRedLampSwitchesTheSignalsOffAfterItsConfirmation) {
    load_and_start("example", LAMP_MONITORING);
    step(5);
    ASSERT_EQ(last().lamps[B], LAMP_RED);
    ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    sim_lamp_fault_set(B, COLOUR_RED, KIND_LAMP_FAILED);
    int confirmed_at = -1;
    for (int call = 0; call < 10 && confirmed_at < 0; ++call) {
        step();
        if (prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
            confirmed_at = call;
        }
    }
    // 1 s of readings below the threshold (the red was settled long before): the fifth or sixth
    // 200 ms call, allowing for the step at which the simulation's reading changes.
    ASSERT_GE(confirmed_at, 0) << "the failed red lamp was not found";
    EXPECT_GE(confirmed_at, 4);
    EXPECT_LE(confirmed_at, 5);
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + SENSOR_B], 0x01) << "red failure of sensor 2";
    EXPECT_EQ(p2a_block_word(P2A_LAST_LAMP_RED), 1u << B);
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_FAULT], 0x03);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 22:3 )"), 1);
    step(2);
    EXPECT_TRUE(all_lamps_off(last()));
    for (const auto& v : traffic_violations()) {
        ADD_FAILURE() << v;
    }
}

TEST_F(PrimLampMonitoringTest, FailedAmberIsRecordedWithoutAction) {
    load_and_start("example", LAMP_MONITORING);
    step(5);
    ASSERT_EQ(last().lamps[A], LAMP_GREEN);
    sim_lamp_fault_set(A, COLOUR_AMBER, KIND_LAMP_FAILED);
    set_input(DETECTOR_B, true);
    step();
    set_input(DETECTOR_B, false);
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_LMU_DATA + SENSOR_A] & 0x02) != 0; }, 200))
        << "the failed amber of phase A was not found";
    // The amber showed for its 3 s; the finding came 0.5 s settling plus 1 s after its start.
    const int amber = first_tick_with_code(A, P2A_CODE_AMBER, 0, true);
    ASSERT_GE(amber, 0);
    const int found = static_cast<int>(ticks().size()) - 1;
    EXPECT_GE(found - amber, 6);
    EXPECT_LE(found - amber, 9);
    EXPECT_EQ(p2a_block_word(P2A_LAST_LAMP_AMBER), 0u) << "amber is not configured for action";
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_FAULT], 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    step(50);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_GE(greens_started(B), 1);
}

TEST_F(PrimLampMonitoringTest, ApplicationResetClearsTheFindings) {
    load_and_start("example", LAMP_MONITORING);
    step(5);
    sim_lamp_fault_set(A, COLOUR_AMBER, KIND_LAMP_FAILED);
    set_input(DETECTOR_B, true);
    step();
    set_input(DETECTOR_B, false);
    ASSERT_TRUE(step_until([] { return p2a_block[P2A_LMU_DATA + SENSOR_A] != 0; }, 200));
    pc_msg_request(REQ_RESET_PRIM_LAMP_MONITORING);
    step(2);
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + SENSOR_A], 0);
}

// Under the fail-flash option (FACTAB byte 20 bit 0) a last-lamp failure is not latched: the
// primary records the phase in its colour word, and the phase's stream fails to flashing (part-time,
// its lamps off: the example configures no flashing aspect) instead of the signals being switched
// off. The application sees the stream in part-time and logs the phase as requesting it. The
// handset's RFL=1 resets the lamp monitor, which clears the words, and the repaired stream starts
// again.
struct unlatched_case_T {
    const char* name;
    int phase;
    uint8_t colour;
    bool move_to_b;  // the failed colour shows only once A leaves its green for B
};
void PrintTo(const unlatched_case_T& c, std::ostream* os) {
    *os << c.name;
}

class UnlatchedLastLamp : public PrimLampMonitoringTest,
                          public ::testing::WithParamInterface<unlatched_case_T> {};

// Every colour acted on, and the green left to the lamp monitoring as well.
const std::string UNLATCHED = LAMP_MONITORING + R"(
FACTAB@20 1
cfg_LLF_action 0x07
CORGRN u32:0
safety_data_checksum u32:0xEC5251C6
PME_CODE 123
)";

TEST_P(UnlatchedLastLamp, FailsItsStreamToFlashingUntilTheReset) {
    const unlatched_case_T& c = GetParam();
    load_and_start("example", UNLATCHED);
    step(5);
    ASSERT_EQ(last().lamps[A], LAMP_GREEN);
    sim_lamp_fault_set(static_cast<uint8_t>(c.phase), c.colour, KIND_LAMP_FAILED);
    if (c.move_to_b) {
        set_input(DETECTOR_B, true);
        step();
        set_input(DETECTOR_B, false);
    }
    const int word = P2A_LAST_LAMP_RED + 4 * c.colour;
    ASSERT_TRUE(step_until([&] { return p2a_block_word(word) != 0; }, 100))
        << "the failed lamp was not found";
    EXPECT_EQ(p2a_block_word(word), 1u << c.phase);
    const int found = static_cast<int>(ticks().size()) - 1;
    ASSERT_TRUE(step_until([this] { return last().mode[0] == MODE_PT; }, 5))
        << "the stream did not fail to part-time";
    const int failed = static_cast<int>(ticks().size()) - 1;
    EXPECT_LE(failed - found, 2);
    EXPECT_TRUE(all_lamps_off(last()));
    step(10);
    EXPECT_TRUE(all_lamps_off(last()));
    EXPECT_EQ(last().mode[0], MODE_PT);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0) << "not latched: no failure mode";
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_FAULT], 0);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog"), 0);
    const std::string letters = c.phase == A ? "A--" : "-B-";
    EXPECT_EQ(
        count_log_lines_containing("Diag port: 'I: RLMFLS=0000000" + std::to_string(1 << c.phase) + "'"), 1);
    EXPECT_EQ(
        count_log_lines_containing("N(CtlrFaultMonitor): Phase " + letters + " requesting part-time (RLM)"),
        1);
    EXPECT_EQ(count_log_lines_containing("Stream 0 failed (RLM, fail-to-part-time, Reserve State)"), 1);

    // Repaired and reset: the words are cleared, the stream starts again and runs.
    sim_lamp_fault_clear(static_cast<uint8_t>(c.phase), c.colour, KIND_LAMP_FAILED);
    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    const size_t reset_at = ticks().size();
    ASSERT_TRUE(step_until([this] { return steady_green(last(), A); }, 50))
        << "the stream did not start again";
    EXPECT_EQ(p2a_block_word(word), 0u);
    EXPECT_EQ(count_log_lines_containing("N(CtlrFaultMonitor): Phase --- requesting part-time (RLM)"), 1);
    example_traffic(400);
    EXPECT_GE(greens_started(B), 1);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault confirmed"), 1) << "found once";
    // The failure cuts the stream's green short on purpose; from the restart on the junction keeps
    // every rule.
    const std::vector<ScenarioTick> restarted(ticks().begin() + static_cast<std::ptrdiff_t>(reset_at),
                                              ticks().end());
    for (const auto& v : fwtest::traffic_violations(restarted)) {
        ADD_FAILURE() << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, UnlatchedLastLamp,
                         ::testing::Values(unlatched_case_T{"RedOfB", B, COLOUR_RED, false},
                                           unlatched_case_T{"AmberOfA", A, COLOUR_AMBER, true},
                                           unlatched_case_T{"GreenOfA", A, COLOUR_GREEN, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The red-lamp watch: with DBG byte 14 bit 0x10 the application's RLM mask count stops, and the
// primary's watch of that channel (bit 16) fails 26 unchanged 20 ms readings after monitoring
// began (drive ready and signals go).
TEST_F(PrimLampMonitoringTest, StoppedRedLampCountFailsItsChannel) {
    load_example("example", "DBG 0*14 0x10 0\n");
    start();
    int active_at = -1;
    int failed_at = -1;
    for (int call = 0; call < 300 && failed_at < 0; ++call) {
        step();
        if (active_at < 0 && prim_signals_go != 0 && prim_status_record[ST_DRIVE_READY] != 0) {
            active_at = call;
        }
        if (p2a_block[P2A_LAMP_MONITOR_STOP] != 0) {
            failed_at = call;
        }
    }
    ASSERT_GE(active_at, 0);
    ASSERT_GE(failed_at, 0) << "the stopped channel was not found";
    EXPECT_GE(failed_at - active_at, 2);
    EXPECT_LE(failed_at - active_at, 3);
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_STOP], 16) << "only the RLM mask channel";
    EXPECT_EQ(count_log_lines_containing("Diag port: 'E: RLM WDog Fail (FLF54:16)'"), 1);
}

}  // namespace
