/*
 * Drives the primary's executive from outside: step() plays the 20 ms routines and
 * routine_200ms_prim hands over the application's request. The tests look at the period counters,
 * the number of module steps run, the status record and the log. What a period does depends on
 * whether the application has started, which needs the 'cm' data, a good control frame and a
 * request with the next count. start_app() brings these together, while tests that leave one out
 * look at the behaviour before the start.
 */
#include "ConPrim/System/prim_executive.h"

#include <cstring>
#include <vector>

#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

// One 20 ms step of the primary as the application's executive runs it.
void step() {
    routine_20ms_prim();
    for (int i = 0; i < 100; ++i) {
        fast_loop_prim();
    }
    interface_tick_prim();
    zxo_efc_tick_prim();
}

void steps(int n) {
    for (int i = 0; i < n; ++i) {
        step();
    }
}

std::vector<uint8_t> request(uint8_t count) {
    // Everything but the count is zero, so a plain request asks for no hold. Tests that need more
    // set the bytes afterwards.
    std::vector<uint8_t> r(A2P_SIZE, 0);
    r[A2P_PRIM_200MS_COUNT] = count;
    return r;
}

// Lets the primary see a good control frame, as the application's status step leaves one.
void good_pc_msg() {
    uint8_t msg[PC_MSG_SIZE]{};
    pc_msg_received(msg, PC_MSG_SIZE);
}

class PrimExecutiveTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        // The PC time has to be in place before init_prim, which starts the clock from it.
        set_clock_from_pc();
        init_prim();
    }
    // Started: 'cm' data in and one request accepted after control frames arrived.
    static void start_app() {
        cm_state = CM_RECEIVED;
        good_pc_msg();
        // The count is a byte and wraps, so the cast makes 0 follow 255. Without it the sum would
        // be an int of 256.
        const auto r = request(static_cast<uint8_t>(prim_accepted_count + 1));
        ASSERT_EQ(routine_200ms_prim(1, r.data(), A2P_SIZE), 1);
        ASSERT_TRUE(AppStarted());
    }
};

TEST_F(PrimExecutiveTest, WithoutRequestsTheFastLoopRunsOnePeriodPer200ms) {
    const uint8_t first = prim_200ms_count;
    steps(50);
    // Fifty steps are one second, or five periods of 200 ms. The cast keeps the difference right
    // when the byte wraps in between.
    EXPECT_EQ(static_cast<uint8_t>(prim_200ms_count - first), 5);
    EXPECT_EQ(prim_accepted_count, prim_200ms_count);
    // Before the application started only the request-bit step counts.
    EXPECT_EQ(prim_last_200ms_step_count, 1);
    EXPECT_EQ(prim_last_20ms_step_count, 5);
    EXPECT_FALSE(AppStarted());
}

TEST_F(PrimExecutiveTest, StartedPeriodRunsTheWholeModuleChain) {
    start_app();
    EXPECT_EQ(prim_last_200ms_step_count, 15);
    EXPECT_EQ(count_log_lines_containing("I(PrimarySim): Diag port: 'N: AppStarted() = TRUE'"), 1);
    // Three more periods pass without a new request, and the full chain keeps running. The
    // application stays started and the start is logged once.
    steps(30);
    EXPECT_EQ(prim_last_200ms_step_count, 15);
    EXPECT_EQ(prim_last_20ms_step_count, 7);
    EXPECT_EQ(count_log_lines_containing("AppStarted() = TRUE"), 1);
}

TEST_F(PrimExecutiveTest, TmaHoldSkipsTheModules) {
    start_app();
    auto r = request(static_cast<uint8_t>(prim_accepted_count + 1));
    // The request is accepted like any other, but the hold reduces the period to the one step that
    // also runs before the start.
    r[A2P_TMA] = 0xCC;
    ASSERT_EQ(routine_200ms_prim(1, r.data(), A2P_SIZE), 1);
    EXPECT_EQ(prim_last_200ms_step_count, 1);
}

TEST_F(PrimExecutiveTest, RequestCountIsChecked) {
    cm_state = CM_RECEIVED;
    const uint8_t base = prim_accepted_count;
    struct Case {
        uint8_t offset;
        int result;
    };
    // Two ahead is refused (logged once), the right one is taken and logged good.
    const Case cases[] = {{2, 0}, {3, 0}, {1, 1}};
    for (const auto& c : cases) {
        // A refused request leaves the accepted count alone, so base + 1 is still the expected one
        // after two refusals.
        const auto r = request(static_cast<uint8_t>(base + c.offset));
        EXPECT_EQ(routine_200ms_prim(1, r.data(), A2P_SIZE), c.result) << int(c.offset);
    }
    EXPECT_EQ(count_log_lines_containing("(bad; expecting"), 1);
    EXPECT_EQ(count_log_lines_containing("'I: a2p->primary_200ms_count=" + std::to_string(uint8_t(base + 1)) +
                                         " (good)'"),
              1);
    EXPECT_EQ(prim_accepted_count, static_cast<uint8_t>(base + 1));
}

TEST_F(PrimExecutiveTest, ShortRequestIsLoggedAndCountsAsMissing) {
    const auto r = request(static_cast<uint8_t>(prim_accepted_count + 1));
    // The count is right, so the missing last byte is the sole reason for the refusal.
    EXPECT_EQ(routine_200ms_prim(1, r.data(), A2P_SIZE - 1), 0);
    EXPECT_EQ(count_log_lines_containing("E: Short a2p msg!"), 1);
}

TEST_F(PrimExecutiveTest, RequestBeforeTheTimingDataIsNotTaken) {
    good_pc_msg();
    auto r = request(static_cast<uint8_t>(prim_accepted_count + 1));
    // A value to look for: the call returns 1 and the request is marked as seen, but this byte
    // must not reach prim_a2p while the timing data is missing.
    r[A2P_TMA] = 7;
    EXPECT_EQ(routine_200ms_prim(1, r.data(), A2P_SIZE), 1);
    EXPECT_EQ(count_log_lines_containing("E: a2p rxd; not ready"), 1);
    EXPECT_EQ(prim_request_seen, 1);
    EXPECT_EQ(prim_a2p[A2P_TMA], 0);  // the period counts as one without request
}

TEST_F(PrimExecutiveTest, FlashBitFollowsTheFastBitBeforeStartThenThePattern) {
    std::vector<int> before;
    for (int i = 0; i < 20; ++i) {
        step();
        before.push_back(prim_flash_phase_bit);
    }
    // 5 steps on, 5 off: a toggle every 100 ms.
    int on_first = 0;
    for (size_t i = 0; i < 10; ++i) {
        on_first += before[i];
        EXPECT_EQ(before[i], before[i + 10]) << i;
        // The bit comes on at the fifth step and goes off at the tenth, so steps 4 to 8 are on,
        // counted from 0.
        EXPECT_EQ(before[i], (i % 10) >= 4 && (i % 10) <= 8 ? 1 : 0) << i;
    }
    EXPECT_EQ(on_first, 5);
    start_app();
    while (true) {  // run to the start of a 1 s cycle
        step();
        if (prim_flash_phase_bit == 0) {
            break;
        }
    }
    std::vector<int> pattern;
    // A hundred steps are two whole cycles of 50 with ten on-steps each, so the sum is 20 wherever
    // in the cycle the count begins.
    for (int i = 0; i < 100; ++i) {
        step();
        pattern.push_back(prim_flash_phase_bit);
    }
    int on = 0;
    for (int v : pattern) {
        on += v;
    }
    EXPECT_EQ(on, 20);  // on for 6-10 and 16-20 of every 50
}

TEST_F(PrimExecutiveTest, AppShutdownRequestSetsTheShutdownFlagOnce) {
    uint8_t msg[PC_MSG_SIZE]{};
    msg[PC_SHUTDOWN_REQUEST] = 1;
    pc_msg_received(msg, PC_MSG_SIZE);
    // The request stays set in the message during these steps, so the single log line shows that
    // it is acted on once.
    steps(3);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], SHUTDOWN_APP_REQUEST);
    EXPECT_EQ(count_log_lines_containing("App Req Shutdown"), 1);
    EXPECT_EQ(prim_indicator_bit, 1);
}

TEST_F(PrimExecutiveTest, RequestBitsAreAcknowledgedWhileSet) {
    uint8_t msg[PC_MSG_SIZE]{};
    msg[PC_REQUEST_BITS] = REQ_CLEAR_FAILURE_COUNTERS;
    // A count other than zero, so that the clearing can be seen.
    prim_status_record[ST_FAILURE_COUNTERS] = 9;
    pc_msg_received(msg, PC_MSG_SIZE);
    steps(10);
    EXPECT_EQ(prim_status_record[ST_REQUEST_ACK], REQ_CLEAR_FAILURE_COUNTERS);
    EXPECT_EQ(prim_status_record[ST_FAILURE_COUNTERS], 0);
    // Withdrawing the request bit must take the acknowledgement away within the next period of ten
    // steps.
    msg[PC_REQUEST_BITS] = 0;
    pc_msg_received(msg, PC_MSG_SIZE);
    steps(10);
    EXPECT_EQ(prim_status_record[ST_REQUEST_ACK], 0);
}

}  // namespace
