// The controller type in the rolling log's correspondence records, through both firmwares: the
// primary's interface reports its type in its status record, and only on a controller that is not
// extra-low-voltage (types 3, 4) does a correspondence fault whose not-on lamps all lie in one
// dark group of four phases of a lamp-switch card become that group's record.
#include <cstring>
#include <ostream>
#include <string>

#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int FLF_CORR = 3;
constexpr int CORR_RED = 92;  // red of card 0: commanded, first and second channel bits
// The example with its lamp-switch card configured: the safety data change, and their checksum.
const char* const ONE_CARD = "num_ls_cards 1\nsafety_data_checksum u32:0xAC4091C2";

struct type_case_T {
    const char* name;
    const char* example;
    const char* extra;
    uint8_t type_low;  // the interface types of the example's controller
    uint8_t type_high;
    const char* present;
    const char* absent;
};
void PrintTo(const type_case_T& c, std::ostream* os) {
    *os << c.name;
}
class ControllerTypeTest : public ScenarioTest, public ::testing::WithParamInterface<type_case_T> {};

TEST_P(ControllerTypeTest, GroupRecordOnlyOffTheExtraLowVoltageController) {
    const auto& c = GetParam();
    load_and_start(c.example, c.extra);
    step(5);
    ASSERT_GE(prim_interface_type, c.type_low);
    ASSERT_LE(prim_interface_type, c.type_high);
    EXPECT_EQ(primary_reply_ram.kept_bytes[0], prim_interface_type) << "ENG 302 byte 0";
    // Red commanded on A and B with neither channel lit, and on E with both lit: A to D are the
    // only group with lamps not on, and it is dark.
    FLDATA_H[CORR_RED] = 0x13;
    FLDATA_H[CORR_RED + 1] = 0x10;
    FLDATA_H[CORR_RED + 2] = 0x10;
    FLFLGS_H[FLF_CORR] = 255;
    step(1);
    EXPECT_EQ(count_log_lines_containing("CORR FLF 3:255 (Set)"), 1);
    EXPECT_EQ(count_log_lines_containing(c.present), 1) << c.present;
    EXPECT_EQ(count_log_lines_containing(c.absent), 0) << c.absent;
}

const type_case_T type_cases[] = {
    {"phase_driver", "example", ONE_CARD, 1, 2, "A-D not on", "A/Red not on"},
    {"lamp_switch_cards", "lamp_switch", "", 3, 4, "A/Red not on", "A-D not on"},
};
INSTANTIATE_TEST_SUITE_P(Controllers, ControllerTypeTest, ::testing::ValuesIn(type_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
