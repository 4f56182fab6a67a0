// The RAM clear of a restart, as the ENG words show it: after minutes of traffic, a restart of
// both processors leaves nothing of the run in the application's working data, so the words read
// in the start-up calls after the restart as they did after the first start, on every example
// junction; the five mode-mask tables (ENG 2, 155-158) in particular show no masks of the run.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ConApp/Handset/eng_words.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Traffic/mode_masks.h"
#include "support/example_lines.h"
#include "support/examples.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

// The start call and the ten initial calls of start(): the application's routines run from the
// twentieth call, so nine calls of the start-up are left.
constexpr int STARTUP_CALLS_LEFT = 9;
constexpr int CALLS_PER_SECOND = 5;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;

// ENG words of what the controller keeps over a restart: the power-up data (the manual panel's
// conditions, whose signals-on bit follows the panel's switch, the fault flags and data, the
// fault lamp override) and the controller clock, which goes on.
const std::set<int> KEPT_OVER_A_RESTART = {63, 152, 153, 178, 179, 312, 112, 113, 114, 115, 223, 224, 225};

std::vector<std::vector<uint8_t>> eng_words_now() {
    std::vector<std::vector<uint8_t>> out;
    for (int n = 0; n < ENG_WORD_COUNT; ++n) {
        const eng_word w = eng_word_get(static_cast<uint32_t>(n));
        out.emplace_back(w.address, w.address + w.size);
    }
    return out;
}

// The ENG numbers whose words differ, each with the offset of its first differing byte.
std::string differing(const std::vector<std::vector<uint8_t>>& a,
                      const std::vector<std::vector<uint8_t>>& b) {
    std::string out;
    for (int n = 0; n < ENG_WORD_COUNT; ++n) {
        if (KEPT_OVER_A_RESTART.count(n) != 0 || a[n] == b[n]) {
            continue;
        }
        size_t first = 0;
        while (a[n][first] == b[n][first]) {
            ++first;
        }
        out += "ENG " + std::to_string(n) + " byte " + std::to_string(first) + "\n";
    }
    return out;
}

// The offset of the word's first non-zero byte, -1 when every byte is 0.
int first_nonzero_byte(const eng_word& w) {
    for (uint32_t i = 0; i < w.size; ++i) {
        if (w.address[i] != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool table_has_masks(int table) {
    for (const mode_mask_pair& m : mode_mask_tables[table]) {
        if (m.phases != 0 || m.stages != 0) {
            return true;
        }
    }
    return false;
}

class RestartEngWordsTest : public ScenarioTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestartEngWordsTest, TheStartUpAfterARestartShowsTheWordsOfTheFirstStart) {
    load_example(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    start();
    std::vector<std::vector<std::vector<uint8_t>>> first_start;
    for (int call = 0; call < STARTUP_CALLS_LEFT; ++call) {
        first_start.push_back(eng_words_now());
        step();
    }
    example_traffic(5 * 60 * CALLS_PER_SECOND);
    ASSERT_NE(differing(first_start[0], eng_words_now()), "") << "the run changed no ENG word";
    restart();
    step(10);
    for (int call = 0; call < STARTUP_CALLS_LEFT; ++call) {
        EXPECT_EQ(differing(first_start[call], eng_words_now()), "") << "start-up call " << call;
        step();
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Examples, RestartEngWordsTest, every_example(), example_case_name);

// The mode-mask tables after a restart: empty through the start-up, then the masks of the modes
// that the first selection after the start-up chose. The restart comes while A, its detector
// occupied, is held beyond its maximum green against B's demand: VA's request, demand, hold and
// termination sets all hold phases.
TEST_F(ScenarioTest, AfterARestartTheModeMaskTablesShowNoOldMasks) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example"));
    set_input(DETECTOR_A, true);
    set_input(DETECTOR_B, true);
    step(2);
    set_input(DETECTOR_B, false);
    ASSERT_TRUE(step_until(
        [] { return table_has_masks(0) && table_has_masks(1) && table_has_masks(2) && table_has_masks(3); },
        60 * CALLS_PER_SECOND));
    restart();
    step(10);
    const int tables[MODE_MASK_PAIRS] = {2, 155, 156, 157, 158};
    for (int call = 0; call < STARTUP_CALLS_LEFT; ++call) {
        for (int t = 0; t < MODE_MASK_PAIRS; ++t) {
            const eng_word w = eng_word_get(static_cast<uint32_t>(tables[t]));
            ASSERT_EQ(w.size, sizeof mode_mask_tables[t]);
            EXPECT_EQ(first_nonzero_byte(w), -1) << "ENG " << tables[t] << ", start-up call " << call;
        }
        step();
    }
    ASSERT_TRUE(step_until([] { return stream_mode[0] != MODE_NONE; }, 2));
    for (int t = 0; t < MODE_MASK_PAIRS; ++t) {
        for (int m = 0; m < MODE_MASK_TABLE_ENTRIES; ++m) {
            const mode_mask_pair now = m < MODE_COUNT ? mode_masks[m][t] : mode_mask_pair{};
            EXPECT_EQ(mode_mask_tables[t][m].phases, now.phases) << "table " << t + 1 << " mode " << m;
            EXPECT_EQ(mode_mask_tables[t][m].stages, now.stages) << "table " << t + 1 << " mode " << m;
        }
    }
}

}  // namespace
