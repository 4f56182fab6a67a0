/*
 * Runs the timetable: its entries request or cancel plans and set the 32-bit word of switches in
 * CURSWS. timetable_day_and_triggers applies entries as their second arrives, while
 * timetable_recalculate works out, after a start, a clock jump or a request, what the past week's
 * entries would have left in force. Both leave the switch word for timetable_switch_step, which
 * compares it with what was last applied and calls switch_function_apply for each difference.
 * timetable_init must come first, as it finds the switch groups and asks for the first
 * recalculation.
 */
#include "ConApp/Traffic/timetable.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"

timetable_ram_T timetable_ram{};

namespace {

constexpr uint8_t EV_CANCEL_PLAN = 0;
constexpr uint8_t EV_REQUEST_PLAN = 1;
constexpr uint8_t EV_SET_EVENT = 2;
constexpr uint8_t EV_SWITCH_ON = 3;
constexpr uint8_t EV_SWITCH_OFF = 4;
constexpr uint8_t NO_PLAN = 255;
constexpr int PLAN_COUNT = 16;
constexpr int DAY_MASKS = 16;
constexpr int SPECIAL_DAYS = 64;
constexpr int SPECIAL_PERIODS = 32;
constexpr int DAYS_LOOKED_BACK = 7;
constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr uint8_t EVERY_YEAR = 255;
// The stage word follows directly after the 4-byte word at FR_MTC_DELETED.
constexpr int FR_MTC_DELETED_STAGES = FR_MTC_DELETED + 4;

// Byte 0 of an entry is its day code, bytes 1 to 3 hour, minute and second, byte 4 the entry type
// and byte 5 the plan, event or switch number.
const uint8_t* entry(int n) {
    return MTCTSS + n * TIMETABLE_ENTRY_SIZE;
}

// Must pass before an entry is used: later code indexes EVTSTS and per_switch and shifts by byte 5
// without a check. A cancel entry passes with any byte 5.
bool entry_valid(const uint8_t* e) {
    if (e[1] > 23 || e[2] > 59 || e[3] > 59) {
        return false;
    }
    switch (e[4]) {
        case EV_CANCEL_PLAN:
            return true;
        case EV_REQUEST_PLAN:
            return e[5] < PLAN_COUNT;
        case EV_SET_EVENT:
        case EV_SWITCH_ON:
        case EV_SWITCH_OFF:
            return e[5] < SWITCH_COUNT;
        default:
            return false;
    }
}

int32_t entry_seconds(const uint8_t* e) {
    return e[1] * 3600 + e[2] * 60 + e[3];
}

// Two-digit years: 70 and above are 19xx.
int full_year(int yy) {
    return yy >= 70 ? 1900 + yy : 2000 + yy;
}

// Enough for the years full_year gives from two digits, 1970 to 2069, since 2000 was a leap year.
bool leap(int year) {
    return year % 4 == 0;
}

int month_length(int month, int year) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month out of range counts as 31 days instead of reading outside the table.
    if (month < 1 || month > 12) {
        return 31;
    }
    return month == 2 && leap(year) ? 29 : lengths[month - 1];
}

// Days since 1 January 1970 of a date (two-digit year), leap years every fourth year.
int32_t day_number(int day, int month, int yy) {
    // 1 March 1972 gives 730 days for two years, 31 for January and 29 for February, so 790.
    const int year = full_year(yy);
    int32_t days = 0;
    for (int y = 1970; y < year; ++y) {
        days += leap(y) ? 366 : 365;
    }
    for (int m = 1; m < month && m <= 12; ++m) {
        days += month_length(m, year);
    }
    return days + day - 1;
}

struct date_T {
    uint8_t day, month, year, weekday;
};

// Steps the weekday along with the date, wrapping 0 to 6. From 1 January of year 0 it goes to 31
// December of year 99, that is from 2000 to 1999.
date_T previous_day(date_T d) {
    d.weekday = static_cast<uint8_t>(d.weekday == 0 ? 6 : d.weekday - 1);
    if (d.day > 1) {
        d.day = static_cast<uint8_t>(d.day - 1);
        return d;
    }
    if (d.month > 1) {
        d.month = static_cast<uint8_t>(d.month - 1);
    } else {
        d.month = 12;
        d.year = static_cast<uint8_t>(d.year == 0 ? 99 : d.year - 1);
    }
    d.day = static_cast<uint8_t>(month_length(d.month, full_year(d.year)));
    return d;
}

timetable_day_T day_record(const date_T& d) {
    timetable_day_T r{d.weekday, d.weekday, 0, 0};
    // A special day takes four bytes: day, month, year and day type. The first match wins, so an
    // earlier row takes precedence over a later one for the same date.
    for (int k = 0; k < SPECIAL_DAYS; ++k) {
        const uint8_t* s = special_days + 4 * k;
        if (s[0] == d.day && s[1] == d.month && (s[2] == d.year || s[2] == EVERY_YEAR)) {
            r.day_type = s[3];
            r.special_day = 1;
            break;
        }
    }
    const int32_t today = day_number(d.day, d.month, d.year);
    for (int k = 0; k < SPECIAL_PERIODS; ++k) {
        const uint8_t* p = special_periods + 6 * k;
        // A period takes six bytes, the first and the last date, and both days belong to it. A
        // zero day at either end marks an unused row.
        if (p[0] == 0 || p[3] == 0) {
            continue;
        }
        if (today >= day_number(p[0], p[1], p[2]) && today <= day_number(p[3], p[4], p[5])) {
            r.special_period = 1;
            break;
        }
    }
    return r;
}

date_T clock_date() {
    const controller_clock_T& c = controller_clock;
    return date_T{c.day, c.month, c.year, c.weekday};
}

int32_t clock_seconds_of_day() {
    const controller_clock_T& c = controller_clock;
    return c.hour * 3600 + c.minute * 60 + c.second;
}

bool one_bit(uint32_t mask) {
    // Subtracting one and masking removes the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8, so
    // 12 has more than one.
    return mask != 0 && (mask & (mask - 1)) == 0;
}

void set_switches(uint32_t value) {
    std::memcpy(CURSWS, &value, sizeof value);
}

// A type-3 or type-4 entry: the switch alone, or the whole of its group.
void switch_entry(uint8_t type, uint8_t sw) {
    // At most one switch of a group is on. With switches 0 to 2 as the group and 0 on, turning on
    // 2 gives 0b100; turning off any member clears the whole group.
    timetable_ram_T& r = timetable_ram;
    const uint32_t bit = 1u << sw;
    uint32_t group = 0;
    if ((r.type0_group & bit) != 0) {
        group = r.type0_group;
    } else if ((r.type12_group & bit) != 0) {
        group = r.type12_group;
    }
    uint32_t s = current_switches();
    if (type == EV_SWITCH_ON) {
        s = (s & ~group) | bit;
    } else {
        s &= ~(group | bit);
    }
    set_switches(s);
}

// The union of the event sets: switches found in it are replaced by a new event, and the others
// keep their state.
uint32_t all_event_switches() {
    uint32_t all = 0;
    for (uint32_t set : EVTSTS) {
        all |= set;
    }
    return all;
}

// Applies one entry as its trigger does; a plan request records start as its start time.
void apply_entry(const uint8_t* e, int64_t start) {
    timetable_ram_T& r = timetable_ram;
    switch (e[4]) {
        case EV_CANCEL_PLAN:
            REQPLN = NO_PLAN;
            r.plan_requested = 0;
            clf_request_again();
            break;
        case EV_REQUEST_PLAN:
            REQPLN = e[5];
            r.plan_requested = 1;
            // A negative start time is stored but marked as not valid.
            r.start_time_valid = start >= 0 ? 1 : 0;
            r.start_time = start;
            clf_request_again();
            break;
        case EV_SET_EVENT:
            set_switches((current_switches() & ~all_event_switches()) | EVTSTS[e[5]]);
            break;
        // Switch on and switch off; entry_valid has let no other type through.
        default:
            switch_entry(e[4], e[5]);
            break;
    }
}

int64_t today_start_seconds() {
    std::tm record{};
    clock_to_tm(&record);
    record.tm_hour = 0;
    record.tm_min = 0;
    record.tm_sec = 0;
    return platform_make_time(&record);
}

void update_day_record() {
    timetable_ram_T& r = timetable_ram;
    const controller_clock_T& c = controller_clock;
    // The searches through special days and periods are repeated just when the date or weekday
    // changes. The day 255 set by timetable_init makes the first call do them.
    if (c.day == r.today_day && c.month == r.today_month && c.year == r.today_year &&
        c.weekday == r.today_weekday) {
        return;
    }
    r.today_day = c.day;
    r.today_month = c.month;
    r.today_year = c.year;
    r.today_weekday = c.weekday;
    r.today = day_record(clock_date());
}

}  // namespace

uint32_t current_switches() {
    uint32_t value = 0;
    std::memcpy(&value, CURSWS, sizeof value);
    return value;
}

bool day_code_matches(uint8_t a, const timetable_day_T& d) {
    // The hundreds say when a code holds and c is the day mask it selects: 5 applies outside
    // special periods, 105 inside them and 205 in both, each with mask 5.
    int c = a < 200 ? a : a - 200;
    if (c > 99) {
        c -= 100;
    }
    if (d.special_period != 0) {
        if (a < 100) {
            return false;
        }
    } else if (a >= 100 && a < 200) {
        // Codes 16 to 99 name a special day's type directly, so they need a special day of just
        // that type.
        return false;
    } else if (a >= 16 && a < 100 && !(d.special_day != 0 && a == d.day_type)) {
        return false;
    }
    if (d.special_day != 0) {
        const uint8_t b = d.day_type;
        // A special day whose type has a mask with a single weekday is treated as that weekday, so
        // entries whose mask includes it apply. With any other type the whole code, hundreds
        // included, must equal the type.
        if (b > 15 || !one_bit(DYMSKS[b] & 0x7F)) {
            return a == b;
        }
        return c < DAY_MASKS && (DYMSKS[c] & DYMSKS[b] & 0x7F) != 0;
    }
    // On an ordinary day bit 0 to 6 of the mask is tested for the weekday; a weekday above 6
    // matches nothing.
    return c < DAY_MASKS && d.weekday < 7 && ((DYMSKS[c] >> d.weekday) & 1) != 0;
}

void timetable_init() {
    timetable_ram_T& r = timetable_ram;
    r = timetable_ram_T{};
    r.today_day = 255;
    // Switches of function type 0 form one group and those of type 12 another; switch_entry and
    // the recalculation keep each to one switch on.
    for (int s = 0; s < SWITCH_COUNT; ++s) {
        if (SWCHDF[s] == 0) {
            r.type0_group |= 1u << s;
        } else if (SWCHDF[s] == 12) {
            r.type12_group |= 1u << s;
        }
    }
    r.applied = 0xFFFFFFFFu;
    // No clock second equals 255, so the first step after a start looks for triggers.
    r.last_triggered_second = 255;
    r.recalculate = 1;
}

void timetable_request_recalculation() {
    timetable_ram.recalculate = 1;
}

void timetable_day_and_triggers() {
    timetable_ram_T& r = timetable_ram;
    // Refreshed before matching, so entries at 00:00:00 are tested against the new day.
    update_day_record();
    const controller_clock_T& c = controller_clock;
    // Each clock second once: the step runs five times in it.
    if (c.second == r.last_triggered_second) {
        return;
    }
    r.last_triggered_second = c.second;
    const int64_t midnight = today_start_seconds();
    // An entry triggers when the step sees its exact second. Entries for the same second apply in
    // table order, so the last of them has the final word.
    for (int n = 0; n < TIMETABLE_ENTRIES; ++n) {
        const uint8_t* e = entry(n);
        if (!entry_valid(e) || e[1] != c.hour || e[2] != c.minute || e[3] != c.second ||
            !day_code_matches(e[0], r.today)) {
            continue;
        }
        log_info(CtlrCLF, "TTB %d:%d %02d:%02d:%02d %d %d triggered", n, e[0], e[1], e[2], e[3], e[4], e[5]);
        apply_entry(e, midnight + entry_seconds(e));
    }
}

void timetable_recalculate_request_step() {
    // Each flag is cleared as it is taken, so one request causes one recalculation.
    if (executive_ram.rtc_jump_flag != 0) {
        executive_ram.rtc_jump_flag = 0;
        timetable_ram.recalculate = 1;
    }
    if (flag_record[FR_RECALCULATE_REQUEST] != 0) {
        flag_record[FR_RECALCULATE_REQUEST] = 0;
        timetable_ram.recalculate = 1;
    }
}

void timetable_recalculate() {
    timetable_ram_T& r = timetable_ram;
    if (r.recalculate == 0) {
        return;
    }
    r.recalculate = 0;
    update_day_record();

    // Today and the seven days before it, eight in all: a weekly entry due later today last
    // applied on the same weekday a week ago.
    timetable_day_T days[DAYS_LOOKED_BACK + 1];
    date_T d = clock_date();
    for (int k = 0; k <= DAYS_LOOKED_BACK; ++k) {
        days[k] = day_record(d);
        d = previous_day(d);
    }
    const int32_t now = clock_seconds_of_day();

    // Recency of an entry: the later its day and time, the larger; -1 for none.
    struct latest_T {
        int entry = -1;
        int64_t recency = -1;
        int back = 0;
    };
    latest_T plan, event, group0, group12, per_switch[SWITCH_COUNT];
    auto keep = [](latest_T& l, int n, int64_t recency, int back) {
        // With equal recency the later table entry wins, as it would when triggered in table
        // order.
        if (recency >= l.recency) {
            l = latest_T{n, recency, back};
        }
    };
    for (int n = 0; n < TIMETABLE_ENTRIES; ++n) {
        const uint8_t* e = entry(n);
        if (!entry_valid(e)) {
            continue;
        }
        const int32_t t = entry_seconds(e);
        for (int back = 0; back <= DAYS_LOOKED_BACK; ++back) {
            // Today counts just up to the present time; earlier days count in full.
            if ((back == 0 && t > now) || !day_code_matches(e[0], days[back])) {
                continue;
            }
            // Seconds since midnight seven days ago: today at 08:00:00 gives 604800 + 28800 =
            // 633600, and yesterday at 23:00:00 gives 601200, so today's is later.
            const int64_t recency = static_cast<int64_t>(DAYS_LOOKED_BACK - back) * SECONDS_PER_DAY + t;
            // Worked out before the type is known, so the number is masked to keep the shift in
            // range for a cancel entry's unchecked byte 5.
            const uint32_t bit = 1u << (e[5] & 31);
            switch (e[4]) {
                case EV_CANCEL_PLAN:
                case EV_REQUEST_PLAN:
                    keep(plan, n, recency, back);
                    break;
                case EV_SET_EVENT:
                    keep(event, n, recency, back);
                    break;
                default:
                    keep(per_switch[e[5]], n, recency, back);
                    if ((r.type0_group & bit) != 0) {
                        keep(group0, n, recency, back);
                    } else if ((r.type12_group & bit) != 0) {
                        keep(group12, n, recency, back);
                    }
                    break;
            }
            break;  // the most recent day on which the entry applies
        }
    }

    // When no plan entry applied in the whole span, the current plan request stays. Otherwise its
    // start time goes back to the day on which it applied.
    if (plan.entry >= 0) {
        const uint8_t* e = entry(plan.entry);
        const int64_t start =
            today_start_seconds() - static_cast<int64_t>(plan.back) * SECONDS_PER_DAY + entry_seconds(e);
        apply_entry(e, start);
    }
    // The latest event gives the starting word, or 0 if there is none. Switch entries later than
    // the event are then laid over it; one from the same second gives way to it.
    uint32_t s = event.entry >= 0 ? EVTSTS[entry(event.entry)[5]] : 0;
    for (int k = 0; k < SWITCH_COUNT; ++k) {
        const latest_T& l = per_switch[k];
        if (l.entry < 0 || (event.entry >= 0 && l.recency <= event.recency)) {
            continue;
        }
        if (entry(l.entry)[4] == EV_SWITCH_ON) {
            s |= 1u << k;
        } else {
            s &= ~(1u << k);
        }
    }
    // Runs after the single switches, because it replaces what they set for group members: the
    // whole group is cleared and just the switch of its latest entry may come back on.
    for (const latest_T* g : {&group0, &group12}) {
        if (g->entry < 0 || (event.entry >= 0 && g->recency <= event.recency)) {
            continue;
        }
        const uint8_t* e = entry(g->entry);
        const uint32_t group = g == &group0 ? r.type0_group : r.type12_group;
        s &= ~group;
        if (e[4] == EV_SWITCH_ON) {
            s |= 1u << e[5];
        }
    }
    set_switches(s);
    // The complement makes each switch that isn't forced off look changed, so the next
    // timetable_switch_step applies it again even where its state is the same.
    r.applied = ~s;
}

void timetable_switch_step() {
    timetable_ram_T& r = timetable_ram;
    // Under handover r.applied stays as it was, so differences that build up meanwhile are applied
    // once control returns.
    if (handover_ram.controlled != 0) {
        return;
    }
    // Forcing off hides a switch from its function but leaves CURSWS alone, so it comes back when
    // the force is lifted.
    const uint32_t applied = ~r.forced_off & current_switches();
    const uint32_t changed = applied ^ r.applied;
    for (int k = 0; k < SWITCH_COUNT; ++k) {
        const uint32_t bit = 1u << k;
        if ((changed & bit) != 0) {
            // The parameter holds the value in its low half and the position in its high half:
            // 0x00120008 is value 8 at position 18.
            switch_function_apply(SWCHDF[k], static_cast<uint16_t>(SWCHPR[k] & 0xFFFF),
                                  static_cast<uint16_t>(SWCHPR[k] >> 16), (applied & bit) != 0);
        }
    }
    r.applied = applied;
}

void switch_function_apply(uint8_t type, uint16_t value, uint16_t position, bool active) {
    auto flag_bit = [&](bool set) {
        // The position comes from the configuration, so one past the record is ignored.
        if (position >= FLAG_RECORD_SIZE) {
            return;
        }
        const auto mask = static_cast<uint8_t>(value);
        if (set) {
            flag_record[position] |= mask;
        } else {
            flag_record[position] &= static_cast<uint8_t>(~mask);
        }
    };
    auto deleted = [&](int offset) {
        // Here the two halves form one 32-bit mask again, with position as its upper 16 bits, and
        // its bits are set or cleared together.
        const uint32_t v = static_cast<uint32_t>(position) * 65536u + value;
        const uint32_t w = fr_word(offset);
        fr_set_word(offset, active ? (w | v) : (w & ~v));
    };
    switch (type) {
        case 0:
        case 1:
        case 5:
        case 7:
        case 9:
        case 12:
            flag_bit(active);
            break;
        // These two types work inverted: an active switch clears the flag bit and an inactive one
        // sets it.
        case 4:
        case 8:
            flag_bit(!active);
            break;
        case 6:
            deleted(FR_MTC_DELETED_STAGES);
            break;
        case 10:
            deleted(FR_MTC_DELETED);
            break;
        case 2:
            // The input lines of port `position` in the value's bits read active.
            if (position < IO_PORT_COUNT) {
                port_force_on[position] = static_cast<uint8_t>(active ? port_force_on[position] | value
                                                                      : port_force_on[position] & ~value);
            }
            break;
        case 3:
            // Those lines read inactive.
            if (position < IO_PORT_COUNT) {
                port_enable[position] = static_cast<uint8_t>(active ? port_enable[position] & ~value
                                                                    : port_enable[position] | value);
            }
            break;
        // Switching off writes 0 whatever the value, so it also ends a request that another type
        // 11 switch made.
        case 11:
            primary_reply_ram.audible_quiet_request = active ? static_cast<uint8_t>(value) : 0;
            break;
        default:
            // Types 13 and above do nothing.
            break;
    }
}
