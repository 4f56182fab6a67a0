// The application's routine-count watchdogs on the example junction, run by the whole firmware
// pair: a counted 20 ms routine or a counted 200 ms module that stops running is caught at the next
// background check, logged once, and the lamps go off through the primary at once.
#include <string>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

struct stall_case_T {
    const char* name;
    uint8_t stalled;          // APP_STALL_* routines stopped
    uint8_t fault_bit;        // the application's watchdog fault bit
    const char* error_line;   // the watchdog's own line
    const char* logged_line;  // the shutdown request
};

void PrintTo(const stall_case_T& c, std::ostream* os) {
    *os << c.name;
}

class StallWatchdogTest : public ScenarioTest, public ::testing::WithParamInterface<stall_case_T> {};

TEST_P(StallWatchdogTest, StalledRoutineTurnsTheLampsOffAtTheNextCheck) {
    const stall_case_T& c = GetParam();
    load_and_start();
    step(100);
    ASSERT_TRUE(last().lamp_supply_on);
    ASSERT_EQ(count_log_lines_containing("Watchdog"), 0);

    app_stalled_routines = c.stalled;
    step(1);
    // The stall is caught in the call in which it began.
    EXPECT_EQ(watchdog_faults_found, c.fault_bit);
    EXPECT_EQ(LMPOVER, 1);
    EXPECT_EQ(count_log_lines_containing(c.error_line), 1);
    EXPECT_EQ(count_log_lines_containing(c.logged_line), 1);

    // The primary switches the lamps off within the next call and they stay off.
    step(1);
    EXPECT_FALSE(last().lamp_supply_on);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    step(50);
    EXPECT_FALSE(last().lamp_supply_on);
    EXPECT_EQ(count_log_lines_containing(c.logged_line), 1) << "logged once";
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Routines, StallWatchdogTest,
    ::testing::Values(stall_case_T{"twenty_ms_routine", APP_STALL_20MS_ROUTINE, WATCHDOG_20MS_COUNT,
                                   "Watchdog error: 20ms routine count",
                                   "Watchdog fault logged (04); requesting shutdown..."},
                      stall_case_T{"two_hundred_ms_module", APP_STALL_200MS_MODULE, WATCHDOG_200MS_COUNT,
                                   "200ms routine count error: WD200C = 31 COR200 = 32",
                                   "Watchdog fault logged (08); requesting shutdown..."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
