/*
 * Turns the detectors and call inputs of up to eight bus and emergency priority units into
 * demands, extensions and extra green for phases. Each 200 ms, priority_units_tick judges the
 * detectors, moves every unit between demanding and extending as its phases lose or gain right of
 * way, and publishes the resulting phases, streams and panel lamps. Mode selection then asks
 * priority_mode_entry for masks, which are the vehicle-actuated ones altered by those unit states.
 * The passes share priority_units_ram and depend on their order in the tick. A detector fault
 * stops a unit taking new demands or renewing its extension.
 */
#include "ConApp/Traffic/priority_units.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/phase_requests.h"

// All zero is a valid start: a last_stage of 0 means no stage seen yet, and a fault_state of 0
// means healthy.
priority_units_ram_T priority_units_ram{};
// Both phase words are rebuilt from zero by unit_outputs, so a phase stays in them only while a
// unit demands or extends it.
uint32_t ev_phases{};
uint32_t pri_phases{};
uint8_t priority_utc_streams{};

namespace {

constexpr int FLF_PDFM = 18;           // priority detector fault
constexpr int PVINBT_ENTRY_BYTES = 4;  // {mask, spare, u16 flag-record offset} per unit
constexpr int TIMESETS = 4;            // per-unit items hold one value per timeset
// Five ticks of 200 ms; the call delays and detector gaps count down once per tick and depend on
// this rate.
constexpr uint16_t TICKS_PER_SECOND = 5;
constexpr uint16_t MONITOR_TICKS_PER_UNIT = 50;  // MONTIM counts in 10 s

// Joins four bytes low byte first, whatever their alignment: 01 02 00 00 gives 0x0201, phases 0
// and 9.
uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The result is one byte, so the unit must be 0 to 7; loops bounded by unit_count keep to that.
uint8_t unit_bit(int unit) {
    return static_cast<uint8_t>(1u << unit);
}

// Units below NUMPRI, at most eight.
int unit_count() {
    return NUMPRI < PRIORITY_UNIT_COUNT ? NUMPRI : PRIORITY_UNIT_COUNT;
}

// Units are numbered with the buses first: with NUMBUS 3, units 0 to 2 are bus units and the rest
// emergency units.
bool is_bus_unit(int unit) {
    return unit < NUMBUS;
}

// The timeset of the per-unit items: bits 0/4 give 1, 1/5 give 2, 2/6 give 3, else 0; bit 0/4 is
// tested last and so wins.
int timeset() {
    const uint8_t active = flag_record[FR_TIMESET_ACTIVE];
    int ts = 0;
    if ((active & 0x44) != 0) {
        ts = 3;
    }
    if ((active & 0x22) != 0) {
        ts = 2;
    }
    if ((active & 0x11) != 0) {
        ts = 1;
    }
    return ts;
}

// A unit's call input: the logical input line PRIORD names (an input port bit); none beyond the
// last line.
bool call_input(int unit) {
    const int line = PRIORD[unit];
    if (line >= FR_PORT_VIEW_SIZE * 8) {
        return false;
    }
    return (flag_record[FR_PORT_ACTIVE_BITS + line / 8] & (1u << (line % 8))) != 0;
}

// Call delays: a called unit shows its ENG 170 bit after PRIDL1 seconds and its flag-record byte
// 320 bit after PRIDL2 more; a unit is not called while an associated unit (PRIASS) calls.
void call_delays() {
    priority_units_ram_T& r = priority_units_ram;
    uint8_t calling = 0;
    // All calls are gathered before any is judged, so the association test below doesn't depend on
    // unit order. Two units associated with each other that start calling in the same tick block
    // each other until one stops.
    for (int u = 0; u < unit_count(); ++u) {
        if (call_input(u)) {
            calling |= unit_bit(u);
        }
    }
    uint8_t& second_outputs = flag_record[FR_PRIORITY_SECOND_DELAY];
    for (int u = 0; u < unit_count(); ++u) {
        const uint8_t b = unit_bit(u);
        if ((calling & b) == 0) {
            r.called_units &= static_cast<uint8_t>(~b);
            r.first_delay_outputs &= static_cast<uint8_t>(~b);
            second_outputs &= static_cast<uint8_t>(~b);
            // Delays are reloaded while the unit is idle. With PRIDL1 zero the countdown below
            // never reaches its end step, so the second delay has to be loaded here.
            r.first_delay[u] = static_cast<uint16_t>(PRIDL1[u] * TICKS_PER_SECOND);
            if (r.first_delay[u] == 0) {
                r.second_delay[u] = static_cast<uint16_t>(PRIDL2[u] * TICKS_PER_SECOND);
            }
            continue;
        }
        // Once set, the called bit stays until the unit's own call ends; an associated unit that
        // starts calling later doesn't remove it.
        if ((calling & PRIASS[u] & static_cast<uint8_t>(~b)) == 0) {
            r.called_units |= b;
        }
        // The first delay runs even while an associated unit blocks the call. PRIDL1 of 2 loads
        // 10, which reaches zero on the tenth calling tick.
        if (r.first_delay[u] != 0 && --r.first_delay[u] == 0) {
            r.second_delay[u] = static_cast<uint16_t>(PRIDL2[u] * TICKS_PER_SECOND);
        }
        if (r.first_delay[u] != 0 || (r.called_units & b) == 0) {
            continue;
        }
        r.first_delay_outputs |= b;
        // The second delay starts counting in the tick that sets the first output, so PRIDL2 of 0
        // sets both outputs together.
        if (r.second_delay[u] != 0) {
            --r.second_delay[u];
        }
        if (r.second_delay[u] == 0) {
            second_outputs |= b;
        }
    }
}

// The phases of the stages a stream passed over going from stage `from` to stage `to`: counting up
// from `from` + 1 through the stream's stages, wrapping from its last stage to its first.
uint32_t skipped_phases(int stream, int from, int to) {
    uint32_t phases = 0;
    const uint32_t stages = STGGRP[stream];
    int k = from;
    for (int n = 0; n < 32; ++n) {
        k = (k + 1) % 32;
        if (k == to) {
            break;
        }
        if ((stages & (1u << k)) != 0 && k < NUMSTG) {
            phases |= FZINST[k];
        }
    }
    return phases & ~FZINST[to];
}

// Skipped-stage compensation: a bus unit that takes its stream past stages notes their demanded
// phases, which get extra green when its own phases are served.
void skipped_stage_compensation() {
    priority_units_ram_T& r = priority_units_ram;
    const uint32_t demanded = phase_requests_ram.phase_stage_demands[0];
    for (int s = 0; s < NUMGRP && s < STREAM_COUNT; ++s) {
        const uint8_t stage = stream_stage_at_row[s];
        // Without a valid stage the last one is kept, so a change is measured from the last real
        // stage to the next.
        if (stage >= NUMSTG || stage >= 32) {
            continue;
        }
        // Stored as stage + 1, so 0 can mean none; the first stage seen gives -1 and notes
        // nothing. The store comes before the mode test, so stage changes made in other modes are
        // followed too.
        const int previous = r.last_stage[s] - 1;
        r.last_stage[s] = static_cast<uint8_t>(stage + 1);
        if (previous < 0 || previous == stage || stream_mode[s] != MODE_PRI) {
            continue;
        }
        const uint32_t noted = skipped_phases(s, previous, stage);
        for (int u = 0; u < unit_count() && is_bus_unit(u); ++u) {
            if (r.demanding[u] != 0 && (PHZPRI[u] & FAZGRP[s]) != 0) {
                // Phases of the stream that were cut off while still extended are noted as well,
                // even if no skipped stage contains them.
                r.compensation_phases[u] |=
                    (noted & demanded) | (FAZGRP[s] & phase_requests_ram.revertive_extended);
            }
        }
    }
}

bool detector_input(int unit) {
    const uint8_t* e = PVINBT + unit * PVINBT_ENTRY_BYTES;
    const uint16_t offset = static_cast<uint16_t>(e[2] | e[3] << 8);
    return fr_bit(offset, e[0]);
}

// State 1 marks a new fault and restarts the count of vehicles towards recovery. Only bus units
// raise the fault flag.
void set_fault(int unit) {
    priority_units_ram_T& r = priority_units_ram;
    r.fault_state[unit] = 1;
    if (is_bus_unit(unit)) {
        r.faulty_bus_units |= unit_bit(unit);
        FLFLGS[FLF_PDFM] = 255;
    }
}

// A stuck detector (present for MONTIM x 10 s) is a fault; a bus unit's fault clears after
// INPRES good vehicles (at once with 1 or 255), an emergency unit's when its detector clears.
void detector_monitoring() {
    priority_units_ram_T& r = priority_units_ram;
    for (int u = 0; u < unit_count(); ++u) {
        bool vehicle_ended = false;
        if (detector_input(u)) {
            r.present[u] = 255;
            // The gap is reloaded while the detector is on, so a dropout shorter than EVGPTM
            // seconds neither ends the vehicle nor restarts the stuck timing.
            r.gap_count[u] = static_cast<uint16_t>(EVGPTM[u] * TICKS_PER_SECOND);
            if (r.monitor_armed[u] == 0) {
                r.monitor_armed[u] = 1;
                // One is added because the countdown below already runs in this tick: MONTIM 3
                // loads 151, and the fault comes 150 ticks, or 30 s, after this one.
                r.monitor[u] = static_cast<uint16_t>(MONTIM[u] * MONITOR_TICKS_PER_UNIT + 1);
            }
        } else {
            // With no gap time the vehicle ends on the first clear tick, which only the old value
            // of present can show, so present is cleared afterwards.
            if (r.gap_count[u] == 0) {
                vehicle_ended = r.present[u] != 0;
            } else if (--r.gap_count[u] == 0) {
                vehicle_ended = true;
            }
            r.present[u] = 0;
            if (r.gap_count[u] == 0) {
                r.monitor[u] = static_cast<uint16_t>(MONTIM[u] * MONITOR_TICKS_PER_UNIT);
                r.monitor_armed[u] = 0;
                if (!is_bus_unit(u)) {
                    r.fault_state[u] = 0;
                }
            }
        }
        if (r.monitor_armed[u] != 0 && r.monitor[u] != 0 && --r.monitor[u] == 0) {
            set_fault(u);
        }
        // The state becomes 1 plus the vehicle ends since the fault, stopping at 255. The end of
        // the stuck presence itself counts as the first.
        if (vehicle_ended && r.fault_state[u] >= 1 && r.fault_state[u] <= 254) {
            r.fault_state[u] += 1;
        }
    }
}

void fault_reporting() {
    priority_units_ram_T& r = priority_units_ram;
    for (int u = 0; u < unit_count() && is_bus_unit(u); ++u) {
        // The monitor stays at zero until the detector has cleared, so a fault is not removed
        // while its cause persists, even on request.
        if (r.fault_state[u] == 0 || r.monitor[u] == 0) {
            continue;
        }
        const uint8_t needed = INPRES[u];
        // INPRES 3 needs state 4, which is three vehicle ends. With INPRES 0 only a reset request
        // clears the fault.
        if (r.fault_reset_requested != 0 || needed == 1 || needed == 255 ||
            (needed != 0 && needed < r.fault_state[u])) {
            r.fault_state[u] = 0;
            r.faulty_bus_units &= static_cast<uint8_t>(~unit_bit(u));
        }
    }
    // A request lasts for one pass; a unit still stuck in that pass keeps its fault.
    r.fault_reset_requested = 0;
    if (r.faulty_bus_units == 0) {
        FLFLGS[FLF_PDFM] = 0;
    }
}

// Units inhibited by the running inhibit timers of other units (INHUNT).
uint8_t inhibited_units() {
    uint8_t units = 0;
    for (int u = 0; u < unit_count(); ++u) {
        if ((timer_flag_mask(TIMER_PRIORITY_INHIBIT, 1u << u, TIMER_RUNNING) & (1u << u)) != 0) {
            units |= INHUNT[u];
        }
    }
    return units;
}

// Off right of way a unit collects demands; on gaining it, the demands are dropped and skipped
// phases are credited; while holding it, the detector extends. The unit's phases are treated as a
// group: one of them at right of way is enough.
void unit_demands() {
    priority_units_ram_T& r = priority_units_ram;
    const int ts = timeset();
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    const uint32_t gained = row & ~fr_word(FR_PREV_PHASES_AT_ROW);
    const uint32_t ending = fr_word(FR_TERMINATING_PHASES);
    const uint8_t inhibited = inhibited_units();
    for (int u = 0; u < unit_count(); ++u) {
        const uint32_t p = PHZPRI[u];
        const int e = TIMESETS * u + ts;
        const uint8_t index = static_cast<uint8_t>(u);
        const bool healthy = r.fault_state[u] == 0;
        if ((row & p) == 0) {
            if ((ending & p) != 0) {
                // A unit cut off while still extending asks for its phases again. Taken as a
                // latched demand, it also starts the inhibit of other units once a bus unit is
                // served; taken as a revertive one, it doesn't.
                if (r.extending[u] != 0) {
                    if (DEMENA[e] != 0 && REVENA[e] != 0) {
                        (REVINH[e] != 0 ? r.latched[u] : r.revertive[u]) = 255;
                        fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | p);
                    }
                }
                r.extending[u] = 0;
                timer_clear(TIMER_PRIORITY_EXTENSION, index);
                // Clearing the maximum timer also removes its expired flag, so the next green can
                // have a fresh maximum.
                timer_clear(TIMER_PRIORITY_MAXIMUM, index);
            }
            if (DEMENA[e] != 0 && healthy && r.present[u] != 0) {
                r.latched[u] = 255;
            }
            // An inhibited unit keeps its former demanding value. Its latch is still set above, so
            // a vehicle seen meanwhile becomes a demand when the inhibit ends.
            if ((inhibited & unit_bit(u)) == 0) {
                r.demanding[u] = r.revertive[u] | r.latched[u];
                if (r.latched[u] != 0 && is_bus_unit(u)) {
                    r.inhibit_after[u] = 1;
                }
            }
            continue;
        }
        if ((gained & p) != 0) {
            timer_clear(TIMER_PRIORITY_INHIBIT, index);
            r.latched[u] = 0;
            r.revertive[u] = 0;
            r.demanding[u] = 0;
            // Copied first, because the loop over all units below also clears this unit's own
            // word.
            const uint32_t skipped = r.compensation_phases[u];
            // Here p is a phase number and hides the phase mask p. Each phase has 32 values, four
            // timesets for each of eight units: phase 2, unit 1, timeset 3 is index 71. The
            // longest time wins.
            for (int p = 0; p < 32 && p < NUMFAZ; ++p) {
                if ((skipped & (1u << p)) != 0) {
                    const uint8_t seconds = FZCOMP[32 * p + TIMESETS * u + ts];
                    if (seconds > r.compensation_seconds[p]) {
                        r.compensation_seconds[p] = seconds;
                    }
                }
            }
            // The same phases are removed from every unit's notes, so one skip is not credited
            // again when another unit is served.
            for (uint32_t& other : r.compensation_phases) {
                other &= ~skipped;
            }
            if (r.inhibit_after[u] != 0) {
                timer_start(TIMER_PRIORITY_INHIBIT | TIMER_TICK_AT_START, index, INHTIM[e]);
            }
            r.inhibit_after[u] = 0;
            r.compensation_phases[u] = 0;
        }
        // Each tick with a vehicle restarts the extension, so it runs on from the last detection.
        // A faulty detector can't renew it, and a running extension simply ends.
        if (r.present[u] != 0 && healthy) {
            timer_start_packed(TIMER_PRIORITY_EXTENSION | TIMER_TICK_AT_START, index, EXTTIM[e]);
            r.extending[u] = 255;
        } else {
            const bool running =
                (timer_flag_mask(TIMER_PRIORITY_EXTENSION, 1u << u, TIMER_RUNNING) & (1u << u)) != 0;
            r.extending[u] = running ? 255 : 0;
        }
    }
}

void unit_outputs() {
    priority_units_ram_T& r = priority_units_ram;
    r.active_units = 0;
    r.present_units = 0;
    pri_phases = 0;
    ev_phases = 0;
    for (int u = 0; u < unit_count(); ++u) {
        if (r.present[u] != 0) {
            r.present_units |= unit_bit(u);
        }
        if (r.demanding[u] == 0 && r.extending[u] == 0) {
            continue;
        }
        r.active_units |= unit_bit(u);
        (is_bus_unit(u) ? pri_phases : ev_phases) |= PHZPRI[u];
    }
    // Lamp i lights when a unit in byte i of MPIMSK has its detector on: lamp 2 uses bits 16 to
    // 23. A zero mask means no lamp.
    for (int i = 0; i < 4; ++i) {
        const uint8_t mask = PVINDI[2 * i];
        const uint8_t offset = PVINDI[2 * i + 1];
        if (mask == 0 || offset >= sizeof panel_indications) {
            continue;
        }
        const bool lit = (r.present_units & static_cast<uint8_t>(MPIMSK >> (8 * i))) != 0;
        panel_indications[offset] =
            static_cast<uint8_t>(lit ? panel_indications[offset] | mask : panel_indications[offset] & ~mask);
    }
    priority_utc_streams = 0;
    for (int s = 0; s < NUMGRP && s < 8; ++s) {
        if (PRIUTC[0] != 0 && (stream_mode[s] == MODE_EV || stream_mode[s] == MODE_PRI)) {
            priority_utc_streams |= static_cast<uint8_t>(1u << s);
        }
    }
}

}  // namespace

void priority_units_fault_reset_request() {
    priority_units_ram.fault_reset_requested = 1;
}

// Gives a phase its extra green at the moment its maximum-green timer stops, if it is at right of
// way and still extended. In the tick this runs before unit_demands, so it sees the extending
// states of the tick before.
void phase_compensation_tick() {
    priority_units_ram_T& r = priority_units_ram;
    const uint32_t running = timer_flag_mask(TIMER_COMPENSATION, 0xFFFFFFFFu, TIMER_RUNNING);
    const uint32_t expired = timer_flag_mask(TIMER_COMPENSATION, 0xFFFFFFFFu, TIMER_EXPIRED);
    const uint32_t max_running = timer_flag_mask(TIMER_MAX_GREEN, 0xFFFFFFFFu, TIMER_RUNNING);
    // Set for one tick only, when a timer that ran last time no longer runs.
    const uint32_t max_stopped = r.max_green_running_prev & ~max_running;
    r.max_green_running_prev = max_running;
    uint32_t extended = extension_word;
    for (int u = 0; u < unit_count(); ++u) {
        if (r.extending[u] != 0) {
            extended |= PHZPRI[u];
        }
    }
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    // The credit is dropped once its timer has expired or the phase gapped out, so it is not given
    // twice or kept for a later green.
    const uint32_t lose = expired | phase_requests_ram.revertive_gapped;
    for (int p = 0; p < 32 && p < NUMFAZ; ++p) {
        const uint32_t b = 1u << p;
        if ((lose & b) != 0) {
            r.compensation_seconds[p] = 0;
        }
        if ((row & extended & max_stopped & b) == 0 || (running & b) != 0 || r.compensation_seconds[p] == 0) {
            continue;
        }
        timer_start(TIMER_COMPENSATION | TIMER_TICK_AT_START, static_cast<uint8_t>(p),
                    r.compensation_seconds[p]);
        if (lrt_unit_count() != 0) {
            char letters[40];
            log_info(CtlrLRT, "Phase %s compensated with an extra %d seconds", phase_letter_text(letters, p),
                     r.compensation_seconds[p]);
        }
    }
    // The running flags are read again so that timers started in the loop count too; their phases
    // are not treated as maxed out until the extra green ends.
    phase_requests_ram.max_out_phases &= ~timer_flag_mask(TIMER_COMPENSATION, 0xFFFFFFFFu, TIMER_RUNNING);
    timer_clear_masked(TIMER_COMPENSATION, fr_word(FR_TERMINATING_PHASES));
}

// Skipped phases must be noted before unit_demands, which clears demanding and uses up the notes
// when a unit's phases gain right of way. Detectors come before demands so that presence and
// faults are current. A fault cleared at the end takes effect on demands in the next tick.
void priority_units_tick() {
    // Counted before the early return, so it advances even with no units configured.
    WD200C += 1;
    if (unit_count() == 0) {
        if (lrt_unit_count() != 0) {
            phase_compensation_tick();
        }
        return;
    }
    call_delays();
    phase_compensation_tick();
    skipped_stage_compensation();
    detector_monitoring();
    unit_demands();
    unit_outputs();
    fault_reporting();
}

// Builds the masks from the VA ones, so where no unit demands or extends the mode acts as VA.
// Emergency mode takes units NUMBUS to LSTEV, priority mode 0 to LSTBUS, both cut at the unit
// count.
uint8_t priority_mode_entry(uint8_t mode) {
    if (mode != MODE_EV && mode != MODE_PRI) {
        return 0;
    }
    priority_units_ram_T& r = priority_units_ram;
    // Called for the VA masks it writes, which the loop below copies; it must run first.
    va_mode_entry();
    mode_mask_pair* m = mode_masks[mode];
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        m[n] = mode_masks[MODE_VA][n];
    }
    const int first = mode == MODE_EV ? NUMBUS : 0;
    const int last = mode == MODE_EV ? LSTEV : LSTBUS;
    const int end = last + 1 < unit_count() ? last + 1 : unit_count();
    const int ts = timeset();
    uint32_t phases = 0;
    for (int u = first; u < end; ++u) {
        if (r.demanding[u] != 0) {
            const uint32_t allowed = u32_at(PDMDOK + 4 * u);
            const uint32_t forced = u32_at(FORCDM + 4 * u);
            // Other phases pass only if demanded or forced, and allowed: demanded 0110, forced
            // 1000, allowed 1010 and own phase 0001 give 1011.
            phases |= ((forced | phase_requests_ram.phase_stage_demands[0]) & allowed) | PHZPRI[u];
        }
    }
    if (phases != 0) {
        m[PAIR_REQUEST] = {phases, 0};
        m[PAIR_DEMAND] = {phases, 0};
        // VA extensions would keep other phases green against the priority demand; the loop below
        // puts back only the phases of extending units.
        m[PAIR_HOLD] = {0, 0};
    }
    for (int u = first; u < end; ++u) {
        if (r.extending[u] == 0) {
            continue;
        }
        const uint32_t p = PHZPRI[u];
        const uint8_t index = static_cast<uint8_t>(u);
        m[PAIR_HOLD].phases |= p;
        // The priority maximum starts only once something would terminate the phase, so green that
        // nobody contests doesn't use it up.
        if ((m[PAIR_TERMINATION].phases & p) == 0) {
            continue;
        }
        const uint32_t flags =
            timer_flag_mask(TIMER_PRIORITY_MAXIMUM, 1u << u, TIMER_RUNNING | TIMER_EXPIRED);
        // An expired timer is not restarted, so the termination then stands until unit_demands
        // clears the timer.
        if ((flags & (1u << u)) == 0) {
            timer_start(TIMER_PRIORITY_MAXIMUM | TIMER_TICK_AT_START, index, MAXTIM[TIMESETS * u + ts]);
        }
        if ((timer_flag_mask(TIMER_PRIORITY_MAXIMUM, 1u << u, TIMER_RUNNING) & (1u << u)) != 0) {
            m[PAIR_TERMINATION].phases &= ~p;
        }
    }
    flag_record[FR_MODE_FLAG_BYTES] |= MODIGR[mode];
    flag_record[FR_MODE_FLAG_BYTES + 1] |= MODIGR[mode];
    return mode;
}

// Relies on active_units from the last unit_outputs pass; an out-of-range unit or stream gives
// false.
bool priority_unit_on_stream(int unit, int stream) {
    if (unit < 0 || unit >= unit_count() || stream < 0 || stream >= NUMGRP || stream >= 8) {
        return false;
    }
    return (priority_units_ram.active_units & unit_bit(unit)) != 0 && (PHZPRI[unit] & FAZGRP[stream]) != 0;
}
