// Loss of the lamp supply on the example junction, run by the whole firmware pair. A sagging
// supply is confirmed low after low_supply.off_cycles mains cycles and, with
// low_supply.switch_off, every lamp goes dark; they light again low_supply.on_time seconds
// after the supply is good again. A power failure of the drive hardware darkens the lamps until
// the drive has started again after its grace of three seconds. Neither is a failure, and the
// streams restart without a shortened intergreen.
#include <string>

#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

const char* const LOW_SUPPLY_SWITCH_OFF =
    "low_supply.bri_volts 200\nlow_supply.bri_hyst 10\nlow_supply.off_cycles 25\n"
    "low_supply.on_time 2\nlow_supply.switch_off 1";
constexpr int OFF_CALLS = 3;  // 25 mains cycles of 20 ms, in calls of 200 ms (rounded up)
constexpr int ON_CALLS = 10;  // two seconds
constexpr int GRACE_CALLS = 15;

class SupplyLossTest : public ScenarioTest {
  protected:
    // Whether any phase shows a lamp in the last call.
    bool lamps_lit() const {
        for (uint8_t l : last().lamps) {
            if (l != 0) {
                return true;
            }
        }
        return false;
    }
    // Calls until some phase shows a lamp (lit) or none does (dark); -1 after max.
    int calls_until_lamps(bool lit, int max) {
        for (int n = 1; n <= max; ++n) {
            step();
            if (lamps_lit() == lit) {
                return n;
            }
        }
        return -1;
    }
};

TEST_F(SupplyLossTest, SaggingSupplySwitchesTheLampsOffAndTheyReturnWhenItIsGood) {
    load_and_start("example", LOW_SUPPLY_SWITCH_OFF);
    step(50);
    ASSERT_TRUE(lamps_lit());
    EXPECT_EQ(count_log_lines_containing("low_supply_confirmed"), 0) << "a good supply is not low";

    PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1);
    const int off = calls_until_lamps(false, 20);
    EXPECT_GE(off, OFF_CALLS - 1);
    EXPECT_LE(off, OFF_CALLS + 1);
    EXPECT_EQ(count_log_lines_containing("ps.low_supply_confirmed = TRUE"), 1);
    EXPECT_EQ(prim_status_record[157], 255);
    EXPECT_EQ(prim_very_low_supply, 0) << "150 V is above min_supply_volts";
    EXPECT_EQ(prim_status_record[149], 0) << "the lamp supply counts as lost";
    step(5);
    EXPECT_FALSE(lamps_lit());

    PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 0);
    const int on = calls_until_lamps(true, 40);
    EXPECT_GE(on, ON_CALLS - 1);
    EXPECT_LE(on, ON_CALLS + 2);
    EXPECT_EQ(count_log_lines_containing("ps.low_supply_confirmed = FALSE"), 1);
    EXPECT_EQ(prim_status_record[157], 0);
    step(300);
    EXPECT_TRUE(lamps_lit());
    EXPECT_EQ(prim_status_record[149], 1);
    EXPECT_EQ(count_log_lines_containing("ps.low_supply_confirmed = TRUE"), 1);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog"), 0) << "a low supply is no failure";
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Without low_supply.switch_off the confirmed low supply is reported and the lamps stay lit.
TEST_F(SupplyLossTest, WithoutSwitchOffTheLampsStayLit) {
    load_and_start("example",
                   "low_supply.bri_volts 200\nlow_supply.bri_hyst 10\nlow_supply.off_cycles 25\n"
                   "low_supply.on_time 2");
    step(50);
    PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1);
    step(20);
    EXPECT_EQ(count_log_lines_containing("ps.low_supply_confirmed = TRUE"), 1);
    EXPECT_TRUE(lamps_lit());
    PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 0);
    step(20);
    EXPECT_EQ(count_log_lines_containing("ps.low_supply_confirmed = FALSE"), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A supply confirmed low while the lamps stay lit becomes the low-supply-off fault after
// low_supply.off_fault seconds (0 at once, 255 never): the primary reports it in its reply and the
// application takes it as FLF 17 with the low-supply flags in fault data byte 14. It is no
// failure: the lamps stay lit. The primary clears its report a second after the supply is good.
TEST_F(SupplyLossTest, LowSupplyHeldLitBecomesTheLowSupplyOffFaultAfterItsTime) {
    struct Case {
        int off_fault;
        int min_calls;  // calls after the sag until FLF 17; -1 never
        int max_calls;
    } const cases[] = {{0, 2, 4}, {2, 11, 14}, {255, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off_fault);
        load_and_start("example",
                       "low_supply.bri_volts 200\nlow_supply.bri_hyst 10\nlow_supply.off_cycles 25\n"
                       "low_supply.on_time 2\nlow_supply.off_fault " +
                           std::to_string(c.off_fault));
        step(50);
        ASSERT_EQ(FLFLGS[17], 0);
        const int logged_before = count_log_lines_containing("LSUP FLF 17:255 (Set)");
        PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1);
        int at = -1;
        for (int n = 1; n <= 30 && at < 0; ++n) {
            step();
            at = FLFLGS[17] != 0 ? n : -1;
        }
        if (c.min_calls < 0) {
            EXPECT_EQ(at, -1);
            EXPECT_EQ(p2a_block[P2A_FLF17], 0);
        } else {
            EXPECT_GE(at, c.min_calls);
            EXPECT_LE(at, c.max_calls);
            EXPECT_EQ(FLFLGS[17], 255);
            EXPECT_EQ(FLDATA[14], 0x01) << "confirmed low, not very low";
        }
        EXPECT_TRUE(lamps_lit());
        PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 0);
        step(20);
        EXPECT_EQ(p2a_block[P2A_FLF17], 0);
        EXPECT_EQ(p2a_block[P2A_FAULT_DATA_14], 0);
        EXPECT_EQ(
            count_log_lines_containing("E(CtlrLog): LSUP FLF 17:255 (Set), FLD 14:00000001") - logged_before,
            c.min_calls < 0 ? 0 : 1);
        EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
        EXPECT_TRUE(lamps_lit());
        EXPECT_EQ(joined(traffic_violations()), "");
        PHP_Sim_init();
    }
}

// A low supply confirmed by the primary is logged by the application once it has lasted a second
// (on its fifth 200 ms), with the supply of that second, into the rolling log and the firmware
// log; not again while it lasts, nor when it ends, and once more for the next low supply.
TEST_F(SupplyLossTest, ConfirmedLowSupplyIsLoggedOnItsFifthTick) {
    load_and_start("example",
                   "low_supply.bri_volts 200\nlow_supply.bri_hyst 10\nlow_supply.off_cycles 25\n"
                   "low_supply.on_time 2");
    step(50);
    const std::string logged_text = "N(CtlrPhaseDriver): Lamp Supply = 150V (ave. over previous second)";
    ASSERT_EQ(count_log_lines_containing(logged_text), 0);
    for (int sag = 1; sag <= 2; ++sag) {
        SCOPED_TRACE(sag);
        const int supply_lines = count_log_lines_containing("Lamp Supply = ");
        PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1);
        ASSERT_TRUE(step_until(
            [sag] { return count_log_lines_containing("ps.low_supply_confirmed = TRUE") == sag; }, 10));
        int calls = 0;
        while (calls < 20 && count_log_lines_containing(logged_text) < sag) {
            step();
            calls += 1;
        }
        EXPECT_EQ(count_log_lines_containing(logged_text), sag);
        EXPECT_GE(calls, 4) << "five 200 ms of the application after the primary confirmed it";
        EXPECT_LE(calls, 5);
        step(30);
        PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 0);
        ASSERT_TRUE(step_until(
            [sag] { return count_log_lines_containing("ps.low_supply_confirmed = FALSE") == sag; }, 30));
        step(20);
        EXPECT_EQ(count_log_lines_containing("Lamp Supply = "), supply_lines + 1);
    }
    EXPECT_EQ(count_log_lines_containing("150-150V(150)"), 2) << "the rolling log's supply records";
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(SupplyLossTest, DrivePowerFailDarkensTheLampsForTheGrace) {
    load_and_start();
    step(50);
    ASSERT_TRUE(lamps_lit());
    PHP_IF_power_fail();
    const int off = calls_until_lamps(false, 5);
    EXPECT_EQ(off, 1);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'W: PHP/LSC power failed'"), 1);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'W: PHP pbus_ready = FALSE'"), 1);
    EXPECT_EQ(count_log_lines_containing("E(CtlrPhaseDriver): PHP/LSC power failed."), 1);

    // The grace of 150 mains cycles (15 calls), then the configuration copy and the start-up.
    const int on = calls_until_lamps(true, 100);
    EXPECT_GE(on, GRACE_CALLS);
    EXPECT_LE(on, GRACE_CALLS + 20);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'N: PHP/LSC power restored'"), 2) << "start-up and now";
    EXPECT_EQ(count_log_lines_containing("PHP/LSC power restored."), 1);
    step(300);
    EXPECT_TRUE(lamps_lit());
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog"), 0) << "a power dip is no failure";
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
