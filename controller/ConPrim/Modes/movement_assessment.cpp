/*
 * Works out the next stage of each stream and leaves the decided move in p2a_block. A pass fills
 * the mask set m from the application's request words and the phase state record, assesses the
 * streams in rising order and then writes the masks back. The set is shared by the streams of the
 * pass, so demands dropped, stages held and phases started for one stream are already in it for
 * the streams after it. For each stream a candidate comes from the demand scan, is checked against
 * the alternative-move rules and, in mid-move, against the path already taken, and ends in
 * move_decision. What must outlast a pass is kept in ram.
 */
#include "ConPrim/Modes/movement_assessment.h"

#include <cstring>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/stream_mode_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/Modes/movement_implementation.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/System/prim_watchdogs.h"

namespace {

// These two values of an alternative-move entry are not stage numbers; other entries name the
// stage to go through.
constexpr uint8_t ALTMOV_STAY = 200;
constexpr uint8_t ALTMOV_NOT_ALLOWED = 201;
constexpr int ALTMOV_RULES = 4;
constexpr int MODE_RULES = 32;
// Without this bit a stream whose current-stage byte is PRIM_STAGES or above is not assessed, so a
// move under way keeps its target.
constexpr uint8_t FACTAB24_REASSESS = 0x01;
constexpr uint8_t PEDMOV_KEEP_DEMAND = 0x01;
constexpr uint8_t PEDMOV_NO_STAGE_HOLD = 0x02;
constexpr uint8_t PEDMOV_STARTUP_MOVE = 0x08;
constexpr uint8_t PEDMOV_GAINING_NOT_DEMANDED = 0x20;
constexpr uint8_t FAZTYP_GREEN_ARROW = 2;
constexpr uint8_t FAZLTY_ARROW_ONE = 1;

enum class alternative : uint8_t { none, stay, via, not_allowed };

struct movass_ram_T {
    uint8_t exceptional_origin[PRIM_STREAMS];  // from-stage of an exceptional move, 255 none
    uint8_t proposal[PRIM_STREAMS];
    // Compared in move_decision to find the first pass after the stream leaves MODE_SUP.
    uint8_t previous_mode[PRIM_STREAMS];
    uint32_t served;  // phases of the assessed stages already held for
    uint8_t assessed_stage;
};
movass_ram_T ram{};

// The masks of one assessment, published in the phase state record at the end.
struct masks_T {
    uint32_t row_phases;
    uint32_t gaining;
    uint32_t eligible;
    uint32_t to_start;
    uint32_t demand_phases;
    uint32_t demand_stages;
    uint32_t hold_phases;
    uint32_t hold_stages;
    uint32_t prevented_phases;
    uint32_t prevented_stages;
    // Stages refused by alternative_check. They are published, read back in the next pass and
    // treated there as prevented.
    uint32_t marked_stages;
};
masks_T m{};

bool reassess_while_moving() {
    return (cm_factab24() & FACTAB24_REASSESS) != 0;
}

// The stream's option bits. A stream outside the item reads as 0, which leaves its options off.
uint8_t pedmov(int s) {
    return prim_item_byte(TM_PEDMOV, static_cast<uint32_t>(s));
}

// Loads m afresh from the record and the request words, so whatever the last pass dropped or added
// is forgotten except for the marked stages.
void build_masks() {
    m.row_phases = p2a_word(P2A_PHASES_AT_ROW);
    m.gaining = p2a_word(P2A_GAINING_PHASES);
    m.eligible = p2a_word(PS_ELIGIBLE);
    m.to_start = p2a_word(PS_TO_START);
    const uint32_t inhibited = p2a_word(P2A_LMUINH);
    // A phase at right of way already has what it asks for and an inhibited one cannot get it, so
    // neither is a demand: requests 0b0111, inhibited 0b0001 and at right of way 0b0010 leave
    // 0b0100.
    m.demand_phases = prim_a2p_word(RQ_REQUEST_PHASES) & ~inhibited & ~m.row_phases;
    for (int s = 0; s < cm_numgrp(); ++s) {
        if ((pedmov(s) & PEDMOV_GAINING_NOT_DEMANDED) != 0) {
            m.demand_phases &= ~(m.gaining & cm_fazgrp(s));
        }
    }
    m.demand_stages =
        prim_a2p_word(RQ_REQUEST_STAGES) & ~p2a_word(P2A_INHIBITED_STAGES) & ~p2a_word(P2A_STAGES_AT_ROW);
    const uint32_t pending = movimp_phases_with_flag(p2a_block + P2A_PHASE_EVENT, EV_GREEN_REQUEST);
    // A phase is held while it is on its way to green and still eligible, while the application
    // holds it, during minimum green, and while gaining. The release word cancels only the
    // application's own hold, so it cannot cut a minimum green short.
    m.hold_phases = ((pending | m.to_start | p2a_word(PS_PERMITTED)) & m.eligible) |
                    (prim_a2p_word(RQ_HOLD_PHASES) & ~prim_a2p_word(RQ_RELEASE_PHASES)) |
                    movimp_min_green_phases | m.gaining;
    m.hold_stages = prim_a2p_word(RQ_HOLD_STAGES) & ~prim_a2p_word(RQ_RELEASE_STAGES);
    m.prevented_phases = prim_a2p_word(RQ_PREVENT_PHASES);
    m.marked_stages = p2a_word(PS_MARKED_STAGES);
    m.prevented_stages = prim_a2p_word(RQ_PREVENT_STAGES) | m.marked_stages;
}

// Runs after the last stream, so the record gets the masks as the assessments changed them, not as
// they were built.
void publish_masks() {
    p2a_set_word(PS_DEMAND_PHASES, m.demand_phases);
    p2a_set_word(PS_DEMAND_STAGES, m.demand_stages);
    p2a_set_word(PS_HOLD_PHASES, m.hold_phases);
    p2a_set_word(PS_HOLD_STAGES, m.hold_stages);
    p2a_set_word(PS_PREVENTED_PHASES, m.prevented_phases);
    p2a_set_word(PS_PREVENTED_STAGES, m.prevented_stages);
    p2a_set_word(PS_MARKED_STAGES, m.marked_stages);
}

// The alternative-move rule of the stream's mode for a move from one stage to another.
alternative alternative_of(int s, uint8_t mode, int from, int to, uint8_t* via) {
    // A mode without a rule, or beyond the 32 that can have one, gives none, and the caller then
    // goes straight to the target.
    const uint8_t rule = mode < MODE_RULES ? cm_modrul(mode) : 0;
    if (rule == 0 || rule > ALTMOV_RULES) {
        return alternative::none;
    }
    const uint8_t e = cm_altmov(rule, from, to);
    // An entry that names the target itself counts as a refusal, not as leave to go there
    // directly. A refusal marks the target stage, while the stay result below does not.
    if (e == ALTMOV_NOT_ALLOWED || e == to) {
        return alternative::not_allowed;
    }
    if (e == ALTMOV_STAY || e == from) {
        return alternative::stay;
    }
    // The stage on the way must exist and belong to this stream; any other value drops through to
    // none, as if there were no rule.
    if (e < cm_numstg() && has_bit(cm_stggrp(s), e)) {
        *via = e;
        return alternative::via;
    }
    return alternative::none;
}

// A green arrow of the stream at right of way that stage e would cut off from its associated phase.
bool green_arrow_fails(int s, int e) {
    const uint32_t stage = cm_fzinst(e);
    const uint32_t arrows = cm_fazgrp(s) & prim_timing_word(TM_GRN_ARROWS_TO_STAGE_CHECK) & m.row_phases;
    for (int p = 0; p < cm_numfaz(); ++p) {
        const uint8_t kind = cm_fazlty(p);
        const uint8_t a = cm_assfaz(p);
        if (!has_bit(arrows, p) || cm_faztyp(p) != FAZTYP_GREEN_ARROW || kind == 0 || a >= PRIM_PHASES) {
            continue;
        }
        const bool p_in = has_bit(stage, p);
        const bool a_in = has_bit(stage, a);
        // With this kind the arrow may stay or hand over to its associated phase, so it fails only
        // when stage e contains neither.
        if (kind == FAZLTY_ARROW_ONE) {
            if (!p_in && !a_in) {
                // For the other kinds the arrow and an associated phase at right of way must stay
                // or leave together. If the associated phase is not at right of way, the arrow
                // itself must be in the stage.
                return true;
            }
        } else if (has_bit(m.row_phases, a)) {
            if (p_in != a_in) {
                return true;
            }
        } else if (!p_in) {
            return true;
        }
    }
    return false;
}

// The stream's stages after 'from' up to and including 'to', in the cyclic stage order.
int stages_between(int s, int from, int to) {
    // With six stages of which the stream owns 1, 2 and 4, going from 4 to 2 walks 5, 0, 1, 2 and
    // counts two. When from equals to, the walk goes full circle and counts all the stream's
    // stages.
    const int n = cm_numstg();
    int count = 0;
    for (int step = 1; step <= n; ++step) {
        const int i = (from + step) % n;
        if (has_bit(cm_stggrp(s), i)) {
            ++count;
        }
        if (i == to) {
            break;
        }
    }
    return count;
}

// One walk over the stream's stages from the one after origin: the stage the demands ask for that
// no hold of another stage keeps the stream from, or c.
uint8_t scan_from(int s, uint8_t c, uint8_t origin, uint32_t served_here) {
    const int n = cm_numstg();
    const uint32_t stream_phases = cm_fazgrp(s);
    const uint32_t stream_stages = cm_stggrp(s);
    uint8_t u = c;
    uint32_t seen_phases = 0;
    uint32_t seen_stages = 0;
    for (int step = 1; step <= n; ++step) {
        const int i = (origin + step) % n;
        // A stage is passed over when a phase of its cm_fxfzst mask is prevented, as well as when
        // the stage itself is. Its demands are then not noted as seen, so it does not block later
        // stages.
        if (!has_bit(stream_stages, i) || i == c || (cm_fxfzst(i) & m.prevented_phases) != 0 ||
            has_bit(m.prevented_stages, i)) {
            continue;
        }
        const uint32_t phases = cm_fzinst(i);
        const uint32_t t = phases & m.demand_phases;
        const bool d = has_bit(m.demand_stages, i);
        if (t == 0 && !d) {
            continue;
        }
        // A stage is free if going there ends no held phase, leaves no other held stage, and skips
        // no demand met earlier in the walk. Suppose phases B and C are demanded and stage 1 has
        // B: a following stage 2 with B and C is free and replaces stage 1, but with C alone it is
        // not, and stage 1 stays the choice.
        const bool free = (stream_phases & ~phases & m.hold_phases) == 0 &&
                          (stream_stages & ~bit_of(i) & m.hold_stages) == 0 && (seen_phases & ~phases) == 0 &&
                          (seen_stages & ~bit_of(i)) == 0;
        // The first choice must serve a demand that the present stage does not already cover, and
        // a later one must add a demand the earlier choice lacks. A free stage that is itself
        // demanded is taken either way.
        if (free && ((u == c && (t & ~served_here) != 0) || (u != c && (t & ~cm_fzinst(u)) != 0) ||
                     (d && (!has_bit(m.demand_stages, u) || u != i)))) {
            u = static_cast<uint8_t>(i);
        }
        // Noted even when the stage was not free, so a demand that has to wait keeps its turn
        // ahead of later stages that do not serve it.
        seen_phases |= t;
        seen_stages |= d ? bit_of(i) : 0;
    }
    return u;
}

// Prepares the demands and holds of this stream in m, then walks its stages. The changes to m stay
// for the rest of the pass and are published.
uint8_t stage_scan(int s, uint8_t c, bool moving) {
    const uint8_t pm = pedmov(s);
    const uint8_t to = p2a_block[P2A_TO_STAGE + s];
    // A demanded target is held while the stream is still moving to it, so the scan cannot divert
    // the stream before that demand is met.
    if (moving && reassess_while_moving() && to < PRIM_STAGES && has_bit(m.demand_stages, to)) {
        m.hold_stages |= bit_of(to);
    }
    const uint32_t stream_phases = cm_fazgrp(s);
    // Demands for phases of stage c itself, without those already gaining or due to start and
    // eligible, since these get their green without another move.
    const uint32_t a = cm_fzinst(c) & m.demand_phases & ~((m.gaining | m.to_start) & m.eligible);
    // With other demands waiting in the stream, these are dropped so that they do not keep the
    // scan at stages containing them.
    if ((pm & PEDMOV_KEEP_DEMAND) == 0 && a != 0 && (m.demand_phases & stream_phases & ~a) != 0) {
        m.demand_phases &= ~a;
    }
    // The stage is held only in the pass where such a demand is new. With a = 0x4 and nothing
    // served the hold is set and 0x4 is remembered; the next pass finds nothing new and the hold
    // lapses.
    if ((pm & PEDMOV_NO_STAGE_HOLD) == 0 && (a & ~ram.served) != 0) {
        m.hold_stages |= bit_of(c);
    }
    ram.served = a | (ram.served & ~stream_phases);

    const uint32_t exceptional = cm_except_stages();
    const uint8_t recorded = ram.exceptional_origin[s];
    // From an exceptional stage the walk resumes at the stage the stream left for it, so the
    // cyclic order goes on as if the detour had not been made.
    const uint8_t origin = has_bit(exceptional, c) && recorded < PRIM_STAGES ? recorded : c;
    uint8_t candidate = scan_from(s, c, origin, a);
    // A second exceptional stage that lies further ahead than behind gets another look from c.
    // With six stages in the stream, from 1 to 5 is four ahead and two back, so the scan is
    // repeated.
    if (origin != c && candidate != c && has_bit(exceptional, candidate) &&
        stages_between(s, c, candidate) > stages_between(s, candidate, c)) {
        log_warning(PrimarySim,
                    "Exceptional stage move %d-%d-%d proposed; checking this is best... (MOD %d:%d)", origin,
                    c, candidate, s, p2a_block[P2A_STREAM_MODE + s]);
        candidate = scan_from(s, c, c, a);
    }
    return candidate;
}

// Turns the candidate into the stage to go to now: the candidate, a stage on the way, or c for no
// move.
uint8_t alternative_check(int s, uint8_t c, uint8_t k, uint8_t mode) {
    uint8_t via = c;
    const alternative result = k == c ? alternative::stay : alternative_of(s, mode, c, k, &via);
    const bool refused = result == alternative::not_allowed ||
                         (result == alternative::via && green_arrow_fails(s, via)) ||
                         (result == alternative::none && green_arrow_fails(s, k));
    if (refused) {
        // The mark takes effect in the next pass, because this pass has already built its
        // prevented stages. The scan can then find another stage instead of proposing the refused
        // one again.
        m.marked_stages |= bit_of(k);
        return c;
    }
    // Any answer but a refusal lifts the stream's marks, including staying at c. A refused stage
    // is therefore tried again once a pass has gone by without a refusal.
    m.marked_stages &= ~cm_stggrp(s);
    uint8_t proposal = c;
    if (result == alternative::none) {
        proposal = k;
    } else if (result == alternative::via) {
        // Going through another stage must respect the holds too, since the scan checked them only
        // against the candidate.
        const bool ends_hold = (m.hold_phases & cm_fazgrp(s) & ~cm_fzinst(via)) != 0;
        const bool skips_hold = (m.hold_stages & cm_stggrp(s) & ~bit_of(via)) != 0;
        proposal = ends_hold || skips_hold ? c : via;
    }

    // Paired streams 0 and 1 with their own pedestrian phases move one at a time.
    if (prim_item_byte(TM_CILALL, 0) == 1 && cm_numgrp() >= 2 && cm_strtyp(0) == 1 && cm_strtyp(1) == 1 &&
        s <= 1 && proposal == k && has_bit(cm_fzinst(k), cm_pfaz_for_stream(s))) {
        const int other = 1 - s;
        const bool other_moving = p2a_block[P2A_CURRENT_STAGE + other] >= cm_numstg();
        const uint8_t other_to = p2a_block[P2A_TO_STAGE + other];
        // Stream 0 is decided before stream 1, so a move it has just been given already shows in
        // its current-stage byte here, and the two cannot start together in one pass.
        if (other_moving || has_bit(cm_fzinst(other_to), cm_pfaz_for_stream(other))) {
            m.marked_stages |= bit_of(k);
            proposal = c;
        }
    }
    return proposal;
}

bool has_rule_or_special(int s, uint8_t mode, int from, int to) {
    uint8_t via = 0;
    return alternative_of(s, mode, from, to, &via) != alternative::none ||
           cm_special_move_code(from, to) != 0;
}

// Decides whether a stream in mid-move may change its target from c to k; returning c lets the
// move go on as it is.
uint8_t moving_check(int s, uint8_t c, uint8_t k, uint8_t mode) {
    const uint32_t stopped = p2a_word(PS_STOPPED);
    // Each phase that k adds to c must be fully stopped, otherwise it could be called back while
    // still losing its right of way.
    if (k != c && (cm_fzinst(k) & ~cm_fzinst(c) & cm_fazgrp(s) & ~stopped) != 0) {
        return c;
    }
    if (k == c) {
        return c;
    }
    const uint8_t from = p2a_block[P2A_FROM_STAGE + s];
    // Alternative rules and special moves belong to a particular pair of stages. A new target
    // would replace that pair, so the change is refused if the old pair or a new one has such an
    // entry.
    if (has_rule_or_special(s, mode, from, k) || cm_special_move_code(from, c) != 0 ||
        cm_special_move_code(c, k) != 0) {
        return c;
    }
    // After earlier changes of target the move may have begun further back, so the stages left
    // behind are checked against k as well.
    const uint32_t passed = p2a_word(PS_STAGES_PASSED) & cm_stggrp(s);
    for (int i = 0; i < PRIM_STAGES; ++i) {
        if (has_bit(passed, i) && has_rule_or_special(s, mode, i, k)) {
            return c;
        }
    }
    return k;
}

void exceptional_move(int s, uint8_t c, uint8_t k, uint8_t mode) {
    uint8_t& origin = ram.exceptional_origin[s];
    if (has_bit(cm_except_stages(), k)) {
        if (origin == PRIM_NO_STAGE) {
            // An ignored exceptional move still takes place, but no origin is recorded, so the
            // next scan starts from the exceptional stage itself.
            if (mode < 32 && has_bit(prim_a2p_word(RQ_EXCEPT_IGNORED), mode)) {
                log_warning(PrimarySim, "Exceptional stage move %d-%d ignored (MOD %d:%d)", c, k, s, mode);
            } else {
                // Set only on the first exceptional move. Further ones keep it, so the walk still
                // resumes from the last ordinary stage.
                origin = c;
                log_warning(PrimarySim, "Exceptional stage move %d-%d started (MOD %d:%d)", c, k, s, mode);
            }
        } else {
            log_warning(PrimarySim, "Exceptional stage move %d-%d extended to include stage %d (MOD %d:%d)",
                        origin, c, k, s, mode);
        }
    } else if (origin != PRIM_NO_STAGE) {
        log_warning(PrimarySim, "Exceptional stage move %d-%d resuming with stage %d (MOD %d:%d)", origin, c,
                    k, s, mode);
        origin = PRIM_NO_STAGE;
    }
}

void move_decision(int s, uint8_t c, uint8_t k, uint8_t mode, bool moving) {
    const uint32_t stream = cm_fazgrp(s);
    // In the first pass after MODE_SUP the stream stays where it is and its pending terminations
    // are dropped, unless its option allows a move at once.
    if (ram.previous_mode[s] == MODE_SUP && mode != MODE_SUP && (pedmov(s) & PEDMOV_STARTUP_MOVE) == 0) {
        k = c;
        p2a_set_word(PS_TO_TERMINATE, p2a_word(PS_TO_TERMINATE) & ~stream);
        p2a_set_word(PS_TO_TERMINATE_2, p2a_word(PS_TO_TERMINATE_2) & ~stream);
    }
    ram.previous_mode[s] = mode;
    ram.proposal[s] = k;
    if (k == c || mode == MODE_SUP || k >= cm_numstg()) {
        return;
    }
    const bool passing = moving && reassess_while_moving();
    const uint32_t target = cm_fzinst(k);
    // A fresh move rebuilds the terminate bits of the whole stream; a changed one rebuilds them
    // only for phases outside the new target.
    const uint32_t affected = passing ? stream & ~target : stream;
    uint32_t terminate = p2a_word(PS_TO_TERMINATE) & ~affected;
    uint32_t terminate_2 = p2a_word(PS_TO_TERMINATE_2) & ~affected;

    // Phases common to both stages carry on untouched. With stream 0b1111, target 0b0110 and
    // 0b0011 at right of way, start is 0b0100 and end is 0b0001.
    const uint32_t start = stream & target & ~m.row_phases & ~m.gaining & ~m.prevented_phases & ~m.to_start;
    const uint32_t end = stream & (m.row_phases | m.gaining) & ~target & ~terminate;
    m.to_start |= start;
    p2a_set_word(PS_TO_START, m.to_start);
    p2a_set_word(PS_TO_START_2, p2a_word(PS_TO_START_2) | start);
    terminate |= end;
    terminate_2 |= end;
    p2a_set_word(PS_TO_TERMINATE, terminate);
    p2a_set_word(PS_TO_TERMINATE_2, terminate_2);
    // Tells start_move which phases this decision touched, so that with reassessment only their
    // delays are restarted.
    movimp_moves_started |= start | end;

    const uint8_t current = p2a_block[P2A_CURRENT_STAGE + s];
    if (passing) {
        p2a_block[P2A_PASSING_STREAMS] = static_cast<uint8_t>(p2a_block[P2A_PASSING_STREAMS] | bit_of(s));
        // Must read the from-stage before it is overwritten below; moving_check needs the stages
        // collected here.
        p2a_set_word(PS_STAGES_PASSED, p2a_word(PS_STAGES_PASSED) | bit_of(p2a_block[P2A_FROM_STAGE + s]));
    } else {
        p2a_set_word(P2A_STAGES_AT_ROW, p2a_word(P2A_STAGES_AT_ROW) & ~bit_of(current));
    }
    p2a_block[P2A_TO_STAGE + s] = k;
    p2a_block[P2A_FROM_STAGE + s] = c;
    // Hands the move over: MOVIMP_200ms starts a stream only when it finds this value.
    p2a_block[P2A_CURRENT_STAGE + s] = PRIM_MOVE_DECIDED;
    exceptional_move(s, c, k, mode);
}

void assess_stream(int s) {
    const uint8_t current = p2a_block[P2A_CURRENT_STAGE + s];
    const bool moving = current >= cm_numstg();
    // For a moving stream c is the stage it is heading for, so an answer of c means carrying on
    // with the move.
    const uint8_t c = moving ? p2a_block[P2A_TO_STAGE + s] : current;
    const uint8_t mode = p2a_block[P2A_STREAM_MODE + s];
    ram.assessed_stage = c;
    uint8_t k = c;
    if (mode == MODE_SUP) {
        ram.exceptional_origin[s] = PRIM_NO_STAGE;
    } else if (!has_bit(p2a_block[P2A_PRIM_HELD], s) && (reassess_while_moving() || current < PRIM_STAGES) &&
               c < cm_numstg()) {
        k = stage_scan(s, c, moving);
        p2a_block[P2A_CANDIDATE_STAGE + s] = k;
        k = alternative_check(s, c, k, mode);
        if (moving) {
            k = moving_check(s, c, k, mode);
        }
    }
    // Called for held and MODE_SUP streams as well, with k equal to c, so that the previous mode
    // stays up to date.
    move_decision(s, c, k, mode, moving);
}

}  // namespace

void MOVASS_init() {
    std::memset(&ram, 0, sizeof ram);
    // Stage 0 is a real stage, so the cleared origins need PRIM_NO_STAGE written over them.
    std::memset(ram.exceptional_origin, PRIM_NO_STAGE, sizeof ram.exceptional_origin);
    std::memset(ram.proposal, PRIM_NO_STAGE, sizeof ram.proposal);
    m = masks_T{};
}

void MOVASS_200ms() {
    if (prim_cm_received("MovAss", __LINE__)) {
        build_masks();
        for (int s = 0; s < cm_numgrp(); ++s) {
            assess_stream(s);
        }
        publish_masks();
    }
    // Counted even when the assessment was skipped.
    prim_count_200ms_step();
}
