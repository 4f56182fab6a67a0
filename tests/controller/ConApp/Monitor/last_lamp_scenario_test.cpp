// The primary's last-lamp faults as the application sees them, end to end on the lamp-switch
// example through both firmwares, the link and the card's simulation: a lamp failed through the
// simulation that the heads' fault commands use is found by the primary, its failure byte
// reaches the application in the reply (ENG 340), which logs it, shows it on the handset and the
// fault indication, and mirrors it as a lamp fault where the sensor's colours are reported only by
// last-lamp monitoring; RFL resets the primary's failure bytes and the application logs the clear.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_executive.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int B = 1;
constexpr uint8_t COLOUR_RED = 0;
constexpr uint8_t KIND_LAMP_FAILED = 0;
constexpr int INDICATION_LAST_LAMP_FAULT = 18;
constexpr int FLF_LAMP = 55;  // lamp monitoring configured: drops raise it
constexpr int SENSOR_B = 2;

// The lamp-switch example with its red channels left to the lamp monitoring (outside the card's
// supervised channels and the correspondence supervision), and last-lamp failures not latched, so
// a failed red is recorded and reported without failure mode.
const std::string NOT_LATCHED = R"(
PHS_config1@8 u32:0xB6
CORRED u32:0
safety_data_checksum u32:0x1E5C1C9F
FACTAB@20 1
PME_CODE 123
)";

class LastLampTest : public ScenarioTest {
  protected:
    // B stands at red from the start (the junction rests in A); its red lamp fails.
    void fail_red_of_b() {
        ASSERT_EQ(last().lamps[B], LAMP_RED);
        sim_lamp_fault_set(B, COLOUR_RED, KIND_LAMP_FAILED);
    }
    int calls_until_logged(const std::string& text, int max_calls) {
        for (int call = 1; call <= max_calls; ++call) {
            step();
            if (count_log_lines_containing(text) != 0) {
                return call;
            }
        }
        return -1;
    }
};

TEST_F(LastLampTest, AFailedRedIsLoggedShownOnTheHandsetAndClearedByRfl) {
    load_and_start("lamp_switch", NOT_LATCHED);
    step(100);
    ASSERT_EQ(log_warnings_and_errors(0).find("Last Lamp"), std::string::npos);
    ASSERT_EQ(type_handset("LLE 2 0\r"), "\r\nLLE 2 0:0\r");
    fail_red_of_b();

    // 0.5 s settled long before, then 1 s of readings below the threshold: the primary confirms it
    // within the sixth 200 ms call and the application logs it from the next reply.
    const int found =
        calls_until_logged("E(CtlrLampMonitor): Last Lamp Fault confirmed on Phase B Red (Sensor 2)", 10);
    ASSERT_GT(found, 0) << "the application never logged the primary's last-lamp fault";
    EXPECT_GE(found, 5);
    EXPECT_LE(found, 7);
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + SENSOR_B], 0x01);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0) << "not latched: no failure mode";
    EXPECT_EQ(type_handset("LLE 2 0\r"), "\r\nLLE 2 0:1\r");
    EXPECT_EQ(type_handset("LLE 2 1\r"), "\r\nLLE 2 1:0\r");
    EXPECT_EQ(type_handset("LLE 1 0\r"), "\r\nLLE 1 0:0\r");
    EXPECT_EQ(fault_indication_bytes[INDICATION_LAST_LAMP_FAULT], 1);
    EXPECT_EQ(FLFLGS[FLF_LAMP], 0) << "red is learnt, not reported only by last-lamp monitoring";
    step(20);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault confirmed"), 1) << "logged once";

    // Repaired: the primary keeps the failure until the application resets it.
    sim_lamp_fault_clear(B, COLOUR_RED, KIND_LAMP_FAILED);
    step(20);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault cleared"), 0);
    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    const int cleared =
        calls_until_logged("N(CtlrLampMonitor): Last Lamp Fault cleared on Phase B Red (Sensor 2)", 5);
    ASSERT_GT(cleared, 0) << "RFL did not clear the primary's failure byte";
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + SENSOR_B], 0);
    EXPECT_EQ(type_handset("LLE 2 0\r"), "\r\nLLE 2 0:0\r");
    EXPECT_EQ(fault_indication_bytes[INDICATION_LAST_LAMP_FAULT], 0);
}

// The primary samples one sensor per status record; the application keeps each sensor's sample
// (LLS, LLT) while it stays fresh.
TEST_F(LastLampTest, TheSampledThresholdsReachTheHandset) {
    load_and_start("lamp_switch", NOT_LATCHED);
    step(200);
    // Sensor 2 (B, at red) is sampled in turn: its colour state 0 (red) with the threshold of
    // 3 W at the bright supply.
    const std::string state = type_handset("LLS 2\r");
    EXPECT_EQ(state, "\r\nLLS 2:0\r");
    const std::string threshold = type_handset("LLT 2\r");
    ASSERT_EQ(threshold.rfind("\r\nLLT 2:", 0), 0u) << threshold;
    const int ma = std::stoi(threshold.substr(8));
    EXPECT_GE(ma, 55);
    EXPECT_LE(ma, 70);
    EXPECT_EQ(type_handset("LLS 50\r"), "\r\nLLS 50:3\r") << "an unmonitored sensor has nothing measurable";
}

// A sensor whose red is reported only by last-lamp monitoring (cfg_LLF_only): the last-lamp fault
// becomes its lamp fault, logged by the rolling log, while the primary holds it, and the clear
// takes it back.
TEST_F(LastLampTest, AnLlfOnlyRedIsMirroredAsALampFault) {
    load_and_start("lamp_switch", NOT_LATCHED + "cfg_LLF_only 0x01\n");
    step(100);
    fail_red_of_b();
    ASSERT_GT(calls_until_logged("Last Lamp Fault confirmed on Phase B Red (Sensor 2)", 10), 0);
    step();
    EXPECT_EQ(lmu_fault_log(SENSOR_B).load_drop[0], 255) << "nothing learnt: the whole red is lost";
    EXPECT_EQ(count_log_lines_containing("Phase B Colour Red 255W"), 1);
    EXPECT_EQ(type_handset("LLF 2 0\r"), "\r\nLLF 2 0:1\r");
    EXPECT_EQ(type_handset("LLF 2 1\r"), "\r\nLLF 2 1:0\r");

    sim_lamp_fault_clear(B, COLOUR_RED, KIND_LAMP_FAILED);
    type_handset("PME=123\r");
    type_handset("RFL=1\r");
    ASSERT_GT(calls_until_logged("Last Lamp Fault cleared on Phase B Red (Sensor 2)", 5), 0);
    step();
    EXPECT_EQ(lmu_fault_log(SENSOR_B).load_drop[0], 0);
    EXPECT_EQ(type_handset("LLF 2 0\r"), "\r\nLLF 2 0:0\r");
}

}  // namespace
