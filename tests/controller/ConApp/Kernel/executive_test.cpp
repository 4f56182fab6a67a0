#include "ConApp/Kernel/executive.h"

#include <cstring>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/ram_clear_list.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_executive.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

const char* const RESTART_LINE = "+++ Emulation Restart +++++++++++++++++++++++++++++++++++++++";
const char* const STARTING_LINE = "+++ Application Starting +++++++++++++++++++++++++++++++++++++++";
const char* const STARTUP_COMPLETE = "Controller software start-up complete";

}  // namespace

TEST_F(FirmwareTest, FirstStartLogsHeaderThenEmulationRestart) {
    firmware_run_200ms(1);
    const auto lines = read_log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(72, '='));
    EXPECT_EQ(lines[1], "Tue Dec 15 06:37:15 2026 Logging started...");
    EXPECT_EQ(lines[2], std::string("Tue Dec 15 06:37:15 2026 N(CtlrMainControl): ") + RESTART_LINE);
    EXPECT_EQ(count_log_lines_containing("Application Starting"), 0);
}

// The power-up timing transfer is due on the 17th call counting the start call, and the
// application's routines start on the 20th, when start-up completes.
TEST_F(FirmwareTest, StartUpCountdownsFireOnCalls17And20) {
    firmware_run_200ms(1);
    run_calls(15);  // 16 calls
    EXPECT_EQ(timing_transfer_countdown, 1);
    run_calls(1);  // 17th call
    EXPECT_EQ(timing_transfer_countdown, 0);
    run_calls(2);  // 19 calls
    EXPECT_EQ(count_log_lines_containing(STARTUP_COMPLETE), 0);
    EXPECT_EQ(app_20ms_count_get(), 0) << "no application 20 ms routine before start-up completes";
    run_calls(1);  // 20th call
    EXPECT_EQ(count_log_lines_containing(STARTUP_COMPLETE), 1);
    EXPECT_EQ(app_20ms_count_get(), 10) << "all ten 20 ms steps of the 20th call run the application";
    run_calls(10);
    EXPECT_EQ(count_log_lines_containing(STARTUP_COMPLETE), 1);
    EXPECT_EQ(app_20ms_count_get(), 110);
}

TEST_F(FirmwareTest, EachCallRunsExactlyOnePrimary200msStep) {
    start_like_host();
    for (int i = 0; i < 25; ++i) {
        const uint8_t before = prim_200ms_count;
        firmware_run_200ms(0);
        EXPECT_EQ(static_cast<uint8_t>(prim_200ms_count - before), 1);
        EXPECT_EQ(last_prim_200ms_count, prim_200ms_count);
    }
}

// Every 200 ms module entry adds one to the routine count; the watchdog check at the end of each
// 200 ms step expects 32, with or without speed assessment configured (without it the executive
// adds the one itself), and clears the count.
TEST_F(FirmwareTest, A200msStepAddsThirtyTwoRoutineEntries) {
    struct Case {
        uint8_t sdsall;
        uint8_t factab25;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1, 1}}) {
        SCOPED_TRACE("SDSALL " + std::to_string(c.sdsall) + " FACTAB[25] " + std::to_string(c.factab25));
        SDSALL = c.sdsall;
        FACTAB[25] = c.factab25;
        firmware_run_200ms(1);
        run_calls(40);
        EXPECT_EQ(WD200C, 0) << "cleared by the watchdog check";
        EXPECT_EQ(count_log_lines_containing("routine count error"), 0);
        EXPECT_EQ(count_log_lines_containing("Watchdog error"), 0);
    }
    WD200C = 0;
    app_200ms_routine();
    WD200C = static_cast<uint8_t>(WD200C - 1);  // one module entry missed: the check sees 31
    app_200ms_background();
    EXPECT_EQ(count_log_lines_containing("200ms routine count error: WD200C = 31 COR200 = 32"), 1);
}

TEST_F(FirmwareTest, StartAfterApplicationStoppedKeepsPrimaryTimers) {
    start_like_host();
    run_calls(20);
    for (int i = 0; i < TIMER_COUNT; ++i) {
        timer_counts[i] = static_cast<uint8_t>(i * 7 + 1);
        timer_flags[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    // The primary keeps running its 200 ms modules through the start call; held timers are not
    // moved by its ticks, so only the start itself could change them.
    for (int i = TIMER_FIRST_PRIMARY; i < TIMER_COUNT; ++i) {
        timer_flags[i] |= TIMER_HELD;
    }
    uint8_t primary_counts[TIMER_COUNT - TIMER_FIRST_PRIMARY];
    uint8_t primary_flags[TIMER_COUNT - TIMER_FIRST_PRIMARY];
    std::memcpy(primary_counts, timer_counts + TIMER_FIRST_PRIMARY, sizeof primary_counts);
    std::memcpy(primary_flags, timer_flags + TIMER_FIRST_PRIMARY, sizeof primary_flags);

    app_stopped = 1;  // as the link supervision leaves it when the primary has taken control
    firmware_run_200ms(1);

    EXPECT_EQ(count_log_lines_containing(STARTING_LINE), 1);
    EXPECT_EQ(count_log_lines_containing(RESTART_LINE), 1) << "only the first start restarts the emulation";
    EXPECT_EQ(app_is_stopped(), 0u);
    EXPECT_EQ(std::memcmp(primary_counts, timer_counts + TIMER_FIRST_PRIMARY, sizeof primary_counts), 0);
    // Lamp sequencing sets or releases the hold of every type-88 intergreen timer each period; the
    // other flags are as they were.
    for (int i = TIMER_FIRST_PRIMARY; i < TIMER_COUNT; ++i) {
        const bool intergreen = i >= TMRMAP[88] && i < TMRMAP[89];
        const uint8_t ignore = intergreen ? TIMER_HELD : 0;
        ASSERT_EQ(primary_flags[i - TIMER_FIRST_PRIMARY] & ~ignore, timer_flags[i] & ~ignore)
            << "timer " << i;
    }
    for (int i = 0; i < TIMER_FIRST_PRIMARY; ++i) {
        ASSERT_EQ(timer_counts[i], 0) << "application timer " << i;
        ASSERT_EQ(timer_flags[i], 0) << "application timer " << i;
    }
}

TEST_F(FirmwareTest, RestartWhileRunningClearsAllTimersAndRestartsTheEmulation) {
    start_like_host();
    std::memset(timer_counts, 9, sizeof timer_counts);
    firmware_run_200ms(1);
    EXPECT_EQ(count_log_lines_containing(RESTART_LINE), 2);
    for (int i = 0; i < TIMER_COUNT; ++i) {
        ASSERT_EQ(timer_counts[i], 0) << "timer " << i;
    }
}

TEST_F(FirmwareTest, StoppedApplicationRunsNoApplicationRoutines) {
    start_like_host();
    run_calls(10);
    app_stopped = 1;
    const uint8_t count = app_20ms_count_get();
    run_calls(5);
    EXPECT_EQ(app_20ms_count_get(), count);
}

TEST_F(FirmwareTest, PreviousCycleCopiesFollowTheRightOfWayWords) {
    start_like_host();
    run_calls(10);
    for (int i = 0; i < FR_ROW_WORDS_SIZE; ++i) {
        flag_record[FR_PHASES_AT_ROW + i] = static_cast<uint8_t>(0x11 * (i + 1));
    }
    stream_stage_at_row[3] = 7;
    stream_current_stage[3] = 4;
    firmware_run_200ms(0);
    EXPECT_EQ(
        std::memcmp(flag_record + FR_PREV_PHASES_AT_ROW, flag_record + FR_PHASES_AT_ROW, FR_ROW_WORDS_SIZE),
        0);
    EXPECT_EQ(prev_stream_stage_at_row[3], 7);
    EXPECT_EQ(prev_stream_current_stage[3], 4);
}

// The TMA test hold: with the countdown run out and the signals off, the first routine's control
// modules and the copies are skipped and the background routine clears the routine count.
TEST_F(FirmwareTest, TmaHoldSkipsControlModulesAndClearsTheRoutineCount) {
    start_like_host();
    run_calls(10);
    executive_ram.tma_request = TMA_REQUEST;
    executive_ram.tma_countdown = 2;
    flag_record[FR_PHASES_AT_ROW] = 0x5A;
    run_calls(9);  // ten 200 ms steps counted down: one second off after five
    EXPECT_EQ(executive_ram.tma_countdown, 1);
    EXPECT_EQ(executive_ram.tma_elapsed, 1);
    EXPECT_EQ(executive_ram.tma_state, 0);
    run_calls(1);
    EXPECT_EQ(executive_ram.tma_countdown, 0);
    EXPECT_EQ(executive_ram.tma_state, TMA_HOLD);
    EXPECT_EQ(WD200C, 0);
    flag_record[FR_PHASES_AT_ROW] = 0xA5;
    run_calls(3);
    EXPECT_EQ(executive_ram.tma_state, TMA_HOLD);
    EXPECT_EQ(WD200C, 0);
    EXPECT_EQ(flag_record[FR_PREV_PHASES_AT_ROW], 0x5A) << "no previous-cycle copy while held";
}

// The panel's signals switch turned on reaches the panel conditions through the primary's status
// record; a pending TMA is then cancelled.
TEST_F(FirmwareTest, TmaIsCancelledWhenTheSignalsAreOn) {
    start_like_host();
    run_calls(10);
    manual_panel_set_option(1);
    for (int k = 0; k < 10 && (MANCND[2] & MANCND_SIGNALS_ON) == 0; ++k) {
        run_calls(1);
    }
    ASSERT_NE(MANCND[2] & MANCND_SIGNALS_ON, 0);
    const int before = count_log_lines_containing("E(CtlrModuleAct): TMA:252 cancelled - Signals on");
    executive_ram.tma_request = TMA_REQUEST;
    executive_ram.tma_countdown = 5;
    firmware_run_200ms(0);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(count_log_lines_containing("E(CtlrModuleAct): TMA:252 cancelled - Signals on"), 1);
    EXPECT_EQ(executive_ram.tma_request, 0);
    EXPECT_EQ(executive_ram.tma_countdown, 0);
    EXPECT_EQ(executive_ram.tma_state, 0);
}

TEST_F(FirmwareTest, FaultIndicationSetIgnoresIndexesPastTheTable) {
    fault_indication_set(21, 3);
    EXPECT_EQ(fault_indication_bytes[21], 3);
    uint8_t before[FAULT_INDICATION_COUNT];
    std::memcpy(before, fault_indication_bytes, sizeof before);
    fault_indication_set(22, 9);
    fault_indication_set(255, 9);
    EXPECT_EQ(std::memcmp(before, fault_indication_bytes, sizeof before), 0);
}

// Fault 62 reports whether any fault-indication output is on.
TEST_F(FirmwareTest, FaultIndicationUpdateSetsFault62FromTheOutputs) {
    start_like_host();
    run_calls(10);
    EXPECT_EQ(FLFLGS[62], 0);
    fault_indication_set(4, 1);
    firmware_run_200ms(0);
    EXPECT_EQ(FLFLGS[62], 255);
    EXPECT_EQ(FLFLGS_H[62], 255);
    fault_indication_set(4, 0);
    firmware_run_200ms(0);
    EXPECT_EQ(FLFLGS[62], 0);
}

// Ten application 20 ms routines without a status message sent: one reboot request, logged once.
TEST_F(FirmwareTest, LostStatusMessagesRequestOneReboot) {
    start_like_host();
    run_calls(10);
    app_reboot_request = 0;  // the status exchange may already have asked for one
    executive_ram.comms_check_count = 0;
    for (int i = 0; i < 30; ++i) {
        app_20ms_routine();
    }
    EXPECT_EQ(count_log_lines_containing("E(CtlrModuleAct): Lost SPI comms with Primary - reboot requested"),
              1);
    EXPECT_EQ(app_reboot_requested(), 1u);
}

TEST_F(FirmwareTest, StatusMessagesEveryStepKeepTheLinkHealthy) {
    start_like_host();
    run_calls(100);
    EXPECT_EQ(count_log_lines_containing("Lost SPI comms"), 0);
    EXPECT_EQ(executive_ram.wd20_count_error, 0) << "three 20 ms entries counted in every routine";
}

// The Level-3 button mimic: LEV=3 from the handset is accepted or refused by the door state and
// the configured window; an accepted press starts the press timer, which then runs out.
TEST_F(FirmwareTest, Lev3CommandIsJudgedByTheDoorAndTheWindow) {
    struct Case {
        const char* name;
        uint8_t window;
        uint8_t door_switch;
        uint16_t door_count;
        const char* line;
        bool pressed;
    };
    const Case cases[] = {
        {"no door check", 254, 0, 0, "Level-3 button press mimic from LEV=3", true},
        {"door never opened", 120, 0, 0, "LEV=3 rejected; door opening event not seen", false},
        {"door closed", 120, 1, 0, "LEV=3 rejected; door closed", false},
        {"door just opened", 120, 0, 1, "Level-3 button press mimic from LEV=3 (with door open)", true},
        {"too late", 120, 0, 6000, "LEV=3 rejected; too late after door opened", false},
        {"no time limit", 255, 0, 6000, "Level-3 button press mimic from LEV=3 (with door open)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firmware_run_200ms(1);
        run_calls(25);
        MP_LV3_CFG[1] = c.window;
        DOORSW1_conf = c.door_switch;
        executive_ram.door_count = c.door_count;
        const int before = count_log_lines_containing(c.line);
        l3_lev3_command();
        app_20ms_routine();
        EXPECT_EQ(count_log_lines_containing(c.line), before + 1);
        EXPECT_EQ(executive_ram.lev3_pending, 0);
        if (c.pressed) {
            EXPECT_EQ(l3_press_timer, 2u);
        } else {
            EXPECT_EQ(l3_press_timer, 0u);
        }
        DOORSW1_conf = 0;
    }
}

TEST_F(FirmwareTest, PressTimerRunsOutAfterAboutTwoSeconds) {
    start_like_host();
    run_calls(10);
    MP_LV3_CFG[1] = 254;
    l3_lev3_command();
    app_20ms_routine();
    ASSERT_EQ(l3_press_timer, 2u);
    for (int i = 0; i < 97; ++i) {
        app_20ms_routine();
    }
    EXPECT_EQ(l3_press_timer, 99u) << "still a recent press";
    app_20ms_routine();
    EXPECT_EQ(l3_press_timer, 100u) << "no longer a recent press";
}

TEST_F(FirmwareTest, LampTestInsideItsWindowIsOnePressPerHold) {
    start_like_host();
    run_calls(10);
    MP_LV3_CFG[0] = 10;  // 10 s window after the access request
    l3_access_request();
    MANCND[2] = 0x10;
    for (int i = 0; i < 20; ++i) {
        app_20ms_routine();
    }
    EXPECT_EQ(
        count_log_lines_containing("N(CtlrModuleAct): Level-3 button press mimic from Lamp Test button"), 1);
    EXPECT_GT(l3_press_timer, 0u);
    MANCND[2] = 0;
    app_20ms_routine();
    MANCND[2] = 0x10;
    app_20ms_routine();
    EXPECT_EQ(count_log_lines_containing("Level-3 button press mimic from Lamp Test button"), 2)
        << "a new press";
    EXPECT_EQ(l3_press_timer, 2u);
}

TEST_F(FirmwareTest, LampTestOutsideItsWindowIsNoPress) {
    start_like_host();
    run_calls(10);
    MP_LV3_CFG[0] = 1;  // 1 s: 50 routines
    l3_access_request();
    for (int i = 0; i < 60; ++i) {
        app_20ms_routine();
    }
    MANCND[2] = 0x10;
    app_20ms_routine();
    EXPECT_EQ(count_log_lines_containing("Lamp Test button"), 0);
    EXPECT_EQ(l3_press_timer, 0u);
}

// The RAM clear of every start zeroes the application's working data and leaves its power-up
// data (here the fault flags) alone.
TEST_F(FirmwareTest, RamClearZeroesWorkingDataAndKeepsPowerUpData) {
    start_like_host();
    run_calls(20);
    executive_ram.tma_countdown = 7;
    timer_counts[3] = 9;
    flag_record[FR_PREV_PHASES_AT_ROW] = 0x5A;
    FLFLGS_H[62] = 255;
    app_ram_clear();
    EXPECT_EQ(executive_ram.tma_countdown, 0);
    EXPECT_EQ(timer_counts[3], 0);
    EXPECT_EQ(flag_record[FR_PREV_PHASES_AT_ROW], 0);
    EXPECT_EQ(FLFLGS_H[62], 255);
}

// The working values kept as configuration items and the handset's state are working data: a
// restart clears them, write access ends, and the handset's initialisation sets the session up
// again (number base 1, no session left active). The list matches its declarations' revision.
TEST_F(FirmwareTest, RestartClearsTheHandsetStateAndTheWorkingValueItems) {
    EXPECT_STREQ(app_ram_list_revision, "$Revision: 1.163 $ (016)");
    EXPECT_STREQ(app_ram_declarations_revision, app_ram_list_revision);
    PME_CODE = 123;
    start_like_host();
    run_calls(10);
    EXPECT_EQ(handset_access_code_entry(0, 123, nullptr), 0);
    ASSERT_TRUE(handset_write_access_held(0));
    ENGBAS = 3;
    CLKLOD = 1;
    TIMSET[1] = 5;
    CURSWS[0] = 1;
    MTS_CLFStatus = 3;
    IFC_Polled_Info[0] = 9;
    IFC_TOD_Reading[0] = 9;
    IFC_Current_State[0] = 9;
    ESP_UPDL_max_len = 7;
    firmware_run_200ms(1);
    EXPECT_EQ(CLKLOD, 0);
    EXPECT_EQ(TIMSET[1], 0);
    EXPECT_EQ(MTS_CLFStatus, 0);
    EXPECT_EQ(IFC_Current_State[0], 0);
    EXPECT_EQ(IFC_TOD_Reading[0], 0);
    EXPECT_EQ(ESP_UPDL_max_len, 0);
    EXPECT_EQ(ENGBAS, 1) << "the session reset's number base";
    EXPECT_FALSE(handset_write_access_held(0));
    EXPECT_FALSE(handset_write_access_held_any());
    run_calls(10);
    EXPECT_EQ(count_log_lines_containing("Handset session lock fail"), 0);
    EXPECT_EQ(count_log_lines_containing("HANSET_INIT(FN_INIT) running now."), 2);
}

TEST_F(FirmwareTest, FailureRequestTurnsTheOutputPortsOff) {
    start_like_host();
    run_calls(10);
    OPPRT = 0x0C00;  // ports 10 and 11 are outputs
    for (uint8_t& port : io_port_image) {
        port = 0xFF;
    }
    REQFAL = 1;
    firmware_run_200ms(0);
    for (int p = 0; p < IO_PORT_COUNT; ++p) {
        const bool output = p == 10 || p == 11;
        EXPECT_EQ(io_port_image[p], output ? 0 : 0xFF) << "port " << p;
    }
}
