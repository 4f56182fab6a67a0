// Lamp monitoring end to end on the example junction with lamp monitoring configured: both
// firmwares, the real link and loader. A fresh configuration starts the load simulation, learns the
// load of every aspect and then runs without a lamp fault; a lamp failed through the simulated loads
// (the entry the signal-head pictures use) is found, flagged, logged and shown, and its repair
// clears it; the dim request follows the daylight input to the primary and back through the lamp
// supply readings; a red-lamp fault applies the RLM actions of its phase through the primary; the
// KTE trace and its KTR lines; the remote monitor's lamp reports. On the lamp-switch example: the
// primary's last-lamp failures reach the application (logged, shown, mirrored, cleared by RFL), and
// the application learns the cards' loads through the lamp-type tables and finds a failed lamp. On
// the example with typed low-voltage lamps: their real currents, brought to the type's nominal
// supply, learn each lamp's watts, and a failed lamp is found.
#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Monitor/lmu_readings.h"
#include "ConApp/Monitor/lmu_trace.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_executive.h"
#include "support/config_files.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int SENSOR_A = 1;
constexpr int RED = 0;
constexpr int FLF_LAMP_FAULT = 55;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;
constexpr uint8_t HEALTHY_LOAD = 200;  // the simulation's load of every lamp, watts
constexpr int B = 1;
constexpr int SENSOR_B = 2;
constexpr uint8_t COLOUR_RED = 0;
constexpr uint8_t KIND_LAMP_FAILED = 0;
constexpr int INDICATION_LAST_LAMP_FAULT = 18;

const char* const LAMP_MONITORING = EXAMPLE_LAMP_MONITORING;

// The lamp-switch example with its red channels left to the lamp monitoring (outside the card's
// supervised channels and the correspondence supervision), and last-lamp failures not latched, so
// a failed red is recorded and reported without failure mode.
const std::string NOT_LATCHED = R"(
PHS_config1@8 u32:0xB6
CORRED u32:0
safety_data_checksum u32:0x1E5C1C9F
FACTAB@20 1
PME_CODE 123
)";

// The lamp-switch example with lamp monitoring: lamp types 1 (10 W vehicle heads) and 2 (5 W
// pedestrian heads) on a 48 V supply (27.5 V dimmed, the dim supply below 38 V), both types'
// supply bands configured; the red channels left to the lamp monitoring and last-lamp failures not
// latched, so a failed red is found without failure mode.
const std::string ELV_LAMP_MONITORING = NOT_LATCHED + R"(
LMU_enable 1
LMU_confirm_time 2
LMU_learn_counts 5
LMU_sw_on_delay[0] 10
LMU_tracking_factor 3
cfg_LMU_supply_bands_ELV@8 u16:0 u16:180 u16:220 u16:255
cfg_ELV_bright_lamp_supply_in_10mV u32:4800 u32:4800
cfg_ELV_dim_lamp_supply_in_10mV u32:2750 u32:2750
cfg_ELV_dim_bright_change_voltage_in_10mV u32:3800 u32:3800
)";

class LampMonitoring : public ScenarioTest {
  protected:
    void traffic(int calls) {
        for (int i = 0; i < calls; ++i, ++call_) {
            set_input(DETECTOR_B, call_ % 400 >= 50 && call_ % 400 < 52);
            set_input(PUSH_BUTTON_C, call_ % 400 >= 200 && call_ % 400 < 202);
            set_input(DETECTOR_A, call_ % 400 >= 300 && call_ % 400 < 330);
            step();
        }
    }
    static bool all_learnt() {
        for (int s = 1; s <= 3; ++s) {
            const lmu_phase_type_T* t = lmu_phase_type(s);
            for (int a = t->first; a <= t->last; ++a) {
                if (sensor_aspect_state[s][a] == 0) {
                    return false;
                }
            }
        }
        return true;
    }
    // Runs traffic until done() holds or max calls have run; the calls it took.
    int traffic_until(const std::function<bool()>& done, int max) {
        const int from = call_;
        while (!done() && call_ - from < max) {
            traffic(1);
        }
        return call_ - from;
    }
    // Runs traffic until every aspect has learnt its load; the calls it took.
    int learn() { return traffic_until(all_learnt, 3000); }
    // B stands at red from the start (the junction rests in A); its red lamp fails.
    void fail_red_of_b() {
        ASSERT_EQ(last().lamps[B], LAMP_RED);
        sim_lamp_fault_set(B, COLOUR_RED, KIND_LAMP_FAILED);
    }
    // Runs traffic until every aspect has learnt its real load, the load simulation having given
    // way to the real currents; each aspect of a sensor learns watts(sensor).
    void learn_real_loads(const std::function<int(int sensor)>& watts) {
        for (int i = 0; i < 30 && !all_learnt(); ++i) {
            traffic(100);
        }
        ASSERT_TRUE(all_learnt()) << "not learnt after " << call_ << " calls";
        for (int s = 1; s <= 3; ++s) {
            const lmu_phase_type_T* t = lmu_phase_type(s);
            for (int a = t->first; a <= t->last; ++a) {
                const lmu_characteristic_T& c = aspect_lamp_characteristics[s][a];
                EXPECT_NEAR(lmu_watts(c.intercept, c.gradient), watts(s), 1) << s << ":" << a;
            }
        }
        EXPECT_GE(count_log_lines_containing("Simulation detected real current"), 1);
        EXPECT_EQ(count_log_lines_containing("Simulation stopped"), 1);
    }
    // A healthy run of the learnt junction: no lamp fault, no warning or error, no traffic fault.
    void run_clean() {
        const size_t from = read_log().size();
        traffic(3000);
        EXPECT_EQ(FLFLGS_H[FLF_LAMP_FAULT], 0);
        EXPECT_EQ(FLFLGS_H[54], 0);
        EXPECT_EQ(count_log_lines_containing("Lamp Faults on Phase"), 0);
        EXPECT_EQ(log_warnings_and_errors(from), "");
        EXPECT_EQ(joined(traffic_violations()), "");
    }
    // B's real red lamp fails while B stands at red: the fault is found at B's next red at the
    // latest, with about the lamp's watts lost.
    void fail_real_red_of_b_and_find(int watts) {
        ASSERT_TRUE(step_until([this] { return last().lamps[B] == LAMP_RED; }, 400));
        sim_lamp_fault_set(B, COLOUR_RED, KIND_LAMP_FAILED);
        int found = 0;
        for (; found < 1500 && FLFLGS[FLF_LAMP_FAULT] == 0; ++found) {
            traffic(1);
        }
        ASSERT_EQ(FLFLGS[FLF_LAMP_FAULT], 255) << "the failed lamp was not found";
        EXPECT_LT(found, 400) << "found at B's next red at the latest";
        EXPECT_NEAR(lmu_fault_log(SENSOR_B).load_drop[0], watts, 1);
        traffic(2);
    }
    int calls_until_logged(const std::string& text, int max_calls) {
        for (int call = 1; call <= max_calls; ++call) {
            step();
            if (count_log_lines_containing(text) != 0) {
                return call;
            }
        }
        return -1;
    }
    int call_ = 0;
};

TEST_F(LampMonitoring, FreshConfigurationLearnsItsLoadsAndThenRunsWithoutLampFault) {
    load_and_start("example", LAMP_MONITORING);
    EXPECT_EQ(count_log_lines_containing("Simulation requested and started"), 1);
    EXPECT_GE(count_log_lines_containing("Lamp Monitor Reset"), 1);
    EXPECT_EQ(count_log_lines_containing("LMU_determine_lamp_supply_state() - SUPPLY_ON"), 1);
    // The reset is offered to an integral MOVA unit through its polled item.
    EXPECT_EQ(IFC_Polled_Info[3], 255);
    const int calls = learn();
    ASSERT_TRUE(all_learnt()) << "not learnt after " << calls << " calls";
    // Every learnt aspect carries the simulated 200 W.
    for (int s = 1; s <= 3; ++s) {
        const lmu_phase_type_T* t = lmu_phase_type(s);
        for (int a = t->first; a <= t->last; ++a) {
            const lmu_characteristic_T& c = aspect_lamp_characteristics[s][a];
            EXPECT_NEAR(lmu_watts(c.intercept, c.gradient), HEALTHY_LOAD, 2) << s << ":" << a;
        }
    }
    traffic(20000);
    // Nothing is left to learn.
    EXPECT_EQ(count_log_lines_containing("KLS:00000000"), 1);
    EXPECT_EQ(FLFLGS_H[FLF_LAMP_FAULT], 0);
    EXPECT_EQ(FLFLGS_H[54], 0);
    EXPECT_EQ(FLFLGS_H[56], 0);
    EXPECT_EQ(count_log_lines_containing("Lamp Faults on Phase"), 0);
    EXPECT_EQ(count_log_lines_containing("Internal Fault"), 0);
    EXPECT_EQ(count_log_lines_containing("Unexpected load"), 0);
    EXPECT_EQ(count_log_lines_containing("WDog"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(LampMonitoring, FailedLampIsFoundFlaggedLoggedShownAndClearedByItsRepair) {
    load_and_start("example", LAMP_MONITORING);
    learn();
    ASSERT_TRUE(all_learnt());
    // One of the red lamps of phase A fails: its head draws 150 W instead of 200 W.
    LMU_sim_loads[3 * A + RED] = 150;
    const int found_after = traffic_until([] { return FLFLGS[FLF_LAMP_FAULT] != 0; }, 1500);
    ASSERT_EQ(FLFLGS[FLF_LAMP_FAULT], 255);
    EXPECT_EQ(FLFLGS_H[FLF_LAMP_FAULT], 255);
    // Found at the next red of A: a red lasts at most about a cycle of the junction.
    EXPECT_LT(found_after, 400);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[0], 50);
    EXPECT_EQ(count_log_lines_containing("Lamp Faults on Phase:0, Colour:0, Fault:0->50"), 1);
    traffic(2);
    EXPECT_EQ(count_log_lines_containing("Phase A Colour Red 50W"), 1);
    // The lamp record is written with the lamp supply of the second before it.
    EXPECT_EQ(count_log_lines_containing("Lamp Supply = 230V (ave. over previous second)"), 1);
    // The handset's lamp-fault display: sensor 1, aspect 0.
    EXPECT_EQ(type_handset("KLD 1 0\r"), "\r\nKLD 1 0:50W A/Red\r");
    // RFL does not clear a lamp fault that is still there.
    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    traffic(10);
    EXPECT_EQ(FLFLGS_H[FLF_LAMP_FAULT], 255);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[0], 50);
    // Other aspects stay healthy.
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[1], 0);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[2], 0);

    // The lamp is replaced.
    LMU_sim_loads[3 * A + RED] = HEALTHY_LOAD;
    const int cleared_after = traffic_until([] { return FLFLGS[FLF_LAMP_FAULT] == 0; }, 1500);
    EXPECT_EQ(FLFLGS[FLF_LAMP_FAULT], 0);
    EXPECT_EQ(FLFLGS_H[FLF_LAMP_FAULT], 0);
    EXPECT_LT(cleared_after, 400);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[0], 0);
    EXPECT_EQ(count_log_lines_containing("Lamp Faults on Phase:0, Colour:0, Fault:50->0"), 1);
    traffic(2);
    EXPECT_EQ(count_log_lines_containing("Phase A Colour Red 0W"), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A lamp failed at a head (its Failure item: the application's simulated load held, the lamp out at
// the junction) stays failed over a Restart in Self-Test and the normal start after it, which
// initialise the application's data and start its load simulation afresh: the loads learnt again
// are the failed head's 150 W beside the healthy 200 W. Normal then gives the head its 200 W back.
TEST_F(LampMonitoring, AHeadsFailedLampStaysFailedOverTheSelfTestAndIsLearntSo) {
    load_and_start("example", LAMP_MONITORING);
    learn();
    ASSERT_TRUE(all_learnt());
    constexpr uint8_t ONE_LAMP_FAILED = 150;
    LMU_sim_load_hold(3 * A + RED, ONE_LAMP_FAILED);
    SIM_lamps_failed_set(A, RED, 1);
    traffic(5);

    diag_port_reset();
    prim_selftest_select(true);
    diag_port_put_key('N');
    restart();
    traffic(100);
    ASSERT_TRUE(prim_in_selftest());
    prim_selftest_select(false);
    restart();
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));
    EXPECT_GE(count_log_lines_containing("Simulation requested and started"), 2);
    EXPECT_EQ(LMU_sim_loads[3 * A + RED], ONE_LAMP_FAILED);
    learn();
    ASSERT_TRUE(all_learnt());
    const lmu_phase_type_T* t = lmu_phase_type(SENSOR_A);
    ASSERT_NE(t, nullptr);
    const lmu_characteristic_T& red = aspect_lamp_characteristics[SENSOR_A][t->first];
    EXPECT_NEAR(lmu_watts(red.intercept, red.gradient), ONE_LAMP_FAILED, 2);
    const lmu_characteristic_T& other = aspect_lamp_characteristics[SENSOR_B][t->first];
    EXPECT_NEAR(lmu_watts(other.intercept, other.gradient), HEALTHY_LOAD, 2);

    LMU_sim_load_release(3 * A + RED);
    SIM_lamps_failed_set(A, RED, 0);
    EXPECT_EQ(LMU_sim_loads[3 * A + RED], HEALTHY_LOAD);
    prim_selftest_select(false);
}

TEST_F(LampMonitoring, DimRequestFollowsDaylightToThePrimaryAndTheSupplyReadings) {
    load_and_start("example", std::string(LAMP_MONITORING) + "dimming_present 1\n");
    // No daylight on the solar cell: dim, sent to the primary in request byte 140.
    traffic(20);
    EXPECT_EQ(dim_request, 255);
    EXPECT_EQ(a2p_T[140], 255);
    PHP_Sim_set_solar_cell(1);
    traffic(4);
    EXPECT_EQ(dim_request, 0);
    EXPECT_EQ(a2p_T[140], 0);
    traffic_until([] { return debounced_dim_state == 2; }, 50);
    EXPECT_EQ(debounced_dim_state, 2);
    EXPECT_EQ(count_log_lines_containing("LMU_determine_lamp_supply_state() - SUPPLY_BRIGHT"), 1);
    PHP_Sim_set_solar_cell(0);
    traffic_until([] { return debounced_dim_state == 1; }, 50);
    EXPECT_EQ(debounced_dim_state, 1);
    EXPECT_EQ(dim_request, 255);
    EXPECT_EQ(count_log_lines_containing("LMU_determine_lamp_supply_state() - SUPPLY_DIM"), 1);
    EXPECT_EQ(count_log_lines_containing("Lamp Faults on Phase"), 0);
}

// The confirmation factor is the mains frequency code that the primary measures on the drive
// hardware's zero crossings and reports in its reply (5 for 50 Hz, 6 for 60 Hz): a load lost by
// B's red, lit while the junction rests in A, is confirmed after c = (F x LMU_confirm_time x 5 +
// 3) / 6 readings, 50 or 60 for a confirmation time of 12; B's red is read in five of every six
// calls, so the lamp fault comes 60 or 72 calls after the loss.
struct MainsCase {
    const char* name;
    uint8_t mains_60hz;
    int factor;
    int confirm_calls;  // the calls of c readings
};

class ConfirmationFactor : public LampMonitoring, public ::testing::WithParamInterface<MainsCase> {};

TEST_P(ConfirmationFactor, IsTheMainsFrequencyOfThePrimary) {
    const MainsCase& c = GetParam();
    PHP_Sim_set_mains_60hz(c.mains_60hz);
    load_and_start("example", std::string(LAMP_MONITORING) + "LMU_confirm_time 12\n");
    learn();
    ASSERT_TRUE(all_learnt());
    step(400);
    ASSERT_EQ(last().lamps[B], LAMP_RED);
    EXPECT_EQ(lmu_confirmation_factor(), c.factor);
    const size_t from = read_log().size();
    LMU_sim_loads[3 * B + RED] = 150;
    int calls = 0;
    for (; calls < 200 && FLFLGS[FLF_LAMP_FAULT] == 0; ++calls) {
        step();
    }
    EXPECT_GE(calls, c.confirm_calls - 2);
    EXPECT_LE(calls, c.confirm_calls + 2);
    EXPECT_EQ(lmu_fault_log(SENSOR_B).load_drop[0], 50);
    step(2);
    EXPECT_EQ(log_warnings_and_errors(from).substr(25),
              "E(CtlrLampMonitor): LAMP FLF 55:255 (Set), Phase B Colour Red 50W\n");
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Mains, ConfirmationFactor,
                         ::testing::Values(MainsCase{"Hz50", 0, 5, 60}, MainsCase{"Hz60", 1, 6, 72}),
                         [](const ::testing::TestParamInfo<MainsCase>& i) {
                             return std::string(i.param.name);
                         });

// The last red lamp of phase A failed: its first and second red faults are set at once, logged, and
// sent to the primary in the status message's red-lamp words.
TEST_F(LampMonitoring, LastRedLampOfAPhaseFailedSetsItsSecondRedFaultForThePrimary) {
    load_and_start("example", std::string(LAMP_MONITORING) + "LMU_RLM_monitored 0 1\n");
    EXPECT_EQ(
        count_log_lines_containing("Phase A------------------------------- require RLM (sent to Primary)"),
        1);
    learn();
    ASSERT_TRUE(all_learnt());
    LMU_sim_loads[3 * A + RED] = 0;
    const int found_after = traffic_until([] { return (FLFLGS_H[22] & 2) != 0; }, 1500);
    EXPECT_EQ(FLFLGS_H[22] & 3, 3);
    EXPECT_EQ(FLDATA_H[83] & 3, 3);
    EXPECT_LT(found_after, 400);
    traffic(5);
    EXPECT_EQ(count_log_lines_containing("Phase A-- Second Red Fault Set (RLM-RF2)"), 1);
    EXPECT_EQ(count_log_lines_containing("Phase A Colour RLMRed 200W"), 1);
    EXPECT_EQ(pc_msg[PC_RLM_LOW_PHASES] & 1, 1);
    EXPECT_EQ(pc_msg[PC_RLM_HIGH_PHASES] & 1, 1);
    traffic(500);
    EXPECT_EQ(count_log_lines_containing("WDog"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The RLM actions of phase A (RLMIFZ): when its last red lamp fails, the primary inhibits phase B
// (it gets no green while A's reds are out), or, with B in RLF2_SWITCH_OFF, switches B off; the
// switch-off second red fault stays when the red is repaired, because the stream runs on without
// B until the faults are reset.
class RedLampActions : public LampMonitoring {
  protected:
    void fail_red_of_a_and_check(const std::string& lines, const std::string& action_line,
                                 bool switched_off) {
        load_and_start("example", std::string(LAMP_MONITORING) + "LMU_RLM_monitored 0 1\n" + lines);
        EXPECT_EQ(count_log_lines_containing("with RLM actions but no RLM sensors"), 0);
        learn();
        ASSERT_TRUE(all_learnt());
        traffic(400);
        EXPECT_GE(greens_started(1), 1);
        EXPECT_EQ(count_log_lines_containing(action_line), 0);

        LMU_sim_loads[3 * A + RED] = 0;
        traffic_until([] { return (FLFLGS_H[22] & 2) != 0; }, 1500);
        ASSERT_EQ(FLFLGS_H[22] & 3, 3);
        const size_t fault_at = ticks().size();
        traffic_until([&action_line] { return count_log_lines_containing(action_line) == 1; }, 25);
        EXPECT_EQ(count_log_lines_containing(action_line), 1);
        // The action follows the fault within a second.
        EXPECT_LE(ticks().size() - fault_at, 5u);
        EXPECT_EQ(count_log_lines_containing("Phase A-- Second Red Fault Set (RLM-RF2)"), 1);
        const size_t acted_at = ticks().size();
        traffic(800);
        // B is demanded every cycle but gets no green any more (switched off: no lamp at all); C
        // still runs.
        int c_greens = 0;
        for (size_t i = acted_at; i < ticks().size(); ++i) {
            const ScenarioTick& t = ticks()[i];
            ASSERT_EQ(t.lamps[1] & (switched_off ? 0xFF : LAMP_GREEN), 0) << "call " << t.call;
            c_greens += steady_green(t, 2) && !steady_green(ticks()[i - 1], 2) ? 1 : 0;
        }
        EXPECT_GE(c_greens, 1);

        // The red is repaired: an inhibit goes with the fault; a switch-off stays until reset.
        LMU_sim_loads[3 * A + RED] = HEALTHY_LOAD;
        traffic(1500);
        EXPECT_EQ(FLFLGS[22] & 2, switched_off ? 2 : 0);
        EXPECT_EQ(count_log_lines_containing("Phase -B- demanded as inhibits released (RLM)"),
                  switched_off ? 0 : 1);
        EXPECT_EQ(count_log_lines_containing("WDog"), 0);
        EXPECT_EQ(joined(traffic_violations()), "");
    }
};

TEST_F(RedLampActions, LastRedOfAOutInhibitsB) {
    fail_red_of_a_and_check("RLMIFZ u32:0x2\n", "Phase -B- inhibited (RLM)", false);
}

TEST_F(RedLampActions, LastRedOfAOutSwitchesBOffUntilReset) {
    fail_red_of_a_and_check("RLMIFZ u32:0x2\nRLF2_SWITCH_OFF u32:0x2\n", "Phase -B- extinguished (RLM)",
                            true);
}

// A phase with RLM actions but no RLM sensor to watch its reds counts as having lost them from the
// start: logged, and its actions applied, so phase B never gets a green.
TEST_F(LampMonitoring, RlmActionsOfAPhaseWithoutRlmSensorApplyFromTheStart) {
    load_and_start("example", std::string(LAMP_MONITORING) + "RLMIFZ u32:0x2\n");
    traffic(5);
    EXPECT_EQ(count_log_lines_containing("Phase A-- with RLM actions but no RLM sensors"), 1);
    EXPECT_EQ(FLDATA_H[83] & 3, 3);
    traffic(1200);
    EXPECT_EQ(count_log_lines_containing("Phase A-- with RLM actions but no RLM sensors"), 1);
    EXPECT_EQ(count_log_lines_containing("Phase -B- inhibited (RLM)"), 1);
    EXPECT_EQ(greens_started(1), 0);
    EXPECT_GE(greens_started(2), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// An item read through item access as a UPDL upload: the data of the reply's first record.
std::vector<uint8_t> upload_item(uint16_t item, uint16_t offset, uint16_t length) {
    std::vector<uint8_t> m(5127, 0);
    const uint8_t rec[6] = {static_cast<uint8_t>(item),   static_cast<uint8_t>(item >> 8),
                            static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    m[0] = 3 + sizeof rec;
    m[2] = UDI_UPLOAD;
    std::memcpy(m.data() + 5, rec, sizeof rec);
    updl_msg_checksum(m.data(), 1);
    udi_request r;
    udi_request_init(&r);
    r.access = ACCESS_TIMING;
    r.upload_size = static_cast<uint32_t>(m.size());
    updl_process_request(&r, m.data());
    if (m[2] != UDI_UPLOAD_REPLY) {
        return {};
    }
    return std::vector<uint8_t>(m.begin() + 11, m.begin() + 11 + length);
}

// The derived items of lamp monitoring read through item access: the sensor map (item 867) names
// each sensor's phase and the colour class of its aspects, the expected loads (item 868) the
// learnt watts; both follow the present state when read.
TEST_F(LampMonitoring, SensorMapAndExpectedLoadsAreReadFromThePresentState) {
    load_and_start("example", LAMP_MONITORING);
    // Sensor 3 drives phase C (red man, green man).
    const std::vector<uint8_t> map = upload_item(867, 10, 40);
    ASSERT_EQ(map.size(), 40u);
    const lmu_phase_type_T* ta = lmu_phase_type(SENSOR_A);
    EXPECT_EQ(map[0], A + 1);
    EXPECT_EQ(map[1 + ta->red], 1);
    EXPECT_EQ(map[1 + ta->amber], 2);
    EXPECT_EQ(map[1 + ta->green], 3);
    EXPECT_EQ(map[10], 2);  // sensor 2: phase B
    EXPECT_EQ(map[20], 3);  // sensor 3: phase C
    EXPECT_EQ(map[30], 0);  // sensor 4: no phase

    learn();
    ASSERT_TRUE(all_learnt());
    const std::vector<uint8_t> loads = upload_item(868, 0, 1358);
    ASSERT_EQ(loads.size(), 1358u);
    auto watts = [&loads](int aspect, int sensor) {
        const size_t at = 2 * (aspect * 97 + sensor);
        return loads[at] | loads[at + 1] << 8;
    };
    EXPECT_NEAR(watts(ta->red, SENSOR_A), HEALTHY_LOAD, 2);
    EXPECT_NEAR(watts(ta->green, 2), HEALTHY_LOAD, 2);
    EXPECT_EQ(watts(ta->red, 4), 0);
}

// A sensor whose last-lamp group reports its amber only as a last-lamp fault: a lost amber lamp of
// phase A is no lamp fault of the learnt loads, a lost red lamp still is.
TEST_F(LampMonitoring, LastLampOnlyColourOfItsGroupIsNoLampFaultOfTheLoads) {
    load_and_start("example", std::string(LAMP_MONITORING) + "cfg_LLF_only 0 2\ncfg_LLF_type 0 1\n");
    learn();
    ASSERT_TRUE(all_learnt());
    const lmu_phase_type_T* ta = lmu_phase_type(SENSOR_A);
    LMU_sim_loads[3 * A + 1] = 150;  // amber
    traffic(1200);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[ta->amber], 0);
    EXPECT_EQ(FLFLGS_H[FLF_LAMP_FAULT], 0);
    LMU_sim_loads[3 * A + RED] = 150;
    traffic_until([] { return FLFLGS[FLF_LAMP_FAULT] != 0; }, 1500);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[ta->red], 50);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[ta->amber], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The learning procedure (KML) calls the pedestrian phase whose green and wait indication it has
// not seen: with nobody at C's push button, C's lamps other than its red stay unlearnt until KML
// demands C; KML=0 stops the calls.
TEST_F(LampMonitoring, LearningProcedureCallsThePedestrianPhaseItHasNotSeen) {
    // Sensor 3 watches C as a pedestrian phase with a wait indication.
    load_and_start("example",
                   std::string(LAMP_MONITORING) + "LMU_phase_type 255 1 1 10\nMP_LV3_CFG 10 254\n");
    auto vehicles_only = [this](int calls) {
        for (int i = 0; i < calls; ++i, ++call_) {
            set_input(DETECTOR_B, call_ % 400 >= 50 && call_ % 400 < 52);
            set_input(DETECTOR_A, call_ % 400 >= 300 && call_ % 400 < 330);
            step();
        }
    };
    vehicles_only(1500);
    constexpr int SENSOR_C = 3;
    constexpr int C = 2;
    EXPECT_NE(sensor_aspect_state[SENSOR_C][0], 0);  // C's red is seen all the time
    EXPECT_EQ(sensor_aspect_state[SENSOR_C][1], 0);  // its green never
    EXPECT_EQ(greens_started(C), 0);
    EXPECT_NE(lmu_ram.kls, 0);

    type_handset("PME=123\r");
    type_handset("LEV=3\r");
    step(2);
    ASSERT_TRUE(handset_level3_held());
    type_handset("KML=1\r");
    EXPECT_EQ(lmu_kml_countdown(), 1200);
    const size_t kml_at = ticks().size();
    ASSERT_TRUE(step_until([] { return sensor_aspect_state[SENSOR_C][1] != 0; }, 600));
    // Called within a second and served at the stage's next change.
    int first_green = -1;
    for (size_t i = kml_at; i < ticks().size() && first_green < 0; ++i) {
        first_green = steady_green(ticks()[i], C) ? static_cast<int>(i - kml_at) : -1;
    }
    EXPECT_GE(first_green, 0);
    EXPECT_LT(first_green, 150);

    type_handset("LEV=3\r");
    step(2);
    type_handset("KML=0\r");
    EXPECT_EQ(lmu_kml_countdown(), 0);
    vehicles_only(100);
    const int greens = greens_started(C);
    vehicles_only(1200);
    EXPECT_EQ(greens_started(C), greens);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The KTE trace, on from the reset: each sensor keeps its distinct readings with their learnt
// values and time of day, shown by KTR on a wide handset.
TEST_F(LampMonitoring, TraceKeepsTheReadingsAndKtrShowsThem) {
    load_and_start("example", LAMP_MONITORING);
    EXPECT_EQ(lmu_kte, 3);
    learn();
    ASSERT_TRUE(all_learnt());
    traffic(400);
    EXPECT_EQ(type_handset("KTR 1 0\r"), "\r\nKTR 1 0:Use WID=80\r");
    type_handset("WID=80\r");
    // Sensor 1 (phase A): entries in use, each an aspect of A with its current, the supply and the
    // learnt load: nothing while it was being learnt, then 200 W learnt in the bright supply. The
    // reading taken while the lamp supply relay test cuts the supply (0 mA, in A's start-up green)
    // is marked '?' by its aspect's learning status.
    const std::regex entry(
        R"(\r\nKTR  1 +[0-9]+:A[0-2][* ](Sat|Sun|Mon|Tue|Wed|Thu|Fri) )"
        R"([0-2][0-9]:[0-5][0-9]:[0-5][0-9] +[0-9]+mA +[0-9]+V +(0W\?\?|(19[89]|20[012])WB[ ?]) A/(Red|Green|Amber)\r)");
    int learnt = 0;
    int current = 0;
    for (int e = 0; e < LMU_TRACE_ENTRIES; ++e) {
        const std::string line = type_handset("KTR 1 " + std::to_string(e) + "\r");
        if (line.find(":-\r") != std::string::npos) {
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
        learnt += line.find("WB  A/") != std::string::npos ? 1 : 0;
        current += line.find('*') != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(learnt, 3) << "red, amber and green of A at least, once learnt";
    EXPECT_EQ(current, 1) << "one entry is the ring's current one";
    EXPECT_EQ(type_handset("KTR 4 0\r"), "\r\nKTR  4  0:-\r") << "a sensor not fitted";
}

// KTE 4 keeps tracing with suspended entries; KTE 6 and 7 are one-shot forms of 4 and 5; KTE 2
// becomes 3 at the next reading while lamp monitoring runs. A change is saved.
TEST_F(LampMonitoring, KteSwitchMovesAsTheReadingsCome) {
    load_and_start("example", LAMP_MONITORING);
    learn();
    type_handset("PME=123\r");
    struct kte_case_T {
        int typed;
        int after;
    };
    for (const kte_case_T c : {kte_case_T{2, 3}, kte_case_T{6, 4}, kte_case_T{7, 5}, kte_case_T{4, 4}}) {
        ASSERT_EQ(type_handset("KTE=" + std::to_string(c.typed) + "\r"),
                  "\r\nKTE:" + std::to_string(c.typed) + "\r");
        traffic(5);
        EXPECT_EQ(lmu_kte, c.after) << "KTE=" << c.typed;
    }
    traffic(10);
    EXPECT_GE(count_log_lines_containing("Non-volatile save requested (KTE:"), 1);
    // With KTE 4 the readings leave suspended entries.
    type_handset("WID=80\r");
    bool suspended = false;
    for (int e = 0; e < LMU_TRACE_ENTRIES && !suspended; ++e) {
        suspended =
            type_handset("KTR 1 " + std::to_string(e) + "\r").find("Suspended, KTE:5") != std::string::npos;
    }
    EXPECT_TRUE(suspended);
}

// The trace line refuses a buffer narrower than 80 characters and entries outside the rings.
TEST(LampTraceLine, RefusesSmallBuffersAndEntriesOutsideTheRings) {
    lmu_diag_reset();
    char buffer[100];
    std::memset(buffer, 'x', sizeof buffer);
    struct line_case_T {
        int sensor;
        int entry;
        int size;
        int result;
    };
    for (const line_case_T c : {line_case_T{1, 0, 79, 1}, line_case_T{0, 0, 80, 0}, line_case_T{97, 0, 80, 0},
                                line_case_T{1, 50, 80, 0}}) {
        EXPECT_EQ(lmu_fault_table_line(c.sensor, c.entry, buffer, c.size), c.result)
            << c.sensor << " " << c.entry;
        EXPECT_EQ(buffer[0], 'x') << "nothing written";
    }
    EXPECT_EQ(lmu_fault_table_line(96, 49, buffer, 80), 7);
    EXPECT_STREQ(buffer, "96 49:-");
}

// The remote monitor's lamp reports: the reset first, then each changed drop once until it is
// acknowledged, a new value again, and everything again on a resend.
TEST_F(LampMonitoring, RemoteMonitorReportsEachDropChangeUntilAcknowledged) {
    load_and_start("example", LAMP_MONITORING);
    uint8_t report[LMU_RMS_REPORT_SIZE] = {};
    lmu_rms_report_next(report);
    const uint8_t reset[LMU_RMS_REPORT_SIZE] = {255, 0, 0, 'v', 6, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(report, reset, sizeof report), 0);
    lmu_rms_report_ack(report);
    EXPECT_EQ(count_log_lines_containing("Non-volatile save requested (RMS_LMU_Fault_Ackd)"), 1);
    std::memset(report, 0, sizeof report);
    lmu_rms_report_next(report);
    EXPECT_EQ(report[0], 0) << "nothing to report";

    learn();
    LMU_sim_loads[3 * A + RED] = 150;
    traffic_until([] { return FLFLGS[FLF_LAMP_FAULT] != 0; }, 1500);
    ASSERT_EQ(lmu_fault_log(SENSOR_A).load_drop[0], 50);
    lmu_rms_report_next(report);
    // A vehicle phase's lamp: '@', kind 10, phase A, remote-monitor colour 2 (red), sensor 1,
    // aspect 0, 50 W.
    const uint8_t red_of_a[LMU_RMS_REPORT_SIZE] = {255, 0, 0, '@', 10, 0, 2, 1, 0, 50};
    EXPECT_EQ(std::memcmp(report, red_of_a, sizeof report), 0);
    lmu_rms_report_next(report);
    EXPECT_EQ(std::memcmp(report, red_of_a, sizeof report), 0) << "a filled buffer is left";
    lmu_rms_report_ack(report);
    std::memset(report, 0, sizeof report);
    lmu_rms_report_next(report);
    EXPECT_EQ(report[0], 0) << "acknowledged";

    // Repaired: the drop falls below the acknowledged one, reported with the next letter.
    LMU_sim_loads[3 * A + RED] = HEALTHY_LOAD;
    traffic_until([] { return FLFLGS[FLF_LAMP_FAULT] == 0; }, 1500);
    lmu_rms_report_next(report);
    EXPECT_EQ(report[3], 'A');
    EXPECT_EQ(report[9], 0);
    lmu_rms_report_ack(report);
    lmu_rms_report_resend();
    EXPECT_EQ(count_log_lines_containing("Non-volatile save requested (Resend_RMS_LMU_Faults)"), 1);
    std::memset(report, 0, sizeof report);
    lmu_rms_report_next(report);
    EXPECT_EQ(report[0], 0) << "no drop left to report again";
}

// The primary's last-lamp faults as the application sees them, on the lamp-switch example.

TEST_F(LampMonitoring, AFailedRedIsLoggedShownOnTheHandsetAndClearedByRfl) {
    load_and_start("lamp_switch", NOT_LATCHED);
    step(100);
    ASSERT_EQ(log_warnings_and_errors(0).find("Last Lamp"), std::string::npos);
    ASSERT_EQ(type_handset("LLE 2 0\r"), "\r\nLLE 2 0:0\r");
    fail_red_of_b();

    // 0.5 s settled long before, then 1 s of readings below the threshold: the primary confirms it
    // within the sixth 200 ms call and the application logs it from the next reply.
    const int found =
        calls_until_logged("E(CtlrLampMonitor): Last Lamp Fault confirmed on Phase B Red (Sensor 2)", 10);
    ASSERT_GT(found, 0) << "the application never logged the primary's last-lamp fault";
    EXPECT_GE(found, 5);
    EXPECT_LE(found, 7);
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + SENSOR_B], 0x01);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0) << "not latched: no failure mode";
    EXPECT_EQ(type_handset("LLE 2 0\r"), "\r\nLLE 2 0:1\r");
    EXPECT_EQ(type_handset("LLE 2 1\r"), "\r\nLLE 2 1:0\r");
    EXPECT_EQ(type_handset("LLE 1 0\r"), "\r\nLLE 1 0:0\r");
    EXPECT_EQ(fault_indication_bytes[INDICATION_LAST_LAMP_FAULT], 1);
    EXPECT_EQ(FLFLGS[FLF_LAMP_FAULT], 0) << "red is learnt, not reported only by last-lamp monitoring";
    step(20);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault confirmed"), 1) << "logged once";

    // Repaired: the primary keeps the failure until the application resets it.
    sim_lamp_fault_clear(B, COLOUR_RED, KIND_LAMP_FAILED);
    step(20);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault cleared"), 0);
    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    const int cleared =
        calls_until_logged("N(CtlrLampMonitor): Last Lamp Fault cleared on Phase B Red (Sensor 2)", 5);
    ASSERT_GT(cleared, 0) << "RFL did not clear the primary's failure byte";
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + SENSOR_B], 0);
    EXPECT_EQ(type_handset("LLE 2 0\r"), "\r\nLLE 2 0:0\r");
    EXPECT_EQ(fault_indication_bytes[INDICATION_LAST_LAMP_FAULT], 0);
}

// The primary samples one sensor per status record; the application keeps each sensor's sample
// (LLS, LLT) while it stays fresh.
TEST_F(LampMonitoring, TheSampledThresholdsReachTheHandset) {
    load_and_start("lamp_switch", NOT_LATCHED);
    step(200);
    // Sensor 2 (B, at red) is sampled in turn: its colour state 0 (red) with the threshold of
    // 1 W at the bright supply (21 mA at 48 V).
    const std::string state = type_handset("LLS 2\r");
    EXPECT_EQ(state, "\r\nLLS 2:0\r");
    const std::string threshold = type_handset("LLT 2\r");
    ASSERT_EQ(threshold.rfind("\r\nLLT 2:", 0), 0u) << threshold;
    const int ma = std::stoi(threshold.substr(8));
    EXPECT_GE(ma, 18);
    EXPECT_LE(ma, 24);
    EXPECT_EQ(type_handset("LLS 50\r"), "\r\nLLS 50:3\r") << "an unmonitored sensor has nothing measurable";
}

// A sensor whose red is reported only by last-lamp monitoring (cfg_LLF_only): the last-lamp fault
// becomes its lamp fault, logged by the rolling log, while the primary holds it, and the clear
// takes it back.
TEST_F(LampMonitoring, AnLlfOnlyRedIsMirroredAsALampFault) {
    load_and_start("lamp_switch", NOT_LATCHED + "cfg_LLF_only 0x01\n");
    step(100);
    fail_red_of_b();
    ASSERT_GT(calls_until_logged("Last Lamp Fault confirmed on Phase B Red (Sensor 2)", 10), 0);
    step();
    EXPECT_EQ(lmu_fault_log(SENSOR_B).load_drop[0], 255) << "nothing learnt: the whole red is lost";
    EXPECT_EQ(count_log_lines_containing("Phase B Colour Red 255W"), 1);
    EXPECT_EQ(type_handset("LLF 2 0\r"), "\r\nLLF 2 0:1\r");
    EXPECT_EQ(type_handset("LLF 2 1\r"), "\r\nLLF 2 1:0\r");

    sim_lamp_fault_clear(B, COLOUR_RED, KIND_LAMP_FAILED);
    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    ASSERT_GT(calls_until_logged("Last Lamp Fault cleared on Phase B Red (Sensor 2)", 5), 0);
    step();
    EXPECT_EQ(lmu_fault_log(SENSOR_B).load_drop[0], 0);
    EXPECT_EQ(type_handset("LLF 2 0\r"), "\r\nLLF 2 0:0\r");
}

// Lamp monitoring on the extra-low-voltage controller, on the lamp-switch example.

TEST_F(LampMonitoring, LearnsTheCardsLoadsRunsCleanAndFindsAFailedLamp) {
    // The primary finds the failed red too; with no action configured for it, its stream is not
    // failed to flashing, so B shows its red again and the learnt load finds the lamp.
    load_and_start("lamp_switch", ELV_LAMP_MONITORING + "cfg_LLF_action 0\n");
    // The learnt loads are the heads' lamps: 10 W for A and B, 5 W for C.
    learn_real_loads([](int s) { return s == 3 ? 5 : 10; });
    ASSERT_FALSE(HasFatalFailure());
    run_clean();
    fail_real_red_of_b_and_find(10);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count_log_lines_containing("Phase B Colour Red 1"), 1);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault confirmed on Phase B Red (Sensor 2)"), 1);
    const std::string kld = type_handset("KLD 2 0\r");
    EXPECT_EQ(kld.rfind("\r\nKLD 2 0:", 0), 0u) << kld;
    EXPECT_NE(kld.find("W B/Red\r"), std::string::npos) << kld;
}

// Lamp monitoring with typed low-voltage lamps (supply type 3), on the example junction: the three
// sensors carry lamps of lamp type 2, rated for 240 V (160 V dimmed) and drawing their power
// whatever the supply (curve 0), in the type's supply bands (120-180 V dim, 200-260 V bright); a
// lamp fault is a loss of half a lamp's load. Red and amber are left to the lamp monitoring rather
// than to the correspondence supervision, which would see a failed lamp first.
std::string typed_low_voltage(int load_100mW) {
    return std::string(R"(
LMU_enable 1
LMU_confirm_time 2
LMU_voltage_type 3
num_ls_cards 1
LMU_phase_type 255 1 1 3 255*93
LMU_aspect_drives 255 0 1 2 255*93
cfg_KLT 0 2 2 2 0*93
cfg_KLT_LV_configured 0 1
cfg_LV_dim_bright_voltages u16:160 u16:240
cfg_LMU_supply_bands_LV@8 u16:120 u16:180 u16:200 u16:260
cfg_LMU_single_lamp_threshold_percent 50
cfg_LMU_2_lamp_threshold_percent 100
LMU_learn_counts 5
LMU_sw_on_delay[0] 10
LMU_tracking_factor 3
PME_CODE 123
CORRED u32:0
CORAMB u32:0
safety_data_checksum u32:0x8EB9AF57
)") +
           "cfg_LV_nominal_load_in_100mW@2 u16:" + std::to_string(load_100mW) + "\n";
}

struct typed_lamp_case_T {
    const char* name;
    int load_100mW;  // one lamp of the type
    int watts;       // learnt for each aspect (one lamp lit)
};
void PrintTo(const typed_lamp_case_T& c, std::ostream* os) {
    *os << c.name;
}

class TypedLowVoltageLamps : public LampMonitoring,
                             public ::testing::WithParamInterface<typed_lamp_case_T> {};

// The simulated heads draw their lamps' current at the 230 V supply; the application brings it to
// the type's 240 V and learns each lamp's watts, runs clean, and finds a failed red lamp of B.
TEST_P(TypedLowVoltageLamps, LearnTheirWattsRunCleanAndAFailedLampIsFound) {
    const auto& c = GetParam();
    load_and_start("example", typed_low_voltage(c.load_100mW));
    learn_real_loads([&c](int) { return c.watts; });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(type_handset("KEL 2 0\r"), "\r\nKEL 2 0:" + std::to_string(c.watts) + "W B/Red\r");
    run_clean();
    fail_real_red_of_b_and_find(c.watts);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(lmu_fault_log(SENSOR_B).load_drop[1], 0);
    EXPECT_EQ(lmu_fault_log(SENSOR_A).load_drop[0], 0);
    EXPECT_EQ(count_log_lines_containing("Phase B Colour Red " +
                                         std::to_string(lmu_fault_log(SENSOR_B).load_drop[0]) + "W"),
              1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Types, TypedLowVoltageLamps,
                         ::testing::Values(typed_lamp_case_T{"Incandescent60W", 600, 60},
                                           typed_lamp_case_T{"Led10W", 100, 10}),
                         [](const ::testing::TestParamInfo<typed_lamp_case_T>& info) {
                             return std::string(info.param.name);
                         });

// The 230 V supply outside the lamp type's bands (its bright band made 235-260 V): the readings are
// marked out of band and not judged, so nothing is learnt and a failed lamp is no fault.
TEST_F(LampMonitoring, TypedLampsOutsideTheirSupplyBandsAreNotJudged) {
    load_and_start("example",
                   typed_low_voltage(600) + "cfg_LMU_supply_bands_LV@8 u16:120 u16:180 u16:235 u16:260\n");
    traffic(1500);
    for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(lmu_ram.sensor[s].latest.flags & LMU_FLAG_OUT_OF_BAND, LMU_FLAG_OUT_OF_BAND) << s;
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            EXPECT_EQ(sensor_aspect_state[s][a], 0) << s << ":" << a;
        }
    }
    sim_lamp_fault_set(B, COLOUR_RED, KIND_LAMP_FAILED);
    traffic(800);
    EXPECT_EQ(FLFLGS[FLF_LAMP_FAULT], 0);
    EXPECT_EQ(lmu_fault_log(SENSOR_B).load_drop[0], 0);
}

// KLT takes a lamp type of the tables only where the supply type configures it: on this ELV
// controller a type whose supply band entry is set, not the generic 255.
TEST_F(LampMonitoring, KltTakesOnlyConfiguredLampTypes) {
    load_and_start("lamp_switch", ELV_LAMP_MONITORING + "MP_LV3_CFG@1 254\n");
    step(30);
    type_handset("PME=123\r");
    type_handset("LEV=3\r");
    step(2);
    ASSERT_EQ(type_handset("LEV\r"), "\r\nLEV:3\r");
    struct klt_case_T {
        const char* typed;
        const char* reply;
        uint8_t stored;
    };
    for (const klt_case_T c : {klt_case_T{"KLT 3=3\r", "\r\nKLT 3=3*C\r\n", 2},
                               klt_case_T{"KLT 3=255\r", "\r\nKLT 3=255*C\r\n", 2},
                               klt_case_T{"KLT 3=40\r", "\r\nKLT 3=40*R\r\n", 2},
                               klt_case_T{"KLT 3=1\r", "\r\n3:1 Lamp type 1\r", 1},
                               klt_case_T{"KLT 3=0\r", "\r\n3:0 Unmonitored\r", 0}}) {
        EXPECT_EQ(type_handset(c.typed), c.reply) << c.typed;
        EXPECT_EQ(cfg_KLT[3], c.stored) << c.typed;
    }
}

// The lamp-type index and the parameters it selects, by the supply type: generic lamps below type
// 2; on ELV a type whose supply band entry is set; on low voltage with the tables a type marked
// configured, or the generic 255.
TEST(LampTypeTables, IndexAndParametersFollowTheSupplyType) {
    struct case_T {
        const char* name;
        uint8_t voltage_type;
        uint8_t klt;
        uint8_t index;
        int nominal_watts;
        int single;
        int two;
    };
    LMU_phase_type[1] = 1;
    cfg_KLT_LV_configured[2] = 1;                // type 3 configured
    cfg_LMU_supply_bands_ELV[8 * 3 + 6] = 255;   // type 4 configured
    cfg_ELV_nominal_load_in_100mW[2 * 3] = 100;  // type 4: 10 W
    cfg_LV_nominal_load_in_100mW[2 * 2] = 0x58;  // type 3: 60 W
    cfg_LV_nominal_load_in_100mW[2 * 2 + 1] = 0x02;
    cfg_LMU_single_lamp_threshold_percent = 50;
    cfg_LMU_2_lamp_threshold_percent = 25;
    LMU_threshold = 30;
    RLM_threshold = 60;
    for (const case_T c :
         {case_T{"generic", 0, 7, 255, 40, 30, 60}, case_T{"none", 1, 0, 0, 0, 0, 0},
          case_T{"elv typed", 2, 4, 4, 10, 5, 3}, case_T{"elv not configured", 2, 3, 0, 0, 0, 0},
          case_T{"elv generic refused", 2, 255, 0, 0, 0, 0}, case_T{"lv typed", 3, 3, 3, 60, 30, 15},
          case_T{"lv not configured", 3, 4, 0, 0, 0, 0}, case_T{"lv generic", 3, 255, 255, 40, 30, 60}}) {
        LMU_voltage_type = c.voltage_type;
        cfg_KLT[1] = c.klt;
        EXPECT_EQ(lmu_lamp_type_index(1), c.index) << c.name;
        EXPECT_EQ(lmu_nominal_watts(1), c.nominal_watts) << c.name;
        EXPECT_EQ(lmu_single_lamp_threshold(1), c.single) << c.name;
        EXPECT_EQ(lmu_two_lamp_threshold(1), c.two) << c.name;
    }
}

// The extra-low-voltage sums of each sensor against the plain form (every channel of every card
// looked at, one sensor at a time): random sensor tables with runs, repeats, numbers that are no
// lamp sensor and the cards' own numbers, random entry counts, entries, supplies and missing
// cards. The sums are read back as the readings the freshness step builds from them.
TEST(LampElvSums, EachSensorsSumIsWhatTheChannelAtATimeFormGives) {
    const uint8_t saved_type = LMU_voltage_type;
    uint8_t saved_sensors[sizeof LSS_Sensor];
    std::memcpy(saved_sensors, LSS_Sensor, sizeof LSS_Sensor);
    LMU_voltage_type = 2;
    uint32_t seed = 77;
    const auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const auto be16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); };
    for (int round = 0; round < 3000; ++round) {
        primary_reply_ram_T& pr = primary_reply_ram;
        std::memset(pr.status + ST_LSLS_CARD_MASKS, 0, 3);
        // Runs of one number, so that neighbouring channels name the same sensor.
        for (size_t ch = 0; ch < sizeof LSS_Sensor;) {
            const uint32_t kind = next(10);
            const uint8_t value = kind < 4   ? 0
                                  : kind < 7 ? static_cast<uint8_t>(1 + next(12))
                                  : kind < 8 ? static_cast<uint8_t>(73 + next(24))
                                  : kind < 9 ? static_cast<uint8_t>(97 + next(159))
                                             : static_cast<uint8_t>(next(256));
            for (uint32_t run = 1 + next(9); run != 0 && ch < sizeof LSS_Sensor; --run) {
                LSS_Sensor[ch++] = value;
            }
        }
        for (int card = 0; card < LSLS_CARD_COUNT; ++card) {
            uint8_t* block = pr.lsls_blocks[card];
            for (int b = 0; b < LSLS_BLOCK_SIZE; ++b) {
                block[b] = static_cast<uint8_t>(next(4) == 0 ? 0 : next(3) == 0 ? 0xFF : next(256));
            }
            block[19] = static_cast<uint8_t>(next(3) == 0 ? 0 : next(37));
            pr.lsls_missing[card] = next(6) == 0 ? 1 : 0;
        }
        // The plain form.
        uint16_t current[LMU_SENSOR_ROWS] = {};
        uint16_t supply[LMU_SENSOR_ROWS] = {};
        const auto named = [](int s) {
            for (uint8_t v : LSS_Sensor) {
                if (v == s) {
                    return true;
                }
            }
            return false;
        };
        bool own_named = false;
        for (int s = 73; s <= 96; ++s) {
            own_named = own_named || named(s);
        }
        for (int card = 0; card < LSLS_CARD_COUNT; ++card) {
            const uint8_t* block = pr.lsls_blocks[card];
            const int n = pr.lsls_missing[card] != 0 ? 0 : block[19];
            bool met[256] = {};
            int used = 0;
            const auto add = [&](int s) {
                if (s <= 0 || s > LMU_SENSORS || met[s]) {
                    return;
                }
                met[s] = true;
                const uint16_t entry = be16(block + 20 + 2 * used);
                used += 1;
                if (entry != 0 || supply[s] == 0) {
                    current[s] = static_cast<uint16_t>(std::min<uint32_t>(current[s] + entry, 0xFFFF));
                }
                supply[s] = be16(block + 2);
            };
            for (int ch = 0; ch < 32 && used < n; ++ch) {
                add(LSS_Sensor[card * 32 + ch]);
            }
            for (int k = 32; k < 36 && used < n; ++k) {
                const int s = 93 - 4 * card + (k - 32);
                if (own_named && named(s)) {
                    used += 1;
                } else {
                    add(s);
                }
            }
        }
        lmu_elv_sensor_sum();
        for (int s = 1; s <= LMU_SENSORS; ++s) {
            lmu_ram.sensor[s].latest.fresh = 0;
        }
        lmu_supply_and_tracking_20ms();
        for (int s = 1; s <= LMU_SENSORS; ++s) {
            ASSERT_EQ(lmu_ram.sensor[s].latest.current, current[s]) << "round " << round << " sensor " << s;
            ASSERT_EQ(lmu_ram.sensor[s].latest.supply, supply[s]) << "round " << round << " sensor " << s;
        }
    }
    LMU_voltage_type = saved_type;
    std::memcpy(LSS_Sensor, saved_sensors, sizeof LSS_Sensor);
    primary_reply_ram = primary_reply_ram_T{};
    lmu_ram = lmu_ram_T{};
}

// The batch's requests against the plain form of the round (every entry looked for at each step of
// the round, the entries the round fills among them), from states with none to all of the entries
// filled before the round: random priority sensors, flashing requests and aspects shown, the round
// anywhere, wrapping past sensor 96 or starting outside 1-96.
TEST(LampRequests, TheRoundGivesWhatTheOneSensorAtATimeFormGives) {
    constexpr uint8_t NONE = LMU_NO_ASPECT;
    const auto plain = [](lmu_ram_T& r, lmu_request_T req[LMU_REQUESTS]) {
        // Each entry: its priority sensor showing an aspect, else its flashing request, else empty.
        for (int i = 0; i < LMU_REQUESTS; ++i) {
            const uint8_t p = i < 2 ? r.priority[i] : 0;
            lmu_request_T& f = r.flashing_requests[i];
            const bool priority_shown = p != 0 && r.sensor[p].present_aspect != NONE;
            req[i] = priority_shown                      ? lmu_request_T{p, r.sensor[p].present_aspect}
                     : f.sensor != 0 && f.aspect != NONE ? f
                                                         : lmu_request_T{0, NONE};
            f = {0, NONE};
        }
        r.flashing_request_count = 0;
        const auto asked = [&](int s) {
            for (int i = 0; i < LMU_REQUESTS; ++i) {
                if (req[i].sensor == s) {
                    return true;
                }
            }
            return false;
        };
        for (int i = 0; i < LMU_REQUESTS; ++i) {
            if (req[i].sensor != 0) {
                continue;
            }
            for (int tries = 0; tries < LMU_SENSORS; ++tries) {
                r.round_robin = static_cast<uint8_t>(r.round_robin >= LMU_SENSORS ? 1 : r.round_robin + 1);
                if (!asked(r.round_robin)) {
                    break;
                }
            }
            const uint8_t s = r.round_robin;
            if (!asked(s) && r.sensor[s].present_aspect != NONE) {
                req[i] = {s, r.sensor[s].present_aspect};
            }
        }
    };
    uint32_t seed = 2024;
    const auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int filled_states = 0;
    for (int round = 0; round < 4000; ++round) {
        const uint32_t shown = next(4);  // how many sensors show an aspect: none to all
        for (int s = 0; s < LMU_SENSOR_ROWS; ++s) {
            lmu_ram.sensor[s].present_aspect = next(4) < shown ? static_cast<uint8_t>(next(7)) : NONE;
        }
        // Sensors near the round, so that the round meets the filled entries' sensors.
        const uint8_t start = static_cast<uint8_t>(next(8) == 0 ? 97 + next(50) : next(97));
        const auto near = [&] { return static_cast<uint8_t>((start + next(12)) % 97); };
        lmu_ram.round_robin = start;
        lmu_ram.priority[0] = next(3) == 0 ? near() : 0;
        lmu_ram.priority[1] = next(3) == 0 ? near() : 0;
        const uint32_t flashing = next(LMU_REQUESTS + 1);
        for (int i = 0; i < LMU_REQUESTS; ++i) {
            lmu_ram.flashing_requests[i] =
                i < static_cast<int>(flashing)
                    ? lmu_request_T{near(), static_cast<uint8_t>(next(8) == 0 ? NONE : next(7))}
                    : lmu_request_T{0, 0};
        }
        lmu_ram.flashing_request_count = static_cast<uint8_t>(flashing);
        lmu_ram_T expected_ram = lmu_ram;
        lmu_request_T expected[LMU_REQUESTS];
        plain(expected_ram, expected);
        lmu_request_T req[LMU_REQUESTS];
        const uint8_t asking = lmu_build_requests(req);
        bool filled = false;
        for (int i = 0; i < LMU_REQUESTS; ++i) {
            EXPECT_EQ((asking >> i) & 1, expected[i].sensor != 0 ? 1 : 0)
                << "state " << round << " entry " << i;
            EXPECT_EQ(req[i].sensor, expected[i].sensor) << "state " << round << " entry " << i;
            EXPECT_EQ(req[i].aspect, expected[i].aspect) << "state " << round << " entry " << i;
            EXPECT_EQ(lmu_ram.flashing_requests[i].sensor, 0);
            EXPECT_EQ(lmu_ram.flashing_requests[i].aspect, NONE);
        }
        for (int k = 0; k < 2; ++k) {
            filled = filled ||
                     (lmu_ram.priority[k] != 0 && lmu_ram.sensor[lmu_ram.priority[k]].present_aspect != NONE);
        }
        filled = filled || flashing != 0;
        filled_states += filled ? 1 : 0;
        EXPECT_EQ(lmu_ram.round_robin, expected_ram.round_robin) << "state " << round;
        EXPECT_EQ(lmu_ram.flashing_request_count, 0);
    }
    EXPECT_GT(filled_states, 1000);
    lmu_ram = lmu_ram_T{};
}

}  // namespace
