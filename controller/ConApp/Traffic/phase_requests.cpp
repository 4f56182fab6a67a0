/*
 * Every 200 ms the tick merges the demand sources of phases and stages into working words, runs
 * the maximum green, stream maximum and extension timers, and records the state of the pedestrian
 * streams. The mode entry functions then turn those words into the request, demand, hold,
 * termination and prevented mask pairs of their mode, so they rely on a tick having run before
 * them. State passes between the two through phase_requests_ram and the flag record, where demands
 * stay latched until their phase or stage reaches right of way. Revertive demands, window timers
 * and stream resets are separate entry points working on the same words.
 */
#include "ConApp/Traffic/phase_requests.h"

#include <bit>
#include <initializer_list>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/pedestrian_streams.h"

// Several words carry over from one tick to the next, such as stretch_candidates_prev,
// pelican_vehicle_max, window_phases and stuck_red_reported, so they must not be treated as
// scratch space.
phase_requests_ram_T phase_requests_ram{};

namespace {

constexpr int PHASE_COUNT = 32;
constexpr int STAGE_COUNT = 32;
constexpr uint32_t ALL = 0xFFFFFFFFu;
constexpr int MAX_GREEN_SETS = 8;
constexpr int PED_SETS = 4;
constexpr int FLF_SDEN = 51;
// Used for line numbers and for the entries they map to: from 248 up, either one means there is no
// line.
constexpr int NO_LINE = 248;
constexpr uint8_t ROW_NOT_RUNNING = 254;  // stage at right of way of a stream not running stages
constexpr uint8_t PED_STATE_BITS = 0x7F;
constexpr uint8_t SPEED_ASSESSMENT_BIT = 0x80;
// PEDMOV bits that leave out parts of the stuck-at-red check: the requested phases of the stage
// (bit 4) and the phases the primary holds on a kind-10 step (bit 2).
constexpr uint8_t PEDMOV_NO_STUCK_REQUESTS = 0x10;
constexpr uint8_t PEDMOV_NO_STUCK_KIND10 = 0x04;

// Pairs of a mode's masks.
constexpr int PAIR_REQUEST = 0;
constexpr int PAIR_DEMAND = 1;
constexpr int PAIR_HOLD = 2;
constexpr int PAIR_TERMINATION = 3;
constexpr int PAIR_PREVENTED = 4;

// Pedestrian-vehicle states.
constexpr uint8_t PV_PVA = 0;
constexpr uint8_t PV_PVA_EXTENDED = 1;
constexpr uint8_t PV_OTHER_MODE = 2;
constexpr uint8_t PV_UTC_HOLD = 3;
constexpr uint8_t PV_LINK_HOLD = 4;

// Ordinary streams index all eight rows with the active timeset. Pedestrian streams use rows 0 to
// 3 for their phases and rows 4 to 7 for the stream maximum of the vehicle phase.
const uint8_t* const MAX_GREEN_SET[MAX_GREEN_SETS] = {MAXTME, AMXTME, AM1TME, AM2TME,
                                                      AM3TME, AM4TME, AM5TME, AM6TME};

// An index outside 0 to 31 gives an empty mask instead of an undefined shift, so callers can pass
// an unused vehicle phase or stage number unchecked.
uint32_t bit(int n) {
    return n >= 0 && n < 32 ? 1u << n : 0;
}

// Calls f with each phase of a mask in increasing order: only the set bits are visited.
template <class F>
void for_each_phase(uint32_t mask, F f) {
    static_assert(PHASE_COUNT == 32, "a phase mask is one 32-bit word");
    // Clearing the lowest set bit steps through the mask: 0b1100 visits 2, becomes 0b1000, visits
    // 3 and ends. The mask is a copy, so f may change the word it came from.
    for (; mask != 0; mask &= mask - 1) {
        f(std::countr_zero(mask));
    }
}

int stream_count() {
    return NUMGRP < CFG_MAX_STREAMS ? NUMGRP : CFG_MAX_STREAMS;
}

// An inclusive index, unlike stream_count, so loops over it use <=. Both are clamped to keep the
// per-stream arrays in bounds.
int last_stream() {
    return LSTGRP < CFG_MAX_STREAMS ? LSTGRP : CFG_MAX_STREAMS - 1;
}

uint32_t row_phases() {
    return fr_word(FR_PHASES_AT_ROW);
}

uint32_t row_stages() {
    return fr_word(FR_STAGES_AT_ROW);
}

uint32_t terminating() {
    return fr_word(FR_TERMINATING_PHASES);
}

// The CLF status flags are all clear, the held-off bit too: CLF pedestrian holds then count.
bool clf_flags_clear() {
    return clf_status_get() == 0;
}

uint32_t timers_with(uint8_t type, uint8_t flags) {
    return timer_flag_mask(type, ALL, flags);
}

bool timer_is(uint8_t type, int index, uint8_t flags) {
    return ((timers_with(type, flags) >> index) & 1u) != 0;
}

// An unknown mode gives 0, which max_green_tick treats as a mode whose maximum greens run.
uint8_t max_ctrl_for_mode(uint8_t mode) {
    return mode < MODE_COUNT ? cfg_max_ctrl_for_mode[mode] : 0;
}

// The timeset that the "Time of Day Set Active" byte selects: the first matching bit wins.
int active_timeset() {
    const uint8_t set = flag_record[FR_TIMESET_ACTIVE];
    // Bits 0 and 7 both select timeset 1 and win over the others. Bits 1 to 6 select 2 to 7, the
    // lowest first: 0x04 gives 3, 0x06 gives 2, and 0 gives 0.
    if ((set & 0x81) != 0) {
        return 1;
    }
    for (int k = 1; k <= 6; ++k) {
        if ((set & (1u << k)) != 0) {
            return k + 1;
        }
    }
    return 0;
}

// Only ORs bits into the two flag bytes and never removes them; the mode must be a valid index of
// MODIGR, as it is not checked here.
void or_mode_flags(uint8_t mode) {
    flag_record[FR_MODE_FLAG_BYTES] |= MODIGR[mode];
    flag_record[FR_MODE_FLAG_BYTES + 1] |= MODIGR[mode];
}

void update_demand_words() {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t row = row_phases();
    const uint32_t row_st = row_stages();
    // A phase or stage at right of way has been served, so its demands are dropped from the stored
    // words here and below.
    fr_set_word(FR_SC_DEMANDS, fr_word(FR_SC_DEMANDS) & ~row);
    const uint32_t unlatched = fr_word(FR_UNLATCHED_DEMANDS) & ~row;
    fr_set_word(FR_UNLATCHED_DEMANDS, unlatched);
    const uint32_t latched_st = fr_word(FR_LATCHED_STAGE_DEMANDS) & ~row_st;
    fr_set_word(FR_LATCHED_STAGE_DEMANDS, latched_st);
    const uint32_t unlatched_st = fr_word(FR_UNLATCHED_STAGE_DEMANDS) & ~row_st;
    fr_set_word(FR_UNLATCHED_STAGE_DEMANDS, unlatched_st);

    // The RLM inhibit is applied to the working word only. The stored demand survives and counts
    // again once the inhibit goes.
    r.phase_stage_demands[1] = (unlatched_st | latched_st) & ~rlm_inhibited_stages;
    // The result is written back to the latched word, so a demand seen for a single tick from any
    // of these sources lasts until the phase gains right of way.
    const uint32_t latched = (OPDMND | fr_word(FR_FUNCTION_DEMANDS) | pedestrian_words.pelican_demands |
                              fr_word(FR_LATCHED_DEMANDS)) &
                             ~row;
    fr_set_word(FR_LATCHED_DEMANDS, latched);
    // Puffin demands join here without being latched, and pedestrian holds are taken out last.
    // With latched 0b0110 and row 0b0010, the stored latch becomes 0b0100; if phase 2 is held, the
    // working word is 0 while the latch keeps 0b0100 for later.
    r.phase_stage_demands[0] =
        ~(row | rlm_inhibited_phases) &
        (pedestrian_words.puffin_demands | (~row & (fr_word(FR_SC_DEMANDS) | unlatched)) | latched) &
        ~pedestrian_hold_phases();
    r.prevent_copy[0] = fr_word(FR_PREVENT_PHASES);
    r.prevent_copy[1] = fr_word(FR_PREVENT_STAGES);
}

// Must follow update_demand_words, because it reads the latched word that step has just written.
void update_waiting_demands() {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t row = row_phases();
    const uint32_t latched = fr_word(FR_LATCHED_DEMANDS);
    // The old value is fed back in, so a phase stays waiting after its demand has gone, until it
    // gains right of way or terminates.
    const uint32_t waiting =
        (fr_word(FR_WAITING_DEMANDS) | rlm_inhibited_phases | latched) & ~terminating() & ~row;
    fr_set_word(FR_WAITING_DEMANDS, waiting);
    // Built afresh every tick without memory, and unlike the word above it also counts latched
    // push-button presses.
    r.demands_waiting_row =
        (rlm_inhibited_phases | latched | pedestrian_words.pb_latched_phases) & ~(terminating() | row);
    r.primary_waiting_demands = waiting | r.demands_waiting_row;
}

uint32_t opposing_demand_word() {
    const uint32_t row = row_phases();
    const uint32_t row_st = row_stages();
    // Unlatched demands count against a running phase only where UNLMAX allows it. The word is
    // built from the stored demands, so an RLM inhibit removes a phase here but a pedestrian hold
    // does not.
    const uint32_t demanded = ((UNLMAX[0] & fr_word(FR_UNLATCHED_DEMANDS)) | pedestrian_words.puffin_demands |
                               fr_word(FR_SC_DEMANDS) | fr_word(FR_LATCHED_DEMANDS)) &
                              ~(rlm_inhibited_phases | row);
    const uint32_t demanded_st =
        ~(rlm_inhibited_stages | row_st) &
        ((UNLMAX[1] & fr_word(FR_UNLATCHED_STAGE_DEMANDS)) | fr_word(FR_LATCHED_STAGE_DEMANDS));
    uint32_t opposing = 0;
    for_each_phase(row, [&](int p) {
        // A phase at right of way is opposed if any demanded phase is in its OPPFAZ or any
        // demanded stage in its OPPSTG. With demanded 0b100 and OPPFAZ[0] 0b110, phase 0 is
        // opposed.
        if ((demanded & OPPFAZ[p]) != 0 || (demanded_st & OPPSTG[p]) != 0) {
            opposing |= bit(p);
        }
    });
    return opposing;
}

// A pedestrian stream's phases take their maximum from four sets; its vehicle phase's stream
// maximum (type 17) from the four sets after them.
void pedestrian_stream_maximum(int s, uint32_t to_start, int timeset) {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t phases = FAZGRP[s];
    // While any phase of the stream is held, none of its maximum greens may run, and the stream
    // maximum is left as it stands.
    if ((phases & pedestrian_hold_phases()) != 0) {
        timer_clear_masked(TIMER_MAX_GREEN, phases);
        return;
    }
    // The remainder folds eight timesets onto four sets: timeset 6 uses set 2 here and set 6 for
    // the vehicle phase's stream maximum.
    timer_start_masked(TIMER_MAX_GREEN | TIMER_TICK_AT_START, to_start & phases,
                       MAX_GREEN_SET[timeset % PED_SETS]);
    const uint8_t v = VFAZ_FOR_STREAM[s];
    if (v >= PHASE_COUNT) {
        return;
    }
    const uint8_t index = static_cast<uint8_t>(s);
    const bool v_at_row = (row_phases() & bit(v)) != 0;
    const bool running = timer_is(TIMER_STREAM_MAXIMUM, s, TIMER_RUNNING);
    const bool expired = timer_is(TIMER_STREAM_MAXIMUM, s, TIMER_EXPIRED);
    // Started once per green: after expiry the timer stays expired, which blocks a new start until
    // the vehicle phase terminates and the timer is cleared below.
    if (v_at_row && !running && !expired) {
        timer_start(TIMER_STREAM_MAXIMUM | TIMER_TICK_AT_START, index,
                    MAX_GREEN_SET[PED_SETS + timeset % PED_SETS][v]);
        // This bit stands from the start of the stream maximum to its expiry; fvp_mode_entry holds
        // the vehicle phase by it.
        r.pelican_vehicle_max |= bit(v);
    }
    if (timer_is(TIMER_STREAM_MAXIMUM, s, TIMER_EXPIRED)) {
        r.pelican_vehicle_max &= ~bit(v);
    }
    if ((terminating() & bit(v)) != 0) {
        timer_clear(TIMER_STREAM_MAXIMUM, index);
    }
}

// A stretched maximum: a phase newly opposed while in OPPTMX gets at least PTMEXT more seconds.
void maximum_stretch(uint32_t opposing) {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t candidates = opposing & OPPTMX;
    const uint32_t expired = timers_with(TIMER_MAX_GREEN, TIMER_EXPIRED);
    // Only phases that became opposed since the last tick and have a running or expired maximum
    // qualify, so a standing opposition cannot stretch the maximum again and again.
    const uint32_t fresh =
        candidates & ~r.stretch_candidates_prev & (timers_with(TIMER_MAX_GREEN, TIMER_RUNNING) | expired);
    r.stretch_candidates_prev = candidates;
    // With PTMEXT at 0 nothing is stretched, yet the candidates above are still recorded.
    for (int p = 0; p < PHASE_COUNT && PTMEXT != 0; ++p) {
        if ((fresh & bit(p)) == 0) {
            continue;
        }
        const uint8_t index = static_cast<uint8_t>(p);
        // With PTMEXT 10, a phase with 4 seconds left or an expired maximum restarts at 10, while
        // one with 15 left is untouched.
        if ((expired & bit(p)) != 0 || timer_remaining(TIMER_MAX_GREEN, index) < PTMEXT) {
            timer_start(TIMER_MAX_GREEN | TIMER_TICK_AT_START, index, PTMEXT);
            r.max_stretched_phases |= bit(p);
        }
    }
    // When the opposition goes, the stretch loses its reason, so the timer is started again with a
    // period of 0 instead of running out the rest.
    const uint32_t left = r.max_stretched_phases & ~opposing;
    for_each_phase(left, [](int p) { timer_start(TIMER_MAX_GREEN, static_cast<uint8_t>(p), 0); });
    r.max_stretched_phases &= ~left & timers_with(TIMER_MAX_GREEN, TIMER_RUNNING);
}

void max_green_tick() {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t row = row_phases();
    const uint32_t opposing = opposing_demand_word();
    r.opposing_demand_phases = opposing;
    // Phases in OPPTMX time their maximum from the start of right of way, even unopposed; the
    // others start it when an opposing demand appears.
    const uint32_t wanted = opposing | (row & OPPTMX);
    // Clearing comes before the start mask is formed, so a phase that lost its opposition begins a
    // full maximum when opposed again.
    timer_clear_masked(TIMER_MAX_GREEN, ~wanted | terminating());
    // An expired maximum is not restarted; it stays expired, and so in max_out_phases, until the
    // clear above removes it.
    const uint32_t to_start = wanted & ~timers_with(TIMER_MAX_GREEN, TIMER_EXPIRED | TIMER_RUNNING);
    const int timeset = active_timeset();
    for (int s = 0; s < stream_count(); ++s) {
        if (STRTYP[s] != 0) {
            pedestrian_stream_maximum(s, to_start, timeset);
        } else if (max_ctrl_for_mode(stream_mode[s]) < 2) {
            timer_start_masked(TIMER_MAX_GREEN | TIMER_TICK_AT_START, to_start & FAZGRP[s],
                               MAX_GREEN_SET[timeset]);
        } else {
            // Modes with a maximum control of 2 or more run no maximum greens, so a timer left
            // from an earlier mode is cleared.
            timer_clear_masked(TIMER_MAX_GREEN, FAZGRP[s]);
        }
    }
    // Runs after the loop so that it also sees the maximums started in this tick.
    maximum_stretch(opposing);
    r.max_out_phases = timers_with(TIMER_MAX_GREEN, TIMER_EXPIRED);
}

void extension_timers_tick() {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t row = row_phases();
    const uint32_t held = timers_with(TIMER_EXTENSION, TIMER_HELD);
    const uint32_t kept = pedestrian_words.pelican_vehicle_holds | OPKEEP;
    // A phase whose timer is already held is left out, so a continuing input does not restart its
    // extension every tick.
    const uint32_t start = row & (kept | fr_word(FR_ELO_INPUTS)) & ~held;
    timer_start_packed_masked(TIMER_EXTENSION, start, EXTTME);
    const uint32_t hold = row & (kept | fr_word(FR_ELC_INPUTS));
    timer_set_flags_masked(TIMER_EXTENSION, start & hold, TIMER_HELD | 0x01);
    // Phases held until now whose input has gone or which have lost right of way.
    const uint32_t released = held & ~hold;
    for_each_phase(released,
                   [](int p) { timer_set_flags(TIMER_EXTENSION, static_cast<uint8_t>(p), TIMER_HELD); });
    // extension_word still has the previous tick's value here, so this clears the extensions that
    // were active when their phase began to terminate.
    timer_clear_masked(TIMER_EXTENSION, extension_word & terminating());
    extension_word = lrt_continuous_extensions() | timers_with(TIMER_EXTENSION, TIMER_RUNNING) | hold;
    // Assessor extensions and pedestrian holds are removed from this word only. extension_word
    // keeps them, and revertive_demands_update relies on that one.
    r.extension_held_phases = extension_word & ~(assessor_extensions | pedestrian_hold_phases()) & row;
}

bool line_present(uint8_t line) {
    // The range test comes first because the line number indexes the map.
    return line < NO_LINE && IOA_IOMAP[line] < NO_LINE;
}

// Some assessor serving the stream's phases can be used.
bool speed_assessment_in_use(int s) {
    if (SDSALL == 0) {
        return false;
    }
    const int assessors = CNOASS < PHASE_COUNT ? CNOASS : PHASE_COUNT;
    for (int j = 0; j < assessors; ++j) {
        if ((CPHMAP[j] & FAZGRP[s]) == 0) {
            continue;
        }
        // If FACTAB[25] is 0 or the FLF flag is set, an assessor counts even without lines.
        // Otherwise one of its two lines, 2j and 2j+1, must be present.
        if (FACTAB[25] == 0 || FLFLGS_H[FLF_SDEN] != 0 || line_present(Assessor_Inputs_Map[2 * j]) ||
            line_present(Assessor_Inputs_Map[2 * j + 1])) {
            return true;
        }
    }
    return false;
}

void assessor_demands() {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t row = row_phases();
    for (int s = 0; s <= last_stream(); ++s) {
        uint8_t& state = r.ped_vehicle_state[s];
        const uint8_t v = VFAZ_FOR_STREAM[s];
        // Without its vehicle phase at right of way a stream keeps its last state value; only the
        // speed assessment bit is refreshed for it.
        if (STRTYP[s] != 0 && v < PHASE_COUNT && (row & bit(v)) != 0) {
            uint8_t value = PV_OTHER_MODE;
            if (stream_mode[s] == MODE_PVA) {
                const bool extended = (flag_record[FR_PVA_EXTEND_STREAMS] & bit(s)) != 0 ||
                                      (assessor_extensions & bit(v)) != 0 ||
                                      timer_is(TIMER_MAX_GREEN, v, TIMER_EXPIRED);
                value = extended ? PV_PVA_EXTENDED : PV_PVA;
            }
            if ((pedestrian_words.link_holds & bit(v)) != 0 ||
                (clf_flags_clear() && (pedestrian_words.clf_ped_holds & bit(v)) != 0)) {
                value = PV_LINK_HOLD;
            }
            // The later test wins: a UTC hold replaces a link or CLF hold, and either replaces the
            // value derived from the mode.
            if ((pedestrian_words.utc_pv_holds & bit(v)) != 0) {
                value = PV_UTC_HOLD;
            }
            state = static_cast<uint8_t>((state & SPEED_ASSESSMENT_BIT) | value);
        }
        state = static_cast<uint8_t>((state & PED_STATE_BITS) |
                                     (speed_assessment_in_use(s) ? SPEED_ASSESSMENT_BIT : 0));
    }
}

// The letters of the phases of a mask, "A", "B", ... "A2" for phases 26 on.
void phase_letters(uint32_t mask, char* out, int size) {
    int n = 0;
    // Leaves room for a letter, a '2' and the terminator. Phase 27 comes out as "B2", and letters
    // follow each other without a separator.
    for (int p = 0; p < PHASE_COUNT && n + 3 < size; ++p) {
        if ((mask & bit(p)) == 0) {
            continue;
        }
        out[n++] = static_cast<char>('A' + p % 26);
        if (p >= 26) {
            out[n++] = '2';
        }
    }
    out[n] = '\0';
}

// A stream whose requested phases all belong to the stage at right of way, with no other stage
// pending, would never move: its stuck phases get artificial demands.
void stuck_at_red_check(mode_mask_pair* va) {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t row = row_phases();
    const uint32_t row_st = row_stages();
    const uint32_t quiet = fr_word(FR_MIN_GREEN_PHASES) | r.extension_held_phases;
    for (int s = 0; s < stream_count(); ++s) {
        const uint32_t phases = FAZGRP[s];
        const uint32_t stages = STGGRP[s];
        const uint8_t c = stream_stage_at_row[s];
        uint32_t stuck = 0;
        // Skipped while a phase of the stream is in minimum green or extended, since the stream is
        // then held for a good reason. The range test also protects FZINST[c].
        if (c < STAGE_COUNT && (phases & quiet) == 0) {
            const uint32_t d =
                va[PAIR_REQUEST].phases & phases & ~va[PAIR_PREVENTED].phases & ~rlm_inhibited_phases;
            const uint32_t pending = va[PAIR_REQUEST].stages & stages & ~va[PAIR_PREVENTED].stages &
                                     ~(row_st | rlm_inhibited_stages);
            // Also true when no phase is requested at all, so the kind-10 check below can still
            // find stuck phases.
            if ((d & ~FZINST[c]) == 0 && pending == 0) {
                if ((PEDMOV[s] & PEDMOV_NO_STUCK_REQUESTS) == 0) {
                    // If the stage holds phases 0 and 1, only phase 0 is at right of way and phase
                    // 1 is requested, d is 0b10 and phase 1 is stuck.
                    stuck = d & ~row & FZINST[c];
                }
                // Phases of the stage that the primary holds on a kind-10 step count as stuck too.
                if ((PEDMOV[s] & PEDMOV_NO_STUCK_KIND10) == 0) {
                    stuck |= FZINST[c] & prim_reply_word(P2A_KIND10_PHASES);
                }
            }
        }
        if (stuck != 0) {
            // Logs a phase only when it becomes stuck. Its bit is dropped at the end of the loop
            // once it is free, so a later case is logged again.
            const uint32_t fresh = stuck & ~r.stuck_red_reported;
            if (fresh != 0) {
                char letters[2 * PHASE_COUNT + 1];
                phase_letters(fresh, letters, sizeof letters);
                log_info(CtlrStreamInfo, "Phase %s may be stuck at red; inserting artificial demands...",
                         letters);
            }
            // The artificial demands help only if they point to a phase outside this stage or a
            // stage not at right of way; otherwise FIXVRD supplies the demand.
            const bool artificial_elsewhere =
                (ARTSTG[0] & phases & ~FZINST[c]) != 0 || (ARTSTG[1] & stages & ~row_st) != 0;
            const uint32_t* source = artificial_elsewhere ? ARTSTG : FIXVRD;
            va[PAIR_REQUEST].phases |= source[0] & phases;
            va[PAIR_REQUEST].stages |= source[1] & stages;
        }
        r.stuck_red_reported = (r.stuck_red_reported & ~phases) | stuck;
    }
}

void set_pair(mode_mask_pair& pair, uint32_t phases, uint32_t stages) {
    pair.phases = phases;
    pair.stages = stages;
}

}  // namespace

int phase_requests_timeset() {
    return active_timeset();
}

void phase_requests_tick() {
    phase_requests_ram_T& r = phase_requests_ram;
    // stream_mode still holds the previous 200 ms's modes: mode selection runs after this module.
    r.part_time_streams_prev = 0;
    for (int s = 0; s < CFG_MAX_STREAMS; ++s) {
        if (stream_mode[s] == MODE_PT) {
            r.part_time_streams_prev |= static_cast<uint8_t>(bit(s));
        }
    }
    // The pedestrian steps come first because the demand, maximum and extension steps below read
    // the demand and hold words.
    pelican_phase_masks();
    ped_timers_tick();
    phase_link_tick();
    utc_pv_tick();
    utc_pv_indication_tick();
    update_demand_words();
    update_waiting_demands();
    // Needs the demands updated above and must precede assessor_demands, which reads the expired
    // maximum greens.
    max_green_tick();
    extension_timers_tick();
    assessor_demands();
    link_timers_tick();
    WD200C += 1;
}

// Makes the given phases and stages forget their demands and derived states, in the stored words
// as well as the working ones; otherwise the next tick would rebuild them. Other streams' bits are
// untouched.
void phase_requests_streams_reset(uint32_t phases, uint32_t stages) {
    phase_requests_ram_T& r = phase_requests_ram;
    for (int offset : {FR_LATCHED_DEMANDS, FR_UNLATCHED_DEMANDS, FR_SC_DEMANDS, FR_WAITING_DEMANDS}) {
        fr_set_word(offset, fr_word(offset) & ~phases);
    }
    for (int offset : {FR_LATCHED_STAGE_DEMANDS, FR_UNLATCHED_STAGE_DEMANDS}) {
        fr_set_word(offset, fr_word(offset) & ~stages);
    }
    r.phase_stage_demands[0] &= ~phases;
    r.phase_stage_demands[1] &= ~stages;
    for (uint32_t* word :
         {&r.extension_held_phases, &r.max_out_phases, &r.revertive_extended, &r.revertive_gapped,
          &r.demands_waiting_row, &r.max_stretched_phases, &r.opposing_demand_phases,
          &r.stretch_candidates_prev, &r.primary_waiting_demands}) {
        *word &= ~phases;
    }
}

void phase_requests_init() {
    phase_requests_ram.stuck_red_reported = 0;
    phase_requests_ram.opposing_demand_phases = 0;
}

void revertive_demands_update() {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t ending = terminating();
    // A phase that ends while still extended or with its ELO input active has left traffic behind,
    // so the phases in its REVFAZ are demanded. The rest count as gapped out and demand nothing.
    r.revertive_extended = (fr_word(FR_ELO_INPUTS) | extension_word) & ending;
    r.revertive_gapped = ending & ~r.revertive_extended;
    uint32_t revertive = 0;
    for_each_phase(r.revertive_extended, [&](int p) { revertive |= REVFAZ[p]; });
    // Stored as latched, so the demand outlives the termination and is picked up by the next tick.
    fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | revertive);
}

void window_timers_tick() {
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t max_running = timers_with(TIMER_MAX_GREEN, TIMER_RUNNING);
    for (int s = 0; s <= last_stream(); ++s) {
        if ((streams_startup_complete & bit(s)) == 0) {
            continue;
        }
        const uint8_t index = static_cast<uint8_t>(s);
        const uint8_t stage = stream_stage_at_row[s];
        // A previous value above 32 was no stage, so leaving it does not count as a change and
        // opens no window.
        if (stage != prev_stream_stage_at_row[s] && prev_stream_stage_at_row[s] <= STAGE_COUNT) {
            timer_clear(TIMER_WINDOW, index);
            r.window_phases |= FAZGRP[s];
        }
        // An expired timer closes the window and also blocks the start below, so each window is
        // timed once until the next stage change clears the timer.
        if (timer_is(TIMER_WINDOW, s, TIMER_EXPIRED)) {
            r.window_phases &= ~FAZGRP[s];
        } else if (stage < ROW_NOT_RUNNING &&
                   ((max_running & FAZGRP[s]) != 0 || max_ctrl_for_mode(stream_mode[s]) != 0) &&
                   !timer_is(TIMER_WINDOW, s, TIMER_RUNNING)) {
            const uint8_t current = stream_current_stage[s];
            timer_start(TIMER_WINDOW, index, current < STAGE_COUNT ? WINTME[current] : 0);
        }
    }
}

uint32_t opposing_demand_phases() {
    return phase_requests_ram.opposing_demand_phases;
}

uint8_t va_mode_entry() {
    phase_requests_ram_T& r = phase_requests_ram;
    mode_mask_pair* va = mode_masks[MODE_VA];
    const uint32_t holds = pedestrian_hold_phases();
    set_pair(va[PAIR_REQUEST], r.phase_stage_demands[0], r.phase_stage_demands[1]);
    // Copied before artificial demands are added, so the demand pair shows real demands while the
    // request pair may hold more.
    va[PAIR_DEMAND] = va[PAIR_REQUEST];
    set_pair(va[PAIR_HOLD], r.extension_held_phases, 0);
    set_pair(va[PAIR_TERMINATION], r.max_out_phases, 0);
    // The stage word of the MTC deletions lies 4 bytes after the phase word.
    set_pair(va[PAIR_PREVENTED], r.prevent_copy[0] | fr_word(FR_MTC_DELETED),
             r.prevent_copy[1] | fr_word(FR_MTC_DELETED + 4));
    or_mode_flags(MODE_VA);

    // Artificial demands keep a stream without any demand cycling to its artificial stages.
    for (int s = 0; s <= last_stream(); ++s) {
        const uint32_t phases = FAZGRP[s];
        const uint32_t stages = STGGRP[s];
        if ((va[PAIR_REQUEST].phases & phases) != 0 || (va[PAIR_HOLD].phases & phases) != 0 ||
            (va[PAIR_REQUEST].stages & stages) != 0) {
            continue;
        }
        // A held pedestrian stream is sent to the stages containing its vehicle phase instead of
        // its artificial demands, which could call the phases being held.
        if (STRTYP[s] != 0 && (holds & phases) != 0) {
            const uint32_t v = bit(VFAZ_FOR_STREAM[s]);
            const int stage_count = NUMSTG < STAGE_COUNT ? NUMSTG : STAGE_COUNT;
            for (int c = 0; c < stage_count; ++c) {
                if ((FZINST[c] & v) != 0) {
                    va[PAIR_REQUEST].stages |= bit(c);
                }
            }
        } else {
            va[PAIR_REQUEST].phases |= phases & ARTSTG[0];
            va[PAIR_REQUEST].stages |= stages & ARTSTG[1];
        }
    }
    // Runs last, because it judges the finished requests, artificial ones included, and may add to
    // them.
    stuck_at_red_check(va);
    return MODE_VA;
}

uint8_t pva_mode_entry() {
    // PVA reuses the full VA result, so this call also rewrites the VA masks, sets the VA mode
    // flags and may log stuck phases.
    va_mode_entry();
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        mode_masks[MODE_PVA][n] = mode_masks[MODE_VA][n];
    }
    or_mode_flags(MODE_PVA);
    return MODE_PVA;
}

uint8_t fvp_mode_entry(uint8_t stream) {
    if (stream >= CFG_MAX_STREAMS) {
        return 0;
    }
    phase_requests_ram_T& r = phase_requests_ram;
    mode_mask_pair* fvp = mode_masks[MODE_FVP];
    const uint32_t demands_ph = r.phase_stage_demands[0];
    const uint32_t demands_st = r.phase_stage_demands[1];
    // The stream's old phase requests are replaced by a standing request for its vehicle phase.
    // The demands are added for all streams, and the demand pair below leaves the standing request
    // out.
    set_pair(fvp[PAIR_REQUEST],
             (fvp[PAIR_REQUEST].phases & ~FAZGRP[stream]) | bit(VFAZ_FOR_STREAM[stream]) | demands_ph,
             demands_st);
    set_pair(fvp[PAIR_DEMAND], demands_ph, demands_st);
    // The vehicle phase is held only while its stream maximum runs; after expiry a demand can end
    // it.
    set_pair(fvp[PAIR_HOLD], row_phases() & r.pelican_vehicle_max, 0);
    set_pair(fvp[PAIR_TERMINATION], 0, 0);
    set_pair(fvp[PAIR_PREVENTED], r.prevent_copy[0], r.prevent_copy[1]);
    or_mode_flags(MODE_FVP);
    return MODE_FVP;
}

uint8_t part_time_mode_entry(uint8_t stream, uint8_t pre_check) {
    if (stream >= CFG_MAX_STREAMS) {
        return 0;
    }
    phase_requests_ram_T& r = phase_requests_ram;
    const uint32_t stream_bit = bit(stream);
    uint8_t stage = 0;
    // With pre_check set, the reserve state decides and the part-time request and start-up inhibit
    // are not consulted.
    if (pre_check != 0) {
        if (reserve_state_forced() == 0) {
            return 0;
        }
        stage = (ReserveCfg[1] & stream_bit) != 0 && PTSWST[stream] < STAGE_COUNT
                    ? PTSWST[stream]
                    : stream_current_stage[stream];
    } else {
        const bool requested = (flag_record[FR_PART_TIME_REQUEST] & stream_bit) != 0;
        // A stream that was part-time in the previous 200 ms may stay so even if the inhibit timer
        // is not expired.
        const bool inhibit_over =
            timer_is(TIMER_STARTUP_INHIBIT, 0, TIMER_EXPIRED) || (r.part_time_streams_prev & stream_bit) != 0;
        if (!requested || !inhibit_over) {
            return 0;
        }
        stage = PTSWST[stream];
    }
    mode_mask_pair* pt = mode_masks[MODE_PT];
    // Only this stream's stages are replaced, so requests placed for other part-time streams
    // remain.
    set_pair(pt[PAIR_REQUEST], 0, (pt[PAIR_REQUEST].stages & ~STGGRP[stream]) | bit(stage));
    set_pair(pt[PAIR_DEMAND], 0, 0);
    set_pair(pt[PAIR_HOLD], 0, 0);
    set_pair(pt[PAIR_TERMINATION], 0, 0);
    set_pair(pt[PAIR_PREVENTED], r.prevent_copy[0] | fr_word(FR_MTC_DELETED),
             r.prevent_copy[1] | fr_word(FR_MTC_DELETED + 4));
    or_mode_flags(MODE_PT);
    return MODE_PT;
}

uint8_t startup_mode_entry(uint8_t stream) {
    if (stream >= CFG_MAX_STREAMS || (streams_startup_complete & bit(stream)) != 0) {
        return 0;
    }
    // The start-up demands go into the latched words, not into this mode's masks, which are
    // cleared. They therefore remain for the modes that follow until served.
    fr_set_word(FR_LATCHED_STAGE_DEMANDS, fr_word(FR_LATCHED_STAGE_DEMANDS) | (STGGRP[stream] & FIXVRD[1]));
    fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | (FAZGRP[stream] & FIXVRD[0]));
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        set_pair(mode_masks[MODE_SUP][n], 0, 0);
    }
    // One timer at index 0 serves all streams, so each stream's start-up entry starts it again
    // with its own period.
    timer_start(TIMER_STARTUP_INHIBIT, 0, PTINHB[stream]);
    or_mode_flags(MODE_SUP);
    return MODE_SUP;
}
