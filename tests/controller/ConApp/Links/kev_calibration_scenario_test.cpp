// The supply calibration of a mains-voltage controller from the handset (KEV=volts at level 3), on
// the example junction run by the whole firmware pair: the engineer types the supply as measured
// at the cabinet; an accepted factor goes to the primary in the request, which then reads the
// supply scaled by it, so the controller's own reading agrees with the one typed. A value too far
// from the reading, or not above the configured minimum, is refused and nothing changes.
#include <string>

#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr uint16_t ONE = 0x8000;  // a factor of 1.0 (Q15)

class KevCalibrationTest : public ScenarioTest {
  protected:
    // The junction running with its lamps lit for long enough to have a supply average, and the
    // handset at level 3 (no door check for the Level-3 button).
    void start_at_level_three(const std::string& extra = "") {
        load_and_start("example", "PME_CODE 123\nMP_LV3_CFG@1 254\n" + extra);
        step(30);
        ASSERT_TRUE(last().lamp_supply_on);
        type_handset("PME=123\r");
        type_handset("LEV=3\r");
        step(2);
        ASSERT_EQ(type_handset("LEV\r"), "\r\nLEV:3\r");
    }
    static int supply_volts() {
        int volts = 0;
        int remainder = 0;
        lamp_supply_average(&volts, &remainder);
        return volts;
    }
    static uint16_t factor_sent() {
        return static_cast<uint16_t>(a2p_T[A2P_LV_CALIBRATION] | a2p_T[A2P_LV_CALIBRATION + 1] << 8);
    }
};

TEST_F(KevCalibrationTest, AcceptedVoltageCalibratesTheReading) {
    start_at_level_three();
    const int before = supply_volts();
    ASSERT_GT(before, 200);
    const int typed = before * 105 / 100;
    EXPECT_EQ(type_handset("KEV=" + std::to_string(typed) + "V\r").find('*'), std::string::npos);
    const uint16_t expected =
        static_cast<uint16_t>((ONE * static_cast<uint32_t>(typed) + before / 2) / before);
    EXPECT_NEAR(KEV_LV_calibrate_val, expected, 200);
    step(2);
    EXPECT_EQ(factor_sent(), KEV_LV_calibrate_val) << "the request carries the factor";
    step(30);
    EXPECT_NEAR(supply_volts(), typed, 1) << "the primary reads the supply with the factor";
    EXPECT_TRUE(last().lamp_supply_on);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(KevCalibrationTest, RefusedVoltagesChangeNothing) {
    start_at_level_three();
    const int measured = supply_volts();
    const struct {
        const char* why;
        int volts;
    } cases[] = {
        {"more than a tenth above the reading", measured * 115 / 100},
        {"more than a tenth below the reading", measured * 85 / 100},
        {"not above min_supply_volts", 120},
        {"far beyond any supply", 70000},
    };
    for (const auto& c : cases) {
        const std::string reply = type_handset("KEV=" + std::to_string(c.volts) + "\r");
        EXPECT_NE(reply.find(std::to_string(c.volts) + "*R"), std::string::npos) << c.why << ": " << reply;
        EXPECT_EQ(KEV_LV_calibrate_val, ONE) << c.why;
    }
    step(2);
    EXPECT_EQ(factor_sent(), ONE);
}

TEST_F(KevCalibrationTest, ExtraLowVoltageControllerTakesNoCalibration) {
    start_at_level_three(example_on_one_lamp_switch_card());
    const std::string reply = type_handset("KEV=48\r");
    EXPECT_NE(reply.find("KEV=*C"), std::string::npos) << reply;
    EXPECT_EQ(KEV_LV_calibrate_val, ONE);
}

}  // namespace
