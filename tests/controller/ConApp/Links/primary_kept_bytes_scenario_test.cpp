// The primary's status bytes that the application keeps in ENG 302, read through the handset on
// the example junction with both processors and the real link: what the primary reports (its dark
// input, its low supply, its hardware-fail-flash switch, its readings flag, its lamp test) is what
// the engineer reads.
#include <string>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

const char* const LOW_SUPPLY_CONFIRMED_SOON =
    "low_supply.bri_volts 200\nlow_supply.bri_hyst 10\nlow_supply.off_cycles 25\n"
    "low_supply.on_time 2\nlow_supply.switch_off 1";
const char* const LEVEL3_VARIANT = "PME_CODE 123\nMP_LV3_CFG 10 254";
constexpr int SETTLE_CALLS = 10;

class PrimaryKeptBytesTest : public ScenarioTest {
  protected:
    // Byte n of ENG 302 as the handset shows it (eight bits), or -1 when the reply is not that.
    int eng302(int n) {
        const std::string head = "ENG 302 " + std::to_string(n);
        const std::string reply = type_handset(head + "\r");
        const size_t at = reply.find(head + ":");
        EXPECT_NE(at, std::string::npos) << reply;
        if (at == std::string::npos) {
            return -1;
        }
        const std::string bits = reply.substr(at + head.size() + 1, 8);
        EXPECT_EQ(bits.size(), 8u) << reply;
        EXPECT_EQ(bits.find_first_not_of("01"), std::string::npos) << reply;
        return bits.size() == 8 && bits.find_first_not_of("01") == std::string::npos
                   ? std::stoi(bits, nullptr, 2)
                   : -1;
    }
};

void daylight() {
    PHP_Sim_set_solar_cell(1);
}
void supply_sags() {
    PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1);
}

struct kept_case_T {
    const char* name;
    const char* extra;  // description lines on top of the example
    int byte;           // of ENG 302
    int before;         // after the start
    void (*make)();     // what happens to the primary; none: the start is the case
    int after;
};
void PrintTo(const kept_case_T& c, std::ostream* os) {
    *os << c.name;
}
class PrimaryKeptByteTest : public PrimaryKeptBytesTest, public ::testing::WithParamInterface<kept_case_T> {};

TEST_P(PrimaryKeptByteTest, TheHandsetReadsWhatThePrimaryReports) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", c.extra));
    step(SETTLE_CALLS);
    EXPECT_EQ(eng302(c.byte), c.before);
    if (c.make != nullptr) {
        c.make();
        step(SETTLE_CALLS);
        EXPECT_EQ(eng302(c.byte), c.after);
    }
}

const kept_case_T kept_cases[] = {
    {"readings_flag_drive_ready", "", 1, 255, nullptr, 0},
    {"mains_synchronised", "", 24, 255, nullptr, 0},
    {"hff_switch_without_the_option", "", 30, 0, nullptr, 0},
    {"hff_switch_with_the_option", "FACTAB@20 0x02", 30, 1, nullptr, 0},
    {"dark_input_then_daylight", "", 3, 255, daylight, 0},
    {"low_supply_now", LOW_SUPPLY_CONFIRMED_SOON, 4, 0, supply_sags, 255},
    {"low_supply_confirmed", LOW_SUPPLY_CONFIRMED_SOON, 5, 0, supply_sags, 255},
};
INSTANTIATE_TEST_SUITE_P(Status, PrimaryKeptByteTest, ::testing::ValuesIn(kept_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The controller type is the first record's interface type; the primary's 200 ms count moves on
// with every step.
TEST_F(PrimaryKeptBytesTest, TheControllerTypeStaysAndThePrimaryCountMovesOn) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    const int type = eng302(0);
    EXPECT_EQ(type, prim_status_record[ST_INTERFACE_TYPE]);
    EXPECT_GE(type, 1);
    EXPECT_LE(type, 4);
    const int count = eng302(9);
    step(4);
    const int later = eng302(9);
    EXPECT_EQ((later - count + 256) % 256, 5) << "one count of the primary per 200 ms";
    EXPECT_EQ(eng302(0), type);
}

// A timed lamp test typed at the handset: the primary's lamp-test state (reply byte 484) shows
// 1 while it runs and 0 again once it has ended.
TEST_F(PrimaryKeptBytesTest, TheLampTestStateFollowsTheTimedLampTest) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", LEVEL3_VARIANT));
    type_handset("PME=123\r");
    type_handset("LEV=3\r");
    step(2);
    manual_panel_set_option(0);
    ASSERT_TRUE(step_until([] { return prim_status_record[ST_SIGNALS_SWITCH] == 0; }, 5));
    EXPECT_EQ(eng302(22), 0);
    type_handset("LMC=2\r");
    type_handset("LMH=B\r");
    type_handset("LMS=3\r");
    ASSERT_TRUE(step_until([] { return a2p_T[A2P_LAMP_TEST_ACTIVE] != 0; }, 3));
    step(2);
    EXPECT_EQ(eng302(22), 1) << "testing";
    ASSERT_TRUE(step_until([] { return a2p_T[A2P_LAMP_TEST_ACTIVE] == 0; }, 20));
    step(2);
    EXPECT_EQ(eng302(22), 0) << "ended";
}

}  // namespace
