/*
 * Exercises the primary's clock from its first start through running, source changes and restarts.
 * Typically a test places a time with clock_set_from_pc, starts the clock and advances it in 20 ms
 * steps, either by 200 ms firmware calls of ten steps or by the local steps() helper, so fifty
 * steps make one RTC second. Results are read from TPT, rtc_seconds_counter, the calendar,
 * prim_clock_report and the log, which are shared state that carries over between the cases of a
 * loop. A restart is played by moving rtc_seconds_counter and running the start again, which picks
 * the time up from the backup registers.
 */
#include "ConPrim/System/prim_clock.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/Data/prim_updl.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

// The pinned PC time 2026-12-15 06:37:15 (a Tuesday) as the host hands it over.
constexpr uint8_t PINNED_RECORD[7] = {3, 6, 37, 15, 15, 12, 26};
// 2000-01-01 00:00:00 UTC in seconds since 1970, the same moment as the calendar {0, 0, 0, 1, 1,
// 0, 6} that a start without backup data shows.
constexpr uint32_t DEFAULT_TPT = 946684800;

// A byte compare holds as long as the calendar has no padding. If a wider field is added, compare
// field by field as the time record below does.
bool same(const clock_calendar_T& a, const clock_calendar_T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Field by field: the records have padding, whose bytes an optimised build leaves unset.
bool same(const clock_time_record_T& a, const clock_time_record_T& b) {
    return a.tpt == b.tpt && same(a.calendar, b.calendar) && a.rtc_counter == b.rtc_counter &&
           a.subsecond == b.subsecond && a.clock_set == b.clock_set;
}

bool same(const bkp_failure_record_T& a, const bkp_failure_record_T& b) {
    return std::memcmp(a.counters, b.counters, sizeof a.counters) == 0 && a.sub_code == b.sub_code &&
           a.nv_flags == b.nv_flags && a.flf == b.flf && std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

std::string text(const clock_calendar_T& c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %d/%d/%02d wd%d", c.hour, c.minute, c.second, c.day,
                  c.month, c.year, c.weekday);
    return buf;
}

clock_calendar_T calendar_now() {
    clock_calendar_T c{};
    clock_get_calendar(&c);
    return c;
}

// The primary's clock start, as init_prim runs it.
void restart_clock() {
    BKP_presence_test();
    clock_init_prim();
}

// One 20 ms step of the clock as the primary runs it once the application has started.
void steps(int n) {
    for (int i = 0; i < n; ++i) {
        // This tick is what moves the RTC on. StoppedRtcMarksTheClockStopped leaves it out while
        // the frequency check still runs, which is how it plays a stopped RTC.
        subsecond_tick_prim();
        one_sec_isr_prim();
        clock_mains_frequency_check();
        MSIR();
    }
}

// A time zone one hour east of UTC, for the conversions.
void plus_one_local_time(int64_t seconds, std::tm* out) {
    // Shifting the seconds first lets gmtime_r produce the zone's local fields without touching
    // the process time zone: 06:37:15 UTC comes out as 07:37:15.
    const std::time_t t = static_cast<std::time_t>(seconds + 3600);
    gmtime_r(&t, out);
}
// The inverse of the function above: timegm reads the local fields as if they were UTC, which is
// one hour too late, so the hour is taken off again. The two must stay exact inverses, or TPT and
// the calendar would drift apart in the zone case.
int64_t plus_one_make_time(std::tm* record) {
    return static_cast<int64_t>(timegm(record)) - 3600;
}

}  // namespace

class PrimClockTest : public FirmwareTest {};

TEST_F(PrimClockTest, SetFromThePcRecordStartsTheClockAtThePcTimeInTheHostZone) {
    struct Case {
        const char* name;
        bool plus_one;
        uint8_t record[7];
        clock_calendar_T calendar;  // two seconds after the start (110 steps of 20 ms)
        const char* log;
    };
    const Case cases[] = {
        {"UTC",
         false,
         {3, 6, 37, 15, 15, 12, 26},
         {6, 37, 17, 15, 12, 26, 2},
         "I(CtlrClockSynch): Clock simulation set to 06:37:15 15/12/2026 (DST=0) from PC time"},
        {"one hour east",
         true,
         {3, 7, 37, 15, 15, 12, 26},
         {7, 37, 17, 15, 12, 26, 2},
         "I(CtlrClockSynch): Clock simulation set to 07:37:15 15/12/2026 (DST=0) from PC time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hooks stay installed for the rest of the loop, so the UTC case has to come before
        // the zone case.
        if (c.plus_one) {
            host_hooks.local_time = plus_one_local_time;
            host_hooks.make_time = plus_one_make_time;
        }
        clock_set_from_pc(c.record);
        // This call starts the firmware and runs ten steps. The ten calls after it bring the total
        // to 110 steps, or 2.2 s, so both TPT and the calendar stand two whole seconds past the
        // record: second 15 becomes 17.
        firmware_run_200ms(1);
        run_calls(10);
        // TPT counts seconds since 1970 whatever the zone; the calendar is the local time.
        EXPECT_EQ(TPT, PINNED_PC_TIME + 2);
        EXPECT_TRUE(same(calendar_now(), c.calendar)) << text(calendar_now());
        EXPECT_NE(find_log_line(c.log), -1);
        EXPECT_EQ(prim_clock_report.data_lost, 0);
        EXPECT_EQ(prim_clock_report.clock_set, 1);  // a time from the PC counts as set
        EXPECT_EQ(prim_clock_report.initialised, 1);
        EXPECT_EQ(prim_clock_report.restarted_within_minute, 0);
    }
}

TEST_F(PrimClockTest, WeekdayOfThePcRecord) {
    struct Case {
        uint8_t pc_weekday;
        uint8_t weekday;
    };
    // The PC counts Sunday as 1 and the calendar counts it as 0. The pairs fit (pc + 6) % 7: 3
    // gives 9 % 7 = 2 for Tuesday, and both 0 and 7 land on 6, Saturday.
    const Case cases[] = {{0, 6}, {1, 0}, {3, 2}, {6, 5}, {7, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pc_weekday);
        uint8_t record[7];
        std::memcpy(record, PINNED_RECORD, sizeof record);
        // The date stays 15 December while the weekday varies, so the expected values show that
        // the weekday is taken from the record and not worked out from the date.
        record[0] = c.pc_weekday;
        clock_set_from_pc(record);
        restart_clock();
        EXPECT_EQ(calendar_now().weekday, c.weekday);
    }
}

TEST_F(PrimClockTest, TptAdvancesOneSecondPerFiftyTwentyMsSteps) {
    start_like_host();  // 110 steps: two seconds and 10 steps into the third
    ASSERT_EQ(TPT, PINNED_PC_TIME + 2);
    for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(k);
        run_calls(1);
        // Ten steps of the third second have already run and each call adds ten, so the integer
        // division gives the whole seconds gained. At k = 3 it is 40 / 50 = 0, at k = 4 it is 50 /
        // 50 = 1, and at k = 20 it is 210 / 50 = 4, which makes the six seconds checked after the
        // loop.
        EXPECT_EQ(TPT, PINNED_PC_TIME + 2 + (10 + 10 * k) / 50);
        EXPECT_EQ(rtc_seconds_counter, TPT);
    }
    EXPECT_EQ(calendar_now().second, 15 + 6);
}

TEST_F(PrimClockTest, LogTimeStampsComeFromTptOnceItRuns) {
    const uint8_t record[7] = {1, 12, 0, 0, 1, 6, 25};  // Sunday 2025-06-01 12:00:00
    // The record differs from the pinned host time on purpose. The restart line still bears the
    // host's December time, while lines logged after the start bear June, so the two sources of
    // the stamp can be told apart.
    clock_set_from_pc(record);
    firmware_run_200ms(1);
    EXPECT_NE(find_log_line("Tue Dec 15 06:37:15 2026 N(CtlrMainControl): +++ Emulation Restart"), -1);
    log_info(CtlrLog, "first marker");
    EXPECT_NE(find_log_line("Sun Jun  1 12:00:00 2025 I(CtlrLog): first marker"), -1);
    // Fifty more steps make sixty since the start, or 1.2 s, which moves the stamp from 12:00:00
    // to 12:00:01.
    run_calls(5);
    log_info(CtlrLog, "second marker");
    EXPECT_NE(find_log_line("Sun Jun  1 12:00:01 2025 I(CtlrLog): second marker"), -1);
}

TEST_F(PrimClockTest, StartWithoutBackupDataUsesTheDefaultTime) {
    // No PC time is set before this start. Its ten steps stay inside the first second, so TPT and
    // the calendar can be compared with the exact default.
    firmware_run_200ms(1);
    EXPECT_NE(find_log_line("I(PrimarySim): Diag port: 'N: RTC time not available'"), -1);
    EXPECT_EQ(TPT, DEFAULT_TPT);
    const clock_calendar_T expected = {0, 0, 0, 1, 1, 0, 6};
    EXPECT_TRUE(same(calendar_now(), expected)) << text(calendar_now());
    EXPECT_EQ(prim_clock_report.data_lost, 1);
    EXPECT_EQ(prim_clock_report.clock_set, 0);
    EXPECT_EQ(prim_clock_report.initialised, 1);
    log_info(CtlrLog, "marker");
    EXPECT_NE(find_log_line("Sat Jan  1 00:00:00 2000 I(CtlrLog): marker"), -1);
}

TEST_F(PrimClockTest, BackupRegisterRoundTrip) {
    const clock_time_record_T first = {0x12345678, {23, 59, 58, 31, 12, 99, 5}, 0xCAFEF00D, 49, 1};
    const clock_time_record_T second = {7, {0, 0, 0, 1, 1, 0, 6}, 0x00010002, 0, 0};
    BKP_store_nv_time(first);
    EXPECT_EQ(BKP_read_reg(BKP_VALID_SLOT), 1);
    EXPECT_TRUE(BKP_data_present());
    clock_time_record_T got{};
    ASSERT_TRUE(BKP_load_nv_time(&got));
    EXPECT_TRUE(same(got, first));
    // The day takes the low byte, the weekday the bits from 8 up and the clock-set mark bit 15, so
    // this register reads 0x851F.
    EXPECT_EQ(BKP_read_reg(2), 31 | (5 << 8) | 0x8000);  // day, weekday, clock-set bit

    BKP_store_nv_time(second);
    // Successive stores change slots, and the valid-slot register goes 1, 2, 1. The newest record
    // is therefore found through that register and not at a fixed place.
    EXPECT_EQ(BKP_read_reg(BKP_VALID_SLOT), 2);
    ASSERT_TRUE(BKP_load_nv_time(&got));
    EXPECT_TRUE(same(got, second));
    // A 32-bit value takes two 16-bit registers, low half first: 0x00010002 is kept as 0x0002 and
    // then 0x0001. Swapping the halves would still round-trip but would change the stored layout.
    EXPECT_EQ(BKP_read_reg(BKP_SLOT_2 + 6), 0x0002);
    EXPECT_EQ(BKP_read_reg(BKP_SLOT_2 + 7), 0x0001);
    BKP_store_nv_time(first);
    EXPECT_EQ(BKP_read_reg(BKP_VALID_SLOT), 1);

    // 3 names neither slot, so the load must refuse although both slots still hold good records.
    BKP_write_reg(BKP_VALID_SLOT, 3);
    EXPECT_FALSE(BKP_load_nv_time(&got));
    BKP_clear_presence();
    EXPECT_FALSE(BKP_data_present());

    // Several values need their upper 16 bits, so a store that dropped or swapped halves would
    // show. Register 19 below is the upper half of the second counter, 0x10000.
    const bkp_failure_record_T failure = {{1, 0x10000, 0xFFFFFFFF}, 210, 0x44, 8, {3, 0x80000000, 0x1234}};
    BKP_store_failure_record(failure);
    bkp_failure_record_T failure_got{};
    BKP_load_failure_record(&failure_got);
    EXPECT_TRUE(same(failure_got, failure));
    EXPECT_EQ(BKP_read_reg(23), 0x44 | (8 << 8));
    EXPECT_EQ(BKP_read_reg(19), 0x0001);

    const uint8_t sup[3] = {2, 5, 45};
    BKP_store_sup_time(sup);
    uint8_t sup_got[3] = {};
    BKP_load_sup_time(sup_got);
    EXPECT_EQ(std::memcmp(sup_got, sup, 3), 0);
    EXPECT_EQ(BKP_read_reg(39), 2);
    // Days have a register of their own, while hours and minutes share one: 5 hours and 45 minutes
    // are kept as 0x052D.
    EXPECT_EQ(BKP_read_reg(40), (5 << 8) | 45);

    // An empty store reads as code 5, which is 50 Hz; code 6 is 60 Hz. Tests that store no code
    // therefore run with fifty mains cycles to the second.
    EXPECT_EQ(BKP_load_mains_frequency(), 5);  // nothing stored yet
    BKP_store_mains_frequency(6);
    EXPECT_EQ(BKP_load_mains_frequency(), 6);
    BKP_store_mains_frequency(7);  // not a frequency code: ignored
    EXPECT_EQ(BKP_read_reg(BKP_MAINS_FREQUENCY) & 0xFF, 6);

    // The register count is one past the last valid index. Writing ones first gives the zero reads
    // below a meaning: an index out of range on either side is ignored on write and reads as 0.
    BKP_write_reg(BKP_REGISTER_COUNT, 0xFFFF);
    BKP_write_reg(-1, 0xFFFF);
    EXPECT_EQ(BKP_read_reg(BKP_REGISTER_COUNT), 0);
    EXPECT_EQ(BKP_read_reg(-1), 0);
}

TEST_F(PrimClockTest, RestartCarriesTheTimeAcrossTheGap) {
    struct Case {
        uint32_t gap;
        uint8_t restarted_within_minute;
    };
    // The mark for a quick restart covers gaps below 60 s, so 59 sets it and 60 does not.
    const Case cases[] = {{0, 1}, {59, 1}, {60, 0}, {3600, 0}};
    start_like_host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        // Fifty calls are 500 steps, exactly ten seconds, so this run leaves the position inside
        // the current second where it was.
        run_calls(50);
        const uint32_t before = TPT;
        clock_calendar_T expected = calendar_now();
        clock_calendar_add_seconds(&expected, c.gap);
        // Only the RTC counter is moved here. The restart has to find the gap from it and carry
        // both TPT and the calendar forward by the same amount.
        rtc_seconds_counter += c.gap;  // the time the primary was not running
        firmware_run_200ms(1);         // restart: the calls' own steps stay inside the second
        EXPECT_EQ(TPT, before + c.gap);
        EXPECT_TRUE(same(calendar_now(), expected)) << text(calendar_now());
        EXPECT_EQ(prim_clock_report.restarted_within_minute, c.restarted_within_minute);
        EXPECT_EQ(prim_clock_report.data_lost, 0);
    }
}

TEST_F(PrimClockTest, ClockSetByAppSurvivesRestartsShorterThanTheSupervisionTime) {
    struct Case {
        uint8_t sup_time[3];
        uint32_t gap;
        uint8_t clock_set;
    };
    // The supervision time is days, hours and minutes, and all zeros stands for 30 days. The limit
    // itself already counts as too long: {0, 1, 30} is 5400 s, so a gap of 5399 keeps the mark and
    // 5400 drops it.
    const Case cases[] = {
        {{0, 0, 0}, 30 * 86400 - 1, 1}, {{0, 0, 0}, 30 * 86400, 0}, {{0, 1, 30}, 5399, 1},
        {{0, 1, 30}, 5400, 0},          {{1, 0, 0}, 86400, 0},
    };
    clock_set_from_pc(PINNED_RECORD);
    restart_clock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        // Handing back the current TPT changes no time but sets the clock-set mark again, which
        // the case before may have lost.
        clock_take_app_tpt(TPT);
        steps(50);  // the next RTC second stores the record with the mark
        BKP_store_sup_time(c.sup_time);
        // No RTC second passes between the last store and this line, so the restart sees exactly
        // this gap. The cases one second either side of the limit depend on that.
        rtc_seconds_counter += c.gap;
        restart_clock();
        EXPECT_EQ(prim_clock_report.clock_set, c.clock_set);
    }
}

TEST_F(PrimClockTest, NewTptFromTheApplication) {
    start_like_host();
    clock_take_app_tpt(1800000000);
    EXPECT_NE(find_log_line("I(PrimarySim): Diag port: 'N: Traffic Plan Time changed by App (" +
                            std::to_string(PINNED_PC_TIME + 2) + "->1800000000)'"),
              -1);
    EXPECT_EQ(TPT, 1800000000u);
    EXPECT_EQ(prim_clock_report.data_lost, 0);
    EXPECT_EQ(prim_clock_report.clock_set, 1);
    run_calls(5);
    EXPECT_EQ(TPT, 1800000001u);
    // The backup record already holds the application's time and mark one second later, so a
    // restart from here would not fall back to the old time.
    clock_time_record_T stored{};
    ASSERT_TRUE(BKP_load_nv_time(&stored));
    EXPECT_EQ(stored.clock_set, 1);
    EXPECT_EQ(stored.tpt, 1800000001u);
}

TEST_F(PrimClockTest, CalendarAdvance) {
    struct Case {
        const char* name;
        clock_calendar_T from;
        uint32_t seconds;
        clock_calendar_T to;
    };
    // The carries run from seconds up to the year. In the minutes case 30 + 95 = 125 s leaves 5 s
    // and carries two minutes, 59 + 2 = 61 leaves minute 1 and carries an hour. In the leap year
    // case 366 days are 52 weeks and two days, so weekday 1 becomes 3. Year 99 wraps to 0.
    const Case cases[] = {
        {"leap year February", {12, 0, 0, 28, 2, 24, 3}, 86400, {12, 0, 0, 29, 2, 24, 4}},
        {"common year February", {12, 0, 0, 28, 2, 23, 2}, 86400, {12, 0, 0, 1, 3, 23, 3}},
        {"end of the century", {23, 59, 59, 31, 12, 99, 4}, 1, {0, 0, 0, 1, 1, 0, 5}},
        {"Saturday to Sunday", {23, 0, 0, 30, 4, 26, 6}, 3600, {0, 0, 0, 1, 5, 26, 0}},
        {"carry of seconds and minutes", {10, 59, 30, 5, 7, 26, 0}, 95, {11, 1, 5, 5, 7, 26, 0}},
        {"nothing", {10, 11, 12, 5, 7, 26, 0}, 0, {10, 11, 12, 5, 7, 26, 0}},
        {"a leap year", {0, 0, 0, 1, 1, 24, 1}, 366 * 86400, {0, 0, 0, 1, 1, 25, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_calendar_T cal = c.from;
        clock_calendar_add_seconds(&cal, c.seconds);
        EXPECT_TRUE(same(cal, c.to)) << text(cal);
    }
}

TEST_F(PrimClockTest, CalendarValidityAndSet) {
    struct Case {
        clock_calendar_T calendar;
        bool valid;
    };
    // Each refused calendar has a single field just outside its range. The weekday is not checked
    // against the date: 31 December 99 passes here with weekday 6, while CalendarAdvance gives
    // that day 4.
    const Case cases[] = {
        {{23, 59, 59, 31, 12, 99, 6}, true}, {{24, 0, 0, 1, 1, 0, 0}, false},
        {{0, 60, 0, 1, 1, 0, 0}, false},     {{0, 0, 60, 1, 1, 0, 0}, false},
        {{0, 0, 0, 0, 1, 0, 0}, false},      {{0, 0, 0, 32, 1, 0, 0}, false},
        {{0, 0, 0, 1, 0, 0, 0}, false},      {{0, 0, 0, 1, 13, 0, 0}, false},
        {{0, 0, 0, 1, 1, 100, 0}, false},    {{0, 0, 0, 1, 1, 0, 7}, false},
    };
    const clock_calendar_T kept = {1, 2, 3, 4, 5, 6, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.calendar));
        // Set again before each case, so that a refused calendar can be seen to leave the old one
        // untouched.
        ASSERT_TRUE(clock_set_calendar(kept));
        EXPECT_EQ(clock_calendar_valid(c.calendar), c.valid);
        EXPECT_EQ(clock_set_calendar(c.calendar), c.valid);
        EXPECT_TRUE(same(calendar_now(), c.valid ? c.calendar : kept));
    }
}

TEST_F(PrimClockTest, TptFollowsTheSelectedSource) {
    struct Case {
        const char* name;
        uint8_t cts;
        uint8_t mains_present;
        uint32_t tpt_seconds;  // over 600 steps of 20 ms with a 60 Hz supply
        bool synchronised;
    };
    // Each step feeds one mains cycle. At 60 Hz, 600 cycles count as 600 / 60 = 10 s, while the
    // crystal makes 600 * 20 ms = 12 s of them. The difference shows which source drives TPT, and
    // the automatic setting here follows the crystal.
    const Case cases[] = {
        {"crystal", CLOCK_SOURCE_CRYSTAL, 1, 12, false},
        {"mains", CLOCK_SOURCE_MAINS, 1, 10, true},
        {"mains without mains present", CLOCK_SOURCE_MAINS, 0, 12, false},
        {"automatic", CLOCK_SOURCE_AUTO, 1, 12, false},
    };
    BKP_store_mains_frequency(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is not emptied between cases, so the check below works on the increase.
        const int reverted_before = count_log_lines_containing("1 SEC ISR : Just reverted to mains sync");
        clock_set_from_pc(PINNED_RECORD);
        restart_clock();
        clock_cts_code = c.cts;
        clock_mains_present = c.mains_present;
        steps(50);  // the first RTC second takes up the mains when it is wanted
        const uint32_t tpt = TPT;
        const uint32_t rtc = rtc_seconds_counter;
        clock_calendar_T calendar = calendar_now();
        steps(600);
        EXPECT_EQ(TPT - tpt, c.tpt_seconds);
        EXPECT_EQ(rtc_seconds_counter - rtc, 12u);
        clock_calendar_add_seconds(&calendar, 12);  // the calendar stays on the crystal
        EXPECT_TRUE(same(calendar_now(), calendar)) << text(calendar_now());
        EXPECT_EQ(count_log_lines_containing("1 SEC ISR : Just reverted to mains sync") - reverted_before,
                  c.synchronised ? 1 : 0);
    }
}

TEST_F(PrimClockTest, LosingTheMainsHandsTptToTheCrystal) {
    clock_set_from_pc(PINNED_RECORD);
    restart_clock();
    clock_cts_code = CLOCK_SOURCE_MAINS;
    clock_mains_present = 1;
    // The first fifty steps bring the RTC second at which the mains take over, and the next 25
    // cycles are half a second at 50 Hz. The loss below thus falls in the middle of a second.
    steps(50 + 25);
    const uint32_t start = TPT;
    clock_mains_present = 0;
    steps(1000);  // 20 s
    EXPECT_EQ(
        count_log_lines_containing("I(PrimarySim): Diag port: 'W: 1 SEC ISR : Just forced to crystal sync'"),
        1);
    // Half a second was counted by the mains before the loss and the rest by the 20 ms steps until
    // the crystal took over: that second is neither lost nor counted twice.
    EXPECT_EQ(TPT - start, 20u);
    // 1075 steps are 21.5 s since the start, so both counters stand 21 s on. The mains half second
    // has been fitted to the crystal's seconds.
    EXPECT_EQ(TPT, rtc_seconds_counter);
    clock_mains_present = 1;
    steps(50);
    // One line comes from the first take-up and one from the return of the mains, which again
    // waits for an RTC second.
    EXPECT_EQ(count_log_lines_containing("1 SEC ISR : Just reverted to mains sync"), 2);
    const uint32_t back = TPT;
    steps(500);  // 10 s of 50 Hz mains
    EXPECT_EQ(TPT - back, 10u);
}

TEST_F(PrimClockTest, StoppedRtcMarksTheClockStopped) {
    struct Case {
        const char* name;
        bool rtc_runs;
        uint8_t stopped;
        uint8_t clock_set;
    };
    const Case cases[] = {{"running", true, 0, 1}, {"stopped", false, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_set_from_pc(PINNED_RECORD);
        restart_clock();
        // Sets the mark first, so that the stopped case can show it being cleared.
        clock_take_app_tpt(TPT);
        for (int i = 0; i < 100; ++i) {  // two checks' worth at 50 Hz
            if (c.rtc_runs) {
                subsecond_tick_prim();
            }
            clock_mains_frequency_check();
        }
        EXPECT_EQ(prim_clock_report.stopped, c.stopped);
        EXPECT_EQ(prim_clock_report.clock_set, c.clock_set);
    }
}

TEST_F(PrimClockTest, SourceChangesAndTheRtcLine) {
    clock_set_from_pc(PINNED_RECORD);
    restart_clock();
    steps(150);
    EXPECT_NE(find_log_line("I(PrimarySim): Diag port: 'I: I2C RTC = 15/12/26 06:37:18 (GMT+0)'"), -1);
    clock_cts_code = CLOCK_SOURCE_AUTO;
    clock_calendar_code = CLOCK_SOURCE_MAINS;
    steps(50);
    clock_cts_code = 7;
    steps(50);
    EXPECT_NE(find_log_line("Diag port: 'I: TPT-RTC Sync changed from [Crystal] to [Auto]'"), -1);
    EXPECT_NE(find_log_line("Diag port: 'I: TPT-RTC Sync changed from [Auto] to [???]'"), -1);
    EXPECT_NE(find_log_line("Diag port: 'I: I2C-RTC Sync changed from [Crystal] to [Mains]'"), -1);
    EXPECT_EQ(count_log_lines_containing("I2C RTC ="), 1);
}

// Turns on the trace of the backup store in the primary's copy of DBG (item 245), which the timing
// transfer fills from the application's.
namespace {
void trace_the_backup_store() {
    prim_cm_timing_clear();
    uint32_t size = 0;
    uint8_t* dbg = prim_item_data(245, &size);
    ASSERT_NE(dbg, nullptr);
    // Guards the write to byte 13 below. A failed ASSERT leaves just this function, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_GT(size, 13u);
    dbg[13] = 0x01;
}
}  // namespace

TEST_F(PrimClockTest, DebugTraceOfTheBackupStore) {
    ASSERT_NO_FATAL_FAILURE(trace_the_backup_store());
    clock_set_from_pc(PINNED_RECORD);
    restart_clock();
    steps(50);
    char expected[96];
    // The line shows TPT as text and as a number, and the low 16 bits of the RTC counter in hex.
    // Fifty steps after the start both counters are one second past the PC time.
    std::snprintf(expected, sizeof expected,
                  "Diag port: 'I: Tue Dec 15 06:37:16 2026 %u.00: BKP_store_nv_time() RTC=%04X'",
                  static_cast<unsigned>(PINNED_PC_TIME + 1),
                  static_cast<unsigned>((PINNED_PC_TIME + 1) & 0xFFFF));
    EXPECT_NE(find_log_line(expected), -1);
}

// Without backup data the clock starts unset: its trace lines carry the fixed text for the time.
TEST_F(PrimClockTest, DebugTraceWithoutAKnownTime) {
    ASSERT_NO_FATAL_FAILURE(trace_the_backup_store());
    restart_clock();
    // The fixed text depends on the clock being unset, so the test stops here if the start found a
    // time.
    ASSERT_EQ(prim_clock_report.clock_set, 0);
    steps(50);
    EXPECT_NE(find_log_line("Diag port: 'I: [Timestamp n/a] 946684800.00: BKP_store_nv_time() RTC="), -1);
}
