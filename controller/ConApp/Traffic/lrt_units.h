// Light rail units. Each unit owns one LRT phase and five event inputs that a tram passes in turn
// (PREPARE, ADVANCE, STOPLINE_PRESENCE, STOPLINE_CLEARED, CANCEL). An event, after its delay,
// drives one of the unit's three state machines and runs influences on the stream of its phase:
// timed sequences on PREPARE and ADVANCE, an LRT request at the stop line, termination and
// cancellation afterwards. Influences wait in three priority queues; the unit that controls a
// stream shapes its masks in LRT mode (17). Two small machines per unit give the LRT phase
// continuous extensions while the tram is served and watch the time to the CANCEL event. The
// event inputs are monitored for missing or out-of-order operation, with the counts kept in
// power-up data.
#pragma once

#include <cstdint>

constexpr int LRT_UNIT_COUNT = 16;
constexpr int LRT_INPUT_EVENTS = 5;  // PREPARE .. CANCEL, the events with an input
constexpr int LRT_EVENT_KINDS = 9;
constexpr int LRT_SLOTS = 3;
constexpr int LRT_QUEUE_SIZE = 32;
constexpr int LRT_QUEUES = 3;
constexpr int FAULT_INDICATION_LRT = 17;

// One list gives the event kinds their numbers and their logged names; the state and event lists
// of the three machines give their enums and the names their log lines use. The last two states of
// each machine are its table's reserved entries (invalid transition, stay in state).
// clang-format off
#define LRT_EVENT_LIST(X)                                           \
    X(LRT_PREPARE, "PREPARE")                                       \
    X(LRT_ADVANCE, "ADVANCE")                                       \
    X(LRT_STOPLINE_PRESENCE, "STOPLINE_PRESENCE")                   \
    X(LRT_STOPLINE_CLEARED, "STOPLINE_CLEARED")                     \
    X(LRT_CANCEL, "CANCEL")                                         \
    X(LRT_RUN_SEQUENCE_OF_INFLUENCES, "RUN_SEQUENCE_OF_INFLUENCES") \
    X(LRT_RUN_STOPLINE_INFLUENCE, "RUN_STOPLINE_INFLUENCE")         \
    X(LRT_NO_MORE_INFLUENCES, "NO_MORE_INFLUENCES")                 \
    X(LRT_CANCEL_EVENT_TIMER_EXPIRED, "CANCEL_EVENT_TIMER_EXPIRED")

#define LRT_STATE_LIST(X)                  \
    X(LRT_STATE_IDLE)                      \
    X(LRT_STATE_PREPARE_DELAY)             \
    X(LRT_STATE_PREPARE_ACTIONS)           \
    X(LRT_STATE_PREPARE_COMPLETE)          \
    X(LRT_STATE_ADVANCE_DELAY)             \
    X(LRT_STATE_ADVANCE_ACTIONS)           \
    X(LRT_STATE_ADVANCE_COMPLETE)          \
    X(LRT_STATE_STOPLINE_DELAY)            \
    X(LRT_STATE_STOPLINE_ACTION)           \
    X(LRT_STATE_STOPLINE_COMPLETE)         \
    X(LRT_STATE_STOPLINE_CLEARED_DELAY)    \
    X(LRT_STATE_STOPLINE_CLEARED_ACTION)   \
    X(LRT_STATE_CANCEL_ACTION)             \
    X(LRT_STATE_ERROR)                     \
    X(LRT_STATE_STAY_IN_STATE)

#define LRT_EXT_STATE_LIST(X)              \
    X(INSERT_EXTNS_IDLE)                   \
    X(INSERT_EXTNS_FAZ_ROW)                \
    X(INSERT_EXTNS_FAZ_TERMINATING)        \
    X(INSERT_EXTNS_FAZ_TERMINATED)         \
    X(INSERT_EXTNS_FAZ_TERM_ON_CANCEL)     \
    X(INSERT_EXTNS_ERROR_STATE)            \
    X(INSERT_EXTNS_STAY_IN_STATE)

#define LRT_EXT_EVENT_LIST(X)              \
    X(PE_STOPLINE_CLEARED)                 \
    X(PE_CANCEL)                           \
    X(PE_LRT_PHASE_AT_ROW)                 \
    X(PE_MAX_GRN_EXPIRED)                  \
    X(PE_LRT_PHASE_NOT_ROW)                \
    X(PE_CANCEL_EVENT_TIMER_EXPIRED)

#define LRT_CE_STATE_LIST(X)               \
    X(CANCEL_EVENT_TIMER_IDLE)             \
    X(CANCEL_EVENT_TIMER_RUNNING)          \
    X(CANCEL_EVENT_TIMER_CONTINUING)       \
    X(CANCEL_EVENT_REV_ACTS_INSERTED)      \
    X(CANCEL_EVENT_TIMER_RUNNING_REV)      \
    X(CANCEL_EVENT_TIMER_REV_CONTINUE)     \
    X(CANCEL_EVENT_TIMER_ERROR_STATE)      \
    X(CANCEL_EVENT_TIMER_STAY_IN_STATE)

#define LRT_CE_EVENT_LIST(X)               \
    X(CE_CANCEL)                           \
    X(CE_RUN_CANCEL_EVENT_TIMER)           \
    X(CE_LRT_PHASE_NOT_ROW)                \
    X(CE_INSERT_REVERTIVE_ACTIONS)         \
    X(CE_CANCEL_EVENT_TIMER_EXPIRED)       \
    X(CE_NO_OPPOSING_DEMANDS)
// clang-format on

#define LRT_ENUM_ENTRY(id, text) id,
#define LRT_STATE_ENUM_ENTRY(id) id,
enum lrt_event : uint8_t { LRT_EVENT_LIST(LRT_ENUM_ENTRY) LRT_NO_EVENT };
enum lrt_state : uint8_t { LRT_STATE_LIST(LRT_STATE_ENUM_ENTRY) };
enum lrt_ext_state : uint8_t { LRT_EXT_STATE_LIST(LRT_STATE_ENUM_ENTRY) };
enum lrt_ext_event : uint8_t { LRT_EXT_EVENT_LIST(LRT_STATE_ENUM_ENTRY) };
enum lrt_ce_state : uint8_t { LRT_CE_STATE_LIST(LRT_STATE_ENUM_ENTRY) };
enum lrt_ce_event : uint8_t { LRT_CE_EVENT_LIST(LRT_STATE_ENUM_ENTRY) };

// Timers, index = unit.
constexpr uint8_t TIMER_LRT_ADVANCE_DELAY = 75;
constexpr uint8_t TIMER_LRT_CANCEL_DELAY = 76;
constexpr uint8_t TIMER_LRT_PREPARE_DELAY = 77;
constexpr uint8_t TIMER_LRT_STOPLINE_CLEARED_DELAY = 78;
constexpr uint8_t TIMER_LRT_STOPLINE_PRESENCE_DELAY = 79;
constexpr uint8_t TIMER_LRT_CANCEL_TIMEOUT = 80;
constexpr uint8_t TIMER_LRT_OVERLAP_WINDOW = 81;
constexpr uint8_t TIMER_LRT_PREPARE_STEP = 82;
constexpr uint8_t TIMER_LRT_ADVANCE_STEP = 83;
constexpr uint8_t TIMER_LRT_STOPLINE_INFLUENCE = 84;

// One entry of a priority queue (ENG 329).
struct lrt_queue_entry {
    uint8_t state;  // 0 free, 1 active, 2 cancelled
    uint8_t unit;
    uint8_t type;
    uint8_t phase;  // the unit's LRT phase
    uint8_t event;
};

// Working data, cleared at every start.
struct lrt_ram_T {
    uint8_t slot_state[LRT_UNIT_COUNT][LRT_SLOTS];         // ENG 327
    uint8_t active_type[LRT_UNIT_COUNT][LRT_EVENT_KINDS];  // ENG 325: influence type per event
    uint8_t run_flag[LRT_UNIT_COUNT][LRT_SLOTS];           // 0 none, 1 influences running, 2 finished
    uint8_t step[LRT_UNIT_COUNT][2];                       // current PREPARE and ADVANCE step
    uint8_t inhibit[LRT_UNIT_COUNT][LRT_SLOTS];            // ENG 328: FCFS, overlap, follow
    uint8_t mode_request[LRT_UNIT_COUNT];                  // ENG 330: the active influence type
    uint16_t follow_period[LRT_UNIT_COUNT];                // seconds left of the follow inhibit period
    uint16_t overlap_period[LRT_UNIT_COUNT];               // seconds left of the overlap inhibit period
    uint8_t overlap_window_used[LRT_UNIT_COUNT];           // the window ran while the phase was served
    uint8_t tick_count[LRT_UNIT_COUNT];                    // 0-4: the periods count in seconds
    uint32_t status[LRT_UNIT_COUNT];                       // ENG 336
    uint32_t request[LRT_UNIT_COUNT];                      // ENG 337
    uint32_t influence_phases[LRT_UNIT_COUNT];
    uint8_t ext_state[LRT_UNIT_COUNT];
    uint8_t ce_state[LRT_UNIT_COUNT];
    uint32_t skip_list[LRT_UNIT_COUNT];    // LRTSKPCUR
    uint8_t judged_last[LRT_UNIT_COUNT];   // the last judged event kind (9 none)
    uint8_t actions_last[LRT_UNIT_COUNT];  // the last event run_actions logged (9 none)
    uint8_t termination_logged[LRT_UNIT_COUNT];
    uint16_t latched_request;    // units with an LRT request latched at right of way
    uint16_t revertive_pending;  // revertive latched demands to insert once the phase has gone
    uint16_t returning;          // units whose LRT phase is in the stage at right of way
    uint16_t requests_active;    // ENG 331
    uint16_t request_units;      // units that ran an LRT request influence
    uint16_t extended_units;     // units whose phase-extension machine is in state 1, 2 or 3
    uint16_t request_set[LRT_EVENT_KINDS];
    uint16_t active_influence[LRT_EVENT_KINDS];  // ENG 335
    uint16_t seen[LRT_INPUT_EVENTS];
    uint16_t accepted[LRT_INPUT_EVENTS];
    uint16_t sampled[LRT_INPUT_EVENTS];
    uint16_t previous_sample[LRT_INPUT_EVENTS];
    uint16_t taken[LRT_INPUT_EVENTS];
    uint8_t controlling_unit[8];     // ENG 326: 255 none
    uint8_t overlap_window_streams;  // streams whose controlling unit's overlap window runs
    uint8_t prev_current_stage[8];
    uint8_t manual_clear_pending;
    lrt_queue_entry queue[LRT_QUEUES][LRT_QUEUE_SIZE];
    // Units whose LRT phase was ended before its tram passed (any termination but CANCEL's) and
    // may be returned to green while its stage stays at right of way.
    uint16_t return_waiting;
    // Units whose return to green was requested, until the phase is green again (or not returned).
    uint16_t return_requested;
};
extern lrt_ram_T lrt_ram;

// Power-up data: per event kind a unit mask of suspect, faulty and counted events, and the counts.
struct lrt_fault_data_T {
    uint32_t suspect_events[LRT_INPUT_EVENTS];  // ENG 333
    uint32_t fault_events[LRT_INPUT_EVENTS];    // ENG 334
    uint32_t fault_counts[LRT_UNIT_COUNT][LRT_INPUT_EVENTS];
    uint32_t fault_count_incremented[LRT_INPUT_EVENTS];
};
extern lrt_fault_data_T lrt_fault_data;

void run_lrt_units();
void sample_lrt_event_inputs();
void LRT_debounce_inputs();
void lrt_compensation_tick();
// With first set (cold start): registers the power-up data and clears the working state. With
// first clear: resets every unit whose LRT phase is in the phase mask.
void lrt_init(int first, uint32_t phases);
// The reset operation of the LRT fault indication: clears faulty and suspect events.
void lrt_fault_clear_request();

// Mode 17 entry for mode selection: 17 when a light-rail unit takes the stream, else 0.
uint8_t LRT_implement(int stream);
// True while a light-rail unit controls the stream in mode 17 with PRIUTC set (no UTC then).
bool lrt_controls_stream(int stream);
// The LRT phases of units whose stop-line input is on while their stop-line delay is not running.
uint32_t lrt_request_phases();
// LRT phases given continuous extensions (phase-extension state INSERT_EXTNS_FAZ_ROW).
uint32_t lrt_continuous_extensions();
// True when the unit is in range, its phase lies in the stream and one of its slots is busy (the
// handset's stream display names it).
bool lrt_unit_active_on_stream(int unit, int stream);
// Last unit + 1; 0 when the range is empty or light rail is configured out.
int lrt_unit_count();
int lrt_current_timeset();
// The unit's LRT phase as a phase bit; 0 for units of 16 and above or phases beyond NUMFAZ.
uint32_t lrt_unit_phase_bit(int unit);

// The PREPARE (cfg_LRT_LPI) and ADVANCE (cfg_LRT_LPA) influence steps: 12 bytes per unit (the
// 192-byte items hold 16 units), the six steps' type and phase bytes in pairs from the row's start.
constexpr uint32_t LRT_STEP_ROW = 12;
constexpr uint32_t LRT_STEPS = 6;
inline uint32_t lrt_step_type_offset(uint32_t unit, uint32_t step) {
    return unit * LRT_STEP_ROW + step * 2;
}
inline uint32_t lrt_step_phase_offset(uint32_t unit, uint32_t step) {
    return unit * LRT_STEP_ROW + step * 2 + 1;
}
