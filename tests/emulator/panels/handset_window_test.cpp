// The handset window on its own: typing into the firmware input buffer, the output display, the
// double-click re-entry, the script pacing and the window rules. The firmware is not run; the
// tests play its part on the exchange buffers.
#include "panels/handset.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConApp/Handset/line_editor.h"
#include "host/firmware_execution.h"
#include "host/handset_script.h"
#include "host/host_globals.h"
#include "panel_test_support.h"
#include "platform/debug_trace.h"
#include "platform/string_table.h"
#include "support/hostile_files.h"
#include "support/waits.h"

namespace {

class HandsetWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ui_services_install(&recorder_);
        handset_input_buffer = {};
        handset_output_buffer[0] = '\0';
        engine_ = std::make_unique<FirmwareExecution>();
        g_firmware_execution = engine_.get();
        handset_ = std::make_unique<CHandset>(nullptr);
        handset_->set_visible_flag(true);
        handset_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(handset_.get(), testwait::kEventCeilingMs));
    }
    // A window of its own, with nothing typed ahead.
    void new_window() {
        handset_ = std::make_unique<CHandset>(nullptr);
        handset_->set_visible_flag(true);
        handset_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(handset_.get(), testwait::kEventCeilingMs));
    }
    void TearDown() override {
        handset_.reset();
        g_firmware_execution = nullptr;
        engine_.reset();
        ui_services_install(nullptr);
    }

    // One service pass of the firmware wrote text; the worker collects it after the cycle.
    void firmware_says(const char* text) {
        std::strncpy(handset_output_buffer, text, HANDSET_OUTPUT_SIZE);
        handset_output_buffer[HANDSET_OUTPUT_SIZE] = '\0';
        const FirmwareDataLock lock(engine_.get());
        handset_->exchange()->AfterCycle();
    }
    // One display refresh.
    void refresh() {
        const FirmwareDataLock lock(engine_.get(), FirmwareDataLock::kTry);
        ASSERT_TRUE(lock.owns());
        handset_->ProcessOutputAndScript();
    }
    // The firmware takes every buffered character.
    static void firmware_consumes() { handset_input_buffer.consumed = handset_input_buffer.count; }
    static std::string input() {
        return std::string(handset_input_buffer.chars,
                           std::min<int>(handset_input_buffer.count, HANDSET_INPUT_SIZE));
    }
    QString write_script(const QString& text) {
        const QString path = QStringLiteral("script.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toLatin1());
        return path;
    }
    QPushButton* abort_button() const { return handset_->findChild<QPushButton*>(QStringLiteral("c1305")); }

    paneltest::Recorder recorder_;
    std::unique_ptr<FirmwareExecution> engine_;
    std::unique_ptr<CHandset> handset_;
};

TEST_F(HandsetWindow, TypedKeysGoToTheInputBufferNotTheTextBox) {
    struct Case {
        const char* name;
        std::string before;  // buffered characters
        int consumed;
        const char* typed;  // plain characters
        Qt::Key key;        // then this key (Qt::Key_unknown for none)
        std::string after;
        int after_consumed;
        size_t queued;  // keys kept in the window for later
    };
    const std::string full(HANDSET_INPUT_SIZE, 'X');
    const Case cases[] = {
        {"the carriage return waits until the line's keys are taken", "", 0, "faz", Qt::Key_Return, "faz", 0,
         1},
        {"a carriage return behind taken keys goes in", "FAZ", 3, "", Qt::Key_Return, "\r", 0, 0},
        {"appends while the firmware has not taken everything", "MI", 1, "N", Qt::Key_unknown, "MIN", 1, 0},
        {"restarts once everything was taken", "FAZ\r", 4, "S", Qt::Key_unknown, "S", 0, 0},
        {"a full buffer keeps the key in the window", full, 5, "Q", Qt::Key_unknown, full, 5, 1},
        {"backspace", "AB", 0, "", Qt::Key_Backspace, "AB\b", 0, 0},
        {"cursor up recalls", "", 0, "", Qt::Key_Up, "\xa5", 0, 0},
        {"cursor down", "", 0, "", Qt::Key_Down, "\xa6", 0, 0},
        {"cursor right", "", 0, "", Qt::Key_Right, "\xa7", 0, 0},
        {"cursor left", "", 0, "", Qt::Key_Left, "\xa8", 0, 0},
        {"tab stays in the terminal", "", 0, "", Qt::Key_Tab, "\t", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_window();
        handset_input_buffer = {};
        std::memcpy(handset_input_buffer.chars, c.before.data(), c.before.size());
        handset_input_buffer.count = static_cast<uint8_t>(c.before.size());
        handset_input_buffer.consumed = static_cast<uint8_t>(c.consumed);
        QTest::keyClicks(handset_->edit(), QString::fromLatin1(c.typed));
        if (c.key != Qt::Key_unknown) {
            QTest::keyClick(handset_->edit(), c.key);
        }
        EXPECT_EQ(input(), c.after);
        EXPECT_EQ(handset_input_buffer.consumed, c.after_consumed);
        EXPECT_EQ(handset_->QueuedKeyCount(), c.queued);
        EXPECT_EQ(handset_->DisplayedText(), QString()) << "the firmware echoes, the box does not";
    }
    EXPECT_TRUE(handset_->isVisible()) << "Enter does not close the window";
}

// Keys typed far ahead of the firmware (eight commands at once, more than twice its buffer) all
// reach it, in order, as it takes them: the worker feeds the buffer after every cycle. Each
// line's carriage return comes in a pass after the line's other keys, so the firmware has echoed
// the whole line before the line runs.
TEST_F(HandsetWindow, KeysTypedAheadAllReachTheFirmwareInOrderAndEachLineIsEchoedFirst) {
    const std::string typed = "MAX A\rMAX B\rMAX C\rMIN A\rMIN B\rMIN C\rFAZ\rSTG\r";
    ASSERT_GE(typed.size(), 40u);
    QTest::keyClicks(handset_->edit(), QString::fromLatin1(typed.c_str()));
    EXPECT_EQ(input(), "MAX A") << "the first line's keys go in; its carriage return waits";
    std::string taken;
    int passes = 0;
    while ((handset_->QueuedKeyCount() > 0 || !handset_input_all_consumed()) && passes < 100) {
        ++passes;
        // One pass of the firmware's line editor: it takes keys until a carriage return runs the
        // line, and keeps what is behind it at the front of the buffer for the next pass.
        handset_input_buffer_T& in = handset_input_buffer;
        bool line_typed_this_pass = false;
        while (in.consumed < in.count) {
            const char c = in.chars[in.consumed++];
            taken.push_back(c);
            if (c == '\r') {
                EXPECT_FALSE(line_typed_this_pass) << "a line runs in the pass its keys came: " << taken;
                break;
            }
            line_typed_this_pass = true;
        }
        const int left = in.count - in.consumed;
        std::memmove(in.chars, in.chars + in.consumed, static_cast<size_t>(left));
        in.count = static_cast<uint8_t>(left);
        in.consumed = 0;
        const FirmwareDataLock lock(engine_.get());
        handset_->exchange()->AfterCycle();  // the worker, after the cycle
    }
    EXPECT_EQ(taken, typed);
    EXPECT_EQ(passes, 16) << "two passes a line: its keys, then its carriage return";
}

// Pasted text is typed as it stands: line ends become carriage returns, and characters the
// handset has no key for are left out.
TEST_F(HandsetWindow, PastedTextIsTypedWithItsLineEnds) {
    QGuiApplication::clipboard()->setText(QString::fromUtf8("FAZ\nSTG\r\nMAX \u00e9A"));
    QTest::keyClick(handset_->edit(), Qt::Key_V, Qt::ControlModifier);
    std::string taken;
    for (int pass = 0; pass < 20 && (handset_->QueuedKeyCount() > 0 || !handset_input_all_consumed());
         ++pass) {
        taken += input().substr(handset_input_buffer.consumed);
        firmware_consumes();
        refresh();
    }
    EXPECT_EQ(taken, "FAZ\rSTG\rMAX A");
}

// The line that counts the lines and keys refused.
QString refusal_line(size_t lines, size_t keys) {
    return QStringLiteral("%1 %2 (%3 %4) refused, 4096 waiting")
        .arg(lines)
        .arg(lines == 1 ? "line" : "lines")
        .arg(keys)
        .arg(keys == 1 ? "key" : "keys");
}

// Whole lines of count keys in all, each of at most ten keys with its carriage return, the
// letter telling them apart.
std::string whole_lines(size_t count, char letter) {
    std::string out;
    while (out.size() < count) {
        const size_t n = std::min<size_t>(10, count - out.size());
        out += std::string(n - 1, letter) + '\r';
    }
    return out;
}

// The keys the firmware takes from here on, as it takes them, until none waits.
std::string keys_taken_from_here(const std::function<void()>& refresh) {
    std::string taken;
    for (int pass = 0; pass < 5000 && !(handset_input_all_consumed() && handset_input_buffer.count == 0);
         ++pass) {
        taken += std::string(
            handset_input_buffer.chars + handset_input_buffer.consumed,
            handset_input_buffer.chars + std::min<int>(handset_input_buffer.count, HANDSET_INPUT_SIZE));
        handset_input_buffer.consumed = handset_input_buffer.count;
        refresh();
        if (handset_input_all_consumed()) {
            handset_input_buffer.count = 0;
            handset_input_buffer.consumed = 0;
            refresh();
        }
    }
    return taken;
}

// The keys typed ahead are bounded, and past the bound a line is taken whole or refused whole: a
// paste goes in as its first lines that fit; the line that does not fit is refused with the keys
// of it already waiting and, in a paste, with every line after it. One line in the window counts
// the lines and the keys refused.
TEST_F(HandsetWindow, KeysTypedAheadAreBoundedAndLinesAreRefusedWhole) {
    const std::string full(HANDSET_INPUT_SIZE, 'X');
    const size_t limit = CHandset::kTypeAheadLimit;
    struct Case {
        const char* name;
        std::string waiting;  // keys already waiting (behind a full firmware buffer)
        std::string pasted;
        std::string kept;  // the keys waiting afterwards
        size_t refused_lines, refused_keys;
    };
    const std::string filled = whole_lines(limit, 'A');
    const std::string nearly = whole_lines(limit - 15, 'A');
    const Case cases[] = {
        {"whole lines up to the bound are kept", "", whole_lines(limit, 'B'), whole_lines(limit, 'B'), 0, 0},
        {"lines filling the rest of the bound are kept", whole_lines(1000, 'A'),
         whole_lines(limit - 1000, 'B'), whole_lines(1000, 'A') + whole_lines(limit - 1000, 'B'), 0, 0},
        {"a line beyond the bound is refused", filled, "B\r", filled, 1, 2},
        {"the lines that fit go in, the one that does not is refused", nearly, "BBBB\rCCCCCCCCCCCCCCCCCCCC\r",
         nearly + "BBBB\r", 1, 21},
        {"after a line refused, the rest of the paste is refused", nearly,
         "BBBB\r" + std::string(20, 'C') + "\rD\rEE", nearly + "BBBB\r", 3, 25},
        {"a paste without a line end larger than the bound", "", std::string(limit + 1, 'B'), "", 1,
         limit + 1},
        {"the keys of the line already waiting are taken back", nearly + "MAX", " A=123456789012\rFAZ\r",
         nearly, 2, 3 + 16 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_window();
        handset_input_buffer = {};
        std::memcpy(handset_input_buffer.chars, full.data(), full.size());
        handset_input_buffer.count = HANDSET_INPUT_SIZE;
        ASSERT_TRUE(handset_->QueueKeys(c.waiting));
        QGuiApplication::clipboard()->setText(QString::fromLatin1(c.pasted.c_str()).replace('\r', '\n'));
        QTest::keyClick(handset_->edit(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(handset_->QueuedKeyCount(), c.kept.size());
        EXPECT_EQ(handset_->exchange()->typed, c.kept);
        EXPECT_LE(handset_->QueuedKeyCount(), limit);
        const QString shown = handset_->DisplayedText();
        if (c.refused_lines == 0) {
            EXPECT_FALSE(shown.contains(QStringLiteral("refused"))) << shown.toStdString();
        } else {
            EXPECT_TRUE(shown.contains(refusal_line(c.refused_lines, c.refused_keys))) << shown.toStdString();
        }
        EXPECT_EQ(input(), full) << "nothing refused reaches the firmware";
    }
}

// Keys typed one at a time at a full queue: the line a refused key belongs to is refused whole,
// the keys of it already waiting taken back and its later keys refused up to its line end, also
// once there is room again; the next line is taken whole. One line counts them, also after the
// controller's lines came in above it; once the firmware has taken every key, typing is kept
// again and a new refusal is noted again.
TEST_F(HandsetWindow, KeysTypedAtAFullQueueAreRefusedByWholeLines) {
    const std::string full(HANDSET_INPUT_SIZE, 'X');
    const size_t limit = CHandset::kTypeAheadLimit;
    std::memcpy(handset_input_buffer.chars, full.data(), full.size());
    handset_input_buffer.count = HANDSET_INPUT_SIZE;
    const std::string waiting = whole_lines(limit - 3, 'A');
    ASSERT_TRUE(handset_->QueueKeys(waiting));
    QTest::keyClicks(handset_->edit(), QStringLiteral("MAX"));
    EXPECT_EQ(handset_->QueuedKeyCount(), limit) << "the keys that fit are taken";
    QTest::keyClicks(handset_->edit(), QStringLiteral(" B"));
    EXPECT_EQ(handset_->exchange()->typed, waiting) << "the line is taken back";
    EXPECT_TRUE(handset_->DisplayedText().contains(refusal_line(1, 5)))
        << handset_->DisplayedText().toStdString();
    firmware_says("\r\nMAX A:40\r\n>");
    refresh();
    // The firmware takes its buffer and a line of the queue: there is room, but the refused
    // line's rest is still refused, up to its line end.
    firmware_consumes();
    refresh();
    ASSERT_LT(handset_->QueuedKeyCount(), limit - 3);
    QTest::keyClicks(handset_->edit(), QString(300, QLatin1Char('Q')));
    QTest::keyClick(handset_->edit(), Qt::Key_Return);
    QTest::keyClicks(handset_->edit(), QStringLiteral("FAZ"));
    QTest::keyClick(handset_->edit(), Qt::Key_Return);
    const QString shown = handset_->DisplayedText();
    EXPECT_EQ(shown.count(QStringLiteral(" refused, ")), 1) << shown.toStdString();
    EXPECT_TRUE(shown.contains(refusal_line(1, 306))) << shown.toStdString();
    EXPECT_LT(shown.indexOf(QStringLiteral("MAX A:40")), shown.indexOf(refusal_line(1, 306)))
        << "the line stays where it was written, below the newer lines";
    EXPECT_EQ(keys_taken_from_here([this] { refresh(); }), waiting + "FAZ\r")
        << "the lines kept went in whole, in order";

    QTest::keyClicks(handset_->edit(), QStringLiteral("F"));
    EXPECT_EQ(input(), "F");
    EXPECT_FALSE(handset_->QueueKeys(std::string(limit + 1, 'Q')));
    EXPECT_EQ(handset_->DisplayedText().count(QStringLiteral(" refused, ")), 2);
    EXPECT_EQ(handset_->DisplayedText().section(QLatin1Char('\n'), 1, 1), refusal_line(1, limit + 1))
        << "a new line, below the line being typed";
    EXPECT_EQ(input(), "F");
    // That line began in the firmware's buffer, so it cannot be taken back: its line end goes in
    // when it comes, so that the firmware ends it rather than join the next line to it.
    QTest::keyClicks(handset_->edit(), QStringLiteral("QQ"));
    QTest::keyClick(handset_->edit(), Qt::Key_Return);
    QTest::keyClicks(handset_->edit(), QStringLiteral("STG"));
    QTest::keyClick(handset_->edit(), Qt::Key_Return);
    EXPECT_EQ(keys_taken_from_here([this] { refresh(); }), "F\rSTG\r");
    EXPECT_TRUE(handset_->DisplayedText().contains(refusal_line(1, limit + 3)));
}

// The refusal line, also with counts of seven and eight digits, is read whole in the window at
// its default size, without scrolling.
TEST_F(HandsetWindow, TheRefusalLineFitsTheWindow) {
    const std::string full(HANDSET_INPUT_SIZE, 'X');
    std::memcpy(handset_input_buffer.chars, full.data(), full.size());
    handset_input_buffer.count = HANDSET_INPUT_SIZE;
    ASSERT_TRUE(handset_->QueueKeys(whole_lines(CHandset::kTypeAheadLimit, 'A')));
    const std::string paste = whole_lines(1000000, 'Q');
    const int pastes = 20;
    for (int i = 0; i < pastes; ++i) {
        EXPECT_FALSE(handset_->QueueKeys(paste));
    }
    const QString line = refusal_line(pastes * paste.size() / 10, pastes * paste.size());
    ASSERT_TRUE(handset_->DisplayedText().contains(line)) << handset_->DisplayedText().toStdString();
    const QPlainTextEdit* edit = handset_->edit();
    EXPECT_LE(edit->fontMetrics().horizontalAdvance(line) + 2 * edit->document()->documentMargin(),
              edit->viewport()->width())
        << "at the window's default width " << handset_->width();
}

// Closing the window and Abort drop what was typed ahead: the keys waiting in the window and those
// in the firmware's buffer that it has not read, so a long paste sends nothing more.
TEST_F(HandsetWindow, KeysTypedAheadAreDroppedWhenTheWindowClosesAndOnAbort) {
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"the window's close box", [this] { handset_->close(); }},
        {"the tool-bar toggle", [this] { handset_->Toggle(); }},
        {"Abort Script",
         [this] {
             ASSERT_TRUE(handset_->SetScriptFile(write_script(QStringLiteral("FAZ\n")), true));
             QTest::mouseClick(abort_button(), Qt::LeftButton);
             EXPECT_FALSE(handset_->IsScriptRunning());
             EXPECT_TRUE(handset_->isVisible()) << "Abort leaves the window open";
         }},
    };
    std::string paste;
    for (int i = 0; i < 200; ++i) {
        paste += "MAX A=12\r";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_window();
        handset_input_buffer = {};
        ASSERT_TRUE(handset_->QueueKeys(paste));
        ASSERT_EQ(input(), "MAX A=12") << "the first line's keys went in; its carriage return waits";
        firmware_consumes();
        refresh();
        ASSERT_EQ(input(), "\rMAX A=12") << "its carriage return and the next line's keys";
        ASSERT_GT(handset_->QueuedKeyCount(), 0u);
        c.action();
        EXPECT_EQ(handset_->QueuedKeyCount(), 0u);
        EXPECT_EQ(input(), "") << "the carriage return the firmware had not read is gone";
        for (int pass = 0; pass < 5; ++pass) {
            firmware_consumes();
            refresh();
            {
                const FirmwareDataLock lock(engine_.get());
                handset_->exchange()->AfterCycle();
            }
            EXPECT_EQ(input(), "");
        }
    }
}

TEST_F(HandsetWindow, OutputIsShownNewestLineFirst) {
    struct Step {
        const char* output;  // collected after a cycle ("" for none)
        const char* shown;   // after the refresh
    };
    const Step steps[] = {
        {"\r\n>\r\n", "\n>\n\n"},
        {"F", "F\n>\n\n"},
        {"\r\nFAZ:4\r", "FAZ:4\nF\n>\n\n"},
        // The firmware rewrites a live value by returning the carriage.
        {"FAZ:5\r", "FAZ:5\nF\n>\n\n"},
        {"", "FAZ:5\nF\n>\n\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.output);
        if (*s.output != '\0') {
            firmware_says(s.output);
            EXPECT_EQ(handset_output_buffer[0], '\0') << "the collection clears the firmware's text";
        }
        refresh();
        EXPECT_EQ(handset_->DisplayedText(), QString::fromLatin1(s.shown));
    }
}

// New output at the top: a view at the top keeps the newest line in view; a view scrolled down
// keeps showing the same older line.
TEST_F(HandsetWindow, NewOutputKeepsTheNewestLineOrTheUsersPlaceInView) {
    for (int i = 0; i < 100; ++i) {
        firmware_says(QStringLiteral("LINE %1\r\n").arg(i).toLatin1().constData());
    }
    refresh();
    QScrollBar* vertical = handset_->edit()->verticalScrollBar();
    ASSERT_GT(vertical->maximum(), 20) << "more lines than the window shows";
    const auto line_at_top = [this] {
        return handset_->edit()->cursorForPosition(QPoint(4, 4)).block().text();
    };
    const struct {
        int scrolled_to;
        const char* output;
    } cases[] = {{0, "LINE 100\r\n"},
                 {0, "LIVE:1\r"},
                 {0, "LIVE:2\r\nLINE 101\r\n"},
                 {40, "LINE 102\r\nLINE 103\r\n"},
                 {40, "LIVE:3\r"},
                 {60, "LINE 104\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        vertical->setValue(c.scrolled_to);
        QCoreApplication::processEvents();
        const QString before = line_at_top();
        firmware_says(c.output);
        refresh();
        QCoreApplication::processEvents();
        if (c.scrolled_to == 0) {
            EXPECT_EQ(vertical->value(), 0);
            EXPECT_EQ(line_at_top(), handset_->DisplayedText().section(QLatin1Char('\n'), 0, 0))
                << "the newest line is in view";
        } else {
            EXPECT_EQ(line_at_top(), before) << "the user's place is kept";
        }
    }
}

// A key typed or a line double-clicked while the view shows older lines, or the right-hand part
// of long ones, brings the newest line back into view: the echo and the reply come there.
TEST_F(HandsetWindow, TypingBringsTheNewestLineIntoView) {
    firmware_says((std::string(300, 'W') + "\r\n").c_str());
    for (int i = 0; i < 100; ++i) {
        firmware_says(QStringLiteral("LINE %1:%1\r\n").arg(i).toLatin1().constData());
    }
    refresh();
    QScrollBar* vertical = handset_->edit()->verticalScrollBar();
    QScrollBar* horizontal = handset_->edit()->horizontalScrollBar();
    ASSERT_GT(vertical->maximum(), 20);
    ASSERT_GT(horizontal->maximum(), 0);
    const struct {
        const char* name;
        bool scrolled_right;
        std::function<void()> act;
        std::string input;
    } cases[] = {
        {"double-click", false,
         [this] {
             const QTextBlock line = handset_->edit()->document()->findBlockByNumber(60);
             const QPoint at = handset_->edit()->cursorRect(QTextCursor(line)).center();
             QTest::mouseDClick(handset_->edit()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
         },
         "LINE 40"},
        // The clicked line's carriage return follows its keys once the firmware took them.
        {"key", true, [this] { QTest::keyClicks(handset_->edit(), QStringLiteral("m")); }, "\rm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vertical->setValue(50);
        horizontal->setValue(c.scrolled_right ? horizontal->maximum() : 0);
        QCoreApplication::processEvents();
        firmware_consumes();
        c.act();
        EXPECT_EQ(input(), c.input);
        EXPECT_EQ(vertical->value(), 0);
        EXPECT_EQ(horizontal->value(), 0);
    }
    firmware_says("\r\nM");
    refresh();
    EXPECT_EQ(handset_->edit()->cursorForPosition(QPoint(4, 4)).block().text(), QStringLiteral("M"));
}

TEST_F(HandsetWindow, OutputOfSeveralCyclesIsShownAtOneRefresh) {
    firmware_says("\r\nSTG:");
    firmware_says("3\r");
    refresh();
    EXPECT_EQ(handset_->DisplayedText(), QStringLiteral("STG:3\n\n"));
}

TEST_F(HandsetWindow, HistoryBeyondTheLimitIsEmptiedWithAPostedMessage) {
    const std::string line = std::string(78, 'A') + "\r\n";
    // Each refresh adds 79 characters of history (the line and its line end).
    int refreshes = 0;
    while (recorder_.messages.empty() && refreshes < 600) {
        firmware_says(line.c_str());
        refresh();
        ++refreshes;
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(recorder_.messages.size(), 1u);
    EXPECT_EQ(refreshes, static_cast<int>(CHandset::kHistoryLimit / 79) + 1);
    EXPECT_EQ(recorder_.messages[0].text, LoadResourceString(147));
    EXPECT_EQ(recorder_.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(recorder_.messages[0].under_lock) << "shown from the event loop, not in the refresh";
    EXPECT_EQ(handset_->DisplayedText(), QStringLiteral("\n")) << "the history was emptied";
    EXPECT_TRUE(handset_->edit()->hasFocus());
}

TEST_F(HandsetWindow, DoubleClickReentersTheCommandOfALine) {
    struct Case {
        const char* output;
        int block;  // the line clicked
        std::string typed;
    };
    const Case cases[] = {
        {"\r\nMAX B:40\r", 0, "MAX B\r"},
        {"\r\n>\r\n", 1, "\r"},  // the prompt: only a carriage return
        // A line longer than the firmware's buffer goes in whole, as the firmware takes it.
        {"\r\n>ABCDEFGHIJKLMNOPQRSTUVWXYZ\r", 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        new_window();
        handset_input_buffer = {};
        firmware_says(c.output);
        refresh();
        const QTextBlock block = handset_->edit()->document()->findBlockByNumber(c.block);
        const QRect where = handset_->edit()->cursorRect(QTextCursor(block));
        QTest::mouseDClick(handset_->edit()->viewport(), Qt::LeftButton, {}, where.center());
        std::string typed;
        for (int pass = 0; pass < 10 && (handset_->QueuedKeyCount() > 0 || !handset_input_all_consumed());
             ++pass) {
            typed += input();
            firmware_consumes();
            refresh();
        }
        EXPECT_EQ(typed, c.typed);
    }
}

TEST_F(HandsetWindow, ScriptLinesAreSentInPiecesOfTwentyThenTheCarriageReturn) {
    struct Case {
        size_t length;
        std::vector<std::string> pieces;  // buffer contents of each send until complete
    };
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij";
    const Case cases[] = {
        {5, {"ABCDE\r"}},
        {19, {"ABCDEFGHIJKLMNOPQRS\r"}},
        {20, {"ABCDEFGHIJKLMNOPQRST", "\r"}},
        {25, {"ABCDEFGHIJKLMNOPQRST", "UVWXY\r"}},
        {45, {"ABCDEFGHIJKLMNOPQRST", "UVWXYZ0123456789abcd", "efghi\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        handset_input_buffer = {};
        const std::string line = text.substr(0, c.length);
        size_t position = 0;
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            const bool last = k + 1 == c.pieces.size();
            EXPECT_EQ(handset_->SendScriptCommandString(line, &position), last);
            EXPECT_EQ(input(), c.pieces[k]);
            EXPECT_EQ(handset_input_buffer.consumed, 0);
            // Nothing more goes in until the firmware took it.
            if (!last) {
                EXPECT_FALSE(handset_->SendScriptCommandString(line, &position));
                EXPECT_EQ(input(), c.pieces[k]);
            }
            firmware_consumes();
        }
    }
}

TEST_F(HandsetWindow, ScriptWaitsForEachReplyAndSkipsCommentsAndEmptyLines) {
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    const QString path = write_script(QStringLiteral("# a comment\n\nFAZ\n/ MIN A\n; MAX A\nSTG\n"));
    ASSERT_TRUE(handset_->SetScriptFile(path, true));
    EXPECT_TRUE(handset_->IsScriptRunning());
    EXPECT_TRUE(abort_button()->isEnabled());
    EXPECT_FALSE(handset_->edit()->isEnabled());

    refresh();
    EXPECT_EQ(input(), "FAZ\r");
    firmware_consumes();
    firmware_says("\r\nFA");  // the reply is not complete yet
    refresh();
    EXPECT_EQ(input(), "FAZ\r") << "the next line waits for the reply";
    firmware_says("Z:4\r");
    refresh();
    EXPECT_EQ(input(), "STG\r");
    firmware_consumes();
    firmware_says("\r\nSTG:3\r");
    refresh();
    EXPECT_FALSE(handset_->IsScriptRunning()) << "the end of the file ends the script";
    EXPECT_FALSE(abort_button()->isEnabled());
    EXPECT_TRUE(handset_->edit()->isEnabled());
    EXPECT_EQ(handset_->DisplayedText(), QStringLiteral("STG:3\nFAZ:4\n\n"));
    EXPECT_TRUE(QFile::exists(path)) << "the script file itself stays";
    EXPECT_TRUE(paneltest::trace_text().contains(
        QStringLiteral("CHandset::SendScriptCommandString - Command Completed. [FAZ].")));
    Debug_Terminate();
}

TEST_F(HandsetWindow, ALineTheFirmwareWasNotReadyForIsSentLater) {
    // Characters the firmware has not taken yet when the script starts.
    std::memcpy(handset_input_buffer.chars, "AB", 2);
    handset_input_buffer.count = 2;
    ASSERT_TRUE(handset_->SetScriptFile(write_script(QStringLiteral("FAZ\nSTG\n")), true));
    refresh();
    EXPECT_EQ(input(), "AB");
    firmware_consumes();
    refresh();
    EXPECT_EQ(input(), "FAZ\r") << "the first line is not lost";
}

TEST_F(HandsetWindow, ScriptOfOnlyCommentsEndsAtOnce) {
    ASSERT_TRUE(handset_->SetScriptFile(write_script(QStringLiteral("# one\n/ two\n; three\n")), true));
    refresh();
    EXPECT_FALSE(handset_->IsScriptRunning());
    EXPECT_EQ(input(), "");
    EXPECT_TRUE(handset_->edit()->isEnabled());
    EXPECT_TRUE(handset_->edit()->hasFocus());
    QTest::keyClicks(handset_->edit(), QStringLiteral("F"));
    EXPECT_EQ(input(), "F") << "the window is back to typing";
}

TEST_F(HandsetWindow, ScriptFilesThatAreRefused) {
    EXPECT_FALSE(handset_->SetScriptFile(QString(), true));
    QString reason;
    EXPECT_FALSE(handset_->SetScriptFile(QStringLiteral("missing/none.txt"), true, &reason));
    EXPECT_EQ(reason, QStringLiteral("No such file or directory"));
    // A FIFO, a device or a folder is refused at once, as is a file larger than any script.
    const QString path = QStringLiteral("hostile.txt");
    std::vector<hostile::PlacedCase> cases = hostile::placed_cases(path);
    cases.push_back({"a file of more than 16 MB",
                     [&path] { return hostile::place_regular(path, QByteArray((16 << 20) + 1, '\n')); },
                     QStringLiteral("it is larger than the 16777216 bytes such a file can hold")});
    for (const hostile::PlacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.place());
        reason.clear();
        EXPECT_FALSE(handset_->SetScriptFile(path, true, &reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_FALSE(handset_->IsScriptRunning());
    }
    ASSERT_TRUE(handset_->SetScriptFile(write_script(QStringLiteral("FAZ\n")), true));
    EXPECT_FALSE(handset_->SetScriptFile(write_script(QStringLiteral("STG\n")), true)) << "one runs";
}

TEST_F(HandsetWindow, ClosingOrTogglingDuringAScriptKeepsTheWindowWithAWarning) {
    ASSERT_TRUE(handset_->SetScriptFile(write_script(QStringLiteral("FAZ\n")), true));
    handset_->close();
    handset_->Toggle();
    EXPECT_TRUE(handset_->isVisible());
    EXPECT_TRUE(handset_->is_visible_flag());
    ASSERT_EQ(recorder_.messages.size(), 2u);
    for (const auto& m : recorder_.messages) {
        EXPECT_EQ(m.text, QStringLiteral("The Handset is currently running a script file."));
        EXPECT_EQ(m.icon, MessageIcon::Warning);
    }
    QTest::mouseClick(abort_button(), Qt::LeftButton);
    EXPECT_FALSE(handset_->IsScriptRunning());
    handset_->close();
    EXPECT_FALSE(handset_->isVisible());
    EXPECT_FALSE(handset_->is_visible_flag());
}

TEST_F(HandsetWindow, VisibilityIsTheConnectedSignal) {
    EXPECT_EQ(CHandset::IsDSRSet(), 1);
    handset_->close();
    EXPECT_EQ(CHandset::IsDSRSet(), 0);
    handset_->Toggle();
    EXPECT_EQ(CHandset::IsDSRSet(), 1);

    // A busy lock leaves the signal as it is, with a trace line; the next refresh sets it.
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread worker([&] {
        const FirmwareDataLock lock(engine_.get());
        held = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (!held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    CHandset::ResetDSRACC(false);
    release = true;
    worker.join();
    EXPECT_EQ(CHandset::IsDSRSet(), 1);
    EXPECT_TRUE(paneltest::trace_text().contains(
        QStringLiteral("CHandset::ResetDSRACC - Unable to get safe access to Firmware Data, DSR not set.")));
    refresh();
    EXPECT_EQ(CHandset::IsDSRSet(), 0) << "the window is hidden: disconnected at the refresh";
    refresh();
    EXPECT_EQ(CHandset::IsDSRSet(), 0);
    Debug_Terminate();
}

}  // namespace
