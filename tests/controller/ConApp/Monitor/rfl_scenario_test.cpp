// The reset of the fault log (RFL=1) on the example junction, through both firmwares: the
// primary's external reset button (its panel input released while the controller is shut down)
// starts it, and an RFL=1 gives a latched Reserve State its manual reset.
#include <cstdint>
#include <ostream>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int B = 1;
constexpr int DETECTOR_A = 0;
constexpr int DETECTOR_B = 1;
constexpr const char* BUTTON_LINE = "N(CtlrPhaseDriver): RFL=1 requested from external button";

class RflScenarioTest : public ScenarioTest {
  protected:
    // A timing item corrupted in memory: the checksum supervision turns the lamps off and asks the
    // primary to shut down.
    void shut_down_by_the_checksum_supervision() {
        MAXTME[0] = static_cast<uint8_t>(MAXTME[0] + 1);
        ASSERT_TRUE(step_until(
            [] { return (prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_APP_REQUEST) != 0; }, 3000))
            << "the checksum supervision never asked the primary to shut down";
        ASSERT_EQ(LMPOVER, 1);
    }
    // A press and release of the manual panel's first key ("Nml"), as the panel window gives it.
    void press_panel_key() {
        const uint8_t keys[3] = {0x01, 0, 0};
        manual_panel_set_inputs(keys);
        step(5);
    }
};

struct button_case_T {
    const char* name;
    bool shut_down;
    int lines;
    uint8_t reslog;  // RESLOG after the press
};
void PrintTo(const button_case_T& c, std::ostream* os) {
    *os << c.name;
}
class ExternalButtonTest : public RflScenarioTest, public ::testing::WithParamInterface<button_case_T> {};

// Shut down, the panel input's release is the reset button: RFL=1 runs once, asks the primary to
// clear its shutdown latch (armed for its next start) and leaves the lamps-off reset to the next
// start. On a running junction the same key is only a manual panel key.
TEST_P(ExternalButtonTest, PanelInputReleasedWhileShutDownStartsRfl) {
    const auto& c = GetParam();
    load_and_start("example", "PME_CODE 123");
    if (c.shut_down) {
        ASSERT_NO_FATAL_FAILURE(shut_down_by_the_checksum_supervision());
        ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_RESET_ON_RESTART, 0);
    } else {
        step(20);
    }
    ASSERT_EQ(count_log_lines_containing(BUTTON_LINE), 0);
    press_panel_key();
    EXPECT_EQ(count_log_lines_containing(BUTTON_LINE), c.lines);
    EXPECT_EQ(RESLOG, c.reslog);
    step(5);
    EXPECT_EQ(count_log_lines_containing(BUTTON_LINE), c.lines) << "one press, one reset";
    const bool armed = (prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_RESET_ON_RESTART) != 0;
    EXPECT_EQ(armed, c.lines != 0) << "the primary's shutdown reset follows the reset";
    EXPECT_EQ(count_log_lines_containing("RFL=1 - Request sent to Primary to clear shutdown latch"), c.lines);
}

const button_case_T button_cases[] = {
    {"shut_down", true, 1, RFL_AT_START},
    {"running", false, 0, RFL_IDLE},
};
INSTANTIATE_TEST_SUITE_P(Panel, ExternalButtonTest, ::testing::ValuesIn(button_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Four Reserve State entries within the latch window latch it; after the application's restart
// the recovery waits for a manual reset, which RFL=1 typed on the handset gives.
TEST_F(RflScenarioTest, RflGivesTheLatchedReserveStateItsManualReset) {
    load_and_start("example", "PME_CODE 123");
    for (int entry = 0; entry < 4; ++entry) {
        set_input(DETECTOR_B, true);
        ASSERT_TRUE(step_until([] { return (p2a_block[P2A_PHASE_OUTPUT_CODE + B] & 0x10) != 0; }, 200));
        set_input(DETECTOR_B, false);
        set_input(DETECTOR_A, true);
        step(2);
        set_input(DETECTOR_A, false);
        DBG[11] = 111;  // the application stops itself
        step(1);
        ASSERT_EQ(app_is_stopped(), 1u) << entry;
        DBG[11] = 0;
        step(10);
        ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0) << entry;
        if (entry < 3) {
            firmware_run_200ms(1);
            ASSERT_TRUE(
                step_until([] { return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) == 0; }, 2000))
                << entry;
            step(50);
        }
    }
    ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_LATCHED, 0);
    firmware_run_200ms(1);
    step(100);
    ASSERT_EQ(handover_ram.control_state, APP_CTRL_STARTUP_WAIT) << "held until a manual reset";
    ASSERT_GE(find_log_line("Manual reset required to exit the Reserve State."), 0);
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
