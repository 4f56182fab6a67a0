/*
 * Keeps, in two words shared by the streams, the stages and phases that fixed time wants, and
 * turns them into requests and holds in the primary's request copy. FIXEDTIME_200ms refreshes the
 * words, either stream by stream from a stage timer or, when the linked byte of the reserve
 * configuration is set, from one step of a common table. The mode entries that mode control calls
 * then read them. Because streams share each word, changes go through the stream's group masks,
 * and a mode entry clears the stream's old request bits before it adds new ones.
 */
#include "ConPrim/Modes/prim_fixed_time.h"

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Kernel/step_chooser.h"
#include "ConApp/Links/stream_mode_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/Modes/prim_mode_control.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_watchdogs.h"

uint32_t fixedtime_phases = 0;
uint32_t fixedtime_stages = 0;

namespace {

constexpr uint8_t TIMER_FIXED_TIME = 90;
constexpr int CANDIDATES_MAX = 64;
constexpr uint8_t FLF2_RLM_INHIBITS_FT = 211;
constexpr int PS_FLF2 = 421;
constexpr uint8_t PEDMOV_FT_PHASES = 0x80;
constexpr int RESERVECFG_LINKED = 0;
constexpr int RESERVECFG_FT_PART_TIME = 4;  // 5 after the time-out
// Outside the range of real steps, so the first step selected after a reset is logged.
constexpr uint8_t NO_STEP_LOGGED = 255;

stage_chooser_state_T chooser_state{};
uint8_t last_step_logged = NO_STEP_LOGGED;
uint8_t not_fixed_time = 0;  // streams whose mode entry runs outside the Reserve State rules
// Streams that dropped out of fixed time because every stage was inhibited, until their stage
// changes: a primary that takes control of one later still finds the failure.
uint8_t lmustg_dropped = 0;

bool stage_inhibited(int stage) {
    return has_bit(p2a_word(P2A_INHIBITED_STAGES), stage);
}

// Both parts are needed: the stream bit counts only while the flag says that the primary is in
// control.
bool primary_controls(int s) {
    return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0 &&
           has_bit(p2a_block[P2A_PRIM_CONTROLLED], s);
}

// The stream's part-time switch stage: PTSWST, or STUPST when that is none or not the stream's.
uint8_t switch_stage(int s) {
    return part_time_switch_stage(cm_ptswst(s), cm_stupst(s), cm_stggrp(s));
}

// The phases are cut to the stream's group but the stage bit is set as given, so a caller must
// pass a stage of this stream or it marks one of another stream.
void set_stream(int s, uint32_t phases, uint8_t stage) {
    fixedtime_phases = (fixedtime_phases & ~cm_fazgrp(s)) | (phases & cm_fazgrp(s));
    fixedtime_stages = (fixedtime_stages & ~cm_stggrp(s)) | bit_of(stage);
}

void clear_stream(int s) {
    fixedtime_phases &= ~cm_fazgrp(s);
    fixedtime_stages &= ~cm_stggrp(s);
}

// The fixed-time stage of a stream (its bit of the stage mask), 255 none.
uint8_t stage_of_stream(int s) {
    const uint32_t stages = fixedtime_stages & cm_stggrp(s);
    // The lowest stage wins should the stream have more than one bit set.
    for (int i = 0; i < PRIM_STAGES; ++i) {
        if (has_bit(stages, i)) {
            return static_cast<uint8_t>(i);
        }
    }
    return PRIM_NO_STAGE;
}

// Answers the chooser's question whether a stream is at the stage of the step. A stage that is out
// of range, not the stream's or inhibited counts as reached, so that the step does not wait for a
// stream that cannot go there.
bool step_reached(int s, uint8_t stage) {
    if (stage >= PRIM_STAGES || !has_bit(cm_stggrp(s), stage) || stage_inhibited(stage)) {
        return true;
    }
    return p2a_block[P2A_CURRENT_STAGE + s] == stage;
}

void step_selected(uint8_t step) {
    if (step != last_step_logged) {
        log_info(CtlrManualAndFT, "Diag port: 'I: LFT %d Combination Step selected by Primary'", step);
        last_step_logged = step;
    }
}

// Built afresh for each use, with the item data looked up at that moment. Either pointer can be
// null, so callers test step_times and option_byte before they hand the descriptor on.
stage_chooser_descriptor_T chooser() {
    uint32_t size = 0;
    const uint8_t* times = prim_item_data(TM_LFT_TIMES, &size);
    const uint8_t* options = prim_item_data(TM_PEDMOV, &size);
    return {cm_counts_block(),
            times,
            cm_linkft_table(),
            options,
            p2a_block + P2A_CURRENT_STAGE,
            p2a_block + P2A_TO_STAGE,
            &chooser_state,
            step_reached,
            step_selected,
            nullptr};
}

// Every fixed-time stage of a stream the primary controls is inhibited: FLF 2:211 (once the
// signals are off no further failure is logged).
void rlm_inhibits_fixed_time(int s) {
    if (primary_controls(s) && prim_status_record[ST_SHUTDOWN_FLAGS] == 0) {
        p2a_block[PS_FLF2] = FLF2_RLM_INHIBITS_FT;
        FailureModePrimLog(SHUTDOWN_LAMPS_OFF, 2, FLF2_RLM_INHIBITS_FT);
    }
}

// Takes the first stage along the NXTFIX chain that is not inhibited. The held flag is dealt with
// first, so that it applies on the early returns as well.
void choose_next(int s, uint8_t current) {
    timer_set_flags(TIMER_FIXED_TIME, static_cast<uint8_t>(s), TIMER_HELD | 1);
    uint8_t candidate = cm_nxtfix(current);
    // The bound ends a ring of inhibited stages, which would otherwise loop for ever; the
    // candidate is then still inhibited and the stream drops out below. If 1 leads to 2, 2 leads
    // back to 1 and only 2 is inhibited, the search from 1 ends at 1 itself.
    for (int n = 0; n < CANDIDATES_MAX && candidate < PRIM_STAGES && stage_inhibited(candidate); ++n) {
        candidate = cm_nxtfix(candidate);
    }
    if (candidate >= PRIM_STAGES) {
        return;  // no next stage configured: the stream stays
    }
    if (stage_inhibited(candidate)) {
        prim_diag('E', "LMUSTG prevents all moves from stage %d", current);
        clear_stream(s);
        lmustg_dropped = static_cast<uint8_t>(lmustg_dropped | bit_of(s));
        rlm_inhibits_fixed_time(s);
        return;
    }
    set_stream(s, cm_fzinst(candidate), candidate);
    if (primary_controls(s)) {
        prim_diag('I', "FT %d->%d", current, candidate);
    }
}

// Runs each stream of STRTYP 0 on its own: a stage change starts the stage's time, and its expiry
// chooses the next stage.
void plain_fixed_time() {
    for (int s = 0; s < cm_numgrp(); ++s) {
        if (cm_strtyp(s) != 0) {
            continue;
        }
        const auto index = static_cast<uint8_t>(s);
        const uint8_t current = p2a_block[P2A_CURRENT_STAGE + s];
        const uint8_t flags = timer_flags[TMRMAP[TIMER_FIXED_TIME] + s];
        if ((lmustg_dropped & bit_of(s)) != 0) {
            rlm_inhibits_fixed_time(s);
        }
        // A drop-out ends with any stage change, but the timer and the masks are renewed only for
        // a real stage. While the stream shows no stage the old ones stand.
        if (current != p2a_block[P2A_PREV_CURRENT_STAGE + s]) {
            lmustg_dropped = static_cast<uint8_t>(lmustg_dropped & ~bit_of(s));
            if (current < PRIM_STAGES) {
                timer_set_flags(TIMER_FIXED_TIME, index, TIMER_HELD);
                timer_start(TIMER_FIXED_TIME | TIMER_TICK_AT_START, index,
                            prim_item_byte(TM_FIXTME, current));
                set_stream(s, cm_fzinst(current), current);
            }
        } else if ((flags & TIMER_EXPIRED) != 0 && current < PRIM_STAGES) {
            // Expired and not held means that the next stage is still to be chosen. Once held, the
            // choice is looked at again only if the chosen stage has since become inhibited.
            if ((flags & TIMER_HELD) == 0) {
                choose_next(s, current);
            } else if (stage_inhibited(stage_of_stream(s))) {
                prim_diag('E', "FT Stuck! Trying again.");
                timer_set_flags(TIMER_FIXED_TIME, index, TIMER_HELD);
            }
        }
    }
}

// Collects three stream masks for the chooser, one bit per stream (stream 2 is value 4), runs it,
// and then rewrites the fixed-time bits of each stream from the step it settled on.
void linked_fixed_time() {
    uint8_t drive = 0;
    uint8_t allowed = 0;
    uint8_t changed = 0;
    const bool in_control = (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0;
    for (int s = 0; s < cm_numgrp(); ++s) {
        const uint8_t b = static_cast<uint8_t>(1u << s);
        if (in_control && has_bit(p2a_block[P2A_PRIM_CONTROLLED], s) &&
            p2a_block[P2A_STREAM_MODE + s] == MODE_FT) {
            drive |= b;
        }
        if (cm_strtyp(s) == 0) {
            allowed |= b;
        }
        if (p2a_block[P2A_CURRENT_STAGE + s] != p2a_block[P2A_PREV_CURRENT_STAGE + s] ||
            p2a_block[P2A_TO_STAGE + s] != p2a_block[P2A_PREV_TO_STAGE + s]) {
            changed |= b;
        }
    }
    const stage_chooser_descriptor_T d = chooser();
    // Without the tables nothing is chosen and the masks keep their last contents.
    if (d.step_times == nullptr || d.option_byte == nullptr) {
        return;
    }
    stage_chooser_run(d, drive, allowed, changed);
    // The step indexes the table below, so a step out of range falls back to 0.
    const uint8_t step = chooser_state.current_step < CHOOSER_STEPS ? chooser_state.current_step : 0;
    for (int s = 0; s < cm_numgrp(); ++s) {
        clear_stream(s);
        // A stream in another mode gets no fixed-time phases; its bit follows the stage it is
        // moving to.
        if (p2a_block[P2A_STREAM_MODE + s] != MODE_FT) {
            set_stream(s, 0, p2a_block[P2A_TO_STAGE + s]);
            continue;
        }
        // The table holds one row of CHOOSER_STEPS entries per stream: step 3 of stream 1 is entry
        // CHOOSER_STEPS + 3.
        const uint8_t e = cm_linkft_table()[s * CHOOSER_STEPS + step];
        if (e < PRIM_STAGES && has_bit(cm_stggrp(s), e)) {
            set_stream(s, cm_fzinst(e), e);
        } else {
            // An entry that is no stage of this stream sends it to its switch stage, without
            // phases.
            set_stream(s, 0, switch_stage(s));
        }
    }
}

// Only adds bits, which is why the mode entries clear the stream's bits beforehand.
void add_words(int offset, uint32_t bits) {
    prim_a2p_set_word(offset, prim_a2p_word(offset) | bits);
}

// Hold stages gain the stage only while it is at right of way.
void hold_while_at_row(uint8_t stage) {
    if (has_bit(p2a_word(P2A_STAGES_AT_ROW), stage)) {
        add_words(RQ_HOLD_STAGES, bit_of(stage));
    }
}

}  // namespace

void FIXEDTIME_200ms() {
    if (prim_cm_received("FixedTime", 187)) {
        if (prim_item_byte(TM_RESERVECFG, RESERVECFG_LINKED) == 0) {
            plain_fixed_time();
        } else {
            linked_fixed_time();
        }
    }
    prim_count_200ms_step();
}

// A single stream loses only its mask bits; its drop-out and the chooser's state stay. A negative
// number also resets everything.
void FIXEDTIME_reset(int stream) {
    if (stream >= 0 && stream < PRIM_STREAMS) {
        clear_stream(stream);
        return;
    }
    last_step_logged = NO_STEP_LOGGED;
    fixedtime_phases = 0;
    fixedtime_stages = 0;
    not_fixed_time = 0;
    lmustg_dropped = 0;
    const stage_chooser_descriptor_T d = chooser();
    if (d.step_times != nullptr && d.option_byte != nullptr) {
        stage_chooser_reset(d);
    } else {
        chooser_state = stage_chooser_state_T{};
    }
}

uint8_t FIXEDTIME_mode_ft(int s) {
    MODECTL_clear_stream_masks(s);
    const uint8_t flags = p2a_block[P2A_RESERVE_FLAGS];
    // Byte 4 applies before the time-out and byte 5 after it. A stream whose bit is set there does
    // not follow the fixed-time plan.
    const int set = RESERVECFG_FT_PART_TIME + ((flags & PRIM_CTRL_TIMEOUT) != 0 ? 1 : 0);
    const uint8_t stage = stage_of_stream(s);
    const uint8_t b = static_cast<uint8_t>(bit_of(s));
    if ((flags & PRIM_CTRL_IN_CONTROL) != 0 && !has_bit(prim_item_byte(TM_RESERVECFG, set), s)) {
        not_fixed_time = static_cast<uint8_t>(not_fixed_time & ~b);
        add_words(RQ_REQUEST_STAGES, bit_of(stage));
        // With the option bit the phases are asked for too and the stage is held at once; without
        // it the hold waits until the stage is at right of way.
        if ((prim_item_byte(TM_PEDMOV, static_cast<uint32_t>(s)) & PEDMOV_FT_PHASES) != 0) {
            add_words(RQ_REQUEST_PHASES, fixedtime_phases & cm_fazgrp(s));
            add_words(RQ_HOLD_STAGES, bit_of(stage));
        } else {
            hold_while_at_row(stage);
        }
    } else {
        // The stream is asked to go on to the stage it is already heading for, while a fixed-time
        // stage at right of way is still held.
        not_fixed_time = static_cast<uint8_t>(not_fixed_time | b);
        add_words(RQ_REQUEST_STAGES, bit_of(p2a_block[P2A_TO_STAGE + s]));
        hold_while_at_row(stage);
    }
    add_words(RQ_SECOND_PHASES, cm_fazgrp(s));
    return MODE_FT;
}

// Leaves the fixed-time masks alone. As the bits are cleared and rebuilt on each call, the hold
// goes again when the stage is no longer at right of way.
uint8_t FIXEDTIME_mode_switch_stage(int s) {
    MODECTL_clear_stream_masks(s);
    const uint8_t stage = switch_stage(s);
    add_words(RQ_REQUEST_STAGES, bit_of(stage));
    hold_while_at_row(stage);
    return MODE_FVP;
}
