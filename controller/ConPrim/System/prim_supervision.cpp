#include "ConPrim/System/prim_supervision.h"

#include <cstring>

#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_watchdogs.h"

uint8_t prim_a2p[A2P_SIZE]{};
uint8_t prim_app_control[PC_MSG_SIZE]{};
uint8_t prim_accepted_count = 0;
uint8_t prim_request_seen = 0;
uint8_t prim_good_pc_msg_count = 0;
uint8_t prim_consecutive_pc_msg_count = 0;
uint8_t prim_heart_key_result = 1;

namespace {

constexpr uint8_t WATCHDOG_TEST_STOP_LINK = 3;
constexpr uint8_t WATCHDOG_TEST_ACTIVE = 0x02;
constexpr uint8_t CONSECUTIVE_MAX = 5;
// The App-control record takes pc_msg bytes 38-47.
constexpr int APP_CONTROL_FIRST = PC_SHUTDOWN_REQUEST;
constexpr int APP_CONTROL_END = PC_SELF_TEST_COUNTER + 1;
constexpr uint8_t RESERVE_PRIMARY_IN_CONTROL = 0x80;
constexpr uint8_t NOT_OWNED_STAGE_BYTE = 0x82;
constexpr int CM_IMAGE_LENGTH_WORD = 0;  // offsets in the 'cm' image
constexpr int CM_SAFETY_WORD = 8;
constexpr uint8_t FLF_DIFFERENT_CONFIG = 15;
constexpr uint8_t DIFFERENT_CONFIG = 255;

// The last count logged as bad (so it is logged once), and the request bits last seen.
uint8_t bad_count_logged = 0;
uint8_t last_request_bits = 0;

bool app_in_control() {
    return AppStarted() && (p2a_block[P2A_RESERVE_FLAGS] & RESERVE_PRIMARY_IN_CONTROL) == 0;
}

void clear_range(int first, int end, uint8_t value) {
    std::memset(prim_a2p + first, value, static_cast<size_t>(end - first));
}

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The application runs the configuration the primary was given only while the safety-data
// checksum of its requests matches the safety word of the primary's 'cm' image.
void safety_word_compare(const uint8_t* request) {
    // A primary that was given no configuration image has no safety word to hold against it.
    if (prim_status_record[ST_SHUTDOWN_FLAGS] != 0 || cm::word(CM_IMAGE_LENGTH_WORD) == 0 ||
        get_u32(request + A2P_SAFETY_CHECKSUM) == cm::word(CM_SAFETY_WORD)) {
        return;
    }
    prim_diag('E', "Different config in App? (different safety_data_checksum)");
    p2a_block[P2A_FLF15] = DIFFERENT_CONFIG;
    FailureModePrimLog(SHUTDOWN_LAMPS_OFF, FLF_DIFFERENT_CONFIG, DIFFERENT_CONFIG);
}

// Copies the request fields (or marks a period without one). Fields that belong to the
// application's control of the signals are kept only while it is in control.
void a2p_store_prim(const uint8_t* request) {
    if (request != nullptr) {
        safety_word_compare(request);
        std::memcpy(prim_a2p, request, A2P_SIZE);
        clock_cts_code = request[A2P_CLOCK_SOURCE];
        clock_calendar_code = request[A2P_CALENDAR_SOURCE];
    }
    if (app_in_control()) {
        return;
    }
    clear_range(A2P_CONFLICT_TEST, A2P_FLAG_BITS + 4, 0);
    clear_range(A2P_MODE_BYTES, A2P_MODE_BYTES + 2, 0xFF);
    clear_range(A2P_APP_WORD_180, A2P_PHASE_BYTES, NOT_OWNED_STAGE_BYTE);
    clear_range(A2P_PHASE_BYTES, A2P_PANEL_BYTE, 0);
    clear_range(A2P_PANEL_BYTES, A2P_PEDESTRIAN_CODE, 0);
    prim_a2p[A2P_LAMP_TEST_ACTIVE] = 0;
    prim_a2p[A2P_TMA] = 0;
    if (request == nullptr) {
        prim_a2p[A2P_PANEL_BYTE] = 0;
        prim_a2p[A2P_PEDESTRIAN_CODE] = 0;
    }
}

// Not built yet: the weighted error count, the Reserve State and its latch.
void app_supervision_prim(bool request_taken) {
    (void)request_taken;
}

}  // namespace

bool link_stopped_by_test() {
    return prim_a2p[A2P_WATCHDOG_TEST] == WATCHDOG_TEST_STOP_LINK &&
           (p2a_block[P2A_WATCHDOG_FAULTS] & WATCHDOG_TEST_ACTIVE) != 0;
}

void prim_supervision_init() {
    prim_request_seen = 0;
    prim_good_pc_msg_count = 0;
    prim_consecutive_pc_msg_count = 0;
    prim_heart_key_result = 1;
    prim_accepted_count = prim_200ms_count;
    bad_count_logged = 0;
    last_request_bits = 0;
    std::memset(prim_app_control, 0, sizeof prim_app_control);
}

int a2p_check_prim(uint8_t flag, const uint8_t* request, int length) {
    if (!link_stopped_by_test()) {
        if (request != nullptr) {
            if (length < A2P_SIZE) {
                prim_diag('E', "Short a2p msg!");
            } else {
                const uint8_t count = request[A2P_PRIM_200MS_COUNT];
                const uint8_t expected = static_cast<uint8_t>(prim_accepted_count + 1);
                if (count != expected) {
                    if (bad_count_logged == 0) {
                        prim_diag('E', "a2p->primary_200ms_count=%d (bad; expecting %d)", count, expected);
                        bad_count_logged = 1;
                    }
                    return 0;
                }
                if (bad_count_logged != 0) {
                    prim_diag('I', "a2p->primary_200ms_count=%d (good)", count);
                    bad_count_logged = 0;
                }
                prim_accepted_count = count;
                bool taken = true;
                if (prim_good_pc_msg_count != 0) {
                    prim_request_seen = 1;
                }
                if (!AppStarted()) {
                    prim_diag('E', "a2p rxd; not ready");
                    taken = false;
                }
                prim_good_pc_msg_count = 0;
                if (AppStarted()) {
                    app_supervision_prim(true);
                }
                a2p_store_prim(taken ? request : nullptr);
                return 1;
            }
        } else if (flag != 0) {
            prim_diag('E', "a2p msg = NULL!");
        }
    }
    if (flag != 0 || prim_accepted_count == prim_200ms_count) {
        return 0;
    }
    prim_accepted_count = static_cast<uint8_t>(prim_accepted_count + 1);
    prim_good_pc_msg_count = 0;
    if (AppStarted()) {
        app_supervision_prim(false);
    }
    a2p_store_prim(nullptr);
    return 1;
}

void pc_msg_received(const uint8_t* message, int length) {
    if (message != nullptr && length < PC_MSG_SIZE) {
        prim_diag('E', "Short pc msg");
        message = nullptr;
    }
    if (message == nullptr) {
        if (prim_consecutive_pc_msg_count != 0) {
            prim_consecutive_pc_msg_count = static_cast<uint8_t>(prim_consecutive_pc_msg_count - 1);
        }
        return;
    }
    if (prim_good_pc_msg_count < 255) {
        prim_good_pc_msg_count = static_cast<uint8_t>(prim_good_pc_msg_count + 1);
    }
    std::memcpy(prim_app_control + APP_CONTROL_FIRST, message + APP_CONTROL_FIRST,
                APP_CONTROL_END - APP_CONTROL_FIRST);
    if ((p2a_block[P2A_RESERVE_FLAGS] & RESERVE_PRIMARY_IN_CONTROL) != 0) {
        prim_app_control[PC_AUDIBLE] = 0;
    }
    if (prim_consecutive_pc_msg_count < CONSECUTIVE_MAX) {
        prim_consecutive_pc_msg_count = static_cast<uint8_t>(prim_consecutive_pc_msg_count + 1);
    }
}

void app_request_edges_prim() {
    prim_count_200ms_step();
    const uint8_t bits = prim_app_control[PC_REQUEST_BITS];
    const uint8_t rising = static_cast<uint8_t>(bits & ~last_request_bits);
    last_request_bits = bits;
    if ((rising & REQ_CLEAR_FAILURE_COUNTERS) != 0) {
        bkp_failure_record_T record{};
        BKP_load_failure_record(&record);
        std::memset(record.counters, 0, sizeof record.counters);
        BKP_store_failure_record(record);
        std::memset(prim_status_record + ST_FAILURE_COUNTERS, 0, 12);
    }
    if ((rising & REQ_CLEAR_SHUTDOWN) != 0 && prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
        prim_status_record[ST_SHUTDOWN_FLAGS] |= SHUTDOWN_RESET_ON_RESTART;
        bkp_failure_record_T record{};
        BKP_load_failure_record(&record);
        record.nv_flags |= SHUTDOWN_RESET_ON_RESTART;
        BKP_store_failure_record(record);
    }
    // Not built yet: the latch reset (bit 2) and the lamp-monitoring reset (bit 3) act on the
    // Reserve State latch and the primary's lamp monitoring of later work; they are acknowledged.
    prim_status_record[ST_REQUEST_ACK] = bits;
}

// Not built yet: PRIM_CTRL_READY from the streams' stages.
void prim_stream_readiness_200ms() {
    prim_count_200ms_step();
}

// Not built yet: the debounced L3 button and its press timing.
void l3_pb_monitor(uint8_t reset) {
    (void)reset;
    prim_count_20ms_step();
}

uint32_t l3_pb_held_ms(uint32_t limit) {
    (void)limit;
    return 0;
}
