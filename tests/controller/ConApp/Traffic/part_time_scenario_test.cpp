// Part time on the puffin crossing, run by the whole firmware pair with the lamps sampled every
// 20 ms: its timetable switches the crossing off from 22:00 to 06:30. The vehicle green goes
// through its amber to dark and the red man goes dark with it; both heads stay dark, a press
// lighting nothing; at the end the crossing starts again through the red of its starting
// intergreen. A restart of the stream (the end of part time, or a restart request after a red lamp
// fault switched the stream off) forgets a press made before it: the wait indicator goes out, and
// the next press is served, as is a press made during the start-up after part time.
#include <cstdint>
#include <functional>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int B = 1;
constexpr uint32_t PHASE_A = 0x1;
constexpr uint32_t PHASE_B = 0x2;
constexpr uint32_t BOTH = PHASE_A | PHASE_B;
using example_lines::puffin::PUSH_BUTTON;
constexpr int CALLS_PER_SECOND = 5;
constexpr int SAMPLES_PER_SECOND = 50;
constexpr int64_t TUESDAY_MIDNIGHT = PINNED_PC_TIME - (6 * 3600 + 37 * 60 + 15);
constexpr int FLDATA_RLM_CODES = 83;  // the application's red lamp fault codes, 2 bits a phase
// The push button's wait indicator: B's row with the wait-indicator rule, so that its output bit 5
// (B's amber lamp) lights while the crossing's demand waits.
const char* const WAIT_INDICATOR = "lmpseq[1] 1";
// A red lamp fault of A switches the whole crossing off; once it clears, the stream's restart byte
// asks the primary to restart it.
const char* const RED_LAMP_SWITCH_OFF = "RLMIFZ u32:0x3\nRLF2_SWITCH_OFF u32:0x3";

int64_t at(int hour, int minute) {
    return TUESDAY_MIDNIGHT + hour * 3600 + minute * 60;
}

uint8_t stream_state() {
    return p2a_block[P2A_STARTUP_STATE];
}

uint32_t lit(const LampSample& s) {
    return s.any[0] | s.any[1] | s.any[2];
}

class PartTimeTest : public ScenarioTest {
  protected:
    void start_at(int64_t pc_time, const std::string& extra = "") {
        set_pc_time(pc_time);
        ASSERT_NO_FATAL_FAILURE(load_and_start("puffin", extra));
    }

    void press() {
        set_input(PUSH_BUTTON, true);
        step(2);
        set_input(PUSH_BUTTON, false);
    }

    // Runs until the controller's clock reads hour:minute:00 (at most a day); the index into ticks()
    // of that call.
    int until_clock(int hour, int minute) {
        EXPECT_TRUE(step_until(
            [hour, minute] {
                return controller_clock.hour == hour && controller_clock.minute == minute &&
                       controller_clock.second == 0;
            },
            24 * 3600 * CALLS_PER_SECOND));
        return static_cast<int>(ticks().size()) - 1;
    }

    int sample_count() const { return static_cast<int>(lamp_samples().size()); }

    // The first sample at or after from, with the lamp supply on (the supply relay's tests cut it
    // for a moment now and then), whose lamps light some of mask (lit_wanted) or none of it.
    int first_sample(int from, uint32_t mask, bool lit_wanted) const {
        for (int k = from; k < sample_count(); ++k) {
            const LampSample& s = lamp_samples()[static_cast<size_t>(k)];
            if (s.supply_on && ((lit(s) & mask) != 0) == lit_wanted) {
                return k;
            }
        }
        return -1;
    }

    // How many samples before sample `to` showed what shows() says, back to the first that did
    // not (a sample with the lamp supply cut counts as showing it).
    int samples_before(int to, const std::function<bool(const LampSample&)>& shows) const {
        int k = to;
        while (k > 0 && (!lamp_samples()[static_cast<size_t>(k - 1)].supply_on ||
                         shows(lamp_samples()[static_cast<size_t>(k - 1)]))) {
            --k;
        }
        return to - k;
    }
};

// Into part time at the hour the timetable gives, dark through it, and back through the start-up
// at its end, in lamp time: A's green ends through at least its 3 s of amber and B's red man goes
// dark with it; no lamp of the crossing lights while it is off; at the end both heads light red
// together and A's green follows no sooner than the starting intergreen (SIGTME) after.
TEST_F(PartTimeTest, TheCrossingGoesDarkAtNightAndStartsAgainThroughItsStartUp) {
    // Started a minute before the end of part time: the start-up, then part time at once.
    ASSERT_NO_FATAL_FAILURE(start_at(at(6, 29)));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_PT; }, 10 * CALLS_PER_SECOND))
        << "the timetable asks for part time before 06:30";
    const int asked = sample_count();
    ASSERT_TRUE(step_until([] { return stream_state() == SUPT_OFF; }, 30 * CALLS_PER_SECOND));
    const int dark = first_sample(asked, BOTH, false);
    ASSERT_GE(dark, 0);
    // Going off: A's green, then its full 3 s of amber, then dark; B's red man to the end.
    const int amber = samples_before(dark, [](const LampSample& s) { return s.both[1] == PHASE_A; });
    EXPECT_GE(amber, 3 * SAMPLES_PER_SECOND) << "A's amber before the dark";
    ASSERT_GT(dark - amber, 0);
    EXPECT_EQ(lamp_samples()[static_cast<size_t>(dark - amber - 1)].both[2] & PHASE_A, PHASE_A)
        << "from green";
    EXPECT_EQ(lamp_samples()[static_cast<size_t>(dark - 1)].both[0] & PHASE_B, PHASE_B) << "B red to the end";

    const int end = until_clock(6, 30);
    ASSERT_TRUE(step_until([] { return stream_state() == SUPT_RUNNING; }, 60 * CALLS_PER_SECOND))
        << "started again";
    const int relit = first_sample(dark, BOTH, true);
    ASSERT_GT(relit, dark);
    for (int k = dark; k < relit; ++k) {
        ASSERT_EQ(lit(lamp_samples()[static_cast<size_t>(k)]) & BOTH, 0u) << "sample " << k;
    }
    EXPECT_GE(lamp_samples()[static_cast<size_t>(relit)].call, end) << "dark until 06:30";
    EXPECT_EQ(lamp_samples()[static_cast<size_t>(relit)].both[0], BOTH) << "both heads light red";
    int a_green = relit;
    while (a_green < sample_count() &&
           (lamp_samples()[static_cast<size_t>(a_green)].both[2] & PHASE_A) == 0) {
        ++a_green;
    }
    ASSERT_LT(a_green, sample_count()) << "A green again";
    EXPECT_GE(a_green - relit, SIGTME * SAMPLES_PER_SECOND) << "the starting intergreen after the dark";
    EXPECT_EQ(samples_before(a_green, [](const LampSample& s) { return (s.both[0] & PHASE_B) != 0; }),
              a_green - relit)
        << "B red from the dark to A's green";
    EXPECT_GE(find_log_line("[SUPT] Stream 0 in part-time state"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The switch-off comes at 22:00 and not before: the crossing runs vehicle actuated up to it.
TEST_F(PartTimeTest, PartTimeBeginsAtTheHourTheTimetableGives) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(21, 59)));
    const int before = static_cast<int>(ticks().size());
    const int ten = until_clock(22, 0);
    for (int k = before; k < ten; ++k) {
        ASSERT_NE(ticks()[static_cast<size_t>(k)].mode[0], MODE_PT) << "call " << k;
    }
    ASSERT_TRUE(step_until([] { return stream_state() == SUPT_OFF; }, 30 * CALLS_PER_SECOND));
    step(10 * 60 * CALLS_PER_SECOND);
    EXPECT_EQ(stream_state(), SUPT_OFF) << "off for the night";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// How a stream restart comes while a press stands: the end of part time, the press made while
// the crossing is dark; or a restart request, the press made as the crossing lights again after a
// red lamp fault of A switched it off, in the seconds before the request restarts the stream.
enum class restart_source { end_of_part_time, restart_request };

struct restart_case_T {
    const char* name;
    restart_source source;
};

void PrintTo(const restart_case_T& c, std::ostream* os) {
    *os << c.name;
}

class PressAtRestartTest : public PartTimeTest, public ::testing::WithParamInterface<restart_case_T> {
  protected:
    // Starts the crossing (with its wait indicator) and presses before the restart comes.
    void start_and_press_before_restart() {
        if (GetParam().source == restart_source::end_of_part_time) {
            ASSERT_NO_FATAL_FAILURE(start_at(at(6, 29), WAIT_INDICATOR));
            ASSERT_TRUE(step_until([] { return stream_state() == SUPT_OFF; }, 60 * CALLS_PER_SECOND));
            step(5 * CALLS_PER_SECOND);
            const int pressed = sample_count();
            press();
            step(5 * CALLS_PER_SECOND);
            // The dark crossing lights no wait indicator for it.
            for (int k = pressed; k < sample_count(); ++k) {
                ASSERT_EQ(lit(lamp_samples()[static_cast<size_t>(k)]) & BOTH, 0u)
                    << "lit while off, sample " << k;
            }
            return;
        }
        ASSERT_NO_FATAL_FAILURE(
            start_at(PINNED_PC_TIME, std::string(WAIT_INDICATOR) + "\n" + RED_LAMP_SWITCH_OFF));
        step(20 * CALLS_PER_SECOND);
        FLDATA_H[FLDATA_RLM_CODES] = 0x02;
        step(20 * CALLS_PER_SECOND);
        EXPECT_EQ(lit(lamp_samples().back()) & BOTH, 0u) << "switched off by the red lamp fault";
        FLDATA_H[FLDATA_RLM_CODES] = 0;
        ASSERT_TRUE(
            step_until([this] { return (lit(lamp_samples().back()) & BOTH) != 0; }, 10 * CALLS_PER_SECOND));
        press();
        EXPECT_NE(lamp_samples().back().both[1] & PHASE_B, 0u) << "the wait indicator lit for the press";
    }
};

// The press stands at the restart, and the restart forgets it: the latches (ENG 256, ENG 284) no
// longer hold B and the wait indicator is out. The crossing starts again, and a minute later B has
// had no green man for the press; the next press lights the wait indicator and is served, and the
// indicator goes out with the green man.
TEST_P(PressAtRestartTest, APressStandingAtTheRestartIsForgottenAndTheNextPressIsServed) {
    ASSERT_NO_FATAL_FAILURE(start_and_press_before_restart());
    ASSERT_NE(pedestrian_words.pb_latched_phases & PHASE_B, 0u) << "the press stands";
    // The application has taken the restart when its request echoes it.
    ASSERT_TRUE(step_until([] { return (a2p_T[A2P_RESTARTED_STREAMS] & 0x01) != 0; }, 120 * CALLS_PER_SECOND))
        << "the stream restarts";
    const int restarted = sample_count();
    EXPECT_EQ(pedestrian_words.pb_latched_phases & PHASE_B, 0u) << "ENG 256";
    EXPECT_EQ(fr_word(FR_PB_LATCH) & PHASE_B, 0u) << "ENG 284";
    ASSERT_TRUE(step_until([] { return stream_state() == SUPT_RUNNING && stream_mode[0] == MODE_VA; },
                           60 * CALLS_PER_SECOND));
    step(60 * CALLS_PER_SECOND);
    for (int k = restarted; k < sample_count(); ++k) {
        const LampSample& s = lamp_samples()[static_cast<size_t>(k)];
        ASSERT_EQ(s.any[2] & PHASE_B, 0u) << "a green man for the forgotten press, sample " << k;
        ASSERT_EQ(s.any[1] & PHASE_B, 0u) << "the wait indicator lit, sample " << k;
    }

    press();
    step(CALLS_PER_SECOND);
    EXPECT_NE(lamp_samples().back().both[1] & PHASE_B, 0u) << "the next press lights the wait indicator";
    ASSERT_GE(until_steady_green(B, 20 * CALLS_PER_SECOND), 0) << "the next press is served";
    EXPECT_EQ(lamp_samples().back().any[1] & PHASE_B, 0u) << "the wait indicator out with the green man";
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Restarts, PressAtRestartTest,
                         ::testing::Values(restart_case_T{"EndOfPartTime", restart_source::end_of_part_time},
                                           restart_case_T{"RestartRequest", restart_source::restart_request}),
                         [](const auto& info) { return std::string(info.param.name); });

// A press made just after part time, while the crossing runs its start-up again, and one made once
// it runs vehicle actuated, are each served.
TEST_F(PartTimeTest, PressesMadeJustAfterPartTimeAreServed) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(6, 29), WAIT_INDICATOR));
    ASSERT_TRUE(step_until([] { return stream_state() == SUPT_OFF; }, 60 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([] { return (a2p_T[A2P_RESTARTED_STREAMS] & 0x01) != 0; }, 120 * CALLS_PER_SECOND))
        << "the end of part time restarts the stream";
    press();
    EXPECT_EQ(stream_state(), SUPT_STARTING) << "pressed during the start-up";
    ASSERT_GE(until_steady_green(B, 60 * CALLS_PER_SECOND), 0) << "the press in the start-up is served";
    ASSERT_GE(until_steady_green(B, 60 * CALLS_PER_SECOND, false), 0);
    step(30 * CALLS_PER_SECOND);
    ASSERT_EQ(stream_mode[0], MODE_VA);
    press();
    ASSERT_GE(until_steady_green(B, 30 * CALLS_PER_SECOND), 0) << "the press after it is served";
    EXPECT_EQ(greens_started(B), 2);
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
