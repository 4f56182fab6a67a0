// The emulator program on the offscreen platform: start-up on a configuration, refreshes, the
// worker, the logs and the shutdown.
#include "app/quarnsim_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <thread>
#include <vector>

#include "ConPrim/System/prim_watchdogs.h"
#include "app/main_frame.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/emulation_log_columns.h"
#include "host/emulation_logging.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/quarnsim_doc.h"
#include "platform/debug_trace.h"
#include "platform/file_read.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/hostile_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"

namespace {

// The configuration the program starts on (base path without extension): the example junction
// the build writes, with the I/O names of the fixture, in the working folder.
const QString kJunctionFixture = QStringLiteral("J1");

bool place_junction() {
    return QFile::copy(QString::fromStdString(fwtest::example_config_path()), kJunctionFixture + ".3SM") &&
           QFile::copy(QStringLiteral(QUARN_TEST_FIXTURES "/J1.3IN"), kJunctionFixture + ".3IN");
}

// Records message boxes and checks where they are shown from.
using Recorder = qttest::MessageRecorder;

QString trace_text() {
    return QString::fromLocal8Bit(
        qttest::read_file(QDir(documents_folder()).filePath(QStringLiteral("Emulator.dbg"))));
}

QList<QByteArray> log_rows(const QString& path) {
    QList<QByteArray> lines = qttest::read_file(path).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.pop_back();
    }
    if (!lines.isEmpty()) {
        lines.pop_front();  // the title line
    }
    return lines;
}

class QuarnSimApp : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_dcom(true);
        recorder_.lock_held = [] {
            return g_firmware_execution != nullptr && g_firmware_execution->IsLockedByCurrentThread();
        };
        ui_services_install(&recorder_);
        QSettings profile(QStringLiteral("Dorvan plc"), executable_stem());
        profile.setValue(QStringLiteral("General/Debug"), 1);
        profile.sync();
        ASSERT_TRUE(place_junction());
    }
    void TearDown() override { ui_services_install(nullptr); }

    Recorder recorder_;
};

TEST_F(QuarnSimApp, WithoutASavedPlacementTheMainWindowOpensAtItsDefaultSizeWithItsBarsAndStreamWindow) {
    CQuarnSimApp app;
    ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.frame(), testwait::kEventCeilingMs));
    CQuarnSimView* view = app.view();
    const QWidget* stream = view->findChild<QWidget*>(QStringLiteral("StreamWindow0"));
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->isVisible());
    // 1024x720 within the screen (less the cascade offset), room for the backdrop around the
    // stream window it holds.
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint offset = app.frame()->frameGeometry().topLeft() - desk.topLeft();
    EXPECT_EQ(app.frame()->width(), std::min(1024, desk.width() - offset.x()));
    EXPECT_EQ(app.frame()->height(), std::min(720, desk.height() - offset.y()));
    EXPECT_TRUE(view->rect().contains(stream->geometry()));
    // Every button of the three bars shows.
    for (const char* name : {"c128", "c174", "c250"}) {
        const auto* bar = app.frame()->findChild<QToolBar*>(QString::fromLatin1(name));
        ASSERT_NE(bar, nullptr);
        for (QAction* a : bar->actions()) {
            if (!a->isSeparator()) {
                EXPECT_TRUE(bar->widgetForAction(a)->isVisible())
                    << name << " " << a->objectName().toStdString();
            }
        }
    }
    app.frame()->close();
    app.ExitInstance();
}

TEST_F(QuarnSimApp, RunsOnAConfigurationAndShutsDownCleanly) {
    {
        CQuarnSimApp app;
        QElapsedTimer running;
        running.start();
        ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
        // A busy machine may start the worker late: wait for the rows, then hold the count to
        // the time it had.
        EXPECT_TRUE(qttest::wait_for([&] {
            return app.view()->refresh_count() >= 5 && log_rows(QStringLiteral("LOG/J1.3LG")).size() >= 8;
        }));

        EXPECT_EQ(app.doc()->title(), QStringLiteral("J1 Execution: (Normal/User)"));
        EXPECT_EQ(app.frame()->windowTitle(), QStringLiteral("J1 Execution: (Normal/User) - QuarnSim"));
        const FirmwareExecution::tag_StatusText texts = app.view()->engine().GetStatusText();
        EXPECT_EQ(texts.external_inputs, QStringLiteral("None"));
        EXPECT_EQ(texts.emulation_links, QStringLiteral("None"));
        EXPECT_EQ(texts.execution_speed, QStringLiteral("Normal"));
        EXPECT_EQ(texts.execution_control, QStringLiteral("User"));
        EXPECT_GE(app.view()->refresh_count(), 5);

        // About 5 cycles a second at normal speed, one log row each: never more than the time allows.
        const auto rows = log_rows(QStringLiteral("LOG/J1.3LG"));
        EXPECT_GE(rows.size(), 8);
        EXPECT_LE(rows.size(), 5 * running.elapsed() / 1000 + 3);

        QTest::mouseClick(app.frame()
                              ->findChild<QToolBar*>(QStringLiteral("c250"))
                              ->widgetForAction(app.frame()->action(32835)),
                          Qt::LeftButton);
        EXPECT_TRUE(qttest::wait_for([&] {
            return app.doc()->title() == QStringLiteral("J1 Execution: (5/User)");
        })) << app.doc()->title().toStdString();

        ASSERT_TRUE(
            app.frame()->grab().save(qttest::test_home() + QStringLiteral("/quarnsim_main_window.png")));

        CPanelBase* manual = app.view()->panel(CQuarnSimView::kManualPanel);
        manual->Toggle();
        QTest::qWait(50);
        const QPoint panel_before = manual->pos();
        app.frame()->move(app.frame()->pos() + QPoint(20, 10));
        EXPECT_TRUE(qttest::wait_for([&] { return manual->pos() == panel_before + QPoint(20, 10); }));
        EXPECT_EQ(manual->pos(), panel_before + QPoint(20, 10));  // the panels move with the frame
        EXPECT_TRUE(app.frame()->close());
        app.ExitInstance();
        EXPECT_EQ(g_firmware_execution, nullptr);
    }

    // The placements were saved.
    int frame_values[10];
    EXPECT_TRUE(CMainFrame::ParsePlacement(
        Profile_GetString(QStringLiteral("Window Placement"), QStringLiteral("Position"), QString()),
        frame_values));
    const QString manual =
        Profile_GetString(QStringLiteral("Child Window Placement"), QStringLiteral("win_Manual"), QString());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^-?\\d+,-?\\d+,-?\\d+,-?\\d+,1$")).match(manual).hasMatch())
        << manual.toStdString();
    EXPECT_EQ(Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 0), 1);

    // The trace: start-up, first refresh, the worker's deferred start-up and its end.
    const QString trace = trace_text();
    for (const char* line :
         {"| FirmwareExecution::InitialExecutionandTimeSetup - SafetyValve 10\n",
          "| CQuarnSimView::DoProcessing - First Time.\n",
          "| FirmwareExecution::Startup: Configuration J1.\n",
          "| FirmwareExecution::Startup: Worker thread started.\n", "| FirmwareExecution::Tick - Startup\n",
          "| EmulationLogging::Initialise\n", "| FirmwareExecution::Tick - Shutdown\n",
          "| FirmwareExecution::Run - Thread Stopped\n", "| EmulationLogging::FlushLogToFile\n"}) {
        EXPECT_TRUE(trace.contains(QString::fromLatin1(line))) << line;
    }
    EXPECT_LT(trace.indexOf(QStringLiteral("Tick - Startup")),
              trace.indexOf(QStringLiteral("Tick - Shutdown")));

    // The firmware log of the working folder (its buffered lines written at the program's end).
    EXPECT_TRUE(
        qttest::read_file(QStringLiteral("QUARNSIM.LOG")).contains("Controller software start-up complete"));

    // Every captured row was written, in tick order, before the program ended.
    const auto rows = log_rows(QStringLiteral("LOG/J1.3LG"));
    ASSERT_GE(rows.size(), 10);
    for (int i = 0; i < rows.size(); ++i) {
        const QList<QByteArray> fields = rows[i].split(',');
        ASSERT_GE(fields.size(), emulation_log::row_columns({0, 0, 0, true}));
        EXPECT_EQ(fields[2].toInt(), i + 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-[A-Z][a-z][a-z]-\\d\\d$"))
                        .match(QString::fromLatin1(fields[0]))
                        .hasMatch());
    }
    const QByteArray title = qttest::read_file(QStringLiteral("LOG/J1.3LG")).split('\n').front();
    EXPECT_TRUE(title.contains("\"I/O Det A [0] State\",\"I/O Det B [1] State\",\"I/O Spare [2] State\""));
    EXPECT_TRUE(recorder_.messages.empty());
}

TEST_F(QuarnSimApp, FailedLoadEndsWithMinusOneBeforeTheWorkerStarts) {
    CQuarnSimApp app;
    EXPECT_FALSE(app.InitInstance({QStringLiteral("missing/J9")}));
    EXPECT_EQ(app.exit_code(), -1);
    // The loader's box alone says that the configuration could not be read, and why: no other
    // box is posted about it.
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder_.messages.size(), 1u);
    EXPECT_EQ(
        recorder_.messages[0].text,
        QStringLiteral("Configuration Load Failure.\nFailed to load file: 'missing/J9.3SM'\nCheck System Log "
                       "for details.\n\nQuarn Config: Can't open file!\nThe file ") +
            QDir::current().absoluteFilePath(QStringLiteral("missing/J9.3SM")) +
            QStringLiteral(" could not be read: No such file or directory."));
    EXPECT_EQ(recorder_.messages[0].caption, QStringLiteral("Fatal error, closing..."));
    EXPECT_TRUE(recorder_.messages[0].gui_thread);
    EXPECT_FALSE(recorder_.messages[0].under_lock);
    app.ExitInstance();

    const QString trace = trace_text();
    EXPECT_FALSE(trace.contains(QStringLiteral("SafetyValve")));
    EXPECT_FALSE(trace.contains(QStringLiteral("DoProcessing - First Time.")));
    EXPECT_FALSE(trace.contains(QStringLiteral("FirmwareExecution::Startup")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("LOG/J9.3LG")));
}

// A configuration that is a FIFO, a device or a folder is not read: the load fails at once, and the
// trace says which file and why.
TEST_F(QuarnSimApp, AConfigurationThatIsNotARegularFileFailsToLoadAtOnce) {
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("J1.3SM"));
    for (const hostile::PlacedCase& c : hostile::placed_cases(path)) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.place());
        recorder_.messages.clear();
        QElapsedTimer timer;
        timer.start();
        CQuarnSimApp app;
        EXPECT_FALSE(app.InitInstance({QStringLiteral("J1")}));
        // A held read would never return and a device read without a bound would go on for
        // minutes; a refused file takes a moment, also on a busy two-core machine.
        EXPECT_LT(timer.elapsed(), 20000);
        EXPECT_EQ(app.exit_code(), -1);
        ASSERT_EQ(recorder_.messages.size(), 1u);
        EXPECT_TRUE(recorder_.messages[0].text.startsWith(
            QStringLiteral("Configuration Load Failure.\nFailed to load file: 'J1.3SM'")));
        app.ExitInstance();
        EXPECT_TRUE(
            trace_text().contains(QStringLiteral("host_open_file - ") + file_not_read_text(path, c.reason)));
    }
}

TEST_F(QuarnSimApp, EmptyCommandLineGivesAnEmptyBasePath) {
    CQuarnSimApp app;
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_EQ(g_configuration_name, QString());
    ASSERT_EQ(recorder_.messages.size(), 1u);
    EXPECT_TRUE(recorder_.messages[0].text.contains(QStringLiteral("'.3SM'")));
    app.ExitInstance();
}

TEST_F(QuarnSimApp, RefreshSkipsWhileTheWorkerHoldsTheLock) {
    CQuarnSimApp app;
    ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
    QTest::qWait(500);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        const FirmwareDataLock lock(&app.view()->engine());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    while (!held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int before = app.view()->refresh_count();
    // The display refreshes every 100 ms: 400 ms without one shows that it skips while the lock is
    // held (a busy machine can only make refreshes rarer).
    QTest::qWait(400);
    EXPECT_EQ(app.view()->refresh_count(), before);
    holder.join();
    EXPECT_TRUE(qttest::wait_for([&] { return app.view()->refresh_count() > before; }));
    EXPECT_GT(app.view()->refresh_count(), before);
    app.ExitInstance();
    EXPECT_TRUE(
        trace_text().contains(QStringLiteral("| CQuarnSimView::DoProcessing - Unable to get safe access to "
                                             "Firmware Data, display not updated.\n")));
}

TEST_F(QuarnSimApp, WorkerMessagesAreShownOnTheGuiThreadWithoutTheLock) {
    // A folder in the log file's place makes the worker's log start-up fail.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("LOG/J1.3LG")));
    CQuarnSimApp app;
    ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
    EXPECT_TRUE(qttest::wait_for([&] { return !recorder_.messages.empty(); }));
    QTest::qWait(200);  // a second message would come with the first: 200 ms is ample
    app.ExitInstance();
    ASSERT_EQ(recorder_.messages.size(), 1u);
    EXPECT_TRUE(
        recorder_.messages[0].text.startsWith(QStringLiteral("Logging:\n\nFailed to open logging file.")));
    EXPECT_TRUE(recorder_.messages[0].gui_thread);
    EXPECT_FALSE(recorder_.messages[0].under_lock);
}

}  // namespace

namespace {

// A soft error of the primary, raised on the worker under the firmware-data lock, stops the cycles
// at once; its message box appears on the GUI thread without the lock; then the worker is stopped
// and joined (it released the shared buffers in its last tick) and the program's event loop ends
// with exit code 1.
TEST_F(QuarnSimApp, SoftErrorStopsTheFirmwareAndEndsWithItsMessage) {
    CQuarnSimApp app;
    ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
    QTest::qWait(1500);
    std::thread worker([&app] {
        const FirmwareDataLock lock(&app.view()->engine());
        SOFT_ERROR_prim(0xBAD00201u, "LAMSEQ_SOFT_ERROR", "lamp_sequencing.cpp", 4132);
    });
    worker.join();
    EXPECT_TRUE(app.view()->engine().IsFatalStopped());
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });  // bounds the wait
    EXPECT_EQ(QApplication::exec(), 1);
    ASSERT_EQ(recorder_.messages.size(), 1u);
    EXPECT_EQ(recorder_.messages[0].caption, QStringLiteral("Error detected, closing..."));
    EXPECT_TRUE(recorder_.messages[0].text.contains(QStringLiteral("BAD00201")));
    EXPECT_TRUE(recorder_.messages[0].gui_thread);
    EXPECT_FALSE(recorder_.messages[0].under_lock);
    EXPECT_FALSE(app.view()->engine().IsWorkerRunning());
    const QString trace = trace_text();
    EXPECT_TRUE(trace.contains(QStringLiteral("| FirmwareExecution::Tick - Shutdown\n")));
    EXPECT_TRUE(trace.contains(QStringLiteral("| FirmwareExecution::Run - Thread Stopped\n")));
    ASSERT_NE(g_emulation_logging, nullptr);
    const int cycles = g_emulation_logging->GetTickCount();
    QTest::qWait(1000);  // five ticks at normal speed: one of them would have logged a cycle
    EXPECT_EQ(g_emulation_logging->GetTickCount(), cycles) << "no cycle runs after the stop";
    app.ExitInstance();
}

// The soft error's box has only its OK, which ends the program with status 1 without
// saving anything of the session: neither the main window's and the panels' placements nor the
// project file, which Exit saves.
TEST_F(QuarnSimApp, TheSoftErrorsOkEndsTheProgramWithStatusOneAndSavesNoPlacementAndNoProject) {
    struct Case {
        const char* end;
        bool soft_error;
        int status;
        bool saved;
    };
    // The soft error first: nothing an earlier end saved is there for it to find.
    const Case cases[] = {{"the soft error's OK", true, 1, false}, {"Exit", false, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        recorder_.messages.clear();
        CQuarnSimApp app;
        ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
        QTest::qWait(600);
        app.view()->panel(CQuarnSimView::kManualPanel)->Toggle();
        QTest::qWait(50);
        int status = 0;
        if (c.soft_error) {
            std::thread worker([&app] {
                const FirmwareDataLock lock(&app.view()->engine());
                SOFT_ERROR_prim(0xBAD00201u, "LAMSEQ_SOFT_ERROR", "lamp_sequencing.cpp", 4132);
            });
            worker.join();
            QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });  // bounds the wait
            status = QApplication::exec();
            ASSERT_EQ(recorder_.messages.size(), 1u);
            EXPECT_EQ(recorder_.messages[0].caption, QStringLiteral("Error detected, closing..."));
        } else {
            EXPECT_TRUE(app.frame()->close());
        }
        app.ExitInstance();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(!Profile_GetString(QStringLiteral("Child Window Placement"), QStringLiteral("win_Manual"),
                                     QString())
                       .isEmpty(),
                  c.saved);
        EXPECT_EQ(
            !Profile_GetString(QStringLiteral("Window Placement"), QStringLiteral("Position"), QString())
                 .isEmpty(),
            c.saved);
        EXPECT_EQ(QFileInfo::exists(kJunctionFixture + QStringLiteral(".3PJ")), c.saved);
    }
}

// A normal exit saves the placements of the panels the user showed and of no other; the next
// start restores them without a message, also over a placement that an earlier build saved for a
// panel that was never shown.
TEST_F(QuarnSimApp, ASecondStartAfterANormalExitShowsNoMessage) {
    const QString section = QStringLiteral("Child Window Placement");
    Profile_WriteString(section, QStringLiteral("win_MOVA"), QStringLiteral("0,0,100,30,0"));
    QRect placed;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        CQuarnSimApp app;
        ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
        QTest::qWait(600);
        CPanelBase* manual = app.view()->panel(CQuarnSimView::kManualPanel);
        if (start == 1) {
            manual->Toggle();
            QTest::qWait(50);
            manual->move(manual->pos() + QPoint(30, 20));
            QTest::qWait(50);
            placed = manual->geometry();
        } else {
            EXPECT_TRUE(manual->isVisible());
            EXPECT_EQ(manual->geometry(), placed);
        }
        EXPECT_TRUE(app.frame()->close());
        app.ExitInstance();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^-?\\d+,-?\\d+,-?\\d+,-?\\d+,1$"))
                        .match(Profile_GetString(section, QStringLiteral("win_Manual"), QString()))
                        .hasMatch());
        for (const char* key : {"win_OTU", "win_Status", "win_Handset", "win_IO", "win_IOList",
                                "win_StopWatch", "win_EmulationLinks", "win_LogViewer"}) {
            EXPECT_EQ(Profile_GetString(section, QString::fromLatin1(key), QString()), QString()) << key;
        }
    }
    for (const auto& m : recorder_.messages) {
        ADD_FAILURE() << m.text.toStdString();
    }
}

// Escape does nothing in a panel, but closes an open menu and a file dialog.
TEST_F(QuarnSimApp, EscapeClosesMenusAndFileDialogsButNoPanel) {
    CQuarnSimApp app;
    ASSERT_TRUE(app.InitInstance({kJunctionFixture}));
    QTest::qWait(300);

    CPanelBase* io_panel = app.view()->panel(CQuarnSimView::kIoPanel);
    io_panel->Toggle();
    QTest::qWait(50);
    QTest::keyClick(io_panel, Qt::Key_Escape);
    QTest::keyClick(io_panel->findChild<QWidget*>(QStringLiteral("c4000")), Qt::Key_Escape);
    QTest::qWait(50);  // a key's effect comes with its own event: a closing panel would be closed
    EXPECT_TRUE(io_panel->isVisible());
    EXPECT_TRUE(io_panel->is_visible_flag());

    QMenu* file = app.frame()->menuBar()->actions().front()->menu();
    ASSERT_NE(file, nullptr);
    file->popup(app.frame()->mapToGlobal(QPoint(10, 30)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file, testwait::kEventCeilingMs));
    QTest::keyClick(file, Qt::Key_Escape);
    EXPECT_TRUE(qttest::wait_for([&] { return !file->isVisible(); }));
    EXPECT_FALSE(file->isVisible());

    {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, testwait::kEventCeilingMs));
        QTest::keyClick(dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog, Qt::Key_Escape);
        EXPECT_TRUE(qttest::wait_for([&] { return !dialog.isVisible(); }));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }

    EXPECT_TRUE(app.frame()->close());
    app.ExitInstance();
}

}  // namespace
