/*
 * Turns the detector events of a tram's passage into timed influences, phase extensions and LRT
 * mode for the stream that holds the unit's phase. Inputs flow from sample_lrt_event_inputs
 * through LRT_debounce_inputs, which judges each rising edge and starts its delay, to
 * run_lrt_units, which steps the state machines of every unit and carries out their actions.
 * LRT_implement then picks a controlling unit for a stream and writes the mode masks from that
 * unit's influence. The steps talk to each other through the shared working data R and the fault
 * data F, so sampling has to come before debouncing, and debouncing before the units run. lrt_init
 * with a non-zero first argument has to run before all of them, because several arrays use 255 or
 * NONE, not 0, for "nothing".
 */
#include "ConApp/Traffic/lrt_units.h"

#include <cstring>
#include <initializer_list>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/priority_units.h"

// Working data, rebuilt by lrt_init at a start: zeroed, then the entries whose "none" value is not
// 0 are filled in.
lrt_ram_T lrt_ram{};
// Fault counts and marks, registered as non-volatile in lrt_init, so they can outlive a restart
// while the configuration stays the same.
lrt_fault_data_T lrt_fault_data{};

namespace {

// The name tables are built from the same lists as the enumerators, so a value indexes its own
// text. EVENT_NAMES has one more entry after its list.
#define LRT_NAME_ENTRY(id, text) text,
const char* const EVENT_NAMES[] = {LRT_EVENT_LIST(LRT_NAME_ENTRY) "NONE"};
#define LRT_STATE_NAME_ENTRY(id) #id,
const char* const STATE_NAMES[] = {LRT_STATE_LIST(LRT_STATE_NAME_ENTRY)};
const char* const EXT_STATE_NAMES[] = {LRT_EXT_STATE_LIST(LRT_STATE_NAME_ENTRY)};
const char* const EXT_EVENT_NAMES[] = {LRT_EXT_EVENT_LIST(LRT_STATE_NAME_ENTRY)};
const char* const CE_STATE_NAMES[] = {LRT_CE_STATE_LIST(LRT_STATE_NAME_ENTRY)};
const char* const CE_EVENT_NAMES[] = {LRT_CE_EVENT_LIST(LRT_STATE_NAME_ENTRY)};

// Indexed by influence type. A type taken from configuration has to be checked against TYPE_LAST
// first, as run_influence and cancel_influence do.
const char* const TYPE_NAMES[13] = {"Null",
                                    "Immediate Move",
                                    "Demand-Dependant Move",
                                    "Prevent all Stage Moves",
                                    "Allow move",
                                    "Add Immediate Move",
                                    "Add Demand-Dependant Move",
                                    "CLF Ignore (not used)",
                                    "CLF Ped Inhibit (not used)",
                                    "CLF Ped Arrow (not used)",
                                    "Add a Latched demand",
                                    "Insert LRT Request",
                                    "Add Allow Move"};
// Queue of each influence type: 0 low, 1 medium, 2 high.
constexpr uint8_t TYPE_PRIORITY[13] = {0, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0, 2, 1};
// Indexed by the value found in TYPE_PRIORITY, which is also the index of the queue in R.queue.
const char* const PRIORITY_NAMES[3] = {"LOW_PRIORITY_INFLUENCE", "MEDIUM_PRIORITY_INFLUENCE",
                                       "HIGH_PRIORITY_INFLUENCE"};
constexpr uint8_t HIGH = 2;

constexpr uint8_t T_NULL = 0;
constexpr uint8_t T_IMMEDIATE = 1;
constexpr uint8_t T_PREVENT_ALL = 3;
constexpr uint8_t T_ALLOW = 4;
constexpr uint8_t T_ADD_IMMEDIATE = 5;
constexpr uint8_t T_ADD_DEMAND_DEPENDENT = 6;
constexpr uint8_t T_LATCHED_DEMAND = 10;
constexpr uint8_t T_LRT_REQUEST = 11;
constexpr uint8_t T_ADD_ALLOW = 12;
// Upper bound for indexing the 13-entry type tables.
constexpr uint8_t TYPE_LAST = 12;

// The unit machine: the next state [state][event]. LRT_STATE_STAY_IN_STATE keeps the state;
// LRT_STATE_ERROR is an invalid transition, logged, the state kept.
// clang-format off
constexpr uint8_t UNIT_TABLE[13][LRT_EVENT_KINDS] = {
    //                              0 PREPARE                1 ADVANCE                2 STOPLINE_PRESENCE       3 STOPLINE_CLEARED                4 CANCEL                 5 RUN_SEQUENCE_OF_INFLUENCES  6 RUN_STOPLINE_INFLUENCE   7 NO_MORE_INFLUENCES               8 CANCEL_EVENT_TIMER_EXPIRED
    /* IDLE                    */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_ERROR,              LRT_STATE_STOPLINE_ACTION, LRT_STATE_STAY_IN_STATE,           LRT_STATE_STAY_IN_STATE },
    /* PREPARE_DELAY           */ { LRT_STATE_STAY_IN_STATE, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_PREPARE_ACTIONS,    LRT_STATE_ERROR,           LRT_STATE_PREPARE_COMPLETE,        LRT_STATE_CANCEL_ACTION },
    /* PREPARE_ACTIONS         */ { LRT_STATE_STAY_IN_STATE, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_STAY_IN_STATE,      LRT_STATE_STOPLINE_ACTION, LRT_STATE_PREPARE_COMPLETE,        LRT_STATE_CANCEL_ACTION },
    /* PREPARE_COMPLETE        */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_PREPARE_ACTIONS,    LRT_STATE_STOPLINE_ACTION, LRT_STATE_IDLE,                    LRT_STATE_CANCEL_ACTION },
    /* ADVANCE_DELAY           */ { LRT_STATE_STAY_IN_STATE, LRT_STATE_STAY_IN_STATE, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_ADVANCE_ACTIONS,    LRT_STATE_ERROR,           LRT_STATE_ADVANCE_COMPLETE,        LRT_STATE_CANCEL_ACTION },
    /* ADVANCE_ACTIONS         */ { LRT_STATE_STAY_IN_STATE, LRT_STATE_STAY_IN_STATE, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_STAY_IN_STATE,      LRT_STATE_STOPLINE_ACTION, LRT_STATE_ADVANCE_COMPLETE,        LRT_STATE_CANCEL_ACTION },
    /* ADVANCE_COMPLETE        */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_ADVANCE_ACTIONS,    LRT_STATE_STOPLINE_ACTION, LRT_STATE_IDLE,                    LRT_STATE_CANCEL_ACTION },
    /* STOPLINE_DELAY          */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STAY_IN_STATE,  LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_ADVANCE_ACTIONS,    LRT_STATE_STOPLINE_ACTION, LRT_STATE_STOPLINE_COMPLETE,       LRT_STATE_CANCEL_ACTION },
    /* STOPLINE_ACTION         */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STAY_IN_STATE,  LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_ERROR,              LRT_STATE_ERROR,           LRT_STATE_STOPLINE_COMPLETE,       LRT_STATE_CANCEL_ACTION },
    /* STOPLINE_COMPLETE       */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_CANCEL_ACTION, LRT_STATE_ERROR,              LRT_STATE_STOPLINE_ACTION, LRT_STATE_STAY_IN_STATE,           LRT_STATE_IDLE },
    /* STOPLINE_CLEARED_DELAY  */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STAY_IN_STATE,  LRT_STATE_ERROR,                  LRT_STATE_CANCEL_ACTION, LRT_STATE_ERROR,              LRT_STATE_STAY_IN_STATE,   LRT_STATE_STOPLINE_CLEARED_ACTION, LRT_STATE_CANCEL_ACTION },
    /* STOPLINE_CLEARED_ACTION */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STAY_IN_STATE,          LRT_STATE_CANCEL_ACTION, LRT_STATE_ERROR,              LRT_STATE_STAY_IN_STATE,   LRT_STATE_STAY_IN_STATE,           LRT_STATE_IDLE },
    /* CANCEL_ACTION           */ { LRT_STATE_PREPARE_DELAY, LRT_STATE_ADVANCE_DELAY, LRT_STATE_STOPLINE_DELAY, LRT_STATE_STOPLINE_CLEARED_DELAY, LRT_STATE_ERROR,         LRT_STATE_STAY_IN_STATE,      LRT_STATE_STAY_IN_STATE,   LRT_STATE_IDLE,                    LRT_STATE_ERROR },
};
// clang-format on

// The phase-extension machine: the next state [state][event]; INSERT_EXTNS_STAY_IN_STATE keeps
// the state.
// clang-format off
constexpr uint8_t EXT_TABLE[5][6] = {
    //                         0 PE_STOPLINE_CLEARED         1 PE_CANCEL                      2 PE_LRT_PHASE_AT_ROW       3 PE_MAX_GRN_EXPIRED          4 PE_LRT_PHASE_NOT_ROW       5 PE_CANCEL_EVENT_TIMER_EXPIRED
    /* IDLE               */ { INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_STAY_IN_STATE,      INSERT_EXTNS_FAZ_ROW,       INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_STAY_IN_STATE,  INSERT_EXTNS_STAY_IN_STATE },
    /* FAZ_ROW            */ { INSERT_EXTNS_FAZ_TERMINATING, INSERT_EXTNS_FAZ_TERM_ON_CANCEL, INSERT_EXTNS_STAY_IN_STATE, INSERT_EXTNS_FAZ_TERMINATING, INSERT_EXTNS_FAZ_TERMINATED, INSERT_EXTNS_FAZ_TERM_ON_CANCEL },
    /* FAZ_TERMINATING    */ { INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_FAZ_TERM_ON_CANCEL, INSERT_EXTNS_STAY_IN_STATE, INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_FAZ_TERMINATED, INSERT_EXTNS_FAZ_TERM_ON_CANCEL },
    /* FAZ_TERMINATED     */ { INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_IDLE,               INSERT_EXTNS_FAZ_ROW,       INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_STAY_IN_STATE,  INSERT_EXTNS_IDLE },
    /* FAZ_TERM_ON_CANCEL */ { INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_STAY_IN_STATE,      INSERT_EXTNS_STAY_IN_STATE, INSERT_EXTNS_STAY_IN_STATE,   INSERT_EXTNS_IDLE,           INSERT_EXTNS_STAY_IN_STATE },
};
// clang-format on

// The cancel-event machine: the next state [state][event]; CANCEL_EVENT_TIMER_STAY_IN_STATE keeps
// the state, CANCEL_EVENT_TIMER_ERROR_STATE is an invalid transition, logged, the state kept.
// clang-format off
constexpr uint8_t CE_TABLE[6][6] = {
    //                        0 CE_CANCEL                       1 CE_RUN_CANCEL_EVENT_TIMER     2 CE_LRT_PHASE_NOT_ROW            3 CE_INSERT_REVERTIVE_ACTIONS   4 CE_CANCEL_EVENT_TIMER_EXPIRED   5 CE_NO_OPPOSING_DEMANDS
    /* IDLE              */ { CANCEL_EVENT_TIMER_STAY_IN_STATE, CANCEL_EVENT_TIMER_RUNNING,     CANCEL_EVENT_TIMER_STAY_IN_STATE, CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_STAY_IN_STATE, CANCEL_EVENT_TIMER_STAY_IN_STATE },
    /* RUNNING           */ { CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_CONTINUING,    CANCEL_EVENT_REV_ACTS_INSERTED, CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_IDLE },
    /* CONTINUING        */ { CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_STAY_IN_STATE, CANCEL_EVENT_REV_ACTS_INSERTED, CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_STAY_IN_STATE },
    /* REV_ACTS_INSERTED */ { CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_RUNNING_REV, CANCEL_EVENT_TIMER_STAY_IN_STATE, CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_STAY_IN_STATE, CANCEL_EVENT_TIMER_STAY_IN_STATE },
    /* RUNNING_REV       */ { CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_REV_CONTINUE,  CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_REV_ACTS_INSERTED },
    /* REV_CONTINUE      */ { CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_STAY_IN_STATE, CANCEL_EVENT_TIMER_ERROR_STATE, CANCEL_EVENT_TIMER_IDLE,          CANCEL_EVENT_TIMER_STAY_IN_STATE },
};
// clang-format on

const char* const DELAY_NAMES[LRT_INPUT_EVENTS] = {
    "PREPARE_DELAY", "ADVANCE_DELAY", "STOPLINE_PRESENCE_DELAY", "STOPLINE_CLEARED_DELAY", "CANCEL_DELAY"};
// Parallel to DELAY_NAMES and DELAY_ITEMS: the same input event number picks the timer, its text
// and its configured length.
constexpr uint8_t DELAY_TIMERS[LRT_INPUT_EVENTS] = {TIMER_LRT_PREPARE_DELAY, TIMER_LRT_ADVANCE_DELAY,
                                                    TIMER_LRT_STOPLINE_PRESENCE_DELAY,
                                                    TIMER_LRT_STOPLINE_CLEARED_DELAY, TIMER_LRT_CANCEL_DELAY};
// Each item holds one delay per unit and timeset and is read through ts_value.
const uint8_t* const DELAY_ITEMS[LRT_INPUT_EVENTS] = {cfg_LRT_LDP, cfg_LRT_LDA, cfg_LRT_SLP, cfg_LRT_SLC,
                                                      cfg_LRT_LDC};

constexpr int TIMESETS = 8;
// Steps in a PREPARE or ADVANCE sequence; the configuration holds this many per unit and timeset,
// unused ones included.
constexpr int STEPS = 6;
constexpr uint8_t NONE = 9;  // no event kind
// A unit with this bit set in its mask byte is passed over when set_controlling_unit searches the
// queues.
constexpr int UNIT_MASK_BIT_7 = 0x80;
// This and the next value are ORed into the phase's byte at FR_A2P_PHASE_BYTES, so a request
// leaves the other bits of the byte alone.
constexpr uint8_t REQUEST_TERMINATE = 0x10;
constexpr uint8_t REQUEST_RETURN_TO_GREEN = 0x80;
constexpr uint8_t STEP_KIND_AUXILIARY = 4;
// A lamp sequence row (lmpseq): eight rows of a 16-byte header and 50 steps of 12 bytes, the step's
// kind in bits 0-6 of its byte 2.
constexpr int LMPSEQ_ROW_BYTES = 616;
constexpr int LMPSEQ_ROWS = 8;
constexpr int LMPSEQ_HEADER_BYTES = 16;
constexpr int LMPSEQ_STEP_BYTES = 12;
constexpr int LMPSEQ_STEPS = 50;
// Byte offsets of two flag record words with one bit per unit. run_unit copies the unit's bit into
// bit 0 (request) and bit 1 (reset) of R.request.
constexpr int FR_EXTERNAL_LRT_REQUEST = 1104;
constexpr int FR_LRT_UNIT_RESET = 1108;
// Length of each port byte area; used to tell whether a configured input offset points at a port.
constexpr int PORT_BYTES = 31;

// Short names for the shared data. They are references, so lrt_init's assignments to R and F
// change lrt_ram and lrt_fault_data themselves.
lrt_ram_T& R = lrt_ram;
lrt_fault_data_T& F = lrt_fault_data;
// Identity of the configuration the kept fault data belongs to; lrt_init discards the data when it
// no longer matches.
config_identity LRT_config_id{};
uint32_t LRT_dummy_to_test_0020278 = 0;

// Unit sets in R are 16-bit words with one bit per unit, for example unit 3 is 0x0008. The fault
// words in F are 32-bit and are tested with 1u << u instead.
uint16_t ubit(int u) {
    return static_cast<uint16_t>(1u << u);
}

// A non-zero entry switches LRT off. lrt_unit_count then returns 0, which empties every unit loop.
bool configured_out() {
    return CNFMDE[MODE_LRT] != 0;
}

// The configured range holds the last unit in byte 0 and the first in byte 1. With {3, 1} the
// loops run from 1 while u < 4, because lrt_unit_count returns last + 1.
int first_unit() {
    return cfg_LRT_range[1];
}

// Asks for the running flag of a single timer by passing a one-bit mask and testing the same bit
// of the answer.
bool running(uint8_t type, int u) {
    return (timer_flag_mask(type, 1u << u, TIMER_RUNNING) & (1u << u)) != 0;
}

// Starts the unit's timer of the given type; the tick-at-start flag travels in the type argument.
void start_timer(uint8_t type, int u, uint8_t count) {
    timer_start(type | TIMER_TICK_AT_START, static_cast<uint8_t>(u), count);
}

// One row of eight timeset values per unit: unit 2 in timeset 3 reads index 8 x 2 + 3 = 19.
uint8_t ts_value(const uint8_t* item, int u) {
    return item[TIMESETS * u + lrt_current_timeset()];
}

uint8_t phase_of(int u) {
    return cfg_LRT_phase[u];
}

// The caller provides the buffer; the callers here use 40 characters.
char* letter(char* buf, int u) {
    return phase_letter_text(buf, phase_of(u));
}

// A unit without a valid phase has phase bit 0, so this and terminating() are false for it.
bool at_row(int u) {
    return (fr_word(FR_PHASES_AT_ROW) & lrt_unit_phase_bit(u)) != 0;
}

bool terminating(int u) {
    return (fr_word(FR_TERMINATING_PHASES) & lrt_unit_phase_bit(u)) != 0;
}

// The first stream whose phase group contains the unit's phase. It gives -1 when no stream has it
// or the unit has no valid phase, so callers must check before indexing by stream.
int stream_of(int u) {
    const uint32_t p = lrt_unit_phase_bit(u);
    for (int s = 0; s < NUMGRP && s < STREAM_COUNT; ++s) {
        if ((FAZGRP[s] & p) != 0) {
            return s;
        }
    }
    return -1;
}

// Relies on FAZ_ROW, FAZ_TERMINATING and FAZ_TERMINATED being consecutive values. FAZ_TERMINATED
// counts as extended although the phase is no longer at right of way; FAZ_TERM_ON_CANCEL does not.
bool extended(int u) {
    return R.ext_state[u] >= INSERT_EXTNS_FAZ_ROW && R.ext_state[u] <= INSERT_EXTNS_FAZ_TERMINATED;
}

// ---- Event inputs and their fault monitoring ------------------------------------------------

bool input_configured(int u, int e) {
    // Each unit has 20 bytes, four per event: a 16-bit mask, then a 16-bit flag record offset.
    // Unit 1, event 2 starts at byte 28. A zero mask means no such input.
    const uint8_t* p = cfg_LRT_event_inp + 20 * u + 4 * e;
    return (p[0] | p[1]) != 0;
}

bool is_faulty(int u, int e) {
    return (F.fault_events[e] & (1u << u)) != 0;
}

bool is_suspect(int u, int e) {
    return (F.suspect_events[e] & (1u << u)) != 0;
}

// The sequence checks take only usable inputs into account, so a missing or faulty detector cannot
// make the others look out of order.
bool usable(int u, int e) {
    return input_configured(u, e) && !is_faulty(u, e);
}

// Set for every rising edge of the passage, even one that was rejected; R.accepted holds only the
// edges that were let through.
bool seen(int u, int e) {
    return (R.seen[e] & ubit(u)) != 0;
}

bool any_faulty() {
    for (uint32_t m : F.fault_events) {
        if (m != 0) {
            return true;
        }
    }
    return false;
}

// The button only leaves a request through lrt_fault_clear_request; LRT_debounce_inputs carries it
// out on its next run.
void update_fault_indication() {
    fault_indication_set_with_button(FAULT_INDICATION_LRT, any_faulty() ? 1 : 0, "Reset Fault(s)",
                                     lrt_fault_clear_request);
}

// Leaky counter per unit and event. The four configuration bytes are the step up, the step down,
// the limit and, in bit 0 of the last, automatic clearing. With 3, 1, 5 the first bad event gives
// 3 and suspect, the second gives 6, cut to 5, and faulty; five good events then bring it back to
// 0.
void lrt_event_fault_monitor(int u, int e, bool bad, bool count_again) {
    const uint8_t* mon = cfg_LRT_mon_data + 4 * u;
    const uint8_t limit = mon[2];
    // A limit of 0 switches monitoring off for the unit; judge_event tests the same byte.
    if (limit == 0) {
        return;
    }
    const uint32_t b = 1u << u;
    char letters[40];
    uint32_t& count = F.fault_counts[u][e];
    if (bad) {
        // The first bad event makes the input suspect, which is logged once and leaves the input
        // in use.
        if ((F.suspect_events[e] & b) == 0) {
            F.suspect_events[e] |= b;
            log_error(CtlrLRT, "LRT unit %d, %s Event gone suspect, LRT Phase %s", u, EVENT_NAMES[e],
                      letter(letters, u));
        }
        // Without count_again an event is charged once per passage: the mark set here blocks
        // further charges until end_passage clears it or the count falls back to 0.
        if ((F.fault_count_incremented[e] & b) == 0 || count_again) {
            count += mon[0];
            F.fault_count_incremented[e] |= b;
        }
        // The count is held at the limit, so that the number of good events needed to recover does
        // not grow while a detector keeps failing.
        if (count >= limit) {
            count = limit;
            if ((F.fault_events[e] & b) == 0) {
                F.fault_events[e] |= b;
                log_error(CtlrLRT, "LRT unit %d, %s Event gone faulty, LRT Phase %s", u, EVENT_NAMES[e],
                          letter(letters, u));
            }
        }
    } else {
        // The counter is unsigned, so the subtraction stops at 0 instead of wrapping round.
        count = count > mon[1] ? count - mon[1] : 0;
        if (count == 0) {
            if ((F.fault_events[e] & b) != 0) {
                // Without the automatic clear bit a faulty event stays faulty even at count 0,
                // until the manual clear.
                if ((mon[3] & 1) != 0) {
                    F.fault_events[e] &= ~b;
                    F.suspect_events[e] &= ~b;
                    log_notice(CtlrLRT, "LRT unit %d, %s Event no longer faulty, LRT Phase %s, auto-clear", u,
                               EVENT_NAMES[e], letter(letters, u));
                }
            } else if ((F.suspect_events[e] & b) != 0) {
                F.suspect_events[e] &= ~b;
                log_notice(CtlrLRT, "LRT unit %d, %s Event no longer suspect, LRT Phase %s, auto-clear", u,
                           EVENT_NAMES[e], letter(letters, u));
            }
            F.fault_count_incremented[e] &= ~b;
        }
    }
    update_fault_indication();
}

// The reset of the fault indication clears every faulty and suspect event and its count.
void manual_fault_clear() {
    char letters[40];
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        const uint32_t b = 1u << u;
        for (int e = 0; e < LRT_INPUT_EVENTS; ++e) {
            // A faulty event is marked suspect as well, so the else branch keeps the log to one
            // line per event.
            if ((F.fault_events[e] & b) != 0) {
                log_notice(CtlrLRT, "LRT unit %d, %s Event no longer faulty, LRT Phase %s, manual-clear", u,
                           EVENT_NAMES[e], letter(letters, u));
            } else if ((F.suspect_events[e] & b) != 0) {
                log_notice(CtlrLRT, "LRT unit %d, %s Event no longer suspect, LRT Phase %s, manual-clear", u,
                           EVENT_NAMES[e], letter(letters, u));
            }
            F.fault_events[e] &= ~b;
            F.suspect_events[e] &= ~b;
            F.fault_count_incremented[e] &= ~b;
            F.fault_counts[u][e] = 0;
        }
    }
    update_fault_indication();
}

// Judges a rising edge of event e against the sequence of the passage; true when it is good.
bool judge_event(int u, int e) {
    // With monitoring off every edge is accepted, and R.judged_last is left alone.
    if (cfg_LRT_mon_data[4 * u + 2] == 0) {
        return true;
    }
    // An event can only be out of order relative to another input that works; with no other usable
    // input, repeats are accepted.
    const auto other_usable = [&](int not_k) {
        for (int k = 0; k < LRT_INPUT_EVENTS; ++k) {
            if (k != not_k && usable(u, k)) {
                return true;
            }
        }
        return false;
    };
    bool out_of_order = false;
    bool skip_repeat_check = false;
    if (e <= LRT_ADVANCE) {
        // A second PREPARE or ADVANCE in one passage is out of order unless a later usable event
        // has been seen. PREPARE, ADVANCE, PREPARE is accepted as a following tram, while PREPARE,
        // PREPARE is not.
        if (seen(u, e) && other_usable(e)) {
            bool later_seen = false;
            for (int k = e + 1; k < LRT_INPUT_EVENTS; ++k) {
                later_seen = later_seen || (usable(u, k) && seen(u, k));
            }
            out_of_order = !later_seen;
        }
    } else {
        // The two events just before this one are compared. If exactly one was seen and both are
        // usable, the silent one is charged: a stop-line event after PREPARE without ADVANCE
        // counts against ADVANCE.
        const int a = e - 2;
        const int b = e - 1;
        if (seen(u, a) && usable(u, a) && !seen(u, b) && usable(u, b)) {
            lrt_event_fault_monitor(u, b, true, false);
        }
        if (seen(u, b) && usable(u, b) && !seen(u, a) && usable(u, a)) {
            lrt_event_fault_monitor(u, a, true, false);
        }
        // Worked out after the charges above, since one of those may just have made an input
        // faulty and so no longer usable.
        bool earlier_usable = false;
        bool earlier_seen = false;
        for (int k = 0; k < e; ++k) {
            if (usable(u, k)) {
                earlier_usable = true;
                earlier_seen = earlier_seen || seen(u, k);
            }
        }
        // Usable detectors lie ahead of this one and none of them has fired, so the event came
        // from nowhere. The verdict is settled and the repeat check is not needed.
        if (earlier_usable && !earlier_seen) {
            out_of_order = true;
            skip_repeat_check = true;
        }
    }
    // The same event judged twice in a row, with no other event between, is a repeat.
    if (!skip_repeat_check && e > LRT_ADVANCE && e == R.judged_last[u] && other_usable(e)) {
        out_of_order = true;
    }
    switch (e) {
        case LRT_PREPARE:
        case LRT_ADVANCE:
            if (out_of_order) {
                lrt_event_fault_monitor(u, e, true, true);
            }
            break;
        case LRT_STOPLINE_PRESENCE:
            if (!out_of_order) {
                // An out-of-order stop-line event is not charged when ADVANCE is already suspect
                // and PREPARE is faulty or not configured: the missing lead-in is then put down to
                // those inputs.
                lrt_event_fault_monitor(u, e, false, false);
            } else if (!(is_suspect(u, LRT_ADVANCE) &&
                         (is_faulty(u, LRT_PREPARE) || !input_configured(u, LRT_PREPARE)))) {
                lrt_event_fault_monitor(u, e, true, true);
            }
            break;
        case LRT_STOPLINE_CLEARED:
            lrt_event_fault_monitor(u, e, out_of_order, true);
            break;
        default:  // CANCEL
            if (out_of_order) {
                lrt_event_fault_monitor(u, e, true, true);
            } else {
                lrt_event_fault_monitor(u, e, false, false);
                // A cancel in good order closes the passage, so a usable stop-line input that has
                // stayed silent until now is charged for it.
                for (int k : {LRT_STOPLINE_PRESENCE, LRT_STOPLINE_CLEARED}) {
                    if (usable(u, k) && !seen(u, k)) {
                        lrt_event_fault_monitor(u, k, true, true);
                    }
                }
            }
            break;
    }
    R.judged_last[u] = static_cast<uint8_t>(e);
    // The answer is the faulty mark, not the verdict on this edge. An out-of-order event is still
    // accepted until its count reaches the limit, and an in-order one is rejected while the input
    // remains faulty.
    return !is_faulty(u, e);
}

// ---- State machines --------------------------------------------------------------------------

void update_unit_state(int u, int slot, int event) {
    // Each unit runs the table in three separate slots: 0 for PREPARE, 1 for ADVANCE, 2 for the
    // stop line, its clearing and the cancel. An event changes only the slot it is given for.
    uint8_t& state = R.slot_state[u][slot];
    const uint8_t next = UNIT_TABLE[state][event];
    if (next == LRT_STATE_STAY_IN_STATE) {
        return;
    }
    if (next == LRT_STATE_ERROR) {
        log_error(
            CtlrLRT,
            "Internal Fault: update_unit_state:  LRT unit %d, Invalid %s State Transition on %s event to "
            "state %s - remaining in state %s",
            u, EVENT_NAMES[slot], EVENT_NAMES[event], STATE_NAMES[next], STATE_NAMES[state]);
        return;
    }
    // A new PREPARE must not start a delay while slot 1 is carrying out ADVANCE influences; the
    // state is kept and only a log line is written.
    if (next == LRT_STATE_PREPARE_DELAY && R.slot_state[u][1] == LRT_STATE_ADVANCE_ACTIONS) {
        log_info(CtlrLRT,
                 "LRT unit %d, update_unit_state: Ignoring %s State Transition on %s event to state %s as "
                 "currently running ADVANCE Influences in state %s",
                 u, EVENT_NAMES[slot], EVENT_NAMES[event], STATE_NAMES[next],
                 STATE_NAMES[R.slot_state[u][1]]);
        return;
    }
    state = next;
}

// Declared ahead because the cancel-event machine and reset_unit, both defined earlier, call them.
void cancel_influence(int event, int u, uint8_t type);
void set_overlap_inhibit(int u, bool on);

// One step of the phase-extension or the cancel-event machine: false (state kept) when the table
// says stay, or on an invalid transition, which is logged with the machine's text.
template <int EVENTS>
bool machine_step(int u, uint8_t& state, const uint8_t (*table)[EVENTS], uint8_t event, uint8_t stay,
                  uint8_t error, const char* text, const char* const* event_names,
                  const char* const* state_names) {
    const uint8_t next = table[state][event];
    if (next == stay) {
        return false;
    }
    if (next == error) {
        log_error(CtlrLRT, "Internal Fault: LRT unit %d, %s on %s event to state %s - remaining in state %s",
                  u, text, event_names[event], state_names[next], state_names[state]);
        return false;
    }
    state = next;
    return true;
}

// Nothing else hangs on a change here, so the result is ignored. Typical path: FAZ_ROW,
// FAZ_TERMINATING when the maximum green expires, FAZ_TERMINATED once the phase has left right of
// way.
void update_LRT_phase_extensions_state(int u, uint8_t event) {
    machine_step(u, R.ext_state[u], EXT_TABLE, event, INSERT_EXTNS_STAY_IN_STATE, INSERT_EXTNS_ERROR_STATE,
                 "update_LRT_phase_extensions_state: Invalid State Transition on LRT Phase Extensions",
                 EXT_EVENT_NAMES, EXT_STATE_NAMES);
}

void update_cancel_event_monitor_state(int u, uint8_t event) {
    uint8_t& state = R.ce_state[u];
    if (!machine_step(u, state, CE_TABLE, event, CANCEL_EVENT_TIMER_STAY_IN_STATE,
                      CANCEL_EVENT_TIMER_ERROR_STATE,
                      "update_cancel_event_monitor_state: Invalid State Transition on LRT Phase Monitor",
                      CE_EVENT_NAMES, CE_STATE_NAMES)) {
        return;
    }
    // Reached only on a real change of state. By whichever event the machine falls idle, the
    // time-out timer is stopped and an influence filed under the time-out is withdrawn.
    if (state == CANCEL_EVENT_TIMER_IDLE) {
        timer_clear(TIMER_LRT_CANCEL_TIMEOUT, static_cast<uint8_t>(u));
        if (R.active_type[u][LRT_CANCEL_EVENT_TIMER_EXPIRED] != 0) {
            cancel_influence(LRT_CANCEL_EVENT_TIMER_EXPIRED, u,
                             R.active_type[u][LRT_CANCEL_EVENT_TIMER_EXPIRED]);
        }
    }
}

// ---- Priority queues and influences ----------------------------------------------------------

void queue_remove(int u, int event) {
    // Searches all priorities, because the entry may have been queued under another influence type
    // and so in another queue.
    for (auto& q : R.queue) {
        for (lrt_queue_entry& en : q) {
            if (en.state == 1 && en.unit == u && en.event == event) {
                en = lrt_queue_entry{};
            }
        }
    }
}

// Removing first keeps one entry per unit and event across all queues. The new entry takes the
// first free place, so a position freed earlier can put it ahead of older entries. False means the
// queue was full, and by then the old entry is gone too.
bool queue_add(int priority, int u, uint8_t type, int event) {
    queue_remove(u, event);
    for (lrt_queue_entry& en : R.queue[priority]) {
        if (en.state != 1) {
            en = {1, static_cast<uint8_t>(u), type, phase_of(u), static_cast<uint8_t>(event)};
            return true;
        }
    }
    return false;
}

// The highest priority, from `from` up, at which the unit has an active entry; -1 when none.
int queue_best(int u, int from) {
    for (int p = LRT_QUEUES - 1; p >= from; --p) {
        for (const lrt_queue_entry& en : R.queue[p]) {
            if (en.state == 1 && en.unit == u) {
                return p;
            }
        }
    }
    return -1;
}

// The unit's active entry of the highest priority; nullptr when it has none.
const lrt_queue_entry* queue_best_entry(int u) {
    for (int p = LRT_QUEUES - 1; p >= 0; --p) {
        for (const lrt_queue_entry& en : R.queue[p]) {
            // Type and event are bounded here because the caller uses them to index the name and
            // step tables.
            if (en.state == 1 && en.unit == u && en.type <= TYPE_LAST && en.event < LRT_EVENT_KINDS) {
                return &en;
            }
        }
    }
    return nullptr;
}

// Stores the influence type itself as the request, 0 being none; LRT_implement later hands it to
// apply_type. Callers check the type before asking with on set, since it indexes TYPE_NAMES. Only
// changes are logged.
void request_lrt_mode(uint8_t type, bool on, int u) {
    if (on) {
        if (R.mode_request[u] != type) {
            log_info(CtlrLRT, "LRT unit %d, request_lrt_mode: requesting LRT Mode for %s Active Influence", u,
                     TYPE_NAMES[type]);
            R.mode_request[u] = type;
        }
    } else if (R.mode_request[u] != 0) {
        log_info(CtlrLRT, "LRT unit %d, request_lrt_mode: rescinding LRT Mode", u);
        R.mode_request[u] = 0;
    }
}

// 0 stands for "no step timer". It cannot be mistaken for one of these timers, as type 0 is the
// minimum green.
uint8_t step_timer(int event) {
    if (event == LRT_PREPARE) {
        return TIMER_LRT_PREPARE_STEP;
    }
    if (event == LRT_ADVANCE) {
        return TIMER_LRT_ADVANCE_STEP;
    }
    return event == LRT_STOPLINE_PRESENCE ? TIMER_LRT_STOPLINE_INFLUENCE : 0;
}

void cancel_influence(int event, int u, uint8_t type) {
    // A latched stop-line request survives an ordinary cancel and keeps its queue entry. It goes
    // only after the latch is dropped, by apply_cancel_actions or when the phase terminates, so
    // callers look at active_type again afterwards.
    if (event == LRT_STOPLINE_PRESENCE && type == T_LRT_REQUEST && (R.latched_request & ubit(u)) != 0) {
        log_info(
            CtlrLRT,
            "LRT unit %d, %s event cancel_influence: %s influence LRT Request cancelled with Priority Table "
            "not updated",
            u, EVENT_NAMES[event], TYPE_NAMES[type]);
        return;
    }
    log_info(CtlrLRT, "LRT unit %d, %s event cancel_influence: Cancel %s influence", u, EVENT_NAMES[event],
             TYPE_NAMES[type <= TYPE_LAST ? type : 0]);
    queue_remove(u, event);
    R.active_type[u][event] = 0;
    R.active_influence[event] &= static_cast<uint16_t>(~ubit(u));
    // Flag 0 of the three inhibits is the one set_controlling_unit gives to units that are not in
    // control of their stream.
    R.inhibit[u][0] = 0;
    if (const uint8_t t = step_timer(event); t != 0) {
        timer_clear(t, static_cast<uint8_t>(u));
    }
    // requests_active is one of the conditions for opening an overlap window, so it goes together
    // with the request.
    if (event == LRT_STOPLINE_PRESENCE || event == LRT_CANCEL_EVENT_TIMER_EXPIRED) {
        R.requests_active &= static_cast<uint16_t>(~ubit(u));
    }
}

// Maps each "Add" type to its base: 5 to 1, 6 to 2, 12 to 4. Type 5 after type 1 is the same
// family, type 5 after type 2 is not.
bool same_family(uint8_t a, uint8_t b) {
    const auto family = [](uint8_t t) { return t == 5 ? 1 : t == 6 ? 2 : t == 12 ? 4 : t; };
    return family(a) == family(b);
}

// Makes one influence the active one of its event: checks it, replaces or extends the previous
// one, enters its phase and demands, then queues it by priority. The step is taken over by callers
// such as run_sequence_of_influences, which also handle the timer and the mode request.
void run_influence(int u, int event, uint8_t type, uint8_t phase, int step) {
    (void)step;
    // A null step, or a type out of range, means "no influence": whatever runs for this event is
    // withdrawn.
    if (type == T_NULL || type > TYPE_LAST) {
        if (R.active_type[u][event] != 0) {
            cancel_influence(event, u, R.active_type[u][event]);
        }
        return;
    }
    const char* priority = PRIORITY_NAMES[TYPE_PRIORITY[type]];
    // An LRT request is made for the unit's own phase, whatever phase the configured step names.
    if (type == T_LRT_REQUEST) {
        phase = phase_of(u);
    }
    // Prevent-all and types 7 to 9 act without a phase, so they skip the range check and add
    // nothing to influence_phases.
    const bool with_phase = type != T_PREVENT_ALL && !(type >= 7 && type <= 9);
    // Refused before anything is changed, so the event's previous influence stays active.
    if (with_phase && phase >= NUMFAZ) {
        if (type == T_LATCHED_DEMAND) {
            log_error(CtlrLRT,
                      "Internal Fault: run_influence: LRT unit %d, associated phase %d out of range when "
                      "running %s "
                      "influence",
                      u, phase, TYPE_NAMES[type]);
        } else {
            log_error(
                CtlrLRT,
                "Internal Fault: LRT unit %d, run_influence: Influence not being run for %s influence at "
                "priority %s due to invalid phase number",
                u, TYPE_NAMES[type], priority);
        }
        return;
    }
    char letters[40];
    if (with_phase) {
        log_info(CtlrLRT, "LRT unit %d, run_influence: Run %s %s with associated phase %s", u, priority,
                 TYPE_NAMES[type], phase_letter_text(letters, phase));
    } else {
        log_info(CtlrLRT, "LRT unit %d, run_influence: Run %s %s", u, priority, TYPE_NAMES[type]);
    }
    // The following-tram inhibit does not stop the influence here; it only keeps the unit from
    // being chosen out of the queues in set_controlling_unit.
    if (R.inhibit[u][2] != 0) {
        log_info(CtlrLRT, "LRT unit %d, run_influence: Following Tram Inhibited for %s %s", u, priority,
                 TYPE_NAMES[type]);
    }
    const uint8_t previous = R.active_type[u][event];
    // An "Add" type keeps the phases collected so far. Immediate Move on phase 2 followed by Add
    // Immediate Move on phase 5 gives 0x04 | 0x20 = 0x24; a second plain Immediate Move would
    // leave 0x20.
    const bool adds = (type == T_ADD_IMMEDIATE || type == T_ADD_DEMAND_DEPENDENT || type == T_ADD_ALLOW) &&
                      same_family(type, previous);
    if (previous != 0 && !adds) {
        cancel_influence(event, u, previous);
        // The phase set belongs to the unit, not to one event, so replacing an influence clears
        // the phases of the unit's other events as well.
        R.influence_phases[u] = 0;
    }
    if (with_phase) {
        R.influence_phases[u] |= 1u << phase;
    }
    // Besides the demand, this marks the unit in request_units, which lets run_unit extend the
    // phase once it reaches right of way.
    if (type == T_LRT_REQUEST) {
        fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | (1u << phase));
        R.requests_active |= ubit(u);
        R.request_units |= ubit(u);
        // A tram at the stop line is no longer just following, so the rest of the following period
        // and its inhibit are dropped.
        if (event == LRT_STOPLINE_PRESENCE && R.follow_period[u] != 0) {
            log_info(CtlrLRT,
                     "LRT unit %d, run_influence: Cancelling the Following Inhibit Period, LRT Request "
                     "inserted by "
                     "Timed Influences",
                     u);
            R.follow_period[u] = 0;
            R.inhibit[u][2] = 0;
        }
    } else if (type == T_LATCHED_DEMAND) {
        fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | (1u << phase));
    }
    queue_add(TYPE_PRIORITY[type], u, type, event);  // a full queue: the influence runs without
    R.active_influence[event] |= ubit(u);
    R.active_type[u][event] = type;
}

// A slot's influences are finished: LRT mode is rescinded unless another slot still runs.
void mark_finished(int u, int slot) {
    // run_flag is 0 when the slot has not run, 1 while its influences run and 2 when they are
    // finished. Setting 2 before the loop keeps this slot from counting as running.
    R.run_flag[u][slot] = 2;
    bool any = false;
    for (int k = 0; k < LRT_SLOTS; ++k) {
        any = any || R.run_flag[u][k] == 1;
    }
    if (!any) {
        request_lrt_mode(0, false, u);
    }
}

// Slot 2 serves three events, but its influence is filed under the stop-line event; slots 0 and 1
// have the same number as their event.
int slot_event(int slot) {
    return slot == 2 ? LRT_STOPLINE_PRESENCE : slot;
}

// Safe to call at any time as far as the slot's own progress goes: a slot that has not run is left
// alone, a running one is withdrawn and finished, and a finished one only reports the end to the
// unit machine.
void end_slot_influences(int u, int slot) {
    const int event = slot_event(slot);
    if (R.run_flag[u][slot] == 1) {
        if (R.active_type[u][event] != 0) {
            cancel_influence(event, u, R.active_type[u][event]);
        }
        update_unit_state(u, slot, LRT_NO_MORE_INFLUENCES);
        mark_finished(u, slot);
    } else if (R.run_flag[u][slot] == 2) {
        // The stop-line slot can be finished while its LRT request or the LRT mode request still
        // stands, so both are taken back here. The latch has to be dropped first, or
        // cancel_influence keeps the request.
        if (slot == 2 && (R.mode_request[u] != 0 || R.active_type[u][event] == T_LRT_REQUEST)) {
            request_lrt_mode(0, false, u);
            if (R.active_type[u][event] != 0) {
                cancel_influence(event, u, R.active_type[u][event]);
            }
        }
        update_unit_state(u, slot, LRT_NO_MORE_INFLUENCES);
    }
}

// Starts a PREPARE or ADVANCE sequence or moves it one step on. unit_actions calls it for the
// first step with run_flag cleared, then again each time the step timer has stopped, until no step
// is left.
void run_sequence_of_influences(int event, int u, bool follow) {
    const int slot = event;
    R.inhibit[u][2] = follow ? 1 : 0;
    // ADVANCE takes over from PREPARE: the tram is closer, so influences still running for PREPARE
    // are ended.
    if (event == LRT_ADVANCE) {
        end_slot_influences(u, 0);
    }
    // A step is two bytes, type and phase, six steps per unit. Durations are kept per timeset:
    // unit 1 in timeset 2 starts at 8 x 6 x 1 + 6 x 2 = 60.
    const uint8_t* steps = (event == LRT_PREPARE ? cfg_LRT_LPI : cfg_LRT_LPA) + 2 * STEPS * u;
    const uint8_t* times = (event == LRT_PREPARE ? cfg_LRT_LP_inf_time : cfg_LRT_LA_inf_time) +
                           TIMESETS * STEPS * u + STEPS * lrt_current_timeset();
    // A running sequence goes on with the step after the current one; any other value of run_flag
    // starts at step 0.
    int step = R.run_flag[u][slot] == 1 ? R.step[u][slot] + 1 : 0;
    // Duration 255 marks an unused step. With 5, 255, 10 the sequence goes from step 0 straight to
    // step 2.
    while (step < STEPS && times[step] == 255) {
        ++step;
    }
    // No step is left: the last influence is withdrawn and the slot finished, which also rescinds
    // LRT mode if no other slot is running.
    if (step >= STEPS) {
        if (R.active_type[u][event] != 0) {
            cancel_influence(event, u, R.active_type[u][event]);
        }
        mark_finished(u, slot);
        if (follow) {
            R.inhibit[u][2] = 0;
        }
        update_unit_state(u, slot, LRT_NO_MORE_INFLUENCES);
        return;
    }
    R.step[u][slot] = static_cast<uint8_t>(step);
    log_info(CtlrLRT,
             "LRT unit %d, run_sequence_of_influences: Run %s influence step %d with duration %d in state %s",
             u, EVENT_NAMES[event], step, times[step], STATE_NAMES[R.slot_state[u][slot]]);
    start_timer(step_timer(event), u, times[step]);
    R.run_flag[u][slot] = 1;
    const uint8_t type = steps[2 * step];
    run_influence(u, event, type, steps[2 * step + 1], step);
    // A latched demand does not ask for LRT mode by itself; it only replaces the type of a request
    // that is already there. A null step takes the request back.
    if (type != T_LATCHED_DEMAND || R.mode_request[u] != 0) {
        request_lrt_mode(type <= TYPE_LAST ? type : 0, type != T_NULL && type <= TYPE_LAST, u);
    }
    update_unit_state(u, slot, LRT_RUN_SEQUENCE_OF_INFLUENCES);
}

// Asks for the end of the unit's phase and reports the cause to the extension machine. Off right
// of way or during the minimum green only the report is made; run_unit repeats the call while the
// machine stays in a terminating state, so the request follows once the minimum green is over.
void lrt_terminate_phase(int u, uint8_t pe_event) {
    const uint32_t p = lrt_unit_phase_bit(u);
    if (at_row(u) && (fr_word(FR_MIN_GREEN_PHASES) & p) == 0) {
        // The call may be repeated every pass, so the log line is written once per green; run_unit
        // clears the mark when the phase is off right of way.
        if (R.termination_logged[u] == 0) {
            char letters[40];
            log_info(CtlrLRT, "LRT unit %d, LRT Phase %s termination requested by event %s", u,
                     letter(letters, u), EXT_EVENT_NAMES[pe_event]);
            R.termination_logged[u] = 1;
        }
        timer_clear(TIMER_LRT_OVERLAP_WINDOW, static_cast<uint8_t>(u));
        flag_record[FR_A2P_PHASE_BYTES + phase_of(u)] |= REQUEST_TERMINATE;
        // The phase is taken out of the unit's influence, so the influence no longer favours
        // stages because of it.
        R.influence_phases[u] &= ~p;
        request_lrt_mode(0, false, u);
        // Ended before the tram has passed (CANCEL and the stop line cleared say it has): the phase
        // may come back.
        if (pe_event != PE_CANCEL && pe_event != PE_STOPLINE_CLEARED) {
            R.return_waiting |= ubit(u);
        }
    }
    update_LRT_phase_extensions_state(u, pe_event);
}

// Declared ahead because apply_cancel_actions can start the stop-line actions, and run_actions
// itself calls apply_cancel_actions.
void run_actions(int event, int u, bool follow, bool no_event);

// The passage of a tram ends: the stop-line and cancel events are forgotten, PREPARE and ADVANCE
// once nothing of theirs runs any more.
void end_passage(int u) {
    const uint16_t b = ubit(u);
    for (int e : {LRT_STOPLINE_PRESENCE, LRT_STOPLINE_CLEARED, LRT_CANCEL}) {
        R.seen[e] &= static_cast<uint16_t>(~b);
        R.accepted[e] &= static_cast<uint16_t>(~b);
    }
    for (int e : {LRT_PREPARE, LRT_ADVANCE}) {
        // An early event that was seen and not charged during this passage counts as good and
        // lowers its fault count; this has to be read before the marks are cleared below.
        if (seen(u, e) && (F.fault_count_incremented[e] & (1u << u)) == 0) {
            lrt_event_fault_monitor(u, e, false, false);
        }
        // A delay or sequence that is still running may belong to the next tram, so its event is
        // remembered into the next passage.
        if (!running(DELAY_TIMERS[e], u) && R.run_flag[u][e] != 1) {
            R.seen[e] &= static_cast<uint16_t>(~b);
            R.accepted[e] &= static_cast<uint16_t>(~b);
        }
    }
    for (uint32_t& m : F.fault_count_incremented) {
        m &= ~(1u << u);
    }
    // The next tram's first event must not be taken for a repeat of this one's last.
    R.judged_last[u] = NONE;
}

// Ends everything the unit does for its tram, after a cancel or when the cancel time-out ran off.
// True means revertive actions keep the passage open, and the caller then moves the cancel-event
// machine to match.
bool apply_cancel_actions(int u, int event, bool follow) {
    // Dropped first: cancel_influence refuses to withdraw a stop-line request that is still
    // latched.
    R.latched_request &= static_cast<uint16_t>(~ubit(u));
    const bool stopline_usable = usable(u, LRT_STOPLINE_PRESENCE);
    // While the following-tram inhibit is set and the stop-line detector works, PREPARE and
    // ADVANCE influences are taken to be the next tram's and are left running. Without that
    // detector they are ended as well.
    if (R.inhibit[u][2] == 0 || !stopline_usable) {
        end_slot_influences(u, 0);
        end_slot_influences(u, 1);
        if (!stopline_usable) {
            R.inhibit[u][2] = 0;
        }
    }
    end_slot_influences(u, 2);
    bool applied = false;
    char letters[40];
    if (event == LRT_CANCEL) {
        lrt_terminate_phase(u, PE_CANCEL);
    } else {
        lrt_terminate_phase(u, PE_CANCEL_EVENT_TIMER_EXPIRED);
        // Revertive actions belong to the first time-out only. When the second one, started after
        // they were inserted, runs off, the state is a different one and the passage simply ends.
        if (R.ce_state[u] == CANCEL_EVENT_TIMER_RUNNING || R.ce_state[u] == CANCEL_EVENT_TIMER_CONTINUING) {
            const uint8_t rev = cfg_LRT_rev[u];
            // The three low bits are independent: 1 extends the phase, 2 latches a demand, 4 makes
            // an LRT request. A value of 3 extends and demands; a value of 2 only demands, leaves
            // applied false and so still ends the passage.
            if ((rev & 1) != 0) {
                log_info(
                    CtlrLRT,
                    "LRT unit %d, apply_cancel_actions: inserting continuous extensions for the LRT Phase %s",
                    u, letter(letters, u));
                // Works at once only from a state that accepts it. In FAZ_TERM_ON_CANCEL the
                // machine stays until the phase has left right of way; run_unit repeats the event
                // while the revertive actions are inserted.
                update_LRT_phase_extensions_state(u, PE_LRT_PHASE_AT_ROW);
                applied = true;
            }
            if ((rev & 2) != 0) {
                if (at_row(u)) {
                    log_info(CtlrLRT,
                             "LRT unit %d, apply_cancel_actions: revertive Latched Demand for the LRT Phase "
                             "%s needed",
                             u, letter(letters, u));
                    // While the phase is at right of way the demand is only noted; run_unit
                    // latches it after the phase has left.
                    R.revertive_pending |= ubit(u);
                } else {
                    log_info(CtlrLRT,
                             "LRT unit %d, apply_cancel_actions: inserting a revertive Latched Demand for "
                             "the LRT Phase %s",
                             u, letter(letters, u));
                    fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | lrt_unit_phase_bit(u));
                }
            }
            if ((rev & 4) != 0) {
                log_info(CtlrLRT,
                         "LRT unit %d, apply_cancel_actions: inserting a revertive LRT Request for the LRT "
                         "Phase %s",
                         u, letter(letters, u));
                run_actions(LRT_STOPLINE_PRESENCE, u, follow, false);
                applied = true;
            }
        }
    }
    // With revertive actions running, the events stay remembered so that the second time-out can
    // still judge the passage.
    if (!applied) {
        end_passage(u);
    }
    // A delay left over from the old passage is marked held. For the overlap timer the mark also
    // stops overlap_window from opening or closing a window.
    for (uint8_t t : {TIMER_LRT_PREPARE_DELAY, TIMER_LRT_ADVANCE_DELAY, TIMER_LRT_STOPLINE_PRESENCE_DELAY,
                      TIMER_LRT_STOPLINE_CLEARED_DELAY, TIMER_LRT_CANCEL_DELAY, TIMER_LRT_OVERLAP_WINDOW}) {
        timer_set_flags(t, static_cast<uint8_t>(u), TIMER_HELD);
    }
    return applied;
}

// Carries out the actions of a stop-line, cleared, cancel or time-out event. no_event leaves the
// unit machine alone; it is set for an external request, which comes without a detector event in
// slot 2.
void run_actions(int event, int u, bool follow, bool no_event) {
    // An external request can run the same action in pass after pass, so only a change of event is
    // logged.
    if (event != R.actions_last[u]) {
        log_info(CtlrLRT, "LRT unit %d, run_actions: event %s", u, EVENT_NAMES[event]);
        R.actions_last[u] = static_cast<uint8_t>(event);
    }
    switch (event) {
        case LRT_STOPLINE_PRESENCE: {
            R.inhibit[u][2] = follow ? 1 : 0;
            end_slot_influences(u, 0);
            end_slot_influences(u, 1);
            run_influence(u, LRT_STOPLINE_PRESENCE, T_LRT_REQUEST, phase_of(u), 0);
            // 255 is turned into a duration of 0, so the request has no time of its own and lives
            // on through its latch.
            const uint8_t lsi = ts_value(cfg_LRT_LSI, u);
            start_timer(TIMER_LRT_STOPLINE_INFLUENCE, u, lsi == 255 ? 0 : lsi);
            R.run_flag[u][2] = 1;
            request_lrt_mode(T_LRT_REQUEST, true, u);
            if (!no_event) {
                update_unit_state(u, 2, LRT_RUN_STOPLINE_INFLUENCE);
            }
            break;
        }
        case LRT_STOPLINE_CLEARED:
            // This mark and the one for CANCEL last one pass; run_unit clears both before the next
            // actions.
            R.active_influence[LRT_STOPLINE_CLEARED] |= ubit(u);
            lrt_terminate_phase(u, PE_STOPLINE_CLEARED);
            // In STOPLINE_CLEARED_DELAY this event leads to STOPLINE_CLEARED_ACTION, from where
            // run_unit can repeat the termination.
            update_unit_state(u, 2, LRT_NO_MORE_INFLUENCES);
            break;
        case LRT_CANCEL: {
            R.active_influence[LRT_CANCEL] |= ubit(u);
            // The tram has passed, so there is no reason left to bring its phase back to green.
            R.return_waiting &= static_cast<uint16_t>(~ubit(u));
            R.return_requested &= static_cast<uint16_t>(~ubit(u));
            apply_cancel_actions(u, LRT_CANCEL, follow);
            update_cancel_event_monitor_state(u, CE_CANCEL);
            // Read after apply_cancel_actions, which may already have moved the slot. The first
            // pass goes from STOPLINE_ACTION through STOPLINE_COMPLETE to CANCEL_ACTION;
            // unit_actions then calls again on the next pass, and NO_MORE_INFLUENCES brings the
            // slot to IDLE.
            const uint8_t state = R.slot_state[u][2];
            update_unit_state(u, 2,
                              state != LRT_STATE_CANCEL_ACTION && state != LRT_STATE_IDLE
                                  ? LRT_CANCEL
                                  : LRT_NO_MORE_INFLUENCES);
            break;
        }
        default: {  // the cancel time-out
            if (!running(TIMER_LRT_CANCEL_TIMEOUT, u)) {
                int judged = LRT_CANCEL;
                // Decides which detector to charge for the missing end of the passage. ADVANCE
                // seen, with both the stop line and the cancel working but silent, suggests that
                // no tram came, so ADVANCE is charged; otherwise the missing cancel is.
                if (seen(u, LRT_ADVANCE) && !seen(u, LRT_STOPLINE_PRESENCE) && !seen(u, LRT_CANCEL) &&
                    usable(u, LRT_STOPLINE_PRESENCE) && usable(u, LRT_CANCEL)) {
                    judged = LRT_ADVANCE;
                }
                // A cancel input that is already faulty is not charged again for being ignored.
                if (judged == LRT_CANCEL && is_faulty(u, LRT_CANCEL)) {
                    log_info(CtlrLRT,
                             "LRT unit %d, Cancel input received but ignored, so don't incr fault count on "
                             "event %s",
                             u, EVENT_NAMES[LRT_CANCEL]);
                } else if (input_configured(u, judged)) {
                    lrt_event_fault_monitor(u, judged, true, false);
                }
            }
            timer_clear(TIMER_LRT_CANCEL_TIMEOUT, static_cast<uint8_t>(u));
            // With revertive actions the machine goes to REV_ACTS_INSERTED and slot 2 keeps its
            // state; without them both machines are told that the time-out ended the passage.
            if (apply_cancel_actions(u, LRT_CANCEL_EVENT_TIMER_EXPIRED, follow)) {
                update_cancel_event_monitor_state(u, CE_INSERT_REVERTIVE_ACTIONS);
            } else {
                update_cancel_event_monitor_state(u, CE_CANCEL_EVENT_TIMER_EXPIRED);
                update_unit_state(u, 2, LRT_CANCEL_EVENT_TIMER_EXPIRED);
            }
            break;
        }
    }
}

// The stop-line influence has run its time: the LRT request is withdrawn unless it is latched.
void end_stopline_influence(int u) {
    // Moves the slot on before the request is withdrawn, so unit_actions does not come here again
    // even when a latched request stays.
    update_unit_state(u, 2, LRT_NO_MORE_INFLUENCES);
    const uint8_t type = R.active_type[u][LRT_STOPLINE_PRESENCE];
    cancel_influence(LRT_STOPLINE_PRESENCE, u, type);
    if (!at_row(u)) {
        update_LRT_phase_extensions_state(u, PE_LRT_PHASE_NOT_ROW);
    }
    // A latched request is still active here; the slot then stays marked as running and
    // end_slot_influences finishes it when the passage is cancelled.
    if (R.active_type[u][LRT_STOPLINE_PRESENCE] == 0) {
        mark_finished(u, 2);
    }
}

// Starts, stops and ends the time allowed for the cancel event. The flag says that the time-out
// timer is not running. At right of way the time counts only against opposing demands; off right
// of way it guards a tram whose phase has ended.
void update_cancel_event_monitoring(int u, bool flag) {
    const uint32_t p = lrt_unit_phase_bit(u);
    bool go_on = true;
    if (at_row(u)) {
        // Nothing opposes the phase, so holding it costs no one anything: a first time-out that is
        // running is abandoned and none is started, except after revertive actions.
        if ((opposing_demand_phases() & p) == 0) {
            const uint8_t ce = R.ce_state[u];
            if (ce == CANCEL_EVENT_TIMER_RUNNING) {
                timer_clear(TIMER_LRT_CANCEL_TIMEOUT, static_cast<uint8_t>(u));
                update_cancel_event_monitor_state(u, CE_NO_OPPOSING_DEMANDS);
                go_on = false;
            } else if (ce != CANCEL_EVENT_REV_ACTS_INSERTED) {
                go_on = false;
            }
        }
        if (go_on && flag) {
            const uint8_t ce = R.ce_state[u];
            if (ce == CANCEL_EVENT_TIMER_IDLE || ce == CANCEL_EVENT_REV_ACTS_INSERTED) {
                // Timing needs a phase that is being extended, or revertive actions that hold or
                // request it (bits 1 and 4, hence the mask 5). A phase already ending on a cancel
                // needs no time-out.
                if (R.ext_state[u] != INSERT_EXTNS_FAZ_TERM_ON_CANCEL &&
                    (extended(u) || (ce == CANCEL_EVENT_REV_ACTS_INSERTED && (cfg_LRT_rev[u] & 5) != 0))) {
                    start_timer(TIMER_LRT_CANCEL_TIMEOUT, u, ts_value(cfg_LRT_LEC, u));
                    update_cancel_event_monitor_state(u, CE_RUN_CANCEL_EVENT_TIMER);
                }
            } else {
                // The machine is in a timing state but its timer has stopped, so the time has run
                // out.
                update_cancel_event_monitor_state(u, CE_CANCEL_EVENT_TIMER_EXPIRED);
            }
        }
    } else {
        update_cancel_event_monitor_state(u, CE_LRT_PHASE_NOT_ROW);
        update_LRT_phase_extensions_state(u, PE_LRT_PHASE_NOT_ROW);
        // The phase ends with the tram not yet reported gone. The extension machine has just been
        // moved to FAZ_TERMINATED, which still counts as extended, so the time-out starts and the
        // passage cannot stay open without limit.
        if (terminating(u) && R.ce_state[u] == CANCEL_EVENT_TIMER_IDLE &&
            (extended(u) || (R.latched_request & ubit(u)) != 0)) {
            char letters[40];
            log_info(
                CtlrLRT,
                "LRT unit %d, update_cancel_event_monitoring: Cancel Event Timer started as LRT Phase %s "
                "terminates",
                u, letter(letters, u));
            start_timer(TIMER_LRT_CANCEL_TIMEOUT, u, ts_value(cfg_LRT_LEC, u));
            update_cancel_event_monitor_state(u, CE_RUN_CANCEL_EVENT_TIMER);
        }
    }
    if (extended(u)) {
        // Remembers that the unit was extended. When the extension ends, request_units is cleared
        // once, so the next green is not extended without a new LRT request.
        R.extended_units |= ubit(u);
    } else if ((R.extended_units & ubit(u)) != 0) {
        R.extended_units &= static_cast<uint16_t>(~ubit(u));
        R.request_units &= static_cast<uint16_t>(~ubit(u));
    }
}

// Puts the slots, influences and periods of one unit back to rest, relying on IDLE being state 0.
// The extension and cancel-event machines, the events seen and accepted and the latched request
// keep their values.
void reset_unit(int u) {
    const uint8_t index = static_cast<uint8_t>(u);
    std::memset(R.slot_state[u], 0, sizeof R.slot_state[u]);
    std::memset(R.run_flag[u], 0, sizeof R.run_flag[u]);
    std::memset(R.step[u], 0, sizeof R.step[u]);
    std::memset(R.inhibit[u], 0, sizeof R.inhibit[u]);
    std::memset(R.active_type[u], 0, sizeof R.active_type[u]);
    for (int e = 0; e < LRT_EVENT_KINDS; ++e) {
        queue_remove(u, e);
        R.active_influence[e] &= static_cast<uint16_t>(~ubit(u));
    }
    R.mode_request[u] = 0;
    R.follow_period[u] = 0;
    // The units this one inhibits have to be released here: run_unit releases them only when the
    // period counts down to 0, which no longer happens once it is cleared.
    if (R.overlap_period[u] != 0) {
        set_overlap_inhibit(u, false);
    }
    R.overlap_period[u] = 0;
    R.overlap_window_used[u] = 0;
    R.influence_phases[u] = 0;
    R.return_waiting &= static_cast<uint16_t>(~ubit(u));
    R.return_requested &= static_cast<uint16_t>(~ubit(u));
    // Relies on the timer types from the ADVANCE delay to the stop-line influence being numbered
    // one after another.
    for (uint8_t t = TIMER_LRT_ADVANCE_DELAY; t <= TIMER_LRT_STOPLINE_INFLUENCE; ++t) {
        timer_clear(t, index);
    }
    const int s = stream_of(u);
    // Gives up the stream if this unit controls it; 255 means no unit.
    if (s >= 0 && R.controlling_unit[s] == u) {
        R.controlling_unit[s] = 255;
    }
}

// ---- One unit's 200 ms -----------------------------------------------------------------------

uint16_t inhibited_by(int u) {
    // Two bytes, low byte first, give the units to inhibit, and the unit's own bit is removed.
    // Bytes 0x06 and 0x01 give 0x0106, units 1, 2 and 8; for unit 1 that leaves 2 and 8.
    return static_cast<uint16_t>((cfg_LRT_inh[2 * u] | cfg_LRT_inh[2 * u + 1] << 8) & ~ubit(u));
}

// The overlap inhibit of the units that u's cfg_LRT_inh names.
void set_overlap_inhibit(int u, bool on) {
    const uint16_t units = inhibited_by(u);
    for (int v = first_unit(); v < lrt_unit_count(); ++v) {
        if ((units & ubit(v)) != 0) {
            R.inhibit[v][1] = on ? 1 : 0;
        }
    }
}

// The overlap window: while the unit serves its tram in control of the stream, other trams may
// still be served for cfg_LRT_LOW seconds; after that the units it names are inhibited for
// cfg_LRT_LOI x 10 seconds. A window of 0 is none.
void overlap_window(int u) {
    const int s = stream_of(u);
    const uint8_t index = static_cast<uint8_t>(u);
    // Off right of way the window becomes available again, so each green can have one.
    if (!at_row(u)) {
        R.overlap_window_used[u] = 0;
        return;
    }
    const uint8_t window = ts_value(cfg_LRT_LOW, u);
    const bool held = (timer_flag_mask(TIMER_LRT_OVERLAP_WINDOW, 1u << u, TIMER_HELD) & (1u << u)) != 0;
    // Opens only for the unit in control whose phase is being extended for an active request, once
    // per green and not while the unit is itself inhibited.
    if (s >= 0 && window != 0 && R.controlling_unit[s] == u && R.ext_state[u] == INSERT_EXTNS_FAZ_ROW &&
        R.overlap_window_used[u] == 0 && R.inhibit[u][1] == 0 && (R.requests_active & ubit(u)) != 0 &&
        !held) {
        start_timer(TIMER_LRT_OVERLAP_WINDOW, u, window);
        R.overlap_window_used[u] = 1;
        // While this bit is set, LRT_implement also requests the phases of other returning units
        // in the stage.
        R.overlap_window_streams |= static_cast<uint8_t>(1u << s);
        return;
    }
    if (R.overlap_window_used[u] != 0 && !held && !running(TIMER_LRT_OVERLAP_WINDOW, u)) {
        // Marking the timer held makes the end of the window a single event: on later passes held
        // is true and this branch is skipped.
        timer_set_flags(TIMER_LRT_OVERLAP_WINDOW, index, TIMER_HELD | 1);
        if (s >= 0) {
            R.overlap_window_streams &= static_cast<uint8_t>(~(1u << s));
        }
        // The period is counted in seconds by run_unit. A configured 3 gives 30 s, which is 150
        // passes; the largest byte gives 2550 and fits the 16-bit counter.
        R.overlap_period[u] = static_cast<uint16_t>(ts_value(cfg_LRT_LOI, u) * 10);
        if (R.overlap_period[u] != 0) {
            set_overlap_inhibit(u, true);
        }
    }
}

// Gathers the conditions of one unit into a word that unit_actions tests by bit number. Bits 0 to
// 4 are the accepted events whose input is not faulty. Timer bits are set when the timer is not
// running, so a set bit means "may go on". Renumbering a bit means changing unit_actions and
// run_unit as well.
uint32_t build_status(int u) {
    uint32_t st = 0;
    const auto set = [&](int bit, bool on) { st |= on ? 1u << bit : 0u; };
    for (int e = 0; e < LRT_INPUT_EVENTS; ++e) {
        set(e, (R.accepted[e] & ubit(u)) != 0 && !is_faulty(u, e));
    }
    // Bits 5 to 7 say that the step timer is not running, bits 8 to 10 that it has no time left,
    // both in this order.
    const uint8_t steps[3] = {TIMER_LRT_PREPARE_STEP, TIMER_LRT_ADVANCE_STEP, TIMER_LRT_STOPLINE_INFLUENCE};
    for (int k = 0; k < 3; ++k) {
        set(5 + k, !running(steps[k], u));
        set(8 + k, timer_remaining(steps[k], static_cast<uint8_t>(u)) == 0);
    }
    // Bits 11 to 17 in this order: 11 is the PREPARE delay, 12 ADVANCE, 13 stop line, 14 cleared,
    // 16 the cancel delay.
    const uint8_t delays[7] = {TIMER_LRT_PREPARE_DELAY,           TIMER_LRT_ADVANCE_DELAY,
                               TIMER_LRT_STOPLINE_PRESENCE_DELAY, TIMER_LRT_STOPLINE_CLEARED_DELAY,
                               TIMER_LRT_STOPLINE_INFLUENCE,      TIMER_LRT_CANCEL_DELAY,
                               TIMER_LRT_CANCEL_TIMEOUT};
    for (int k = 0; k < 7; ++k) {
        set(11 + k, !running(delays[k], u));
    }
    set(18, (timer_flag_mask(TIMER_MAX_GREEN, lrt_unit_phase_bit(u), TIMER_RUNNING) &
             lrt_unit_phase_bit(u)) == 0);
    set(19, !running(TIMER_LRT_OVERLAP_WINDOW, u));
    set(20, R.overlap_period[u] == 0);
    set(21, R.follow_period[u] == 0);
    set(22, R.ce_state[u] != CANCEL_EVENT_TIMER_IDLE);
    // Bits 23 to 25: not held back by the controlling unit, by an overlap period, or as a
    // following tram.
    for (int k = 0; k < 3; ++k) {
        set(23 + k, R.inhibit[u][k] == 0);
    }
    return st;
}

// Takes at most one action per pass, the first that applies. The order is the priority: reset,
// external request, starting PREPARE, ADVANCE or the stop line, then going on with what runs, then
// clearing and cancel. An event not reached stays accepted and is tried again 200 ms later.
void unit_actions(int u, bool follow) {
    const uint32_t st = R.status[u];
    const uint32_t rq = R.request[u];
    const auto bit = [&](int n) { return ((st >> n) & 1u) != 0; };
    const uint8_t* slot = R.slot_state[u];
    const uint8_t* run = R.run_flag[u];
    if ((rq & 2) != 0) {
        // The cancel actions need the slot states and run flags, so these are zeroed only
        // afterwards.
        run_actions(LRT_CANCEL, u, follow, false);
        R.skip_list[u] = 0;
        std::memset(R.slot_state[u], 0, sizeof R.slot_state[u]);
        std::memset(R.run_flag[u], 0, sizeof R.run_flag[u]);
        std::memset(R.step[u], 0, sizeof R.step[u]);
    } else if ((rq & 1) != 0) {
        run_actions(LRT_STOPLINE_PRESENCE, u, follow, true);
    } else if (bit(0) && bit(11) && slot[0] == LRT_STATE_PREPARE_DELAY && run[0] != 1 && run[1] != 1) {
        // A PREPARE event is accepted at once, but its sequence waits until the delay timer has
        // stopped and does not start while either sequence is running.
        R.run_flag[u][0] = 0;
        run_sequence_of_influences(LRT_PREPARE, u, follow);
    } else if (bit(1) && bit(12) && (run[1] == 0 || (run[1] == 2 && slot[1] == LRT_STATE_ADVANCE_DELAY))) {
        R.run_flag[u][1] = 0;
        run_sequence_of_influences(LRT_ADVANCE, u, follow);
    } else if (bit(2) && bit(13) && (run[2] == 0 || (run[2] == 2 && slot[2] == LRT_STATE_STOPLINE_DELAY))) {
        // A finished slot starts again only if a new stop-line event has put it back into its
        // delay state; otherwise the event still remembered would restart it on every pass.
        R.run_flag[u][2] = 0;
        run_actions(LRT_STOPLINE_PRESENCE, u, follow, false);
    } else if (run[1] == 1 && bit(6)) {
        // The step timer has stopped with the sequence still marked as running, so the next step
        // is due.
        run_sequence_of_influences(LRT_ADVANCE, u, follow);
    } else if (run[0] == 1 && bit(5)) {
        run_sequence_of_influences(LRT_PREPARE, u, follow);
    } else if (run[2] == 1 && slot[2] == LRT_STATE_STOPLINE_ACTION && bit(7)) {
        end_stopline_influence(u);
    } else if (bit(3) && slot[2] == LRT_STATE_STOPLINE_CLEARED_DELAY && bit(14)) {
        run_actions(LRT_STOPLINE_CLEARED, u, follow, false);
    } else if (bit(16) && (bit(4) || slot[2] == LRT_STATE_CANCEL_ACTION)) {
        // Taken once for the accepted cancel after its delay, and once more from CANCEL_ACTION to
        // bring the slot to rest.
        run_actions(LRT_CANCEL, u, follow, false);
    }
}

// One pass for one unit: count down its periods, take the status snapshot, act on it, then update
// latch, extension, termination and cancel monitoring from the phase's state. Later steps build on
// the earlier ones, so a phase that has just lost right of way is handled in the same pass.
void run_unit(int u) {
    const uint16_t b = ubit(u);
    const uint32_t p = lrt_unit_phase_bit(u);
    char letters[40];
    bool overlap_ended = false;
    // Five passes of 200 ms make one second, the unit of the following and overlap periods.
    if (++R.tick_count[u] >= 5) {
        R.tick_count[u] = 0;
        if (R.follow_period[u] != 0) {
            --R.follow_period[u];
        }
        if (R.overlap_period[u] != 0) {
            overlap_ended = --R.overlap_period[u] == 0;
        }
    }
    // A snapshot: the tests on R.status below still see the state from before this pass's actions.
    R.status[u] = build_status(u);
    if (R.follow_period[u] == 0 && R.inhibit[u][2] != 0) {
        R.inhibit[u][2] = 0;
    }
    if (overlap_ended) {
        // Called once, when the count reaches 0, to release the units inhibited at the end of the
        // overlap window.
        set_overlap_inhibit(u, false);
    }
    R.active_influence[LRT_STOPLINE_CLEARED] &= static_cast<uint16_t>(~b);
    R.active_influence[LRT_CANCEL] &= static_cast<uint16_t>(~b);
    // Bit 0 is an external request, bit 1 a reset, bit 2 says that a latched request is being
    // served at right of way.
    R.request[u] = ((fr_word(FR_EXTERNAL_LRT_REQUEST) >> u) & 1u) |
                   (((fr_word(FR_LRT_UNIT_RESET) >> u) & 1u) << 1) |
                   (((R.latched_request & b) != 0 && at_row(u)) ? 4u : 0u);
    const bool follow = R.follow_period[u] != 0;
    unit_actions(u, follow);

    if (!at_row(u)) {
        R.termination_logged[u] = 0;
        // A revertive demand held back while the phase was green is latched now.
        if ((R.revertive_pending & b) != 0) {
            log_info(CtlrLRT, "LRT unit %d, inserting a revertive Latched Demand for the LRT Phase %s", u,
                     letter(letters, u));
            fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | p);
            R.revertive_pending &= static_cast<uint16_t>(~b);
        }
    } else {
        // Looks from the highest event kind down and stops at the first LRT request. From here the
        // request is latched and outlives its influence time until the phase terminates or the
        // tram is cancelled.
        for (int k = LRT_EVENT_KINDS - 1; k >= 0; --k) {
            if (R.active_type[u][k] == T_LRT_REQUEST) {
                R.request_set[k] |= b;
                if ((R.latched_request & b) == 0) {
                    log_info(CtlrLRT, "LRT unit %d, LRT Request latched for LRT Phase %s", u,
                             letter(letters, u));
                }
                R.latched_request |= b;
                break;
            }
        }
        if ((R.request_units & b) != 0 ||
            (R.ce_state[u] == CANCEL_EVENT_REV_ACTS_INSERTED && (cfg_LRT_rev[u] & 5) != 0)) {
            update_LRT_phase_extensions_state(u, PE_LRT_PHASE_AT_ROW);
        }
    }

    // An expired maximum green ends the phase only while the cancel-event machine is active, as
    // read from bit 22 of the snapshot.
    const bool max_expired =
        (timer_flag_mask(TIMER_MAX_GREEN, p, TIMER_EXPIRED) & p) != 0 && (R.status[u] & (1u << 22)) != 0;
    if (max_expired) {
        lrt_terminate_phase(u, PE_MAX_GRN_EXPIRED);
    }
    // Repeats the termination for a phase that should end but has not begun to, for instance
    // because the first request fell into its minimum green.
    if (!terminating(u)) {
        if (R.slot_state[u][2] == LRT_STATE_STOPLINE_CLEARED_ACTION &&
            R.ext_state[u] == INSERT_EXTNS_FAZ_TERMINATING) {
            lrt_terminate_phase(u, PE_STOPLINE_CLEARED);
        } else if (R.ext_state[u] == INSERT_EXTNS_FAZ_TERM_ON_CANCEL) {
            lrt_terminate_phase(u, PE_CANCEL);
        }
    } else {
        // The latch is still set on the first pass of the termination only, so the following-tram
        // period is loaded once and not restarted while the phase ends.
        if ((R.latched_request & b) != 0) {
            R.follow_period[u] = ts_value(cfg_LRT_LFI, u);
        }
        R.latched_request &= static_cast<uint16_t>(~b);
        if ((R.request_set[LRT_STOPLINE_PRESENCE] & b) != 0) {
            for (int k : {LRT_PREPARE, LRT_ADVANCE, LRT_STOPLINE_PRESENCE, LRT_CANCEL_EVENT_TIMER_EXPIRED}) {
                R.request_set[k] &= static_cast<uint16_t>(~b);
            }
        }
    }
    // A stopped timer means a time-out in every active state but REV_ACTS_INSERTED, where the
    // second timer has not been started yet.
    const bool timeout_idle = !running(TIMER_LRT_CANCEL_TIMEOUT, u);
    if (R.ce_state[u] != CANCEL_EVENT_TIMER_IDLE && timeout_idle &&
        R.ce_state[u] != CANCEL_EVENT_REV_ACTS_INSERTED) {
        run_actions(LRT_CANCEL_EVENT_TIMER_EXPIRED, u, follow, false);
    }
    // The timer is read again, because the time-out actions above may have cleared it.
    update_cancel_event_monitoring(u, !running(TIMER_LRT_CANCEL_TIMEOUT, u));
    overlap_window(u);

    // The returning word: the LRT phase while it is served in the stage at right of way.
    const int s = stream_of(u);
    const uint8_t stage = s >= 0 ? stream_stage_at_row[s] : 255;
    // Stage numbers come as 255 when there is none. Both bounds are needed: NUMSTG for the table
    // and 32 for the stage masks.
    const bool in_stage = stage < 32 && stage < NUMSTG && (FZINST[stage] & p) != 0;
    const uint8_t x = R.ext_state[u];
    // The bit is set only while the stage at right of way contains the phase, and cleared only in
    // IDLE or FAZ_TERMINATED. In between it keeps its value, so a stage change during the
    // termination does not clear it.
    if ((x == INSERT_EXTNS_FAZ_ROW || x == INSERT_EXTNS_FAZ_TERMINATING ||
         x == INSERT_EXTNS_FAZ_TERM_ON_CANCEL) &&
        in_stage) {
        R.returning |= b;
    } else if (x == INSERT_EXTNS_IDLE || x == INSERT_EXTNS_FAZ_TERMINATED) {
        R.returning &= static_cast<uint16_t>(~b);
    }
}

// Starts the configured delay of an accepted event and puts the matching slot into its delay
// state; unit_actions acts once the timer has stopped.
void start_event_delay(int u, int e) {
    const uint8_t delay = ts_value(DELAY_ITEMS[e], u);
    log_info(CtlrLRT, "LRT unit %d, start_event_delay: Start %s of %d for timeset %d", u, DELAY_NAMES[e],
             delay, lrt_current_timeset());
    start_timer(DELAY_TIMERS[e], u, delay);
    // A cancel leaves slot 2 as it is during the delay; the slot moves when run_actions carries
    // the cancel out.
    if (e != LRT_CANCEL) {
        update_unit_state(u, e < LRT_STOPLINE_PRESENCE ? e : 2, e);
    }
    if (delay == 0) {
        timer_set_flags(DELAY_TIMERS[e], static_cast<uint8_t>(u), TIMER_HELD | 1);
    }
}

// ---- LRT mode ----------------------------------------------------------------------------------

// The phases of the stream's stage at right of way (0 while it has none).
uint32_t stage_at_row_phases(int s) {
    // A negative stream, as stream_of gives for a unit without one, ends up as stage 255 and so as
    // no phases.
    const uint8_t stage = s >= 0 ? stream_stage_at_row[s] : 255;
    return stage < 32 && stage < NUMSTG ? FZINST[stage] : 0;
}

bool has_lrt_request_influence(int u) {
    for (uint8_t type : R.active_type[u]) {
        if (type == T_LRT_REQUEST) {
            return true;
        }
    }
    return false;
}

// Whether the phase's lamp sequence has a step of kind 4, the flexible step from which the primary
// takes a return to green.
bool has_flexible_step(int phase) {
    // The remainder keeps the row inside the eight rows of 16 + 50 x 12 = 616 bytes. The kind of
    // step 2 lies at byte 16 + 24 + 2 = 42 of the row, and bit 7 is masked off.
    const uint8_t* row = lmpseq + LMPSEQ_ROW_BYTES * (fazseq[phase] % LMPSEQ_ROWS);
    for (int step = 0; step < LMPSEQ_STEPS; ++step) {
        if ((row[LMPSEQ_HEADER_BYTES + LMPSEQ_STEP_BYTES * step + 2] & 0x7F) == STEP_KIND_AUXILIARY) {
            return true;
        }
    }
    return false;
}

// The phase as the primary last reported its lamps: still green (green without amber), or in its
// amber (the amber alone). A phase that has begun its amber is never returned to green.
uint8_t reported_code(int phase) {
    // A phase outside the reply gives 0, which reads as neither green nor amber.
    return phase >= 0 && phase < REPLY_PHASES ? primary_reply_ram.output_codes[phase] : 0;
}

bool reported_green(int phase) {
    // Green shown together with amber does not count as green.
    return (reported_code(phase) & (P2A_CODE_GREEN | P2A_CODE_AMBER)) == P2A_CODE_GREEN;
}

bool reported_amber(int phase) {
    // All three colours are compared, so red with amber is not taken for the amber at the end of a
    // green.
    return (reported_code(phase) & (P2A_CODE_RED | P2A_CODE_AMBER | P2A_CODE_GREEN)) == P2A_CODE_AMBER;
}

// Units of the stream whose phase's stage stays at right of way while they wait to return the
// phase to green (as long as they still have the LRT request that would return it) or wait for the
// return asked for. A unit without its request returns nothing and leaves the stream to its mode.
uint16_t units_returning_to_green(int s) {
    uint16_t units = 0;
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        const uint16_t b = ubit(u);
        // A waiting unit counts only with its LRT request; one whose return has already been asked
        // for counts without it.
        const bool waiting = (R.return_waiting & b) != 0 && has_lrt_request_influence(u);
        if (stream_of(u) == s && (waiting || (R.return_requested & b) != 0) &&
            (stage_at_row_phases(s) & lrt_unit_phase_bit(u)) != 0) {
            units |= b;
        }
    }
    return units;
}

// The return to green: a waiting unit whose phase is still in the stage at right of way, no longer
// extended as at right of way, and which still has its LRT request asks the primary to keep the
// phase green. The primary takes the request in the phase's flexible (kind 4) step, so the request
// is made once the primary reports the phase there, and only while the phase still shows green; a
// phase with no such step is told at once. True when a request was made or one made is still
// awaited.
bool return_to_green(int s) {
    char letters[40];
    bool holding = false;
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        const uint16_t b = ubit(u);
        const uint32_t p = lrt_unit_phase_bit(u);
        if (stream_of(u) != s || (stage_at_row_phases(s) & p) == 0) {
            continue;
        }
        // Read before the filters below, so a request made on an earlier pass keeps the stream
        // held even though the unit is no longer waiting.
        holding = holding || (R.return_requested & b) != 0;
        if ((R.return_waiting & b) == 0 || R.ext_state[u] == INSERT_EXTNS_FAZ_ROW ||
            !has_lrt_request_influence(u)) {
            continue;
        }
        const bool flexible = has_flexible_step(phase_of(u));
        // Not yet in the flexible step, or no longer plain green: the unit stays waiting and is
        // tried again on the next call.
        if (flexible && ((auxiliary_phases & p) == 0 || !reported_green(phase_of(u)))) {
            continue;
        }
        log_info(CtlrLRT, "stream %d, LRT_implement: LRT unit %d requesting return of LRT Phase %s to GRN", s,
                 u, letter(letters, u));
        flag_record[FR_A2P_PHASE_BYTES + phase_of(u)] |= REQUEST_RETURN_TO_GREEN;
        // The unit goes from waiting to requested, so the primary is asked once per termination.
        R.return_waiting &= static_cast<uint16_t>(~b);
        if (flexible) {
            R.return_requested |= b;
            holding = true;
        } else {
            log_info(CtlrLRT,
                     "LRT unit %d can't return LRT Phase %s to ROW (Flexible Lamp Sequencing not enabled)", u,
                     letter(letters, u));
            log_warning(
                CtlrLRT,
                "LRT unit %d can't return LRT Phase %s to ROW (Flexible Lamp Sequencing not enabled) [at "
                "Warning level for Simulation only]",
                u, letter(letters, u));
        }
    }
    return holding;
}

// After the units' 200 ms: a return asked for ends once the phase is green again, or when the
// primary did not take it (the phase left its flexible step other than towards green); a phase
// whose stage is no longer at right of way cannot return, nor one that has begun its amber: it ends
// through red, and the tram it was ended before waits for the phase's next green.
void return_to_green_bookkeeping() {
    char letters[40];
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    // Used with auxiliary_phases to tell a return in progress from one that was not taken.
    const uint32_t gaining = prim_reply_word(P2A_GAINING_PHASES);
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        const uint16_t b = ubit(u);
        const uint32_t p = lrt_unit_phase_bit(u);
        // Done when the phase is back at right of way, or given up when it is neither in an
        // auxiliary step nor gaining green.
        if ((R.return_requested & b) != 0 && ((row & p) != 0 || ((auxiliary_phases | gaining) & p) == 0)) {
            R.return_requested &= static_cast<uint16_t>(~b);
        }
        if (reported_amber(phase_of(u))) {
            R.return_waiting &= static_cast<uint16_t>(~b);
            R.return_requested &= static_cast<uint16_t>(~b);
        }
        if (((R.return_waiting | R.return_requested) & b) != 0 &&
            (stage_at_row_phases(stream_of(u)) & p) == 0) {
            log_info(CtlrLRT, "LRT Phase %s cannot return to ROW (due to stage change)", letter(letters, u));
            R.return_waiting &= static_cast<uint16_t>(~b);
            R.return_requested &= static_cast<uint16_t>(~b);
        }
    }
}

// Translates one unit's influence into the mode masks of its stream: which stages are prevented,
// which phases and stages are requested, and what is held. Bits are only added, so LRT_implement
// clears the stream's share first and may call this for several units.
void apply_type(mode_mask_pair* m, int s, int u, uint8_t type) {
    const uint32_t phases = FAZGRP[s];
    const uint32_t stages = STGGRP[s];
    // Every stage of the stream is prevented and nothing is requested or held.
    if (type == T_PREVENT_ALL) {
        m[PAIR_PREVENTED].stages |= stages;
        return;
    }
    if (type == T_NULL || type > TYPE_LAST || (type >= 7 && type <= T_LATCHED_DEMAND)) {
        return;
    }
    // A stage is prevented unless it contains at least one phase of the influence. With influence
    // phases 0x04, a stage with phases 0x06 stays open and one with 0x08 is prevented. An empty
    // influence prevents the stream's every stage.
    uint32_t prevented = 0;
    for (int c = 0; c < NUMSTG && c < 32; ++c) {
        if ((stages & (1u << c)) != 0 && (FZINST[c] & R.influence_phases[u]) == 0) {
            prevented |= 1u << c;
        }
    }
    m[PAIR_PREVENTED].stages |= prevented;
    // Ordinary demands still count, but a demand for a prevented stage is left out.
    m[PAIR_REQUEST].phases |= phase_requests_ram.phase_stage_demands[0] & phases;
    m[PAIR_REQUEST].stages |= phase_requests_ram.phase_stage_demands[1] & stages & ~prevented;
    // The allow types let the ordinary extensions go on holding their phases.
    if (type == T_ALLOW || type == T_ADD_ALLOW) {
        m[PAIR_HOLD].phases |= phase_requests_ram.extension_held_phases & phases;
    }
    // Immediate moves and LRT requests ask for their phases whether or not these have a demand;
    // demand-dependent ones rely on the demands entered above.
    if (type == T_IMMEDIATE || type == T_ADD_IMMEDIATE || type == T_LRT_REQUEST) {
        m[PAIR_REQUEST].phases |= R.influence_phases[u] & phases;
        if (extended(u)) {
            m[PAIR_HOLD].phases |= lrt_unit_phase_bit(u);
        }
    }
    const uint8_t stage = stream_stage_at_row[s];
    // The stage at right of way is held as long as the influence accepts it, so the stream does
    // not leave a stage that already serves the tram.
    if (stage < 32 && (prevented & (1u << stage)) == 0 && (stages & (1u << stage)) != 0) {
        m[PAIR_HOLD].stages |= 1u << stage;
    }
}

// The unit number is checked before use, as it may come from a queue entry.
bool may_control(int u, int s) {
    return u >= first_unit() && u < lrt_unit_count() && stream_of(u) == s && R.mode_request[u] != 0;
}

// Chooses the unit that directs the stream, in three tries: the present one if it has a
// high-priority entry, then a returning unit in the stage at right of way with such an entry, then
// the first eligible entry from the highest queue down.
void set_controlling_unit(int s) {
    uint8_t& current = R.controlling_unit[s];
    const uint8_t stage = stream_stage_at_row[s];
    const uint32_t stage_phases = stage < 32 && stage < NUMSTG ? FZINST[stage] : 0;
    int chosen = -1;
    if (current < LRT_UNIT_COUNT && may_control(current, s) && queue_best(current, HIGH) >= 0) {
        chosen = current;
    }
    for (int u = first_unit(); chosen < 0 && u < lrt_unit_count(); ++u) {
        if (may_control(u, s) && (stage_phases & lrt_unit_phase_bit(u)) != 0 &&
            (R.returning & ubit(u)) != 0 && queue_best(u, HIGH) >= 0) {
            chosen = u;
        }
    }
    int found_priority = -1;
    for (int p = LRT_QUEUES - 1; chosen < 0 && p >= 0; --p) {
        for (const lrt_queue_entry& en : R.queue[p]) {
            const int u = en.unit;
            if (en.state == 1 && may_control(u, s) && R.inhibit[u][1] == 0 && R.inhibit[u][2] == 0 &&
                (flag_record[FR_LRT_UNIT_MASKS + u] & UNIT_MASK_BIT_7) == 0) {
                chosen = u;
                found_priority = p;
                break;
            }
        }
    }
    // Between equal priorities the present unit stays, so control does not swing back and forth.
    // Against a medium entry of another unit a present medium one is enough; a high entry takes
    // control away.
    if (found_priority >= 0 && current < LRT_UNIT_COUNT && may_control(current, s) &&
        queue_best(current, found_priority) >= 0) {
        chosen = current;
    }
    const uint8_t next = chosen < 0 ? 255 : static_cast<uint8_t>(chosen);
    if (next != current) {
        if (next == 255) {
            log_info(CtlrLRT, "stream %d, set_controlling_unit: No LRT unit in control", s);
        } else if (const lrt_queue_entry* en = queue_best_entry(next); en != nullptr) {
            // The influence that gives the unit control: its event, step, priority and type.
            const int step = en->event <= LRT_ADVANCE ? R.step[next][en->event] : 0;
            log_info(CtlrLRT,
                     "stream %d, set_controlling_unit: Updating Controlling LRT unit to %d, %s influence "
                     "step %d %s %s",
                     s, next, EVENT_NAMES[en->event], step, PRIORITY_NAMES[TYPE_PRIORITY[en->type]],
                     TYPE_NAMES[en->type]);
        } else {
            log_info(CtlrLRT, "stream %d, set_controlling_unit: Updating Controlling LRT unit to %d", s,
                     next);
        }
        current = next;
    }
    // While a unit is in control, the other units of the stream carry inhibit flag 0; with no unit
    // in control it is cleared.
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        if (u != next && stream_of(u) == s) {
            R.inhibit[u][0] = next != 255 ? 1 : 0;
        }
    }
}

// When a stream in LRT mode changes stage, notes the demanded phases of the stages jumped over, so
// that lrt_compensation_tick can give them extra time later.
void update_LRTSKPCUR() {
    for (int s = 0; s < NUMGRP && s < STREAM_COUNT; ++s) {
        const uint8_t stage = stream_current_stage[s];
        const uint8_t previous = R.prev_current_stage[s];
        // Stored before any test, so a change is looked at once, even if it happened outside LRT
        // mode.
        R.prev_current_stage[s] = stage;
        if (stream_mode[s] != MODE_LRT || stage == previous || stage >= NUMSTG || stage >= 32 ||
            previous >= 32 || (cfg_except_stages & (1u << stage)) != 0) {
            continue;
        }
        uint32_t skipped = 0;
        int k = previous;
        // Walks in stage order, wrapping round, from the old stage to the new one. Going from 1 to
        // 4 collects stages 2 and 3. The loop is bounded in case the new stage is not met, and the
        // stage check above ensures NUMSTG is not 0 for the remainder.
        for (int n = 0; n < 64; ++n) {
            k = (k + 1) % (NUMSTG < 32 ? NUMSTG : 32);
            if (k == stage) {
                break;
            }
            if ((STGGRP[s] & (1u << k)) != 0) {
                skipped |= FZINST[k];
            }
        }
        // A phase that also runs in the new stage was not skipped.
        skipped &= ~FZINST[stage];
        // Skipped phases count only if they had a demand; the stream's revertively extended phases
        // are added in any case.
        const uint32_t add = (FAZGRP[s] & phase_requests_ram.revertive_extended) |
                             (skipped & phase_requests_ram.phase_stage_demands[0]);
        for (int u = first_unit(); u < lrt_unit_count(); ++u) {
            if (stream_of(u) != s || R.mode_request[u] == 0) {
                continue;
            }
            const uint32_t grown = R.skip_list[u] | add;
            if (grown != R.skip_list[u]) {
                log_info(CtlrLRT,
                         "LRT unit %d: Updated LRTSKPCUR[%d] list from 0x%X to 0x%X to include phases 0x%X",
                         u, u, R.skip_list[u], grown, add);
                R.skip_list[u] = grown;
            }
        }
    }
}

// One table per timeset, each with 32 bytes per unit, one for each phase.
const uint8_t* compensation_table() {
    static const uint8_t* const tables[TIMESETS] = {
        cfg_LRT_comp_time_A, cfg_LRT_comp_time_B, cfg_LRT_comp_time_C, cfg_LRT_comp_time_D,
        cfg_LRT_comp_time_E, cfg_LRT_comp_time_F, cfg_LRT_comp_time_G, cfg_LRT_comp_time_H};
    return tables[lrt_current_timeset()];
}

}  // namespace

// True when the unit's phase belongs to the stream and at least one of its three slots is not
// idle. Bad unit or stream numbers give false.
bool lrt_unit_active_on_stream(int unit, int stream) {
    if (unit < first_unit() || unit >= lrt_unit_count() || stream < 0 || stream >= STREAM_COUNT ||
        (lrt_unit_phase_bit(unit) & FAZGRP[stream]) == 0) {
        return false;
    }
    for (uint8_t state : R.slot_state[unit]) {
        if (state != LRT_STATE_IDLE) {
            return true;
        }
    }
    return false;
}

// Gives the end of the unit range, last unit + 1, not the number of units. It is 0 when LRT is
// configured out, the range is reversed or the last unit is too high, and every loop from
// first_unit() is then empty.
int lrt_unit_count() {
    if (configured_out() || cfg_LRT_range[1] > cfg_LRT_range[0] || cfg_LRT_range[0] >= LRT_UNIT_COUNT) {
        return 0;
    }
    return cfg_LRT_range[0] + 1;
}

// Turns the active timeset bits into an index from 0 to 7, the lowest bit winning. Bit 0 or bit 7
// gives 1 and bits 1 to 6 give 2 to 7, so 0x08 gives 4 and 0x88 gives 1. No bit gives 0.
int lrt_current_timeset() {
    const uint8_t active = flag_record[FR_TIMESET_ACTIVE];
    if (active == 0) {
        return 0;
    }
    if ((active & 0x81) != 0) {
        return 1;
    }
    for (int n = 1; n <= 6; ++n) {
        if ((active & (1u << n)) != 0) {
            return n + 1;
        }
    }
    return 0;
}

// A unit without a valid phase gets 0, so mask tests against it fail instead of hitting another
// phase.
uint32_t lrt_unit_phase_bit(int unit) {
    if (unit < 0 || unit >= LRT_UNIT_COUNT || cfg_LRT_phase[unit] >= NUMFAZ || cfg_LRT_phase[unit] >= 32) {
        return 0;
    }
    return 1u << cfg_LRT_phase[unit];
}

// With first 0, only the units whose phase is in the given set are reset, and faults and machines
// of the others are untouched. Any other value is a start: the fault data is recovered or cleared
// and the working data rebuilt.
void lrt_init(int first, uint32_t phases) {
    if (first == 0) {
        for (int u = first_unit(); u < lrt_unit_count(); ++u) {
            if ((lrt_unit_phase_bit(u) & phases) != 0) {
                reset_unit(u);
            }
        }
        return;
    }
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "suspect_events", F.suspect_events, sizeof F.suspect_events);
    nvram_register_item(&kept, 0, "fault_events", F.fault_events, sizeof F.fault_events);
    nvram_register_item(&kept, 0, "fault_counts", F.fault_counts, sizeof F.fault_counts);
    nvram_register_item(&kept, 0, "fault_count_incremented", F.fault_count_incremented,
                        sizeof F.fault_count_incremented);
    nvram_register_item(&kept, 0, "LRT_dummy_to_test_0020278", &LRT_dummy_to_test_0020278,
                        sizeof LRT_dummy_to_test_0020278);
    nvram_register_item(&kept, 0, "LRT_config_id", &LRT_config_id, sizeof LRT_config_id);
    // The fault data is used only if kept is still set and the stored identity fits the present
    // configuration; otherwise counts could be charged to other detectors. Clearing it also stores
    // the new identity for the next start.
    if (kept != 0 && nv_config_id_matches(&LRT_config_id) != 0) {
        log_info(CtlrLRT, "Initialising LRT - non-volatile data recovered");
    } else {
        if (config_is_new() != 0 || firmware_is_new() == 0) {
            nv_data_initialised_report(CtlrLRT);
        } else {
            log_notice(CtlrLRT, "Initialising LRT on firmware upgrade");
        }
        nv_config_id_get(&LRT_config_id);
        F = lrt_fault_data_T{};
        log_info(CtlrLRT, "Initialising LRT - non-volatile data not recovered");
    }
    R = lrt_ram_T{};
    // 0 is a valid unit, event and stage, so these arrays need a value outside the range for "none
    // yet".
    std::memset(R.controlling_unit, 255, sizeof R.controlling_unit);
    std::memset(R.judged_last, NONE, sizeof R.judged_last);
    std::memset(R.actions_last, NONE, sizeof R.actions_last);
    std::memset(R.prev_current_stage, 255, sizeof R.prev_current_stage);
    update_fault_indication();
}

// Only leaves a mark. LRT_debounce_inputs does the clearing, just before it judges new events.
void lrt_fault_clear_request() {
    R.manual_clear_pending = 1;
}

void run_lrt_units() {
    // Counted before the early return, so the count per pass is the same with and without units;
    // the other periodic functions here do likewise.
    WD200C += 1;
    if (lrt_unit_count() == 0) {
        return;
    }
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        run_unit(u);
    }
    // Runs after all units, because run_unit decides which of them are waiting for a return.
    return_to_green_bookkeeping();
}

// Reads every event input once into R.sampled, one word per event and one bit per unit. No
// judgement is made here; LRT_debounce_inputs uses the samples.
void sample_lrt_event_inputs() {
    WD200C += 1;
    if (lrt_unit_count() == 0) {
        return;
    }
    for (int e = 0; e < LRT_INPUT_EVENTS; ++e) {
        uint16_t sampled = 0;
        for (int u = first_unit(); u < lrt_unit_count(); ++u) {
            const uint8_t* in = cfg_LRT_event_inp + 20 * u + 4 * e;
            const uint16_t mask = static_cast<uint16_t>(in[0] | in[1] << 8);
            int offset = in[2] | in[3] << 8;
            // An input that is not configured, or is switched off in the unit's mask byte, samples
            // as off, even when it is configured as inverted.
            if (mask == 0 || (flag_record[FR_LRT_UNIT_MASKS + u] & (1u << e)) != 0) {
                continue;
            }
            const uint8_t flags = cfg_LRT_event_inv[LRT_INPUT_EVENTS * u + e];
            // The offset may point into either copy of the port bytes. It is reduced to a port
            // number, and the event's flags choose the copy: with bit 0 or bit 1 set the current
            // bits, otherwise the active bits.
            int port = -1;
            if (offset >= FR_PORT_ACTIVE_BITS && offset < FR_PORT_ACTIVE_BITS + PORT_BYTES) {
                port = offset - FR_PORT_ACTIVE_BITS;
            } else if (offset >= FR_PORT_CURRENT_BITS && offset < FR_PORT_CURRENT_BITS + PORT_BYTES) {
                port = offset - FR_PORT_CURRENT_BITS;
            }
            if (port >= 0) {
                offset = ((flags & 3) != 0 ? FR_PORT_CURRENT_BITS : FR_PORT_ACTIVE_BITS) + port;
            }
            // Two bytes are read, so the second one has to lie inside the record as well.
            if (offset + 1 >= FLAG_RECORD_SIZE) {
                continue;
            }
            const uint16_t word = static_cast<uint16_t>(flag_record[offset] | flag_record[offset + 1] << 8);
            bool raw = (word & mask) != 0;
            if ((flags & 1) != 0) {
                raw = !raw;
            }
            if (raw) {
                sampled |= ubit(u);
            }
        }
        R.sampled[e] = sampled;
    }
}

// Turns samples into accepted events. For each new edge the order is judge, mark as seen, then
// accept and start the delay.
void LRT_debounce_inputs() {
    WD200C += 1;
    if (lrt_unit_count() == 0) {
        return;
    }
    if (R.manual_clear_pending != 0) {
        R.manual_clear_pending = 0;
        manual_fault_clear();
    }
    for (int e = 0; e < LRT_INPUT_EVENTS; ++e) {
        for (int u = first_unit(); u < lrt_unit_count(); ++u) {
            const uint16_t b = ubit(u);
            const bool now = (R.sampled[e] & b) != 0;
            const bool before = (R.previous_sample[e] & b) != 0;
            bool taken = (R.taken[e] & b) != 0;
            const bool was = taken;
            // With flag bit 1 set, a level is taken over only when two samples in a row agree: 0,
            // 1, 0, 1, 1 turns on at the fifth. Without it the sample is taken directly.
            if ((cfg_LRT_event_inv[LRT_INPUT_EVENTS * u + e] & 2) == 0 || now == before) {
                taken = now;
            }
            R.taken[e] = static_cast<uint16_t>(taken ? R.taken[e] | b : R.taken[e] & ~b);
            // Only the change from off to on is an event; a steady or falling input ends here.
            if (!taken || was) {
                continue;
            }
            // Must come before the event is marked as seen, or every first PREPARE or ADVANCE
            // would look like a repeat.
            const bool good = judge_event(u, e);
            // Marked even when rejected, so later events are judged against what the detectors
            // reported.
            R.seen[e] |= b;
            if (good) {
                R.accepted[e] |= b;
                start_event_delay(u, e);
            } else {
                const int slot = e < LRT_STOPLINE_PRESENCE ? e : 2;
                log_info(
                    CtlrLRT,
                    "LRT unit %d, LRT_debounce_inputs: %s Faulty Event ignored, fault count %d, at state %s",
                    u, EVENT_NAMES[e], static_cast<int>(F.fault_counts[u][e]),
                    STATE_NAMES[R.slot_state[u][slot]]);
                log_warning(
                    CtlrLRT,
                    "LRT unit %d, LRT_debounce_inputs: %s Faulty Event ignored, fault count %d, at state %s "
                    "[at Warning level for Simulation only]",
                    u, EVENT_NAMES[e], static_cast<int>(F.fault_counts[u][e]),
                    STATE_NAMES[R.slot_state[u][slot]]);
            }
        }
        // Stored after all units of the event are done, since each of them compares with the old
        // sample.
        R.previous_sample[e] = R.sampled[e];
    }
}

// Raises the compensation time of phases that were skipped for a tram, at the moment the tram's
// own phase gains right of way.
void lrt_compensation_tick() {
    WD200C += 1;
    if (lrt_unit_count() == 0) {
        return;
    }
    // Brings the skip lists up to date first, so a stage change of this pass is included before a
    // list is used.
    update_LRTSKPCUR();
    const uint32_t gained = fr_word(FR_PHASES_AT_ROW) & ~fr_word(FR_PREV_PHASES_AT_ROW);
    char letters[40];
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        if ((gained & lrt_unit_phase_bit(u)) == 0 || R.skip_list[u] == 0) {
            continue;
        }
        const uint8_t* table = compensation_table() + 32 * u;
        for (int p = 0; p < NUMFAZ && p < 32; ++p) {
            if ((R.skip_list[u] & (1u << p)) == 0) {
                continue;
            }
            uint8_t& seconds = priority_units_ram.compensation_seconds[p];
            // Times are only raised. With 6 s pending, a table value of 4 changes nothing and a
            // value of 9 sets 9.
            if (table[p] > seconds) {
                log_info(CtlrLRT,
                         "LRT unit %d, update_compensation_times: Updating phase %s compensation time from "
                         "%d to %d",
                         u, phase_letter_text(letters, p), seconds, table[p]);
                seconds = table[p];
            }
        }
        // The list is used up by this green, so the same skipped phases are not compensated twice.
        R.skip_list[u] = 0;
    }
}

// Decides whether the stream runs in LRT mode and, if so, fills the mode masks and returns
// MODE_LRT; 0 leaves the stream to another mode.
uint8_t LRT_implement(int stream) {
    if (lrt_unit_count() == 0 || stream < 0 || stream >= NUMGRP || stream >= STREAM_COUNT) {
        return 0;
    }
    const int s = stream;
    set_controlling_unit(s);
    const uint8_t controller = R.controlling_unit[s];
    const uint8_t stage = stream_stage_at_row[s];
    const uint32_t stage_phases = stage < 32 && stage < NUMSTG ? FZINST[stage] : 0;
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    bool lrt = controller != 255 && R.mode_request[controller] != 0;
    // Without a controlling unit that requests the mode, a phase at right of way still keeps it
    // while it is being returned, unless it is a following tram's, or while its request is
    // latched.
    for (int u = first_unit(); u < lrt_unit_count() && !lrt; ++u) {
        const uint32_t p = lrt_unit_phase_bit(u);
        if (stream_of(u) != s || (row & p) == 0) {
            continue;
        }
        lrt = ((R.returning & ubit(u)) != 0 && R.inhibit[u][2] == 0) || (R.latched_request & ubit(u)) != 0;
    }
    // A phase ended before its tram passed keeps the stream in LRT mode while it may return.
    lrt = lrt || units_returning_to_green(s) != 0;
    if (!lrt) {
        return 0;
    }
    // The masks start as a copy of the VA ones, so this has to run before they are copied.
    va_mode_entry();
    mode_mask_pair* m = mode_masks[MODE_LRT];
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        m[n] = mode_masks[MODE_VA][n];
    }
    // Only this stream's bits are removed from the three pairs; the bits of other streams stay as
    // copied.
    for (int n : {PAIR_REQUEST, PAIR_HOLD, PAIR_PREVENTED}) {
        m[n].phases &= ~FAZGRP[s];
        m[n].stages &= ~STGGRP[s];
    }
    if (controller != 255) {
        apply_type(m, s, controller, R.mode_request[controller]);
    }
    // Another unit served in the same stage is treated as having an LRT request, so the stage
    // suits both trams; during an overlap window its phase is also requested.
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        if (u != controller && stream_of(u) == s && (stage_phases & lrt_unit_phase_bit(u)) != 0 &&
            (R.returning & ubit(u)) != 0) {
            apply_type(m, s, u, T_LRT_REQUEST);
            if ((R.overlap_window_streams & (1u << s)) != 0) {
                m[PAIR_REQUEST].phases |= lrt_unit_phase_bit(u);
            }
        }
    }
    // Deleted and otherwise prevented phases and stages are added whatever the influence asks for.
    m[PAIR_PREVENTED].phases |= (fr_word(FR_MTC_DELETED) | phase_requests_ram.prevent_copy[0]) & FAZGRP[s];
    m[PAIR_PREVENTED].stages |=
        (fr_word(FR_MTC_DELETED + 4) | phase_requests_ram.prevent_copy[1]) & STGGRP[s];
    m[PAIR_DEMAND].phases = phase_requests_ram.phase_stage_demands[0];
    // The stage is held while a return to green is asked for or awaited, since a stage change
    // would make the return impossible.
    if (return_to_green(s) && stage < 32) {
        m[PAIR_HOLD].stages |= (1u << stage) & STGGRP[s];
    }
    flag_record[FR_MODE_FLAG_BYTES] |= MODIGR[MODE_LRT];
    flag_record[FR_MODE_FLAG_BYTES + 1] |= MODIGR[MODE_LRT];
    return MODE_LRT;
}

// Stricter than the stream being in LRT mode: a unit must also be in control, which is not so when
// a latched request or a return to green alone keeps the mode.
bool lrt_controls_stream(int stream) {
    if (stream < 0 || stream >= STREAM_COUNT || lrt_unit_count() == 0) {
        return false;
    }
    return PRIUTC[0] != 0 && stream_mode[stream] == MODE_LRT && R.controlling_unit[stream] != 255;
}

// Uses the debounced level of the stop-line input, not the accepted event, so the phases are
// reported only while the input is on and its delay timer is not running.
uint32_t lrt_request_phases() {
    uint32_t phases = 0;
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        if ((R.taken[LRT_STOPLINE_PRESENCE] & ubit(u)) != 0 &&
            !running(TIMER_LRT_STOPLINE_PRESENCE_DELAY, u)) {
            phases |= lrt_unit_phase_bit(u);
        }
    }
    return phases;
}

// The phases to extend without a break. A unit leaves the set as soon as its extension machine
// leaves FAZ_ROW, for example when termination is requested.
uint32_t lrt_continuous_extensions() {
    uint32_t phases = 0;
    for (int u = first_unit(); u < lrt_unit_count(); ++u) {
        if (R.ext_state[u] == INSERT_EXTNS_FAZ_ROW) {
            phases |= lrt_unit_phase_bit(u);
        }
    }
    return phases;
}
