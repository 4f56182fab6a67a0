// The application's texts about the primary's lamp supervision on the example junction, each made to
// happen through both firmwares and the drive simulation's fault injection: the not-on and
// stuck-on details of a correspondence fault, the peak of the correspondence
// confirmation count, and the lamps shown before a shutdown.
#include <string>

#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr uint8_t COLOUR_RED = 0;
constexpr uint8_t COLOUR_AMBER = 1;
constexpr uint8_t COLOUR_GREEN = 2;
constexpr uint8_t KIND_FORCED_ON = 1;
constexpr uint8_t KIND_LAMP_FAILED = 2;

class PrimaryReplyTextsTest : public ScenarioTest {
  protected:
    int lines(const std::string& text) { return count_log_lines_containing(text); }
    bool shut_down() const { return prim_status_record[ST_SHUTDOWN_FLAGS] != 0; }
};

// A red lamp of A lit beside its green: the supervised correspondence shuts the junction down; the
// red is reported stuck on, and the lamps shown before the shutdown are logged.
TEST_F(PrimaryReplyTextsTest, StuckOnRedIsReportedWithTheLampsBeforeTheShutdown) {
    load_and_start();
    ASSERT_GE(until_steady_green(A, 300), 0);
    step(2);
    ASSERT_EQ(last().lamps[B], LAMP_RED);
    PHP_Sim_set_lamp_fault(A, COLOUR_RED, KIND_FORCED_ON, 1);
    ASSERT_TRUE(step_until([this] { return shut_down(); }, 20));
    step(2);
    EXPECT_EQ(lines("Major Correspondence Fault logged by Primary (FLF 3:255)"), 1);
    EXPECT_EQ(lines("E(CtlrPhaseDriver): Phase A------------------------------- Correspondence Faults - Red "
                    "- Stuck On"),
              1);
    EXPECT_EQ(lines("- Not On"), 0);
    EXPECT_EQ(cor_flt_StkOn[COLOUR_RED], 1u << A);
    EXPECT_EQ(lines("N(CtlrStreamInfo): Phase A------------------------------- at Green prior to shutdown"),
              1);
    EXPECT_EQ(lines("N(CtlrStreamInfo): Phase -BC----------------------------- at Red prior to shutdown"), 1);
    EXPECT_EQ(lines("at Amber prior to shutdown"), 0);
    step(50);
    EXPECT_EQ(lines("prior to shutdown"), 2) << "logged once per shutdown";
}

// A green lamp of A that fails while it is driven is reported not on.
TEST_F(PrimaryReplyTextsTest, FailedGreenIsReportedNotOn) {
    load_and_start();
    ASSERT_GE(until_steady_green(A, 300), 0);
    PHP_Sim_set_lamp_fault(A, COLOUR_GREEN, KIND_LAMP_FAILED, 1);
    ASSERT_TRUE(step_until([this] { return shut_down(); }, 20));
    step(2);
    EXPECT_EQ(lines("Phase A------------------------------- Correspondence Faults - Green - Not On"), 1);
    EXPECT_EQ(lines("- Stuck On"), 0);
}

// A monitored red (its correspondence watched, not supervised) that fails is a minor fault: the
// junction runs on and the red is reported not on.
TEST_F(PrimaryReplyTextsTest, MinorFaultOfAMonitoredRedIsReportedNotOn) {
    // The safety-data checksum covers the correspondence masks.
    load_and_start("example", "CORRED u32:0x0\nCORRED_M u32:0x7\nsafety_data_checksum u32:0x981FA5E4\n");
    ASSERT_GE(until_steady_green(A, 300), 0) << log_warnings_and_errors(0);
    PHP_Sim_set_lamp_fault(B, COLOUR_RED, KIND_LAMP_FAILED, 1);
    ASSERT_TRUE(step_until(
        [this] { return lines("Minor Correspondence Fault logged by Primary (FLF 3:255)") == 1; }, 100));
    step(2);
    EXPECT_FALSE(shut_down());
    EXPECT_EQ(lines("Phase -B------------------------------ Correspondence Faults - Red - Not On"), 1);
    EXPECT_EQ(cor_flt_NotOn[COLOUR_RED], 1u << B);
    EXPECT_EQ(lines("Correspondence Stuck On/Not On indications cleared"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A green of B that flickers on for two readings and goes out again raises the correspondence
// confirmation count above INCSIZ without confirming a fault: its peak is logged as it falls.
TEST_F(PrimaryReplyTextsTest, PeakOfTheConfirmationCountIsLoggedOnce) {
    load_and_start();
    ASSERT_GE(until_steady_green(A, 300), 0);
    step(2);
    PHP_Sim_set_lamp_fault(B, COLOUR_RED, KIND_LAMP_FAILED, 1);
    step(1);
    PHP_Sim_set_lamp_fault(B, COLOUR_RED, KIND_LAMP_FAILED, 0);
    step(30);
    EXPECT_FALSE(shut_down());
    EXPECT_EQ(lines("I(CtlrPhaseDriver): Correspondence confirmation count reached"), 1);
    step(200);
    EXPECT_EQ(lines("Correspondence confirmation count reached"), 1) << "one peak, one line";
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
