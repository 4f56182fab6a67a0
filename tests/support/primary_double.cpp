/*
 * Each step chooses a stage for every stream from the masks of its mode and writes it where the
 * application looks for the primary's reply. The stage array is both input and output: a step
 * starts from the stage that the last one stored. Phase and stage words gather over all streams
 * and are written once, after the loop.
 */
#include "support/primary_double.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"

namespace fwtest {

namespace {

int startup_after = 0;
int calls = 0;

constexpr int REQUEST = 0;
constexpr int HOLD = 2;
constexpr int TERMINATION = 3;
constexpr int PREVENTED = 4;

int stage_count() {
    return NUMSTG < CFG_MAX_STAGES ? NUMSTG : CFG_MAX_STAGES;
}

// The stages a stream's masks ask for: requested stages and stages of requested phases, none of
// them prevented.
uint32_t requested_stages(const mode_mask_pair* m, int s) {
    // With stages 0 to 2 in the stream, a request for stage 1 and for a phase of stage 2 gives
    // 0b110; preventing a phase found only in stage 1 leaves 0b100.
    uint32_t stages = m[REQUEST].stages & STGGRP[s];
    for (int c = 0; c < stage_count(); ++c) {
        if ((STGGRP[s] >> c & 1u) == 0) {
            continue;
        }
        if ((FZINST[c] & m[REQUEST].phases & FAZGRP[s]) != 0) {
            stages |= 1u << c;
        }
        if ((FZINST[c] & m[PREVENTED].phases) != 0) {
            stages &= ~(1u << c);
        }
    }
    return stages & ~m[PREVENTED].stages;
}

// Falls back to 0 for a stream without stages.
int first_stage(int s) {
    for (int c = 0; c < stage_count(); ++c) {
        if ((STGGRP[s] >> c & 1u) != 0) {
            return c;
        }
    }
    return 0;
}

}  // namespace

void primary_double_reset(int startup_calls) {
    startup_after = startup_calls;
    calls = 0;
}

void primary_double_step() {
    ++calls;
    const int streams = NUMGRP < STREAM_COUNT ? NUMGRP : STREAM_COUNT;
    // The count has already gone up, so a startup_after of 0 or 1 completes start-up on the first
    // step.
    if (calls >= startup_after) {
        streams_startup_complete = static_cast<uint8_t>((1u << streams) - 1);
    }
    uint32_t row_phases = 0;
    uint32_t row_stages = 0;
    uint32_t ending = 0;
    for (int s = 0; s < streams; ++s) {
        int current = stream_stage_at_row[s];
        // A stored stage that is out of range or belongs to another stream is replaced by the
        // stream's first.
        if (current >= stage_count() || (STGGRP[s] >> current & 1u) == 0) {
            current = first_stage(s);
        }
        const uint8_t mode = stream_mode[s] < MODE_COUNT ? stream_mode[s] : 0;
        const mode_mask_pair* m = mode_masks[mode];
        const bool held = (m[HOLD].phases & ~m[TERMINATION].phases & FZINST[current]) != 0;
        const uint32_t wanted = requested_stages(m, s) & ~(1u << current);
        int next = current;
        // The search wraps round: from stage 2 of four it tries 3, 0, then 1.
        for (int k = 1; !held && wanted != 0 && k <= stage_count(); ++k) {
            const int c = (current + k) % stage_count();
            if ((wanted >> c & 1u) != 0) {
                next = c;
                break;
            }
        }
        if (next != current) {
            // Phases that run in both stages do not end: 0b011 to 0b110 ends only 0b001.
            ending |= FZINST[current] & ~FZINST[next];
        }
        stream_stage_at_row[s] = static_cast<uint8_t>(next);
        stream_current_stage[s] = static_cast<uint8_t>(next);
        row_phases |= FZINST[next];
        row_stages |= 1u << next;
    }
    fr_set_word(FR_PHASES_AT_ROW, row_phases);
    fr_set_word(FR_STAGES_AT_ROW, row_stages);
    fr_set_word(FR_TERMINATING_PHASES, ending);
}

}  // namespace fwtest
