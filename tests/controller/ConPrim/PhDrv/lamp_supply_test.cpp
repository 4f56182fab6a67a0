// The lamp supply on the example junction run by both processors: the signals switch cuts and
// restores the supply in the primary's 20 ms routine, the relay test proves the relays at
// start-up and fails the controller to dark when the relay simulation has a relay that does not
// open (on the lamp-switch example, when a card still reads its supply with the relays open), the
// relay routine's stall watchdog, and a long healthy run.
#include <regex>
#include <string>
#include <vector>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int PHASES = 3;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;
constexpr uint8_t RELAY_TEST_COMPLETE = 21;
constexpr uint8_t LMPSUPCTRL_POWERED_DOWN = 48;
constexpr int FAST_LOOPS_PER_STEP = 100;

// Every head dark: the lamp supply cut, or no lamp driven.
bool every_head_dark(const ScenarioTick& t) {
    if (!t.lamp_supply_on) {
        return true;
    }
    for (int p = 0; p < PHASES; ++p) {
        if (t.lamps[p] != 0) {
            return false;
        }
    }
    return true;
}

// The log lines of the warning and error levels (the firmware log's "W(" and "E(" lines) after
// the first `from` lines (the power-up of a new configuration has its own warnings).
std::string warning_and_error_lines(size_t from) {
    const std::vector<std::string> log = read_log();
    std::vector<std::string> found;
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].find(" W(") != std::string::npos || log[i].find(" E(") != std::string::npos) {
            found.push_back(log[i]);
        }
    }
    return joined(found);
}

class LampSupplyTest : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        host_hooks.fatal_error = [](const char*, const char*) { ADD_FAILURE() << "fatal stop"; };
    }
    // Traffic on every input, in a ten-minute pattern.
    void traffic(int calls) {
        for (int i = 0; i < calls; ++i, ++traffic_call_) {
            const int c = traffic_call_ % 400;
            set_input(DETECTOR_B, c >= 50 && c < 52);
            set_input(PUSH_BUTTON_C, c >= 200 && c < 202);
            set_input(DETECTOR_A, c >= 300 && c < 330);
            step();
        }
    }
    int traffic_call_ = 0;
};

// The relay test runs from the start: sequence 1 (the lamps-on switch), 2 (relay A), 3 and 4
// (relay B) each after the lamps have been lit for 22 runs and 275 runs after the last, each
// reported by the application as done, and then the test is complete.
TEST_F(LampSupplyTest, RelayTestPassesAtStartUp) {
    load_and_start();
    int dark_ticks = 0;
    for (int call = 0; call < 1200 && relay_test_state != RELAY_TEST_COMPLETE; ++call) {
        traffic(1);
        dark_ticks += every_head_dark(last()) ? 1 : 0;
    }
    ASSERT_EQ(relay_test_state, RELAY_TEST_COMPLETE);
    EXPECT_GT(dark_ticks, 0) << "the supply is cut while a relay is tested";
    EXPECT_EQ(p2a_block[P2A_RELAY_TEST_STEP], 0);
    EXPECT_EQ(p2a_block[P2A_FLF4], 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_status_record[ST_LAMPS_ON], 255);
    const char* const done[] = {
        "I(CtlrPhaseDriver): Lamp Supply Relay Test performed (SSR)",
        "I(CtlrPhaseDriver): Lamp Supply Relay Test performed (Relay A - Primary CPU)",
        "I(CtlrPhaseDriver): Lamp Supply Relay Test performed (Relay B - SEC CPU)",
        "I(CtlrPhaseDriver): Lamp Supply Relay Test performed (Relay B - PHP CPU)",
        "I(CtlrPhaseDriver): Lamp Supply Relay Tests completed successfully"};
    int previous = -1;
    for (const char* line : done) {
        const int at = find_log_line(line);
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The relay test in lamp time, as the user meets it on an example started with no traffic: each
// sequence that opens a contact between the supply and the lamps cuts the supply once, for a few
// 20 ms steps, at its time in controller seconds after the start (the start call and the ten calls
// after it included). On the phase-driver example the solid-state relay's sequence cuts it for
// 0.1 s inside one call, so that no call ends dark; relay A's, relay B's of the secondary processor
// and relay B's of the phase driver's for about a quarter of a second each, a minute apart, one
// call ending dark in each. The lamp-switch-card example has no solid-state relay sequence and one
// of relay B, and starts its test sooner.
struct relay_dark_T {
    int sequence;  // 1 solid-state relay, 2 relay A, 3 relay B (secondary), 4 relay B (phase driver)
    double from;   // seconds after the start, to within a second
    int steps;     // 20 ms steps dark
    int calls;     // 200 ms calls that end dark (as a display of the lamps between calls shows them)
};
struct relay_times_T {
    const char* name;
    std::vector<relay_dark_T> dark;
};
void PrintTo(const relay_times_T& c, std::ostream* os) {
    *os << c.name;
}
class RelayTestLampTime : public LampSupplyTest, public ::testing::WithParamInterface<relay_times_T> {};

TEST_P(RelayTestLampTime, EachRelaySequenceCutsTheSupplyOnceAtItsTime) {
    const relay_times_T& c = GetParam();
    load_and_start(c.name);
    // The relay test's state after every recorded call.
    std::vector<uint8_t> state_of_call(static_cast<size_t>(last().call + 1), relay_test_state);
    for (int call = 0; call < 1500 && relay_test_state != RELAY_TEST_COMPLETE; ++call) {
        step();
        state_of_call.resize(static_cast<size_t>(last().call + 1), relay_test_state);
    }
    ASSERT_EQ(relay_test_state, RELAY_TEST_COMPLETE);
    step(50);
    const std::vector<LampSample>& samples = lamp_samples();
    const auto seconds = [](const LampSample& s) { return 2.2 + s.call * 0.2 + s.step * 0.02; };
    // The sequence a call ran in: from its running state (4, 9, 14, 19) or its done state (34, 39,
    // 44, 49), which the call that ends the sequence leaves.
    const auto sequence_of = [&](const LampSample& s) {
        const int state = s.call < static_cast<int>(state_of_call.size()) ? state_of_call[s.call] : 0;
        return (state >= 34 ? state - 29 : state + 1) / 5;
    };
    std::vector<relay_dark_T> dark;
    bool lit_before = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        const LampSample& s = samples[i];
        if (s.supply_on) {
            lit_before = true;
        } else if (lit_before) {  // not the start-up's dark
            if (i > 0 && !samples[i - 1].supply_on) {
                ++dark.back().steps;
            } else {
                dark.push_back({sequence_of(s), seconds(s), 1, 0});
            }
            dark.back().calls += s.step == 9 ? 1 : 0;
        }
    }
    ASSERT_EQ(dark.size(), c.dark.size());
    for (size_t k = 0; k < dark.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(dark[k].sequence, c.dark[k].sequence);
        EXPECT_NEAR(dark[k].from, c.dark[k].from, 1.0);
        EXPECT_EQ(dark[k].steps, c.dark[k].steps);
        EXPECT_EQ(dark[k].calls, c.dark[k].calls);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, RelayTestLampTime,
    ::testing::Values(
        relay_times_T{"example", {{1, 18.4, 5, 0}, {2, 78.3, 12, 1}, {3, 138.3, 12, 1}, {4, 198.3, 12, 1}}},
        relay_times_T{"lamp_switch", {{2, 33.9, 12, 1}, {3, 93.9, 12, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The periodic relay test: at the configured time the application asks for it again; sequences
// 3 (relay 2) and 4 (relay 3) alternate between successive tests, so the second test proves relay
// 3 alone after sequences 1 and 2.
TEST_F(LampSupplyTest, PeriodicRelayTestAlternatesItsRelayBSequences) {
    load_and_start("example", "relay_test_time 6 45 0");  // the clock starts at 06:37:15
    const auto completed = [] {
        return count_log_lines_containing("Lamp Supply Relay Tests completed successfully");
    };
    for (int call = 0; call < 4000 && completed() < 2; call += 100) {
        traffic(100);
    }
    ASSERT_EQ(completed(), 2);
    EXPECT_EQ(count_log_lines_containing("Lamp Supply Relay Test performed (SSR)"), 2);
    EXPECT_EQ(count_log_lines_containing("Lamp Supply Relay Test performed (Relay A - Primary CPU)"), 2);
    EXPECT_EQ(count_log_lines_containing("Lamp Supply Relay Test performed (Relay B - SEC CPU)"), 1);
    EXPECT_EQ(count_log_lines_containing("Lamp Supply Relay Test performed (Relay B - PHP CPU)"), 2);
    EXPECT_EQ(relay_test_state, RELAY_TEST_COMPLETE);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The relay-test interval: the start loads 48 hours (864000 ticks) and every completed test loads
// them again. A count that runs out reports the test postponed; the next completed test reports it
// resumed. The 48 hours without a test are skipped by taking the count to its last ticks.
TEST_F(LampSupplyTest, PostponedRelayTestIsReportedAndResumed) {
    load_and_start("example", "relay_test_time 6 45 0");  // the clock starts at 06:37:15
    const auto completed = [] {
        return count_log_lines_containing("Lamp Supply Relay Tests completed successfully");
    };
    ASSERT_TRUE(step_until([] { return relay_test_state == RELAY_TEST_COMPLETE; }, 2000))
        << "the start's test";
    step(2);
    ASSERT_EQ(completed(), 1);
    EXPECT_LE(relay_test_postponement, RELAY_TEST_INTERVAL_TICKS);
    EXPECT_GT(relay_test_postponement, RELAY_TEST_INTERVAL_TICKS - 10)
        << "reloaded by the test just completed";
    const uint32_t before = relay_test_postponement;
    step(50);
    EXPECT_EQ(relay_test_postponement, before - 50) << "one tick per 200 ms";

    relay_test_postponement = 20;  // 48 hours less 4 s since the last test
    step(19);
    EXPECT_EQ(count_log_lines_containing("Relay test postponed for more than 48 hours"), 0);
    step(1);
    EXPECT_EQ(count_log_lines_containing("N(CtlrPhaseDriver): Relay test postponed for more than 48 hours"),
              1);
    EXPECT_EQ(count_log_lines_containing("Relay test resumed"), 0);
    step(100);
    EXPECT_EQ(count_log_lines_containing("Relay test postponed for more than 48 hours"), 1)
        << "reported once";

    for (int call = 0; call < 4000 && completed() < 2; call += 100) {
        traffic(100);
    }
    ASSERT_EQ(completed(), 2) << "the periodic test at 06:45";
    EXPECT_EQ(count_log_lines_containing("N(CtlrPhaseDriver): Relay test resumed"), 1);
    EXPECT_GT(find_log_line("Relay test resumed"), find_log_line("Relay test postponed"));
    EXPECT_GT(relay_test_postponement, RELAY_TEST_INTERVAL_TICKS - 110) << "reloaded";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A relay-test time that is no time of day disables the periodic test: no interval is counted, so
// no test is ever reported postponed, nor resumed after the start's test.
TEST_F(LampSupplyTest, DisabledPeriodicRelayTestCountsNoInterval) {
    load_and_start("example", "relay_test_time 24 0 0");
    ASSERT_TRUE(step_until([] { return relay_test_state == RELAY_TEST_COMPLETE; }, 2000));
    step(2);
    ASSERT_EQ(count_log_lines_containing("Lamp Supply Relay Tests completed successfully"), 1);
    EXPECT_EQ(count_log_lines_containing("Periodic relay test disabled"), 1);
    step(100);
    EXPECT_EQ(relay_test_postponement, RELAY_TEST_POSTPONEMENT_OFF);
    EXPECT_EQ(count_log_lines_containing("Relay test resumed"), 0);
}

// The hardware-fail-flash option: the fail-flash unit flashes the signals while the relay control
// holds them, and the monitor sees its edge before the signals go on, so a healthy start logs no
// error line and the flash generator is synchronised to the unit. With the unit's input stuck
// (debug byte 4 bit 6, a fault of the unit that holds over the restart) the monitor gives up after
// 50 samples (one second) with "HFF Stuck?" and the signals go on without it. The debug bytes reach
// the primary with its timing data, after the first start's monitor has seen an edge but before the
// signals go on: an edge seen before the unit stuck is no measure of its flash at the go, so the
// first start gives up as well, and so does the restart of the emulation that follows.
struct hff_case_T {
    const char* name;
    const char* extra;
    std::vector<const char*> lines;  // in this order
    const char* errors;              // the warning and error lines of the start
};
void PrintTo(const hff_case_T& c, std::ostream* os) {
    *os << c.name;
}
class HardwareFailFlashTest : public LampSupplyTest, public ::testing::WithParamInterface<hff_case_T> {};

TEST_P(HardwareFailFlashTest, SignalsGoOnAsTheMonitorSays) {
    const auto& c = GetParam();
    load_and_start("example", c.extra);
    traffic(50);
    const size_t restarted = read_log().size();
    firmware_run_200ms(1);
    traffic(300);
    // The start's lines in order from the restart on; the drive's warnings and errors of both starts
    // (the primary's own, and the application's lines about fail flash).
    const auto log = read_log();
    size_t next = restarted;
    for (const char* line : c.lines) {
        while (next < log.size() && log[next].find(line) == std::string::npos) {
            ++next;
        }
        EXPECT_LT(next, log.size()) << "missing, or out of order: " << line;
    }
    // The primary's lines are logged at level I with their own letter in the text.
    std::string drive_errors;
    const std::regex level(R"( [EWNI]\()");
    for (const std::string& line : log) {
        const bool drive =
            line.find("(PrimarySim)") != std::string::npos || line.find("HFF") != std::string::npos;
        const bool error_or_warning = line.find(" E(") != std::string::npos ||
                                      line.find(" W(") != std::string::npos ||
                                      line.find("Diag port: 'E: ") != std::string::npos ||
                                      line.find("Diag port: 'W: ") != std::string::npos;
        std::smatch at;
        if (drive && error_or_warning && std::regex_search(line, at, level)) {
            drive_errors += line.substr(static_cast<size_t>(at.position(0)) + 1) + "\n";
        }
    }
    EXPECT_EQ(drive_errors, c.errors);
    EXPECT_EQ(prim_status_record[ST_LAMPS_ON], 255);
    EXPECT_FALSE(every_head_dark(last()));
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HardwareFailFlashTest,
    ::testing::Values(
        hff_case_T{"healthy",
                   "FACTAB@20 0x02",
                   {"Diag port: 'N: HFF Enabled'", "Diag port: 'N: HFF Edge Seen'",
                    "Diag port: 'I: LMPSUPCTRL() Go!'", "Diag port: 'I: FLSHCTL_HFF Ok'"},
                   ""},
        hff_case_T{"input_stuck",
                   "FACTAB@20 0x02\nDBG 0*4 0x40 0*11",
                   {"Diag port: 'N: HFF Enabled'", "Diag port: 'E: HFF Stuck?'",
                    "Diag port: 'I: LMPSUPCTRL() Go!'", "Diag port: 'I: FLSHCTL_HFF not required'"},
                   "I(PrimarySim): Diag port: 'E: HFF Stuck?'\nI(PrimarySim): Diag port: 'E: HFF Stuck?'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flash generator after the go decision, in 20 ms samples: the fail-flash unit flashes half a
// second on and half a second off from the start of the relay control's hold, and the generator
// takes over in its rhythm, its off half (record B) where the unit's flash would be off, until the
// phase driver resynchronises it for a flashing aspect of its own. On the first start and on the
// restart that follows some minutes later (the signals go on at different points of the unit's
// flash), the go comes at an edge the monitor has just seen.
struct fail_flash_sample_T {
    uint8_t input;      // the unit's input to the drive (1 while its flash is on)
    uint8_t showing_b;  // the flash generator's off half
    uint8_t go;         // the relay control's go decision was taken
    bool flashing;      // some phase lit in one half of the flash only
};
std::vector<fail_flash_sample_T> fail_flash_samples;
void (*scenario_step_done)(int) = nullptr;
void sample_fail_flash(int step) {
    scenario_step_done(step);
    const LampSample lamps = capture_lamps(0, step);
    fail_flash_samples.push_back(
        {prim_status_record[ST_HFF_INPUT], phdrv_showing_b, prim_signals_go, lamps.any != lamps.both});
}

constexpr int FAIL_FLASH_HALF = 25;  // 20 ms samples
constexpr int IN_STEP_SAMPLES = 250;

TEST_F(LampSupplyTest, TheFlashGeneratorTakesOverInStepWithTheFailFlashUnit) {
    load_example("example", "FACTAB@20 0x02");
    ASSERT_FALSE(HasFatalFailure());
    start();
    fail_flash_samples.clear();
    scenario_step_done = host_hooks.step_done;
    host_hooks.step_done = sample_fail_flash;
    traffic(3 * 60 * 5 + 7);
    restart();
    traffic(60 * 5);
    const std::vector<fail_flash_sample_T>& s = fail_flash_samples;
    int goes = 0;
    for (size_t g = 1; g < s.size(); ++g) {
        if (s[g].go == 0 || s[g - 1].go != 0) {
            continue;
        }
        goes += 1;
        // The unit's last change to its off half before the go.
        size_t off = g;
        while (off > 0 && !(s[off].input == 0 && s[off - 1].input != 0)) {
            --off;
        }
        ASSERT_GT(off, 0u) << "go " << goes << ": no flash of the unit seen before it";
        int out_of_step = 0;
        int first_out = -1;
        int checked = 0;
        for (size_t i = g; i < s.size() && i < g + IN_STEP_SAMPLES && !s[i].flashing; ++i, ++checked) {
            const bool unit_off = (i - off) % (2 * FAIL_FLASH_HALF) < FAIL_FLASH_HALF;
            if ((s[i].showing_b != 0) != unit_off) {
                out_of_step += 1;
                first_out = first_out < 0 ? static_cast<int>(i - g) : first_out;
            }
        }
        EXPECT_GE(checked, 4 * FAIL_FLASH_HALF) << "go " << goes;
        EXPECT_EQ(out_of_step, 0) << "go " << goes << ": 20 ms samples out of step, the first " << first_out
                                  << " samples after the go; the go came " << (g - off)
                                  << " samples after the unit's flash went off";
    }
    EXPECT_EQ(goes, 2);
    EXPECT_EQ(count_log_lines_containing("FLSHCTL_HFF Ok"), 2);
    EXPECT_EQ(count_log_lines_containing("HFF Stuck?"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A relay that does not open: its sequence fails on three evaluations in a row (the first two are
// repeated 275 runs later); the third reports FLF 4 with the relay's code and the supply goes off
// in the same call and stays off. On a lamp-switch-card controller the relay test measures the
// supply that each card reports in its status replies: with the hardware fail flash configured
// (FACTAB byte 20 bit 1) card 1 is fed past the relays and still reads its 48 V while they are
// open, which on a controller of one card fails the relay A sequence as a relay fault of the
// fail-flash kind (FLF 4:8), and the application advises that the hardware does not match.
struct stuck_case_T {
    const char* name;
    uint8_t contact;  // RELAY_SIM_CONTACTS: none sticks
    uint8_t evaluation_state;
    uint8_t code;
    const char* app_line;
    const char* example = "example";
    const char* extra = "";
    const char* advice = nullptr;
};
void PrintTo(const stuck_case_T& c, std::ostream* os) {
    *os << c.name;
}
class StuckRelayTest : public LampSupplyTest, public ::testing::WithParamInterface<stuck_case_T> {};

TEST_P(StuckRelayTest, FailsTheControllerToDark) {
    const auto& c = GetParam();
    load_and_start(c.example, c.extra);
    RELAY_Sim_set_stuck(c.contact, 1);
    int evaluations = 0;
    int failed_at = -1;
    uint8_t before = relay_test_state;
    for (int call = 0; call < 2000 && failed_at < 0; ++call) {
        traffic(1);
        if (relay_test_state == c.evaluation_state && before != c.evaluation_state) {
            evaluations += 1;
        }
        before = relay_test_state;
        if (prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
            failed_at = call;
        }
    }
    ASSERT_GE(failed_at, 0) << "no failure";
    EXPECT_EQ(evaluations, 3);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], SHUTDOWN_LAMPS_OFF);
    EXPECT_EQ(p2a_block[P2A_FLF4], c.code);
    const std::string line = "FailureModePrimLog( 0x02 , FLF 4:" + std::to_string(c.code) + " )";
    EXPECT_EQ(count_log_lines_containing(line), 1) << line;
    EXPECT_TRUE(every_head_dark(last())) << "dark in the call of the failure";
    traffic(5);
    EXPECT_EQ(count_log_lines_containing(c.app_line), 1) << c.app_line;
    if (c.advice != nullptr) {
        EXPECT_EQ(count_log_lines_containing(c.advice), 1) << c.advice;
    }
    EXPECT_EQ(lmpsupctrl_state, LMPSUPCTRL_POWERED_DOWN);
    EXPECT_EQ(prim_status_record[ST_LAMPS_ON], 0);
    for (int i = 0; i < 50; ++i) {
        traffic(1);
        ASSERT_TRUE(every_head_dark(last())) << i;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Contacts, StuckRelayTest,
    ::testing::Values(stuck_case_T{"lamps_on_switch", RELAY_SIM_LAMPS_ON_SWITCH, 5, 4,
                                   "SSR Relay fault reported by Primary; FLF 4:0 -> FLF 4:4"},
                      stuck_case_T{"relay_1", RELAY_SIM_RELAY_1, 10, 1,
                                   "Relay A fault reported by Primary; FLF 4:0 -> FLF 4:1"},
                      stuck_case_T{"relay_2", RELAY_SIM_RELAY_2, 15, 2,
                                   "Relay B fault reported by Primary; FLF 4:0 -> FLF 4:2"},
                      stuck_case_T{"relay_3", RELAY_SIM_RELAY_3, 20, 2,
                                   "Relay B fault reported by Primary; FLF 4:0 -> FLF 4:2"},
                      stuck_case_T{"lamp_switch_card_fed_past_the_relays", RELAY_SIM_CONTACTS, 10, 8,
                                   "HFF Relay fault reported by Primary; FLF 4:0 -> FLF 4:8", "lamp_switch",
                                   "FACTAB@20 2\n",
                                   "HFF requested by Quarn config; hardware does not match?"}),
    [](const auto& info) { return std::string(info.param.name); });

// The signals switch off: the supply is cut in the first call (the input is debounced over four
// 20 ms readings, then the relay control switches off in the same 20 ms routine) and stays cut,
// also while the application holds the 200 ms modules of both processors for its TMA test. On
// again: the relays are switched back on and the lamps return within the traffic rules. (The
// application takes the TMA test only while the signals are off, so the hold follows the cut.)
struct switch_case_T {
    const char* name;
    bool tma_hold;
    const char* extra;
    // Whether the stream's restart has run its course while the heads were dark, so they come back
    // on red. After the TMA hold it has not: the phase at right of way comes back on its green and
    // ends through its amber, as every restart does.
    bool returns_on_red;
};
void PrintTo(const switch_case_T& c, std::ostream* os) {
    *os << c.name;
}
class SignalsSwitchTest : public LampSupplyTest, public ::testing::WithParamInterface<switch_case_T> {};

TEST_P(SignalsSwitchTest, CutsAndRestoresTheLampSupply) {
    const auto& c = GetParam();
    load_and_start("example", c.extra);
    const size_t started = read_log().size();
    traffic(150);
    ASSERT_FALSE(every_head_dark(last()));
    manual_panel_set_option(0);
    traffic(1);
    EXPECT_TRUE(every_head_dark(last()));
    EXPECT_EQ(prim_status_record[ST_LAMPS_ON], 0);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: Relays Off (lamps off)'"), 1);
    traffic(2);
    ASSERT_TRUE(every_head_dark(last()));
    if (c.tma_hold) {
        // The handset's TMA test, which the application accepts only with the signals off.
        executive_ram.tma_request = TMA_REQUEST;
    }
    bool held = false;
    for (int i = 0; i < 50; ++i) {
        traffic(1);
        ASSERT_TRUE(every_head_dark(last())) << i;
        held = held || prim_a2p[A2P_TMA] == TMA_HOLD;
    }
    EXPECT_EQ(held, c.tma_hold);
    if (c.tma_hold) {
        EXPECT_EQ(prim_last_200ms_step_count, 1) << "only the request-bit step runs while held";
        executive_ram.tma_request = 0;
        traffic(2);
    }
    manual_panel_set_option(1);
    ASSERT_TRUE(step_until([this] { return !every_head_dark(last()); }, 20));
    if (c.returns_on_red) {
        for (int p = 0; p < PHASES; ++p) {
            EXPECT_EQ(last().lamps[p] & LAMP_GREEN, 0) << "phase " << p << " returns on red";
        }
    }
    traffic(600);
    EXPECT_EQ(joined(traffic_violations()), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(warning_and_error_lines(started), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalsSwitchTest,
                         ::testing::Values(switch_case_T{"running", false, "", true},
                                           switch_case_T{"held_for_tma", true, "", false},
                                           switch_case_T{"streams_restarted", false, "SIGSEQ 1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The relay routine runs in the primary's mains routine: with the mains routine stopped while the
// 20 ms routines go on, the watchdog finds the stall within twenty 20 ms checks, with its line, and
// the controller goes dark with the watchdog left to expire; nine checks without it are forgiven
// once the routine runs again.
TEST_F(LampSupplyTest, StalledRelayRoutineIsFound) {
    load_and_start();
    traffic(50);
    const auto stalled_steps = [](int n) {
        for (int i = 0; i < n; ++i) {
            routine_20ms_prim();
            for (int pass = 0; pass < FAST_LOOPS_PER_STEP; ++pass) {
                fast_loop_prim();
            }
        }
    };
    // The relay control runs in the mains routine, so the mains routine's own check, which looks
    // every tenth 20 ms check for a good mains cycle since the last look, finds the stall first:
    // at the latest on the twentieth step.
    const char* const line = "E: WDT20R_prim() Fault: ZXO routines stopped";
    stalled_steps(9);
    traffic(1);
    stalled_steps(9);
    EXPECT_EQ(count_log_lines_containing(line), 0);
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    traffic(1);
    stalled_steps(20);
    EXPECT_EQ(count_log_lines_containing(line), 1);
    EXPECT_NE(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x0A , FLF 8:16 )"), 1);
    traffic(1);
    EXPECT_TRUE(every_head_dark(last()));
    EXPECT_EQ(prim_status_record[ST_LAMPS_ON], 0);
}

// Twenty thousand calls (more than an hour) with traffic: the relay test passes, nothing faults.
TEST_F(LampSupplyTest, HealthyRunHasNoFault) {
    load_and_start();
    const size_t started = read_log().size();
    traffic(20000);
    EXPECT_EQ(relay_test_state, RELAY_TEST_COMPLETE);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_failure_accumulator, 0);
    EXPECT_EQ(p2a_block[P2A_WATCHDOG_FAULTS], 0);
    EXPECT_EQ(p2a_block[P2A_FLF4], 0);
    EXPECT_EQ(warning_and_error_lines(started), "");
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
