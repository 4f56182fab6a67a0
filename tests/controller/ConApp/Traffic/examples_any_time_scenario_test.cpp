// Every example junction as a user tries it: started at any time of day (the night's fixed time and
// part time, the edges of the timetable's switches and plans, a weekend and a weekday morning) and
// driven with random traffic on its detectors and push buttons, every phase is served within a
// bound taken from the junction's own configuration whenever its stream is not in part time, the
// heads of a stream switched off for part time stay dark, and the traffic rules hold over the run
// (a head is dark only in part time, start-up or with the signals off). Presses made during part
// time and just after it are among the traffic. The crossroads' crossing is also served on a
// single press in both CLF plans.
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "support/examples.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int64_t TUESDAY_MIDNIGHT = PINNED_PC_TIME - (6 * 3600 + 37 * 60 + 15);
constexpr int64_t DAY = 86400;
constexpr int64_t MONDAY_MIDNIGHT = TUESDAY_MIDNIGHT - DAY;
constexpr int64_t SATURDAY_MIDNIGHT = TUESDAY_MIDNIGHT + 4 * DAY;
// The longest a driven line goes without a new vehicle or press (random gaps up to this).
constexpr int LONGEST_INPUT_GAP_S = 20;
// Start-up (the streams' start-up stages and the first intergreens) and a mode change.
constexpr int START_AND_MODE_CHANGE_S = 40;

int64_t at(int64_t midnight, int hour, int minute) {
    return midnight + hour * 3600 + minute * 60;
}

// How the harness drives a line: a detector sees short vehicles, a push button short presses, a
// presence input (kerbside, on-crossing, continuous demand) stays on or off for a while.
enum class Input { detector, push_button, presence };

struct driven_line {
    int line;
    Input kind;
};

struct example_case {
    const char* name;
    std::vector<driven_line> lines;
};

// The general traffic of each example (a new example needs its row): its phases' detectors and
// push buttons. The special vehicles' inputs (bus and emergency vehicle, the tram, MOVA's force
// bits) have scenario tests of their own and are left off here, as is a junction's signals switch.
const example_case EXAMPLES[] = {
    {"example", {{0, Input::detector}, {1, Input::detector}, {2, Input::push_button}}},
    {"crossroads",
     {{0, Input::detector}, {1, Input::detector}, {2, Input::detector}, {3, Input::push_button}}},
    {"puffin", {{0, Input::detector}, {1, Input::push_button}, {2, Input::presence}, {3, Input::presence}}},
    {"pelican", {{0, Input::detector}, {1, Input::push_button}, {2, Input::presence}, {3, Input::presence}}},
    {"bus_priority", {{0, Input::detector}, {1, Input::detector}, {2, Input::push_button}}},
    {"light_rail", {{0, Input::detector}, {1, Input::detector}, {2, Input::push_button}}},
    {"lamp_switch", {{0, Input::detector}, {1, Input::detector}, {2, Input::push_button}}},
    {"mova", {{0, Input::detector}, {1, Input::detector}, {2, Input::push_button}}},
};

struct start_time {
    const char* name;
    int64_t pc_time;
};

// The crossroads' fixed time and the puffin's part time both run from 22:00 to 06:30: the starts
// at 21:59 and 06:29 see each begin and end a minute later, the start at 02:00 runs inside both.
const start_time STARTS[] = {
    {"Night0200", at(TUESDAY_MIDNIGHT, 2, 0)},
    {"BeforeSwitchOff0629", at(TUESDAY_MIDNIGHT, 6, 29)},
    {"BeforeMorningPlan0729", at(TUESDAY_MIDNIGHT, 7, 29)},
    {"BeforePlanCancel0929", at(TUESDAY_MIDNIGHT, 9, 29)},
    {"BeforeEveningPlan1629", at(TUESDAY_MIDNIGHT, 16, 29)},
    {"BeforePlanCancel1829", at(TUESDAY_MIDNIGHT, 18, 29)},
    {"BeforeSwitchOn2159", at(TUESDAY_MIDNIGHT, 21, 59)},
    {"SaturdayMorning0729", at(SATURDAY_MIDNIGHT, 7, 29)},
    {"MondayMorning0729", at(MONDAY_MIDNIGHT, 7, 29)},
};

uint32_t bit(int n) {
    return n < 32 ? 1u << n : 0;
}

// Seconds of the timed steps of a phase's lamp sequence (ambers, red and amber, flashing), each
// step counted once: a bound on what a change of right of way adds to the intergreen.
int timed_steps_s(int phase) {
    const uint8_t* row = lmpseq + 616 * (fazseq[phase] & 7);
    int seconds = 0;
    for (int s = 0; s < 50; ++s) {
        const uint8_t* step = row + 16 + 12 * s;
        const uint8_t kind = step[2] & 0x7F;
        if (kind == 1 || kind == 3) {
            seconds += step[3];
        } else if (kind == 11) {  // clearance: its maximum and the longer of its two delays
            seconds += CMXTME + std::max(CDYTME[2 * phase], CDYTME[2 * phase + 1]);
        }
    }
    return seconds;
}

// The longest any phase of the junction can wait for green once demanded, from its configuration:
// within a stream every stage may run before it in turn, each for its longest green (maximum
// green, fixed-time period, minimum green) plus the longest intergreen into it and its losing
// phases' timed steps; a CLF plan serves a demand-dependent stage within two of its cycles; twice
// the longest of these, after the longest gap between inputs and a start-up or mode change.
int wait_bound_s() {
    int cycle = 0;
    for (int s = 0; s < NUMGRP; ++s) {
        int stream_cycle = 0;
        for (int k = 0; k < NUMSTG; ++k) {
            if ((STGGRP[s] & bit(k)) == 0) {
                continue;
            }
            int green = FIXTME[k];
            int into = 0;
            int steps = 0;
            for (int p = 0; p < NUMFAZ; ++p) {
                if ((FZINST[k] & bit(p)) != 0) {
                    green = std::max({green, static_cast<int>(MAXTME[p]), static_cast<int>(MINTME[p])});
                    for (int q = 0; q < NUMFAZ; ++q) {
                        const int ig = HS_INTERGREENS[32 * q + p];
                        if (ig < 200) {
                            into = std::max(into, ig);
                        }
                    }
                }
                if ((FAZGRP[s] & bit(p)) != 0) {
                    steps = std::max(steps, timed_steps_s(p));
                }
            }
            stream_cycle += green + into + steps;
        }
        cycle = std::max(cycle, stream_cycle);
    }
    for (int plan = 0; plan < 16; ++plan) {
        if (PLNCYCLE[plan] != 0 && PLNCYCLE[plan] != 255) {
            cycle = std::max(cycle, PLNCYCLE[plan] * std::max(1, static_cast<int>(CLFStepSize)));
        }
    }
    return 2 * cycle + LONGEST_INPUT_GAP_S + START_AND_MODE_CHANGE_S;
}

// Random traffic, seeded: each line changes after a random time; a detector's vehicle and a press
// last 0.4 s, a presence input holds for 2-20 s.
class RandomTraffic {
  public:
    RandomTraffic(const std::vector<driven_line>& lines, uint32_t seed) : lines_(lines), random_(seed) {
        for (size_t k = 0; k < lines_.size(); ++k) {
            next_.push_back(gap(lines_[k].kind));
            on_.push_back(false);
        }
    }

    // The lines to change before the next call, as (line, on).
    std::vector<std::pair<int, bool>> changes() {
        std::vector<std::pair<int, bool>> out;
        for (size_t k = 0; k < lines_.size(); ++k) {
            if (--next_[k] > 0) {
                continue;
            }
            on_[k] = !on_[k];
            out.emplace_back(lines_[k].line, on_[k]);
            const bool pulse = lines_[k].kind != Input::presence;
            next_[k] = on_[k] ? (pulse ? 2 : uniform(2, 20) * CALLS_PER_SECOND) : gap(lines_[k].kind);
        }
        return out;
    }

  private:
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int gap(Input kind) {
        return kind == Input::detector
                   ? uniform(1, 4 * CALLS_PER_SECOND)
                   : uniform(2 * CALLS_PER_SECOND, LONGEST_INPUT_GAP_S * CALLS_PER_SECOND);
    }

    std::vector<driven_line> lines_;
    std::mt19937 random_;
    std::vector<int> next_;
    std::vector<bool> on_;
};

class ExamplesAnyTimeTest : public ScenarioTest {
  protected:
    void start_at(const std::string& name, int64_t pc_time) {
        set_pc_time(pc_time);
        ASSERT_NO_FATAL_FAILURE(load_and_start(name));
    }

    // Drives the traffic; counts, per stream, the calls it was switched off for part time and those
    // of them in which one of its heads showed a lamp.
    void drive(RandomTraffic* traffic, int calls) {
        for (int k = 0; k < calls; ++k) {
            for (const auto& [line, on] : traffic->changes()) {
                set_input(line, on);
            }
            step();
            for (int s = 0; s < NUMGRP && s < 8; ++s) {
                if (p2a_block[P2A_STARTUP_STATE + s] != SUPT_OFF) {
                    continue;
                }
                ++off_calls_[s];
                for (int p = 0; p < NUMFAZ; ++p) {
                    if ((FAZGRP[s] & bit(p)) != 0 && last().lamps[static_cast<size_t>(p)] != 0) {
                        ++lit_while_off_[s];
                        break;
                    }
                }
            }
        }
    }

    static bool in_part_time(const ScenarioTick& t, int phase) {
        return t.mode[STREAM_FOR_FAZ[phase] & 7] == MODE_PT;
    }

    // The calls at which each steady green of the phase began or (at the end) is still awaited:
    // the longest time from the record's start, the end of one green or the end of its stream's part
    // time to the start of the next. Part time owes the phase nothing.
    int longest_wait_calls(int phase) const {
        int longest = 0;
        int since = 0;
        bool green = false;
        for (size_t k = 0; k < ticks().size(); ++k) {
            const bool now = steady_green(ticks()[k], phase);
            if (in_part_time(ticks()[k], phase)) {
                since = static_cast<int>(k) + 1;
            } else if (now && !green) {
                longest = std::max(longest, static_cast<int>(k) - since);
            } else if (!now && green) {
                since = static_cast<int>(k);
            }
            green = now;
        }
        if (!green) {
            longest = std::max(longest, static_cast<int>(ticks().size()) - since);
        }
        return longest;
    }

    // The calls in which the phase's stream was not in part time.
    int calls_outside_part_time(int phase) const {
        return static_cast<int>(std::count_if(ticks().begin(), ticks().end(), [phase](const ScenarioTick& t) {
            return !in_part_time(t, phase);
        }));
    }

    std::array<int, 8> off_calls_{};
    std::array<int, 8> lit_while_off_{};
};

using AnyTimeCase = std::tuple<const char*, start_time>;

class ExamplesAnyTimeTableTest : public ExamplesAnyTimeTest,
                                 public ::testing::WithParamInterface<AnyTimeCase> {};

TEST_P(ExamplesAnyTimeTableTest, EveryPhaseIsServedWithinItsBound) {
    const auto& [name, start] = GetParam();
    const example_case* example = row_of(EXAMPLES, name);
    ASSERT_NE(example, nullptr);
    ASSERT_NO_FATAL_FAILURE(start_at(name, start.pc_time));
    const int bound_s = wait_bound_s();
    RandomTraffic traffic(example->lines, static_cast<uint32_t>(start.pc_time));
    // Three bounds: long enough for each phase to be seen waiting its longest, and past the
    // timetable's switch or plan change a minute after the start.
    drive(&traffic, 3 * bound_s * CALLS_PER_SECOND);
    for (int p = 0; p < NUMFAZ; ++p) {
        // Twice in the run, unless part time took more than a bound of it.
        if (calls_outside_part_time(p) >= 2 * bound_s * CALLS_PER_SECOND) {
            EXPECT_GE(greens_started(p), 2) << "phase " << static_cast<char>('A' + p);
        }
        EXPECT_LE(longest_wait_calls(p), bound_s * CALLS_PER_SECOND)
            << "phase " << static_cast<char>('A' + p) << " waited longer than " << bound_s << " s";
    }
    for (int s = 0; s < NUMGRP && s < 8; ++s) {
        // Asked for part time for longer than a minute, the stream is switched off within it.
        const auto asked = std::count_if(ticks().begin(), ticks().end(), [s](const ScenarioTick& t) {
            return t.mode[static_cast<size_t>(s)] == MODE_PT;
        });
        if (asked > 60 * CALLS_PER_SECOND) {
            EXPECT_GT(off_calls_[s], 0) << "stream " << s << " never switched off for part time";
        }
        EXPECT_EQ(lit_while_off_[s], 0)
            << "stream " << s << " showed a lamp while switched off for part time";
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplesAnyTimeTableTest,
                         ::testing::Combine(every_example(), ::testing::ValuesIn(STARTS)),
                         [](const ::testing::TestParamInfo<AnyTimeCase>& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// The crossroads in each weekday CLF plan: one press of D's push button, and the crossing gets its
// green man at its demand-dependent group within two of the plan's cycles.
struct plan_case {
    const char* name;
    int64_t pc_time;
    uint8_t plan;
};

const plan_case PLANS[] = {
    {"MorningPlan0", at(TUESDAY_MIDNIGHT, 8, 0), 0},
    {"EveningPlan1", at(TUESDAY_MIDNIGHT, 17, 0), 1},
};

class CrossroadsPlanTest : public ExamplesAnyTimeTest, public ::testing::WithParamInterface<plan_case> {};

TEST_P(CrossroadsPlanTest, APressOfTheCrossingIsServedInThePlan) {
    constexpr int D = 3;
    constexpr int PUSH_BUTTON_D = 3;
    const plan_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_at("crossroads", c.pc_time));
    ASSERT_TRUE(step_until([] { return stream_mode[1] == MODE_CLF; }, 120 * CALLS_PER_SECOND));
    EXPECT_EQ(REQPLN, c.plan);
    step(PLNCYCLE[c.plan] * CALLS_PER_SECOND);
    ASSERT_EQ(greens_started(D), 0) << "no press, no crossing";
    const int press = static_cast<int>(ticks().size());
    set_input(PUSH_BUTTON_D, true);
    step(2);
    set_input(PUSH_BUTTON_D, false);
    const int green = until_steady_green(D, 2 * PLNCYCLE[c.plan] * CALLS_PER_SECOND);
    ASSERT_GE(green, 0) << "the crossing is served in plan " << static_cast<int>(c.plan);
    EXPECT_EQ(stream_mode[1], MODE_CLF);
    EXPECT_LE(green - press, 2 * PLNCYCLE[c.plan] * CALLS_PER_SECOND);
    step(2 * PLNCYCLE[c.plan] * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(D), 1) << "one press, one crossing";
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Plans, CrossroadsPlanTest, ::testing::ValuesIn(PLANS),
                         [](const ::testing::TestParamInfo<plan_case>& info) { return info.param.name; });

// The crossroads started at night runs fixed time on both streams: the side road C and the
// crossing D get their greens in turn with nothing demanded.
TEST_F(ExamplesAnyTimeTest, CrossroadsAtNightRunsFixedTimeOnBothStreams) {
    ASSERT_NO_FATAL_FAILURE(start_at("crossroads", at(TUESDAY_MIDNIGHT, 2, 0)));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_FT && stream_mode[1] == MODE_FT; },
                           30 * CALLS_PER_SECOND));
    step(120 * CALLS_PER_SECOND);
    for (int p = 0; p < 4; ++p) {
        EXPECT_GE(greens_started(p), 2) << "phase " << static_cast<char>('A' + p);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
