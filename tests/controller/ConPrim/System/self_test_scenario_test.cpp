// The controller self-test end to end, through both processors, the link and the loader, on the
// shipped example junctions: the diagnostic port's text from the title to the second pass in
// order, the answers to its questions, the pause option, faults injected into the simulated
// hardware ending the controller four passes later with the failure's text, the lamps sampled every
// 20 ms switching only as the test commands them, and a normal start afterwards running the
// junction with nothing left latched.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/self_test.h"
#include "ConPrim/System/self_test_state.h"
#include "support/scenario.h"
#include "support/self_test_harness.h"

using namespace fwtest;

namespace {

// Generous ceilings in 200 ms calls: the wait for the application is 550 calls, a pass about 60.
constexpr int TO_SECOND_PASS = 2000;
constexpr int TO_STOP = 3000;
constexpr int TO_QUESTION = 1500;

class SelfTestScenario : public SelfTestHarness {
  public:
    static void note_slots_changed() { slots_changed_ = true; }

  protected:
    void TearDown() override {
        if (slots_changed_) {
            for (uint8_t slot = 0; slot < PHP_SIM_CARD_SLOTS; ++slot) {
                PHP_Sim_set_card_slot(slot, 1, PHP_SIM_EIGHT_OUTPUT_CARD);
            }
        }
        SelfTestHarness::TearDown();
    }

    // Loads the example, selects the self-test and starts both processors as the host does, with
    // the keys typed ahead of the start.
    // With extra description lines after the example's, for other hardware.
    void start_selftest(const std::string& name, const std::string& keys, const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(load_example(name, extra));
        host_hooks.fatal_error = record_fatal;
        diag_port_reset();
        prim_selftest_select(true);
        type_keys(keys);
        start();
        take_port();
    }
    // Loads the example and starts both processors in the mode chosen, as the program's first
    // start: the start call, then calls - 1 calls more.
    void start_from_load(const std::string& name, bool selftest, int calls) {
        ASSERT_NO_FATAL_FAILURE(load_example(name));
        host_hooks.fatal_error = record_fatal;
        diag_port_reset();
        prim_selftest_select(selftest);
        manual_panel_set_option(1);
        set_clock_from_pc();
        firmware_run_200ms(1);
        run_calls(calls - 1);
    }
    // The first of the texts not found in the port's output in their order, or "" when all are.
    std::string first_out_of_order(const std::vector<std::string>& texts) const {
        size_t at = 0;
        for (const std::string& t : texts) {
            const size_t found = port_.find(t, at);
            if (found == std::string::npos) {
                return t;
            }
            at = found + t.size();
        }
        return "";
    }
    static int count_of(const std::string& in, const std::string& text, size_t from = 0) {
        int n = 0;
        for (size_t at = in.find(text, from); at != std::string::npos; at = in.find(text, at + text.size())) {
            ++n;
        }
        return n;
    }

    static bool slots_changed_;
};

bool SelfTestScenario::slots_changed_ = false;

// The drive hardware's card slots fitted by hand (the examples' own variant has an eight-output
// card in every slot).
void fit_slot(uint8_t slot, uint8_t fitted, uint8_t kind) {
    SelfTestScenario::note_slots_changed();
    PHP_Sim_set_card_slot(slot, fitted, kind);
}

// The shipped example junctions by name.
std::set<std::string> shipped_examples() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(MX620_EXAMPLE_SOURCES)) {
        if (entry.path().extension() == ".txt") {
            names.insert(entry.path().stem().string());
        }
    }
    return names;
}

// The opening both controllers show, then each one's own steps.
std::vector<std::string> after_opening(std::vector<std::string> steps) {
    std::vector<std::string> all = {"Controller SelfTest\n\r", "===================\n\r",
                                    "Q: Pause Display\n\r",    "After 4 Lines? [YN]N\n\r",
                                    "PRI:58213 ISS 7\n\r",     "SEC CPU......Active\n\r",
                                    "LSLS Cards...\n\r"};
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

const std::vector<std::string> STEPS_PHASE_DRIVER = after_opening({
    "No LSLS Cards Found\n\r",
    "PHP CPU......Active\n\r",
    "SIC:",
    "L/S Cards....\n\r",
    "4 Eight Phase Cards\n\r",
    "Ok, LV Controller\n\r",
    "Waiting for EFC...\n\r",
    "EFC starting...\n\r",
    "EFC in control...\n\r",
    "ZXO From.....PHP\n\r",
    "Mains Freq...50.0Hz\n\r",
    "ADC Tests....Passed\n\r",
    "P/Bus Init...Passed\n\r",
    "L/Supply Off=",
    "V/Mons Off...Passed\n\r",
    "M/V Test.....Passed\n\r",
    "All Cards Working?\n\r",
    "**** IMPORTANT ****\n\r",
    "All LED Signals to\n\r",
    "be covered before\n\r",
    "continuing...",
    "Starting Pass 0001\n\r",
    "Lamp Supply..",
    "SSR Off Test=",
    "SSR Test.....Passed\n\r",
    "Relay A-PRI..Ok\n\r",
    "Relay B-PHP..Ok\n\r",
    "Bri L/Supply=",
    "Dim L/Supply=",
    "\rTriac Tests..Greens",
    "\rTriac Tests..Ambers",
    "\rTriac Tests..Reds   ",
    "\rTriac Tests..Passed\n\r",
    "Checking Lamp\n\rSupply Arrangement:\n\r",
    "Controller Set-Up:\n\r'Fail To Black-Out'\n\r",
    "Pass 0001 Complete.\n\r",
    "\rRun Time = 00:00:",
    "Starting Pass 0002\r\n",
    "Repeating Tests...\r\n",
    "Lamp Supply..",
    "SSR Off Test=",
    "Relay A-PRI..Ok\n\r",
    "\rTriac Tests..Passed\n\r",
    "Pass 0002 Complete.\n\r",
    "\rRun Time = 00:00:",
});

const std::vector<std::string> STEPS_LAMP_SWITCH = after_opening({
    "VLS 1:",
    "VLS 6:",
    "PHP CPU......None\n\r",
    "Ok, ELV Controller\n\r",
    "Waiting for EFC...\n\r",
    "EFC starting...\n\r",
    "EFC in control...\n\r",
    "ZXO From.....SEC\n\r",
    "Mains Freq...50.0Hz\n\r",
    "SEC CPU......Active\n\r",
    "P/Bus Init...Ok\n\r",
    "L/Supply Off=",
    "V/Mons Off...Passed\n\r",
    "M/V Test.....Passed\n\r",
    "\rLSLS Outputs:A/Grn",
    "\rLSLS Outputs:A/Red",
    "\rLSLS Outputs:Passed\n\r",
    "HPU Relays switch\n\roff LSLS cards:\n\r",
    "All LSLS Off\n\r",
    "All LSLS Off\n\r",
    "SEC Working\n\r",
    "Starting Pass 0001\n\r",
    "Lamp Supply..",
    "SSR Off Test=Skip\n\r",
    "Relay A-PRI..Ok\n\r",
    "Relay B-SEC..Ok\n\r",
    "Bri L/Supply=",
    "Dim L/Supply=",
    "\rTriac Tests..Greens",
    "\rTriac Tests..Passed\n\r",
    "Checking Lamp\n\rSupply Arrangement:\n\r",
    "Pass 0001 Complete.\n\r",
    "Starting Pass 0002\r\n",
    "Repeating Tests...\r\n",
    "Pass 0002 Complete.\n\r",
});

struct sequence_case {
    const char* example;
    const std::vector<std::string>* steps;
};

void PrintTo(const sequence_case& c, std::ostream* os) {
    *os << c.example;
}

class SelfTestSequence : public SelfTestScenario, public ::testing::WithParamInterface<sequence_case> {};

TEST_P(SelfTestSequence, EachStepReachesThePortInOrderToTheSecondPassWithNoFailure) {
    ASSERT_NO_FATAL_FAILURE(start_selftest(GetParam().example, "N"));
    const ScenarioTick first = capture_tick(0);
    // The calls the sequence spends in its wait for the application, the start's own calls too.
    int waiting_for_application = std::string(selftest_state_name()) == "EFC_STARTING" ? 1 : 0;
    for (int i = 0; i < TO_SECOND_PASS && port_.find("Pass 0002 Complete.") == std::string::npos; ++i) {
        step(1);
        take_port();
        waiting_for_application += std::string(selftest_state_name()) == "EFC_STARTING" ? 1 : 0;
    }
    EXPECT_EQ(first_out_of_order(*GetParam().steps), "") << port_;
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
    EXPECT_TRUE(fatal_texts.empty());
    // From "EFC starting..." to "EFC in control...": 550 ticks of 200 ms, one call each.
    EXPECT_GE(waiting_for_application, 550);
    EXPECT_LE(waiting_for_application, 552);
    EXPECT_GE(find_log_line("SelfTest Sequence Running"), 0);
    // The application's requests are refused, and logged once for the start, not at every one.
    EXPECT_EQ(count_log_lines_containing("a2p rxd in SelfTest!"), 1);
    EXPECT_GT(prim_selftest_requests_ignored(), 500u);
    // No traffic mode chosen and no stage moves while the test runs.
    for (const ScenarioTick& t : ticks()) {
        ASSERT_EQ(t.mode, first.mode) << "call " << t.call;
        ASSERT_EQ(t.stage, first.stage) << "call " << t.call;
    }
    EXPECT_EQ(p2a_block[P2A_STARTUP_COMPLETE] & 0x01, 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, SelfTestSequence,
                         ::testing::Values(sequence_case{"example", &STEPS_PHASE_DRIVER},
                                           sequence_case{"lamp_switch", &STEPS_LAMP_SWITCH}),
                         [](const ::testing::TestParamInfo<sequence_case>& info) {
                             return std::string(info.param.example);
                         });

TEST_F(SelfTestScenario, EveryShippedExampleReachesTheSecondPassWithNoFailureText) {
    const std::set<std::string> names = shipped_examples();
    ASSERT_GE(names.size(), 2u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        port_.clear();
        ASSERT_NO_FATAL_FAILURE(start_selftest(name, "N"));
        EXPECT_TRUE(run_until_port_shows("Pass 0002 Complete.", TO_SECOND_PASS)) << port_;
        EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
        EXPECT_EQ(port_.find("Failed"), std::string::npos) << port_;
        EXPECT_EQ(port_.find("Fault"), std::string::npos) << port_;
    }
}

// A self-test selected at any moment of a normal run starts as from power-up: nothing of the
// normal run carries into its checks, and the application finds its power-up data initialised
// for the self-test, with no fault. Each case runs in a process of its own, so the normal run
// starts from the program's load as the emulator's does.
struct normal_run_case {
    std::string example;
    int calls;  // calls of the first run, its start call counted
};

void PrintTo(const normal_run_case& c, std::ostream* os) {
    *os << c.example << " " << c.calls;
}

std::string normal_run_case_name(const ::testing::TestParamInfo<normal_run_case>& info) {
    return info.param.example + "_" + std::to_string(info.param.calls);
}

// The application's report of power-up data lost, and the faults it latches with it.
constexpr char DATA_LOST[] = "non-volatile data has been initialised";
constexpr char NOT_RECOVERED[] = "non-volatile data initialised and not recovered";
constexpr int FLF_NV_DATA = 15;
constexpr int FLF_LAMP_MONITOR_DATA = 54;

class SelfTestAfterNormalRun : public SelfTestScenario,
                               public ::testing::WithParamInterface<normal_run_case> {};

TEST_P(SelfTestAfterNormalRun, TheSelfTestPassesAsFromPowerUp) {
    ASSERT_NO_FATAL_FAILURE(start_from_load(GetParam().example, false, GetParam().calls));
    restart_in(true, "N");
    EXPECT_TRUE(run_until_port_shows("Pass 0002 Complete.", TO_SECOND_PASS)) << port_;
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
    EXPECT_EQ(port_.find("Failed"), std::string::npos) << port_;
    EXPECT_EQ(port_.find("Fault"), std::string::npos) << port_;
    EXPECT_TRUE(fatal_texts.empty());
    EXPECT_EQ(count_log_lines_containing(DATA_LOST), 0);
    EXPECT_EQ(FLFLGS_H[FLF_NV_DATA], 0);
    EXPECT_EQ(FLFLGS_H[FLF_LAMP_MONITOR_DATA], 0);
}

std::vector<normal_run_case> normal_run_cases() {
    std::vector<normal_run_case> cases;
    for (const std::string& name : shipped_examples()) {
        for (int calls : {1, 10, 100, 320, 1000}) {
            cases.push_back({name, calls});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, SelfTestAfterNormalRun, ::testing::ValuesIn(normal_run_cases()),
                         normal_run_case_name);

// A normal Restart after a self-test start of any length: the application finds its power-up data
// initialised after the self-test (reported, no fault latched) and the junction leaves start-up.
class NormalStartAfterSelfTest : public SelfTestScenario,
                                 public ::testing::WithParamInterface<normal_run_case> {};

TEST_P(NormalStartAfterSelfTest, TheDataAreInitialisedWithNoFaultAndTheJunctionStarts) {
    ASSERT_NO_FATAL_FAILURE(start_from_load(GetParam().example, true, GetParam().calls));
    const int reported = count_log_lines_containing(NOT_RECOVERED);
    restart_in(false, "");
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300))
        << log_warnings_and_errors(0);
    EXPECT_GT(count_log_lines_containing(NOT_RECOVERED), reported) << "initialised after the self-test";
    EXPECT_EQ(count_log_lines_containing(DATA_LOST), 0);
    example_traffic(300);
    for (int i = 0; i < FLF_COUNT; ++i) {
        EXPECT_EQ(FLFLGS_H[i], 0) << "FLF " << i;
    }
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_GT(greens_started(0), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

std::vector<normal_run_case> selftest_run_cases() {
    std::vector<normal_run_case> cases;
    for (const char* name : {"example", "lamp_switch"}) {
        for (int calls : {1, 5, 15, 20, 100}) {
            cases.push_back({name, calls});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lengths, NormalStartAfterSelfTest, ::testing::ValuesIn(selftest_run_cases()),
                         normal_run_case_name);

// Every line the port writes fits the display's 20 columns: a carriage return or a line feed
// starts the column count again, as on the display. Both sequences, two passes, with the pause
// option (a key whenever the display holds) and without.
struct display_case {
    std::string example;
    bool pause;
};

void PrintTo(const display_case& c, std::ostream* os) {
    *os << c.example << (c.pause ? " pausing" : "");
}

class SelfTestDisplayLines : public SelfTestScenario, public ::testing::WithParamInterface<display_case> {};

TEST_P(SelfTestDisplayLines, NoLineIsWiderThanTheDisplay) {
    ASSERT_NO_FATAL_FAILURE(start_selftest(GetParam().example, GetParam().pause ? "Y" : "N"));
    bool key_given = false;
    for (int i = 0; i < 2 * TO_SECOND_PASS && port_.find("Pass 0002 Complete.") == std::string::npos; ++i) {
        const size_t shown = port_.size();
        step(1);
        take_port();
        // The engineer presses a key once the display stands still.
        if (port_.size() != shown) {
            key_given = false;
        } else if (GetParam().pause && !key_given) {
            type_keys(" ");
            key_given = true;
        }
    }
    ASSERT_NE(port_.find("Pass 0002 Complete."), std::string::npos) << port_;
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
    EXPECT_EQ(port_.find("\n\n\n\n\n") != std::string::npos, GetParam().pause);
    std::string line;
    std::string widest;
    for (char c : port_) {
        if (c == '\r' || c == '\n') {
            line.clear();
            continue;
        }
        line += c;
        if (line.size() > widest.size()) {
            widest = line;
        }
    }
    EXPECT_LE(widest.size(), static_cast<size_t>(SELFTEST_LINE_CHARS)) << "\"" << widest << "\"";
}

std::vector<display_case> display_cases() {
    std::vector<display_case> cases;
    for (const std::string& name : shipped_examples()) {
        for (bool pause : {false, true}) {
            cases.push_back({name, pause});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Examples, SelfTestDisplayLines, ::testing::ValuesIn(display_cases()),
                         [](const ::testing::TestParamInfo<display_case>& info) {
                             return info.param.example + (info.param.pause ? "_Pausing" : "");
                         });

// A Restart into the self-test while the application is stopped (the primary took control): the
// start changes the mode, so both processors restart and the self-test runs from its start. A
// normal Restart there changes nothing of the mode and restarts the application alone.
struct stopped_case {
    const char* name;
    bool selftest;
    const char* start_line;
};

void PrintTo(const stopped_case& c, std::ostream* os) {
    *os << c.name;
}

class StartWhileApplicationStopped : public SelfTestScenario,
                                     public ::testing::WithParamInterface<stopped_case> {};

TEST_P(StartWhileApplicationStopped, AStartThatChangesTheModeRestartsBothProcessors) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example"));
    host_hooks.fatal_error = record_fatal;
    step(50);
    reserve_state_request();
    ASSERT_TRUE(step_until([] { return app_is_stopped() != 0; }, 20));
    const int log_from = static_cast<int>(read_log().size());
    restart_in(GetParam().selftest, "N");
    const std::vector<std::string> log = read_log();
    std::string started;
    for (size_t i = static_cast<size_t>(log_from); i < log.size(); ++i) {
        if (log[i].find("+++ ") != std::string::npos) {
            started += log[i] + "\n";
        }
    }
    EXPECT_NE(started.find(GetParam().start_line), std::string::npos) << started;
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 1) << started;
    EXPECT_EQ(prim_in_selftest(), GetParam().selftest);
    EXPECT_EQ(app_is_stopped(), 0u);
    if (GetParam().selftest) {
        EXPECT_TRUE(run_until_port_shows("Pass 0002 Complete.", TO_SECOND_PASS)) << port_;
        EXPECT_EQ(first_out_of_order(STEPS_PHASE_DRIVER), "") << port_;
        EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
        EXPECT_TRUE(fatal_texts.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StartWhileApplicationStopped,
                         ::testing::Values(stopped_case{"IntoTheSelfTest", true, "+++ Emulation Restart"},
                                           stopped_case{"StayingNormal", false, "+++ Application Starting"}),
                         [](const ::testing::TestParamInfo<stopped_case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SelfTestScenario, AnsweringYesPausesAfterEveryFourthLineUntilAKey) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", "Y"));
    ASSERT_TRUE(run_until_port_shows("Any Key To Continue\n\r", 50)) << port_;
    EXPECT_EQ(
        first_out_of_order({"After 4 Lines? [YN]Y\n\r", "The Display Will   \n\r", "Pause After Every  \n\r",
                            "Fourth Line. Press \n\r", "Any Key To Continue\n\r"}),
        "");
    EXPECT_EQ(prim_status_record[ST_SELFTEST_PAUSE], 1);
    // Held: the fourth line is out and nothing follows until a key comes.
    step(20);
    take_port();
    EXPECT_EQ(port_.find("PRI:"), std::string::npos) << port_;
    const size_t before = port_.size();
    type_keys(" ");
    ASSERT_TRUE(run_until_port_shows("PRI:58213 ISS 7\n\r", 10));
    EXPECT_EQ(port_.compare(before, 5, "\n\n\n\n\n"), 0) << "five line feeds clear the screen";
    // The next four lines, then held again.
    ASSERT_TRUE(run_until_port_shows("No LSLS Cards Found\n\r", 60)) << port_;
    step(30);
    take_port();
    EXPECT_EQ(port_.find("PHP CPU"), std::string::npos) << port_;
    type_keys("x");
    EXPECT_TRUE(run_until_port_shows("PHP CPU......Active\n\r", 60)) << port_;
}

TEST_F(SelfTestScenario, AnsweringNoRunsOnWithoutPausing) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", "qN"));
    EXPECT_TRUE(run_until_port_shows("Waiting for EFC...\n\r", 100)) << port_;
    EXPECT_EQ(port_.find("The Display Will"), std::string::npos);
    EXPECT_EQ(port_.find("\n\n\n\n\n"), std::string::npos);
    EXPECT_EQ(prim_status_record[ST_SELFTEST_PAUSE], 0);
}

TEST_F(SelfTestScenario, TheQuestionWaitsForYOrNAcrossTicks) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", ""));
    step(50);
    take_port();
    EXPECT_EQ(port_, "Controller SelfTest\n\r===================\n\rQ: Pause Display\n\rAfter 4 Lines? [YN]");
    type_keys("N");
    EXPECT_TRUE(run_until_port_shows("PRI:58213 ISS 7", 5));
}

// The dimming relay not fitted: the question, and each answer's outcome.
struct dim_answer_case {
    const char* example;
    char answer;
    const char* follows;
    bool fails;
};

void PrintTo(const dim_answer_case& c, std::ostream* os) {
    *os << c.example << " " << c.answer;
}

class SelfTestDimQuestion : public SelfTestScenario, public ::testing::WithParamInterface<dim_answer_case> {};

TEST_P(SelfTestDimQuestion, TheAnswerDecidesWhatFollows) {
    RELAY_Sim_set_dim_fitted(0);
    ASSERT_NO_FATAL_FAILURE(start_selftest(GetParam().example, "N"));
    ASSERT_TRUE(run_until_port_shows("to continue? [YN]", TO_QUESTION)) << port_;
    EXPECT_EQ(first_out_of_order({"Q: No dim/bright\n\r", "relay found - ok\n\r", "to continue? [YN]"}), "");
    step(20);
    take_port();
    EXPECT_EQ(port_.find("Triac Tests"), std::string::npos) << "the question holds the pass";
    type_keys(std::string(1, GetParam().answer));
    EXPECT_TRUE(run_until_port_shows(GetParam().follows, 20)) << port_;
    EXPECT_TRUE(run_until_port_shows("Pass 0001 Complete.", 300)) << port_;
    EXPECT_EQ(selftest_failed(), GetParam().fails);
    if (GetParam().fails) {
        EXPECT_STREQ(selftest_failure_text(), "Dimming Fault");
        // The failed test stops four passes later: the dimming check of a later pass asks no
        // question again.
        ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
        ASSERT_EQ(fatal_texts.size(), 1u);
        EXPECT_EQ(fatal_texts[0], "Dimming Fault");
        EXPECT_EQ(count_of(port_, "to continue? [YN]"), 1) << port_;
        EXPECT_EQ(count_of(port_, " Complete.\n\r", port_.find("Dimming Fault")), 4) << port_;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SelfTestDimQuestion,
    ::testing::Values(dim_answer_case{"example", 'Y', "Y\n\rNo d/b relay fitted\n\r", false},
                      dim_answer_case{"example", 'N', "N\n\r", true},
                      dim_answer_case{"lamp_switch", 'Y', "No d/b relay fitted\n\r", false}),
    [](const ::testing::TestParamInfo<dim_answer_case>& info) {
        return std::string(info.param.example) + "_" + info.param.answer;
    });

// Faults injected into the simulated hardware: the check's text, then the soft error with it four
// passes later.
void stick_relay_a() {
    RELAY_Sim_set_stuck(RELAY_SIM_RELAY_1, 1);
}
// Relay B is two contacts: either still cuts the supply, so both stick.
void stick_relay_b() {
    RELAY_Sim_set_stuck(RELAY_SIM_RELAY_2, 1);
    RELAY_Sim_set_stuck(RELAY_SIM_RELAY_3, 1);
}
void lose_zero_crossings() {
    PHP_Sim_set_failure(PHP_SIM_NO_ZERO_CROSSINGS, 1);
    LSLS_Sim_set_failure(LSLS_SIM_NO_ZERO_CROSSINGS, 1);
}

// The hardware fail flash configured: card 1 is fed past the supply relays.
const char* const FAIL_FLASH_CONFIGURED = "FACTAB@20 2";

struct fault_case {
    const char* name;
    const char* example;
    void (*inject)();
    bool during_passes;  // injected once the passes run, else as the test starts
    const char* text;
    bool before_start = false;  // injected before the restart into the self-test
    const char* extra = "";     // description lines after the example's
};

void PrintTo(const fault_case& c, std::ostream* os) {
    *os << c.name;
}

class SelfTestFault : public SelfTestScenario, public ::testing::WithParamInterface<fault_case> {};

TEST_P(SelfTestFault, TheCheckFailsWithItsTextAndTheControllerEndsFourPassesLater) {
    const fault_case& f = GetParam();
    if (f.before_start) {
        f.inject();
    }
    ASSERT_NO_FATAL_FAILURE(start_selftest(f.example, "N", f.extra));
    if (f.during_passes) {
        ASSERT_TRUE(run_until_port_shows("Starting Pass 0001", TO_SECOND_PASS)) << port_;
    }
    if (!f.before_start) {
        f.inject();
    }
    ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
    ASSERT_EQ(fatal_texts.size(), 1u);
    // The soft error's box shows the text without the carriage return that places it on the port.
    std::string boxed = f.text;
    boxed.erase(0, boxed.find_first_not_of('\r'));
    EXPECT_EQ(fatal_texts[0], boxed);
    EXPECT_STREQ(selftest_failure_text(), f.text);
    const size_t failed_at = port_.find(f.text);
    ASSERT_NE(failed_at, std::string::npos) << port_;
    EXPECT_EQ(count_of(port_, " Complete.\n\r", failed_at), 4) << port_;
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & 0x10, 0) << "the self-test's stop";
    // No question was asked while the test counted its passes to the stop, and a failure's text
    // follows its check's line with no empty line between.
    EXPECT_EQ(port_.find("[YN]", failed_at), std::string::npos) << port_;
    EXPECT_EQ(port_.find("\n\r\n\r"), std::string::npos) << port_;
    // The controller stays down: no further step of the sequence or the passes.
    const size_t shown = port_.size();
    step(50);
    take_port();
    EXPECT_EQ(port_.size(), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SelfTestFault,
    ::testing::Values(
        fault_case{"RedLampFailed", "example", [] { sim_lamp_fault_set(0, 0, 0); }, false,
                   "R-00000001+00000000"},
        fault_case{"AmberLampFailed", "example", [] { sim_lamp_fault_set(1, 1, 0); }, false,
                   "A-00000002+00000000"},
        fault_case{"GreenLampFailed", "example", [] { sim_lamp_fault_set(2, 2, 0); }, false,
                   "G-00000004+00000000"},
        fault_case{"AmberForcedOn", "example", [] { sim_lamp_fault_set(0, 1, 1); }, false, "Mon Val Failed"},
        fault_case{"RelayAStuck", "example", stick_relay_a, false, "Relay A Fault"},
        fault_case{"RelayBStuck", "example", stick_relay_b, false, "Relay B Fault"},
        fault_case{"LampsOnSwitchStuck", "example", [] { RELAY_Sim_set_stuck(RELAY_SIM_LAMPS_ON_SWITCH, 1); },
                   false, "SSR Fault"},
        fault_case{"ZeroCrossingsLost", "example", lose_zero_crossings, true, "ZXO Sync Lost"},
        fault_case{"ReferenceDrift", "example", [] { PHP_Sim_set_failure(PHP_SIM_ADC_DRIFT, 1); }, false,
                   "2.5V Reading:17% HI"},
        // The run-time monitor decides a processor that stops.
        fault_case{"ProcessorDead", "example", [] { PHP_Sim_set_failure(PHP_SIM_DEAD, 1); }, true,
                   "PHP or SEC Stopped!"},
        fault_case{"SafetyProcessorDead", "lamp_switch",
                   [] { LSLS_Sim_set_failure(LSLS_SIM_SEC_STOPPED, 1); }, true, "SEC Stopped!"},
        // The lamp supply outside the limits of the primary's own low-supply detection: 150 V on
        // the 230 V controller, 30 V on the 48 V one; a card that reads no supply at all.
        fault_case{"LowSupply230V", "example", [] { PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1); }, false,
                   "L/Supply Failure"},
        fault_case{"LowSupply48V", "lamp_switch", [] { LSLS_Sim_set_failure(LSLS_SIM_LOW_SUPPLY, 1); }, false,
                   "L/Supply Failure"},
        fault_case{"CardReadsNoSupply", "lamp_switch",
                   [] { LSLS_Sim_set_failure(LSLS_SIM_CARD_1_NO_SUPPLY, 1); }, true,
                   "L/Supply Failure\n\rLSLS not on.."},
        // A lamp read lit that the processor does not light: the monitor's correspondence count.
        fault_case{"FeedbackStuckOn", "example", [] { PHP_Sim_set_failure(PHP_SIM_RED_A_FEEDBACK_STUCK, 1); },
                   true, "Unexp Corr Fault"},
        // A failure recorded before the dimming question: no question holds the stop.
        fault_case{"CardPowerLowBeforeTheQuestion", "lamp_switch",
                   [] {
                       RELAY_Sim_set_dim_fitted(0);
                       LSLS_Sim_set_failure(LSLS_SIM_CARD_1_POWER_LOW, 1);
                   },
                   true, "\rLSLS1 POWER LOW"},
        fault_case{"ReferenceDriftBeforeTheQuestion", "example",
                   [] {
                       RELAY_Sim_set_dim_fitted(0);
                       PHP_Sim_set_failure(PHP_SIM_ADC_DRIFT, 1);
                   },
                   false, "2.5V Reading:17% HI"},
        // The safety processor watches the cards' lamps itself and sees a failed lamp first, as
        // its own correspondence fault.
        fault_case{"CardRedLampFailed", "lamp_switch", [] { sim_lamp_fault_set(0, 0, 0); }, false,
                   "SEC Fault FLF2:20  "},
        fault_case{"CardGreenLampFailed", "lamp_switch", [] { sim_lamp_fault_set(2, 2, 0); }, false,
                   "SEC Fault FLF2:20  "},
        fault_case{"CardRelayAStuck", "lamp_switch", stick_relay_a, false, "Relay A Fault"},
        fault_case{"CardRelayBStuck", "lamp_switch", stick_relay_b, false, "Relay B Fault"},
        // Card 1 fed past the relays, as the hardware fail flash's wiring does: with the flash not
        // configured it is the wiring's fault; with it configured the other cards show the relay.
        fault_case{"CardOneWiredPastTheRelays", "lamp_switch",
                   [] { LSLS_Sim_set_failure(LSLS_SIM_CARD_1_PAST_RELAYS, 1); }, false, "Relay A HFF Fault",
                   true},
        fault_case{"FailFlashConfiguredRelayAStuck", "lamp_switch", stick_relay_a, false, "Relay A Fault",
                   true, FAIL_FLASH_CONFIGURED},
        fault_case{"CardZeroCrossingsLost", "lamp_switch", lose_zero_crossings, true, "ZXO Sync Lost"},
        // The installation's checks of the processors and cards.
        fault_case{"SafetyProcessorStoppedAtTheStart", "example",
                   [] { LSLS_Sim_set_failure(LSLS_SIM_SEC_STOPPED, 1); }, false, "SEC CPU Failed!", true},
        fault_case{"OtherProcessor", "example", [] { PHP_Sim_set_failure(PHP_SIM_OTHER_PROCESSOR, 1); },
                   false, "PHP Incompatible.", true},
        fault_case{"CardsOfBothKinds", "example", [] { fit_slot(3, 1, PHP_SIM_FOUR_OUTPUT_CARD); }, false,
                   "Bad 4/8 Ph Mix:8884", true},
        fault_case{"CardOfNoKind", "example", [] { fit_slot(0, 1, 0); }, false, "Bad L/S Cards Found", true},
        fault_case{"NoPhaseCards", "example",
                   [] {
                       for (uint8_t slot = 0; slot < PHP_SIM_CARD_SLOTS; ++slot) {
                           fit_slot(slot, 0, 0);
                       }
                   },
                   false, "No LSC or LSLS!", true},
        // The lamp-switch cards' outputs one by one: card 1 carries every lamp of the junction.
        fault_case{"CardOneSilent", "lamp_switch", [] { LSLS_Sim_set_failure(LSLS_SIM_CARD_1_SILENT, 1); },
                   false, "G-00000007+00000000", true},
        fault_case{"CardNotWorking", "example", [] { PHP_Sim_set_failure(PHP_SIM_CARD_NOT_WORKING, 1); },
                   false, "Cards not working", true},
        fault_case{"NoCardAnswers", "lamp_switch", [] { LSLS_Sim_set_failure(LSLS_SIM_CARDS_SILENT, 1); },
                   false, "No LSC or LSLS!", true},
        fault_case{"ZeroCrossingsLostAtTheStart", "example", lose_zero_crossings, false, "Mains Freq Error",
                   true},
        fault_case{"EveryContactStuck", "example",
                   [] {
                       for (uint8_t c = 0; c < RELAY_SIM_CONTACTS; ++c) {
                           RELAY_Sim_set_stuck(c, 1);
                       }
                   },
                   false, "L/Supply Stuck On", true},
        fault_case{"CardRefusesItsConfiguration", "lamp_switch",
                   [] { LSLS_Sim_set_failure(LSLS_SIM_CARD_1_REFUSES, 1); }, false, "\rLS1 DOWNLOAD FAIL"}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

// A processor that stops for a few ticks of 200 ms while the passes run: the run-time monitor's
// count rises by 2 a stalled tick and falls by 1 a good one, so 1 or 2 ticks pass and 3 or more
// stop the controller with the monitor's text.
struct stall_case {
    const char* example;
    int ticks;
    const char* text;  // "" when the test goes on
};

void PrintTo(const stall_case& c, std::ostream* os) {
    *os << c.example << " " << c.ticks;
}

void stall(const std::string& example, uint8_t set) {
    if (example == "lamp_switch") {
        LSLS_Sim_set_failure(LSLS_SIM_SEC_STOPPED, set);
    } else {
        PHP_Sim_set_failure(PHP_SIM_DEAD, set);
    }
}

class SelfTestStall : public SelfTestScenario, public ::testing::WithParamInterface<stall_case> {
  protected:
    void TearDown() override {
        LSLS_Sim_set_failure(LSLS_SIM_SEC_STOPPED, 0);
        SelfTestScenario::TearDown();
    }
};

TEST_P(SelfTestStall, OneOrTwoStalledTicksPassAndThreeStopTheController) {
    const stall_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_selftest(c.example, "N"));
    ASSERT_TRUE(run_until_port_shows("Pass 0001 Complete.", TO_SECOND_PASS)) << port_;
    ASSERT_TRUE(run_until_port_shows("Starting Pass 0002", 100)) << port_;
    stall(c.example, 1);
    step(c.ticks);
    stall(c.example, 0);
    take_port();
    if (c.text[0] == '\0') {
        EXPECT_TRUE(run_until_port_shows("Pass 0004 Complete.", TO_SECOND_PASS)) << port_;
        EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
        EXPECT_TRUE(fatal_texts.empty());
        return;
    }
    ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
    ASSERT_EQ(fatal_texts.size(), 1u);
    EXPECT_EQ(fatal_texts[0], c.text);
    const size_t failed_at = port_.find(c.text);
    ASSERT_NE(failed_at, std::string::npos) << port_;
    EXPECT_EQ(count_of(port_, " Complete.\n\r", failed_at), 4) << port_;
}

INSTANTIATE_TEST_SUITE_P(Ticks, SelfTestStall,
                         ::testing::Values(stall_case{"example", 1, ""}, stall_case{"example", 2, ""},
                                           stall_case{"example", 3, "PHP or SEC Stopped!"},
                                           stall_case{"example", 4, "PHP or SEC Stopped!"},
                                           stall_case{"lamp_switch", 1, ""}, stall_case{"lamp_switch", 2, ""},
                                           stall_case{"lamp_switch", 3, "SEC Stopped!"},
                                           stall_case{"lamp_switch", 4, "SEC Stopped!"}),
                         [](const ::testing::TestParamInfo<stall_case>& info) {
                             return std::string(info.param.example) + "_" + std::to_string(info.param.ticks);
                         });

// Faults one after another: each failed check shows its own text on the port, also after an
// earlier failure, and the soft error carries the first the port showed.
struct several_case {
    const char* name;
    const char* example;
    void (*inject)();
    std::vector<std::string> texts;  // in the order the port shows them
};

void PrintTo(const several_case& c, std::ostream* os) {
    *os << c.name;
}

class SelfTestSeveralFaults : public SelfTestScenario, public ::testing::WithParamInterface<several_case> {};

TEST_P(SelfTestSeveralFaults, EachFailedCheckShowsItsTextAndTheFirstShownStops) {
    const several_case& c = GetParam();
    c.inject();
    ASSERT_NO_FATAL_FAILURE(start_selftest(c.example, "N"));
    ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
    EXPECT_EQ(first_out_of_order(c.texts), "") << port_;
    ASSERT_EQ(fatal_texts.size(), 1u);
    EXPECT_EQ(fatal_texts[0], c.texts.front());
    EXPECT_EQ(port_.find("\n\r\n\r"), std::string::npos) << port_;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SelfTestSeveralFaults,
    ::testing::Values(
        several_case{"ReferenceAndRelayA",
                     "example",
                     [] {
                         PHP_Sim_set_failure(PHP_SIM_ADC_DRIFT, 1);
                         stick_relay_a();
                     },
                     {"2.5V Reading:17% HI", "Relay A-PRI..Fault\n\rRelay A Fault\n\r"}},
        // The stuck feedback: the monitors, the correspondence monitor's count, then the triac
        // test's extra signal.
        several_case{"MonitorThenExtraSignal",
                     "example",
                     [] { PHP_Sim_set_failure(PHP_SIM_RED_A_FEEDBACK_STUCK, 1); },
                     {"V/Mons Off...Failed", "Mon Val Failed", "Unexp Corr Fault", "A/Red:Extra Sigs On\n\r",
                      "R-00000000+00000001"}},
        // No phase card: the arrangement's check, then the interface's own card-slot fault.
        several_case{"NoPhaseCards",
                     "example",
                     [] {
                         for (uint8_t slot = 0; slot < PHP_SIM_CARD_SLOTS; ++slot) {
                             fit_slot(slot, 0, 0);
                         }
                     },
                     {"No LSC or LSLS!", "\n\rBad L/S Cards\n\r"}},
        several_case{"ZeroCrossingsAtTheStart",
                     "example",
                     lose_zero_crossings,
                     {"Mains Freq Error", "P/Bus Init...Failed\n\rP/Bus Fault\n\r"}},
        several_case{"CardLowSupplyAndRelayA",
                     "lamp_switch",
                     [] {
                         LSLS_Sim_set_failure(LSLS_SIM_LOW_SUPPLY, 1);
                         stick_relay_a();
                     },
                     {"Relay A Fault", "L/Supply Failure", "Relay A-PRI..Fault\n\rRelay A Fault\n\r"}},
        // A card that reads no supply: nothing for the relays to cut, so they are not "Ok".
        several_case{"CardReadsNoSupply",
                     "lamp_switch",
                     [] { LSLS_Sim_set_failure(LSLS_SIM_CARD_1_NO_SUPPLY, 1); },
                     {"SEC Fault FLF2:20  ", "Relay A-PRI..Skip\n\r", "Relay B-SEC..Skip\n\r"}},
        // Card 1 fed past the relays with the fail flash not configured: the high-power relays'
        // check, then each relay's check of the first pass shows "HFF", and the arrangement.
        several_case{"CardOneWiredPastTheRelays",
                     "lamp_switch",
                     [] { LSLS_Sim_set_failure(LSLS_SIM_CARD_1_PAST_RELAYS, 1); },
                     {"Relay A HFF Fault", "LSLS 1 On!\n\rRelay B HFF Fault\n\rSEC Working",
                      "Relay A-PRI..HFF\n\rRelay A HFF Fault\n\rRelay B-SEC..HFF\n\rRelay B HFF Fault\n\r",
                      "Relay A:HFF\n\rRelay B:HFF\n\rCheck Relay Wiring!"}},
        // A stuck bit of the dual-port memory: the interface's memory test at its start-up, then
        // the self-test's own at the P/Bus's start.
        several_case{"DualPortMemoryBitStuck",
                     "example",
                     [] { PHP_Sim_set_failure(PHP_SIM_DPR_BIT_STUCK, 1); },
                     {"PBus Fault FLF2:200  ", "P/Bus Init...Failed\n\rPBUS DPR R/W Fault\n\r"}},
        // A stopped safety processor on the lamp-switch controller: each of its checks fails, the
        // installation's, sequence B's and its last one before the passes, then the monitor's.
        several_case{"SafetyProcessorStopped",
                     "lamp_switch",
                     [] { LSLS_Sim_set_failure(LSLS_SIM_SEC_STOPPED, 1); },
                     {"SEC CPU Failed!", "\n\rSEC CPU......Failed\n\rSEC CPU Failed!\n\rP/Bus Init...",
                      "\n\rSEC Failed\n\rSEC CPU Failed!\n\rStarting Pass 0001", "SEC Stopped!"}}),
    [](const ::testing::TestParamInfo<several_case>& info) { return std::string(info.param.name); });

// With the hardware fail flash configured, card 1 stays fed with a relay open, as its wiring does:
// the relays' checks read the other cards and pass; the arrangement reports both relays working.
TEST_F(SelfTestScenario, WithTheFailFlashConfiguredCardOneFedPastTheRelaysPasses) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("lamp_switch", "N", FAIL_FLASH_CONFIGURED));
    ASSERT_TRUE(run_until_port_shows("Pass 0002 Complete.", TO_SECOND_PASS)) << port_;
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
    EXPECT_NE(port_.find("off LSLS cards:\n\rAll LSLS Off\n\rAll LSLS Off\n\rSEC Working"), std::string::npos)
        << port_;
    EXPECT_NE(port_.find("Relay A-PRI..Ok\n\rRelay B-SEC..Ok"), std::string::npos) << port_;
    EXPECT_NE(port_.find("Relay A:Ok\n\rRelay B:Ok\n\rController Set-Up:"), std::string::npos) << port_;
}

// The cards' supply dips for 400 ms while the test drives their outputs one by one: the output
// checked in the dip is driven again and passes, and the test goes on with no failure. A dip that
// lasts is the lamp supply check's failure (LowSupply48V).
TEST_F(SelfTestScenario, AShortDipOfTheCardsSupplyDuringTheirOutputsIsRetriedAndPasses) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("lamp_switch", "N"));
    for (int i = 0; i < TO_SECOND_PASS && std::string(selftest_state_name()) != "LSLS_OUTPUTS"; ++i) {
        step(1);
        take_port();
    }
    ASSERT_EQ(std::string(selftest_state_name()), "LSLS_OUTPUTS") << port_;
    // The supply's settling, then the first outputs.
    step(8);
    LSLS_Sim_set_failure(LSLS_SIM_LOW_SUPPLY, 1);
    step(2);
    LSLS_Sim_set_failure(LSLS_SIM_LOW_SUPPLY, 0);
    take_port();
    ASSERT_TRUE(run_until_port_shows("Pass 0002 Complete.", TO_SECOND_PASS)) << port_;
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
    EXPECT_EQ(count_of(port_, "\n\rLamp Supply Dipped\n\r", 0), 1) << port_;
    EXPECT_NE(port_.find("\rLSLS Outputs:Passed\n\r"), std::string::npos) << port_;
    EXPECT_EQ(port_.find("\n\r\n\r"), std::string::npos) << port_;
}

TEST_F(SelfTestScenario, AnExtraSignalIsShownOncePerOutputInAPass) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", "N"));
    ASSERT_TRUE(run_until_port_shows("Starting Pass 0002", TO_SECOND_PASS)) << port_;
    const size_t from = port_.size();
    PHP_Sim_set_failure(PHP_SIM_RED_A_FEEDBACK_STUCK, 1);
    ASSERT_TRUE(run_until_port_shows("Pass 0002 Complete.", TO_SECOND_PASS)) << port_;
    const size_t to = port_.find("Pass 0002 Complete.");
    EXPECT_EQ(count_of(port_.substr(0, to), "A/Red:Extra Sigs On", from), 1) << port_.substr(from);
}

// The engineer chose to pause and stops pressing keys once a check failed: the display no longer
// holds, and the controller stops four passes later all the same.
TEST_F(SelfTestScenario, AFailedTestStopsWhileTheDisplayWouldPause) {
    PHP_Sim_set_failure(PHP_SIM_ADC_DRIFT, 1);
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", "Y"));
    bool key_given = false;
    for (int i = 0; i < TO_STOP && !selftest_failed(); ++i) {
        const size_t shown = port_.size();
        step(1);
        take_port();
        if (port_.size() != shown) {
            key_given = false;
        } else if (!key_given) {
            type_keys(" ");
            key_given = true;
        }
    }
    ASSERT_TRUE(selftest_failed()) << port_;
    ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
    ASSERT_EQ(fatal_texts.size(), 1u);
    EXPECT_EQ(fatal_texts[0], "2.5V Reading:17% HI");
    EXPECT_EQ(count_of(port_, " Complete.\n\r", port_.find("2.5V Reading:17% HI")), 4) << port_;
}

// A card that refuses its configuration as the test starts, before the engineer answers the first
// question: the question does not hold the failed test either.
TEST_F(SelfTestScenario, AFailureBeforeTheFirstAnswerStopsTheControllerWithNoKey) {
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_REFUSES, 1);
    ASSERT_NO_FATAL_FAILURE(start_selftest("lamp_switch", ""));
    ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
    ASSERT_EQ(fatal_texts.size(), 1u);
    EXPECT_EQ(fatal_texts[0], "LS1 DOWNLOAD FAIL");
    EXPECT_EQ(first_out_of_order({"After 4 Lines? [YN]", "\rLS1 DOWNLOAD FAIL\n\r", "PRI:58213 ISS 7\n\r"}),
              "")
        << port_;
    EXPECT_EQ(count_of(port_, " Complete.\n\r", port_.find("LS1 DOWNLOAD FAIL")), 4) << port_;
}

// The counters at their ends: 9999 passes are about 36 hours of controller time, so the test
// starts the passes, then puts the pass number and the run time just short of their ends.
TEST_F(SelfTestScenario, ThePassNumberStopsAt9999AndTheRunTimeAt99_59_59) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", "N"));
    ASSERT_TRUE(run_until_port_shows("Pass 0002 Complete.", TO_SECOND_PASS)) << port_;
    selftest_ram.pass.number = 9998;
    selftest_ram.pass.hours = 99;
    selftest_ram.pass.minutes = 59;
    selftest_ram.pass.seconds = 40;
    const size_t from = port_.size();
    for (int i = 0; i < 600 && count_of(port_, "Pass 9999 Complete.", from) < 2; ++i) {
        step(1);
        take_port();
    }
    EXPECT_EQ(first_out_of_order({"Pass 9998 Complete.", "Pass 9999 Complete.", "\rRun Time = 99:59:59",
                                  "Starting Pass 9999\r\n", "Pass 9999 Complete.", "\rRun Time = 99:59:59"}),
              "")
        << port_.substr(from);
    EXPECT_EQ(port_.find("Pass 0001", from), std::string::npos) << port_.substr(from);
    EXPECT_EQ(port_.find("Pass 10000", from), std::string::npos) << port_.substr(from);
    EXPECT_EQ(port_.find("Run Time = 99:00", from), std::string::npos) << port_.substr(from);
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
}

// Keys typed ahead: a question asked or a pause begun drops the keys already waiting, so only a
// key typed after it answers it. The opening question takes the keys typed from the start.
struct keys_case {
    const char* name;
    const char* example;
    const char* keys;  // typed at the start
    bool dim_fitted;
    const char* holds;  // the text the display holds at
    const char* after;  // what follows only after a key typed then
};

void PrintTo(const keys_case& c, std::ostream* os) {
    *os << c.name;
}

class SelfTestKeysAhead : public SelfTestScenario, public ::testing::WithParamInterface<keys_case> {};

TEST_P(SelfTestKeysAhead, OnlyAKeyTypedAfterTheQuestionOrPauseGoesOn) {
    const keys_case& c = GetParam();
    RELAY_Sim_set_dim_fitted(c.dim_fitted ? 1 : 0);
    ASSERT_NO_FATAL_FAILURE(start_selftest(c.example, c.keys));
    ASSERT_TRUE(run_until_port_shows(c.holds, TO_QUESTION)) << port_;
    const size_t at = port_.find(c.holds) + std::string(c.holds).size();
    step(30);
    take_port();
    EXPECT_EQ(port_.find(c.after, at), std::string::npos) << port_.substr(at);
    type_keys("Y");
    EXPECT_TRUE(run_until_port_shows(c.after, 100)) << port_.substr(at);
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SelfTestKeysAhead,
    ::testing::Values(
        keys_case{"DimQuestion", "example", "NY", false, "to continue? [YN]", "No d/b relay fitted"},
        keys_case{"DimQuestionCards", "lamp_switch", "NYYN", false, "to continue? [YN]",
                  "No d/b relay fitted"},
        keys_case{"ReturnAfterThePauseAnswer", "example", "Y\r", true, "Any Key To Continue\n\r", "PRI:"},
        keys_case{"KeysAfterThePauseAnswer", "lamp_switch", "Y   ", true, "Any Key To Continue\n\r", "PRI:"}),
    [](const ::testing::TestParamInfo<keys_case>& info) { return std::string(info.param.name); });

// The status channel between the processors with its wire broken: both ways (the application's
// frames never reach the primary), or only the primary's records to the application.
const message_channel_ops_T* intact_status_channel = nullptr;
int send_nothing(uint8_t, uint8_t, const uint8_t*, int) {
    return 0;
}
int send_without_reply(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    const int result = intact_status_channel->send(type, sub_address, payload, length);
    status_channel_clear_pending();
    return result;
}
message_channel_ops_T broken_status_channel{};

struct link_case {
    const char* name;
    int (*send)(uint8_t, uint8_t, const uint8_t*, int);
    const char* text;
    const char* logged;  // the primary's log line of it, or ""
};

void PrintTo(const link_case& c, std::ostream* os) {
    *os << c.name;
}

class SelfTestLink : public SelfTestScenario, public ::testing::WithParamInterface<link_case> {
  protected:
    void TearDown() override {
        if (intact_status_channel != nullptr) {
            status_channel = intact_status_channel;
        }
        SelfTestScenario::TearDown();
    }
};

TEST_P(SelfTestLink, ALinkThatBreaksDuringThePassesFailsTheSelfTestAndEndsTheController) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", "N"));
    ASSERT_TRUE(run_until_port_shows("Starting Pass 0001", TO_SECOND_PASS)) << port_;
    intact_status_channel = status_channel;
    broken_status_channel = *status_channel;
    broken_status_channel.send = GetParam().send;
    status_channel = &broken_status_channel;
    ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
    ASSERT_EQ(fatal_texts.size(), 1u);
    EXPECT_EQ(fatal_texts[0], GetParam().text);
    const size_t failed_at = port_.find(GetParam().text);
    ASSERT_NE(failed_at, std::string::npos) << port_;
    EXPECT_EQ(count_of(port_, " Complete.\n\r", failed_at), 4) << port_;
    if (GetParam().logged[0] != '\0') {
        EXPECT_EQ(count_log_lines_containing(GetParam().logged), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, SelfTestLink,
    ::testing::Values(link_case{"BothWays", send_nothing, "EFC Failed", ""},
                      link_case{"StatusToTheApplication", send_without_reply, "App stopped SelfTest",
                                "Diag port: 'E: App stopped SelfTest'"}),
    [](const ::testing::TestParamInfo<link_case>& info) { return std::string(info.param.name); });

TEST_F(SelfTestScenario, TheThirdPassIsLoggedAsStillBusy) {
    ASSERT_NO_FATAL_FAILURE(start_selftest("example", "N"));
    ASSERT_TRUE(run_until_port_shows("Starting Pass 0003", TO_SECOND_PASS + 200));
    step(5);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: SELFTEST BUSY?'"), 1);
}

// The handset's session after the start: the prompt in normal running, an empty line in the
// self-test.
class SelfTestHandset : public SelfTestScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(SelfTestHandset, TheFirstLineIsEmptyInTheSelfTestAndThePromptOtherwise) {
    const bool selftest = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_example("example"));
    host_hooks.fatal_error = record_fatal;
    diag_port_reset();
    prim_selftest_select(selftest);
    start();
    std::string shown;
    for (int i = 0; i < 30; ++i) {
        shown += type_handset("");
    }
    if (selftest) {
        EXPECT_EQ(shown.find('>'), std::string::npos) << shown;
    } else {
        EXPECT_NE(shown.find(">"), std::string::npos) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfTestHandset, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SelfTest" : "Normal");
                         });

// The lamps the drive hardware lights in every 20 ms step, against the outputs the self-test
// commanded in that step and the two before it (the hardware shows a command a send later).
struct commanded_sample {
    std::array<uint32_t, 3> lit;
    std::array<uint32_t, 3> commanded;
};
std::vector<commanded_sample>* commanded_samples = nullptr;
bool sampling_lamp_switch = false;
void (*harness_step)(int) = nullptr;

void sample_commanded(int step) {
    if (harness_step != nullptr) {
        harness_step(step);
    }
    commanded_sample s{};
    for (int c = 0; c < 3; ++c) {
        s.lit[c] = sampling_lamp_switch ? LSLS_Sim_lamps_lit(c) : PHP_Sim_lamps_lit(c);
        s.commanded[c] = selftest_drive(c);
    }
    commanded_samples->push_back(s);
}

class SelfTestLampTime : public SelfTestScenario, public ::testing::WithParamInterface<const char*> {};

TEST_P(SelfTestLampTime, OutputsSwitchOnlyAsThePassesCommandAndANormalStartRunsTheJunction) {
    std::vector<commanded_sample> samples;
    commanded_samples = &samples;
    sampling_lamp_switch = std::string(GetParam()) == "lamp_switch";
    // A relay that does not switch ends the self-test with its soft error.
    RELAY_Sim_set_stuck(RELAY_SIM_RELAY_1, 1);
    ASSERT_NO_FATAL_FAILURE(start_selftest(GetParam(), "N"));
    harness_step = host_hooks.step_done;
    host_hooks.step_done = sample_commanded;
    ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
    host_hooks.step_done = harness_step;
    ASSERT_GT(samples.size(), 5000u);
    int lit_steps = 0;
    for (size_t i = 2; i < samples.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t allowed =
                samples[i].commanded[c] | samples[i - 1].commanded[c] | samples[i - 2].commanded[c];
            ASSERT_EQ(samples[i].lit[c] & ~allowed, 0u) << "20 ms step " << i << " colour " << c;
            lit_steps += samples[i].lit[c] != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(lit_steps, 100) << "the passes light the outputs one by one";

    // The relay mended, a normal start: the junction runs from power-up under the traffic rules,
    // with nothing the self-test found left latched.
    RELAY_Sim_set_stuck(RELAY_SIM_RELAY_1, 0);
    prim_selftest_select(false);
    const int log_from = static_cast<int>(read_log().size());
    restart();
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300))
        << log_warnings_and_errors(static_cast<size_t>(log_from));
    example_traffic(900);
    EXPECT_EQ(joined(traffic_violations()), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    EXPECT_EQ(record.nv_flags, 0);
    for (int i = 0; i < FLF_COUNT; ++i) {
        EXPECT_EQ(FLFLGS[i], 0) << "FLF " << i;
    }
    EXPECT_GT(greens_started(0), 2);
}

INSTANTIATE_TEST_SUITE_P(Examples, SelfTestLampTime, ::testing::Values("example", "lamp_switch"));

}  // namespace
