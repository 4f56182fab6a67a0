// The hand-back after a Reserve State on the pedestrian crossings, through both firmwares on the
// real loader and the real link, with the crossing's part-time switch-off stage (PTSWST) set,
// "none" (32 or more), and a stage number that is no stage of the stream (as none, with one line
// in the log). The primary runs a pedestrian stream itself by holding it in its switch-off stage,
// or in its start-up stage (STUPST) when it has none; the application takes the stream back from
// that stage. The Reserve State is driven as the status window's button drives
// it: a press asks for it, a second press while the application still runs forces it, and the
// press after the application stopped resumes it (a start of the stopped application). After the
// resume the stream comes back under the application's control, a pedestrian press is served, and
// the traffic rules hold in lamp time throughout.
#include <cstdio>
#include <ostream>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int PEDESTRIAN = 1;  // phase B of both crossings
// Its push button's input line, the same on both crossings.
constexpr int PUSH_BUTTON_B = example_lines::puffin::PUSH_BUTTON;
static_assert(PUSH_BUTTON_B == example_lines::pelican::PUSH_BUTTON);
constexpr uint8_t MODE_FVP = 9;  // the primary's mode of a stream it holds in one stage

struct hand_back_case {
    const char* example;
    int ptswst;  // the stream's part-time switch-off stage; 32 or more is none
};

const hand_back_case CASES[] = {
    {"puffin", 0},  {"puffin", 31},  {"puffin", 32},   {"puffin", 255},
    {"pelican", 0}, {"pelican", 32}, {"pelican", 255},
};

std::string case_name(const ::testing::TestParamInfo<hand_back_case>& info) {
    return std::string(info.param.example) + "_PTSWST_" + std::to_string(info.param.ptswst);
}

void PrintTo(const hand_back_case& c, std::ostream* os) {
    *os << c.example << " with PTSWST " << c.ptswst;
}

bool primary_in_control() {
    return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0;
}

class ReserveHandBackTest : public ScenarioTest, public ::testing::WithParamInterface<hand_back_case> {
  protected:
    // The status window's Reserve State button, pressed once: with nothing asked it asks for the
    // Reserve State; asked, with the application still running, it forces it; with the
    // application stopped it resumes (starts the application again).
    void press_reserve_button() {
        const bool stopped = app_is_stopped() != 0;
        if (button_ == NONE) {
            reserve_state_request();
            button_ = REQUESTED;
        } else if (button_ == REQUESTED && !stopped) {
            reserve_state_force();
            button_ = FORCED;
        } else if (stopped) {
            restart();
            button_ = NONE;
        }
    }

  private:
    enum Button { NONE, REQUESTED, FORCED };
    Button button_ = NONE;
};

TEST_P(ReserveHandBackTest, TheCrossingComesBackAfterAReserveStateAndServesThePedestrian) {
    const hand_back_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start(c.example, "PTSWST " + std::to_string(c.ptswst)));
    ASSERT_EQ(PTSWST[0], c.ptswst) << "the variant's switch-off stage is loaded";
    ASSERT_EQ(STRTYP[0], 1) << "a pedestrian stream";
    const bool stream_stage = c.ptswst < 32 && (STGGRP[0] >> c.ptswst & 1u) != 0;
    const int held_stage = stream_stage ? c.ptswst : STUPST[0];
    step(10 * CALLS_PER_SECOND);
    const size_t log_from = read_log().size();

    press_reserve_button();  // request
    step(1);
    ASSERT_EQ(app_is_stopped(), 0u) << "the primary has not acknowledged yet: the second press forces";
    press_reserve_button();  // force
    EXPECT_EQ(reserve_state_is_forced(), 1);
    ASSERT_TRUE(step_until([] { return app_is_stopped() != 0; }, 60 * CALLS_PER_SECOND))
        << "the application never stopped for the Reserve State";
    ASSERT_TRUE(step_until(primary_in_control, 10 * CALLS_PER_SECOND)) << "the primary never took control";
    step(20 * CALLS_PER_SECOND);  // the primary runs the crossing
    ASSERT_TRUE(primary_in_control());
    EXPECT_EQ(p2a_block[P2A_STREAM_MODE], MODE_FVP) << "the primary holds the stream in one stage";
    EXPECT_EQ(p2a_block[P2A_CURRENT_STAGE], held_stage)
        << "held in its switch-off stage, or its start-up stage when it has none";

    const int resumed = static_cast<int>(ticks().size());
    press_reserve_button();  // resume
    ASSERT_EQ(app_is_stopped(), 0u);
    // The recovery takes a few seconds (its hold, its counts, the primary's release); a minute is
    // far more than it needs, and the stream left with the primary would stay there for good.
    ASSERT_TRUE(step_until(
        [] { return handover_ram.control_state == APP_CTRL_RECOVERY_DONE && !primary_in_control(); },
        60 * CALLS_PER_SECOND))
        << "the crossing was never handed back (control state "
        << static_cast<int>(handover_ram.control_state) << ", primary's stage "
        << static_cast<int>(p2a_block[P2A_CURRENT_STAGE]) << ")";
    EXPECT_GE(find_log_line("App taken control back from Primary"), 0);
    const std::string not_the_streams = "Stream 0 switch-off stage " + std::to_string(c.ptswst) +
                                        " (PTSWST) is not a stage of the stream. Taking it back in start-up "
                                        "stage " +
                                        std::to_string(STUPST[0]);
    EXPECT_EQ(count_log_lines_containing(not_the_streams), c.ptswst < 32 && !stream_stage ? 1 : 0);

    // A pedestrian press under the application's control: the green man comes within a minute.
    const int pressed = static_cast<int>(ticks().size());
    set_input(PUSH_BUTTON_B, true);
    step(2);
    set_input(PUSH_BUTTON_B, false);
    const int green = until_steady_green(PEDESTRIAN, 60 * CALLS_PER_SECOND);
    ASSERT_GE(green, 0) << "the pedestrian was never served after the hand-back";
    EXPECT_GT(green, pressed);
    std::printf("%s, PTSWST %d: handed back %.1f s after the resume, green man %.1f s after the press\n",
                c.example, c.ptswst, static_cast<double>(pressed - resumed) / CALLS_PER_SECOND,
                static_cast<double>(green - pressed) / CALLS_PER_SECOND);
    EXPECT_FALSE(primary_in_control());
    step(30 * CALLS_PER_SECOND);  // the crossing goes back to the traffic

    std::string errors;
    const std::vector<std::string> log = read_log();
    for (size_t i = log_from; i < log.size(); ++i) {
        if (log[i].find(" E(") != std::string::npos || log[i].find("'E: ") != std::string::npos) {
            errors += log[i] + "\n";
        }
    }
    EXPECT_EQ(errors, "");
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Crossings, ReserveHandBackTest, ::testing::ValuesIn(CASES), case_name);

}  // namespace
