// The application's texts about the primary's lamp supervision on the example junction, each made to
// happen through both firmwares and the drive simulation's fault injection: the not-on and
// stuck-on details of a correspondence fault and their clearing by the fault log reset, the peak
// of the correspondence confirmation count, and the lamps shown before a shutdown.
#include <ostream>
#include <string>
#include <vector>

#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/primary_reply.h"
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

constexpr const char* MINOR_LOGGED = "Minor Correspondence Fault logged by Primary (FLF 3:255)";
constexpr const char* B_RED_NOT_ON =
    "Phase -B------------------------------ Correspondence Faults - Red - Not On";
constexpr const char* CLEARED = "N(CtlrPhaseDriver): Correspondence Stuck On/Not On indications cleared";
// The example with its reds monitored only, not supervised (the safety-data checksum covers the
// correspondence masks), and the handset's access code.
constexpr const char* MONITORED_REDS =
    "CORRED u32:0x0\nCORRED_M u32:0x7\nsafety_data_checksum u32:0x981FA5E4\nPME_CODE 123\n";

class PrimaryReplyTextsTest : public ScenarioTest {
  protected:
    int lines(const std::string& text) { return count_log_lines_containing(text); }
    bool shut_down() const { return prim_status_record[ST_SHUTDOWN_FLAGS] != 0; }
    // B's red lamp fails while A has right of way: the monitored correspondence confirms it.
    void fail_the_red_of_b() {
        ASSERT_GE(until_steady_green(A, 300), 0) << log_warnings_and_errors(0);
        PHP_Sim_set_lamp_fault(B, COLOUR_RED, KIND_LAMP_FAILED, 1);
        ASSERT_TRUE(step_until([this] { return lines(MINOR_LOGGED) == 1; }, 100));
        step(2);
        ASSERT_EQ(lines(B_RED_NOT_ON), 1);
        ASSERT_EQ(cor_flt_NotOn[COLOUR_RED], 1u << B);
    }
    // The red phases the primary holds failed: in its reply (the minor correspondence masks), in
    // its latched failure words, and as the application accumulated them.
    static uint32_t reported_red() { return p2a_block_word(P2A_MINOR_CORRESPONDENCE); }
    static uint32_t latched_red() {
        const uint8_t* w = prim_status_record + ST_FAILURE_COUNTERS;
        return static_cast<uint32_t>(w[0] | w[1] << 8 | w[2] << 16) | static_cast<uint32_t>(w[3]) << 24;
    }
    static uint32_t accumulated_red() { return primary_minor_correspondence()[COLOUR_RED]; }
    // Index of the last log line that contains text, or -1.
    static int last_log_line(const std::string& text) {
        const std::vector<std::string> log = read_log();
        for (size_t i = log.size(); i-- > 0;) {
            if (log[i].find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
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
    load_and_start("example", MONITORED_REDS);
    ASSERT_NO_FATAL_FAILURE(fail_the_red_of_b());
    EXPECT_FALSE(shut_down());
    EXPECT_EQ(reported_red(), 1u << B);
    EXPECT_EQ(latched_red(), 1u << B);
    EXPECT_EQ(lines("Correspondence Stuck On/Not On indications cleared"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The failed monitored red stays latched in the primary, repaired or not, until the user resets
// the fault log (RFL=1 on the handset): the primary then forgets it, and the application clears
// the kept details with one line. A lamp repaired before the reset stays clear; one that still
// fails is found again and reported not on again.
struct reset_case_T {
    const char* name;
    bool repaired;
};
void PrintTo(const reset_case_T& c, std::ostream* os) {
    *os << c.name;
}
class MinorFaultResetTest : public PrimaryReplyTextsTest,
                            public ::testing::WithParamInterface<reset_case_T> {};

TEST_P(MinorFaultResetTest, FaultLogResetClearsTheKeptDetailsOnce) {
    const reset_case_T& c = GetParam();
    load_and_start("example", MONITORED_REDS);
    ASSERT_NO_FATAL_FAILURE(fail_the_red_of_b());
    if (c.repaired) {
        PHP_Sim_set_lamp_fault(B, COLOUR_RED, KIND_LAMP_FAILED, 0);
    }
    step(50);
    EXPECT_EQ(lines(CLEARED), 0) << "a repair alone clears no latched failure";
    EXPECT_EQ(reported_red(), 1u << B);
    EXPECT_EQ(cor_flt_NotOn[COLOUR_RED], 1u << B);

    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    ASSERT_TRUE(step_until([this] { return lines(CLEARED) != 0; }, 5)) << "the reset cleared nothing";
    step();
    EXPECT_EQ(lines("RFL=1 - Request sent to Primary to clear correspondence faults (FLF3)"), 1);
    EXPECT_EQ(lines("Minor Correspondence Fault cleared (FLF 3:0)"), 1);
    const int cleared_at = find_log_line(CLEARED);
    if (c.repaired) {
        EXPECT_EQ(cor_flt_NotOn[COLOUR_RED], 0u);
        EXPECT_EQ(reported_red(), 0u);
        EXPECT_EQ(latched_red(), 0u);
        EXPECT_EQ(accumulated_red(), 0u);
    }

    step(100);
    EXPECT_EQ(lines(CLEARED), 1) << "one reset, one line";
    EXPECT_EQ(lines("- Stuck On"), 0) << "a failed red is no stuck-on lamp";
    EXPECT_EQ(cor_flt_StkOn[COLOUR_RED], 0u);
    if (c.repaired) {
        EXPECT_EQ(lines(MINOR_LOGGED), 1);
        EXPECT_EQ(lines(B_RED_NOT_ON), 1);
        EXPECT_EQ(cor_flt_NotOn[COLOUR_RED], 0u);
        EXPECT_EQ(reported_red(), 0u);
        EXPECT_EQ(latched_red(), 0u);
        EXPECT_EQ(accumulated_red(), 0u);
    } else {
        EXPECT_EQ(lines(MINOR_LOGGED), 2) << "the red that still fails is found again";
        EXPECT_EQ(lines(B_RED_NOT_ON), 2);
        EXPECT_GT(last_log_line(B_RED_NOT_ON), cleared_at) << "found again after the reset";
        EXPECT_EQ(cor_flt_NotOn[COLOUR_RED], 1u << B);
        EXPECT_EQ(reported_red(), 1u << B);
        EXPECT_EQ(latched_red(), 1u << B);
    }
    EXPECT_FALSE(shut_down());
    EXPECT_EQ(joined(traffic_violations()), "");
}

const reset_case_T reset_cases[] = {
    {"repaired", true},
    {"still_failed", false},
};
INSTANTIATE_TEST_SUITE_P(Rfl, MinorFaultResetTest, ::testing::ValuesIn(reset_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The primary keeps its failed phases in the backup failure record: after a restart of both
// processors it reports the red of B failed at once, although the simulation starts with sound
// lamps, and the application reports it again; only the fault log reset clears it.
TEST_F(PrimaryReplyTextsTest, RestartKeepsTheFailedRedOfAMinorFault) {
    load_and_start("example", MONITORED_REDS);
    ASSERT_NO_FATAL_FAILURE(fail_the_red_of_b());
    restart();
    EXPECT_EQ(cor_flt_NotOn[COLOUR_RED], 0u) << "the application's details go with its start";
    EXPECT_EQ(reported_red(), 1u << B);
    ASSERT_TRUE(step_until([this] { return lines(MINOR_LOGGED) == 2; }, 400))
        << "the kept failure was not reported again";
    step(2);
    EXPECT_EQ(lines(B_RED_NOT_ON), 2);
    EXPECT_EQ(cor_flt_NotOn[COLOUR_RED], 1u << B);
    EXPECT_EQ(lines(CLEARED), 0);
    step(100);
    EXPECT_EQ(reported_red(), 1u << B) << "a sound lamp does not clear a latched failure";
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
