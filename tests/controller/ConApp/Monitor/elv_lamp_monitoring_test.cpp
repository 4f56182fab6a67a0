// Lamp monitoring on the extra-low-voltage controller, end to end on the lamp-switch example
// through both firmwares, the link and the card's simulation: the application sums each sensor's
// current from the card's sensor entries, normalises it by the sensor's lamp type (the lamp-type
// tables), learns each aspect's load, runs without a lamp fault, and finds a lamp failed through
// the simulation that the heads' fault commands use.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_executive.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int B = 1;
constexpr int SENSOR_B = 2;
constexpr uint8_t COLOUR_RED = 0;
constexpr uint8_t KIND_LAMP_FAILED = 0;
constexpr int FLF_LAMP = 55;
constexpr int DETECTOR_A = 0;
constexpr int DETECTOR_B = 1;
constexpr int PUSH_BUTTON_C = 2;

// The lamp-switch example with lamp monitoring: lamp types 1 (10 W vehicle heads) and 2 (5 W
// pedestrian heads) on a 48 V supply (27.5 V dimmed, the dim supply below 38 V), both types'
// supply bands configured; the red channels left to the lamp monitoring and last-lamp failures not
// latched, so a failed red is found without failure mode.
const std::string ELV_LAMP_MONITORING = R"(
PHS_config1@8 u32:0xB6
CORRED u32:0
safety_data_checksum u32:0x1E5C1C9F
FACTAB@20 1
PME_CODE 123
LMU_enable 1
LMU_confirm_time 2
LMU_learn_counts 5
LMU_sw_on_delay[0] 10
LMU_tracking_factor 3
cfg_LMU_supply_bands_ELV@8 u16:0 u16:180 u16:220 u16:255
cfg_ELV_bright_lamp_supply_in_10mV u32:4800 u32:4800
cfg_ELV_dim_lamp_supply_in_10mV u32:2750 u32:2750
cfg_ELV_dim_bright_change_voltage_in_10mV u32:3800 u32:3800
)";

class ElvLampMonitoring : public ScenarioTest {
  protected:
    void traffic(int calls) {
        for (int i = 0; i < calls; ++i, ++call_) {
            set_input(DETECTOR_B, call_ % 400 >= 50 && call_ % 400 < 52);
            set_input(PUSH_BUTTON_C, call_ % 400 >= 200 && call_ % 400 < 202);
            set_input(DETECTOR_A, call_ % 400 >= 300 && call_ % 400 < 330);
            step();
        }
    }
    static bool all_learnt() {
        for (int s = 1; s <= 3; ++s) {
            const lmu_phase_type_T* t = lmu_phase_type(s);
            for (int a = t->first; a <= t->last; ++a) {
                if (sensor_aspect_state[s][a] == 0) {
                    return false;
                }
            }
        }
        return true;
    }
    int call_ = 0;
};

TEST_F(ElvLampMonitoring, LearnsTheCardsLoadsRunsCleanAndFindsAFailedLamp) {
    load_and_start("lamp_switch", ELV_LAMP_MONITORING);
    for (int i = 0; i < 30 && !all_learnt(); ++i) {
        traffic(100);
    }
    ASSERT_TRUE(all_learnt()) << "not learnt after " << call_ << " calls";
    // The learnt loads are the heads' lamps: 10 W for A and B, 5 W for C.
    for (int s = 1; s <= 3; ++s) {
        const lmu_phase_type_T* t = lmu_phase_type(s);
        for (int a = t->first; a <= t->last; ++a) {
            const lmu_characteristic_T& c = aspect_lamp_characteristics[s][a];
            EXPECT_NEAR(lmu_watts(c.intercept, c.gradient), s == 3 ? 5 : 10, 1) << s << ":" << a;
        }
    }
    // The load simulation gives way to the cards' real currents.
    EXPECT_GE(count_log_lines_containing("Simulation detected real current"), 1);
    EXPECT_EQ(count_log_lines_containing("Simulation stopped"), 1);
    const size_t from = read_log().size();
    traffic(3000);
    EXPECT_EQ(FLFLGS_H[FLF_LAMP], 0);
    EXPECT_EQ(FLFLGS_H[54], 0);
    EXPECT_EQ(count_log_lines_containing("Lamp Faults on Phase"), 0);
    EXPECT_EQ(log_warnings_and_errors(from), "");
    EXPECT_EQ(joined(traffic_violations()), "");

    // B's red lamp fails while B stands at red.
    ASSERT_TRUE(step_until([this] { return last().lamps[B] == LAMP_RED; }, 400));
    sim_lamp_fault_set(B, COLOUR_RED, KIND_LAMP_FAILED);
    int found = 0;
    for (; found < 1500 && FLFLGS[FLF_LAMP] == 0; ++found) {
        traffic(1);
    }
    ASSERT_EQ(FLFLGS[FLF_LAMP], 255) << "the failed lamp was not found";
    EXPECT_LT(found, 400) << "found at B's next red at the latest";
    EXPECT_NEAR(lmu_fault_log(SENSOR_B).load_drop[0], 10, 1);
    traffic(2);
    EXPECT_EQ(count_log_lines_containing("Phase B Colour Red 1"), 1);
    EXPECT_EQ(count_log_lines_containing("Last Lamp Fault confirmed on Phase B Red (Sensor 2)"), 1);
    const std::string kld = type_handset("KLD 2 0\r");
    EXPECT_EQ(kld.rfind("\r\nKLD 2 0:", 0), 0u) << kld;
    EXPECT_NE(kld.find("W B/Red\r"), std::string::npos) << kld;
}

// KLT takes a lamp type of the tables only where the supply type configures it: on this ELV
// controller a type whose supply band entry is set, not the generic 255.
TEST_F(ElvLampMonitoring, KltTakesOnlyConfiguredLampTypes) {
    load_and_start("lamp_switch", ELV_LAMP_MONITORING + "MP_LV3_CFG@1 254\n");
    step(30);
    type_handset("PME=123\r");
    type_handset("LEV=3\r");
    step(2);
    ASSERT_EQ(type_handset("LEV\r"), "\r\nLEV:3\r");
    struct klt_case_T {
        const char* typed;
        const char* reply;
        uint8_t stored;
    };
    for (const klt_case_T c :
         {klt_case_T{"KLT 3=3\r", "\r\nKLT 3=3*C\r\n", 2},
          klt_case_T{"KLT 3=255\r", "\r\nKLT 3=255*C\r\n", 2},
          klt_case_T{"KLT 3=40\r", "\r\nKLT 3=40*R\r\n", 2}, klt_case_T{"KLT 3=1\r", "\r\nKLT 3:1\r", 1},
          klt_case_T{"KLT 3=0\r", "\r\nKLT 3:0\r", 0}}) {
        EXPECT_EQ(type_handset(c.typed), c.reply) << c.typed;
        EXPECT_EQ(cfg_KLT[3], c.stored) << c.typed;
    }
}

// The lamp-type index and the parameters it selects, by the supply type: generic lamps below type
// 2; on ELV a type whose supply band entry is set; on low voltage with the tables a type marked
// configured, or the generic 255.
TEST(LampTypeTables, IndexAndParametersFollowTheSupplyType) {
    struct case_T {
        const char* name;
        uint8_t voltage_type;
        uint8_t klt;
        uint8_t index;
        int nominal_watts;
        int single;
        int two;
    };
    LMU_phase_type[1] = 1;
    cfg_KLT_LV_configured[2] = 1;                // type 3 configured
    cfg_LMU_supply_bands_ELV[8 * 3 + 6] = 255;   // type 4 configured
    cfg_ELV_nominal_load_in_100mW[2 * 3] = 100;  // type 4: 10 W
    cfg_LV_nominal_load_in_100mW[2 * 2] = 0x58;  // type 3: 60 W
    cfg_LV_nominal_load_in_100mW[2 * 2 + 1] = 0x02;
    cfg_LMU_single_lamp_threshold_percent = 50;
    cfg_LMU_2_lamp_threshold_percent = 25;
    LMU_threshold = 30;
    RLM_threshold = 60;
    for (const case_T c :
         {case_T{"generic", 0, 7, 255, 40, 30, 60}, case_T{"none", 1, 0, 0, 0, 0, 0},
          case_T{"elv typed", 2, 4, 4, 10, 5, 3}, case_T{"elv not configured", 2, 3, 0, 0, 0, 0},
          case_T{"elv generic refused", 2, 255, 0, 0, 0, 0}, case_T{"lv typed", 3, 3, 3, 60, 30, 15},
          case_T{"lv not configured", 3, 4, 0, 0, 0, 0}, case_T{"lv generic", 3, 255, 255, 40, 30, 60}}) {
        LMU_voltage_type = c.voltage_type;
        cfg_KLT[1] = c.klt;
        EXPECT_EQ(lmu_lamp_type_index(1), c.index) << c.name;
        EXPECT_EQ(lmu_nominal_watts(1), c.nominal_watts) << c.name;
        EXPECT_EQ(lmu_single_lamp_threshold(1), c.single) << c.name;
        EXPECT_EQ(lmu_two_lamp_threshold(1), c.two) << c.name;
    }
}

}  // namespace
