// Stream restarts on the example junction, run by the whole firmware pair: a restart while a phase
// is green ends that green through its amber, and the next green waits its full intergreen.
#include <functional>
#include <string>
#include <vector>

#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
using example_lines::DETECTOR_B;
constexpr int CALLS_PER_SECOND = 5;
constexpr int INTERGREEN_B_TO_A = 5 * CALLS_PER_SECOND;
constexpr uint8_t LAMP_TEST_KEY = 0x10;  // the manual panel's key byte 2
constexpr int FLDATA_RLM_CODES = 83;     // the application's red lamp fault codes, 2 bits a phase
// A low lamp supply confirmed after half a second switches the lamp supply off; two seconds after
// the supply is good again it comes back.
const char* const LOW_SUPPLY_SWITCH_OFF =
    "low_supply.bri_volts 200\nlow_supply.bri_hyst 10\nlow_supply.off_cycles 25\n"
    "low_supply.on_time 2\nlow_supply.switch_off 1";

// The manual panel's lamp-test button as the panel window presses it.
void press_lamp_test() {
    const uint8_t keys[3] = {0, 0, LAMP_TEST_KEY};
    manual_panel_set_inputs(keys);
    a2p_ram.panel_lamp_test = 1;
}

struct restart_case_T {
    const char* name;
    const char* variant;               // description lines added to the example
    int green_calls;                   // calls of B's green before the restart source acts
    std::function<void()> source_on;   // the source acts (once, before a call)
    std::function<void()> source_off;  // and goes back (nullptr: nothing to undo)
    int on_calls;                      // calls between the two
};

void PrintTo(const restart_case_T& c, std::ostream* os) {
    *os << c.name;
}

class StreamRestartTest : public ScenarioTest, public ::testing::WithParamInterface<restart_case_T> {};

TEST_P(StreamRestartTest, GreenEndsThroughAmberAndTheIntergreenIsKept) {
    const restart_case_T& c = GetParam();
    load_and_start("example", c.variant);
    if (HasFatalFailure()) {
        return;
    }
    // B's detector demands B and extends its green; the stream moves to B.
    set_input(DETECTOR_B, true);
    ASSERT_TRUE(step_until([this] { return steady_green(last(), B); }, 200));
    step(c.green_calls);
    ASSERT_TRUE(steady_green(last(), B));

    const int acted = static_cast<int>(ticks().size());
    c.source_on();
    bool restarted = false;
    for (int i = 0; i < c.on_calls; ++i) {
        step();
        restarted |= p2a_block[P2A_STARTUP_STATE] == SUPT_STARTING;
    }
    if (c.source_off) {
        c.source_off();
    }
    // The detector keeps B's green up until the restart.
    for (int i = 0; i < 400; ++i) {
        step();
        restarted |= p2a_block[P2A_STARTUP_STATE] == SUPT_STARTING;
        set_input(DETECTOR_B, !restarted);
    }
    EXPECT_TRUE(restarted) << "the stream did not restart";
    EXPECT_EQ(p2a_block[P2A_STARTUP_STATE], SUPT_RUNNING);

    // B's green ended through its amber; A's green came no sooner than the intergreen after it.
    int b_end = -1;
    for (int i = acted; i < static_cast<int>(ticks().size()); ++i) {
        if (!steady_green(ticks()[i], B)) {
            b_end = i;
            break;
        }
    }
    ASSERT_GE(b_end, 0) << "B's green never ended";
    EXPECT_EQ(ticks()[b_end].code[B], OUT_AMBER);
    const int a_green = first_tick_with_code(A, OUT_GREEN, b_end, true);
    ASSERT_GE(a_green, 0) << "A never got its green back";
    EXPECT_GE(a_green - b_end + 1, INTERGREEN_B_TO_A);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StreamRestartTest,
    ::testing::Values(
        // The lamp-test button holds every stream for its test; its end restarts them. Pressed
        // inside B's minimum green and after it.
        restart_case_T{"lamp_test_in_minimum_green", "", 5, press_lamp_test, nullptr, 1},
        restart_case_T{"lamp_test_after_minimum_green", "", 50, press_lamp_test, nullptr, 1},
        // With SIGSEQ set the signals switch holds every stream while off; on again restarts them.
        restart_case_T{"signals_switch_off_briefly", "SIGSEQ 1", 40, [] { manual_panel_set_option(0); },
                       [] { manual_panel_set_option(1); }, 5},
        restart_case_T{"signals_switch_off_a_minute", "SIGSEQ 1", 10, [] { manual_panel_set_option(0); },
                       [] { manual_panel_set_option(1); }, 300},
        // The lamp supply sags, is switched off, and returns when the supply is good again.
        restart_case_T{"lamp_supply_return", LOW_SUPPLY_SWITCH_OFF, 40,
                       [] { PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1); },
                       [] { PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 0); }, 10},
        // The drive hardware's power fails for a moment: the drive starts again after its grace.
        restart_case_T{"drive_power_fail", "", 40, PHP_IF_power_fail, nullptr, 1},
        // A red lamp fault on A switches off every phase of the stream (RLMIFZ within
        // RLF2_SWITCH_OFF); when it clears, the stream's restart byte restarts it.
        restart_case_T{"restart_byte", "RLMIFZ u32:0x7\nRLF2_SWITCH_OFF u32:0x7", 40,
                       [] { FLDATA_H[FLDATA_RLM_CODES] = 0x02; }, [] { FLDATA_H[FLDATA_RLM_CODES] = 0; },
                       10}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
