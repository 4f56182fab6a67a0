// Every example junction as a new user tries it, through both firmwares on the real loader and
// the real link: a healthy start logs no warning and no error; the status window's Reserve State
// button (its request, then its resume) hands the streams to the primary, whose fixed time serves
// every phase, and back within the time the configuration gives, with no error line; a restart
// of both processors during each phase's green holds every conflicting phase at red for at least
// its intergreen, with the lamps sampled every 20 ms; the handset takes each example's access code
// (as the README lists it), a change of each timing the README names within its range, a change
// outside it refused, and RFL=1; and every handset line the README shows answers as it says.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "support/examples.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int SAMPLES_PER_SECOND = 50;

// Each example and the input line that demands each of its phases (phase A first); a new example
// needs its row here.
struct example_case {
    const char* name;
    std::vector<int> demand_lines;
};

const example_case EXAMPLES[] = {
    {"example", {0, 1, 2}},     {"crossroads", {0, 1, 2, 3}}, {"puffin", {0, 1}},
    {"pelican", {0, 1}},        {"bus_priority", {0, 1, 2}},  {"light_rail", {0, 1, 2}},
    {"lamp_switch", {0, 1, 2}}, {"mova", {0, 1, 2}},
};

uint32_t bit(int n) {
    return n < 32 ? 1u << n : 0;
}

int intergreen(int from, int to) {
    const int ig = HS_INTERGREENS[32 * from + to];
    return ig < 200 ? ig : -1;
}

// The README of the repository, whole.
std::string readme() {
    std::ifstream in(std::string(MX620_TEST_SOURCES) + "/../README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The access code the README lists for an example (a table row "| `NAME` | ... | CODE |", the code
// in its last column), -1 when none.
int readme_access_code(const std::string& name) {
    const std::regex row("\\| `" + name + "` \\|(?:[^|\\n]*\\|)? ([0-9]+) \\|");
    std::smatch m;
    const std::string text = readme();
    return std::regex_search(text, m, row) ? std::stoi(m[1]) : -1;
}

// A handset line the README shows: what is typed and the answer, on the example it names.
struct readme_line {
    std::string example;
    std::string typed;
    std::string answer;
};

// The README's handset sessions: a fenced block that follows a line naming the example ("On
// `NAME`..."), each line the typed text and the answer, two blanks or more apart.
std::vector<readme_line> readme_handset_lines() {
    std::vector<readme_line> out;
    std::istringstream in(readme());
    const std::regex on("^On `([a-z_]+)`");
    const std::regex pair("^(\\S+(?: \\S+)*)  +(\\S+(?: \\S+)*)$");
    std::string line;
    std::string example;
    bool block = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.rfind("```", 0) == 0) {
            block = !block && !example.empty();
            if (!block) {
                example.clear();
            }
        } else if (block && std::regex_match(line, m, pair)) {
            out.push_back({example, m[1], m[2]});
        } else if (!block && std::regex_search(line, m, on)) {
            example = m[1];
        }
    }
    return out;
}

// The handset's output of a pass without its line ends.
std::string answer_of(const std::string& out) {
    std::string s;
    for (char c : out) {
        if (c != '\r' && c != '\n') {
            s += c;
        }
    }
    return s;
}

bool is_error_line(const std::string& line) {
    return line.find(" E(") != std::string::npos || line.find("'E: ") != std::string::npos;
}

// The first start of an emulation is the first power-up of its power-up data (they live in memory
// for the program's run): the loader finds no record of the firmware that wrote them and every
// module reports its data initialised for the new configuration. Those lines are expected at
// every start and say nothing of the junction.
bool is_first_power_up_line(const std::string& line) {
    return line.find("Previous firmware version info not found; continuing assuming new Quarn config...") !=
               std::string::npos ||
           line.find("Module's non-volatile data initialised and not recovered (new Quarn config).") !=
               std::string::npos;
}

// The longest a stream's fixed time takes over all its stages: each stage held for its fixed time
// (at least its phases' minimum greens), reached through the largest intergreen into it and the
// timed steps of a change; the longest over the streams.
int fixed_time_cycle_s() {
    int longest = 0;
    for (int s = 0; s < NUMGRP; ++s) {
        int cycle = 0;
        for (int k = 0; k < NUMSTG; ++k) {
            if ((STGGRP[s] & bit(k)) == 0) {
                continue;
            }
            int hold = FIXTME[k];
            int into = 0;
            for (int p = 0; p < NUMFAZ; ++p) {
                if ((FZINST[k] & bit(p)) == 0) {
                    continue;
                }
                hold = std::max(hold, static_cast<int>(MINTME[p]));
                for (int q = 0; q < NUMFAZ; ++q) {
                    into = std::max(into, intergreen(q, p));
                }
            }
            cycle += hold + into + SIGTME;
        }
        longest = std::max(longest, cycle);
    }
    return longest;
}

class ExampleJunctionTest : public ScenarioTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        example_ = row_of(EXAMPLES, GetParam());
        ASSERT_NE(example_, nullptr);
    }

    // Demands the phase on its line and runs until it shows a steady green (at most two minutes).
    void bring_up_green(int phase) {
        const int line = example_->demand_lines[static_cast<size_t>(phase)];
        set_input(line, true);
        step(2);
        set_input(line, false);
        ASSERT_GE(until_steady_green(phase, 120 * CALLS_PER_SECOND), 0)
            << "phase " << static_cast<char>('A' + phase) << " never green";
    }

    // Runs calls of handset typing as a user types: the line, then a second before the next.
    std::string type_line(const std::string& typed) {
        const std::string out = type_handset(typed + "\r");
        step(CALLS_PER_SECOND);
        return answer_of(out);
    }

    bool primary_in_control() const { return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0; }

    const example_case* example_ = nullptr;
};

// From the start call to a minute of running with traffic: no warning, no error.
TEST_P(ExampleJunctionTest, AHealthyStartLogsNoWarningAndNoError) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(GetParam()));
    const size_t lines = example_->demand_lines.size();
    for (int second = 0; second < 60; ++second) {
        const int line = example_->demand_lines[static_cast<size_t>(second) % lines];
        set_input(line, second % 4 == 0);
        step(CALLS_PER_SECOND);
    }
    std::string found;
    std::istringstream log(log_warnings_and_errors(0));
    for (std::string line; std::getline(log, line);) {
        if (!is_first_power_up_line(line)) {
            found += line + "\n";
        }
    }
    EXPECT_EQ(found, "");
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The status window's Reserve State button: its first press asks for the Reserve State, the
// application stops itself once the primary is ready, and the primary runs the streams (its fixed
// time serves every phase of a stream it may run so; a pedestrian stream it holds in its
// switch-off stage); the press that resumes restarts the application, whose recovery takes the
// streams back within one fixed-time cycle, long before the Reserve State's time-out, with no
// error line on the way.
TEST_P(ExampleJunctionTest, TheReserveStateButtonsRoundTripHandsBackWithinItsTime) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(GetParam()));
    step(10 * CALLS_PER_SECOND);
    const size_t log_from = read_log().size();
    const int cycle_s = fixed_time_cycle_s();
    const int time_out_s = ReserveOpt[4] == 0 ? 240 : ReserveOpt[4];
    ASSERT_LT(cycle_s, time_out_s) << "a fixed-time cycle within the Reserve State's time-out";

    reserve_state_request();
    ASSERT_TRUE(step_until([] { return app_is_stopped() != 0; }, 30 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([this] { return primary_in_control(); }, 5 * CALLS_PER_SECOND));
    const int taken = static_cast<int>(ticks().size());
    step(cycle_s * CALLS_PER_SECOND);
    ASSERT_TRUE(primary_in_control());
    for (int s = 0; s < NUMGRP; ++s) {
        for (int p = 0; p < NUMFAZ; ++p) {
            if ((FAZGRP[s] & bit(p)) == 0) {
                continue;
            }
            if (STRTYP[s] == 0) {
                EXPECT_GE(first_tick_with_code(p, 0x10, taken), 0)
                    << "phase " << static_cast<char>('A' + p) << " never green in the Reserve State";
            }
        }
        if (STRTYP[s] != 0) {
            EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE + s], PTSWST[s])
                << "stream " << s << " in its switch-off stage";
        }
    }

    const int resumed = static_cast<int>(ticks().size());
    restart();  // the button's resume: a start while the application is stopped
    ASSERT_TRUE(step_until(
        [this] { return handover_ram.control_state == APP_CTRL_RECOVERY_DONE && !primary_in_control(); },
        cycle_s * CALLS_PER_SECOND))
        << "not handed back within a fixed-time cycle (" << cycle_s << " s)";
    const int handed_back_s = (static_cast<int>(ticks().size()) - resumed) / CALLS_PER_SECOND;
    std::printf("%s: handed back %d s after the resume (fixed-time cycle %d s)\n", GetParam(), handed_back_s,
                cycle_s);
    EXPECT_EQ(app_is_stopped(), 0u);
    step(10 * CALLS_PER_SECOND);

    std::string errors;
    const std::vector<std::string> log = read_log();
    for (size_t i = log_from; i < log.size(); ++i) {
        if (is_error_line(log[i]) || log[i].find("Reserve State time-out") != std::string::npos ||
            log[i].find("Fixed Time mode stuck") != std::string::npos) {
            errors += log[i] + "\n";
        }
    }
    EXPECT_EQ(errors, "");
    EXPECT_GE(find_log_line("App stopped as expected; Primary taking control"), 0);
    EXPECT_GE(find_log_line("App taken control back from Primary"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Both processors restart one second into each phase's green in turn. The lamps go dark at once;
// every phase that conflicts with it shows neither green nor amber for its intergreen from it, and
// red once the lamps are back on (its starting intergreen holds every phase at red).
TEST_P(ExampleJunctionTest, ARestartDuringEachGreenHoldsEveryConflictingPhaseAtRedForItsIntergreen) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(GetParam()));
    int checked = 0;
    for (int p = 0; p < NUMFAZ; ++p) {
        SCOPED_TRACE(std::string("restart in the green of ") + static_cast<char>('A' + p));
        ASSERT_NO_FATAL_FAILURE(bring_up_green(p));
        step(CALLS_PER_SECOND);
        const std::vector<LampSample>& samples = lamp_samples();
        const size_t green_end = samples.size() - 1;
        ASSERT_NE(samples[green_end].both[2] & bit(p), 0u) << "green up to the restart";
        restart();
        step(30 * CALLS_PER_SECOND);
        ASSERT_TRUE(samples[green_end + 1].restarted);
        for (int q = 0; q < NUMFAZ; ++q) {
            const int ig = intergreen(p, q);
            if ((FAZCON[p] & bit(q)) == 0 || ig < 0) {
                continue;
            }
            ++checked;
            const size_t until = green_end + static_cast<size_t>(ig * SAMPLES_PER_SECOND);
            ASSERT_LT(until, samples.size());
            bool lit = false;
            for (size_t k = green_end + 1; k <= until; ++k) {
                const LampSample& s = samples[k];
                ASSERT_EQ((s.any[1] | s.any[2]) & bit(q), 0u)
                    << static_cast<char>('A' + q) << " shows amber or green " << (k - green_end) * 20
                    << " ms after the green of " << static_cast<char>('A' + p) << ", intergreen " << ig
                    << " s";
                lit = lit || (s.any[0] | s.any[1] | s.any[2]) != 0;
                if (lit) {
                    ASSERT_NE(s.both[0] & bit(q), 0u) << static_cast<char>('A' + q) << " not red "
                                                      << (k - green_end) * 20 << " ms after the restart";
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(
            step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The access code the README lists, then a change of each timing it names: maximum green and
// extension at level 2, minimum green, the starting intergreen and an intergreen at level 3
// (LEV=3), each within its range and refused outside it; then RFL=1.
TEST_P(ExampleJunctionTest, TheAccessCodeTimingChangesAndRflWorkOnTheHandset) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(GetParam()));
    const int code = readme_access_code(GetParam());
    ASSERT_GE(code, 0) << "the README lists no access code for " << GetParam();
    EXPECT_EQ(code, static_cast<int>(PME_CODE));
    step(2 * CALLS_PER_SECOND);  // the handset connects
    const std::string d = std::to_string(PME_CODE);
    EXPECT_EQ(type_line("MAX A=40"), "MAX A=*A") << "no write access before the code";
    EXPECT_EQ(type_line("PME=" + d), "PME:0");

    EXPECT_EQ(type_line("MAX A=40"), "MAX A:40");
    EXPECT_EQ(MAXTME[0], 40);
    EXPECT_EQ(type_line("MAX A=" + std::to_string(MAXRNG[0] + 1)),
              "MAX A=" + std::to_string(MAXRNG[0] + 1) + "*R");
    EXPECT_EQ(type_line("MAX A=" + std::to_string(MAXRNG[1] - 1)),
              "MAX A=" + std::to_string(MAXRNG[1] - 1) + "*R");
    EXPECT_EQ(type_line("EXT A=2.5"), "EXT A:2.6");
    EXPECT_EQ(EXTTME[0], 2 * 8 + 3);
    EXPECT_EQ(type_line("EXT A=10.2"), "EXT A=10.2*R");
    EXPECT_EQ(MAXTME[0], 40);
    EXPECT_EQ(EXTTME[0], 2 * 8 + 3);

    const int min_a = MINTME[0];
    EXPECT_EQ(type_line("MIN A=" + std::to_string(min_a + 1)), "MIN A=*A") << "level 2 only";
    EXPECT_EQ(type_line("LEV=3"), "LEV:2");
    EXPECT_EQ(type_line("LEV"), "LEV:3");
    EXPECT_EQ(type_line("MIN A=" + std::to_string(min_a + 1)), "MIN A:" + std::to_string(min_a + 1));
    EXPECT_EQ(MINTME[0], min_a + 1);
    EXPECT_EQ(type_line("MIN A=" + std::to_string(MINMINGR[0] - 1)),
              "MIN A=" + std::to_string(MINMINGR[0] - 1) + "*R");
    const int starting = SIGTME;
    EXPECT_EQ(type_line("IGS=" + std::to_string(starting + 1)), "IGS:" + std::to_string(starting + 1));
    EXPECT_EQ(SIGTME, starting + 1);
    EXPECT_EQ(type_line("IGS=" + std::to_string(SIGRNG[1] - 1)),
              "IGS=" + std::to_string(SIGRNG[1] - 1) + "*R");
    EXPECT_EQ(MINTME[0], min_a + 1);
    // The intergreen from A to the first phase it has one to.
    int q = 1;
    while (q < NUMFAZ && intergreen(0, q) < 0) {
        ++q;
    }
    ASSERT_LT(q, NUMFAZ);
    const int ig = intergreen(0, q);
    const std::string ign = std::string("IGN A ") + static_cast<char>('A' + q);
    if (STRTYP[STREAM_FOR_FAZ[0]] != 0) {
        // A pedestrian stream's intergreens are not the handset's to change.
        EXPECT_EQ(type_line(ign + "=" + std::to_string(ig + 1)), "IGN A*X");
        EXPECT_EQ(intergreen(0, q), ig);
    } else {
        EXPECT_EQ(type_line(ign + "=" + std::to_string(ig + 1)), ign + ":" + std::to_string(ig + 1));
        EXPECT_EQ(intergreen(0, q), ig + 1);
        EXPECT_EQ(type_line(ign + "=" + std::to_string(MINIG[q] - 1)),
                  ign + "=" + std::to_string(MINIG[q] - 1) + "*R");
        EXPECT_EQ(type_line(ign + "=" + std::to_string(MAXIG + 1)),
                  ign + "=" + std::to_string(MAXIG + 1) + "*R");
        EXPECT_EQ(intergreen(0, q), ig + 1);
    }

    EXPECT_EQ(type_line("RFL=1"), "RFL:1");
    EXPECT_GE(find_log_line("Update to Primary Ok (group 895)"), 0) << "the timings reached the primary";
    EXPECT_EQ(count_log_lines_containing("checksum failure"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleJunctionTest, every_example(), example_case_name);

// Every handset line the README shows, typed on the example it names, answers as the README says.
// The README shows sessions on these examples, and on no other.
const char* const README_SESSIONS[] = {"example", "lamp_switch"};

TEST(ReadmeHandsetLines, NameOnlyTheExamplesWhoseSessionsAreRun) {
    const std::vector<readme_line> lines = readme_handset_lines();
    ASSERT_FALSE(lines.empty()) << "the README shows no handset session";
    for (const readme_line& l : lines) {
        EXPECT_NE(std::find(std::begin(README_SESSIONS), std::end(README_SESSIONS), l.example),
                  std::end(README_SESSIONS))
            << l.example << ": " << l.typed;
    }
}

class ReadmeHandsetTest : public ScenarioTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadmeHandsetTest, EveryLineTheReadmeShowsAnswersAsItSays) {
    std::vector<readme_line> lines = readme_handset_lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const readme_line& l) { return l.example != GetParam(); }),
                lines.end());
    ASSERT_FALSE(lines.empty()) << "the README shows no handset session on " << GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start(GetParam()));
    step(2 * CALLS_PER_SECOND);  // the handset connects
    for (const readme_line& l : lines) {
        const std::string out = answer_of(type_handset(l.typed + "\r"));
        step(CALLS_PER_SECOND);
        EXPECT_EQ(out, l.answer) << "on " << l.example << ": " << l.typed;
    }
}

// The line the handset window shows at its top after the handset's output text: a carriage
// return starts the line again, a line feed ends it.
std::string window_top_line(const std::string& out) {
    std::string line;
    std::string last_ended;
    bool carriage_return = false;
    for (char c : out) {
        if (c == '\r') {
            carriage_return = true;
        } else if (c == '\n') {
            last_ended = line;
            line.clear();
        } else {
            if (carriage_return) {
                line.clear();
                carriage_return = false;
            }
            line += c;
        }
    }
    return line.empty() ? last_ended : line;
}

// What the README says of the handset beside its sessions: a shown value stays live, so the
// window's line is written again as it changes (LEV:2 becomes LEV:3, RFL:1 becomes RFL:0); and a
// restart ends write access, so that RFL=1 needs the access code again.
TEST_P(ReadmeHandsetTest, ALiveLineIsWrittenAgainAndARestartEndsWriteAccess) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(GetParam()));
    step(2 * CALLS_PER_SECOND);  // the handset connects
    const std::string pme = "PME=" + std::to_string(PME_CODE);
    // The handset's output over a second from typing the line.
    const auto typed = [this](const std::string& line) {
        std::string out = type_handset(line + "\r");
        for (int i = 0; i < CALLS_PER_SECOND; ++i) {
            step(1);
            out += handset_output_buffer;
            handset_output_buffer[0] = '\0';
        }
        return out;
    };
    EXPECT_EQ(window_top_line(typed(pme)), "PME:0");
    struct Case {
        const char* typed;
        const char* first;  // the answer as the README shows it
        const char* last;   // the line the window ends with
    };
    const Case cases[] = {{"LEV=3", "LEV:2", "LEV:3"}, {"RFL=1", "RFL:1", "RFL:0"}};
    for (const Case& c : cases) {
        const std::string out = typed(c.typed);
        EXPECT_EQ(answer_of(out).substr(0, std::strlen(c.first)), c.first) << c.typed << ": " << out;
        EXPECT_EQ(window_top_line(out), c.last) << c.typed << ": " << out;
    }

    restart();
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));
    EXPECT_EQ(window_top_line(typed("RFL=1")), "RFL=*A") << "no write access after the restart";
    EXPECT_EQ(window_top_line(typed(pme)), "PME:0");
    EXPECT_EQ(window_top_line(typed("RFL=1")), "RFL:0");
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeHandsetTest, ::testing::ValuesIn(README_SESSIONS),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
