/*
 * Turns the fixed-time, manual and step-on logic into the phase and stage mask pairs that mode
 * selection works with. The tick functions follow the stages at right of way and leave their next
 * request in fixed_time_ram; a later mode entry copies that request into mode_masks and returns
 * its mode number. Manual differs, as its entry judges the last request, reads the panel and
 * publishes its masks in one call. Requests are bit words shared by several streams, so the
 * fixed-time code changes only the bits in a stream's own FAZGRP and STGGRP. Leaving fixed time or
 * manual latches the configured MANVRD demands.
 */
#include "ConApp/Traffic/fixed_time.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/phase_requests.h"

fixed_time_ram_T fixed_time_ram{};
uint8_t manual_active{};

namespace {

constexpr int STAGES = 32;
constexpr uint8_t NOT_RUNNING_STAGES = 254;  // a stage at right of way of 254 or more: no stages
// A walk through NXTFIX meets at most 32 different stages before it repeats, so 64 hops reach
// every stage it can reach and still end when all of them are inhibited.
constexpr int NXTFIX_TRIES = 64;
constexpr uint8_t PEDMOV_FT_PHASES = 0x80;   // FT asks for its stage's phases too
constexpr uint8_t TIMER_PRIMARY_MIRROR = 3;  // the primary's timers mirrored in the application
constexpr int REPLY_ENG17_PHASES = 88;       // ENG 17: the phase word of the reply at offset 88
constexpr uint8_t MANUAL_BUSY_LAMP = 0x40;   // bit 6 of indication bytes 0 and 1
constexpr uint8_t MANUAL_TAKE_COUNT = 3;
constexpr uint8_t SEVERAL_KEYS = 9;
// The highest list index, used for "not on the list": step_on_next sees 31 + 1 >= STAGES and wraps
// to entry 0, so the first step starts at the head of the list.
constexpr uint8_t STEP_NONE = 31;
constexpr int MANVRD_STREAM_BYTES = 8;  // per stream: phases, then stages

// Out-of-range numbers give an empty mask instead of an undefined shift. Callers rely on this when
// they pass 254 or 255 for a stream with no stage.
uint32_t bit(int n) {
    return n >= 0 && n < 32 ? 1u << n : 0;
}

uint8_t stream_bit(int s) {
    return static_cast<uint8_t>(1u << s);
}

int stream_count() {
    return NUMGRP < STREAM_COUNT ? NUMGRP : STREAM_COUNT;
}

// LSTGRP is the index of the last stream, not a count: with LSTGRP 1 the loops visit streams 0 and
// 1. The cap keeps them inside the per-stream arrays.
int walked_streams() {
    return LSTGRP < STREAM_COUNT ? LSTGRP + 1 : STREAM_COUNT;
}

// Reads the low byte first, whatever the alignment: bytes 01 02 00 00 give 0x0201.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t stages_at_row() {
    return fr_word(FR_STAGES_AT_ROW);
}

uint32_t phases_at_row() {
    return fr_word(FR_PHASES_AT_ROW);
}

// A stage of 32 or more has no bit and so reads as not inhibited; callers that need a real stage
// must test the range themselves.
bool stage_inhibited(uint8_t stage) {
    return (rlm_inhibited_stages & bit(stage)) != 0;
}

// TMRMAP gives the place of a timer type's first entry in timer_flags, and index counts on from
// there.
bool timer_has(uint8_t type, uint8_t index, uint8_t flag) {
    return (timer_flags[TMRMAP[type] + index] & flag) != 0;
}

// The stream's part of a phase and stage word pair becomes (phases, stages).
void set_stream_words(uint32_t* words, int s, uint32_t phases, uint32_t stages) {
    words[0] = (words[0] & ~FAZGRP[s]) | (phases & FAZGRP[s]);
    words[1] = (words[1] & ~STGGRP[s]) | (stages & STGGRP[s]);
}

void set_stream_pair(mode_mask_pair& pair, int s, uint32_t phases, uint32_t stages) {
    uint32_t words[2] = {pair.phases, pair.stages};
    set_stream_words(words, s, phases, stages);
    pair = {words[0], words[1]};
}

// The fixed-time stage of a stream: ENG 99 becomes the stage and its phases.
void ft_set_stage(int s, uint8_t stage) {
    set_stream_words(fixed_time_ram.ft_words, s, stage < STAGES ? FZINST[stage] : 0, bit(stage));
}

// The stream's demands on leaving a mode: its MANVRD phases and stages are latched.
void exit_demands(int s, const char* line) {
    const uint8_t* entry = &MANVRD[MANVRD_STREAM_BYTES * s];
    const uint32_t phases = read_u32(entry);
    const uint32_t stages = read_u32(entry + 4);
    if (phases != 0) {
        fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | phases);
        char letters[40];
        log_info(CtlrManualAndFT, line, mask_to_letters(letters, phases, NUMFAZ < 32 ? NUMFAZ : 32));
    }
    fr_set_word(FR_LATCHED_STAGE_DEMANDS, fr_word(FR_LATCHED_STAGE_DEMANDS) | stages);
}

// The streams 0 to LSTGRP whose mode in modes (stream_mode or previous_stream_mode) is mode.
uint8_t streams_in(const uint8_t* modes, uint8_t mode) {
    uint8_t streams = 0;
    for (int s = 0; s < walked_streams(); ++s) {
        if (modes[s] == mode) {
            streams |= stream_bit(s);
        }
    }
    return streams;
}

// True only while the two mode arrays differ, so the exit demands follow the change of mode and
// are not repeated once both show the new mode.
bool left_mode(int s, uint8_t mode) {
    return previous_stream_mode[s] == mode && stream_mode[s] != mode;
}

// Nothing is moving: no minimum green, every stream running stages, no phase gaining or starting
// and no primary timer running.
bool streams_stable() {
    if (fr_word(FR_MIN_GREEN_PHASES) != 0 || prim_reply_word(P2A_GAINING_PHASES) != 0 ||
        prim_reply_word(REPLY_ENG17_PHASES) != 0 ||
        timer_flag_mask(TIMER_PRIMARY_MIRROR, 0xFFFFFFFFu, TIMER_RUNNING) != 0) {
        return false;
    }
    for (int s = 0; s < walked_streams(); ++s) {
        if (stream_stage_at_row[s] >= NOT_RUNNING_STAGES) {
            return false;
        }
    }
    return true;
}

// ---- Fixed time ----------------------------------------------------------------------------

// The stream's timer ran out: ask for the next stage of the cycle that red lamp monitoring allows.
void ft_step_on(int s, uint8_t b) {
    fixed_time_ram_T& r = fixed_time_ram;
    const auto index = static_cast<uint8_t>(s);
    // The held flag marks this expiry as used. Without it plain_ft_tick would step on again at
    // every tick until the stage moved.
    timer_set_flags(TIMER_FIXED_TIME, index, TIMER_HELD | 1);
    uint8_t next = NXTFIX[b];
    for (int n = 0; n < NXTFIX_TRIES && next < STAGES && stage_inhibited(next); ++n) {
        next = NXTFIX[next];
    }
    if (next < STAGES && !stage_inhibited(next)) {
        ft_set_stage(s, next);
        return;
    }
    if ((r.rlm_all_inhibited & stream_bit(s)) == 0 && LMPOVER == 0) {
        log_error(CtlrManualAndFT, "RLM inhibits all FT stages from Stage %d!", b);
        r.rlm_all_inhibited |= stream_bit(s);
    }
    set_stream_words(r.ft_words, s, 0, 0);
}

// The stage of the stream that ENG 99 asks for, 255 none.
uint8_t ft_stage_of(int s) {
    const uint32_t stages = fixed_time_ram.ft_words[1] & STGGRP[s];
    for (int c = 0; c < STAGES; ++c) {
        if ((stages & bit(c)) != 0) {
            return static_cast<uint8_t>(c);
        }
    }
    return 255;
}

// Runs each stream of type 0 through arrival, timing and stepping. A new stage restarts the timer
// with its own FIXTME and becomes the request itself, so the stream rests there until the timer
// expires. The first tick that sees the expiry moves the request on; later ticks only watch that
// the chosen stage stays allowed.
void plain_ft_tick() {
    for (int s = 0; s < stream_count(); ++s) {
        if (STRTYP[s] != 0) {
            continue;
        }
        const auto index = static_cast<uint8_t>(s);
        const uint8_t b = stream_stage_at_row[s];
        if (b != prev_stream_stage_at_row[s]) {
            if (b < STAGES) {
                timer_set_flags(TIMER_FIXED_TIME, index, TIMER_HELD);
                timer_start(TIMER_FIXED_TIME | TIMER_TICK_AT_START, index, FIXTME[b]);
                ft_set_stage(s, b);
                // Reaching a stage ends the all-inhibited condition, so a later one is logged
                // again.
                fixed_time_ram.rlm_all_inhibited &= static_cast<uint8_t>(~stream_bit(s));
            }
            continue;
        }
        if (b >= STAGES || !timer_has(TIMER_FIXED_TIME, index, TIMER_EXPIRED)) {
            continue;
        }
        if (!timer_has(TIMER_FIXED_TIME, index, TIMER_HELD)) {
            // The chosen stage was inhibited after it was picked and before it was reached.
            // Clearing the held flag makes the expiry look unused, so the next tick calls
            // ft_step_on again from the same stage.
            ft_step_on(s, b);
        } else if (stage_inhibited(ft_stage_of(s))) {
            log_error(CtlrManualAndFT, "FT stage selected inhibited by RLM; trying again...");
            timer_set_flags(TIMER_FIXED_TIME, index, TIMER_HELD);
        }
    }
}

void ft_exit_demands(const char* line) {
    for (int s = 0; s < walked_streams(); ++s) {
        if (left_mode(s, MODE_FT)) {
            exit_demands(s, line);
        }
    }
}

// ---- Linked fixed time ---------------------------------------------------------------------

bool lft_stage_reached(int s, uint8_t stage) {
    if (stage >= STAGES || (STGGRP[s] & bit(stage)) == 0 || stage_inhibited(stage)) {
        return true;
    }
    return stream_stage_at_row[s] == stage;
}

// LINKFT holds one row of CHOOSER_STEPS entries per stream, so stream 2, step 3 is entry 2 *
// CHOOSER_STEPS + 3. A step beyond the row reads step 0.
uint8_t lft_stage(int s, uint8_t step) {
    return LINKFT[s * CHOOSER_STEPS + (step < CHOOSER_STEPS ? step : 0)];
}

// The streams of a mask as a digit each, "-" for the others ("0-2").
const char* stream_list(char* text, uint8_t mask) {
    int n = 0;
    for (int s = 0; s < stream_count(); ++s) {
        text[n++] = (mask & stream_bit(s)) != 0 ? static_cast<char>('0' + s) : '-';
    }
    text[n] = '\0';
    return text;
}

uint8_t ft_streams() {
    return streams_in(stream_mode, MODE_FT);
}

// Callback of the chooser that logs a step only when it differs from the last one logged. Streams
// not running fixed time, disabled for it or without a valid stage show as X, for example "0,X,5".
void lft_step_selected(uint8_t step) {
    fixed_time_ram_T& r = fixed_time_ram;
    if (step == r.lft_last_step) {
        return;
    }
    // An entry takes at most three characters, a comma and two digits, because only stages below
    // 32 are printed.
    char stages[8 * 4 + 1] = {};
    int n = 0;
    const uint8_t disabled = mode_disabled_streams(MODE_FT);
    for (int s = 0; s < stream_count(); ++s) {
        const uint8_t c = lft_stage(s, step);
        const bool shown = stream_mode[s] == MODE_FT && (disabled & stream_bit(s)) == 0 && c < STAGES;
        n += shown ? std::snprintf(stages + n, sizeof stages - static_cast<size_t>(n), "%s%d",
                                   s == 0 ? "" : ",", c)
                   : std::snprintf(stages + n, sizeof stages - static_cast<size_t>(n), "%sX",
                                   s == 0 ? "" : ",");
    }
    log_info(CtlrManualAndFT, "LFT %d Combination Step selected (stages %s)", step, stages);
    r.lft_last_step = step;
}

// The streams named in the warning are those demanded but not reachable: demand 0x07 with
// reachable 0x05 leaves 0x02, printed as "-1-" for three streams. The warning needs a change of
// step as well. The penalty counts two per stage move, so 6 is reported as 3 moves.
void lft_report(uint8_t demand, uint8_t before, uint8_t chosen, uint8_t penalty, uint8_t reachable) {
    char text[STREAM_COUNT + 1];
    const uint8_t without = static_cast<uint8_t>(demand & ~reachable);
    if (before != chosen && without != 0) {
        log_warning(CtlrManualAndFT, "LFT %d Combination Step forced! (No LFT stages found in stream(s) %s)",
                    chosen, stream_list(text, without));
    }
    if (ft_streams() != 0) {
        log_info(
            CtlrManualAndFT,
            "LFT %d Combination Step is best (Penalty %d = %d stage moves). Starting LFT on stream(s) %s",
            chosen, penalty, penalty / 2, stream_list(text, demand));
    } else {
        log_info(CtlrManualAndFT,
                 "LFT %d Combination Step is best (Penalty %d = %d stage moves). Monitoring stream(s) %s",
                 chosen, penalty, penalty / 2, stream_list(text, demand));
    }
}

// Built afresh for each use, which loses nothing: it holds pointers to the live tables and stage
// arrays, and the chooser's memory between runs is fixed_time_ram.lft_chooser.
stage_chooser_descriptor_T lft_chooser() {
    return {&NUMGRP,
            FIXTME,
            LINKFT,
            PEDMOV,
            stream_stage_at_row,
            stream_current_stage,
            &fixed_time_ram.lft_chooser,
            lft_stage_reached,
            lft_step_selected,
            lft_report};
}

// Gathers which streams run, may run and have changed stage, lets the chooser settle on a step,
// then writes each stream's request from that step. The chooser must run first, because the
// requests are read from its current_step.
void lft_mode_tick() {
    fixed_time_ram_T& r = fixed_time_ram;
    const uint8_t disabled = mode_disabled_streams(MODE_FT);
    uint8_t allowed = 0;
    uint8_t changed = 0;
    for (int s = 0; s < stream_count(); ++s) {
        if ((disabled & stream_bit(s)) == 0 && mode_inhibited(MODE_FT) == 0) {
            allowed |= stream_bit(s);
        }
        if (stream_stage_at_row[s] != prev_stream_stage_at_row[s] ||
            stream_current_stage[s] != prev_stream_current_stage[s]) {
            changed |= stream_bit(s);
        }
    }
    const uint8_t running = ft_streams();
    const stage_chooser_descriptor_T d = lft_chooser();
    stage_chooser_run(d, running, allowed, changed);
    const uint8_t step = r.lft_chooser.current_step;
    for (int s = 0; s < stream_count(); ++s) {
        const uint8_t c = lft_stage(s, step);
        if ((running & stream_bit(s)) != 0 && c < STAGES && (STGGRP[s] & bit(c)) != 0) {
            ft_set_stage(s, c);
        } else {
            // A stream not running fixed time, or without a stage of its own in this step, asks
            // for the stage it is in and for no phases. The request is therefore already in line
            // with the street when the stream enters the mode.
            set_stream_words(r.ft_words, s, 0, bit(stream_current_stage[s]));
        }
    }
    ft_exit_demands("Phase %s demanded on exit from LFT mode");
}

// A stream needs at least one LINKFT entry that is one of its own stages.
void lft_check_streams() {
    fixed_time_ram_T& r = fixed_time_ram;
    for (int s = 0; s < stream_count(); ++s) {
        bool valid = false;
        for (int k = 0; k < CHOOSER_STEPS && !valid; ++k) {
            const uint8_t c = lft_stage(s, static_cast<uint8_t>(k));
            valid = c < STAGES && (STGGRP[s] & bit(c)) != 0;
        }
        if (!valid) {
            flag_record[FR_MODE_DISABLED_LOW + MODE_FT] |= stream_bit(s);
            r.lft_invalid |= stream_bit(s);
            log_notice(CtlrManualAndFT, "LFT disabled on stream %d; no valid stages found.", s);
        }
    }
}

// ---- Manual --------------------------------------------------------------------------------

uint8_t ran_manual() {
    return streams_in(previous_stream_mode, MODE_MAN);
}

// Byte 0's lamp is lit while button presses are being taken. Byte 1's is lit when a request was
// refused or several keys are pressed.
void set_busy_lamp(int byte, bool on) {
    panel_indications[byte] = static_cast<uint8_t>(on ? panel_indications[byte] | MANUAL_BUSY_LAMP
                                                      : panel_indications[byte] & ~MANUAL_BUSY_LAMP);
}

// After a request: the streams that moved take the requested button; none moved means the request
// was refused and is withdrawn.
void manual_request_outcome(uint8_t manual) {
    fixed_time_ram_T& r = fixed_time_ram;
    if (r.manual_request_made == 0) {
        return;
    }
    uint32_t moving = 0;
    for (int s = 0; s < walked_streams(); ++s) {
        if ((manual & stream_bit(s)) != 0 && stream_stage_at_row[s] != prev_stream_stage_at_row[s]) {
            moving |= STGGRP[s];
        }
    }
    // Limited to the stages asked for in the streams that moved; manual_stream_busy keeps those
    // streams busy until these stages reach right of way.
    r.manual_moving_stages = moving & r.manual_request[1];
    if (moving != 0) {
        set_busy_lamp(0, false);
        set_busy_lamp(1, false);
        mode_select_ram.matching_button = r.manual_button_index;
    } else {
        set_busy_lamp(1, true);
        r.manual_request[0] = 0;
        r.manual_request[1] = 0;
    }
    r.manual_request_made = 0;
}

// Any one sign of movement is enough: no running stage, a minimum green, a gaining or starting
// phase, a running primary timer, or a stage of the last request not yet at right of way.
bool manual_stream_busy(int s) {
    const uint32_t phases = FAZGRP[s];
    const uint32_t moving = fixed_time_ram.manual_moving_stages & STGGRP[s];
    const uint32_t type3 = timer_flag_mask(TIMER_PRIMARY_MIRROR, 0xFFFFFFFFu, TIMER_RUNNING);
    return stream_stage_at_row[s] >= NOT_RUNNING_STAGES || (fr_word(FR_MIN_GREEN_PHASES) & phases) != 0 ||
           (prim_reply_word(P2A_GAINING_PHASES) & phases) != 0 || (type3 & phases) != 0 ||
           (prim_reply_word(REPLY_ENG17_PHASES) & phases) != 0 || (moving & ~stages_at_row()) != 0;
}

// Accepts a button only after three entries in a row with every manual stream idle; a single busy
// stream sets the count back to 0. Counts 1 and 2 return early, and from 3 on the lamp is lit and
// the button read.
void manual_selection(uint8_t manual) {
    fixed_time_ram_T& r = fixed_time_ram;
    bool busy = false;
    uint32_t manual_stages = 0;
    for (int s = 0; s < walked_streams(); ++s) {
        if ((manual & stream_bit(s)) != 0) {
            busy = busy || manual_stream_busy(s);
            manual_stages |= STGGRP[s];
        }
    }
    // Drops the stages of streams that are no longer manual, so that an old request cannot act on
    // them.
    r.manual_request[1] &= manual_stages;
    r.manual_moving_stages &= manual_stages;
    if (manual == 0 || busy) {
        set_busy_lamp(0, false);
        r.manual_selection_count = 0;
        return;
    }
    if (r.manual_selection_count < 255) {
        r.manual_selection_count = static_cast<uint8_t>(r.manual_selection_count + 1);
    }
    if (r.manual_selection_count < MANUAL_TAKE_COUNT) {
        return;
    }
    set_busy_lamp(0, true);
    const uint8_t c = mode_select_ram.manual_stage_button;
    if (c == SEVERAL_KEYS) {
        set_busy_lamp(1, true);
    } else if (c >= 1 && c <= 8 && c - 1 != mode_select_ram.matching_button) {
        r.manual_request[0] = 0;
        r.manual_request[1] = read_u32(&BUTLUK[4 * (c - 1)]);
        r.manual_button_index = static_cast<uint8_t>(c - 1);
        r.manual_request_made = 1;
    }
}

// With the demand facility, a phase at right of way that manual does not demand may restrict the
// stages to those that keep its associated phase.
uint32_t manual_allowed_stages() {
    const uint32_t outside = phases_at_row() & ~read_u32(MANDMD);
    if (outside == 0) {
        return 0xFFFFFFFFu;
    }
    uint32_t associated = 0;
    for (int j = 0; j < STAGES; ++j) {
        if ((outside & bit(j)) != 0 && FAZTYP[j] == 2 && FAZLTY[j] == 1) {
            associated |= bit(ASSFAZ[j]);
        }
    }
    uint32_t allowed = 0xFFFFFFFFu;
    for (int s = 0; s < walked_streams(); ++s) {
        if ((FAZGRP[s] & associated) == 0) {
            continue;
        }
        allowed &= ~STGGRP[s];
        for (int c = 0; c < STAGES; ++c) {
            if ((STGGRP[s] & bit(c)) != 0 && (FZINST[c] & associated) != 0) {
                allowed |= bit(c);
            }
        }
    }
    return allowed;
}

bool demand_facility() {
    return (FACTAB[4] & 0x01) != 0;
}

// The demand pair of manual and step-on: with the facility the configured manual demands and the
// stream demands that manual lets through, else every phase and stage.
mode_mask_pair manual_demands() {
    if (demand_facility()) {
        return {(read_u32(MANREQ) | phase_requests_ram.phase_stage_demands[0]) & read_u32(MANDMD), 0};
    }
    return {0xFFFFFFFFu, 0xFFFFFFFFu};
}

// ---- Step-on -------------------------------------------------------------------------------

void step_on_to(uint8_t index) {
    fixed_time_ram_T& r = fixed_time_ram;
    r.step_index = index;
    r.step_on_request[0] = 0;
    r.step_on_request[1] = index < STAGES ? STPSTG[index] : 0;
}

// The first zero entry ends the list: with entries 0 to 2 filled, the step after 2 finds STPSTG[3]
// = 0 and returns to 0.
void step_on_next() {
    const uint8_t i = fixed_time_ram.step_index;
    const uint8_t next = static_cast<uint8_t>(i + 1 >= STAGES || STPSTG[i + 1] == 0 ? 0 : i + 1);
    step_on_to(next);
}

// Asks for the STPRED stages but leaves step_index alone, so a later step continues from the list
// entry last used.
void step_on_home() {
    fixed_time_ram.step_on_request[0] = 0;
    fixed_time_ram.step_on_request[1] = STPRED;
}

// Clears the flag as it reads it, so one request causes one move. Call it only where the request
// can be acted on at once.
bool request_taken(int offset) {
    if (flag_record[offset] == 0) {
        return false;
    }
    flag_record[offset] = 0;
    return true;
}

// Every stream shows the stages asked for, or asks only for stages red lamp monitoring inhibits.
bool step_settled() {
    const uint32_t asked = fixed_time_ram.step_on_request[1];
    for (int s = 0; s < walked_streams(); ++s) {
        const uint32_t wanted = asked & STGGRP[s];
        if ((stages_at_row() & STGGRP[s]) != wanted && (wanted & ~rlm_inhibited_stages) != 0) {
            return false;
        }
    }
    return true;
}

// Works in two stages. Once the requested stages are settled the dwell timer starts; once nothing
// moves any more, one action is taken, with home first, then the dwell, then a step request. A
// step request made during the dwell is not consumed here and stays set.
void step_on_reached() {
    const fixed_time_ram_T& r = fixed_time_ram;
    const bool running = timer_has(TIMER_STEP_ON_DWELL, 0, TIMER_RUNNING);
    const bool held = timer_has(TIMER_STEP_ON_DWELL, 0, TIMER_HELD);
    const bool expired = timer_has(TIMER_STEP_ON_DWELL, 0, TIMER_EXPIRED);
    if (!step_settled()) {
        return;
    }
    const uint8_t dwell = r.step_index < STAGES ? STPTME[r.step_index] : 0;
    // No dwell is timed in the home stages or for a dwell of 0. An expiry not yet used also blocks
    // a restart; otherwise one that came before the streams were stable would be lost and the
    // dwell would run again.
    if (stages_at_row() != STPRED && dwell != 0 && !running && !(expired && !held)) {
        timer_set_flags(TIMER_STEP_ON_DWELL, 0, TIMER_HELD);
        timer_start(TIMER_STEP_ON_DWELL | TIMER_TICK_AT_START, 0, dwell);
    }
    if (!streams_stable()) {
        return;
    }
    // The flags are read again because the timer may just have been started above.
    const bool now_running = timer_has(TIMER_STEP_ON_DWELL, 0, TIMER_RUNNING);
    const bool now_held = timer_has(TIMER_STEP_ON_DWELL, 0, TIMER_HELD);
    const bool now_expired = timer_has(TIMER_STEP_ON_DWELL, 0, TIMER_EXPIRED);
    if (request_taken(FR_STEP_ON_HOME_REQUEST)) {
        timer_set_flags(TIMER_STEP_ON_DWELL, 0, TIMER_HELD | 1);
        step_on_home();
    } else if (now_running && !now_held) {
        // The dwell time runs.
    } else if (now_expired && !now_held) {
        // Marks the expiry as used, so the list moves one entry and the next settled step may
        // start a new dwell.
        timer_set_flags(TIMER_STEP_ON_DWELL, 0, TIMER_HELD | 1);
        step_on_next();
    } else if (request_taken(FR_STEP_ON_STEP_REQUEST)) {
        step_on_next();
    }
}

}  // namespace

bool ftcm_configured() {
    return (FACTAB[23] & 0x01) != 0;
}

bool lft_configured() {
    return (FACTAB[9] & 0x01) != 0;
}

// The order matters on a cold start: lft_invalid is cleared before lft_check_streams sets it
// again, and lft_last_step becomes 255 so that the first step selected is logged.
void lft_init(int stream) {
    fixed_time_ram_T& r = fixed_time_ram;
    if (stream >= 0 && stream < STREAM_COUNT) {
        set_stream_words(r.ft_words, stream, 0, 0);
        return;
    }
    r.lft_last_step = LFT_NO_STEP;
    r.ft_words[0] = 0;
    r.ft_words[1] = 0;
    r.lft_invalid = 0;
    manual_active = 0;
    manual_mode_state_reset();
    r.manual_request_made = 0;
    r.manual_moving_stages = 0;
    stage_chooser_reset(lft_chooser());
    if (lft_configured()) {
        lft_check_streams();
    }
}

// Under FTCM the stream's part of every VA mask pair is copied, so VA decides the stages under the
// FT mode number. Otherwise the masks come from ft_words, which the last tick prepared. Writing
// through set_stream_pair leaves other streams' masks as they were.
uint8_t ft_mode_entry(int stream) {
    fixed_time_ram_T& r = fixed_time_ram;
    if (stream < 0 || stream >= STREAM_COUNT || (r.lft_invalid & stream_bit(stream)) != 0) {
        return 0;
    }
    const int s = stream;
    mode_mask_pair* ft = mode_masks[MODE_FT];
    if (ftcm_configured()) {
        // Fills the VA masks, so it must come before they are copied.
        va_mode_entry();
        for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
            set_stream_pair(ft[n], s, mode_masks[MODE_VA][n].phases, mode_masks[MODE_VA][n].stages);
        }
        const uint8_t current = stream_current_stage[s];
        // On entry the current stage is held as well. ftcm_exit_demands sets the stream's
        // ftcm_streams bit once stream_mode shows FT, and from then on the VA hold stands alone.
        if ((r.ftcm_streams & stream_bit(s)) == 0 && current < STAGES) {
            ft[PAIR_HOLD].stages |= bit(current) & STGGRP[s];
        }
    } else {
        const bool with_phases = (PEDMOV[s] & PEDMOV_FT_PHASES) != 0;
        const uint32_t stages = r.ft_words[1];
        set_stream_pair(ft[PAIR_REQUEST], s, with_phases ? r.ft_words[0] : 0, stages);
        set_stream_pair(ft[PAIR_DEMAND], s, 0xFFFFFFFFu, 0);
        // With the phases option the requested stage is held even before it is reached; without
        // it, only once at right of way. For request 0x04 and stage 0x02 showing, the hold is 0x04
        // or 0.
        set_stream_pair(ft[PAIR_HOLD], s, 0, with_phases ? stages : stages & stages_at_row());
        set_stream_pair(ft[PAIR_TERMINATION], s, 0, 0);
        set_stream_pair(ft[PAIR_PREVENTED], s, 0, 0);
    }
    mode_flag_bytes_set(MODE_FT);
    return MODE_FT;
}

// Linked fixed time takes precedence over the plain cycle. With FTCM alone there is nothing to
// step, but the watchdog count still advances.
void ft_mode_tick() {
    if (lft_configured()) {
        lft_mode_tick();
    } else if (!ftcm_configured()) {
        plain_ft_tick();
        ft_exit_demands("Phase %s demanded on exit from FT mode");
    }
    WD200C += 1;
}

// While a stream runs fixed time, its own part of FTCM_EXTENDS and FTCM_DEMANDS is fed in at each
// call. Its ftcm_streams bit remembers this, so the first call after it leaves latches the exit
// demands once and clears the bit.
void ftcm_exit_demands() {
    fixed_time_ram_T& r = fixed_time_ram;
    if (!ftcm_configured()) {
        return;
    }
    // Input processing runs before mode selection: stream_mode is still the last selection.
    for (int s = 0; s < walked_streams(); ++s) {
        const uint32_t phases = FAZGRP[s];
        if (stream_mode[s] == MODE_FT) {
            const uint32_t extends = phases & FTCM_EXTENDS;
            fr_set_word(FR_ELO_INPUTS, fr_word(FR_ELO_INPUTS) | extends);
            fr_set_word(FR_ELC_INPUTS, fr_word(FR_ELC_INPUTS) | extends);
            fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | (phases & FTCM_DEMANDS));
            r.ftcm_streams |= stream_bit(s);
        } else if ((r.ftcm_streams & stream_bit(s)) != 0) {
            exit_demands(s, "Phase %s demanded on exit from FTCM mode");
            r.ftcm_streams &= static_cast<uint8_t>(~stream_bit(s));
        }
    }
}

uint8_t manual_mode_entry() {
    fixed_time_ram_T& r = fixed_time_ram;
    const uint8_t manual = ran_manual();
    if (flag_record[FR_MANUAL_REQUESTED] != 255) {
        for (int s = 0; s < walked_streams(); ++s) {
            if ((manual & stream_bit(s)) != 0) {
                exit_demands(s, "Phase %s demanded on exit from Manual mode");
            }
        }
        manual_active = 0;
        r.manual_request[1] = 0;
        r.manual_selection_count = 0;
        return 0;
    }
    // The old request is judged before the panel is read, because manual_selection may set
    // manual_request_made for a new one that can only be judged at the next entry.
    manual_request_outcome(manual);
    manual_active = 255;
    manual_selection(manual);

    mode_mask_pair* man = mode_masks[MODE_MAN];
    const uint32_t prevent_phases = phase_requests_ram.prevent_copy[0] | fr_word(FR_MTC_DELETED);
    const uint32_t prevent_stages = phase_requests_ram.prevent_copy[1] | fr_word(FR_MTC_DELETED + 4);
    r.manual_allowed_stages = demand_facility() ? manual_allowed_stages() : 0xFFFFFFFFu;
    man[PAIR_REQUEST] = {r.manual_request[0], r.manual_request[1]};
    man[PAIR_DEMAND] = manual_demands();
    man[PAIR_HOLD] = {0, 0};
    man[PAIR_TERMINATION] = {0, 0};
    // Stages outside the allowed set are prevented together with those already prevented or
    // deleted elsewhere.
    man[PAIR_PREVENTED] = {prevent_phases, ~r.manual_allowed_stages | prevent_stages};
    mode_flag_bytes_set(MODE_MAN);
    return MODE_MAN;
}

void manual_mode_state_reset() {
    fixed_time_ram.manual_selection_count = 0;
    fixed_time_ram.manual_request[0] = 0;
    fixed_time_ram.manual_request[1] = 0;
}

// Publishes the request that step_on_mode_tick left behind; it makes no choice itself.
uint8_t step_on_mode_entry() {
    const fixed_time_ram_T& r = fixed_time_ram;
    mode_mask_pair* stp = mode_masks[MODE_STP];
    stp[PAIR_REQUEST] = {r.step_on_request[0], r.step_on_request[1]};
    stp[PAIR_DEMAND] = manual_demands();
    stp[PAIR_HOLD] = {0, 0};
    stp[PAIR_TERMINATION] = {0, 0};
    stp[PAIR_PREVENTED] = {0, 0};
    mode_flag_bytes_set(MODE_STP);
    return MODE_STP;
}

// Stream 0 stands for all streams here. Outside step-on the request copies what is at right of
// way, so entering the mode asks for no movement and the dwell timer is left held.
void step_on_mode_tick() {
    fixed_time_ram_T& r = fixed_time_ram;
    WD200C += 1;
    if (stream_mode[0] != MODE_STP) {
        r.step_on_request[0] = phases_at_row();
        r.step_on_request[1] = stages_at_row();
        timer_set_flags(TIMER_STEP_ON_DWELL, 0, TIMER_HELD | 1);
        return;
    }
    if (previous_stream_mode[0] != MODE_STP) {
        r.step_reached = 0;
        r.step_index = STEP_NONE;
        // Picks up the list at the first entry equal to the stages now showing. If none matches,
        // STEP_NONE stays and the first step request leads to entry 0.
        for (uint8_t i = 0; i < STAGES && STPSTG[i] != 0; ++i) {
            if (STPSTG[i] == stages_at_row()) {
                r.step_index = i;
                break;
            }
        }
    }
    if (r.step_reached != 0) {
        step_on_reached();
        return;
    }
    if (streams_stable()) {
        if (request_taken(FR_STEP_ON_HOME_REQUEST)) {
            step_on_home();
        } else if (request_taken(FR_STEP_ON_STEP_REQUEST)) {
            step_on_next();
        }
    }
    // The dwell logic takes over from the next tick, once the stages match a list entry. Until
    // then only home and step requests move the streams.
    if (stages_at_row() == STPSTG[r.step_index < STAGES ? r.step_index : STEP_NONE]) {
        r.step_reached = 1;
    }
}
