/*
 * Moves control of the signal streams between the primary and the application, driven by the
 * primary's reply records. Each reply is first compared with the stored previous one for logging,
 * then copied into the shared record handover_ram, and then steps a recovery state machine that
 * takes the streams back one by one: request a hold, align the stage, take the stream, request
 * control. In the other direction, a request or forced entry is stored, and control_handover_check
 * returns 1 for a reboot once the primary has acknowledged it and is ready. control_handover_start
 * has to run before the first reply and check, because it seeds the values they compare against.
 * The lamp supply calibration at the end stands apart from this state.
 */
#include "ConApp/Links/control_handover.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/stream_mode_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Traffic/flag_record.h"

control_handover_ram_T handover_ram{};

namespace {

// Both the length of the per-stream arrays and the width of the one-byte stream masks, so it
// cannot grow without changing the masks too.
constexpr int STREAMS = 8;
constexpr uint8_t ALL = 0xFF;
constexpr uint32_t DBG_STOP = 11;
constexpr uint8_t DBG_STOP_VALUE = 111;
// Numbers below 32 are stages and index the bits of a 32-bit stage mask; a fixed-time stream
// showing 32 or more counts as moving.
constexpr uint8_t STAGE_LIMIT = 32;
// Per-stream recovery states, normally passed in this order. A stream drops back to waiting from
// the granted or ready state alone, when its decision becomes 0.
constexpr uint8_t RECOVERY_WAITING = 0;
constexpr uint8_t RECOVERY_HOLD_GRANTED = 1;
constexpr uint8_t RECOVERY_READY = 2;
constexpr uint8_t RECOVERY_HANDING_BACK = 3;
constexpr uint8_t RECOVERY_HANDED_BACK = 4;
// Compared with "greater than", so five replies must be counted: a stream granted its hold can
// start handing back on the fifth reply after the grant at the earliest.
constexpr uint8_t RECOVERY_COUNTS = 4;
// An index into ReserveOpt, not a duration; the seconds are the value stored there.
constexpr uint32_t RSO_TIMEOUT_SECONDS = 4;
constexpr uint32_t DEFAULT_TIMEOUT_SECONDS = 240;
// As the timeout option, 255 switches the stuck-stage recovery off.
constexpr uint8_t NEVER = 255;
constexpr uint8_t MANUAL_RESET_REQUESTED = 1;
constexpr uint8_t MANUAL_RESET_SENT = 2;
constexpr uint8_t REQ_RESET_LATCH = 0x04;  // pc_msg byte 46: the latch reset

// Short name for the same object, not a copy; writes through h are seen by everyone who reads
// handover_ram.
control_handover_ram_T& h = handover_ram;

// Capped so that loops over the configured streams stay inside the eight-entry arrays.
int streams() {
    return NUMGRP < STREAMS ? NUMGRP : STREAMS;
}

// Three streams give 8 - 1 = 0x07; eight give 256 - 1 = 0xFF, which still fits the byte because
// the shift is done in a wider type.
uint8_t configured_streams() {
    return static_cast<uint8_t>((1u << streams()) - 1u);
}

bool has(uint8_t mask, int s) {
    return (mask >> s & 1u) != 0;
}

// Reads little-endian bytes at any alignment. The casts come before the shifts so that a top byte
// of 0x80 or more is not shifted into the sign bit of an int.
uint32_t u32_of(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Stream numbers of a mask, as "0,2".
const char* stream_list(uint8_t mask, char* buf, size_t size) {
    size_t used = 0;
    buf[0] = '\0';
    // Keeps room for a comma, a digit and the terminator. All eight streams need 15 characters
    // plus the terminator, so the callers' 24 bytes hold the full list.
    for (int s = 0; s < STREAMS && used + 3 < size; ++s) {
        if (has(mask, s)) {
            used += static_cast<size_t>(std::snprintf(buf + used, size - used, used == 0 ? "%d" : ",%d", s));
        }
    }
    return buf;
}

// The format needs exactly one %s, for the stream list. An empty mask logs nothing, so callers can
// pass the plain difference of two masks without testing it.
void log_streams(char level, const char* format, uint8_t mask) {
    if (mask == 0) {
        return;
    }
    char list[24];
    stream_list(mask, list, sizeof list);
    switch (level) {
        case 'N':
            log_notice(CtlrReserveState, format, list);
            break;
        case 'W':
            log_warning(CtlrReserveState, format, list);
            break;
        default:
            log_info(CtlrReserveState, format, list);
            break;
    }
}

// Gives null for a state without a text; the caller then logs nothing but still remembers the
// state.
const char* state_text(uint8_t state) {
    switch (state) {
        case APP_CTRL_STARTUP_INIT:
            return "Recovery start-up (APP_CTRL_STARTUP_INIT)";
        case APP_CTRL_STARTUP_WAIT:
            return "Recovery waiting (APP_CTRL_STARTUP_WAIT)";
        case APP_CTRL_START_RECOVERY:
            return "Recovery started (APP_CTRL_START_RECOVERY)";
        case APP_CTRL_RECOVERY:
            return "Recovery started (APP_CTRL_RECOVERY)";
        case APP_CTRL_RECOVERY_DONE:
            return "Recovery complete (APP_CTRL_RECOVERY_DONE)";
        case APP_CTRL_REQ_RESERVEMD:
            return "Entry requested; waiting for shutdown stages (APP_CTRL_REQ_RESERVEMD)";
        case APP_CTRL_FORCE_RESERVEMD:
            return "Entry requested; forcing shutdown stages (APP_CTRL_FORCE_RESERVEMD)";
        default:
            return nullptr;
    }
}

// Logs a flag only when it differs from the previous reply. The level applies to the flag coming
// on; going off is logged as information.
void log_flag_edge(uint8_t before, uint8_t now, uint8_t bit, const char* on, const char* off, char on_level) {
    const bool was = (before & bit) != 0;
    const bool is = (now & bit) != 0;
    if (was == is) {
        return;
    }
    if (is) {
        if (on_level == 'E') {
            log_error(CtlrReserveState, "%s", on);
        } else if (on_level == 'W') {
            log_warning(CtlrReserveState, "%s", on);
        } else {
            log_info(CtlrReserveState, "%s", on);
        }
    } else {
        log_info(CtlrReserveState, "%s", off);
    }
}

// The primary's Reserve State flags and stream masks, compared with the last reply.
void log_reserve_state(uint8_t flags, uint8_t controlled, uint8_t held, uint8_t forced_pt) {
    // h still holds the previous reply here. control_handover_reply overwrites it after this
    // function returns; copying earlier would make all the comparisons below find no change.
    const uint8_t before = h.flags;
    if ((flags & PRIM_CTRL_IN_CONTROL) != 0 && (before & PRIM_CTRL_IN_CONTROL) == 0) {
        log_notice(CtlrReserveState, "Primary CPU in control");
    } else if ((flags & PRIM_CTRL_IN_CONTROL) == 0 && (before & PRIM_CTRL_IN_CONTROL) != 0) {
        log_notice(CtlrReserveState, "Control passed from Primary CPU to Application");
    }
    // Mask changes are reported only while the primary is in control. New bits are "now and not
    // before": held going from 0x01 to 0x05 gives 0x04, logged as stream 2.
    if ((flags & PRIM_CTRL_IN_CONTROL) != 0) {
        log_streams('I', "Stream %s held by Primary (no new stage changes)",
                    static_cast<uint8_t>(held & ~h.held));
        log_streams('I', "Stream %s hold by Primary released", static_cast<uint8_t>(h.held & ~held));
        const auto returned = static_cast<uint8_t>(h.controlled & ~controlled);
        log_streams(controlled == 0 ? 'I' : 'N', "Stream %s back under Application control", returned);
        log_streams('I', "Stream %s under Primary control", static_cast<uint8_t>(controlled & ~h.controlled));
    }
    log_flag_edge(before, flags, PRIM_CTRL_READY, "PRIM_CTRL_READY = TRUE (Primary ready to take control)",
                  "PRIM_CTRL_READY = FALSE", 'I');
    log_flag_edge(before, flags, PRIM_CTRL_APP_REQ_ACK,
                  "PRIM_CTRL_APP_REQ_ACK = TRUE (Primary acknowledged request for Reserve State)",
                  "PRIM_CTRL_APP_REQ_ACK = FALSE", 'I');
    if ((flags & PRIM_CTRL_CONFIRMING) != 0 && (before & PRIM_CTRL_CONFIRMING) == 0 &&
        (flags & PRIM_CTRL_IN_CONTROL) == 0) {
        log_info(CtlrReserveState, "Diagnostic stat PRAMM");
    }
    log_flag_edge(before, flags, PRIM_CTRL_CONFIRMING,
                  "PRIM_CTRL_CONFIRMING = TRUE (Messages from App missed)",
                  "PRIM_CTRL_CONFIRMING = FALSE (Messages from App Ok)", 'W');
    log_flag_edge(before, flags, PRIM_CTRL_TIMEOUT, "PRIM_CTRL_TIMEOUT = TRUE", "PRIM_CTRL_TIMEOUT = FALSE",
                  'W');
    if ((flags & PRIM_CTRL_TIMEOUT) != 0 && (before & PRIM_CTRL_TIMEOUT) == 0 &&
        ReserveOpt[RSO_TIMEOUT_SECONDS] != 0) {
        // Streams set in ReserveCfg[3] but not in ReserveCfg[2], limited to configured ones. With
        // 0x0F, 0x02 and three streams: 0x0F & 0xFD & 0x07 = 0x05, logged as "0,2".
        const auto forced = static_cast<uint8_t>(ReserveCfg[3] & ~ReserveCfg[2] & configured_streams());
        if (forced != 0) {
            char list[24];
            log_notice(CtlrReserveState,
                       "Reserve State active >%d seconds so part-time forced on stream %s (RSO 4:%d)",
                       ReserveOpt[RSO_TIMEOUT_SECONDS], stream_list(forced, list, sizeof list),
                       ReserveOpt[RSO_TIMEOUT_SECONDS]);
        }
    }
    if ((flags & PRIM_CTRL_UNEXPECTED) != 0 && (before & PRIM_CTRL_UNEXPECTED) == 0) {
        log_info(CtlrReserveState, "PRIM_CTRL_UNEXPECTED = TRUE");
        log_error(CtlrReserveState, "Primary CPU confirmed interruption in Application communications");
    } else if ((flags & PRIM_CTRL_UNEXPECTED) == 0 && (before & PRIM_CTRL_UNEXPECTED) != 0) {
        log_info(CtlrReserveState, "PRIM_CTRL_UNEXPECTED = FALSE");
    }
    if ((flags & PRIM_CTRL_APP_STOPPED) != 0 && (before & PRIM_CTRL_APP_STOPPED) == 0) {
        log_info(CtlrReserveState, "PRIM_CTRL_APP_STOPPED = TRUE");
        log_warning(
            CtlrReserveState,
            "Primary CPU confirmed interruption in Application communications (PRIM_CTRL_APP_STOPPED)");
    } else if ((flags & PRIM_CTRL_APP_STOPPED) == 0 && (before & PRIM_CTRL_APP_STOPPED) != 0) {
        log_info(CtlrReserveState, "PRIM_CTRL_APP_STOPPED = FALSE");
    }
    log_streams('N', "Stream %s forced to part-time by Reserve State",
                static_cast<uint8_t>(forced_pt & ~h.forced_part_time));
}

// In the recovery's first states, each primary-controlled stream's mode and stage.
void log_primary_streams(uint8_t controlled, uint8_t held) {
    if (h.control_state != APP_CTRL_STARTUP_INIT && h.control_state != APP_CTRL_RECOVERY) {
        return;
    }
    for (int s = 0; s < streams(); ++s) {
        if (!has(controlled, s)) {
            continue;
        }
        const uint8_t mode = h.modes[s];
        const uint8_t stage = h.stages[s];
        if (mode != h.logged_modes[s]) {
            log_info(CtlrReserveState, "Stream %d in mode %d in Primary", s, mode);
        }
        // An unchanged stage is not logged again, except in the start-up state. recovery_step
        // leaves that state during the same reply, so the full listing appears once rather than
        // with each reply.
        if (stage == h.logged_stages[s] && h.control_state != APP_CTRL_STARTUP_INIT) {
            h.logged_modes[s] = mode;
            continue;
        }
        // The order of these tests decides the text: a hold is reported ahead of any mode, and
        // fixed time is named only when the stage number is not above 32.
        if (has(held, s)) {
            log_info(CtlrReserveState, "Stream %d stage:%d held", s, stage);
        } else if (mode == MODE_PT) {
            log_info(CtlrReserveState, "Stream %d stage:%d mode:%d (PT)", s, stage, mode);
        } else if (mode == MODE_FVP) {
            log_info(CtlrReserveState, "Stream %d stage:%d mode:%d (FVP)", s, stage, mode);
        } else if (mode == MODE_SUP) {
            log_info(CtlrReserveState, "Stream %d stage:%d mode:%d (start-up)", s, stage, mode);
        } else if (stage >= STAGE_LIMIT + 1) {
            log_info(CtlrReserveState, "Stream %d stage:%d-%d", s, h.to_stages[s], stage);
        } else if (mode == MODE_FT) {
            log_info(CtlrReserveState, "Stream %d stage:%d mode:%d (FT)", s, stage, mode);
        } else {
            log_info(CtlrReserveState, "Stream %d stage:%d mode:%d", s, stage, mode);
        }
        h.logged_modes[s] = mode;
        h.logged_stages[s] = stage;
    }
}

// Whether and how a stream may come back: 0 not yet, 1 moving under fixed time, 2 ready, 5 fixed
// time standing where the application does not want it (it may be stuck).
uint8_t stream_decision(int s, const uint8_t* b) {
    // While the primary reports the application as stopped no stream may come back, and the
    // remembered stage moves in decision_mask are left as they are.
    if ((h.flags & PRIM_CTRL_APP_STOPPED) != 0) {
        return 0;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << s);
    // One bit per stage. A set bit for the stage a stream stands in, or is heading for under fixed
    // time, keeps its decision at 0.
    const uint32_t app_stages = u32_of(flag_record + FR_PREVENT_STAGES);
    const uint8_t mode = h.modes[s];
    const uint8_t current = h.stages[s];
    // Outside fixed time a stream is ready only when it stands in its switch stage, none of its
    // phases is gaining or in class 1, it is not in start-up mode and the stage's bit is clear.
    // There is no decision 1 or 5 on this path.
    if (mode != MODE_FT) {
        h.decision_mask = static_cast<uint8_t>(h.decision_mask & ~bit);
        const bool moving =
            (FAZGRP[s] & (u32_of(b + P2A_GAINING_PHASES) | u32_of(b + P2A_CLASS1_PHASES))) != 0;
        // The range test must come first: shifting a 32-bit value by 32 or more is undefined.
        const bool wanted = current < 32 && (app_stages >> current & 1u) != 0;
        // The primary holds such a stream in its switch-off stage, or in its start-up stage when it
        // has none (or one that is no stage of the stream): the stream comes back from there.
        const bool at_switch_stage = current == part_time_switch_stage(PTSWST[s], STUPST[s], STGGRP[s]);
        // switch_stage_logged limits this to one warning per stream, since the condition comes
        // from configuration and would otherwise repeat with each reply.
        if (PTSWST[s] < SWITCH_OFF_STAGE_NONE && !switch_off_stage_of_stream(PTSWST[s], STGGRP[s]) &&
            (h.switch_stage_logged & bit) == 0) {
            log_warning(CtlrReserveState,
                        "Stream %d switch-off stage %d (PTSWST) is not a stage of the stream. Taking it back "
                        "in start-up stage %d",
                        s, PTSWST[s], STUPST[s]);
            h.switch_stage_logged = static_cast<uint8_t>(h.switch_stage_logged | bit);
        }
        return current < STAGE_LIMIT && at_switch_stage && !moving && mode != MODE_SUP && !wanted ? 2 : 0;
    }
    const uint8_t to = h.to_stages[s];
    if (to < 32 && (app_stages >> to & 1u) != 0) {
        h.decision_mask = static_cast<uint8_t>(h.decision_mask & ~bit);
        return 0;
    }
    // A move counts only if its start was seen, that is, the previous stage was below 32. Previous
    // 3 and current 35 sets the bit and gives 1, and later replies of the same move stay at 1. A
    // move already under way when recovery began gives 0.
    if (current >= STAGE_LIMIT) {
        if (b[P2A_PREV_CURRENT_STAGE + s] < STAGE_LIMIT) {
            h.decision_mask = static_cast<uint8_t>(h.decision_mask | bit);
        }
        return (h.decision_mask & bit) != 0 ? 1 : 0;
    }
    // Standing in a stage is ready if the primary holds the stream or an observed move led here.
    // Otherwise it is 5, which take_decisions turns into a wait or a forced recovery.
    return has(h.held, s) || (h.decision_mask & bit) != 0 ? 2 : 5;
}

void take_decisions(const uint8_t* b, uint8_t* decisions) {
    for (int s = 0; s < streams(); ++s) {
        decisions[s] = stream_decision(s, b);
    }
    // Here the streams are judged one by one; otherwise they share one decision and come back
    // together.
    if (ReserveCfg[0] == 0 || streams() == 1) {
        const uint8_t seconds_byte = ReserveOpt[RSO_TIMEOUT_SECONDS];
        const uint32_t seconds = seconds_byte == 0 ? DEFAULT_TIMEOUT_SECONDS : seconds_byte;
        for (int s = 0; s < streams(); ++s) {
            // Any other decision restarts the count, so the stream must stand stuck without
            // interruption for the whole time.
            if (decisions[s] != 5) {
                h.ft_stuck[s] = 0;
                h.ft_stuck_logged[s] = 0;
                continue;
            }
            // Stops at the top of the 16-bit range; wrapping to 0 would restart the waiting time.
            if (h.ft_stuck[s] < 0xFFFF) {
                h.ft_stuck[s] = static_cast<uint16_t>(h.ft_stuck[s] + 1);
            }
            // The count rises once per reply, five per second. Option 0 means 240 seconds, so 1200
            // replies pass before the decision changes from 0 to 2; an option of 10 needs 50.
            if (seconds_byte == NEVER || h.ft_stuck[s] < seconds * 5) {
                decisions[s] = 0;
                continue;
            }
            if (h.ft_stuck_logged[s] == 0) {
                log_error(
                    CtlrReserveState,
                    "Stream %d Fixed Time mode stuck in stage %d for %d seconds. Attempting recovery now", s,
                    h.stages[s], static_cast<int>(seconds));
                h.ft_stuck_logged[s] = 1;
            }
            decisions[s] = 2;
        }
        return;
    }
    bool any_zero = false;
    bool any_ft = false;
    bool ft_one = false;
    bool ft_two = false;
    for (int s = 0; s < streams(); ++s) {
        any_zero = any_zero || decisions[s] == 0;
        if (h.modes[s] == MODE_FT) {
            any_ft = true;
            ft_one = ft_one || decisions[s] == 1;
            ft_two = ft_two || decisions[s] == 2;
        }
    }
    // One waiting stream blocks all. With no fixed-time stream all are ready. Otherwise a moving
    // one decides: fixed-time decisions 1 and 2 give 1 for everyone, and 2 once the move has
    // ended. A 5 beside a 2 gives 2, while fixed-time streams all at 5 give 0.
    const uint8_t common = any_zero ? 0 : !any_ft ? 2 : ft_one ? 1 : ft_two ? 2 : 0;
    for (int s = 0; s < streams(); ++s) {
        decisions[s] = common;
    }
}

void set_hold_request(int s, bool on) {
    const uint8_t bit = static_cast<uint8_t>(1u << s);
    h.hold_request = static_cast<uint8_t>(on ? h.hold_request | bit : h.hold_request & ~bit);
}

void recovery_step(const uint8_t* b) {
    // Makes at most one change of the overall state per reply, in the order waiting, start,
    // recovery, done. Nothing in this function leaves the done state.
    switch (h.control_state) {
        case APP_CTRL_RECOVERY_DONE:
            h.streams_taken = ALL;
            break;
        case APP_CTRL_STARTUP_INIT:
        case APP_CTRL_STARTUP_WAIT:
            // Set first so that each early break below leaves the recovery waiting, to be tried
            // again with the next reply.
            h.control_state = APP_CTRL_STARTUP_WAIT;
            h.streams_taken = 0;
            if ((h.flags & PRIM_CTRL_IN_CONTROL) == 0) {
                h.control_state = APP_CTRL_RECOVERY_DONE;
                h.streams_taken = ALL;
                log_info(CtlrReserveState,
                         "Reserve State not active so normal start-up; recovery not required.");
                break;
            }
            // A set fault mode or lamp override, or a primary that still misses or has lost the
            // application's messages, postpones recovery without cancelling it.
            if (FALMOD != 0 || LMPOVER != 0 ||
                (h.flags & (PRIM_CTRL_APP_STOPPED | PRIM_CTRL_CONFIRMING)) != 0) {
                break;
            }
            if ((h.flags & PRIM_CTRL_LATCHED) != 0) {
                if (h.latched_logged == 0) {
                    log_error(CtlrReserveState, "Manual reset required to exit the Reserve State.");
                    h.latched_logged = 1;
                }
                // Moving to the sent state keeps the reset bit from being raised again with each
                // reply. A further manual_reset_request call sets it back to requested and sends
                // once more.
                if (h.manual_reset_request == MANUAL_RESET_REQUESTED) {
                    pc_msg_request(REQ_RESET_LATCH);
                    h.manual_reset_request = MANUAL_RESET_SENT;
                    log_notice(CtlrReserveState, "Manual reset requested.");
                }
                break;
            }
            // Reached only with the latch flag clear. If a latch had been logged, the sent state
            // tells whether the application asked for the reset or the primary was reset by other
            // means.
            if (h.latched_logged != 0) {
                log_notice(CtlrReserveState, h.manual_reset_request == MANUAL_RESET_SENT
                                                 ? "Manual reset received (by Application)."
                                                 : "Manual reset received (by Primary).");
            }
            h.latched_logged = 0;
            h.manual_reset_request = 0;
            h.control_state = APP_CTRL_START_RECOVERY;
            break;
        case APP_CTRL_START_RECOVERY:
            std::memset(h.recovery_state, RECOVERY_WAITING, sizeof h.recovery_state);
            std::memset(h.recovery_count, 0, sizeof h.recovery_count);
            // Forgets moves seen earlier, so a fixed-time stage change counts only if it starts
            // during this recovery.
            h.decision_mask = 0;
            h.control_state = APP_CTRL_RECOVERY;
            break;
        case APP_CTRL_RECOVERY: {
            uint8_t decisions[STREAMS] = {};
            take_decisions(b, decisions);
            // Cleared by any configured stream that is not yet handed back, so recovery completes
            // for all streams together.
            bool all_back = true;
            for (int s = 0; s < streams(); ++s) {
                const uint8_t bit = static_cast<uint8_t>(1u << s);
                uint8_t& state = h.recovery_state[s];
                uint8_t& count = h.recovery_count[s];
                switch (state) {
                    case RECOVERY_WAITING:
                        // The hold request follows the decision with each reply, and is withdrawn
                        // if the stream becomes unready before the grant. The state advances only
                        // when the primary's held mask confirms the hold.
                        if (decisions[s] != 0) {
                            set_hold_request(s, true);
                            if (has(h.held, s)) {
                                state = RECOVERY_HOLD_GRANTED;
                                count = 0;
                            }
                        } else {
                            set_hold_request(s, false);
                        }
                        break;
                    case RECOVERY_HOLD_GRANTED:
                    case RECOVERY_READY:
                        // Counts replies since the grant, including those spent moving. After 20
                        // replies at decision 1, the first 2 passes the limit at once. The stop at
                        // 255 prevents a wrap to a small count during a long move.
                        if (count < 255) {
                            ++count;
                        }
                        // The hold request is still set here; the waiting state withdraws it on
                        // the next reply if the decision is still 0. This break leaves the inner
                        // switch only, so the check after it still runs.
                        if (decisions[s] == 0) {
                            state = RECOVERY_WAITING;
                            break;
                        }
                        if (decisions[s] == 2) {
                            state = RECOVERY_READY;
                        }
                        if (state == RECOVERY_READY && count > RECOVERY_COUNTS) {
                            state = RECOVERY_HANDING_BACK;
                            count = 0;
                        } else if (h.to_stages[s] != stream_current_stage[s] && h.modes[s] != MODE_PT) {
                            log_notice(CtlrReserveState, "Stream %d start-up to stage %d (not stage %d)", s,
                                       h.to_stages[s], stream_current_stage[s]);
                            log_info(CtlrStreamInfo, "Stream %d start-up to stage %d (not stage %d)", s,
                                     h.to_stages[s], stream_current_stage[s]);
                        }
                        // Takes over the primary's target stage with each reply, including the one
                        // that starts the handing back, so the application continues from the
                        // stage where the primary has the stream.
                        stream_current_stage[s] = h.to_stages[s];
                        break;
                    case RECOVERY_HANDING_BACK:
                        // The application takes the stream first. Five replies later, on the sixth
                        // in this state, it requests control and drops the hold together.
                        h.streams_taken = static_cast<uint8_t>(h.streams_taken | bit);
                        if (count > RECOVERY_COUNTS) {
                            h.control_request = static_cast<uint8_t>(h.control_request | bit);
                            set_hold_request(s, false);
                            // The request alone is not enough: the stream counts as handed back
                            // when the primary's controlled mask no longer contains it.
                            if (!has(h.controlled, s)) {
                                state = RECOVERY_HANDED_BACK;
                            }
                        } else {
                            ++count;
                        }
                        break;
                    default:
                        h.streams_taken = static_cast<uint8_t>(h.streams_taken | bit);
                        break;
                }
                all_back = all_back && state == RECOVERY_HANDED_BACK;
            }
            if (all_back) {
                h.control_state = APP_CTRL_RECOVERY_DONE;
            }
            break;
        }
        default:
            break;
    }
}

void log_request_changes() {
    // Runs after recovery_step, so it reports the requests this reply produced. The last values
    // are updated below even when a state has no text.
    if (h.control_state != h.last_control_state) {
        const char* text = state_text(h.control_state);
        if (text != nullptr) {
            log_info(CtlrReserveState, "%s", text);
        }
        h.last_control_state = h.control_state;
    }
    log_streams('I', "Stream %s hold requested by Application",
                static_cast<uint8_t>(h.hold_request & ~h.last_hold_request));
    log_streams('I', "Stream %s hold releasing by Application",
                static_cast<uint8_t>(h.last_hold_request & ~h.hold_request));
    log_streams('I', "Stream %s control requested by Application",
                static_cast<uint8_t>(h.control_request & ~h.last_control_request));
    log_streams('I', "Stream %s control released by Application",
                static_cast<uint8_t>(h.last_control_request & ~h.control_request));
    h.last_hold_request = h.hold_request;
    h.last_control_request = h.control_request;
}

}  // namespace

void reserve_state_request() {
    // Repeated calls do nothing, so the request is logged once.
    if (h.request != APP_CTRL_REQ_RESERVEMD) {
        h.request = APP_CTRL_REQ_RESERVEMD;
        log_notice(CtlrReserveState, "Reserve State entry requested");
    }
}

void reserve_state_force() {
    // Ignored while the primary is already in control, since there is then nothing left to force.
    // It replaces an ordinary request.
    if (h.request != APP_CTRL_FORCE_RESERVEMD && (h.flags & PRIM_CTRL_IN_CONTROL) == 0) {
        h.request = APP_CTRL_FORCE_RESERVEMD;
        log_notice(CtlrReserveState, "Reserve State entry forced");
    }
}

int reserve_state_is_requested() {
    // True for the ordinary request alone; a forced entry is reported by reserve_state_is_forced.
    return h.request == APP_CTRL_REQ_RESERVEMD ? 1 : 0;
}

int reserve_state_is_forced() {
    return h.request == APP_CTRL_FORCE_RESERVEMD ? 1 : 0;
}

int reserve_state_forced() {
    return reserve_state_is_forced();
}

void control_handover_start(bool primary_in_control) {
    // Seeding the flag keeps the first reply from logging a takeover that happened before this
    // start.
    h.flags = primary_in_control ? PRIM_CTRL_IN_CONTROL : 0;
    // Taking the present value as already seen means a 111 left in DBG[11] before the start does
    // not stop the application again.
    h.last_dbg11 = DBG[DBG_STOP];
    h.last_control_state = 0xFF;
}

// Returns 1 when the application should stop for a reboot. It uses the flags of the last reply, so
// a condition can be reported on several calls, while stop_logged keeps its text to one line until
// the condition goes away.
int control_handover_check() {
    int result = 0;
    const char* text = nullptr;
    if (LMPOVER == 0 && REQFAL == 0 && FALMOD == 0) {
        // Both flags are needed: the acknowledgement shows that the request arrived, the ready
        // flag that the primary can take over.
        if (h.request >= APP_CTRL_REQ_RESERVEMD && (h.flags & PRIM_CTRL_APP_REQ_ACK) != 0 &&
            (h.flags & PRIM_CTRL_READY) != 0) {
            // The two unrequested takeovers depend on the recovery state: the unexpected flag
            // counts once recovery is complete, the stopped flag while it is running. Before that,
            // a primary in control is the normal start-up case.
            text = "Passing control from Application to Primary CPU - reboot requested";
        } else if ((h.flags & PRIM_CTRL_IN_CONTROL) != 0 && (h.flags & PRIM_CTRL_UNEXPECTED) != 0 &&
                   h.control_state >= APP_CTRL_RECOVERY_DONE) {
            text = "Primary CPU taken control (PRIM_CTRL_UNEXPECTED) - reboot requested";
        } else if ((h.flags & PRIM_CTRL_IN_CONTROL) != 0 && (h.flags & PRIM_CTRL_APP_STOPPED) != 0 &&
                   h.control_state == APP_CTRL_RECOVERY) {
            text = "Primary CPU taken control during Recovery - reboot requested";
        } else if (DBG[DBG_STOP] == DBG_STOP_VALUE && h.last_dbg11 != DBG_STOP_VALUE) {
            log_notice(CtlrReserveState, "Application stopped by DBG[11]:111 - reboot requested");
            result = 1;
        }
    }
    if (text != nullptr) {
        result = 1;
        if (h.stop_logged == 0) {
            log_notice(CtlrReserveState, "%s", text);
            h.stop_logged = 1;
        }
    } else {
        h.stop_logged = 0;
    }
    const uint8_t dbg = DBG[DBG_STOP];
    // Acts on a change of the debug byte only, so a value left standing does not renew the request
    // on each call.
    if (dbg != h.last_dbg11 && (dbg == APP_CTRL_REQ_RESERVEMD || dbg == APP_CTRL_FORCE_RESERVEMD)) {
        h.request = dbg;
        log_notice(CtlrReserveState, "Entry requested by DBG[11]=%d", dbg);
    }
    h.last_dbg11 = dbg;
    return result;
}

// The order matters: log against the old values, copy the new ones, step the recovery on them, log
// what it requested, and build the status last so that it shows the state just reached.
void control_handover_reply(const uint8_t* b) {
    const uint8_t flags = b[P2A_RESERVE_FLAGS];
    const uint8_t controlled = b[P2A_PRIM_CONTROLLED];
    const uint8_t held = b[P2A_PRIM_HELD];
    const uint8_t forced_pt = b[P2A_FORCED_PART_TIME];
    log_reserve_state(flags, controlled, held, forced_pt);
    h.flags = flags;
    h.controlled = controlled;
    h.held = held;
    h.forced_part_time = forced_pt;
    for (int s = 0; s < STREAMS; ++s) {
        h.modes[s] = b[P2A_STREAM_MODE + s];
        h.stages[s] = b[P2A_CURRENT_STAGE + s];
        h.to_stages[s] = b[P2A_TO_STAGE + s];
    }
    log_primary_streams(controlled, held);
    recovery_step(b);
    log_request_changes();
    // Exactly one of bits 0x01 (recovery unfinished) and 0x02 (complete) is set. The two request
    // bits compare with >=, so they depend on the numeric order of the APP_CTRL_ values.
    h.status = static_cast<uint8_t>((h.control_state != APP_CTRL_RECOVERY_DONE ? 0x01 : 0) |
                                    (h.control_state == APP_CTRL_RECOVERY_DONE ? 0x02 : 0) |
                                    (h.request >= APP_CTRL_REQ_RESERVEMD ? 0x04 : 0) |
                                    (h.request >= APP_CTRL_FORCE_RESERVEMD ? 0x08 : 0));
    // A flag that a reply has arrived, not a count.
    h.replies = 1;
}

// Only stores the wish; recovery_step acts on it while it waits with the primary latched, and
// clears it when recovery starts.
void manual_reset_request() {
    h.manual_reset_request = MANUAL_RESET_REQUESTED;
}

bool manual_reset_button() {
    const bool pressed = primary_reply_ram.rfl_button != 0;
    // Reading clears the press, so one press is reported to one caller.
    primary_reply_ram.rfl_button = 0;
    return pressed;
}

// One bit per stream taken by the application: 0 while waiting, growing stream by stream during
// recovery, all ones once it is complete.
uint8_t handover_streams_from_reply() {
    return h.streams_taken;
}

bool kev_lv_calibrate_set(uint32_t volts) {
    constexpr uint32_t ONE = 32768;  // 1.0 in Q15
    // The accepted factors run from about 0.9 to 1.1 in Q15, so a correction beyond ten percent is
    // refused.
    constexpr uint32_t FACTOR_MIN = 29491;
    constexpr uint32_t FACTOR_MAX = 36045;
    constexpr uint32_t VOLTS_MAX = 1000;
    if (volts <= min_supply_volts || volts > VOLTS_MAX) {
        return false;
    }
    int measured = 0;
    int remainder = 0;
    lamp_supply_average(&measured, &remainder);
    // The reading as it would be without calibration: the present factor taken out again.
    const uint32_t present =
        KEV_LV_calibrate_val >= FACTOR_MIN && KEV_LV_calibrate_val <= FACTOR_MAX ? KEV_LV_calibrate_val : ONE;
    // Removing the present factor keeps repeated calibrations from multiplying. A reading of 240
    // with factor 34193 gives (7864320 + 17096) / 34193 = 230, the same raw value as before that
    // factor was applied.
    const uint32_t raw = measured > 0 ? (static_cast<uint32_t>(measured) * ONE + present / 2) / present : 0;
    // No usable reading; this also protects the division below from a zero divisor.
    if (raw == 0) {
        return false;
    }
    // Half the divisor is added to round to the nearest value. Raw 230 and 240 volts give (115 +
    // 7864320) / 230 = 34193, about 1.043. At the limit of 1000 volts the product still fits 32
    // bits.
    const uint32_t factor = (raw / 2 + volts * ONE) / raw;
    // On refusal the stored factor stays unchanged, as in the earlier failure returns.
    if (factor < FACTOR_MIN || factor > FACTOR_MAX) {
        return false;
    }
    KEV_LV_calibrate_val = static_cast<uint16_t>(factor);
    return true;
}
