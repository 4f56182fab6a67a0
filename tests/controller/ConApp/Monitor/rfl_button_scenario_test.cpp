// The primary's external reset button on the example junction, through both firmwares: its panel
// input released while the controller is shut down starts the reset of the fault log (RFL=1).
#include <cstdint>
#include <ostream>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr const char* BUTTON_LINE = "N(CtlrPhaseDriver): RFL=1 requested from external button";

class RflButtonTest : public ScenarioTest {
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
class ExternalButtonTest : public RflButtonTest, public ::testing::WithParamInterface<button_case_T> {};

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

}  // namespace
