// The handset window and the log viewer in a running emulation of the example junction: typed
// commands and script files reach the firmware and its replies come back; the firmware's log
// lines arrive from the worker; nothing else from the worker reaches the GUI.
#include <gtest/gtest.h>
#include "emulator/host/dcom_isolation.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "emulator/host/dcom_isolation.h"
#include "panel_test_support.h"
#include "panels/handset.h"
#include "panels/io_list.h"
#include "panels/io_pane.h"
#include "panels/log_viewer.h"
#include "panels/monitor_window.h"
#include "panels/status_window.h"
#include "platform/folders.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr char kStartupLine[] = "Controller software start-up complete";

// The bridge lines as the firmware hands them over, with the thread of each.
struct BridgeLines {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<bool> from_gui;
};
BridgeLines bridge_lines;
Qt::HANDLE gui_thread = nullptr;

void recording_bridge(const char* line) {
    {
        std::lock_guard<std::mutex> guard(bridge_lines.lock);
        bridge_lines.lines.emplace_back(line);
        bridge_lines.from_gui.push_back(QThread::currentThreadId() == gui_thread);
    }
    post_firmware_log_line(line);
}

// Counts queued calls delivered on the GUI thread, by the receiver's class.
class QueuedCalls : public QObject {
  public:
    std::map<std::string, int> by_class;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            ++by_class[watched->metaObject()->className()];
        }
        return QObject::eventFilter(watched, event);
    }
};

class RunningEmulation : public ::testing::Test {
  protected:
    void SetUp() override {
        // Emulations of the same junction run in other test processes at the same time.
        isolate_dcom(true);
        gui_thread = QThread::currentThreadId();
        // Test processes run at the same time: each keeps its shared buffers to itself.
        isolate_dcom(true);
        ui_services_install(&recorder_);
        QSettings profile(QStringLiteral("Dorvan plc"), executable_stem());
        profile.setValue(QStringLiteral("General/Debug"), 1);
        profile.sync();
        ASSERT_TRUE(paneltest::place_junction());
    }
    void TearDown() override {
        if (app_ != nullptr) {
            app_->ExitInstance();
            app_.reset();
        }
        ui_services_install(nullptr);
    }

    void start() {
        app_ = std::make_unique<CQuarnSimApp>();
        ASSERT_TRUE(app_->InitInstance({QStringLiteral("J1")}));
        // The worker starts at the first refresh: from here on the test sees every bridge line.
        host_hooks.post_log_line = recording_bridge;
    }
    CQuarnSimView* view() const { return app_->view(); }
    CHandset* handset() const { return view()->handset(); }
    CLogViewerDialog* viewer() const { return view()->log_viewer(); }

    // Waits, processing events, until the condition holds; fails when it does not within the time.
    // (QtTest's QTRY_ macros report to QtTest alone: a failed one would end the case as passed.)
    template <typename F>
    ::testing::AssertionResult eventually(F condition, int timeout_ms = testwait::kEventCeilingMs) const {
        if (qttest::wait_for(condition, timeout_ms)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "not within " << timeout_ms << " ms; the handset shows:\n"
                                             << handset()->DisplayedText().toStdString();
    }
    ::testing::AssertionResult first_line_becomes(const QString& text,
                                                  int timeout_ms = testwait::kEventCeilingMs) const {
        return eventually([&] { return first_line() == text; }, timeout_ms)
               << "\nexpected first line: " << text.toStdString();
    }

    // Shows the handset and waits for the firmware's prompt after its connect debounce.
    void connect_handset() {
        handset()->Toggle();
        ASSERT_TRUE(eventually([this] { return handset()->DisplayedText().contains(QLatin1Char('>')); }));
    }
    void type_line(const QString& text) {
        QTest::keyClicks(handset()->edit(), text);
        QTest::keyClick(handset()->edit(), Qt::Key_Return);
    }
    QString first_line() const { return handset()->DisplayedText().section(QLatin1Char('\n'), 0, 0); }

    // A firmware value, read under the firmware-data lock.
    template <typename F>
    auto firmware_value(F read) {
        const FirmwareDataLock lock(&view()->engine());
        const auto value = read();
        return value;
    }
    // Waits until the controller has taken every key typed ahead (a long while for thousands).
    ::testing::AssertionResult every_key_taken() {
        return eventually(
            [this] {
                return firmware_value([this] {
                    return handset()->QueuedKeyCount() == 0 &&
                           handset_input_buffer.consumed >= handset_input_buffer.count;
                });
            },
            4 * testwait::kEventCeilingMs);
    }

    // The commands the firmware ran, from its log, in order.
    static QStringList commands_run() {
        QStringList out;
        const QString marker = QStringLiteral("Handset session 0, command - '");
        for (const QString& line : paneltest::firmware_log_lines()) {
            const qsizetype at = line.indexOf(marker);
            if (at >= 0) {
                out << line.mid(at + marker.size()).section(QLatin1Char('\''), 0, 0);
            }
        }
        return out;
    }

    bool viewer_has(const QString& message) const {
        for (const auto& entry : viewer()->entries()) {
            if (entry->GetMessage() == message) {
                return true;
            }
        }
        return false;
    }
    bool list_shows(const QString& message) const {
        for (int r = 0; r < viewer()->list()->rowCount(); ++r) {
            if (viewer()->list()->item(r, 4)->text() == message) {
                return true;
            }
        }
        return false;
    }

    paneltest::Recorder recorder_;
    std::unique_ptr<CQuarnSimApp> app_;
};

TEST_F(RunningEmulation, TypedCommandShowsTheFirmwaresReply) {
    start();
    const int numfaz = firmware_value([] { return static_cast<int>(NUMFAZ); });
    ASSERT_NO_FATAL_FAILURE(connect_handset());
    type_line(QStringLiteral("FAZ"));
    ASSERT_TRUE(first_line_becomes(QStringLiteral("FAZ:%1").arg(numfaz)));
    EXPECT_EQ(commands_run(), QStringList{"FAZ"});
    EXPECT_TRUE(paneltest::firmware_log_lines()
                    .filter(QStringLiteral("app_terminal_is_connected() provided? Answer:1"))
                    .size() >= 1)
        << "the placement restore registered the host terminal";
    EXPECT_EQ(handset()->windowTitle(), QStringLiteral("Handset - J1"));
    // The other panels' captions, with the configuration's name as the view gives it.
    EXPECT_EQ(view()->monitor()->windowTitle(), QStringLiteral("Monitor Window - J1"));
    EXPECT_EQ(view()->io_pane()->windowTitle(), QStringLiteral("IO Panel - J1"));
    EXPECT_EQ(view()->io_list()->windowTitle(), QStringLiteral("IO List - J1"));
    EXPECT_TRUE(handset()->isVisible()) << "Enter went to the terminal, not the dialog";
    ASSERT_TRUE(handset()->grab().save(qttest::test_home() + QStringLiteral("/handset_window.png")));
}

// The line being typed shows whole: typed at once, a key at a time across cycles, after a reply
// that the firmware keeps redrawing, and after a deletion.
TEST_F(RunningEmulation, TheTypedLineIsEchoedWhole) {
    start();
    ASSERT_NO_FATAL_FAILURE(connect_handset());
    const auto type_slowly = [this](const QString& text) {
        for (const QChar c : text) {
            QTest::keyClicks(handset()->edit(), QString(c));
            QTest::qWait(250);  // more than one firmware cycle
        }
    };
    QTest::keyClicks(handset()->edit(), QStringLiteral("CYCLE"));
    ASSERT_TRUE(first_line_becomes(QStringLiteral("CYCLE")));
    QTest::keyClick(handset()->edit(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return first_line() != QStringLiteral("CYCLE"); }));
    type_line(QStringLiteral("FAZ"));
    ASSERT_TRUE(eventually([&] { return first_line().startsWith(QStringLiteral("FAZ:")); }));
    type_slowly(QStringLiteral("MAX"));
    ASSERT_TRUE(first_line_becomes(QStringLiteral("MAX")));
    QTest::keyClick(handset()->edit(), Qt::Key_Backspace);
    ASSERT_TRUE(first_line_becomes(QStringLiteral("MA")));
    type_slowly(QStringLiteral("X A"));
    ASSERT_TRUE(first_line_becomes(QStringLiteral("MAX A")));
}

// Keys typed faster than the firmware's 200 ms pass: the end of a line whose start is already on
// the screen, its carriage return and the next lines. (The test holds the firmware-data lock
// while it types, so no pass can run between the keys, as none runs between the keys a fast
// typist presses within one pass.) Every line shows whole above its reply, also one typed wholly
// within the pass, and the commands typed behind it run in turn.
TEST_F(RunningEmulation, KeysTypedAheadOfTheFirmwareAreEchoedWholeAndRun) {
    start();
    struct Values {
        int numfaz, max_a;
    };
    const Values v = firmware_value([] { return Values{NUMFAZ, MAXTME[0]}; });
    ASSERT_NO_FATAL_FAILURE(connect_handset());
    QTest::keyClicks(handset()->edit(), QStringLiteral("MA"));
    ASSERT_TRUE(first_line_becomes(QStringLiteral("MA")));
    {
        const FirmwareDataLock lock(&view()->engine());
        type_line(QStringLiteral("X A"));
        type_line(QStringLiteral("FAZ"));
        QTest::keyClicks(handset()->edit(), QStringLiteral("STG"));
    }
    ASSERT_TRUE(first_line_becomes(QStringLiteral("STG")));
    const QStringList shown = handset()->DisplayedText().split(QLatin1Char('\n'));
    ASSERT_GE(shown.size(), 5);
    EXPECT_EQ(shown.mid(0, 5), (QStringList{QStringLiteral("STG"), QStringLiteral("FAZ:%1").arg(v.numfaz),
                                            QStringLiteral("FAZ"), QStringLiteral("MAX A:%1").arg(v.max_a),
                                            QStringLiteral("MAX A")}))
        << handset()->DisplayedText().toStdString();
    EXPECT_EQ(commands_run(), (QStringList{"MAX A", "FAZ"}));
}

// Eight commands typed at once, more than twice the firmware's 20-key buffer: the window keeps
// them all and feeds the firmware as it takes them, so every one runs, in order, and each shows
// its echo line under its reply.
TEST_F(RunningEmulation, FortyKeysTypedAheadAllRunWithTheirEchoes) {
    start();
    const QStringList commands = {"MAX A", "MAX B", "MAX C", "MIN A", "MIN B", "MIN C", "EXT A", "FAZ"};
    ASSERT_NO_FATAL_FAILURE(connect_handset());
    int keys = 0;
    {
        const FirmwareDataLock lock(&view()->engine());
        for (const QString& command : commands) {
            type_line(command);
            keys += static_cast<int>(command.size()) + 1;
        }
    }
    ASSERT_GE(keys, 40);
    ASSERT_TRUE(eventually([&] { return commands_run().size() >= commands.size(); }));
    EXPECT_EQ(commands_run(), commands);
    ASSERT_TRUE(eventually([&] { return handset()->DisplayedText().startsWith(QStringLiteral("FAZ:")); }));
    const QStringList shown = handset()->DisplayedText().split(QLatin1Char('\n'));
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        const qsizetype reply =
            shown.indexOf(QRegularExpression(QRegularExpression::escape(command) + ":.+"));
        ASSERT_GE(reply, 0) << handset()->DisplayedText().toStdString();
        EXPECT_EQ(shown.value(reply + 1), command) << "the echo line is under the reply";
    }
}

// 10,000 keys of many different commands typed and pasted far ahead of a fast-running controller,
// in bursts while it takes them, so that room comes free a few keys at a time: past the bound a line is
// taken whole or refused whole, so every line the controller's line editor runs is one of the
// lines typed, whole, in the order typed, and none is left half on its line. The window's
// refusal line counts every line and key that did not run.
TEST_F(RunningEmulation, KeysTypedFarAheadReachTheControllerAsWholeLines) {
    start();
    ASSERT_NO_FATAL_FAILURE(connect_handset());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(view()->engine().UserSpeedCommand(FirmwareExecution::kFaster));
    }
    const QStringList commands = {"MAX A", "MAX B", "MAX C", "MIN A", "MIN B", "MIN C", "EXT A", "EXT B",
                                  "EXT C", "FAZ",   "STG",   "WID",   "BAS",   "LED",   "ADF"};
    QStringList typed;
    QString keys;
    for (int i = 0; keys.size() < 10000; ++i) {
        const QString& command = commands[(i * 7 + i / 15) % commands.size()];
        typed << command;
        keys += command + QLatin1Char('\r');
    }
    const qsizetype before = firmware_value([] {
        log_flush();
        return commands_run().size();
    });
    const auto type_keys = [this](const QString& text) {
        for (const QChar key : text) {
            if (key == QLatin1Char('\r')) {
                QTest::keyClick(handset()->edit(), Qt::Key_Return);
            } else {
                QTest::keyClicks(handset()->edit(), QString(key));
            }
        }
    };
    // Typed with the controller held, the queue fills to its bound and the next lines are
    // refused; then the rest in bursts while the controller takes the keys.
    const qsizetype held = 6000;
    {
        const FirmwareDataLock lock(&view()->engine());
        type_keys(keys.left(held));
        EXPECT_LE(handset()->QueuedKeyCount(), CHandset::kTypeAheadLimit);
        EXPECT_GT(handset()->QueuedKeyCount(), CHandset::kTypeAheadLimit - 6) << "full but for a line";
    }
    // Every other burst is pasted (a line end as Enter): a burst may end and begin inside a line.
    for (qsizetype at = held; at < keys.size(); at += 50) {
        if (at / 50 % 2 == 0) {
            type_keys(keys.mid(at, 50));
        } else {
            QGuiApplication::clipboard()->setText(
                keys.mid(at, 50).replace(QLatin1Char('\r'), QLatin1Char('\n')));
            QTest::keyClick(handset()->edit(), Qt::Key_V, Qt::ControlModifier);
        }
        QTest::qWait(2);
    }
    ASSERT_TRUE(every_key_taken());
    // A line typed after them all (of none of the commands above) runs as typed: nothing of
    // another line was left on the controller's line.
    const auto commands_logged = [this] {
        return firmware_value([] {
            log_flush();
            return commands_run();
        });
    };
    type_line(QStringLiteral("CYCLE"));
    ASSERT_TRUE(eventually([&] {
        const QStringList run = commands_logged();
        return !run.isEmpty() && run.back().endsWith(QStringLiteral("CYCLE"));
    }));
    const QStringList run = commands_logged();
    EXPECT_EQ(run.back(), QStringLiteral("CYCLE"));
    const QStringList received = run.mid(before, run.size() - before - 1);
    // Each line received is the next of the lines typed that ran: a whole line, in order.
    qsizetype next = 0;
    qsizetype received_keys = 0;
    for (const QString& line : received) {
        SCOPED_TRACE(line.toStdString());
        ASSERT_TRUE(commands.contains(line)) << "a line typed, whole";
        while (next < typed.size() && typed[next] != line) {
            ++next;
        }
        ASSERT_LT(next, typed.size()) << "in the order typed";
        ++next;
        received_keys += line.size() + 1;
    }
    // The refusal line counts the rest.
    const QRegularExpression refusal(
        QStringLiteral("^(\\d+) lines? \\((\\d+) keys?\\) refused, 4096 waiting$"),
        QRegularExpression::MultilineOption);
    qsizetype refused_lines = 0;
    qsizetype refused_keys = 0;
    for (auto it = refusal.globalMatch(handset()->DisplayedText()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        refused_lines += m.captured(1).toLongLong();
        refused_keys += m.captured(2).toLongLong();
    }
    RecordProperty("lines_typed", static_cast<int>(typed.size()));
    RecordProperty("lines_run", static_cast<int>(received.size()));
    RecordProperty("lines_refused", static_cast<int>(refused_lines));
    EXPECT_GT(refused_lines, 0) << "the keys went beyond the bound";
    EXPECT_GT(received.size(), CHandset::kTypeAheadLimit / 6) << "the lines that fitted ran";
    EXPECT_EQ(received.size() + refused_lines, typed.size());
    EXPECT_EQ(received_keys + refused_keys, keys.size());
}

// A paste beyond the bound: its refusal line is written at once, and the replies of the lines that
// went in push it down out of sight; once the controller has taken every key and answered, the
// line is the newest one again, in view where the user reads the last reply, and shown once.
TEST_F(RunningEmulation, TheRefusalLineIsInViewWhenTheBurstIsOver) {
    start();
    ASSERT_NO_FATAL_FAILURE(connect_handset());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(view()->engine().UserSpeedCommand(FirmwareExecution::kFaster));
    }
    const qsizetype lines = CHandset::kTypeAheadLimit / 4 + 76;
    QString paste;
    for (qsizetype i = 0; i < lines; ++i) {
        paste += QStringLiteral("FAZ\n");
    }
    const QString refusal = QStringLiteral("76 lines (304 keys) refused, 4096 waiting");
    QGuiApplication::clipboard()->setText(paste);
    QTest::keyClick(handset()->edit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(handset()->DisplayedText().section(QLatin1Char('\n'), 1, 1), refusal);
    ASSERT_TRUE(eventually([&] {
        return handset()->DisplayedText().section(QLatin1Char('\n'), 1, 1) != refusal;
    })) << "the replies come in above the line";
    ASSERT_TRUE(every_key_taken());
    ASSERT_TRUE(
        eventually([&] { return handset()->DisplayedText().section(QLatin1Char('\n'), 1, 1) == refusal; }));
    const QString shown = handset()->DisplayedText();
    EXPECT_EQ(shown.count(refusal), 1) << "moved up, not written twice";
    EXPECT_GE(shown.count(QStringLiteral("FAZ:")), 1000) << "the lines that fitted ran";
    // In view: the box shows its first lines, down to the refusal line at least.
    const CHSEdit* edit = handset()->edit();
    EXPECT_EQ(edit->verticalScrollBar()->value(), 0);
    const int last_in_view = edit->cursorForPosition(QPoint(0, edit->viewport()->height() - 1)).blockNumber();
    EXPECT_GE(last_in_view, 1);
    // A later line that goes in whole leaves the line where it is, below the reply.
    type_line(QStringLiteral("STG"));
    ASSERT_TRUE(eventually([&] { return handset()->DisplayedText().startsWith(QStringLiteral("STG:")); }));
    EXPECT_EQ(handset()->DisplayedText().count(refusal), 1);
}

// A long paste stops where the user stops it: once the handset window is closed, or the
// controller restarted from the status window, no further line of it runs.
TEST_F(RunningEmulation, APasteTypedAheadRunsNoLineAfterTheWindowClosesOrARestart) {
    start();
    // The commands run so far, with the firmware's buffered log lines written out first.
    const auto commands_now = [this] {
        return firmware_value([] {
            log_flush();
            return commands_run().size();
        });
    };
    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"the window closes", [this] { handset()->close(); }},
        {"a restart",
         [this] {
             CStatusHB* status = view()->status_window();
             status->Toggle();
             QTest::mouseClick(status->findChild<QPushButton*>(QStringLiteral("c2382")), Qt::LeftButton);
             ASSERT_TRUE(eventually([status] { return !status->IsRestartRequested(); }));
         }},
    };
    QString paste;
    for (int i = 0; i < 300; ++i) {
        paste += QStringLiteral("FAZ\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(connect_handset());
        const qsizetype before = commands_now();
        QGuiApplication::clipboard()->setText(paste);
        QTest::keyClick(handset()->edit(), Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return commands_now() >= before + 2; }));
        ASSERT_NO_FATAL_FAILURE(c.stop());
        const qsizetype stopped = commands_now();
        EXPECT_EQ(firmware_value([this] { return handset()->QueuedKeyCount(); }), 0u);
        EXPECT_TRUE(firmware_value([] {
            return handset_input_buffer.consumed >= handset_input_buffer.count;
        })) << "no key of the paste is left for the firmware to read";
        // The paste ran a line every few cycles: in 3 s of normal speed (15 cycles) it would have
        // run several more, so 3 s is enough to see that none runs.
        QTest::qWait(3000);
        EXPECT_EQ(commands_now(), stopped);
        EXPECT_LT(stopped, before + 300) << "the paste was stopped, not run to its end";
    }
}

TEST_F(RunningEmulation, ScriptFileRunsItsCommandsInOrderAndSkipsComments) {
    start();
    struct Values {
        int numfaz, numstg, min_a;
    };
    const Values v = firmware_value([] { return Values{NUMFAZ, NUMSTG, MINTME[0]}; });
    QFile script(QStringLiteral("commands.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("FAZ\n# MAX A\nSTG\nMIN A\n");
    script.close();
    recorder_.file_answers = {QStringLiteral("missing.txt"), script.fileName()};

    app_->frame()->action(32873)->trigger();
    ASSERT_EQ(recorder_.dialog_titles.size(), 2u) << "a bad file gives its message and the dialog again";
    EXPECT_EQ(recorder_.dialog_titles[0], QStringLiteral("Select Handset Script File."));
    ASSERT_EQ(recorder_.messages.size(), 1u);
    EXPECT_EQ(recorder_.messages[0].text,
              QStringLiteral("Error in specified script file.\n\nThe file missing.txt could not be read: No "
                             "such file or directory."));
    EXPECT_TRUE(handset()->IsScriptRunning());
    EXPECT_TRUE(handset()->isVisible());
    // While it runs the command only warns.
    app_->frame()->action(32869)->trigger();
    EXPECT_EQ(recorder_.dialog_titles.size(), 2u);
    ASSERT_EQ(recorder_.messages.size(), 2u);
    EXPECT_EQ(recorder_.messages[1].text, QStringLiteral("The Handset is currently running a script file."));
    EXPECT_EQ(recorder_.messages[1].icon, MessageIcon::Warning);

    ASSERT_TRUE(eventually([&] { return !handset()->IsScriptRunning(); }));
    EXPECT_EQ(commands_run(), (QStringList{"FAZ", "STG", "MIN A"}));
    // Newest first.
    const QString shown = handset()->DisplayedText();
    const qsizetype min_at = shown.indexOf(QStringLiteral("MIN A:%1").arg(v.min_a));
    const qsizetype stg_at = shown.indexOf(QStringLiteral("STG:%1").arg(v.numstg));
    const qsizetype faz_at = shown.indexOf(QStringLiteral("FAZ:%1").arg(v.numfaz));
    EXPECT_GE(min_at, 0) << shown.toStdString();
    EXPECT_LT(min_at, stg_at);
    EXPECT_LT(stg_at, faz_at);
    EXPECT_FALSE(shown.contains(QStringLiteral("MAX A")));
    EXPECT_TRUE(handset()->edit()->isEnabled()) << "back to typing";
}

TEST_F(RunningEmulation, LogViewerReceivesTheWorkersLinesAndFiltersByLevel) {
    start();
    ASSERT_TRUE(eventually([&] { return viewer_has(QString::fromLatin1(kStartupLine)); }));
    {
        std::lock_guard<std::mutex> guard(bridge_lines.lock);
        bool found = false;
        for (size_t i = 0; i < bridge_lines.lines.size(); ++i) {
            if (bridge_lines.lines[i].find(kStartupLine) != std::string::npos) {
                found = true;
                EXPECT_FALSE(bridge_lines.from_gui[i]) << "posted from the worker";
                EXPECT_NE(bridge_lines.lines[i].find("[CtlrModuleAct] I " + std::string(kStartupLine)),
                          std::string::npos);
            }
        }
        EXPECT_TRUE(found);
    }
    // An information line: hidden until "Information" is ticked.
    viewer()->Toggle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer(), testwait::kEventCeilingMs));
    EXPECT_FALSE(list_shows(QString::fromLatin1(kStartupLine)));
    QCheckBox* information = viewer()->findChild<QCheckBox*>(QStringLiteral("c4253"));
    QTest::mouseClick(information, Qt::LeftButton);
    EXPECT_TRUE(list_shows(QString::fromLatin1(kStartupLine)));
    QTableWidget* list = viewer()->list();
    EXPECT_TRUE(
        list->viewport()->rect().intersects(list->visualItemRect(list->item(list->rowCount() - 1, 1))))
        << "the newest row is in view";
    for (int r = 0; r < viewer()->list()->rowCount(); ++r) {
        const QString level = viewer()->list()->item(r, 3)->text();
        EXPECT_TRUE(level == QLatin1String("E") || level == QLatin1String("N") || level == QLatin1String("I"))
            << level.toStdString();
    }
    ASSERT_TRUE(viewer()->grab().save(qttest::test_home() + QStringLiteral("/log_viewer.png")));
    QTest::mouseClick(information, Qt::LeftButton);
    EXPECT_FALSE(list_shows(QString::fromLatin1(kStartupLine)));
}

TEST_F(RunningEmulation, OnlyTheLogLinesReachTheGuiFromTheWorker) {
    QueuedCalls calls;
    qApp->installEventFilter(&calls);
    start();
    // The lines of the start-up, on the GUI thread, are posted to the viewer.
    QCoreApplication::processEvents();
    const int startup_calls = calls.by_class["CLogViewerDialog"];
    ASSERT_NO_FATAL_FAILURE(connect_handset());
    type_line(QStringLiteral("STG"));
    ASSERT_TRUE(eventually([&] { return first_line().startsWith(QStringLiteral("STG:")); }));
    size_t posted_by_worker = 0;
    const auto count_posted_by_worker = [&] {
        std::lock_guard<std::mutex> guard(bridge_lines.lock);
        posted_by_worker = 0;
        for (bool gui : bridge_lines.from_gui) {
            posted_by_worker += gui ? 0 : 1;
        }
        return posted_by_worker > 0;
    };
    EXPECT_TRUE(qttest::wait_for(count_posted_by_worker));
    EXPECT_GT(posted_by_worker, 0u);
    // The worker's lines are shown by the display refresh, all of them and in order: the viewer's
    // last entries are the lines the firmware handed over since the start.
    const auto shows_every_line = [this] {
        std::vector<QString> messages;
        {
            std::lock_guard<std::mutex> guard(bridge_lines.lock);
            CLogFilterData filter;
            for (const std::string& line : bridge_lines.lines) {
                messages.push_back(CLogData(QString::fromStdString(line), &filter).GetMessage());
            }
        }
        const auto& entries = viewer()->entries();
        if (messages.empty() || entries.size() < messages.size()) {
            return false;
        }
        const size_t first = entries.size() - messages.size();
        for (size_t i = 0; i < messages.size(); ++i) {
            if (entries[first + i]->GetMessage() != messages[i]) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(eventually([&] { return shows_every_line(); }));
    qApp->removeEventFilter(&calls);

    // Every queued call to the emulator's own objects or to the application went to the log viewer
    // and brought the start-up's lines, a burst of them in one call; the worker's lines came with
    // the refresh and with no call of their own. The toolkit's widgets queue calls to themselves on
    // the GUI thread; those are not counted.
    for (const auto& [name, count] : calls.by_class) {
        const bool toolkit_internal = name[0] == 'Q' && name != "QApplication";
        if (name != "CLogViewerDialog" && !toolkit_internal) {
            ADD_FAILURE() << count << " queued calls to " << name;
        }
    }
    EXPECT_GT(startup_calls, 0);
    EXPECT_EQ(calls.by_class["CLogViewerDialog"], startup_calls) << "no call for the worker's lines";
    EXPECT_LT(startup_calls, static_cast<int>(viewer()->entries().size()))
        << "the start-up's lines come in bursts";
    EXPECT_TRUE(recorder_.messages.empty());
}

}  // namespace
