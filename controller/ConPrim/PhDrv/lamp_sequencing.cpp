/*
 * Moves the lamps of each phase through its configured sequence row, one step at a time, from a
 * 200 ms pass. Demands and application requests become event bits in p2a_block. A timer pass, a
 * gate on the intergreen timers and several holds then decide which greens may start, and a
 * closing event pass changes the steps. A per-stream state machine runs start-up, switch-off,
 * flashing and restart by writing the same event bits. Red lamp monitoring runs beside it every 20
 * ms and supplies the inhibit, switch-off and flash masks. The order of calls in LAMSEQ_200ms
 * matters, because a hold takes back what an earlier call granted in that pass.
 */
#include "ConPrim/PhDrv/lamp_sequencing.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConApp/Links/stream_mode_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Modes/movement_implementation.h"
#include "ConPrim/Modes/phase_bytes.h"
#include "ConPrim/Modes/prim_fixed_time.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"

// One-shot: start_up_state_machine clears it on the pass that reads it, and restarts the streams
// that are neither idle nor off.
uint8_t lamseq_forced_restart = 0;
uint8_t lamseq_all_running = 0;
// Follows the mains and drive readiness only while signals-go is set. When the drive stops being
// ready during a shutdown the last value is kept.
uint8_t lamseq_lamps_ready = 0;
// Rebuilt from zero on each start-up pass; stream_flashing adds the phases of streams that are
// already in the flashing state.
uint32_t lamseq_phases_to_flash = 0;
uint32_t lamseq_rlm_fail_flash = 0;

namespace {

constexpr int PHASES = 32;
constexpr int STREAMS = 8;
constexpr int STEPS = cm::LMPSEQ_STEPS;
constexpr int EVENTS = 8;
constexpr int IGD_ENTRIES = 64;
constexpr int ROW_HEADER = cm::LMPSEQ_ROW_HEADER;
constexpr int STEP_SIZE = cm::LMPSEQ_STEP_SIZE;
constexpr uint8_t IGD_IDLE = 255;
constexpr uint8_t NO_PHASE = 32;
constexpr uint8_t NO_STAGE = 255;
// The intergreen timers count down from 200, so the gate compares their reading with a threshold:
// a higher reading means that less time has passed since the phase lost right of way.
constexpr uint8_t IG_IDLE_COUNT = 200;
constexpr uint8_t NO_INTERGREEN = 200;
// A handshake between the two 200 ms services. LAMSEQ_lmuinh_200ms writes the request,
// start_up_state_machine answers with the taken value and restarts the stream, and only then does
// LAMSEQ_lmuinh_200ms enable the phases again.
constexpr uint8_t RESTART_REQUEST = 123;
constexpr uint8_t RESTART_TAKEN = 234;
constexpr uint8_t LATE_PED_MARK = 149;
constexpr uint8_t HOLD_ACTIVE = 255;
// Indexes into the entry-step bytes of a row: the step a phase is put on while its stream idles,
// when it is switched off or flashing, and when it restarts.
constexpr uint8_t ENTRY_IDLE = 0;
constexpr uint8_t ENTRY_OFF = cm::LMPSEQ_ENTRY_OFF;
constexpr uint8_t ENTRY_RESTART = 2;
constexpr uint8_t KIND_INVALID_FLF = 21;
constexpr uint8_t KIND_INVALID_SUB = 5;
constexpr uint8_t RESERVE_FORCED = 99;
constexpr uint8_t RLM_SHUTDOWN_BITS = 0x3F;
constexpr uint8_t RLM_CHANNEL_BITS[3] = {4, 8, 16};
// Serves as the limit of unchanged readings before a channel fails and as the credit for each
// changed reading while it is failed.
constexpr uint8_t RLM_FAIL_COUNT = 25;
constexpr uint8_t RLM_RECOVER_COUNT = 50;
// 252 is 31 x 8 + 4, that is 31 seconds and 4 fifths: the largest packed time whose fifths are
// still valid and which fits in a byte.
constexpr uint8_t PACKED_HOLD_MAX = 252;
// Bounds the state changes of a stream in one pass, so that states that lead back to one another
// cannot hold the processor.
constexpr int SUPT_PASSES_MAX = 16;
// A switch-off still running this many 200 ms periods (one minute) after it began is logged.
constexpr uint16_t SWITCH_OFF_WARNING_PERIODS = 300;

// Timer types of the primary.
constexpr uint8_t T_MINGREEN = 85;
constexpr uint8_t T_PHASE_DELAY = 86;
constexpr uint8_t T_STEP = 87;
constexpr uint8_t T_IG_FIRST = 88;
constexpr uint8_t T_IG_SECOND = 89;
constexpr uint8_t T_STREAM_90 = 90;
constexpr uint8_t T_MAXHOLD = 91;
constexpr uint8_t T_STREAM_92 = 92;
constexpr uint8_t T_IGD_DELAY = 93;  // 94 for entries 32-63
constexpr uint8_t T_IGD_COUNT = 95;  // 96 for entries 32-63

// p2a_block phase masks (32-bit words), by the layout's names.
constexpr int W_ROW = P2A_PHASES_AT_ROW;
constexpr int W_STAGES_ROW = P2A_STAGES_AT_ROW;
constexpr int W_STOPPED = PS_STOPPED;
constexpr int W_GAINING = P2A_GAINING_PHASES;
constexpr int W_CLASS1 = P2A_CLASS1_PHASES;
constexpr int W_TERMINATE_NOW = PS_TERMINATE_NOW;
constexpr int W_AUXILIARY = P2A_AUXILIARY_PHASES;
constexpr int W_CLEAR1 = P2A_CLEARANCE_PHASES;
constexpr int W_CLEAR2 = PS_CLEARANCE_2;
constexpr int W_KIND13 = PS_KIND13;
constexpr int W_KIND10 = P2A_KIND10_PHASES;
constexpr int W_RL_HELD = PS_RED_LAMP_HELD;
constexpr int W_STARTED = PS_STARTED_STREAM_PHASES;
constexpr int W_STAGES_PASSED = PS_STAGES_PASSED;
constexpr int W_TO_START = PS_TO_START;
constexpr int W_START_RELEASED = PS_START_RELEASED;
constexpr int W_TO_TERMINATE = PS_TO_TERMINATE;
constexpr int W_TERMINATE_RELEASED = PS_TERMINATE_RELEASED;
constexpr int W_GT_ELIGIBLE = PS_ELIGIBLE;
// A phase of a started stream comes here when the gate opens. From here it goes to W_READY once it
// is stopped, eligible and past any red lamp hold, and a later hold in the same pass can send it
// back.
constexpr int W_PERMITTED = PS_PERMITTED;
constexpr int W_READY = PS_READY;
constexpr int W_TO_TERMINATE_2 = PS_TO_TERMINATE_2;
constexpr int W_RL_REQUEST = PS_RED_LAMP_REQUEST;
constexpr int W_NEWLY_INHIBITED = PS_NEWLY_INHIBITED;
constexpr int W_DELAYED_ARROWS = PS_DELAYED_ARROWS;
constexpr int W_WINDOW = PS_WINDOW;
// The final permission: start_of_green needs this bit as well as the eligible bit, so a hold that
// clears it is enough to stop a green in that pass.
constexpr int W_GRANTED = PS_GRANTED;
// Two consecutive words: entries 0-31 here, entries 32-63 four bytes further on.
constexpr int W_IGD_ACTIVE = PS_IGD_ACTIVE;
constexpr int W_IGD_HELD = PS_IGD_HELD;
constexpr int W_DARK = PS_DARK_PHASES;

// a2p_T fields read here (the primary's copy).
constexpr int A2P_CLEARANCE_REQUEST = A2P_SEQUENCE_PHASES;  // word 3
constexpr int A2P_MODIGD_WORD = A2P_MODIGD;                 // word 22
constexpr int A2P_LATTME_ROW = A2P_PEDESTRIAN_CODE;

// Working state that lasts between passes. LAMSEQ_init resets it as a whole and then sets the two
// fields whose idle value is not zero, igd_slot and held.
struct lamseq_ram_T {
    // Current step of each phase within its row. It stays below STEPS because next_step and
    // entry_step both turn a larger number into 0.
    uint8_t step[PHASES];
    // Passes since the start-up began: 0 when not counting, 1 at the beginning, then one more per
    // pass until it stops at 255.
    uint8_t counter[STREAMS];
    uint8_t restart[STREAMS];
    // Non-zero while the start-up still keeps back the type 1 phases of the start-up stage; the
    // start-up cannot complete until it is 0 again.
    uint8_t late_ped[STREAMS];
    // Whether the stream was held on the last pass; the change from held to not held is what asks
    // for a restart.
    uint8_t held[STREAMS];
    uint8_t had_stage_at_row[STREAMS];
    uint8_t restart_pending[STREAMS];
    uint16_t switch_off_periods[STREAMS];  // periods since the stream's switch-off began, 0 outside it
    // Seconds of delay of the entry, or 255 when no delay is in progress.
    uint8_t igd_slot[IGD_ENTRIES];
    // The gaining phase that gave the smallest delay; it is the reference for the count that
    // follows the delay.
    uint8_t igd_phase[IGD_ENTRIES];
    uint8_t igd_enabled[IGD_ENTRIES];
    // Demands already turned into an event. It makes demand_events act on the change and not on
    // the level.
    uint32_t demand_memory;
    uint32_t restarting_phases;  // phases of streams whose restart waits for their greens to end
    // Phases whose termination has been released and whose stream has not yet brought a stage to
    // right of way. While the set holds a phase the gate does not skip, the maximum hold may shut
    // it.
    uint32_t delayed_terminate;
    uint32_t previous_red_outputs;
    uint32_t rlm_r1;
    uint32_t rlm_r2;
    uint32_t rlm_inhibit;
    uint32_t rlm_switch_off;
    // The channel bits of the failed watchdogs; while it is non-zero red_lamp_masks treats the
    // application's monitored phases as failed.
    uint8_t rlm_failure;
    uint8_t rlm_counter[3];
    uint8_t rlm_last[3];
    uint8_t rlm_failed[3];
};
lamseq_ram_T ram{};

// A number outside 0-31 gives an empty mask, so a configured value that means no phase can be used
// directly; shifting by 32 or more would be undefined.
uint32_t bit(int n) {
    return n >= 0 && n < PHASES ? 1u << n : 0;
}

uint32_t get_word(const uint8_t* p) {
    return prim_le32(p);
}

uint32_t w(int offset) {
    return get_word(p2a_block + offset);
}

void set_w(int offset, uint32_t value) {
    prim_put_le32(p2a_block + offset, value);
}

void clear_w(int offset, uint32_t mask) {
    set_w(offset, w(offset) & ~mask);
}

void or_w(int offset, uint32_t mask) {
    set_w(offset, w(offset) | mask);
}

uint32_t a2p_w(int offset) {
    return get_word(prim_a2p + offset);
}

uint8_t& event(int p) {
    return p2a_block[P2A_PHASE_EVENT + p];
}

uint8_t& output(int p) {
    return p2a_block[P2A_PHASE_OUTPUT_CODE + p];
}

uint8_t& klass(int p) {
    return p2a_block[P2A_PHASE_CLASS + p];
}

// TMRMAP gives the first slot of a timer type, and the index is added to it. The index is a phase,
// a stream or the low part of an entry number, according to the type.
uint8_t timer_flags_of(uint8_t type, int index) {
    return timer_flags[TMRMAP[type] + index];
}

uint8_t timer_count_of(uint8_t type, int index) {
    return timer_counts[TMRMAP[type] + index];
}

bool expired(uint8_t type, int index) {
    return (timer_flags_of(type, index) & TIMER_EXPIRED) != 0;
}

bool running(uint8_t type, int index) {
    return (timer_flags_of(type, index) & TIMER_RUNNING) != 0;
}

bool held(uint8_t type, int index) {
    return (timer_flags_of(type, index) & TIMER_HELD) != 0;
}

// Intergreen timers of a phase that has just lost right of way: 200, counting from this tick.
void intergreen_from_now(int p) {
    timer_start(T_IG_FIRST | TIMER_TICK_AT_START, static_cast<uint8_t>(p), IG_IDLE_COUNT);
    timer_start(T_IG_SECOND | TIMER_TICK_AT_START, static_cast<uint8_t>(p), IG_IDLE_COUNT);
}

// Intergreen timers of an idle phase: 200 and stopped.
void intergreen_idle(int p) {
    const auto first = static_cast<uint8_t>(p);
    timer_clear(T_IG_FIRST, first);
    timer_clear(T_IG_SECOND, first);
    // The counts are written after the clear so that the stopped timers read 200. To the
    // green-start gate this is above each threshold below 200, which is how a phase at green keeps
    // its conflicting phases at red.
    timer_counts[TMRMAP[T_IG_FIRST] + p] = IG_IDLE_COUNT;
    timer_counts[TMRMAP[T_IG_SECOND] + p] = IG_IDLE_COUNT;
}

// With 5 phases the mask is 0x1F. The full 32 need their own case, since shifting a 32-bit value
// by 32 is undefined.
uint32_t all_phases() {
    const int n = cm_numfaz();
    return n >= PHASES ? 0xFFFFFFFFu : (1u << n) - 1;
}

// Cut down to the configured number of phases, so stray bits in the stream's group word cannot
// reach the loops or the masks.
uint32_t stream_phases(int s) {
    return cm::word_at(cm::FAZGRP, s, STREAMS) & all_phases();
}

uint32_t stream_stages(int s) {
    return cm::word_at(cm::STGGRP, s, STREAMS);
}

// A stage number beyond the configured stages, such as the 255 for no stage, has no phases.
uint32_t stage_phases(int stage) {
    return stage < cm_numstg() ? cm::word_at(cm::FZINST, stage, PHASES) : 0;
}

int stream_of(int p) {
    return cm::byte_at(cm::STREAM_FOR_FAZ, p, PHASES);
}

bool stream_can_go_part_time(int s) {
    return cm::byte_at(cm::STRTYP, s, STREAMS) != 0;
}

// Masks of the classes as they stand now.
uint32_t class_mask(uint8_t bits) {
    static_assert(PHASES == phase_bytes::PHASES, "a class byte per phase");
    return phase_bytes::with_flag(p2a_block + P2A_PHASE_CLASS, bits) & phase_bytes::below(cm_numfaz());
}

// Intergreen (seconds) from phase l to phase g; NO_INTERGREEN or more means none.
uint8_t intergreen(int l, int g) {
    // The losing phase selects the row and the gaining phase the column: from phase 2 to phase 5
    // the item is 2 x 32 + 5 = 69.
    return cm::timing(cm::ITEM_HS_INTERGREENS, l * PHASES + g);
}

bool intergreen_defined(int l, int g) {
    return intergreen(l, g) < NO_INTERGREEN;
}

// Sequence row data of a phase: header bytes and step bytes (0 outside the row).
int row_offset(int p) {
    // The mask keeps the row number inside the table; this works as a bound only while the number
    // of rows is a power of two.
    const int row = cm::byte_at(cm::fazseq, p, PHASES) & (cm::LMPSEQ_ROWS - 1);
    return cm::lmpseq + row * cm::LMPSEQ_ROW_SIZE;
}

uint8_t row_byte(int p, int index) {
    return index >= 0 && index < cm::LMPSEQ_ROW_SIZE ? cm::byte(row_offset(p) + index) : 0;
}

// Within a step, byte 0 is the output code, byte 1 the class, byte 2 the kind and byte 3 the time;
// the next steps, one per event, start at LMPSEQ_STEP_NEXT.
uint8_t step_byte(int p, int step, int index) {
    return step >= 0 && step < STEPS ? row_byte(p, ROW_HEADER + STEP_SIZE * step + index) : 0;
}

// Next step of the current step for event e; 0 when the event is not accepted (or the step named
// lies outside the row).
uint8_t next_step(int p, int e) {
    const uint8_t next = step_byte(p, ram.step[p], cm::LMPSEQ_STEP_NEXT + e);
    // As 0 stands for not accepted, no event can lead to step 0; a phase reaches that step only by
    // an entry.
    return next < STEPS ? next : 0;
}

// A phase whose step shows a steady amber (the amber lamp alone, not flashing, on a row whose
// output bit 5 is the amber and not a wait indicator) is stopping: whatever its step's class and
// next steps say, its green begins again only after its red. It is not let through the green-start
// gate nor made ready, and takes no request of the application that would lead to a green.
bool shows_steady_amber(int p) {
    constexpr uint8_t LIT = OUT_RED | OUT_AMBER | OUT_GREEN | OUT_AMBER_FLASH;
    return row_byte(p, 0) == 0 && (output(p) & LIT) == OUT_AMBER;
}

bool step_shows_green(int p, uint8_t step) {
    return (step_byte(p, step, 0) & (OUT_GREEN | OUT_GREEN_FLASH)) != 0;
}

// An entry that names a step outside the row falls back to step 0.
uint8_t entry_step(int p, int entry) {
    const uint8_t s = row_byte(p, cm::LMPSEQ_ENTRY_STEPS + entry);
    return s < STEPS ? s : 0;
}

// The three record bytes are filled before the failure is logged. The caller then returns false,
// so the phase stays on the step with no timer started for it.
void invalid_kind(int p, uint8_t kind) {
    p2a_block[P2A_FLF21] = KIND_INVALID_SUB;
    p2a_block[P2A_FLF21 + 1] = static_cast<uint8_t>(p);
    p2a_block[P2A_FLF21 + 2] = kind;
    FailureModePrimLog(2, KIND_INVALID_FLF, KIND_INVALID_SUB);
}

bool stream_target_has_real_phase(int s) {
    return (stage_phases(p2a_block[P2A_TO_STAGE + s]) & cm::word(cm::RFZMSK)) != 0;
}

// Testing for one phase is enough, because the state machine sets and clears this word for the
// whole stream together.
bool stream_started(int s) {
    return (w(W_STARTED) & stream_phases(s)) != 0;
}

// Step timer start: true when the time is 0 (the step is done at once).
bool start_step_timer(int p, uint8_t seconds) {
    timer_start(T_STEP, static_cast<uint8_t>(p), seconds);
    return seconds == 0;
}

// Kind 10: waits while the stream has a phase that is neither gaining nor stopped, then times the
// part-time step from the stream's PARTME row that its pedestrian-vehicle state byte names. True
// when done.
bool kind10_progress(int p) {
    const int s = stream_of(p);
    const uint32_t phases = stream_phases(s);
    // Both the wait and its end are judged on the classes as they stand in this pass, so the first
    // phase stepped can still see another one moving and then waits for the next pass.
    if ((phases & ~class_mask(CLASS_GAINING | CLASS_STOPPED)) != 0) {
        return false;
    }
    uint8_t time = 0;
    if (!(stream_started(s) && !stream_target_has_real_phase(s))) {
        const uint8_t code = s < STREAMS ? prim_a2p[A2P_PED_VEHICLE_STATE + s] : 0;
        // The low three bits choose the column, bit 7 raises a column below 3 to 3, and 4 is the
        // highest. Code 0x81 gives 1, raised to 3, so stream 2 uses item 2 x 5 + 3 = 13; code 0x06
        // gives 4.
        int b = code & 0x07;
        if ((code & 0x80) != 0 && b < 3) {
            b = 3;
        }
        if (b > 4) {
            b = 4;
        }
        time = cm::timing(cm::ITEM_PARTME, s * 5 + b);
    }
    // The low bit of the flags argument chooses between set and clear; without it this call
    // releases the hold. evaluate_step comes back here only while the timer is held, so the time
    // is started once.
    timer_set_flags(T_STEP, static_cast<uint8_t>(p), TIMER_HELD);
    timer_start(T_STEP | TIMER_TICK_AT_START, static_cast<uint8_t>(p), time);
    if (time == 0) {
        return true;
    }
    or_w(W_KIND10, bit(p));
    return false;
}

// Kind 11, the clearance: part 1 then part 2 of the clearance time.
bool kind11_progress(int p) {
    // The two clearance bits are the state: part 1 ends when the application stops asking for
    // clearance or when the maximum time runs out, and part 2 ends on its own timer. While either
    // bit is set the gate keeps conflicting phases from starting.
    const uint32_t b = bit(p);
    if ((w(W_CLEAR1) & b) != 0) {
        const bool requested = (a2p_w(A2P_CLEARANCE_REQUEST) & b) != 0;
        if (!requested || expired(T_STEP, p)) {
            clear_w(W_CLEAR1, b);
            or_w(W_CLEAR2, b);
            // Each phase has two times for part 2. Phase 4 uses item 8 when the request went away
            // and item 9 when the maximum ran out with the request still present.
            timer_start(T_STEP, static_cast<uint8_t>(p),
                        cm::timing(cm::ITEM_CDYTME, p * 2 + (requested ? 1 : 0)));
        }
    }
    if ((w(W_CLEAR2) & b) != 0 && expired(T_STEP, p)) {
        clear_w(W_CLEAR2, b);
        return true;
    }
    return false;
}

// Starts the current step of a phase; true when the step is done at once.
bool start_step(int p) {
    const int s = ram.step[p];
    // The top bit of the kind byte is not part of the kind; application_event_requests reads it as
    // leave for the application's events.
    const uint8_t kind = step_byte(p, s, 2) & 0x7F;
    const uint8_t time = step_byte(p, s, 3);
    const int stream = stream_of(p);
    const uint32_t b = bit(p);
    switch (kind) {
        case 0:
            return false;
        case 1:
        case 3:
            return start_step_timer(p, time);
        case 2:
            // The green has begun, so the events that asked for it are dropped; left standing,
            // they could be taken again by a later step. The result is false even with a zero
            // minimum, so the green step is not walked over in this pass.
            timer_start(T_MINGREEN, static_cast<uint8_t>(p), cm::timing(cm::ITEM_MINTME, p));
            event(p) &= static_cast<uint8_t>(~(EV_START_GREEN | EV_GREEN_REQUEST));
            return false;
        case 4:
            // The auxiliary bit is set only for a step that really runs, because evaluate_step
            // clears it on the timer's expiry and the gate counts it as blocking until then.
            if (start_step_timer(p, cm::timing(cm::ITEM_AUXTME, p))) {
                return true;
            }
            or_w(W_AUXILIARY, b);
            return false;
        case 5:
            // The result is not used, so a zero time does not let the walk pass over this step at
            // once.
            start_step_timer(p, cm::timing(cm::ITEM_SIGTME, 0));
            return false;
        case 6:
            return start_step_timer(p, cm::timing(cm::ITEM_STRTME, p));
        case 7:
        case 8:
        case 9: {
            if (!stream_can_go_part_time(stream)) {
                invalid_kind(p, kind);
                return false;
            }
            // Stream 1 with kind 8 uses item 1 x 4 + 1 = 5. If the stream is started and its
            // target stage has no real phase, kinds 7 and 8 take no time and kind 9 uses the
            // fourth item, here 7.
            uint8_t t = cm::timing(cm::ITEM_PITTME, stream * 4 + (kind - 7));
            if (stream_started(stream) && !stream_target_has_real_phase(stream)) {
                t = kind == 9 ? cm::timing(cm::ITEM_PITTME, stream * 4 + 3) : 0;
            }
            return start_step_timer(p, t);
        }
        case 10:
            if (!stream_can_go_part_time(stream)) {
                return start_step_timer(p, 0);
            }
            // The step timer is held from a clean start: an expiry left by the phase's last timed
            // step would otherwise end this step at once, and the vehicles would get their green
            // while the crossing still clears.
            timer_clear(T_STEP, static_cast<uint8_t>(p));
            // With the low bit the call sets the hold, which marks the step as still waiting for
            // the stream's other phases; kind10_progress releases it.
            timer_set_flags(T_STEP, static_cast<uint8_t>(p), TIMER_HELD | 1);
            return kind10_progress(p);
        case 11: {
            const uint8_t t = cm::timing(cm::ITEM_CMXTME, 0);
            timer_start(T_STEP, static_cast<uint8_t>(p), t);
            // With a zero maximum, part 1 is not entered and the phase does not block others
            // through its clearance bit.
            if (t != 0) {
                or_w(W_CLEAR1, b);
            }
            return kind11_progress(p);
        }
        case 12: {
            // The low three bits of the application's code choose the table. Row 0 has an item of
            // its own and the others follow one another, so row 3 reads ITEM_LATTME_ROW1 + 2. The
            // value is already packed as seconds x 8 + fifths.
            const int row = prim_a2p[A2P_LATTME_ROW] & 0x07;
            const uint16_t item =
                row == 0 ? cm::ITEM_LATTME_ROW0 : static_cast<uint16_t>(cm::ITEM_LATTME_ROW1 + row - 1);
            const uint8_t packed = cm::timing(item, p);
            timer_start_packed(T_STEP, static_cast<uint8_t>(p), packed);
            return packed == 0;
        }
        case 13:
            if (start_step_timer(p, cm::timing(cm::ITEM_CRDTME, 0))) {
                return true;
            }
            // Blocks conflicting greens at the gate until evaluate_step sees the timer expired.
            or_w(W_KIND13, b);
            return false;
        default:
            invalid_kind(p, kind);
            return false;
    }
}

// The current step evaluated without starting it.
void evaluate_step(int p) {
    const uint8_t kind = step_byte(p, ram.step[p], 2) & 0x7F;
    const uint32_t b = bit(p);
    switch (kind) {
        case 2:
            // A phase on its green step is being served, so a demand event does not wait there for
            // the next cycle.
            event(p) &= static_cast<uint8_t>(~EV_DEMAND);
            break;
        case 4:
            if (expired(T_STEP, p)) {
                clear_w(W_AUXILIARY, b);
            }
            break;
        case 10:
            if (stream_can_go_part_time(stream_of(p)) && held(T_STEP, p)) {
                kind10_progress(p);
            }
            if (expired(T_STEP, p)) {
                clear_w(W_KIND10, b);
            }
            break;
        case 11:
            kind11_progress(p);
            break;
        case 13:
            if (expired(T_STEP, p)) {
                clear_w(W_KIND13, b);
            }
            break;
        default:
            break;
    }
}

// Enters a step: output code (bit 5 kept under the row's rule) and class.
void enter_step(int p, uint8_t s) {
    ram.step[p] = s;
    const uint8_t code = step_byte(p, s, 0);
    // On a row whose first header byte is set, bit 5 is the wait indicator, which stepping_pass
    // drives from the demand. The step's own bit is ignored, so a step change does not make the
    // indicator flicker.
    if (row_byte(p, 0) != 0) {
        output(p) = static_cast<uint8_t>((code & ~OUT_AMBER) | (output(p) & OUT_AMBER));
    } else {
        output(p) = code;
    }
    klass(p) = step_byte(p, s, 1);
}

void put_on_entry(uint32_t phases, int entry) {
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) != 0) {
            enter_step(p, entry_step(p, entry));
            // The result is not used here: a step that takes no time stays current, and moving on
            // from it is left to stepping_pass.
            start_step(p);
        }
    }
}

// One phase through its events: the timer pass takes only the timer event, the event pass every
// event with the green request forced on. A chain of steps that are done at once is walked in the
// same pass (at most once round the row, so a configured loop cannot hold the processor).
void step_phase(int p, bool timer_pass) {
    if (timer_pass) {
        evaluate_step(p);
    }
    for (int walked = 0; walked < STEPS; ++walked) {
        uint8_t condition = timer_pass ? static_cast<uint8_t>(event(p) & EV_TIMER)
                                       : static_cast<uint8_t>(event(p) | EV_GREEN_REQUEST);
        if (expired(T_STEP, p)) {
            condition |= EV_TIMER;
        }
        int e = 0;
        uint8_t next = 0;
        // Events are tried from bit 0 upwards and the first one the step accepts is taken. With
        // two acceptable events standing, the lower one decides the next step and the other stays
        // set for the step after it.
        for (; e < EVENTS; ++e) {
            if ((condition & (1u << e)) != 0 && (next = next_step(p, e)) != 0) {
                break;
            }
        }
        if (e == EVENTS) {
            return;
        }
        // Events 6 and 7 stay set when used, so they can lead the phase through several steps
        // until other code clears them; the others are used up by one step.
        if (e != 6 && e != 7) {
            event(p) &= static_cast<uint8_t>(~(1u << e));
        }
        // The step is entered and started before the next round, so the next round reads the new
        // step's table and its own timer flags.
        enter_step(p, next);
        if (!start_step(p)) {
            return;
        }
    }
}

void stepping_pass(bool timer_pass) {
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        step_phase(p, timer_pass);
    }
    // Wait indicators are worked out once, in the closing event pass, when the step changes of
    // this pass are done.
    if (timer_pass) {
        return;
    }
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if (row_byte(p, 0) == 0) {
            continue;
        }
        // A phase on its off step shows no wait indicator: its stream is switched off (or
        // flashing), and no demand waits for a green there until the stream starts again.
        const uint8_t c = klass(p);
        // Class 16 shows the indicator only with bit 6 of the output set and bit 2 clear: 0x40
        // passes, while 0x44 and 0x00 turn it off. A standing demand event is needed as well.
        const bool off = c == 1 || (c == 16 && (output(p) & 0x44) != 0x40) || (event(p) & EV_DEMAND) == 0 ||
                         ram.step[p] == entry_step(p, ENTRY_OFF);
        output(p) =
            off ? static_cast<uint8_t>(output(p) & ~OUT_AMBER) : static_cast<uint8_t>(output(p) | OUT_AMBER);
    }
}

void demand_events() {
    // A phase at right of way, or told to terminate at once, is left out of both comparisons. Its
    // memory bit goes without touching the event, so a demand still standing after the green
    // counts as a new one.
    const uint32_t right = class_mask(CLASS_ROW) | w(W_TERMINATE_NOW);
    const uint32_t demands = a2p_w(A2P_WAITING_DEMANDS);
    const uint32_t set = demands & ~right;
    const uint32_t gone = ram.demand_memory & ~(demands | right);
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        // Only a demand that was not there on the last pass sets the event. One that stands for
        // three passes sets it once, so an event already used by a step is not raised again.
        if ((set & ~ram.demand_memory & bit(p)) != 0) {
            event(p) |= EV_DEMAND;
        }
        if ((gone & bit(p)) != 0) {
            event(p) &= static_cast<uint8_t>(~EV_DEMAND);
        }
    }
    ram.demand_memory = set;
}

void application_event_requests() {
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        uint8_t& request = prim_a2p[A2P_PHASE_BYTES + p];
        // While the minimum green runs the request byte is left untouched, so the request is kept
        // and judged on a later pass.
        if (request == 0 || running(T_MINGREEN, p)) {
            continue;
        }
        // Bit 7 of the kind byte lets the application act on this step. Without it the request is
        // dropped below.
        if ((step_byte(p, ram.step[p], 2) & 0x80) != 0) {
            const bool stopping = shows_steady_amber(p);
            uint8_t accepted = 0;
            for (int e = 0; e < EVENTS; ++e) {
                const uint8_t next = next_step(p, e);
                if (next != 0 && !(stopping && step_shows_green(p, next))) {
                    accepted |= static_cast<uint8_t>(1u << e);
                }
            }
            // The application cannot start a green directly. If the step accepts a start of green,
            // the accepted set gets the green request two bits higher instead, and that still has
            // to pass the gate. Bit 0 is not an event here, hence the 0xFE.
            accepted = static_cast<uint8_t>((accepted & ~(EV_START_GREEN | EV_GREEN_REQUEST)) |
                                            ((accepted & EV_START_GREEN) << 2));
            event(p) |= static_cast<uint8_t>(request & accepted & 0xFE);
        }
        // The event bits are used up whether they were accepted or not. Bit 0 stays, because
        // dark_phases reads it as the standing request for a dark phase.
        request &= 0x01;
    }
}

// Intergreen-delay entries.
uint8_t igd_losing(int n) {
    return cm::byte_at(cm::intergreen_delay_losing_phase, n, IGD_ENTRIES);
}

// The entries with a losing phase (bit n: entry n), from the image once a call.
uint64_t igd_entries_in_use() {
    static_assert(cm::intergreen_delay_losing_phase + IGD_ENTRIES <= CM_IMAGE_SIZE, "entries in the image");
    static_assert(IGD_ENTRIES == 64, "one bit an entry");
    uint8_t in_use[IGD_ENTRIES];
    for (int n = 0; n < IGD_ENTRIES; ++n) {
        // A losing phase of 32 or more marks the entry as unused. The callers rely on this and use
        // the losing phase of a listed entry as an index without checking it again.
        in_use[n] = cm_config_image[cm::intergreen_delay_losing_phase + n] < NO_PHASE ? 1 : 0;
    }
    uint64_t entries = 0;
    // Eight flag bytes become eight bits at a time: entries 8-15 are the second group and land in
    // bits 8-15.
    for (int k = 0; k < IGD_ENTRIES / 8; ++k) {
        entries |= prim_flag_bits(in_use + 8 * k) << (8 * k);
    }
    return entries;
}

uint32_t igd_gaining(int n) {
    return cm::word_at(cm::intergreen_delay_gaining_phases, n, IGD_ENTRIES);
}

uint8_t igd_maximum(int n) {
    return cm::timing(cm::ITEM_Maximum_Intergreen_Period, n);
}

// A timer type has 32 slots here, so entry 40 uses type 94 with index 8.
uint8_t igd_delay_type(int n) {
    return n < 32 ? T_IGD_DELAY : static_cast<uint8_t>(T_IGD_DELAY + 1);
}

uint8_t igd_count_type(int n) {
    return n < 32 ? T_IGD_COUNT : static_cast<uint8_t>(T_IGD_COUNT + 1);
}

// The last entry is stored before the first. When the first is greater than the last, no entry is
// in range.
bool igd_in_range(int n) {
    const int last = cm::byte(cm::IGDRNG);
    const int first = cm::byte(cm::IGDRNG + 1);
    return n >= first && n <= last && n < IGD_ENTRIES;
}

// Positive when the gaining phase is delayed longer than the losing one, so its green moves
// further from the losing phase's end.
int signed_delay_difference(int g, int l) {
    return static_cast<int>(MOVIMP_phase_delay(g)) - static_cast<int>(MOVIMP_phase_delay(l));
}

// Seconds from the losing phase's end to the gaining phase's green: the longer of the intergreen
// and the starting time plus delay difference. With intergreen 6, starting time 2 and difference 3
// it is max(6, 5) = 6. With no intergreen defined, the result is the delay difference if that is
// positive, otherwise 0.
int igd_f(int l, int g) {
    const int ig = intergreen_defined(l, g) ? intergreen(l, g) : 0;
    const int start = intergreen_defined(l, g) ? LAMSEQ_starting_time(g) : 0;
    const int other = start + signed_delay_difference(g, l);
    return ig > other ? ig : other;
}

// 199 - max(intergreen less starting time, delay difference) + 1.
int igd_count_start(int l, int g) {
    const int ig = intergreen_defined(l, g) ? intergreen(l, g) - LAMSEQ_starting_time(g) : 0;
    const int d = signed_delay_difference(g, l);
    // With intergreen 6, starting time 2 and difference 3 the larger part is 4, which gives 199 -
    // 4 + 1 = 196. The result is limited to 0-255 because the caller passes it to a timer as a
    // byte.
    int v = 199 - (ig > d ? ig : d) + 1;
    if (v < 0) {
        v = 0;
    }
    return v > 255 ? 255 : v;
}

void igd_clear(int n) {
    ram.igd_slot[n] = IGD_IDLE;
    const int word = n < 32 ? W_IGD_ACTIVE : W_IGD_ACTIVE + 4;
    clear_w(word, 1u << (n % 32));
    timer_clear(igd_delay_type(n), static_cast<uint8_t>(n % 32));
}

// Finds the shortest natural period among the entry's stopped gaining phases. If that is below the
// entry's maximum, it works out how long to hold them all back so that the quickest one reaches
// green at the maximum.
void igd_losing_terminates(int l) {
    const uint32_t stopped = class_mask(CLASS_STOPPED);
    for (int n = 0; n < IGD_ENTRIES; ++n) {
        if (!igd_in_range(n) || igd_losing(n) != l || igd_maximum(n) == 0) {
            continue;
        }
        // Only phases now stopped count as gaining; one already on its way to green cannot be held
        // back.
        const uint32_t gaining = igd_gaining(n) & stopped;
        if (ram.igd_slot[n] == IGD_IDLE && gaining != 0) {
            int c = 255 * 2;
            for (int g = 0; g < PHASES; ++g) {
                if ((gaining & bit(g)) != 0 && igd_f(l, g) < c) {
                    c = igd_f(l, g);
                }
            }
            if (c < igd_maximum(n)) {
                for (int g = 0; g < PHASES; ++g) {
                    if ((gaining & bit(g)) == 0) {
                        continue;
                    }
                    const int e = intergreen_defined(l, g) ? LAMSEQ_starting_time(g) : 0;
                    int x = igd_f(l, g) - e;
                    if (x < 0) {
                        x = 0;
                    }
                    // With a maximum of 10 and one gaining phase whose period is 6 and starting
                    // time 2, x is 4 and the delay is 10 + 4 - 6 = 8. The phase then starts at 8
                    // seconds and is green 2 seconds later, at the maximum.
                    const int v = igd_maximum(n) + x - c;
                    if (v < ram.igd_slot[n]) {
                        ram.igd_slot[n] = static_cast<uint8_t>(v);
                        or_w(n < 32 ? W_IGD_ACTIVE : W_IGD_ACTIVE + 4, 1u << (n % 32));
                        ram.igd_phase[n] = static_cast<uint8_t>(g);
                    }
                }
            }
        }
        // Also reached with a delay that an earlier termination worked out: its value is kept, but
        // the timer starts again from this termination.
        if (ram.igd_slot[n] != IGD_IDLE) {
            timer_start(igd_delay_type(n), static_cast<uint8_t>(n % 32), ram.igd_slot[n]);
        }
    }
}

// A phase loses right of way: its intergreen-delay entries are evaluated and its intergreen timers
// start.
void phase_terminates(int p) {
    igd_losing_terminates(p);
    intergreen_from_now(p);
}

// A reset never shortens an intergreen: the timers of a phase still inside its intergreen run on,
// and those of a phase at right of way or gaining (idle at 200) start as at a termination. Only
// the timers of a phase with no intergreen left are cleared.
void keep_intergreen(int p) {
    const bool counting = running(T_IG_FIRST, p) || running(T_IG_SECOND, p);
    // A stopped timer that reads 0 has run out, while one that reads above 0 without running is
    // the idle 200 of a phase at green or gaining.
    const bool idle_at_green = timer_count_of(T_IG_FIRST, p) != 0 || timer_count_of(T_IG_SECOND, p) != 0;
    if (counting) {
        return;
    }
    if (idle_at_green) {
        intergreen_from_now(p);
        return;
    }
    timer_clear(T_IG_FIRST, static_cast<uint8_t>(p));
    timer_clear(T_IG_SECOND, static_cast<uint8_t>(p));
}

// Any of three things enables an entry: its own bit from the application, the losing phase's
// stream being controlled by the primary, or the stream's mode being named in the mode word. Modes
// of 32 or more have no bit in that word and must not reach the shift.
bool igd_enabled(int n, int l) {
    const uint32_t enable = a2p_w(n < 32 ? A2P_IG_DELAY_BITS : A2P_IG_DELAY_BITS + 4);
    if ((enable & (1u << (n % 32))) != 0) {
        return true;
    }
    const int s = stream_of(l);
    if (s < STREAMS && (p2a_block[P2A_PRIM_CONTROLLED] & (1u << s)) != 0) {
        return true;
    }
    const uint8_t mode = s < STREAMS ? p2a_block[P2A_STREAM_MODE + s] : 0;
    return mode < 32 && (a2p_w(A2P_MODIGD_WORD) & (1u << mode)) != 0;
}

// Works in two passes. The first runs the delays and holds back all gaining phases of an entry
// whose delay is enabled and running. The second runs the count that follows, which releases the
// gaining phases one by one, each by its own difference.
void intergreen_delays() {
    uint32_t held_back = 0;
    // An entry without a losing phase does nothing in either pass.
    const uint64_t in_use = igd_entries_in_use();
    // Visits the set bits only: entries & (entries - 1) removes the lowest one each time.
    for (uint64_t entries = in_use; entries != 0; entries &= entries - 1) {
        const int n = std::countr_zero(entries);
        const int l = igd_losing(n);
        if (ram.igd_slot[n] == IGD_IDLE) {
            continue;
        }
        const bool enabled = igd_enabled(n, l);
        const uint8_t index = static_cast<uint8_t>(n % 32);
        const int g = ram.igd_phase[n] < PHASES ? ram.igd_phase[n] : 0;
        const auto count = static_cast<uint8_t>(igd_count_start(l, g));
        if (expired(igd_delay_type(n), index)) {
            clear_w(n < 32 ? W_IGD_ACTIVE : W_IGD_ACTIVE + 4, 1u << index);
            ram.igd_slot[n] = IGD_IDLE;
            if (enabled) {
                // The delay is over, but gaining phases with a longer difference than the
                // reference must still wait, so the count starts from the reference phase's value.
                timer_start(igd_count_type(n), index, count);
            }
        } else if (ram.igd_enabled[n] != 0 && !enabled) {
            // An entry disabled while its delay is still pending goes over to the count too, so
            // its gaining phases keep their spacing and are not all released together.
            timer_start(igd_count_type(n), index, count);
        }
        if (enabled && ram.igd_slot[n] != IGD_IDLE && running(igd_delay_type(n), index)) {
            held_back |= igd_gaining(n);
            // While the delay itself holds the phases back, a count left from an earlier
            // termination must not run beside it.
            timer_clear(igd_count_type(n), index);
        }
        ram.igd_enabled[n] = enabled ? 1 : 0;
    }
    const uint32_t stopped = class_mask(CLASS_STOPPED);
    const uint32_t to_start = w(W_TO_START) | w(W_START_RELEASED) | w(W_PERMITTED) | w(W_READY);
    for (uint64_t entries = in_use; entries != 0; entries &= entries - 1) {
        const int n = std::countr_zero(entries);
        const int l = igd_losing(n);
        const uint8_t index = static_cast<uint8_t>(n % 32);
        if (!running(igd_count_type(n), index)) {
            continue;
        }
        const uint32_t candidates = igd_gaining(n) & to_start & stopped;
        for (int g = 0; g < PHASES; ++g) {
            if ((candidates & bit(g)) != 0 &&
                igd_count_start(l, g) - 1 < timer_count_of(igd_count_type(n), index)) {
                held_back |= bit(g);
            }
        }
    }
    // A ready phase that is held goes back to permitted, so the next pass judges its readiness
    // afresh. The granted bit is cleared for the whole set, which stops start_of_green in this
    // pass.
    const uint32_t back = held_back & w(W_READY);
    clear_w(W_READY, back);
    or_w(W_PERMITTED, back);
    clear_w(W_GRANTED, held_back);
    set_w(W_IGD_HELD, held_back);
}

// Red-lamp hold time of a phase, packed (seconds x 8 + fifths).
int red_lamp_hold_time(int p) {
    const uint32_t losing = w(W_RL_REQUEST) & w(W_TO_TERMINATE_2);
    int largest = 0;
    for (int l = 0; l < PHASES; ++l) {
        if ((losing & bit(l)) == 0) {
            continue;
        }
        const int threshold = prim_time_table[p][l];
        const int rlm = cm::timing(cm::ITEM_RLMTME, l * PHASES + p);
        int h = 0;
        // No intergreen is timed against this phase, so there is no reading to measure from and
        // the full extra time applies.
        if (threshold > 199) {
            h = rlm * 8;
        } else {
            // The reading at which the lengthened intergreen ends. A threshold of 195 with 2 extra
            // seconds ends at 193, packed as 193 x 8 = 1544.
            const int g = (threshold - rlm) * 8;
            const int fifths = timer_flags_of(T_IG_FIRST, l) & TIMER_SUBUNIT_MASK;
            int packed = timer_count_of(T_IG_FIRST, l) * 8 + fifths;
            // Turns the running timer into the time really left: the fifths are those still to
            // come in the current second, less one. Count 194 with 1 fifth is 1553 - 7 = 1546,
            // that is 193 and 2 fifths, so against 1544 the hold is 2 fifths. With 4 fifths it is
            // 1556 - 4 = 1552, one whole second.
            packed -= fifths >= 4 ? 4 : 7;
            if (packed > g) {
                h = packed - g;
                if ((packed & 7) < (g & 7)) {
                    h -= 3;
                }
            }
        }
        if (h > largest) {
            largest = h;
        }
    }
    return largest;
}

uint32_t target_stage_phases() {
    uint32_t m = 0;
    for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
        m |= stage_phases(p2a_block[P2A_TO_STAGE + s]);
    }
    return m;
}

void red_lamp_hold_and_readiness() {
    const uint32_t targets = target_stage_phases();
    // A phase that has left the target stages of all streams loses its place here; without this an
    // old permission could start a green after the move had changed its target.
    for (int word : {W_RL_HELD, W_PERMITTED, W_READY, W_GRANTED}) {
        set_w(word, w(word) & targets);
    }
    const uint32_t stopped = class_mask(CLASS_STOPPED);
    const bool hold_option = (cm::byte(cm::FACTAB_17) & 0x01) != 0;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        const uint32_t b = bit(p);
        if ((w(W_RL_HELD) & b) != 0) {
            // The phase is stopped at red, so its step timer is free to time the hold. When it
            // expires the phase becomes ready whether or not it is eligible; start_of_green still
            // checks that.
            if (expired(T_STEP, p)) {
                or_w(W_READY, b);
                clear_w(W_PERMITTED, b);
                clear_w(W_RL_HELD, b);
            }
            continue;
        }
        if ((w(W_PERMITTED) & b) == 0 || (stopped & b) == 0 || shows_steady_amber(p)) {
            continue;
        }
        const int h = hold_option ? red_lamp_hold_time(p) : 0;
        if (h != 0) {
            timer_start_packed(T_STEP, static_cast<uint8_t>(p),
                               static_cast<uint8_t>(h > PACKED_HOLD_MAX ? PACKED_HOLD_MAX : h));
            or_w(W_RL_HELD, b);
        } else if ((w(W_GT_ELIGIBLE) & b) != 0) {
            or_w(W_READY, b);
            clear_w(W_PERMITTED, b);
        } else {
            // The phase may start but is not yet eligible. It stays permitted as well, so it is
            // judged again on each pass.
            or_w(W_GRANTED, b);
        }
    }
    or_w(W_GRANTED, w(W_READY));
}

void release_max_hold(int s) {
    // Called without the low bit, both flag calls clear: the expiry of the hold is removed, and
    // the phase-delay timers of the whole stream run on.
    timer_set_flags(T_MAXHOLD, static_cast<uint8_t>(s), TIMER_EXPIRED);
    timer_set_flags_masked(T_PHASE_DELAY, stream_phases(s), TIMER_HELD);
    p2a_block[P2A_MAX_HOLD_ARMING + s] = 0;
    p2a_block[P2A_MAX_HOLD + s] = 0;
}

// The maximum hold of the stream of a terminating-pending phase: true when it shuts the gate.
bool max_hold_shuts(int s, uint32_t pending) {
    if (p2a_block[P2A_MAX_HOLD + s] == HOLD_ACTIVE) {
        return true;
    }
    // Both the arming and the special hold are needed. If either is missing the arming is dropped,
    // so the hold cannot begin later from half of its condition.
    if (p2a_block[P2A_MAX_HOLD_ARMING + s] == 0 || p2a_block[P2A_SPECIAL_HOLD + s] == 0) {
        p2a_block[P2A_MAX_HOLD_ARMING + s] = 0;
        return false;
    }
    const uint32_t phases = stream_phases(s) & (pending | w(W_TERMINATE_RELEASED));
    timer_set_flags_masked(T_PHASE_DELAY, phases, TIMER_HELD | 1);
    p2a_block[P2A_MAX_HOLD + s] = HOLD_ACTIVE;
    timer_start(T_MAXHOLD, static_cast<uint8_t>(s), cm::timing(cm::ITEM_MAXHLD, s));
    return true;
}

// Decides which requested greens may pass, then starts the intergreen of the phases told to
// terminate. The holds and the blocking set are brought up to date first, because the gate reads
// the timers and words they change.
void green_start_gate() {
    const int streams = cm_numgrp();
    uint32_t hold_phases = w(W_CLEAR1) | w(W_CLEAR2);
    for (int s = 0; s < streams; ++s) {
        const bool at_row = (w(W_STAGES_ROW) & stream_stages(s)) != 0;
        // The first pass with a stage at right of way ends the stream's move, so the terminations
        // collected during it no longer hold back greens.
        if (at_row && ram.had_stage_at_row[s] == 0) {
            ram.delayed_terminate &= ~stream_phases(s);
        }
        ram.had_stage_at_row[s] = at_row ? 1 : 0;
        if (p2a_block[P2A_MAX_HOLD + s] == HOLD_ACTIVE &&
            (expired(T_MAXHOLD, s) || p2a_block[P2A_MAX_HOLD_ARMING + s] == 0 ||
             p2a_block[P2A_SPECIAL_HOLD + s] == 0)) {
            release_max_hold(s);
        }
        if (p2a_block[P2A_MAX_HOLD + s] == HOLD_ACTIVE) {
            hold_phases |= stream_phases(s);
        }
    }
    // Only the first intergreen timer is frozen for phases in clearance or under a maximum hold;
    // the second keeps running. The second call, with the opposite mask, lets the other timers go
    // on.
    timer_set_flags_masked(T_IG_FIRST, hold_phases, TIMER_HELD | 1);
    timer_set_flags_masked(T_IG_FIRST, ~hold_phases, TIMER_HELD);

    ram.delayed_terminate |= w(W_TERMINATE_RELEASED) | w(W_TERMINATE_NOW);
    const uint32_t auxiliary = w(W_AUXILIARY);
    uint32_t blocking = auxiliary | w(W_KIND13) | w(W_CLEAR1) | w(W_CLEAR2);
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        // An auxiliary step blocks no one when neither of the two later times is configured and
        // the stream cannot go part-time.
        if ((auxiliary & bit(p)) != 0 && cm::timing(cm::ITEM_CMXTME, 0) == 0 &&
            cm::timing(cm::ITEM_CRDTME, 0) == 0 && !stream_can_go_part_time(stream_of(p))) {
            blocking &= ~bit(p);
        }
    }

    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        // No green starts on a stream whose restart is waiting for its greens to end, nor for a
        // phase still in its amber (the request waits for its red).
        if ((event(p) & EV_GREEN_REQUEST) == 0 || (ram.restarting_phases & bit(p)) != 0 ||
            shows_steady_amber(p)) {
            continue;
        }
        bool open = true;
        // For the phases in this mask the gate ignores the first intergreen timer, but the second
        // timer and the blocking steps still count.
        const uint32_t skip = cm::word_at(cm::SCIGMK, p, PHASES);
        for (int l = 0; l < PHASES && open; ++l) {
            const uint8_t threshold = prim_time_table[p][l];
            // With a threshold of 195, a phase that lost right of way 3 seconds ago reads 197 and
            // shuts the gate; at 195 it lets it open. A phase at green reads 200 and shuts it too,
            // while a threshold of 200 or more, meaning no intergreen, is not exceeded by that
            // reading.
            if (timer_count_of(T_IG_SECOND, l) > threshold) {
                open = false;
            } else if ((skip & bit(l)) == 0 && timer_count_of(T_IG_FIRST, l) > threshold) {
                open = false;
            } else if ((blocking & bit(l)) != 0 && threshold < 200) {
                open = false;
            }
        }
        const bool pending = (ram.delayed_terminate & ~skip) != 0;
        const int s = stream_of(p);
        if (open && pending && s < STREAMS && max_hold_shuts(s, ram.delayed_terminate & ~skip)) {
            open = false;
        }
        if (!open) {
            continue;
        }
        // On a started stream the gate gives only the permission, and the green still has to pass
        // the holds. During the start-up there is no stage move to wait for, so the request
        // becomes the start of green here.
        if ((w(W_STARTED) & bit(p)) != 0) {
            or_w(W_PERMITTED, bit(p));
            event(p) &= static_cast<uint8_t>(~EV_GREEN_REQUEST);
        } else {
            event(p) =
                static_cast<uint8_t>((event(p) & ~(EV_START_GREEN | EV_GREEN_REQUEST)) | EV_START_GREEN);
            intergreen_idle(p);
        }
    }

    // A stopped phase told to terminate (the start-up's event for the phases outside the start-up
    // stage) loses no right of way: an intergreen it is still inside runs on rather than starting
    // again, so a restart does not add a second intergreen from a phase long at red.
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((event(p) & EV_TERMINATE) == 0) {
            continue;
        }
        if ((klass(p) & CLASS_STOPPED) != 0) {
            keep_intergreen(p);
        } else {
            // Done again on each pass while the event stands, so the intergreen counts from the
            // pass in which a step takes the termination.
            phase_terminates(p);
        }
    }
}

// Keeps a type 2 phase back while its associated phase is gaining or due to start, so that the two
// do not show green in the wrong order. It runs after the other holds, because it depends on what
// they left granted.
void green_arrow_delay() {
    const uint32_t arrows = cm::timing_word(cm::ITEM_grn_arrows_to_delay, 0) & w(W_GRANTED);
    const uint32_t gaining = class_mask(CLASS_GAINING);
    const uint32_t eligible = w(W_GT_ELIGIBLE);
    const uint32_t granted = w(W_GRANTED);
    const uint32_t to_start = w(W_TO_START);
    uint32_t delayed = 0;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((arrows & bit(p)) == 0 || cm::byte_at(cm::FAZTYP, p, PHASES) != 2 ||
            cm::byte_at(cm::FAZLTY, p, PHASES) == 1) {
            continue;
        }
        const int a = cm::byte_at(cm::ASSFAZ, p, PHASES);
        if (a >= PHASES) {
            continue;
        }
        const uint32_t ab = bit(a);
        if (((gaining | to_start) & ab) == 0 || (klass(a) & CLASS_ROW) != 0) {
            continue;
        }
        // The associated phase starts in this same pass and has no starting time, so both go to
        // green together and no delay is needed.
        if ((eligible & granted & ab) != 0 && LAMSEQ_starting_time(a) == 0) {
            continue;
        }
        delayed |= bit(p);
    }
    clear_w(W_GRANTED, delayed);
    const uint32_t back = delayed & w(W_READY);
    clear_w(W_READY, back);
    or_w(W_PERMITTED, back);
    set_w(W_DELAYED_ARROWS, delayed);
}

// Comes after the holds and turns what is still granted and eligible into the start event, which
// the closing event pass of the same tick takes.
void start_of_green() {
    const uint32_t starting = w(W_GT_ELIGIBLE) & w(W_GRANTED) & ~ram.restarting_phases;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        const uint32_t b = bit(p);
        if ((starting & b) == 0) {
            continue;
        }
        event(p) |= EV_START_GREEN;
        intergreen_idle(p);
        for (int word : {W_READY, W_RL_HELD, W_PERMITTED, W_GRANTED}) {
            clear_w(word, b);
        }
        // A delay ends for the whole entry as soon as one of its gaining phases starts, because
        // the period it was to stretch is over.
        for (int n = 0; n < IGD_ENTRIES; ++n) {
            if (ram.igd_slot[n] != IGD_IDLE && (igd_gaining(n) & b) != 0) {
                igd_clear(n);
            }
        }
    }
}

// --- Start-up state machine ---

uint8_t& state(int s) {
    return p2a_block[P2A_STARTUP_STATE + s];
}

bool complete(int s) {
    return (p2a_block[P2A_STARTUP_COMPLETE] & (1u << s)) != 0;
}

void set_complete(int s, bool on) {
    if (on) {
        p2a_block[P2A_STARTUP_COMPLETE] |= static_cast<uint8_t>(1u << s);
    } else {
        p2a_block[P2A_STARTUP_COMPLETE] &= static_cast<uint8_t>(~(1u << s));
    }
}

void mark_restarted(int s) {
    p2a_block[P2A_RESTARTED_STREAMS] |= static_cast<uint8_t>(1u << s);
}

void clear_events(uint32_t phases) {
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) != 0) {
            event(p) = 0;
        }
    }
}

// Replaces the phase's events and does not add to them, so requests left from before the start-up
// or switch-off cannot be taken along.
void set_events(uint32_t phases, uint8_t value) {
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) != 0) {
            event(p) = value;
        }
    }
}

void back_to_start_up(int s) {
    // A stream marked complete keeps its mode and stages. A caller that wants the start-up mode
    // must therefore clear the completion first, as SUPT_BEGIN does.
    if (complete(s)) {
        return;
    }
    p2a_block[P2A_STREAM_MODE + s] = MODE_SUP;
    p2a_block[P2A_CURRENT_STAGE + s] = NO_STAGE;
    p2a_block[P2A_TO_STAGE + s] = cm::byte_at(cm::STUPST, s, STREAMS);
}

// Removes what the stream left in the shared words and timers, so that the next start does not go
// on from a half-finished move. Only the stream's own bits are touched, since the words are shared
// with streams that keep running.
void reset_stream(int s) {
    const uint32_t phases = stream_phases(s);
    const uint32_t stages = stream_stages(s);
    ram.demand_memory &= ~phases;
    for (int word : {W_AUXILIARY, W_CLEAR1, W_CLEAR2, W_KIND13, W_KIND10, W_ROW, W_STOPPED, W_GAINING,
                     W_CLASS1, W_RL_HELD, W_GT_ELIGIBLE, W_PERMITTED, W_READY, W_GRANTED, W_TO_START,
                     W_TO_TERMINATE, W_START_RELEASED, W_TERMINATE_RELEASED}) {
        clear_w(word, phases);
    }
    clear_w(W_STAGES_ROW, stages);
    clear_w(W_STAGES_PASSED, stages);
    uint32_t undark = 0;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        // A phase still requested dark stays dark through the reset; the others lose the dark bit.
        if ((phases & bit(p)) != 0 && (prim_a2p[A2P_PHASE_BYTES + p] & 0x01) == 0) {
            undark |= bit(p);
        }
    }
    clear_w(W_DARK, undark);
    or_w(W_WINDOW, phases);
    p2a_block[P2A_FROM_STAGE + s] = 0;
    p2a_block[P2A_PASSING_STREAMS] &= static_cast<uint8_t>(~(1u << s));
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) == 0) {
            continue;
        }
        const auto index = static_cast<uint8_t>(p);
        timer_clear(T_MINGREEN, index);
        timer_clear(T_STEP, index);
        keep_intergreen(p);
        timer_clear(T_PHASE_DELAY, index);
        // The delay timer is left as expired, so no phase delay from before the reset is still
        // waited for.
        timer_set_flags(T_PHASE_DELAY, index, TIMER_EXPIRED | 1);
    }
    for (uint8_t type : {T_STREAM_90, T_MAXHOLD, T_STREAM_92}) {
        timer_clear(type, static_cast<uint8_t>(s));
    }
    p2a_block[P2A_MAX_HOLD + s] = 0;
    p2a_block[P2A_MAX_HOLD_ARMING + s] = 0;
    p2a_block[P2A_SPECIAL_HOLD + s] = 0;
    p2a_block[P2A_SPECIAL_MOVE + s] = 0;
    FIXEDTIME_reset(s);
    for (int n = 0; n < IGD_ENTRIES; ++n) {
        const int l = igd_losing(n);
        if (l < PHASES && (phases & bit(l)) != 0) {
            ram.igd_slot[n] = IGD_IDLE;
            clear_w(n < 32 ? W_IGD_ACTIVE : W_IGD_ACTIVE + 4, 1u << (n % 32));
        }
    }
    back_to_start_up(s);
}

// With the fail-flash option a stream flashes on a confirmed low supply, or on a correspondence or
// red lamp failure of one of its real phases. The application's control bit makes it flash even
// without the option.
bool stream_flashing(int s) {
    const uint32_t phases = stream_phases(s) & cm::word(cm::RFZMSK);
    bool flash = false;
    if ((cm::byte(cm::FACTAB_20) & 0x01) != 0) {
        const uint32_t faults = (cm::word(cm::CORGRN_fail_flash) & prim_correspondence_faults[2]) |
                                (cm::word(cm::CORAMB_fail_flash) & prim_correspondence_faults[1]) |
                                (cm::word(cm::CORRED_fail_flash) & prim_correspondence_faults[0]);
        flash = prim_low_supply_confirmed != 0 || (phases & (faults | lamseq_rlm_fail_flash)) != 0;
        if (state(s) == SUPT_FLASHING) {
            lamseq_phases_to_flash |= phases;
        }
    }
    return flash || (prim_app_control[PC_SEQUENCE_BYTE] & (1u << s)) != 0;
}

bool every_phase_on_off_step(uint32_t phases) {
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) != 0 && ram.step[p] != entry_step(p, ENTRY_OFF)) {
            return false;
        }
    }
    return true;
}

// Compares the lamp code alone, so it can be true for a phase that stands on another step with the
// same output as its off step.
bool every_phase_shows_off_output(uint32_t phases) {
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) != 0 && output(p) != step_byte(p, entry_step(p, ENTRY_OFF), 0)) {
            return false;
        }
    }
    return true;
}

void to_part_time(int s) {
    const uint8_t off_stage = cm::byte_at(cm::PTSWST, s, STREAMS);
    // The switch-off stage is written as current and as target, so the stream does not appear to
    // be moving.
    p2a_block[P2A_STREAM_MODE + s] = MODE_PT;
    p2a_block[P2A_CURRENT_STAGE + s] = off_stage;
    p2a_block[P2A_TO_STAGE + s] = off_stage;
}

// Streams in part-time mode switch off only together: one that has not reached its switch-off
// stage, or still has a minimum green running, holds up the rest. None may go while the primary is
// in control or is being forced into it.
bool part_time_may_switch_off() {
    const uint32_t min_green = timer_flag_mask(T_MINGREEN, 0xFFFFFFFFu, TIMER_RUNNING);
    for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
        if (p2a_block[P2A_STREAM_MODE + s] != MODE_PT) {
            continue;
        }
        if (p2a_block[P2A_CURRENT_STAGE + s] != cm::byte_at(cm::PTSWST, s, STREAMS) ||
            (min_green & stream_phases(s)) != 0) {
            return false;
        }
    }
    const uint8_t flags = p2a_block[P2A_RESERVE_FLAGS];
    const bool in_reserve = (flags & PRIM_CTRL_IN_CONTROL) != 0;
    return !((!in_reserve && prim_a2p[A2P_RESERVE_REQUEST] == RESERVE_FORCED) || in_reserve);
}

// One evaluation of a stream's state; true when the state changed.
bool supt_state_step(int s) {
    const uint32_t phases = stream_phases(s);
    const uint32_t startup = LAMSEQ_startup_phases(s);
    const uint8_t mode = p2a_block[P2A_STREAM_MODE + s];
    const uint8_t before = state(s);
    switch (before) {
        case SUPT_IDLE:
            ram.counter[s] = 0;
            // The phases are put on their idle entry again on each pass until signals-go comes, so
            // no step can advance before then.
            put_on_entry(phases, ENTRY_IDLE);
            set_complete(s, false);
            back_to_start_up(s);
            if (prim_signals_go != 0) {
                if (s == 0) {
                    prim_diag('I', "Go sent; start-up begins");
                }
                state(s) = SUPT_BEGIN;
            }
            break;
        case SUPT_BEGIN: {
            set_complete(s, false);
            ram.counter[s] = 1;
            reset_stream(s);
            mark_restarted(s);
            // The phases of the start-up stage ask for green and have to pass the gate like any
            // other; the rest are told to terminate.
            set_events(phases & startup, EV_START_UP | EV_GREEN_REQUEST);
            set_events(phases & ~startup, EV_START_UP | EV_TERMINATE);
            if ((cm::byte(cm::FACTAB_17) & 0x01) != 0) {
                bool vehicle_first = false;
                for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
                    if ((phases & startup & bit(p)) != 0 && cm::byte_at(cm::FAZTYP, p, PHASES) == 0) {
                        vehicle_first = true;
                    }
                }
                if (vehicle_first) {
                    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
                        if ((phases & bit(p)) != 0 && cm::byte_at(cm::FAZTYP, p, PHASES) == 1) {
                            event(p) = EV_START_UP | EV_TERMINATE;
                        }
                    }
                    // If the start-up stage has a type 0 phase, its type 1 phases are kept at red
                    // at first. The mark releases them once some phase of the stream has right of
                    // way.
                    ram.late_ped[s] = LATE_PED_MARK;
                }
            }
            state(s) = SUPT_STARTING;
            break;
        }
        case SUPT_STARTING: {
            const uint32_t row = class_mask(CLASS_ROW);
            const uint32_t stopped = class_mask(CLASS_STOPPED);
            const uint32_t inhibited = w(P2A_LMUINH);
            if (ram.late_ped[s] != 0 && (row & phases) != 0) {
                for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
                    const uint32_t b = bit(p);
                    if ((phases & startup & b) != 0 && cm::byte_at(cm::FAZTYP, p, PHASES) == 1 &&
                        (inhibited & b) == 0 && (row & b) == 0) {
                        // Sets the start of green directly. An inhibited phase, or one already at
                        // right of way, is left alone.
                        event(p) = static_cast<uint8_t>((event(p) & ~(EV_START_GREEN | EV_GREEN_REQUEST)) |
                                                        EV_START_GREEN);
                        intergreen_idle(p);
                    }
                }
                ram.late_ped[s] = 0;
            }
            const uint32_t wanted = phases & startup & ~inhibited;
            const uint32_t others = phases & ~wanted & ~row;
            // Complete when the start-up phases that are not inhibited are at right of way and the
            // other phases are stopped or at right of way themselves. An inhibited phase is not
            // waited for, as it might not come to green at all.
            if (ram.late_ped[s] == 0 && (wanted & ~row) == 0 && (others & ~stopped) == 0) {
                ram.counter[s] = 0;
                set_complete(s, true);
                state(s) = SUPT_RUNNING;
            } else if (ram.counter[s] >= 5 && ram.counter[s] <= 15 &&
                       (prim_a2p[A2P_PART_TIME_REQUEST] & (1u << s)) != 0 &&
                       every_phase_shows_off_output(phases)) {
                ram.counter[s] = 0;
                to_part_time(s);
                set_complete(s, true);
                clear_events(phases);
                put_on_entry(phases, ENTRY_OFF);
                state(s) = SUPT_OFF;
            } else {
                p2a_block[P2A_STREAM_MODE + s] = MODE_SUP;
            }
            break;
        }
        case SUPT_RUNNING:
            if (mode == MODE_PT) {
                state(s) = SUPT_LEAVING;
            }
            break;
        case SUPT_LEAVING:
            if (mode != MODE_PT) {
                // The mode can still change back while the stream waits for leave to switch off;
                // nothing has been sent to the phases yet.
                state(s) = SUPT_RUNNING;
            } else if (part_time_may_switch_off()) {
                set_events(phases, EV_SWITCH_OFF);
                state(s) = SUPT_SWITCHING_OFF;
            }
            break;
        case SUPT_SWITCHING_OFF:
            if (every_phase_on_off_step(phases)) {
                state(s) = SUPT_OFF;
            } else if (mode != MODE_PT && mode != MODE_SUP) {
                p2a_block[P2A_STREAM_MODE + s] = MODE_SUP;
                set_complete(s, false);
                clear_events(phases);
            }
            break;
        case SUPT_OFF:
            if (mode != MODE_PT) {
                state(s) = SUPT_BEGIN;
            }
            break;
        case SUPT_FLASHING:
            if (!stream_flashing(s)) {
                state(s) = SUPT_BEGIN;
            }
            break;
        default:
            SOFT_ERROR_prim(0xBAD00201u, "LAMSEQ_supt_state_orr", "LamSeq", 4132);
            // A state byte outside the known values is set to idle. The false result ends the
            // caller's loop, so idle is first evaluated on the next pass.
            state(s) = SUPT_IDLE;
            return false;
    }
    return state(s) != before;
}

// A restart of a running stream takes it back to its start-up without cutting a green short: the
// phases at right of way end through their own termination steps (after their minimum green), a
// gaining phase goes back to its restart entry at once (it has shown no green), and the intergreen
// timers of every phase that is at right of way, gaining or still inside its intergreen start again
// as at a termination. The start-up itself begins once every phase of the stream is stopped.
void restart_requested(int s) {
    const uint32_t phases = stream_phases(s);
    ram.restart_pending[s] = 1;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) == 0) {
            continue;
        }
        const bool at_row = (klass(p) & CLASS_ROW) != 0;
        const bool gaining = !at_row && (klass(p) & CLASS_GAINING) != 0;
        if (gaining || running(T_IG_FIRST, p) || running(T_IG_SECOND, p)) {
            intergreen_from_now(p);
        }
        if (gaining) {
            enter_step(p, entry_step(p, ENTRY_RESTART));
            start_step(p);
        }
    }
}

// The restart's wait: greens end once their minimum green has run, no green starts; when every
// phase is stopped the stream goes back to its start-up. True when it did.
bool restart_when_stopped(int s) {
    const uint32_t phases = stream_phases(s);
    uint32_t moving = 0;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) == 0 || (klass(p) & CLASS_STOPPED) != 0) {
            continue;
        }
        moving |= bit(p);
        if ((klass(p) & CLASS_ROW) == 0) {
            event(p) &= static_cast<uint8_t>(~(EV_START_GREEN | EV_GREEN_REQUEST));
        } else if ((event(p) & EV_TERMINATE) == 0 && !running(T_MINGREEN, p)) {
            event(p) |= EV_TERMINATE;
            phase_terminates(p);
        }
    }
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & ~moving & bit(p)) != 0) {
            // Phases already stopped lose their green requests too; otherwise one could start
            // while the stream waits for its last green to end.
            event(p) &= static_cast<uint8_t>(~(EV_START_GREEN | EV_GREEN_REQUEST));
        }
    }
    if (moving != 0) {
        return false;
    }
    ram.restart_pending[s] = 0;
    // The phases go to their restart entry only now that all are stopped, so no lamp jumps from
    // green to red.
    put_on_entry(phases, ENTRY_RESTART);
    state(s) = SUPT_BEGIN;
    return true;
}

// Which streams are held before their start (bit per stream).
uint8_t stream_holds() {
    const bool shut = prim_status_record[ST_SHUTDOWN_FLAGS] != 0;
    const bool signals_on = prim_status_record[ST_SIGNALS_SWITCH] != 0;
    const bool ready =
        prim_status_record[ST_MAINS_SYNCHRONISED] != 0 && prim_status_record[ST_DRIVE_READY] != 0;
    // These conditions hold all streams. Missing readiness counts only once signals-go is set, so
    // that idle streams can be prepared before that. A signals switch that is off holds all
    // streams if SIGSEQ is set, and otherwise only those that can go part-time.
    bool all = prim_a2p[A2P_SEQUENCE_ENABLE] == 0 || shut || prim_heart_key_result != 1 ||
               (!signals_on && cm::byte(cm::SIGSEQ) != 0) || (prim_signals_go != 0 && !ready);
    if (prim_signals_go != 0) {
        if (ready) {
            lamseq_lamps_ready = 1;
        } else if (!shut) {
            lamseq_lamps_ready = 0;
        }
    }
    uint8_t held = 0;
    bool part_time_held = false;
    for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
        bool h = all;
        if (stream_can_go_part_time(s) &&
            (prim_a2p[A2P_SEQUENCE_FLAG] == 0 || (!signals_on && cm::byte(cm::SIGSEQ) == 0))) {
            h = true;
            part_time_held = true;
        }
        if (h) {
            held |= static_cast<uint8_t>(1u << s);
        }
    }
    lamseq_all_running = held == 0 && !part_time_held ? 255 : 0;
    return held;
}

// A switch-off takes a phase to its off step in seconds; one that has not finished a minute after
// it began is as a rule held for good by a phase's lamp row that gives it no way there from the
// step it stood on. It is logged once per switch-off, naming the phases not on their off step.
void switch_off_watch(int s) {
    uint16_t& periods = ram.switch_off_periods[s];
    if (state(s) != SUPT_SWITCHING_OFF) {
        periods = 0;
        return;
    }
    // The count stops at 301, one above the limit, and the message is written on the pass that
    // reaches it. That gives one message per switch-off, after 300 periods of 200 ms.
    if (periods > SWITCH_OFF_WARNING_PERIODS) {
        return;
    }
    periods = static_cast<uint16_t>(periods + 1);
    if (periods <= SWITCH_OFF_WARNING_PERIODS) {
        return;
    }
    const uint32_t phases = stream_phases(s);
    // One place more than there are phases, so the text still ends in a zero when all 32 letters
    // are used.
    char letters[PHASES + 1] = {};
    int n = 0;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((phases & bit(p)) != 0 && ram.step[p] != entry_step(p, ENTRY_OFF)) {
            letters[n++] = LOG_PHASE_LETTERS[p];
        }
    }
    prim_diag('W', "Stream %d switch-off not finished after 60 s (phases not on their off step: %s)", s,
              letters);
}

// Per stream, the order is: take the restart causes, enter flashing if due, wait out a pending
// restart, then evaluate the state. Flashing comes before the hold check, so a held stream can
// still be taken to flashing.
void start_up_state_machine() {
    const uint8_t held = stream_holds();
    const bool forced = lamseq_forced_restart != 0;
    lamseq_forced_restart = 0;
    lamseq_phases_to_flash = 0;
    ram.restarting_phases = 0;
    for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
        const uint8_t sbit = static_cast<uint8_t>(1u << s);
        const uint32_t phases = stream_phases(s);
        if (ram.counter[s] >= 1 && ram.counter[s] <= 254) {
            ram.counter[s] = static_cast<uint8_t>(ram.counter[s] + 1);
        }
        // The application has seen the restart, so the notice and its acknowledgement are cleared
        // together. This comes before the state step, which may set the notice again for a new
        // restart.
        if ((prim_a2p[A2P_RESTARTED_STREAMS] & sbit) != 0) {
            p2a_block[P2A_RESTARTED_STREAMS] &= static_cast<uint8_t>(~sbit);
            prim_a2p[A2P_RESTARTED_STREAMS] &= static_cast<uint8_t>(~sbit);
        }
        bool restart = forced;
        if (ram.restart[s] == RESTART_REQUEST) {
            ram.restart[s] = RESTART_TAKEN;
            restart = true;
        }
        const bool is_held = (held & sbit) != 0;
        if (ram.held[s] != 0 && !is_held) {
            restart = true;
        }
        ram.held[s] = is_held ? 1 : 0;
        // An idle or off stream has its own way into the start-up, so a restart request is simply
        // dropped for it.
        if (restart && state(s) != SUPT_IDLE && state(s) != SUPT_OFF) {
            restart_requested(s);
        }
        if (stream_flashing(s) && state(s) != SUPT_IDLE && state(s) != SUPT_FLASHING) {
            // Flashing does not wait for greens to end, so a pending restart is dropped. The reset
            // must come first: it may write the start-up mode and stages, which to_part_time then
            // replaces.
            ram.restart_pending[s] = 0;
            reset_stream(s);
            mark_restarted(s);
            to_part_time(s);
            clear_events(phases);
            put_on_entry(phases, ENTRY_OFF);
            state(s) = SUPT_FLASHING;
        }
        // A held stream, or one still waiting for its restart, has its state frozen, and its
        // started bits also keep their last value.
        if (is_held || (ram.restart_pending[s] != 0 && !restart_when_stopped(s))) {
            continue;
        }
        for (int pass = 0; pass < SUPT_PASSES_MAX && supt_state_step(s); ++pass) {
        }
        switch_off_watch(s);
        if (complete(s)) {
            or_w(W_STARTED, phases);
        } else {
            clear_w(W_STARTED, phases);
        }
    }
    // Collected after the streams have been dealt with, and read on the next pass by the gate and
    // by start_of_green, which allow no new green on these phases.
    for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
        if (ram.restart_pending[s] != 0) {
            ram.restarting_phases |= stream_phases(s);
        }
    }
}

// Dark begins and ends only at certain moments, so that the lamps do not go out or come back in
// the middle of a display. It compares the published right-of-way word with the class of the
// current step.
void dark_phases() {
    uint32_t dark = w(W_DARK);
    uint32_t red_now = 0;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        if ((output(p) & OUT_RED) != 0) {
            red_now |= bit(p);
        }
    }
    const bool associated_rule = (cm::byte(cm::FACTAB_33) & 0x02) != 0;
    for (int p = 0, numfaz = cm_numfaz(); p < numfaz; ++p) {
        const uint32_t b = bit(p);
        const bool requested = (prim_a2p[A2P_PHASE_BYTES + p] & 0x01) != 0;
        const bool row = (w(W_ROW) & b) != 0;
        const bool class_row = (klass(p) & CLASS_ROW) != 0;
        if (requested) {
            // The request has to wait while the word and the class agree and the phase is in class
            // 1, gaining or has its minimum green timer held.
            if ((dark & b) == 0 &&
                !(row == class_row && ((klass(p) & (CLASS_1 | CLASS_GAINING)) != 0 || held(T_MINGREEN, p)))) {
                dark |= b;
            }
        } else {
            // Once the request has gone, dark ends when the word and the class differ, which marks
            // a phase that is just changing its right of way.
            if ((dark & b) != 0 && row != class_row) {
                dark &= ~b;
            }
            if (associated_rule && (dark & b) != 0) {
                const int a = cm::byte_at(cm::ASSFAZ, p, PHASES);
                const bool none = a >= PHASES;
                // Under the associated rule the phase comes back when its associated phase's red
                // has just come on. Without an associated phase it comes back as soon as it is no
                // longer stopped.
                if ((none && (klass(p) & CLASS_STOPPED) == 0) ||
                    (!none && (red_now & ~ram.previous_red_outputs & bit(a)) != 0)) {
                    dark &= ~b;
                }
            }
        }
    }
    ram.previous_red_outputs = red_now;
    set_w(W_DARK, dark);
}

// --- Red-lamp masks ---

struct rlm_sets_T {
    uint32_t inhibit;
    uint32_t switch_off;
    uint32_t fail_flash;
    uint32_t request;
};

rlm_sets_T red_lamp_masks() {
    uint32_t r1 = ram.rlm_r1;
    uint32_t r2 = ram.rlm_r2;
    // With a failed watchdog the monitoring results cannot be relied on, so the phases in the
    // application's word count as having both kinds of failure.
    if (ram.rlm_failure != 0) {
        r1 |= a2p_w(A2P_RLM_PHASES);
        r2 |= a2p_w(A2P_RLM_PHASES);
    }
    const uint8_t flags = p2a_block[P2A_RESERVE_FLAGS];
    const bool primary = (flags & PRIM_CTRL_IN_CONTROL) != 0;
    const uint32_t m = primary ? a2p_w(A2P_RLM_PHASES) & get_word(prim_status_record + ST_RED_ON) : 0;
    const uint32_t real = cm::word(cm::RFZMSK);
    const uint32_t switch_off_mask = cm::word(cm::RLF2_SWITCH_OFF);
    const bool fail_flash_option = (cm::byte(cm::FACTAB_20) & 0x01) != 0;
    uint32_t k = 0;
    if (m != 0) {
        for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
            // These streams are taken out of the primary's set, because they flash or are switched
            // off as a whole; k collects their phases.
            if (!primary || fail_flash_option || (stream_phases(s) & real & switch_off_mask) != 0) {
                k |= stream_phases(s);
            }
        }
    }
    rlm_sets_T sets{};
    // Only a source phase's mask counts: it adds to the inhibit and switch-off sets, and a source
    // phase without one (all zero) fails to flashing.
    const uint32_t sources_i = r2 | (m & ~k);
    for (uint32_t sources = sources_i; sources != 0; sources &= sources - 1) {
        const int p = std::countr_zero(sources);
        // A source phase inhibits the phases in its mask, not itself unless it is named there. A
        // mask of 0x06 puts phases 1 and 2 in the inhibit set, or in the switch-off set if they
        // are real and marked for it.
        const uint32_t mask = cm::word_at(cm::RLMIFZ, p, PHASES);
        sets.inhibit |= mask & ~switch_off_mask;
        sets.switch_off |= mask & real & switch_off_mask;
        sets.fail_flash |= mask == 0 ? bit(p) : 0;
    }
    if (fail_flash_option) {
        // Under the fail-flash option a last-lamp failure is not latched into failure mode: the
        // stream of a real phase with a failed last lamp in any colour flashes instead.
        const uint32_t last_lamp =
            w(P2A_LAST_LAMP_PHASES) | w(P2A_LAST_LAMP_PHASES + 4) | w(P2A_LAST_LAMP_PHASES + 8);
        sets.fail_flash |= last_lamp & real;
    }
    // With the cancel option a second failure replaces the first, so its phase no longer asks for
    // a longer intergreen. Without it both sets count.
    sets.request = cm::byte(cm::RLF2_CANCEL_RLF1) != 0 ? r1 & ~r2 : r1 | (m & ~k);
    return sets;
}

// Watches a count that should keep changing. A 26th unchanged reading in a row, about half a
// second at 20 ms, fails the channel. To recover, three changes in a row bring the counter to 25,
// 50 and 75, and only 75 is above 50.
void rlm_watch_channel(int c, uint8_t value, bool active) {
    uint8_t& counter = ram.rlm_counter[c];
    const bool changed = value != ram.rlm_last[c];
    ram.rlm_last[c] = value;
    // While inactive the counter starts afresh but the failed mark stays, so stopping the check
    // does not count as recovery. The last value is already stored, so monitoring resumes from a
    // current reading.
    if (!active) {
        counter = 0;
        return;
    }
    if (ram.rlm_failed[c] == 0) {
        if (!changed) {
            counter = static_cast<uint8_t>(counter + 1);
            if (counter > RLM_FAIL_COUNT) {
                ram.rlm_failed[c] = 1;
                counter = 0;
            }
        } else {
            counter = 0;
        }
    } else if (changed) {
        const int v = counter + RLM_FAIL_COUNT;
        counter = static_cast<uint8_t>(v > 255 ? 255 : v);
        if (counter > RLM_RECOVER_COUNT) {
            ram.rlm_failed[c] = 0;
            counter = 0;
        }
    } else if (counter > 0) {
        // An unchanged reading takes back one of the 25 credited by a change, so changes that come
        // too rarely do not lead to recovery.
        counter = static_cast<uint8_t>(counter - 1);
    }
}

}  // namespace

void LAMSEQ_init() {
    ram = lamseq_ram_T{};
    std::memset(ram.igd_slot, IGD_IDLE, sizeof ram.igd_slot);
    // Streams start as held, so the first pass that lets one go counts as the end of a hold.
    for (uint8_t& h : ram.held) {
        h = 1;
    }
    lamseq_forced_restart = 0;
    lamseq_all_running = 0;
    lamseq_lamps_ready = 0;
    lamseq_phases_to_flash = 0;
    lamseq_rlm_fail_flash = 0;
}

void LAMSEQ_200ms() {
    if (!prim_cm_received("LamSeq", 1)) {
        // The step is counted even though nothing was done, so waiting for the configuration does
        // not look like a stopped service.
        prim_count_200ms_step();
        return;
    }
    demand_events();
    application_event_requests();
    // The timer pass comes before the gate, so expired steps have already changed class and
    // cleared their blocking bits when the gate looks. The event pass is last, so starts and
    // terminations decided in this tick also take effect in it.
    stepping_pass(true);
    green_start_gate();
    red_lamp_hold_and_readiness();
    intergreen_delays();
    green_arrow_delay();
    start_of_green();
    start_up_state_machine();
    stepping_pass(false);
    if ((cm::byte(cm::FACTAB_33) & 0x01) != 0) {
        // Runs after the closing event pass because it compares classes and red outputs as they
        // stand at the end of the tick.
        dark_phases();
    }
    prim_count_200ms_step();
}

// A null pointer leaves that set as it was, so either set can be updated alone.
void LAMSEQ_set_rlm_requests(const uint32_t* r1, const uint32_t* r2) {
    if (r1 != nullptr) {
        ram.rlm_r1 = *r1;
    }
    if (r2 != nullptr) {
        ram.rlm_r2 = *r2;
    }
}

void LAMSEQ_rlm_watchdog_20ms() {
    const rlm_sets_T sets = red_lamp_masks();
    ram.rlm_switch_off = sets.switch_off;
    const uint32_t enabled = get_word(prim_status_record + ST_PHASES_ENABLED);
    if ((sets.switch_off & enabled) != 0) {
        prim_diag('I', "RLMMSK=%08lX", static_cast<unsigned long>(sets.switch_off));
        // This function only takes phases out of the enabled word. They come back through
        // LAMSEQ_lmuinh_200ms once the stream has accepted a restart.
        const uint32_t now = enabled & ~sets.switch_off;
        prim_put_le32(prim_status_record + ST_PHASES_ENABLED, now);
    }
    if ((cm::byte(cm::FACTAB_20) & 0x01) != 0) {
        if ((sets.fail_flash & ~lamseq_rlm_fail_flash) != 0) {
            prim_diag('I', "RLMFLS=%08lX", static_cast<unsigned long>(sets.fail_flash));
        }
        lamseq_rlm_fail_flash = sets.fail_flash;
    } else {
        lamseq_rlm_fail_flash = 0;
    }
    // The application reads the fail-flash set as the phases whose red lamp monitoring takes their
    // stream to part-time (flashing).
    prim_put_le32(prim_status_record + ST_RLM_PART_TIME, lamseq_rlm_fail_flash);
    set_w(W_RL_REQUEST, sets.request);

    const uint8_t flags = p2a_block[P2A_RESERVE_FLAGS];
    const bool active = (prim_status_record[ST_SHUTDOWN_FLAGS] & RLM_SHUTDOWN_BITS) == 0 &&
                        prim_signals_go != 0 && prim_status_record[ST_DRIVE_READY] != 0 &&
                        (flags & (0x80 | 0x04)) == 0;
    uint8_t failing = 0;
    for (int c = 0; c < 3; ++c) {
        rlm_watch_channel(c, prim_app_control[PC_COUNTS + c], active);
        if (ram.rlm_failed[c] != 0) {
            failing |= RLM_CHANNEL_BITS[c];
        }
    }
    // Only newly failed channels are logged, and their bits are collected. The failure ends when
    // no channel is failing any more. Channels 0 and 2 together give 4 + 16 = 20.
    const uint8_t fresh = static_cast<uint8_t>(failing & ~ram.rlm_failure);
    if (fresh != 0) {
        ram.rlm_failure |= fresh;
        prim_diag('E', "RLM WDog Fail (FLF54:%d)", ram.rlm_failure);
    } else if (failing == 0 && ram.rlm_failure != 0) {
        ram.rlm_failure = 0;
        prim_diag('N', "RLM WDogs Ok (FLF54:0)");
    }
    p2a_block[P2A_LAMP_MONITOR_STOP] = ram.rlm_failure;
    prim_count_20ms_step();
}

void LAMSEQ_lmuinh_200ms() {
    const rlm_sets_T sets = red_lamp_masks();
    uint32_t switch_off = sets.switch_off;
    const uint32_t before = w(P2A_LMUINH);
    // These are phases whose inhibition has ended while they belong to a target stage. They stay
    // inhibited until the target no longer includes them, so a phase does not join a stage move
    // that was decided without it.
    const uint32_t newly = target_stage_phases() & before & ~sets.inhibit;
    const uint32_t lmuinh = sets.inhibit | newly;
    set_w(W_NEWLY_INHIBITED, newly);
    if (lmuinh != before) {
        prim_diag('I', "LMUINH=%08lX", static_cast<unsigned long>(lmuinh));
    }
    set_w(P2A_LMUINH, lmuinh);
    const uint32_t real = cm::word(cm::RFZMSK);
    uint32_t inhibited_stages = 0;
    for (int st = 0, numstg = cm_numstg(); st < numstg; ++st) {
        const uint32_t all = stage_phases(st);
        const uint32_t real_phases = all & real;
        // A stage is judged by its real phases, or by all its phases if it has no real one. With
        // phases 0x07, real phases 0x03 and inhibited 0x03 the stage is inhibited. A stage without
        // phases is not.
        const uint32_t judged = real_phases != 0 ? real_phases : all;
        if (judged != 0 && (judged & ~lmuinh) == 0) {
            inhibited_stages |= 1u << st;
        }
    }
    set_w(P2A_INHIBITED_STAGES, inhibited_stages);
    uint32_t enabled = get_word(prim_status_record + ST_PHASES_ENABLED);
    for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
        const uint32_t p = stream_phases(s) & real;
        // The application's request takes out the stream's real phases and also counts as a
        // switch-off, so the restart handshake below does not bring them straight back.
        if (stream_can_go_part_time(s) && (prim_a2p[A2P_RLM_INHIBIT] & (1u << s)) != 0) {
            enabled &= ~p;
            switch_off |= p;
        }
        // No restart is needed without real phases, while one of them is still enabled, or while a
        // switch-off applies. Otherwise all are off with no reason left.
        if (p == 0 || (p & enabled) != 0 || (p & switch_off) != 0) {
            ram.restart[s] = 0;
        } else if (ram.restart[s] == RESTART_TAKEN) {
            // The lamps are enabled only after the state machine has taken the request, so they do
            // not come back in the middle of the old sequence.
            enabled |= p;
            ram.restart[s] = 0;
        } else {
            ram.restart[s] = RESTART_REQUEST;
        }
    }
    prim_put_le32(prim_status_record + ST_PHASES_ENABLED, enabled);
    ram.rlm_inhibit = sets.inhibit;
    prim_count_200ms_step();
}

// Seconds between the start event and green, from the row header: byte 2 is a fixed part, and a
// non-zero byte 1 adds the phase's own configured time. A fixed 2 with a configured 3 gives 5;
// sums above 255 are cut to 255.
uint8_t LAMSEQ_starting_time(int phase) {
    if (phase < 0 || phase >= PHASES) {
        return 0;
    }
    int t = row_byte(phase, 2);
    if (row_byte(phase, 1) != 0) {
        t += cm::timing(cm::ITEM_STRTME, phase);
    }
    return static_cast<uint8_t>(t > 255 ? 255 : t);
}

uint32_t LAMSEQ_startup_phases(int stream) {
    if (stream < 0 || stream >= STREAMS) {
        return 0;
    }
    const int stage = cm::byte_at(cm::STUPST, stream, STREAMS);
    const uint32_t in_stage = stage_phases(stage);
    // With this option bit the start-up uses all phases of the start-up stage. Without it only the
    // stage's phases named in FIXVRD count, plus the phases fixed to that stage.
    if ((cm::timing(cm::ITEM_PEDMOV, 0) & 0x08) != 0) {
        return in_stage;
    }
    return (in_stage & cm::word(cm::FIXVRD)) |
           (stage < cm_numstg() ? cm::word_at(cm::FXFZST, stage, PHASES) : 0);
}

const char LAMSEQ_TIMESTAMP_NA[] = "[Timestamp n/a]";
