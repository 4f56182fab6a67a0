// Fixed time, linked fixed time and step-on run by the whole firmware pair on variants of the
// example junction: the application's mode entries ask for the stages, the primary moves to them
// with its minimum greens and intergreens, and the stepping follows the configured times.
#include <functional>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;

// Fixed time instead of VA after start-up; stages A (0), B (1), C (2) for 12, 9 and 6 seconds in
// the cycle 0 -> 1 -> 2 -> 0.
const std::string FIXED_TIME =
    "MDEPRI 8 1 15*30\n"
    "CNFMDE 0 0 255 255*5 0 255*23\n"
    "56 12 9 6\n"
    "NXTFIX 1 2 0\n";

// A stage's stretch of right of way: the stage and the calls it lasted.
struct Stretch {
    int stage;
    int calls;
};

class FixedTimeScenario : public ScenarioTest {
  protected:
    // The stretches of each stage at right of way over the record from tick from, the first and
    // the last left out (the record may begin or end inside them).
    std::vector<Stretch> stretches(int from = 0) const {
        std::vector<Stretch> out;
        int stage = -1;
        int calls = 0;
        for (size_t i = static_cast<size_t>(from); i < ticks().size(); ++i) {
            const int row = stage_at_row_[i];
            if (row != stage) {
                if (stage >= 0 && stage < 32) {
                    out.push_back({stage, calls});
                }
                stage = row;
                calls = 0;
            }
            ++calls;
        }
        if (!out.empty()) {
            out.erase(out.begin());
        }
        return out;
    }

    // Runs until done() holds after a call (true), or max_calls have run (false).
    bool run_until(const std::function<bool()>& done, int max_calls) {
        for (int i = 0; i < max_calls; ++i) {
            run(1);
            if (done()) {
                return true;
            }
        }
        return false;
    }

    void run(int n) {
        for (int i = 0; i < n; ++i) {
            step();
            stage_at_row_.push_back(stream_stage_at_row[0]);
        }
    }

    // The example variant run for three minutes in fixed time; the stretches of its stages.
    void run_fixed_time(const std::string& extra, std::vector<Stretch>* s) {
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", extra));
        const size_t logged = read_log().size();
        stage_at_row_.assign(ticks().size(), -1);
        run(3 * 60 * CALLS_PER_SECOND);
        EXPECT_EQ(last().mode[0], MODE_FT);
        *s = stretches();
        // A healthy junction running fixed time logs no error.
        const std::vector<std::string> log = read_log();
        for (size_t i = logged; i < log.size(); ++i) {
            EXPECT_EQ(log[i].find(" E("), std::string::npos) << log[i];
        }
        ASSERT_GE(s->size(), 6u);
    }

    std::vector<int> stage_at_row_;
};

TEST_F(FixedTimeScenario, FixedTimeCyclesItsStagesWithTheirTimes) {
    std::vector<Stretch> s;
    ASSERT_NO_FATAL_FAILURE(run_fixed_time(FIXED_TIME, &s));
    for (const Stretch& st : s) {
        const int expected = FIXTME[st.stage] * CALLS_PER_SECOND;
        // The timer starts in the call that reports the stage at right of way; the next stage is
        // asked for in the call it expires, and the primary leaves the stage in that call.
        EXPECT_EQ(st.calls, expected) << "stage " << st.stage;
    }
    for (size_t i = 1; i < s.size(); ++i) {
        EXPECT_EQ(s[i].stage, NXTFIX[s[i - 1].stage]) << "stretch " << i;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// FTCM: the stream counts as fixed time (mode 1) while VA chooses its stages, so it rests in its
// artificial stage without demands and serves a detector's demand; FTCM_DEMANDS keeps phases
// demanded while it runs.
struct FtcmCase {
    const char* name;
    const char* extra;
    bool c_served;  // without any input
};

class FtcmScenario : public FixedTimeScenario, public ::testing::WithParamInterface<FtcmCase> {};

TEST_P(FtcmScenario, FixedTimeUnderFtcmRunsVaBehaviour) {
    ASSERT_NO_FATAL_FAILURE(
        load_and_start("example", std::string(FIXED_TIME) + "FACTAB@23 0x01\n" + GetParam().extra));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_FT; }, 20));
    step(2);
    EXPECT_EQ(fixed_time_ram.ftcm_streams, 0x01);
    const int c_greens = greens_started(2);
    step(60 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(1), 0) << "B is not demanded";
    EXPECT_EQ(greens_started(2) > c_greens, GetParam().c_served);
    using example_lines::DETECTOR_B;
    set_input(DETECTOR_B, true);
    step(2);
    set_input(DETECTOR_B, false);
    EXPECT_TRUE(step_until([] { return stream_stage_at_row[0] == 1; }, 30 * CALLS_PER_SECOND));
    EXPECT_EQ(last().mode[0], MODE_FT);
    EXPECT_EQ(joined(traffic_violations()), "");
}

const FtcmCase FTCM_CASES[] = {
    {"demands_only_from_detectors", "", false},
    {"ftcm_demands_C", "FTCM_DEMANDS u32:0x4\n", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FtcmScenario, ::testing::ValuesIn(FTCM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Linked fixed time: the stream follows the combination steps of its LINKFT row, each held for
// its step time (FIXTME by step) once the stream shows the step's stage. The step times are
// written over the example's stage times (item 56): items 56 and 340 are the same variable, and a
// file carries it once.
const std::string LINKED =
    "MDEPRI 8 1 2 15*29\n"
    "CNFMDE 0 0 0 255*5 0 255*23\n"
    "FACTAB@9 0x01\n"
    "56 8 10 8\n"
    "746 1 2 0 255*29\n";

TEST_F(FixedTimeScenario, LinkedFixedTimeFollowsTheCombinationStepsWithTheirTimes) {
    std::vector<Stretch> s;
    ASSERT_NO_FATAL_FAILURE(run_fixed_time(LINKED, &s));
    // Step k asks for LINKFT entry k: stages 1, 2, 0 for 8, 10 and 8 seconds.
    const int step_of_stage[3] = {2, 0, 1};
    for (size_t i = 0; i < s.size(); ++i) {
        const int step = step_of_stage[s[i].stage];
        EXPECT_EQ(s[i].calls, FIXTME[step] * CALLS_PER_SECOND) << "stretch " << i;
        if (i > 0) {
            EXPECT_EQ(step, (step_of_stage[s[i - 1].stage] + 1) % 3) << "stretch " << i;
        }
    }
    EXPECT_GE(count_log_lines_containing("LFT 0 Combination Step selected (stages 1)"), 1);
    EXPECT_GE(count_log_lines_containing("LFT 2 Combination Step selected (stages 0)"), 1);
    // The chooser watches the stream through start-up and starts driving it once, on the step it
    // already shows.
    EXPECT_GE(count_log_lines_containing(
                  "Combination Step is best (Penalty 0 = 0 stage moves). Monitoring stream(s) 0"),
              1);
    EXPECT_EQ(count_log_lines_containing("Starting LFT on stream(s) 0"), 1);
    EXPECT_EQ(count_log_lines_containing(
                  "LFT 2 Combination Step is best (Penalty 0 = 0 stage moves). Starting LFT on stream(s) 0"),
              1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A stream whose LINKFT row names none of its own stages is disabled for fixed time for good: it
// runs the next mode of the list.
TEST_F(FixedTimeScenario, LinkedFixedTimeWithoutAValidStageDisablesTheStream) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", LINKED + "746 7 255*31\n"));
    run(30 * CALLS_PER_SECOND);
    EXPECT_EQ(last().mode[0], MODE_VA);
    EXPECT_EQ(count_log_lines_containing("LFT disabled on stream 0; no valid stages found."), 1);
    EXPECT_EQ(fixed_time_ram.lft_invalid, 0x01);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Step-on instead of VA while the step-on request is present: the list A, B, C with dwell times
// of 10 and 8 seconds; C is the home stage, where the stream waits for a step request. The
// special-conditioning program makes the requests from spare input lines: line 3 held is the
// step-on request (flag-record byte 591), a pulse on line 4 a step request (593), on line 5 a
// home request (592).
const std::string STEP_ON =
    "MDEPRI 8 10 2 15*29\n"
    "CNFMDE 0 255 0 255*5 0 255 0 255*21\n"
    "FACTAB@10 0x01\n"
    "STPSTG 0x1 0x2 0x4\n"
    "STPTME 10 8 0\n"
    "STPRED u32:0x4\n"
    "INTERP u16:1 u16:0x08 u16:645 u16:6 u16:0x01 u16:591"  // the request while line 3
    " u16:1 u16:0x10 u16:677 u16:11 u16:0x01 u16:593"       // a step request from line 4
    " u16:1 u16:0x20 u16:677 u16:11 u16:0x01 u16:592"       // a home request from line 5
    " u16:0\n";
constexpr int LINE_STEP_ON_REQUEST = 3;
constexpr int LINE_STEP_REQUEST = 4;
constexpr int LINE_HOME_REQUEST = 5;

TEST_F(FixedTimeScenario, StepOnDwellsStepsOnRequestAndGoesHome) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", STEP_ON));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA && stream_stage_at_row[0] == 0; }, 100));
    auto pulse = [&](int line) {
        set_input(line, true);
        run(1);
        set_input(line, false);
    };
    set_input(LINE_STEP_ON_REQUEST, true);
    stage_at_row_.assign(ticks().size(), -1);
    int entered = -1;
    for (int i = 0; i < 10 && entered < 0; ++i) {
        run(1);
        entered = stream_mode[0] == MODE_STP ? i + 1 : -1;
    }
    EXPECT_NE(flag_record[FR_STEP_ON_REQUEST], 0) << "the program copies line 3";
    EXPECT_EQ(entered, 7) << "taken on the seventh 200 ms of the request";
    // A dwells 10 s, B 8 s, then the stream rests at home (C) without a step request.
    run(60 * CALLS_PER_SECOND);
    std::vector<Stretch> s = stretches();
    ASSERT_GE(s.size(), 1u);
    EXPECT_EQ(s[0].stage, 1);
    EXPECT_EQ(s[0].calls, STPTME[1] * CALLS_PER_SECOND);
    EXPECT_EQ(stream_stage_at_row[0], 2) << "home";
    // A step request moves on to the first entry (the list wraps), whose dwell takes it on to B.
    const int from = static_cast<int>(ticks().size());
    pulse(LINE_STEP_REQUEST);
    run(40 * CALLS_PER_SECOND);
    s = stretches(from);
    ASSERT_GE(s.size(), 1u);
    EXPECT_EQ(s[0].stage, 0);
    EXPECT_EQ(s[0].calls, STPTME[0] * CALLS_PER_SECOND);
    EXPECT_EQ(stream_stage_at_row[0], 2) << "home again";
    EXPECT_EQ(flag_record[FR_STEP_ON_STEP_REQUEST], 0) << "the step request was taken once";
    // A home request goes straight home from A, once A's minimum green is over, before its dwell.
    pulse(LINE_STEP_REQUEST);
    ASSERT_TRUE(run_until([] { return stream_stage_at_row[0] == 0; }, 30 * CALLS_PER_SECOND));
    const int a_from = static_cast<int>(ticks().size()) - 1;
    pulse(LINE_HOME_REQUEST);
    ASSERT_TRUE(run_until([] { return stream_stage_at_row[0] == 2; }, 30 * CALLS_PER_SECOND));
    EXPECT_EQ(flag_record[FR_STEP_ON_HOME_REQUEST], 0);
    int a_calls = 0;
    for (size_t i = static_cast<size_t>(a_from); i < ticks().size() && stage_at_row_[i] == 0; ++i) {
        ++a_calls;
    }
    EXPECT_GE(a_calls, MINTME[0] * CALLS_PER_SECOND);
    EXPECT_LT(a_calls, STPTME[0] * CALLS_PER_SECOND);
    // Without the request the stream goes back to VA.
    set_input(LINE_STEP_ON_REQUEST, false);
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 5));
    EXPECT_EQ(flag_record[FR_STEP_ON_REQUEST], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The panel's mode-select switch picks the mode for list entry 11 or manual: position 2 (MAN)
// manual, 3 (FT) fixed time, 4 (VA) VA. The stage keys "1", "2" and "3" (key byte 1 bits 1-3,
// stage buttons 2-4) ask for stages 0, 1 and 2.
const std::string PANEL =
    "MDEPRI 8 4 11 2 15*28\n"
    "CNFMDE 0 0 0 255 0 255*3 0 255 255 0 255*20\n"
    "56 12 9 6\n"
    "NXTFIX 1 2 0\n"
    "SSLOOK 0 0 4 1 2 0*5\n"
    "MODMSK 0x1F\n"
    "VLDBUT 0 0x0E 0\n"
    "BUTLUK u32:0 u32:0x1 u32:0x2 u32:0x4 u32:0*4\n";

constexpr uint8_t KEY_MAN = 0x02;
constexpr uint8_t KEY_FT = 0x04;
constexpr uint8_t KEY_VA = 0x08;

// Key byte 1 of the stage key for stage c (0-2).
uint8_t stage_key(int c) {
    return static_cast<uint8_t>(0x02 << c);
}

class PanelScenario : public FixedTimeScenario {
  protected:
    // A press of keys on the panel, as the manual panel window hands it to the phase driver.
    void press(uint8_t byte0, uint8_t byte1 = 0) {
        const uint8_t keys[3] = {byte0, byte1, 0};
        manual_panel_set_inputs(keys);
        run(1);
    }
    // Presses the stage key of stage c and waits until the stream has c at right of way.
    bool to_stage(int c) {
        press(0, stage_key(c));
        const bool reached = step_until([c] { return stream_stage_at_row[0] == c; }, 40 * CALLS_PER_SECOND);
        run(1);
        return reached;
    }
};

// Manual from the panel: the stage keys step the stages in any order, each move with its minimum
// green, amber and intergreen; a stage is held as long as no key asks for another.
TEST_F(PanelScenario, ManualStageKeysStepTheStages) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", PANEL));
    stage_at_row_.assign(ticks().size(), -1);
    press(KEY_MAN);
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_MAN; }, 5));
    EXPECT_EQ(manual_active, 255);
    run(20 * CALLS_PER_SECOND);
    const int held = stream_stage_at_row[0];
    EXPECT_LT(held, 3) << "manual holds the stage it found";
    for (const int c : {2, 1, 0, 2, 0, 1}) {
        if (c == stream_stage_at_row[0]) {
            continue;
        }
        ASSERT_TRUE(to_stage(c)) << "stage " << c;
        run(15 * CALLS_PER_SECOND);
        EXPECT_EQ(stream_stage_at_row[0], c) << "held without a key";
        EXPECT_EQ(last().mode[0], MODE_MAN);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The key of the stage at right of way asks for nothing; a key pressed while the stream still
// moves is not taken.
TEST_F(PanelScenario, ManualIgnoresTheKeyOfTheStageAtRightOfWayAndKeysWhileMoving) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", PANEL));
    press(KEY_MAN);
    run(20 * CALLS_PER_SECOND);
    const int c = stream_stage_at_row[0];
    ASSERT_LT(c, 3);
    press(0, stage_key(c));
    EXPECT_EQ(fixed_time_ram.manual_request[1], 0u);
    run(10 * CALLS_PER_SECOND);
    EXPECT_EQ(stream_stage_at_row[0], c);
    const int other = (c + 1) % 3;
    // A move starts; the key of a third stage pressed during it is dropped.
    press(0, stage_key(other));
    ASSERT_TRUE(step_until([] { return stream_stage_at_row[0] >= 32; }, 10));
    press(0, stage_key((c + 2) % 3));
    ASSERT_TRUE(step_until([other] { return stream_stage_at_row[0] == other; }, 40 * CALLS_PER_SECOND));
    run(20 * CALLS_PER_SECOND);
    EXPECT_EQ(stream_stage_at_row[0], other);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A stream leaving fixed time or manual demands its MANVRD phases: with C's bit set, VA serves the
// pedestrian phase once after the switch moves to VA, though nobody pressed its button; with
// MANVRD zero nothing is demanded and nothing logged.
struct ExitCase {
    const char* name;
    uint8_t key;
    uint8_t mode;
    const char* manvrd;
    const char* line;  // the exit line, or "" for none
};

class ModeExitDemands : public PanelScenario, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ModeExitDemands, LeavingTheModeDemandsItsExitPhases) {
    const ExitCase& p = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", PANEL + p.manvrd));
    press(p.key);
    ASSERT_TRUE(run_until([&p] { return stream_mode[0] == p.mode; }, 10));
    if (p.mode == MODE_MAN) {
        run(10 * CALLS_PER_SECOND);
        if (stream_stage_at_row[0] != 0) {
            ASSERT_TRUE(to_stage(0));
        }
    } else {
        ASSERT_TRUE(run_until([] { return stream_stage_at_row[0] == 0; }, 60 * CALLS_PER_SECOND));
    }
    const int lines_before = count_log_lines_containing("demanded on exit");
    const int c_greens = greens_started(2);
    press(KEY_VA);
    ASSERT_TRUE(run_until([] { return stream_mode[0] == MODE_VA; }, 5));
    run(40 * CALLS_PER_SECOND);
    const bool demanded = p.line[0] != '\0';
    EXPECT_EQ(count_log_lines_containing("demanded on exit") - lines_before, demanded ? 1 : 0);
    if (demanded) {
        EXPECT_EQ(count_log_lines_containing(p.line), 1);
    }
    EXPECT_EQ(greens_started(2) - c_greens, demanded ? 1 : 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

const ExitCase EXIT_CASES[] = {
    {"fixed_time_demands_C", KEY_FT, MODE_FT, "MANVRD u32:0x4 u32:0\n",
     "Phase --C demanded on exit from FT mode"},
    {"manual_demands_C", KEY_MAN, MODE_MAN, "MANVRD u32:0x4 u32:0\n",
     "Phase --C demanded on exit from Manual mode"},
    {"fixed_time_without_exit_phases", KEY_FT, MODE_FT, "", ""},
    {"manual_without_exit_phases", KEY_MAN, MODE_MAN, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ModeExitDemands, ::testing::ValuesIn(EXIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The switch's mode lamp flashes while the selected mode does not run and is lit steadily once it
// runs.
struct LampCase {
    const char* name;
    const char* extra;  // on top of PANEL
    uint8_t key;
    uint8_t mode;
    bool runs;
};

class PanelModeLamp : public PanelScenario, public ::testing::WithParamInterface<LampCase> {};

TEST_P(PanelModeLamp, SelectedModeLampFlashesUntilTheModeRuns) {
    const LampCase& p = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", PANEL + p.extra));
    press(p.key);
    run(10 * CALLS_PER_SECOND);
    EXPECT_EQ(stream_mode[0] == p.mode, p.runs);
    int lit = 0;
    const int calls = 20;
    for (int i = 0; i < calls; ++i) {
        run(1);
        lit += (phdrv_panel_leds[0] & p.key) != 0 ? 1 : 0;
    }
    if (p.runs) {
        EXPECT_EQ(lit, calls) << "steady";
    } else {
        EXPECT_GT(lit, 0) << "flashing";
        EXPECT_LT(lit, calls) << "flashing";
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

const LampCase LAMP_CASES[] = {
    {"fixed_time_runs", "", KEY_FT, MODE_FT, true},
    {"manual_runs", "", KEY_MAN, MODE_MAN, true},
    {"va_runs", "", KEY_VA, MODE_VA, true},
    {"fixed_time_not_in_the_list", "MDEPRI 8 4 2 15*29\n", KEY_FT, MODE_FT, false},
    {"manual_configured_out", "CNFMDE@4 255\n", KEY_MAN, MODE_MAN, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PanelModeLamp, ::testing::ValuesIn(LAMP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
