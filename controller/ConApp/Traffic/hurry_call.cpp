/*
 * Runs each hurry unit through idle, delay, active and hold every 200 ms, driven by its configured
 * demand and cancel bits, three timers and the stages at right of way. The tick publishes the
 * result in hurry_active and a confirm bit of the flag record. The mode entry function then writes
 * the hurry call masks for one unit at a time. The tick must run first, because it empties the
 * requested stages that those entries accumulate.
 */
#include "ConApp/Traffic/hurry_call.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/phase_requests.h"

hurry_ram_T hurry_ram{};
uint8_t hurry_active[8]{};

namespace {

constexpr uint8_t UNIT_ACTIVE = 255;
constexpr uint8_t HC_INDICATION = 0x80;  // manual panel indication byte 0: a stream runs hurry call
constexpr int STREAMS = 8;

// Pairs of a mode's masks.
constexpr int PAIR_REQUEST = 0;
constexpr int PAIR_DEMAND = 1;
constexpr int PAIR_HOLD = 2;
constexpr int PAIR_TERMINATION = 3;
constexpr int PAIR_PREVENTED = 4;

int unit_count() {
    return NUMHRY < CFG_MAX_HURRY_UNITS ? NUMHRY : CFG_MAX_HURRY_UNITS;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Fetches the flags of all timers of the type as one mask and picks out this unit's bit.
bool timer_is(uint8_t type, int index, uint8_t flags) {
    return ((timer_flag_mask(type, 0xFFFFFFFFu, flags) >> index) & 1u) != 0;
}

void put_bit(uint16_t offset, uint8_t mask, bool on) {
    if (offset >= FLAG_RECORD_SIZE) {
        return;
    }
    uint8_t& b = flag_record[offset];
    b = static_cast<uint8_t>(on ? b | mask : b & ~mask);
}

void hurry_unit_update(int u) {
    const auto index = static_cast<uint8_t>(u);
    uint8_t& state = hurry_ram.state[u];
    // Cancel overrides every state. It also drops the prevent time, so a demand can start a new
    // call as soon as cancel goes away.
    if (fr_bit(le16(HYCANO + 2 * u), HYCANM[u])) {
        hurry_active[u] = 0;
        timer_clear(TIMER_HURRY_PREVENT, index);
        state = HURRY_IDLE;
    } else {
        const uint32_t stages = HRYSTG[u];
        const uint32_t row_stages = fr_word(FR_STAGES_AT_ROW);
        // One 200 ms may pass idle, delay, active and hold; the active state is evaluated once.
        bool moved = true;
        bool active_seen = false;
        while (moved && !active_seen) {
            moved = false;
            switch (state) {
                case HURRY_IDLE:
                    // A demand during the prevent time is not remembered; it must still be true
                    // once that timer stops running.
                    if (fr_bit(le16(HYDEMO + 2 * u), HYDEMM[u]) &&
                        !timer_is(TIMER_HURRY_PREVENT, u, TIMER_RUNNING)) {
                        timer_start(TIMER_HURRY_DELAY | TIMER_TICK_AT_START, index, HDYTME[u]);
                        state = HURRY_DELAY;
                        moved = true;
                    }
                    break;
                case HURRY_DELAY:
                    if (timer_is(TIMER_HURRY_DELAY, u, TIMER_EXPIRED)) {
                        hurry_active[u] = UNIT_ACTIVE;
                        state = HURRY_ACTIVE;
                        moved = true;
                    }
                    break;
                case HURRY_ACTIVE:
                    active_seen = true;
                    // Every configured stage must be at right of way: stages 0b1100 with only
                    // 0b0100 there leaves 0b1000, so the unit keeps waiting.
                    if ((stages & ~row_stages) == 0) {
                        timer_start(TIMER_HURRY_HOLD | TIMER_TICK_AT_START, index, HHDTME[u]);
                        // Prevent runs alongside hold, not after it: hold 10 and prevent 30 refuse
                        // new calls for 20 more once the hold ends.
                        timer_start(TIMER_HURRY_PREVENT | TIMER_TICK_AT_START, index, HPRTME[u]);
                        state = HURRY_HOLD;
                        moved = true;
                    }
                    break;
                default:  // hold
                    if (timer_is(TIMER_HURRY_HOLD, u, TIMER_EXPIRED)) {
                        hurry_active[u] = 0;
                        state = HURRY_IDLE;
                    } else if ((stages & ~row_stages) != 0) {
                        // The stage was lost (a higher mode took the stream): wait for it again.
                        timer_clear(TIMER_HURRY_HOLD, index);
                        // Both timers restart in full when the stage returns; hurry_active stays
                        // 255 meanwhile.
                        timer_clear(TIMER_HURRY_PREVENT, index);
                        state = HURRY_ACTIVE;
                        moved = true;
                    }
                    break;
            }
        }
    }
    // Already on during the delay, whereas hurry_active waits for the delay to end.
    put_bit(le16(HYCONO + 2 * u), HYCONM[u], state != HURRY_IDLE);
}

}  // namespace

void hurry_tick() {
    // Cleared once per tick, since hurry_mode_entry only ORs stages in.
    mode_masks[MODE_HC][PAIR_REQUEST].stages = 0;
    for (int u = 0; u < unit_count(); ++u) {
        hurry_unit_update(u);
    }
    bool running = false;
    for (int s = 0; s < NUMGRP && s < STREAMS; ++s) {
        running = running || stream_mode[s] == MODE_HC;
    }
    panel_indications[0] = static_cast<uint8_t>(running ? panel_indications[0] | HC_INDICATION
                                                        : panel_indications[0] & ~HC_INDICATION);
    WD200C += 1;
}

uint8_t hurry_mode_entry(int unit) {
    if (unit < 0 || unit >= CFG_MAX_HURRY_UNITS) {
        return 0;
    }
    mode_mask_pair* hc = mode_masks[MODE_HC];
    const phase_requests_ram_T& r = phase_requests_ram;
    hc[PAIR_DEMAND] = {r.phase_stage_demands[0], r.phase_stage_demands[1]};
    hc[PAIR_HOLD] = {0, 0};
    hc[PAIR_TERMINATION] = {0, 0};
    // Phases and stages are prevented if either the MTC deletions or the prevent copy names them.
    hc[PAIR_PREVENTED] = {fr_word(FR_MTC_DELETED) | r.prevent_copy[0],
                          fr_word(FR_MTC_DELETED + 4) | r.prevent_copy[1]};
    hc[PAIR_REQUEST].phases = 0;
    // ORed, so units entered in the same 200 ms keep each other's stages.
    hc[PAIR_REQUEST].stages |= HRYSTG[unit];
    flag_record[FR_MODE_FLAG_BYTES] |= MODIGR[MODE_HC];
    flag_record[FR_MODE_FLAG_BYTES + 1] |= MODIGR[MODE_HC];
    return MODE_HC;
}

// Counts a unit still in its delay as busy.
bool hurry_active_for_stream(int unit, int stream) {
    return unit >= 0 && unit < unit_count() && stream >= 0 && stream < NUMGRP && stream < STREAMS &&
           hurry_ram.state[unit] != HURRY_IDLE && (HRYSTG[unit] & STGGRP[stream]) != 0;
}
