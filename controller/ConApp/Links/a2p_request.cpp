#include "ConApp/Links/a2p_request.h"

#include <bit>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/byte_lanes.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/self_test.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/speed_assessment.h"

uint8_t pc_msg[PC_MSG_SIZE]{};
uint8_t a2p_T[A2P_SIZE]{};
a2p_ram_T a2p_ram{};
uint8_t primary_200ms_count = 0;
uint32_t a2p_pending_tpt = 0;
uint8_t a2p_clock_changed = 0;
uint16_t KEV_LV_calibrate_val = 0x8000;
uint8_t MX450ELV_single_preserved = 0;
config_identity PhDrv_App_config_id{};
uint32_t restoreVersion = 0;
uint32_t cor_flt_NotOn[3]{};
uint32_t cor_flt_StkOn[3]{};

namespace {

static_assert(sizeof a2p_T == 234);
static_assert(sizeof pc_msg == 52);
static_assert(A2P_MODE_MASK_PAIRS == MODE_MASK_PAIRS);

constexpr uint32_t MOVIMP_WORD_VALUE = 14;
constexpr int LAMP_TEST_TICKS_PER_SECOND = 5;
constexpr uint8_t LAMP_TEST_ENDED = 2;
constexpr uint8_t SECONDARY_TEST_REJECTED = 2;
constexpr uint8_t RELAY_TEST_DUE = 1;
constexpr int FLF_LAMP_TEST_HOLD = 51;
constexpr int FLDATA_RLM_CODES = 83;  // 8 bytes: a 2-bit code per phase
constexpr int RLM_CODE_BYTES = 8;
constexpr uint32_t NO_RLM_LOGGED = 0xFFFFFFFFu;
constexpr int MAX_STREAMS = 8;
constexpr int MAX_PHASES = 32;
constexpr uint8_t CONFIGURED_DBG_CONFLICT_BYTE = 8;
constexpr int DBG_COUNT_STOP_BYTE = 14;
constexpr int IGD_DETECTOR_ENTRIES = 64;

void put_u32(int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        a2p_T[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t get_u32_of(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint8_t stream_count() {
    return NUMGRP < MAX_STREAMS ? NUMGRP : MAX_STREAMS;
}

// Words 0-12: the phase words of traffic control. Word 4 holds the phases extended by speed
// equipment that the primary still runs (ENG 128 & ENG 124), those that terminated while extended
// (TMEXOP & ENG 125) and the terminating phases with nothing measured (ENG 36 & ENG 129).
void build_phase_words() {
    const phase_requests_ram_T& pr = phase_requests_ram;
    constexpr int ENG_124_WORD = (32 - P2A_WORDS_FIRST) / 4;
    // Word 0 also carries, once, the phases of the streams re-initialised since the last request.
    put_u32(A2P_REINIT_PHASES, pr.window_phases | primary_reply_ram.reset_phases);
    primary_reply_ram.reset_phases = 0;
    put_u32(A2P_PHASE_MASK, (sdesa_extended_phases & primary_reply_ram.words[ENG_124_WORD]) |
                                (get_u32_of(TMEXOP) & pr.revertive_extended) |
                                (fr_word(FR_TERMINATING_PHASES) & sdesa_unassessed));
    put_u32(A2P_WAITING_DEMANDS, pr.primary_waiting_demands);
    // A pedestrian clearance runs its full time while someone is on the crossing, or while the
    // crossing detectors cannot tell (none configured, or one not seen working).
    put_u32(A2P_SEQUENCE_PHASES, input_processing_ram.on_crossing_faulty | fr_word(FR_ON_CROSSING_ACTIVE));
}

// Byte 215: the timeset in force as a row number, from the "Time of Day Set Active" byte (ENG 51):
// 0 none, 1 for bit 0 or 7, else its lowest set bit among 1-6 plus 1.
uint8_t timeset_row() {
    const uint8_t active = flag_record[FR_TIMESET_ACTIVE];
    if (active == 0) {
        return 0;
    }
    if ((active & 0x81) != 0) {
        return 1;
    }
    for (int b = 1; b <= 6; ++b) {
        if ((active >> b) & 1) {
            return static_cast<uint8_t>(b + 1);
        }
    }
    return 0;
}

// Lamp-test words 60-68 and byte 216.
void build_lamp_test() {
    a2p_ram_T& r = a2p_ram;
    if (r.lamp_test_start != 0) {
        r.lamp_test_countdown = static_cast<uint16_t>(r.lamp_test_seconds * LAMP_TEST_TICKS_PER_SECOND);
        r.lamp_test_start = 0;
    } else if (r.lamp_test_countdown != 0) {
        r.lamp_test_countdown = static_cast<uint16_t>(r.lamp_test_countdown - 1);
    }
    if (primary_lamp_test_state() == LAMP_TEST_ENDED) {
        r.lamp_test_countdown = 0;
        std::memset(r.lamp_test_codes, 0, sizeof r.lamp_test_codes);
    }
    uint32_t words[3] = {0, 0, 0};
    uint8_t active = 0;
    if (r.lamp_test_countdown != 0) {
        active = 1;
        if (r.lamp_test_colour >= 1 && r.lamp_test_colour <= 3 && r.lamp_test_phase < MAX_PHASES) {
            words[r.lamp_test_colour - 1] = 1u << r.lamp_test_phase;
        }
        std::memset(r.lamp_test_codes, 0, sizeof r.lamp_test_codes);
    } else {
        // Only the phases with a code can set a bit.
        static_assert(sizeof r.lamp_test_codes == MAX_PHASES && MAX_PHASES == 32, "four words of codes");
        for (uint64_t coded = byte_lanes::nonzero_bits(r.lamp_test_codes, 4); coded != 0;
             coded &= coded - 1) {
            const int p = std::countr_zero(coded);
            const uint8_t code = r.lamp_test_codes[p];
            if (code >= 1 && code <= 3) {
                words[code - 1] |= 1u << p;
                active = 1;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        put_u32(A2P_LAMP_TEST_WORDS + 4 * k, words[k]);
    }
    a2p_T[A2P_LAMP_TEST_ACTIVE] = active;
}

// Word 72: the marker goes out from the second build in a row that meets the condition. A
// conflict-test code of 0 means the test is not configured.
void build_conflict_test() {
    a2p_ram_T& r = a2p_ram;
    const bool condition = PME_CODE != 0 && DBG[CONFIGURED_DBG_CONFLICT_BYTE] == PME_CODE &&
                           r.conflict_test_code == PME_CODE &&
                           primary_secondary_test_state() != SECONDARY_TEST_REJECTED;
    put_u32(A2P_CONFLICT_TEST, condition && r.conflict_condition_held != 0 ? CONFLICT_TEST_MODE_MARKER : 0);
    r.conflict_condition_held = condition ? 1 : 0;
}

void build_lamp_flag_bits() {
    // Bits 0-7 from the eight low flag bytes, bits 8-31 from the 24 high ones: a bit for each byte
    // that is set.
    const uint64_t low = byte_lanes::nonzero_bits(flag_record + FR_LAMP_FLAG_BYTES, 1);
    const uint64_t high = byte_lanes::nonzero_bits(flag_record + FR_LAMP_FLAG_BYTES_HIGH, 3);
    put_u32(A2P_FLAG_BITS, static_cast<uint32_t>(low | high << 8));
}

// Words 92 and 96: the intergreen-delay detector bits, bit i of the pair for entry i (0-63), set
// while the flag-record byte at the entry's offset has a bit of its mask. An entry whose mask is 0
// is not configured and never sets its bit. The mask item holds one byte per entry.
void build_intergreen_delay_bits() {
    static_assert(sizeof intergreen_delay_detector_input_offset == IGD_DETECTOR_ENTRIES,
                  "an offset an entry");
    static_assert(sizeof intergreen_delay_detector_input_mask >= IGD_DETECTOR_ENTRIES,
                  "a mask byte an entry");
    static_assert(FLAG_RECORD_SIZE > 255, "every byte offset lies in the flag record");
    const auto* masks = reinterpret_cast<const uint8_t*>(intergreen_delay_detector_input_mask);
    uint32_t bits[2] = {0, 0};
    // Eight entries a step: only an entry with a mask byte can set its bit, so a step whose eight
    // mask bytes are all 0 (most junctions configure none) looks up no flag byte.
    for (int first = 0; first < IGD_DETECTOR_ENTRIES; first += 8) {
        const uint64_t word = byte_lanes::load(masks + first);
        if (word == 0) {
            continue;
        }
        for (unsigned set = byte_lanes::nonzero(word); set != 0; set &= set - 1) {
            const int i = first + std::countr_zero(set);
            if ((flag_record[intergreen_delay_detector_input_offset[i]] & masks[i]) != 0) {
                bits[i / 32] |= 1u << (i % 32);
            }
        }
    }
    put_u32(A2P_IG_DELAY_BITS, bits[0]);
    put_u32(A2P_IG_DELAY_BITS + 4, bits[1]);
}

// Word 80: the real phases of the RLM-monitored lamp sensors.
void build_rlm_word() {
    uint32_t rlm = 0;
    // Only a sensor whose RLM-monitored byte is set can be an RLM sensor, and the word keeps only
    // the phases of RFZMSK: with none there, or eight sensors in a row unmonitored, there is
    // nothing to look up.
    static_assert(sizeof LMU_RLM_monitored > LMU_SENSORS && LMU_SENSORS % 8 == 0, "whole words of sensors");
    for (int first = 1; RFZMSK != 0 && first <= LMU_SENSORS; first += 8) {
        uint64_t monitored = 0;
        std::memcpy(&monitored, LMU_RLM_monitored + first, sizeof monitored);
        if (monitored == 0) {
            continue;
        }
        for (int s = first; s < first + 8; ++s) {
            // Both are lookups; the phase is looked up only for the few RLM sensors.
            if (LMU_RLM_monitored[s] == 0 || !lmu_sensor_rlm_type(s, 0)) {
                continue;
            }
            const uint8_t phase = lmu_sensor_phase(s);
            if (phase < NUMFAZ) {
                rlm |= 1u << phase;
            }
        }
    }
    rlm &= RFZMSK;
    put_u32(A2P_RLM_PHASES, rlm);
    if (rlm != a2p_ram.last_rlm_word) {
        if (rlm == 0) {
            log_info(CtlrPhaseDriver, "No Phases require RLM (sent to Primary)");
        } else {
            char letters[40];
            log_info(CtlrPhaseDriver, "Phase %s require RLM (sent to Primary)",
                     mask_to_letters(letters, rlm, 32));
        }
        a2p_ram.last_rlm_word = rlm;
    }
}

uint8_t part_time_request() {
    const bool configured = std::memchr(MDEPRI, MODE_PT, sizeof MDEPRI) != nullptr;
    if (!configured || flag_record[FR_PART_TIME_BLOCKED] != 0) {
        return 0;
    }
    return static_cast<uint8_t>(flag_record[FR_PART_TIME_REQUEST] & ~flag_record[FR_PART_TIME_REMOVED]);
}

uint8_t relay_test_request() {
    const controller_clock_T& c = controller_clock;
    if (a2p_ram.relay_test_disabled == 0 && c.hour == relay_test_time[0] && c.minute == relay_test_time[1] &&
        c.second == relay_test_time[2]) {
        a2p_ram.relay_test_latch = RELAY_TEST_DUE;
    }
    return a2p_ram.relay_test_latch == RELAY_TEST_DUE ? 1 : 0;
}

// Bytes 224 and 225 from the platform's clock source and SYNSRC.
void build_clock_sources() {
    uint8_t cts = 0;
    uint8_t second = 0;
    switch (rtc_clock_source_query()) {
        case 1:
            cts = SYNSRC == 0 ? 1 : 4;
            second = 4;
            break;
        case 2:
            if (SYNSRC == 1 || SYNSRC == 2) {
                second = 4;
            }
            break;
        case 3:
            cts = SYNSRC == 0 ? 1 : 4;
            second = SYNSRC == 0 ? 1 : 4;
            break;
        default:
            break;
    }
    a2p_T[A2P_CLOCK_SOURCE] = cts;
    a2p_T[A2P_CALENDAR_SOURCE] = second;
}

void log_part_time_changes(uint8_t sent) {
    const uint8_t appeared = static_cast<uint8_t>(sent & ~a2p_ram.last_part_time);
    const uint8_t removed = static_cast<uint8_t>(a2p_ram.last_part_time & ~sent);
    for (int s = 0; s < stream_count(); ++s) {
        if ((appeared >> s) & 1) {
            log_notice(CtlrStreamInfo, "Stream %d part-time request active", s);
        }
        if ((removed >> s) & 1) {
            log_notice(CtlrStreamInfo, "Stream %d part-time request removed", s);
        }
    }
    a2p_ram.last_part_time = sent;
}

// The module's power-up items. The correspondence masks came with a later restore version: when
// they alone are missing after a firmware upgrade they start empty; missing from a version that
// had them, the module's data count as lost.
void register_power_up_data() {
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "MX450ELV_single_preserved", &MX450ELV_single_preserved,
                        sizeof MX450ELV_single_preserved);
    nvram_register_item(&kept, 0, "KEV_LV_calibrate_val", &KEV_LV_calibrate_val, sizeof KEV_LV_calibrate_val);
    uint8_t identity_kept = 1;
    nvram_register_item(&identity_kept, 0, "PhDrv_App_config_id", &PhDrv_App_config_id,
                        sizeof PhDrv_App_config_id);
    uint8_t version_kept = 1;
    nvram_register_item(&version_kept, 0, "restoreVersion", &restoreVersion, sizeof restoreVersion);
    if (version_kept != 0) {
        log_info(CtlrPhaseDriver, "restoreVersion = %ld (restored)", static_cast<long>(restoreVersion));
    } else {
        restoreVersion = 1;
        log_info(CtlrPhaseDriver, "restoreVersion = 1 (default set)");
    }
    uint8_t masks_kept = 1;
    nvram_register_item(&masks_kept, 0, "cor_flt_NotOn", cor_flt_NotOn, sizeof cor_flt_NotOn);
    nvram_register_item(&masks_kept, 0, "cor_flt_StkOn", cor_flt_StkOn, sizeof cor_flt_StkOn);
    if (masks_kept == 0) {
        std::memset(cor_flt_NotOn, 0, sizeof cor_flt_NotOn);
        std::memset(cor_flt_StkOn, 0, sizeof cor_flt_StkOn);
        if (identity_kept != 0) {
            if (restoreVersion > 1) {
                log_error(CtlrPhaseDriver,
                          "Incomplete recovery of non-volatile data (cor_flt_NotOn, cor_flt_StkOn)");
                identity_kept = 0;
            } else {
                log_notice(CtlrPhaseDriver,
                           "Extra details of correspondence faults initialised on firmware upgrade.");
            }
        }
    }
    if (restoreVersion < 2) {
        restoreVersion = 2;
    }
    if (kept == 0 || identity_kept == 0 || version_kept == 0 ||
        nv_config_id_matches(&PhDrv_App_config_id) == 0) {
        nv_data_initialised_report(CtlrPhaseDriver);
        nv_config_id_get(&PhDrv_App_config_id);
        MX450ELV_single_preserved = 0;
    }
}

// Every stream that the Reserve State may send to part time needs a switch-off stage.
void check_reserve_switch_off_stages() {
    const uint8_t streams =
        static_cast<uint8_t>(ReserveCfg[1] | ReserveCfg[2] | ReserveCfg[3] | ReserveOpt[6]);
    for (int s = 0; s < MAX_STREAMS; ++s) {
        if (((streams >> s) & 1) != 0 && PTSWST[s] > 31) {
            log_error(CtlrPhaseDriver, "Internal Fault: Switch-off stage missing but needed for stream %d",
                      s);
        }
    }
}

}  // namespace

int a2p_send() {
    // The five mode-mask pairs, the mode flag bytes (ENG 46, 47) and the streams' modes are taken
    // as mode selection left them in this 200 ms step.
    build_phase_words();
    a2p_T[A2P_MODE_BYTES] = flag_record[FR_MODE_FLAG_BYTES];
    a2p_T[A2P_MODE_BYTES + 1] = flag_record[FR_MODE_FLAG_BYTES + 1];
    std::memcpy(a2p_T + A2P_STREAM_MODE, stream_mode, MAX_STREAMS);
    for (int pair = 0; pair < A2P_MODE_MASK_PAIRS; ++pair) {
        put_u32(A2P_MODE_MASKS + 8 * pair, active_mode_masks[pair].phases);
        put_u32(A2P_MODE_MASKS + 8 * pair + 4, active_mode_masks[pair].stages);
    }
    put_u32(A2P_NEW_TPT, a2p_pending_tpt);
    a2p_pending_tpt = 0;
    build_lamp_test();
    build_conflict_test();
    build_lamp_flag_bits();
    build_rlm_word();
    put_u32(A2P_TRIP, a2p_ram.trip_armed == 1 ? TRIP_VALUE : 0);
    put_u32(A2P_MODIGD, get_u32_of(MODIGD));
    build_intergreen_delay_bits();
    put_u32(A2P_MOVIMP_WORD, MOVIMP_WORD_VALUE);
    put_u32(A2P_SAFETY_CHECKSUM, safety_data_checksum);
    a2p_T[A2P_LV_CALIBRATION] = static_cast<uint8_t>(KEV_LV_calibrate_val);
    a2p_T[A2P_LV_CALIBRATION + 1] = static_cast<uint8_t>(KEV_LV_calibrate_val >> 8);
    a2p_T[A2P_DIM_REQUEST] = dim_request;
    const uint8_t part_time = part_time_request();
    a2p_T[A2P_PART_TIME_REQUEST] = part_time;
    a2p_T[A2P_RELAY_TEST] = relay_test_request();
    std::memcpy(a2p_T + A2P_PED_VEHICLE_STATE, phase_requests_ram.ped_vehicle_state, MAX_STREAMS);
    std::memcpy(a2p_T + A2P_PHASE_BYTES, flag_record + FR_A2P_PHASE_BYTES, MAX_PHASES);
    std::memset(flag_record + FR_A2P_PHASE_BYTES, 0, MAX_PHASES);
    std::memcpy(a2p_T + A2P_APP_WORDS, flag_record + FR_APP_WORDS, 16);
    const bool hold = flag_record[FR_SEQUENCE_HOLD] != 0 || FALMOD != 0 || LMPOVER != 0 ||
                      FLFLGS_H[FLF_LAMP_TEST_HOLD] != 0 || app_is_in_selftest() ||
                      a2p_ram.panel_lamp_test != 0;
    a2p_T[A2P_SEQUENCE_ENABLE] = hold ? 0 : 1;
    a2p_T[A2P_SEQUENCE_FLAG] = flag_record[FR_SEQUENCE_FLAG] == 0 ? 1 : 0;
    if (LMPOVER != 0 || FALMOD != 0) {
        std::memset(a2p_T + A2P_PANEL_BYTES, 0, 3);
    }
    a2p_T[A2P_PEDESTRIAN_CODE] = timeset_row();
    a2p_T[A2P_WATCHDOG_TEST] = handset_twd_value;
    build_clock_sources();
    a2p_T[A2P_PRIM_200MS_COUNT] = primary_200ms_count;
    a2p_T[A2P_TMA] = executive_ram.tma_state;
    a2p_T[A2P_CONTROL_STATE] = handover_ram.control_state;
    a2p_T[A2P_HOLD_STREAMS] = handover_ram.hold_request;
    a2p_T[A2P_CONTROL_STREAMS] = handover_ram.control_request;
    a2p_T[A2P_RESERVE_REQUEST] = handover_ram.request;

    const int result = app_channel_send(A2P_TYPE, 0, a2p_T, A2P_SIZE);
    log_part_time_changes(part_time);
    return result;
}

void pc_msg_count(int channel) {
    // DBG byte 14 stops a count (bits 0x04, 0x08, 0x10 for the three), to test the primary's watch.
    static constexpr uint8_t stop_bits[3] = {0x04, 0x08, 0x10};
    if (channel < 0 || channel > 2 || (DBG[DBG_COUNT_STOP_BYTE] & stop_bits[channel]) != 0) {
        return;
    }
    pc_msg[PC_COUNTS + channel] = static_cast<uint8_t>(pc_msg[PC_COUNTS + channel] + 1);
}

void pc_msg_request(uint8_t bits) {
    pc_msg[PC_REQUEST_BITS] |= bits;
}

void pc_msg_request_acknowledged(uint8_t acknowledged) {
    pc_msg[PC_REQUEST_BITS] = static_cast<uint8_t>(pc_msg[PC_REQUEST_BITS] & ~acknowledged);
}

void primary_image_reset() {
    if (FALMOD != 0) {
        return;
    }
    primary_reply_image_clear();
}

void PhDrv_App_init() {
    std::memset(&a2p_ram, 0, sizeof a2p_ram);
    a2p_ram.last_rlm_word = NO_RLM_LOGGED;
    a2p_ram.lamp_test_colour = 1;

    register_power_up_data();
    primary_reply_image_clear();
    primary_streams_reset(0xFF);
    // The hand-over's copy of the primary's Reserve State flags starts with the primary in control
    // (outside self-test), until its first reply says otherwise.
    control_handover_start(!app_is_in_selftest());
    if (!app_is_in_selftest()) {
        check_reserve_switch_off_stages();
    }
    if (relay_test_time[0] > 23 || relay_test_time[1] > 59 || relay_test_time[2] > 59) {
        log_notice(CtlrPhaseDriver, "Periodic relay test disabled");
        a2p_ram.relay_test_disabled = 1;
        relay_test_postponement = RELAY_TEST_POSTPONEMENT_OFF;
    } else {
        relay_test_postponement = RELAY_TEST_INTERVAL_TICKS;
    }
    // Without an active correspondence fault the kept not-on and stuck-on details hold only the
    // phases the primary still reports in its minor correspondence masks. At a start none of its
    // reports is in yet, so they are cleared without a line of their own: the start is logged,
    // and the primary's first replies report again any lamp it still holds failed.
    correspondence_indications_reduce(primary_minor_correspondence());
    put_u32(A2P_MOVIMP_WORD, MOVIMP_WORD_VALUE);
}

namespace {

// The 32 even bits of a word, packed in order (bit 2k to bit k).
uint32_t even_bits(uint64_t x) {
    x &= 0x5555555555555555ull;
    x = (x | x >> 1) & 0x3333333333333333ull;
    x = (x | x >> 2) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | x >> 4) & 0x00FF00FF00FF00FFull;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(x | x >> 16);
}

}  // namespace

void primary_shutdown_request() {
    // Phase p's two-bit code is bits 2p (low) and 2p + 1 (high) of the codes as one
    // little-endian word: the low and the high masks are its even and its odd bits.
    static_assert(RLM_CODE_BYTES == 8, "one code word of 32 phases");
    uint64_t codes = 0;
    uint32_t low = 0;
    uint32_t high = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Every 20 ms: the little-endian word is the bytes as they lie.
        std::memcpy(&codes, FLDATA_H + FLDATA_RLM_CODES, sizeof codes);
        // Without a code (the usual case) both masks are empty.
        if (codes != 0) {
            low = even_bits(codes);
            high = even_bits(codes >> 1);
        }
        std::memcpy(pc_msg + PC_RLM_LOW_PHASES, &low, sizeof low);
        std::memcpy(pc_msg + PC_RLM_HIGH_PHASES, &high, sizeof high);
    } else {
        for (int b = 0; b < RLM_CODE_BYTES; ++b) {
            codes |= static_cast<uint64_t>(FLDATA_H[FLDATA_RLM_CODES + b]) << (8 * b);
        }
        low = even_bits(codes);
        high = even_bits(codes >> 1);
        for (int i = 0; i < 4; ++i) {
            pc_msg[PC_RLM_LOW_PHASES + i] = static_cast<uint8_t>(low >> (8 * i));
            pc_msg[PC_RLM_HIGH_PHASES + i] = static_cast<uint8_t>(high >> (8 * i));
        }
    }
    pc_msg_count(PC_COUNT_RLM_MASKS);
    pc_msg[PC_SEQUENCE_BYTE] = flag_record[FR_SEQUENCE_BYTE];
    pc_msg[PC_SELF_TEST_STATE] = self_test_get_state();
    pc_msg[PC_SELF_TEST_COUNTER] = self_test_stop_count();
    if ((REQFAL != 0 || FALMOD != 0 || LMPOVER != 0) && pc_msg[PC_SHUTDOWN_REQUEST] == 0) {
        pc_msg[PC_SHUTDOWN_REQUEST] = 1;
        if ((primary_shutdown_flags() & SHUTDOWN_APP_REQUEST) == 0) {
            log_notice(CtlrPhaseDriver, "Shutdown request: Application to Primary");
        }
    }
}

void a2p_tpt_set(uint32_t seconds) {
    a2p_pending_tpt = seconds;
    a2p_clock_changed = 1;
}
