#include "ConPrim/System/prim_watchdogs.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Kernel/checksum.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/self_test.h"

uint8_t prim_20ms_step_count = 0;
uint8_t prim_200ms_step_count = 0;
uint8_t prim_last_20ms_step_count = 0;
uint8_t prim_last_200ms_step_count = 0;
uint8_t prim_failure_accumulator = 0;
uint32_t prim_fatal_stop_count = 0;

prim_watchdogs_ram_T prim_watchdogs_ram{};

namespace {

// Watchdog fault bits (p2a_block byte 443).
constexpr uint8_t WD_TEST_ACTIVE = 0x02;
constexpr uint8_t WD_20MS_COUNT = 0x04;
constexpr uint8_t WD_200MS_COUNT = 0x08;
constexpr uint8_t WD_ROUTINE_STOPPED = 0x10;
constexpr uint8_t WD_200MS_STOPPED = 0x80;
constexpr uint8_t WD_FATAL_20MS = 0xB4;
constexpr uint8_t WD_FATAL_200MS = 0x48;
constexpr uint8_t WD_STOPPED_OR_COUNTS = 0x9C;
constexpr uint8_t ZXO_CHECK_EVERY = 10;
constexpr uint8_t PHDRV_COUNTDOWN_RELOAD = 26;
// Checksum fault bits (p2a_block byte 445).
constexpr uint8_t CS_IMAGE = 0x08;
constexpr uint8_t CS_TIMING = 0x10;
constexpr uint8_t CS_SAFETY_WORD = 0x80;

constexpr uint8_t STEPS_20MS_STARTED = 7;
constexpr uint8_t STEPS_20MS_WAITING = 5;
constexpr uint8_t STEPS_200MS_STARTED = 15;
constexpr uint8_t STEPS_200MS_WAITING = 1;
constexpr uint8_t COUNTDOWN_200MS = 23;
constexpr uint8_t WATCHDOG_TEST_EXTRA_STEP = 4;
constexpr uint8_t TMA_HELD = 0xCC;

constexpr uint8_t MODE_LAMPS_OFF = 2;
constexpr uint8_t MODE_RUNNING_FAULT = 10;  // lamps off, hardware watchdog left to expire
constexpr uint8_t MODE_STARTUP_FAULT = 12;  // failure mode, hardware watchdog left to expire
constexpr uint8_t NV_APP_REQUEST_ONLY = 0x01;
constexpr uint8_t NV_LOW_SIX_BITS = 0x3F;
constexpr uint8_t FLF_WATCHDOG = 8;
constexpr uint8_t FLF_CHECKSUM = 11;
constexpr uint8_t FLF_TMA = 2;
constexpr uint8_t FLF_TMA_LAMP_SUPPLY = 212;

// The calls of the 20 ms check a monitored routine may miss, and the line that says it stopped.
constexpr uint16_t ROUTINE_LIMITS[MONITORED_ROUTINES] = {15, 15, 15, 15, 15, 500, 15};
const char* const ROUTINE_STOPPED_TEXTS[MONITORED_ROUTINES] = {
    "WDT20R_prim() Fault: routine to control the lamp supply relays has stopped running",
    "WDT20R_prim() Fault: routine to extract the actual lamp states has stopped running",
    "WDT20R_prim() Fault: routine to detect when synchronisation has been lost has stopped running",
    "WDT20R_prim() Fault: routine to extract the lamp states has stopped running",
    "WDT20R_prim() Fault: routine to perform the low lamp supply monitoring has stopped running",
    "WDT20R_prim() Fault: monitor validation check has stopped running",
    "WDT20R_prim() Fault: routine to perform Last Lamp monitoring has stopped running",
};
constexpr uint32_t CHECKSUM_STEP_BYTES = 990;
constexpr int SOFT_ERROR_TEXT_MAX = 305;
constexpr int ASSERT_TEXT_MAX = 200;

const char* const FATAL_CAPTION = "Error detected, closing...";
constexpr uint32_t SAFETY_SEED = 0xDEADBEEFu;

// The safety regions of the 'cm' configuration image (offset, size), in checksum order: the same
// data, in the same order and sizes, as the application's safety-data checksum.
struct safety_region_T {
    uint16_t offset;
    uint16_t size;
};
constexpr safety_region_T SAFETY_REGIONS[] = {
    {cm::FAZCON, 128},       // FAZCON
    {7101, 1},               // INCSIZ
    {7102, 1},               // DECSIZ
    {cm::CORRED, 4},         // CORRED
    {cm::CORAMB, 4},         // CORAMB
    {cm::CORGRN, 4},         // CORGRN
    {cm::WORDS + 4 * 7, 4},  // CORRED_M
    {cm::WORDS + 4 * 8, 4},  // CORAMB_M
    {cm::WORDS + 4 * 9, 4},  // CORGRN_M
    {6876, 2},               // CORLIM
    {5252, 128},             // pbus_cnf_conflict_matrix
    {cm::num_ls_cards, 1},   // num_ls_cards
    {6880, 2},               // the two correspondence limit words
    {6882, 2},               //
    {6886, 2},               // pbus_cnf_conflict_fail_limit
    {cm::CORRED_fail_flash, 4},
    {cm::CORAMB_fail_flash, 4},
    {cm::CORGRN_fail_flash, 4},
    {cm::WORDS + 4 * 13, 4},  // CORGRN_not_flash
    {cm::LSS_Phase, 192},
    {cm::LSS_Colour, 192},
    {cm::Yellow_conflicts, 4},
    {12, 4640},  // PHS_config1
    {4652, 8},   // PHS_config2
    {17269, 8},  // LSLS_config1
    {6890, 2},   // CORLIM_if_FF
};
static_assert(sizeof SAFETY_REGIONS / sizeof SAFETY_REGIONS[0] == 26);

// The watchdogs' counts (declared in the header) under their short name in this file.
prim_watchdogs_ram_T& ram = prim_watchdogs_ram;

// The stepwise checksum: area 0 is the 'cm' configuration image from its safety word, area 1 the
// 'cm' timing data.
struct checksum_step_T {
    uint8_t area;
    uint32_t position;
    uint32_t running;
    uint32_t steps[2];
};
checksum_step_T cs{};

// The last (mode, FLF, sub-code) logged; kept over restarts so a repeated failure is logged once.
uint8_t last_logged[3] = {0, 0, 0};

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint8_t& watchdog_faults() {
    return p2a_block[P2A_WATCHDOG_FAULTS];
}

// Logs text when bit is not yet in the fault byte.
void new_fault(uint8_t bit, const char* text) {
    if ((watchdog_faults() & bit) == 0) {
        prim_diag('E', "%s", text);
    }
}

uint32_t area_length(uint8_t area) {
    if (area == 1) {
        return CM_TIMING_SIZE;
    }
    const uint32_t length = get_u32(cm_config_image);
    return length < CM_IMAGE_LENGTH ? length : CM_IMAGE_LENGTH;
}

const uint8_t* area_data(uint8_t area) {
    return area == 1 ? prim_cm_timing.data : cm_config_image + 8;
}

// The checksum of the whole 'cm' configuration image, from its safety word.
uint32_t image_checksum() {
    const uint32_t state = fletcher_checksum(area_data(0), area_length(0), 0, FLETCHER_RUNNING);
    return fletcher_checksum(nullptr, 0, state, FLETCHER_FINAL);
}

void checksum_area_restart() {
    cs.position = 0;
    cs.running = 0;
}

void checksum_area_complete() {
    const uint32_t sum = fletcher_checksum(nullptr, 0, cs.running, FLETCHER_FINAL);
    const uint8_t test = efc_get_test_number();
    uint32_t expected = 0;
    uint8_t bit = 0;
    uint32_t seen = sum;
    if (cs.area == 1) {
        expected = get_u32(prim_cm_timing.checksum);
        bit = CS_TIMING;
        if ((test & 0x01) != 0) {
            seen = ~seen;
        }
    } else {
        expected = get_u32(cm_config_image + 4);
        bit = CS_IMAGE;
        if ((test & 0x02) != 0) {
            seen = ~seen;
        }
    }
    if (seen != expected) {
        p2a_block[P2A_CHECKSUM_FAULTS] |= bit;
        FailureModePrimLog(MODE_RUNNING_FAULT, FLF_CHECKSUM, p2a_block[P2A_CHECKSUM_FAULTS]);
    }
    cs.area = cs.area == 0 ? 1 : 0;
    checksum_area_restart();
}

}  // namespace

void prim_watchdogs_init() {
    prim_20ms_step_count = 0;
    prim_200ms_step_count = 0;
    prim_last_20ms_step_count = 0;
    prim_last_200ms_step_count = 0;
    ram = {};
    ram.countdown_200ms = COUNTDOWN_200MS;
    cs = {};
}

uint8_t WDT20R_prim() {
    // The lamp-switch-card routines are watched while that monitoring is in use: on a controller
    // with lamp-switch cards, with the lamp supply on.
    const bool lamp_switch_monitoring = PHS_IF_lamp_switch_cards() && prim_status_record[ST_LAMPS_ON] != 0;
    // Out of use the lamp-switch routines owe no runs: their watch starts afresh with the supply.
    for (int r = 0; r < MONITORED_ROUTINES; ++r) {
        uint16_t& counter = ram.routine_counters[r];
        if (r != MONITORED_LAMP_SUPPLY_RELAYS && !lamp_switch_monitoring) {
            counter = 0;
        } else if (counter < UINT16_MAX) {
            counter = static_cast<uint16_t>(counter + 1);
        }
    }
    for (int r = 0; r < MONITORED_ROUTINES; ++r) {
        if (r != MONITORED_LAMP_SUPPLY_RELAYS && !lamp_switch_monitoring) {
            break;
        }
        if (ram.routine_counters[r] >= ROUTINE_LIMITS[r]) {
            new_fault(WD_ROUTINE_STOPPED, ROUTINE_STOPPED_TEXTS[r]);
            return WD_ROUTINE_STOPPED;
        }
    }
    return 0;
}

void wdt_20ms_check_prim() {
    uint8_t found = 0;
    const uint8_t expected = AppStarted() ? STEPS_20MS_STARTED : STEPS_20MS_WAITING;
    prim_last_20ms_step_count = prim_20ms_step_count;
    if (prim_20ms_step_count != expected) {
        found |= WD_20MS_COUNT;
        new_fault(WD_20MS_COUNT, "WDT20R_prim() Fault: 20ms routine count");
    }
    prim_20ms_step_count = 0;
    ram.zxo_divider = static_cast<uint8_t>(ram.zxo_divider + 1);
    if (ram.zxo_divider >= ZXO_CHECK_EVERY) {
        ram.zxo_divider = 0;
        if (PHDRV_zxo_watchdog()) {
            found |= WD_ROUTINE_STOPPED;
            new_fault(WD_ROUTINE_STOPPED, "WDT20R_prim() Fault: ZXO routines stopped");
        }
    }
    if (!prim_in_selftest()) {
        found |= WDT20R_prim();
        if (ram.countdown_200ms > 0) {
            ram.countdown_200ms = static_cast<uint8_t>(ram.countdown_200ms - 1);
        }
        if (ram.countdown_200ms == 0) {
            found |= WD_200MS_STOPPED;
            new_fault(WD_200MS_STOPPED, "WDT20R_prim() Fault: 200mS routines stopped!!!");
        }
    }
    if (prim_a2p[A2P_WATCHDOG_TEST] != 0) {
        found |= WD_TEST_ACTIVE;
    }
    if (found != 0) {
        watchdog_faults() |= found;
        if ((watchdog_faults() & WD_FATAL_20MS) != 0) {
            FailureModePrimLog(MODE_RUNNING_FAULT, FLF_WATCHDOG, watchdog_faults());
        }
    }
    // The hardware watchdog kick does nothing in the emulator.
}

void wdt_200ms_check_prim() {
    if ((watchdog_faults() & WD_STOPPED_OR_COUNTS) == 0) {
        phdrv_startup_countdown = PHDRV_COUNTDOWN_RELOAD;
    }
    uint8_t found = 0;
    if ((prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_FAILURE_MODE) == 0) {
        if (prim_a2p[A2P_WATCHDOG_TEST] == WATCHDOG_TEST_EXTRA_STEP &&
            (watchdog_faults() & WD_TEST_ACTIVE) != 0) {
            prim_count_200ms_step();
        }
        if (AppStarted()) {
            if (prim_a2p[A2P_TMA] == TMA_HELD) {
                if (lamp_supply_on()) {
                    p2a_block[P2A_FLF2] = FLF_TMA_LAMP_SUPPLY;
                    FailureModePrimLog(MODE_LAMPS_OFF, FLF_TMA, FLF_TMA_LAMP_SUPPLY);
                }
            } else if (prim_200ms_step_count != STEPS_200MS_STARTED) {
                found = WD_200MS_COUNT;
            }
        } else if (prim_200ms_step_count != STEPS_200MS_WAITING) {
            found = WD_200MS_COUNT;
        }
    }
    prim_last_200ms_step_count = prim_200ms_step_count;
    prim_200ms_step_count = 0;
    watchdog_faults() |= found;
    if ((watchdog_faults() & WD_FATAL_200MS) != 0) {
        FailureModePrimLog(MODE_RUNNING_FAULT, FLF_WATCHDOG, watchdog_faults());
    }
    ram.countdown_200ms = COUNTDOWN_200MS;
}

uint32_t safety_data_checksum_calc() {
    uint32_t state = SAFETY_SEED;
    for (const safety_region_T& r : SAFETY_REGIONS) {
        state = fletcher_checksum(cm_config_image + r.offset, r.size, state, FLETCHER_RUNNING);
    }
    return fletcher_checksum(nullptr, 0, state, FLETCHER_FINAL);
}

void prim_nv_failure_restore() {
    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    if (prim_in_selftest()) {
        record.nv_flags = 0;
        record.flf = 0;
        record.sub_code = 0;
        BKP_store_failure_record(record);
        return;
    }
    if ((record.nv_flags & SHUTDOWN_RESET_ON_RESTART) != 0) {
        record.nv_flags = 0;
        record.flf = 0;
        record.sub_code = 0;
    }
    if ((record.nv_flags & SHUTDOWN_FAILURE_MODE) != 0) {
        prim_failure_accumulator |= SHUTDOWN_FAILURE_MODE;
    }
    if ((record.nv_flags & NV_LOW_SIX_BITS) == NV_APP_REQUEST_ONLY) {
        record.nv_flags = 0;
    } else if (record.nv_flags != 0) {
        record.nv_flags |= SHUTDOWN_RESTORED;
    }
    BKP_store_failure_record(record);
}

void prim_startup_checksums() {
    // A primary that has not yet been given its 'cm' image (the first start) has nothing to check.
    if (get_u32(cm_config_image) == 0) {
        return;
    }
    if (image_checksum() != get_u32(cm_config_image + 4)) {
        p2a_block[P2A_CHECKSUM_FAULTS] |= CS_IMAGE;
        FailureModePrimLog(MODE_STARTUP_FAULT, FLF_CHECKSUM, p2a_block[P2A_CHECKSUM_FAULTS]);
    }
    if (prim_failure_accumulator != 0 || prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
        return;
    }
    const uint32_t word = get_u32(cm_config_image + 8);
    const uint32_t calculated = safety_data_checksum_calc();
    if (word != calculated) {
        prim_diag('E', "Safety Data Checksum is 0x%08lX but 0x%08lX calculated.",
                  static_cast<unsigned long>(word), static_cast<unsigned long>(calculated));
        p2a_block[P2A_CHECKSUM_FAULTS] |= CS_SAFETY_WORD;
        FailureModePrimLog(MODE_STARTUP_FAULT, FLF_CHECKSUM, p2a_block[P2A_CHECKSUM_FAULTS]);
    }
}

void config_checksum_restart() {
    checksum_area_restart();
}

void config_checksum_step_prim() {
    prim_count_200ms_step();
    if (cm_checksum_busy != 0) {
        checksum_area_restart();
        return;
    }
    const uint32_t length = area_length(cs.area);
    const uint32_t left = cs.position < length ? length - cs.position : 0;
    const uint32_t n = left < CHECKSUM_STEP_BYTES ? left : CHECKSUM_STEP_BYTES;
    cs.running = fletcher_checksum(area_data(cs.area) + cs.position, n, cs.running, FLETCHER_RUNNING);
    cs.position += n;
    cs.steps[cs.area] += 1;
    if (cs.position >= length) {
        checksum_area_complete();
    }
}

uint8_t FailureModePrimLog(uint8_t mode, uint8_t flf, uint8_t sub_code) {
    prim_failure_accumulator |= mode;
    prim_status_record[ST_SHUTDOWN_FLAGS] |= mode;
    prim_status_record[ST_NV_FLF] = flf;
    prim_status_record[ST_NV_SUB_CODE] = sub_code;
    if (prim_in_selftest()) {
        // The hardware's fault is the self-test's failure: the primary shuts down as always, but
        // the fault is not latched in the backup registers, so the next normal start is clean.
        selftest_hardware_fault(flf, sub_code);
        log_error(PrimarySim, "FailureModePrimLog( 0x%02X , FLF %d:%d )", mode, flf, sub_code);
        return flf;
    }
    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    record.nv_flags |= mode;
    record.flf = flf;
    record.sub_code = sub_code;
    BKP_store_failure_record(record);
    if (last_logged[0] != mode || last_logged[1] != flf || last_logged[2] != sub_code) {
        log_error(PrimarySim, "FailureModePrimLog( 0x%02X , FLF %d:%d )", mode, flf, sub_code);
        last_logged[0] = mode;
        last_logged[1] = flf;
        last_logged[2] = sub_code;
    }
    return flf;
}

bool prim_cm_received(const char* module, int line) {
    if (cm_state == CM_RECEIVED) {
        return true;
    }
    assert_failed_prim(module, line, "Attempt to use 'cm' data before it has been received from App!");
    return false;
}

const char* strip_path(const char* path) {
    if (path == nullptr) {
        return "";
    }
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

void SOFT_ERROR_prim(uint32_t code, const char* identifier, const char* module, int line) {
    char text[SOFT_ERROR_TEXT_MAX + 1];
    std::snprintf(text, sizeof text,
                  "A problem has been detected by the firmware:\n    ERROR %08lX\n\nDetected by: "
                  "%s(%d)\n    SOFT_ERROR_prim(%s)",
                  static_cast<unsigned long>(code), strip_path(module), line,
                  identifier != nullptr ? identifier : "");
    fatal_stop_prim(text);
}

void assert_failed_prim(const char* file, int line, const char* text) {
    char message[ASSERT_TEXT_MAX];
    std::snprintf(message, sizeof message, "%.20s(%d): %.100s", strip_path(file), line,
                  text != nullptr ? text : "");
    fatal_stop_prim(message);
}

void fatal_stop_prim(const char* text) {
    const char* shown = text != nullptr && text[0] != '\0' ? text : "UNKNOWN ERROR";
    prim_fatal_stop_count += 1;
    // The outputs' off state: flashing, no indicator, every lamp-supply relay open with the drive
    // outputs held off, and the lamps-on switch open, so the signals are dark from this step on.
    // The shutdown flags keep the primary down should the host's hook return (as a test's
    // recorder does).
    prim_flash_phase_bit = 1;
    prim_indicator_bit = 0;
    lamp_supply_outputs = lamp_supply_outputs_T{};
    lamp_supply_outputs.hold = 1;
    lamp_supply_outputs_off = 1;
    prim_status_record[ST_SHUTDOWN_FLAGS] |= SHUTDOWN_FAILURE_MODE | SHUTDOWN_LAMPS_OFF;
    log_error(PrimarySim, "%s", shown);
    host_hooks.fatal_error(shown, FATAL_CAPTION);
}
