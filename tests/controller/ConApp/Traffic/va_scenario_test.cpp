// The example junction run vehicle actuated by the whole firmware pair: demands latched from the
// detectors, the primary's right of way clearing them, maximum green and gap-out ending a phase,
// the terminations the primary reports driving revertive demands, and a stream that the primary
// part-times taken into part time by mode selection.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConPrim/Data/prim_link.h"
#include "support/config_files.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr uint32_t PHASE_A = 0x1;
constexpr uint32_t PHASE_B = 0x2;
constexpr uint32_t PHASE_C = 0x4;
constexpr int C = 2;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;
constexpr int CALLS_PER_SECOND = 5;
constexpr uint8_t STARTUP_FAILED_TO_PART_TIME = 7;
constexpr int FR_SEQUENCE_REQUEST = 590;  // the application's flash request per stream, for the primary

uint32_t latched_phases() {
    return fr_word(FR_LATCHED_DEMANDS);
}

uint32_t terminating_phases() {
    return fr_word(FR_TERMINATING_PHASES);  // ENG 36, from the primary's reply
}

uint32_t phases_at_row() {
    return fr_word(FR_PHASES_AT_ROW);
}

uint32_t max_green_running() {
    return timer_flag_mask(TIMER_MAX_GREEN, 0xFFFFFFFFu, TIMER_RUNNING);
}

class VaScenarioTest : public ScenarioTest {
  protected:
    // The example started; its stream runs VA with A at right of way past A's minimum green.
    void start_va(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", extra));
        ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
        step(MINTME[0] * CALLS_PER_SECOND);
        ASSERT_EQ(stream_stage_at_row[0], 0);
        ASSERT_EQ(phases_at_row(), PHASE_A);
    }

    // Holds A's detector until A's maximum green runs out with B demanded; the call count from
    // the start of A's maximum timer to the primary's report that A began to terminate (and in
    // max_out_call_ the count to the expiry of the maximum timer).
    int max_out_a() {
        set_input(DETECTOR_A, true);
        step(3);
        EXPECT_NE(phase_requests_ram.extension_held_phases & PHASE_A, 0u);
        EXPECT_EQ(max_green_running() & PHASE_A, 0u) << "no opposing demand, no maximum timer";
        set_input(DETECTOR_B, true);
        if (!step_until([] { return (max_green_running() & PHASE_A) != 0; }, 3)) {
            ADD_FAILURE() << "the opposing demand started no maximum timer";
            return -1;
        }
        set_input(DETECTOR_B, false);
        int calls = 1;  // the call that started the timer, which takes its first tick at once
        while ((terminating_phases() & PHASE_A) == 0 && calls < 400) {
            EXPECT_EQ(phases_at_row() & PHASE_A, PHASE_A) << "after " << calls << " calls";
            step();
            ++calls;
            if (max_out_call_ < 0 && (phase_requests_ram.max_out_phases & PHASE_A) != 0) {
                max_out_call_ = calls;
            }
        }
        return calls;
    }

    int max_out_call_ = -1;
};

TEST_F(VaScenarioTest, DetectorBecomesLatchedDemandPhaseRequestAndVaRequest) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    EXPECT_EQ(mode_masks[MODE_VA][0].phases & PHASE_B, 0u);
    set_input(DETECTOR_B, true);
    ASSERT_TRUE(step_until([] { return (latched_phases() & PHASE_B) != 0; }, 5));
    set_input(DETECTOR_B, false);
    EXPECT_NE(phase_requests_ram.phase_stage_demands[0] & PHASE_B, 0u);  // ENG 100
    EXPECT_NE(mode_masks[MODE_VA][0].phases & PHASE_B, 0u);              // the request set
    EXPECT_NE(mode_masks[MODE_VA][1].phases & PHASE_B, 0u);              // and the demand set
    // The primary serves it: B gets right of way, and its latch clears.
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_B) != 0; }, 20 * CALLS_PER_SECOND));
    EXPECT_EQ(stream_stage_at_row[0], 1);
    step();
    EXPECT_EQ(latched_phases() & PHASE_B, 0u);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(VaScenarioTest, TheLatchClearsAtRightOfWayAndTheStreamReturnsToItsArtificialStage) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    set_input(PUSH_BUTTON_C, true);
    ASSERT_TRUE(step_until([] { return (latched_phases() & PHASE_C) != 0; }, 5));
    set_input(PUSH_BUTTON_C, false);
    // The latch holds through A's amber and the intergreen until C has right of way.
    ASSERT_TRUE(step_until([] { return (phases_at_row() & PHASE_C) != 0; }, 20 * CALLS_PER_SECOND));
    EXPECT_EQ(stream_stage_at_row[0], 2);
    step();
    EXPECT_EQ(latched_phases() & PHASE_C, 0u);
    EXPECT_EQ(phase_requests_ram.phase_stage_demands[0] & PHASE_C, 0u);
    // With no demand left the stream goes back to its artificial stage (A).
    EXPECT_TRUE(step_until([] { return stream_stage_at_row[0] == 0; }, 30 * CALLS_PER_SECOND));
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(VaScenarioTest, ContinuousExtensionHoldsThePhaseUntilMaxOutAtTheMaximumGreenTime) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    const int calls = max_out_a();
    // The maximum timer expires after MAXTME; the primary ends A on the next request and reports
    // its termination with the reply.
    EXPECT_EQ(max_out_call_, MAXTME[0] * CALLS_PER_SECOND);
    EXPECT_GE(calls, max_out_call_);
    EXPECT_LE(calls, max_out_call_ + 2);
    EXPECT_NE(phase_requests_ram.max_out_phases & PHASE_A, 0u);
    EXPECT_NE(phase_requests_ram.revertive_extended & PHASE_A, 0u);  // ENG 125: ended extended
    EXPECT_EQ(phase_requests_ram.revertive_gapped & PHASE_A, 0u);
    step();
    EXPECT_EQ(max_green_running() & PHASE_A, 0u) << "a terminating phase's maximum timer stops";
    EXPECT_TRUE(step_until([] { return stream_stage_at_row[0] == 1; }, 10 * CALLS_PER_SECOND));
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(VaScenarioTest, PhaseGapsOutWhenTheDetectorClears) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    set_input(DETECTOR_A, true);
    step(3);
    set_input(DETECTOR_A, false);
    set_input(DETECTOR_B, true);
    step(2);
    set_input(DETECTOR_B, false);
    // A's 2 s extension runs out long before its maximum green.
    int calls = 0;
    while ((terminating_phases() & PHASE_A) == 0 && calls < 100) {
        step();
        ++calls;
    }
    EXPECT_LE(calls, 2 * CALLS_PER_SECOND + 2);
    EXPECT_EQ(phase_requests_ram.max_out_phases & PHASE_A, 0u);
    EXPECT_NE(phase_requests_ram.revertive_gapped & PHASE_A, 0u);  // ENG 126: ended gapped out
    EXPECT_EQ(phase_requests_ram.revertive_extended & PHASE_A, 0u);
    EXPECT_TRUE(step_until([] { return stream_stage_at_row[0] == 1; }, 10 * CALLS_PER_SECOND));
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A phase that ends while still extended demands its REVFAZ phases: with A's entry naming C, the
// pedestrian phase is served after A's max-out though nobody pressed its button.
struct RevertiveCase {
    const char* name;
    const char* extra;
    bool c_served;
};

class VaRevertiveTest : public VaScenarioTest, public ::testing::WithParamInterface<RevertiveCase> {};

TEST_P(VaRevertiveTest, RevertiveDemandIsServedAfterItsPhaseTerminates) {
    ASSERT_NO_FATAL_FAILURE(start_va(GetParam().extra));
    ASSERT_GT(max_out_a(), 0);
    EXPECT_EQ((latched_phases() & PHASE_C) != 0, GetParam().c_served);
    set_input(DETECTOR_A, false);
    const int from = static_cast<int>(ticks_.size());
    step(60 * CALLS_PER_SECOND);
    int greens_of_c = 0;
    for (size_t i = static_cast<size_t>(from) + 1; i < ticks_.size(); ++i) {
        greens_of_c += steady_green(ticks_[i], C) && !steady_green(ticks_[i - 1], C) ? 1 : 0;
    }
    EXPECT_EQ(greens_of_c, GetParam().c_served ? 1 : 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

const RevertiveCase REVERTIVE_CASES[] = {
    {"REVFAZ_A_demands_C", "REVFAZ u32:0x4 u32:0x0 u32:0x0", true},
    {"no_revertive_phases", "", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, VaRevertiveTest, ::testing::ValuesIn(REVERTIVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The primary fails a stream to part time (its start-up state 7) while the application asks it to
// flash the stream; mode selection then runs the stream in part time (mode 7) with no VA demands
// sent, and the stream starts up again once the request ends.
TEST_F(VaScenarioTest, AStreamThePrimaryPartTimesRunsModeSeven) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    set_input(PUSH_BUTTON_C, true);
    step(2);
    set_input(PUSH_BUTTON_C, false);
    flag_record[FR_SEQUENCE_REQUEST] = 0x01;
    ASSERT_TRUE(step_until([] { return prim_stream_startup_state[0] == STARTUP_FAILED_TO_PART_TIME; }, 5));
    step();
    for (int i = 0; i < 10 * CALLS_PER_SECOND; ++i) {
        ASSERT_EQ(stream_mode[0], MODE_PT) << "call " << i;
        ASSERT_EQ(p2a_block[P2A_STARTUP_STATE], STARTUP_FAILED_TO_PART_TIME) << "call " << i;
        ASSERT_EQ(mode_masks[MODE_VA][0].phases & PHASE_C, PHASE_C) << "VA still has C's demand";
        ASSERT_EQ(active_mode_masks[0].phases & PHASE_C, 0u) << "but the stream sends part time's masks";
        step();
    }
    EXPECT_GE(find_log_line("Stream 0 forced to part-time mode"), 0);
    EXPECT_GE(find_log_line("[SUPT] Stream 0 in 'fail to part-time'"), 0);

    flag_record[FR_SEQUENCE_REQUEST] = 0;
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_SUP; }, 5));
    EXPECT_GE(find_log_line("Stream 0 forced to start-up mode"), 0);
    EXPECT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 60 * CALLS_PER_SECOND));
}

struct WatchdogCase {
    const char* name;
    const char* extra;
    // Speed assessment configured without its facility bit is a configuration fault of its own, so
    // that case is not held to an error-free log.
    bool error_free;
};

class VaWatchdogTest : public VaScenarioTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(VaWatchdogTest, TenMinutesWithTrafficLogNoRoutineCountError) {
    ASSERT_NO_FATAL_FAILURE(start_va(GetParam().extra));
    const int started = find_log_line("I/O Card system started");
    ASSERT_GE(started, 0);
    // Ten minutes of traffic: each detector and the push button in turn every few seconds.
    const int lines[] = {DETECTOR_A, DETECTOR_B, PUSH_BUTTON_C};
    for (int i = 0; i < 3000; ++i) {
        set_input(lines[(i / 40) % 3], i % 40 < 6);
        step();
    }
    EXPECT_EQ(count_log_lines_containing("200ms routine count error"), 0);
    EXPECT_EQ(count_log_lines_containing("Watchdog error"), 0);
    EXPECT_EQ(count_log_lines_containing("stuck at red"), 0);
    if (GetParam().error_free) {
        EXPECT_EQ(first_error_text(static_cast<size_t>(started)), "");
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

const WatchdogCase WATCHDOG_CASES[] = {
    {"SDSALL_0", "", true},
    {"SDSALL_1_FACTAB25_1", "SDSALL 1\nFACTAB@25 1", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, VaWatchdogTest, ::testing::ValuesIn(WATCHDOG_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
