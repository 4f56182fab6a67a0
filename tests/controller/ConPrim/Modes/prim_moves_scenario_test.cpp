// The example junction through the whole firmware: VA on the application, a detector demand for
// B, and the primary moving the stream from the stage with A to the stage with B. Lamp sequencing
// is not built, so the lamp-sequencing stand-in gives the phases their classes between calls;
// the test checks what the move modules report, in the primary's reply and in the application.
#include <string>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"
#include "support/prim_moves_fixture.h"

using namespace fwtest;

namespace {

constexpr int LINE_A = 0;
constexpr int LINE_B = 1;

void set_line(int line, bool on) {
    const auto bit = static_cast<uint8_t>(1u << (line % 8));
    io_port_image[line / 8] =
        static_cast<uint8_t>(on ? io_port_image[line / 8] | bit : io_port_image[line / 8] & ~bit);
}

void cycle() {
    firmware_run_200ms(0);
    lamp_sequencing_stand_in();
}

class PrimMovesScenarioTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        app_ram_clear();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
        set_clock_from_pc();
        firmware_run_200ms(1);
        // Stage 0 (A) at right of way once the stand-in completes the start-up.
        p2a_block[PS_CLASS + 0] = CLASS_ROW;
        p2a_block[PS_CLASS + 1] = CLASS_STOPPED;
        p2a_block[PS_CLASS + 2] = CLASS_STOPPED;
        for (int i = 0; i < 60; ++i) {
            cycle();
        }
    }
};

TEST_F(PrimMovesScenarioTest, DetectorDemandForBMovesTheStreamFromAToB) {
    ASSERT_EQ(stream_mode[0], MODE_VA);
    ASSERT_EQ(p2a_block[PS_STREAM_MODE], MODE_VA);
    ASSERT_EQ(p2a_block[PS_CURRENT_STAGE], 0);
    ASSERT_EQ(stream_stage_at_row[0], 0);

    set_line(LINE_B, true);
    bool moving_seen = false;
    int calls = 0;
    while (p2a_block[PS_CURRENT_STAGE] != 1 && calls < 300) {
        cycle();
        ++calls;
        if (p2a_block[PS_CURRENT_STAGE] == PRIM_MOVE_RUNNING) {
            moving_seen = true;
            EXPECT_EQ(p2a_block[PS_FROM_STAGE], 0);
            EXPECT_EQ(p2a_block[PS_TO_STAGE], 1);
        }
    }
    set_line(LINE_B, false);
    ASSERT_EQ(p2a_block[PS_CURRENT_STAGE], 1) << "after " << calls << " calls";
    EXPECT_TRUE(moving_seen);
    EXPECT_NE(p2a_word(PS_LATCHED_TERMINATIONS) & MOVES_PHASE_A, 0u);
    EXPECT_EQ(p2a_word(PS_ROW_STAGES), 0x2u);
    EXPECT_EQ(p2a_word(PS_ROW_PHASES), MOVES_PHASE_B);
    // The application takes the primary's stages in the next reply.
    cycle();
    EXPECT_EQ(stream_stage_at_row[0], 1);
    EXPECT_EQ(stream_current_stage[0], 1);
    EXPECT_EQ(fr_word(FR_STAGES_AT_ROW), 0x2u);
    EXPECT_EQ(fr_word(FR_PHASES_AT_ROW), MOVES_PHASE_B);
}

TEST_F(PrimMovesScenarioTest, HealthyRunLogsNoWarningOrError) {
    const size_t from = read_log().size();
    int stages_reached = 0;
    for (int i = 0; i < 3000; ++i) {
        // Traffic on both approaches: A and B detectors in turns of 12 s.
        set_line(LINE_A, (i / 60) % 2 == 0);
        set_line(LINE_B, (i / 60) % 2 == 1);
        const uint8_t before = p2a_block[PS_CURRENT_STAGE];
        cycle();
        if (p2a_block[PS_CURRENT_STAGE] != before && p2a_block[PS_CURRENT_STAGE] < 3) {
            ++stages_reached;
        }
    }
    const auto lines = read_log();
    for (size_t i = from; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find(" W("), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find(" E("), std::string::npos) << lines[i];
    }
    EXPECT_GE(stages_reached, 20);  // the stream kept moving between A and B
    EXPECT_EQ(prim_last_200ms_step_count, 15);
}

}  // namespace
