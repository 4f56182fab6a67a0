// The primary's supervision of the application on the example junction, through both firmwares:
// the application stops while B is green and A is demanded, the primary notices the missed
// requests, takes the stream into its Reserve State and keeps it moving safely; after the
// application's restart its recovery takes the stream back.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;

class ReserveStateTest : public ScenarioTest {
  protected:
    // B green, A demanded; then the application is stopped by DBG byte 11 = 111.
    int stop_application_with_b_green() {
        set_input(DETECTOR_B, true);
        EXPECT_TRUE(step_until([] { return (p2a_block[P2A_PHASE_OUTPUT_CODE + B] & 0x10) != 0; }, 200));
        set_input(DETECTOR_B, false);
        set_input(DETECTOR_A, true);
        step(2);
        set_input(DETECTOR_A, false);
        DBG[11] = 111;
        step(1);
        EXPECT_EQ(app_is_stopped(), 1u);
        DBG[11] = 0;
        return static_cast<int>(ticks().size());
    }
    // Four entries within the latch window, the application restarted after each of the first
    // three; after the fourth it restarts into a recovery that waits for a manual reset.
    void latch_reserve_state() {
        for (int entry = 0; entry < 4; ++entry) {
            stop_application_with_b_green();
            step(10);
            ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0) << entry;
            if (entry < 3) {
                firmware_run_200ms(1);
                ASSERT_TRUE(step_until(
                    [] { return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) == 0; }, 2000))
                    << entry;
                step(50);
            }
        }
        ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_LATCHED, 0);
        firmware_run_200ms(1);
        step(100);
        ASSERT_EQ(handover_ram.control_state, APP_CTRL_STARTUP_WAIT) << "held until a manual reset";
    }
};

TEST_F(ReserveStateTest, StoppedApplicationIsTakenOverAndTheStreamKeepsMovingSafely) {
    load_and_start();
    const size_t log_from = read_log().size();
    const int stopped_at = stop_application_with_b_green();
    ASSERT_GE(find_log_line("Application stopped by DBG[11]:111 - reboot requested"), 0);
    // Weight and limit 10: the first missed period holds the streams, the second takes control.
    step(1);
    EXPECT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    EXPECT_EQ(p2a_block[P2A_PRIM_HELD], 0x01);
    step(1);
    EXPECT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    EXPECT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_UNEXPECTED, 0);
    EXPECT_EQ(p2a_block[P2A_PRIM_CONTROLLED], 0x01);
    const auto log = read_log();
    int missed = -1;
    int taken = -1;
    for (size_t i = log_from; i < log.size(); ++i) {
        if (missed < 0 && log[i].find("App messages missed!") != std::string::npos) {
            missed = static_cast<int>(i);
        }
        if (taken < 0 &&
            log[i].find("App stopped unexpectedly; Primary taking control") != std::string::npos) {
            taken = static_cast<int>(i);
        }
    }
    EXPECT_GE(missed, 0);
    EXPECT_GT(taken, missed);

    // The primary runs the stream itself: B's green ends through its amber and A is served.
    step(600);
    EXPECT_GE(first_tick_with_code(A, 0x10, stopped_at), 0) << "A never green in the Reserve State";
    EXPECT_EQ(joined(traffic_violations()), "");
    EXPECT_EQ(FLFLGS[2], 0);  // without ReserveOpt byte 0 an unexpected stop is no failure
}

TEST_F(ReserveStateTest, UnexpectedStopIsAFailureWhenConfigured) {
    load_and_start("example", "ReserveOpt 1 0*9");
    stop_application_with_b_green();
    step(3);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_LAMPS_OFF, SHUTDOWN_LAMPS_OFF);
    EXPECT_EQ(p2a_block[P2A_FLF2], FLF2_APP_FAILED);
    EXPECT_GE(find_log_line("FLF 2:210"), 0);
}

TEST_F(ReserveStateTest, RestartedApplicationTakesTheStreamBack) {
    load_and_start();
    stop_application_with_b_green();
    step(300);
    ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    firmware_run_200ms(1);
    ASSERT_GE(find_log_line("+++ Application Starting"), 0);
    EXPECT_TRUE(step_until([] { return handover_ram.control_state == APP_CTRL_RECOVERY_DONE; }, 1500))
        << "recovery state " << int(handover_ram.control_state);
    step(5);
    EXPECT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    EXPECT_GE(find_log_line("App taken control back from Primary"), 0);
    EXPECT_GE(find_log_line("Control passed from Primary CPU to Application"), 0);
    EXPECT_EQ(app_is_stopped(), 0u);
    // Back under the application, a demand for B is served again.
    const int from = static_cast<int>(ticks().size());
    set_input(DETECTOR_B, true);
    step(2);
    set_input(DETECTOR_B, false);
    step(300);
    EXPECT_GE(first_tick_with_code(B, 0x10, from), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A red lamp fault on A whose RLMIFZ inhibits A and B leaves the primary's fixed time (stages 0 and
// 1 in turn) no stage to move to: "LMUSTG prevents all moves" and the stream drops out of fixed
// time. The fault comes while the application runs; when the primary takes control after the
// application stops, the dropped-out stream is FLF 2:211 and the signals go off. The application's
// confirmed red lamp fault is written into its fault data, where its red lamp monitoring (not part
// of this test) leaves it.
TEST_F(ReserveStateTest, RedLampInhibitingEveryStageInTheReserveStateIsFlf2_211) {
    load_and_start("example", "RLMIFZ u32:0x3\nNXTFIX 1 0 0");
    step(20);
    constexpr int FLDATA_RLM_CODES = 83;  // a 2-bit code per phase; bit 1: inhibit
    FLDATA_H[FLDATA_RLM_CODES] = 0x02;    // phase A
    step(5);
    DBG[11] = 111;
    step(1);
    ASSERT_EQ(app_is_stopped(), 1u);
    DBG[11] = 0;
    ASSERT_TRUE(step_until([] { return p2a_block[P2A_FLF2] != 0; }, 600));
    EXPECT_EQ(p2a_block[P2A_FLF2], 211);
    EXPECT_GE(find_log_line("LMUSTG prevents all moves from stage"), 0);
    EXPECT_GE(find_log_line("FailureModePrimLog( 0x02 , FLF 2:211 )"), 0);
    step(2);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_LAMPS_OFF, 0);
    EXPECT_FALSE(last().lamp_supply_on);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The status window's Reserve command: the primary acknowledges the request once the stream stands
// in a stage, the application stops itself, and the primary takes the streams as expected.
TEST_F(ReserveStateTest, RequestedReserveStateIsEnteredAsExpected) {
    load_and_start();
    step(50);
    reserve_state_request();
    EXPECT_EQ(reserve_state_is_requested(), 1);
    ASSERT_TRUE(step_until([] { return app_is_stopped() != 0; }, 20));
    EXPECT_GE(find_log_line("Reserve State entry requested"), 0);
    EXPECT_GE(find_log_line("PRIM_CTRL_APP_REQ_ACK = TRUE (Primary acknowledged request for Reserve State)"),
              0);
    EXPECT_GE(find_log_line("Passing control from Application to Primary CPU - reboot requested"), 0);
    step(3);
    EXPECT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    EXPECT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_UNEXPECTED, 0);
    EXPECT_GE(find_log_line("App stopped as expected; Primary taking control"), 0);
    EXPECT_LT(find_log_line("App stopped unexpectedly"), 0);
}

// A fourth entry within the latch window latches the Reserve State; the recovery then waits for a
// manual reset.
TEST_F(ReserveStateTest, FourthEntryLatches) {
    load_and_start();
    ASSERT_NO_FATAL_FAILURE(latch_reserve_state());
    EXPECT_GE(find_log_line("4th Entry; Latched."), 0);
    EXPECT_GE(find_log_line("Manual reset required to exit the Reserve State."), 0);
    manual_reset_request();
    ASSERT_TRUE(step_until([] { return handover_ram.control_state != APP_CTRL_STARTUP_WAIT; }, 50));
    EXPECT_GE(find_log_line("Reserve State Latch reset by App"), 0);
    EXPECT_GE(find_log_line("Manual reset received (by Application)."), 0);
}

// RFL=1 typed on the handset gives the latched Reserve State its manual reset: the application
// asks the primary to reset its latch, and the recovery takes the stream back.
TEST_F(ReserveStateTest, RflGivesTheLatchedReserveStateItsManualReset) {
    load_and_start("example", "PME_CODE 123");
    ASSERT_NO_FATAL_FAILURE(latch_reserve_state());
    ASSERT_LT(find_log_line("Manual reset requested."), 0);
    type_handset("PME=123\r");  // the access code, then the reset
    type_handset("RFL=1\r");
    ASSERT_TRUE(step_until([] { return handover_ram.control_state != APP_CTRL_STARTUP_WAIT; }, 20))
        << "the recovery never left its wait";
    EXPECT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_LATCHED, 0);
    EXPECT_GE(find_log_line("Manual reset requested."), 0);
    EXPECT_GE(find_log_line("Reserve State Latch reset by App"), 0);
    EXPECT_GE(find_log_line("Manual reset received (by Application)."), 0);
    step(2);
    EXPECT_EQ(handover_ram.control_state, APP_CTRL_RECOVERY) << "the recovery takes the stream back";
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
