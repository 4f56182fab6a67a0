// A healthy junction runs indefinitely: the example with traffic for a million calls (more than 55
// hours of controller time) through the whole firmware pair, without recording, logs no fault,
// watchdog or internal-fault line, raises no fault flag and keeps serving its phases; so does the
// example with lamp monitoring, which learns its loads (nothing is left to learn: "KLS:00000000")
// and then finds no lamp fault. So does the
// lamp-switch example, on its lamp-switch card with the primary's last-lamp monitoring measuring
// every sensor, for a shorter run. Registered in the release build only (the check build with its
// sanitizers would take too long).
#include <string>
#include <vector>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/config_files.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

#ifdef NDEBUG

// The lamp-switch example's run: its card bus costs more per call, so fewer calls keep it near a
// minute (nearly 14 hours of controller time).
constexpr int LAMP_SWITCH_CALLS = 250000;
constexpr int CYCLE = 400;  // calls in one traffic pattern
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;

int fatal_stops = 0;

// Lines at these levels are faults, watchdogs or internal faults when they come after the start.
bool is_fault_line(const std::string& line) {
    return line.find(" E(") != std::string::npos || line.find(" W(") != std::string::npos ||
           line.find("Diag port: 'E:") != std::string::npos ||
           line.find("Diag port: 'W:") != std::string::npos;
}

struct long_run_case_T {
    const char* name;
    const char* example;
    int calls;
    const char* extra = "";     // lines added to the example's description
    const char* must_log = "";  // a line the run must log (none when empty)
};
void PrintTo(const long_run_case_T& c, std::ostream* os) {
    *os << c.name;
}

class LongRunTest : public ScenarioTest, public ::testing::WithParamInterface<long_run_case_T> {};

TEST_P(LongRunTest, CallsWithTrafficTripNothing) {
    const int CALLS = GetParam().calls;
    host_hooks.fatal_error = [](const char*, const char*) { fatal_stops += 1; };
    load_and_start(GetParam().example, GetParam().extra);
    const size_t log_from = read_log().size();
    int greens[3] = {0, 0, 0};
    bool was_green[3] = {false, false, false};
    for (int call = 0; call < CALLS; ++call) {
        const int t = call % CYCLE;
        set_input(DETECTOR_B, t >= 50 && t < 52);
        set_input(PUSH_BUTTON_C, t >= 200 && t < 202);
        set_input(DETECTOR_A, t >= 300 && t < 330);
        firmware_run_200ms(0);
        for (int p = 0; p < 3; ++p) {
            const bool green = (p2a_block[P2A_PHASE_OUTPUT_CODE + p] & OUT_GREEN) != 0;
            greens[p] += green && !was_green[p] ? 1 : 0;
            was_green[p] = green;
        }
    }
    // Every phase is served in every traffic pattern.
    for (int p = 0; p < 3; ++p) {
        EXPECT_GE(greens[p], CALLS / CYCLE - 1) << "phase " << p;
    }
    EXPECT_EQ(fatal_stops, 0);
    EXPECT_EQ(app_is_stopped(), 0u);
    EXPECT_EQ(app_reboot_requested(), 0u);
    EXPECT_EQ(LMPOVER, 0);
    EXPECT_EQ(watchdog_faults_found, 0);
    for (int f = 0; f < FLF_COUNT; ++f) {
        EXPECT_EQ(FLFLGS_H[f], 0) << "FLF " << f;
    }
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    EXPECT_EQ(p2a_block[P2A_CHECKSUM_FAULTS], 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_failure_accumulator, 0);
    // No last-lamp or relay-test finding and no lamp-monitor watch tripped.
    for (int s = 0; s < P2A_LMU_DATA_SIZE; ++s) {
        EXPECT_EQ(p2a_block[P2A_LMU_DATA + s], 0) << "sensor " << s;
    }
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_FAULT], 0);
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_STOP], 0);
    const std::vector<std::string> log = read_log();
    std::vector<std::string> faults;
    for (size_t i = log_from; i < log.size(); ++i) {
        if (is_fault_line(log[i])) {
            faults.push_back(log[i]);
        }
    }
    EXPECT_EQ(joined(faults), "");
    if (*GetParam().must_log != '\0') {
        EXPECT_GE(count_log_lines_containing(GetParam().must_log), 1) << GetParam().must_log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LongRunTest,
    ::testing::Values(long_run_case_T{"Example", "example", 1000000},
                      long_run_case_T{"LampMonitoring", "example", 1000000, EXAMPLE_LAMP_MONITORING},
                      long_run_case_T{"LampSwitch", "lamp_switch", LAMP_SWITCH_CALLS}),
    [](const ::testing::TestParamInfo<long_run_case_T>& info) { return std::string(info.param.name); });

#endif

}  // namespace
