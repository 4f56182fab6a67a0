// The primary's watchdog over the lamp-switch-card routines, on the example junction of an
// extra-low-voltage controller run by the whole firmware pair. Each routine clears its counter
// when it runs; the debug switch of DBG byte 15 keeps one from doing so, as a routine that stopped.
// Once the lamp supply is on the stopped routine is found after its allowance of 20 ms checks, and
// the primary switches the lamps off with the watchdog fault. A mains-voltage controller has no
// lamp-switch routines to watch and runs on.
#include <string>

#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

const std::string ELV = example_on_one_lamp_switch_card();

constexpr uint8_t WATCHDOG_ROUTINE_STOPPED = 0x10;

struct routine_case_T {
    const char* name;
    int routine;  // the monitored routine, its bit in DBG byte 15
    const char* line;
    int allowance_calls;  // 200 ms calls of the 20 ms checks the routine may miss, rounded up
};

void PrintTo(const routine_case_T& c, std::ostream* os) {
    *os << c.name;
}

std::string dbg15(int routine) {
    return "DBG 0*15 " + std::to_string(1 << routine) + "\n";
}

class RoutineWatchdogTest : public ScenarioTest, public ::testing::WithParamInterface<routine_case_T> {};

TEST_P(RoutineWatchdogTest, StoppedRoutineTurnsTheLampsOffInTime) {
    const routine_case_T& c = GetParam();
    load_example("example", ELV + dbg15(c.routine));
    start();
    ASSERT_TRUE(step_until([this] { return last().lamp_supply_on; }, 300)) << "the lamps never came on";
    const int lit_at = static_cast<int>(ticks().size()) - 1;
    ASSERT_TRUE(step_until([this] { return !last().lamp_supply_on; }, c.allowance_calls + 5));
    const int off_at = static_cast<int>(ticks().size()) - 1;
    // The routine is found stopped once its allowance has passed, not before, and the lamps go
    // off in the call that finds it.
    EXPECT_GE(off_at - lit_at, c.allowance_calls - 1);
    EXPECT_LE(off_at - lit_at, c.allowance_calls + 1);
    EXPECT_EQ(count_log_lines_containing(c.line), 1) << c.line;
    EXPECT_NE(p2a_block[P2A_WATCHDOG_FAULTS] & WATCHDOG_ROUTINE_STOPPED, 0);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & 0x08, 0) << "the hardware watchdog left to expire";
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x0A , FLF 8:16 )"), 1);
    step(25);
    EXPECT_FALSE(last().lamp_supply_on);
    EXPECT_EQ(count_log_lines_containing(c.line), 1) << "logged once";
    EXPECT_EQ(FLFLGS[8], 16) << "the application has the fault";
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Routines, RoutineWatchdogTest,
    ::testing::Values(
        routine_case_T{"actual_lamp_states", 1,
                       "WDT20R_prim() Fault: routine to extract the actual lamp states has stopped running",
                       2},
        routine_case_T{
            "synchronisation_loss", 2,
            "WDT20R_prim() Fault: routine to detect when synchronisation has been lost has stopped running",
            2},
        routine_case_T{"lamp_states", 3,
                       "WDT20R_prim() Fault: routine to extract the lamp states has stopped running", 2},
        routine_case_T{
            "low_lamp_supply", 4,
            "WDT20R_prim() Fault: routine to perform the low lamp supply monitoring has stopped running", 2},
        routine_case_T{"monitor_validation", 5,
                       "WDT20R_prim() Fault: monitor validation check has stopped running", 50},
        routine_case_T{"last_lamp", 6,
                       "WDT20R_prim() Fault: routine to perform Last Lamp monitoring has stopped running",
                       2}),
    [](const auto& info) { return std::string(info.param.name); });

class RoutineWatchdogHealthyTest : public ScenarioTest {};

TEST_F(RoutineWatchdogHealthyTest, SignalsSwitchedOffAndOnAgainRaiseNothing) {
    // The lamp supply goes off and on again around the watched routines: none is missed. (The long
    // healthy run of the lamp-switch interface tests runs 20000 calls with them watched.)
    load_and_start("example", ELV);
    example_traffic(50);
    ASSERT_TRUE(last().lamp_supply_on);
    for (int round = 0; round < 2; ++round) {
        manual_panel_set_option(0);
        ASSERT_TRUE(step_until([this] { return !last().lamp_supply_on; }, 50)) << round;
        step(20);
        manual_panel_set_option(1);
        ASSERT_TRUE(step_until([this] { return last().lamp_supply_on; }, 300)) << round;
        example_traffic(100);
    }
    EXPECT_EQ(count_log_lines_containing("WDT20R_prim() Fault"), 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_TRUE(last().lamp_supply_on);
    EXPECT_EQ(joined(traffic_violations()), "");
}

class RoutineWatchdogMainsTest : public ScenarioTest {};

TEST_F(RoutineWatchdogMainsTest, MainsVoltageControllerWatchesOnlyTheRelayControl) {
    // Every lamp-switch routine switched off: on the phase-driver processor they are not watched.
    load_and_start("example", "DBG 0*15 0x7E\n");
    example_traffic(500);
    EXPECT_EQ(count_log_lines_containing("WDT20R_prim() Fault"), 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_TRUE(last().lamp_supply_on);
}

}  // namespace
