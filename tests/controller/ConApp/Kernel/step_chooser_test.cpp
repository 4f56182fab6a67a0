// The cyclic step chooser over small step tables: walks, move counts, the choice with its
// penalties, the step timer and the passes that drive or watch rows.
#include "ConApp/Kernel/step_chooser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Report {
    uint8_t demand, before, chosen, penalty, reachable;
};

std::vector<Report> reports;
std::vector<uint8_t> selections;
bool rows_reach = true;  // the reached test's answer for every row

void record_report(uint8_t demand, uint8_t before, uint8_t chosen, uint8_t penalty, uint8_t reachable) {
    reports.push_back({demand, before, chosen, penalty, reachable});
}

void record_selection(uint8_t step) {
    selections.push_back(step);
}

bool reached(int, uint8_t) {
    return rows_reach;
}

class StepChooserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(table_, 255, sizeof table_);
        std::memset(times_, 255, sizeof times_);
        std::memset(settled_, 255, sizeof settled_);
        std::memset(reference_, 255, sizeof reference_);
        reports.clear();
        selections.clear();
        rows_reach = true;
        row_count_ = 0;
        option_ = 0;
        state_ = stage_chooser_state_T{};
    }

    stage_chooser_descriptor_T descriptor() {
        return {&row_count_, times_,  table_,  &option_,         settled_,
                reference_,  &state_, reached, record_selection, record_report};
    }

    void set_row(int row, std::initializer_list<uint8_t> values) {
        int k = 0;
        for (uint8_t v : values) {
            table_[row * CHOOSER_STEPS + k++] = v;
        }
    }

    void set_times(std::initializer_list<uint8_t> values) {
        int k = 0;
        for (uint8_t v : values) {
            times_[k++] = v;
        }
    }

    // The two-row table of the worked example: row 0 needs 1, 1, 2, -, 0, 0 moves over steps 0-5
    // from stage 3, row 1 needs 2, 0, 0, -, 1, 2 from stage 6; step 3 is untimed.
    void two_row_example() {
        row_count_ = 2;
        set_row(0, {1, 1, 2, 2, 3, 3});
        set_row(1, {5, 6, 6, 7, 7, 5});
        set_times({10, 20, 5, 255, 8, 6});
        reference_[0] = settled_[0] = 3;
        reference_[1] = settled_[1] = 6;
    }

    // A single row with values at steps 0, 1 and 2 and the given step times.
    void three_steps(uint8_t t0, uint8_t t1, uint8_t t2) {
        row_count_ = 1;
        set_row(0, {0, 1, 2});
        set_times({t0, t1, t2});
        reference_[0] = settled_[0] = 0;
    }

    uint8_t row_count_ = 0;
    uint8_t option_ = 0;
    uint8_t table_[CHOOSER_ROWS_MAX * CHOOSER_STEPS];
    uint8_t times_[CHOOSER_STEPS];
    uint8_t settled_[CHOOSER_ROWS_MAX];
    uint8_t reference_[CHOOSER_ROWS_MAX];
    stage_chooser_state_T state_{};
};

TEST_F(StepChooserTest, WorkedExampleMovesPenaltiesAndChoice) {
    two_row_example();
    auto d = descriptor();
    uint8_t step = 0;
    stage_chooser_walk(d, &step, 0, true);  // the masks
    EXPECT_EQ(state_.candidate_steps, 0x3Fu);
    EXPECT_EQ(state_.untimed_steps, 0x08u);
    const uint8_t expected[6][2] = {{1, 2}, {1, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 2}};
    for (int k = 0; k < 6; ++k) {
        if (k == 3) {
            continue;  // untimed: never probed by the choice
        }
        SCOPED_TRACE(k);
        EXPECT_EQ(stage_chooser_moves(d, 0, 3, static_cast<uint8_t>(k)), expected[k][0]);
        EXPECT_EQ(stage_chooser_moves(d, 1, 6, static_cast<uint8_t>(k)), expected[k][1]);
    }
    state_.current_step = 0;
    EXPECT_EQ(stage_chooser_best(d, 0x3, 0), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].before, 0);
    EXPECT_EQ(reports[0].chosen, 1);  // step 4 ties at 2 and loses to the earlier step
    EXPECT_EQ(reports[0].penalty, 2);
    EXPECT_EQ(reports[0].reachable, 0x3);
    EXPECT_EQ(state_.last_demand, 0x3);
}

TEST_F(StepChooserTest, AnUnsettledRowCostsOneMore) {
    // Row 0 is between stages: the step where it needs a move (penalty 2 + 1) loses to the step
    // where the settled row needs one (2), before or after it in the cycle.
    for (const bool unsettled_first : {true, false}) {
        SCOPED_TRACE(unsettled_first);
        SetUp();
        row_count_ = 2;
        // From stages 5 and 8: in the first table step 1 needs no move of row 0 and one of row 1,
        // step 2 one move of row 0 and none of row 1; the second table has them the other way.
        if (unsettled_first) {
            set_row(0, {4, 5, 4});
            set_row(1, {9, 9, 8});
        } else {
            set_row(0, {4, 4, 5});
            set_row(1, {9, 8, 9});
        }
        set_times({5, 5, 5});
        reference_[0] = 4;
        settled_[0] = 40;  // moving
        reference_[1] = settled_[1] = 9;
        state_.current_step = 0;
        auto d = descriptor();
        uint8_t step = 0;
        stage_chooser_walk(d, &step, 0, true);
        // Step 0 itself: row 0 needs no move but is unsettled (1), row 1 none: penalty 1 wins.
        EXPECT_EQ(stage_chooser_best(d, 0x3, 0), 0);
        EXPECT_EQ(reports.back().penalty, 1);
        // From a start where the rows stand at the other stages.
        reference_[0] = 5;
        reference_[1] = 8;
        settled_[1] = 8;
        const uint8_t winner = unsettled_first ? 1 : 2;
        EXPECT_EQ(stage_chooser_best(d, 0x3, 0x3), winner);
        EXPECT_EQ(reports.back().penalty, 2);
    }
}

TEST_F(StepChooserTest, UnchangedDemandMakesNoChoice) {
    two_row_example();
    auto d = descriptor();
    stage_chooser_walk(d, &state_.current_step, 0, true);
    stage_chooser_best(d, 0x3, 0);
    ASSERT_EQ(reports.size(), 1u);
    state_.current_step = 4;
    EXPECT_EQ(stage_chooser_best(d, 0x3, 0x0), 4);  // same demand, no demanded row changed
    EXPECT_EQ(stage_chooser_best(d, 0x3, 0x4), 4);  // a change of a row not demanded
    EXPECT_EQ(reports.size(), 1u);
    stage_chooser_best(d, 0x3, 0x1);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(StepChooserTest, TablesWithoutUsableStepsStayAtZero) {
    struct Case {
        const char* name;
        uint8_t rows;
        bool values;
        uint8_t time;
    };
    const Case cases[] = {
        {"all steps untimed", 1, true, 255},
        {"no entry below 32", 1, false, 5},
        {"no rows", 0, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        row_count_ = c.rows;
        if (c.values) {
            set_row(0, {3, 4, 5});
        }
        std::memset(times_, c.time, sizeof times_);
        reference_[0] = settled_[0] = 3;
        state_.current_step = 7;
        auto d = descriptor();
        for (int pass = 0; pass < 20; ++pass) {
            stage_chooser_run(d, pass < 10 ? 0x1 : 0x0, 0x1, 0x1);
            EXPECT_EQ(state_.current_step, 0);
            EXPECT_EQ(state_.timer_flags & (CHOOSER_TIMER_RUNNING | CHOOSER_TIMER_EXPIRED), 0);
        }
    }
}

TEST_F(StepChooserTest, OptionBitSevenStartsDrivingAtStepZero) {
    two_row_example();
    option_ = CHOOSER_OPTION_START_AT_0;
    state_.current_step = 4;
    rows_reach = false;
    auto d = descriptor();
    stage_chooser_run(d, 0x3, 0x3, 0x3);
    EXPECT_EQ(state_.driving, 1);
    EXPECT_EQ(state_.current_step, 0);  // step 1 has the lowest penalty, but the option wins
    EXPECT_TRUE(reports.empty());
}

TEST_F(StepChooserTest, StepLengthsFromAdvanceToAdvance) {
    struct Case {
        uint8_t seconds;
        int passes;
    };
    for (const Case& c : {Case{1, 5}, Case{2, 10}, Case{0, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.seconds));
        SetUp();
        three_steps(c.seconds, c.seconds, c.seconds);
        auto d = descriptor();
        std::vector<int> advances;
        for (int pass = 0; pass < 40; ++pass) {
            const uint8_t before = state_.current_step;
            stage_chooser_run(d, 0x1, 0x1, 0);
            if (state_.current_step != before) {
                advances.push_back(pass);
            }
        }
        ASSERT_GE(advances.size(), 3u);
        for (size_t i = 1; i < advances.size(); ++i) {
            EXPECT_EQ(advances[i] - advances[i - 1], c.passes);
        }
    }
}

TEST_F(StepChooserTest, ADrivenRowThatNeverReachesHoldsTheStep) {
    three_steps(1, 1, 1);
    rows_reach = false;
    auto d = descriptor();
    for (int pass = 0; pass < 50; ++pass) {
        stage_chooser_run(d, 0x1, 0x1, 0);
        EXPECT_EQ(state_.current_step, 0);
        EXPECT_EQ(state_.timer_flags & CHOOSER_TIMER_RUNNING, 0);
    }
    rows_reach = true;
    int passes = 0;
    while (state_.current_step == 0 && passes < 20) {
        stage_chooser_run(d, 0x1, 0x1, 0);
        ++passes;
    }
    EXPECT_EQ(state_.current_step, 1);
    EXPECT_EQ(passes, 5);  // the timer starts on the first pass that reaches and runs 1 s
}

TEST_F(StepChooserTest, WatchingHoldsTheStepAndDrivingAdvancesOnAnExpiredTimer) {
    three_steps(1, 1, 1);
    auto d = descriptor();
    for (int pass = 0; pass < 20; ++pass) {
        stage_chooser_run(d, 0x0, 0x1, 0);
        EXPECT_EQ(state_.current_step, 0);  // watching never advances
        EXPECT_EQ(state_.driving, 0);
    }
    EXPECT_NE(state_.timer_flags & CHOOSER_TIMER_EXPIRED, 0);
    stage_chooser_run(d, 0x1, 0x1, 0);  // driving begins on the watched step
    EXPECT_EQ(state_.driving, 1);
    EXPECT_EQ(state_.current_step, 1);
    // A watched row that leaves the step's value clears the timer.
    SetUp();
    three_steps(3, 3, 3);
    d = descriptor();
    stage_chooser_run(d, 0x0, 0x1, 0);
    EXPECT_NE(state_.timer_flags & CHOOSER_TIMER_RUNNING, 0);
    rows_reach = false;
    stage_chooser_run(d, 0x0, 0x1, 0);
    EXPECT_EQ(state_.timer_flags, 0);
    EXPECT_EQ(state_.seconds_left, 0);
}

TEST_F(StepChooserTest, ResetClearsTheRecordAndTheLastDemand) {
    two_row_example();
    state_.current_step = 5;
    state_.last_demand = 3;
    state_.driving = 1;
    state_.timer_flags = CHOOSER_TIMER_RUNNING;
    stage_chooser_reset(descriptor());
    EXPECT_EQ(state_.current_step, 0);
    EXPECT_EQ(state_.last_demand, 0);
    EXPECT_EQ(state_.driving, 0);
    EXPECT_EQ(state_.timer_flags, 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(StepChooserTest, WalkDirectionsAndUntimedSteps) {
    two_row_example();
    auto d = descriptor();
    uint8_t step = 3;
    stage_chooser_walk(d, &step, 0, true);
    EXPECT_EQ(step, 4);  // the untimed step is skipped forwards
    step = 3;
    stage_chooser_walk(d, &step, 0, false);
    EXPECT_EQ(step, 3);
    step = 0;
    stage_chooser_walk(d, &step, -1, true);
    EXPECT_EQ(step, 5);  // wraps backwards past the empty steps
    step = 5;
    stage_chooser_walk(d, &step, 1, true);
    EXPECT_EQ(step, 0);
    step = 40;
    stage_chooser_walk(d, &step, 0, true);
    EXPECT_EQ(step, 0);
}

TEST(MaskBitMembership, CodesFromTheThreeTables) {
    uint32_t t1[32] = {};
    uint32_t t2[32] = {};
    uint32_t t3[32] = {};
    t1[4] = 1u << 9;
    t3[4] = 1u << 9;
    t2[4] = 1u << 10;
    EXPECT_EQ(mask_bit_membership(4, 9, t1, t2, t3), 5);
    EXPECT_EQ(mask_bit_membership(4, 10, t1, t2, t3), 2);
    EXPECT_EQ(mask_bit_membership(3, 9, t1, t2, t3), 0);
    EXPECT_EQ(mask_bit_membership(32, 9, t1, t2, t3), 0);
    EXPECT_EQ(mask_bit_membership(4, 32, t1, t2, t3), 0);
}

}  // namespace
