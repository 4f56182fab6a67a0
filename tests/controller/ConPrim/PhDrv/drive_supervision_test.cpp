// The drive side of the primary's safety supervision on the example junction, end to end through
// both firmwares, the link and the phase-driver processor interface with its simulation: the drive
// is ready and synchronised only when the simulated processor says so, a healthy run raises
// nothing, and each drive fault made to happen in the simulation is found and takes the
// controller to its safe state in the time its limits give.
#include <string>
#include <vector>

#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
constexpr int COLOUR_RED = 0;
constexpr int COLOUR_GREEN = 2;
constexpr uint8_t KIND_FORCED_ON = 1;
constexpr uint8_t KIND_LAMP_FAILED = 0;

class DriveSupervisionTest : public ScenarioTest {};

uint8_t last_tick_code(int phase) {
    return p2a_block[P2A_PHASE_OUTPUT_CODE + phase];
}

TEST_F(DriveSupervisionTest, HealthyRunWithTrafficRaisesNothing) {
    load_and_start();
    const size_t from = read_log().size();
    example_traffic(20000);
    EXPECT_EQ(log_warnings_and_errors(from).substr(0, 4000), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_status_record[ST_MAINS_SYNCHRONISED], 255);
    EXPECT_EQ(prim_status_record[ST_DRIVE_READY], 255);
    EXPECT_EQ(prim_status_record[ST_INTERFACE_TYPE], 2);
    for (int flf = 1; flf < 64; ++flf) {
        EXPECT_EQ(FLFLGS[flf], 0) << "FLF " << flf;
    }
    for (const auto& v : traffic_violations()) {
        ADD_FAILURE() << v;
    }
    for (int p : {A, B, C}) {
        EXPECT_GE(greens_started(p), 40) << p;
    }
}

// The shutdown flags after each call from the first of the record on; -1 when none has them.
int first_call_with_shutdown(const std::vector<uint8_t>& flags, uint8_t bits) {
    for (size_t i = 0; i < flags.size(); ++i) {
        if ((flags[i] & bits) == bits) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool any_green_shown(const std::vector<ScenarioTick>& ticks) {
    for (const auto& t : ticks) {
        for (uint8_t lamps : t.lamps) {
            if ((lamps & LAMP_GREEN) != 0) {
                return true;
            }
        }
    }
    return false;
}

bool all_lamps_off(const ScenarioTick& t) {
    for (uint8_t lamps : t.lamps) {
        if (lamps != 0) {
            return false;
        }
    }
    return PHP_Sim_lamps_lit(0) == 0 && PHP_Sim_lamps_lit(1) == 0 && PHP_Sim_lamps_lit(2) == 0;
}

// A drive fault made to happen on the running junction (phase A green, B and C red): the lines it
// must log in order, the fault the application takes from the primary, and the calls (200 ms) it
// may take until the primary's shutdown flags cut the lamps.
struct drive_fault_case_T {
    const char* name;
    void (*make)();
    std::vector<const char*> lines;
    int flf;
    uint8_t flf_value;
    uint8_t shutdown_bits;
    int within_calls;
};
void PrintTo(const drive_fault_case_T& c, std::ostream* os) {
    *os << c.name;
}

class DriveFaultTest : public DriveSupervisionTest,
                       public ::testing::WithParamInterface<drive_fault_case_T> {};

TEST_P(DriveFaultTest, IsFoundAndCutsTheLampsInTime) {
    const auto& c = GetParam();
    load_and_start();
    step(5);
    ASSERT_EQ(last().lamps[A], LAMP_GREEN);
    ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    const size_t from = read_log().size();
    c.make();
    std::vector<uint8_t> flags;
    for (int call = 0; call < 10; ++call) {
        step();
        flags.push_back(prim_status_record[ST_SHUTDOWN_FLAGS]);
    }
    const int at = first_call_with_shutdown(flags, c.shutdown_bits);
    ASSERT_GE(at, 0) << "no shutdown";
    EXPECT_LT(at, c.within_calls);
    EXPECT_TRUE(all_lamps_off(last()));
    const auto log = read_log();
    size_t next = from;
    for (const char* line : c.lines) {
        while (next < log.size() && log[next].find(line) == std::string::npos) {
            ++next;
        }
        EXPECT_LT(next, log.size()) << "missing, or out of order: " << line;
    }
    EXPECT_EQ(FLFLGS[c.flf], c.flf_value);
}

const drive_fault_case_T drive_fault_cases[] = {
    {"conflicting_green_fed_back",
     [] { PHP_Sim_set_lamp_fault(B, COLOUR_GREEN, KIND_FORCED_ON, 1); },
     {"PHP_Sim: PHP confirmed major fault: FLF 2:22 FLD 10:2", "FailureModePrimLog( 0x02 , FLF 2:22 )",
      "Shutdown request: FLF 2:22 recovered from Primary", "PBUS FLF 2:22 (Set)"},
     2,
     22,
     SHUTDOWN_LAMPS_OFF,
     1},
    {"green_lamp_failed",
     [] { PHP_Sim_set_lamp_fault(A, COLOUR_GREEN, KIND_LAMP_FAILED, 1); },
     {"FailureModePrimLog( 0x02 , FLF 3:255 )", "Major Correspondence Fault logged by Primary (FLF 3:255)",
      "Phase A------------------------------- Correspondence Faults - Green", "CORR FLF 3:255 (Set)"},
     3,
     255,
     SHUTDOWN_LAMPS_OFF,
     2},
    {"red_lamp_failed",
     [] { PHP_Sim_set_lamp_fault(B, COLOUR_RED, KIND_LAMP_FAILED, 1); },
     {"FailureModePrimLog( 0x02 , FLF 3:255 )", "Major Correspondence Fault logged by Primary (FLF 3:255)",
      "Phase -B------------------------------ Correspondence Faults - Red", "CORR FLF 3:255 (Set)"},
     3,
     255,
     SHUTDOWN_LAMPS_OFF,
     2},
    {"processor_dead",
     [] { PHP_Sim_set_failure(PHP_SIM_DEAD, 1); },
     {"E: PBUSINT() same dpr.rep.watchdog!", "W: PHP watchdog count unchanged", "W: Inc PBUS WD count",
      "E: PBUS PHP watchdog error", "FailureModePrimLog( 0x0A , FLF 2:254 )",
      "Shutdown request: FLF 2:254 recovered from Primary", "PBUS FLF 2:254 (Set)"},
     2,
     254,
     SHUTDOWN_LAMPS_OFF | SHUTDOWN_WATCHDOG_EXPIRE,
     1},
};
INSTANTIATE_TEST_SUITE_P(Faults, DriveFaultTest, ::testing::ValuesIn(drive_fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the simulated processor failing from the power-up, the drive never becomes ready and
// synchronised: the streams never start and no green is ever shown; the failure is reported.
struct failing_drive_case_T {
    const char* name;
    uint8_t failure;
    uint8_t drive_ready;
    const char* line;
};
void PrintTo(const failing_drive_case_T& c, std::ostream* os) {
    *os << c.name;
}
class FailingDriveTest : public DriveSupervisionTest,
                         public ::testing::WithParamInterface<failing_drive_case_T> {};

TEST_P(FailingDriveTest, StreamsNeverStart) {
    const auto& c = GetParam();
    PHP_Sim_set_failure(c.failure, 1);
    load_example();
    start();
    step(300);
    EXPECT_FALSE(any_green_shown(ticks()));
    EXPECT_EQ(p2a_block[P2A_STARTUP_COMPLETE] & 0x01, 0);
    EXPECT_EQ(prim_status_record[ST_MAINS_SYNCHRONISED], 0);
    EXPECT_EQ(prim_status_record[ST_DRIVE_READY], c.drive_ready);
    EXPECT_EQ(count_log_lines_containing("Go sent; start-up begins"), 0);
    EXPECT_EQ(count_log_lines_containing(c.line), 1) << c.line;
    EXPECT_EQ(count_log_lines_containing("ZXO routines stopped"), 0);
}

const failing_drive_case_T failing_drive_cases[] = {
    {"processor_never_answers", PHP_SIM_DEAD, 0, "FailureModePrimLog( 0x0A , FLF 2:255 )"},
    // Without zero crossings the mains routines still run (nothing is taken for a stopped routine):
    // the drive is ready but never synchronised, and the lost mains is the zero-crossing fault.
    {"no_zero_crossings", PHP_SIM_NO_ZERO_CROSSINGS, 255, "E(CtlrLog): NZXO FLF 6:255 (Set)"},
};
INSTANTIATE_TEST_SUITE_P(PowerUp, FailingDriveTest, ::testing::ValuesIn(failing_drive_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed lamp of a phase whose green is only monitored (CORGRN_M, not CORGRN) is no reason to
// stop the junction: the primary confirms it after CORLIM, reports it in its minor correspondence
// masks, and the application logs it once; the junction runs on and the pedestrian is served.
TEST_F(DriveSupervisionTest, MonitoredGreenLampFailureIsReportedAsMinorAndTheJunctionRunsOn) {
    load_and_start("example", "CORGRN u32:0x3\nCORGRN_M u32:0x4\nsafety_data_checksum u32:0x9843A5C0\n");
    step(5);
    PHP_Sim_set_lamp_fault(C, COLOUR_GREEN, KIND_LAMP_FAILED, 1);
    set_input(2, true);  // C's push button
    step();
    set_input(2, false);
    ASSERT_TRUE(step_until([] { return (last_tick_code(C) & P2A_CODE_GREEN) != 0; }, 60 * 5));
    // The readings of the first 20 ms routines of the green cross the limit (CORLIM 100, INCSIZ
    // 10); the next reply carries the mask.
    ASSERT_TRUE(step_until([] { return primary_minor_correspondence()[2] != 0; }, 3));
    EXPECT_EQ(p2a_block_word(P2A_MINOR_CORRESPONDENCE + 8), 1u << C);
    EXPECT_EQ(primary_minor_correspondence()[0] | primary_minor_correspondence()[1], 0u);
    step(60 * 5);
    EXPECT_EQ(count_log_lines_containing(
                  "E(CtlrPhaseDriver): Minor Correspondence Fault logged by Primary (FLF 3:255)"),
              1);
    // The fault's line and its detail: the green lamp is not on.
    EXPECT_EQ(count_log_lines_containing(
                  "E(CtlrPhaseDriver): Phase --C----------------------------- Correspondence Faults - Green"),
              2);
    EXPECT_EQ(count_log_lines_containing("E(CtlrPhaseDriver): Phase --C----------------------------- "
                                         "Correspondence Faults - Green - Not On"),
              1);
    EXPECT_EQ(count_log_lines_containing("Major Correspondence Fault"), 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(FLFLGS[3], 0);
    EXPECT_GE(greens_started(A), 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
