// Smooth CLF on the timetable crossroads, run by the whole firmware pair: a plan with a slow or
// fast factor is taken at a start point where both streams' stages agree with it and then runs
// slower or faster until its cycle time meets its base-time position, with the traffic rules kept
// across the change; configured without base-time CLF it is reported and the plans change as
// plain plans; a smooth plan that is cancelled ends at its exit point.
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int PHASE_A = 0;
constexpr int64_t TUESDAY_MIDNIGHT = PINNED_PC_TIME - (6 * 3600 + 37 * 60 + 15);
constexpr int PLAN1_CYCLE = 80;
// Weekdays at 08:15:30 the timetable requests plan 1 while plan 0 runs.
constexpr const char* PLAN1_AT_0815 = "MTCTSS@36 1 8 15 30 1 1\n";

int64_t at(int hour, int minute, int second = 0) {
    return TUESDAY_MIDNIGHT + hour * 3600 + minute * 60 + second;
}

class SmoothClfScenarioTest : public ScenarioTest {
  protected:
    void start_at(int64_t pc_time, const std::string& variant) {
        set_pc_time(pc_time);
        ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads", variant));
        step(2 * CALLS_PER_SECOND);
    }

    static int seconds_of_day() {
        const controller_clock_T& c = controller_clock;
        return c.hour * 3600 + c.minute * 60 + c.second;
    }

    static bool streams_in(uint8_t mode) { return stream_mode[0] == mode && stream_mode[1] == mode; }

    // Calls at which phase A's steady green began, from tick from on.
    std::vector<int> a_green_starts(size_t from) const {
        std::vector<int> starts;
        for (size_t k = from + 1; k < ticks().size(); ++k) {
            if (steady_green(ticks()[k], PHASE_A) && !steady_green(ticks()[k - 1], PHASE_A)) {
                starts.push_back(ticks()[k].call);
            }
        }
        return starts;
    }
};

struct factor_case {
    const char* name;
    int pls;
    int plf;
    const char* speed_line;
    const char* selected_line;  // with both factors, the quicker way is chosen and logged
    int sync_seconds;
};

// Plan 1 is taken at step 0 with its target at step 50: running fast (1.25 steps a second) it
// gains 50 steps in 200 s; running slow (0.665 steps a second) it loses 30 in about 90 s.
const factor_case FACTOR_CASES[] = {
    {"FastOnly", 0, 20, "a 1 second tick increments plan by 1250 milliseconds (CSS:1)", "", 200},
    {"SlowOnly", 50, 0, "a 1 second tick increments plan by 665 milliseconds (CSS:1)", "", 90},
    {"SlowAndFast", 50, 20, "a 1 second tick increments plan by 665 milliseconds (CSS:1)",
     "Smooth CLF selected PLS 1:50, not PLF 1:20", 90},
};

class SmoothPlanChangeTest : public SmoothClfScenarioTest,
                             public ::testing::WithParamInterface<factor_case> {};

// Plan 0 runs as a plain plan; at 08:15 plan 1 (smooth) is requested. Instead of waiting for plan
// 0's exit point, plan 1 is taken at once at a step where both streams' stages agree with it, runs
// at the chosen speed while its base-time target moves on in real time, and is declared
// synchronised when its cycle time meets the target, which is its base-time position (seconds
// since midnight modulo its 80 s cycle). It then holds its 80 s cycle. The traffic rules hold
// over the whole change.
TEST_P(SmoothPlanChangeTest, NewPlanCatchesUpWithItsBaseTimeWithoutTrafficViolations) {
    const factor_case& c = GetParam();
    const std::string variant = std::string(PLAN1_AT_0815) + "PLAN_SLOW_FACTOR 0 " + std::to_string(c.pls) +
                                " 0*14\nPLAN_FAST_FACTOR 0 " + std::to_string(c.plf) + " 0*14\n";
    ASSERT_NO_FATAL_FAILURE(start_at(at(8, 14, 0), variant));
    ASSERT_TRUE(step_until([] { return streams_in(MODE_CLF) && clf_ram.cpl == 0; }, 60 * CALLS_PER_SECOND));
    EXPECT_EQ(clf_ram.sclf_state, ST_SCLF_PLAN_RUNNING) << "plan 0 has no factor: a plain plan";
    EXPECT_EQ(count_log_lines_containing("Event EV_SCLF_SMOOTH_CLF_ENABLED (arg=0)"), 1);

    ASSERT_TRUE(step_until([] { return REQPLN == 1; }, 100 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([] { return clf_ram.sclf_state == ST_SCLF_SYNCHRONISING; },
                           PLAN1_CYCLE * CALLS_PER_SECOND))
        << "a start point is found within a cycle";
    EXPECT_EQ(
        count_log_lines_containing("State Change: ST_SCLF_PLAN_RUNNING -> ST_SCLF_PLAN_RUNNING_SP_SEARCH"),
        1);
    EXPECT_EQ(count_log_lines_containing("Event EV_SCLF_FOUND_START_POINT"), 1);
    EXPECT_EQ(clf_ram.cpl, 1);
    EXPECT_TRUE(streams_in(MODE_CLF));
    // At the start point the stages agree with the plan's groups: the streams are not moved.
    EXPECT_EQ(ticks().back().stage[0], ticks()[ticks().size() - 2].stage[0]);
    EXPECT_EQ(ticks().back().stage[1], ticks()[ticks().size() - 2].stage[1]);
    EXPECT_EQ(count_log_lines_containing("Smooth CLF sync speed"), 1);
    EXPECT_EQ(count_log_lines_containing(c.speed_line), 1) << c.speed_line;
    const bool compares = c.selected_line[0] != '\0';
    EXPECT_EQ(count_log_lines_containing("Smooth CLF selected P"), compares ? 1 : 0);
    if (compares) {
        EXPECT_EQ(count_log_lines_containing(c.selected_line), 1) << c.selected_line;
        EXPECT_EQ(count_log_lines_containing(
                      "Smooth CLF - PLF 1:20 syncs in 200 seconds, PLS 1:50 syncs in 90 (CCT:0; target:50)"),
                  1);
    }
    EXPECT_EQ(clf_ram.cct, 0) << "the start point: stream 0 rests in stage 0, stream 1 in stage 2";
    const int target_at_start = clf_ram.sync_target;
    EXPECT_NEAR(target_at_start, seconds_of_day() % PLAN1_CYCLE, 1) << "the target is the base-time position";

    const size_t sync_start = ticks().size();
    ASSERT_TRUE(
        step_until([] { return clf_ram.sclf_state == ST_SCLF_PLAN_RUNNING; }, 10 * 60 * CALLS_PER_SECOND));
    const int sync_seconds = static_cast<int>(ticks().size() - sync_start) / CALLS_PER_SECOND;
    EXPECT_EQ(count_log_lines_containing("Smooth CLF synchronised at CCT:"), 1);
    EXPECT_EQ(count_log_lines_containing("State Change: ST_SCLF_SYNCHRONISING -> ST_SCLF_SYNCHRONISED"), 1);
    EXPECT_EQ(clf_ram.cpl, 1);
    EXPECT_NEAR(clf_ram.cct, seconds_of_day() % PLAN1_CYCLE, 1) << "at its base-time position";
    // The steps of the plan and of its target interleave: equality may come a step or two early.
    EXPECT_NEAR(sync_seconds, c.sync_seconds, 8);
    EXPECT_EQ(flag_record[FR_CLF_STATUS], 0);

    // Synchronised: the plan holds its 80 s cycle.
    const size_t synchronised = ticks().size();
    step(4 * PLAN1_CYCLE * CALLS_PER_SECOND);
    const std::vector<int> a = a_green_starts(synchronised);
    ASSERT_GE(a.size(), 3u);
    for (size_t k = 1; k < a.size(); ++k) {
        EXPECT_EQ(a[k] - a[k - 1], PLAN1_CYCLE * CALLS_PER_SECOND) << "cycle " << k;
    }
    EXPECT_TRUE(streams_in(MODE_CLF));
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Factors, SmoothPlanChangeTest, ::testing::ValuesIn(FACTOR_CASES),
                         [](const ::testing::TestParamInfo<factor_case>& info) { return info.param.name; });

// While synchronising, a fast plan runs its steps faster than the clock: over 20 s it advances
// 25 steps (PLF 20: 1.25 steps a second), while its target advances 20.
TEST_F(SmoothClfScenarioTest, FastPlanRunsAQuarterFasterWhileSynchronising) {
    ASSERT_NO_FATAL_FAILURE(
        start_at(at(8, 14, 0), std::string(PLAN1_AT_0815) + "PLAN_FAST_FACTOR 0 20 0*14\n"));
    ASSERT_TRUE(
        step_until([] { return clf_ram.sclf_state == ST_SCLF_SYNCHRONISING; }, 3 * 60 * CALLS_PER_SECOND));
    const int gap = ((clf_ram.sync_target - clf_ram.cct) % PLAN1_CYCLE + PLAN1_CYCLE) % PLAN1_CYCLE;
    ASSERT_GE(gap, 10) << "the start point (step 0) lies far enough behind the target to measure";
    const int cct = clf_ram.cct;
    const int target = clf_ram.sync_target;
    step(20 * CALLS_PER_SECOND);
    ASSERT_EQ(clf_ram.sclf_state, ST_SCLF_SYNCHRONISING);
    EXPECT_NEAR((clf_ram.cct - cct + PLAN1_CYCLE) % PLAN1_CYCLE, 25, 1);
    EXPECT_NEAR((clf_ram.sync_target - target + PLAN1_CYCLE) % PLAN1_CYCLE, 20, 1);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A plan with a factor needs base-time CLF: without it, smooth CLF is reported once, raises
// fault indication 20 and is ignored, so the plan change waits for plan 0's exit point (its cycle
// start) as a plain change does.
TEST_F(SmoothClfScenarioTest, WithoutBaseTimeSmoothClfIsReportedAndPlansChangePlainly) {
    ASSERT_NO_FATAL_FAILURE(
        start_at(at(8, 14, 0), std::string(PLAN1_AT_0815) + "FACTAB@5 0\nPLAN_FAST_FACTOR 20 20 0*14\n"));
    EXPECT_EQ(count_log_lines_containing("Smooth CLF requested but not available. Requires base-time CLF."),
              1);
    EXPECT_EQ(fault_indication_bytes[20], 1);
    ASSERT_TRUE(step_until([] { return REQPLN == 1; }, 100 * CALLS_PER_SECOND));
    step(CALLS_PER_SECOND);
    EXPECT_EQ(clf_ram.cpl, 0) << "plan 0 runs on to its exit point";
    EXPECT_EQ(clf_ram.exit_state, CLF_TIMER_RUNNING);
    ASSERT_TRUE(step_until([] { return clf_ram.cpl == 1; }, 61 * CALLS_PER_SECOND));
    EXPECT_EQ(controller_clock.second, 0) << "plan 0's cycle start";
    EXPECT_EQ(clf_ram.sclf_state, ST_SCLF_SMOOTH_CLF_DISABLED);
    EXPECT_EQ(count_log_lines_containing("Smooth CLF requested but not available."), 1) << "reported once";
    EXPECT_EQ(count_log_lines_containing("Event EV_SCLF"), 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A smooth plan requested with no plan running is introduced by a start-point search with CLF
// held off, then synchronises; the timetable's cancel at 09:30 ends it at its exit point (its
// cycle start), the streams leave CLF and smooth CLF waits with no plan.
TEST_F(SmoothClfScenarioTest, SmoothPlanIsIntroducedThenEndsAtItsExitPoint) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(9, 27, 0), "PLAN_FAST_FACTOR 20 20 0*14\n"));
    EXPECT_EQ(count_log_lines_containing("State Change: ST_SCLF_NO_PLAN -> ST_SCLF_INTRO_SP_SEARCH"), 1);
    ASSERT_TRUE(
        step_until([] { return clf_ram.sclf_state == ST_SCLF_PLAN_RUNNING; }, 3 * 60 * CALLS_PER_SECOND));
    EXPECT_TRUE(streams_in(MODE_CLF));
    EXPECT_EQ(clf_ram.cct, seconds_of_day() % 60);

    ASSERT_TRUE(
        step_until([] { return seconds_of_day() == 9 * 3600 + 30 * 60 + 1; }, 4 * 60 * CALLS_PER_SECOND));
    EXPECT_EQ(count_log_lines_containing("Event EV_SCLF_TERMINATE_PLAN (arg=0)"), 1);
    EXPECT_EQ(clf_ram.sclf_state, ST_SCLF_NO_PLAN) << "09:30:00 is plan 0's exit point";
    ASSERT_TRUE(step_until([] { return streams_in(MODE_VA); }, 70 * CALLS_PER_SECOND));
    EXPECT_NE(clf_status_get() & CLF_STATUS_HELD_OFF, 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
