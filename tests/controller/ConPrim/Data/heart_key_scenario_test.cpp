// The heart key on the example junction, run by the whole firmware pair: a key the application
// sends before it has started, over the link, decides whether the primary lets the streams start.
// A key of the wrong size fails: the failure is logged and answered as bad, and every stream stays
// held before its start, so no signal leaves its start-up state.
#include <string>

#include "ConApp/Links/efc_framing.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr uint8_t HEART_KEY_RESULT = 24;  // the application's key for the primary

class HeartKeyTest : public ScenarioTest {
  protected:
    // The application's key message, sent over the link while the application's start-up runs
    // (the host's start and its first calls), before its first request.
    void load_and_send_key(int length) {
        load_example();
        start();
        const uint8_t key[16] = {0x5A, 0x17, 0xC3, 0x08, 0x91, 0x2E, 0x64, 0xB0,
                                 0x3D, 0xF2, 0x49, 0x86, 0x1B, 0xE7, 0x70, 0xAC};
        ASSERT_EQ(efc_send_message(HEART_KEY_RESULT, 0, key, length), 1);
    }
};

TEST_F(HeartKeyTest, KeyOfTheWrongSizeKeepsTheStreamsHeld) {
    load_and_send_key(8);
    step(300);
    EXPECT_EQ(count_log_lines_containing("Heart - key wrong size"), 1);
    EXPECT_EQ(count_log_lines_containing("Heart Key result: bad"), 1);
    EXPECT_EQ(count_log_lines_containing("Heart Key result: good"), 0);
    EXPECT_EQ(prim_heart_key_result, 0);
    EXPECT_EQ(p2a_block[P2A_STARTUP_COMPLETE], 0) << "no stream started";
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(greens_started(p), 0) << p;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(HeartKeyTest, KeyOfItsSizeLetsTheStreamsStart) {
    load_and_send_key(16);
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));
    EXPECT_EQ(count_log_lines_containing("Heart Key result: good"), 1);
    EXPECT_EQ(count_log_lines_containing("Heart - key wrong size"), 0);
    step(200);
    EXPECT_GE(greens_started(0), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
