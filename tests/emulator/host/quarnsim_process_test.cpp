// The QuarnSim program as a process of its own on the offscreen platform, in a working folder of
// its own: the end signals end it as "Exit" does, and a second emulator in the same working folder
// keeps its hands off the first's files. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <memory>
#include <string>

#include "dcom_isolation.h"
#include "host/project_file.h"
#include "host/quarnsim_app.h"
#include "platform/folder_lock.h"
#include "platform/ui_services.h"
#include "quarnsim_process.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace {

class Recorder : public UiServices {
  public:
    QStringList texts;
    MessageResult MessageBox(QWidget*, const QString& text, const QString&, MessageIcon,
                             MessageButtons) override {
        texts << text;
        return MessageResult::Ok;
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

// The example junction as J1 in the folder; the folder is also the program's home, with the
// debug trace on.
bool place_emulation(const QString& folder) {
    QDir().mkpath(folder);
    if (!QFile::copy(QString::fromStdString(fwtest::example_config_path()), folder + "/J1.3SM") ||
        !QFile::copy(QStringLiteral(QUARN_TEST_FIXTURES "/J1.3IN"), folder + "/J1.3IN")) {
        return false;
    }
    QSettings profile(folder + "/.config/Dorvan plc/QuarnSim.conf", QSettings::IniFormat);
    profile.setValue(QStringLiteral("General/Debug"), 1);
    profile.sync();
    return profile.status() == QSettings::NoError;
}

std::unique_ptr<QProcess> start_quarnsim(const QString& folder) {
    return start_quarnsim_in(folder, {QStringLiteral("J1")});
}

// What a second emulator started in the folder says: it must not start there.
QStringList second_emulator_messages(const QString& folder) {
    Recorder recorder;
    ui_services_install(&recorder);
    EXPECT_EQ(chdir(QFile::encodeName(folder).constData()), 0);
    {
        CQuarnSimApp second;
        EXPECT_FALSE(second.InitInstance({QStringLiteral("J1")}));
        EXPECT_EQ(second.exit_code(), CQuarnSimApp::kExitFolderInUse);
        second.ExitInstance();
    }
    EXPECT_EQ(chdir(QFile::encodeName(qttest::test_home()).constData()), 0);
    ui_services_install(nullptr);
    return recorder.texts;
}

// The message of an emulator refused because the program with the process id runs in the folder.
QString folder_in_use_text(const QString& program, qint64 pid, const QString& folder) {
    return QStringLiteral(
               "Another %1 (process %2) is running in the working folder %3. Two emulators in one "
               "folder would write over each other's firmware log (QUARNSIM.LOG), so this one does "
               "not start here: start it from another folder.")
        .arg(program)
        .arg(pid)
        .arg(folder);
}

// The shared memory segments the process has mapped.
QStringList mapped_segments(qint64 pid) {
    const QString maps = QString::fromLatin1(qttest::read_file(QStringLiteral("/proc/%1/maps").arg(pid)));
    QStringList segments;
    const QRegularExpression segment(QStringLiteral("/dev/shm/DvEmulateDcom\\S*"));
    for (auto it = segment.globalMatch(maps); it.hasNext();) {
        const QString name = it.next().captured(0);
        if (!segments.contains(name)) {
            segments << name;
        }
    }
    return segments;
}

// Waits until the emulation runs: its shared buffer is up and the worker has started.
bool running(QProcess& process, const QString& folder, QStringList* segments) {
    return qttest::wait_for(
        [&] {
            *segments = mapped_segments(process.processId());
            return !segments->isEmpty() && qttest::read_file(folder + "/QUARNSIM.LOG")
                                               .contains("Controller software start-up complete");
        },
        30000);
}

// SIGTERM, SIGINT and SIGHUP end the program as its Exit command does: the worker's shutdown tick
// releases the shared buffers (the segments are gone), the emulation log is written out, the
// placements and a project are saved, the trace ends in order, the exit code is 0 and the working
// folder is free again.
TEST(QuarnSimProcess, EndSignalsEndTheProgramAsExitDoes) {
    isolate_dcom(false);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const QString folder = qttest::test_home() + QStringLiteral("/sig%1").arg(signal_number);
        ASSERT_TRUE(place_emulation(folder));
        std::unique_ptr<QProcess> process = start_quarnsim(folder);
        ASSERT_TRUE(process->waitForStarted(10000));
        QStringList segments;
        ASSERT_TRUE(running(*process, folder, &segments)) << process->readAll().toStdString();
        ASSERT_EQ(kill(static_cast<pid_t>(process->processId()), signal_number), 0);
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << process->readAll().toStdString();
        EXPECT_EQ(process->exitCode(), 0);
        for (const QString& segment : segments) {
            EXPECT_FALSE(QFile::exists(segment)) << segment.toStdString();
        }
        // The project of the run, a valid file.
        const QByteArray project = qttest::read_file(folder + "/J1.3PJ");
        project_file::ProjectData data;
        std::string error;
        EXPECT_TRUE(project_file::Read(reinterpret_cast<const uint8_t*>(project.constData()),
                                       static_cast<size_t>(project.size()), project_file::kAllWindows, &data,
                                       &error))
            << error;
        const QSettings profile(folder + "/.config/Dorvan plc/QuarnSim.conf", QSettings::IniFormat);
        EXPECT_FALSE(profile.value(QStringLiteral("Window Placement/Position")).toString().isEmpty());
        // The emulation log holds its title and rows up to the end.
        const QList<QByteArray> rows = qttest::read_file(folder + "/LOG/J1.3LG").split('\n');
        EXPECT_GT(rows.size(), 3);
        // The trace shows the order of the ending.
        const QString trace = QString::fromLocal8Bit(qttest::read_file(folder + "/Documents/Emulator.dbg"));
        const qsizetype shutdown = trace.indexOf(QStringLiteral("FirmwareExecution::Tick - Shutdown"));
        const qsizetype flushed = trace.indexOf(QStringLiteral("EmulationLogging::FlushLogToFile"));
        EXPECT_GE(shutdown, 0) << trace.toStdString();
        EXPECT_GT(flushed, shutdown);
        FolderLock lock;
        EXPECT_EQ(lock.Acquire(QFile::encodeName(folder).toStdString(), "test"), FolderLock::Result::kLocked);
    }
}

// A program of another identity on the emulation's DDS domain: Cyclone DDS refuses its handshakes
// twice a second, and its lines about them go to QuarnSim's debug trace, one of each kind a minute,
// never to QuarnSim's standard error.
TEST(QuarnSimProcess, TheDdsLibrarysLinesGoToTheTraceOnceAMinuteNotToStandardError) {
    if (std::string(EMUCTL_PATH).empty()) {
        GTEST_SKIP() << "emuctl is not built";
    }
    isolate_dcom(false);
    const QString folder = qttest::test_home() + QStringLiteral("/dds");
    ASSERT_TRUE(place_emulation(folder));
    std::unique_ptr<QProcess> process = start_quarnsim(folder);
    ASSERT_TRUE(process->waitForStarted(10000));
    QStringList segments;
    ASSERT_TRUE(running(*process, folder, &segments)) << process->readAll().toStdString();
    QProcess other;  // emuctl of another identity, made at its start in a folder of its own
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(dvdcom::kIdentityVariable), folder + QStringLiteral("/other-identity"));
    other.setProcessEnvironment(env);
    other.start(QStringLiteral(EMUCTL_PATH), {QStringLiteral("script")});
    ASSERT_TRUE(other.waitForStarted(10000));
    QThread::msleep(4000);  // eight rounds of refused handshakes
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(30000));
    ASSERT_EQ(kill(static_cast<pid_t>(process->processId()), SIGTERM), 0);
    ASSERT_TRUE(process->waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(process->readAll());
    EXPECT_FALSE(output.contains(QStringLiteral("handshake"))) << output.toStdString();
    const QString trace = QString::fromLocal8Bit(qttest::read_file(folder + "/Documents/Emulator.dbg"));
    const qsizetype refusals = trace.count(QRegularExpression(QStringLiteral("DDS: [^\n]*handshake")));
    EXPECT_GE(refusals, 1) << trace.toStdString();
    EXPECT_LE(refusals, 2) << "one line of each kind\n" << trace.toStdString();
}

// A second emulator started in a working folder where one runs says so, names the first's process
// and does not start: the first's firmware log is untouched. Once the first has ended (here
// killed, as a crash would end it) the folder is free.
TEST(QuarnSimProcess, ASecondEmulatorInTheSameFolderSaysSoAndLeavesTheFirstsFiles) {
    isolate_dcom(false);
    const QString folder = qttest::test_home() + QStringLiteral("/shared");
    ASSERT_TRUE(place_emulation(folder));
    std::unique_ptr<QProcess> first = start_quarnsim(folder);
    ASSERT_TRUE(first->waitForStarted(10000));
    QStringList segments;
    ASSERT_TRUE(running(*first, folder, &segments)) << first->readAll().toStdString();
    const QByteArray log_before = qttest::read_file(folder + "/QUARNSIM.LOG");

    EXPECT_EQ(second_emulator_messages(folder),
              QStringList{folder_in_use_text(QStringLiteral("QuarnSim"), first->processId(), folder)});
    // The first's log goes on from where it was: nothing truncated or wrote over it.
    const QByteArray log_after = qttest::read_file(folder + "/QUARNSIM.LOG");
    EXPECT_TRUE(log_after.startsWith(log_before));
    EXPECT_EQ(log_after.count("Logging started"), 1);

    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    Recorder recorder;
    ui_services_install(&recorder);
    ASSERT_EQ(chdir(QFile::encodeName(folder).constData()), 0);
    {
        CQuarnSimApp next;
        EXPECT_TRUE(next.InitInstance({QStringLiteral("J1")}));
        next.ExitInstance();
    }
    EXPECT_EQ(recorder.texts, QStringList());
    ASSERT_EQ(chdir(QFile::encodeName(qttest::test_home()).constData()), 0);
    ui_services_install(nullptr);
}

// The headless runner in the folder, with its arguments; its output kept apart by channel.
std::unique_ptr<QProcess> start_fwrun(const QString& folder, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(folder);
    process->start(QStringLiteral(FWRUN_PATH), arguments);
    return process;
}

// The headless runner takes the working folder as QuarnSim does. Beside a running QuarnSim it says
// so, names it and runs nothing: the QuarnSim's firmware log goes on untouched. Beside a running
// runner, a second runner and a QuarnSim are refused in the same way, and the first runner's log
// is its alone.
TEST(QuarnSimProcess, TheHeadlessRunnerAndQuarnSimKeepOutOfEachOthersFolder) {
    isolate_dcom(false);
    const QString folder = qttest::test_home() + QStringLiteral("/runner");
    ASSERT_TRUE(place_emulation(folder));
    const QString log = folder + QStringLiteral("/QUARNSIM.LOG");
    const auto refusal = [&](const QString& program, qint64 pid) {
        return QStringLiteral(
                   "fwrun: another %1 (process %2) is running in the working folder %3; two "
                   "emulators in one folder would write over each other's firmware log "
                   "(QUARNSIM.LOG), so fwrun does not start here: start it from another folder\n")
            .arg(program)
            .arg(pid)
            .arg(folder);
    };

    std::unique_ptr<QProcess> emulator = start_quarnsim(folder);
    ASSERT_TRUE(emulator->waitForStarted(10000));
    QStringList segments;
    ASSERT_TRUE(running(*emulator, folder, &segments)) << emulator->readAll().toStdString();
    const QByteArray emulator_log = qttest::read_file(log);
    std::unique_ptr<QProcess> refused = start_fwrun(folder, {QStringLiteral("J1"), QStringLiteral("10")});
    ASSERT_TRUE(refused->waitForFinished(30000));
    EXPECT_EQ(refused->exitCode(), 3);
    EXPECT_EQ(QString::fromLocal8Bit(refused->readAllStandardError()),
              refusal(QStringLiteral("QuarnSim"), emulator->processId()));
    EXPECT_EQ(refused->readAllStandardOutput(), QByteArray());
    EXPECT_TRUE(qttest::read_file(log).startsWith(emulator_log));
    EXPECT_EQ(qttest::read_file(log).count("Logging started"), 1);
    emulator->kill();
    ASSERT_TRUE(emulator->waitForFinished(10000));

    ASSERT_TRUE(QFile::remove(log));
    std::unique_ptr<QProcess> runner =
        start_fwrun(folder, {QStringLiteral("J1"), QStringLiteral("1000000000")});
    ASSERT_TRUE(runner->waitForStarted(10000));
    ASSERT_TRUE(qttest::wait_for(
        [&] { return qttest::read_file(log).contains("Controller software start-up complete"); }, 30000))
        << runner->readAllStandardError().toStdString();
    refused = start_fwrun(folder, {QStringLiteral("J1"), QStringLiteral("10")});
    ASSERT_TRUE(refused->waitForFinished(30000));
    EXPECT_EQ(refused->exitCode(), 3);
    EXPECT_EQ(QString::fromLocal8Bit(refused->readAllStandardError()),
              refusal(QStringLiteral("fwrun"), runner->processId()));

    EXPECT_EQ(second_emulator_messages(folder),
              QStringList{folder_in_use_text(QStringLiteral("fwrun"), runner->processId(), folder)});
    EXPECT_EQ(runner->state(), QProcess::Running) << "the first runner runs on";
    EXPECT_EQ(qttest::read_file(log).count("Logging started"), 1) << "its log is its alone";
    runner->kill();
    ASSERT_TRUE(runner->waitForFinished(10000));
}

}  // namespace
