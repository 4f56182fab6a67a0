// The example junction through the whole firmware, lamps included: VA on the application, the
// start-up into the stage with A, a detector demand for B moving the stream to the stage with B
// (A's amber and red, B's red and amber and green after the intergreen), and a long run with
// traffic on both approaches checked every 200 ms against the conflict table, the minimum greens
// and the intergreens.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int PHASES = 3;
constexpr int LINE_A = 0;  // detector of A
constexpr int LINE_B = 1;  // detector of B
constexpr uint8_t MODE_VA = 2;
constexpr int CALLS_PER_SECOND = 5;

void set_line(int line, bool on) {
    const auto bit = static_cast<uint8_t>(1u << (line % 8));
    io_port_image[line / 8] =
        static_cast<uint8_t>(on ? io_port_image[line / 8] | bit : io_port_image[line / 8] & ~bit);
}

uint8_t output(int phase) {
    return p2a_block[P2A_PHASE_OUTPUT_CODE + phase];
}

// Every green the drive shows, in either half of a flash: both halves of the drive record, from
// which the lamps are lit.
uint32_t greens_driven() {
    return phdrv_record_a.green | phdrv_record_b.green;
}

// The phases whose green conflicts with another green driven at the same time, by FAZCON.
uint32_t conflicting_greens() {
    const uint32_t greens = greens_driven();
    uint32_t conflicts = 0;
    for (int p = 0; p < 32; ++p) {
        if (has_bit(greens, p) && (FAZCON[p] & greens) != 0) {
            conflicts |= bit_of(p);
        }
    }
    return conflicts;
}

class PrimMovesScenarioTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
        manual_panel_set_option(1);  // the manual panel window opens with its signals switch on
        start_like_host();
        // Start-up: A's red and amber, then its green; the application then runs VA in stage 0.
        int calls = 0;
        while (!(stream_mode[0] == MODE_VA && p2a_block[P2A_CURRENT_STAGE] == 0 &&
                 stream_stage_at_row[0] == 0) &&
               calls < 100) {
            run_calls(1);
            ++calls;
        }
        ASSERT_LT(calls, 100) << "the stream did not start up into stage 0";
        ASSERT_EQ(output(A), OUT_GREEN);
        ASSERT_EQ(output(B), OUT_RED);
        a_green_since_ = calls;  // at most this many calls ago
    }
    int a_green_since_ = 0;
};

TEST_F(PrimMovesScenarioTest, DetectorDemandForBMovesTheStreamFromAToB) {
    ASSERT_EQ(p2a_block[P2A_STREAM_MODE], MODE_VA);
    ASSERT_EQ(p2a_word(P2A_STAGES_AT_ROW), 0x1u);

    set_line(LINE_B, true);
    int a_amber = -1;
    int a_red = -1;
    int b_red_amber = -1;
    int b_green = -1;
    int a_green_calls = a_green_since_;
    bool moving_seen = false;
    int call = 0;
    for (; call < 300 && p2a_block[P2A_CURRENT_STAGE] != 1; ++call) {
        run_calls(1);
        ASSERT_EQ(conflicting_greens(), 0u) << "call " << call;
        if (output(A) == OUT_GREEN) {
            ++a_green_calls;
        }
        if (a_amber < 0 && output(A) == OUT_AMBER) {
            a_amber = call;
            // The termination is latched for the application until it sends it back.
            EXPECT_NE(p2a_word(P2A_LATCHED_TERMINATIONS) & bit_of(A), 0u);
        }
        if (a_red < 0 && a_amber >= 0 && output(A) == OUT_RED) {
            a_red = call;
        }
        if (b_red_amber < 0 && output(B) == (OUT_RED | OUT_AMBER)) {
            b_red_amber = call;
        }
        if (b_green < 0 && output(B) == OUT_GREEN) {
            b_green = call;
        }
        if (p2a_block[P2A_CURRENT_STAGE] == PRIM_MOVE_RUNNING) {
            moving_seen = true;
            EXPECT_EQ(p2a_block[P2A_FROM_STAGE], 0);
            EXPECT_EQ(p2a_block[P2A_TO_STAGE], 1);
            EXPECT_NE(output(B), OUT_GREEN) << "stage 1 is reached with B's green";
        }
    }
    set_line(LINE_B, false);
    ASSERT_EQ(p2a_block[P2A_CURRENT_STAGE], 1) << "after " << call << " calls";
    EXPECT_TRUE(moving_seen);
    // A keeps its minimum green, then shows amber for 3 s and red.
    ASSERT_GE(a_amber, 0);
    EXPECT_GE(a_green_calls, MINTME[A] * CALLS_PER_SECOND);
    EXPECT_EQ(a_red - a_amber, 3 * CALLS_PER_SECOND);
    // B: the intergreen A to B is 5 s from the end of A's green; its last 2 s are B's red and amber.
    const int intergreen = HS_INTERGREENS[A * 32 + B] * CALLS_PER_SECOND;
    EXPECT_EQ(b_green - a_amber, intergreen);
    EXPECT_EQ(b_green - b_red_amber, 2 * CALLS_PER_SECOND);
    EXPECT_EQ(output(A), OUT_RED);
    EXPECT_EQ(output(B), OUT_GREEN);
    EXPECT_EQ(p2a_word(P2A_STAGES_AT_ROW), 0x2u);
    EXPECT_EQ(p2a_word(P2A_PHASES_AT_ROW), bit_of(B));
    // The lamps follow: B's green and A's red on the drive.
    run_calls(1);
    EXPECT_TRUE(lamp_output_bit(B, 2));
    EXPECT_FALSE(lamp_output_bit(B, 0));
    EXPECT_TRUE(lamp_output_bit(A, 0));
    EXPECT_FALSE(lamp_output_bit(A, 2));
    // The application has taken the primary's stage.
    EXPECT_EQ(stream_stage_at_row[0], 1);
    EXPECT_EQ(stream_current_stage[0], 1);
    EXPECT_EQ(fr_word(FR_STAGES_AT_ROW), 0x2u);
    EXPECT_EQ(fr_word(FR_PHASES_AT_ROW), bit_of(B));
}

TEST_F(PrimMovesScenarioTest, HealthyRunWithTrafficOnBothApproaches) {
    const size_t from = read_log().size();
    int stages_reached = 0;
    // Per phase: whether it shows green, the call its green started and the call it ended.
    bool in_green[PHASES];
    int green_start[PHASES];
    int green_end[PHASES];
    for (int p = 0; p < PHASES; ++p) {
        in_green[p] = output(p) == OUT_GREEN;
        green_start[p] = in_green[p] ? -a_green_since_ : -1;
        green_end[p] = -1;
    }
    for (int call = 0; call < 3000; ++call) {
        // Traffic on both approaches: A and B detectors in turns of 12 s.
        set_line(LINE_A, (call / 60) % 2 == 1);
        set_line(LINE_B, (call / 60) % 2 == 0);
        const uint8_t before = p2a_block[P2A_CURRENT_STAGE];
        run_calls(1);
        ASSERT_EQ(conflicting_greens(), 0u) << "call " << call;
        ASSERT_EQ(prim_last_200ms_step_count, 15) << "call " << call;
        if (p2a_block[P2A_CURRENT_STAGE] != before && p2a_block[P2A_CURRENT_STAGE] < 3) {
            ++stages_reached;
        }
        for (int p = 0; p < PHASES; ++p) {
            const bool green = output(p) == OUT_GREEN;
            if (green && !in_green[p]) {
                // A new green: the intergreen from every phase whose green ended since p's last.
                for (int l = 0; l < PHASES; ++l) {
                    const uint8_t ig = HS_INTERGREENS[l * 32 + p];
                    if (l != p && ig < 200 && green_end[l] >= 0 && green_end[l] > green_start[p]) {
                        EXPECT_GE(call - green_end[l], ig * CALLS_PER_SECOND)
                            << "intergreen " << l << " to " << p << " at call " << call;
                    }
                }
                green_start[p] = call;
            } else if (!green && in_green[p]) {
                EXPECT_GE(call - green_start[p], MINTME[p] * CALLS_PER_SECOND)
                    << "minimum green of " << p << " at call " << call;
                green_end[p] = call;
            }
            in_green[p] = green;
        }
    }
    const auto lines = read_log();
    for (size_t i = from; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find(" W("), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find(" E("), std::string::npos) << lines[i];
    }
    EXPECT_GE(stages_reached, 20);  // the stream kept moving between A and B
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
}

}  // namespace
