// A screenshot of the main window running the example junction, with the phase timeline and the
// ENG monitor open, taken under a real X server (Xvfb). The test starts its own X server on a free
// display, runs itself there as a child process that opens the windows and grabs the screen, and
// keeps the picture in the build's test output folder (test-output/main_window_xvfb.png). It is
// skipped, saying why, only when no X server can be started.
#include <gtest/gtest.h>
#include <unistd.h>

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

#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/quarnsim_io_data.h"
#include "panel_test_support.h"
#include "panels/eng_monitor.h"
#include "panels/timeline.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr char kChildVariable[] = "QUARN_XVFB_SCREENSHOT";
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;

QString screenshot_path() {
    return QStringLiteral(QUARN_TEST_OUTPUT "/main_window_xvfb.png");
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

// The child: on the X server, the emulator with its timeline and ENG monitor, then the screen.
void take_screenshot(const QString& path) {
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
        ASSERT_TRUE(qttest::wait_for([&] { return view->timeline()->chart()->total_steps() >= 90; }));
        QTest::qWait(500);
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        ASSERT_FALSE(screen.isNull());
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(screen.save(path));
        app.frame()->close();
        app.ExitInstance();
    }
    ui_services_install(nullptr);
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

TEST(XvfbScreenshot, MainWindowWithTheTimelineAndTheEngMonitor) {
    const QByteArray child_path = qgetenv(kChildVariable);
    if (!child_path.isEmpty()) {
        take_screenshot(QString::fromLocal8Bit(child_path));
        return;
    }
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
    QFile::remove(screenshot_path());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    env.insert(QStringLiteral("QUARN_TEST_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kChildVariable), screenshot_path());
    // The X platform's session-bus connection keeps a buffer to the end of the process.
    const QString suppressions = qttest::test_home() + QStringLiteral("/lsan.supp");
    ASSERT_TRUE(qttest::write_file(suppressions, "leak:libdbus-1.so\n"));
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=%1:print_suppressions=0").arg(suppressions));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=XvfbScreenshot.MainWindowWithTheTimelineAndTheEngMonitor")});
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

    // The picture: the screen of the X server, with the chart's lamp colours in it.
    const QImage shot(screenshot_path());
    ASSERT_FALSE(shot.isNull()) << screenshot_path().toStdString();
    EXPECT_EQ(shot.size(), QSize(kScreenWidth, kScreenHeight));
    for (int code : {2, 3, 4}) {
        EXPECT_TRUE(holds_colour(shot, CEmulationTimeLine::CodeColour(code))) << code;
    }
}

}  // namespace
