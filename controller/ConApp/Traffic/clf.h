// Cableless linking (CLF, mode 3): a plan is a cycle of CLF steps counted from a base time (or
// from the timetable entry that requested it), divided into groups, and each group applies an
// influence to the streams that contain its stage. A plan is requested through REQPLN (timetable,
// handset), entered at its entry point and left at its exit point. The driver clf_tick also runs
// the timetable and the time-of-day steps.
//
// Smooth CLF (a plan with a slow factor PLS or a fast factor PLF, with base-time CLF): a new plan
// is taken at a start point where every stream's stage agrees with it, then runs a little slower
// or faster until its cycle time meets its base-time position, instead of waiting for the old
// plan's exit point and jumping.
#pragma once

#include <cstdint>

constexpr uint8_t CLF_NO_PLAN = 255;
constexpr uint8_t CLF_NO_GROUP = 255;
constexpr int FR_FIVE_MINUTE_PULSE = 358;
// CLF status flags (MTS_CLFStatus and mode 3's inhibit byte).
constexpr uint8_t CLF_STATUS_HELD_OFF = 0x40;
constexpr uint8_t CLF_STATUS_NO_CYCLE = 0x80;
// Entry and exit timer states (ENG 218, 219).
constexpr uint8_t CLF_TIMER_IDLE = 0;
constexpr uint8_t CLF_TIMER_RUNNING = 1;
constexpr uint8_t CLF_TIMER_REACHED = 2;

// Smooth CLF states (ENG 310) and events; the log names come from the same lists.
#define SCLF_STATE_LIST(X)            \
    X(ST_SCLF_SMOOTH_CLF_DISABLED)    \
    X(ST_SCLF_NO_PLAN)                \
    X(ST_SCLF_INTRO_SP_SEARCH)        \
    X(ST_SCLF_SYNCHRONISING)          \
    X(ST_SCLF_SYNCHRONISED)           \
    X(ST_SCLF_PLAN_RUNNING)           \
    X(ST_SCLF_PLAN_RUNNING_SP_SEARCH) \
    X(ST_SCLF_PLAN_TERMINATING)       \
    X(ST_SCLF_INVALID)
#define SCLF_EVENT_LIST(X)         \
    X(EV_SCLF_SMOOTH_CLF_ENABLED)  \
    X(EV_SCLF_SMOOTH_CLF_DISABLED) \
    X(EV_SCLF_UNEXCLUDED)          \
    X(EV_SCLF_EXCLUDED)            \
    X(EV_SCLF_REQUEST_NEW_PLAN)    \
    X(EV_SCLF_TERMINATE_PLAN)      \
    X(EV_SCLF_ENTRY_TIMER_EXPIRED) \
    X(EV_SCLF_EXIT_TIMER_EXPIRED)  \
    X(EV_SCLF_FOUND_START_POINT)   \
    X(EV_SCLF_SYNCHRONISED)
#define SCLF_AS_ENUM(name) name,
enum sclf_state : uint8_t { SCLF_STATE_LIST(SCLF_AS_ENUM) SCLF_STATE_COUNT };
enum sclf_event : uint8_t { SCLF_EVENT_LIST(SCLF_AS_ENUM) SCLF_EVENT_COUNT };
#undef SCLF_AS_ENUM

struct clf_ram_T {
    uint8_t cpl;  // ENG 85: the current plan
    uint8_t last_rpl;
    uint8_t request_again;
    uint8_t plan_running;    // CPL runs (requested and not yet left)
    uint8_t cct;             // the current cycle time in steps
    uint8_t group[8];        // ENG 87: each stream's group (255 none)
    uint8_t group_steps[8];  // ENG 88: steps left in it
    uint8_t streams_without_group;
    uint32_t move_when_demanded[2];  // ENG 92: word 1 stages
    uint32_t move_now[2];            // ENG 93: word 1 stages
    uint32_t held[2];                // ENG 94: word 0 phases
    uint32_t prevented[2];           // ENG 95: word 1 stages
    uint8_t hold_all;                // per stream
    uint8_t va_like;                 // per stream
    uint8_t entry_timer;
    uint8_t entry_state;  // ENG 218
    uint8_t exit_timer;
    uint8_t exit_state;         // ENG 219
    uint16_t step_units;        // 50 a clock second; a step every CLFStepSize x 50
    uint8_t flags;              // bit 3 status error, 4 smooth unavailable, 6 held off, 7 all excluded
    uint8_t step_size;          // CLFStepSize as remembered
    uint8_t cycle;              // the cycle as remembered
    uint8_t sgt_request;        // ENG 73 byte 0: the handset's plan sync (SGT=1)
    uint8_t plan_synchronised;  // reply flag, for SNCFTM x 20 ms after a sync
    int16_t plan_synchronised_count;
    uint8_t cycle_flag;  // reply flag, for CYCCFTM x 20 ms from each cycle start
    int16_t cycle_flag_count;
    uint8_t group1_flag;  // 255 when a stream enters group 0
    uint8_t asking;       // streams that asked for CLF this 200 ms
    uint8_t logged_in_clf;
    // Smooth CLF.
    uint8_t sclf_state;  // ENG 310
    uint8_t sclf_previous;
    uint8_t smooth_available;      // configured (some plan with PLS or PLF) with base-time CLF
    uint8_t smooth_not_available;  // configured without base-time CLF (reported once)
    uint8_t not_excluded;          // streams that may run CLF
    uint8_t start_point;           // the step of RPL's cycle found to agree with every stream
    uint8_t sync_target;           // the base-time position the plan catches up with
    uint16_t sync_speed;           // thousandths of a step per 200 ms while synchronising
    uint16_t sync_accumulator;
    uint8_t searched_stages[8];  // each stream's stage when the start point was last searched
};
extern clf_ram_T clf_ram;

void clf_tick();
void clf_init();

// Mode 3 entry for mode selection: 3 when CLF takes the stream, else 0.
uint8_t clf_mode_entry(int stream);
// The CLF status flags; set ORs bits into MTS_CLFStatus and mode 3's inhibit byte (the held-off
// bit only into MTS_CLFStatus), clear clears them in both.
uint8_t clf_status_get();
void clf_status_set(uint8_t bits);
void clf_status_clear(uint8_t bits);
// The timetable's request that REQPLN be taken again, even when it did not change.
void clf_request_again();
