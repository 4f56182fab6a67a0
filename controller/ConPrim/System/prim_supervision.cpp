/*
 * Judges each 200 ms period by whether a request with the next count arrived, and moves the
 * streams between application and primary accordingly. The check advances the accepted count, runs
 * the supervision, then stores the request, so the supervision reads bytes stored by an earlier
 * period while the store already sees who is in control. Missed periods raise a weighted error
 * count; past its limit the primary takes all streams and later gives them back as the application
 * recovers. The outcome is shared through the reserve flags and stream masks in p2a_block and
 * through prim_a2p, where request bits are merged with the primary's own.
 */
#include "ConPrim/System/prim_supervision.h"

#include <cstring>

#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/prim_lamp_monitoring.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_watchdogs.h"

using namespace cm;

// The primary's working copy of the request. It is not a plain image of the last message: bits of
// streams the primary controls are its own, and a missed period while the application is in
// control leaves it unchanged.
uint8_t prim_a2p[A2P_SIZE]{};
// Indexed with the same offsets as the pc message, but just the range from APP_CONTROL_FIRST to
// APP_CONTROL_END is copied in; bytes outside it stay zero.
uint8_t prim_app_control[PC_MSG_SIZE]{};
// Count of the last period that ran, with or without a request. The next request must carry this
// value plus one.
uint8_t prim_accepted_count = 0;
uint8_t prim_request_seen = 0;
// Pc messages since the last period that ran, held at 255. A request marks the application as seen
// only when this is not zero.
uint8_t prim_good_pc_msg_count = 0;
// Rises by one per good pc message up to CONSECUTIVE_MAX and falls by one per missing or short
// one, so a single loss does not throw away the whole run.
uint8_t prim_consecutive_pc_msg_count = 0;
uint8_t prim_heart_key_result = 1;

namespace {

constexpr uint8_t WATCHDOG_TEST_STOP_LINK = 3;
constexpr uint8_t WATCHDOG_TEST_ACTIVE = 0x02;
constexpr uint8_t CONSECUTIVE_MAX = 5;
// The App-control record takes pc_msg bytes 38-47.
constexpr int APP_CONTROL_FIRST = PC_SHUTDOWN_REQUEST;
// Exclusive end, so the counter byte itself is still copied.
constexpr int APP_CONTROL_END = PC_SELF_TEST_COUNTER + 1;
constexpr uint8_t NOT_OWNED_STAGE_BYTE = 0x82;
constexpr int CM_IMAGE_LENGTH_WORD = 0;  // offsets in the 'cm' image
constexpr int CM_SAFETY_WORD = 8;
constexpr uint8_t FLF_DIFFERENT_CONFIG = 15;
constexpr uint8_t DIFFERENT_CONFIG = 255;

// Configuration of the Reserve State (the primary's timing copy).
constexpr uint16_t ITEM_DBG = 245;
constexpr uint16_t ITEM_RESERVE_OPT = 246;
constexpr uint32_t DBG_NO_TAKE_OVER = 11;  // DBG byte 11 = 249: the primary never takes control
constexpr uint8_t DBG_NO_TAKE_OVER_VALUE = 249;
constexpr uint32_t RSO_FAILURE = 0;  // an unexpected stop or a time-out is a failure
constexpr uint32_t RSO_TIMEOUT_SECONDS = 4;
constexpr uint32_t RSO_FAILED_PART_TIME = 6;  // streams forced to part-time when the application fails
constexpr uint32_t RSO_LATCH_HOURS = 7;
constexpr uint32_t RSO_WEIGHT = 8;
constexpr uint32_t RSO_LIMIT = 9;
constexpr uint32_t RESERVECFG_READY_AT_SWITCH_OFF = 1;
// With weight 10 and limit 10 a single miss is tolerated, as 10 does not exceed 10, and a second
// one straight after makes 20 and costs the application its control.
constexpr uint8_t DEFAULT_WEIGHT_AND_LIMIT = 10;
constexpr uint32_t DEFAULT_TIMEOUT_SECONDS = 240;
constexpr uint32_t DEFAULT_LATCH_HOURS = 24;
constexpr uint8_t NEVER = 255;
// Must stay above the longest time-out that can be set, 254 s = 254000 ms, or the capped time
// could never pass it.
constexpr uint32_t RESERVE_TIME_MAX_MS = 300000;
constexpr uint32_t MS_PER_PERIOD = 200;
// 3600 s at five periods a second.
constexpr uint32_t PERIODS_PER_HOUR = 18000;
constexpr uint32_t L3_LATCH_RESET_MS = 500;
// Five 20 ms calls, so a simulated press lasts 100 ms, long enough for the two equal samples the
// debounce needs.
constexpr uint8_t L3_PRESS_CALLS = 5;
constexpr uint8_t L3_RELEASED_CALLS = 10;
constexpr uint32_t MS_PER_20MS_STEP = 20;
constexpr int LATCH_TIMERS = 3;
constexpr uint8_t RESERVE_REQUESTED = 90;  // request byte 228: 90 entry requested, 99 forced
constexpr uint8_t CONTROL_STATE_STARTUP_WAIT = 1;
constexpr uint8_t CONTROL_STATE_RECOVERY = 3;
constexpr uint8_t CONTROL_STATE_RECOVERY_DONE = 9;
constexpr uint8_t TIMER_TYPE_MOVES = 85;
constexpr uint8_t NO_STAGE_LIMIT = 32;

// The weighted error count, the Reserve State's time and latch, and the Level-3 button.
struct supervision_ram_T {
    // Falls by one per good period, rises by the weight per missed one, and is cut back to the
    // limit at the end of each period.
    uint16_t error_count;
    // Taken before the cut to the limit, so it can be higher than the limit, for example 20 with a
    // limit of 10.
    uint16_t error_max;  // since the last resume
    uint32_t reserve_time_ms;
    // More than a log guard: it is the state "Reserve State active" that the settings and
    // primary_has_control go by.
    uint8_t reserve_active_logged;
    uint32_t latch_timers[LATCH_TIMERS];  // 200 ms periods since each of the last entries; 0 free
    uint8_t latched_logged;
    uint8_t logged_held;
    uint8_t logged_controlled;
    uint32_t periods;  // supervised periods since the primary's start, for the log
    uint8_t l3_previous;
    // Rises by one per released call and falls by one per pressed call, between 0 and 255. A press
    // counts only when enough release has built up here.
    uint8_t l3_release_count;
    uint8_t l3_press_countdown;
    uint16_t l3_since_press;  // 20 ms steps since the last accepted press; 0 none
};
supervision_ram_T sup{};

// The heart key, made once at run time from the primary's running state.
uint8_t heart_key[HEART_KEY_SIZE];
uint8_t heart_key_made = 0;

// The last count logged as bad (so it is logged once), and the request bits last seen.
uint8_t bad_count_logged = 0;
uint8_t last_request_bits = 0;

// Returns a reference into p2a_block, so an assignment through it changes the published flags at
// once.
uint8_t& reserve_flags() {
    return p2a_block[P2A_RESERVE_FLAGS];
}

// One bit per configured stream from bit 0, for example 3 streams give 0x07. The count is limited
// to PRIM_STREAMS, which keeps the mask within the streams the arrays hold.
uint8_t all_streams() {
    const int n = cm_numgrp() < PRIM_STREAMS ? cm_numgrp() : PRIM_STREAMS;
    return static_cast<uint8_t>((1u << n) - 1u);
}

// A zero byte in the item means "not set", so an explicit zero cannot be configured for options
// read this way.
uint8_t option_or(uint32_t index, uint8_t when_zero) {
    const uint8_t v = prim_item_byte(ITEM_RESERVE_OPT, index);
    return v == 0 ? when_zero : v;
}

bool any_shutdown() {
    return prim_status_record[ST_SHUTDOWN_FLAGS] != 0;
}

void set_flag(uint8_t bits, bool on) {
    reserve_flags() = static_cast<uint8_t>(on ? reserve_flags() | bits : reserve_flags() & ~bits);
}

bool flag(uint8_t bits) {
    return (reserve_flags() & bits) != 0;
}

// Both masks are written on each call, but logged only when one of them changed, so the
// supervision can call this every period without filling the log.
void set_streams(uint8_t held, uint8_t controlled, const char* reason) {
    p2a_block[P2A_PRIM_HELD] = held;
    p2a_block[P2A_PRIM_CONTROLLED] = controlled;
    if (held != sup.logged_held || controlled != sup.logged_controlled) {
        sup.logged_held = held;
        sup.logged_controlled = controlled;
        prim_diag('I', "Hold:%02Xh Ctrl:%02Xh Streams %.20s", held, controlled, reason);
    }
}

// ReserveCfg's set for the Reserve State: the byte before the time-out, the next one after it.
uint8_t reserve_setting(uint32_t before_timeout_byte) {
    if (sup.reserve_active_logged == 0) {
        return 0;
    }
    // The two settings lie next to each other, so the time-out flag simply moves the index on by
    // one.
    return prim_item_byte(TM_RESERVECFG, before_timeout_byte + (flag(PRIM_CTRL_TIMEOUT) ? 1 : 0));
}

// Bits are only added here; the supervision removes them as the primary gives up the streams
// concerned.
void force_part_time(uint8_t streams) {
    p2a_block[PS_FORCED_PART_TIME] = static_cast<uint8_t>(p2a_block[PS_FORCED_PART_TIME] | streams);
}

bool app_in_control() {
    return AppStarted() && !flag(PRIM_CTRL_IN_CONTROL);
}

// The end is exclusive, here and in keep_range, so a field named as the end keeps its value.
void clear_range(int first, int end, uint8_t value) {
    std::memset(prim_a2p + first, value, static_cast<size_t>(end - first));
}

// Assembles the value byte by byte, low byte first, so the pointer needs no alignment and the
// result does not depend on the processor's byte order.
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
    // Reached only with a configuration image present, no shutdown standing and unequal words. The
    // failure is logged with the lamps-off shutdown, because the two processors would drive the
    // junction by different data.
    prim_diag('E', "Different config in App? (different safety_data_checksum)");
    p2a_block[P2A_FLF15] = DIFFERENT_CONFIG;
    FailureModePrimLog(SHUTDOWN_LAMPS_OFF, FLF_DIFFERENT_CONFIG, DIFFERENT_CONFIG);
}

// The phases and stages of the streams the application owns this period: all of them while it is
// in control, none before it has started, in the Reserve State those of the streams the primary
// does not control.
struct ownership_T {
    uint32_t phases;
    uint32_t stages;
};
uint32_t stream_phases(uint8_t streams) {
    uint32_t phases = 0;
    for (int s = 0; s < cm_numgrp() && s < PRIM_STREAMS; ++s) {
        if (has_bit(streams, s)) {
            phases |= cm_fazgrp(s);
        }
    }
    return phases;
}

ownership_T app_ownership() {
    if (app_in_control()) {
        return {0xFFFFFFFFu, 0xFFFFFFFFu};
    }
    ownership_T owned{0, 0};
    if (!AppStarted()) {
        return owned;
    }
    // What the primary does not control belongs to the application: with 3 streams and a
    // controlled mask of 0x05 this gives 0x02. The mask with all_streams also drops the upper bits
    // that the complement sets.
    const uint8_t app_streams = static_cast<uint8_t>(all_streams() & ~p2a_block[P2A_PRIM_CONTROLLED]);
    for (int s = 0; s < cm_numgrp() && s < PRIM_STREAMS; ++s) {
        if (has_bit(app_streams, s)) {
            owned.phases |= cm_fazgrp(s);
            owned.stages |= cm_stggrp(s);
        }
    }
    return owned;
}

// Bits in taken come from the request, the others stay. With 0xF0 stored, 0x3C requested and 0x0F
// taken the result is 0xF0 | 0x0C = 0xFC.
void merge_word(int offset, const uint8_t* request, uint32_t taken) {
    const uint32_t kept = prim_a2p_word(offset) & ~taken;
    prim_a2p_set_word(offset, kept | (prim_le32(request + offset) & taken));
}

void keep_range(const uint8_t* kept, int first, int end) {
    std::memcpy(prim_a2p + first, kept + first, static_cast<size_t>(end - first));
}

// Copies the request fields (or marks a period without one). The application's phase and stage
// words are taken only for the streams it owns; the primary keeps its own for the streams it
// controls and adds its demands for their phases. Fields that belong to the application's control
// of the signals are taken only while it is in control.
void a2p_store_prim(const uint8_t* request) {
    // Both answers depend on the flags and the controlled mask, so the supervision must have
    // settled this period before the store runs.
    const bool in_control = app_in_control();
    const ownership_T owned = app_ownership();
    if (request != nullptr) {
        safety_word_compare(request);
        // Compared with the stored byte before the copy below overwrites it, so a request that
        // stays set is logged once, at its rising edge.
        if (request[A2P_REMOTE_REBOOT] != 0 && prim_a2p[A2P_REMOTE_REBOOT] == 0) {
            prim_diag('N', "Remote reboot request received.");
        }
        // The bulk copy below overwrites everything after the merged words, so the old bytes are
        // saved first and the fields the application may not set now are put back from here.
        uint8_t kept[A2P_SIZE];
        std::memcpy(kept, prim_a2p, sizeof kept);
        // The phase words and the mode pairs are merged into the primary's own.
        constexpr int PHASE_WORDS_END = A2P_MODE_MASKS + 8 * A2P_MODE_MASK_PAIRS;
        for (int offset = A2P_REINIT_PHASES; offset < A2P_MODE_MASKS; offset += 4) {
            merge_word(offset, request, owned.phases);
        }
        // Each pair is eight bytes, a phase word followed by a stage word, and so each half needs
        // its own ownership mask.
        for (int offset = A2P_MODE_MASKS; offset < PHASE_WORDS_END; offset += 8) {
            merge_word(offset, request, owned.phases);
            merge_word(offset + 4, request, owned.stages);
        }
        std::memcpy(prim_a2p + PHASE_WORDS_END, request + PHASE_WORDS_END,
                    static_cast<size_t>(A2P_SIZE - PHASE_WORDS_END));
        // Streams the primary saw restarted stay marked until lamp sequencing has taken them.
        prim_a2p[A2P_RESTARTED_STREAMS] =
            static_cast<uint8_t>(kept[A2P_RESTARTED_STREAMS] | request[A2P_RESTARTED_STREAMS]);
        if (!in_control) {
            keep_range(kept, A2P_CONFLICT_TEST, A2P_FLAG_BITS + 4);
            keep_range(kept, A2P_MODIGD, A2P_IG_DELAY_BITS + 8);
            keep_range(kept, A2P_DIM_REQUEST, A2P_RELAY_TEST);
            keep_range(kept, A2P_MODE_BYTES, A2P_STREAM_MODE);
            keep_range(kept, A2P_PED_VEHICLE_STATE, A2P_PANEL_BYTE);
            keep_range(kept, A2P_APP_WORDS, A2P_PEDESTRIAN_CODE);
            prim_a2p[A2P_LAMP_TEST_ACTIVE] = kept[A2P_LAMP_TEST_ACTIVE];
            prim_a2p[A2P_TMA] = kept[A2P_TMA];
        }
        // Taken from each stored request, even while the primary has the streams, as these codes
        // do not depend on who controls the signals.
        clock_cts_code = request[A2P_CLOCK_SOURCE];
        clock_calendar_code = request[A2P_CALENDAR_SOURCE];
    }
    // Without a request this leaves the last stored values standing, so a tolerated miss does not
    // drop the application's demands.
    if (in_control) {
        return;
    }
    // The primary's phases count as demanded: it serves them by itself.
    const uint32_t own_phases = stream_phases(all_streams()) & ~owned.phases;
    constexpr int DEMAND_WORDS[] = {A2P_PHASE_MASK, A2P_WAITING_DEMANDS, A2P_SEQUENCE_PHASES};
    for (int offset : DEMAND_WORDS) {
        // The bits are added, not assigned, so demands already there for the application's own
        // streams survive. If all streams have phases 0x3F and the application owns 0x07, then
        // 0x38 is added.
        prim_a2p_set_word(offset, prim_a2p_word(offset) | own_phases);
    }
    clear_range(A2P_CONFLICT_TEST, A2P_FLAG_BITS + 4, 0);
    clear_range(A2P_MODE_BYTES, A2P_MODE_BYTES + 2, 0xFF);
    clear_range(A2P_PED_VEHICLE_STATE, A2P_PHASE_BYTES, NOT_OWNED_STAGE_BYTE);
    clear_range(A2P_PHASE_BYTES, A2P_PANEL_BYTE, 0);
    clear_range(A2P_PANEL_BYTES, A2P_PEDESTRIAN_CODE, 0);
    prim_a2p[A2P_LAMP_TEST_ACTIVE] = 0;
    prim_a2p[A2P_TMA] = 0;
    // The ranges kept and cleared above end just before these two bytes, so a request can still
    // deliver them while the primary has control; they are cleared when none came.
    if (request == nullptr) {
        prim_a2p[A2P_PANEL_BYTE] = 0;
        prim_a2p[A2P_PEDESTRIAN_CODE] = 0;
    }
}

// Five periods make a second: 18000 periods are 3600 s and print as 1:00:00. Hours stop at 999 to
// keep the field short.
void log_latch_timer(int i) {
    const uint32_t seconds = sup.latch_timers[i] / 5;
    uint32_t hours = seconds / 3600;
    if (hours > 999) {
        hours = 999;
    }
    prim_diag('I', "ReserveLatchTimer[%d]=%ld:%02ld:%02ld", i, static_cast<long>(hours),
              static_cast<long>(seconds / 60 % 60), static_cast<long>(seconds % 60));
}

// Records one entry into the primary's control. The first three entries each fill a free timer; a
// fourth while all three still run finds no place and sets the latch, which stops streams being
// handed back.
void latch_entry() {
    if (prim_item_byte(ITEM_RESERVE_OPT, RSO_LATCH_HOURS) == NEVER) {
        std::memset(sup.latch_timers, 0, sizeof sup.latch_timers);
        prim_diag('I', "ReserveLatchTimer disabled by 255");
        return;
    }
    bool placed = false;
    for (int i = 0; i < LATCH_TIMERS && !placed; ++i) {
        if (sup.latch_timers[i] == 0) {
            // Starts at 1 because 0 marks a free timer.
            sup.latch_timers[i] = 1;
            placed = true;
        }
    }
    for (int i = 0; i < LATCH_TIMERS; ++i) {
        if (sup.latch_timers[i] != 0) {
            log_latch_timer(i);
        }
    }
    if (!placed) {
        set_flag(PRIM_CTRL_LATCHED, true);
        if (sup.latched_logged == 0) {
            prim_diag('W', "4th Entry; Latched.");
            sup.latched_logged = 1;
        }
    }
}

// Clears the flag and its log guard together, so a later latch is logged again. Does nothing and
// logs nothing when no latch is set.
void unlatch(const char* text) {
    if (flag(PRIM_CTRL_LATCHED)) {
        set_flag(PRIM_CTRL_LATCHED, false);
        sup.latched_logged = 0;
        prim_diag('N', "%s", text);
    }
}

void latch_tick() {
    // Timers fill from the front and close up on expiry, so an empty first one means that none is
    // running.
    if (sup.latch_timers[0] == 0) {
        return;
    }
    // This runs every 200 ms and the window after a press is 500 ms, so a short press between two
    // periods is still seen.
    if (l3_pb_held_ms(L3_LATCH_RESET_MS) != 0) {
        std::memset(sup.latch_timers, 0, sizeof sup.latch_timers);
        prim_diag('I', "ReserveLatchTimer reset by L3");
        unlatch("Reserve State Latch reset by L3");
        return;
    }
    for (int i = 0; i < LATCH_TIMERS; ++i) {
        if (sup.latch_timers[i] != 0) {
            sup.latch_timers[i] += 1;
        }
    }
    const uint32_t hours = option_or(RSO_LATCH_HOURS, DEFAULT_LATCH_HOURS);
    // The first timer is the oldest, so it alone needs testing. The default 24 hours are 24 *
    // 18000 = 432000 periods.
    if (sup.latch_timers[0] >= hours * PERIODS_PER_HOUR) {
        prim_diag('I', "ReserveLatchTimer[0] expired");
        // Closes the gap so that the oldest entry is first again: a, b, c becomes b, c, free.
        // Expiry makes room for another entry but does not clear a latch already set.
        sup.latch_timers[0] = sup.latch_timers[1];
        sup.latch_timers[1] = sup.latch_timers[2];
        sup.latch_timers[2] = 0;
        for (int i = 0; i < LATCH_TIMERS - 1; ++i) {
            if (sup.latch_timers[i] != 0) {
                log_latch_timer(i);
            }
        }
    }
}

// The primary takes the streams: from the application in control (its requests stopped), or back
// from a recovery that failed.
void take_control_from_app() {
    // APP_STOPPED makes the supervision ignore the application's recovery masks until it has
    // reported its start-up wait state.
    set_flag(PRIM_CTRL_IN_CONTROL | PRIM_CTRL_APP_STOPPED, true);
    set_streams(0, all_streams(), "(taken control)");
    if (sup.error_max != 0) {
        prim_diag('W', "Tick %lu: App stopped! (error count reached %d)",
                  static_cast<unsigned long>(sup.periods), sup.error_max);
    }
    // A stop is expected only if an earlier request asked for it, the primary acknowledged that,
    // and the streams are still ready. If one of these is missing, it counts as a failure and the
    // configured streams go to part-time.
    if (prim_a2p[A2P_RESERVE_REQUEST] >= RESERVE_REQUESTED && flag(PRIM_CTRL_APP_REQ_ACK) &&
        flag(PRIM_CTRL_READY)) {
        prim_diag('N', "App stopped as expected; Primary taking control");
        set_flag(PRIM_CTRL_UNEXPECTED, false);
    } else {
        prim_diag('E', "App stopped unexpectedly; Primary taking control");
        set_flag(PRIM_CTRL_UNEXPECTED, true);
        force_part_time(prim_item_byte(ITEM_RESERVE_OPT, RSO_FAILED_PART_TIME));
    }
    latch_entry();
    prim_status_record[ST_CONTROL_TAKEN] = 1;
}

// One period of the supervision, with or without the application's request.
void app_supervision_prim(bool request_taken) {
    if (!prim_cm_received("prim_supervision", __LINE__)) {
        return;
    }
    // From here the order matters: the count is updated first, control is decided from it, then
    // the Reserve State, its time-out and the failure shutdown follow from the new flags.
    sup.periods += 1;
    // With weight and limit 10, a miss gives 10; after nine good periods the count is 1 and
    // another miss makes 11, so the primary takes control. After ten good periods it is 0 and a
    // miss is tolerated again.
    const uint8_t weight = option_or(RSO_WEIGHT, DEFAULT_WEIGHT_AND_LIMIT);
    const uint8_t limit = option_or(RSO_LIMIT, DEFAULT_WEIGHT_AND_LIMIT);
    latch_tick();

    if (request_taken) {
        if (sup.error_count > 0) {
            sup.error_count = static_cast<uint16_t>(sup.error_count - 1);
        }
        if (sup.error_count == 0) {
            set_flag(PRIM_CTRL_CONFIRMING, false);
            if (sup.error_max != 0) {
                prim_diag('I', "Tick %lu: App messages resume (error count reached %d)",
                          static_cast<unsigned long>(sup.periods), sup.error_max);
                sup.error_max = 0;
            }
        }
    } else {
        if (sup.error_count == 0) {
            prim_diag('W', "Tick %lu: App messages missed!", static_cast<unsigned long>(sup.periods));
        }
        const uint32_t raised = sup.error_count + weight;
        // The sum is formed in 32 bits and held at 255.
        sup.error_count = static_cast<uint16_t>(raised > 255 ? 255 : raised);
        set_flag(PRIM_CTRL_CONFIRMING, true);
    }

    const uint8_t held = p2a_block[P2A_PRIM_HELD];
    const uint8_t controlled = p2a_block[P2A_PRIM_CONTROLLED];
    if (flag(PRIM_CTRL_IN_CONTROL)) {
        if (request_taken) {
            const uint8_t control_state = prim_a2p[A2P_CONTROL_STATE];
            if (flag(PRIM_CTRL_APP_STOPPED)) {
                // The application must be seen starting up afresh first. Hold and control masks
                // are acted on from a later period, never in the one that clears the flag.
                if (control_state == CONTROL_STATE_STARTUP_WAIT) {
                    set_flag(PRIM_CTRL_APP_STOPPED, false);
                }
            } else if (!flag(PRIM_CTRL_LATCHED)) {
                const auto new_held = static_cast<uint8_t>(all_streams() & prim_a2p[A2P_HOLD_STREAMS]);
                // Streams can only leave the mask here: controlled 0x07 with 0x02 claimed by the
                // application gives 0x05. A claim that is dropped later does not bring the stream
                // back to the primary.
                const auto new_controlled = static_cast<uint8_t>(controlled & ~prim_a2p[A2P_CONTROL_STREAMS]);
                set_streams(new_held, new_controlled, "(from App)");
                if (control_state == CONTROL_STATE_RECOVERY) {
                    set_flag(PRIM_CTRL_UNEXPECTED, false);
                }
                p2a_block[PS_FORCED_PART_TIME] =
                    static_cast<uint8_t>(p2a_block[PS_FORCED_PART_TIME] & new_controlled);
                // Control ends only when the application reports recovery done and no stream is
                // held or controlled. Clearing the whole byte also drops the time-out, ready and
                // acknowledge flags; readiness is worked out again by its own routine.
                if (control_state == CONTROL_STATE_RECOVERY_DONE && new_held == 0 && new_controlled == 0) {
                    reserve_flags() = 0;
                    prim_diag('N', "App taken control back from Primary");
                }
            }
        } else if (sup.error_count > limit && (held != 0 || controlled != all_streams())) {
            prim_diag('E', "App failed during recovery!");
            set_flag(PRIM_CTRL_UNEXPECTED | PRIM_CTRL_APP_STOPPED, true);
            set_streams(0, all_streams(), "(App failed)");
            force_part_time(prim_item_byte(ITEM_RESERVE_OPT, RSO_FAILED_PART_TIME));
            latch_entry();
        }
    } else {
        if (sup.error_count > sup.error_max) {
            sup.error_max = sup.error_count;
        }
        if (request_taken) {
            set_streams(0, 0, "(msg rxd)");
            // The acknowledgement needs the streams ready as well as the request, and is withdrawn
            // when either goes away. It is what later makes the stop count as expected.
            set_flag(PRIM_CTRL_APP_REQ_ACK,
                     prim_a2p[A2P_RESERVE_REQUEST] >= RESERVE_REQUESTED && flag(PRIM_CTRL_READY));
        } else if (sup.error_count <= limit ||
                   prim_item_byte(ITEM_DBG, DBG_NO_TAKE_OVER) == DBG_NO_TAKE_OVER_VALUE) {
            // While misses are tolerated the streams are held but not controlled. With the DBG
            // byte at 249 this goes on however high the count gets.
            set_streams(all_streams(), 0, "(msg missed)");
        } else {
            take_control_from_app();
        }
    }

    if (flag(PRIM_CTRL_IN_CONTROL)) {
        // Having control is not enough: the Reserve State starts once the streams are ready, and
        // then stays active until control is given back, even if they stop being ready.
        if (flag(PRIM_CTRL_READY) && sup.reserve_active_logged == 0) {
            prim_diag('N', "Reserve State active");
            sup.reserve_active_logged = 1;
        }
    } else {
        sup.reserve_active_logged = 0;
    }

    // Cut back only after all comparisons, as a count at the limit never exceeds it. A long outage
    // with limit 10 is therefore worked off in ten good periods.
    if (sup.error_count > limit) {
        sup.error_count = limit;
    }

    if (flag(PRIM_CTRL_IN_CONTROL)) {
        sup.reserve_time_ms += MS_PER_PERIOD;
        if (sup.reserve_time_ms > RESERVE_TIME_MAX_MS) {
            sup.reserve_time_ms = RESERVE_TIME_MAX_MS;
        }
        const uint8_t seconds_byte = prim_item_byte(ITEM_RESERVE_OPT, RSO_TIMEOUT_SECONDS);
        const uint32_t seconds = seconds_byte == 0 ? DEFAULT_TIMEOUT_SECONDS : seconds_byte;
        // The test is "greater than", so the default 240 s expire in period 1201, at 240200 ms.
        // The flag keeps the step from repeating; a byte of 255 switches the time-out off.
        if (!flag(PRIM_CTRL_TIMEOUT) && seconds_byte != NEVER && sup.reserve_time_ms > seconds * 1000) {
            prim_diag('E', "Reserve State time-out");
            set_flag(PRIM_CTRL_TIMEOUT, true);
            // A time-out makes the Reserve State active even if the streams never became ready, so
            // the after-time-out settings apply.
            sup.reserve_active_logged = 1;
            if (prim_item_byte(ITEM_RESERVE_OPT, RSO_FAILURE) != 0) {
                set_flag(PRIM_CTRL_UNEXPECTED, true);
            }
            prim_a2p[A2P_DIM_REQUEST] = 0;
            prim_status_record[ST_CONTROL_TAKEN] = 0;
        }
    } else {
        sup.reserve_time_ms = 0;
    }

    // Serves both an unexpected stop and a time-out, since each sets the same flag. Without the
    // option the primary keeps running the streams; a shutdown already standing is not logged
    // over.
    if (flag(PRIM_CTRL_UNEXPECTED) && prim_item_byte(ITEM_RESERVE_OPT, RSO_FAILURE) != 0 && !any_shutdown()) {
        p2a_block[P2A_FLF2] = FLF2_APP_FAILED;
        FailureModePrimLog(SHUTDOWN_LAMPS_OFF, 2, FLF2_APP_FAILED);
    }
}

}  // namespace

// Needs both the test code in the stored request and the active bit in the fault byte. While true,
// requests are ignored and periods run as missed ones.
bool link_stopped_by_test() {
    return prim_a2p[A2P_WATCHDOG_TEST] == WATCHDOG_TEST_STOP_LINK &&
           (p2a_block[P2A_WATCHDOG_FAULTS] & WATCHDOG_TEST_ACTIVE) != 0;
}

void prim_supervision_init() {
    prim_request_seen = 0;
    prim_good_pc_msg_count = 0;
    prim_consecutive_pc_msg_count = 0;
    prim_heart_key_result = 1;
    // Starts level with the primary's own count, so the first request accepted is the one carrying
    // the next value.
    prim_accepted_count = prim_200ms_count;
    bad_count_logged = 0;
    last_request_bits = 0;
    std::memset(prim_app_control, 0, sizeof prim_app_control);
    // The latch timers are left alone, so entries before a restart of the primary still count
    // towards the latch; RESERVE_LATCH_CLEAR empties them.
    sup.error_count = 0;
    sup.error_max = 0;
    sup.reserve_time_ms = 0;
    sup.reserve_active_logged = 0;
    sup.latched_logged = 0;
    sup.periods = 0;
}

void reserve_latch_update(uint8_t command) {
    switch (command) {
        case RESERVE_LATCH_CLEAR:
            std::memset(sup.latch_timers, 0, sizeof sup.latch_timers);
            break;
        case RESERVE_LATCH_ENTRY:
            latch_entry();
            break;
        case RESERVE_LATCH_TICK:
            latch_tick();
            break;
        case RESERVE_LATCH_RESET_BY_APP:
            unlatch("Reserve State Latch reset by App");
            std::memset(sup.latch_timers, 0, sizeof sup.latch_timers);
            break;
        default:
            break;
    }
}

bool reserve_state_active() {
    return sup.reserve_active_logged != 0;
}

uint8_t reserve_mode_setting() {
    return reserve_setting(RESERVECFG_PART_TIME_BEFORE_TIMEOUT);
}

uint8_t reserve_fixed_time_setting() {
    return reserve_setting(RESERVECFG_FIXED_TIME_BEFORE_TIMEOUT);
}

// True between taking control and the Reserve State becoming active, and also for a forced request
// before control is taken. Once the Reserve State is active this is false, although the primary
// still runs the streams.
bool primary_has_control() {
    if (sup.reserve_active_logged != 0) {
        return false;
    }
    if (prim_a2p[A2P_RESERVE_REQUEST] == RESERVE_FORCED) {
        return true;
    }
    return flag(PRIM_CTRL_IN_CONTROL);
}

// Returns 1 when a period is to run and 0 when nothing was done. A refused request leaves the
// accepted count as it was. The parameter named flag hides the helper of that name inside this
// function.
int a2p_check_prim(uint8_t flag, const uint8_t* request, int length) {
    if (!link_stopped_by_test()) {
        if (request != nullptr) {
            if (length < A2P_SIZE) {
                prim_diag('E', "Short a2p msg!");
            } else {
                const uint8_t count = request[A2P_PRIM_200MS_COUNT];
                // The cast makes the count wrap: after 255 the next expected value is 0.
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
                // Set before AppStarted is asked, which depends on a request having been seen, so
                // the request that completes the start can be taken in the same period.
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
                // A request that comes before the start is complete still uses up its count and
                // runs the period, but its content is not stored.
                a2p_store_prim(taken ? request : nullptr);
                return 1;
            }
        } else if (flag != 0) {
            prim_diag('E', "a2p msg = NULL!");
        }
    }
    // A call without a request runs a period only if the primary's count has moved on since the
    // last accepted one, so the same period cannot be counted as missed twice.
    if (flag != 0 || prim_accepted_count == prim_200ms_count) {
        return 0;
    }
    // Advances by one, not to the current count, so several missed periods are each supervised in
    // their own call.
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
    // A short message was turned into a missing one above, so both lower the run of good messages
    // and leave the stored bytes as they were.
    if (message == nullptr) {
        if (prim_consecutive_pc_msg_count != 0) {
            prim_consecutive_pc_msg_count = static_cast<uint8_t>(prim_consecutive_pc_msg_count - 1);
        }
        return;
    }
    if (prim_good_pc_msg_count < 255) {
        prim_good_pc_msg_count = static_cast<uint8_t>(prim_good_pc_msg_count + 1);
    }
    // The application's two red-lamp request masks go to the lamp sequencer.
    const uint32_t r1 = get_u32(message + PC_RLM_LOW_PHASES);
    const uint32_t r2 = get_u32(message + PC_RLM_HIGH_PHASES);
    LAMSEQ_set_rlm_requests(&r1, &r2);
    std::memcpy(prim_app_control + APP_CONTROL_FIRST, message + APP_CONTROL_FIRST,
                APP_CONTROL_END - APP_CONTROL_FIRST);
    if (flag(PRIM_CTRL_IN_CONTROL)) {
        // Must follow the copy, which may just have brought in the application's value.
        prim_app_control[PC_AUDIBLE] = 0;
    }
    if (prim_consecutive_pc_msg_count < CONSECUTIVE_MAX) {
        prim_consecutive_pc_msg_count = static_cast<uint8_t>(prim_consecutive_pc_msg_count + 1);
    }
}

void app_request_edges_prim() {
    prim_count_200ms_step();
    const uint8_t bits = prim_app_control[PC_REQUEST_BITS];
    // Acts on bits that were clear last time: last 0x01 and now 0x05 gives 0x04. A bit held set
    // works once, and must be seen clear before it works again.
    const uint8_t rising = static_cast<uint8_t>(bits & ~last_request_bits);
    last_request_bits = bits;
    if ((rising & REQ_CLEAR_FAILURE_COUNTERS) != 0) {
        bkp_failure_record_T record{};
        BKP_load_failure_record(&record);
        std::memset(record.counters, 0, sizeof record.counters);
        BKP_store_failure_record(record);
        std::memset(prim_status_record + ST_FAILURE_COUNTERS, 0, 12);
        // The latched words are made from the supervision's failed phases: those go too, or the
        // next reading would latch them again.
        PHDRV_correspondence_failures_clear();
    }
    // The shutdown is not lifted here. The mark goes into both the status record and the stored
    // failure record, so it is there for the next start; the record is loaded first to keep its
    // other fields.
    if ((rising & REQ_CLEAR_SHUTDOWN) != 0 && prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
        prim_status_record[ST_SHUTDOWN_FLAGS] |= SHUTDOWN_RESET_ON_RESTART;
        bkp_failure_record_T record{};
        BKP_load_failure_record(&record);
        record.nv_flags |= SHUTDOWN_RESET_ON_RESTART;
        BKP_store_failure_record(record);
    }
    if ((rising & REQ_RESET_RESERVE_LATCH) != 0) {
        reserve_latch_update(RESERVE_LATCH_RESET_BY_APP);
    }
    if ((rising & REQ_RESET_PRIM_LAMP_MONITORING) != 0) {
        lampmon_app_reset_prim();
    }
    // Echoes the bits as received, including those that were already set, after their work is
    // done.
    prim_status_record[ST_REQUEST_ACK] = bits;
}

// The primary could take the streams over: nothing shut down, no move running, no move timer
// running, and every stream standing in a stage (the streams of ReserveCfg byte 1 in their
// part-time switch-off stage).
void prim_stream_readiness_200ms() {
    prim_count_200ms_step();
    bool ready = !any_shutdown() && p2a_word(P2A_GAINING_PHASES) == 0 && p2a_word(P2A_CLASS1_PHASES) == 0 &&
                 timer_flag_mask(TIMER_TYPE_MOVES, 0xFFFFFFFFu, TIMER_RUNNING) == 0;
    const uint8_t at_switch_off = prim_item_byte(TM_RESERVECFG, RESERVECFG_READY_AT_SWITCH_OFF);
    // Stops at the first stream that is not ready. A stream marked in the configuration byte must
    // be in its switch-off stage exactly; for the others a stage number below 32 will do.
    for (int s = 0; s < cm_numgrp() && s < PRIM_STREAMS && ready; ++s) {
        const uint8_t stage = p2a_block[P2A_CURRENT_STAGE + s];
        ready = has_bit(at_switch_off, s) ? stage == cm_ptswst(s) : stage < NO_STAGE_LIMIT;
    }
    set_flag(PRIM_CTRL_READY, ready);
}

void l3_pb_press_prim() {
    sup.l3_press_countdown = L3_PRESS_CALLS;
}

// One call per 20 ms step. Takes a simulated sample, updates the release credit, and changes the
// debounced state when two samples in a row agree.
void l3_pb_monitor(uint8_t reset) {
    if (reset != 0) {
        sup.l3_previous = 0;
        sup.l3_release_count = 0;
        sup.l3_press_countdown = 0;
        sup.l3_since_press = 0;
        prim_status_record[ST_L3_BUTTON] = 0;
        return;
    }
    prim_count_20ms_step();
    uint8_t raw = 0;
    if (sup.l3_press_countdown != 0) {
        raw = 1;
        sup.l3_press_countdown = static_cast<uint8_t>(sup.l3_press_countdown - 1);
    }
    if (raw == 0) {
        if (sup.l3_release_count < 255) {
            sup.l3_release_count = static_cast<uint8_t>(sup.l3_release_count + 1);
        }
    } else if (sup.l3_release_count > 0) {
        sup.l3_release_count = static_cast<uint8_t>(sup.l3_release_count - 1);
    }
    // Counts on after the button is let go. It starts at 1 on an accepted press, since 0 means
    // that none is being timed.
    if (sup.l3_since_press != 0) {
        sup.l3_since_press = static_cast<uint16_t>(sup.l3_since_press + 1);  // stops at 0 on a wrap
    }
    if (raw == sup.l3_previous) {
        const uint8_t debounced = prim_status_record[ST_L3_BUTTON];
        if (debounced == 0 && raw != 0) {
            // Two pressed samples have already lowered the credit by now, so from empty it takes
            // 12 released calls: 12 - 2 = 10 is enough, 11 - 2 = 9 is not.
            if (sup.l3_release_count >= L3_RELEASED_CALLS) {
                prim_diag('I', "L3 PB pressed");
                sup.l3_since_press = 1;
            } else {
                prim_diag('E', "L3 PB press without release");
            }
        }
        prim_status_record[ST_L3_BUTTON] = raw;
    }
    sup.l3_previous = raw;
}

// Gives the time since the last accepted press, whether or not the button is still down, and 0
// once it exceeds the limit. With limit 500 that is steps 1 to 25, or 20 to 500 ms.
uint32_t l3_pb_held_ms(uint32_t limit) {
    const uint32_t ms = static_cast<uint32_t>(sup.l3_since_press) * MS_PER_20MS_STEP;
    return ms != 0 && ms <= limit ? ms : 0;
}

// Later calls return the same bytes, as the made flag is not reset by prim_supervision_init. The
// pointer refers to static storage, so the caller must not free it.
const uint8_t* heart_key_create() {
    if (heart_key_made == 0) {
        uint32_t seed = TPT ^ rtc_seconds_counter ^ 0x9E3779B9u;
        for (uint8_t& b : heart_key) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the top byte of each step, as the low bits of such a generator repeat after
            // short cycles.
            b = static_cast<uint8_t>(seed >> 24);
        }
        heart_key_made = 1;
        prim_diag('I', "Heart key created");
    }
    return heart_key;
}

uint8_t heart_key_result() {
    return prim_heart_key_result;
}

uint8_t heart_key_accept(const uint8_t* key, int length) {
    if (key != nullptr && length == HEART_KEY_SIZE) {
        prim_heart_key_result = 1;
    } else {
        // A key that is not a key fails: the streams stay held until a restart.
        prim_diag('E', "Heart - key wrong size");
        prim_heart_key_result = 0;
    }
    return prim_heart_key_result;
}
