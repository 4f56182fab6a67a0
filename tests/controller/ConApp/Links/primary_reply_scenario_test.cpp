// The application's processing of the primary's reply on the example junction, both processors
// and the real link: the movement words and the per-stream and per-phase state follow what the
// primary reports, the primary's signal power changes reach the rolling log, and the stream information trace
// follows the streams.
#include <cstring>
#include <functional>
#include <string>

#include "ConApp/Handset/eng_words.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;
constexpr int PHASES = 3;
constexpr int CALLS_PER_SECOND = 5;

uint32_t block_word(int offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(p2a_block[offset + i]) << (8 * i);
    }
    return v;
}

uint32_t eng_value(int n) {
    const eng_word w = eng_word_get(static_cast<uint32_t>(n));
    uint32_t v = 0;
    std::memcpy(&v, w.address, sizeof v);
    return v;
}

struct WordCase {
    int eng;
    int offset;
    bool active;  // the primary reports it non-zero at some reply of a run with traffic
};

// A selection of the words kept by ENG number, phase and stage words among them.
const WordCase WORDS[] = {
    {33, P2A_PHASES_AT_ROW, true},
    {10, 24, true},
    {154, 28, true},
    {16, 80, true},
    {17, 88, true},
    {251, 120, true},
    {243, 124, true},
    {124, 32, false},
    {15, 96, false},
    {12, 108, false},
    {14, 112, false},
    {13, 116, false},
    {244, 132, false},
    {246, 136, false},
    {215, P2A_LMUINH, false},
    {240, P2A_INHIBITED_STAGES, false},
    {313, 180, false},
    {339, 188, false},
};

class PrimaryReplyTest : public ScenarioTest {
  protected:
    // Runs the example with traffic; after every call, check() compares.
    void run_with_traffic(int calls, const std::function<void()>& check) {
        for (int call = 0; call < calls; ++call) {
            set_input(DETECTOR_B, call % 200 >= 20 && call % 200 < 22);
            set_input(PUSH_BUTTON_C, call % 200 >= 100 && call % 200 < 102);
            set_input(DETECTOR_A, call % 200 >= 150 && call % 200 < 170);
            step();
            check();
            if (HasFatalFailure()) {
                return;
            }
        }
    }
};

TEST_F(PrimaryReplyTest, MovementWordsAndStreamStateFollowThePrimary) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    // The active words must be seen non-zero at some call, so the comparison cannot pass on zeros.
    bool seen[sizeof WORDS / sizeof WORDS[0]] = {};
    int moves = 0;
    int timers_running = 0;
    run_with_traffic(600, [&] {
        for (size_t k = 0; k < sizeof WORDS / sizeof WORDS[0]; ++k) {
            const uint32_t primary = block_word(WORDS[k].offset);
            ASSERT_EQ(eng_value(WORDS[k].eng), primary) << "ENG " << WORDS[k].eng;
            seen[k] = seen[k] || primary != 0;
        }
        ASSERT_EQ(stream_stage_at_row[0], p2a_block[P2A_CURRENT_STAGE]);  // ENG 105
        ASSERT_EQ(stream_current_stage[0], p2a_block[P2A_TO_STAGE]);      // ENG 104
        ASSERT_EQ(prim_stream_startup_state[0], p2a_block[P2A_STARTUP_STATE]);
        ASSERT_EQ(primary_reply_ram.from_stage[0], p2a_block[P2A_FROM_STAGE]);
        ASSERT_EQ(primary_reply_ram.candidate_stage[0], p2a_block[P2A_CANDIDATE_STAGE]);  // ENG 18
        moves += stream_stage_at_row[0] >= 32 ? 1 : 0;
        for (int p = 0; p < PHASES; ++p) {
            ASSERT_EQ(primary_reply_ram.output_codes[p], p2a_block[P2A_PHASE_OUTPUT_CODE + p]);  // ENG 108
            ASSERT_EQ(flag_record[FR_PHASE_BYTES + p], p2a_block[P2A_PHASE_CLASS + p]);          // ENG 35
            // The primary's timers of the movement implementation, copied as counts and flags.
            for (int k = 0; k < 5; ++k) {
                static const uint8_t types[5] = {0, 3, 4, 5, 6};
                const int at = P2A_TIMER_SNAPSHOT + 64 * k + p;
                ASSERT_EQ(timer_counts[TMRMAP[types[k]] + p], p2a_block[at]) << "type " << int{types[k]};
                ASSERT_EQ(timer_flags[TMRMAP[types[k]] + p], p2a_block[at + 32]) << "type " << int{types[k]};
                timers_running += (p2a_block[at + 32] & TIMER_RUNNING) != 0 ? 1 : 0;
            }
        }
    });
    for (size_t k = 0; k < sizeof WORDS / sizeof WORDS[0]; ++k) {
        if (WORDS[k].active) {
            EXPECT_TRUE(seen[k]) << "ENG " << WORDS[k].eng << " was always 0";
        }
    }
    EXPECT_GT(moves, 0);
    EXPECT_GT(timers_running, 0);
}

// The primary reports the signal power with its lamp supply: a sagging supply that is switched
// off is signal power lost, its return signal power available, each with its rolling-log record.
TEST_F(PrimaryReplyTest, SignalPowerChangesWriteTheRollingLog) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example",
                                           "low_supply.bri_volts 200\nlow_supply.bri_hyst 10\n"
                                           "low_supply.off_cycles 25\nlow_supply.on_time 2\n"
                                           "low_supply.switch_off 1"));
    step(10);
    EXPECT_EQ(p2a_block[P2A_SIGNAL_POWER], 1);
    EXPECT_EQ(count_log_lines_containing("Signal power available"), 1) << "the power coming up at the start";
    EXPECT_EQ(count_log_lines_containing("Signal power lost"), 0);
    const int power_on_at_start = count_log_lines_containing("Power On");

    PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 1);
    ASSERT_TRUE(step_until([] { return p2a_block[P2A_SIGNAL_POWER] == 0; }, 20));
    step(2);
    EXPECT_EQ(count_log_lines_containing("Signal power lost"), 1);
    EXPECT_EQ(count_log_lines_containing("Power Off"), 1);

    PHP_Sim_set_failure(PHP_SIM_LOW_SUPPLY, 0);
    ASSERT_TRUE(step_until([] { return p2a_block[P2A_SIGNAL_POWER] == 1; }, 40));
    step(2);
    EXPECT_EQ(count_log_lines_containing("Signal power available"), 2);
    EXPECT_EQ(count_log_lines_containing("Signal power lost"), 1);
    EXPECT_EQ(count_log_lines_containing("Power On"), power_on_at_start + 1);
    step(300);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(PrimaryReplyTest, StreamInformationTraceFollowsModesStagesAndRightOfWay) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    EXPECT_GE(find_log_line("[SUPT] Stream 0 starting"), 0);
    EXPECT_GE(find_log_line("[SUPT] Stream 0 start-up complete"), 0);
    const int lines_before = count_log_lines_containing("Stream mode and stage");
    set_input(DETECTOR_B, true);
    step(2);
    set_input(DETECTOR_B, false);
    ASSERT_TRUE(step_until([] { return stream_stage_at_row[0] == 1; }, 20 * CALLS_PER_SECOND));
    step();
    EXPECT_GT(count_log_lines_containing("Stream mode and stage"), lines_before);
    EXPECT_GE(find_log_line("VA 0-1"), 0) << "the move from stage 0 to stage 1";
    EXPECT_GE(find_log_line(" -B- Phases at ROW (Green)"), 0);
    EXPECT_GE(find_log_line(" A-C Phases at no ROW (Red)"), 0);
    EXPECT_GE(find_log_line("Phases demands (FAZDEM for MovAss)"), 0);
    // A quiet stream logs no mode and stage line.
    const int quiet = count_log_lines_containing("Stream mode and stage");
    step(10);
    EXPECT_EQ(count_log_lines_containing("Stream mode and stage"), quiet);
}

}  // namespace
