#include "ConPrim/System/prim_executive.h"

#include <cstdint>
#include <cstring>

#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/Modes/movement_assessment.h"
#include "ConPrim/Modes/movement_implementation.h"
#include "ConPrim/Modes/prim_fixed_time.h"
#include "ConPrim/Modes/prim_mode_control.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/prim_lamp_monitoring.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "ConPrim/System/self_test.h"

uint8_t prim_200ms_count = 0;
uint8_t prim_200ms_pending = 0;
uint8_t prim_flash_phase_bit = 0;
uint8_t prim_indicator_bit = 0;

namespace {

constexpr uint8_t COUNT_STEP = 2;    // the 20 ms routine that advances the 200 ms count
constexpr uint8_t PENDING_STEP = 9;  // the 20 ms routine that makes a 200 ms period due
constexpr uint8_t STEPS_PER_PERIOD = 10;
constexpr uint8_t SLOW_STEPS = 50;
constexpr uint8_t FAST_STEPS = 10;
constexpr uint8_t TMA_HELD = 0xCC;
constexpr uint8_t SECONDARY_TEST_ACCEPTED = 1;
constexpr uint16_t ITEM_DBG = 245;
constexpr uint16_t ITEM_SUP_TIME = 354;
constexpr uint8_t DBG_FLASH_BYTE = 7;
constexpr uint8_t DBG_FLASH_FORCE = 0x01;
constexpr uint8_t PBUS_LATCH_RAISED = 0xAA;
constexpr uint8_t INTERFACE_PHP_FIRST = 1;
constexpr uint8_t INTERFACE_PHP_LAST = 2;
constexpr int FIXEDTIME_RESET_ALL = 255;

// The start-up mode word chosen for the next start (prim_selftest_select).
uint32_t selected_mode_word = 0;

struct prim_executive_ram_T {
    uint8_t counter_20ms;  // 0-9
    // 20 ms routines since the last 200 ms period ran (held at its maximum).
    uint8_t steps_since_period;
    uint8_t start_flag;
    uint8_t app_started_logged;
    uint8_t slow_count;
    uint8_t fast_count;
    uint8_t slow_bit;
    uint8_t fast_bit;
    uint8_t pattern_bit;
    uint8_t panel_sample;
    uint8_t pbus_latch;
    uint32_t pbus_services;
    uint32_t pbus_idle_polls;
    uint32_t skipped_mains_steps;
};
prim_executive_ram_T ram{};

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool shut_down(uint8_t bits) {
    return (prim_status_record[ST_SHUTDOWN_FLAGS] & bits) != 0;
}

// The panel input byte (the first key byte with the external RFL button) is taken when two
// successive samples agree.
void panel_input_debounce() {
    const uint8_t sample =
        static_cast<uint8_t>(prim_status_record[ST_PANEL_BYTES] | PHDRV_rfl_button_input());
    if (sample == ram.panel_sample) {
        prim_status_record[ST_PANEL_INPUT] = sample;
    }
    ram.panel_sample = sample;
}

// The P/Bus service of the interface poll: the measurement pulse, then the phase-driver processor
// interface with the flash phase bit forced by DBG[7] around it. In the self-test the same
// exchange with the processor is its P/Bus step, with no debug forcing of the flash phase: the
// drive it sends is the self-test's (PHDRVP_check_new_greens).
void pbus_service() {
    if (ram.pbus_latch != PBUS_LATCH_RAISED) {
        ram.pbus_idle_polls += 1;
        return;
    }
    ram.pbus_latch = 0;
    ram.pbus_services += 1;
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    if (type < INTERFACE_PHP_FIRST || type > INTERFACE_PHP_LAST) {
        return;
    }
    prim_status_record[ST_GO_PULSE] = PHDRV_go_pulse() ? 1 : 0;
    if (prim_in_selftest()) {
        PBUSINT();
        return;
    }
    const uint8_t dbg = prim_item_byte(ITEM_DBG, DBG_FLASH_BYTE);
    if ((dbg & DBG_FLASH_FORCE) != 0) {
        prim_flash_phase_bit = 1;
    } else if (dbg != 0) {
        prim_flash_phase_bit = 0;
    }
    PBUSINT();
    if ((dbg & DBG_FLASH_FORCE) != 0) {
        prim_flash_phase_bit = 0;
    }
}

void store_sup_time() {
    uint8_t sup_time[3];
    for (uint32_t i = 0; i < sizeof sup_time; ++i) {
        sup_time[i] = prim_item_byte(ITEM_SUP_TIME, i);
    }
    BKP_store_sup_time(sup_time);
}

// The interface type in the status record is cleared by a restart of the primary and known again
// only later in its start-up, so a fault goes to both simulations: the one of hardware the junction
// does not have never lights a lamp.
void lamp_fault(uint8_t output, uint8_t colour, uint8_t kind, uint8_t set) {
    PHP_Sim_set_lamp_fault(output, colour, kind, set);
    LSLS_Sim_set_lamp_fault(output, colour, kind, set);
}

}  // namespace

void sim_lamp_fault_set(uint8_t output, uint8_t colour, uint8_t kind) {
    lamp_fault(output, colour, kind, 1);
}

void sim_lamp_fault_clear(uint8_t output, uint8_t colour, uint8_t kind) {
    lamp_fault(output, colour, kind, 0);
}

void sim_lamp_faults_clear_all() {
    PHP_Sim_clear_lamp_faults();
    LSLS_Sim_clear_lamp_faults();
}

bool prim_in_selftest() {
    return get_u32(prim_status_record + ST_MODE_WORD) == SELF_TEST_MODE_MARKER;
}

void prim_selftest_select(bool on) {
    selected_mode_word = on ? SELF_TEST_MODE_MARKER : 0;
}

bool prim_mode_change_pending() {
    return (selected_mode_word == SELF_TEST_MODE_MARKER) != prim_in_selftest();
}

void init_prim() {
    ram.counter_20ms = 0;
    ram.steps_since_period = STEPS_PER_PERIOD;
    prim_failure_accumulator = 0;

    efc_init();
    efc_spi_link_reset();
    BKP_presence_test();

    // The start-up mode word takes the mode chosen for this start.
    std::memset(prim_status_record, 0, sizeof prim_status_record);
    for (int i = 0; i < 4; ++i) {
        prim_status_record[ST_MODE_WORD + i] = static_cast<uint8_t>(selected_mode_word >> (8 * i));
    }
    prim_cm_timing_clear();
    std::memset(prim_app_control, 0, sizeof prim_app_control);
    std::memset(prim_a2p, 0, sizeof prim_a2p);
    constexpr uint16_t LV_CALIBRATION_ONE = 0x8000;  // 1.0 in Q15
    prim_a2p[A2P_LV_CALIBRATION] = LV_CALIBRATION_ONE & 0xFF;
    prim_a2p[A2P_LV_CALIBRATION + 1] = LV_CALIBRATION_ONE >> 8;
    prim_a2p[A2P_CLOCK_SOURCE] = CLOCK_SOURCE_CRYSTAL;
    prim_a2p[A2P_CALENDAR_SOURCE] = CLOCK_SOURCE_CRYSTAL;
    std::memset(p2a_block, 0, sizeof p2a_block);
    cm_state = CM_WAITING;

    clock_init_prim();
    prim_status_record[ST_CONTROL_TAKEN] = prim_clock_report.restarted_within_minute;
    updl_link_reset();

    prim_supervision_init();
    ram.start_flag = 1;
    ram.app_started_logged = 0;
    prim_200ms_pending = 0;
    prim_watchdogs_init();

    // The mains frequency came back from the backup registers with the clock; now the failure
    // latched there, then the checksums of the 'cm' image the primary still holds.
    prim_nv_failure_restore();
    prim_startup_checksums();

    SelfTest_init();
    PHDRV_init();
    PHS_IF_init();
    PHP_IF_init();
    PHDRV_check_safety_config();
    MOVIMP_init();
    LAMSEQ_init();
    lampmon_reset_prim();
    FIXEDTIME_reset(FIXEDTIME_RESET_ALL);
    MOVASS_init();
    reserve_latch_update(RESERVE_LATCH_CLEAR);
    l3_pb_monitor(1);

    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    if ((record.nv_flags & SHUTDOWN_RESTORED) != 0) {
        prim_diag('E', "FLF %d:%d in nv-ram; shutdown(%02X)", record.flf, record.sub_code, record.nv_flags);
        prim_status_record[ST_SHUTDOWN_FLAGS] |= record.nv_flags;
        prim_status_record[ST_NV_FLF] = record.flf;
        prim_status_record[ST_NV_SUB_CODE] = record.sub_code;
    }
    prim_status_record[ST_SHUTDOWN_FLAGS] |= prim_failure_accumulator;
    record.nv_flags |= prim_failure_accumulator;
    BKP_store_failure_record(record);
}

void routine_20ms_prim() {
    subsecond_tick_prim();
    if (ram.steps_since_period != UINT8_MAX) {
        ram.steps_since_period = static_cast<uint8_t>(ram.steps_since_period + 1);
    }
    ram.counter_20ms = static_cast<uint8_t>(ram.counter_20ms + 1);
    if (ram.counter_20ms >= STEPS_PER_PERIOD) {
        ram.counter_20ms = 0;
    }
    // The count moves at the third 20 ms routine of each ten, so the application's 200 ms step
    // falls inside the executive's call rather than on its edge.
    if (ram.counter_20ms == COUNT_STEP) {
        prim_200ms_count = static_cast<uint8_t>(prim_200ms_count + 1);
    }
    if (ram.counter_20ms == PENDING_STEP) {
        prim_200ms_pending = 1;
    }

    if (prim_app_control[PC_SHUTDOWN_REQUEST] != 0 && prim_status_record[ST_SHUTDOWN_FLAGS] == 0) {
        prim_status_record[ST_SHUTDOWN_FLAGS] = SHUTDOWN_APP_REQUEST;
        bkp_failure_record_T record{};
        BKP_load_failure_record(&record);
        record.nv_flags |= SHUTDOWN_APP_REQUEST;
        BKP_store_failure_record(record);
        prim_diag('I', "App Req Shutdown");
    }

    flash_timing_prim();
    l3_pb_monitor(0);
    panel_input_debounce();
    PHDRV_signals_on_input_20ms();
    PHDRV_panel_20ms();
    FLSHCTL_request(FLSHCTL_TICK, nullptr);

    if (shut_down(SHUTDOWN_FAILURE_MODE)) {
        return;
    }
    if (AppStarted()) {
        lampmon_scan_prim();
        LAMSEQ_rlm_watchdog_20ms();
    }
    wdt_20ms_check_prim();
}

void fast_loop_prim_due() {
    if (prim_in_selftest()) {
        // In the self-test the fast loop checks the processors the test found, then steps the
        // test's sequence; the application's requests are not taken.
        prim_200ms_pending = 0;
        selftest_processor_checks();
        SelfTest_main();
        return;
    }
    while (prim_accepted_count != prim_200ms_count) {
        if (routine_200ms_prim(0, nullptr, 0) == 0) {
            break;
        }
    }
    prim_200ms_pending = 0;
}

// The chain in its order. The primary's timers (minimum greens, steps, intergreens of the moving
// phases) count only whole periods, those that come at least ten 20 ms routines after the last: a
// period that comes early, after one that ran late from the fast loop (a lost request, the
// application stopping or handing back), would otherwise take a tick off the time the lamps show.
const prim_200ms_module_T prim_200ms_modules[] = {
    {store_sup_time, false},
    {timer_tick_primary, true},
    {LAMSEQ_lmuinh_200ms, false},
    {MODECTL_200ms, false},
    {MOVIMP_prev_copy_200ms, false},
    {MOVASS_200ms, false},
    {MOVIMP_200ms, false},
    {LAMSEQ_200ms, false},
    {MOVIMP_class_masks_200ms, false},
    {MOVIMP_stage_reached_200ms, false},
    {PHDRV_200ms, false},
    {PHDRV_signals_wanted_200ms, false},
    {FIXEDTIME_200ms, false},
    {PHDRVP_relaytest, false},
    {config_checksum_step_prim, false},
    {prim_stream_readiness_200ms, false},
};
const uint32_t prim_200ms_module_count = sizeof prim_200ms_modules / sizeof prim_200ms_modules[0];

void prim_run_200ms_modules(bool whole_period, const prim_200ms_run_T* left_out, uint32_t left_out_count) {
    for (const prim_200ms_module_T& module : prim_200ms_modules) {
        if (module.whole_periods_only && !whole_period) {
            continue;
        }
        bool run = true;
        for (uint32_t i = 0; i < left_out_count; ++i) {
            run = run && left_out[i] != module.run;
        }
        if (run) {
            module.run();
        }
    }
}

int routine_200ms_prim(uint8_t flag, const uint8_t* request, int length) {
    if (a2p_check_prim(flag, request, length) == 0) {
        return 0;
    }
    app_request_edges_prim();
    const bool whole_period = ram.steps_since_period >= STEPS_PER_PERIOD;
    ram.steps_since_period = 0;

    if (!shut_down(SHUTDOWN_FAILURE_MODE) && AppStarted() && prim_a2p[A2P_TMA] != TMA_HELD) {
        prim_run_200ms_modules(whole_period);
    }

    if (request != nullptr && length >= A2P_SIZE) {
        const uint32_t tpt = get_u32(request + A2P_NEW_TPT);
        if (tpt != 0) {
            clock_take_app_tpt(tpt);
        }
    }
    p2a_block[P2A_DOOR_INPUT] = 0;  // nothing in this system drives the primary's door input

    // The application's handset trip: the primary stops the controller.
    if (get_u32(prim_a2p + A2P_TRIP) == TRIP_VALUE) {
        SOFT_ERROR_prim(0xBAD00555u, "HSET_TRIP_SOFT_ERROR", "Act_prim", 2421);
    }

    wdt_200ms_check_prim();
    // The latched failed phases (status words 84-95) go into the backup failure record, so that
    // the next start of the primary finds them again.
    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    for (int c = 0; c < 3; ++c) {
        record.counters[c] = prim_le32(prim_status_record + ST_FAILURE_COUNTERS + 4 * c);
    }
    BKP_store_failure_record(record);
    return 1;
}

bool AppStarted() {
    const bool started = cm_state == CM_RECEIVED && prim_request_seen != 0 && ram.start_flag == 1;
    if (started && ram.app_started_logged == 0) {
        prim_diag('N', "AppStarted() = TRUE");
    }
    ram.app_started_logged = started ? 1 : 0;
    return started;
}

void flash_timing_prim() {
    ram.slow_count = static_cast<uint8_t>(ram.slow_count + 1);
    if (ram.slow_count >= SLOW_STEPS) {
        ram.slow_count = 0;
        ram.slow_bit = 1;
        ram.pattern_bit = 0;
    } else {
        const uint8_t n = ram.slow_count;
        ram.pattern_bit = ((n >= 6 && n <= 10) || (n >= 16 && n <= 20)) ? 1 : 0;
        ram.slow_bit = n < 25 ? 1 : 0;
    }
    ram.fast_count = static_cast<uint8_t>(ram.fast_count + 1);
    if (ram.fast_count >= FAST_STEPS) {
        ram.fast_count = 0;
        ram.fast_bit = 0;
    } else {
        ram.fast_bit = ram.fast_count >= 5 ? 1 : 0;
    }

    prim_indicator_bit = (prim_app_control[PC_OUTPUT_HOLD] != 0 ||
                          prim_status_record[ST_SHUTDOWN_FLAGS] != 0 || selftest_holds_outputs())
                             ? 1
                             : 0;

    const uint8_t reserve = p2a_block[P2A_RESERVE_FLAGS];
    uint8_t flash = 0;
    if (prim_in_selftest()) {
        flash = ram.slow_bit;
    } else if (!AppStarted()) {
        flash = ram.fast_bit;
    } else if ((reserve & PRIM_CTRL_IN_CONTROL) != 0 && prim_status_record[ST_SHUTDOWN_FLAGS] == 0) {
        flash = ram.pattern_bit;
        prim_indicator_bit = (reserve & PRIM_CTRL_LATCHED) != 0 ? ram.fast_bit : ram.slow_bit;
    } else {
        flash = p2a_block[P2A_SECONDARY_TEST] == SECONDARY_TEST_ACCEPTED ? ram.fast_bit : ram.pattern_bit;
    }
    if (prim_item_byte(ITEM_DBG, DBG_FLASH_BYTE) == 0) {
        prim_flash_phase_bit = flash;
    }
    prim_count_20ms_step();
}

void interface_tick_prim() {
    ram.pbus_latch = PBUS_LATCH_RAISED;
    pbus_service();
    if (!prim_in_selftest()) {
        PHS_IF_poll();
    }
}

void zxo_efc_tick_prim() {
    one_sec_isr_prim();
    if (prim_in_selftest()) {
        SelfTest_tick();
    } else {
        clock_mains_frequency_check();
        LMPSUPCTRL();
        if (AppStarted()) {
            MSIR();
        } else {
            ram.skipped_mains_steps += 1;
        }
    }
    pbus_sec_watchdogs();
    efc_spi_exchange();
}
