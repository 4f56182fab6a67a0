// The timetable crossroads run by the whole firmware pair: the timetable's latest entries taken
// at start, its entries firing at their times on their day codes, a clock change through the
// handset followed by the timetable, the CLF plans holding their cycles with their group moves at
// their times, a plan change at the exit point, the plan sync and the 5-minute pulse, and the
// traffic rules over the run.
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/timetable.h"
#include "ConApp/Traffic/tod_setting.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int PHASE_A = 0;
constexpr int PHASE_B = 1;
constexpr int FR_FT_INHIBIT = 181;  // mode 1's run-time inhibit byte; switch 0 drives its bit 0
constexpr int64_t TUESDAY_MIDNIGHT = PINNED_PC_TIME - (6 * 3600 + 37 * 60 + 15);
constexpr int64_t DAY = 86400;
constexpr int64_t SATURDAY_MIDNIGHT = TUESDAY_MIDNIGHT + 4 * DAY;

int64_t at(int64_t midnight, int hour, int minute, int second = 0) {
    return midnight + hour * 3600 + minute * 60 + second;
}

bool ft_allowed() {
    return (flag_record[FR_FT_INHIBIT] & 0x01) == 0;
}

class TimetableScenarioTest : public ScenarioTest {
  protected:
    // The crossroads started with the PC clock at a given time (the handset's level-2 code 123).
    void start_at(int64_t pc_time) {
        set_pc_time(pc_time);
        ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads", "PME_CODE 123"));
        step(2 * CALLS_PER_SECOND);
    }

    int clock_seconds_of_day() const {
        const controller_clock_T& c = controller_clock;
        return c.hour * 3600 + c.minute * 60 + c.second;
    }

    // Steps (recorded) until the controller clock shows the time of day.
    bool step_to(int hour, int minute, int second = 0) {
        const int target = hour * 3600 + minute * 60 + second;
        return step_until([&] { return clock_seconds_of_day() == target; }, 24 * 3600 * CALLS_PER_SECOND);
    }

    // Calls at which the phase's steady green began, from tick from on.
    std::vector<int> green_starts(int phase, size_t from = 0) const {
        std::vector<int> starts;
        for (size_t k = from + 1; k < ticks().size(); ++k) {
            if (steady_green(ticks()[k], phase) && !steady_green(ticks()[k - 1], phase)) {
                starts.push_back(ticks()[k].call);
            }
        }
        return starts;
    }

    bool streams_in(uint8_t mode) const { return stream_mode[0] == mode && stream_mode[1] == mode; }
};

struct start_case {
    const char* name;
    int64_t pc_time;
    uint8_t plan;  // REQPLN
    bool ft_allowed;
};

const start_case START_CASES[] = {
    {"TuesdayAfterTheMorningSwitchOff", PINNED_PC_TIME, CLF_NO_PLAN, false},
    {"TuesdayNightAfterMondaysSwitchOn", at(TUESDAY_MIDNIGHT, 3, 0), CLF_NO_PLAN, true},
    {"TuesdayMorningPlan", at(TUESDAY_MIDNIGHT, 8, 0), 0, false},
    {"TuesdayEveningPlan", at(TUESDAY_MIDNIGHT, 17, 0), 1, false},
    {"TuesdayLateNight", at(TUESDAY_MIDNIGHT, 23, 0), CLF_NO_PLAN, true},
    {"SaturdayMorningHasNoWeekdayPlan", at(SATURDAY_MIDNIGHT, 8, 0), CLF_NO_PLAN, false},
};

class TimetableStartTest : public TimetableScenarioTest, public ::testing::WithParamInterface<start_case> {};

// After a start the latest entry of the last seven days holds for the plan and for each switch;
// the plan's streams run CLF, the others do not.
TEST_P(TimetableStartTest, StartTakesTheLatestEntriesOfTheLastSevenDays) {
    const start_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_at(c.pc_time));
    EXPECT_EQ(REQPLN, c.plan);
    EXPECT_EQ(ft_allowed(), c.ft_allowed);
    if (c.plan != CLF_NO_PLAN) {
        ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 60 * CALLS_PER_SECOND));
        EXPECT_EQ(clf_ram.cpl, c.plan);
    } else {
        step(20 * CALLS_PER_SECOND);
        EXPECT_NE(stream_mode[0], MODE_CLF);
        EXPECT_NE(stream_mode[1], MODE_CLF);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Starts, TimetableStartTest, ::testing::ValuesIn(START_CASES),
                         [](const ::testing::TestParamInfo<start_case>& info) { return info.param.name; });

// The entries fire at their times on weekdays: the morning plan at 07:30 brings the streams into
// CLF, whose plan holds its 60 s cycle with stage 1 moved to at step 30; the cancel at 09:30
// returns them to VA. A traffic check finds nothing over the whole run.
TEST_F(TimetableScenarioTest, MorningPeakRunsPlanZeroBetweenItsEntries) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 7, 29, 0)));
    EXPECT_EQ(REQPLN, CLF_NO_PLAN);
    ASSERT_TRUE(step_to(7, 30, 0));
    EXPECT_EQ(count_log_lines_containing("TTB 1:1 07:30:00 1 0 triggered"), 1);
    EXPECT_EQ(REQPLN, 0);
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 70 * CALLS_PER_SECOND));
    const size_t in_clf = ticks().size();
    step(10 * 60 * CALLS_PER_SECOND);
    EXPECT_TRUE(streams_in(MODE_CLF));

    const std::vector<int> a = green_starts(PHASE_A, in_clf);
    const std::vector<int> b = green_starts(PHASE_B, in_clf);
    ASSERT_GE(a.size(), 8u);
    ASSERT_GE(b.size(), 8u);
    for (size_t k = 1; k < a.size(); ++k) {
        EXPECT_EQ(a[k] - a[k - 1], 60 * CALLS_PER_SECOND) << "cycle " << k;
    }
    // B's green follows the step-30 group move by the same time in every cycle.
    for (size_t k = 1; k < b.size(); ++k) {
        EXPECT_EQ(b[k] - b[k - 1], 60 * CALLS_PER_SECOND) << "cycle " << k;
    }

    ASSERT_TRUE(step_to(9, 30, 0));
    EXPECT_EQ(count_log_lines_containing("TTB 2:1 09:30:00 0 0 triggered"), 1);
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_VA); }, 70 * CALLS_PER_SECOND));
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The group moves happen at their steps of the base-time cycle: with the base at midnight and a
// 60 s cycle, stage 1's group starts at second 30 of every minute and stage 0's at second 0.
TEST_F(TimetableScenarioTest, GroupsStartAtTheirStepsOfTheBaseTimeCycle) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 8, 0, 10)));
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 60 * CALLS_PER_SECOND));
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(step_until([] { return clf_ram.group[0] == 1; }, 61 * CALLS_PER_SECOND));
        EXPECT_EQ(controller_clock.second, 30);
        EXPECT_EQ(clf_ram.cct, 30);
        ASSERT_TRUE(step_until([] { return clf_ram.group[0] == 0; }, 61 * CALLS_PER_SECOND));
        EXPECT_EQ(controller_clock.second, 0);
        EXPECT_EQ(clf_ram.cct, 0);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A clock change typed on the handset is loaded into the clock, the clock jump recalculates the
// timetable, and the timetable then follows the new time: TOD=16:29:50 in the morning peak
// cancels plan 0 (the 09:30 entry has passed) and the 16:30 entry requests plan 1, which holds its
// 80 s cycle. A date typed alone keeps the running time.
TEST_F(TimetableScenarioTest, ClockChangedOnTheHandsetIsFollowedByTheTimetable) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 8, 0, 0)));
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 60 * CALLS_PER_SECOND));
    type_handset("PME=123\r");
    type_handset("TOD=16:29:50\r");
    step(3 * CALLS_PER_SECOND);
    EXPECT_EQ(controller_clock.hour, 16);
    EXPECT_EQ(controller_clock.minute, 29);
    EXPECT_EQ(count_log_lines_containing("TOD set to 15/12/2026 16:29:5"), 1);
    EXPECT_EQ(REQPLN, CLF_NO_PLAN) << "the 09:30 cancel is the latest plan entry now";
    EXPECT_EQ(CLKLOD, 0);

    ASSERT_TRUE(step_to(16, 30, 0));
    EXPECT_EQ(count_log_lines_containing("TTB 3:1 16:30:00 1 1 triggered"), 1);
    EXPECT_EQ(REQPLN, 1);
    ASSERT_TRUE(
        step_until([] { return clf_ram.cpl == 1 && stream_mode[0] == MODE_CLF; }, 90 * CALLS_PER_SECOND));
    const size_t from = ticks().size();
    step(8 * 80 * CALLS_PER_SECOND);
    const std::vector<int> a = green_starts(PHASE_A, from);
    ASSERT_GE(a.size(), 6u);
    for (size_t k = 1; k < a.size(); ++k) {
        EXPECT_EQ(a[k] - a[k - 1], 80 * CALLS_PER_SECOND) << "cycle " << k;
    }

    const int before = clock_seconds_of_day();
    type_handset("TOD=19 DEC 2026\r");
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(controller_clock.day, 19);
    EXPECT_EQ(controller_clock.weekday, 0) << "19 December 2026 is a Saturday";
    EXPECT_NEAR(clock_seconds_of_day(), before, 4);
    EXPECT_EQ(REQPLN, CLF_NO_PLAN) << "no weekday plan on Saturday";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A plan request while plan 0 runs waits for plan 0's exit point (its cycle start), so the new
// plan starts at a cycle boundary, not mid-cycle.
TEST_F(TimetableScenarioTest, PlanChangeWaitsForTheExitPoint) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 8, 0, 5)));
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 60 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 10; }, 61 * CALLS_PER_SECOND));
    REQPLN = 1;
    step(CALLS_PER_SECOND);
    EXPECT_EQ(clf_ram.cpl, 0) << "plan 0 runs on to its exit point";
    EXPECT_EQ(clf_ram.exit_state, CLF_TIMER_RUNNING);
    ASSERT_TRUE(step_until([] { return clf_ram.cpl == 1; }, 61 * CALLS_PER_SECOND));
    EXPECT_EQ(controller_clock.second, 0) << "plan 0's cycle start";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A time-switch entry changed on the handset: TTB shows the entry with its day mask's name, TTB=
// with four numbers writes its day code and time, and the timetable fires it at its new time.
TEST_F(TimetableScenarioTest, TimeSwitchEntryChangedOnTheHandsetFiresAtItsNewTime) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 7, 20, 0)));
    type_handset("PME=123\r");
    EXPECT_NE(type_handset("TTB 1\r").find("1(WKD)"), std::string::npos);
    type_handset("TTB 1=1 7:25:00\r");
    step(CALLS_PER_SECOND);
    const uint8_t expected[6] = {1, 7, 25, 0, 1, 0};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(MTCTSS[6 + k], expected[k]) << "byte " << k;
    }
    ASSERT_TRUE(step_to(7, 25, 1));
    EXPECT_EQ(count_log_lines_containing("TTB 1:1 07:25:00 1 0 triggered"), 1);
    EXPECT_EQ(REQPLN, 0);
    type_handset("TTB 1=88\r");
    step(CALLS_PER_SECOND);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(MTCTSS[6 + k], 88) << "a cleared entry, byte " << k;
    }
}

// STM writes the clock setting field by field and CKL=1 loads it: a time with hour 255 keeps the
// running time and sets only the date; the timetable recalculates for the new day.
TEST_F(TimetableScenarioTest, StmAndCklLoadTheClockSetting) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 8, 0, 0)));
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 60 * CALLS_PER_SECOND));
    type_handset("PME=123\r");
    const char* fields[] = {"STM 0=0\r", "STM 4=19\r", "STM 5=12\r", "STM 6=26\r"};
    for (const char* f : fields) {
        type_handset(f);
    }
    TIMSET[1] = 255;  // no time: the running time is kept
    const int before = clock_seconds_of_day();
    type_handset("CKL=1\r");
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(CLKLOD, 0);
    EXPECT_EQ(controller_clock.day, 19);
    EXPECT_EQ(controller_clock.weekday, 0);
    EXPECT_NEAR(clock_seconds_of_day(), before, 4);
    EXPECT_EQ(count_log_lines_containing("Setting TOD to 19/12/2026"), 1);
    EXPECT_EQ(REQPLN, CLF_NO_PLAN) << "Saturday has no morning plan";
    EXPECT_EQ(TIMSET[4], 0) << "the date is given again for the next load";
}

// Special days and periods on the handset: TSD writes a day with its type, TSH a period's start
// and end dates, TTD a day's type alone; each shows what it wrote.
TEST_F(TimetableScenarioTest, SpecialDaysAndPeriodsOnTheHandset) {
    ASSERT_NO_FATAL_FAILURE(start_at(PINNED_PC_TIME));
    type_handset("PME=123\r");
    type_handset("TSD 2=25-DEC-XX 40\r");
    step(CALLS_PER_SECOND);
    const uint8_t day[4] = {25, 12, 255, 40};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(special_days[8 + k], day[k]) << "special day byte " << k;
    }
    EXPECT_NE(type_handset("TSD 2\r").find("25-DEC-XX 40"), std::string::npos);
    type_handset("TTD 2 1=41\r");
    step(CALLS_PER_SECOND);
    EXPECT_EQ(special_days[11], 41);
    type_handset("TSH 1 0=20-JUL-2026\r");
    type_handset("TSH 1 1=1-SEP-26\r");
    step(CALLS_PER_SECOND);
    const uint8_t period[6] = {20, 7, 26, 1, 9, 26};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(special_periods[6 + k], period[k]) << "special period byte " << k;
    }
    EXPECT_NE(type_handset("TSH 1 1\r").find("01-SEP-26"), std::string::npos);
}

// SGT=1 on the handset restarts the cycle at step 0 and reports the plan synchronised for
// SNCFTM; the 5-minute pulse is on from second 55 of minutes 4, 9, ... to the next minute.
TEST_F(TimetableScenarioTest, PlanSyncAndFiveMinutePulse) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 8, 3, 50)));
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 60 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_to(8, 4, 54));
    EXPECT_EQ(flag_record[FR_FIVE_MINUTE_PULSE], 0);
    ASSERT_TRUE(step_to(8, 4, 55));
    EXPECT_EQ(flag_record[FR_FIVE_MINUTE_PULSE], 255);
    ASSERT_TRUE(step_to(8, 5, 0));
    EXPECT_EQ(flag_record[FR_FIVE_MINUTE_PULSE], 0);

    ASSERT_TRUE(step_until([] { return clf_ram.cct == 20; }, 61 * CALLS_PER_SECOND));
    type_handset("PME=123\r");
    type_handset("SGT=1\r");
    ASSERT_TRUE(step_until([] { return clf_ram.plan_synchronised != 0; }, 3))
        << "the handset stores, CLF syncs next";
    EXPECT_EQ(count_log_lines_containing("CLF plan sync from handset command SGT=1"), 1);
    EXPECT_LE(clf_ram.cct, 1);
    EXPECT_EQ(clf_ram.plan_synchronised, 255);
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(clf_ram.plan_synchronised, 0) << "SNCFTM is 50: one second";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Switch functions driven by the timetable: switch 1, on every day from 08:00:30 to 08:01:00, with
// function type 2 forces B's detector line (port 0 bit 1) active, with type 3 forces it inactive
// while the detector is occupied, and with type 11 makes the audible indicators quiet.
struct switch_case {
    const char* name;
    int type;
    uint32_t value_and_position;
    bool line_driven;
    std::function<bool()> effect;  // true while the switch's function acts
};

bool detector_b_reads_active() {
    return (flag_record[FR_PORT_CURRENT_BITS] & 0x02) != 0;
}

const switch_case SWITCH_CASES[] = {
    {"ForceInputOn", 2, 0x00000002, false, detector_b_reads_active},
    {"ForceInputOff", 3, 0x00000002, true, [] { return !detector_b_reads_active(); }},
    {"AudibleQuiet", 11, 0x00000001, false,
     [] { return primary_reply_ram.audible_quiet_request == 1 && primary_reply_ram.audible_loud[0] == 0; }},
};

class TimetableSwitchTest : public TimetableScenarioTest,
                            public ::testing::WithParamInterface<switch_case> {};

TEST_P(TimetableSwitchTest, SwitchFunctionActsWhileTheSwitchIsOn) {
    const switch_case& c = GetParam();
    char variant[160];
    std::snprintf(variant, sizeof variant,
                  "SWCHDF@1 %d\nSWCHPR@4 u32:0x%08X\nMTCTSS@36 0 8 0 30 3 1   0 8 1 0 4 1\n", c.type,
                  c.value_and_position);
    set_pc_time(at(TUESDAY_MIDNIGHT, 8, 0, 0));
    ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads", variant));
    set_input(1, c.line_driven);
    ASSERT_TRUE(step_to(8, 0, 20));
    EXPECT_FALSE(c.effect()) << "off after the start: yesterday's switch-off is the latest entry";
    ASSERT_TRUE(step_to(8, 0, 31));
    EXPECT_EQ(count_log_lines_containing("TTB 6:0 08:00:30 3 1 triggered"), 1);
    // Quietness is re-evaluated every ten mains codes of calls (10 s).
    ASSERT_TRUE(step_until(c.effect, 15 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_to(8, 0, 58));
    EXPECT_TRUE(c.effect());
    ASSERT_TRUE(step_to(8, 1, 1));
    ASSERT_TRUE(step_until([&] { return !c.effect(); }, 15 * CALLS_PER_SECOND)) << "released at 08:01:00";
    step(20 * CALLS_PER_SECOND);
    EXPECT_FALSE(c.effect());
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Types, TimetableSwitchTest, ::testing::ValuesIn(SWITCH_CASES),
                         [](const ::testing::TestParamInfo<switch_case>& info) { return info.param.name; });

// UTC control bits on spare detector lines of port 0: the CLF plan sync (UTCLFS, line 4), the TS
// clock set (UTCRTL, line 5) and the TS1 clock trim (UTCMCS, line 6); TS sets the clock to minute
// 45, second 0 of the running hour.
constexpr const char* UTC_PULSE_VARIANT =
    "UTCTYP 1\nFACTAB@3 1\nUTCLFS u16:677 0x10 0\nUTCRTL u16:677 0x20 0\nUTCMCS u16:677 0x40 0\n"
    "TIMSYN 255 255 45 0\n";
constexpr int LINE_UTC_PLAN_SYNC = 4;
constexpr int LINE_UTC_TS = 5;
constexpr int LINE_UTC_TS1 = 6;
// The two pulse patterns, one sample per call, oldest first: a pulse, a gap, and the pulse that
// completes the pattern.
const std::vector<bool> PATTERN_GAP_6 = {true, true, false, false, false, false, false, false, true};
const std::vector<bool> PATTERN_GAP_7 = {true, true, false, false, false, false, false, false, false, true};

class UtcPulseTest : public TimetableScenarioTest {
  protected:
    void start_at(int64_t pc_time) {
        set_pc_time(pc_time);
        ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads", UTC_PULSE_VARIANT));
        step(2 * CALLS_PER_SECOND);
    }
    void pulse(int line, const std::vector<bool>& samples) {
        for (bool on : samples) {
            set_input(line, on);
            step();
        }
        set_input(line, false);
    }
};

struct clock_pulse_case {
    const char* name;
    int start_minute;  // the pulse comes at 08:MM:10
    int line;
    const std::vector<bool>* pattern;
    int minute_after;  // the clock's minute and second just after the pulse
    int second_after;
    const char* log_line;  // "" when nothing is set
};

const clock_pulse_case CLOCK_PULSE_CASES[] = {
    {"TsSetsTheConfiguredTime", 10, LINE_UTC_TS, &PATTERN_GAP_6, 45, 0,
     "UTC TS-Bit set clock to 15/12/2026 08:45:00 (DST=-1)"},
    {"TsWithTheLongerGap", 10, LINE_UTC_TS, &PATTERN_GAP_7, 45, 0,
     "UTC TS-Bit set clock to 15/12/2026 08:45:00"},
    {"Ts1TrimsMinuteEightToHalfPast", 18, LINE_UTC_TS1, &PATTERN_GAP_6, 18, 30,
     "UTC TS1-Bit adjusted clock to 15/12/2026 08:18:30 (DST=-1)"},
    {"Ts1OutsideAMinuteEndingInEightChangesNothing", 17, LINE_UTC_TS1, &PATTERN_GAP_6, 17, 16, ""},
};

class UtcClockPulseTest : public UtcPulseTest, public ::testing::WithParamInterface<clock_pulse_case> {};

// A pulse pattern on the TS or TS1 bit sets the clock, raises its confirm for SNCFTM (1 s) and
// the clock runs on from the new time; a single pulse or a TS1 pattern outside minutes 8, 18, ...
// leaves the clock alone.
TEST_P(UtcClockPulseTest, PulsePatternSetsTheClock) {
    const clock_pulse_case& c = GetParam();
    // Started half a minute before: the start-up (with its starting intergreen) is over by then.
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 8, c.start_minute, 0) - 30));
    ASSERT_TRUE(step_to(8, c.start_minute, 10));
    pulse(c.line, {true, true, false, false, false});
    EXPECT_EQ(controller_clock.minute, c.start_minute) << "one pulse alone sets nothing";
    step(3 * CALLS_PER_SECOND);
    pulse(c.line, *c.pattern);
    step(2);
    EXPECT_EQ(controller_clock.hour, 8);
    EXPECT_EQ(controller_clock.minute, c.minute_after);
    EXPECT_NEAR(controller_clock.second, c.second_after, 1);
    const bool sets = c.log_line[0] != '\0';
    if (sets) {
        EXPECT_EQ(count_log_lines_containing(c.log_line), 1) << c.log_line;
        const bool confirm =
            c.line == LINE_UTC_TS ? clock_sync_ram.ts_confirm != 0 : clock_sync_ram.ts1_confirm != 0;
        EXPECT_TRUE(confirm) << "the confirm reply";
    }
    EXPECT_EQ(count_log_lines_containing("UTC TS"), sets ? 2 : 0);
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(clock_sync_ram.ts_confirm, 0);
    EXPECT_EQ(clock_sync_ram.ts1_confirm, 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Pulses, UtcClockPulseTest, ::testing::ValuesIn(CLOCK_PULSE_CASES),
                         [](const ::testing::TestParamInfo<clock_pulse_case>& info) {
                             return info.param.name;
                         });

// A pulse pattern on the plan-sync bit restarts the running plan's cycle at step 0 and reports the
// plan synchronised for SNCFTM; a single pulse does nothing.
TEST_F(UtcPulseTest, PlanSyncPatternRestartsTheCycle) {
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, 8, 0, 5)));
    ASSERT_TRUE(step_until([&] { return streams_in(MODE_CLF); }, 60 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 20; }, 61 * CALLS_PER_SECOND));
    pulse(LINE_UTC_PLAN_SYNC, {true, true, false, false});
    EXPECT_EQ(clf_ram.plan_synchronised, 0);
    EXPECT_GE(clf_ram.cct, 20);
    pulse(LINE_UTC_PLAN_SYNC, PATTERN_GAP_6);
    ASSERT_TRUE(step_until([] { return clf_ram.plan_synchronised != 0; }, 3));
    EXPECT_EQ(count_log_lines_containing("CLF plan sync from UTC control bit"), 1);
    EXPECT_LE(clf_ram.cct, 1);
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(clf_ram.plan_synchronised, 0) << "SNCFTM is 50: one second";
    EXPECT_EQ(count_log_lines_containing("CLF plan sync from UTC control bit"), 1)
        << "the history was cleared";
    EXPECT_TRUE(streams_in(MODE_CLF));
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Day codes: masks on ordinary days, codes of 100 and above inside special periods, codes of
// 200 and above always, and a special day whose type mask has one day bit taking that weekday.
TEST_F(TimetableScenarioTest, DayCodesFollowSpecialDaysAndPeriods) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("crossroads"));
    DYMSKS[3] = 0x01;  // Saturday only
    const timetable_day_T tuesday{3, 3, 0, 0};
    const timetable_day_T tuesday_in_period{3, 3, 0, 1};
    const timetable_day_T holiday_as_saturday{3, 3, 1, 0};  // special day of type 3
    const timetable_day_T holiday_of_type_40{3, 40, 1, 0};
    struct code_case {
        uint8_t code;
        timetable_day_T day;
        bool matches;
    };
    const code_case cases[] = {
        {0, tuesday, true},
        {1, tuesday, true},
        {3, tuesday, false},
        {101, tuesday, false},
        {201, tuesday, true},
        {1, tuesday_in_period, false},
        {101, tuesday_in_period, true},
        {201, tuesday_in_period, true},
        {3, holiday_as_saturday, true},
        {0, holiday_as_saturday, true},
        {1, holiday_as_saturday, false},
        {40, holiday_of_type_40, true},
        {1, holiday_of_type_40, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(day_code_matches(c.code, c.day), c.matches)
            << "code " << int(c.code) << " day type " << int(c.day.day_type) << " special day "
            << int(c.day.special_day) << " special period " << int(c.day.special_period);
    }
}

#ifdef NDEBUG
// Fifteen hours of emulated time are too long for the sanitizer build: these run in the release
// build of the tests.
// A weekday's run in two spans that hold every entry of the day (05:00-12:00 and 15:00-23:00):
// each entry fires once at its time, the streams run the mode it selects (VA, CLF with its plan,
// and with fixed time allowed at night), and the traffic check finds nothing, hour by hour.
struct span_case {
    const char* name;
    int from_hour;
    int to_hour;
    std::vector<std::string> triggered;
    // {hour, minute, whether fixed time is allowed, the plan requested}
    std::vector<std::array<int, 4>> samples;
};

class TimetableDayTest : public TimetableScenarioTest, public ::testing::WithParamInterface<span_case> {};

TEST_P(TimetableDayTest, WeekdaySpanRunsItsEntriesWithoutTrafficViolations) {
    const span_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_at(at(TUESDAY_MIDNIGHT, c.from_hour, 0)));
    size_t sample = 0;
    for (int hour = c.from_hour; hour < c.to_hour; ++hour) {
        for (int minute = 0; minute < 60; minute += 5) {
            ASSERT_TRUE(step_to(hour, minute, minute == 0 && hour == c.from_hour ? 20 : 0));
            if (sample < c.samples.size() && c.samples[sample][0] == hour && c.samples[sample][1] == minute) {
                SCOPED_TRACE(std::to_string(hour) + ":" + std::to_string(minute));
                EXPECT_EQ(ft_allowed(), c.samples[sample][2] != 0);
                EXPECT_EQ(REQPLN, static_cast<uint8_t>(c.samples[sample][3]));
                if (REQPLN != CLF_NO_PLAN) {
                    EXPECT_TRUE(streams_in(MODE_CLF));
                    EXPECT_EQ(clf_ram.cpl, REQPLN);
                } else {
                    EXPECT_NE(stream_mode[0], MODE_CLF);
                    // Without a plan, the streams run fixed time where the night switch allows it.
                    EXPECT_EQ(streams_in(MODE_FT), c.samples[sample][2] != 0);
                }
                ++sample;
            }
        }
        EXPECT_EQ(joined(traffic_violations()), "") << "hour " << hour;
        ticks_.clear();
    }
    EXPECT_EQ(sample, c.samples.size());
    for (const std::string& line : c.triggered) {
        EXPECT_EQ(count_log_lines_containing(line), 1) << line;
    }
    EXPECT_EQ(count_log_lines_containing("triggered"), static_cast<int>(c.triggered.size()));
}

const span_case DAY_SPANS[] = {
    {"Morning",
     5,
     12,
     {"TTB 0:0 06:30:00 4 0 triggered", "TTB 1:1 07:30:00 1 0 triggered", "TTB 2:1 09:30:00 0 0 triggered"},
     {{5, 30, 1, 255}, {7, 0, 0, 255}, {8, 0, 0, 0}, {9, 0, 0, 0}, {10, 0, 0, 255}, {11, 30, 0, 255}}},
    {"Evening",
     15,
     23,
     {"TTB 3:1 16:30:00 1 1 triggered", "TTB 4:1 18:30:00 0 0 triggered", "TTB 5:0 22:00:00 3 0 triggered"},
     {{16, 0, 0, 255}, {17, 0, 0, 1}, {18, 0, 0, 1}, {19, 0, 0, 255}, {22, 30, 1, 255}}},
};

INSTANTIATE_TEST_SUITE_P(Tuesday, TimetableDayTest, ::testing::ValuesIn(DAY_SPANS),
                         [](const ::testing::TestParamInfo<span_case>& info) { return info.param.name; });
#endif

}  // namespace
