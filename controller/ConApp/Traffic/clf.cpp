/*
 * Runs timed plans: a cycle time (cct) advances in steps, each stream's active group is looked up
 * at that time, and the group's influence type sets words that clf_mode_entry turns into mode
 * masks. clf_tick drives this: requests from sync, base time and timetable come first, then the
 * choice of plan, then the advance of the clock. While smooth CLF is available, requests and timer
 * expiries become events of a state table; otherwise plans change directly at entry and exit
 * points. The functions share clf_ram, which clf_init must prepare before the first tick.
 */
#include "ConApp/Traffic/clf.h"

#include <ctime>
#include <initializer_list>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/timetable.h"
#include "ConApp/Traffic/tod_setting.h"
#include "ConApp/Traffic/utc.h"

clf_ram_T clf_ram{};

namespace {

constexpr int PLAN_COUNT = 16;
constexpr int GROUPS = 32;
// step_units counts in fiftieths of a second: with a CLFStepSize of 2 a plan step is full at 100
// units.
constexpr int UNITS_PER_SECOND = 50;
constexpr uint8_t FLAG_STATUS_ERROR = 0x08;
constexpr uint8_t FLAG_HELD_OFF = 0x40;
// 80 is 0x40 + 0x10: held off, and smooth CLF unavailable, until the first checks decide
// otherwise.
constexpr uint8_t FLAGS_AT_START = 80;

// Shifting by 32 or more is undefined, so an out-of-range phase or stage number, such as 255,
// becomes an empty mask that callers can combine without a test.
uint32_t bit(int n) {
    return n >= 0 && n < 32 ? 1u << n : 0;
}

int streams() {
    return NUMGRP < STREAM_COUNT ? NUMGRP : STREAM_COUNT;
}

bool is_plan(uint8_t p) {
    return p < PLAN_COUNT;
}

// The cycle of a plan in steps; 0 for a plan without plan timing.
int plan_cycle(uint8_t p) {
    if (!is_plan(p)) {
        return 0;
    }
    const uint8_t c = PLNCYCLE[p];
    // 255 becomes 0, and callers test for 0 before they divide by the cycle. No start, entry or
    // exit step is below 0, so a plan without timing has no groups and its entry and exit are
    // reached at once.
    return c == 255 ? 0 : c;
}

int step_size() {
    return CLFStepSize == 0 ? 1 : CLFStepSize;
}

uint8_t plan_set(uint8_t p) {
    return is_plan(p) && PLNINF[p] < PLAN_COUNT ? PLNINF[p] : 0;
}

int64_t now_seconds() {
    std::tm record{};
    clock_to_tm(&record);
    return platform_make_time(&record);
}

void log_plan_line(int s) {
    clf_ram_T& r = clf_ram;
    const controller_clock_T& c = controller_clock;
    const uint8_t g = r.group[s];
    const int set = plan_set(r.cpl) * GROUPS;
    const int type = g < GROUPS ? INFTYPE[set + g] : 0;
    const int stage = g < GROUPS ? INFSTAGE[set + g] : 0;
    const int group_time = g < GROUPS && is_plan(r.cpl) ? GRPTME[r.cpl * GROUPS + g] : 0;
    // "%02d:%02d:%02d - MOD%d:%d CPL:%d CGR%d:%d (IFN:%d IFS:%d) CGT%d:%d @ CCT:%d/CYC:%d (CSS:%d)",
    // put together in place: the line is written every second. The clock's fields are never
    // negative, so "%02d" and "%.2d" print them alike.
    char line[LOG_TEXT_MAX + 1];
    log_line_text text{line, line + LOG_TEXT_MAX};
    const auto number = [&text](int value) { text.add_number(value, 0, 1); };
    const auto piece = [&text, &number](const char* label, int value) {
        text.add(label);
        number(value);
    };
    text.add_number(c.hour, 0, 2);
    text.add(':');
    text.add_number(c.minute, 0, 2);
    text.add(':');
    text.add_number(c.second, 0, 2);
    piece(" - MOD", s);
    piece(":", stream_mode[s]);
    piece(" CPL:", r.cpl);
    piece(" CGR", s);
    piece(":", g);
    piece(" (IFN:", type);
    piece(" IFS:", stage);
    piece(") CGT", s);
    piece(":", group_time);
    piece(" @ CCT:", r.cct * step_size());
    piece("/CYC:", plan_cycle(r.cpl) * step_size());
    piece(" (CSS:", step_size());
    text.add(')');
    text.finish(line);
    log_info_text(CtlrCLF, line);
}

// Clears only this stream's bits: word 0 of each pair holds phases and word 1 stages, for all
// streams together. hold_all and va_like have one bit per stream.
void remove_stream_influences(int s) {
    clf_ram_T& r = clf_ram;
    for (uint32_t* word : {r.move_when_demanded, r.move_now, r.held, r.prevented}) {
        word[0] &= ~FAZGRP[s];
        word[1] &= ~STGGRP[s];
    }
    r.hold_all &= static_cast<uint8_t>(~bit(s));
    r.va_like &= static_cast<uint8_t>(~bit(s));
}

// Whether the influence set of plan p has a group of the influence type.
bool set_has_type(uint8_t p, uint8_t type) {
    const int set = plan_set(p) * GROUPS;
    for (int g = 0; g < GROUPS; ++g) {
        if (INFTYPE[set + g] == type && INFSTAGE[set + g] < 32) {
            return true;
        }
    }
    return false;
}

// The pedestrian-stream influences: type 8 holds the stream's pedestrian phase, type 9 its vehicle
// phase (ENG 192), each only when the plan's set also has a group of the other type.
void apply_pedestrian_influence(int s, uint8_t type) {
    uint32_t& holds = pedestrian_words.clf_ped_holds;
    if (STRTYP[s] == 0) {
        return;
    }
    holds &= ~FAZGRP[s];
    const uint8_t phase = type == 8 ? PFAZ_FOR_STREAM[s] : VFAZ_FOR_STREAM[s];
    if (set_has_type(clf_ram.cpl, type == 8 ? 9 : 8)) {
        holds |= bit(phase) & FAZGRP[s];
    }
}

// Types 0 to 4 replace whatever the stream had; 5 and 6 add their stage and leave earlier moves,
// holds and preventions in force; 8 and 9 touch only the pedestrian holds. clf_mode_entry then
// reads the words until a later group changes them.
void apply_influence(int s) {
    clf_ram_T& r = clf_ram;
    const uint8_t g = r.group[s];
    const int set = plan_set(r.cpl) * GROUPS;
    if (g >= GROUPS || INFSTAGE[set + g] >= 32) {
        r.hold_all &= static_cast<uint8_t>(~bit(s));
        r.va_like &= static_cast<uint8_t>(~bit(s));
        pedestrian_words.clf_ped_holds &= ~FAZGRP[s];
        return;
    }
    const uint8_t type = INFTYPE[set + g];
    const uint32_t stage = bit(INFSTAGE[set + g]);
    if (type <= 4) {
        remove_stream_influences(s);
    }
    switch (type) {
        case 0:
            r.va_like |= static_cast<uint8_t>(bit(s));
            break;
        case 1:
        case 5:
            r.move_now[1] |= stage;
            r.move_when_demanded[1] |= stage;
            break;
        case 2:
        case 6:
            r.move_when_demanded[1] |= stage;
            break;
        case 3:
            r.held[0] |= FAZGRP[s];
            r.hold_all |= static_cast<uint8_t>(bit(s));
            break;
        case 4:
            // Prevents the stream's other stages: with stages 1, 2 and 3 in the stream and 2 in
            // the group, 1 and 3 are prevented.
            r.prevented[1] |= STGGRP[s] & ~stage;
            break;
        case 8:
        case 9:
            apply_pedestrian_influence(s, type);
            break;
        default:
            // 7 changes nothing.
            break;
    }
}

// No plan runs: the plan's pedestrian holds go with it.
void plan_stopped() {
    clf_ram.plan_running = 0;
    pedestrian_words.clf_ped_holds = 0;
}

// A stream's groups in a plan, in order of their start steps (a group counts when its stage is
// one of the stream's, its influence type is at most 9 and it starts within the cycle).
struct stream_groups_T {
    int count;
    uint8_t group[GROUPS];
    uint8_t start[GROUPS];
};

// Insertion sort while scanning: starts 40, 10 and 25 for groups 0, 1 and 2 give the order 1, 2,
// 0. Equal starts stay in group-number order. With a cycle of 0 every start is too late, so the
// list is empty, and callers must test count before they use an index into it.
stream_groups_T list_groups(uint8_t p, int s) {
    stream_groups_T list{};
    const int cycle = plan_cycle(p);
    const int set = plan_set(p) * GROUPS;
    for (int g = 0; g < GROUPS && is_plan(p); ++g) {
        const uint8_t stage = INFSTAGE[set + g];
        const uint8_t start = GRPTME[p * GROUPS + g];
        if (stage >= 32 || (STGGRP[s] & bit(stage)) == 0 || INFTYPE[set + g] > 9 || start >= cycle) {
            continue;
        }
        int k = list.count++;
        for (; k > 0 && list.start[k - 1] > start; --k) {
            list.group[k] = list.group[k - 1];
            list.start[k] = list.start[k - 1];
        }
        list.group[k] = static_cast<uint8_t>(g);
        list.start[k] = start;
    }
    return list;
}

// The index in the list of the group active at a step: the latest start at or before it (the
// last group before the first start).
int active_index(const stream_groups_T& list, int step) {
    // With starts 10, 25 and 40, step 30 gives index 1 and step 5 gives index 2, the group still
    // running from the end of the last cycle. An empty list gives -1.
    int k = list.count - 1;
    for (int n = 0; n < list.count; ++n) {
        if (list.start[n] <= step) {
            k = n;
        }
    }
    return k;
}

// The stream's group at the current cycle time and the steps left in it, then its influence.
void group_update(int s) {
    clf_ram_T& r = clf_ram;
    const int cycle = plan_cycle(r.cpl);
    const stream_groups_T list = list_groups(r.cpl, s);
    const uint8_t before = r.group[s];
    if (list.count == 0) {
        r.group[s] = CLF_NO_GROUP;
        r.group_steps[s] = 0;
    } else if (list.count == 1) {
        r.group[s] = list.group[0];
        r.group_steps[s] = static_cast<uint8_t>(cycle - r.cct);
    } else {
        const int k = active_index(list, r.cct);
        r.group[s] = list.group[k];
        // The next start after the cycle time, in this cycle or the next.
        const int next = list.start[k] <= r.cct && k + 1 < list.count ? list.start[k + 1]
                         : list.start[0] > r.cct                      ? list.start[0]
                                                                      : list.start[0] + cycle;
        // With starts 10, 25 and 40 in a cycle of 60, cct 45 gives 10 + 60 - 45 = 25 steps left
        // and cct 5 gives 5. plan_step counts these down and calls back here at 0.
        r.group_steps[s] = static_cast<uint8_t>(next - r.cct);
    }
    // The flag follows group index 0: 255 when a stream enters it, 0 when a stream leaves it. All
    // streams share the one flag, so the latest change decides.
    if (r.group[s] == 0 && before != 0) {
        r.group1_flag = 255;
    } else if (r.group[s] != 0 && before == 0) {
        r.group1_flag = 0;
    }
    log_plan_line(s);
    apply_influence(s);
}

// Needed after every jump of cct: plan_step looks a stream up again only when its group_steps run
// out, and those were counted from the old cycle time.
void update_every_group() {
    for (int s = 0; s < streams(); ++s) {
        group_update(s);
    }
}

// Steps from the cycle time to a point of the cycle.
int steps_to(int point, int cycle) {
    if (cycle <= 0) {
        return 0;
    }
    // C++ remainders keep the sign, hence the second modulo: from cct 50 to point 10 in a cycle of
    // 60 is -40, then 20 steps.
    return ((point - clf_ram.cct) % cycle + cycle) % cycle;
}

// The base instant of plan p: the base date and time (today or this year where the base says so,
// moved back when still in the future) plus the plan's offset.
int64_t base_instant(uint8_t p, int64_t now) {
    const controller_clock_T& c = controller_clock;
    const bool today = BASDY >= 32 || BASMH > 12 || BASMH == 0 || BASDY == 0;
    const bool this_year = BASYR >= 100;
    std::tm record{};
    // tm_year counts from 1900 while the clock's year counts from 2000. A BASYR of 70 to 99 means
    // the 1900s, so 98 stays 98 and 5 becomes 105; 100 or more takes the clock's year.
    record.tm_year = (this_year ? c.year : (BASYR >= 70 ? BASYR - 100 : BASYR)) + 100;
    record.tm_mon = (today ? c.month : BASMH) - 1;
    record.tm_mday = today ? c.day : BASDY;
    record.tm_hour = BASHR;
    record.tm_min = BASMN;
    record.tm_sec = BASSC;
    record.tm_isdst = -1;
    int64_t base = platform_make_time(&record);
    // A base later today counts from yesterday, and a date later this year from last year. A full
    // date with its own year is left alone even when it is in the future; cycle_position accepts
    // negative differences.
    if (base > now && today) {
        base -= 86400;
    } else if (base > now && this_year) {
        record.tm_year -= 1;
        record.tm_isdst = -1;
        base = platform_make_time(&record);
    }
    // Each plan has two offset entries. The first is added as seconds, the second as minutes and
    // only when OFMIRG is set: 15 and 2 then make 135 seconds.
    const int offset = 2 * (p & 15);
    base += OFFTME[offset];
    if (OFMIRG != 0) {
        base += 60 * static_cast<int64_t>(OFFTME[offset + 1]);
    }
    return base;
}

// The step of the cycle that a time difference reaches, rounded to the nearest step.
uint8_t cycle_position(int64_t difference, int cycle) {
    const int64_t period = static_cast<int64_t>(cycle) * step_size();
    if (period <= 0) {
        return 0;
    }
    // Twice modulo, since the instant may still be ahead. With a cycle of 60 and a step size of 2,
    // a difference of -15 gives 105 and step 53; 119 rounds up to 60, which the last modulo turns
    // into 0.
    const int64_t within = ((difference % period) + period) % period;
    const int64_t step = (within + step_size() / 2) / step_size();
    return static_cast<uint8_t>(step % cycle);
}

// Finds where in CPL's cycle the plan is to be now: from its base instant with base-time CLF, else
// from the timetable's start time, else from what is left of the exit timer. CPL must be set
// before the call. The part-counted step is dropped, and every group is looked up at the new
// position.
void plan_timing_restart() {
    clf_ram_T& r = clf_ram;
    const int cycle = plan_cycle(r.cpl);
    if ((FACTAB[5] & 0x01) != 0) {
        const int64_t now = now_seconds();
        r.cct = cycle_position(now - base_instant(r.cpl, now), cycle);
    } else if (timetable_ram.plan_requested != 0 && timetable_ram.start_time_valid != 0) {
        r.cct = cycle_position(now_seconds() - timetable_ram.start_time, cycle);
    } else {
        r.cct = static_cast<uint8_t>(cycle > 0 ? r.exit_timer % cycle : 0);
    }
    r.step_units = 0;
    update_every_group();
}

// An entry step outside the cycle, as with the 255 used for no plan, means there is nothing to
// wait for. While the timer runs, plan_request_step keeps plain CLF held off.
void start_entry() {
    clf_ram_T& r = clf_ram;
    const uint8_t entry = is_plan(r.cpl) ? PLNENTRY[r.cpl] : 255;
    const int cycle = plan_cycle(r.cpl);
    if (entry >= cycle || entry == r.cct) {
        r.entry_timer = 0;
        r.entry_state = CLF_TIMER_REACHED;
    } else {
        r.entry_timer = static_cast<uint8_t>(steps_to(entry, cycle));
        r.entry_state = CLF_TIMER_RUNNING;
    }
}

// Like the entry, but for leaving: with no exit point, no running plan or cct already there, the
// timer is reached at once, and plan_request_step can change the plan in the same call.
void start_exit() {
    clf_ram_T& r = clf_ram;
    const uint8_t exit = is_plan(r.cpl) ? PLNEXIT[r.cpl] : 255;
    const int cycle = plan_cycle(r.cpl);
    if (!r.plan_running || exit >= cycle || exit == r.cct) {
        r.exit_timer = 0;
        r.exit_state = CLF_TIMER_REACHED;
    } else {
        r.exit_timer = static_cast<uint8_t>(steps_to(exit, cycle));
        r.exit_state = CLF_TIMER_RUNNING;
    }
}

// exit_timer is cleared before the restart because the restart may take its cycle position from
// it, and the entry steps are counted afterwards because they depend on the new cct. The cycle is
// kept so that base_time_checks can notice a later change.
void take_plan(uint8_t plan) {
    clf_ram_T& r = clf_ram;
    r.cpl = plan;
    r.cycle = PLNCYCLE[plan & 15];
    r.plan_running = 1;
    r.exit_state = CLF_TIMER_IDLE;
    r.exit_timer = 0;
    plan_timing_restart();
    start_entry();
}

// ---- Smooth CLF ----

#define SCLF_AS_NAME(name) #name,
const char* const SCLF_STATE_NAMES[SCLF_STATE_COUNT] = {SCLF_STATE_LIST(SCLF_AS_NAME)};
const char* const SCLF_EVENT_NAMES[SCLF_EVENT_COUNT] = {SCLF_EVENT_LIST(SCLF_AS_NAME)};
#undef SCLF_AS_NAME

constexpr uint8_t FLAG_SMOOTH_UNAVAILABLE = 0x10;
constexpr uint8_t FLAG_ALL_EXCLUDED = 0x80;
constexpr int FAULT_INDICATION_SMOOTH_CLF = 20;
// Flag-record byte 335: bit 0 keeps a running plan from a start-point search, bit 1 keeps a
// synchronising plan from being abandoned for another.
constexpr int FR_SMOOTH_CLF_OPTIONS = 335;
constexpr int SYNC_UNITS_PER_STEP = 1000;

bool base_time_clf() {
    return (FACTAB[5] & 0x01) != 0;
}

uint8_t requested_plan() {
    return is_plan(REQPLN) ? REQPLN : CLF_NO_PLAN;
}

bool smooth_enabled() {
    return clf_ram.smooth_available != 0;
}

// RPL is a plan with a slow or fast factor, and base-time CLF places it.
bool smooth_plan() {
    const uint8_t p = requested_plan();
    return is_plan(p) && (PLAN_SLOW_FACTOR[p] != 0 || PLAN_FAST_FACTOR[p] != 0) && base_time_clf();
}

bool all_excluded() {
    return (clf_ram.flags & FLAG_ALL_EXCLUDED) != 0;
}

bool option_clear(uint8_t option_bit) {
    return (flag_record[FR_SMOOTH_CLF_OPTIONS] & option_bit) == 0;
}

void set_held_off(bool held_off) {
    clf_ram_T& r = clf_ram;
    r.flags = static_cast<uint8_t>(held_off ? r.flags | FLAG_HELD_OFF : r.flags & ~FLAG_HELD_OFF);
}

void clear_timers() {
    clf_ram_T& r = clf_ram;
    r.entry_timer = 0;
    r.entry_state = CLF_TIMER_IDLE;
    r.exit_timer = 0;
    r.exit_state = CLF_TIMER_IDLE;
}

// 0 steps gives a timer that is reached, not running, so no expiry event will follow from
// count_down; a caller that needs one must look at the state itself.
void run_timer(uint8_t& timer, uint8_t& state, int steps) {
    timer = static_cast<uint8_t>(steps);
    state = steps > 0 ? CLF_TIMER_RUNNING : CLF_TIMER_REACHED;
}

bool timer_running(uint8_t state) {
    return state == CLF_TIMER_RUNNING;
}

// The plan's position in its cycle now, counted from its base instant.
uint8_t base_position(uint8_t p) {
    const int64_t now = now_seconds();
    return cycle_position(now - base_instant(p, now), plan_cycle(p));
}

// CPL takes RPL (when RPL is a plan).
void take_requested_plan() {
    // Without a requested plan CPL stays as it is, so a state entry can call this unconditionally.
    clf_ram_T& r = clf_ram;
    if (is_plan(requested_plan())) {
        r.cpl = requested_plan();
        r.cycle = PLNCYCLE[r.cpl];
        r.plan_running = 1;
    }
}

// The sync speed for catching CCT up with the target: the fast factor when there is no slow one,
// the slow one when there is no fast one, else whichever synchronises sooner (fast on a tie).
void choose_sync_speed() {
    clf_ram_T& r = clf_ram;
    const uint8_t p = r.cpl;
    // With PLF held to 80 at most, the divisor f further down is never below 20.
    const int pls = PLAN_SLOW_FACTOR[p] < 150 ? PLAN_SLOW_FACTOR[p] : 150;
    const int plf = PLAN_FAST_FACTOR[p] < 80 ? PLAN_FAST_FACTOR[p] : 80;
    const int cycle = plan_cycle(p);
    bool fast = pls == 0;
    if (!fast && plf != 0 && cycle > 0) {
        const int ahead = ((r.sync_target - r.cct) % cycle + cycle) % cycle;
        const int behind = ((r.cct - r.sync_target) % cycle + cycle) % cycle;
        // With PLF 20 a step takes 80% of its time, so a target 20 steps ahead is caught in 80 *
        // 20 / 20 = 80 seconds at step size 1. In a cycle of 60 the slow way has 40 steps to lose,
        // and PLS 25 needs 40 * 125 / 25 = 200 seconds, so fast wins.
        const int fast_seconds = (100 - plf) * ahead * step_size() / plf;
        const int slow_seconds = behind * (pls + 100) * step_size() / pls;
        log_info(CtlrCLF,
                 "Smooth CLF - PLF %d:%d syncs in %d seconds, PLS %d:%d syncs in %d (CCT:%d; target:%d)", p,
                 plf, fast_seconds, p, pls, slow_seconds, r.cct, r.sync_target);
        fast = slow_seconds >= fast_seconds;
        if (fast) {
            log_info(CtlrCLF, "Smooth CLF selected PLF %d:%d, not PLS %d:%d", p, plf, p, pls);
        } else {
            log_info(CtlrCLF, "Smooth CLF selected PLS %d:%d, not PLF %d:%d", p, pls, p, plf);
        }
    }
    const int f = fast ? 100 - plf : 100 + pls;
    // Thousandths of a step per call, 200 being normal speed: PLF 20 gives 20040 / 80 = 250 and
    // PLS 25 gives 20062 / 125 = 160. A step size of 2 then turns the 250 into 125.
    int speed = (f / 2 + 20000) / f;
    if (step_size() > 1) {
        speed = (speed + step_size() / 2) / step_size();
    }
    r.sync_speed = static_cast<uint16_t>(speed);
    log_info(CtlrCLF, "Smooth CLF sync speed - a 1 second tick increments plan by %d milliseconds (CSS:%d)",
             5 * speed, step_size());
}

void sclf_enter(uint8_t state);

// A state value out of range is read as INVALID, whose table row is empty, so neither the name
// table nor the transitions are indexed past their end.
uint8_t current_state() {
    return clf_ram.sclf_state < SCLF_STATE_COUNT ? clf_ram.sclf_state : static_cast<uint8_t>(ST_SCLF_INVALID);
}

// The state changes, logged; no entry action.
void set_state(uint8_t state) {
    clf_ram_T& r = clf_ram;
    log_info(CtlrCLF, "State Change: %s -> %s", SCLF_STATE_NAMES[current_state()], SCLF_STATE_NAMES[state]);
    r.sclf_previous = r.sclf_state;
    r.sclf_state = state;
}

// The entry comes first because it takes the requested plan, and the restart times whichever plan
// CPL then holds.
void sclf_enter_with_restart(uint8_t state) {
    sclf_enter(state);
    plan_timing_restart();
}

// Entering a state: log the change and run the state's entry action.
void sclf_enter(uint8_t state) {
    clf_ram_T& r = clf_ram;
    if (state >= SCLF_STATE_COUNT) {
        return;
    }
    set_state(state);
    switch (state) {
        case ST_SCLF_SMOOTH_CLF_DISABLED:
            clear_timers();
            plan_timing_restart();
            break;
        case ST_SCLF_NO_PLAN:
            set_held_off(true);
            plan_stopped();
            clear_timers();
            break;
        case ST_SCLF_INTRO_SP_SEARCH:
            take_requested_plan();
            plan_timing_restart();
            set_held_off(true);
            // One whole cycle is allowed for the search; when the timer expires the plan simply
            // runs on.
            run_timer(r.entry_timer, r.entry_state, plan_cycle(r.cpl));
            break;
        case ST_SCLF_SYNCHRONISING:
            // CPL, cct and the groups first take the new plan at the start point; the sync target
            // is where the base time puts the plan now. choose_sync_speed compares the two, so it
            // comes last. CLF is not held off while the difference is worked away.
            take_requested_plan();
            r.cct = r.start_point;
            update_every_group();
            r.sync_target = base_position(r.cpl);
            set_held_off(false);
            clear_timers();
            // The part of a step already counted, in thousandths of a step.
            r.sync_accumulator = static_cast<uint16_t>(20 * r.step_units / step_size());
            choose_sync_speed();
            break;
        case ST_SCLF_SYNCHRONISED:
            r.sync_target = 0;
            // This state is left at once, which is why its row in the transition table is empty.
            sclf_enter(ST_SCLF_PLAN_RUNNING);
            break;
        case ST_SCLF_PLAN_RUNNING:
            take_requested_plan();
            r.sync_target = 0;
            set_held_off(false);
            break;
        case ST_SCLF_PLAN_RUNNING_SP_SEARCH:
            // CPL keeps running while the search for RPL goes on; the exit timer, loaded with one
            // cycle of RPL, limits the search.
            run_timer(r.exit_timer, r.exit_state, plan_cycle(requested_plan()));
            break;
        case ST_SCLF_PLAN_TERMINATING:
            // Only an exit point within the cycle is waited for; without one the plan ends here.
            if (is_plan(r.cpl) && PLNEXIT[r.cpl] < plan_cycle(r.cpl)) {
                run_timer(r.exit_timer, r.exit_state, steps_to(PLNEXIT[r.cpl], plan_cycle(r.cpl)));
                if (r.exit_state == CLF_TIMER_REACHED) {
                    // Already at the exit point: the plan ends now.
                    set_held_off(true);
                    sclf_enter(ST_SCLF_NO_PLAN);
                }
            } else {
                sclf_enter(ST_SCLF_NO_PLAN);
            }
            break;
        default:
            break;
    }
}

// Event 0 with smooth CLF off: the state that fits what the plain CLF driver is doing.
void sclf_enabled_in_disabled() {
    // The order of the tests matters: a requested plan that runs with no timer is restarted in
    // place, a running entry timer comes before an exit timer, and an exit timer means the plan is
    // ending when none is requested, or changing when one is.
    clf_ram_T& r = clf_ram;
    const uint8_t rpl = requested_plan();
    const bool entry_runs = timer_running(r.entry_state);
    const bool exit_runs = timer_running(r.exit_state);
    if (is_plan(rpl) && rpl == r.cpl && r.plan_running && !entry_runs && !exit_runs) {
        log_warning(CtlrCLF, "Smooth CLF enabled with CLF Plan %d already active", r.cpl);
        sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
    } else if (entry_runs) {
        log_info(CtlrCLF, "Smooth CLF enabled while entry timer active (CPL:%d,RPL:%d)", r.cpl, rpl);
        sclf_enter(ST_SCLF_INTRO_SP_SEARCH);
    } else if (!is_plan(rpl) && exit_runs) {
        log_info(CtlrCLF, "Smooth CLF enabled while exit timer active (CPL:%d,RPL:%d)", r.cpl, rpl);
        sclf_enter(ST_SCLF_PLAN_TERMINATING);
    } else if (is_plan(rpl) && exit_runs) {
        log_info(CtlrCLF, "Smooth CLF enabled with exit timer active (CPL:%d,RPL:%d)", r.cpl, rpl);
        if (smooth_plan()) {
            sclf_enter(ST_SCLF_PLAN_RUNNING_SP_SEARCH);
        } else {
            sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
        }
    } else if (is_plan(r.cpl) && !is_plan(rpl)) {
        sclf_enter(ST_SCLF_NO_PLAN);
    }
}

void sclf_request_in_no_plan() {
    if (smooth_plan()) {
        sclf_enter(ST_SCLF_INTRO_SP_SEARCH);
    } else {
        sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
    }
}

// The entry timer is cleared first; left running, it would still be shown in
// controller_status_word after the search has ended.
void sclf_entry_cleared_then(uint8_t state) {
    clf_ram.entry_timer = 0;
    clf_ram.entry_state = CLF_TIMER_IDLE;
    sclf_enter(state);
}

void sclf_excluded_in_intro() {
    sclf_entry_cleared_then(ST_SCLF_PLAN_RUNNING);
}

void sclf_request_in_intro() {
    clf_ram_T& r = clf_ram;
    take_requested_plan();
    plan_timing_restart();
    if (smooth_plan()) {
        run_timer(r.entry_timer, r.entry_state, plan_cycle(r.cpl));
    } else {
        sclf_entry_cleared_then(ST_SCLF_PLAN_RUNNING);
    }
}

void sclf_terminate_in_intro() {
    sclf_entry_cleared_then(ST_SCLF_NO_PLAN);
}

void sclf_entry_expired_in_intro() {
    sclf_enter(ST_SCLF_PLAN_RUNNING);
}

void sclf_found_in_intro() {
    sclf_entry_cleared_then(ST_SCLF_SYNCHRONISING);
}

void sclf_unexcluded_in_sync() {
    if (option_clear(0x02)) {
        sclf_enter(ST_SCLF_INTRO_SP_SEARCH);
    } else {
        sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
    }
}

// The same plan again only renews the target and keeps the speed chosen on entry. Another plan is
// searched for while this one runs, unless option bit 1 is set or the plan has no factors, when it
// is taken directly.
void sclf_request_in_sync() {
    clf_ram_T& r = clf_ram;
    if (requested_plan() == r.cpl) {
        r.sync_target = base_position(r.cpl);
    } else if (smooth_plan() && option_clear(0x02)) {
        sclf_enter(ST_SCLF_PLAN_RUNNING_SP_SEARCH);
    } else {
        sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
    }
}

void sclf_terminate() {
    sclf_enter(ST_SCLF_PLAN_TERMINATING);
}

void sclf_synchronised() {
    sclf_enter(ST_SCLF_SYNCHRONISED);
}

void sclf_unexcluded_in_running() {
    if (smooth_plan() && option_clear(0x01)) {
        sclf_enter(ST_SCLF_INTRO_SP_SEARCH);
    }
}

// Three ways on: the same plan synchronises from its present cct or is retimed at once, another
// plan is searched for while this one runs, or it is taken directly at its timed position.
// Searching needs a smooth plan, a stream that is not excluded, and option bit 0 clear.
void sclf_request_in_running() {
    clf_ram_T& r = clf_ram;
    const bool may_search = smooth_plan() && !all_excluded() && option_clear(0x01);
    if (requested_plan() == r.cpl) {
        if (may_search) {
            // The same plan again: it synchronises from where it is.
            r.start_point = r.cct;
            sclf_enter(ST_SCLF_SYNCHRONISING);
        } else {
            plan_timing_restart();
        }
    } else if (may_search) {
        sclf_enter(ST_SCLF_PLAN_RUNNING_SP_SEARCH);
    } else {
        sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
    }
}

void sclf_excluded_in_search() {
    clear_timers();
    sclf_enter(ST_SCLF_PLAN_RUNNING);
}

// A different smooth plan needs no action while option bit 0 is clear: the state stays, and
// find_start_point reads RPL afresh at each try. The exit timer is not reloaded, so the limit
// still counts from the start of the first search.
void sclf_request_in_search() {
    clf_ram_T& r = clf_ram;
    if (requested_plan() == r.cpl) {
        clear_timers();
        if (smooth_plan() && !all_excluded()) {
            r.start_point = r.cct;
            sclf_enter(ST_SCLF_SYNCHRONISING);
        } else {
            plan_timing_restart();
        }
    } else if (!(smooth_plan() && option_clear(0x01))) {
        sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
    }
}

void sclf_terminate_in_search() {
    clear_timers();
    sclf_enter(ST_SCLF_PLAN_TERMINATING);
}

// No start point turned up within the cycle, so RPL is taken with a jump to its timed position.
void sclf_exit_expired_in_search() {
    sclf_enter_with_restart(ST_SCLF_PLAN_RUNNING);
}

void sclf_found_in_search() {
    clear_timers();
    sclf_enter(ST_SCLF_SYNCHRONISING);
}

void sclf_exclusion_in_terminating() {
    clear_timers();
    sclf_enter(ST_SCLF_NO_PLAN);
}

// A request for the plan that is just ending lets it run on without a restart; cct has been moving
// all the time.
void sclf_request_in_terminating() {
    clear_timers();
    if (smooth_plan() && !all_excluded() && requested_plan() != clf_ram.cpl) {
        sclf_enter(ST_SCLF_PLAN_RUNNING_SP_SEARCH);
    } else {
        sclf_enter(ST_SCLF_PLAN_RUNNING);
    }
}

void sclf_exit_expired_in_terminating() {
    set_held_off(true);
    sclf_enter(ST_SCLF_NO_PLAN);
}

using sclf_action = void (*)();

// [state][event]: the transition taken; nullptr keeps the state. Event 1 (smooth CLF disabled)
// leads to state 0 from every state and is handled before the table.
// clang-format off
const sclf_action SCLF_TRANSITIONS[SCLF_STATE_COUNT][SCLF_EVENT_COUNT] = {
    //                          0 ENABLED                 1 DISABLED 2 UNEXCLUDED                   3 EXCLUDED                      4 REQUEST_NEW_PLAN           5 TERMINATE_PLAN          6 ENTRY_EXPIRED               7 EXIT_EXPIRED                      8 FOUND_START_POINT    9 SYNCHRONISED
    /* SMOOTH_CLF_DISABLED */ { sclf_enabled_in_disabled, nullptr,   nullptr,                       nullptr,                        nullptr,                     nullptr,                  nullptr,                      nullptr,                            nullptr,               nullptr },
    /* NO_PLAN             */ { nullptr,                  nullptr,   nullptr,                       nullptr,                        sclf_request_in_no_plan,     nullptr,                  nullptr,                      nullptr,                            nullptr,               nullptr },
    /* INTRO_SP_SEARCH     */ { nullptr,                  nullptr,   nullptr,                       sclf_excluded_in_intro,         sclf_request_in_intro,       sclf_terminate_in_intro,  sclf_entry_expired_in_intro,  nullptr,                            sclf_found_in_intro,   nullptr },
    /* SYNCHRONISING       */ { nullptr,                  nullptr,   sclf_unexcluded_in_sync,       nullptr,                        sclf_request_in_sync,        sclf_terminate,           nullptr,                      nullptr,                            nullptr,               sclf_synchronised },
    /* SYNCHRONISED        */ { nullptr,                  nullptr,   nullptr,                       nullptr,                        nullptr,                     nullptr,                  nullptr,                      nullptr,                            nullptr,               nullptr },
    /* PLAN_RUNNING        */ { nullptr,                  nullptr,   sclf_unexcluded_in_running,    nullptr,                        sclf_request_in_running,     sclf_terminate,           nullptr,                      nullptr,                            nullptr,               nullptr },
    /* RUNNING_SP_SEARCH   */ { nullptr,                  nullptr,   nullptr,                       sclf_excluded_in_search,        sclf_request_in_search,      sclf_terminate_in_search, nullptr,                      sclf_exit_expired_in_search,        sclf_found_in_search,  nullptr },
    /* PLAN_TERMINATING    */ { nullptr,                  nullptr,   sclf_exclusion_in_terminating, sclf_exclusion_in_terminating,  sclf_request_in_terminating, nullptr,                  nullptr,                      sclf_exit_expired_in_terminating,   nullptr,               nullptr },
    /* INVALID             */ { nullptr,                  nullptr,   nullptr,                       nullptr,                        nullptr,                     nullptr,                  nullptr,                      nullptr,                            nullptr,               nullptr },
};
// clang-format on

// An event to smooth CLF. Event 1 with a non-zero argument (a plan sync) enters state 0 without
// its clearing and restart.
void sclf_event(uint8_t event, int argument = 0) {
    if (event >= SCLF_EVENT_COUNT) {
        return;
    }
    log_info(CtlrCLF, "Event %s (arg=%d)", SCLF_EVENT_NAMES[event], argument);
    if (event == EV_SCLF_SMOOTH_CLF_DISABLED) {
        if (argument != 0) {
            set_state(ST_SCLF_SMOOTH_CLF_DISABLED);
        } else {
            sclf_enter(ST_SCLF_SMOOTH_CLF_DISABLED);
        }
        return;
    }
    const uint8_t state = current_state();
    if (SCLF_TRANSITIONS[state][event] != nullptr) {
        SCLF_TRANSITIONS[state][event]();
    }
}

// The stages a stream's groups allow at a step of plan p: the stage of the active group when it
// is an immediate move; else the stages of the moves (types 1, 2, 5, 6) going back from the
// active group to the previous immediate move. 0 for a stream without groups in the plan.
uint32_t allowed_stages(uint8_t p, int s, int step) {
    const stream_groups_T list = list_groups(p, s);
    if (list.count == 0) {
        return 0;
    }
    const int set = plan_set(p) * GROUPS;
    // Walks backwards through the cycle from the active group. With type 1 to stage 1 at 0, type 2
    // to stage 2 at 20 and type 2 to stage 3 at 40, step 25 allows stages 2 and 1: stage 2 is
    // entered only on demand, so the stream may still be in stage 1.
    int k = active_index(list, step);
    uint32_t allowed = 0;
    for (int n = 0; n < list.count; ++n) {
        const uint8_t g = list.group[k];
        const uint8_t type = INFTYPE[set + g];
        if (type == 1 || type == 2 || type == 5 || type == 6) {
            allowed |= bit(INFSTAGE[set + g]);
        }
        if (type == 1) {
            break;
        }
        k = k == 0 ? list.count - 1 : k - 1;
    }
    return allowed;
}

// Whether every stream with groups in plan p, other than the one given, is in a stage that the
// plan allows at the step.
bool others_agree(uint8_t p, int step, int except) {
    // The stream given is left out because the caller matches its stage itself. A stage number of
    // 32 or more gives an empty bit and so never agrees.
    for (int s = 0; s < streams(); ++s) {
        if (s == except || list_groups(p, s).count == 0) {
            continue;
        }
        if ((allowed_stages(p, s, step) & bit(stream_current_stage[s])) == 0) {
            return false;
        }
    }
    return true;
}

// A step of RPL's cycle at which every stream's current stage agrees with the plan. With an entry
// point only the entry point is tried; without one, each start of a move group (type 1 or 2) to a
// stream's current stage, and exactly one must agree.
bool find_start_point(uint8_t* found) {
    const uint8_t p = requested_plan();
    const int cycle = plan_cycle(p);
    if (!is_plan(p) || cycle == 0) {
        return false;
    }
    const int set = plan_set(p) * GROUPS;
    const uint8_t entry = PLNENTRY[p];
    int agreeing = -1;
    int agreeing_count = 0;
    for (int s = 0; s < streams(); ++s) {
        const stream_groups_T list = list_groups(p, s);
        const uint8_t current = stream_current_stage[s];
        // With an entry point, the first stream whose move group fits and whose fellow streams
        // agree settles it; a stream that does not fit passes the trial on to the next.
        if (entry < cycle) {
            // The group active at the entry point, or the next move within 32 steps of it.
            int k = active_index(list, entry);
            for (int n = 0; n < list.count; ++n) {
                const uint8_t type = INFTYPE[set + list.group[k]];
                const int ahead = ((list.start[k] - entry) % cycle + cycle) % cycle;
                if (type == 1 || type == 2 || (n > 0 && ahead > 32)) {
                    break;
                }
                k = (k + 1) % list.count;
            }
            const uint8_t g = list.count > 0 ? list.group[k] : 0;
            const uint8_t type = INFTYPE[set + g];
            if (list.count > 0 && (type == 1 || type == 2) && INFSTAGE[set + g] == current &&
                others_agree(p, entry, s)) {
                *found = entry;
                return true;
            }
            continue;
        }
        for (int k = 0; k < list.count; ++k) {
            const uint8_t g = list.group[k];
            const uint8_t type = INFTYPE[set + g];
            // A start just found through another stream is not counted twice: two streams starting
            // at step 10 count once, while 10 and 40 count as two and leave the choice open, so
            // the search goes on.
            if ((type == 1 || type == 2) && INFSTAGE[set + g] == current && list.start[k] != agreeing &&
                others_agree(p, list.start[k], s)) {
                agreeing = list.start[k];
                ++agreeing_count;
            }
        }
    }
    if (agreeing_count == 1) {
        *found = static_cast<uint8_t>(agreeing);
        return true;
    }
    return false;
}

// Smooth CLF's availability, once per 200 ms: configured when some plan has a slow or fast
// factor, usable only with base-time CLF; and whether any stream that may run CLF asked for it.
void smooth_availability_check() {
    clf_ram_T& r = clf_ram;
    bool configured = false;
    for (int p = 0; p < PLAN_COUNT; ++p) {
        configured = configured || PLAN_SLOW_FACTOR[p] != 0 || PLAN_FAST_FACTOR[p] != 0;
    }
    if (configured && !base_time_clf()) {
        if (r.smooth_not_available == 0) {
            log_error(CtlrCLF, "Smooth CLF requested but not available. Requires base-time CLF.");
            fault_indication_set(FAULT_INDICATION_SMOOTH_CLF, 1);
            r.smooth_not_available = 1;
        }
        configured = false;
    } else if (r.smooth_not_available != 0) {
        fault_indication_set(FAULT_INDICATION_SMOOTH_CLF, 0);
        r.smooth_not_available = 0;
    }
    const bool was = r.smooth_available != 0;
    r.smooth_available = configured ? 1 : 0;
    r.flags = static_cast<uint8_t>(configured ? r.flags & ~FLAG_SMOOTH_UNAVAILABLE
                                              : r.flags | FLAG_SMOOTH_UNAVAILABLE);
    if (configured && !was) {
        sclf_event(EV_SCLF_SMOOTH_CLF_ENABLED);
    } else if (!configured && was) {
        sclf_event(EV_SCLF_SMOOTH_CLF_DISABLED);
    }

    // A stream may run CLF when it has a group, the mode is not disabled for it and no status
    // error stands. asking holds the streams that clf_mode_entry noted since the last tick; with
    // no overlap between the two, all count as excluded.
    r.not_excluded = 0;
    for (int s = 0; s < streams() && (r.flags & FLAG_STATUS_ERROR) == 0; ++s) {
        if (r.group[s] != CLF_NO_GROUP && (flag_record[FR_MODE_DISABLED_LOW + MODE_CLF] & bit(s)) == 0) {
            r.not_excluded |= static_cast<uint8_t>(bit(s));
        }
    }
    const bool excluded_before = all_excluded();
    const bool excluded = (r.asking & r.not_excluded) == 0;
    r.flags = static_cast<uint8_t>(excluded ? r.flags | FLAG_ALL_EXCLUDED : r.flags & ~FLAG_ALL_EXCLUDED);
    if (smooth_enabled() && excluded != excluded_before) {
        sclf_event(excluded ? EV_SCLF_EXCLUDED : EV_SCLF_UNEXCLUDED);
    }
}

// The plan request step with smooth CLF: requests become events, and the start-point search and
// the synchronisation run.
void smooth_plan_request_step(bool requested) {
    clf_ram_T& r = clf_ram;
    const uint8_t rpl = requested_plan();
    if (requested) {
        // last_rpl is still the previous request here: after a plan, a change means a new plan or
        // a termination; after no plan it can only be a new plan.
        if (is_plan(r.last_rpl) && rpl != r.cpl) {
            sclf_event(is_plan(rpl) ? EV_SCLF_REQUEST_NEW_PLAN : EV_SCLF_TERMINATE_PLAN);
        } else if (is_plan(rpl)) {
            sclf_event(EV_SCLF_REQUEST_NEW_PLAN);
        }
    }
    // Stages that changed since the last call hold the search back, so a start point is judged on
    // stages that were the same in two calls in a row.
    bool stages_changed = false;
    for (int s = 0; s < streams(); ++s) {
        stages_changed = stages_changed || r.searched_stages[s] != stream_current_stage[s];
        r.searched_stages[s] = stream_current_stage[s];
    }
    uint8_t start = 0;
    if ((r.sclf_state == ST_SCLF_INTRO_SP_SEARCH || r.sclf_state == ST_SCLF_PLAN_RUNNING_SP_SEARCH) &&
        !stages_changed && find_start_point(&start)) {
        r.start_point = start;
        sclf_event(EV_SCLF_FOUND_START_POINT, start);
    }
    if (r.sclf_state == ST_SCLF_SYNCHRONISING && r.cct == r.sync_target) {
        log_info(CtlrCLF, "Smooth CLF synchronised at CCT:%d", r.cct);
        sclf_event(EV_SCLF_SYNCHRONISED);
    }
}

void plan_request_step() {
    clf_ram_T& r = clf_ram;
    const uint8_t rpl = is_plan(REQPLN) ? REQPLN : CLF_NO_PLAN;
    flag_record[FR_REQUESTED_PLAN] = rpl;
    const bool changed = rpl != r.last_rpl;
    if (changed) {
        log_info(CtlrCLF, "RPL %d->%d - Request for new CLF plan", r.last_rpl, rpl);
    } else if (r.request_again != 0) {
        log_info(CtlrCLF, "RPL %d - Request for new CLF plan", rpl);
    }
    const bool requested = changed || r.request_again != 0;
    if (smooth_enabled()) {
        smooth_plan_request_step(requested);
        r.last_rpl = rpl;
        r.request_again = 0;
    } else {
        if (requested) {
            // Without a running plan to leave, or for the same plan again, the request takes
            // effect at once; otherwise the running plan goes on to its exit point first.
            if ((r.last_rpl == CLF_NO_PLAN || rpl == r.cpl || !r.plan_running) && is_plan(rpl)) {
                take_plan(rpl);
            } else if (r.plan_running && rpl != r.cpl) {
                start_exit();
            } else if (r.plan_running && !is_plan(rpl)) {
                start_exit();
            }
            r.last_rpl = rpl;
            r.request_again = 0;
        }
        // Tested on every call, since the exit point may be reached many ticks after the request.
        // RPL is read now, so the plan taken is the latest one requested.
        if (r.exit_state == CLF_TIMER_REACHED && (rpl != r.cpl || !is_plan(rpl))) {
            r.exit_state = CLF_TIMER_IDLE;
            if (!is_plan(rpl)) {
                plan_stopped();
                controller_status_word[1] = 0;
                r.entry_timer = 0;
                r.entry_state = CLF_TIMER_IDLE;
            } else {
                take_plan(rpl);
            }
        }
        set_held_off(!r.plan_running || r.entry_state == CLF_TIMER_RUNNING);
    }
    controller_status_word[1] = r.entry_state == CLF_TIMER_RUNNING  ? r.entry_timer
                                : r.exit_state == CLF_TIMER_RUNNING ? r.exit_timer
                                                                    : 0;
}

// Counts a running timer down by one step; true when it reaches 0.
bool count_down(uint8_t& timer, uint8_t& state) {
    if (state != CLF_TIMER_RUNNING) {
        return false;
    }
    if (timer > 0) {
        timer = static_cast<uint8_t>(timer - 1);
    }
    if (timer == 0) {
        state = CLF_TIMER_REACHED;
        return true;
    }
    return false;
}

// One step of the plan: the timers, the cycle time and the groups.
void plan_step() {
    clf_ram_T& r = clf_ram;
    const bool entry_reached = count_down(r.entry_timer, r.entry_state);
    const bool exit_reached = count_down(r.exit_timer, r.exit_state);
    const int cycle = plan_cycle(r.cpl);
    r.cct = static_cast<uint8_t>(cycle == 0 || r.cct + 1 >= cycle ? 0 : r.cct + 1);
    // group_steps tells how long the last look-up holds; a stream without a group has 0 and is
    // looked up at each step.
    for (int s = 0; s < streams(); ++s) {
        if (r.group_steps[s] > 0) {
            r.group_steps[s] = static_cast<uint8_t>(r.group_steps[s] - 1);
        }
        if (r.group_steps[s] == 0) {
            group_update(s);
        }
    }
    // The events come last, so that their transitions, which may restart the plan or set cct, act
    // on the finished step and are not stepped over by it.
    if (smooth_enabled() && entry_reached) {
        sclf_event(EV_SCLF_ENTRY_TIMER_EXPIRED);
    }
    if (smooth_enabled() && exit_reached) {
        sclf_event(EV_SCLF_EXIT_TIMER_EXPIRED);
    }
}

// The clock's steps. While smooth CLF synchronises, a full step advances only the target, and
// the plan steps at the sync speed.
void clf_step() {
    clf_ram_T& r = clf_ram;
    r.step_units = static_cast<uint16_t>(r.step_units + executive_ram.rtc_step_value);
    const int units = step_size() * UNITS_PER_SECOND;
    // At most one step is taken per call, and the remainder stays in step_units so that no time is
    // lost.
    const bool full_step = r.step_units >= units;
    if (full_step) {
        r.step_units = static_cast<uint16_t>(r.step_units - units);
    }
    // The target moves on in real time while the plan moves faster or slower: a sync_speed of 250
    // fills the 1000 every 4 calls, where 200 would need 5. plan_request_step ends this state when
    // the two meet.
    if (smooth_enabled() && r.sclf_state == ST_SCLF_SYNCHRONISING) {
        const int cycle = plan_cycle(r.cpl);
        if (full_step) {
            r.sync_target =
                static_cast<uint8_t>(cycle == 0 || r.sync_target + 1 >= cycle ? 0 : r.sync_target + 1);
        }
        r.sync_accumulator = static_cast<uint16_t>(r.sync_accumulator + r.sync_speed);
        if (r.sync_accumulator >= SYNC_UNITS_PER_STEP) {
            r.sync_accumulator = static_cast<uint16_t>(r.sync_accumulator - SYNC_UNITS_PER_STEP);
            plan_step();
        }
    } else if (full_step) {
        plan_step();
    }
}

void five_minute_pulse() {
    const controller_clock_T& c = controller_clock;
    const bool on = OP5MIN != 0 && c.minute % 5 == 4 && c.second >= 55;
    flag_record[FR_FIVE_MINUTE_PULSE] = on ? 255 : 0;
}

// Puts the cycle time to 0 at a sync from UTC or from the handset. Both requests are cleared, so a
// sync is taken once.
void plan_sync() {
    clf_ram_T& r = clf_ram;
    const bool from_utc = utc_sync_pattern(utc_ram.lfs_history);
    if (!from_utc && r.sgt_request == 0) {
        return;
    }
    r.plan_synchronised = 255;
    r.plan_synchronised_count = static_cast<int16_t>(SNCFTM);
    r.step_units = 20;
    if (from_utc) {
        log_info(CtlrCLF, "CLF plan sync from UTC control bit");
        utc_ram.lfs_history = 0;
    } else {
        log_info(CtlrCLF, "CLF plan sync from handset command SGT=1");
    }
    r.sgt_request = 0;
    r.cct = 0;
    if (r.plan_running) {
        // The timers were counted from the old cct, so those still needed are worked out again
        // from 0.
        start_entry();
        if (r.exit_state == CLF_TIMER_RUNNING) {
            start_exit();
        }
    }
    update_every_group();
    if (smooth_enabled()) {
        // The argument 1 leaves the timers and cct as just set, and the enabled event then picks a
        // state from them.
        sclf_event(EV_SCLF_SMOOTH_CLF_DISABLED, 1);
        sclf_event(EV_SCLF_SMOOTH_CLF_ENABLED);
    }
}

void reply_countdowns() {
    clf_ram_T& r = clf_ram;
    const int16_t step = executive_ram.rtc_step_value;
    if (r.plan_synchronised != 0) {
        r.plan_synchronised_count = static_cast<int16_t>(r.plan_synchronised_count - step);
        if (r.plan_synchronised_count <= 0) {
            r.plan_synchronised = 0;
        }
    }
    if (r.cycle_flag != 0) {
        r.cycle_flag_count = static_cast<int16_t>(r.cycle_flag_count - step);
        if (r.cycle_flag_count <= 0) {
            r.cycle_flag = 0;
        }
    }
}

void cycle_flag_step() {
    clf_ram_T& r = clf_ram;
    // A cct of 0 lasts a whole step, so the zero step count narrows the flag to the start of the
    // cycle; reply_countdowns ends it after CYCCFTM units.
    if (r.cct == 0 && r.cycle_flag == 0 && r.step_units == 0 && r.plan_running) {
        r.cycle_flag = 255;
        r.cycle_flag_count = static_cast<int16_t>(CYCCFTM);
    }
}

// Base-time CLF: the plan restarts at its base instant, and a change of cycle or step size
// restarts its timing.
void base_time_checks() {
    clf_ram_T& r = clf_ram;
    if ((FACTAB[5] & 0x01) == 0 || !r.plan_running) {
        return;
    }
    // The one-second flag limits the comparison to once a second, which suits an equality on whole
    // seconds. plan_request_step picks up request_again later in the same tick.
    if (executive_ram.rtc_one_second_flag != 0 && timetable_ram.plan_requested != 0 &&
        now_seconds() == base_instant(r.cpl, now_seconds())) {
        const controller_clock_T& c = controller_clock;
        log_info(CtlrCLF, "Restart plan %d at plan's base time %02d:%02d:%02d", r.cpl, c.hour, c.minute,
                 c.second);
        r.request_again = 1;
    }
    const uint8_t cycle = is_plan(r.cpl) ? PLNCYCLE[r.cpl] : 0;
    // A request already waiting would retime the plan anyway. Otherwise cct, counted against the
    // old cycle length or step size, has to be worked out again, and smooth CLF goes through its
    // disabled state to choose its state afresh.
    if (REQPLN == r.cpl && r.request_again == 0 && (cycle != r.cycle || CLFStepSize != r.step_size)) {
        log_warning(CtlrCLF, "CYC %d:%d x CSS:%d (%d seconds) changed from %d x %d (%d seconds)", r.cpl,
                    cycle, CLFStepSize, cycle * CLFStepSize, r.cycle, r.step_size, r.cycle * r.step_size);
        r.cycle = cycle;
        r.step_size = CLFStepSize;
        plan_timing_restart();
        if (smooth_enabled()) {
            sclf_event(EV_SCLF_SMOOTH_CLF_DISABLED);
            sclf_event(EV_SCLF_SMOOTH_CLF_ENABLED);
        }
    }
}

void group_bookkeeping() {
    clf_ram_T& r = clf_ram;
    if (plan_cycle(r.cpl) == 0) {
        clf_status_set(CLF_STATUS_NO_CYCLE);
    } else {
        clf_status_clear(CLF_STATUS_NO_CYCLE);
    }
    r.streams_without_group = 0;
    uint8_t in_clf = 0;
    for (int s = 0; s < streams(); ++s) {
        if (r.group[s] == CLF_NO_GROUP) {
            r.streams_without_group |= static_cast<uint8_t>(bit(s));
        }
        if (stream_mode[s] == MODE_CLF) {
            in_clf |= static_cast<uint8_t>(bit(s));
        }
    }
    const uint8_t changed = in_clf ^ r.logged_in_clf;
    for (int s = 0; s < streams(); ++s) {
        if ((changed & bit(s)) != 0) {
            log_plan_line(s);
        }
    }
    r.logged_in_clf = in_clf;
}

}  // namespace

uint8_t clf_status_get() {
    return static_cast<uint8_t>(MTS_CLFStatus | flag_record[FR_CLF_STATUS]);
}

void clf_status_set(uint8_t bits) {
    MTS_CLFStatus |= bits;
    // The status is held in two bytes that clf_status_get combines; the held-off bit goes into
    // MTS_CLFStatus alone, while clearing reaches both.
    flag_record[FR_CLF_STATUS] |= static_cast<uint8_t>(bits & ~CLF_STATUS_HELD_OFF);
}

void clf_status_clear(uint8_t bits) {
    MTS_CLFStatus &= static_cast<uint8_t>(~bits);
    flag_record[FR_CLF_STATUS] &= static_cast<uint8_t>(~bits);
}

void clf_request_again() {
    clf_ram.request_again = 1;
}

void clf_init() {
    clf_ram_T& r = clf_ram;
    r = clf_ram_T{};
    r.last_rpl = CLF_NO_PLAN;
    r.cpl = 0;
    r.step_size = CLFStepSize;
    r.cycle = PLNCYCLE[0];
    r.flags = FLAGS_AT_START;
    for (uint8_t& g : r.group) {
        g = CLF_NO_GROUP;
    }
    REQPLN = CLF_NO_PLAN;
    flag_record[FR_REQUESTED_PLAN] = CLF_NO_PLAN;
    r.sclf_state = ST_SCLF_SMOOTH_CLF_DISABLED;
    r.sclf_previous = ST_SCLF_INVALID;
    timetable_init();
    // Comes last, since it may send the enabled event at once, and that reads the state, plan and
    // request set above.
    smooth_availability_check();
}

// The order carries data forward within one tick: sync, base time and timetable leave their
// requests for plan_request_step, the status error is copied before the availability check reads
// it, and the clock advances only after the plan is chosen. Held-off goes into the status
// afterwards, from the flags that these steps have left.
void clf_tick() {
    clf_ram_T& r = clf_ram;
    five_minute_pulse();
    plan_sync();
    timetable_day_and_triggers();
    base_time_checks();
    timetable_recalculate_request_step();
    r.flags = static_cast<uint8_t>((MTS_CLFStatus & 0x8F) != 0 ? r.flags | FLAG_STATUS_ERROR
                                                               : r.flags & ~FLAG_STATUS_ERROR);
    smooth_availability_check();
    plan_request_step();
    tod_set();
    if ((FACTAB[3] & 0x01) != 0) {
        clock_timers_tick();
        utc_ts_bit_clock_set();
        utc_ts1_window();
    }
    utc_ts1_bit_clock_adjust();
    if (executive_ram.rtc_one_second_flag != 0) {
        msst_time_set();
    }
    timetable_recalculate();
    // A recalculation may have asked for another plan: take it in this call.
    if (r.request_again != 0) {
        plan_request_step();
    }
    reply_countdowns();
    clf_step();
    group_bookkeeping();
    cycle_flag_step();
    timetable_switch_step();
    if ((r.flags & FLAG_HELD_OFF) != 0) {
        clf_status_set(CLF_STATUS_HELD_OFF);
    } else {
        clf_status_clear(CLF_STATUS_HELD_OFF);
    }
    // Cleared at the end so that mode entries up to the next tick fill it again for the next
    // exclusion check.
    r.asking = 0;
    WD200C += 1;
}

// Answers whether a stream can run CLF: 0 when not, else MODE_CLF with the stream's bits of the
// mode masks filled in. A stream without a group, with the mode disabled or with any status bit
// besides held-off is turned away.
uint8_t clf_mode_entry(int stream) {
    clf_ram_T& r = clf_ram;
    if (stream < 0 || stream >= streams()) {
        return 0;
    }
    const int s = stream;
    const uint8_t sbit = static_cast<uint8_t>(bit(s));
    if (r.group[s] == CLF_NO_GROUP || (flag_record[FR_MODE_DISABLED_LOW + MODE_CLF] & sbit) != 0 ||
        (clf_status_get() & ~CLF_STATUS_HELD_OFF) != 0) {
        return 0;
    }
    if ((r.flags & FLAG_HELD_OFF) != 0) {
        // The stream still counts as asking, though refused: otherwise smooth CLF would see all
        // streams as excluded while a plan is held off.
        r.asking |= sbit;
        return 0;
    }
    flag_record[FR_MODE_FLAG_BYTES] |= MODIGR[MODE_CLF];
    flag_record[FR_MODE_FLAG_BYTES + 1] |= MODIGR[MODE_CLF];
    r.asking |= sbit;

    mode_mask_pair* m = mode_masks[MODE_CLF];
    const uint32_t phases = FAZGRP[s];
    const uint32_t stages = STGGRP[s];
    const phase_requests_ram_T& pr = phase_requests_ram;
    // The masks are shared by all streams, so only this stream's bits are cleared in request and
    // hold before they are filled.
    m[PAIR_REQUEST].phases &= ~phases;
    m[PAIR_REQUEST].stages &= ~stages;
    m[PAIR_HOLD].phases &= ~phases;
    m[PAIR_HOLD].stages &= ~stages;
    m[PAIR_DEMAND].stages &= ~stages;
    m[PAIR_DEMAND].phases = pr.phase_stage_demands[0];
    m[PAIR_TERMINATION] = mode_mask_pair{0, 0};
    m[PAIR_PREVENTED].phases = fr_word(FR_MTC_DELETED) | pr.prevent_copy[0];
    m[PAIR_PREVENTED].stages = fr_word(FR_MTC_DELETED + 4) | pr.prevent_copy[1] | r.prevented[1];

    const uint32_t at_row = fr_word(FR_PHASES_AT_ROW) & phases;
    if (previous_stream_mode[s] != MODE_CLF) {
        // A stream coming into CLF stays in its stage until its group moves it.
        const uint32_t current = bit(stream_current_stage[s]) & stages;
        m[PAIR_REQUEST].stages |= current;
        m[PAIR_HOLD].stages |= current;
        m[PAIR_HOLD].phases |= at_row;
        return MODE_CLF;
    }
    const uint32_t demanded_stages = pr.phase_stage_demands[1];
    const uint32_t demanded_phases = pr.phase_stage_demands[0];
    uint32_t extra_demanded = 0;
    const int stage_count = NUMSTG < 32 ? NUMSTG : 32;
    // A stage's demand-dependent phases are those where FZSTEM differs from FZINST (as UTC's
    // demand-dependent forcing reads them); one of them demanded counts as a demand for the stage.
    for (int k = 0; k < stage_count; ++k) {
        if (((FZSTEM[k] ^ FZINST[k]) & demanded_phases) != 0) {
            extra_demanded |= bit(k);
        }
    }
    // A stage in move_when_demanded is requested only with a demand for it or for one of its
    // demand-dependent phases; one in move_now needs none. Stages of types 1 and 5 stand in both
    // words.
    uint32_t request = (r.move_when_demanded[1] & (demanded_stages | extra_demanded)) | r.move_now[1];
    request &= stages;
    m[PAIR_REQUEST].stages |= request;
    if ((r.hold_all & sbit) != 0) {
        m[PAIR_REQUEST].stages |= demanded_stages & stages;
        m[PAIR_REQUEST].phases |= demanded_phases & phases;
        m[PAIR_HOLD].phases |= (pr.extension_held_phases | r.held[0]) & phases;
    } else if ((r.va_like & sbit) != 0) {
        // va_mode_entry fills the VA masks first; this stream's share of every pair then replaces
        // what was set above, and other streams' bits stay.
        va_mode_entry();
        const mode_mask_pair* va = mode_masks[MODE_VA];
        for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
            m[n].phases = (m[n].phases & ~phases) | (va[n].phases & phases);
            m[n].stages = (m[n].stages & ~stages) | (va[n].stages & stages);
        }
    } else {
        // When the stage at row is itself requested, the stream's phases at row are held, so that
        // it stays there.
        const uint8_t row = stream_stage_at_row[s];
        if (row < 32 && (request & bit(row)) != 0) {
            m[PAIR_HOLD].phases |= at_row;
        }
    }
    return MODE_CLF;
}
