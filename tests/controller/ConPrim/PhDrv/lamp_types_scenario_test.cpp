// Lamp types and the primary's last-lamp monitoring, end to end through both firmwares, the link
// and each drive interface with its simulation: the phase-driver processor on the mains example
// and the lamp-switch card on the lamp-switch example. Each case fits the three sensors of the
// junction with lamps of one lamp type (1-31) and its nominal load; the simulation reports the
// current those lamps draw at the present supply, and the primary measures it against its
// threshold. A healthy run raises nothing; a failed last red lamp of the type is found after the
// settling and confirmation times and switches the signals off.
#include <string>
#include <vector>

#include "ConApp/Links/p2a_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/prim_lamp_monitoring.h"
#include "ConPrim/System/prim_executive.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
using example_lines::DETECTOR_B;
constexpr uint8_t COLOUR_RED = 0;
constexpr uint8_t KIND_LAMP_FAILED = 0;
constexpr int P2A_LAST_LAMP_RED = P2A_LAST_LAMP_PHASES;
constexpr uint8_t MODE_RUNNING = 4;

// The mains example with one sensor per phase and one threshold set of 1 W at the present supply
// (4 mA at 230 V), 0.5 s settling, 1 s confirmation, red failures acted on. Red and amber are left
// to the lamp monitoring rather than to the correspondence supervision, which would see the
// failed lamp first.
const std::string MAINS = R"(
LMU_phase_type 255 1 1 3 255*93
LMU_aspect_drives 0 0 1 2 0*93
cfg_LLF_type 255 0 0 0 255*93
cfg_LLF_threshold_bri_100mW u16:10 u16:10 u16:10
cfg_LLF_threshold_dim_100mW u16:10 u16:10 u16:10
cfg_LLF_delay u16:500 u16:500 u16:500
cfg_LLF_confirm u16:1000 u16:1000 u16:1000
cfg_LLF_action 0x01
cfg_LLF_vtrans u16:100
CORRED u32:0
CORAMB u32:0
safety_data_checksum u32:0x7AECC325
)";

// The lamp-switch example with its red channels (0, 3, 6) left to the lamp monitoring: outside
// the card's supervised channels and the correspondence supervision.
const std::string LAMP_SWITCH = R"(
PHS_config1@8 u32:0xB6
CORRED u32:0
safety_data_checksum u32:0x1E5C1C9F
)";

struct lamp_type_case_T {
    const char* name;
    const char* example;
    bool extra_low_voltage;
    int type;        // 1-31
    int load_100mW;  // nominal load of one lamp of the type
    int phase;       // whose last red lamp fails: A, B or C (its sensor is phase + 1)
};
void PrintTo(const lamp_type_case_T& c, std::ostream* os) {
    *os << c.name;
}

// The variant's lines: the base lines, then the three sensors fitted with lamps of the case's type.
std::string variant(const lamp_type_case_T& c) {
    const std::string type = std::to_string(c.type);
    std::string lines = c.extra_low_voltage ? LAMP_SWITCH : MAINS;
    lines += "cfg_KLT 0 " + type + " " + type + " " + type + " 0*93\n";
    lines += c.extra_low_voltage ? "cfg_ELV_nominal_load_in_100mW " : "cfg_LV_nominal_load_in_100mW ";
    if (c.type > 1) {
        lines += "0*" + std::to_string(2 * (c.type - 1)) + " ";
    }
    lines += "u16:" + std::to_string(c.load_100mW);
    if (c.type < 31) {
        lines += " 0*" + std::to_string(2 * (31 - c.type));
    }
    lines += "\n";
    return lines;
}

class LampTypeTest : public ScenarioTest, public ::testing::WithParamInterface<lamp_type_case_T> {};

TEST_P(LampTypeTest, HealthyRunsCleanAndAFailedLastRedLampIsFound) {
    const auto& c = GetParam();
    load_and_start(c.example, variant(c));
    ASSERT_EQ(PHS_IF_lamp_switch_cards(), c.extra_low_voltage);
    if (c.extra_low_voltage) {
        ASSERT_EQ(PHS_IF_mode(), MODE_RUNNING);
    }
    const size_t from = read_log().size();
    // Healthy: nothing found over a run of the example's traffic.
    for (int call = 0; call < 1200; ++call) {
        set_input(1, call % 400 >= 50 && call % 400 < 52);
        set_input(2, call % 400 >= 200 && call % 400 < 202);
        set_input(0, call % 400 >= 300 && call % 400 < 330);
        step();
    }
    EXPECT_EQ(log_warnings_and_errors(from).substr(0, 4000), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    for (int s = 1; s <= LAMPMON_SENSORS; ++s) {
        EXPECT_EQ(p2a_block[P2A_LMU_DATA + s], 0) << "sensor " << s;
    }
    for (const auto& v : traffic_violations()) {
        ADD_FAILURE() << v;
    }

    // The phase's red lamp fails while the phase stands at red (settled long before); A, where the
    // junction rests, goes to red for a demand of B.
    const int p = c.phase;
    set_input(DETECTOR_B, p == A);
    step();
    set_input(DETECTOR_B, false);
    ASSERT_TRUE(step_until([this, p] { return last().lamps[p] == LAMP_RED; }, 400));
    step(5);
    ASSERT_EQ(last().lamps[p], LAMP_RED);
    sim_lamp_fault_set(static_cast<uint8_t>(p), COLOUR_RED, KIND_LAMP_FAILED);
    int found_at = -1;
    for (int call = 0; call < 10 && found_at < 0; ++call) {
        step();
        if (prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
            found_at = call;
        }
    }
    // 1 s of readings below the threshold: the fifth or sixth 200 ms call.
    ASSERT_GE(found_at, 0) << "the failed red lamp was not found";
    EXPECT_GE(found_at, 4);
    EXPECT_LE(found_at, 5);
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + p + 1], 0x01) << "red failure of the phase's sensor";
    EXPECT_EQ(p2a_block_word(P2A_LAST_LAMP_RED), 1u << p);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 22:3 )"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Types, LampTypeTest,
    ::testing::Values(
        // Mains: a 60 W incandescent lamp (261 mA at 230 V), a 5 W and a 2 W LED head (9 mA).
        lamp_type_case_T{"Mains60WType1", "example", false, 1, 600, B},
        lamp_type_case_T{"Mains5WType12", "example", false, 12, 50, C},
        lamp_type_case_T{"Mains2WType31", "example", false, 31, 20, A},
        // Extra-low voltage at 48 V: 10 W (208 mA), 4 W (83 mA) and 24 W (500 mA) heads.
        lamp_type_case_T{"Elv10WType1", "lamp_switch", true, 1, 100, B},
        lamp_type_case_T{"Elv4WType7", "lamp_switch", true, 7, 40, C},
        lamp_type_case_T{"Elv24WType31", "lamp_switch", true, 31, 240, A}),
    [](const ::testing::TestParamInfo<lamp_type_case_T>& info) { return std::string(info.param.name); });

// The current follows the lamp type: lamps of a type whose load lies below the threshold read as
// no lamp left alight, so a red at red from the start is found failed within its settling and
// confirmation times of the drive becoming ready. The starting intergreen holds every phase at red
// long enough; the first found is A's, the first sensor's.
class LampBelowThresholdTest : public LampTypeTest {};

TEST_P(LampBelowThresholdTest, IsFoundAsNoLampLeftAlight) {
    const auto& c = GetParam();
    load_example(c.example, variant(c));
    start();
    ASSERT_TRUE(step_until([] { return prim_status_record[ST_SHUTDOWN_FLAGS] != 0; }, 300))
        << "lamps below the threshold were not found";
    EXPECT_EQ(p2a_block[P2A_LMU_DATA + c.phase + 1] & 0x01, 0x01) << "red failure of the phase's sensor";
    EXPECT_NE(p2a_block_word(P2A_LAST_LAMP_RED) & (1u << c.phase), 0u);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 22:3 )"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Types, LampBelowThresholdTest,
    ::testing::Values(
        // A 0.5 W lamp against the 1 W threshold, on the mains and on the extra-low voltage.
        lamp_type_case_T{"MainsHalfWattType9", "example", false, 9, 5, A},
        lamp_type_case_T{"ElvHalfWattType5", "lamp_switch", true, 5, 5, A}),
    [](const ::testing::TestParamInfo<lamp_type_case_T>& info) { return std::string(info.param.name); });

}  // namespace
