// Zero crossings of the mains lost for a while, then back, on a running junction, end to end
// through both firmwares, the link and the drive interface with its simulation, on the phase-driver
// processor and on the lamp-switch card: the drive supervision hunts for the crossings and the
// mains routines keep running, so nothing is taken for a stopped routine. The signals are dark
// while the primary is not synchronised (the lamps sampled every 20 ms); once the crossings have
// been good for their mains cycles it synchronises again and the junction restarts by itself
// through its start-up, with its intergreens kept.
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int PHASES = 32;
constexpr int SAMPLE_MS = 20;

// One 20 ms sample: the lamps the drive hardware lights per colour, and the synchronisation.
struct sample_T {
    uint32_t lit[3];
    bool synchronised;
};
std::vector<sample_T>* samples = nullptr;
bool lamp_switch = false;

uint32_t lit(int colour) {
    return lamp_switch ? LSLS_Sim_lamps_lit(colour) : PHP_Sim_lamps_lit(colour);
}

// The harness's own sampling of each 20 ms step, which this test's runs on after.
void (*harness_step)(int) = nullptr;

void take_sample(int step) {
    if (harness_step != nullptr) {
        harness_step(step);
    }
    samples->push_back({{lit(0), lit(1), lit(2)}, prim_status_record[ST_MAINS_SYNCHRONISED] == 255});
}

void cut_zero_crossings(bool cut) {
    if (lamp_switch) {
        LSLS_Sim_set_failure(LSLS_SIM_NO_ZERO_CROSSINGS, cut ? 1 : 0);
    } else {
        PHP_Sim_set_failure(PHP_SIM_NO_ZERO_CROSSINGS, cut ? 1 : 0);
    }
}

bool dark(const sample_T& s) {
    return (s.lit[0] | s.lit[1] | s.lit[2]) == 0;
}

// Intergreens in 20 ms samples: a green of q that starts less than the intergreen from p to q
// after a steady green of p ended (an intergreen of 200 s or more means none). A green that lasted
// more than a second is steady; the flashing halves of a green man are shorter.
std::vector<std::string> intergreen_violations(const std::vector<sample_T>& s) {
    constexpr int STEADY_SAMPLES = 1000 / SAMPLE_MS;
    std::vector<std::string> found;
    int green_ended[PHASES];
    int green_since[PHASES];
    for (int p = 0; p < PHASES; ++p) {
        green_ended[p] = -1;
        green_since[p] = -1;
    }
    for (size_t i = 1; i < s.size(); ++i) {
        const uint32_t was = s[i - 1].lit[2];
        const uint32_t now = s[i].lit[2];
        for (int p = 0; p < PHASES; ++p) {
            if ((was >> p & 1u) == 0 && (now >> p & 1u) != 0) {
                green_since[p] = static_cast<int>(i);
            } else if ((was >> p & 1u) != 0 && (now >> p & 1u) == 0 && green_since[p] >= 0 &&
                       static_cast<int>(i) - green_since[p] > STEADY_SAMPLES) {
                green_ended[p] = static_cast<int>(i);
            }
        }
        for (int q = 0; q < PHASES; ++q) {
            if ((was >> q & 1u) != 0 || (now >> q & 1u) == 0) {
                continue;
            }
            for (int p = 0; p < PHASES; ++p) {
                const int ig = HS_INTERGREENS[p * PHASES + q];
                if (p == q || green_ended[p] < 0 || ig >= 200) {
                    continue;
                }
                const int gap_ms = (static_cast<int>(i) - green_ended[p]) * SAMPLE_MS;
                if (gap_ms < ig * 1000) {
                    found.push_back("sample " + std::to_string(i) + ": green " + std::to_string(q) + " " +
                                    std::to_string(gap_ms) + " ms after green " + std::to_string(p));
                }
            }
        }
    }
    return found;
}

struct loss_case_T {
    const char* name;
    const char* example;
    int lost_calls;  // 200 ms calls without zero crossings
};
void PrintTo(const loss_case_T& c, std::ostream* os) {
    *os << c.name;
}

class ZeroCrossingLossTest : public ScenarioTest, public ::testing::WithParamInterface<loss_case_T> {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        samples = &samples_;
    }
    void TearDown() override {
        host_hooks.step_done = nullptr;
        harness_step = nullptr;
        samples = nullptr;
        cut_zero_crossings(false);
        ScenarioTest::TearDown();
    }
    std::vector<sample_T> samples_;
};

TEST_P(ZeroCrossingLossTest, DarkWhileLostThenTheJunctionRestartsByItself) {
    const auto& c = GetParam();
    lamp_switch = std::string(c.example) == "lamp_switch";
    load_and_start(c.example);
    harness_step = host_hooks.step_done;
    host_hooks.step_done = take_sample;
    example_traffic(300);
    ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    ASSERT_FALSE(dark(samples_.back()));
    const size_t from = read_log().size();
    const size_t cut_at = samples_.size();
    cut_zero_crossings(true);
    example_traffic(c.lost_calls);
    const size_t back_at = samples_.size();
    cut_zero_crossings(false);
    example_traffic(600);

    // Synchronisation is lost after zxo_lost_hunt (5) readings without crossings; the phase driver's
    // next 200 ms run allows no phase, and the hardware lights what it was sent the step before:
    // dark within 12 samples, then in every sample while the primary is not synchronised.
    size_t first_unsynchronised = cut_at;
    while (first_unsynchronised < back_at && samples_[first_unsynchronised].synchronised) {
        ++first_unsynchronised;
    }
    ASSERT_LE(first_unsynchronised, cut_at + 6) << "synchronisation not lost";
    size_t resynchronised = first_unsynchronised;
    while (resynchronised < samples_.size() && !samples_[resynchronised].synchronised) {
        ++resynchronised;
    }
    ASSERT_LT(resynchronised, samples_.size()) << "never synchronised again";
    for (size_t i = first_unsynchronised + 12; i <= resynchronised; ++i) {
        ASSERT_TRUE(dark(samples_[i])) << "lit while not synchronised, sample " << i - cut_at;
    }
    // The safety processor reports the crossings good after 26 steps of them; the primary then
    // synchronises within its next readings.
    EXPECT_GE(resynchronised, back_at + 25);
    EXPECT_LE(resynchronised, back_at + 40);

    // Back by itself: lit again, every phase served, no failure, nothing taken for a stopped routine.
    size_t relit = resynchronised;
    while (relit < samples_.size() && dark(samples_[relit])) {
        ++relit;
    }
    ASSERT_LT(relit, samples_.size()) << "the signals did not return";
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(count_log_lines_containing("ZXO routines stopped"), 0);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog"), 0);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'W: synchronised_to_ZXO = FALSE'"), 1);
    // Once at the start, once after the loss.
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: synchronised_to_ZXO = TRUE'"), 2);
    // The stream restarts through its start-up once the signals may be driven again.
    const auto log = read_log();
    std::vector<std::string> restart;
    for (size_t i = from; i < log.size(); ++i) {
        for (const char* line :
             {"All Streams restarted", "[SUPT] Stream 0 starting", "[SUPT] Stream 0 start-up complete"}) {
            if (log[i].find(line) != std::string::npos) {
                restart.push_back(line);
            }
        }
    }
    EXPECT_EQ(joined(restart),
              "All Streams restarted\n[SUPT] Stream 0 starting\n[SUPT] Stream 0 start-up complete\n");
    uint32_t greens_after = 0;
    for (size_t i = relit; i < samples_.size(); ++i) {
        greens_after |= samples_[i].lit[2];
    }
    EXPECT_EQ(greens_after, 0x7u) << "every phase green again";
    EXPECT_EQ(joined(intergreen_violations(samples_)), "");
    EXPECT_EQ(joined(traffic_violations()), "");
    EXPECT_EQ(prim_status_record[ST_MAINS_SYNCHRONISED], 255);
}

INSTANTIATE_TEST_SUITE_P(Losses, ZeroCrossingLossTest,
                         ::testing::Values(loss_case_T{"one_second_phase_driver", "example", 5},
                                           loss_case_T{"one_minute_phase_driver", "example", 300},
                                           loss_case_T{"one_second_lamp_switch", "lamp_switch", 5},
                                           loss_case_T{"one_minute_lamp_switch", "lamp_switch", 300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
