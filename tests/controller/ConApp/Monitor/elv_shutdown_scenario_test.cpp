// The extra-low-voltage single-card controller, a variant this firmware does not run, through both
// firmwares and the real loader: a configuration whose card 1 is that controller's IO/PSU card
// (type 9) on an extra-low-voltage controller keeps the lamps off with FLF 30 "M450" from the
// primary's first reply on; the same card on a phase-driver controller, and every example as it
// is, run on with FLF 30 clear. The single-card facility itself (FACTAB byte 26 bits 0-1 = 2) is
// not in this firmware, so the loader refuses a configuration that asks for it.
#include <string>

#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "support/examples.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int FLF_M450 = 30;
constexpr int CALLS_PER_SECOND = 5;
const char* const IOPSU_CARD = "serial_io_card_type@1 9";

class ElvShutdownTest : public ScenarioTest {
  protected:
    bool lamps_dark() const {
        const ScenarioTick& t = last();
        for (uint8_t lamps : t.lamps) {
            if (lamps != 0) {
                return false;
            }
        }
        return !t.lamp_supply_on;
    }
};

TEST_F(ElvShutdownTest, TheIoPsuCardOnAnExtraLowVoltageControllerKeepsTheLampsOffWithFlf30) {
    ASSERT_NO_FATAL_FAILURE(load_example("lamp_switch", std::string(IOPSU_CARD) + "\nPME_CODE 123"));
    start();
    step(5 * CALLS_PER_SECOND);
    ASSERT_GE(prim_interface_type, 3);
    EXPECT_EQ(iocard_ram.elv_iopsu, 1);
    EXPECT_NE(LMPOVER, 0);
    EXPECT_EQ(FLFLGS[FLF_M450], 255);
    EXPECT_EQ(FLFLGS_H[FLF_M450], 255);
    EXPECT_EQ(count_log_lines_containing("M450 FLF 30:255 (Set)"), 1);
    EXPECT_EQ(count_log_lines_containing("Shutdown request: Primary requested by Application to shutdown"),
              1);
    EXPECT_TRUE(lamps_dark());

    // The reset of the fault log at the next start clears the shutdown, and the primary's first
    // reply after the start brings it back.
    ASSERT_EQ(type_handset("PME=123\r"), "\r\nPME:0\r");
    type_handset("RFL=1\r");
    step(2);
    ASSERT_EQ(RESLOG, RFL_AT_START);
    start();
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(count_log_lines_containing("LMPOVER cleared by RFL:2"), 1);
    EXPECT_NE(LMPOVER, 0);
    EXPECT_EQ(FLFLGS_H[FLF_M450], 255);
    EXPECT_TRUE(lamps_dark());
    // No recorded call of either run showed a green or an amber.
    for (const ScenarioTick& t : ticks()) {
        for (uint8_t lamps : t.lamps) {
            EXPECT_EQ(lamps & (LAMP_GREEN | LAMP_AMBER), 0) << "call " << t.call;
        }
    }
}

TEST_F(ElvShutdownTest, TheIoPsuCardOnAPhaseDriverControllerRunsOn) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", IOPSU_CARD));
    example_traffic(60 * CALLS_PER_SECOND);
    ASSERT_LE(prim_interface_type, 2);
    EXPECT_EQ(iocard_ram.elv_iopsu, 0);
    EXPECT_EQ(LMPOVER, 0);
    EXPECT_EQ(FLFLGS_H[FLF_M450], 0);
    EXPECT_TRUE(last().lamp_supply_on);
    EXPECT_GE(greens_started(1), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(ElvShutdownTest, TheLoaderRefusesTheSingleCardFacility) {
    EXPECT_FALSE(try_load_example("lamp_switch", "FACTAB@26 2"));
    EXPECT_EQ(
        count_log_lines_containing(
            "Range Check on Item:712,FACTAB, Facility FAC 26:2 requested but FAC 26:0 available in firmware"),
        1);
}

class ExampleRunsOnTest : public ElvShutdownTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExampleRunsOnTest, WithFlf30Clear) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(GetParam()));
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(iocard_ram.elv_iopsu, 0);
    EXPECT_EQ(FLFLGS_H[FLF_M450], 0);
    EXPECT_EQ(LMPOVER, 0);
    EXPECT_TRUE(last().lamp_supply_on);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRunsOnTest, every_example(), example_case_name);

}  // namespace
