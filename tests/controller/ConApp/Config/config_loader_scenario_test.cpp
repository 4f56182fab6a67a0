// The loader seen through the whole firmware pair on the example junction: the identity it settles
// reaches the modules' power-up data at the next start, the streams it derives for the phases
// reach the primary whatever the file carried, and a configuration loaded after another runs as it
// does loaded first.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "support/config_files.h"
#include "support/example_lines.h"
#include "support/example_traffic.h"
#include "support/examples.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;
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

struct ExamplePair {
    std::string before;
    std::string after;
};

void PrintTo(const ExamplePair& pair, std::ostream* out) {
    *out << pair.before << " then " << pair.after;
}

std::vector<ExamplePair> example_pairs() {
    std::vector<ExamplePair> pairs;
    for (const std::string before : EXAMPLE_NAMES) {
        for (const std::string after : EXAMPLE_NAMES) {
            if (before != after) {
                pairs.push_back({before, after});
            }
        }
    }
    return pairs;
}

// What a run shows, one text per 200 ms call (lamps, aspect codes, modes, stages, demands, right of
// way, the lamp supply, the I/O port image) and per 20 ms step (the lamps lit, steady and
// flashing), and the log lines from the end of the start on. The lines of the load and the start
// are not kept: a later load finds the power-up data of the program's earlier configuration, as
// they are meant to be found, and its modules say how they took them (ConfigReloadTest).
struct ExampleRun {
    std::vector<std::string> calls;
    std::vector<std::string> steps;
    std::vector<std::string> log;
};

class ConfigSequenceTest : public ScenarioTest, public ::testing::WithParamInterface<ExamplePair> {
  protected:
    // Loads and starts the example as the host does and runs it for calls 200 ms calls with
    // traffic on its first eight input lines, the same traffic from its start on whatever ran
    // before.
    ExampleRun run_example(const std::string& name, int calls) {
        ExampleRun run;
        ticks_.clear();
        // The junction's own lines, none driven yet: the outputs of the junction before are not
        // inputs of this one.
        std::memset(io_port_image, 0, sizeof io_port_image);
        load_example(name);
        if (HasFatalFailure()) {
            return run;
        }
        start();
        const size_t from = read_log().size();
        for (int call = 0; call < calls; ++call) {
            drive_example_traffic(call);
            step();
        }
        for (const ScenarioTick& t : ticks_) {
            std::ostringstream text;
            for (int p = 0; p < 32; ++p) {
                text << static_cast<int>(t.lamps[p]) << '/' << static_cast<int>(t.code[p]) << ' ';
            }
            for (int s = 0; s < 8; ++s) {
                text << "m" << static_cast<int>(t.mode[s]) << 's' << static_cast<int>(t.stage[s]) << ' ';
            }
            text << std::hex << t.latched_demands << ' ' << t.phases_at_row << ' ' << t.lamp_supply_on;
            for (uint8_t port : t.ports) {
                text << ' ' << static_cast<int>(port);
            }
            run.calls.push_back(text.str());
        }
        for (const LampSample& s : lamp_samples()) {
            std::ostringstream text;
            text << std::hex;
            for (int colour = 0; colour < 3; ++colour) {
                text << s.lit[colour] << ' ' << s.both[colour] << ' ' << s.any[colour] << ' ';
            }
            run.steps.push_back(text.str());
        }
        const auto lines = read_log();
        run.log.assign(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                       lines.end());
        return run;
    }
};

// The first index where two records differ, with both texts; "" when they agree.
std::string first_difference(const char* what, const std::vector<std::string>& fresh,
                             const std::vector<std::string>& after) {
    const size_t n = std::max(fresh.size(), after.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string a = i < fresh.size() ? fresh[i] : "(none)";
        const std::string b = i < after.size() ? after[i] : "(none)";
        if (a != b) {
            return std::string(what) + " " + std::to_string(i) + "\n loaded first:  " + a +
                   "\n loaded second: " + b;
        }
    }
    return "";
}

// The example is loaded first and run; then, in the same program, the other example is loaded,
// started and run; then the example again. Its second run is its first one call by call and lamp
// step by lamp step, with the same log lines: nothing of the configuration before (its items, its
// counts, what the modules built from it) remains.
TEST_P(ConfigSequenceTest, AnExampleRunsAfterAnotherAsLoadedFirst) {
    constexpr int CALLS = 1200;  // four minutes: every phase of every example gets green twice
    const ExamplePair& pair = GetParam();
    const ExampleRun fresh = run_example(pair.after, CALLS);
    ASSERT_FALSE(HasFatalFailure());
    run_example(pair.before, 300);
    ASSERT_FALSE(HasFatalFailure());
    const ExampleRun after = run_example(pair.after, CALLS);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(first_difference("call", fresh.calls, after.calls), "");
    EXPECT_EQ(first_difference("lamp step", fresh.steps, after.steps), "");
    EXPECT_EQ(first_difference("log line", fresh.log, after.log), "");
    EXPECT_EQ(traffic_violations(), std::vector<std::string>{});
    for (int p = 0; p < NUMFAZ; ++p) {
        EXPECT_GE(greens_started(p), 1) << "phase " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ConfigSequenceTest, ::testing::ValuesIn(example_pairs()),
                         [](const ::testing::TestParamInfo<ExamplePair>& info) {
                             return info.param.before + "_then_" + info.param.after;
                         });

}  // namespace
