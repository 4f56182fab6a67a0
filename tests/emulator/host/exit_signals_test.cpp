// The end signals in the program's own process: the first asks for the unattended end and hands
// the ending to the GUI thread's event loop; a GUI thread that does not serve it within the grace
// time, or a second signal, has the program ended at once (here recorded instead).
#include "host/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/host_messages.h"
#include "platform/end_progress.h"
#include "platform/ui_services.h"
#include "support/qt/qt_test_env.h"

namespace {

using namespace std::chrono_literals;

// What the two callbacks saw.
struct Calls {
    int served = 0;
    bool served_on_gui_thread = false;
    int serves = 0;
    std::atomic<int> overdue{0};
    std::atomic<bool> overdue_by_second{false};
    std::atomic<bool> overdue_on_gui_thread{false};
};

std::unique_ptr<ExitSignals> watch(Calls* calls, std::chrono::milliseconds grace) {
    auto watcher = std::make_unique<ExitSignals>(
        [calls](int signal) {
            calls->served = signal;
            calls->served_on_gui_thread = QThread::currentThread() == qApp->thread();
            ++calls->serves;
        },
        [calls](int signal, bool second) {
            calls->overdue_by_second = second;
            calls->overdue_on_gui_thread = QThread::currentThread() == qApp->thread();
            calls->overdue = signal;
        },
        grace);
    EXPECT_TRUE(watcher->installed());
    return watcher;
}

// Waits without running the GUI thread's event loop, as a GUI thread held in a read does.
bool wait_held(const std::atomic<int>& value, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (value == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    return value != 0;
}

TEST(ExitSignals, EachEndSignalAsksTheEndAndIsServedOnceOnTheGuiThread) {
    EXPECT_FALSE(ui_end_requested());
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        Calls calls;
        const auto watcher = watch(&calls, 60s);
        ASSERT_EQ(raise(signal_number), 0);
        ASSERT_TRUE(qttest::wait_for([&] { return calls.serves > 0; }));
        EXPECT_EQ(calls.served, signal_number);
        EXPECT_TRUE(calls.served_on_gui_thread);
        EXPECT_TRUE(ui_end_requested());
        qttest::wait_for([] { return false; }, 200);
        EXPECT_EQ(calls.serves, 1);
        EXPECT_EQ(calls.overdue, 0) << "the grace has not run out";
    }
}

TEST(ExitSignals, WithoutASignalNothingIsCalled) {
    Calls calls;
    {
        const auto watcher = watch(&calls, 100ms);
        qttest::wait_for([] { return false; }, 400);
    }
    EXPECT_EQ(calls.serves, 0);
    EXPECT_EQ(calls.overdue, 0);
    EXPECT_FALSE(ui_end_requested());
}

// The GUI thread is held (it runs no event loop): once the grace has run out, or at once on a
// second signal, the program is ended from the watcher thread, with the first signal's number.
TEST(ExitSignals, AHeldGuiThreadIsEndedOnceTheGraceRunsOutOrAtASecondSignal) {
    struct Case {
        const char* name;
        std::chrono::milliseconds grace;
        std::vector<int> signal_numbers;
        qint64 earliest_ms;
        qint64 latest_ms;
        bool by_second;
    };
    const Case cases[] = {
        {"grace", 500ms, {SIGHUP}, 500, 2000, false},
        {"second signal", 60s, {SIGTERM, SIGINT}, 0, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        const auto watcher = watch(&calls, c.grace);
        QElapsedTimer since_signal;
        since_signal.start();
        for (const int signal_number : c.signal_numbers) {
            ASSERT_EQ(raise(signal_number), 0);
        }
        ASSERT_TRUE(wait_held(calls.overdue, 5s));
        EXPECT_GE(since_signal.elapsed(), c.earliest_ms);
        EXPECT_LT(since_signal.elapsed(), c.latest_ms);
        EXPECT_EQ(calls.overdue, c.signal_numbers.front());
        EXPECT_EQ(calls.overdue_by_second, c.by_second);
        EXPECT_FALSE(calls.overdue_on_gui_thread);
        EXPECT_TRUE(ui_end_requested()) << "no box may wait while the GUI thread is held";
        EXPECT_EQ(calls.serves, 0);
    }
}

// An end that goes on is not cut, however long it takes: the guard runs from the orderly end's last
// step. Only the GUI thread's steps count (the orderly end runs there): steps of another thread,
// which goes on while the GUI thread is held, leave the guard as for a held end.
TEST(ExitSignals, AnEndThatMakesStepsIsEndedOnlyOnceItHasMadeNoStepForTheGrace) {
    struct Case {
        const char* name;
        bool gui_thread_steps;
        qint64 earliest_cut_ms;  // after the signal
        qint64 latest_cut_ms;
    };
    constexpr auto kGrace = 500ms;
    constexpr auto kStepping = 2000ms;  // four times the grace, in steps of a fifth of it
    const Case cases[] = {
        {"the GUI thread's steps", true, 2000, 4500},
        {"another thread's steps", false, 500, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        const auto watcher = watch(&calls, kGrace);
        QElapsedTimer since_signal;
        since_signal.start();
        ASSERT_EQ(raise(SIGTERM), 0);
        const auto step_for = [&] {
            while (since_signal.elapsed() < kStepping.count() && calls.overdue == 0) {
                end_progress_step();
                std::this_thread::sleep_for(kGrace / 5);
            }
        };
        if (c.gui_thread_steps) {
            step_for();
        } else {
            std::thread other(step_for);
            other.join();
        }
        ASSERT_TRUE(wait_held(calls.overdue, 10s));
        EXPECT_GE(since_signal.elapsed(), c.earliest_cut_ms);
        EXPECT_LT(since_signal.elapsed(), c.latest_cut_ms);
        EXPECT_EQ(calls.overdue, SIGTERM);
        EXPECT_FALSE(calls.overdue_by_second);
    }
}

// The ending asked by a signal (code 0) does not replace the code of a fatal stop that asked for
// its end first (1), whichever event loops run then.
TEST(ExitSignals, TheFirstEndCodeOfARunStays) {
    QTimer::singleShot(0, [] {
        host_end_event_loops(1);
        host_end_event_loops(0);
    });
    EXPECT_EQ(QCoreApplication::exec(), 1);
}

}  // namespace
