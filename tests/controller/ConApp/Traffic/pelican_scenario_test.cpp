// The pelican crossing example run by the whole firmware pair: the vehicle heads show flashing
// amber while the pedestrian heads show the flashing green man, and the stream's pedestrian
// conditions (continuous pedestrian demand, continuous vehicle extension) drive the pelican
// demand and vehicle-hold words.
#include <string>
#include <utility>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr uint32_t PHASE_A = 0x1;
constexpr uint32_t PHASE_B = 0x2;
using example_lines::pelican::CONTINUOUS_PED_DEMAND;
using example_lines::pelican::CONTINUOUS_VEHICLE_EXTENSION;
using example_lines::pelican::DETECTOR_A;
using example_lines::pelican::PUSH_BUTTON;
constexpr int CALLS_PER_SECOND = 5;
// The flashing aspects as the pelican's lamp sequences give them: each colour with its flash bit.
constexpr uint8_t FLASHING_AMBER = OUT_AMBER | OUT_AMBER_FLASH;
constexpr uint8_t FLASHING_GREEN = OUT_GREEN | OUT_GREEN_FLASH;

uint32_t phases_at_row() {
    return fr_word(FR_PHASES_AT_ROW);
}

class PelicanScenarioTest : public ScenarioTest {
  protected:
    void start_pelican() {
        ASSERT_NO_FATAL_FAILURE(load_and_start("pelican"));
        ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
        step(MINTME[A] * CALLS_PER_SECOND);
        ASSERT_EQ(phases_at_row(), PHASE_A);
    }

    // Calls of the record in which the phase's code has all of code_bits.
    int calls_with(int phase, uint8_t code_bits) const {
        int n = 0;
        for (const ScenarioTick& t : ticks_) {
            n += (t.code[phase] & code_bits) == code_bits ? 1 : 0;
        }
        return n;
    }
};

TEST_F(PelicanScenarioTest, TheVehicleHeadsFlashAmberThroughTheFlashingGreenManNeverRedAndAmber) {
    ASSERT_NO_FATAL_FAILURE(start_pelican());
    for (int crossing = 0; crossing < 3; ++crossing) {
        set_input(PUSH_BUTTON, true);
        step(2);
        set_input(PUSH_BUTTON, false);
        step(40 * CALLS_PER_SECOND);
    }
    EXPECT_EQ(greens_started(B), 3);
    EXPECT_GE(calls_with(B, FLASHING_GREEN), 3 * 6 * CALLS_PER_SECOND - 3);
    // The vehicle start follows the pedestrian's termination by one 200 ms pass of the primary:
    // in the first call of the flashing green man the vehicle heads are still red.
    for (size_t i = 1; i < ticks_.size(); ++i) {
        const ScenarioTick& t = ticks_[i];
        const bool flashing_man = (t.code[B] & OUT_GREEN_FLASH) != 0;
        if (flashing_man && (ticks_[i - 1].code[B] & OUT_GREEN_FLASH) != 0) {
            EXPECT_EQ(t.code[A], FLASHING_AMBER) << "call " << t.call << ": flashing green man";
        } else if (flashing_man) {
            EXPECT_EQ(t.code[A], OUT_RED) << "call " << t.call << ": the flashing green man begins";
        }
        EXPECT_FALSE((t.code[A] & OUT_RED) != 0 && (t.code[A] & OUT_AMBER) != 0) << "call " << t.call;
    }
    // The flashing amber ends with the vehicle green, 7 s after the green man.
    for (int i = 1; i < static_cast<int>(ticks_.size()); ++i) {
        if (steady_green(ticks_[i], A) && !steady_green(ticks_[i - 1], A)) {
            EXPECT_EQ(ticks_[i - 1].code[A], FLASHING_AMBER) << "call " << ticks_[i].call;
        }
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// What a head shows in a 20 ms sample, by a letter: G, A, R steady green, amber, red; g, a flashing
// green or amber (lit in one half of the flash only); D dark in both halves; ? anything else.
char aspect(const LampSample& s, int phase) {
    const uint32_t b = 1u << phase;
    bool steady[3];
    bool flashing[3];
    bool any = false;
    for (int c = 0; c < 3; ++c) {
        steady[c] = (s.both[c] & b) != 0;
        flashing[c] = (s.any[c] & b) != 0 && !steady[c];
        any = any || (s.any[c] & b) != 0;
    }
    const int lit = (steady[0] ? 1 : 0) + (steady[1] ? 1 : 0) + (steady[2] ? 1 : 0) + (flashing[0] ? 1 : 0) +
                    (flashing[1] ? 1 : 0) + (flashing[2] ? 1 : 0);
    if (!any) {
        return 'D';
    }
    if (lit != 1) {
        return '?';
    }
    const char* letters = "RAGrag";
    for (int c = 0; c < 3; ++c) {
        if (steady[c]) {
            return letters[c];
        }
        if (flashing[c]) {
            return letters[3 + c];
        }
    }
    return '?';
}

bool lit(const LampSample& s, int phase) {
    return ((s.lit[0] | s.lit[1] | s.lit[2]) & (1u << phase)) != 0;
}

// The aspects a head showed over samples [from, to) while the lamp supply was on (the relay test
// cuts it for a few steps now and then), each run of one aspect as one letter.
std::string sequence(const std::vector<LampSample>& samples, int phase, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < samples.size(); ++i) {
        if (!samples[i].supply_on) {
            continue;
        }
        const char a = aspect(samples[i], phase);
        if (out.empty() || out.back() != a) {
            out += a;
        }
    }
    return out;
}

// Over each run of a flashing aspect (letter) of a head within samples [from, to): the lengths in
// samples of the alternating lit and dark parts, every part but the first and the last of a run
// a whole half of the flash; and the samples lit and flashing in all.
struct flash_count_T {
    int runs = 0;
    int flashing = 0;
    int lit = 0;
    std::vector<int> inner_lit;   // lit parts that a dark part precedes and follows
    std::vector<int> inner_dark;  // dark parts that a lit part precedes and follows
};

flash_count_T count_flash(const std::vector<LampSample>& samples, int phase, char letter, size_t from,
                          size_t to) {
    flash_count_T out;
    size_t i = from;
    while (i < to) {
        if (aspect(samples[i], phase) != letter) {
            ++i;
            continue;
        }
        ++out.runs;
        std::vector<std::pair<bool, int>> parts;  // lit, length
        for (; i < to && aspect(samples[i], phase) == letter; ++i) {
            const bool on = lit(samples[i], phase);
            ++out.flashing;
            out.lit += on ? 1 : 0;
            if (parts.empty() || parts.back().first != on) {
                parts.emplace_back(on, 0);
            }
            ++parts.back().second;
        }
        for (size_t k = 1; k + 1 < parts.size(); ++k) {
            (parts[k].first ? out.inner_lit : out.inner_dark).push_back(parts[k].second);
        }
    }
    return out;
}

// In lamp time: A's flashing amber and B's flashing green man each lit for ONFLSH and dark for
// OFFFLSH 20 ms steps in turn, lit about half the time, in the same halves of the flash while both
// flash; then the normal sequence. At start-up A goes from red through the flashing amber to
// green. No head is ever dark beyond the off half of a flash.
TEST_F(PelicanScenarioTest, InLampTimeTheFlashingAmberAndGreenManFlashTogetherThenTheNormalSequence) {
    ASSERT_NO_FATAL_FAILURE(start_pelican());
    const std::vector<LampSample>& samples = lamp_samples();
    const size_t started = samples.size();
    for (int crossing = 0; crossing < 3; ++crossing) {
        set_input(PUSH_BUTTON, true);
        step(2);
        set_input(PUSH_BUTTON, false);
        step(40 * CALLS_PER_SECOND);
    }
    const size_t end = samples.size();

    // Start-up: dark, red, the flashing amber, then A's green; B from dark to its red man.
    EXPECT_EQ(sequence(samples, A, 0, started), "DRaG");
    EXPECT_EQ(sequence(samples, B, 0, started), "DR");
    // Each crossing: A green, amber, red, flashing amber, green; B red man, green man, flashing
    // green man, red man.
    EXPECT_EQ(sequence(samples, A, started, end), "GARaGARaGARaG");
    EXPECT_EQ(sequence(samples, B, started, end), "RGgRGgRGgR");

    const int on = ONFLSH;
    const int off = OFFFLSH;
    ASSERT_EQ(on, 25);
    ASSERT_EQ(off, 25);
    struct Head {
        const char* name;
        int phase;
        char letter;
        int runs;
        int seconds;  // of each run
    } const heads[] = {{"A's flashing amber", A, 'a', 4, 7}, {"B's flashing green man", B, 'g', 3, 6}};
    for (const Head& h : heads) {
        const flash_count_T f = count_flash(samples, h.phase, h.letter, 0, end);
        EXPECT_EQ(f.runs, h.runs) << h.name;
        // Each run lasts its step time, to the 200 ms period.
        EXPECT_GE(f.flashing, h.runs * h.seconds * 50) << h.name;
        EXPECT_LE(f.flashing, h.runs * (h.seconds * 50 + 10)) << h.name;
        // Lit about half the time: within a half of the flash per run of it.
        EXPECT_NEAR(f.lit, f.flashing * on / (on + off), h.runs * on) << h.name;
        EXPECT_GE(f.inner_lit.size(), static_cast<size_t>(h.runs * (h.seconds - 1))) << h.name;
        EXPECT_EQ(f.inner_lit, std::vector<int>(f.inner_lit.size(), on)) << h.name;
        EXPECT_EQ(f.inner_dark, std::vector<int>(f.inner_dark.size(), off)) << h.name;
    }
    // The emulation log's rows hold the lamps at the end of each 200 ms call. A flash of 25 steps
    // lit and 25 dark is five calls long, so it begins at the same step of a call every time: the
    // rows show it lit for 3 rows and dark for 2 (or 2 and 3) at every flash, though the lamps
    // flash 0.5 s and 0.5 s.
    std::vector<LampSample> rows;
    for (size_t i = 0; i < end; ++i) {
        if (samples[i].step == 9) {
            rows.push_back(samples[i]);
        }
    }
    for (const Head& h : heads) {
        const flash_count_T f = count_flash(rows, h.phase, h.letter, 0, rows.size());
        ASSERT_FALSE(f.inner_lit.empty()) << h.name;
        ASSERT_FALSE(f.inner_dark.empty()) << h.name;
        const int lit_rows = f.inner_lit.front();
        EXPECT_TRUE(lit_rows == 2 || lit_rows == 3) << h.name << ": " << lit_rows;
        EXPECT_EQ(f.inner_lit, std::vector<int>(f.inner_lit.size(), lit_rows)) << h.name;
        EXPECT_EQ(f.inner_dark, std::vector<int>(f.inner_dark.size(), 5 - lit_rows)) << h.name;
    }
    // While both flash they are lit in the same samples.
    int together = 0;
    for (size_t i = 0; i < end; ++i) {
        if (aspect(samples[i], A) == 'a' && aspect(samples[i], B) == 'g') {
            ++together;
            EXPECT_EQ(lit(samples[i], A), lit(samples[i], B))
                << "call " << samples[i].call << " step " << samples[i].step;
        }
    }
    EXPECT_GE(together, 3 * (6 * 50 - 10));

    LampTimeRules rules;
    for (const LampSample& s : samples) {
        rules.add(s);
    }
    EXPECT_EQ(joined(rules.violations()), "");
    EXPECT_EQ(rules.longest_dark_ms(), off * 20) << "dark no longer than the off half of a flash";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The pedestrian condition inputs: each sets its words and changes how the crossing runs.
struct ConditionCase {
    const char* name;
    int line;                // the condition input held on (-1: none)
    uint32_t demands;        // the pelican demands it makes
    uint32_t vehicle_holds;  // the pelican vehicle holds
    int min_b_greens;        // greens of B in two minutes, nobody pressing the button
    int max_b_greens;
    bool a_runs_to_maximum;  // A, with no vehicle, keeps right of way to its maximum green
};

class PelicanConditionTest : public PelicanScenarioTest,
                             public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(PelicanConditionTest, TheConditionInputsSetThePelicanWords) {
    const ConditionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_pelican());
    if (c.line >= 0) {
        set_input(c.line, true);
    }
    step(2);
    EXPECT_EQ(pedestrian_words.pelican_demands, c.demands);
    EXPECT_EQ(pedestrian_words.pelican_vehicle_holds, c.vehicle_holds);
    const int from = static_cast<int>(ticks_.size());
    step(120 * CALLS_PER_SECOND);
    int b_greens = 0;
    int longest_a = 0;
    int run = 0;
    for (int i = from; i < static_cast<int>(ticks_.size()); ++i) {
        b_greens += steady_green(ticks_[i], B) && !steady_green(ticks_[i - 1], B) ? 1 : 0;
        run = steady_green(ticks_[i], A) ? run + 1 : 0;
        longest_a = run > longest_a ? run : longest_a;
    }
    EXPECT_GE(b_greens, c.min_b_greens) << c.name;
    EXPECT_LE(b_greens, c.max_b_greens) << c.name;
    if (c.a_runs_to_maximum) {
        // The maximum timer starts with B's demand; A's green runs its maximum (30 s) from there.
        EXPECT_GE(longest_a, MAXTME[A] * CALLS_PER_SECOND) << c.name;
    } else if (b_greens > 0) {
        EXPECT_LT(longest_a, (MINTME[A] + 3) * CALLS_PER_SECOND) << c.name;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

const ConditionCase CONDITION_CASES[] = {
    {"no_condition", -1, 0, 0, 0, 0, false},
    // The crossing is demanded again after every service; A gaps out at its minimum green.
    {"continuous_pedestrian_demand", CONTINUOUS_PED_DEMAND, PHASE_B, 0, 3, 8, false},
    // A is held as though extended and demanded; the crossing, demanded too, waits for A's
    // maximum green.
    {"continuous_vehicle_extension", CONTINUOUS_VEHICLE_EXTENSION, PHASE_A | PHASE_B, PHASE_A, 2, 3, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PelicanConditionTest, ::testing::ValuesIn(CONDITION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The vehicle's flashing amber as a part-time step (kind 10): once the flashing green man has
// ended, the primary times it from the stream's PARTME row, entry b, b being the stream's
// pedestrian-vehicle state that the application sends while the vehicle phase has right of way:
// 0 in pedestrian VA, 1 in pedestrian VA once the vehicle phase ran to its maximum, 2 in any other
// mode. So the crossing's clearance to the vehicles follows the mode and the vehicles' demand.
struct PartTimeStepCase {
    const char* name;
    const char* modes;
    bool vehicle_held;  // A's detector occupied throughout
    uint8_t state;      // the pedestrian-vehicle state sent to the primary
    int seconds;        // the PARTME entry it selects
};

class PelicanPartTimeStepTest : public PelicanScenarioTest,
                                public ::testing::WithParamInterface<PartTimeStepCase> {};

TEST_P(PelicanPartTimeStepTest, TakesItsTimeFromThePedestrianVehicleState) {
    const PartTimeStepCase& c = GetParam();
    const std::string variant = std::string(c.modes) +
                                "lmpseq[0]@40 0x22 0x08 10 0 0 0 0 3 0 0 0 0\n"
                                "PARTME 4 6 8 5 5 0*35\n";
    ASSERT_NO_FATAL_FAILURE(load_and_start("pelican", variant));
    step(MINTME[A] * CALLS_PER_SECOND);
    if (c.vehicle_held) {
        set_input(DETECTOR_A, true);
    }
    set_input(PUSH_BUTTON, true);
    step(2);
    set_input(PUSH_BUTTON, false);
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 40 * CALLS_PER_SECOND));
    EXPECT_EQ(prim_a2p[A2P_PED_VEHICLE_STATE], c.state) << "as the primary took it";
    set_input(DETECTOR_A, false);
    const int from = static_cast<int>(ticks_.size());
    ASSERT_TRUE(step_until([this] { return steady_green(last(), A); }, 40 * CALLS_PER_SECOND));
    int man_end = -1;
    int amber_calls = 0;
    for (int i = from; i < static_cast<int>(ticks_.size()); ++i) {
        if ((ticks_[i].code[B] & OUT_GREEN_FLASH) != 0) {
            man_end = i;
        }
        amber_calls += ticks_[i].code[A] == FLASHING_AMBER ? 1 : 0;
    }
    ASSERT_GE(man_end, 0) << "no flashing green man";
    const int after_man = static_cast<int>(ticks_.size()) - 1 - man_end;
    EXPECT_GE(after_man, c.seconds * CALLS_PER_SECOND) << c.name;
    EXPECT_LE(after_man, c.seconds * CALLS_PER_SECOND + 2) << c.name;
    EXPECT_GE(amber_calls, after_man - 2) << "the vehicles see flashing amber meanwhile";
    EXPECT_EQ(joined(traffic_violations()), "");
}

const PartTimeStepCase PART_TIME_STEP_CASES[] = {
    {"pedestrian_va", "MDEPRI 8 14 2 15*29\nCNFMDE@14 0\nVADALL 2 0*7\n", false, 0, 4},
    {"pedestrian_va_vehicle_to_maximum", "MDEPRI 8 14 2 15*29\nCNFMDE@14 0\nVADALL 2 0*7\n", true, 1, 6},
    {"vehicle_actuated", "", false, 2, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, PelicanPartTimeStepTest, ::testing::ValuesIn(PART_TIME_STEP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// FVP (mode 9) on the pelican: the vehicle phase is always requested and held at right of way for
// the stream's vehicle period (AM3TME of A, the pelican vehicle maximum), with or without
// vehicles; VA lets the crossing in after A's minimum green. Both serve the crossing.
TEST_F(PelicanScenarioTest, FvpHoldsTheVehiclePhaseForItsVehiclePeriodBeforeTheCrossing) {
    struct Case {
        const char* name;
        const char* modes;
        uint8_t mode;
        int hold_seconds;  // A's green, the button pressed as A's green begins
    } const cases[] = {
        {"fvp", "MDEPRI 8 9 15*30\nCNFMDE@9 0\n", MODE_FVP, 20}, {"va", "", MODE_VA, 7},  // A's minimum green
    };
    // From the end of A's green to B's green man: A's amber (3 s) and the intergreen after it.
    constexpr int TERMINATION_SECONDS = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_and_start("pelican", std::string(c.modes) + "AM3TME 20 0\n"));
        ticks_.clear();
        for (int crossing = 0; crossing < 3; ++crossing) {
            ASSERT_TRUE(step_until([this] { return steady_green(last(), A); }, 60 * CALLS_PER_SECOND));
            EXPECT_EQ(stream_mode[0], c.mode);
            if (c.mode == MODE_FVP) {
                EXPECT_NE(mode_masks[MODE_FVP][0].phases & PHASE_A, 0u) << "A always requested";
            }
            const int a_start = last().call;
            set_input(PUSH_BUTTON, true);
            step(2);
            set_input(PUSH_BUTTON, false);
            ASSERT_TRUE(step_until([this] { return steady_green(last(), B); }, 60 * CALLS_PER_SECOND));
            const int a_green = last().call - a_start;
            EXPECT_GE(a_green, (c.hold_seconds + TERMINATION_SECONDS) * CALLS_PER_SECOND - 1) << crossing;
            EXPECT_LE(a_green, (c.hold_seconds + TERMINATION_SECONDS) * CALLS_PER_SECOND + 1) << crossing;
        }
        EXPECT_EQ(joined(traffic_violations()), "");
    }
}

// Ten minutes of traffic: both phases served, every traffic rule kept.
TEST_F(PelicanScenarioTest, TenMinutesOfTrafficServeBothPhasesSafely) {
    ASSERT_NO_FATAL_FAILURE(start_pelican());
    for (int cycle = 0; cycle < 20; ++cycle) {
        set_input(DETECTOR_A, true);
        step(4 * CALLS_PER_SECOND);
        set_input(DETECTOR_A, false);
        set_input(PUSH_BUTTON, true);
        step(2);
        set_input(PUSH_BUTTON, false);
        step(26 * CALLS_PER_SECOND - 2);
    }
    EXPECT_GE(greens_started(A), 10);
    EXPECT_GE(greens_started(B), 10);
    for (int f = 0; f < FLF_COUNT; ++f) {
        EXPECT_EQ(FLFLGS[f], 0) << "a healthy crossing raises no fault: FLF " << f;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
