/*
 * Carries out decided stage moves and reports when they are complete. A stream's current-stage
 * byte tracks its move: PRIM_MOVE_DECIDED becomes PRIM_MOVE_RUNNING when the move starts, and the
 * target's number once the stage is reached. In between, each affected phase goes from a to-start
 * or to-terminate bit, through its phase delay, to a released bit and then to an event flag in
 * p2a_block. MOVIMP_200ms runs these steps in that order, so a phase without a delay can pass
 * through them in one call. The remaining 200 ms steps save the previous stages, rebuild the phase
 * masks from the class bytes and copy the timers into the record.
 */
#include "ConPrim/Modes/movement_implementation.h"

#include <cstring>

#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/stream_mode_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/Modes/phase_bytes.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"

// Refreshed by MOVIMP_prev_copy_200ms; the assessment counts these phases as held, and requested
// terminations skip them.
uint32_t movimp_min_green_phases = 0;
// Filled by move_decision with the phases it starts or ends, and emptied by start_move when
// reassessment while moving is on.
uint32_t movimp_moves_started = 0;

namespace {

// Types 85 to 89 have a timer for each phase, 90 to 92 one for each stream.
constexpr uint8_t TIMER_MIN_GREEN = 85;
constexpr uint8_t TIMER_PHASE_DELAY = 86;
constexpr uint8_t TIMER_STEP = 87;
constexpr uint8_t TIMER_INTERGREEN_1 = 88;
constexpr uint8_t TIMER_INTERGREEN_2 = 89;
constexpr uint8_t TIMER_FIXED_TIME = 90;
constexpr uint8_t TIMER_MAX_HOLD = 91;
constexpr uint8_t TIMER_SPECIAL_HOLD = 92;
constexpr uint8_t HOLD_ARMED = 255;
constexpr int DELAY_ENTRIES = 120;
constexpr int RQ_DELAY_INHIBITS = A2P_APP_WORDS;  // 120 bits: bit i of byte 194 + i / 8
constexpr int RQ_MODE_BYTES = 143;                // special-hold start bits; 144 the keep bits
constexpr uint8_t REQUEST_TERMINATE = 0x10;
// With this option a stream's window follows the application's reinit word instead of opening by
// itself at the start of a move.
constexpr uint8_t PEDMOV_WINDOW_FROM_REQUEST = 0x40;
constexpr uint8_t FACTAB24_REASSESS = 0x01;
constexpr uint8_t FAZLTY_WITH_ASSOCIATED_ROW = 1;
constexpr uint8_t FAZLTY_WITH_ASSOCIATED_END = 2;
constexpr uint32_t ALL_PHASES = 0xFFFFFFFFu;

// The timer snapshot: per-phase types, then per-stream types (counts, flags offsets).
struct snapshot_T {
    uint8_t type;
    int counts;
    int flags;
    int size;
};
// Each block of counts is followed directly by its flags and then by the next type: 486 + 32 =
// 518, and 518 + 32 = 550.
constexpr snapshot_T SNAPSHOT[] = {
    {TIMER_MIN_GREEN, 486, 518, 32},    {TIMER_PHASE_DELAY, 550, 582, 32},  {TIMER_STEP, 614, 646, 32},
    {TIMER_INTERGREEN_1, 678, 710, 32}, {TIMER_INTERGREEN_2, 742, 774, 32}, {TIMER_MAX_HOLD, 806, 814, 8},
    {TIMER_SPECIAL_HOLD, 822, 830, 8},  {TIMER_FIXED_TIME, 838, 846, 8},
};

struct movimp_ram_T {
    // Latched by start_move, so a later change of the request does not alter which phases of the
    // cm_gtystr mask may start in this move.
    uint32_t start_with_second;  // phases of the request's second mask at their move start
    uint8_t recorded_delay[32];  // per phase, the delay of its last move start
    uint32_t sd_processed;       // speed-discrimination requests already extended
    uint8_t sd_wanted[32];       // wanted and applied extensions of the phase delays
    uint8_t sd_applied[32];
};
movimp_ram_T ram{};

uint8_t stage_of(int offset, int s) {
    return p2a_block[offset + s];
}

uint8_t pedmov(int s) {
    return prim_item_byte(TM_PEDMOV, static_cast<uint32_t>(s));
}

bool reassess_while_moving() {
    return (cm_factab24() & FACTAB24_REASSESS) != 0;
}

// Five phases give 0x1F. A count of 32 needs its own answer, because shifting a 32-bit value by 32
// is undefined.
uint32_t real_phases() {
    const uint8_t n = cm_numfaz();
    return n >= 32 ? ALL_PHASES : (1u << n) - 1;
}

void set_bits(int offset, uint32_t bits) {
    p2a_set_word(offset, p2a_word(offset) | bits);
}

void clear_bits(int offset, uint32_t bits) {
    p2a_set_word(offset, p2a_word(offset) & ~bits);
}

// Drops the requests left from the stream's last move. After a change of target only phases at
// right of way are cleared, so extensions of phases still waiting remain.
void clear_speed_discrimination(int s) {
    const bool passing = has_bit(p2a_block[P2A_PASSING_STREAMS], s);
    const uint32_t phases = passing ? cm_fazgrp(s) & p2a_word(P2A_PHASES_AT_ROW) : cm_fazgrp(s);
    clear_bits(PS_SD_REQUESTS, phases);
    // The application's word must be cleared too, or speed_discrimination would merge the old
    // requests straight back into the record.
    prim_a2p_set_word(RQ_SD_PHASES, prim_a2p_word(RQ_SD_PHASES) & ~phases);
    ram.sd_processed &= ~phases;
    for (int p = 0; p < PRIM_PHASES; ++p) {
        if (has_bit(phases, p)) {
            ram.sd_wanted[p] = 0;
            ram.sd_applied[p] = 0;
        }
    }
}

// Sets up the window, releases, phase delays and special-move hold for a move that has just been
// decided.
void start_move(int s, uint8_t from, uint8_t to) {
    const uint32_t stream = cm_fazgrp(s);
    if ((pedmov(s) & PEDMOV_WINDOW_FROM_REQUEST) != 0) {
        prim_a2p_set_word(RQ_REINIT_PHASES, prim_a2p_word(RQ_REINIT_PHASES) | stream);
    } else {
        set_bits(PS_WINDOW, stream);
    }
    ram.start_with_second = (ram.start_with_second & ~stream) | (prim_a2p_word(RQ_SECOND_PHASES) & stream);

    if (has_bit(p2a_block[P2A_PASSING_STREAMS], s)) {
        // After a change of target, phases of the new stage keep a release they already have, and
        // releases to terminate stay in force.
        clear_bits(PS_START_RELEASED, stream & ~cm_fzinst(to));
    } else {
        clear_bits(PS_START_RELEASED, stream);
        clear_bits(PS_TERMINATE_RELEASED, stream);
    }

    // The phase delays of this move: every delay of the stream's phases ends at once, then the
    // configured delays from this from-stage to this to-stage start again.
    uint32_t delayed = stream;
    // Only phases touched by the latest decision get new delays; the others go on with the delays
    // already running from the earlier part of the move.
    if (reassess_while_moving()) {
        delayed &= movimp_moves_started;
        movimp_moves_started &= ~delayed;
    }
    for (int p = 0; p < PRIM_PHASES; ++p) {
        if (has_bit(delayed, p)) {
            timer_set_flags(TIMER_PHASE_DELAY, static_cast<uint8_t>(p), TIMER_RUNNING);
            // A phase that gets no delay below keeps the expired flag, and release_delays then
            // releases it in this same cycle.
            timer_set_flags(TIMER_PHASE_DELAY, static_cast<uint8_t>(p), TIMER_EXPIRED | 1);
            ram.recorded_delay[p] = 0;
        }
    }
    for (int i = 0; i < DELAY_ENTRIES; ++i) {
        const uint8_t time = prim_item_byte(TM_DLYTME, static_cast<uint32_t>(i));
        const uint8_t phase = prim_item_byte(TM_DLYDFZ, static_cast<uint32_t>(i));
        // The inhibit bits are packed eight to a byte: entry 10 is bit 2 of the second byte.
        const bool inhibited = (prim_a2p[RQ_DELAY_INHIBITS + i / 8] >> (i % 8) & 1) != 0;
        if (time == 0 || inhibited || prim_item_byte(TM_DLYFRM, static_cast<uint32_t>(i)) != from ||
            prim_item_byte(TM_DLYTO, static_cast<uint32_t>(i)) != to || !has_bit(delayed, phase)) {
            continue;
        }
        // If several entries match the same phase, the last one sets both the timer and the
        // recorded delay.
        timer_start(TIMER_PHASE_DELAY, phase, time);
        ram.recorded_delay[phase] = time;
    }

    const uint8_t code = cm_special_move_code(from, to);
    p2a_block[P2A_SPECIAL_MOVE + s] = code;
    if (code != 0) {
        // Makes special_move_hold act on this stream from this cycle on.
        p2a_block[P2A_MAX_HOLD_ARMING + s] = HOLD_ARMED;
        timer_set_flags(TIMER_SPECIAL_HOLD, static_cast<uint8_t>(s), TIMER_RUNNING);
    }
}

// The hold of a special move: started (and held) while the mode asks for it, released when the
// mode stops keeping it.
void special_move_hold(int s) {
    if (p2a_block[P2A_MAX_HOLD_ARMING + s] != HOLD_ARMED) {
        return;
    }
    // The low three bits of the move code choose the bit tested in both mode bytes, so code 3
    // looks at bit 3 of each.
    const uint8_t code = p2a_block[P2A_SPECIAL_MOVE + s] & 0x07;
    const auto index = static_cast<uint8_t>(s);
    if ((prim_a2p[RQ_MODE_BYTES] >> code & 1) != 0) {
        timer_set_flags(TIMER_SPECIAL_HOLD, index, TIMER_HELD | 1);
        timer_start_packed(TIMER_SPECIAL_HOLD | TIMER_TICK_AT_START, index,
                           prim_item_byte(TM_HDETME, static_cast<uint32_t>(s)));
    }
    // Tested separately from the start bit, so a hold set just above is let go at once if the mode
    // does not also keep it.
    if ((prim_a2p[RQ_MODE_BYTES + 1] >> code & 1) == 0) {
        timer_set_flags(TIMER_SPECIAL_HOLD, index, TIMER_HELD);
    }
    const uint32_t running = timer_flag_mask(TIMER_SPECIAL_HOLD, 0xFF, TIMER_RUNNING);
    p2a_block[P2A_SPECIAL_HOLD + s] = has_bit(running, s) ? 1 : 0;
}

// Moves each phase whose delay has expired from its waiting mask to its released mask. The waiting
// bit is cleared, so a release is given once for each decision.
void release_delays() {
    const uint32_t ended = timer_flag_mask(TIMER_PHASE_DELAY, ALL_PHASES, TIMER_EXPIRED);
    const uint32_t start = p2a_word(PS_TO_START) & ended;
    clear_bits(PS_TO_START, start);
    set_bits(PS_START_RELEASED, start);
    const uint32_t end = p2a_word(PS_TO_TERMINATE) & ended;
    clear_bits(PS_TO_TERMINATE, end);
    set_bits(PS_TERMINATE_RELEASED, end);
}

// Lengthens intergreens and running phase delays for newly requested phases. Requests are merged
// into the record and remembered as processed, so each one extends the timers once.
void speed_discrimination() {
    set_bits(PS_SD_REQUESTS, prim_a2p_word(RQ_SD_PHASES));
    const uint32_t fresh =
        p2a_word(PS_SD_REQUESTS) & p2a_word(PS_STARTED_STREAM_PHASES) & ~ram.sd_processed & real_phases();
    const uint32_t row = p2a_word(P2A_PHASES_AT_ROW);
    for (int s = 0; s < cm_numgrp(); ++s) {
        // A new request ends the maximum hold of its stream and lets the phase delays that were
        // held with it run on.
        if ((cm_fazgrp(s) & fresh) != 0 && p2a_block[P2A_MAX_HOLD + s] != 0) {
            p2a_block[P2A_MAX_HOLD + s] = 0;
            timer_set_flags_masked(TIMER_PHASE_DELAY, cm_fazgrp(s), TIMER_HELD);
        }
    }
    uint8_t extra[PRIM_PHASES];
    for (int i = 0; i < PRIM_PHASES; ++i) {
        extra[i] = prim_item_byte(TM_EXIGTM, static_cast<uint32_t>(i));
    }
    timer_add_masked(TIMER_INTERGREEN_1, fresh, extra);
    timer_add_masked(TIMER_INTERGREEN_2, fresh, extra);
    const uint32_t delaying = timer_flag_mask(TIMER_PHASE_DELAY, ALL_PHASES, TIMER_RUNNING);
    for (int i = 0; i < PRIM_PHASES; ++i) {
        if (!has_bit(fresh, i)) {
            continue;
        }
        // Only phases whose delay is still running and that are not at right of way can be put
        // back by phase i.
        const uint32_t extended = cm_sdedel(i) & delaying & ~row & real_phases();
        for (int k = 0; k < PRIM_PHASES; ++k) {
            // The largest extension counts, not the sum: requests of 3 and 5 for the same phase
            // want 5.
            if (has_bit(extended, k) && extra[i] > ram.sd_wanted[k]) {
                ram.sd_wanted[k] = extra[i];
            }
        }
    }
    ram.sd_processed |= fresh;
    set_bits(PS_SD_EXTENDED, fresh);
    uint8_t added[PRIM_PHASES] = {};
    uint32_t grow = 0;
    for (int k = 0; k < PRIM_PHASES; ++k) {
        if (ram.sd_wanted[k] > ram.sd_applied[k]) {
            if (has_bit(delaying & ~row, k)) {
                // Adds only what is missing: with 3 applied and 5 wanted, the delay grows by 2.
                added[k] = static_cast<uint8_t>(ram.sd_wanted[k] - ram.sd_applied[k]);
                grow |= 1u << k;
            }
            // Marked as applied even if the delay had already ended, so the extension is not added
            // to it later.
            ram.sd_applied[k] = ram.sd_wanted[k];
        }
    }
    timer_add_masked(TIMER_PHASE_DELAY, grow, added);
    for (int s = 0; s < cm_numgrp(); ++s) {
        // The extended mark is kept only for streams of type 0 with a move decided or running.
        if (stage_of(P2A_CURRENT_STAGE, s) < PRIM_MOVE_DECIDED || cm_strtyp(s) != 0) {
            clear_bits(PS_SD_EXTENDED, cm_fazgrp(s));
        }
    }
}

// Gathers the phases that must lose right of way now from three sources: released terminations,
// requests in the application's phase bytes, and inhibited phases.
void terminations() {
    const uint32_t row = p2a_word(P2A_PHASES_AT_ROW);
    const uint32_t active = row | p2a_word(P2A_GAINING_PHASES);
    // A released phase that is neither at right of way nor gaining has nothing to end; its bit
    // stays set until start_move clears it.
    const uint32_t released = p2a_word(PS_TERMINATE_RELEASED) & active;
    // Phases in the cm_ltynor mask end as soon as they are released; the others depend on their
    // associated phase.
    uint32_t now = released & cm_ltynor();
    const uint32_t waiting = released & ~cm_ltynor();
    for (int p = 0; p < cm_numfaz(); ++p) {
        if (!has_bit(waiting, p)) {
            continue;
        }
        const uint8_t associated = cm_assfaz(p);
        const uint8_t kind = cm_fazlty(p);
        // One kind ends while its associated phase is at right of way, the other only together
        // with it. A phase that meets neither condition stays released and is tried again next
        // cycle.
        if ((kind == FAZLTY_WITH_ASSOCIATED_ROW && has_bit(row, associated)) ||
            (kind == FAZLTY_WITH_ASSOCIATED_END && has_bit(now, associated))) {
            now |= 1u << p;
        }
    }
    for (int p = 0; p < cm_numfaz(); ++p) {
        uint8_t& request = prim_a2p[A2P_PHASE_BYTES + p];
        if ((request & REQUEST_TERMINATE) != 0) {
            // The request is taken once, whether or not it can be met: one that arrives during
            // minimum green is dropped and has to be sent again.
            request = static_cast<uint8_t>(request & ~REQUEST_TERMINATE);
            if (has_bit(row, p) && !has_bit(movimp_min_green_phases, p)) {
                now |= 1u << p;
            }
        }
    }
    // An inhibited phase loses its right of way without a move, but only after its minimum green.
    now |= p2a_word(P2A_LMUINH) & row & ~movimp_min_green_phases;
    p2a_set_word(PS_TERMINATE_NOW, now);
    movimp_or_phase_flag(p2a_block + P2A_PHASE_EVENT, now, EV_TERMINATE);
    // A termination stays latched until the application acknowledges it. New ones are added after
    // the acknowledged are removed, so one arriving in the same cycle is not lost.
    p2a_set_word(P2A_LATCHED_TERMINATIONS,
                 (p2a_word(P2A_LATCHED_TERMINATIONS) & ~prim_a2p_word(RQ_LATCHED_ACK)) | now);
}

// Asks for green for the released phases of the target stages, then works out which phases may
// actually be given it.
void green_requests() {
    uint32_t target = 0;
    uint32_t fixed = 0;
    for (int s = 0; s < cm_numgrp(); ++s) {
        const uint8_t to = stage_of(P2A_TO_STAGE, s);
        // A stream without a valid target adds nothing, so its phases lose any green request
        // below.
        if (to < cm_numstg()) {
            target |= cm_fzinst(to);
            fixed |= cm_fxfzst(to);
        }
    }
    target &= real_phases();
    const uint32_t asked = p2a_word(PS_START_RELEASED) & target & p2a_word(PS_STARTED_STREAM_PHASES);
    movimp_or_phase_flag(p2a_block + P2A_PHASE_EVENT, asked, EV_GREEN_REQUEST);
    // The release is used up here; from now on the event flag carries the request.
    clear_bits(PS_START_RELEASED, asked);
    // Withdraws requests for phases that are no longer in any target, as after a change of target
    // in mid-move.
    phase_bytes::clear_flag(p2a_block + P2A_PHASE_EVENT, ~target, EV_GREEN_REQUEST);

    // A window closes once its phase is granted, gaining or at right of way, unless the
    // application asks for it to be opened again.
    const uint32_t reinit = prim_a2p_word(RQ_REINIT_PHASES);
    const uint32_t leaving =
        (p2a_word(P2A_PHASES_AT_ROW) | p2a_word(P2A_GAINING_PHASES) | p2a_word(PS_GRANTED)) & ~reinit;
    uint32_t window = p2a_word(PS_WINDOW);
    for (int s = 0; s < cm_numgrp(); ++s) {
        const uint32_t stream = cm_fazgrp(s);
        if ((pedmov(s) & PEDMOV_WINDOW_FROM_REQUEST) != 0) {
            window = (window & ~stream) | (reinit & stream);
        } else {
            window &= ~(leaving & stream);
        }
    }
    p2a_set_word(PS_WINDOW, window);

    const uint32_t str = cm_gtystr();
    const uint32_t dur = cm_gtydur();
    const uint32_t win = cm_gtywin();
    // A phase of the window mask needs an open window and a second request; one of the cm_gtydur
    // mask needs only the request. One of the cm_gtystr mask goes by the request latched at the
    // move start. Phases in none of these masks, and fixed phases of the target, need no request.
    uint32_t eligible = (((window & win) | dur) & prim_a2p_word(RQ_SECOND_PHASES)) | ~(win | dur | str) |
                        (str & ram.start_with_second) | fixed;
    eligible &= target & ~p2a_word(P2A_LMUINH);
    p2a_set_word(PS_ELIGIBLE, eligible);
}

}  // namespace

static_assert(phase_bytes::PHASES == PRIM_PHASES, "a byte per phase");

// The array must hold PRIM_PHASES bytes, with bit p of the mask standing for bytes[p].
void movimp_or_phase_flag(uint8_t* bytes, uint32_t mask, uint8_t flag) {
    phase_bytes::set_flag(bytes, mask, flag);
}

uint32_t movimp_phases_with_flag(const uint8_t* bytes, uint8_t flag) {
    return phase_bytes::with_flag(bytes, flag);
}

void MOVIMP_init() {
    std::memset(&ram, 0, sizeof ram);
    movimp_min_green_phases = 0;
    movimp_moves_started = 0;
}

// Gives the configured delay of the last move start, without later speed-discrimination
// extensions; 0 means no delay or a phase out of range.
uint8_t MOVIMP_phase_delay(int phase) {
    return phase >= 0 && phase < PRIM_PHASES ? ram.recorded_delay[phase] : 0;
}

// Has to run before the assessment and the implementation change the stage bytes, otherwise the
// previous values would equal the current ones.
void MOVIMP_prev_copy_200ms() {
    for (int s = 0; s < PRIM_STREAMS; ++s) {
        p2a_block[P2A_PREV_CURRENT_STAGE + s] = p2a_block[P2A_CURRENT_STAGE + s];
        p2a_block[P2A_PREV_TO_STAGE + s] = p2a_block[P2A_TO_STAGE + s];
    }
    movimp_min_green_phases = timer_flag_mask(TIMER_MIN_GREEN, ALL_PHASES, TIMER_RUNNING) & real_phases();
    prim_count_200ms_step();
}

void MOVIMP_200ms() {
    if (prim_cm_received("MovImp", 1471)) {
        const bool sd = prim_item_byte(TM_SDSALL, 0) != 0;
        for (int s = 0; s < cm_numgrp(); ++s) {
            // Streams in MODE_SUP are left out, so a decided move is neither started nor held
            // here.
            if (p2a_block[P2A_STREAM_MODE + s] == MODE_SUP) {
                continue;
            }
            if (stage_of(P2A_CURRENT_STAGE, s) == PRIM_MOVE_DECIDED) {
                // Changed first thing, so each decision is started once.
                p2a_block[P2A_CURRENT_STAGE + s] = PRIM_MOVE_RUNNING;
                start_move(s, stage_of(P2A_FROM_STAGE, s), stage_of(P2A_TO_STAGE, s));
                if (sd) {
                    clear_speed_discrimination(s);
                }
            }
            special_move_hold(s);
        }
        // Follows the loop because start_move sets the expired flags that this step reads.
        release_delays();
        if (sd) {
            speed_discrimination();
        }
        // Both steps use the releases made above, so they come last.
        terminations();
        green_requests();
    }
    prim_count_200ms_step();
}

void MOVIMP_class_masks_200ms() {
    const uint8_t* classes = p2a_block + P2A_PHASE_CLASS;
    // Class bytes beyond the configured phases are masked off, so leftovers there cannot reach the
    // published masks.
    const uint32_t phases = phase_bytes::below(cm_numfaz());
    const uint32_t row = phase_bytes::with_flag(classes, CLASS_ROW) & phases;
    const uint32_t stopped = phase_bytes::with_flag(classes, CLASS_STOPPED) & phases;
    const uint32_t gaining = phase_bytes::with_flag(classes, CLASS_GAINING) & phases;
    const uint32_t class1 = phase_bytes::with_flag(classes, CLASS_1) & phases;
    p2a_set_word(P2A_PHASES_AT_ROW, row);
    p2a_set_word(PS_STOPPED, stopped);
    p2a_set_word(P2A_GAINING_PHASES, gaining);
    p2a_set_word(P2A_CLASS1_PHASES, class1);
    // Unlike PS_TO_START, which is cleared when the delay ends, this copy lasts until the phase is
    // seen gaining or at right of way.
    clear_bits(PS_TO_START_2, gaining | row);

    // The timers' counts and flags are tables of their own, apart from the record.
    for (const snapshot_T& t : SNAPSHOT) {
        // TMRMAP gives the position of the type's first timer in both tables.
        const int first = TMRMAP[t.type];
        std::memcpy(p2a_block + t.counts, timer_counts + first, static_cast<size_t>(t.size));
        std::memcpy(p2a_block + t.flags, timer_flags + first, static_cast<size_t>(t.size));
    }
    prim_count_200ms_step();
}

// Completes running moves. It relies on the masks of MOVIMP_class_masks_200ms, so that step must
// come first for the stage to be judged on current phase states.
void MOVIMP_stage_reached_200ms() {
    const uint32_t row = p2a_word(P2A_PHASES_AT_ROW);
    const uint32_t stopped = p2a_word(PS_STOPPED);
    const uint32_t inhibited = p2a_word(P2A_LMUINH);
    for (int s = 0; s < cm_numgrp(); ++s) {
        if (p2a_block[P2A_STREAM_MODE + s] == MODE_SUP ||
            stage_of(P2A_CURRENT_STAGE, s) != PRIM_MOVE_RUNNING) {
            continue;
        }
        const uint8_t to = stage_of(P2A_TO_STAGE, s);
        if (to >= cm_numstg()) {
            continue;
        }
        // Each phase of the stream that is not in the target must be fully stopped, not merely
        // losing its right of way.
        const bool others_stopped = (cm_fazgrp(s) & ~cm_fzinst(to) & ~stopped & real_phases()) == 0;
        // Only the fixed phases are waited for, as the others may have no demand. An inhibited one
        // is excepted, since it would otherwise keep the move from ever ending.
        const bool fixed_at_row = (cm_fxfzst(to) & ~(row | inhibited)) == 0;
        if (others_stopped && fixed_at_row) {
            // The stage number in place of the moving value lets the assessment treat the stream
            // as standing. The passing mark and the stages passed belong to the finished move and
            // are cleared with it.
            p2a_block[P2A_CURRENT_STAGE + s] = to;
            set_bits(P2A_STAGES_AT_ROW, 1u << to);
            p2a_block[P2A_PASSING_STREAMS] =
                static_cast<uint8_t>(p2a_block[P2A_PASSING_STREAMS] & ~(1u << s));
            clear_bits(PS_STAGES_PASSED, cm_stggrp(s));
        }
    }
    prim_count_200ms_step();
}
