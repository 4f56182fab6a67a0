// A lamp fault chosen from a signal head's menu in a running emulation of the example junction is a
// fault of the simulated hardware: the status window's Restart, its Reserve State's Resume and
// Tools, Restart in Self-Test restart the processors and leave it as the user left it, so the self-test that
// follows fails its check with the check's text while the head and its menu still show the fault; Normal on
// the menu removes it, and the self-test then passes.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConPrim/System/prim_executive.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "host/firmware_execution.h"
#include "host/host_messages.h"
#include "panel_test_support.h"
#include "panels/diag_port_window.h"
#include "panels/phase_data.h"
#include "panels/status_window.h"
#include "panels/stream_window.h"
#include "support/qt/qt_test_env.h"

namespace {

using qttest::wait_for;

constexpr int kRestartInSelfTest = 32894;
constexpr int kStatusRestart = CStatusHB::kRestartId;
constexpr char kRestartLine[] = "+++ Emulation Restart";
constexpr char kApplicationStartLine[] = "+++ Application Starting";
constexpr int kReserveButton = 4256;
constexpr int kRed = 0;  // display positions of a traffic head
constexpr int kAmber = 1;
constexpr int kLit = 0;     // display states
constexpr int kFailed = 2;  // dark or forced while an override is in force

// The program's end after the fatal box, recorded in place of ending the test.
int fatal_exit_code = -1;
void record_fatal_exit(int code) {
    fatal_exit_code = code;
}

// The centre of a lamp of a framed head with one phase: its display position.
QPoint lamp_point(int position) {
    return QPoint(CTrafficView::kCell / 2,
                  CTrafficView::kFramedTop + CTrafficView::kCell * position + CTrafficView::kCell / 2);
}

class HeadFaultsOverRestarts : public paneltest::RunningExample {
  protected:
    void TearDown() override {
        if (program_end_ != nullptr) {
            host_fatal_exit = program_end_;
        }
        paneltest::RunningExample::TearDown();
    }
    // Starts the junction at sixty cycles a refresh (the self-test's wait for the application and
    // its passes take minutes of controller time) and finds phase A's head.
    void start_junction() {
        Start();
        program_end_ = host_fatal_exit;
        host_fatal_exit = record_fatal_exit;
        for (int i = 0; i < 3; ++i) {
            engine().UserSpeedCommand(FirmwareExecution::kFaster);
        }
        CStreamWindow* window = view_->stream_window(0);
        ASSERT_NE(window, nullptr);
        for (int i = 0; i < window->head_count(); ++i) {
            if (window->head(i)->picture()->GetPhaseSlot(1) == 0) {
                head_a_ = window->head(i);
            }
        }
        ASSERT_NE(head_a_, nullptr);
    }
    // The head's menu at a lamp, as a right-click opens it.
    void with_menu(int position, const std::function<void(QMenu&)>& use) {
        QMenu menu;
        head_a_->BuildMenu(&menu, lamp_point(position));
        use(menu);
    }
    static QAction* item(QMenu& menu, int id) {
        for (QAction* action : menu.findChildren<QAction*>()) {
            if (action->menu() == nullptr && action->data().toInt() == id) {
                return action;
            }
        }
        return nullptr;
    }
    // Chooses an item of the head's menu at a lamp, as the menu of a right-click there hands it to
    // the head.
    void choose(int position, int id) {
        bool offered = false;
        with_menu(position, [id, &offered](QMenu& menu) {
            QAction* action = item(menu, id);
            offered = action != nullptr && action->isEnabled();
        });
        ASSERT_TRUE(offered) << id;
        head_a_->OnHeadCommand(id);
    }
    // Whether the item of the head's menu at a lamp is ticked.
    bool ticked(int position, int id) {
        bool checked = false;
        with_menu(position, [id, &checked](QMenu& menu) {
            QAction* action = item(menu, id);
            checked = action != nullptr && action->isChecked();
        });
        return checked;
    }
    int aspect_state(int position) {
        const FirmwareDataLock lock(&engine());
        return head_a_->picture()->GetPhase(1)->GetAspectState(position);
    }
    QString shown() const { return view_->diag_port()->DisplayedText(); }
    void restart_in_selftest() {
        QAction* command = app_->frame()->action(kRestartInSelfTest);
        ASSERT_NE(command, nullptr);
        command->trigger();
        ASSERT_TRUE(wait_for([this] { return shown().endsWith(QStringLiteral("[YN]")); }))
            << shown().toStdString();
        QTest::keyClick(view_->diag_port()->edit(), Qt::Key_N);
    }
    // How many lines of the firmware log hold the text, its buffered lines written out first.
    int log_lines_with(const char* text) {
        {
            const FirmwareDataLock lock(&engine());
            log_flush();
        }
        return static_cast<int>(qttest::read_file(QStringLiteral("QUARNSIM.LOG")).count(text));
    }
    // The status window's Restart; returns once the processors have restarted and run a while.
    void restart_normally() {
        const int restarts = log_lines_with(kRestartLine);
        CStatusHB* status = view_->status_window();
        status->Toggle();
        QTest::mouseClick(status->findChild<QPushButton*>(QStringLiteral("c%1").arg(kStatusRestart)),
                          Qt::LeftButton);
        ASSERT_TRUE(wait_for([this, restarts] { return log_lines_with(kRestartLine) > restarts; }));
        QTest::qWait(1000);
    }

    CTrafficHead* head_a_ = nullptr;
    void (*program_end_)(int) = nullptr;
};

struct menu_fault_case {
    const char* name;
    int position;
    int command;
    int state;           // the head's display state of the lamp while the fault is made
    bool restart_first;  // the status window's Restart before Restart in Self-Test
    const char* text;    // the self-test check's failure text
};

void PrintTo(const menu_fault_case& c, std::ostream* os) {
    *os << c.name;
}

class MenuFault : public HeadFaultsOverRestarts, public ::testing::WithParamInterface<menu_fault_case> {};

TEST_P(MenuFault, TheRestartsKeepItAndTheSelfTestFailsWithItsCheckWhileTheHeadShowsIt) {
    const menu_fault_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_junction());
    choose(c.position, c.command);
    EXPECT_TRUE(ticked(c.position, c.command));
    if (c.restart_first) {
        ASSERT_NO_FATAL_FAILURE(restart_normally());
        EXPECT_TRUE(ticked(c.position, c.command)) << "the head shows it over the Restart";
    }
    restart_in_selftest();
    ASSERT_TRUE(wait_for([] { return fatal_exit_code == 1; })) << shown().toStdString();
    EXPECT_TRUE(shown().contains(QString::fromLatin1(c.text).remove(QLatin1Char('\r'))))
        << shown().toStdString();
    ASSERT_FALSE(recorder_.messages.empty());
    EXPECT_EQ(recorder_.messages.back().text, QString::fromLatin1(c.text).remove(QLatin1Char('\r')));
    // The head and its menu still show the fault the self-test found.
    EXPECT_TRUE(ticked(c.position, c.command));
    EXPECT_FALSE(ticked(c.position, CTrafficHead::kCmdNormal));
    EXPECT_EQ(aspect_state(c.position), c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuFault,
    ::testing::Values(menu_fault_case{"ForceOnAmber", kAmber, CTrafficHead::kCmdForceOn, kLit, false,
                                      "Mon Val Failed"},
                      menu_fault_case{"ForceOnAmberThenRestart", kAmber, CTrafficHead::kCmdForceOn, kLit,
                                      true, "Mon Val Failed"},
                      menu_fault_case{"ForceOffRedThenRestart", kRed, CTrafficHead::kCmdForceOff, kFailed,
                                      true, "R-00000001+00000000"}),
    [](const ::testing::TestParamInfo<menu_fault_case>& info) { return std::string(info.param.name); });

// The status window's Reserve State: the primary holds the junction, the application stopped, when
// the user forces A's amber on; Resume starts the application again, and the self-test after it
// still finds the amber lit.
TEST_F(HeadFaultsOverRestarts, TheApplicationsStartAfterAReserveStateKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(start_junction());
    CStatusHB* status = view_->status_window();
    status->Toggle();
    auto* reserve = status->findChild<QPushButton*>(QStringLiteral("c%1").arg(kReserveButton));
    ASSERT_NE(reserve, nullptr);
    QTest::mouseClick(reserve, Qt::LeftButton);  // Request
    ASSERT_TRUE(wait_for([this] {
        const FirmwareDataLock lock(&engine());
        return app_is_stopped() != 0;
    }));
    choose(kAmber, CTrafficHead::kCmdForceOn);
    const int starts = log_lines_with(kApplicationStartLine);
    ASSERT_TRUE(wait_for([reserve] { return reserve->text() == QStringLiteral("Resume"); }));
    QTest::mouseClick(reserve, Qt::LeftButton);  // Resume
    ASSERT_TRUE(wait_for([this, starts] { return log_lines_with(kApplicationStartLine) > starts; }));
    EXPECT_TRUE(ticked(kAmber, CTrafficHead::kCmdForceOn)) << "the head shows it over the start";
    restart_in_selftest();
    ASSERT_TRUE(wait_for([] { return fatal_exit_code == 1; })) << shown().toStdString();
    EXPECT_TRUE(shown().contains(QStringLiteral("Mon Val Failed"))) << shown().toStdString();
    EXPECT_TRUE(ticked(kAmber, CTrafficHead::kCmdForceOn));
    EXPECT_EQ(aspect_state(kAmber), kLit);
}

// Normal on the menu removes the fault everywhere: over the Restart and into the self-test, whose
// first pass passes every check.
TEST_F(HeadFaultsOverRestarts, NormalRemovesTheFaultAndTheSelfTestPasses) {
    ASSERT_NO_FATAL_FAILURE(start_junction());
    choose(kAmber, CTrafficHead::kCmdForceOn);
    ASSERT_NO_FATAL_FAILURE(restart_normally());
    choose(kAmber, CTrafficHead::kCmdNormal);
    EXPECT_TRUE(ticked(kAmber, CTrafficHead::kCmdNormal));
    EXPECT_FALSE(ticked(kAmber, CTrafficHead::kCmdForceOn));
    restart_in_selftest();
    ASSERT_TRUE(wait_for([this] { return shown().contains(QStringLiteral("Pass 0001 Complete.")); }))
        << shown().toStdString();
    EXPECT_TRUE(shown().contains(QStringLiteral("M/V Test.....Passed"))) << shown().toStdString();
    EXPECT_FALSE(shown().contains(QStringLiteral("Failed"))) << shown().toStdString();
    EXPECT_EQ(fatal_exit_code, -1);
}

}  // namespace
