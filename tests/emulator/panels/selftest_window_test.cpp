// The controller self-test in a running emulation of the example junction: Tools, Restart in
// Self-Test restarts both processors in the self-test and opens the Diagnostic Port window, which
// shows the self-test's lines as the primary writes them to its diagnostic port; keys typed into
// the window answer its questions; a fault injected from a signal head fails a check and the soft
// error ends the controller; the status window's Restart leaves the self-test.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <ctime>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConPrim/System/prim_executive.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "host/firmware_execution.h"
#include "host/host_messages.h"
#include "panel_test_support.h"
#include "panels/diag_port_window.h"
#include "panels/monitor_window.h"
#include "panels/status_window.h"
#include "panels/stream_window.h"
#include "platform/panel_table.h"
#include "support/qt/qt_test_env.h"

namespace {

using qttest::wait_for;

constexpr int kRestartInSelfTest = 32894;
constexpr int kDiagPortMenu = panel_table::kRows[panel_table::kDiagPort].menu_id;
constexpr int kStatusRestart = CStatusHB::kRestartId;
constexpr int kMonitorMode = 1001;
constexpr char kTitle[] = "Controller SelfTest\n===================\n";
constexpr char kPauseQuestion[] = "Q: Pause Display\nAfter 4 Lines? [YN]";

// The program's end after the fatal box, recorded in place of ending the test.
int fatal_exit_code = -1;
void record_fatal_exit(int code) {
    fatal_exit_code = code;
}

class SelfTestWindow : public paneltest::RunningExample {
  protected:
    bool in_selftest() {
        const FirmwareDataLock lock(&engine());
        return prim_in_selftest();
    }
    // How many lines of the firmware log hold the text, its buffered lines written out first.
    int log_lines_with(const char* text) {
        {
            const FirmwareDataLock lock(&engine());
            log_flush();
        }
        return static_cast<int>(qttest::read_file(QStringLiteral("QUARNSIM.LOG")).count(text));
    }
    // Waits until the monitor window shows stream 0 in the mode.
    bool mode_becomes(const QString& text) {
        const auto* mode = view_->monitor()->findChild<QLineEdit*>(QStringLiteral("c%1").arg(kMonitorMode));
        return mode != nullptr && wait_for([mode, text] { return mode->text() == text; });
    }
    CDiagPortWindow* port() const { return view_->diag_port(); }
    QString shown() const { return port()->DisplayedText(); }
    // Tools, Restart in Self-Test.
    void restart_in_selftest() {
        QAction* command = app_->frame()->action(kRestartInSelfTest);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->text().remove(QLatin1Char('&')), QStringLiteral("Restart in Self-Test"));
        command->trigger();
    }
};

TEST_F(SelfTestWindow, TheCommandRestartsInTheSelfTestAndThePortWindowShowsItAndTakesKeys) {
    Start();
    EXPECT_FALSE(in_selftest()) << "the emulator starts the junction normally";
    EXPECT_FALSE(port()->isVisible());
    restart_in_selftest();
    EXPECT_TRUE(port()->isVisible()) << "the window opens with the command";
    EXPECT_TRUE(app_->frame()->action(kDiagPortMenu)->isChecked()) << "and its View command shows it open";
    EXPECT_TRUE(wait_for([this] { return in_selftest(); }));
    ASSERT_TRUE(wait_for([this] { return shown().startsWith(QString::fromLatin1(kTitle) + kPauseQuestion); }))
        << shown().toStdString();

    QTest::keyClick(port()->edit(), Qt::Key_N);
    ASSERT_TRUE(wait_for([this] { return shown().contains(QStringLiteral("\nPRI:")); }))
        << shown().toStdString();
    EXPECT_FALSE(shown().contains(QStringLiteral("The Display Will"))) << "N asks for no pause";
    EXPECT_TRUE(in_selftest());
    QDir().mkpath(QStringLiteral(QUARN_TEST_OUTPUT));
    ASSERT_TRUE(port()->grab().save(QStringLiteral(QUARN_TEST_OUTPUT "/diag_port_window.png")));
}

// The status window's Restart leaves the self-test: the mode word is cleared at the restart, the
// application starts its normal operation, the port falls silent and the junction runs.
TEST_F(SelfTestWindow, ANormalRestartLeavesTheSelfTest) {
    Start();
    EXPECT_EQ(log_lines_with("Normal Operation Running"), 1);
    restart_in_selftest();
    ASSERT_TRUE(wait_for([this] { return shown().startsWith(QString::fromLatin1(kTitle)); }))
        << shown().toStdString();
    ASSERT_TRUE(in_selftest());
    EXPECT_TRUE(wait_for([this] { return log_lines_with("SelfTest Sequence Running") == 1; }));
    // The engineer answers and watches the self-test take the application in hand before
    // restarting; sixty cycles a refresh, as the wait for the application takes two minutes.
    QTest::keyClick(port()->edit(), Qt::Key_N);
    for (int i = 0; i < 3; ++i) {
        engine().UserSpeedCommand(FirmwareExecution::kFaster);
    }
    ASSERT_TRUE(wait_for([this] { return shown().contains(QStringLiteral("EFC in control...")); }))
        << shown().toStdString();

    CStatusHB* status = view_->status_window();
    status->Toggle();
    QTest::mouseClick(status->findChild<QPushButton*>(QStringLiteral("c%1").arg(kStatusRestart)),
                      Qt::LeftButton);
    EXPECT_TRUE(wait_for([this] { return !in_selftest(); }));
    EXPECT_TRUE(wait_for([this] { return log_lines_with("Normal Operation Running") == 2; }));
    EXPECT_EQ(log_lines_with("SelfTest Sequence Running"), 1);
    // Two seconds of the normal run, some minutes of controller time: nothing more comes from the
    // port.
    const QString before = shown();
    QTest::qWait(2000);
    EXPECT_EQ(shown(), before);
    EXPECT_FALSE(in_selftest());
    EXPECT_TRUE(mode_becomes(QStringLiteral("VA  "))) << "the junction starts as from power-up and runs";
}

// The status window's clock runs on through the self-test, which takes the application's link to
// the primary out of use: it shows the primary's traffic-plan time in the local time zone, as the
// application's clock does outside the self-test.
TEST_F(SelfTestWindow, TheStatusWindowsClockRunsInTheSelfTest) {
    Start();
    CStatusHB* status = view_->status_window();
    status->Toggle();
    const auto* clock = status->findChild<QLineEdit*>(QStringLiteral("c%1").arg(CStatusHB::kClockId));
    ASSERT_NE(clock, nullptr);
    // The primary's time as the clock would show it.
    const auto primary_time = [this] {
        const FirmwareDataLock lock(&engine());
        std::tm local{};
        platform_local_time(static_cast<int64_t>(TPT), &local);
        return controller_clock_text(local.tm_year - 100, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                     local.tm_min, local.tm_sec);
    };
    restart_in_selftest();
    ASSERT_TRUE(wait_for([this] { return in_selftest(); }));
    QTest::keyClick(port()->edit(), Qt::Key_N);
    ASSERT_TRUE(wait_for([this] { return shown().contains(QStringLiteral("\nPRI:")); }))
        << shown().toStdString();
    const QString first = clock->text();
    EXPECT_TRUE(wait_for([&] { return clock->text() != first && clock->text() == primary_time(); }))
        << "the clock stands at " << first.toStdString() << ", the primary's time is "
        << primary_time().toStdString();
    // Ten times faster, the clock keeps the primary's pace.
    engine().UserSpeedCommand(FirmwareExecution::kFaster);
    engine().UserSpeedCommand(FirmwareExecution::kFaster);
    const QString fast = clock->text();
    EXPECT_TRUE(wait_for([&] { return clock->text() != fast && clock->text() == primary_time(); }));
    EXPECT_TRUE(in_selftest());
}

// The junction has run a while when the engineer restarts it in the self-test. A correspondence
// fault injected with the head's Force On command while the passes run fails the triac test, and
// some passes later the soft error ends the controller, carrying the text of the first failure as
// the port showed it.
TEST_F(SelfTestWindow, AForcedGreenFailsTheTriacTestAndTheSoftErrorEndsTheControllerWithItsText) {
    Start();
    void (*const program_end)(int) = host_fatal_exit;
    host_fatal_exit = record_fatal_exit;
    // Sixty cycles a refresh: the junction's run before, the wait for the application and the
    // first pass take minutes of controller time.
    for (int i = 0; i < 3; ++i) {
        engine().UserSpeedCommand(FirmwareExecution::kFaster);
    }
    ASSERT_TRUE(mode_becomes(QStringLiteral("VA  "))) << "the junction runs";
    restart_in_selftest();
    ASSERT_TRUE(wait_for([this] { return shown().endsWith(QStringLiteral("[YN]")); }))
        << shown().toStdString();
    QTest::keyClick(port()->edit(), Qt::Key_N);
    ASSERT_TRUE(wait_for([this] { return shown().contains(QStringLiteral("Pass 0001 Complete.")); }))
        << shown().toStdString();
    EXPECT_FALSE(shown().contains(QStringLiteral("Failed")));

    CStreamWindow* window = view_->stream_window(0);
    ASSERT_NE(window, nullptr);
    CTrafficView* phase_a = nullptr;
    for (int i = 0; i < window->head_count(); ++i) {
        if (window->head(i)->picture()->GetPhaseSlot(1) == 0) {
            phase_a = window->head(i)->picture();
        }
    }
    ASSERT_NE(phase_a, nullptr);
    phase_a->SelectAspect(1, 2);  // the head's own column: phase A's green
    phase_a->OnHeadCommand(CTrafficHead::kCmdForceOn);

    ASSERT_TRUE(wait_for([] { return fatal_exit_code == 1; })) << shown().toStdString();
    host_fatal_exit = program_end;
    EXPECT_TRUE(engine().IsFatalStopped());
    EXPECT_TRUE(shown().contains(QStringLiteral("Triac Tests..Failed"))) << shown().toStdString();
    ASSERT_FALSE(recorder_.messages.empty());
    const QString failure = recorder_.messages.back().text;
    EXPECT_FALSE(failure.isEmpty());
    const QStringList lines = shown().split(QLatin1Char('\n'));
    const qsizetype failed_at = lines.indexOf(failure);
    ASSERT_GE(failed_at, 0) << "the soft error's text is a line of the port: " << failure.toStdString()
                            << "\n"
                            << shown().toStdString();
}

}  // namespace
