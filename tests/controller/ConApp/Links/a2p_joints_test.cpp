// The words the application sends the primary, shown through both firmwares on the example
// junction: the request's traffic words reaching lamp sequencing, and the reset of the fault log
// typed on the handset reaching the primary's supervision.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int C = 2;  // the pedestrian phase
constexpr uint32_t PHASE_C = 1u << C;
using example_lines::PUSH_BUTTON_C;
constexpr int CALLS_PER_SECOND = 5;

uint32_t word_at(const uint8_t* bytes, int offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

uint8_t demand_event_of_c() {
    return p2a_block[P2A_PHASE_EVENT + C] & EV_DEMAND;
}

// The red lamp fault codes, two bits a phase from the first phase on, go to the primary's message
// as a mask of the phases with the low bit and one of the phases with the high bit.
TEST_F(ScenarioTest, RedLampCodesSplitIntoTheLowAndHighPhaseMasks) {
    load_and_start();
    constexpr int FLDATA_RLM_CODES = 83;
    struct code_T {
        int phase;
        uint8_t code;
    };
    const code_T codes[] = {{0, 1}, {5, 2}, {6, 1}, {17, 3}, {30, 3}, {31, 2}};
    for (int b = 0; b < 8; ++b) {
        FLDATA_H[FLDATA_RLM_CODES + b] = 0;
    }
    for (const code_T& c : codes) {
        FLDATA_H[FLDATA_RLM_CODES + c.phase / 4] |= static_cast<uint8_t>(c.code << (2 * (c.phase % 4)));
    }
    primary_shutdown_request();
    // Low bit: phases 0, 6, 17, 30; high bit: phases 5, 17, 30, 31.
    EXPECT_EQ(word_at(pc_msg, PC_RLM_LOW_PHASES), 0x40020041u);
    EXPECT_EQ(word_at(pc_msg, PC_RLM_HIGH_PHASES), 0xC0020020u);
}

// A push of C's button is a waiting demand: the request carries it to the primary, whose lamp
// sequencing raises C's demand event; once C has had right of way the event is gone.
TEST_F(ScenarioTest, WaitingDemandRaisesThePrimarysDemandEvent) {
    load_and_start();
    step(5);
    ASSERT_EQ(demand_event_of_c(), 0);
    ASSERT_EQ(word_at(prim_a2p, A2P_WAITING_DEMANDS) & PHASE_C, 0u);

    set_input(PUSH_BUTTON_C, true);
    step(1);
    set_input(PUSH_BUTTON_C, false);
    ASSERT_TRUE(step_until([] { return demand_event_of_c() != 0; }, 5)) << "no demand event for C";
    EXPECT_NE(word_at(prim_a2p, A2P_WAITING_DEMANDS) & PHASE_C, 0u);
    EXPECT_NE(last().code[C] & OUT_RED, 0) << "raised while C waits at red";

    ASSERT_TRUE(step_until([this] { return steady_green(last(), C); }, 40 * CALLS_PER_SECOND));
    step(2);
    EXPECT_EQ(word_at(prim_a2p, A2P_WAITING_DEMANDS) & PHASE_C, 0u);
    EXPECT_EQ(demand_event_of_c(), 0);
    EXPECT_TRUE(traffic_violations().empty());
}

int log_lines(const char* text) {
    return count_log_lines_containing(text);
}

// A configuration fault turns the lamps off and the application asks the primary to shut down;
// RFL=1 typed on the handset then reaches the primary as its request bit, and the primary arms
// the reset of its shutdown for its next start, as a shutdown that only a restart may clear.
TEST_F(ScenarioTest, RflTypedOnTheHandsetArmsThePrimarysShutdownReset) {
    load_and_start("example", "PME_CODE 123");
    MAXTME[0] = static_cast<uint8_t>(MAXTME[0] + 1);  // a timing item corrupted in memory
    ASSERT_TRUE(
        step_until([] { return (prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_APP_REQUEST) != 0; }, 3000))
        << "the checksum supervision never asked the primary to shut down";
    ASSERT_EQ(LMPOVER, 1);
    ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_RESET_ON_RESTART, 0);

    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    ASSERT_TRUE(step_until(
        [] { return (prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_RESET_ON_RESTART) != 0; }, 3))
        << "the primary never took the request";
    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    EXPECT_NE(record.nv_flags & SHUTDOWN_RESET_ON_RESTART, 0) << "kept for the primary's next start";
    EXPECT_EQ(log_lines("RFL=1 - Request sent to Primary to clear shutdown latch"), 1);
    step(2);
    EXPECT_EQ(
        log_lines("Shutdown request: When Primary restarts it will action RFL:2 to reset shutdown state"), 1);
    EXPECT_EQ(RESLOG, RFL_AT_START) << "the lamps-off state is reset at the next start";
    // The primary acknowledged every bit and the application took them back, so the next request
    // is a new edge.
    EXPECT_EQ(pc_msg[PC_REQUEST_BITS], 0);
    EXPECT_EQ(prim_status_record[ST_REQUEST_ACK], 0);
    EXPECT_EQ(prim_app_control[PC_REQUEST_BITS], 0);
}

// The example with C's flashing green man as a clearance step (kind 11): 6 s of maximum
// clearance, then 2 s when nobody is on the crossing or 3 s after the maximum.
const char* const CLEARANCE_VARIANT =
    "lmpseq[1]@52 0x11 0x00 11 0 0 0 0 1 0 0 0 0\n"
    "CMXTME 6\n"
    "CDYTME@4 2 3\n";
constexpr int LINE_ON_CROSSING = 3;

struct ClearanceCase {
    const char* name;
    const char* detector;  // extra description line configuring C's on-crossing detector
    bool active_in_green;
    bool active_in_clearance;
    int seconds;
};

class ClearanceTest : public ScenarioTest, public ::testing::WithParamInterface<ClearanceCase> {
  protected:
    // Calls of C's clearance (flashing green man) after one push of its button, with the
    // on-crossing detector input held as given during the green man and during the clearance.
    int run_clearance(bool active_in_green, bool active_in_clearance) {
        set_input(PUSH_BUTTON_C, true);
        step(1);
        set_input(PUSH_BUTTON_C, false);
        if (!step_until([this] { return steady_green(last(), C); }, 40 * CALLS_PER_SECOND)) {
            ADD_FAILURE() << "C never got its green man";
            return -1;
        }
        set_input(LINE_ON_CROSSING, active_in_green);
        if (!step_until([this] { return (last().code[C] & OUT_GREEN_FLASH) != 0; }, 30 * CALLS_PER_SECOND)) {
            ADD_FAILURE() << "C's clearance never began";
            return -1;
        }
        set_input(LINE_ON_CROSSING, active_in_clearance);
        int calls = 1;
        while (calls < 30 * CALLS_PER_SECOND) {
            step(1);
            if ((last().code[C] & OUT_GREEN_FLASH) == 0) {
                break;
            }
            ++calls;
        }
        return calls;
    }
};

TEST_P(ClearanceTest, ClearanceRunsItsFullTimeUnlessTheCrossingIsSeenClear) {
    const ClearanceCase& c = GetParam();
    load_and_start("example", std::string(CLEARANCE_VARIANT) + c.detector);
    const int calls = run_clearance(c.active_in_green, c.active_in_clearance);
    EXPECT_NEAR(calls, c.seconds * CALLS_PER_SECOND, 2);
    EXPECT_TRUE(traffic_violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    OnCrossingDetector, ClearanceTest,
    ::testing::Values(ClearanceCase{"NoDetector", "", false, false, 6 + 3},
                      ClearanceCase{"SeenWorkingCrossingClear", "ONCINP@8 3\n", true, false, 2},
                      ClearanceCase{"SomeoneOnTheCrossing", "ONCINP@8 3\n", true, true, 6 + 3},
                      ClearanceCase{"NeverSeenWorking", "ONCINP@8 3\n", false, false, 6 + 3}),
    [](const ::testing::TestParamInfo<ClearanceCase>& info) { return std::string(info.param.name); });

}  // namespace
