// Lamp sequencing and the phase driver on the example junction, run by the whole firmware: the
// start-up into the first stage, a termination and the next green with its intergreen, and a
// healthy run without conflicting greens.
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;

uint8_t output(int p) {
    return p2a_block[P2A_PHASE_OUTPUT_CODE + p];
}

uint8_t klass(int p) {
    return p2a_block[P2A_PHASE_CLASS + p];
}

class ExampleLampsTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
        start_like_host();
        manual_panel_set_option(1);  // the manual panel window opens with its signals switch on
    }
    // Runs calls until the stream's start-up is complete; the number of calls after "Go sent".
    static int run_to_start_up_complete() {
        int go_call = -1;
        for (int call = 0; call < 200; ++call) {
            run_calls(1);
            if (go_call < 0 && find_log_line("Go sent; start-up begins") >= 0) {
                go_call = call;
            }
            if ((p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0) {
                return go_call < 0 ? -1 : call - go_call;
            }
        }
        return -1;
    }
};

TEST_F(ExampleLampsTest, StartUpTakesTheStreamIntoItsFirstStage) {
    const int calls = run_to_start_up_complete();
    // From all red every phase holds red for the starting intergreen (SIGTME); then the start-up
    // phase A needs no intergreen: its red and amber (2 s), then green.
    const int starting = 5 * SIGTME + 10;
    ASSERT_GE(calls, starting);
    EXPECT_LE(calls, starting + 3);
    EXPECT_EQ(p2a_block[P2A_STARTUP_STATE], SUPT_RUNNING);
    EXPECT_EQ(output(A), OUT_GREEN);
    EXPECT_EQ(klass(A), CLASS_ROW);
    for (int p : {B, C}) {
        EXPECT_EQ(output(p), OUT_RED) << p;
        EXPECT_EQ(klass(p), CLASS_STOPPED) << p;
    }
    run_calls(1);
    EXPECT_TRUE(lamp_output_bit(A, 2));
    EXPECT_FALSE(lamp_output_bit(A, 0));
    EXPECT_TRUE(lamp_output_bit(B, 0));
    EXPECT_TRUE(lamp_output_bit(C, 0));
    EXPECT_EQ(phdrv_all_greens, 1u << A);
    EXPECT_EQ(prim_status_record[ST_SIGNALS_WANTED], 255);
}

// A terminates (as movement implementation would order it); B is asked for green and may start.
TEST_F(ExampleLampsTest, TerminationThenNextGreenAfterItsIntergreen) {
    ASSERT_GT(run_to_start_up_complete(), 0);
    run_calls(5);
    p2a_block[P2A_PHASE_EVENT + A] |= EV_TERMINATE;
    std::vector<uint8_t> a_outputs;
    std::vector<uint8_t> b_outputs;
    for (int call = 0; call < 60; ++call) {
        // What movement implementation keeps up for a move to stage 1 (B): the target stage, B's
        // green request and its green-type eligibility.
        p2a_block[P2A_TO_STAGE] = 1;
        p2a_block[P2A_PHASE_EVENT + B] |= call == 0 ? EV_GREEN_REQUEST : 0;
        p2a_block[124] = 1u << B;
        run_calls(1);
        a_outputs.push_back(output(A));
        b_outputs.push_back(output(B));
        ASSERT_EQ(phdrv_conflict_mask, 0u);
    }
    auto first = [](const std::vector<uint8_t>& v, uint8_t code) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == code) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int amber = first(a_outputs, OUT_AMBER);
    const int red = first(a_outputs, OUT_RED);
    const int red_amber = first(b_outputs, OUT_RED | OUT_AMBER);
    const int green = first(b_outputs, OUT_GREEN);
    ASSERT_EQ(amber, 0);
    EXPECT_EQ(red - amber, 15);  // 3 s of amber
    // The intergreen A to B is 5 s from the end of A's green, of which B's 2 s of red and amber
    // are the end: B's red and amber start 3 s after A's termination, its green 5 s after.
    EXPECT_GE(red_amber, 15);
    EXPECT_LE(red_amber, 17);
    EXPECT_EQ(green - red_amber, 10);
    EXPECT_EQ(output(A), OUT_RED);
    EXPECT_EQ(output(C), OUT_RED);
}

TEST_F(ExampleLampsTest, HealthyRunLogsNothingFromThePrimaryAndDrivesNoConflict) {
    const size_t from = read_log().size();
    for (int call = 0; call < 3000; ++call) {
        run_calls(1);
        ASSERT_EQ(phdrv_conflict_mask, 0u) << call;
        if (call >= 40 + 5 * SIGTME) {
            ASSERT_EQ(phdrv_all_greens, 1u << A) << call;  // no moves yet: the stream rests in stage 0
        }
    }
    const auto lines = read_log();
    for (size_t i = from; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find(" W("), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find(" E("), std::string::npos) << lines[i];
    }
    EXPECT_EQ(p2a_block[P2A_STARTUP_COMPLETE] & 0x01, 0x01);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_last_200ms_step_count, 15);
}

}  // namespace

// The emulator ticks the panel's signals switch when it creates the panel, before the first start;
// the start's re-initialisation of the primary keeps the switch's position.
TEST_F(FirmwareTest, SignalsSwitchSetBeforeTheFirstStartIsKept) {
    ASSERT_TRUE(config_load(example_config_path().c_str()));
    manual_panel_set_option(1);
    start_like_host();
    run_calls(40 + 5 * SIGTME);  // the start-up, with its starting intergreen
    EXPECT_EQ(count_log_lines_containing("Go sent; start-up begins"), 1);
    EXPECT_NE(p2a_block[P2A_STARTUP_COMPLETE] & 0x01, 0);
}
