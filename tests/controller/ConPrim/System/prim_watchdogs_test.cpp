// The primary's watchdogs, configuration checksum step, failure-mode log and soft errors: alone on
// the primary, and on the example junction run by the whole firmware.
#include "ConPrim/System/prim_watchdogs.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

// The fatal hook's recorder: it returns, so the test goes on after the stop.
struct fatal_call_T {
    std::string text;
    std::string caption;
};
// Shared by the tests in the process, so SetUp empties it before each one; otherwise a stop
// recorded by an earlier test would be counted in the next.
std::vector<fatal_call_T> fatal_calls;

// Both pointers are copied into strings, so the record does not depend on how long the caller's
// text buffers live.
void record_fatal(const char* text, const char* caption) {
    fatal_calls.push_back({text, caption});
}

class PrimWatchdogsTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        fatal_calls.clear();
        host_hooks.fatal_error = record_fatal;
    }
};

// Lines no healthy run may log.
const char* const FAULT_TEXTS[] = {"WDT20R_prim", "FailureModePrimLog", "SOFT_ERROR_prim",
                                   "A problem has been detected", "Attempt to use 'cm' data"};

// Adds the loaded example configuration and a running firmware pair to the recorder. Tests that
// call the primary's routines directly use the plain base fixture instead.
class ExampleWatchdogsTest : public PrimWatchdogsTest {
  protected:
    void SetUp() override {
        PrimWatchdogsTest::SetUp();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
        start_like_host();
        manual_panel_set_option(1);  // the manual panel window opens with its signals switch on
    }
    // Runs calls until the stream has started and the primary's modules run.
    static void run_to_running() {
        // Bit 0 of the start-up byte ends the wait. The limit of 200 calls keeps a start that
        // never completes from hanging the test; the assertions below then report it.
        for (int call = 0; call < 200 && (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) == 0; ++call) {
            run_calls(1);
        }
        ASSERT_NE(p2a_block[P2A_STARTUP_COMPLETE] & 0x01, 0);
        ASSERT_TRUE(AppStarted());
    }
};

TEST_F(ExampleWatchdogsTest, HealthyRunNeverTrips) {
    run_calls(3000);
    ASSERT_TRUE(AppStarted());
    // The two step counts are exact, not minimums: a counted module entry added to or removed from
    // either routine changes 15 or 7 and has to be matched here.
    EXPECT_EQ(prim_last_200ms_step_count, 15);
    EXPECT_EQ(prim_last_20ms_step_count, 7);
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    EXPECT_EQ(p2a_block[P2A_CHECKSUM_FAULTS], 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_failure_accumulator, 0);
    EXPECT_TRUE(fatal_calls.empty());
    for (const char* text : FAULT_TEXTS) {
        EXPECT_EQ(count_log_lines_containing(text), 0) << text;
    }
}

// A module entry that is not counted leaves its routine's count one short: the next check faults,
// the signals go off and the watchdog is left to expire (mode 0x0A, FLF 8 with the fault byte).
struct missing_step_case_T {
    const char* name;
    // Points at the firmware's live counter, which the test changes in place between two calls.
    uint8_t* count;
    // Compared with the whole fault byte, so a second fault raised alongside the expected one
    // fails the test too.
    uint8_t fault_bit;
    const char* line;  // the check's own line, if it has one
};
// GoogleTest finds this by its name and signature and prints the case name in messages instead of
// the raw bytes of the struct.
void PrintTo(const missing_step_case_T& c, std::ostream* os) {
    *os << c.name;
}
class MissingStepTest : public ExampleWatchdogsTest,
                        public ::testing::WithParamInterface<missing_step_case_T> {};

// The five calls before the change show that the counts pass when untouched, so the fault seen one
// call after the decrement comes from the missing step alone.
TEST_P(MissingStepTest, ShutsTheSignalsDown) {
    const auto& c = GetParam();
    run_to_running();
    run_calls(5);
    ASSERT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    *c.count = static_cast<uint8_t>(*c.count - 1);
    run_calls(1);
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], c.fault_bit);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS] & 0x0A, 0x0A);
    // The sub-code is the fault byte in decimal: 0x08 gives "FLF 8:8" and 0x04 gives "FLF 8:4".
    const std::string line = "FailureModePrimLog( 0x0A , FLF 8:" + std::to_string(c.fault_bit) + " )";
    EXPECT_EQ(count_log_lines_containing(line), 1) << line;
    if (c.line != nullptr) {
        EXPECT_EQ(count_log_lines_containing(c.line), 1);
    }
    // This shutdown goes through the failure-mode log and the flags; unlike a soft error it does
    // not call the fatal hook.
    EXPECT_TRUE(fatal_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, MissingStepTest,
                         ::testing::Values(missing_step_case_T{"module_200ms", &prim_200ms_step_count, 0x08,
                                                               nullptr},
                                           missing_step_case_T{"step_20ms", &prim_20ms_step_count, 0x04,
                                                               "E: WDT20R_prim() Fault: 20ms routine count"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A byte of the primary's 'cm' data that changes behind the checksum is found by the step within
// one pass over both areas (about 26 periods).
struct corrupt_case_T {
    const char* name;
    // Points into the primary's own copy of the data, so the change bypasses the normal path that
    // delivers it.
    uint8_t* byte;
    uint8_t fault_bit;
};
void PrintTo(const corrupt_case_T& c, std::ostream* os) {
    *os << c.name;
}
class CorruptCmTest : public ExampleWatchdogsTest, public ::testing::WithParamInterface<corrupt_case_T> {};

// XOR with 0x5A changes the byte whatever it held, so the test does not depend on the example's
// contents. Thirty calls cover one full pass with a few to spare, wherever the step stood when the
// byte changed.
TEST_P(CorruptCmTest, FailsTheChecksumStep) {
    const auto& c = GetParam();
    run_to_running();
    *c.byte = static_cast<uint8_t>(*c.byte ^ 0x5A);
    run_calls(30);
    EXPECT_EQ(p2a_block[P2A_CHECKSUM_FAULTS], c.fault_bit);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS] & 0x0A, 0x0A);
    // Again the fault byte in decimal: 0x10 for the timing data gives "FLF 11:16", 0x08 for the
    // image gives "FLF 11:8".
    const std::string line = "FailureModePrimLog( 0x0A , FLF 11:" + std::to_string(c.fault_bit) + " )";
    EXPECT_EQ(count_log_lines_containing(line), 1) << line;
}

// The image case uses its last byte, so a pass that ended short of CM_IMAGE_SIZE would miss the
// change.
INSTANTIATE_TEST_SUITE_P(Areas, CorruptCmTest,
                         ::testing::Values(corrupt_case_T{"timing_data", &prim_cm_timing.data[100], 0x10},
                                           corrupt_case_T{"configuration_image",
                                                          &cm_config_image[CM_IMAGE_SIZE - 1], 0x08}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the 200 ms routines stopped the 23rd 20 ms check finds it; the relay routine stopped is
// found on the 15th.
TEST_F(PrimWatchdogsTest, StoppedRoutinesAreFound) {
    // Neither the application nor the 200 ms routines run here; the test calls the 20 ms routine
    // by hand, so each call is one check.
    set_clock_from_pc();
    init_prim();
    for (int i = 0; i < 14; ++i) {
        routine_20ms_prim();
    }
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    routine_20ms_prim();
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0x10);
    EXPECT_EQ(count_log_lines_containing(
                  "WDT20R_prim() Fault: routine to control the lamp supply relays has stopped running"),
              1);
    // Calls 16 to 22: the 200 ms fault must still be absent after the 22nd, and the single call
    // after the loop is the 23rd.
    for (int i = 15; i < 22; ++i) {
        routine_20ms_prim();
    }
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS] & 0x80, 0);
    routine_20ms_prim();
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS] & 0x80, 0x80);
    EXPECT_EQ(count_log_lines_containing("E: WDT20R_prim() Fault: 200mS routines stopped!!!"), 1);
    // The fault bits add up: the first failure carries 0x10 = 16, the second 0x10 | 0x80 = 144.
    // The changed sub-code makes it a new failure with its own log line.
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x0A , FLF 8:16 )"), 1);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x0A , FLF 8:144 )"), 1);
    // Two failures of mode 0x0A leave 0x0A, not a sum of the two.
    EXPECT_EQ(prim_failure_accumulator, 0x0A);
}

TEST_F(PrimWatchdogsTest, FailureModeLogSetsTheFlagsAndLogsEachNewFailureOnce) {
    set_clock_from_pc();
    init_prim();
    struct Case {
        uint8_t mode, flf, sub_code;
        uint8_t flags_after;
    };
    // Modes are ORed into the flags and stay set: 0x02, again 0x02, then 0x02 | 0x0C = 0x0E, and
    // the last mode 2 leaves 0x0E. The FLF and sub-code bytes instead follow the latest call, so
    // they end at 21 and 5.
    const Case cases[] = {{2, 21, 5, 0x02}, {2, 21, 5, 0x02}, {12, 11, 8, 0x0E}, {2, 21, 5, 0x0E}};
    for (const auto& c : cases) {
        EXPECT_EQ(FailureModePrimLog(c.mode, c.flf, c.sub_code), c.flf);
        EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], c.flags_after);
        EXPECT_EQ(prim_status_record[ST_NV_FLF], c.flf);
        EXPECT_EQ(prim_status_record[ST_NV_SUB_CODE], c.sub_code);
    }
    // Reads the record back through the backup registers, which shows that the accumulated flags
    // were stored there as well as in the status record.
    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    EXPECT_EQ(record.nv_flags & 0x0E, 0x0E);
    // Logged once in a row; again after another failure came between.
    EXPECT_EQ(count_log_lines_containing("E(PrimarySim): FailureModePrimLog( 0x02 , FLF 21:5 )"), 2);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x0C , FLF 11:8 )"), 1);
}

TEST_F(PrimWatchdogsTest, SoftErrorStopsThroughTheFatalHookOnce) {
    set_clock_from_pc();
    init_prim();
    SOFT_ERROR_prim(0xBAD00201u, "LAMSEQ_supt_state_orr", "LamSeq", 4132);
    // Stops the test here if nothing was recorded, before element 0 is read.
    ASSERT_EQ(fatal_calls.size(), 1u);
    // The error number appears in hex without its prefix, followed by the module and line given by
    // the caller and the name of the error.
    const std::string text =
        "A problem has been detected by the firmware:\n    ERROR BAD00201\n\nDetected by: LamSeq(4132)\n"
        "    SOFT_ERROR_prim(LAMSEQ_supt_state_orr)";
    EXPECT_EQ(fatal_calls[0].text, text);
    EXPECT_EQ(fatal_calls[0].caption, "Error detected, closing...");
    EXPECT_EQ(count_log_lines_containing("ERROR BAD00201"), 1);
    EXPECT_EQ(prim_fatal_stop_count, 1u);
    EXPECT_EQ(prim_flash_phase_bit, 1);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_FAILURE_MODE, 0);
}

TEST_F(PrimWatchdogsTest, AssertionAndEmptyStopTexts) {
    struct Case {
        const char* file;
        const char* text;
        const char* shown;
    };
    // The path is removed and the file name cut to 20 characters, so the long name loses its end
    // and its extension. The row without a file takes the fatal_stop_prim branch and its other
    // fields are not read.
    const Case cases[] = {
        {"C:\\src\\prim\\LamSeq.c", "Attempt to use 'cm' data before it has been received from App!",
         "LamSeq.c(12): Attempt to use 'cm' data before it has been received from App!"},
        {"controller/ConPrim/a_very_long_module_file_name.cpp", "x", "a_very_long_module_f(12): x"},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        fatal_calls.clear();
        if (c.file != nullptr) {
            assert_failed_prim(c.file, 12, c.text);
            ASSERT_EQ(fatal_calls.size(), 1u);
            EXPECT_EQ(fatal_calls[0].text, c.shown);
        } else {
            fatal_stop_prim("");
            ASSERT_EQ(fatal_calls.size(), 1u);
            EXPECT_EQ(fatal_calls[0].text, "UNKNOWN ERROR");
        }
    }
    // Either kind of slash separates, and the last one counts; a name without any comes back
    // whole.
    EXPECT_STREQ(strip_path("a/b\\c.cpp"), "c.cpp");
    EXPECT_STREQ(strip_path("plain"), "plain");
    EXPECT_STREQ(strip_path("dir/"), "");
}

TEST_F(PrimWatchdogsTest, ModuleBeforeTheCmDataIsAFatalAssertion) {
    set_clock_from_pc();
    init_prim();
    // init_prim alone leaves the 'cm' data not received, so the check returns false and also stops
    // through the hook, naming the calling module and line.
    EXPECT_FALSE(prim_cm_received("MovAss", 381));
    ASSERT_EQ(fatal_calls.size(), 1u);
    EXPECT_EQ(fatal_calls[0].text,
              "MovAss(381): Attempt to use 'cm' data before it has been received from App!");
    // Set directly in place of a real transfer. The count staying at 1 below shows that the second
    // check raised no new stop.
    cm_state = CM_RECEIVED;
    EXPECT_TRUE(prim_cm_received("MovAss", 381));
    EXPECT_EQ(fatal_calls.size(), 1u);
}

}  // namespace
