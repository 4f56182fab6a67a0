/*
 * Folds the red-lamp drops held against the sensors into a two-bit code per phase, then publishes
 * those codes as flags, history data and per-stream summaries in the flag record. The fault log
 * and confirmed drops are the shared input: the recheck swaps a sensor's red state in them for an
 * earlier one, and each swap has to be followed by a rebuild of the codes before the outputs show
 * it. lmu_krd_start opens the recheck and lmu_krd_countdown ends it, putting back the faults of
 * phases whose red was not recorded meanwhile. Separately, a load simulation is started and
 * stopped by request, and while it runs it overwrites the current in each reading record passed to
 * it, unless a real current revokes it.
 */
#include "ConApp/Monitor/lmu_rlm.h"

#include <algorithm>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Monitor/lmu_readings.h"
#include "ConApp/Traffic/flag_record.h"

namespace {

constexpr int RED = 0;
constexpr int FLF_RLM_CODES = 22;
constexpr int FLDATA_RLM_CODES = 83;
// Four phases share a byte at two bits each, so eight bytes cover phases 0 to 31; this is why
// phases of 32 and above are skipped throughout.
constexpr int RLM_CODE_BYTES = 8;
constexpr uint8_t KRD_SECONDS = 180;
// Flag-record summaries of lamp faults and RLM codes.
constexpr int FR_STREAMS_WITH_DROPS = 528;
constexpr int FR_STREAMS_WITH_RED = 529;
constexpr int FR_STREAMS_WITH_RF = 530;
constexpr int FR_STREAMS_WITH_RF2 = 531;
// The phase summaries are 32-bit words, so this one takes bytes 532 to 535 and the next starts at
// 536, while the stream summaries above are single bytes.
constexpr int FR_PHASES_WITH_DROPS = 532;
constexpr int FR_PHASES_WITH_RED = 536;
constexpr uint16_t SIM_LOAD_LV = 200;
constexpr uint16_t SIM_LOAD_ELV = 40;

// Image of a saved red state, copied in and out of byte arrays with memcpy. Each _copy member
// holds the complement of its partner, so a drop of 0 goes with a drop_copy of 0xFF.
struct red_state_T {
    lmu_characteristic_T record;
    uint8_t drop;
    uint8_t confirmed;
    lmu_characteristic_T record_copy;
    uint8_t drop_copy;
    uint8_t confirmed_copy;
};
static_assert(sizeof(red_state_T) == LMU_RED_STATE_SIZE, "red state layout");

// Both the logged red drop and the confirmed drop must agree with their stored complements before
// callers act on them. The second check is not made once the first has failed.
bool red_drops_good(int s) {
    return lmu_complement_check(1, &lmu_fault_log(s).load_drop[RED], "LMPMON_fault_log_data", __LINE__,
                                &lmu_fault_log(s).red_complement) &&
           lmu_complement_check(1, &LMPMON_confirmed_drops[s][0], "LMPMON_confirmed_drops", __LINE__,
                                &LMPMON_confirmed_drops[s][1]);
}

// Makes a saved state the live one. The live complements have to be stored afterwards, because
// red_drops_good would otherwise compare the new values with the old complements.
void red_state_restore(const uint8_t* state, int s) {
    red_state_T st;
    std::memcpy(&st, state, sizeof st);
    aspect_lamp_characteristics[s][RED] = st.record;
    lmu_fault_log(s).load_drop[RED] = st.drop;
    LMPMON_confirmed_drops[s][0] = st.confirmed;
    lmu_sensor_complements_store(s);
}

// Stores the word low byte first whatever the processor's byte order: 0x12345678 becomes 78, 56,
// 34, 12.
void put_flag_word(int offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        flag_record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Tells whether any valid aspect has a learnt load above its sensor's single-lamp threshold. A
// gradient of 0 counts as nothing learnt. The simulation is refused when this is true.
bool learnt_above_threshold() {
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            if (!lmu_aspect_valid(s, a)) {
                continue;
            }
            const lmu_characteristic_T& c = aspect_lamp_characteristics[s][a];
            if (c.gradient != 0 && lmu_watts(c.intercept, c.gradient) > lmu_single_lamp_threshold(s)) {
                return true;
            }
        }
    }
    return false;
}

// Picks the upper bit of a phase's pair, the second red fault. Phase 5, for example, is bit 3 of
// byte 1.
uint8_t rf2_bit(const uint8_t* codes, int phase) {
    return static_cast<uint8_t>((codes[phase / 4] >> (2 * (phase % 4) + 1)) & 1);
}

// The RLM actions of phases (RLMIFZ): a phase with actions but no RLM sensor that could watch its
// reds counts as having lost them (its second red fault is set), so the primary applies its
// actions. A second red fault whose actions switch off part of a stream (RLF2_SWITCH_OFF) is kept
// when its red returns, because the stream runs on with those phases off until the faults are
// reset.
void rlm_actions(uint8_t* codes, uint32_t rlm_phases) {
    lmu_ram_T& r = lmu_ram;
    uint32_t no_sensor = 0;
    const int phases = NUMFAZ < 32 ? NUMFAZ : 32;
    for (int j = 0; j < phases; ++j) {
        const uint32_t b = RLMIFZ[j];
        if (b == 0) {
            continue;
        }
        // The second-fault bit in place for this phase: phase 5 gives 2 << 2 = 8, used on byte 1.
        const uint8_t rf2 = static_cast<uint8_t>(2u << (2 * (j % 4)));
        if (((rlm_phases >> j) & 1u) == 0) {
            no_sensor |= 1u << j;
            // Only the upper bit is set here; lmu_rlm_data_build adds the first-fault bit when it
            // normalises the codes afterwards.
            codes[j / 4] |= rf2;
            continue;
        }
        // r.rlm_codes still holds the codes of the previous build, so this passes only for a phase
        // whose second fault was present then and is absent now.
        const uint32_t off = b & RLF2_SWITCH_OFF;
        if (off == 0 || rf2_bit(r.rlm_codes, j) == 0 || rf2_bit(codes, j) != 0) {
            continue;
        }
        for (int g = 0; g < NUMGRP && g < CFG_MAX_STREAMS; ++g) {
            const uint32_t stream = FAZGRP[g] & RFZMSK;
            // The stream must have phases both inside and outside the switch-off mask. With stream
            // phases 0b0111, a mask of 0b0100 keeps the fault, but 0b0111 does not, as no phase
            // would be left running.
            if ((stream & off) != 0 && (stream & ~off) != 0) {
                codes[j / 4] |= rf2;
                break;
            }
        }
    }
    // Logs only when a phase joins the mask since the last build, so a lasting condition is not
    // logged again at each rebuild. A phase that leaves the mask and comes back is logged again.
    if ((no_sensor & ~r.rlm_no_sensor_phases) != 0) {
        char letters[40];
        log_error(CtlrLampMonitor, "Phase %s with RLM actions but no RLM sensors",
                  mask_to_letters(letters, no_sensor, phases));
    }
    r.rlm_no_sensor_phases = no_sensor;
}

}  // namespace

// Takes a snapshot without changing the live state. The complements are made afresh from the
// copied values, so the snapshot can be checked on its own later.
void lmu_red_state_save(uint8_t* state, int s) {
    red_state_T st{};
    st.record = aspect_lamp_characteristics[s][RED];
    st.drop = lmu_fault_log(s).load_drop[RED];
    st.confirmed = LMPMON_confirmed_drops[s][0];
    lmu_complement_store(sizeof st.record, &st.record, &st.record, &st.record_copy);
    lmu_complement_store(1, &st.drop, &st.drop, &st.drop_copy);
    lmu_complement_store(1, &st.confirmed, &st.confirmed, &st.confirmed_copy);
    std::memcpy(state, &st, sizeof st);
}

bool lmu_rlm_checks_enabled() {
    // All ones means that no phase is disabled. The fault bit below is read from the history
    // flags, so a latched second fault keeps the checks enabled after the current fault has gone.
    const bool all_enabled = lmu_status_word(ST_PHASES_ENABLED) == 0xFFFFFFFFu;
    return (FLFLGS_H[FLF_RLM_CODES] & 0x02) != 0 && !all_enabled && rl2_disable_timer == 0 &&
           lmu_ram.krd_holdoff == 0 && FLFLGS[54] == 0 && LMU_enable != 0;
}

uint32_t lmu_rlm_sensor_phases() {
    return lmu_ram.rlm_sensor_phases;
}

// Rebuilds everything derived from the lamp drops from scratch, so it must run after any change to
// them. The order inside matters: sensor codes first, then the RLM actions, which need the
// previous codes, then normalising and latching, and last the summaries.
void lmu_rlm_data_build() {
    lmu_ram_T& r = lmu_ram;
    lmu_wait_aspect_drop();
    uint8_t codes[RLM_CODE_BYTES] = {};
    uint32_t rlm_phases = 0;
    uint32_t drop_phases = 0;
    uint32_t red_drop_phases = 0;
    bool any_drop = false;
    // Codes are ORed in, so sensors sharing a phase combine: 1 with 3 gives 3, while two sensors
    // at 1 stay at 1.
    auto set_code = [&codes](int phase, uint8_t code) {
        codes[phase / 4] = static_cast<uint8_t>(codes[phase / 4] | (code << (2 * (phase % 4))));
    };
    const bool stopped = LMU_enable == 0 || lmu_stopped();
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        const bool rlm = lmu_sensor_rlm_type(s, 0);
        const uint8_t phase = lmu_sensor_phase(s);
        // With monitoring disabled or stopped, the reds can't be vouched for, so the phase of each
        // RLM sensor reports both red faults. The logged drops are not looked at, which leaves
        // any_drop false.
        if (stopped) {
            if (rlm && phase < 32) {
                set_code(phase, 3);
                rlm_phases |= 1u << phase;
            }
            continue;
        }
        // A sensor whose complements disagree gives neither a code nor cover for its phase. If no
        // other sensor covers the phase and it has RLM actions, rlm_actions then sets its second
        // fault.
        if (rlm && red_drops_good(s) && phase < 32) {
            // A sensor without a lamp type does not count as watching the phase, though a drop
            // already logged against it still sets a code below.
            if (lmu_lamp_type_index(s) != 0) {
                rlm_phases |= 1u << phase;
            }
            const uint8_t d = lmu_fault_log(s).load_drop[RED];
            if (d != 0) {
                // Code 1 needs both a drop under the two-lamp threshold and fewer than two
                // confirmed drops. With a threshold of 60, a drop of 50 gives 1 at one confirmed
                // drop, but 3 at two.
                set_code(phase, d < lmu_two_lamp_threshold(s) && LMPMON_confirmed_drops[s][0] < 2 ? 1 : 3);
            }
        }
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            uint8_t p = 0;
            uint8_t code = 0;
            if (lmu_fault_log(s).load_drop[a] == 0) {
                continue;
            }
            // Set before the phase is looked up, so a drop on an aspect with no usable phase still
            // raises the lamp fault flag.
            any_drop = true;
            if (lmu_sensor_aspect_info(s, a, &p, &code) && p < 32) {
                drop_phases |= 1u << p;
                if (code == 1 || code == 5 || code == 31 || code == 34) {
                    red_drop_phases |= 1u << p;
                }
            }
        }
    }
    const uint8_t lamp = any_drop ? 255 : 0;
    FLFLGS[FLF_LAMP] = lamp;
    FLFLGS_H[FLF_LAMP] = lamp;
    // Must come before the loop below, which overwrites r.rlm_codes and fills in the first-fault
    // bits.
    rlm_actions(codes, rlm_phases);
    r.rlm_sensor_phases = rlm_phases;

    uint32_t rf_phases = 0;
    uint32_t rf2_phases = 0;
    uint8_t current = 0;
    uint8_t latched = 0;
    // When this bit is set, the stored codes, flags and history stay as they are, and the red
    // fault masks stay 0, so the summaries below show lamp drops alone.
    if ((FACTAB[30] & 0x02) == 0) {
        for (int b = 0; b < RLM_CODE_BYTES; ++b) {
            // A second fault implies a first: each upper bit is copied down to its lower
            // neighbour. A byte of 0x08 becomes 0x0C, turning the pair for its second phase from 2
            // into 3.
            uint8_t code = static_cast<uint8_t>(codes[b] | ((codes[b] >> 1) & 0x55));
            r.rlm_codes[b] = code;
            current |= (code & 0x55) != 0 ? 1 : 0;
            current |= (code & 0xAA) != 0 ? 2 : 0;
            // Latching merges the old history bits into the new code. For a fault level that is
            // not latched, the history simply follows the current code.
            if (RLF1_LATCHED != 0) {
                code |= FLDATA_H[FLDATA_RLM_CODES + b] & 0x55;
            }
            if (RLF2_LATCHED != 0) {
                code |= FLDATA_H[FLDATA_RLM_CODES + b] & 0xAA;
            }
            // Repeated because a latched second-fault bit may have come back from the history
            // without its first-fault bit.
            code = static_cast<uint8_t>(code | ((code >> 1) & 0x55));
            FLDATA_H[FLDATA_RLM_CODES + b] = code;
            latched |= (code & 0x55) != 0 ? 1 : 0;
            latched |= (code & 0xAA) != 0 ? 2 : 0;
            for (int k = 0; k < 4; ++k) {
                const uint8_t c = static_cast<uint8_t>((code >> (2 * k)) & 3);
                const int phase = 4 * b + k;
                rf_phases |= c != 0 ? 1u << phase : 0;
                rf2_phases |= (c & 2) != 0 ? 1u << phase : 0;
            }
        }
        // Only the low two bits are replaced; the other bits of both flag bytes are kept.
        FLFLGS[FLF_RLM_CODES] = static_cast<uint8_t>((FLFLGS[FLF_RLM_CODES] & ~3) | current);
        FLFLGS_H[FLF_RLM_CODES] = static_cast<uint8_t>((FLFLGS_H[FLF_RLM_CODES] & ~3) | latched);
    }
    uint8_t streams_drops = 0;
    uint8_t streams_red = 0;
    uint8_t streams_rf = 0;
    uint8_t streams_rf2 = 0;
    for (int g = 0; g < NUMGRP && g < CFG_MAX_STREAMS; ++g) {
        const uint32_t phases = FAZGRP[g] & RFZMSK;
        const uint8_t bit = static_cast<uint8_t>(1u << g);
        // A red fault code counts as a drop even with no drop logged, as happens for a phase with
        // actions but no sensor or while monitoring is stopped.
        streams_drops |= (phases & (drop_phases | rf_phases)) != 0 ? bit : 0;
        streams_red |= (phases & (rf_phases | red_drop_phases)) != 0 ? bit : 0;
        streams_rf |= (phases & rf_phases) != 0 ? bit : 0;
        streams_rf2 |= (phases & rf2_phases) != 0 ? bit : 0;
    }
    flag_record[FR_STREAMS_WITH_DROPS] = streams_drops;
    flag_record[FR_STREAMS_WITH_RED] = streams_red;
    flag_record[FR_STREAMS_WITH_RF] = streams_rf;
    flag_record[FR_STREAMS_WITH_RF2] = streams_rf2;
    put_flag_word(FR_PHASES_WITH_DROPS, drop_phases | rf_phases | red_drop_phases);
    put_flag_word(FR_PHASES_WITH_RED, rf_phases | red_drop_phases);
    lmu_request_save();
}

// Grades a sensor's low red estimate: 0 for an aspect that is not RLM-monitored, otherwise 1 or 2.
// Grade 2 also raises the shared red_candidate_seen, which is not lowered here.
void lmu_red_check(uint32_t estimate, int aspect, int sensor) {
    lmu_sensor_T& sen = lmu_ram.sensor[sensor];
    if (!lmu_sensor_rlm_type(sensor, aspect)) {
        sen.red_candidate = 0;
        return;
    }
    const lmu_characteristic_T& c = aspect_lamp_characteristics[sensor][aspect];
    const uint8_t phase = lmu_sensor_phase(sensor);
    // The tests run in this order so that the phase is known to be in range before it indexes
    // STREAM_FOR_FAZ, and the stream before it indexes STRTYP.
    const bool timed_stream = phase < NUMFAZ && ((RFZMSK >> phase) & 1u) != 0 && STREAM_FOR_FAZ[phase] < 8 &&
                              STRTYP[STREAM_FOR_FAZ[phase]] != 0;
    uint8_t state = 1;
    // Any one of these gives grade 2 whatever RLS_RLM1_speed says; the speed setting decides only
    // the remaining cases.
    if (estimate < lmu_ram.threshold_1_gradient[sensor][aspect] ||
        lmu_fault_log(sensor).load_drop[RED] != 0 || timed_stream) {
        state = 2;
    } else if (RLS_RLM1_speed == 0) {
        state = 1;
    } else if (RLS_RLM1_speed == 1) {
        // The lost gradient is converted to watts through the learnt intercept. An estimate at or
        // above the learnt gradient counts as no fall, which also avoids an unsigned underflow.
        const int fall = estimate < c.gradient ? lmu_watts(c.intercept, c.gradient - estimate) : 0;
        state = fall < lmu_two_lamp_threshold(sensor) ? 1 : 2;
    } else if (RLS_RLM1_speed <= 8) {
        const int nominal = lmu_nominal_watts(sensor);
        // The half lamp puts the limit midway between two lamp counts. At speed 3 with 50 W lamps
        // it is 175 W, so a learnt load of 150 W gives 2 and one of 200 W gives 1.
        state = lmu_watts(c.intercept, c.gradient) < RLS_RLM1_speed * nominal + nominal / 2 ? 2 : 1;
    } else {
        state = 2;
    }
    sen.red_candidate = state;
    if (state == 2) {
        lmu_ram.red_candidate_seen = 1;
    }
}

// Sets aside the red faults at second-fault level and puts back the state from before the fault,
// so that the reds can be judged anew. Sensors with a lesser red drop keep it.
void lmu_krd_start() {
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        if (!lmu_sensor_rlm_type(s, 0) || !red_drops_good(s)) {
            continue;
        }
        if (lmu_fault_log(s).load_drop[RED] >= lmu_two_lamp_threshold(s) ||
            LMPMON_confirmed_drops[s][0] > 1) {
            // The save must come first, because the restore overwrites the live state that is
            // being saved.
            lmu_red_state_save(red_state_prior_to_KRD[s], s);
            red_state_restore(red_state_prior_to_fault[s], s);
            lmu_phase_fault_report(s);
        }
    }
    lmu_rlm_data_build();
    rl2_disable_timer = KRD_SECONDS;
    // Emptied so that only reds recorded from now on count when the countdown ends.
    red_record = 0;
    CONNECT(LMU_EV_1SEC, 9);
}

void lmu_krd_countdown() {
    if (rl2_disable_timer == 0) {
        return;
    }
    // From 180, 179 calls bring the timer down to 1 and the 180th goes on to the closing step
    // below.
    if (rl2_disable_timer > 1) {
        rl2_disable_timer -= 1;
        return;
    }
    bool logged = false;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        red_state_T st;
        std::memcpy(&st, red_state_prior_to_KRD[s], sizeof st);
        const uint8_t phase = lmu_sensor_phase(s);
        // The fault comes back only if the phase's red was not recorded during the recheck, the
        // saved drop matches its complement and the saved state was at second-fault level.
        // Otherwise the live state stands.
        if (lmu_sensor_rlm_type(s, 0) && phase < 32 && ((red_record >> phase) & 1u) == 0 &&
            lmu_complement_check(1, &st.drop, "red_state_prior_to_KRD", __LINE__, &st.drop_copy) &&
            (st.drop >= lmu_two_lamp_threshold(s) || st.confirmed > 1)) {
            if (!logged) {
                log_error(CtlrLampMonitor,
                          "Reds not seen for %d seconds after 'Recheck RLM Faults' (KRD=1); restoring fault "
                          "conditions on (at least) sensor %d",
                          KRD_SECONDS, s);
                logged = true;
            }
            red_state_restore(red_state_prior_to_KRD[s], s);
            lmu_phase_fault_report(s);
        }
        // Empties the saved drops with matching complements, so a later recheck finds a valid
        // state with nothing to restore rather than this one's faults.
        st.drop = 0;
        st.confirmed = 0;
        st.drop_copy = 0xFF;
        st.confirmed_copy = 0xFF;
        std::memcpy(red_state_prior_to_KRD[s], &st, sizeof st);
    }
    // The timer is still 1 during the rebuild, so lmu_rlm_checks_enabled stays false until the
    // restored faults are in the codes.
    lmu_rlm_data_build();
    DISCONNECT(LMU_EV_1SEC, 9);
    rl2_disable_timer = 0;
}

// An aspect whose colour its sensor's last-lamp group (cfg_LLF_type) reports only as a last-lamp
// fault (cfg_LLF_only): its lamp faults come from the primary's last-lamp monitoring, not from the
// learnt loads.
bool lmu_llf_held(int sensor, int aspect) {
    if (sensor < 1 || sensor > LMU_SENSORS || sensor >= static_cast<int>(sizeof cfg_LLF_type)) {
        return false;
    }
    const uint8_t group = cfg_LLF_type[sensor];
    if (group >= sizeof cfg_LLF_only || cfg_LLF_only[group] == 0) {
        return false;
    }
    const uint8_t colours = cfg_LLF_only[group];
    uint8_t phase = 0;
    uint8_t code = 0;
    // A group covering all three colours holds any aspect, and so does an aspect whose phase or
    // colour code can't be determined.
    if ((colours & 7) == 7 || !lmu_sensor_aspect_info(sensor, aspect, &phase, &code) || phase >= 32 ||
        code > 34) {
        return true;
    }
    const uint8_t cls = lmu_colour_class(code);
    // Class 4 counts as red only at aspect 6. The masks below use 1 for red, 2 for amber and 4 for
    // green, so a group value of 2 holds an aspect of class 2 but not one of class 3.
    const bool red = cls == 1 || cls == 5 || (cls == 4 && aspect == 6);
    return (red && (colours & 1) != 0) || (cls == 2 && (colours & 2) != 0) ||
           (cls == 3 && (colours & 4) != 0);
}

// Pairs the sensors of type 34 in ascending order and returns the partner. With such sensors at 3,
// 7, 9 and 12, the pairs are 3 with 7 and 9 with 12. A last sensor without a partner gives 0, so
// adding or removing one shifts the later pairs.
int lmu_rlm_two_sensors(int sensor) {
    if (sensor < 1 || sensor > LMU_SENSORS || LMU_phase_type[sensor] != 34) {
        return 0;
    }
    int first = 0;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        if (LMU_phase_type[s] != 34) {
            continue;
        }
        if (first == 0) {
            first = s;
        } else {
            if (first == sensor) {
                return s;
            }
            if (s == sensor) {
                return first;
            }
            first = 0;
        }
    }
    return 0;
}

void lmu_simulation_request() {
    if (LMU_sim_running == 0) {
        if (LMU_sim_access == 0) {
            return;
        }
        // Any value other than the enabling one is wiped, so it does not linger as a pending
        // request.
        if (LMU_sim_access != LMU_SIM_ENABLED) {
            LMU_sim_access = 0;
            return;
        }
        // The first condition that holds supplies the logged reason. Clearing the access means a
        // refused request has to be made again.
        const char* refusal = LMU_enable == 0            ? "Simulation refused; LMU disabled"
                              : lmu_stopped()            ? "Simulation refused; LMU failed"
                              : learnt_above_threshold() ? "Simulation refused; Loads already learnt"
                                                         : nullptr;
        if (refusal != nullptr) {
            log_error(CtlrLampMonitor, "%s", refusal);
            LMU_sim_access = 0;
            return;
        }
        lmu_sim_loads_fill(static_cast<uint8_t>(lmu_is_elv() ? SIM_LOAD_ELV : SIM_LOAD_LV));
        LMU_sim_running = 1;
        log_notice(CtlrLampMonitor, "Simulation requested and started");
        lmu_request_klr();
        return;
    }
    // Also the path by which a real current ends the simulation: the reading functions clear only
    // the access, and the mismatch is acted on here.
    if (LMU_enable == 0 || lmu_stopped() || LMU_sim_access != LMU_SIM_ENABLED) {
        LMU_sim_access = 0;
        LMU_sim_running = 0;
        log_notice(CtlrLampMonitor, "Simulation stopped");
        lmu_request_klr();
    }
}

void lmu_sim_status_to_primary() {
    // Starts from zeros, so the primary is sent empty lamp words and no access while no simulation
    // runs.
    uint32_t words[3] = {};
    uint8_t access = 0;
    if (LMU_sim_running != 0) {
        access = LMU_sim_access;
        for (int p = 0; p < 32; ++p) {
            for (int c = 0; c < 3; ++c) {
                // Loads are stored three to a phase, so amber of phase 4 is entry 13 and sets bit
                // 4 of words[1].
                if (LMU_sim_loads[3 * p + c] != 0) {
                    words[c] |= 1u << p;
                }
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 4; ++i) {
            a2p_T[A2P_LMU_WORDS + 4 * c + i] = static_cast<uint8_t>(words[c] >> (8 * i));
        }
    }
    a2p_T[A2P_LMU_ACCESS] = access;
}

namespace {

// The colours (1 red, 2 amber, 4 green) of the lamp-switch-card channels that feed an ELV sensor.
uint8_t elv_channel_colours(int s) {
    uint8_t colours = 0;
    for (int ch = 0; ch < static_cast<int>(sizeof LSS_Sensor); ++ch) {
        if (LSS_Sensor[ch] == s) {
            const uint8_t c = LSS_Colour[ch];
            colours = static_cast<uint8_t>(colours | (c == 2 ? 1 : c == 3 ? 2 : c == 1 ? 4 : 0));
        }
    }
    return colours;
}

// A real current on a sensor while the simulation runs: the simulation stops at its next request
// step.
void revoke_for_real_current(int sensor, uint32_t measured, uint32_t limit) {
    LMU_sim_access = 0;
    log_error(CtlrLampMonitor, "Simulation detected real current on sensor %d (%d>%d)", sensor,
              static_cast<int>(measured), static_cast<int>(limit));
}

// The simulated current of a typed low-voltage sensor (lamp type 1-31) drawing o at the supply u
// (volts), in the reading's units, by the type's curve; a real current (measured, in the units of
// the generic lamps' readings) above the type's single-lamp threshold revokes the simulation.
void typed_sim_reading(lmu_reading_T& rec, uint32_t o, uint32_t u, uint32_t measured) {
    const int s = rec.sensor;
    const uint8_t index = lmu_lamp_type_index(s);
    const uint32_t b = lmu_lv_nominal_volts(true);
    // The threshold becomes mA at the bright nominal voltage and then reading units, rounded at
    // both steps. For 23 W at 230 V that is 100 mA and a limit of 22. A nominal voltage of 0 gives
    // limit 0, which turns the check off.
    const uint32_t limit =
        b == 0 ? 0
               : (((static_cast<uint32_t>(lmu_single_lamp_threshold(s)) * 1000u + b / 2) / b) * 14221u +
                  32768u) /
                     65536u;
    if (limit != 0 && measured > limit) {
        revoke_for_real_current(s, measured, limit);
        return;
    }
    const auto band = [index](int k) {
        return lmu_lamp_type_value(cfg_LMU_supply_bands_LV, index, LMU_BAND_ENTRY, k);
    };
    uint64_t m = static_cast<uint64_t>(lmu_nominal_load_100mW(s)) * o * 2;
    // At or below this band the load is cut to a third, rounded to the nearest whole number. This
    // and the bright choice use the supply as read, before it is raised to the lowest band.
    if (u <= band(1)) {
        m = (m + 1) / 3;
    }
    const bool bright = u > band(1);
    u = std::max(u, band(0));
    const uint64_t g = lmu_lv_nominal_volts(bright);
    const uint32_t curve = lmu_lamp_type_value(cfg_KLT_LV_curve, index, 4, 0);
    // Stays 0 for curve 1. Curves 2 and 3 scale the current at nominal voltage by the type's
    // voltage intercept, while 0 and 4 hold the power constant, so the current falls as the supply
    // rises.
    uint64_t current = 0;
    if (curve > 4) {
        current = rec.current;
    } else if (curve == 2 || curve == 3) {
        if (u != 0 && g != 0) {
            current = lmu_intercept_scale((m + g / 2) / g, u, static_cast<int64_t>(g),
                                          lmu_voltage_intercept(index, u));
        }
    } else if (curve == 0 || curve == 4) {
        current = u == 0 ? 0 : (m + u / 2) / u;
    }
    current = current * 56884 / 65536;
    if ((rec.flags & LMU_FLAG_RANGE) != 0) {
        current *= 5;
    }
    // Capped so that a large current does not wrap to a small one in the 16-bit field.
    rec.current = static_cast<uint16_t>(current > 65535 ? 65535 : current);
}

// The simulated current of an ELV sensor drawing o watts at the record's supply (10 mV), or the
// measured one when the lamp type's curve leaves it; a real current above the limit revokes the
// simulation.
void elv_sim_reading(lmu_reading_T& rec, uint32_t o) {
    const int s = rec.sensor;
    const uint8_t index = lmu_lamp_type_index(s);
    // Without a specific lamp type there is no curve to follow, so the reading stays as measured.
    // A supply of 0 is excluded because it is a divisor below.
    if (index == 0 || index == 255 || rec.supply == 0) {
        return;
    }
    const uint32_t bright = lmu_lamp_type_value(cfg_ELV_bright_lamp_supply_in_10mV, index, 4, 0);
    // Watts times 100000 over a supply in 10 mV gives mA: 5 W at 4800 (48 V) gives a limit of 104.
    // As with the low-voltage types, 0 turns the check off.
    const uint32_t limit =
        bright == 0 ? 0
                    : (static_cast<uint32_t>(lmu_single_lamp_threshold(s)) * 100000u + bright / 2) / bright;
    if (limit != 0 && rec.current > limit) {
        revoke_for_real_current(s, rec.current, limit);
        return;
    }
    const uint32_t v = rec.supply;
    const uint32_t low = static_cast<uint32_t>(cfg_ELV_supply_bands[0] | cfg_ELV_supply_bands[1] << 8);
    const uint32_t high = static_cast<uint32_t>(cfg_ELV_supply_bands[6] | cfg_ELV_supply_bands[7] << 8);
    const uint32_t change = lmu_lamp_type_value(cfg_ELV_dim_bright_change_voltage_in_10mV, index, 4, 0);
    const bool dim = v < change;
    const uint32_t d = lmu_lamp_type_value(
        dim ? cfg_ELV_dim_lamp_supply_in_10mV : cfg_ELV_bright_lamp_supply_in_10mV, index, 4, 0);
    uint64_t n = static_cast<uint64_t>(lmu_nominal_watts(s)) * o;
    // The bands are in steps of 200 mV, so 4800 becomes 240 for the comparison. Below the lowest
    // band the lamps draw nothing, and on a dim supply they take a third of the load.
    if ((v + 10) / 20 < low) {
        n = 0;
    } else if (dim) {
        n = (n + 1) / 3;
    }
    const uint32_t curve = lmu_lamp_type_value(cfg_KLT_ELV_curve, index, 4, 0) & 0xFF;
    uint64_t current = 0;
    if (curve == 1) {
        current = 0;
    } else if (curve == 2 || curve == 3) {
        const int64_t icpt = lmu_voltage_intercept(index, v);
        const uint32_t band_v = (v + 10) / 20;
        // Outside the supply bands, or with no nominal supply to scale from, the current stays 0.
        if (band_v >= low && band_v <= high && d != 0) {
            current = lmu_intercept_scale((10000 * n + d / 2) / d, v, d, icpt);
        }
    } else if (curve == 0 || curve == 4) {
        current = (10000 * n + v / 2) / v;
    } else {
        return;
    }
    rec.current = static_cast<uint16_t>(current > 65535 ? 65535 : current);
}

}  // namespace

// Replaces the current in the record in place and leaves its supply alone. The load comes from the
// colours that the primary shows lit, so an unlit phase simulates no load.
void lmu_sim_reading(lmu_reading_T& rec) {
    if (LMU_sim_running == 0) {
        return;
    }
    const int s = rec.sensor;
    if (lmu_is_elv()) {
        uint8_t phase = 255;
        uint8_t code = 0;
        uint32_t watts = 0;
        if (lmu_sensor_aspect_info(s, rec.aspect, &phase, &code) && phase < 32) {
            const uint8_t colours = elv_channel_colours(s);
            for (int c = 0; c < 3; ++c) {
                if (((colours >> c) & 1) != 0 && ((lmu_status_word(4 * c) >> phase) & 1u) != 0) {
                    watts += LMU_sim_loads[3 * phase + c];
                }
            }
        }
        elv_sim_reading(rec, watts);
        return;
    }
    // The simulated watts of the sensor: the loads of its phase's colours that the primary shows on.
    uint8_t phase = 255;
    uint8_t colours = 0;
    // Sensors 1 to 32 carry all three colours of their phase; a higher one carries just the colour
    // of the aspect being read.
    if (s <= 32) {
        phase = lmu_sensor_phase(s);
        colours = 7;
    } else {
        uint8_t code = 0;
        if (lmu_sensor_aspect_info(s, rec.aspect, &phase, &code)) {
            const uint8_t cls = lmu_colour_class(code);
            colours = cls == 1 ? 1 : cls == 2 ? 2 : cls == 3 ? 4 : 0;
        }
    }
    uint32_t watts = 0;
    if (phase < 32) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t on = lmu_status_word(4 * c);
            if (((colours >> c) & 1) != 0 && ((on >> phase) & 1u) != 0) {
                watts += LMU_sim_loads[3 * phase + c];
            }
        }
    }
    uint32_t volts = lmu_supply_volts(rec.supply);
    if (LMU_voltage_type == 1) {
        volts *= 2;
    }
    // Brings the reading to the scale of the limits; the simulated current is multiplied by 4 for
    // the same voltage types below.
    const uint32_t measured = LMU_voltage_type >= 2 ? rec.current / 4u : rec.current;
    const uint8_t index = lmu_lamp_type_index(s);
    if (index == 0) {
        rec.current = 0;
        return;
    }
    if (index != 255) {
        typed_sim_reading(rec, watts, volts, measured);
        return;
    }
    // Generic lamps have no type threshold, so the limit for a real current is max_zero_current.
    if (measured > max_zero_current) {
        revoke_for_real_current(s, measured, max_zero_current);
        return;
    }
    // A linear volts-to-current factor in 256ths. At 230 V it is 225, so 200 W gives 225 * 200 /
    // 256 = 175 before the scaling below.
    const uint32_t b = (volts * 256 + 25788) / 376;
    uint32_t current = volts == 0 ? 0 : (b * watts) / 256;
    if (LMU_voltage_type == 1) {
        current *= 2;
    } else if (LMU_voltage_type >= 2) {
        current *= 4;
    }
    if ((rec.flags & LMU_FLAG_RANGE) != 0) {
        current *= 5;
    }
    rec.current = static_cast<uint16_t>(current > 65535 ? 65535 : current);
}
