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
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/timetable.h"
#include "ConApp/Traffic/tod_setting.h"

clf_ram_T clf_ram{};

namespace {

constexpr int PLAN_COUNT = 16;
constexpr int GROUPS = 32;
constexpr int UNITS_PER_SECOND = 50;
constexpr uint8_t FLAG_STATUS_ERROR = 0x08;
constexpr uint8_t FLAG_HELD_OFF = 0x40;
constexpr uint8_t FLAGS_AT_START = 80;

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
    log_info(CtlrCLF,
             "%02d:%02d:%02d - MOD%d:%d CPL:%d CGR%d:%d (IFN:%d IFS:%d) CGT%d:%d @ CCT:%d/CYC:%d (CSS:%d)",
             c.hour, c.minute, c.second, s, stream_mode[s], r.cpl, s, g, type, stage, s, group_time,
             r.cct * step_size(), plan_cycle(r.cpl) * step_size(), step_size());
}

void remove_stream_influences(int s) {
    clf_ram_T& r = clf_ram;
    for (uint32_t* word : {r.move_when_demanded, r.move_now, r.held, r.prevented}) {
        word[0] &= ~FAZGRP[s];
        word[1] &= ~STGGRP[s];
    }
    r.hold_all &= static_cast<uint8_t>(~bit(s));
    r.va_like &= static_cast<uint8_t>(~bit(s));
}

void apply_influence(int s) {
    clf_ram_T& r = clf_ram;
    const uint8_t g = r.group[s];
    const int set = plan_set(r.cpl) * GROUPS;
    if (g >= GROUPS || INFSTAGE[set + g] >= 32) {
        r.hold_all &= static_cast<uint8_t>(~bit(s));
        r.va_like &= static_cast<uint8_t>(~bit(s));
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
            r.prevented[1] |= STGGRP[s] & ~stage;
            break;
        default:
            // 7 changes nothing; 8 and 9 act only on pedestrian streams, which CLF plans here do
            // not carry.
            break;
    }
}

// The stream's group at the current cycle time and the steps left in it, then its influence.
void group_update(int s) {
    clf_ram_T& r = clf_ram;
    const int cycle = plan_cycle(r.cpl);
    const int set = plan_set(r.cpl) * GROUPS;
    int count = 0;
    int only = -1;
    int current = -1;
    int latest = -1;
    int next_start = -1;
    int first_start = -1;
    for (int g = 0; g < GROUPS && is_plan(r.cpl); ++g) {
        const uint8_t stage = INFSTAGE[set + g];
        const int start = GRPTME[r.cpl * GROUPS + g];
        if (stage >= 32 || (STGGRP[s] & bit(stage)) == 0 || INFTYPE[set + g] > 9 || start >= cycle) {
            continue;
        }
        ++count;
        only = g;
        if (start <= r.cct && (current < 0 || start >= GRPTME[r.cpl * GROUPS + current])) {
            current = g;
        }
        if (latest < 0 || start >= GRPTME[r.cpl * GROUPS + latest]) {
            latest = g;
        }
        if (start > r.cct && (next_start < 0 || start < next_start)) {
            next_start = start;
        }
        if (first_start < 0 || start < first_start) {
            first_start = start;
        }
    }
    const uint8_t before = r.group[s];
    if (count == 0) {
        r.group[s] = CLF_NO_GROUP;
        r.group_steps[s] = 0;
    } else if (count == 1) {
        r.group[s] = static_cast<uint8_t>(only);
        r.group_steps[s] = static_cast<uint8_t>(cycle - r.cct);
    } else {
        r.group[s] = static_cast<uint8_t>(current >= 0 ? current : latest);
        const int next = next_start >= 0 ? next_start : first_start + cycle;
        r.group_steps[s] = static_cast<uint8_t>(next - r.cct);
    }
    if (r.group[s] == 0 && before != 0) {
        r.group1_flag = 255;
    } else if (r.group[s] != 0 && before == 0) {
        r.group1_flag = 0;
    }
    log_plan_line(s);
    apply_influence(s);
}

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
    return ((point - clf_ram.cct) % cycle + cycle) % cycle;
}

// The base instant of plan p: the base date and time (today or this year where the base says so,
// moved back when still in the future) plus the plan's offset.
int64_t base_instant(uint8_t p, int64_t now) {
    const controller_clock_T& c = controller_clock;
    const bool today = BASDY >= 32 || BASMH > 12 || BASMH == 0 || BASDY == 0;
    const bool this_year = BASYR >= 100;
    std::tm record{};
    record.tm_year = (this_year ? c.year : (BASYR >= 70 ? BASYR - 100 : BASYR)) + 100;
    record.tm_mon = (today ? c.month : BASMH) - 1;
    record.tm_mday = today ? c.day : BASDY;
    record.tm_hour = BASHR;
    record.tm_min = BASMN;
    record.tm_sec = BASSC;
    record.tm_isdst = -1;
    int64_t base = platform_make_time(&record);
    if (base > now && today) {
        base -= 86400;
    } else if (base > now && this_year) {
        record.tm_year -= 1;
        record.tm_isdst = -1;
        base = platform_make_time(&record);
    }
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
    const int64_t within = ((difference % period) + period) % period;
    const int64_t step = (within + step_size() / 2) / step_size();
    return static_cast<uint8_t>(step % cycle);
}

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

void take_plan(uint8_t plan) {
    clf_ram_T& r = clf_ram;
    r.cpl = plan;
    r.plan_running = 1;
    r.exit_state = CLF_TIMER_IDLE;
    r.exit_timer = 0;
    plan_timing_restart();
    start_entry();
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
    if (changed || r.request_again != 0) {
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
    if (r.exit_state == CLF_TIMER_REACHED && (rpl != r.cpl || !is_plan(rpl))) {
        r.exit_state = CLF_TIMER_IDLE;
        if (!is_plan(rpl)) {
            r.plan_running = 0;
            controller_status_word[1] = 0;
            r.entry_timer = 0;
            r.entry_state = CLF_TIMER_IDLE;
        } else {
            take_plan(rpl);
        }
    }
    const bool held_off = !r.plan_running || r.entry_state == CLF_TIMER_RUNNING;
    r.flags = static_cast<uint8_t>(held_off ? r.flags | FLAG_HELD_OFF : r.flags & ~FLAG_HELD_OFF);
    controller_status_word[1] = r.entry_state == CLF_TIMER_RUNNING  ? r.entry_timer
                                : r.exit_state == CLF_TIMER_RUNNING ? r.exit_timer
                                                                    : 0;
}

void count_down(uint8_t& timer, uint8_t& state) {
    if (state != CLF_TIMER_RUNNING) {
        return;
    }
    if (timer > 0) {
        timer = static_cast<uint8_t>(timer - 1);
    }
    if (timer == 0) {
        state = CLF_TIMER_REACHED;
    }
}

void clf_step() {
    clf_ram_T& r = clf_ram;
    r.step_units = static_cast<uint16_t>(r.step_units + executive_ram.rtc_step_value);
    const int units = step_size() * UNITS_PER_SECOND;
    if (r.step_units < units) {
        return;
    }
    r.step_units = static_cast<uint16_t>(r.step_units - units);
    count_down(r.entry_timer, r.entry_state);
    count_down(r.exit_timer, r.exit_state);
    const int cycle = plan_cycle(r.cpl);
    r.cct = static_cast<uint8_t>(cycle == 0 || r.cct + 1 >= cycle ? 0 : r.cct + 1);
    for (int s = 0; s < streams(); ++s) {
        if (r.group_steps[s] > 0) {
            r.group_steps[s] = static_cast<uint8_t>(r.group_steps[s] - 1);
        }
        if (r.group_steps[s] == 0) {
            group_update(s);
        }
    }
}

void five_minute_pulse() {
    const controller_clock_T& c = controller_clock;
    const bool on = OP5MIN != 0 && c.minute % 5 == 4 && c.second >= 55;
    flag_record[FR_FIVE_MINUTE_PULSE] = on ? 255 : 0;
}

void plan_sync() {
    clf_ram_T& r = clf_ram;
    if (r.sgt_request == 0) {
        return;
    }
    r.sgt_request = 0;
    r.plan_synchronised = 255;
    r.plan_synchronised_count = static_cast<int16_t>(SNCFTM);
    r.step_units = 20;
    log_info(CtlrCLF, "CLF plan sync from handset command SGT=1");
    r.cct = 0;
    if (r.plan_running) {
        start_entry();
        if (r.exit_state == CLF_TIMER_RUNNING) {
            start_exit();
        }
    }
    update_every_group();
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
    if (executive_ram.rtc_one_second_flag != 0 && timetable_ram.plan_requested != 0 &&
        now_seconds() == base_instant(r.cpl, now_seconds())) {
        const controller_clock_T& c = controller_clock;
        log_info(CtlrCLF, "Restart plan %d at plan's base time %02d:%02d:%02d", r.cpl, c.hour, c.minute,
                 c.second);
        r.request_again = 1;
    }
    const uint8_t cycle = is_plan(r.cpl) ? PLNCYCLE[r.cpl] : 0;
    if (REQPLN == r.cpl && r.request_again == 0 && (cycle != r.cycle || CLFStepSize != r.step_size)) {
        log_warning(CtlrCLF, "CYC %d:%d x CSS:%d (%d seconds) changed from %d x %d (%d seconds)", r.cpl,
                    cycle, CLFStepSize, cycle * CLFStepSize, r.cycle, r.step_size, r.cycle * r.step_size);
        r.cycle = cycle;
        r.step_size = CLFStepSize;
        plan_timing_restart();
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
    timetable_init();
}

void clf_tick() {
    clf_ram_T& r = clf_ram;
    five_minute_pulse();
    plan_sync();
    timetable_day_and_triggers();
    base_time_checks();
    timetable_recalculate_request_step();
    r.flags = static_cast<uint8_t>((MTS_CLFStatus & 0x8F) != 0 ? r.flags | FLAG_STATUS_ERROR
                                                               : r.flags & ~FLAG_STATUS_ERROR);
    plan_request_step();
    tod_set();
    if ((FACTAB[3] & 0x01) != 0) {
        clock_timers_tick();
        utc_ts1_window();
    }
    ts1_confirm_tick();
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
    r.asking = 0;
    WD200C += 1;
}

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
    for (int k = 0; k < stage_count; ++k) {
        if ((FZSTEM[k] & ~FZINST[k] & demanded_phases) != 0) {
            extra_demanded |= bit(k);
        }
    }
    uint32_t request = (r.move_when_demanded[1] & (demanded_stages | extra_demanded)) | r.move_now[1];
    request &= stages;
    m[PAIR_REQUEST].stages |= request;
    if ((r.hold_all & sbit) != 0) {
        m[PAIR_REQUEST].stages |= demanded_stages & stages;
        m[PAIR_REQUEST].phases |= demanded_phases & phases;
        m[PAIR_HOLD].phases |= (pr.extension_held_phases | r.held[0]) & phases;
    } else if ((r.va_like & sbit) != 0) {
        va_mode_entry();
        const mode_mask_pair* va = mode_masks[MODE_VA];
        for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
            m[n].phases = (m[n].phases & ~phases) | (va[n].phases & phases);
            m[n].stages = (m[n].stages & ~stages) | (va[n].stages & stages);
        }
    } else {
        const uint8_t row = stream_stage_at_row[s];
        if (row < 32 && (request & bit(row)) != 0) {
            m[PAIR_HOLD].phases |= at_row;
        }
    }
    return MODE_CLF;
}
