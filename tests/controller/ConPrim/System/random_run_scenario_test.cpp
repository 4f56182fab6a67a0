// A random run of every example junction through the whole firmware pair: random detector and
// push-button traffic on the first eight input lines, with restarts of the emulation, the
// application stopping and handing back after the primary's Reserve State, lost requests, and lamp
// supply cuts by the signals switch and the lamp test, all at random. With the lamps sampled after
// every 20 ms step: no amber, red-amber, minimum green or intergreen under its configured time, no
// conflicting greens, and no shutdown. The run is reproducible from its seed, which a failure
// prints; MX620_RANDOM_SEED=<seed> runs another. 105 minutes of controller time per example, each
// example its own test case so that they run side by side.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/examples.h"
#include "support/lost_requests.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int RUN_CALLS = 105 * 60 * 5;  // 105 minutes of controller time
constexpr int INPUT_LINES = 8;
constexpr uint8_t LAMP_TEST_KEY = 0x10;  // the manual panel's key byte 2
constexpr uint8_t DBG_STOP_APPLICATION = 111;
constexpr int DBG_STOP_BYTE = 11;
// Four entries into the Reserve State within a day latch it until a manual reset.
constexpr int MAX_HAND_OVERS = 3;

int fatal_stops = 0;

// A stable seed per example (the same on every compiler), unless MX620_RANDOM_SEED gives one.
uint32_t seed_for(const std::string& example) {
    if (const char* given = std::getenv("MX620_RANDOM_SEED"); given != nullptr && *given != '\0') {
        return static_cast<uint32_t>(std::strtoul(given, nullptr, 0));
    }
    uint32_t h = 2166136261u;
    for (char c : example) {
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return h;
}

class RandomRunTest : public ScenarioTest, public ::testing::WithParamInterface<const char*> {
  protected:
    bool chance(int one_in) { return std::uniform_int_distribution<int>(1, one_in)(rng_) == 1; }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // The traffic: each line comes on now and then and goes off again after a few calls (line 0,
    // a detector the example holds occupied, for longer).
    void drive_traffic() {
        for (int line = 0; line < INPUT_LINES; ++line) {
            const bool on = (io_port_image[line / 8] & (1u << (line % 8))) != 0;
            if (!on && chance(90)) {
                set_input(line, true);
            } else if (on && chance(line == 0 ? 15 : 4)) {
                set_input(line, false);
            }
        }
    }

    std::mt19937 rng_;
};

TEST_P(RandomRunTest, LampTimesHoldAndNothingShutsDown) {
    const char* const example = GetParam();
    const uint32_t seed = seed_for(example);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (MX620_RANDOM_SEED=" + std::to_string(seed) +
                 " repeats this run)");
    rng_.seed(seed);
    host_hooks.fatal_error = [](const char*, const char*) { fatal_stops += 1; };
    load_and_start(example);
    ASSERT_FALSE(HasFatalFailure());
    LostRequests lost;

    int hand_overs = 0;
    int restarts = 0;
    int cuts = 0;
    int lamp_tests = 0;
    int busy = 0;             // calls until the next event may start
    int signals_off = 0;      // calls left with the signals switch off
    int app_stopped_for = 0;  // calls left before the stopped application restarts
    bool lamp_test_pressed = false;
    std::string events;  // what happened when, for a failure's message
    int shut_down_at = -1;
    for (int call = 0; call < RUN_CALLS; ++call) {
        drive_traffic();
        if (chance(150)) {
            lost.lose_next();
        }
        if (signals_off > 0 && --signals_off == 0) {
            manual_panel_set_option(1);
        }
        if (app_stopped_for > 0 && --app_stopped_for == 0) {
            restart();  // the application starts again and takes the streams back
        }
        if (busy > 0) {
            --busy;
        } else if (chance(300)) {
            switch (between(0, 3)) {
                case 0:
                    restart();
                    events += "call " + std::to_string(call) + ": restart\n";
                    restarts += 1;
                    busy = between(100, 600);
                    break;
                case 1:
                    if (hand_overs < MAX_HAND_OVERS) {
                        DBG[DBG_STOP_BYTE] = DBG_STOP_APPLICATION;
                        app_stopped_for = between(50, 600);
                        hand_overs += 1;
                        events += "call " + std::to_string(call) + ": application stopped for " +
                                  std::to_string(app_stopped_for) + " calls\n";
                        busy = app_stopped_for + between(900, 1500);
                    }
                    break;
                case 2:
                    manual_panel_set_option(0);
                    signals_off = between(1, 60);
                    cuts += 1;
                    events += "call " + std::to_string(call) + ": signals off for " +
                              std::to_string(signals_off) + " calls\n";
                    busy = signals_off + between(100, 600);
                    break;
                default:
                    const uint8_t keys[3] = {0, 0, LAMP_TEST_KEY};
                    manual_panel_set_inputs(keys);
                    a2p_ram.panel_lamp_test = 1;
                    lamp_test_pressed = true;
                    lamp_tests += 1;
                    events += "call " + std::to_string(call) + ": lamp test\n";
                    busy = between(200, 600);
                    break;
            }
        }
        step();
        if (DBG[DBG_STOP_BYTE] != 0) {
            DBG[DBG_STOP_BYTE] = 0;
        }
        if (lamp_test_pressed) {  // the button is let go after one call
            const uint8_t released[3] = {0, 0, 0};
            manual_panel_set_inputs(released);
            lamp_test_pressed = false;
        }
        if (shut_down_at < 0 && ((prim_status_record[ST_SHUTDOWN_FLAGS] & ~SHUTDOWN_LAMPS_OFF) != 0 ||
                                 FALMOD != 0 || fatal_stops != 0)) {
            shut_down_at = call;
            ADD_FAILURE() << "shut down at call " << call << ": flags 0x" << std::hex
                          << int(prim_status_record[ST_SHUTDOWN_FLAGS]) << std::dec << ", "
                          << log_warnings_and_errors(0);
        }
    }
    std::printf(
        "%s: seed %u, %d calls, %d restarts, %d hand-overs, %d lost requests, %d signals-switch "
        "cuts, %d lamp tests\n",
        example, seed, RUN_CALLS, restarts, hand_overs, lost.lost(), cuts, lamp_tests);
    EXPECT_EQ(joined(traffic_violations()), "") << events;
    EXPECT_EQ(shut_down_at, -1) << events;
}

INSTANTIATE_TEST_SUITE_P(Examples, RandomRunTest, every_example(), example_case_name);

}  // namespace
