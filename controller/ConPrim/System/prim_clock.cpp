/*
 * Keeps two clocks, the seconds count TPT and a calendar, each advanced either by the RTC's second
 * counter or by counted mains cycles. subsecond_tick_prim moves the RTC counter, one_sec_isr_prim
 * acts once that counter has changed, and MSIR counts mains cycles; the shared flag mains_sync
 * decides which path may advance a clock that asks for mains. Each acting second stores the time
 * in one of two backup slots, from which clock_init_prim restores it, adding the seconds the RTC
 * counted since. BKP_presence_test must run before clock_init_prim, which relies on its latched
 * result.
 */
#include "ConPrim/System/prim_clock.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_watchdogs.h"

uint32_t TPT{};
// The RTC counter and the backup registers are battery-backed: init_prim leaves them alone.
uint32_t rtc_seconds_counter{};
uint8_t clock_cts_code = CLOCK_SOURCE_CRYSTAL;
uint8_t clock_calendar_code = CLOCK_SOURCE_CRYSTAL;
uint8_t clock_mains_present = 0;
prim_clock_report_T prim_clock_report{};

namespace {

constexpr int STEPS_PER_SECOND = 50;         // 20 ms steps
constexpr uint32_t DEFAULT_TPT = 946684800;  // 2000-01-01 00:00:00
// The same instant as DEFAULT_TPT, so both clocks start together; weekday 6 is a Saturday, with
// Sunday as 0.
constexpr clock_calendar_T DEFAULT_CALENDAR = {0, 0, 0, 1, 1, 0, 6};
constexpr uint8_t DEFAULT_MAINS_FREQUENCY = 5;
constexpr uint32_t SECONDS_PER_DAY = 86400;
constexpr uint32_t DEFAULT_SUP_TIME_LIMIT = 30 * SECONDS_PER_DAY;
constexpr uint32_t RECENT_RESTART_SECONDS = 60;

// The time of day for the clock's trace lines: TPT as calendar text, or the fixed text while the
// clock has not been set (no time is known).
void time_text(char out[32]) {
    if (prim_clock_report.clock_set == 0) {
        std::snprintf(out, 32, "%s", LAMSEQ_TIMESTAMP_NA);
    } else {
        log_time_text(TPT, out);
    }
}
constexpr int STORE_ATTEMPTS = 3;
constexpr int ISR_CALL_LOGGING_RTC = 3;
// Bits of DBG byte 13 (the primary's copy of item 245) that switch on the clock's trace lines.
constexpr uint16_t ITEM_DBG = 245;
constexpr uint8_t DEBUG_BYTE = 13;
constexpr uint8_t DEBUG_BACKUP_STORE = 0x01;
constexpr uint8_t DEBUG_MSIR = 0x02;
constexpr uint8_t DEBUG_RTC_ISR = 0x04;
constexpr uint8_t DEBUG_RTC_STEP = 0x08;

uint16_t bkp_registers[BKP_REGISTER_COUNT];

clock_calendar_T calendar = DEFAULT_CALENDAR;
// Counts 20 ms steps within the RTC's second, while mains_subsecond counts mains cycles, 50 or 60
// to a second. The two run independently and meet only when the crystal takes over from the mains.
uint8_t subsecond = 0;
uint8_t mains_subsecond = 0;
uint8_t mains_frequency_code = DEFAULT_MAINS_FREQUENCY;
// Latched by BKP_presence_test, so clearing the presence registers afterwards does not change
// which way clock_init_prim goes.
bool backup_present_at_start = false;

// Mains synchronisation.
bool mains_sync = false;
// The value of mains_sync when MSIR last ended; comparing the two lets MSIR notice the step at
// which synchronisation was lost.
bool prev_mains_sync = false;
uint8_t last_cts_mode = CLOCK_SOURCE_CRYSTAL;  // the codes masked with 5, as MSIR last saw them
uint8_t last_calendar_mode = CLOCK_SOURCE_CRYSTAL;
// Set once the crystal has taken over the broken second and cleared when mains sync returns, so
// the takeover runs once for each loss.
bool forced_to_crystal = false;
// Losing mains sync hands the second in progress to the crystal: the 20 ms steps that pass until
// the next RTC second are counted so that second is neither lost nor counted twice.
bool sync_loss_pending = false;
uint16_t pending_compensation = 0;

// The 1 s step.
uint32_t isr_last_rtc = 0;
// Stops counting at ISR_CALL_LOGGING_RTC, which makes the calendar trace appear once after a
// start, at the third second.
uint8_t isr_acting_calls = 0;
uint8_t isr_last_cts_code = CLOCK_SOURCE_CRYSTAL;
uint8_t isr_last_calendar_code = CLOCK_SOURCE_CRYSTAL;
uint8_t isr_last_mains_present = 0;

// The mains frequency check.
uint16_t frequency_check_calls = 0;
uint32_t frequency_check_last_rtc = 0;

bool debug_on(uint8_t bit) {
    return (prim_item_byte(ITEM_DBG, DEBUG_BYTE) & bit) != 0;
}

const char* source_name(uint8_t code) {
    switch (code) {
        case CLOCK_SOURCE_AUTO:
            return "[Auto]";
        case CLOCK_SOURCE_MAINS:
            return "[Mains]";
        case CLOCK_SOURCE_CRYSTAL:
            return "[Crystal]";
        default:
            return "[???]";
    }
}

// A code takes the mains path when it asks for mains and not for the crystal; every other code
// (crystal, automatic, unknown) takes the RTC path, so exactly one path advances each clock.
bool wants_mains(uint8_t code) {
    return (code & CLOCK_SOURCE_MAINS) != 0 && (code & CLOCK_SOURCE_CRYSTAL) == 0;
}

// A clock that asks for mains still runs from the RTC until mains_sync is set, so it does not
// stand still while the mains is away.
bool follows_mains(uint8_t code) {
    return wants_mains(code) && mains_sync;
}

// The code is the frequency in tens of hertz: 5 gives 50 cycles to a second, 6 gives 60.
uint32_t mains_steps_per_second() {
    return static_cast<uint32_t>(mains_frequency_code) * 10;
}

// The year has two digits and means 2000 to 2099, where each year divisible by 4 is a leap year,
// 2000 included. A month out of range counts as 31 days, which keeps the table index in bounds.
uint8_t month_length(uint8_t month, uint8_t year) {
    static const uint8_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 31;
    }
    if (month == 2 && year % 4 == 0) {
        return 29;
    }
    return lengths[month - 1];
}

// The longest time since the last stored record after which the clock still counts as set. The
// stored bytes are days, hours and minutes: 1, 6, 30 gives 86400 + 21600 + 1800 = 109800 s. All
// zero selects the default of 30 days.
uint32_t sup_time_limit() {
    uint8_t sup[3];
    BKP_load_sup_time(sup);
    const uint32_t limit = sup[0] * SECONDS_PER_DAY + sup[1] * 3600u + sup[2] * 60u;
    return limit == 0 ? DEFAULT_SUP_TIME_LIMIT : limit;
}

// The low half goes into the first register and the high half into the next, the order read_u32
// expects: 0x12345678 is stored as 0x5678, then 0x1234.
void write_u32(int reg, uint32_t value) {
    BKP_write_reg(reg, static_cast<uint16_t>(value & 0xFFFF));
    BKP_write_reg(reg + 1, static_cast<uint16_t>(value >> 16));
}

uint32_t read_u32(int reg) {
    return BKP_read_reg(reg) | (static_cast<uint32_t>(BKP_read_reg(reg + 1)) << 16);
}

// A slot takes eight registers, and BKP_load_nv_time must unpack the same layout. Bit 15 of the
// third register carries clock_set above the seven weekday bits: day 1, weekday 6 and a set clock
// give 0x8601.
void write_slot(int base, const clock_time_record_T& r) {
    write_u32(base + 0, r.tpt);
    BKP_write_reg(base + 2, static_cast<uint16_t>(r.calendar.day | ((r.calendar.weekday & 0x7F) << 8) |
                                                  (r.clock_set != 0 ? 0x8000 : 0)));
    BKP_write_reg(base + 3, static_cast<uint16_t>(r.calendar.month | (r.calendar.year << 8)));
    BKP_write_reg(base + 4, static_cast<uint16_t>(r.calendar.hour | (r.calendar.minute << 8)));
    BKP_write_reg(base + 5, static_cast<uint16_t>(r.calendar.second | (r.subsecond << 8)));
    write_u32(base + 6, r.rtc_counter);
}

clock_time_record_T current_record() {
    return {TPT, calendar, rtc_seconds_counter, subsecond, prim_clock_report.clock_set};
}

// Leaves the RTC counter and the stored record untouched; only the running time and its set mark
// change.
void start_from_default_time() {
    TPT = DEFAULT_TPT;
    calendar = DEFAULT_CALENDAR;
    subsecond = 0;
    prim_clock_report.clock_set = 0;
}

// Adds whole seconds to TPT and the calendar, each when its source code lets the RTC drive it.
void add_rtc_seconds(uint32_t seconds, bool to_tpt, bool to_calendar) {
    if (to_tpt) {
        TPT += seconds;
    }
    if (to_calendar) {
        clock_calendar_add_seconds(&calendar, seconds);
    }
}

}  // namespace

// Prepares the backup record and the RTC counter for the next clock_init_prim; the running TPT and
// calendar do not change here. The record bytes are weekday, hour, minute, second, day, month and
// two-digit year, as clock_record_from_seconds writes them.
void clock_set_from_pc(const uint8_t record[7]) {
    clock_time_record_T r{DEFAULT_TPT, DEFAULT_CALENDAR, 0, 0, 0};
    // Of the loaded record only the subsecond survives, since the other fields are overwritten
    // below; with no valid slot it stays 0.
    BKP_load_nv_time(&r);
    // The PC counts Saturday 0 .. Friday 6; the clock counts Sunday 0 .. Saturday 6.
    const uint8_t pc_weekday = record[0] >= 7 ? 0 : record[0];
    // Saturday 0 becomes 6 and the other days move down by one, so Monday goes from 2 to 1. A
    // weekday of 7 or more was already turned into Saturday.
    r.calendar = {
        0, 0, 0, record[4], record[5], record[6], static_cast<uint8_t>(pc_weekday == 0 ? 6 : pc_weekday - 1)};

    std::tm local{};
    // Starts from the present PC time so that the fields not overwritten below, the
    // daylight-saving flag among them, hold usable values for the conversion.
    prim_local_time(prim_time(), &local);
    local.tm_hour = record[1];
    local.tm_min = record[2];
    local.tm_sec = record[3];
    local.tm_mday = record[4];
    local.tm_mon = record[5] - 1;
    local.tm_year = record[6] + 100;
    const int64_t t = prim_make_time(&local);
    log_info(CtlrClockSynch, "Clock simulation set to %02d:%02d:%02d %d/%d/%d (DST=%d) from PC time",
             record[1], record[2], record[3], record[4], record[5], record[6] + 2000, local.tm_isdst);

    // The record holds the start of the day; the next start-up advances it by the RTC's seconds
    // since then, which brings the calendar to the time of day.
    const uint32_t since_midnight = record[1] * 3600u + record[2] * 60u + record[3];
    // For 13:45:10 the seconds since midnight are 49510. The RTC counter is set that far ahead of
    // the record's, so the start-up finds 49510 s elapsed and adds them to both TPT and the
    // calendar.
    const uint32_t day_start = static_cast<uint32_t>(t) - since_midnight;
    r.tpt = day_start;
    r.rtc_counter = day_start;
    // The controller's clock follows the PC clock: a time handed over from the PC counts as set.
    r.clock_set = 1;
    BKP_store_nv_time(r);
    rtc_seconds_counter = static_cast<uint32_t>(t);
}

// Restores the time from the backup slot and resets the synchronisation state. Both sources go
// back to crystal, so the mains path stays idle until a source code is set again. The report is
// cleared before the branches below raise its flags.
void clock_init_prim() {
    subsecond = 0;
    mains_subsecond = 0;
    mains_sync = false;
    prev_mains_sync = false;
    forced_to_crystal = false;
    sync_loss_pending = false;
    pending_compensation = 0;
    clock_cts_code = CLOCK_SOURCE_CRYSTAL;
    clock_calendar_code = CLOCK_SOURCE_CRYSTAL;
    last_cts_mode = CLOCK_SOURCE_CRYSTAL;
    last_calendar_mode = CLOCK_SOURCE_CRYSTAL;
    isr_last_cts_code = CLOCK_SOURCE_CRYSTAL;
    isr_last_calendar_code = CLOCK_SOURCE_CRYSTAL;
    // Taking over the present state means that mains already there at the start does not count as
    // newly appeared; the crystal modes set above let the first synchronisation happen instead.
    isr_last_mains_present = clock_mains_present;
    isr_acting_calls = 0;
    isr_last_rtc = rtc_seconds_counter;
    frequency_check_calls = 0;
    frequency_check_last_rtc = rtc_seconds_counter;
    prim_clock_report = {};
    mains_frequency_code = BKP_load_mains_frequency();

    clock_time_record_T r{};
    // Empty presence registers raise data_lost, whereas a missing valid slot starts from the
    // default time without that flag.
    if (!backup_present_at_start) {
        prim_diag('N', "RTC time not available");
        prim_clock_report.data_lost = 1;
        start_from_default_time();
    } else if (!BKP_load_nv_time(&r)) {
        start_from_default_time();
    } else {
        // Unsigned subtraction gives the seconds counted since the record was written, also across
        // a wrap of the counter: from 0xFFFFFFFE to 3 is 5.
        const uint32_t elapsed = rtc_seconds_counter - r.rtc_counter;
        uint8_t set_mark = 0;
        // Past the limit the time is still carried forward, but it no longer counts as set,
        // neither in the report nor in the record stored below.
        if (elapsed >= sup_time_limit()) {
            r.clock_set = 0;
        } else {
            set_mark = r.clock_set;
        }
        r.tpt += elapsed;
        clock_calendar_add_seconds(&r.calendar, elapsed);
        // The record must take the present counter together with the advanced time; with the old
        // counter, the next second would add the same elapsed seconds again.
        r.rtc_counter = rtc_seconds_counter;
        BKP_store_nv_time(r);
        TPT = r.tpt;
        clock_set_calendar(r.calendar);
        // A restored step of 50 or more lies outside a second and falls back to 0.
        subsecond = r.subsecond < STEPS_PER_SECOND ? r.subsecond : 0;
        prim_clock_report.clock_set = set_mark;
        if (elapsed < RECENT_RESTART_SECONDS) {
            prim_clock_report.restarted_within_minute = 1;
        }
    }
    prim_clock_report.initialised = 1;
}

// Called every 20 ms step. The 50th step moves the RTC counter on by one, which is what
// one_sec_isr_prim looks for. While a mains loss is pending the same steps also measure the rest
// of the broken second, stopping at the 16-bit limit rather than wrapping to 0.
void subsecond_tick_prim() {
    subsecond = static_cast<uint8_t>(subsecond + 1);
    if (subsecond >= STEPS_PER_SECOND) {
        subsecond = static_cast<uint8_t>(subsecond - STEPS_PER_SECOND);
        rtc_seconds_counter += 1;
    }
    if (sync_loss_pending && pending_compensation < UINT16_MAX) {
        pending_compensation = static_cast<uint16_t>(pending_compensation + 1);
    }
}

namespace {

// The work of the second interrupt when a new second has begun. Out of line: the interrupt is
// looked at every 20 ms step and acts once a second, and its test alone then needs no saved
// registers.
[[gnu::noinline]] void one_second_passed() {
    const uint32_t previous_rtc = isr_last_rtc;
    isr_last_rtc = rtc_seconds_counter;
    const bool tpt_by_rtc = !follows_mains(clock_cts_code);
    const bool calendar_by_rtc = !follows_mains(clock_calendar_code);

    // At 50 Hz, 30 mains cycles plus 25 steps are capped at 50: one second is added and the count
    // returns to 0. With 30 plus 10 the count stays at 40 and no second is added now. Either way
    // the normal step from the stored record is skipped for this second.
    if (sync_loss_pending && !forced_to_crystal) {
        // The crystal takes over the second that the mains had begun.
        mains_subsecond = static_cast<uint8_t>(
            std::min<uint32_t>(mains_subsecond + pending_compensation, mains_steps_per_second()));
        sync_loss_pending = false;
        pending_compensation = 0;
        forced_to_crystal = true;
        prim_diag('W', "1 SEC ISR : Just forced to crystal sync");
        if (mains_subsecond >= mains_steps_per_second()) {
            mains_subsecond = static_cast<uint8_t>(mains_subsecond - mains_steps_per_second());
            add_rtc_seconds(1, tpt_by_rtc, calendar_by_rtc);
            if (tpt_by_rtc && debug_on(DEBUG_RTC_ISR)) {
                char now[32];
                time_text(now);
                prim_diag('I', "%s %ld.XX: RTC-ISR inc TPT [CTS:%d, ALLOWS MAINS=%d, SUBSEC=%d]", now,
                          static_cast<long>(TPT), clock_cts_code, mains_sync ? 1 : 0, subsecond);
            }
        }
    } else if (tpt_by_rtc || calendar_by_rtc) {
        // The step is taken from the stored record's counter, not assumed to be 1, so seconds
        // passed over between two calls are caught up. Without a valid slot nothing is added, and
        // the store below provides the base for the next second.
        clock_time_record_T last{};
        if (BKP_load_nv_time(&last)) {
            const uint32_t step = rtc_seconds_counter - last.rtc_counter;
            add_rtc_seconds(step, tpt_by_rtc, calendar_by_rtc);
            if (debug_on(DEBUG_RTC_STEP)) {
                prim_diag('I', "RTC now %08lX; prev was %08lX; incr by %08lX",
                          static_cast<unsigned long>(rtc_seconds_counter),
                          static_cast<unsigned long>(previous_rtc), static_cast<unsigned long>(step));
            }
        }
    }

    // Stored also while the mains drives both clocks. The record's counter then keeps up with the
    // RTC, so a later return to the RTC does not add again the seconds the mains has counted.
    BKP_store_nv_time(current_record());

    if (isr_acting_calls < ISR_CALL_LOGGING_RTC) {
        isr_acting_calls = static_cast<uint8_t>(isr_acting_calls + 1);
        if (isr_acting_calls == ISR_CALL_LOGGING_RTC) {
            prim_diag('I', "I2C RTC = %02d/%02d/%02d %02d:%02d:%02d (GMT+0)", calendar.day, calendar.month,
                      calendar.year, calendar.hour, calendar.minute, calendar.second);
        }
    }

    // The only place where mains_sync is raised. Besides a clock that wants mains and mains being
    // present, it takes a trigger: the mains appeared since the last acting second, or a source
    // was still crystal when MSIR last looked.
    const bool mains_wanted = wants_mains(clock_cts_code) || wants_mains(clock_calendar_code);
    const bool mains_appeared = clock_mains_present != 0 && isr_last_mains_present == 0;
    const bool last_was_crystal =
        (last_cts_mode & CLOCK_SOURCE_CRYSTAL) != 0 || (last_calendar_mode & CLOCK_SOURCE_CRYSTAL) != 0;
    if (mains_wanted && !mains_sync && clock_mains_present != 0 && (mains_appeared || last_was_crystal)) {
        mains_sync = true;
        forced_to_crystal = false;
        prim_diag('I', "1 SEC ISR : Just reverted to mains sync");
    }
    isr_last_mains_present = clock_mains_present;

    if (clock_cts_code != isr_last_cts_code) {
        prim_diag('I', "TPT-RTC Sync changed from %s to %s", source_name(isr_last_cts_code),
                  source_name(clock_cts_code));
        isr_last_cts_code = clock_cts_code;
    }
    if (clock_calendar_code != isr_last_calendar_code) {
        prim_diag('I', "I2C-RTC Sync changed from %s to %s", source_name(isr_last_calendar_code),
                  source_name(clock_calendar_code));
        isr_last_calendar_code = clock_calendar_code;
    }
}

}  // namespace

void one_sec_isr_prim() {
    if (rtc_seconds_counter != isr_last_rtc) {
        one_second_passed();
    }
}

// Advances the clocks that follow the mains, one call to a mains cycle. Both share
// mains_subsecond, so their seconds change in the same call.
void MSIR() {
    const uint8_t cts_mode = clock_cts_code & 5;
    const uint8_t calendar_mode = clock_calendar_code & 5;
    // mains_sync serves both clocks, so one of them leaving mains for the crystal drops it for the
    // other too. The other can regain it in one_second_passed, where the crystal mode just
    // recorded acts as the trigger.
    const bool left_mains = ((cts_mode & CLOCK_SOURCE_CRYSTAL) != 0 && wants_mains(last_cts_mode)) ||
                            ((calendar_mode & CLOCK_SOURCE_CRYSTAL) != 0 && wants_mains(last_calendar_mode));
    if (clock_mains_present == 0 || left_mains) {
        mains_sync = false;
    }
    if (follows_mains(clock_cts_code) || follows_mains(clock_calendar_code)) {
        mains_subsecond = static_cast<uint8_t>(mains_subsecond + 1);
        if (mains_subsecond >= mains_steps_per_second()) {
            mains_subsecond = 0;
            if (follows_mains(clock_cts_code)) {
                TPT += 1;
                if (debug_on(DEBUG_MSIR)) {
                    char now[32];
                    time_text(now);
                    prim_diag('I', "%s %ld.00: MSIR inc TPT [CTS:%d, ALLOWS MAINS=%d, SUBSEC=%d]", now,
                              static_cast<long>(TPT), clock_cts_code, 1, mains_subsecond);
                }
            }
            if (follows_mains(clock_calendar_code)) {
                clock_calendar_add_seconds(&calendar, 1);
            }
        }
    }
    // Must follow the counting above, which the cleared flag has already skipped for this call,
    // and must come before prev_mains_sync is renewed, or the loss would go unseen.
    if (prev_mains_sync && !mains_sync && !forced_to_crystal) {
        // This step's mains count was missed when the flag dropped: count it, then let the 20 ms
        // steps count until the crystal takes over at the next RTC second.
        mains_subsecond = static_cast<uint8_t>(mains_subsecond + 1);
        sync_loss_pending = true;
        pending_compensation = 0;
    }
    last_cts_mode = cts_mode;
    last_calendar_mode = calendar_mode;
    prev_mains_sync = mains_sync;
}

// Detects an RTC that stands still: every 100 calls with code 5, or 120 with code 6, the counter
// must differ from its value at the previous check. If not, the clock counts as not set, and the
// stopped flag stays up until clock_init_prim clears the report.
void clock_mains_frequency_check() {
    frequency_check_calls = static_cast<uint16_t>(frequency_check_calls + 1);
    if (frequency_check_calls < mains_frequency_code * 20) {
        return;
    }
    frequency_check_calls = 0;
    if (rtc_seconds_counter == frequency_check_last_rtc) {
        prim_clock_report.clock_set = 0;
        prim_clock_report.stopped = 1;
    }
    frequency_check_last_rtc = rtc_seconds_counter;
}

// Changes TPT alone, not the calendar. The new time reaches the backup registers with the record
// stored at the next RTC second.
void clock_take_app_tpt(uint32_t tpt) {
    prim_diag('N', "Traffic Plan Time changed by App (%ld->%ld)", static_cast<long>(TPT),
              static_cast<long>(tpt));
    TPT = tpt;
    prim_clock_report.data_lost = 0;
    prim_clock_report.clock_set = 1;
}

// Checks each field by itself: day 31 passes in any month.
bool clock_calendar_valid(const clock_calendar_T& c) {
    return c.hour <= 23 && c.minute < 60 && c.second < 60 && c.day >= 1 && c.day <= 31 && c.month >= 1 &&
           c.month <= 12 && c.year < 100 && c.weekday < 7;
}

// The sum is 64 bits wide, so large steps cannot overflow it. 23:59:30 plus 45 s gives 86415 s,
// which is one day and 00:00:15.
void clock_calendar_add_seconds(clock_calendar_T* c, uint32_t seconds) {
    const uint64_t total = c->hour * 3600ull + c->minute * 60ull + c->second + seconds;
    uint64_t days = total / SECONDS_PER_DAY;
    const uint32_t time_of_day = static_cast<uint32_t>(total % SECONDS_PER_DAY);
    c->hour = static_cast<uint8_t>(time_of_day / 3600);
    c->minute = static_cast<uint8_t>(time_of_day / 60 % 60);
    c->second = static_cast<uint8_t>(time_of_day % 60);
    // Days are added one at a time so that each month's own length applies. 31 December of year 99
    // goes to 1 January of year 0.
    for (; days > 0; --days) {
        c->weekday = static_cast<uint8_t>(c->weekday >= 6 ? 0 : c->weekday + 1);
        c->day = static_cast<uint8_t>(c->day + 1);
        if (c->day > month_length(c->month, c->year)) {
            c->day = 1;
            c->month = static_cast<uint8_t>(c->month + 1);
            if (c->month > 12) {
                c->month = 1;
                c->year = static_cast<uint8_t>(c->year >= 99 ? 0 : c->year + 1);
            }
        }
    }
}

void clock_get_calendar(clock_calendar_T* out) {
    *out = calendar;
}

// An invalid calendar is refused whole, and the one in force stays.
bool clock_set_calendar(const clock_calendar_T& c) {
    if (!clock_calendar_valid(c)) {
        return false;
    }
    calendar = c;
    return true;
}

// A register out of range reads as 0, and BKP_write_reg ignores one, so the callers need no bounds
// check of their own.
uint16_t BKP_read_reg(int reg) {
    if (reg < 0 || reg >= BKP_REGISTER_COUNT) {
        return 0;
    }
    return bkp_registers[reg];
}

void BKP_write_reg(int reg, uint16_t value) {
    if (reg < 0 || reg >= BKP_REGISTER_COUNT) {
        return;
    }
    bkp_registers[reg] = value;
}

// Either of the first two registers being non-zero counts as kept data; BKP_clear_presence zeroes
// both to make the next test fail.
bool BKP_data_present() {
    return BKP_read_reg(0) != 0 || BKP_read_reg(1) != 0;
}

void BKP_presence_test() {
    backup_present_at_start = BKP_data_present();
}

void BKP_clear_presence() {
    BKP_write_reg(0, 0);
    BKP_write_reg(1, 0);
}

// Returns false and leaves the caller's record untouched when the marker names neither slot, so
// defaults put in beforehand survive.
bool BKP_load_nv_time(clock_time_record_T* out) {
    const uint16_t slot = BKP_read_reg(BKP_VALID_SLOT);
    if (slot != 1 && slot != 2) {
        return false;
    }
    const int base = slot == 1 ? BKP_SLOT_1 : BKP_SLOT_2;
    const uint16_t day_word = BKP_read_reg(base + 2);
    out->tpt = read_u32(base);
    out->calendar.day = static_cast<uint8_t>(day_word & 0xFF);
    out->calendar.weekday = static_cast<uint8_t>((day_word >> 8) & 0x7F);
    out->clock_set = (day_word & 0x8000) != 0 ? 1 : 0;
    out->calendar.month = static_cast<uint8_t>(BKP_read_reg(base + 3) & 0xFF);
    out->calendar.year = static_cast<uint8_t>(BKP_read_reg(base + 3) >> 8);
    out->calendar.hour = static_cast<uint8_t>(BKP_read_reg(base + 4) & 0xFF);
    out->calendar.minute = static_cast<uint8_t>(BKP_read_reg(base + 4) >> 8);
    out->calendar.second = static_cast<uint8_t>(BKP_read_reg(base + 5) & 0xFF);
    out->subsecond = static_cast<uint8_t>(BKP_read_reg(base + 5) >> 8);
    out->rtc_counter = read_u32(base + 6);
    return true;
}

void BKP_store_nv_time(const clock_time_record_T& record) {
    // The record goes into the slot that is not valid now, so a torn write never loses the last one.
    const int slot = BKP_read_reg(BKP_VALID_SLOT) == 1 ? 2 : 1;
    const int base = slot == 1 ? BKP_SLOT_1 : BKP_SLOT_2;
    const uint16_t written = static_cast<uint16_t>(record.rtc_counter & 0xFFFF);
    for (int attempt = 0; attempt < STORE_ATTEMPTS; ++attempt) {
        write_slot(base, record);
        // Only the low half of the RTC counter is compared. The marker is written after a match,
        // so until then a load still returns the previous record.
        const uint16_t read_back = BKP_read_reg(base + 6);
        if (read_back == written) {
            BKP_write_reg(BKP_VALID_SLOT, static_cast<uint16_t>(slot));
            if (debug_on(DEBUG_BACKUP_STORE)) {
                char now[32];
                time_text(now);
                // Doubling turns 20 ms steps into hundredths of a second: step 25 prints as .50.
                prim_diag('I', "%s %ld.%02d: BKP_store_nv_time() RTC=%04X", now, static_cast<long>(TPT),
                          subsecond * 2, written);
            }
            return;
        }
        prim_diag('E', "BKP_store_nv_time(RTC_counter WR:%04X RD:%04X) failed!", written, read_back);
    }
    // Reached after three mismatches in a row, with the marker still naming the former slot.
    fatal_stop_prim("Primary failed to write to RTC backup registers");
}

// Fills 14 registers: the counters in offsets 0 to 5, the sub-code in 6, both flag bytes in 7 and
// the words in 8 to 13. BKP_load_failure_record reads the same layout and has no validity mark to
// check.
void BKP_store_failure_record(const bkp_failure_record_T& record) {
    for (int i = 0; i < 3; ++i) {
        write_u32(BKP_FAILURE_RECORD + 2 * i, record.counters[i]);
        write_u32(BKP_FAILURE_RECORD + 8 + 2 * i, record.words[i]);
    }
    BKP_write_reg(BKP_FAILURE_RECORD + 6, record.sub_code);
    BKP_write_reg(BKP_FAILURE_RECORD + 7, static_cast<uint16_t>(record.nv_flags | (record.flf << 8)));
}

void BKP_load_failure_record(bkp_failure_record_T* out) {
    for (int i = 0; i < 3; ++i) {
        out->counters[i] = read_u32(BKP_FAILURE_RECORD + 2 * i);
        out->words[i] = read_u32(BKP_FAILURE_RECORD + 8 + 2 * i);
    }
    out->sub_code = static_cast<uint8_t>(BKP_read_reg(BKP_FAILURE_RECORD + 6) & 0xFF);
    out->nv_flags = static_cast<uint8_t>(BKP_read_reg(BKP_FAILURE_RECORD + 7) & 0xFF);
    out->flf = static_cast<uint8_t>(BKP_read_reg(BKP_FAILURE_RECORD + 7) >> 8);
}

// Hours go into the high byte and minutes into the low byte, as BKP_load_sup_time and through it
// sup_time_limit read them.
void BKP_store_sup_time(const uint8_t sup_time[3]) {
    BKP_write_reg(BKP_SUP_TIME_DAYS, sup_time[0]);
    BKP_write_reg(BKP_SUP_TIME_HOURS_MINUTES, static_cast<uint16_t>((sup_time[1] << 8) | sup_time[2]));
}

void BKP_load_sup_time(uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(BKP_read_reg(BKP_SUP_TIME_DAYS) & 0xFF);
    out[1] = static_cast<uint8_t>(BKP_read_reg(BKP_SUP_TIME_HOURS_MINUTES) >> 8);
    out[2] = static_cast<uint8_t>(BKP_read_reg(BKP_SUP_TIME_HOURS_MINUTES) & 0xFF);
}

// Any code but 5 or 6 is ignored. An accepted one takes effect at once and is also kept for the
// next start; the register's high byte is preserved.
void BKP_store_mains_frequency(uint8_t code) {
    if (code != 5 && code != 6) {
        return;
    }
    mains_frequency_code = code;
    BKP_write_reg(BKP_MAINS_FREQUENCY,
                  static_cast<uint16_t>((BKP_read_reg(BKP_MAINS_FREQUENCY) & 0xFF00) | code));
}

// A register that holds no valid code, such as one never written, gives the 50 Hz default.
uint8_t BKP_load_mains_frequency() {
    const uint8_t code = static_cast<uint8_t>(BKP_read_reg(BKP_MAINS_FREQUENCY) & 0xFF);
    return code == 5 || code == 6 ? code : DEFAULT_MAINS_FREQUENCY;
}

int64_t prim_time() {
    return host_hooks.pc_time();
}

void prim_local_time(int64_t seconds, std::tm* out) {
    host_hooks.local_time(seconds, out);
}

int64_t prim_make_time(std::tm* record) {
    return host_hooks.make_time(record);
}

// The counterpart of clock_set_from_pc. The library's Sunday 0 becomes 1 and Saturday 6 becomes 0;
// a year counted from 1900, such as 124, becomes 24.
void clock_record_from_seconds(int64_t seconds, uint8_t record[7]) {
    std::tm now{};
    host_hooks.local_time(seconds, &now);
    record[0] = static_cast<uint8_t>((now.tm_wday + 1) % 7);
    record[1] = static_cast<uint8_t>(now.tm_hour);
    record[2] = static_cast<uint8_t>(now.tm_min);
    record[3] = static_cast<uint8_t>(now.tm_sec);
    record[4] = static_cast<uint8_t>(now.tm_mday);
    record[5] = static_cast<uint8_t>(now.tm_mon + 1);
    record[6] = static_cast<uint8_t>(now.tm_year >= 100 ? now.tm_year - 100 : now.tm_year);
}
