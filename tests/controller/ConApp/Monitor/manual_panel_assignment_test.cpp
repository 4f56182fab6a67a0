// The manual-panel assignments on the example junction, both firmwares and the real link: a panel
// switch assigned by MPAALL lights its indicator on the panel the emulator shows while it is on.
#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/iocard.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

class ManualPanelAssignment : public ScenarioTest {};

// Assignment 3 takes panel bit 19 (key byte 2, bit 3), a latching switch: a press turns it on, the
// next press off.
TEST_F(ManualPanelAssignment, AssignedSwitchLightsItsIndicatorWhileItIsOn) {
    load_and_start("example", "MPAALL 255 255 255 19\nLATMSK 0 0 0x08\n");
    auto indicator_lit = [] {
        uint8_t lamps[3] = {};
        manual_panel_get_status(lamps);
        return (lamps[2] & 0x08) != 0;
    };
    step(10);
    EXPECT_FALSE(indicator_lit());
    EXPECT_EQ(mpa_status[3], 0);
    const uint8_t press[3] = {0, 0, 0x08};
    manual_panel_set_inputs(press);
    ASSERT_TRUE(step_until(indicator_lit, 10));
    EXPECT_EQ(mpa_status[3], 1);
    step(20);
    EXPECT_TRUE(indicator_lit());
    manual_panel_set_inputs(press);
    ASSERT_TRUE(step_until([&] { return !indicator_lit(); }, 10));
    EXPECT_EQ(mpa_status[3], 0);
    // An unassigned entry lights nothing.
    EXPECT_EQ(mpa_status[0], 128);
}

}  // namespace
