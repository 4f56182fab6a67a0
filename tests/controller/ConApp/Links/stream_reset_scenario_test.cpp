// A stream that the primary restarts is re-initialised in the application, on the example junction
// run by the whole firmware pair: the reply that reports the restart clears the stream's timers,
// the request echoes the restart so the primary ends it, the stream runs its start-up again, and
// the traffic rules hold throughout.
#include <functional>
#include <initializer_list>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int B = 1;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
constexpr uint8_t LAMP_TEST_KEY = 0x10;  // the manual panel's key byte 2
constexpr int FLDATA_RLM_CODES = 83;     // the application's red lamp fault codes, 2 bits a phase
constexpr uint8_t MODE_START_UP = 8;

// Whether any of the application's timers that the stream reset clears runs for stream 0 or its
// phases.
bool stream_timers_running(uint32_t phases) {
    for (uint8_t type : {TIMER_EXTENSION, TIMER_MAX_GREEN, TIMER_PED_EXTENSION, TIMER_PED_DEMAND_DELAY}) {
        for (int p = 0; p < 32; ++p) {
            if (((phases >> p) & 1) != 0 && timer_remaining(type, static_cast<uint8_t>(p)) != 0) {
                return true;
            }
        }
    }
    for (uint8_t type : {TIMER_STREAM_MAXIMUM, TIMER_WINDOW, TIMER_STEP_ON_DWELL}) {
        if (timer_remaining(type, 0) != 0) {
            return true;
        }
    }
    return false;
}

struct reset_case_T {
    const char* name;
    const char* variant;
    std::function<void()> source_on;
    std::function<void()> source_off;  // nullptr: nothing to undo
    int on_calls;                      // calls between the two
};

void PrintTo(const reset_case_T& c, std::ostream* os) {
    *os << c.name;
}

class StreamResetTest : public ScenarioTest, public ::testing::WithParamInterface<reset_case_T> {
  protected:
    // Makes the restart happen while B is green and extended against a demand for A; runs until
    // the application logs it (the index of that call in ticks(), -1 when it never does).
    int restart_during_green() {
        const reset_case_T& c = GetParam();
        const int lines = count_log_lines_containing("All Streams restarted");
        set_input(DETECTOR_B, true);
        if (!step_until([this] { return steady_green(last(), B); }, 400)) {
            return -1;
        }
        set_input(DETECTOR_A, true);
        step(5);
        c.source_on();
        for (int n = 1; n <= 600; ++n) {
            step();
            if (c.source_off && n == c.on_calls) {
                c.source_off();
            }
            if (count_log_lines_containing("All Streams restarted") > lines) {
                return static_cast<int>(ticks().size()) - 1;
            }
        }
        return -1;
    }
};

// Twice in a row: the reply that reports the restart re-initialises the stream and its request
// echoes the restart to the primary, which then ends it; so the second restart is seen as the
// first was. The stream runs its start-up again and returns to its mode.
TEST_P(StreamResetTest, EachRestartIsSeenOnceEchoedAndTheStreamStartsAgain) {
    load_and_start("example", GetParam().variant);
    if (HasFatalFailure()) {
        return;
    }
    const uint8_t mode = stream_mode[0];
    const uint32_t phases = FAZGRP[0];
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_GE(restart_during_green(), 0) << "the application never saw the restart";
        EXPECT_EQ(count_log_lines_containing("All Streams restarted"), 1 + round) << "the start's, then each";
        EXPECT_EQ(a2p_T[A2P_RESTARTED_STREAMS], 0x01) << "the request echoes the restart";
        EXPECT_FALSE(stream_timers_running(phases));
        step();
        EXPECT_EQ(p2a_block[P2A_RESTARTED_STREAMS], 0) << "the primary ended the restart it saw echoed";
        EXPECT_EQ(a2p_T[A2P_RESTARTED_STREAMS], 0) << "the echo ends with it";
        EXPECT_EQ(count_log_lines_containing("All Streams restarted"), 1 + round) << "seen once";
        EXPECT_TRUE(step_until([] { return stream_mode[0] == MODE_START_UP; }, 10)) << "start-up again";
        set_input(DETECTOR_A, false);
        set_input(DETECTOR_B, false);
        EXPECT_TRUE(step_until([mode] { return stream_mode[0] == mode; }, 300)) << "and back to its mode";
        step(100);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The stream-failure supervision: a stream that the primary runs in its Reserve State counts as
// failed from the application's first reply after its restart until the recovery hands it back.
TEST_F(ScenarioTest, StreamInTheReserveStateCountsAsFailedUntilItIsHandedBack) {
    load_and_start();
    step(50);
    EXPECT_EQ(primary_failed_streams(), 0);
    DBG[11] = 111;  // stops the application; the primary takes the stream
    step(1);
    DBG[11] = 0;
    ASSERT_EQ(app_is_stopped(), 1u);
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0; }, 10));
    step(10);
    firmware_run_200ms(1);  // the application starts again
    ASSERT_TRUE(step_until([] { return primary_failed_streams() == 0x01; }, 300));
    EXPECT_EQ(count_log_lines_containing("Stream 0 failed (RLM, fail-to-part-time, Reserve State)"), 1);
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) == 0; }, 2000));
    step(1);
    EXPECT_EQ(primary_failed_streams(), 0);
    EXPECT_EQ(count_log_lines_containing("Stream 0 no longer faulty (RLM, fail-to-part-time, Reserve State)"),
              1);
    const int failed_at = find_log_line("Stream 0 failed (RLM");
    const int back_at = find_log_line("Stream 0 no longer faulty");
    EXPECT_LT(failed_at, back_at);
    step(300);
    EXPECT_EQ(count_log_lines_containing("Stream 0 failed (RLM"), 1) << "a healthy stream stays healthy";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The manual panel's lamp-test button as the panel window presses it.
void press_lamp_test() {
    const uint8_t keys[3] = {0, 0, LAMP_TEST_KEY};
    manual_panel_set_inputs(keys);
    a2p_ram.panel_lamp_test = 1;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StreamResetTest,
    ::testing::Values(
        // The lamp test holds every stream; its end restarts them.
        reset_case_T{"lamp_test", "", press_lamp_test, nullptr, 0},
        // A red lamp fault switches the stream off; when it clears, its restart byte restarts it.
        reset_case_T{"restart_byte", "RLMIFZ u32:0x7\nRLF2_SWITCH_OFF u32:0x7",
                     [] { FLDATA_H[FLDATA_RLM_CODES] = 0x02; }, [] { FLDATA_H[FLDATA_RLM_CODES] = 0; }, 10}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
