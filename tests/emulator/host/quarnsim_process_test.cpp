// The QuarnSim program as a process of its own on the offscreen platform, in a working folder of
// its own: the end signals end it as "Exit" does, within a few seconds and without waiting for a
// user or a file that does not answer; a second emulator in the same working folder keeps its
// hands off the first's files. Every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/quarnsim_app.h"
#include "dcom_isolation.h"
#include "host/project_file.h"
#include "platform/folder_lock.h"
#include "platform/ui_services.h"
#include "quarnsim_process.h"
#include "support/config_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"
#include "support/small_disks.h"

namespace {

using Recorder = qttest::MessageRecorder;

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
    return qttest::wait_for([&] {
        *segments = mapped_segments(process.processId());
        return !segments->isEmpty() &&
               qttest::read_file(folder + "/QUARNSIM.LOG").contains("Controller software start-up complete");
    });
}

// Sends the signal and waits at most 5 s for the program's end; false when it runs on.
bool ends_within_5s(QProcess& process, int signal_number) {
    if (signal_quarnsim(process, signal_number) != 0) {
        return false;
    }
    return process.waitForFinished(5000);
}

QString trace_of(const QString& folder) {
    return QString::fromLocal8Bit(qttest::read_file(folder + "/Documents/Emulator.dbg"));
}

// A project file that the program reads back whole.
bool valid_project(const QByteArray& bytes) {
    project_file::ProjectData data;
    std::string error;
    return project_file::Read(reinterpret_cast<const uint8_t*>(bytes.constData()),
                              static_cast<size_t>(bytes.size()), project_file::kAllWindows, &data, &error);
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
        ASSERT_TRUE(process->waitForStarted(testwait::kEventCeilingMs));
        QStringList segments;
        ASSERT_TRUE(running(*process, folder, &segments)) << process->readAll().toStdString();
        ASSERT_EQ(signal_quarnsim(*process, signal_number), 0);
        ASSERT_TRUE(process->waitForFinished(testwait::kEventCeilingMs));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << process->readAll().toStdString();
        EXPECT_EQ(process->exitCode(), 0);
        for (const QString& segment : segments) {
            EXPECT_FALSE(QFile::exists(segment)) << segment.toStdString();
        }
        // The project of the run, a valid file.
        EXPECT_TRUE(valid_project(qttest::read_file(folder + "/J1.3PJ")));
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

// "--help" and "-h" print the usage and end with 0; without an argument the usage goes to the
// error stream and the program ends as on a configuration that failed to load. Nothing starts.
TEST(QuarnSimProcess, HelpShowsTheUsageAndNoArgumentEndsWithIt) {
    struct Case {
        QStringList arguments;
        int exit_code;
        bool on_standard_output;
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, true},
        {{QStringLiteral("-h")}, 0, true},
        {{}, 255, false},
    };
    const QString folder = qttest::test_home() + QStringLiteral("/usage");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        std::unique_ptr<QProcess> process =
            start_quarnsim_in(folder, c.arguments, QProcess::SeparateChannels);
        ASSERT_TRUE(process->waitForFinished(testwait::kEventCeilingMs));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), c.exit_code);
        const QByteArray out = process->readAllStandardOutput();
        const QByteArray err = process->readAllStandardError();
        const QByteArray& usage = c.on_standard_output ? out : err;
        EXPECT_TRUE(usage.startsWith("Usage: QuarnSim BASE\n")) << usage.toStdString();
        EXPECT_TRUE(usage.contains("BASE.3SM")) << usage.toStdString();
        EXPECT_EQ(c.on_standard_output ? err : out, QByteArray());
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList()) << "something started";
    }
}

// The two boxes a start can show before anybody could act on the program: the start's load
// failure (a configuration that cannot be read is reported by the loader's box alone, with the
// reason) and the first refresh's damaged project.
struct StartBoxCase {
    const char* name;
    QString base;
    QByteArray project;  // written as J1.3PJ when not empty
    QString box;         // how the box's text starts on the error stream and in the trace
    int exit_code;
};

const StartBoxCase kStartBoxes[] = {
    {"missing configuration",
     QStringLiteral("missing"),
     {},
     QStringLiteral(
         "QuarnSim (Fatal error, closing...): Configuration Load Failure.\nFailed to load file: "
         "'missing.3SM'\nCheck System Log for details.\n\nQuarn Config: Can't open file!\nThe file "
         "%1/missing.3SM could not be read: No such file or directory."),
     255},
    {"damaged project", QStringLiteral("J1"), QByteArray("damaged"),
     QStringLiteral("QuarnSim: Error loading previous settings for configuration J1."), 0},
};

// The case's emulation in a folder of its own (named after the case and the platform); the box's
// text with that folder.
QString place_start_box_case(const StartBoxCase& c, const QString& platform, QString* box) {
    const QString folder = qttest::test_home() + QLatin1Char('/') +
                           QString::fromLatin1(c.name).replace(' ', '-') + QLatin1Char('-') + platform;
    EXPECT_TRUE(place_emulation(folder));
    if (!c.project.isEmpty()) {
        EXPECT_TRUE(qttest::write_file(folder + "/J1.3PJ", c.project));
    }
    *box = c.box.contains(QStringLiteral("%1")) ? c.box.arg(folder) : c.box;
    return folder;
}

// On a platform with no screen (offscreen, minimal) nobody can see or answer a box: it is not
// shown, what it says goes to the error stream and the trace, and it takes its default answer.
// So a configuration that cannot load ends the program by itself, with its status and without a
// signal, and after a damaged project's box the emulation runs on.
TEST(QuarnSimProcess, OnAPlatformWithNoScreenABoxGoesToTheErrorStreamAndTakesItsDefaultAnswer) {
    isolate_dcom(false);
    for (const QString& platform : {QStringLiteral("offscreen"), QStringLiteral("minimal")}) {
        for (const StartBoxCase& c : kStartBoxes) {
            SCOPED_TRACE(platform.toStdString() + ", " + c.name);
            QString box;
            const QString folder = place_start_box_case(c, platform, &box);
            QProcessEnvironment extra;
            extra.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
            std::unique_ptr<QProcess> process =
                start_quarnsim_in(folder, {c.base}, QProcess::MergedChannels, extra);
            if (c.exit_code != 0) {
                ASSERT_TRUE(process->waitForFinished(testwait::kEventCeilingMs)) << "the program waits";
            } else {
                QStringList segments;
                ASSERT_TRUE(running(*process, folder, &segments)) << process->readAll().toStdString();
                ASSERT_TRUE(ends_within_5s(*process, SIGTERM));
            }
            EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process->exitCode(), c.exit_code);
            const QString output = QString::fromLocal8Bit(process->readAll());
            EXPECT_TRUE(output.contains(box)) << output.toStdString();
            const QString trace = trace_of(folder);
            EXPECT_TRUE(
                trace.contains(QStringLiteral("Message not shown, the platform has no screen: ") + box))
                << trace.toStdString();
            EXPECT_FALSE(trace.contains(QStringLiteral("Message shown: "))) << trace.toStdString();
        }
    }
}

// A box that waits for the user when an end signal comes closes: the program ends within 5 s with
// the code of what happened before, and what the box said is on the error stream. (The test hook
// shows the boxes on the offscreen platform, as on a screen.)
TEST(QuarnSimProcess, AnEndSignalClosesAShownBoxAndTheProgramEnds) {
    isolate_dcom(false);
    QProcessEnvironment shown;
    shown.insert(QStringLiteral("QUARNSIM_TEST_SHOW_BOXES"), QStringLiteral("1"));
    for (const StartBoxCase& c : kStartBoxes) {
        SCOPED_TRACE(c.name);
        QString box;
        const QString folder = place_start_box_case(c, QStringLiteral("shown"), &box);
        std::unique_ptr<QProcess> process =
            start_quarnsim_in(folder, {c.base}, QProcess::MergedChannels, shown);
        ASSERT_TRUE(qttest::wait_for([&] {
            return trace_of(folder).contains(QStringLiteral("Message shown: ") + box);
        })) << process->readAll().toStdString();
        ASSERT_TRUE(ends_within_5s(*process, SIGTERM)) << "a box waits";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), c.exit_code);
        const QString output = QString::fromLocal8Bit(process->readAll());
        EXPECT_TRUE(output.contains(box)) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("could not be written"))) << output.toStdString();
        const QString trace = trace_of(folder);
        EXPECT_TRUE(trace.contains(QStringLiteral("Message closed, the program is ending: ") + box));
        EXPECT_EQ(trace.count(QStringLiteral("Message shown: ")), 1) << trace.toStdString();
        if (!c.project.isEmpty()) {
            // The damaged file is kept aside, and the box came once the emulation was running: the
            // orderly end saved a fresh project beside it.
            EXPECT_EQ(qttest::read_file(folder + "/J1.3PJ.damaged"), c.project);
            EXPECT_TRUE(trace.contains(QStringLiteral("FirmwareExecution::Startup"))) << trace.toStdString();
        }
    }
}

// A step of the end that does not return (a save held for ever, made so by the test hook that
// delays each save step; the program's own settings files and the files a user is given are no
// longer read when they are pipes, so no read is left that a test can hold): an end signal still
// ends the program. The guard waits 3 s without a step of the orderly end, a second signal not at
// all; the exit code is then 128 + the signal's number, and the error stream says why.
TEST(QuarnSimProcess, AnEndSignalWhileASaveHoldsTheProgramEndsIt) {
    isolate_dcom(false);
    struct Case {
        const char* name;
        std::vector<int> signal_numbers;  // sent 300 ms apart
        int exit_code;
        QString said;
    };
    const Case cases[] = {
        {"held save",
         {SIGTERM},
         128 + SIGTERM,
         QStringLiteral(
             "QuarnSim: SIGTERM: the program's end made no step for 3 s (it is held by a read or a "
             "wait that does not return): it ends at once.")},
        {"held save, two signals",
         {SIGINT, SIGINT},
         128 + SIGINT,
         QStringLiteral(
             "QuarnSim: SIGINT again: the program ends at once, without finishing its orderly end.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder =
            qttest::test_home() + QLatin1Char('/') + QString::fromLatin1(c.name).replace(' ', '-');
        ASSERT_TRUE(place_emulation(folder));
        QProcessEnvironment hook;
        hook.insert(QStringLiteral("QUARNSIM_TEST_SAVE_STEP_DELAY_MS"), QStringLiteral("3600000"));
        std::unique_ptr<QProcess> process =
            start_quarnsim_in(folder, {QStringLiteral("J1")}, QProcess::MergedChannels, hook);
        // The program is held once a save has made its temporary file (a save of the start's
        // settings, or, when the start saves nothing, the end's first save).
        const QStringList settings_folders = {
            folder + QStringLiteral("/.config/Dorvan plc"),
            folder + QStringLiteral("/.local/share/Dorvan plc/Quarn Emulator")};
        const auto saving = [&] {
            for (const QString& f : settings_folders) {
                for (const QString& name : QDir(f).entryList(QDir::Files | QDir::Hidden)) {
                    if (name.startsWith(QLatin1Char('.'))) {
                        return true;
                    }
                }
            }
            return qttest::read_file(folder + "/QUARNSIM.LOG")
                .contains("Controller software start-up complete");
        };
        ASSERT_TRUE(qttest::wait_for(saving)) << process->readAll().toStdString();
        QTest::qWait(300);
        QElapsedTimer since_signal;
        since_signal.start();
        for (size_t i = 0; i < c.signal_numbers.size(); ++i) {
            if (i > 0) {
                QTest::qWait(300);
            }
            ASSERT_EQ(signal_quarnsim(*process, c.signal_numbers[i]), 0);
        }
        // The end's 3 s without a step, and a busy machine's delay in serving the signal.
        const bool ended = process->waitForFinished(testwait::kEventCeilingMs);
        ASSERT_TRUE(ended) << "the program waits in the save";
        EXPECT_LT(since_signal.elapsed(), 3000 + testwait::kEventCeilingMs / 2);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), c.exit_code);
        const QString output = QString::fromLocal8Bit(process->readAll());
        EXPECT_TRUE(output.contains(c.said)) << output.toStdString();
        FolderLock lock;
        EXPECT_EQ(lock.Acquire(QFile::encodeName(folder).toStdString(), "test"), FolderLock::Result::kLocked);
    }
}

// The names of the files renamed into a folder from now on (a save ends with its rename).
class RenameWatch {
  public:
    explicit RenameWatch(const QStringList& folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const QString& folder : folders) {
            EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO), 0)
                << folder.toStdString();
        }
    }
    ~RenameWatch() { close(fd_); }
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;

    // How many times each name was renamed into a watched folder, up to now.
    std::map<QString, int> renamed() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) {
                    ++renamed_[QString::fromLocal8Bit(event->name)];
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return renamed_;
    }

  private:
    int fd_;
    std::map<QString, int> renamed_;
};

// An end that is slow but goes on (each step of every save made to take 700 ms by the test hook,
// so that the end takes far longer than the 3 s guard, as a large project's save on a loaded
// machine does) is not cut: it completes, the project and the placements are saved, the exit code
// is 0. And the end writes each of its files once: the profile with every placement and setting
// the end stored, and the project.
TEST(QuarnSimProcess, ASlowEndIsNotCutAndWritesEachOfItsFilesOnce) {
    isolate_dcom(false);
    struct Case {
        const char* name;
        int save_step_delay_ms;
        qint64 least_end_ms;  // how long the end must at least take for the case to show anything
    };
    const Case cases[] = {
        {"slow saves", 700, 3000},
        {"quick saves", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = qttest::test_home() + QStringLiteral("/slow-end-%1").arg(c.save_step_delay_ms);
        ASSERT_TRUE(place_emulation(folder));
        QProcessEnvironment hook;
        hook.insert(QStringLiteral("QUARNSIM_TEST_SAVE_STEP_DELAY_MS"),
                    QString::number(c.save_step_delay_ms));
        std::unique_ptr<QProcess> process =
            start_quarnsim_in(folder, {QStringLiteral("J1")}, QProcess::MergedChannels, hook);
        QStringList segments;
        ASSERT_TRUE(running(*process, folder, &segments)) << process->readAll().toStdString();
        const QString profile_folder = folder + QStringLiteral("/.config/Dorvan plc");
        RenameWatch renames({folder, profile_folder});
        QElapsedTimer since_signal;
        since_signal.start();
        ASSERT_EQ(signal_quarnsim(*process, SIGTERM), 0);
        ASSERT_TRUE(process->waitForFinished(120000));
        const qint64 end_ms = since_signal.elapsed();
        const QString output = QString::fromLocal8Bit(process->readAll());
        EXPECT_GE(end_ms, c.least_end_ms) << "the hook did not make the end slow";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("it ends at once"))) << output.toStdString();
        EXPECT_TRUE(valid_project(qttest::read_file(folder + "/J1.3PJ")));
        const QSettings profile(profile_folder + QStringLiteral("/QuarnSim.conf"), QSettings::IniFormat);
        EXPECT_FALSE(profile.value(QStringLiteral("Window Placement/Position")).toString().isEmpty());
        EXPECT_EQ(profile.value(QStringLiteral("General/Debug")).toInt(), 1);
        const std::map<QString, int> renamed = renames.renamed();
        EXPECT_EQ(
            renamed.count(QStringLiteral("QuarnSim.conf")) ? renamed.at(QStringLiteral("QuarnSim.conf")) : 0,
            1);
        EXPECT_EQ(renamed.count(QStringLiteral("J1.3PJ")) ? renamed.at(QStringLiteral("J1.3PJ")) : 0, 1);
    }
}

// A names file that is a pipe nobody writes into: the program either refuses it or waits in its
// read; either way an end signal ends it within 5 s, in order or at once (and then says so).
TEST(QuarnSimProcess, AnEndSignalEndsTheProgramWhenItsNamesFileIsAPipe) {
    isolate_dcom(false);
    const QString folder = qttest::test_home() + QStringLiteral("/names-pipe");
    ASSERT_TRUE(place_emulation(folder));
    const QByteArray pipe = QFile::encodeName(folder + QStringLiteral("/J1.3IN"));
    ASSERT_TRUE(QFile::remove(QString::fromLocal8Bit(pipe)));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0) << std::strerror(errno);
    std::unique_ptr<QProcess> process = start_quarnsim_in(folder, {QStringLiteral("J1")});
    int writer = -1;
    const bool opened = qttest::wait_for([&] {
        writer = open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0 || trace_of(folder).contains(QStringLiteral("DoProcessing - First Time."));
    });
    ASSERT_TRUE(opened) << process->readAll().toStdString();
    QTest::qWait(300);
    const bool ended = ends_within_5s(*process, SIGHUP);
    if (writer >= 0) {
        close(writer);
    }
    ASSERT_TRUE(ended) << "the program waits in the read";
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromLocal8Bit(process->readAll());
    if (process->exitCode() != 0) {
        EXPECT_EQ(process->exitCode(), 128 + SIGHUP);
        EXPECT_TRUE(
            output.contains(QStringLiteral("QuarnSim: SIGHUP: the program's end made no step for 3 s")))
            << output.toStdString();
    }
}

// On a full disk the project save at the end fails: the old project stays whole, and its box is
// not shown (nobody would close it): its text is on the error stream, and the program ends within
// 5 s with 0.
TEST(QuarnSimProcess, AnEndSignalOnAFullDiskEndsWithoutWaitingForTheSaveBox) {
    isolate_dcom(false);
    const QString folder = qttest::test_home() + QStringLiteral("/full");
    ASSERT_TRUE(place_emulation(folder));
    const QString data = folder + QStringLiteral("/data");
    std::string why;
    if (!smalldisk::mount_tmpfs(data, 64, false, &why)) {
        GTEST_SKIP() << why;
    }
    // The project on the small disk; the emulation logs beside it go to a folder of the big one.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/LOG")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/LOG"), data + QStringLiteral("/LOG")));
    {
        QSettings tool_options(folder + "/.config/Dorvan plc/Dorvan Quarn.conf", QSettings::IniFormat);
        tool_options.setValue(QStringLiteral("ToolOptions/DataPath"), data + QLatin1Char('/'));
    }
    QStringList segments;
    std::unique_ptr<QProcess> first = start_quarnsim(folder);
    ASSERT_TRUE(running(*first, folder, &segments)) << first->readAll().toStdString();
    ASSERT_TRUE(ends_within_5s(*first, SIGTERM));
    ASSERT_EQ(first->exitCode(), 0) << first->readAll().toStdString();
    const QString project = data + QStringLiteral("/J1.3PJ");
    const QByteArray saved = qttest::read_file(project);
    ASSERT_TRUE(valid_project(saved));

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/QUARNSIM.LOG")));
    ASSERT_TRUE(smalldisk::fill(data));
    std::unique_ptr<QProcess> second = start_quarnsim(folder);
    ASSERT_TRUE(running(*second, folder, &segments)) << second->readAll().toStdString();
    ASSERT_TRUE(ends_within_5s(*second, SIGTERM)) << "the save's box waits";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    const QString said =
        QStringLiteral("QuarnSim: Error saving settings for configuration J1.\n\nThe file ") + project +
        QStringLiteral(" could not be written: ") + QString::fromLocal8Bit(std::strerror(ENOSPC)) +
        QStringLiteral(". The file there is left as it was.");
    const QString output = QString::fromLocal8Bit(second->readAll());
    EXPECT_TRUE(output.contains(said)) << output.toStdString();
    EXPECT_TRUE(
        trace_of(folder).contains(QStringLiteral("Message not shown, the program is ending: ") + said));
    EXPECT_EQ(qttest::read_file(project), saved);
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
    ASSERT_TRUE(process->waitForStarted(testwait::kEventCeilingMs));
    QStringList segments;
    ASSERT_TRUE(running(*process, folder, &segments)) << process->readAll().toStdString();
    QProcess other;  // emuctl of another identity, made at its start in a folder of its own
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(dvdcom::kIdentityVariable), folder + QStringLiteral("/other-identity"));
    other.setProcessEnvironment(env);
    other.start(QStringLiteral(EMUCTL_PATH), {QStringLiteral("script")});
    ASSERT_TRUE(other.waitForStarted(testwait::kEventCeilingMs));
    QThread::msleep(4000);  // eight rounds of refused handshakes
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(testwait::kEventCeilingMs));
    ASSERT_EQ(signal_quarnsim(*process, SIGTERM), 0);
    ASSERT_TRUE(process->waitForFinished(testwait::kEventCeilingMs));
    const QString output = QString::fromLocal8Bit(process->readAll());
    EXPECT_FALSE(output.contains(QStringLiteral("handshake"))) << output.toStdString();
    const QString trace = QString::fromLocal8Bit(qttest::read_file(folder + "/Documents/Emulator.dbg"));
    const qsizetype refusals = trace.count(QRegularExpression(QStringLiteral("DDS: [^\n]*handshake")));
    EXPECT_LE(refusals, 2) << "one line of each kind\n" << trace.toStdString();
    // Which side validates the other's certificate, and so tells of the refusal, depends on their
    // participants' identifiers: when QuarnSim's trace has none, the other program told it.
    const QString other_said = QString::fromLocal8Bit(other.readAllStandardError());
    EXPECT_GE(refusals + other_said.count(QStringLiteral("handshake")), 1)
        << trace.toStdString() << other_said.toStdString();
}

// A second emulator started in a working folder where one runs says so, names the first's process
// and does not start: the first's firmware log is untouched. Once the first has ended (here
// killed, as a crash would end it) the folder is free.
TEST(QuarnSimProcess, ASecondEmulatorInTheSameFolderSaysSoAndLeavesTheFirstsFiles) {
    isolate_dcom(false);
    const QString folder = qttest::test_home() + QStringLiteral("/shared");
    ASSERT_TRUE(place_emulation(folder));
    std::unique_ptr<QProcess> first = start_quarnsim(folder);
    ASSERT_TRUE(first->waitForStarted(testwait::kEventCeilingMs));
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
    ASSERT_TRUE(first->waitForFinished(testwait::kEventCeilingMs));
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
    ASSERT_TRUE(emulator->waitForStarted(testwait::kEventCeilingMs));
    QStringList segments;
    ASSERT_TRUE(running(*emulator, folder, &segments)) << emulator->readAll().toStdString();
    const QByteArray emulator_log = qttest::read_file(log);
    std::unique_ptr<QProcess> refused = start_fwrun(folder, {QStringLiteral("J1"), QStringLiteral("10")});
    ASSERT_TRUE(refused->waitForFinished(testwait::kEventCeilingMs));
    EXPECT_EQ(refused->exitCode(), 3);
    EXPECT_EQ(QString::fromLocal8Bit(refused->readAllStandardError()),
              refusal(QStringLiteral("QuarnSim"), emulator->processId()));
    EXPECT_EQ(refused->readAllStandardOutput(), QByteArray());
    EXPECT_TRUE(qttest::read_file(log).startsWith(emulator_log));
    EXPECT_EQ(qttest::read_file(log).count("Logging started"), 1);
    emulator->kill();
    ASSERT_TRUE(emulator->waitForFinished(testwait::kEventCeilingMs));

    ASSERT_TRUE(QFile::remove(log));
    std::unique_ptr<QProcess> runner =
        start_fwrun(folder, {QStringLiteral("J1"), QStringLiteral("1000000000")});
    ASSERT_TRUE(runner->waitForStarted(testwait::kEventCeilingMs));
    ASSERT_TRUE(qttest::wait_for([&] {
        return qttest::read_file(log).contains("Controller software start-up complete");
    })) << runner->readAllStandardError().toStdString();
    refused = start_fwrun(folder, {QStringLiteral("J1"), QStringLiteral("10")});
    ASSERT_TRUE(refused->waitForFinished(testwait::kEventCeilingMs));
    EXPECT_EQ(refused->exitCode(), 3);
    EXPECT_EQ(QString::fromLocal8Bit(refused->readAllStandardError()),
              refusal(QStringLiteral("fwrun"), runner->processId()));

    EXPECT_EQ(second_emulator_messages(folder),
              QStringList{folder_in_use_text(QStringLiteral("fwrun"), runner->processId(), folder)});
    EXPECT_EQ(runner->state(), QProcess::Running) << "the first runner runs on";
    EXPECT_EQ(qttest::read_file(log).count("Logging started"), 1) << "its log is its alone";
    runner->kill();
    ASSERT_TRUE(runner->waitForFinished(testwait::kEventCeilingMs));
}

}  // namespace
