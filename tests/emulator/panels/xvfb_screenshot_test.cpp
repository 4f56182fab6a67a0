// Screenshots taken under a real X server (Xvfb): the main window running the example junction,
// with the phase timeline and the ENG monitor open; the Diagnostic Port window showing the
// controller self-test's first lines; and the same window with the soft error's box that a failed
// check brings four passes later. Each test starts its own X server on a free display, runs
// itself there as a child process that opens the windows and grabs the screen, and keeps the
// picture in the build's test output folder (test-output/main_window_xvfb.png,
// test-output/diag_port_xvfb.png, test-output/soft_error_xvfb.png). It is skipped, saying why,
// only when no X server can be started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/host_messages.h"
#include "host/quarnsim_io_data.h"
#include "panel_test_support.h"
#include "panels/diag_port_window.h"
#include "panels/eng_monitor.h"
#include "panels/stream_window.h"
#include "panels/timeline.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr char kChildVariable[] = "QUARN_XVFB_SCREENSHOT";
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;
constexpr int kRestartInSelfTest = 32894;

QString screenshot_path(const char* name) {
    return QStringLiteral(QUARN_TEST_OUTPUT "/%1").arg(QString::fromLatin1(name));
}

// Whether a picture holds a colour close to the one given, somewhere.
bool holds_colour(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
                std::abs(c.blue() - colour.blue()) < 12) {
                return true;
            }
        }
    }
    return false;
}

// Whether a picture holds a strong red somewhere: the error icon of a message box.
bool holds_red(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80) {
                return true;
            }
        }
    }
    return false;
}

// The part of the screen, saved at the path.
void save_screen(const QRect& place, const QString& path) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                            .toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(shot.save(path));
}

// The child's part: on the X server, the emulator on the example junction at the top left of the
// screen; show sets up what the picture shows and gives the part of the screen to keep, which is
// saved at the path (none when show has saved its own picture).
void shoot_example(const QString& path, const std::function<QRect(CQuarnSimApp&, CQuarnSimView*)>& show) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    isolate_dcom(true);
    paneltest::Recorder recorder;
    ui_services_install(&recorder);
    ASSERT_TRUE(paneltest::place_example());
    {
        CQuarnSimApp app;
        ASSERT_TRUE(app.InitInstance({QStringLiteral("J1")}));
        CQuarnSimView* view = app.view();
        app.frame()->move(0, 0);
        ASSERT_TRUE(qttest::wait_for([&] { return view->refresh_count() >= 2; }));
        const QRect place = show(app, view);
        if (!::testing::Test::HasFatalFailure() && !place.isNull()) {
            QTest::qWait(500);
            save_screen(place, path);
        }
        app.frame()->close();
        app.ExitInstance();
    }
    ui_services_install(nullptr);
}

// The child: the emulator with its timeline and ENG monitor, then the whole screen.
void take_screenshot(const QString& path) {
    shoot_example(path, [](CQuarnSimApp&, CQuarnSimView* view) {
        view->timeline()->Toggle();
        CPhaseMonitor* monitor = view->eng_monitor();
        monitor->Toggle();
        const int rows[] = {7, 13, 14, 16};
        for (int i = 0; i < 4; ++i) {
            monitor->findChild<QComboBox*>(QStringLiteral("c%1").arg(CPhaseMonitor::kComboIds[i]))
                ->setCurrentIndex(rows[i]);
        }
        // Every phase demanded, ten times faster: the chart fills with the stages.
        for (int line = 0; line < 3; ++line) {
            view->io_data()->SetLineState(line, -1, 1);
        }
        view->engine().UserSpeedCommand(FirmwareExecution::kFaster);
        view->engine().UserSpeedCommand(FirmwareExecution::kFaster);
        EXPECT_TRUE(qttest::wait_for([&] { return view->timeline()->chart()->total_steps() >= 90; }));
        return QRect(0, 0, kScreenWidth, kScreenHeight);
    });
}

// The child: the emulator restarted in the self-test, its pause question answered, then the
// Diagnostic Port window as it is on the screen.
void take_diag_port_screenshot(const QString& path) {
    shoot_example(path, [](CQuarnSimApp& app, CQuarnSimView* view) {
        app.frame()->action(kRestartInSelfTest)->trigger();
        CDiagPortWindow* port = view->diag_port();
        EXPECT_TRUE(qttest::wait_for([&] { return port->DisplayedText().contains(QStringLiteral("[YN]")); }));
        QTest::keyClick(port->edit(), Qt::Key_N);
        EXPECT_TRUE(qttest::wait_for([&] { return port->DisplayedText().contains(QStringLiteral("PRI:")); }));
        return port->frameGeometry();
    });
}

// The program's end after the soft error's box, recorded in place of ending the child.
int fatal_exit_code = -1;
void record_fatal_exit(int code) {
    fatal_exit_code = code;
}

// The child: the emulator restarted in the self-test, its pause question answered; after the
// first pass a forced green on phase A fails a check, and four passes later the soft
// error's box shows over the Diagnostic Port window. The picture holds both, taken while the box
// waits for its OK, which then ends the program with status 1.
void take_soft_error_screenshot(const QString& path) {
    shoot_example(path, [path](CQuarnSimApp& app, CQuarnSimView* view) {
        void (*const program_end)(int) = host_fatal_exit;
        host_fatal_exit = record_fatal_exit;
        // Sixty cycles a refresh: the wait for the application and the passes take minutes of
        // controller time.
        for (int i = 0; i < 3; ++i) {
            view->engine().UserSpeedCommand(FirmwareExecution::kFaster);
        }
        app.frame()->action(kRestartInSelfTest)->trigger();
        CDiagPortWindow* port = view->diag_port();
        EXPECT_TRUE(qttest::wait_for([&] { return port->DisplayedText().endsWith(QStringLiteral("[YN]")); }));
        QTest::keyClick(port->edit(), Qt::Key_N);
        EXPECT_TRUE(qttest::wait_for(
            [&] { return port->DisplayedText().contains(QStringLiteral("Pass 0001 Complete.")); }));
        CTrafficView* phase_a = nullptr;
        CStreamWindow* window = view->stream_window(0);
        for (int i = 0; window != nullptr && i < window->head_count(); ++i) {
            if (window->head(i)->picture()->GetPhaseSlot(1) == 0) {
                phase_a = window->head(i)->picture();
            }
        }
        EXPECT_NE(phase_a, nullptr);
        if (phase_a == nullptr) {
            host_fatal_exit = program_end;
            return QRect();
        }
        // The box as the program shows it, not the recorder's.
        ui_services_install(nullptr);
        phase_a->SelectAspect(1, 2);  // the head's own column: phase A's green
        phase_a->OnHeadCommand(CTrafficHead::kCmdForceOn);
        // The box holds the event loop until its OK: it is looked for from a timer, which runs in
        // the box's own loop.
        bool shot = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || shot || !QTest::qWaitForWindowExposed(box, testwait::kEventCeilingMs)) {
                return;
            }
            shot = true;
            look.stop();
            QTest::qWait(300);
            save_screen(port->frameGeometry().united(box->frameGeometry()), path);
            const QString caption = QStringLiteral("Error detected, closing...");
            EXPECT_EQ(box->windowTitle(), caption);
            // A title bar gives the caption the box's width less its icon and three buttons,
            // each about as wide as the bar is high (twice the text's height); most bars write
            // it in bold.
            QFont title = QApplication::font("QMdiSubWindowTitleBar");
            title.setBold(true);
            const QFontMetrics metrics(title);
            EXPECT_GE(box->width(), metrics.horizontalAdvance(caption) + 8 * metrics.height())
                << "the caption is cut in the title bar";
            // The text is the first failure as the port showed it, whole in the box.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            EXPECT_NE(label, nullptr);
            if (label != nullptr) {
                EXPECT_TRUE(port->DisplayedText().split(QLatin1Char('\n')).contains(label->text()))
                    << label->text().toStdString();
                EXPECT_GE(label->width(), label->minimumSizeHint().width());
                EXPECT_TRUE(box->rect().contains(label->geometry()));
            }
            box->button(QMessageBox::Ok)->click();
        });
        look.start(100);
        EXPECT_TRUE(qttest::wait_for([] { return fatal_exit_code == 1; }));
        look.stop();
        host_fatal_exit = program_end;
        EXPECT_TRUE(shot) << "the soft error's box was shown";
        EXPECT_TRUE(view->engine().IsFatalStopped());
        return QRect();
    });
}

// Starts Xvfb on the first free display from a number of this process's own; null when none
// starts.
std::unique_ptr<QProcess> start_x_server(const QString& program, int* display) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = 200 + (static_cast<int>(getpid()) + attempt * 37) % 700;
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
            continue;
        }
        auto server = std::make_unique<QProcess>();
        server->setProcessChannelMode(QProcess::MergedChannels);
        server->start(program,
                      {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server->waitForStarted(testwait::kEventCeilingMs)) {
            return nullptr;
        }
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        for (int waited = 0; waited < 5000 && server->state() == QProcess::Running; waited += 50) {
            if (QFileInfo::exists(socket)) {
                *display = number;
                return server;
            }
            QTest::qWait(50);
        }
        server->kill();
        server->waitForFinished(2000);
    }
    return nullptr;
}

// Runs the test case again as a child on an X server of its own, which saves its picture at the
// path; skips when no X server can be started.
void run_on_x_server(const char* test_case, const QString& path) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        GTEST_SKIP()
            << "No X server can be started: Xvfb is not installed (scripts/install-deps installs it)";
    }
    int display = -1;
    std::unique_ptr<QProcess> server = start_x_server(xvfb, &display);
    if (server == nullptr) {
        GTEST_SKIP() << "No X server can be started: Xvfb did not start on any free display";
    }
    QFile::remove(path);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    env.insert(QStringLiteral("QUARN_TEST_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kChildVariable), path);
    // The X platform's session-bus connection keeps a buffer to the end of the process.
    const QString suppressions = qttest::test_home() + QStringLiteral("/lsan.supp");
    ASSERT_TRUE(qttest::write_file(suppressions, "leak:libdbus-1.so\n"));
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=%1:print_suppressions=0").arg(suppressions));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=XvfbScreenshot.%1").arg(QString::fromLatin1(test_case))});
    ASSERT_TRUE(child.waitForStarted(testwait::kEventCeilingMs));
    const bool finished = child.waitForFinished(100000);
    const QByteArray output = child.readAll();
    server->terminate();
    if (!server->waitForFinished(3000)) {
        server->kill();
        server->waitForFinished(2000);
    }
    ASSERT_TRUE(finished) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
}

// In the child (on the X server) takes the case's picture with take; in the test itself runs the
// case as that child and gives the picture it saved: a null picture when the case is the child,
// was skipped or failed.
QImage x_server_shot(const char* test_case, const char* file, void (*take)(const QString&)) {
    const QByteArray child_path = qgetenv(kChildVariable);
    if (!child_path.isEmpty()) {
        take(QString::fromLocal8Bit(child_path));
        return {};
    }
    const QString path = screenshot_path(file);
    run_on_x_server(test_case, path);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return {};
    }
    QImage shot(path);
    EXPECT_FALSE(shot.isNull()) << path.toStdString();
    return shot;
}

TEST(XvfbScreenshot, MainWindowWithTheTimelineAndTheEngMonitor) {
    const QImage shot =
        x_server_shot("MainWindowWithTheTimelineAndTheEngMonitor", "main_window_xvfb.png", take_screenshot);
    if (shot.isNull()) {
        return;
    }
    // The picture: the screen of the X server, with the chart's lamp colours in it.
    EXPECT_EQ(shot.size(), QSize(kScreenWidth, kScreenHeight));
    for (int code : {2, 3, 4}) {
        EXPECT_TRUE(holds_colour(shot, CEmulationTimeLine::CodeColour(code))) << code;
    }
}

TEST(XvfbScreenshot, DiagnosticPortWindowInTheSelfTest) {
    const QImage shot =
        x_server_shot("DiagnosticPortWindowInTheSelfTest", "diag_port_xvfb.png", take_diag_port_screenshot);
    if (shot.isNull()) {
        return;
    }
    // The picture: the window with the port's text, dark on the box's light ground.
    EXPECT_GT(shot.width(), 100);
    EXPECT_TRUE(holds_colour(shot, QColor(Qt::black))) << "text";
    EXPECT_TRUE(holds_colour(shot, QColor(Qt::white))) << "the text box";
}

// The soft error of a failed self-test check: its box over the Diagnostic Port window, its caption
// with room for the whole of it in a title bar and its text whole (the child checks both).
TEST(XvfbScreenshot, TheSoftErrorsBoxOverTheDiagnosticPortWindow) {
    const QImage shot = x_server_shot("TheSoftErrorsBoxOverTheDiagnosticPortWindow", "soft_error_xvfb.png",
                                      take_soft_error_screenshot);
    if (shot.isNull()) {
        return;
    }
    EXPECT_GT(shot.width(), 200);
    EXPECT_TRUE(holds_colour(shot, QColor(Qt::black))) << "text";
    EXPECT_TRUE(holds_colour(shot, QColor(Qt::white))) << "the port's text box";
    EXPECT_TRUE(holds_red(shot)) << "the box's error icon";
}

}  // namespace
