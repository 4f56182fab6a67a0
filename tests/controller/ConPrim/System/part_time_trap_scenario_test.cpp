// Part time on small edits of the puffin crossing, each written by the cfgwrite command and run by
// the whole firmware pair across 22:00 and 06:30 (the timetable's part time): a description that
// cfgwrite warns of is trapped at its switch-off (its stream never finishes switching off, stays
// lit through the night and serves nobody after 06:30), and the primary logs one warning a minute
// after the switch-off began, naming the stream and the phases not on their off step; a
// description it does not warn of switches off, stays dark through the night, comes back at 06:30
// and serves a press, with no warning in the log.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "support/config_files.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int SAMPLES_PER_SECOND = 50;
// 21:59:00 on the pinned PC clock's day, a minute before the timetable's part time.
constexpr int64_t BEFORE_PART_TIME = PINNED_PC_TIME - (6 * 3600 + 37 * 60 + 15) + 21 * 3600 + 59 * 60;
using example_lines::puffin::PUSH_BUTTON;
constexpr int A = 0;
constexpr int B = 1;
// A phase's bit in the lamp samples' words.
constexpr uint32_t LAMP_A = 1u << A;
constexpr uint32_t LAMP_B = 1u << B;
constexpr uint32_t BOTH = LAMP_A | LAMP_B;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint8_t stream_state() {
    return p2a_block[P2A_STARTUP_STATE];
}

uint32_t lit(const LampSample& s) {
    return s.any[0] | s.any[1] | s.any[2];
}

// The warning and error lines of the log from line index from on, each without its time stamp and
// level: "W(CtlrModule): text" or "I(PrimarySim): Diag port: 'W: text'".
std::vector<std::string> warnings_logged(size_t from) {
    std::vector<std::string> out;
    std::istringstream lines(log_warnings_and_errors(from));
    for (std::string line; std::getline(lines, line);) {
        const size_t text = line.find("): ");
        out.push_back(text == std::string::npos ? line : line.substr(text + 3));
    }
    return out;
}

// One edit of the shipped puffin: each piece of text replaced by another.
using edit_T = std::vector<std::pair<std::string, std::string>>;

struct trap_case_T {
    const char* name;
    edit_T edit;
    // What cfgwrite warns of (after "cfgwrite: NAME.txt: warning: "); empty when nothing.
    std::string warning;
    // For a trapped stream: the primary's warning, and the lamps lit while it is trapped (per
    // colour, red, amber, green, a bit per phase).
    std::string primary_warning;
    std::array<uint32_t, 3> trapped_lamps;
};

void PrintTo(const trap_case_T& c, std::ostream* os) {
    *os << c.name;
}

const std::string TRAPPED_TAIL =
    ": the stream would never leave switch-off, lit through part time and serving nobody after it";

class PartTimeTrapTest : public ScenarioTest, public ::testing::WithParamInterface<trap_case_T> {
  protected:
    // The puffin with the case's edit, as a description file; false (with a test failure) when
    // a piece to replace is not in it.
    bool write_description(const std::string& path) {
        std::string text = read_text(std::string(MX620_EXAMPLE_SOURCES) + "/puffin.txt");
        for (const auto& [from, to] : GetParam().edit) {
            const size_t at = text.find(from);
            if (at == std::string::npos) {
                ADD_FAILURE() << "the puffin has no \"" << from << "\"";
                return false;
            }
            text.replace(at, from.size(), to);
        }
        std::ofstream out(path, std::ios::binary);
        out << text;
        return out.good();
    }

    void press() {
        set_input(PUSH_BUTTON, true);
        step(2);
        set_input(PUSH_BUTTON, false);
    }

    // Steady greens of the phase that begin in the record from tick index from on.
    int greens_from(int phase, int from) const {
        int n = 0;
        for (int k = std::max(from, 1); k < static_cast<int>(ticks().size()); ++k) {
            n += steady_green(ticks()[k], phase) && !steady_green(ticks()[k - 1], phase) ? 1 : 0;
        }
        return n;
    }

    // As step_until, but at once when done() holds already.
    bool until(const std::function<bool()>& done, int max_calls) {
        return done() || step_until(done, max_calls);
    }

    // Runs until the controller's clock reads hour:minute:second (at most a day of calls).
    bool until_clock(int hour, int minute, int second) {
        return step_until(
            [hour, minute, second] {
                return controller_clock.hour == hour && controller_clock.minute == minute &&
                       controller_clock.second == second;
            },
            24 * 3600 * CALLS_PER_SECOND);
    }
};

// cfgwrite warns of the description exactly when its stream is trapped at the switch-off. Trapped:
// the stream stays in its switch-off, its lamps as they were left, through the night and after
// 06:30, serving nobody; a minute after the switch-off began the primary logs the one warning. Not
// trapped: dark through the night, back at 06:30, a press served, no warning.
TEST_P(PartTimeTrapTest, AWarnedDescriptionIsTrappedAndAnUnwarnedOneSwitchesOffAndComesBack) {
    const trap_case_T& c = GetParam();
    const bool trapped = !c.warning.empty();
    ASSERT_TRUE(write_description("variant.txt"));
    const std::string command =
        std::string(MX620_CFGWRITE) + " variant.txt variant.3SM > cfgwrite-stdout.txt 2> cfgwrite-stderr.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_text("cfgwrite-stderr.txt"),
              trapped ? "cfgwrite: variant.txt: warning: " + c.warning + "\n" : "");

    set_pc_time(BEFORE_PART_TIME);
    ASSERT_TRUE(config_load("variant.3SM")) << first_error_text();
    start();
    ASSERT_TRUE(until([] { return stream_state() == SUPT_RUNNING; }, 60 * CALLS_PER_SECOND))
        << "the start-up completes";
    const size_t log_from = read_log().size();

    // 22:00: the mode turns to part time, the stream moves to its switch-off stage and switches off.
    ASSERT_TRUE(until_clock(22, 0, 0));
    ASSERT_TRUE(until([] { return stream_mode[0] == MODE_PT; }, CALLS_PER_SECOND));
    EXPECT_EQ(controller_clock.second, 0) << "part time at 22:00:00";
    ASSERT_TRUE(until([] { return stream_state() == SUPT_SWITCHING_OFF; }, 60 * CALLS_PER_SECOND))
        << "the switch-off begins";
    const size_t began = lamp_samples().size();
    size_t off = 0;
    if (trapped) {
        step(60 * CALLS_PER_SECOND - 1);
        EXPECT_EQ(stream_state(), SUPT_SWITCHING_OFF) << "trapped in its switch-off";
        EXPECT_EQ(warnings_logged(log_from), std::vector<std::string>{}) << "nothing within the minute";
        step(2);
        EXPECT_EQ(warnings_logged(log_from), std::vector<std::string>{c.primary_warning})
            << "one minute after it began";
        step(60 * CALLS_PER_SECOND);
    } else {
        ASSERT_TRUE(step_until([] { return stream_state() == SUPT_OFF; }, 30 * CALLS_PER_SECOND))
            << "switched off";
        off = lamp_samples().size();
        step(120 * CALLS_PER_SECOND);
        EXPECT_EQ(stream_state(), SUPT_OFF);
    }

    // The end of the night: the clock set on the handset to 06:29:50, as a user would.
    type_handset("PME=125\r");
    type_handset("TOD=06:29:50\r");
    ASSERT_TRUE(until_clock(6, 30, 0));
    const int morning = static_cast<int>(ticks().size());
    const size_t morning_sample = lamp_samples().size();
    if (trapped) {
        step(30 * CALLS_PER_SECOND);
        press();
        step(60 * CALLS_PER_SECOND);
        EXPECT_EQ(stream_state(), SUPT_SWITCHING_OFF) << "still in its switch-off";
        EXPECT_EQ(greens_from(A, morning), 0) << "nobody served";
        EXPECT_EQ(greens_from(B, morning), 0) << "nobody served";
        // Lit as the switch-off left it, from ten seconds after it began to the end.
        for (size_t k = began + 10 * SAMPLES_PER_SECOND; k < lamp_samples().size(); ++k) {
            const LampSample& s = lamp_samples()[k];
            const std::array<uint32_t, 3> shown = {s.any[0] & BOTH, s.any[1] & BOTH, s.any[2] & BOTH};
            if (s.supply_on) {
                ASSERT_EQ(shown, c.trapped_lamps) << "sample " << k;
            }
        }
        EXPECT_EQ(warnings_logged(log_from), std::vector<std::string>{c.primary_warning}) << "still the one";
    } else {
        for (size_t k = off; k < morning_sample; ++k) {
            ASSERT_EQ(lit(lamp_samples()[k]) & BOTH, 0u) << "lit in the night, sample " << k;
        }
        ASSERT_TRUE(step_until([] { return stream_state() == SUPT_RUNNING && stream_mode[0] == MODE_VA; },
                               60 * CALLS_PER_SECOND))
            << "back in the morning";
        press();
        EXPECT_GE(until_steady_green(B, 30 * CALLS_PER_SECOND), 0) << "the press is served";
        EXPECT_EQ(warnings_logged(log_from), std::vector<std::string>{});
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    PuffinEdits, PartTimeTrapTest,
    ::testing::Values(
        // Switched off from A's green (PTSWST 0): B stands on its red man, which takes no
        // switch-off event; A goes dark, B's red man stays lit.
        trap_case_T{
            "BRedManTakesNoSwitchOff",
            {{"lmpseq[1]@28 0x40 0x04 0x80 0 0 6", "lmpseq[1]@28 0x40 0x04 0x80 0 0 0"}},
            "stream 0 runs part time, but lmpseq[1] step 1 (stopped, phase B) takes no switch-off event "
            "(event 1), short of its off step (step 5)" +
                TRAPPED_TAIL,
            "Diag port: 'W: Stream 0 switch-off not finished after 60 s (phases not on their off step: B)'",
            {LAMP_B, 0, 0}},
        // A's green takes none: A stays green, B goes dark.
        trap_case_T{
            "AGreenTakesNoSwitchOff",
            {{"lmpseq[0]@52 0x10 0x01 0x82 0 0 7", "lmpseq[0]@52 0x10 0x01 0x82 0 0 0"}},
            "stream 0 runs part time, but lmpseq[0] step 3 (right of way, phase A) takes no switch-off "
            "event (event 1), short of its off step (step 6)" +
                TRAPPED_TAIL,
            "Diag port: 'W: Stream 0 switch-off not finished after 60 s (phases not on their off step: A)'",
            {0, 0, LAMP_A}},
        // B's green man takes none, but B is never at right of way when the stream stands in A's
        // stage: nothing to warn of.
        trap_case_T{"BGreenManTakesNoSwitchOff",
                    {{"lmpseq[1]@40 0x10 0x01 0x82 0 0 6", "lmpseq[1]@40 0x10 0x01 0x82 0 0 0"}},
                    "",
                    "",
                    {}},
        // Switched off from B's green man (PTSWST 1), A on its red.
        trap_case_T{"SwitchedOffFromBGreenMan", {{"\nPTSWST 0", "\nPTSWST 1"}}, "", "", {}},
        // ... with A's red taking no switch-off event: A stays red, B goes dark.
        trap_case_T{
            "SwitchedOffFromBGreenManARedTakesNoSwitchOff",
            {{"\nPTSWST 0", "\nPTSWST 1"},
             {"lmpseq[0]@28 0x40 0x04 0x80 0 0 6", "lmpseq[0]@28 0x40 0x04 0x80 0 0 0"}},
            "stream 0 runs part time, but lmpseq[0] step 1 (stopped, phase A) takes no switch-off event "
            "(event 1), short of its off step (step 6)" +
                TRAPPED_TAIL,
            "Diag port: 'W: Stream 0 switch-off not finished after 60 s (phases not on their off step: A)'",
            {LAMP_A, 0, 0}},
        // ... with B's red man taking none, which B never stands on at that switch-off.
        trap_case_T{"SwitchedOffFromBGreenManBRedManTakesNoSwitchOff",
                    {{"\nPTSWST 0", "\nPTSWST 1"},
                     {"lmpseq[1]@28 0x40 0x04 0x80 0 0 6", "lmpseq[1]@28 0x40 0x04 0x80 0 0 0"}},
                    "",
                    "",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
