// The self-test state on the example junction, through the whole firmware pair and the real link:
// with the start-up mode word holding the self-test marker, the state the primary reports in its
// status record reaches the application, is logged when it changes and goes back to the primary in
// pc_msg byte 42, clamped to 3. The test writes the primary's two status bytes itself, so that it
// can show any state, and a change back, at the moment it chooses.
#include <cstring>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/self_test.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

class SelfTestStateTest : public ScenarioTest {
  protected:
    void start_in_selftest() {
        load_example();
        prim_selftest_select(true);
        start();
        step(20);
    }
    void primary_reports(uint8_t state, uint8_t counter) {
        prim_status_record[ST_SELFTEST_STATE] = state;
        prim_status_record[ST_SELFTEST_COUNT] = counter;
        step(2);
    }
};

TEST_F(SelfTestStateTest, PrimaryStateReachesTheApplicationAndReturnsClamped) {
    start_in_selftest();
    ASSERT_TRUE(prim_in_selftest());
    ASSERT_TRUE(app_is_in_selftest());
    EXPECT_EQ(count_log_lines_containing("SelfTest Sequence Running"), 1);
    EXPECT_EQ(count_log_lines_containing("Self Test State"), 0);

    struct report_T {
        uint8_t state;
        uint8_t counter;
        const char* line;
        uint8_t returned;  // pc_msg byte 42 as the primary holds it
    };
    const report_T reports[] = {
        {1, 7, "Self Test State = 1, Counter = 7", 1},
        {2, 9, "Self Test State = 2, Counter = 9", 2},
        {6, 4, "Self Test State = 6, Counter = 4", 3},  // logged once though clamped
    };
    for (const report_T& r : reports) {
        primary_reports(r.state, r.counter);
        EXPECT_EQ(count_log_lines_containing(r.line), 1) << r.line;
        EXPECT_EQ(prim_app_control[PC_SELF_TEST_STATE], r.returned) << r.line;
    }
    // A state is logged when it changes, not at every status record.
    primary_reports(2, 10);
    primary_reports(2, 11);
    EXPECT_EQ(count_log_lines_containing("Self Test State = 2"), 2) << "2 before and after the 6";

    // The primary's self-test stop flag reads as state 255.
    prim_status_record[ST_SHUTDOWN_FLAGS] |= 0x10;
    step(2);
    EXPECT_EQ(count_log_lines_containing("Self Test State = 255, Counter = 11"), 1);
    EXPECT_EQ(prim_app_control[PC_SELF_TEST_STATE], 3);
}

TEST_F(SelfTestStateTest, NormalRunKeepsStateZero) {
    load_and_start();
    step(100);
    EXPECT_FALSE(app_is_in_selftest());
    EXPECT_EQ(self_test_ram.state, 0);
    EXPECT_EQ(prim_app_control[PC_SELF_TEST_STATE], 0);
    EXPECT_EQ(count_log_lines_containing("Self Test State"), 0);
    EXPECT_EQ(count_log_lines_containing("Normal Operation Running"), 1);
}

}  // namespace
