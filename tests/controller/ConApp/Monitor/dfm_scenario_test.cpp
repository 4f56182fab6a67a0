// Detector fault monitoring on the example junction run by the whole firmware pair: a detector
// stuck on or stuck off longer than its group's limit is faulty (FLF 12, the rolling-log line) and
// is read forced as configured; the handset accepts and resets the faults and shows them; the
// kerbside detector test finds a kerbside detector that does not answer its test pulse; and a
// junction with normal traffic runs with no detector fault.
#include <functional>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConPrim/Data/prim_link.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;
constexpr int KERBSIDE_C = 3;
constexpr int KERBSIDE_TEST_OUTPUT = 88;  // port 11, made an output port
constexpr int CALLS_PER_SECOND = 5;
constexpr int CALLS_PER_MINUTE = 60 * CALLS_PER_SECOND;
constexpr uint32_t PHASE_B = 0x2;
constexpr int FLF_DFM = 12;

// Lines 0-2 are monitored in DFM group 0: stuck active after 2 minutes, stuck inactive after 1
// hour. A faulty detector of A reads inactive (its bit of DFA0ALL clear), a faulty detector of B
// reads active (its bit of DFA1ALL set). The kerbside detector of C (line 3) is tested every 10 s
// with a 300 ms pulse on line 88, sampled at test steps 1 and 2; a failure holds an error count
// of 2.
const std::string DFM_VARIANT = R"(
PME_CODE 123
373 0xF0 0xFF*30                # NODFMALL: lines 0-3 are watched
DFMGRP 0 0 0 0 8*244            # in DFM group 0
DFMATME 2 255*31                # group 0, time set 0: active for 2 minutes at most
DFMITME 1 255*31                # and inactive for 1 hour at most
374 0xFE 0xFF*30                # DFA0ALL: a faulty line 0 reads inactive
375 0x02 0x00*30                # DFA1ALL: a faulty line 1 reads active
OPPRT u32:0x800                 # port 11 drives outputs
KSTCFG 88 10 2 15 1 2           # kerbside test: line 88, every 10 s, error count 2, 300 ms, steps 1 and 2
KBSINP 248*8 3 248*119          # phase C's kerbside detector is line 3
)";

bool line_bit(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1) != 0;
}

class DfmScenarioTest : public ScenarioTest {
  protected:
    // The start as load_and_start's, with C's kerbside detector answering the test pulse from the
    // start: the first test comes ten seconds in, inside the start-up.
    void SetUp() override {
        ScenarioTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(load_example("example", DFM_VARIANT));
        start();
        ASSERT_TRUE(run_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300))
            << "the stream's start-up did not complete";
        calls_ = 0;
    }

    // Runs n calls. The kerbside detector of C sees the test pulse while it answers; with traffic,
    // a vehicle crosses A's detector and a pedestrian presses C's button every 30 s, and with B's
    // traffic a vehicle crosses B's detector 15 s later.
    void run(int n) {
        for (int k = 0; k < n; ++k) {
            run_one();
        }
    }
    // Runs until done() holds after a call (true), or max_calls have run (false).
    bool run_until(const std::function<bool()>& done, int max_calls) {
        for (int k = 0; k < max_calls; ++k) {
            run_one();
            if (done()) {
                return true;
            }
        }
        return false;
    }
    void run_one() {
        constexpr int period = 30 * CALLS_PER_SECOND;
        if (traffic_) {
            set_input(DETECTOR_A, calls_ % period < 2);
            set_input(PUSH_BUTTON_C, calls_ % period < 2);
        }
        if (traffic_b_) {
            set_input(DETECTOR_B, (calls_ + period / 2) % period < 2);
        }
        set_input(KERBSIDE_C, kerbside_answers_ && line_bit(io_port_image, KERBSIDE_TEST_OUTPUT));
        step(1);
        ++calls_;
    }

    static bool faulty(int line) { return line_bit(DFMLOG, line); }
    static bool reads_active(int line) { return line_bit(port_active_bits, line); }

    bool kerbside_answers_ = true;
    bool traffic_ = false;
    bool traffic_b_ = false;
    int calls_ = 0;
};

TEST_F(DfmScenarioTest, HealthyJunctionWithTrafficRaisesNoDetectorFault) {
    // Seventy minutes of traffic: every monitored line changes well inside its limits.
    traffic_ = true;
    traffic_b_ = true;
    run(70 * CALLS_PER_MINUTE);
    EXPECT_EQ(FLFLGS_H[FLF_DFM], 0);
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        EXPECT_FALSE(faulty(line)) << "line " << line;
    }
    EXPECT_EQ(count_log_lines_containing("DFM L"), 0);
    EXPECT_EQ(count_log_lines_containing("FLF "), 0) << "no fault at all";
    EXPECT_GT(greens_started(1), 100) << "B was served";
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(DfmScenarioTest, StuckOnDetectorIsFaultyAfterItsLimitReadsInactiveAndIsAcceptedAndReset) {
    set_input(DETECTOR_A, true);
    run(CALLS_PER_MINUTE - 5);
    EXPECT_FALSE(faulty(DETECTOR_A)) << "not yet 2 minutes";
    ASSERT_TRUE(run_until([] { return line_bit(DFMLOG, DETECTOR_A); }, CALLS_PER_MINUTE + 10));
    EXPECT_EQ(FLFLGS[FLF_DFM], 255);
    run(1);
    EXPECT_EQ(FLFLGS_H[FLF_DFM], 255);
    EXPECT_EQ(count_log_lines_containing("DFM L0 active for 2 minute(s)"), 1);
    EXPECT_FALSE(reads_active(DETECTOR_A)) << "the stuck detector is read inactive";
    EXPECT_TRUE(line_bit(io_port_image, DETECTOR_A)) << "while its input is on";
    EXPECT_EQ(dfm_unaccepted_groups, 0x01);
    EXPECT_EQ(controller_status_word[0] & 0x01, 0x01);

    // The handset shows it and accepts it: the group indication goes, the fault stays.
    type_handset("PME=123\r");
    EXPECT_EQ(type_handset("DSF 0\r"), "\r\nDSF 0:1\r");
    EXPECT_EQ(type_handset("DSF 1\r"), "\r\nDSF END OF LOG\r");
    type_handset("ADF=1\r");
    run(1);
    EXPECT_EQ(dfm_unaccepted_groups, 0);
    EXPECT_EQ(controller_status_word[0] & 0x01, 0);
    EXPECT_TRUE(line_bit(DFMACP, DETECTOR_A));
    EXPECT_TRUE(faulty(DETECTOR_A));

    // A reset leaves a detector that is still stuck faulty.
    type_handset("RDF=1\r");
    run(2);
    EXPECT_TRUE(faulty(DETECTOR_A));
    EXPECT_EQ(FLFLGS[FLF_DFM], 255);

    // Once it has changed, the next reset clears it.
    set_input(DETECTOR_A, false);
    run(3);
    EXPECT_EQ(count_log_lines_containing("DFM L0 changed"), 1);
    EXPECT_TRUE(faulty(DETECTOR_A)) << "a change alone clears nothing";
    type_handset("RDF=1\r");
    run(2);
    EXPECT_FALSE(faulty(DETECTOR_A));
    EXPECT_EQ(FLFLGS[FLF_DFM], 0);
    EXPECT_EQ(FLFLGS_H[FLF_DFM], 0);
    EXPECT_EQ(count_log_lines_containing("DFM L0 clear"), 1);
    EXPECT_FALSE(line_bit(DFMACP, DETECTOR_A));
    set_input(DETECTOR_A, true);
    run(2);
    EXPECT_TRUE(reads_active(DETECTOR_A)) << "read as it is again";
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(DfmScenarioTest, StuckOffDetectorIsFaultyAfterItsLimitAndDemandsItsPhase) {
    // A and C keep working; B's detector never comes on.
    traffic_ = true;
    run(55 * CALLS_PER_MINUTE);
    EXPECT_FALSE(faulty(DETECTOR_B)) << "not yet an hour";
    EXPECT_EQ(greens_started(1), 0) << "nothing demanded B";
    ASSERT_TRUE(run_until([] { return line_bit(DFMLOG, DETECTOR_B); }, 6 * CALLS_PER_MINUTE));
    ASSERT_TRUE(faulty(DETECTOR_B));
    EXPECT_EQ(count_log_lines_containing("DFM L1 inactive for 1 hour(s)"), 1);
    EXPECT_EQ(FLFLGS[FLF_DFM], 255);
    EXPECT_FALSE(faulty(DETECTOR_A));
    EXPECT_FALSE(faulty(PUSH_BUTTON_C));
    run(2);
    EXPECT_TRUE(reads_active(DETECTOR_B)) << "the dead detector is read active";
    EXPECT_FALSE(line_bit(io_port_image, DETECTOR_B));
    run(60 * CALLS_PER_SECOND);
    EXPECT_GT(greens_started(1), 0) << "so B is served without a vehicle seen";
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(DfmScenarioTest, KerbsideDetectorThatMissesTheTestPulseIsFaultyUntilItPassesAgain) {
    run(30 * CALLS_PER_SECOND);
    EXPECT_FALSE(faulty(KERBSIDE_C)) << "it answered the tests so far";
    EXPECT_EQ(count_log_lines_containing("DFM L3"), 0);

    kerbside_answers_ = false;
    run(11 * CALLS_PER_SECOND);
    ASSERT_TRUE(faulty(KERBSIDE_C));
    EXPECT_EQ(KSTERR[KERBSIDE_C], 2);
    EXPECT_EQ(FLFLGS[FLF_DFM], 255);
    EXPECT_EQ(count_log_lines_containing("DFM L3 kerbside fault"), 1);

    // It answers again: after one passed test it counts down, after the second it has passed,
    // and a reset then clears it.
    kerbside_answers_ = true;
    run(11 * CALLS_PER_SECOND);
    EXPECT_EQ(KSTERR[KERBSIDE_C], 1);
    run(10 * CALLS_PER_SECOND);
    EXPECT_EQ(KSTERR[KERBSIDE_C], 0);
    EXPECT_EQ(count_log_lines_containing("DFM L3 kerbside passed"), 1);
    EXPECT_TRUE(faulty(KERBSIDE_C)) << "until it is reset";
    type_handset("PME=123\r");
    type_handset("RDF=1\r");
    run(2);
    EXPECT_FALSE(faulty(KERBSIDE_C));
    EXPECT_EQ(count_log_lines_containing("DFM L3 kerbside cleared"), 1);
    EXPECT_EQ(FLFLGS[FLF_DFM], 0);
}

// DET and DFA store both state arrays of a line through item access and show the line's state.
TEST_F(DfmScenarioTest, DetAndDfaStoreBothStateArraysOfALine) {
    struct store_case {
        const char* store;
        const uint8_t* first;
        const uint8_t* second;
        int line;
        bool a;
        bool b;
        const char* shown;
    };
    const store_case cases[] = {
        {"DET 5=0\r", HSFI0, HSFI1, 5, false, false, "DET 5 :0"},
        {"DET 5=1\r", HSFI0, HSFI1, 5, true, true, "DET 5 :1"},
        {"DET 5=2\r", HSFI0, HSFI1, 5, true, false, "DET 5 :2"},
        {"DFA 9=0\r", DFA0ALL, DFA1ALL, 9, false, false, "DFA 9 :0"},
        {"DFA 9=1\r", DFA0ALL, DFA1ALL, 9, true, true, "DFA 9 :1"},
        {"DFA 9=2\r", DFA0ALL, DFA1ALL, 9, true, false, "DFA 9 :2"},
    };
    type_handset("PME=123\r");
    for (const store_case& c : cases) {
        SCOPED_TRACE(c.store);
        type_handset(c.store);
        run(3);
        EXPECT_EQ(line_bit(c.first, c.line), c.a);
        EXPECT_EQ(line_bit(c.second, c.line), c.b);
        EXPECT_EQ(line_bit(c.first, c.line + 1), true) << "its neighbour kept";
        const std::string query = std::string(c.store, 5) + "\r";
        EXPECT_EQ(type_handset(query), std::string("\r\n") + c.shown + "\r");
    }
    type_handset("DET 5=1\r");
    type_handset("DET 0=99\r");
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        ASSERT_TRUE(line_bit(HSFI0, line) && !line_bit(HSFI1, line)) << "line " << line;
    }
    EXPECT_EQ(type_handset("DFA 9=99\r"), "\r\nDFA 9=99*R\r\n");
    EXPECT_EQ(type_handset("DET 5=3\r"), "\r\nDET 5=3*R\r\n");
}

}  // namespace
