/*
 * Checks the execution engine on simulated time: the fake clock moves only when told to, and the
 * engine subclass records firmware calls where the real one would run them. Most tests start the
 * engine, give it speed, restart or shutdown commands, then run Tick or Run on the test's own
 * thread and compare the recorded calls, sleeps and status texts. The pacing tests first anchor
 * the schedule to a chosen wall-clock second, because the expected sleeps are measured from that
 * anchor. The lock test is different in using a second thread and real time, and the load test
 * goes through the real configuration loader.
 */
#include "host/firmware_execution.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/System/prim_clock.h"
#include "fake_dcom.h"
#include "platform/debug_trace.h"
#include "platform/folders.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"

namespace {

// A millisecond count that moves only when the engine sleeps or a cycle costs time, and a wall
// clock derived from it.
class FakeClock : public ExecutionClock {
  public:
    int64_t ms = 0;
    int64_t step_per_read = 0;
    // Independent of wall_ms: a test that replaces one has to replace the other too if the code
    // under test reads both.
    std::function<int64_t(int64_t)> wall = [](int64_t m) { return m / 1000; };
    // Wall-clock milliseconds of a count.
    std::function<int64_t(int64_t)> wall_ms = [](int64_t m) { return m; };
    std::vector<int64_t> sleeps;      // requested
    std::vector<int64_t> sleep_ends;  // the count after each sleep

    int64_t TickMs() override { return ms; }
    // Each read of the wall clock moves the count on by step_per_read, so a loop that waited for
    // the wall clock would be seen moving it.
    int64_t NowSeconds() override {
        // The count moves before it is read, so with a step of 1 the first read already sees ms +
        // 1. Expected values have to allow for that.
        ms += step_per_read;
        return wall(ms);
    }
    int64_t NowWallMs() override {
        ms += step_per_read;
        return wall_ms(ms);
    }
    void LocalTime(int64_t seconds, std::tm* out) override {
        const std::time_t t = static_cast<std::time_t>(seconds);
        // Converting as UTC keeps the expected times the same whatever zone the machine is set to.
        gmtime_r(&t, out);
    }
    // Returns at once after moving the count on. Requests of 0 are recorded as well, so the lists
    // hold one entry for each call of SleepMs.
    void SleepMs(int64_t value) override {
        sleeps.push_back(value);
        ms += value;
        sleep_ends.push_back(ms);
    }
};

// The engine with the firmware replaced by a counter, a shared-buffer library that answers
// nothing and no worker thread: tests call Tick and Run themselves.
class TestEngine : public FirmwareExecution {
  public:
    // The engine takes ownership of the clock, so tests pass a new object and must not delete it.
    // The raw pointer kept here, and any the test keeps, may be used only while the engine lives.
    explicit TestEngine(FakeClock* clock)
        : FirmwareExecution(std::unique_ptr<ExecutionClock>(clock),
                            std::make_unique<EmulationLinksService>(std::make_unique<FakeDcom>())),
          clock_(clock) {}

    std::vector<uint8_t> calls;  // start flag of each call
    std::vector<int64_t> costs;  // ms each call takes, by call index (0 when past the end)
    size_t stop_after = 0;       // requests shutdown after this many calls (0: never)

  protected:
    // The index is taken before the call is recorded, so costs[0] belongs to the first call.
    // Adding the cost to the clock makes the call appear to take that long, and the shutdown
    // request comes from inside the call, as the last thing a cycle does.
    void CallFirmware(uint8_t start) override {
        const size_t i = calls.size();
        calls.push_back(start);
        if (i < costs.size()) {
            clock_->ms += costs[i];
        }
        if (stop_after != 0 && calls.size() == stop_after) {
            RequestShutdown();
        }
    }
    // Reports success without starting a thread; a real worker would run cycles alongside the
    // test's own Tick and make the call counts unpredictable.
    bool StartWorker() override { return true; }

  private:
    FakeClock* clock_;
};

using Recorder = qttest::MessageRecorder;

// In mode 0 the rate is the number of cycles a tick runs, again and again. In mode 1 the engine is
// paused and the rate is the number of cycles still to run once: 0 for a plain pause, 1 for the
// short step and 5 for the one-second step.
struct SpeedCase {
    const char* name;
    uint8_t mode, rate;  // before
    int command;
    uint8_t new_mode, new_rate;
};

class SpeedCommands : public ::testing::TestWithParam<SpeedCase> {};

// The outputs start at 0xFF, a value no row expects, so a getter that wrote nothing would fail the
// comparison.
TEST_P(SpeedCommands, Table) {
    const SpeedCase& c = GetParam();
    TestEngine engine(new FakeClock);
    engine.SetUserExecutionParameters(c.mode, c.rate);
    EXPECT_TRUE(engine.ApplySpeedCommand(c.command));
    uint8_t mode = 0xFF;
    uint8_t rate = 0xFF;
    engine.GetUserExecutionParameters(&mode, &rate);
    EXPECT_EQ(mode, c.new_mode);
    EXPECT_EQ(rate, c.new_rate);
}

// Faster climbs 1, 5, 10, 60 and stays at 60; slower comes down the same steps and stays at 1.
// From a pause there is no rate to step from, and the two commands go straight to 60 and to 1. The
// closing lambda names the test instances after the first field, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedCommands,
    ::testing::Values(SpeedCase{"Step200ms", 0, 10, 0, 1, 1}, SpeedCase{"Step1s", 0, 1, 1, 1, 5},
                      SpeedCase{"Normal", 1, 0, 2, 0, 1}, SpeedCase{"Faster_1", 0, 1, 3, 0, 5},
                      SpeedCase{"Faster_5", 0, 5, 3, 0, 10}, SpeedCase{"Faster_10", 0, 10, 3, 0, 60},
                      SpeedCase{"Faster_60", 0, 60, 3, 0, 60}, SpeedCase{"Faster_Paused", 1, 0, 3, 0, 60},
                      SpeedCase{"Slower_60", 0, 60, 4, 0, 10}, SpeedCase{"Slower_10", 0, 10, 4, 0, 5},
                      SpeedCase{"Slower_5", 0, 5, 4, 0, 1}, SpeedCase{"Slower_1", 0, 1, 4, 0, 1},
                      SpeedCase{"Slower_Paused", 1, 0, 4, 0, 1}, SpeedCase{"Pause", 0, 5, 5, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareExecution, UnknownSpeedCommandIsRefused) {
    TestEngine engine(new FakeClock);
    // The known commands run from 0 to 5, so these are the nearest values on either side.
    EXPECT_FALSE(engine.ApplySpeedCommand(6));
    EXPECT_FALSE(engine.ApplySpeedCommand(-1));
}

TEST(FirmwareExecution, TextsAtConstructionAndStartup) {
    TestEngine engine(new FakeClock);
    auto texts = engine.GetStatusText();
    EXPECT_EQ(texts.external_inputs, QStringLiteral("Unknown"));
    EXPECT_EQ(texts.execution_control, QStringLiteral("Unknown"));
    EXPECT_TRUE(engine.IsShutdownComplete());  // no worker was ever started
    engine.Startup(QStringLiteral("J1"), {}, {});
    texts = engine.GetStatusText();
    EXPECT_EQ(texts.external_inputs, QStringLiteral("None"));
    EXPECT_EQ(texts.emulation_links, QStringLiteral("None"));
    EXPECT_EQ(texts.execution_speed, QStringLiteral("Normal"));
    EXPECT_EQ(texts.execution_control, QStringLiteral("User"));
    // Startup alone ends the "complete" state, even though this engine has no worker thread behind
    // it.
    EXPECT_FALSE(engine.IsShutdownComplete());
}

TEST(FirmwareExecution, TickRunsTheRateAndShowsItsSpeed) {
    struct Case {
        int command;
        size_t cycles;
        const char* speed;
    };
    // The rows depend on their order, since a faster or slower command starts from the rate the
    // row before left: 1, 5, 10, 60, then back to 10.
    const Case cases[] = {{2, 1, "Normal"}, {3, 5, "5"}, {3, 10, "10"}, {3, 60, "60"}, {4, 10, "10"}};
    TestEngine engine(new FakeClock);
    engine.Startup(QStringLiteral("J1"), {}, {});
    engine.Tick();  // deferred start-up and one cycle at normal
    for (const Case& c : cases) {
        engine.ApplySpeedCommand(c.command);
        // Clearing the record leaves only this tick's cycles to count.
        engine.calls.clear();
        EXPECT_FALSE(engine.Tick());
        EXPECT_EQ(engine.calls.size(), c.cycles) << c.speed;
        EXPECT_EQ(engine.GetStatusText().execution_speed, QString::fromLatin1(c.speed));
    }
}

TEST(FirmwareExecution, PauseThenStepRunsExactlyOneCycle) {
    TestEngine engine(new FakeClock);
    engine.Startup(QStringLiteral("J1"), {}, {});
    // Pausing before the first tick means that not even the start-up tick runs a cycle.
    engine.UserSpeedCommand(FirmwareExecution::kPause);
    engine.Tick();
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(engine.GetStatusText().execution_speed, QStringLiteral("Paused"));
    engine.UserSpeedCommand(FirmwareExecution::kStep200ms);
    engine.Tick();
    EXPECT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.GetStatusText().execution_speed, QStringLiteral("Paused"));
    // A step is used up by the tick that runs it, so a further tick leaves the count at 1. The
    // one-second step then adds five cycles, giving 6.
    engine.Tick();
    EXPECT_EQ(engine.calls.size(), 1u);
    engine.UserSpeedCommand(FirmwareExecution::kStep1s);
    engine.Tick();
    EXPECT_EQ(engine.calls.size(), 6u);
}

// Kept outside the test so that the clock hook's lambda can read it without a capture, and the
// test can move the second on between ticks.
int64_t pc_seconds = 1797316635;

// While no cycle runs (paused), a firmware line written in the meantime (a panel command's) still
// reaches the file within a second: the worker's tick writes it once the PC clock has reached a
// later second.
TEST(FirmwareExecution, APausedEngineWritesTheFirmwaresLinesInALaterSecond) {
    host_hooks.pc_time = [] { return pc_seconds; };
    TestEngine engine(new FakeClock);
    engine.Startup(QStringLiteral("J1"), {}, {});
    engine.UserSpeedCommand(FirmwareExecution::kPause);
    engine.Tick();
    // Reads the file afresh at each call, so it shows what has been written by that moment and not
    // what is still buffered.
    const auto in_file = [] {
        return qttest::read_file(QStringLiteral("QUARNSIM.LOG")).contains("while paused");
    };
    {
        // The inner scope ends the lock before the next tick. Both lines are logged in the same
        // second, which is why the information line must still be missing from the file after that
        // tick.
        const FirmwareDataLock lock(&engine);
        log_error(CtlrLog, "written at once");
        log_info(CtlrLog, "while paused");
    }
    engine.Tick();
    EXPECT_FALSE(in_file()) << "the same second";
    ++pc_seconds;
    engine.Tick();
    EXPECT_TRUE(in_file());
    EXPECT_TRUE(engine.calls.empty());
    // The hooks are shared by the whole program, so later tests would otherwise go on reading this
    // test's clock.
    host_hooks_reset();
}

TEST(FirmwareExecution, RestartIsConsumedByTheFirstCycleThatRuns) {
    TestEngine engine(new FakeClock);
    engine.Startup(QStringLiteral("J1"), {}, {});
    engine.UserSpeedCommand(FirmwareExecution::kPause);
    engine.Tick();
    engine.RequestRestart();
    engine.Tick();  // paused: the request waits
    EXPECT_TRUE(engine.calls.empty());
    engine.UserSpeedCommand(FirmwareExecution::kStep1s);
    engine.Tick();
    // The five cycles come from one step command. Only the first carries the start flag, which
    // shows that the request is cleared inside the tick and not at its end.
    EXPECT_EQ(engine.calls, (std::vector<uint8_t>{1, 0, 0, 0, 0}));
}

TEST(FirmwareExecution, ShutdownTickEndsTheEngine) {
    TestEngine engine(new FakeClock);
    engine.Startup(QStringLiteral("J1"), {}, {});
    engine.Tick();
    engine.RequestShutdown();
    engine.calls.clear();
    // True tells the caller that the engine has ended. The pending shutdown is handled before any
    // cycle, so no call is recorded, and a later tick returns false because the end is reported
    // once.
    EXPECT_TRUE(engine.Tick());
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(engine.IsShutdownComplete());
    EXPECT_EQ(engine.GetStatusText().execution_speed, QStringLiteral("Unknown"));
    EXPECT_FALSE(engine.Tick());
}

TEST(FirmwareExecution, LineNumbersPastTheLastLineAreIgnored) {
    TestEngine engine(new FakeClock);
    // With 248 lines, 247 is the last valid number and 248 the first past the end.
    engine.SetInputOverride(247, 1);
    engine.SetInputOverride(248, 1);
    engine.SetInputOverride(-1, 1);
    EXPECT_EQ(engine.IsInputDriven(248), 0);
    EXPECT_EQ(engine.IsInputDriven(-5), 0);
    engine.SetAllInputOverrides(1);
    EXPECT_EQ(engine.GetAllInputOverridesValue(), 1);
}

TEST(FirmwareExecution, WithALibraryAnsweringNothingNoLineIsDrivenAndTheTextsStayNone) {
    TestEngine engine(new FakeClock);
    engine.Startup(QStringLiteral("J1"), {}, {});
    engine.Tick();
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        // ASSERT stops at the first driven line, where EXPECT could report the same failure for
        // all 248.
        ASSERT_EQ(engine.IsInputDriven(line), 0);
    }
    EXPECT_EQ(engine.GetStatusText().external_inputs, QStringLiteral("None"));
    EXPECT_EQ(engine.GetStatusText().emulation_links, QStringLiteral("None"));
    EXPECT_FALSE(engine.IsExternalSpeedControl());
}

TEST(FirmwareExecution, InitialSetupCallsOnceWithStartThenTenTimes) {
    // The trace has to be open before the set-up runs, because the two trace lines checked below
    // are written during it.
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    auto* clock = new FakeClock;
    clock->step_per_read = 1;
    TestEngine engine(clock);
    engine.RequestRestart();
    engine.InitialExecutionandTimeSetup();
    // Eleven entries: the call with the start flag, then the ten that the trace reports as its
    // SafetyValve count.
    std::vector<uint8_t> expected(11, 0);
    expected[0] = 1;
    EXPECT_EQ(engine.calls, expected);
    const QByteArray trace = qttest::read_file(Debug_FilePath());
    EXPECT_TRUE(trace.contains("| FirmwareExecution::InitialExecutionandTimeSetup - SafetyValve 10\n"));
    EXPECT_TRUE(trace.contains("| FirmwareExecution::WriteTOD - Initial Tick Count "));
    Debug_Terminate();
}

TEST(FirmwareExecution, WriteTodAnchorsAtTheNextSecondWithoutWaitingForIt) {
    struct Case {
        int64_t ms;       // the count when WriteTOD runs
        int64_t wall_ms;  // the wall clock's milliseconds at that count
        int64_t anchor_tick, anchor_time;
    };
    // The anchor is the count plus the milliseconds left in the wall clock's second. In the last
    // row 1 ms of the second has gone, so 999 are left and 123 + 999 gives 1122. On an exact
    // boundary a full 1000 are left, so 5000 gives 6000 and not 5000.
    const Case cases[] = {
        {4294966900, 4294966900, 4294967000, 4294967},  // near 2^32: the arithmetic is 64-bit
        {5000, 1797316620000, 6000, 1797316621},        // on a second boundary: the next one
        {5000, 1797316620999, 5001, 1797316621},        // a millisecond before the next second
        {123, 1797316620001, 1122, 1797316621},         // wall clock and count in other phases
    };
    for (const Case& c : cases) {
        auto* clock = new FakeClock;
        clock->ms = c.ms;
        clock->step_per_read = 1;
        // The extra 1 makes up for the step that the read itself adds. For a count of 5000 the
        // read happens at 5001, and the offset turns that into exactly c.wall_ms.
        const int64_t offset = c.wall_ms - (c.ms + 1);  // the wall clock reads c.wall_ms
        clock->wall_ms = [offset](int64_t m) { return m + offset; };
        TestEngine engine(clock);
        engine.WriteTOD();
        EXPECT_EQ(engine.GetAnchorTick(), c.anchor_tick) << "count " << c.ms << " wall " << c.wall_ms;
        EXPECT_EQ(engine.GetAnchorTime(), c.anchor_time) << "count " << c.ms << " wall " << c.wall_ms;
        // One read moves the count by 1, so a loop polling for the next second would leave a
        // larger count here.
        EXPECT_EQ(clock->ms, c.ms + 1) << "the start read the wall clock more than once";
        EXPECT_TRUE(clock->sleeps.empty());
    }
}

TEST(FirmwareExecution, TimeRecordTable) {
    struct Case {
        int wday, year, hour, min, sec, mday, mon;
        uint8_t expected[7];
    };
    // The expected bytes are weekday, hour, minute, second, day, month and year. The weekday
    // counts from Sunday as 1 with Saturday as 0, so tm_wday 2 gives 3 and 6 gives 0. The month
    // gains 1 because tm_mon starts at 0, and the year keeps its last two digits: 126 gives 26 and
    // 100 gives 0.
    const Case cases[] = {
        {2, 126, 6, 37, 15, 15, 11, {3, 6, 37, 15, 15, 12, 26}},  // Tuesday 2026
        {6, 100, 23, 59, 59, 1, 0, {0, 23, 59, 59, 1, 1, 0}},     // Saturday 2000
        {0, 99, 0, 0, 0, 31, 11, {1, 0, 0, 0, 31, 12, 99}},       // Sunday 1999
        {5, 124, 12, 0, 1, 29, 1, {6, 12, 0, 1, 29, 2, 24}},      // Friday 2024
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_wday = c.wday;
        t.tm_year = c.year;
        t.tm_hour = c.hour;
        t.tm_min = c.min;
        t.tm_sec = c.sec;
        t.tm_mday = c.mday;
        t.tm_mon = c.mon;
        uint8_t record[7];
        FirmwareExecution::BuildTimeRecord(t, record);
        // Comparing as vectors makes a failure print the seven bytes together.
        EXPECT_EQ(std::vector<uint8_t>(record, record + 7), std::vector<uint8_t>(c.expected, c.expected + 7))
            << "wday " << c.wday << " year " << c.year;
    }
}

// Anchors the engine at the wall-clock second that starts at count A, with the wall clock
// seconds of A reading `second`.
int64_t anchor(TestEngine& engine, FakeClock* clock, int64_t start_ms, int64_t second,
               std::function<int64_t(int64_t offset_ms)> wall_offset) {
    // Rounds up to the next whole thousand: 1500 gives 2000. A start already on a thousand moves a
    // full second on, matching what WriteTOD does at a boundary.
    const int64_t a = (start_ms / 1000 + 1) * 1000;
    const int64_t wall_at_a = 1797316620 + second;  // 1797316620 is a minute boundary
    clock->wall = [a, wall_at_a, wall_offset](int64_t m) {
        return m < a ? wall_at_a - 1 : wall_at_a + wall_offset(m - a);
    };
    // Runs in step with the count whatever wall_offset says, so WriteTOD lands on A: from 1500 the
    // wall clock is 500 ms short of the second, and 1500 + 500 is 2000. The offset shapes only the
    // whole seconds read later.
    clock->wall_ms = [a, wall_at_a](int64_t m) { return wall_at_a * 1000 + (m - a); };
    clock->ms = start_ms;
    engine.WriteTOD();
    return a;
}

TEST(FirmwareExecution, WriteTodSetsTheFirmwareClockToTheAnchorSecond) {
    auto* clock = new FakeClock;
    TestEngine engine(clock);
    // Second 37 after the 06:37:00 boundary gives the 06:37:37 expected in the log line. The zero
    // offset holds the wall clock still from A on.
    const int64_t a = anchor(engine, clock, 1500, 37, [](int64_t) { return 0; });
    EXPECT_EQ(engine.GetAnchorTick(), a);
    // The clock's seconds are the anchor's wall time (the tests' zone is UTC).
    EXPECT_EQ(static_cast<int64_t>(rtc_seconds_counter), engine.GetAnchorTime());
    log_flush();  // the firmware buffers its lines
    EXPECT_TRUE(qttest::read_file(QStringLiteral("QUARNSIM.LOG"))
                    .contains("Clock simulation set to 06:37:37 15/12/2026 (DST=0) from PC time"));
}

TEST(FirmwarePacing, TickNIsFollowedBySleepUntilTheSchedule) {
    auto* clock = new FakeClock;
    TestEngine engine(clock);
    const int64_t a = anchor(engine, clock, 4294966900, 10, [](int64_t off) { return off / 1000; });
    ASSERT_EQ(engine.GetAnchorTick(), a);
    engine.Startup(QStringLiteral("J1"), {}, {});
    clock->ms = a + 50;                            // the worker starts late
    // Tick n is due to end at A + 200 * (n + 1). The first ends its work at A + 80 and sleeps 320
    // to reach A + 400. The third works until A + 1300, past its A + 800, so it and the next two
    // sleep 0 and run back to back. The sixth finishes at A + 1390, is ahead again and sleeps 10.
    engine.costs = {30, 30, 700, 30, 30, 30, 30};  // the third tick overruns
    engine.stop_after = 7;
    engine.Run();
    EXPECT_EQ(engine.calls.size(), 7u);
    const std::vector<int64_t> ends = {a + 400, a + 600, a + 1300, a + 1330, a + 1360, a + 1400, a + 1600};
    EXPECT_EQ(clock->sleep_ends, ends);
    EXPECT_EQ(clock->sleeps, (std::vector<int64_t>{320, 170, 0, 0, 0, 10, 170}));
    // The wall seconds go from 10 to 11 during the run and do not reach 0, so the overrun is
    // caught up against the old anchor.
    EXPECT_EQ(engine.GetAnchorTick(), a);
}

TEST(FirmwarePacing, ReanchorsOncePerMinuteAtSecondZero) {
    auto* clock = new FakeClock;
    TestEngine engine(clock);
    // The wall clock runs at 90% of the millisecond count; the anchor second reads 58.
    const int64_t a = anchor(engine, clock, 1000500, 58, [](int64_t off) { return off * 9 / 10000; });
    engine.Startup(QStringLiteral("J1"), {}, {});
    clock->ms = a;
    // No costs are set, so cycles take no time and the count moves by the sleeps alone.
    engine.stop_after = 15;
    engine.Run();
    ASSERT_EQ(clock->sleep_ends.size(), 15u);
    // Tick 12 starts at A + 2400, the first tick whose wall seconds read 0 (58 + 2): the anchor moves
    // to A + 2400 - 2000; the next ticks of that same second leave it there.
    EXPECT_EQ(clock->sleep_ends[10], a + 2400);
    // The new anchor is 400 ms later, so tick 12 ends at A + 3000 and its sleep is 600 ms instead
    // of 200. This is how the schedule falls back into step with the slower wall clock.
    EXPECT_EQ(clock->sleep_ends[11], a + 400 + 200 * 13);
    EXPECT_EQ(clock->sleep_ends[12], a + 400 + 200 * 14);
    EXPECT_EQ(clock->sleep_ends[13], a + 400 + 200 * 15);
    EXPECT_EQ(engine.GetAnchorTick(), a + 400);
}

TEST(FirmwareExecution, TryLockGivesUpAfter99Milliseconds) {
    TestEngine engine(new FakeClock);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const FirmwareDataLock lock(&engine);
        held = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Waits until the other thread really has the lock; otherwise the attempt below could get in
    // first and succeed.
    while (!held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        const auto start = std::chrono::steady_clock::now();
        const FirmwareDataLock attempt(&engine, FirmwareDataLock::kTry);
        // EXPECT is needed here: an ASSERT would return while the holder thread is still joinable,
        // and destroying such a thread ends the program.
        EXPECT_FALSE(attempt.owns());
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(99));
        // The upper limit is wide to leave room for a busy machine, yet still shows that the
        // attempt gives up by itself, since the holder lets go only after this block.
        EXPECT_LT(waited, std::chrono::milliseconds(1000));
        EXPECT_FALSE(engine.IsLockedByCurrentThread());
    }
    release = true;
    // Joining makes sure the holder's lock has been released before the second attempt.
    holder.join();
    const FirmwareDataLock taken(&engine, FirmwareDataLock::kTry);
    ASSERT_TRUE(taken.owns());
    EXPECT_TRUE(engine.IsLockedByCurrentThread());
}

TEST(FirmwareExecution, FailedLoadShowsTheFatalMessage) {
    Recorder recorder;
    // Sends the message boxes to the recorder, so the test can read their text. It is a local
    // object, hence the reset to null before the test ends.
    ui_services_install(&recorder);
    TestEngine engine(new FakeClock);
    EXPECT_FALSE(engine.LoadConfiguration(QStringLiteral("missing/J9")));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text.toStdString(),
              std::string("Configuration Load Failure.\nFailed to load file: "
                          "'missing/J9.3SM'\nCheck System Log for details.\n\n"
                          "Quarn Config: Can't open file!"));
    EXPECT_EQ(recorder.messages[0].caption, QStringLiteral("Fatal error, closing..."));

    // A file that is no configuration fails with the loader's own first error line.
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3SM"), "x"));
    // Clearing before each load lets the size check prove that this load showed exactly one
    // message.
    recorder.messages.clear();
    EXPECT_FALSE(engine.LoadConfiguration(QStringLiteral("J1")));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text.toStdString(),
              std::string("Configuration Load Failure.\nFailed to load file: "
                          "'J1.3SM'\nCheck System Log for details.\n\n"
                          "Quarn Config: Can't read length field from file! The file holds only 1 byte."));

    // The example junction loads without a message.
    ASSERT_TRUE(QFile::remove(QStringLiteral("J1.3SM")));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fwtest::example_config_path()), QStringLiteral("J1.3SM")));
    recorder.messages.clear();
    EXPECT_TRUE(engine.LoadConfiguration(QStringLiteral("J1")));
    EXPECT_TRUE(recorder.messages.empty());
    // Three phases in the firmware's own data show that the load reached it, beyond merely
    // returning true.
    EXPECT_EQ(NUMFAZ, 3);
    ui_services_install(nullptr);
}

}  // namespace
