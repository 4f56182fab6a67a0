// Fixed time, linked fixed time and step-on run by the whole firmware pair on variants of the
// example junction: the application's mode entries ask for the stages, the primary moves to them
// with its minimum greens and intergreens, and the stepping follows the configured times.
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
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

    void run(int n) {
        for (int i = 0; i < n; ++i) {
            step();
            stage_at_row_.push_back(stream_stage_at_row[0]);
        }
    }

    std::vector<int> stage_at_row_;
};

TEST_F(FixedTimeScenario, FixedTimeCyclesItsStagesWithTheirTimes) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", FIXED_TIME));
    stage_at_row_.assign(ticks().size(), -1);
    run(3 * 60 * CALLS_PER_SECOND);
    EXPECT_EQ(last().mode[0], MODE_FT);
    const std::vector<Stretch> s = stretches();
    ASSERT_GE(s.size(), 6u);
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

}  // namespace
