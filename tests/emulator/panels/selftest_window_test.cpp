// The controller self-test in a running emulation of the example junction: Tools, Restart in
// Self-Test restarts both processors in the self-test and opens the Diagnostic Port window, which
// shows the self-test's lines as the primary writes them to its diagnostic port; keys typed into
// the window answer its questions; the status window's Restart leaves the self-test.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ConApp/Kernel/firmware_log.h"
#include "ConPrim/System/prim_executive.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "host/firmware_execution.h"
#include "panel_test_support.h"
#include "panels/diag_port_window.h"
#include "panels/monitor_window.h"
#include "panels/status_window.h"
#include "support/qt/qt_test_env.h"

namespace {

using qttest::wait_for;

constexpr int kRestartInSelfTest = 32894;
constexpr int kDiagPortMenu = 32895;
constexpr int kStatusRestart = 2382;
constexpr int kMonitorMode = 1001;
constexpr char kTitle[] = "Controller SelfTest\n===================\n";
constexpr char kPauseQuestion[] = "Q: Pause Display\nAfter 4 Lines? [YN]";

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
    // The junction starts as from power-up and runs vehicle actuated.
    const auto* mode = view_->monitor()->findChild<QLineEdit*>(QStringLiteral("c%1").arg(kMonitorMode));
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(wait_for([mode] { return mode->text() == QStringLiteral("VA  "); }))
        << mode->text().toStdString();
}

}  // namespace
