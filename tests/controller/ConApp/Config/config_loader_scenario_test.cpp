// The loader seen through the whole firmware pair on the example junction: the identity it settles
// reaches the modules' power-up data at the next start, and the streams it derives for the phases
// reach the primary whatever the file carried.
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "support/config_files.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
constexpr int DETECTOR_B = 1;
constexpr int PUSH_BUTTON_C = 2;
constexpr int FAULT_NV_DATA = 15;

const char NOT_RECOVERED[] = "Module's non-volatile data initialised and not recovered (new Quarn config).";
const char INITIALISED[] =
    "Module's non-volatile data has been initialised (non-volatile read/write failure?)";
const char SIMCOM_RECOVERED[] = "Initialising SimCom - non-volatile data recovered";
const char SAME_FIRMWARE[] = "Non-volatile data backed-up by same firmware version.";
const char CHANGED_FROM[] = "Quarn Config: Changed from CIC:EXAMPLE-01  ";

// The modules that keep a configuration identity with their power-up data, by log category.
const char* const IDENTITY_MODULES[] = {
    "W(CtlrFaultMonitor): ", "W(CtlrIntegrity): ", "W(CtlrSpecCond): ", "W(CtlrManualPanel): "};

int count_from(const std::vector<std::string>& lines, size_t from, const std::string& text) {
    int n = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

struct ReloadCase {
    const char* name;
    // Description lines of the second load; "" loads the example's own file, anything else a file
    // written from the example's description and those lines.
    const char* extra;
    bool changed;
};

// Two minutes of demands for B and C over a fresh record: every phase is served within the rules.
class LoaderScenarioTest : public ScenarioTest {
  protected:
    void run_traffic_within_the_rules() {
        ticks_.clear();
        for (int call = 0; call < 600; ++call) {
            set_input(DETECTOR_B, call % 200 >= 20 && call % 200 < 22);
            set_input(PUSH_BUTTON_C, call % 200 >= 100 && call % 200 < 102);
            step();
        }
        EXPECT_EQ(traffic_violations(), std::vector<std::string>{});
        for (int p : {A, B, C}) {
            EXPECT_GE(greens_started(p), 2) << p;
        }
    }
};

class ConfigReloadTest : public LoaderScenarioTest, public ::testing::WithParamInterface<ReloadCase> {};

// The example runs, the program loads a configuration again and the application restarts, as a
// restart from the status window does: the modules keep their power-up data for the configuration
// they were written for and initialise them, as for a new configuration and without a fault, for
// another one.
TEST_P(ConfigReloadTest, ModulesSeeWhetherTheConfigurationChanged) {
    const ReloadCase& c = GetParam();
    load_and_start();
    step(50);  // the background routines have ended the power-up phase
    ASSERT_EQ(count_log_lines_containing(INITIALISED), 0);

    const size_t mark = read_log().size();
    load_example("example", c.extra);
    start();
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));

    const auto lines = read_log();
    EXPECT_EQ(count_from(lines, mark, SAME_FIRMWARE), 1);
    EXPECT_EQ(count_from(lines, mark, CHANGED_FROM), c.changed ? 1 : 0);
    EXPECT_EQ(count_from(lines, mark, SIMCOM_RECOVERED), c.changed ? 0 : 1);
    for (const char* category : IDENTITY_MODULES) {
        EXPECT_EQ(count_from(lines, mark, std::string(category) + NOT_RECOVERED), c.changed ? 1 : 0)
            << category;
    }
    EXPECT_EQ(count_from(lines, mark, INITIALISED), 0);
    EXPECT_EQ(FLFLGS_H[FAULT_NV_DATA], 0);
    EXPECT_EQ(LMPOVER, 0);
    run_traffic_within_the_rules();
}

INSTANTIATE_TEST_SUITE_P(
    Reloads, ConfigReloadTest,
    ::testing::Values(ReloadCase{"SameConfiguration", "", false},
                      ReloadCase{"SameConfigurationRewritten", "# the same records", false},
                      ReloadCase{"TimingAdded", "LKDTME 5  # a linking time, linking not configured", true}),
    [](const ::testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

struct StreamCase {
    const char* name;
    const char* extra;
    bool loads;
};

class StreamForPhaseTest : public LoaderScenarioTest, public ::testing::WithParamInterface<StreamCase> {};

// The loader derives every phase's stream from the streams' phases; a phase of stream 0 gets 0
// too, so a file that carries another stream for it no longer reads back as it was loaded and is
// refused. A file that agrees loads, and the primary runs every phase in stream 0.
TEST_P(StreamForPhaseTest, PhaseStreamsComeFromTheStreamsPhases) {
    const StreamCase& c = GetParam();
    const size_t from = read_log().size();
    ASSERT_EQ(try_load_example("example", c.extra), c.loads) << first_error_text(from);
    if (!c.loads) {
        EXPECT_EQ(first_error_text(from).rfind("Quarn Config: Checksum of all loaded items (0x", 0), 0u)
            << first_error_text(from);
        return;
    }
    start();
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));
    for (int p = 0; p < 32; ++p) {
        EXPECT_EQ(cm::byte_at(cm::STREAM_FOR_FAZ, p, 32), 0) << "primary's copy, phase " << p;
    }
    run_traffic_within_the_rules();
}

INSTANTIATE_TEST_SUITE_P(FileValues, StreamForPhaseTest,
                         ::testing::Values(StreamCase{"Agreeing", "STREAM_FOR_FAZ 0*32", true},
                                           StreamCase{"StreamZeroPhases", "STREAM_FOR_FAZ 1 1 1", false},
                                           StreamCase{"OutOfRange", "STREAM_FOR_FAZ 0 0 255", false},
                                           StreamCase{"BeyondNumfaz", "STREAM_FOR_FAZ@3 7*29", false}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
