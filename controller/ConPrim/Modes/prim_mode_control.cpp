/*
 * Decides the mode of each stream every 200 ms and writes it into the phase state record. For a
 * stream under the primary's control the entries are tried in order, start-up, part-time, then
 * fixed time or the switch stage, and a result of 0 passes the choice to the next one. An entry
 * that applies also rewrites the stream's bits in the request copy, so it both names the mode and
 * asks for the stage. Other streams take the mode from the request.
 */
#include "ConPrim/Modes/prim_mode_control.h"

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/stream_mode_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/Modes/prim_fixed_time.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"

namespace {

constexpr uint8_t STARTUP_STATE_FAIL_TO_PART_TIME = 7;
constexpr uint8_t STRTYP_SWITCH_STAGE = 1;
constexpr int RESERVECFG_PART_TIME_SET = 1;  // outside the Reserve State
constexpr int RQ_PART_TIME_REQUEST = 141;
constexpr int RQ_STREAM_MODE = A2P_STREAM_MODE;

// The streams sent to part-time: the Reserve State's set while it is active, otherwise the
// configuration's.
uint8_t part_time_set() {
    if (reserve_state_active()) {
        return reserve_mode_setting();
    }
    return prim_item_byte(TM_RESERVECFG, RESERVECFG_PART_TIME_SET);
}
}  // namespace

// Each pair takes 8 bytes, the phase word first and the stage word 4 bytes later, so pair 2 starts
// 16 bytes in. Bits of other streams in the same words are kept.
void MODECTL_clear_stream_masks(int stream) {
    const uint32_t phases = cm_fazgrp(stream);
    const uint32_t stages = cm_stggrp(stream);
    for (int pair = 0; pair < A2P_MODE_MASK_PAIRS; ++pair) {
        const int offset = A2P_MODE_MASKS + 8 * pair;
        prim_a2p_set_word(offset, prim_a2p_word(offset) & ~phases);
        prim_a2p_set_word(offset + 4, prim_a2p_word(offset + 4) & ~stages);
    }
}

// Until start-up is complete each pass sets the stream back to no current stage, with its start-up
// stage as the target.
uint8_t MODECTL_startup_entry(int stream) {
    if (has_bit(p2a_block[P2A_STARTUP_COMPLETE], stream)) {
        return 0;
    }
    MODECTL_clear_stream_masks(stream);
    p2a_block[P2A_CURRENT_STAGE + stream] = PRIM_NO_STAGE;
    p2a_block[P2A_TO_STAGE + stream] = cm_stupst(stream);
    return MODE_SUP;
}

// Any one of three grounds is enough: the request, a start-up that failed to part-time, or the
// configured set.
uint8_t MODECTL_part_time_entry(int stream) {
    const bool requested = has_bit(prim_a2p[RQ_PART_TIME_REQUEST], stream) ||
                           p2a_block[P2A_STARTUP_STATE + stream] == STARTUP_STATE_FAIL_TO_PART_TIME ||
                           has_bit(part_time_set(), stream);
    if (!requested) {
        return 0;
    }
    MODECTL_clear_stream_masks(stream);
    prim_a2p_set_word(RQ_REQUEST_STAGES, prim_a2p_word(RQ_REQUEST_STAGES) | bit_of(cm_ptswst(stream)));
    return MODE_PT;
}

void MODECTL_200ms() {
    const bool primary_in_control = (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0;
    for (int s = 0; s < cm_numgrp(); ++s) {
        // A reference into the record, so the old mode has to be saved before the entries
        // overwrite it.
        uint8_t& mode = p2a_block[P2A_STREAM_MODE + s];
        const uint8_t previous = mode;
        if (primary_in_control && has_bit(p2a_block[P2A_PRIM_CONTROLLED], s)) {
            mode = MODECTL_startup_entry(s);
            if (mode == 0) {
                mode = MODECTL_part_time_entry(s);
            }
            if (mode == 0) {
                mode = cm_strtyp(s) == STRTYP_SWITCH_STAGE ? FIXEDTIME_mode_switch_stage(s)
                                                           : FIXEDTIME_mode_ft(s);
            }
            // The forced part-time mark does not outlast the stream's time in fixed time.
            if (mode != MODE_FT) {
                p2a_block[PS_FORCED_PART_TIME] =
                    static_cast<uint8_t>(p2a_block[PS_FORCED_PART_TIME] & ~bit_of(s));
            }
            if (mode != previous) {
                log_info(PrimarySim, "MODE[%d]=%d->%d", s, previous, mode);
            }
        } else {
            mode = prim_a2p[RQ_STREAM_MODE + s];
        }
    }
    prim_count_200ms_step();
}
