/*
 * Works out which phases are held and demanded on streams that pair a vehicle phase with a
 * pedestrian phase. The link and the UTC PV input each drive a timer sequence that moves a hold
 * between the two phases, and pedestrian_hold_phases merges the results with the CLF holds.
 * link_timers_tick steps the timers in pedestrian_ram, and the link and PV ticks act on their
 * expired flags. The PV tick also changes link holds, so its effect on them lasts until the next
 * link tick. Push buttons take a separate path through a latch and a delay timer to
 * puffin_demands.
 */
#include "ConApp/Traffic/pedestrian_streams.h"

#include <initializer_list>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"

pedestrian_words_T pedestrian_words{};
pedestrian_ram_T pedestrian_ram{};
uint8_t link_fault_streams = 0;

namespace {

constexpr int PHASES = 32;
constexpr int STREAMS = 8;
constexpr uint8_t NO_PHASE = 32;
constexpr uint32_t ALL = 0xFFFFFFFFu;
constexpr int FLF_LINK = 53;
constexpr uint8_t LINK_FAULT_STATUS_BIT = 0x10;
constexpr uint8_t STAGE_MOVING = 32;  // a stage at right of way above this: the stream is moving

// PELCND bits of a pedestrian stream.
constexpr uint8_t PELCND_VEHICLE_EXTEND = 0x04;
constexpr uint8_t PELCND_PED_DEMAND = 0x08;

// The link input byte (written by the I/O card system's link filter).
constexpr uint8_t LINK_INVALID = 0x80;
constexpr uint8_t LINK_ACTIVE_BIT = 0x04;
constexpr uint8_t EDGE_INACTIVE = 1;
constexpr uint8_t EDGE_ACTIVE = 2;

// LKMALL byte 0.
constexpr uint8_t LKM_KEEP_HOLD_ON_EXPIRY = 0x01;
constexpr uint8_t LKM_ON_ONLY_WHEN_DEMANDED = 0x02;

// ENG 185: byte 1 the UTC PV panel indicator, byte 2 the panel's link-disable switch.
constexpr int MPA_UTC_PV = 1;
constexpr int MPA_LINK_DISABLE = 2;
constexpr uint8_t MPA_NOT_CONFIGURED = 128;

// Link timers: a seconds timer counts 5 ticks per unit, a minutes timer every tenth tick 30 steps.
constexpr uint8_t SUB_COUNT_MASK = 0x1F;
constexpr uint8_t SECONDS_RELOAD = 4;
constexpr uint8_t MINUTES_RELOAD = 29;
constexpr uint8_t MINUTES_PRESCALE = 10;

// Phase numbers of 32 or more give an empty mask instead of an undefined shift, so join and leave
// do nothing for an unused phase.
uint32_t bit(int n) {
    return n >= 0 && n < PHASES ? 1u << n : 0;
}

int last_stream() {
    return LSTGRP < STREAMS ? LSTGRP : STREAMS - 1;
}

int phase_count() {
    return NUMFAZ < PHASES ? NUMFAZ : PHASES;
}

uint32_t row_phases() {
    return fr_word(FR_PHASES_AT_ROW);
}

bool timer_is(uint8_t type, int index, uint8_t flags) {
    return ((timer_flag_mask(type, ALL, flags) >> index) & 1u) != 0;
}

void join(uint32_t& word, uint8_t phase) {
    word |= bit(phase);
}

void leave(uint32_t& word, uint8_t phase) {
    word &= ~bit(phase);
}

// The link timers of this module.
void link_start(int s, ped_link_timer t, uint8_t count) {
    // The whole flag byte is replaced, which drops an earlier expired mark and sets the sub-count
    // to zero, so the first timer step counts a unit down at once.
    pedestrian_ram.timer_flags[s][t] = LINK_TIMER_RUNNING;
    pedestrian_ram.timer_counts[s][t] = count;
}

void link_stop(int s, ped_link_timer t) {
    pedestrian_ram.timer_flags[s][t] = 0;
    pedestrian_ram.timer_counts[s][t] = 0;
}

bool link_running(int s, ped_link_timer t) {
    return (pedestrian_ram.timer_flags[s][t] & LINK_TIMER_RUNNING) != 0;
}

bool link_expired(int s, ped_link_timer t) {
    return (pedestrian_ram.timer_flags[s][t] & LINK_TIMER_EXPIRED) != 0;
}

// The low five flag bits are a sub-count. With count 2 and reload 4, step 1 makes the count 1 and
// the sub-count 4, steps 2 to 5 run the sub-count out, step 6 makes the count 0, and step 10
// expires: five steps per unit. A count of 0 expires on the first step.
void link_timer_step(int s, ped_link_timer t, uint8_t reload) {
    uint8_t& flags = pedestrian_ram.timer_flags[s][t];
    uint8_t& count = pedestrian_ram.timer_counts[s][t];
    if ((flags & LINK_TIMER_RUNNING) == 0) {
        return;
    }
    const uint8_t sub = flags & SUB_COUNT_MASK;
    if (sub != 0) {
        flags = static_cast<uint8_t>((flags & ~SUB_COUNT_MASK) | (sub - 1));
        if (count == 0 && sub == 1) {
            flags = LINK_TIMER_EXPIRED;
        }
    } else if (count == 0) {
        flags = LINK_TIMER_EXPIRED;
    } else {
        --count;
        flags = static_cast<uint8_t>(LINK_TIMER_RUNNING | reload);
    }
}

// The inactive-link timer starts (when configured and not already running) when the link is
// disabled or its input is invalid.
void start_inactive_link_timer(int s) {
    if (LKITME[s] != 0 && !link_running(s, LINK_TIMER_INACTIVE)) {
        link_start(s, LINK_TIMER_INACTIVE, LKITME[s]);
    }
}

// Starting one link-monitor timer clears its edge request and stops the other.
void start_link_monitor(int s, ped_link_timer t) {
    const bool inactive = t == LINK_TIMER_INACTIVE;
    link_start(s, t, inactive ? LKITME[s] : LKATME[s]);
    link_stop(s, inactive ? LINK_TIMER_ACTIVE : LINK_TIMER_INACTIVE);
    if (link_input_edge[s] == (inactive ? EDGE_INACTIVE : EDGE_ACTIVE)) {
        link_input_edge[s] = 0;
    }
}

bool link_disabled(int s) {
    return mpa_status[MPA_LINK_DISABLE] == 1 || (flag_record[FR_LINK_DISABLE_STREAMS] & bit(s)) != 0 ||
           LNKDISALL[s] != 0;
}

// The link-on timer may start once the vehicle phase has right of way (and, with LKMALL bit 1,
// once the pedestrian phase is demanded).
bool pedestrian_demanded(uint8_t p) {
    const uint32_t demanded = (UNLMAX[0] & fr_word(FR_UNLATCHED_DEMANDS)) | pedestrian_words.puffin_demands |
                              fr_word(FR_SC_DEMANDS) | fr_word(FR_LATCHED_DEMANDS);
    return (demanded & ~(rlm_inhibited_phases | row_phases()) & bit(p)) != 0;
}

// Fault, disabled and invalid states come first and return early. After them, a link going active
// holds the pedestrian phase. When the link goes inactive, the delay timer runs and then hands the
// hold to the vehicle phase for the wait time; the end of the wait gives it back if the link is
// active by then. The on timer limits how long an active link keeps the pedestrian hold.
void link_stream(int s) {
    pedestrian_ram_T& r = pedestrian_ram;
    uint32_t& holds = pedestrian_words.link_holds;
    const uint8_t v = VFAZ_FOR_STREAM[s];
    const uint8_t p = PFAZ_FOR_STREAM[s];
    const uint8_t link = link_input_state[s];
    const uint8_t stream_bit = static_cast<uint8_t>(1u << s);

    if (LKITME[s] == 0) {
        link_stop(s, LINK_TIMER_INACTIVE);
    }
    if (LKATME[s] == 0) {
        link_stop(s, LINK_TIMER_ACTIVE);
    }
    if ((LKITME[s] != 0 && link_expired(s, LINK_TIMER_INACTIVE)) ||
        (LKATME[s] != 0 && link_expired(s, LINK_TIMER_ACTIVE))) {
        // The monitors catch a link that does not change: an edge towards one state starts that
        // state's timer and stops the other. The fault bit set here keeps the stream in the branch
        // below until it is cleared.
        link_fault_streams |= stream_bit;
        FLFLGS[FLF_LINK] = 255;
    }
    if ((link_fault_streams & stream_bit) != 0) {
        // A failed link holds the pedestrian phase: the crossing is served only with the link.
        join(holds, p);
        controller_status_word[0] |= LINK_FAULT_STATUS_BIT;
        // Stopping also removes the expired marks, so the same expiry cannot raise the fault again
        // once the fault bit has been cleared.
        link_stop(s, LINK_TIMER_INACTIVE);
        link_stop(s, LINK_TIMER_ACTIVE);
        return;
    }
    if (link_disabled(s)) {
        leave(holds, v);
        leave(holds, p);
        link_stop(s, LINK_TIMER_DELAY);
        link_stop(s, LINK_TIMER_WAIT);
        link_stop(s, LINK_TIMER_ON);
        r.last_link[s] = 0;
        // The inactive timer keeps running while the link is disabled, so a link left disabled for
        // longer than LKITME becomes a fault.
        start_inactive_link_timer(s);
        return;
    }
    if ((link & LINK_INVALID) != 0) {
        start_inactive_link_timer(s);
        // Holds and sequence timers are left as they are. With the last byte forgotten, an active
        // link is treated as newly active when valid input returns.
        r.last_link[s] = 0;
        link_input_history[s] = 0;
        link_input_edge[s] = 0;
        return;
    }
    if (!link_running(s, LINK_TIMER_INACTIVE) && !link_running(s, LINK_TIMER_ACTIVE) &&
        (LKITME[s] != 0 || LKATME[s] != 0)) {
        // With no monitor running, the history picks one: 0 means inactive throughout and 0xFFFF
        // active throughout. A mixed history waits for the next edge.
        if (link_input_history[s] == 0 && LKITME[s] != 0) {
            start_link_monitor(s, LINK_TIMER_INACTIVE);
        } else if (link_input_history[s] == 0xFFFF && LKATME[s] != 0) {
            start_link_monitor(s, LINK_TIMER_ACTIVE);
        }
    }
    if (link_input_edge[s] == EDGE_INACTIVE && LKITME[s] != 0) {
        start_link_monitor(s, LINK_TIMER_INACTIVE);
    } else if (link_input_edge[s] == EDGE_ACTIVE && LKATME[s] != 0) {
        start_link_monitor(s, LINK_TIMER_ACTIVE);
    }

    const bool active = (link & LINK_ACTIVE_BIT) != 0;
    if (link != r.last_link[s]) {
        if (!active) {
            link_start(s, LINK_TIMER_DELAY, LKDTME[s]);
            r.link_pending &= static_cast<uint8_t>(~stream_bit);
            link_stop(s, LINK_TIMER_ON);
        } else {
            join(holds, p);
            if (LKOTME[s] != 0) {
                r.link_pending |= stream_bit;
            }
        }
    } else if (link_expired(s, LINK_TIMER_ON)) {
        // At the end of the on time the pedestrian hold is dropped or, with the keep bit set, kept
        // until a delay and wait cycle has begun as if the link had gone inactive. The four timer
        // tests start that cycle once, not on each call.
        if ((LKMALL[0] & LKM_KEEP_HOLD_ON_EXPIRY) == 0) {
            leave(holds, p);
        } else if (!link_running(s, LINK_TIMER_DELAY) && !link_expired(s, LINK_TIMER_DELAY) &&
                   !link_running(s, LINK_TIMER_WAIT) && !link_expired(s, LINK_TIMER_WAIT)) {
            link_start(s, LINK_TIMER_DELAY, LKDTME[s]);
        }
    }

    if ((r.link_pending & stream_bit) != 0) {
        if (LKOTME[s] == 0) {
            r.link_pending &= static_cast<uint8_t>(~stream_bit);
        } else if ((row_phases() & bit(v)) != 0 &&
                   ((LKMALL[0] & LKM_ON_ONLY_WHEN_DEMANDED) == 0 || pedestrian_demanded(p))) {
            r.link_pending &= static_cast<uint8_t>(~stream_bit);
            link_start(s, LINK_TIMER_ON, LKOTME[s]);
        }
    }

    if (link_expired(s, LINK_TIMER_DELAY)) {
        link_start(s, LINK_TIMER_WAIT, LKWTME[s]);
        link_stop(s, LINK_TIMER_DELAY);
        holds = (holds & ~bit(p)) | bit(v);
    } else if (link_running(s, LINK_TIMER_WAIT)) {
        // Repeated on each call of the wait, because a link that goes active meanwhile has just
        // joined the pedestrian phase above and would otherwise hold both phases.
        holds = (holds & ~bit(p)) | bit(v);
    } else if (link_expired(s, LINK_TIMER_WAIT)) {
        leave(holds, v);
        if (active) {
            join(holds, p);
        }
        // Queuing the on timer again makes the cycle repeat for a link that stays active. Clearing
        // its expired mark keeps the branch above from starting another delay at once.
        if (link_expired(s, LINK_TIMER_ON) && (LKMALL[0] & LKM_KEEP_HOLD_ON_EXPIRY) != 0) {
            r.link_pending |= stream_bit;
            link_stop(s, LINK_TIMER_ON);
        }
        link_stop(s, LINK_TIMER_WAIT);
    }
    r.last_link[s] = link;
}

// The UTC PV entry of a stream: a mask, a spare byte and the 16-bit flag-record offset.
uint8_t utc_pv_value(int s) {
    const uint8_t* e = UTCPV + 4 * s;
    const auto offset = static_cast<uint16_t>(e[2] | e[3] << 8);
    return offset < FLAG_RECORD_SIZE ? static_cast<uint8_t>(flag_record[offset] & e[0]) : 0;
}

bool pedestrian_stream(int s) {
    return STRTYP[s] != 0 && VFAZ_FOR_STREAM[s] < NO_PHASE && PFAZ_FOR_STREAM[s] < NO_PHASE;
}

// The demand delay of a newly latched push button starts only while the crossing cannot be
// served at once: a stream resting in a stage of real phases serves it at once unless an opposing
// phase is about to max out anyway.
bool demand_at_once(int i) {
    const uint8_t s = STREAM_FOR_FAZ[i];
    if (s >= STREAMS) {
        return false;
    }
    const bool va = stream_mode[s] == MODE_VA || stream_mode[s] == MODE_PVA;
    if (!va || (FAZGRP[s] & pedestrian_hold_phases()) != 0) {
        return false;
    }
    if (stream_stage_at_row[s] > STAGE_MOVING) {
        return true;
    }
    const uint32_t row = row_phases();
    if ((FAZGRP[s] & RFZMSK & row) == 0) {
        return false;
    }
    if (PTMEXT != 0) {
        return true;
    }
    const uint32_t opposing = OPPFAZ[i] & row & fr_word(FR_OPPTMX_COPY);
    for (int j = 0; j < PHASES; ++j) {
        if ((opposing & bit(j)) == 0) {
            continue;
        }
        const auto index = static_cast<uint8_t>(j);
        // With PDDTME at 5, an opposing maximum with 3 left ends before the delay would, so the
        // answer is false and the delay runs; with 7 left this phase does not prevent an immediate
        // demand.
        if (timer_is(TIMER_MAX_GREEN, j, TIMER_EXPIRED) ||
            (timer_is(TIMER_MAX_GREEN, j, TIMER_RUNNING) &&
             timer_remaining(TIMER_MAX_GREEN, index) < PDDTME[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t pedestrian_hold_phases() {
    const pedestrian_words_T& w = pedestrian_words;
    // CLF pedestrian holds count only while every CLF status flag is clear, the held-off bit too.
    return w.link_holds | w.utc_pv_holds | (clf_status_get() == 0 ? w.clf_ped_holds : 0);
}

const char* pedestrian_mode_suffix(int stream) {
    if (stream < 0 || stream > last_stream() || !pedestrian_stream(stream)) {
        return nullptr;
    }
    const uint8_t v = VFAZ_FOR_STREAM[stream];
    if (v >= PHASES) {
        return nullptr;
    }
    const pedestrian_words_T& w = pedestrian_words;
    // Only holds on the vehicle phase give a suffix, and the first match wins in the order UTC,
    // link, CLF.
    if ((w.utc_pv_holds & bit(v)) != 0) {
        return "-PV ";
    }
    if ((w.link_holds & bit(v)) != 0) {
        return "-PV1";
    }
    if ((w.clf_ped_holds & bit(v)) != 0 && clf_status_get() == 0) {
        return "-CLF";
    }
    return nullptr;
}

// ped_timers_tick rebuilds the latch from several of these words, so clearing just one of them
// could let another bring the demand back.
void pedestrian_phases_reset(uint32_t phases) {
    pedestrian_words_T& w = pedestrian_words;
    w.pb_latched_phases &= ~phases;
    w.puffin_demands &= ~phases;
    for (int offset : {FR_PB_KERBSIDE_OCCUPIED, FR_PB_LATCH}) {
        fr_set_word(offset, fr_word(offset) & ~phases);
    }
}

void pelican_phase_masks() {
    pedestrian_words_T& w = pedestrian_words;
    for (int s = 0; s <= last_stream(); ++s) {
        if (!pedestrian_stream(s)) {
            continue;
        }
        const uint8_t v = VFAZ_FOR_STREAM[s];
        const uint8_t p = PFAZ_FOR_STREAM[s];
        // The masks follow the PELCND bits on each call, so a demand or hold ends when its bit
        // falls; nothing is latched here.
        if ((PELCND[s] & PELCND_VEHICLE_EXTEND) != 0) {
            join(w.pelican_demands, v);
            join(w.pelican_vehicle_holds, v);
        } else {
            leave(w.pelican_demands, v);
            leave(w.pelican_vehicle_holds, v);
        }
        if ((PELCND[s] & PELCND_PED_DEMAND) != 0) {
            join(w.pelican_demands, p);
        } else {
            leave(w.pelican_demands, p);
        }
    }
}

void ped_timers_tick() {
    pedestrian_words_T& w = pedestrian_words;
    const uint32_t row = row_phases();
    const uint32_t kerbside = fr_word(FR_KERBSIDE_ACTIVE);
    // A press with the kerbside occupied (ENG 254) is latched in ENG 256 until right of way.
    const uint32_t before = w.pb_latched_phases;
    // Right of way clears the latch. That also ends the demand, since the delay timer is then
    // cleared below and its expired mark is the demand.
    uint32_t latch = (fr_word(FR_PB_KERBSIDE_OCCUPIED) | before) & ~row;
    const uint32_t unconfirmed = fr_word(FR_PB_LATCH) & ~row;
    fr_set_word(FR_PB_LATCH, unconfirmed);
    // The extension timers run out PDXTME after the kerbside clears: a latch whose pedestrian left
    // the kerb for that time is cancelled. A press made with nobody on the kerbside (ENG 284) is
    // not: the pedestrian may wait away from the detector, and the press still demands the
    // crossing until it is served.
    timer_start_packed_masked(TIMER_PED_EXTENSION, kerbside, PDXTME);
    // Example: latch 0x06 with 0x04 unconfirmed, both extension timers expired and the kerbside
    // empty gives 0x04 | (0x06 & ~0x06) = 0x04. The press on phase 1 is cancelled and the one on
    // phase 2 stays.
    latch = unconfirmed | (latch & ~(timer_flag_mask(TIMER_PED_EXTENSION, ALL, TIMER_EXPIRED) & ~kerbside));
    w.pb_latched_phases = latch;

    // Only phases latched in this call start the delay; starting it for a standing latch would
    // restart it on each tick and could keep it from expiring.
    const uint32_t fresh = latch & ~before;
    for (int i = 0; i < phase_count(); ++i) {
        if ((fresh & bit(i)) == 0) {
            continue;
        }
        const auto index = static_cast<uint8_t>(i);
        timer_start(TIMER_PED_DEMAND_DELAY, index, PDDTME[i] == 0 || demand_at_once(i) ? 0 : PDDTME[i]);
    }
    // Must come before the demands are read, because an expired timer of a phase whose latch is
    // gone would otherwise still count as a demand.
    timer_clear_masked(TIMER_PED_DEMAND_DELAY, CFZMSK & ~latch);
    w.puffin_demands = timer_flag_mask(TIMER_PED_DEMAND_DELAY, ALL, TIMER_EXPIRED);
}

void phase_link_tick() {
    bool any_fault = false;
    for (int s = 0; s <= last_stream(); ++s) {
        if (pedestrian_stream(s)) {
            link_stream(s);
            any_fault = any_fault || (link_fault_streams & (1u << s)) != 0;
        }
    }
    // link_stream sets the status bit but does not clear it, so it is cleared here once no
    // pedestrian stream has a fault.
    if (!any_fault) {
        controller_status_word[0] &= static_cast<uint8_t>(~LINK_FAULT_STATUS_BIT);
    }
}

// A non-zero PV value holds the pedestrian phase. When it falls to zero, the hold moves to the
// vehicle phase for UIETME. A value that returns during that time is only remembered, and the
// pedestrian hold comes back when the timer expires.
void utc_pv_tick() {
    pedestrian_ram_T& r = pedestrian_ram;
    pedestrian_words_T& w = pedestrian_words;
    for (int s = 0; s <= last_stream(); ++s) {
        if (!pedestrian_stream(s)) {
            continue;
        }
        const uint8_t v = VFAZ_FOR_STREAM[s];
        const uint8_t p = PFAZ_FOR_STREAM[s];
        if (UTCPV[4 * s] == 0) {
            link_stop(s, LINK_TIMER_UTC_PV);
            r.last_utc_pv[s] = 0;
            leave(w.utc_pv_holds, v);
            leave(w.utc_pv_holds, p);
            continue;
        }
        const uint8_t b = utc_pv_value(s);
        if (b != r.last_utc_pv[s]) {
            r.last_utc_pv[s] = b;
            if (b == 0) {
                join(w.utc_pv_holds, v);
                leave(w.utc_pv_holds, p);
                link_start(s, LINK_TIMER_UTC_PV, UIETME[s]);
            } else if (!link_running(s, LINK_TIMER_UTC_PV)) {
                join(w.utc_pv_holds, p);
            } else {
                leave(w.clf_ped_holds, p);
            }
        } else if (link_expired(s, LINK_TIMER_UTC_PV)) {
            // An expiry that coincides with a new non-zero value is acted on in the next call,
            // since the mark stays set until this branch clears it.
            leave(w.utc_pv_holds, v);
            r.timer_flags[s][LINK_TIMER_UTC_PV] = 0;
            if (b != 0) {
                join(w.utc_pv_holds, p);
            }
            if ((link_input_state[s] & LINK_ACTIVE_BIT) != 0 && link_running(s, LINK_TIMER_WAIT)) {
                join(w.link_holds, p);
            }
        } else if (link_running(s, LINK_TIMER_UTC_PV)) {
            leave(w.clf_ped_holds, p);
        }
        // While the PV sequence times the vehicle hold, the link's holds are taken out of its way,
        // except on a failed link, whose pedestrian hold must stand.
        if (link_running(s, LINK_TIMER_UTC_PV) && (link_fault_streams & (1u << s)) == 0) {
            leave(w.link_holds, v);
            leave(w.link_holds, p);
        }
    }
}

void utc_pv_indication_tick() {
    pedestrian_ram_T& r = pedestrian_ram;
    bool any = false;
    if (flag_record[FR_UTC_PV_OVERRIDE] == 3 && TOTALL != 0) {
        for (uint8_t& b : r.utc_pv_indication) {
            b = 255;
        }
        any = true;
    } else {
        for (int s = 0; s < STREAMS; ++s) {
            r.utc_pv_indication[s] = s <= last_stream() && r.last_utc_pv[s] != 0 ? 1 : 0;
            any = any || r.utc_pv_indication[s] != 0;
        }
    }
    // The not-configured mark is kept, as overwriting it would make the indicator look configured.
    if (mpa_status[MPA_UTC_PV] != MPA_NOT_CONFIGURED) {
        mpa_status[MPA_UTC_PV] = any ? 1 : 0;
    }
}

void link_timers_tick() {
    pedestrian_ram_T& r = pedestrian_ram;
    // One prescaler serves all streams, so a minutes timer takes its first step 1 to 10 ticks
    // after its start. A time of 1 needs 30 steps and so runs out after 291 to 300 ticks.
    const bool minutes_step = ++r.prescaler >= MINUTES_PRESCALE;
    if (minutes_step) {
        r.prescaler = 0;
    }
    for (int s = 0; s <= last_stream(); ++s) {
        if (!pedestrian_stream(s)) {
            continue;
        }
        if (minutes_step) {
            link_timer_step(s, LINK_TIMER_INACTIVE, MINUTES_RELOAD);
            link_timer_step(s, LINK_TIMER_ACTIVE, MINUTES_RELOAD);
        }
        link_timer_step(s, LINK_TIMER_ON, SECONDS_RELOAD);
        link_timer_step(s, LINK_TIMER_DELAY, SECONDS_RELOAD);
        link_timer_step(s, LINK_TIMER_WAIT, SECONDS_RELOAD);
        link_timer_step(s, LINK_TIMER_UTC_PV, SECONDS_RELOAD);
    }
}
