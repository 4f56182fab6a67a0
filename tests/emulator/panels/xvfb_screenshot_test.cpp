// Screenshots taken under a real X server (Xvfb): the main window running the example junction,
// with the phase timeline and the ENG monitor open, and the Diagnostic Port window showing the
// controller self-test's first lines. Each test starts its own X server on a free display, runs
// itself there as a child process that opens the windows and grabs the screen, and keeps the
// picture in the build's test output folder (test-output/main_window_xvfb.png,
// test-output/diag_port_xvfb.png). It is skipped, saying why, only when no X server can be
// started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <functional>

#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/quarnsim_io_data.h"
#include "panel_test_support.h"
#include "panels/diag_port_window.h"
#include "panels/eng_monitor.h"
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

// The child's part: on the X server, the emulator on the example junction at the top left of the
// screen; show sets up what the picture shows and gives the part of the screen to keep, which is
// saved at the path.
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
        if (!::testing::Test::HasFatalFailure()) {
            QTest::qWait(500);
            const QImage shot = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                                    .toImage();
            ASSERT_FALSE(shot.isNull());
            QDir().mkpath(QFileInfo(path).absolutePath());
            ASSERT_TRUE(shot.save(path));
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

}  // namespace
