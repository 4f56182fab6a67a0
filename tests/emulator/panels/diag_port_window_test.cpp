// The Diagnostic Port window on its own: the 20-column terminal it makes of the port's output,
// the keys typed into the port's receive buffer, and the window rules. The firmware is not run;
// the tests write to the port as the primary does and take its keys as it does.
#include "panels/diag_port_window.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ConPrim/System/diag_port.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "panel_test_support.h"
#include "support/waits.h"

namespace {

// Everything the port received, in order.
std::string keys_in_port() {
    std::string keys;
    for (int key = diag_port_read_key(); key >= 0; key = diag_port_read_key()) {
        keys.push_back(static_cast<char>(key));
    }
    return keys;
}

// What a 20-column terminal shows of the port's output.
TEST(DiagPortScreen, ShowsTheOutputAsATerminalOfTwentyColumns) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> lines;
        int column;
    };
    const Case cases[] = {
        {"a title of two lines, each ended by a line feed and a carriage return",
         "Controller SelfTest\n\r===================\n\r",
         {"Controller SelfTest", "===================", ""},
         0},
        {"a line of twenty characters and its line end make one line, not two",
         "Fourth Line. Press \n\rAny Key To Continue\n\r12345678901234567890\n\rX",
         {"Fourth Line. Press ", "Any Key To Continue", "12345678901234567890", "X"},
         1},
        {"the twenty-first character goes on at the start of the next line",
         "123456789012345678901",
         {"12345678901234567890", "1"},
         1},
        {"after twenty characters the cursor waits at the end of the line",
         "12345678901234567890",
         {"12345678901234567890"},
         DiagPortScreen::kColumns},
        {"a line rewritten after a carriage return, in place",
         "\rTriac Tests..Greens\rTriac Tests..Ambers\rTriac Tests..Reds   ",
         {"Triac Tests..Reds   "},
         DiagPortScreen::kColumns},
        {"a carriage return writes over the line's start only", "HELLO\rJ", {"JELLO"}, 1},
        {"a line feed alone keeps the column", "AB\nC", {"AB", "  C"}, 3},
        {"a carriage return before the line feed",
         "Starting Pass 0001\r\nRepeating Tests...\r\n",
         {"Starting Pass 0001", "Repeating Tests...", ""},
         0},
        {"backspace steps back over a character", "ABC\bD", {"ABD"}, 3},
        {"backspace at the start of a line stays there", "\bA", {"A"}, 1},
        {"other control characters show nothing",
         std::string("A\x07\x1b"
                     "B\x7f",
                     5),
         {"AB"},
         2},
        {"five line feeds clear a paused screen", "Line\n\r\n\n\n\n\n", {"Line", "", "", "", "", "", ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagPortScreen screen(100);
        screen.Put(c.output);
        EXPECT_EQ(std::vector<std::string>(screen.lines().begin(), screen.lines().end()), c.lines);
        EXPECT_EQ(screen.column(), c.column);
    }
}

TEST(DiagPortScreen, KeepsItsLastLinesOnly) {
    DiagPortScreen screen(3);
    screen.Put("Pass 0001\n\rPass 0002\n\rPass 0003\n\rPass 0004");
    EXPECT_EQ(screen.Text(), QStringLiteral("Pass 0002\nPass 0003\nPass 0004"));
    // Characters of the port are its bytes: one above 127 shows as its Latin-1 character.
    screen.Clear();
    screen.Put(
        "\xb0"
        "C");
    EXPECT_EQ(screen.Text(), QString::fromUtf8("\u00b0C"));
}

class DiagPortWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ui_services_install(&recorder_);
        diag_port_reset();
        engine_ = std::make_unique<FirmwareExecution>();
        g_firmware_execution = engine_.get();
        window_ = std::make_unique<CDiagPortWindow>(nullptr);
        window_->set_visible_flag(true);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), testwait::kEventCeilingMs));
    }
    void TearDown() override {
        window_.reset();
        g_firmware_execution = nullptr;
        engine_.reset();
        ui_services_install(nullptr);
    }
    // The primary writes to its port; the worker collects the output after the cycle.
    void primary_writes(const char* text) {
        diag_port_write(text);
        after_cycle();
    }
    void after_cycle() {
        const FirmwareDataLock lock(engine_.get());
        window_->exchange()->AfterCycle();
    }
    // One display refresh.
    void refresh() {
        const FirmwareDataLock lock(engine_.get(), FirmwareDataLock::kTry);
        ASSERT_TRUE(lock.owns());
        window_->UpdateDisplay();
    }

    paneltest::Recorder recorder_;
    std::unique_ptr<FirmwareExecution> engine_;
    std::unique_ptr<CDiagPortWindow> window_;
};

TEST_F(DiagPortWindow, ShowsThePortsOutputAtTheRefreshNewestLineAtTheBottom) {
    EXPECT_EQ(window_->objectName(), QStringLiteral("d1780"));
    EXPECT_EQ(window_->edit()->objectName(), QStringLiteral("c1781"));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Diagnostic Port"));
    primary_writes("Controller SelfTest\n\r===================\n\r");
    EXPECT_EQ(window_->DisplayedText(), QString()) << "shown at the refresh, not by the worker";
    refresh();
    EXPECT_EQ(window_->DisplayedText(), QStringLiteral("Controller SelfTest\n===================\n"));
    primary_writes("Q: Pause Display\n\r");
    primary_writes("After 4 Lines? [YN]");
    refresh();
    EXPECT_EQ(window_->DisplayedText(), QStringLiteral("Controller SelfTest\n===================\nQ: Pause "
                                                       "Display\nAfter 4 Lines? [YN]"));
    const QTextCursor cursor = window_->edit()->textCursor();
    EXPECT_EQ(cursor.block(), window_->edit()->document()->lastBlock());
    EXPECT_EQ(cursor.positionInBlock(), 19) << "the cursor stands where the port writes next";

    // More lines than the box shows: the view follows the newest, at the bottom.
    for (int i = 0; i < 3 * CDiagPortWindow::kShownLines; ++i) {
        primary_writes("\n\rStarting Pass 0001");
    }
    refresh();
    QScrollBar* vertical = window_->edit()->verticalScrollBar();
    EXPECT_GT(vertical->maximum(), 0);
    EXPECT_EQ(vertical->value(), vertical->maximum());
    // Twenty columns of the box's font fit without a horizontal scroll.
    const QFontMetrics metrics(window_->edit()->font());
    EXPECT_GE(window_->edit()->viewport()->width(),
              metrics.horizontalAdvance(QString(DiagPortScreen::kColumns, QLatin1Char('M'))));
}

// Output the window has not shown yet (its refreshes held off while the worker runs fast) is
// bounded: the oldest goes, and the refresh shows the newest lines.
TEST_F(DiagPortWindow, OutputPendingBetweenRefreshesIsBoundedAndTheNewestIsShown) {
    int line = 0;
    size_t written = 0;
    while (written <= 2 * DiagPortExchange::kPendingLimit) {
        while (diag_port_tx_room() > 16) {
            char text[24];
            std::snprintf(text, sizeof text, "Line %06d\n\r", line++);
            diag_port_write(text);
            written += std::strlen(text);
        }
        after_cycle();
        EXPECT_LE(window_->exchange()->pending_output.size(), DiagPortExchange::kPendingLimit);
    }
    refresh();
    const std::deque<std::string>& lines = window_->screen().lines();
    ASSERT_EQ(lines.size(), CDiagPortWindow::kLineLimit);
    EXPECT_EQ(lines.back(), "");
    char last[24];
    std::snprintf(last, sizeof last, "Line %06d", line - 1);
    EXPECT_EQ(lines[lines.size() - 2], last);
}

TEST_F(DiagPortWindow, TypedKeysGoToThePortNotTheTextBox) {
    QTest::keyClicks(window_->edit(), QStringLiteral("Ny"));
    QTest::keyClick(window_->edit(), Qt::Key_Return);
    QTest::keyClick(window_->edit(), Qt::Key_Backspace);
    QTest::keyClick(window_->edit(), Qt::Key_Tab);
    QTest::keyClick(window_->edit(), Qt::Key_Up);  // no key of the port
    EXPECT_EQ(keys_in_port(), "Ny\r\b\t");
    EXPECT_EQ(window_->DisplayedText(), QString())
        << "the port does not echo, and the box shows only the port";
    EXPECT_TRUE(window_->isVisible()) << "Enter does not close the window";
}

// Keys beyond the port's receive buffer wait in the window and follow, in order, as the primary
// takes keys; beyond the window's own bound, keys are refused whole.
TEST_F(DiagPortWindow, KeysTypedAheadFollowAsThePortTakesThemAndAreBounded) {
    const std::string first(DIAG_PORT_RX_SIZE, 'a');
    const std::string second(DiagPortExchange::kTypeAheadLimit, 'b');
    EXPECT_TRUE(window_->QueueKeys(first));
    EXPECT_TRUE(window_->QueueKeys(second));
    EXPECT_FALSE(window_->QueueKeys("c")) << "beyond the bound";
    EXPECT_EQ(window_->exchange()->QueuedKeyCount(), second.size());
    EXPECT_EQ(keys_in_port(), first);
    after_cycle();
    EXPECT_EQ(keys_in_port(), second) << "fed after the cycle";
    EXPECT_TRUE(window_->QueueKeys("c")) << "room again";
    EXPECT_EQ(keys_in_port(), "c");
}

// A closed window sends nothing more; a start in the self-test clears the screen and drops the
// previous run's output not shown yet.
TEST_F(DiagPortWindow, ClosingDropsKeysTypedAheadAndANewSessionStartsClear) {
    EXPECT_TRUE(window_->QueueKeys(std::string(DIAG_PORT_RX_SIZE, 'k')));
    EXPECT_TRUE(window_->QueueKeys(std::string(10, 'k')));
    EXPECT_EQ(window_->exchange()->QueuedKeyCount(), 10u);
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->exchange()->QueuedKeyCount(), 0u);
    keys_in_port();
    after_cycle();
    EXPECT_EQ(keys_in_port(), "");

    primary_writes("Pass 0002 Complete.\n\r");
    refresh();
    primary_writes("Starting Pass 0003\n\r");
    window_->StartSession();
    refresh();
    EXPECT_EQ(window_->DisplayedText(), QString());
    primary_writes("Controller SelfTest\n\r");
    refresh();
    EXPECT_EQ(window_->DisplayedText(), QStringLiteral("Controller SelfTest\n"));
}

}  // namespace
