// The primary's self-guards on the example junction, run by the whole firmware pair: a healthy run
// with traffic trips none of them; a configuration that differs between the processors shuts the
// signals down and stays latched over a restart; the handset trip stops the controller through the fatal
// hook.
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;

std::vector<std::string> fatal_texts;

void record_fatal(const char* text, const char* caption) {
    fatal_texts.push_back(std::string(caption) + "|" + text);
}

// Lines no healthy run may log.
const char* const FAULT_TEXTS[] = {"WDT20R_prim",
                                   "FailureModePrimLog",
                                   "A problem has been detected",
                                   "Attempt to use 'cm' data",
                                   "Different config in App?",
                                   "Safety Data Checksum is",
                                   "in nv-ram",
                                   "Primary failed to write"};

class PrimSafetyTest : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        fatal_texts.clear();
        host_hooks.fatal_error = record_fatal;
    }
    bool any_lamp_on() const {
        for (int p = 0; p < 3; ++p) {
            if (last().lamps[p] != 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PrimSafetyTest, HealthyRunWithTrafficTripsNothing) {
    load_and_start();
    example_traffic(20000);
    EXPECT_TRUE(traffic_violations().empty());
    EXPECT_GE(greens_started(A), 40);
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    EXPECT_EQ(p2a_block[P2A_CHECKSUM_FAULTS], 0);
    EXPECT_EQ(p2a_block[P2A_FLF15], 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_failure_accumulator, 0);
    EXPECT_EQ(safety_data_checksum_calc(), safety_data_checksum) << "both processors agree";
    EXPECT_TRUE(fatal_texts.empty());
    for (const char* text : FAULT_TEXTS) {
        EXPECT_EQ(count_log_lines_containing(text), 0) << text;
    }
}

// The application's requests carry its safety-data checksum; one that differs from the safety word
// of the primary's 'cm' image is a different configuration: FLF 15 at the next request, the lamps
// off at once, and the failure kept over a restart of the emulation.
TEST_F(PrimSafetyTest, DifferentSafetyChecksumShutsTheSignalsDownAndStaysLatched) {
    load_and_start();
    step(10);
    ASSERT_TRUE(any_lamp_on());
    safety_data_checksum += 1;  // the application now runs another configuration
    step(1);
    EXPECT_EQ(p2a_block[P2A_FLF15], 255);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_LAMPS_OFF, 0);
    EXPECT_EQ(prim_status_record[ST_NV_FLF], 15);
    step(2);
    EXPECT_FALSE(any_lamp_on());
    step(300);
    EXPECT_FALSE(any_lamp_on());
    EXPECT_TRUE(fatal_texts.empty());

    // A restart of the emulation finds the failure in the backup registers and keeps the lamps off.
    start();
    step(300);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_LAMPS_OFF, 0);
    EXPECT_FALSE(any_lamp_on());
}

// The handset's trip (TSE) reaches the primary in the request; the primary stops the controller.
TEST_F(PrimSafetyTest, HandsetTripStopsThroughTheFatalHook) {
    load_and_start();
    step(10);
    EXPECT_TRUE(fatal_texts.empty());
    a2p_ram.trip_armed = 1;
    step(2);
    ASSERT_FALSE(fatal_texts.empty());
    EXPECT_EQ(
        fatal_texts[0],
        "Error detected, closing...|A problem has been detected by the firmware:\n    ERROR BAD00555\n\n"
        "Detected by: Act_prim(2421)\n    SOFT_ERROR_prim(HSET_TRIP_SOFT_ERROR)");
    EXPECT_EQ(count_log_lines_containing("ERROR BAD00555"), static_cast<int>(fatal_texts.size()));
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_FAILURE_MODE, 0);
}

}  // namespace
