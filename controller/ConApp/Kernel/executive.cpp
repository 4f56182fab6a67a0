/*
 * Drives the primary and application firmwares together through 200 ms of controller time per
 * call, and starts, restarts and stops the application. A start call saves the primary's timers,
 * clears the application's RAM, runs the cold start and loads two countdowns; the application's
 * routines wait until the longer one ends. In each step control goes from the primary to the
 * application and the simulated hardware, and when prim_200ms_count changes it goes on through the
 * application's 200 ms routine, the message exchange and the background routine. Failure,
 * self-test and TMA hold select shorter paths through those routines. The routines share
 * executive_ram, the watchdog counts in it, and flags such as app_stopped.
 */
#include "ConApp/Kernel/executive.h"

#include <cstring>
#include <ctime>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Kernel/ram_clear_list.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Links/timing_transfer.h"
#include "ConApp/Links/updl_layout.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/self_test.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/priority_units.h"
#include "ConApp/Traffic/speed_assessment.h"
#include "ConApp/Traffic/tod_setting.h"
#include "ConApp/Traffic/unidirectional.h"
#include "ConApp/Traffic/utc.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"

executive_ram_T executive_ram{};
// These two names are references into executive_ram, so the RAM clear at a start zeroes them with
// the rest of the structure.
uint8_t& WD200C = executive_ram.wd200c;
uint8_t& app_20ms_routine_count = executive_ram.routine_20ms_count;

uint32_t app_stopped = 0;
uint8_t startup_countdown = 0;
uint8_t timing_transfer_countdown = 0;
uint8_t last_prim_200ms_count = 0;
uint8_t app_startup_done = 0;
uint32_t app_reboot_request = 0;
uint8_t fault_indication_bytes[FAULT_INDICATION_COUNT]{};
fault_indication_button_T fault_indication_buttons[FAULT_INDICATION_COUNT]{};
uint8_t primary_timer_save_area[2][PRIMARY_TIMER_SAVE_COUNT]{};
int64_t rtc_last_seconds = 0;
uint32_t l3_press_timer = 0;
uint8_t app_stalled_routines = 0;

namespace {

// Both countdowns are loaded and first decremented in the start call. The timing transfer
// therefore happens in the 17th call and the application's routines begin in the 20th, so the
// transfer must stay the shorter of the two.
constexpr uint8_t TIMING_TRANSFER_CALLS = 17;
constexpr int STEPS_PER_CALL = 10;
constexpr int FAST_LOOPS_PER_STEP = 100;
constexpr uint8_t COMMS_CHECK_CALLS = 10;
constexpr int CALLS_PER_SECOND = 50;     // application 20 ms routines
constexpr uint8_t LAMP_TEST_BIT = 0x10;  // MANCND byte 2
constexpr uint8_t LEV3_NO_DOOR_CHECK = 254;
constexpr uint8_t NO_LIMIT = 255;
// The press timer is 0 when there has been no press. It starts at 2, so it passes 99 after 98
// further routines, just under 2 s, and it stops for good at 10000, one past the limit.
constexpr uint32_t PRESS_TIMER_START = 2;
constexpr uint32_t PRESS_TIMER_LIMIT = 9999;
constexpr int FAULT_NOT_INDICATED = 62;  // !FLF: some fault is shown on the indication outputs

// The save and restore copy exactly this many bytes from the first primary timer on. A different
// timer count would leave primary timers out of the copy or run past the end of the timer arrays.
static_assert(TIMER_COUNT - TIMER_FIRST_PRIMARY == PRIMARY_TIMER_SAVE_COUNT, "primary timer range");

// Holds a press only within one pass of level3_button_mimic: cleared on entry, set by either
// source, turned into the timer start, then cleared again.
uint8_t l3_pressed = 0;

// Default fault-indication table, in force until the first start installs the executive's own:
// an indication is on while the lamps are off or failure mode is requested or in force.
uint8_t default_indication_any() {
    return (LMPOVER | REQFAL | FALMOD) != 0 ? 1 : 0;
}
void default_indication_show(const uint8_t*) {}
void default_indication_set(uint8_t, uint8_t) {}
void indication_spare() {}
const fault_indication_ops_T default_indication_ops = {default_indication_any, default_indication_show,
                                                       default_indication_set, indication_spare};

void executive_indication_show(const uint8_t*) {}
const fault_indication_ops_T executive_indication_ops = {fault_indication_any, executive_indication_show,
                                                         fault_indication_set, indication_spare};

// The states in which the application runs its reduced set of modules. All three application
// routines branch on this same test, so a module moved out of one branch must be checked against
// the others.
bool in_fault_or_selftest() {
    return REQFAL != 0 || FALMOD != 0 || app_is_in_selftest();
}

// Level-3 button mimic: a press is an accepted LEV=3 from the handset or the lamp-test button held
// inside its window after an access request. A press starts the press timer, which then counts
// up once per routine; the handset's access step treats 1 to 99 (about 2 s) as a recent press.
void level3_button_mimic() {
    executive_ram_T& r = executive_ram;
    l3_pressed = 0;
    if (r.lev3_pending != 0) {
        l3_pb_press_prim();
    }

    // Zero means no access request has been made. The count stops at 65535 instead of wrapping,
    // because a wrap to 0 would look like no request, and a wrap to small values would reopen a
    // window that had closed.
    if (r.lev3_request_count != 0) {
        if (r.lev3_request_count < 65535) {
            r.lev3_request_count = static_cast<uint16_t>(r.lev3_request_count + 1);
        }
        // The window is configured in seconds and counted in 20 ms routines: a setting of 10
        // accepts the button while the count is below 500. A setting of 255 leaves the window open
        // for as long as a request stands.
        const bool in_window =
            MP_LV3_CFG[0] == NO_LIMIT || r.lev3_request_count < CALLS_PER_SECOND * MP_LV3_CFG[0];
        if ((MANCND[2] & LAMP_TEST_BIT) != 0 && in_window) {
            // One press per hold of the button.
            if (r.lamp_test_press_seen == 0) {
                log_notice(CtlrModuleAct, "Level-3 button press mimic from Lamp Test button");
                r.lamp_test_press_seen = 1;
                l3_pressed = 1;
            }
        } else {
            // Releasing the button, or the window closing, arms the mimic again, so a second press
            // inside the window counts as a new one.
            r.lamp_test_press_seen = 0;
        }
    }

    // door_count is a small state machine: 0 means the door switch has not been seen closed since
    // the start, 1 means closed, and from 150 up it counts routines since the door opened. It
    // needs a closed reading first, so a door already open at the start does not count as an
    // opening.
    if (DOORSW1_conf != 0) {
        r.door_count = 1;
    } else if (r.door_count == 1) {
        // The opening count begins at 150, which is 3 s worth of routines, and the window test
        // below compares against that. With a window of 10 s the accepted counts are 150 to 499,
        // or 350 routines, about 7 s.
        r.door_count = 150;
    } else if (r.door_count != 0 && r.door_count < 65535) {
        // The count stops at 65535; a wrap would pass through 0 and 1, which mean something else
        // here.
        r.door_count = static_cast<uint16_t>(r.door_count + 1);
    }

    if (r.lev3_pending != 0) {
        const uint8_t window = MP_LV3_CFG[1];
        // This setting has to be tested before the door states, since it accepts the command
        // whatever the door has done.
        if (window == LEV3_NO_DOOR_CHECK) {
            log_notice(CtlrModuleAct, "Level-3 button press mimic from LEV=3");
            l3_pressed = 1;
        } else if (r.door_count == 0) {
            log_notice(CtlrModuleAct, "LEV=3 rejected; door opening event not seen");
        } else if (r.door_count == 1) {
            log_notice(CtlrModuleAct, "LEV=3 rejected; door closed");
        } else if (window != NO_LIMIT && r.door_count >= CALLS_PER_SECOND * window) {
            log_notice(CtlrModuleAct, "LEV=3 rejected; too late after door opened");
        } else {
            log_notice(CtlrModuleAct, "Level-3 button press mimic from LEV=3 (with door open)");
            l3_pressed = 1;
        }
        // The command is used up whether it was accepted or rejected, so one LEV=3 gets one
        // decision and one log entry.
        r.lev3_pending = 0;
    }

    if (l3_pressed != 0) {
        // A new press restarts the timer even if an earlier one is still counting.
        l3_press_timer = PRESS_TIMER_START;
    } else if (l3_press_timer >= 1 && l3_press_timer <= PRESS_TIMER_LIMIT) {
        l3_press_timer += 1;
    }
    l3_pressed = 0;

    // The mimic's own entry in the 20 ms watchdog count. It is added on every pass, press or no
    // press, so a missing count means the mimic did not run.
    r.routine_20ms_count = static_cast<uint8_t>(r.routine_20ms_count + 1);
}

// TMA test hold: the handset's TMA request (252) counts TMC down in seconds and then holds the
// 200 ms control modules of both processors, unless the signals are on.
void tma_hold_step() {
    executive_ram_T& r = executive_ram;
    // State 0 covers both idle and counting down; the request value tells them apart. Any other
    // request value falls through to the clearing code at the end, which is how withdrawing the
    // request releases the hold.
    if ((r.tma_state == 0 || r.tma_state == TMA_HOLD) && r.tma_request == TMA_REQUEST) {
        if ((MANCND[2] & MANCND_SIGNALS_ON) != 0 || prim_signals_switch != 0) {
            log_error(CtlrModuleAct, "TMA:%d cancelled - Signals on", TMA_REQUEST);
        } else {
            // Five calls of 200 ms make one second, so a TMC of 3 reaches the hold on the 15th
            // call with the elapsed time at 3. Once in the hold neither figure moves.
            if (r.tma_state == 0 && r.tma_countdown != 0) {
                r.tma_subsecond = static_cast<uint8_t>(r.tma_subsecond + 1);
                if (r.tma_subsecond >= 5) {
                    r.tma_countdown = static_cast<uint16_t>(r.tma_countdown - 1);
                    r.tma_elapsed = static_cast<uint16_t>(r.tma_elapsed + 1);
                    r.tma_subsecond = 0;
                }
            }
            // Both ways out of this function add exactly one to WD200C, so the watchdog count does
            // not depend on whether a test is in progress.
            WD200C += 1;
            // A countdown of 0 gives the hold in this same call. A non-zero countdown entered
            // during the hold puts the state back to 0, and counting resumes from the next call.
            r.tma_state = r.tma_countdown == 0 ? TMA_HOLD : 0;
            return;
        }
    }
    // Reached with no request standing or with the signals on. Everything is cleared, so a
    // cancelled test does not resume when the signals go off; it has to be requested again.
    WD200C += 1;
    r.tma_request = 0;
    r.tma_countdown = 0;
    r.tma_elapsed = 0;
    r.tma_subsecond = 0;
    r.tma_state = 0;
}

// The last RTC record converted to seconds, with the conversion used. The conversion is a function
// of the record's fields (and the host's time zone, fixed at the first conversion), so a record
// that has not changed since (four background routines in five) has the seconds it had.
struct rtc_conversion_T {
    int64_t (*make_time)(std::tm*);
    std::tm record;
    int64_t seconds;
};
rtc_conversion_T rtc_conversion{};

// Weekday and day of the year are left out, as they follow from the other fields. The DST field is
// compared because it affects the conversion.
bool same_calendar_fields(const std::tm& a, const std::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
           a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_isdst == b.tm_isdst;
}

int64_t rtc_record_seconds(std::tm* record) {
    rtc_conversion_T& c = rtc_conversion;
    // The hook itself is part of the key, so exchanging the host's time function forces a new
    // conversion even for an unchanged record.
    if (c.make_time == host_hooks.make_time && same_calendar_fields(*record, c.record)) {
        return c.seconds;
    }
    c.make_time = host_hooks.make_time;
    // The record is copied before the conversion because a function like mktime may normalise the
    // fields it is given. A copy taken afterwards could then fail to match the next raw reading.
    c.record = *record;
    c.seconds = host_hooks.make_time(record);
    return c.seconds;
}

// Watches the RTC's seconds between background routines: a step of one second is the normal
// pace, anything else but no change is a jump (read by cableless linking and the timetable).
void rtc_step_check() {
    executive_ram_T& r = executive_ram;
    // The one-second flag lasts for a single background routine, while the jump flag is only ever
    // raised here and is left standing.
    r.rtc_one_second_flag = 0;
    std::tm now{};
    if (rtc_driver_read(&now) == 1) {
        // Minus one leaves the conversion to work out whether daylight saving applies. It is set
        // before the cache lookup so that the cached and new records carry the same value.
        now.tm_isdst = -1;
        const int64_t seconds = rtc_record_seconds(&now);
        if (seconds == rtc_last_seconds) {
            // With the last value at 1000, reading 1000 gives no step, 1001 gives the one-second
            // step, and 1005 or 999 raises the jump flag.
            r.rtc_step_value = 0;
        } else if (seconds == rtc_last_seconds + 1) {
            r.rtc_step_value = 50;
            r.rtc_one_second_flag = 1;
        } else {
            r.rtc_jump_flag = 1;
            r.rtc_step_value = 0;
        }
        rtc_last_seconds = seconds;
    } else {
        // A failed read keeps rtc_last_seconds. If reads fail while the clock moves on by two
        // seconds or more, the next good read is therefore taken as a jump.
        r.rtc_step_value = 0;
    }
}

void lost_comms_check() {
    executive_ram_T& r = executive_ram;
    r.comms_check_count = static_cast<uint8_t>(r.comms_check_count + 1);
    // Ten routines make a 200 ms period; only the tenth call goes on to judge the link.
    if (r.comms_check_count < COMMS_CHECK_CALLS) {
        return;
    }
    // No sends in the period count as lost only when no link fault is already reported and LMPOVER
    // is zero.
    if (spi_send_count == 0 && link_fault_query() == 0 && LMPOVER == 0) {
        // The error is logged and the reboot requested once, since the request stays up until the
        // next cold start. The primary's image is reset at each period that fails.
        if (app_reboot_requested() == 0) {
            log_error(CtlrModuleAct, "Lost SPI comms with Primary - reboot requested");
            app_request_reboot();
        }
        primary_image_reset();
    }
    r.comms_check_count = 0;
    // Clearing the send count gives each period its own verdict; otherwise one early send would
    // hide a later silence.
    spi_send_count = 0;
}

// Runs at the end of the application's 200 ms routine, so during the next cycle the modules find
// the finished values of this one. Calling it earlier would overwrite the previous values before
// the modules had used them.
void copy_previous_cycle_words() {
    std::memcpy(flag_record + FR_PREV_PHASES_AT_ROW, flag_record + FR_PHASES_AT_ROW, FR_ROW_WORDS_SIZE);
    std::memcpy(prev_stream_stage_at_row, stream_stage_at_row, sizeof prev_stream_stage_at_row);
    std::memcpy(prev_stream_current_stage, stream_current_stage, sizeof prev_stream_current_stage);
}

}  // namespace

// Points at a valid table from program start, so the indication calls work before the first start
// installs the executive's own.
const fault_indication_ops_T* fault_indication_ops = &default_indication_ops;

void firmware_run_200ms(uint8_t start) {
    if (start != 0) {
        // The save must come before the RAM clear so that it holds the running values. They are
        // put back only when the application alone restarts; after init_prim the primary begins
        // afresh and the saved copy is not used.
        primary_timers_save();
        app_ram_clear();
        // With the application stopped the primary runs on and only the application starts again,
        // unless the start changes the mode (self-test or normal running): both processors then
        // restart, the primary taking the new mode word in its start-up.
        if (app_stopped != 0 && !prim_mode_change_pending()) {
            log_notice(CtlrMainControl, "+++ Application Starting +++++++++++++++++++++++++++++++++++++++");
            primary_timers_restore();
        } else {
            log_notice(CtlrMainControl, "+++ Emulation Restart +++++++++++++++++++++++++++++++++++++++");
            init_prim();
        }
        app_stopped = 0;
        // A start in the self-test leaves the application's power-up data unmarked from its first
        // call, before the application hears of the mode from the primary's status: its own
        // start-up and the next start find them initialised after a self-test, not lost.
        if (prim_in_selftest()) {
            nvram_selftest_ran();
        }
        // The simulated junction is built as configured: its lamps are of the sensors' lamp types.
        SIM_lamps_fit(cfg_KLT, cfg_LV_nominal_load_in_100mW, cfg_ELV_nominal_load_in_100mW);
        startup_countdown = STARTUP_CALLS;
        timing_transfer_countdown = TIMING_TRANSFER_CALLS;
        // The indications and their buttons are emptied, and the table installed, before the cold
        // start, so an indication raised during the cold start is kept.
        std::memset(fault_indication_bytes, 0, sizeof fault_indication_bytes);
        std::memset(fault_indication_buttons, 0, sizeof fault_indication_buttons);
        fault_indication_ops_install(&executive_indication_ops);
        app_cold_init();
        HANSET_INIT(0);
    }

    if (timing_transfer_countdown != 0) {
        timing_transfer_countdown = static_cast<uint8_t>(timing_transfer_countdown - 1);
        if (timing_transfer_countdown == 0) {
            // This one transfer is made with argument 1 when the countdown ends; the loop below
            // repeats the call with 0 in each 200 ms cycle while the application runs.
            TransferTimingConfigToPrimary(1);
        }
    }
    if (startup_countdown != 0) {
        startup_countdown = static_cast<uint8_t>(startup_countdown - 1);
        if (startup_countdown == 0) {
            app_startup_complete();
        }
    }

    for (int step = 0; step < STEPS_PER_CALL; ++step) {
        routine_20ms_prim();
        // One hundred passes in each of ten steps give 1000 fast loops per call, one for each 0.2
        // ms of controller time.
        for (int pass = 0; pass < FAST_LOOPS_PER_STEP; ++pass) {
            fast_loop_prim();
        }
        const bool app_running = startup_countdown == 0 && app_stopped == 0;
        if (app_running) {
            app_20ms_routine();
        }
        LSLS_Sim_tick();
        PHP_Sim_tick();
        RELAY_Sim_tick();
        interface_tick_prim();
        zxo_efc_tick_prim();
        // The status exchange depends only on app_stopped, so it already runs during the start-up
        // calls while the application's routines are still waiting.
        if (app_stopped == 0) {
            app_spi_send_status();
        }
        // The application takes its 200 ms rhythm from the primary's counter and not from the step
        // number, so the two stay in phase after a restart. Only a change is tested, which makes a
        // wrap of the counter harmless.
        if (prim_200ms_count != last_prim_200ms_count) {
            last_prim_200ms_count = prim_200ms_count;
            if (app_running) {
                app_200ms_routine();
                // The requests go out after the 200 ms routine, so they carry this cycle's
                // results, and p2a_process comes before the background routine, which then works
                // on what has just been received. efc_poll runs even with the application waiting
                // or stopped.
                a2p_send();
            }
            efc_poll();
            if (app_running) {
                p2a_process();
                app_200ms_background();
                TransferTimingConfigToPrimary(0);
            }
        }
        if (host_hooks.step_done != nullptr) {
            host_hooks.step_done(step);
        }
    }

    // Checked after the ten steps, so the application completes the call in which control passes
    // over. Once stopped, it is not checked again until a start clears app_stopped.
    if (app_stopped == 0 && control_handover_check() != 0) {
        app_stopped = 1;
        log_notice(CtlrMainControl, "+++ Application Stopped +++++++++++++++++++++++++++++++++++++++");
    }
    log_flush_due();
}

uint32_t app_is_stopped() {
    return app_stopped;
}

bool app_ram_clear() {
    for (size_t i = 0; i < app_ram_list_count; ++i) {
        std::memset(app_ram_list[i].address, 0, app_ram_list[i].size);
    }
    // The memory is cleared whatever the answer. The result tells whether the clear list carries
    // the same revision as the declarations it was made from.
    return std::strcmp(app_ram_list_revision, app_ram_declarations_revision) == 0;
}

void app_cold_init() {
    executive_ram_T& r = executive_ram;
    app_startup_done = 0;
    config_change_flags_clear();
    app_spi_message_handler(1);
    fltmon_init();
    watchdog_restart_check();

    // The flag stays 1 if the registered item kept its value. If registration sets it to 0, the
    // loss is reported and the setting falls back to 0, which selects the stx link initialisation
    // further down.
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "MDM_Enable", &MDM_Enable, sizeof MDM_Enable);
    if (kept == 0) {
        nv_data_initialised_report(CtlrModuleAct);
        MDM_Enable = 0;
    }

    l3_press_timer = 0;
    mode_announced = 0;
    app_reboot_request = 0;
    status_channel_clear_pending();
    mova_io_reset();
    r.comms_check_count = 0;
    r.lsls_asset_state = 0;
    // With the last seconds at 0, the first RTC reading after a start normally counts as a jump.
    // The cached conversion is dropped as well, so that reading is converted afresh.
    rtc_last_seconds = 0;
    rtc_conversion = rtc_conversion_T{};
    l3_pressed = 0;

    hrl_init();
    integrity_init();
    PhDrv_App_init();
    prim_msg30_init();
    simcom_init();
    phase_requests_init();

    // With failure requested, the traffic modules are not initialised. The routines that would
    // tick them take the reduced path in that state.
    if (REQFAL == 0) {
        sdesa_init();
        imu_link_reset();
        IOMAP_LookUp();
        dfm_init();
        ud_init();
        clf_init();
        clock_sync_init();
        mdepri_fixup();
        lft_init(-1);
        utc_reply_init();
        lrt_init(1, -1);
    }

    manpan_init();
    dimming_and_relay_test_tick(1);
    lamp_supply_init();

    if (in_failure_mode() == 0) {
        app_channel_open();
    }

    log_power_on();
    handset_port_init(1);

    // Only the value 0xCC stops the link; any other stored value, the default 0 included, starts
    // it.
    if (MDM_Enable == 0xCC) {
        stx_link_stop();
    } else {
        stx_link_init();
    }

    fault_present();
    LMU_restore_and_init();
}

void app_warm_init() {
    MDM_Enable = 0;
    integrity_init();
    PhDrv_App_init();
    prim_msg30_init();
    simcom_init();
    phase_requests_init();
    manpan_init();
    dimming_and_relay_test_tick(1);
    lamp_supply_init();
    if (in_failure_mode() == 0) {
        app_channel_open();
    }
    log_power_on();
    handset_port_init(1);
    fault_present();
    LMU_restore_and_init();
    app_startup_complete();
}

void app_startup_complete() {
    // Logged once per cold start, because app_cold_init clears the done flag.
    if (app_startup_done == 0) {
        log_info(CtlrModuleAct, "Controller software start-up complete");
    }
    app_startup_done = 1;
}

void app_request_reboot() {
    // Only raises a flag for others to read; the restart itself is not made here, and the next
    // cold start clears it.
    app_reboot_request = 1;
}

uint32_t app_reboot_requested() {
    return app_reboot_request;
}

bool app_is_in_selftest() {
    // Uses the mode word the application holds, which can lag behind prim_in_selftest() just after
    // a start until the primary's status arrives.
    return primary_startup_mode_word == SELF_TEST_MODE_MARKER;
}

void app_20ms_routine() {
    executive_ram_T& r = executive_ram;
    // The mimic runs before the failure and self-test exit, so level-3 access can still be gained
    // in those states.
    if ((app_stalled_routines & APP_STALL_20MS_ROUTINE) == 0) {
        level3_button_mimic();
    }
    if (in_fault_or_selftest()) {
        // The I/O image step is skipped here, so the outputs it would have cleared are cleared now:
        // no output line stays on once failure is requested.
        if (REQFAL != 0 || FALMOD != 0) {
            io_outputs_off();
        }
        return;
    }
    io_image_fast_tick();
    input_filter_tick();
    LMU_tick_20ms();
    // The watchdog check follows the steps that do the work. With the mimic stalled, the 20 ms
    // count comes up one short here.
    watchdog_20ms_check();
    lost_comms_check();
    r.app_20ms_count = static_cast<uint8_t>(r.app_20ms_count + 1);
}

void app_200ms_routine() {
    // Runs first so that a hold or release decided now already applies to the modules of this
    // cycle.
    tma_hold_step();

    if (in_fault_or_selftest()) {
        timer_tick_app();
        rfl_tick();
        // In failure or self-test the two imu ticks and the handset run here; in normal running
        // the background routine calls them instead. Adding them to both paths of one state would
        // tick them twice per cycle.
        imu_link_tick();
        imu_updl_tick();
        handset_200ms();
        tod_set();
    } else if (executive_ram.tma_state == TMA_HOLD) {
        // The hold leaves before the application's timers are ticked, so they stand still along
        // with the control modules.
        return;
    } else {
        iocard_tick();
        timer_tick_app();
        sample_timer_masks();
        utc_tc_byte_tick();
        mova_filter_force_bits();
        demands_tick();
        run_lrt_units();
        sample_lrt_event_inputs();
        LRT_debounce_inputs();
        utc_force_tick();
        mova_sample_force_bits();
        if ((app_stalled_routines & APP_STALL_200MS_MODULE) == 0) {
            hurry_tick();
        }
        phase_requests_tick();
        if (SDSALL != 0) {
            if (FACTAB[25] != 0) {
                sdesa_tick();
            }
            sdesa_extensions();
        } else {
            // WD200C still gets a count in a cycle where neither sdesa routine runs.
            WD200C += 1;
        }
        priority_units_tick();
        lrt_compensation_tick();
        mode_select_switch_tick();
        mode_select_tick();
        fltmon_tick();
    }

    // Also covers failure or self-test entered during a hold: the previous-cycle words keep the
    // values from before the hold.
    if (executive_ram.tma_state != TMA_HOLD) {
        copy_previous_cycle_words();
    }
}

void app_200ms_background() {
    // Runs in every mode, the hold included, so time spent in one of them does not show up as a
    // clock jump afterwards.
    rtc_step_check();

    if (in_fault_or_selftest()) {
        fault_indication_update();
    } else if (executive_ram.tma_state == TMA_HOLD) {
        // The handset stays alive during a hold, which lets the user withdraw the TMA request and
        // end it.
        handset_200ms();
        LMU_tick_200ms();
        if (stx_link_enabled()) {
            stx_receive_tick();
        }
        if (esp_enabled()) {
            esp_link_tick();
        }
        fault_indication_update();
        config_checksum_supervise();
        // The counting modules are held and the counts check is not run in this branch, so the
        // single count from tma_hold_step is thrown away each cycle. Left to build up, it would
        // upset the first check after the release.
        WD200C = 0;
    } else {
        dimming_and_relay_test_tick(0);
        revertive_demands_update();
        window_timers_tick();
        sdesa_scale_times();
        utc_control_tick();
        utc_reply_tick();
        mova_confirm_outputs();
        imu_updl_tick();
        clf_tick();
        imu_link_tick();
        ft_mode_tick();
        step_on_mode_tick();
        manpan_tick();
        pelcnd_update();
        handset_200ms();
        LMU_tick_200ms();
        if (stx_link_enabled()) {
            stx_receive_tick();
        }
        if (esp_enabled()) {
            esp_link_tick();
        }
        ud_rebuild();
        dfm_tick();
        fault_indication_update();
        config_checksum_supervise();
        // Comes after the modules of both 200 ms routines, so all their counts for the cycle are
        // in before they are judged.
        watchdog_counts_check();
    }

    // Repeated every cycle, so the power-up data always carries the mark of the mode last run, and
    // the next start can tell a self-test from lost data.
    if (!app_is_in_selftest()) {
        nvram_mark_valid(0);
    } else {
        nvram_selftest_ran();
    }
}

void fault_indication_set(uint8_t index, uint8_t value) {
    // An index outside the table is ignored. The button belonging to the index is not touched; the
    // variant with a button handles both together.
    if (index < FAULT_INDICATION_COUNT) {
        fault_indication_bytes[index] = value;
    }
}

void fault_indication_set_with_button(uint8_t index, uint8_t value, const char* text, void (*reset)()) {
    if (index >= FAULT_INDICATION_COUNT) {
        return;
    }
    fault_indication_set(index, value);
    // Dropping the indication also empties its button, so a later press finds no reset operation
    // and does nothing.
    fault_indication_buttons[index] =
        value != 0 ? fault_indication_button_T{text, reset} : fault_indication_button_T{};
}

void fault_indication_button_press(uint8_t index) {
    if (index < FAULT_INDICATION_COUNT && fault_indication_buttons[index].reset != nullptr) {
        fault_indication_buttons[index].reset();
    }
}

uint8_t fault_indication_any() {
    for (uint8_t b : fault_indication_bytes) {
        if (b != 0) {
            return 1;
        }
    }
    return 0;
}

void fault_indication_ops_install(const fault_indication_ops_T* table) {
    // A null table is ignored and the one in force stays, so callers can use the pointer without
    // testing it.
    if (table != nullptr) {
        fault_indication_ops = table;
    }
}

void fault_indication_update() {
    uint8_t history[FLF_COUNT];
    // The lock covers only the copy, which gives a consistent set of flags without holding up
    // other users while the outputs are shown.
    platform_lock_data();
    std::memcpy(history, FLFLGS_H, sizeof history);
    platform_unlock_data();
    // This flag is itself derived from the indications, so it is taken out of the copy and not
    // shown as a fault of its own.
    history[FAULT_NOT_INDICATED] = 0;
    fault_indication_ops->show(history);
    const uint8_t value = fault_indication_ops->any() != 0 ? 255 : 0;
    FLFLGS[FAULT_NOT_INDICATED] = value;
    // The history flag is written along with the current one, so it drops as soon as no indication
    // is on, with no reset needed.
    FLFLGS_H[FAULT_NOT_INDICATED] = value;
}

void primary_timers_save() {
    std::memcpy(primary_timer_save_area[0], timer_counts + TIMER_FIRST_PRIMARY, PRIMARY_TIMER_SAVE_COUNT);
    std::memcpy(primary_timer_save_area[1], timer_flags + TIMER_FIRST_PRIMARY, PRIMARY_TIMER_SAVE_COUNT);
}

void primary_timers_restore() {
    std::memcpy(timer_counts + TIMER_FIRST_PRIMARY, primary_timer_save_area[0], PRIMARY_TIMER_SAVE_COUNT);
    std::memcpy(timer_flags + TIMER_FIRST_PRIMARY, primary_timer_save_area[1], PRIMARY_TIMER_SAVE_COUNT);
}

// Power-up data: kept over restarts for the program's run.
static uint8_t powerup_diagnostics[POWERUP_DIAGNOSTICS_SIZE] = {};

const uint8_t* powerup_diagnostics_record() {
    return powerup_diagnostics;
}

void powerup_diagnostics_mark_user_restart() {
    constexpr int USER_RESTART = 4;
    powerup_diagnostics[USER_RESTART] = 1;
}

// Byte 0 takes the last cause, bytes 1 to 5 the counts and byte 6 the marker. A cause of 5, for
// example, selects slot 2, so byte 3 goes up by one and byte 0 becomes 5. A cause of 0 clears the
// whole record before the marker is written.
uint8_t powerup_diagnostics_update() {
    nvram_register_item(nullptr, 0, "powerup_diagnostics", powerup_diagnostics, sizeof powerup_diagnostics);
    const int cause = reset_cause_query();
    if (cause == 0) {
        std::memset(powerup_diagnostics, 0, sizeof powerup_diagnostics);
    } else {
        // The preset values serve any cause not listed below: it is counted in the last slot and
        // stored as 3, while the function still returns the cause itself.
        int slot = 4;
        uint8_t stored = 3;
        switch (cause) {
            case 1:
                slot = 0;
                stored = 1;
                break;
            case 2:
                slot = 1;
                stored = 2;
                break;
            case 5:
                slot = 2;
                stored = 5;
                break;
            case 6:
                slot = 3;
                stored = 6;
                break;
            default:
                break;
        }
        uint8_t& count = powerup_diagnostics[1 + slot];
        // The count stays at 255 once reached, so many resets cannot wrap round to look like few.
        if (count < 255) {
            count = static_cast<uint8_t>(count + 1);
        }
        powerup_diagnostics[0] = stored;
    }
    powerup_diagnostics[6] = 3;
    return static_cast<uint8_t>(cause);
}

namespace {

// One card's asset item through the request channel. The reply buffer starts cleared each time,
// so a channel that answers without writing a reply leaves no earlier card's record in it.
void lsls_asset_card_read(int card) {
    // Cards count from 0 here but from 1 in the log: card 2 asks for item 901 and is reported as
    // Card 3.
    const auto item = static_cast<uint16_t>(LSLS_ASSET_FIRST_ITEM + card);
    uint8_t request[UPDL_UPLOAD_REQUEST_SIZE];
    updl_upload_request_write(request, item, 0, LSLS_ASSET_SIZE);
    uint8_t reply[LSLS_ASSET_REPLY_SIZE]{};
    if (request_channel_call(request, sizeof request, reply, sizeof reply) != 0) {
        log_error(CtlrModuleAct, "Cannot Retrieve Asset Data for LSLS Card %d.", card + 1);
        return;
    }
    // The reply's record: {u16 item, u16 offset, u16 length, data}.
    const uint8_t* record = reply + UPDL_RECORDS_OFFSET;
    // The item number arrives low byte first: bytes 133 and 3 give 133 + 3 * 256 = 901. A reply
    // left all zero gives item 0, fails the comparison, and the card's earlier data is kept.
    const int got = record[0] | record[1] << 8;
    if (got != item) {
        log_error(CtlrModuleAct, "Bad Asset Data for LSLS Card %d, Expected Item %d, Got Item %d", card + 1,
                  item, got);
        return;
    }
    uint8_t* stored = executive_ram.lsls_asset_data[card];
    constexpr int RECORD_HEADER = 6;
    std::memcpy(stored, record + RECORD_HEADER, LSLS_ASSET_SIZE);
    if (stored[0] != 0) {
        platform_callbacks->lsls_asset_data(static_cast<uint8_t>(card), stored);
    }
}

}  // namespace

void lsls_asset_data_read() {
    executive_ram_T& r = executive_ram;
    const uint8_t present = lsls_cards_present_query();
    if (lsls_interface_query() != 0 && present != 0 && r.lsls_asset_state == 0) {
        // Limited to six so that a larger card count cannot index past the stored asset data.
        const int cards = num_ls_cards < LSLS_ASSET_CARDS ? num_ls_cards : LSLS_ASSET_CARDS;
        for (int card = 0; card < cards; ++card) {
            lsls_asset_card_read(card);
        }
    }
    // Set even if some cards failed to answer, so they are not asked again until the presence byte
    // has gone to 0 and come back.
    r.lsls_asset_state = present;
}

uint8_t app_20ms_count_get() {
    return executive_ram.app_20ms_count;
}

void app_20ms_count_set(uint8_t value) {
    executive_ram.app_20ms_count = value;
}

void l3_lev3_command() {
    // Only leaves a mark; the decision is made at the next pass of level3_button_mimic. A start
    // before then clears it with the rest of the RAM.
    executive_ram.lev3_pending = 1;
}

void l3_access_request() {
    // Starts at 1 because 0 stands for no request. A repeated request restarts the window, and a
    // lamp-test button still held can then count as a new press.
    executive_ram.lev3_request_count = 1;
    executive_ram.lamp_test_press_seen = 0;
}
