// The example junction run vehicle actuated, with the primary's reply from the test double.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/phase_requests.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"
#include "support/primary_double.h"

using namespace fwtest;

namespace {

constexpr uint32_t PHASE_A = 0x1;
constexpr uint32_t PHASE_B = 0x2;
constexpr uint32_t PHASE_C = 0x4;
constexpr int LINE_A = 0;  // detector of phase A
constexpr int LINE_B = 1;  // detector of phase B
constexpr int LINE_C = 2;  // push button of phase C
constexpr int CALLS_PER_SECOND = 5;

void set_line(int line, bool on) {
    if (on) {
        io_port_image[line / 8] = static_cast<uint8_t>(io_port_image[line / 8] | (1u << (line % 8)));
    } else {
        io_port_image[line / 8] = static_cast<uint8_t>(io_port_image[line / 8] & ~(1u << (line % 8)));
    }
}

// Until mode selection is in, a stream that has no other mode runs VA once its start-up is
// complete, as the example's priority list asks; with mode selection in, the VA entry is only asked
// once more for what mode selection has already chosen.
void mode_selection_stand_in() {
    for (int s = 0; s < NUMGRP && s < STREAM_COUNT; ++s) {
        if ((stream_mode[s] == MODE_NONE || stream_mode[s] == MODE_VA) &&
            (streams_startup_complete >> s & 1u) != 0) {
            va_mode_entry();
            stream_mode[s] = MODE_VA;
        }
    }
}

void cycle() {
    firmware_run_200ms(0);
    mode_selection_stand_in();
    primary_double_step();
}

void cycles(int n) {
    for (int i = 0; i < n; ++i) {
        cycle();
    }
}

uint32_t latched_phases() {
    return fr_word(FR_LATCHED_DEMANDS);
}

uint32_t va_request_phases() {
    return mode_masks[MODE_VA][0].phases;
}

class VaScenarioTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        app_ram_clear();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
    }

    // The host's start, then the application's start (20 calls), the I/O card system's start and
    // the stream's start-up.
    void start() {
        primary_double_reset(30);
        set_clock_from_pc();
        firmware_run_200ms(1);
        cycles(40);
        ASSERT_GE(find_log_line("I/O Card system started"), 0);
        ASSERT_EQ(stream_mode[0], MODE_VA);
        ASSERT_EQ(stream_stage_at_row[0], 0);
    }

    // Runs until phase is latched (at most five calls); false when it never is.
    static bool run_until_latched(uint32_t phase) {
        for (int i = 0; i < 5; ++i) {
            cycle();
            if ((latched_phases() & phase) != 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(VaScenarioTest, DetectorBecomesLatchedDemandPhaseRequestAndVaRequest) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_line(LINE_B, true);
    EXPECT_EQ(va_request_phases() & PHASE_B, 0u);
    ASSERT_TRUE(run_until_latched(PHASE_B));
    set_line(LINE_B, false);
    EXPECT_NE(phase_requests_ram.phase_stage_demands[0] & PHASE_B, 0u);  // ENG 100
    EXPECT_NE(va_request_phases() & PHASE_B, 0u);
    EXPECT_NE(mode_masks[MODE_VA][1].phases & PHASE_B, 0u);  // the demand set too
}

TEST_F(VaScenarioTest, TheLatchClearsAtRightOfWay) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_line(LINE_C, true);  // the push button of the pedestrian phase
    ASSERT_TRUE(run_until_latched(PHASE_C));
    set_line(LINE_C, false);
    // The double gives C right of way with this call's masks; the next routine clears the latch.
    EXPECT_EQ(stream_stage_at_row[0], 2);
    cycle();
    EXPECT_EQ(latched_phases() & PHASE_C, 0u);
    EXPECT_EQ(phase_requests_ram.phase_stage_demands[0] & PHASE_C, 0u);
    // With no demand left the stream goes back to its artificial stage.
    cycle();
    EXPECT_EQ(stream_stage_at_row[0], 0);
}

TEST_F(VaScenarioTest, ContinuousExtensionHoldsThePhaseUntilMaxOutAtTheMaximumGreenTime) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_line(LINE_A, true);  // A's detector stays occupied: A is extended continuously
    cycles(3);
    ASSERT_NE(phase_requests_ram.extension_held_phases & PHASE_A, 0u);
    ASSERT_EQ(opposing_demand_phases(), 0u);  // no opposing demand: no maximum timer
    EXPECT_EQ(timer_flag_mask(TIMER_MAX_GREEN, 0xFFFFFFFFu, TIMER_RUNNING) & PHASE_A, 0u);

    set_line(LINE_B, true);
    int routines = 0;
    for (int i = 0; i < 2 && routines == 0; ++i) {
        cycle();
        if ((opposing_demand_phases() & PHASE_A) != 0) {
            routines = 1;
        }
    }
    ASSERT_EQ(routines, 1);
    set_line(LINE_B, false);
    while ((phase_requests_ram.max_out_phases & PHASE_A) == 0 && routines < 400) {
        ASSERT_EQ(stream_stage_at_row[0], 0) << "after " << routines << " routines";
        ASSERT_NE(mode_masks[MODE_VA][2].phases & PHASE_A, 0u);
        cycle();
        ++routines;
    }
    EXPECT_EQ(routines, MAXTME[0] * CALLS_PER_SECOND);
    EXPECT_NE(mode_masks[MODE_VA][3].phases & PHASE_A, 0u);  // termination set
    EXPECT_EQ(stream_stage_at_row[0], 1);                    // B got right of way
}

TEST_F(VaScenarioTest, PhaseGapsOutWhenTheDetectorClears) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_line(LINE_A, true);
    cycles(3);
    set_line(LINE_A, false);
    set_line(LINE_B, true);
    ASSERT_TRUE(run_until_latched(PHASE_B) || stream_stage_at_row[0] == 1);
    set_line(LINE_B, false);
    // A's 2 s extension runs out long before its maximum green.
    int routines = 0;
    while (stream_stage_at_row[0] == 0 && routines < 100) {
        cycle();
        ++routines;
    }
    EXPECT_EQ(stream_stage_at_row[0], 1);
    EXPECT_LE(routines, 2 * CALLS_PER_SECOND + 1);
    EXPECT_EQ(phase_requests_ram.max_out_phases & PHASE_A, 0u);
}

struct WatchdogCase {
    const char* name;
    uint8_t sdsall;
    uint8_t factab25;
    // Speed assessment configured without its facility bit is a configuration fault of its own, so
    // that case is not held to an error-free log.
    bool error_free;
};

class VaWatchdogTest : public VaScenarioTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(VaWatchdogTest, TenMinutesWithTrafficLogNoRoutineCountError) {
    SDSALL = GetParam().sdsall;
    FACTAB[25] = GetParam().factab25;
    jnc_say_checksums_compute();
    ASSERT_NO_FATAL_FAILURE(start());
    // Ten minutes of traffic: each detector and the push button in turn every few seconds.
    const int lines[] = {LINE_A, LINE_B, LINE_C};
    for (int i = 0; i < 3000; ++i) {
        const int line = lines[(i / 40) % 3];
        set_line(line, i % 40 < 6);
        cycle();
    }
    EXPECT_EQ(count_log_lines_containing("200ms routine count error"), 0);
    EXPECT_EQ(count_log_lines_containing("Watchdog error"), 0);
    EXPECT_EQ(count_log_lines_containing("stuck at red"), 0);
    if (GetParam().error_free) {
        EXPECT_EQ(first_error_text(static_cast<size_t>(find_log_line("I/O Card system started"))), "");
    }
}

const WatchdogCase WATCHDOG_CASES[] = {
    {"SDSALL_0", 0, 0, true},
    {"SDSALL_1_FACTAB25_0", 1, 0, false},
    {"SDSALL_1_FACTAB25_1", 1, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, VaWatchdogTest, ::testing::ValuesIn(WATCHDOG_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
