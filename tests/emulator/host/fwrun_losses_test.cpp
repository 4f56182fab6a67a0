// fwrun loses nothing in silence: the real program on the shipped example junction, with a
// standard output it cannot write (/dev/full, a full disk), with standard descriptors closed by the
// shell, in a working folder on a full disk, and with configuration files that give no length
// field. What it could not do is said on standard error, and the exit code tells it: 4 when
// output was lost, 1 when the configuration did not load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fwrun_process.h"
#include "support/qt/qt_test_env.h"
#include "support/small_disks.h"

namespace {

constexpr int kOutputLost = 4;
const std::string kNoSpace = std::strerror(ENOSPC);

QStringList run_of(long cycles) {
    return {QStringLiteral(MX620_EXAMPLES_DIR "/example"), QString::number(cycles)};
}

// A standard output that cannot be written ends the run at once with a message and status 4, in a
// run (its closing line) and in the self-test (the port's first lines).
TEST(FwrunLosses, AStandardOutputThatCannotBeWrittenEndsTheRunWithAMessage) {
    struct Case {
        const char* name;
        QStringList arguments;
        const char* said;  // standard error, as a pattern
    };
    const Case cases[] = {
        {"a run", run_of(10), "^fwrun: standard output could not be written: %1\n$"},
        {"the self-test", selftest_on("example", 300),
         "^fwrun: standard output could not be written: %1; the run ends after \\d+ of 311 cycles\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FwrunResult run = run_fwrun(c.arguments, FwrunStart().output_to(QStringLiteral("/dev/full")));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, kOutputLost) << run.err;
        const QRegularExpression said(QString::fromLatin1(c.said).arg(QString::fromStdString(kNoSpace)));
        EXPECT_TRUE(said.match(QString::fromStdString(run.err)).hasMatch()) << run.err;
    }
}

// The self-test's transcript to a file on a disk that fills during the run: the run ends at the
// write that failed, so once the disk has room again nothing more is written, and the file holds
// the transcript from its start up to where the disk filled, with no gap.
TEST(FwrunLosses, ATranscriptOnADiskThatFillsEndsWhereTheDiskFilledWithNoGap) {
    const QString disk = qttest::test_home() + QStringLiteral("/small");
    std::string why;
    if (!smalldisk::mount_tmpfs(disk, 64, false, &why)) {
        GTEST_SKIP() << why;
    }
    const QString whole = qttest::test_home() + QStringLiteral("/whole.txt");
    const FwrunResult reference =
        run_fwrun(selftest_on("example", 15000), FwrunStart().keys("N\n").output_to(whole));
    ASSERT_TRUE(reference.finished);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const QByteArray transcript = qttest::read_file(whole);
    ASSERT_GT(transcript.size(), 4 * 4096) << "much more than the room the disk has";

    ASSERT_TRUE(smalldisk::fill(disk));
    ASSERT_TRUE(smalldisk::leave_room(disk, 4096));
    const QString cut = disk + QStringLiteral("/transcript.txt");
    const std::unique_ptr<QProcess> process =
        start_fwrun_in(qttest::test_home() + QStringLiteral("/cut"), selftest_on("example", 15000),
                       FwrunStart().keys("N\n").output_to(cut));
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(qttest::wait_for([&] { return QFileInfo(cut).size() == 4096; })) << "the disk fills";
    ASSERT_TRUE(QFile::remove(disk + QStringLiteral("/filler")));
    const FwrunResult run = fwrun_result(process.get());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, kOutputLost) << run.err;
    const QRegularExpression said(
        QStringLiteral("^fwrun: standard output could not be written: %1; the run ends after \\d+ of 15011 "
                       "cycles\n$")
            .arg(QString::fromStdString(kNoSpace)));
    EXPECT_TRUE(said.match(QString::fromStdString(run.err)).hasMatch()) << run.err;
    const QByteArray written = qttest::read_file(cut);
    EXPECT_EQ(written.size(), 4096);
    EXPECT_TRUE(transcript.startsWith(written))
        << "the transcript as far as it goes: " << written.toStdString();
}

// The lock file as the run left it: the owner's process id and program name, nothing else.
bool lock_file_is_the_owners(const QString& folder) {
    const QString text = QString::fromLatin1(qttest::read_file(folder + QStringLiteral("/QUARNSIM.LCK")));
    return QRegularExpression(QStringLiteral("^\\d+ fwrun\n$")).match(text).hasMatch();
}

// A standard descriptor closed at the start is opened on /dev/null, so the files fwrun opens (the
// lock file first) never take its place: the lock file is read as no keys and written with no
// transcript or message.
TEST(FwrunLosses, ClosedStandardDescriptorsAreOpenedOnTheNullDevice) {
    const std::string question =
        "Controller SelfTest\n\r===================\n\rQ: Pause Display\n\rAfter 4 Lines? [YN]";
    struct Case {
        const char* name;
        FwrunStart start;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"standard input: no key, the question waits", FwrunStart().closing(QStringLiteral("0<&-")),
         question.c_str(), "fwrun: 311 cycles run\nfwrun: the self-test waited at its first question\n"},
        {"standard output: the transcript goes nowhere",
         FwrunStart().keys("N\n").closing(QStringLiteral("1>&-")), "", "fwrun: 311 cycles run\n"},
        {"standard error: the closing count goes nowhere",
         FwrunStart().keys("N\n").closing(QStringLiteral("2>&-")), nullptr, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = qttest::test_home() + QStringLiteral("/closed%1").arg(++n);
        const FwrunResult run = run_fwrun_in(folder, selftest_on("example", 300), c.start);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        if (c.out != nullptr) {
            EXPECT_EQ(run.out, c.out);
        } else {
            EXPECT_NE(run.out.find("N\n\rPRI:58213 ISS 7\n\r"), std::string::npos) << run.out;
        }
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(lock_file_is_the_owners(folder))
            << qttest::read_file(folder + QStringLiteral("/QUARNSIM.LCK")).toStdString();
    }
}

// The lines of the firmware log the file holds (not counting the notes of lines lost), and the
// lines those notes count.
qsizetype lines_of_the_log(const QByteArray& log) {
    const QRegularExpression note(
        QStringLiteral(" W\\(CtlrLog\\): (\\d+) lines of this log could not be written here: "));
    qsizetype lines = 0;
    for (const QByteArray& line : log.split('\n')) {
        const QRegularExpressionMatch m = note.match(QString::fromLatin1(line));
        lines += m.hasMatch() ? m.captured(1).toLongLong() : (line.isEmpty() ? 0 : 1);
    }
    return lines;
}

// The count of firmware-log lines a run said on standard error it lost, for that reason; -1 when
// standard error says nothing else.
long long lines_said_lost(const FwrunResult& run, const std::string& reason) {
    const QRegularExpressionMatch said =
        QRegularExpression(
            QStringLiteral(
                "^fwrun: (\\d+) lines of the firmware log could not be written to QUARNSIM.LOG: %1\n$")
                .arg(QString::fromStdString(reason)))
            .match(QString::fromStdString(run.err));
    return said.hasMatch() ? said.captured(1).toLongLong() : -1;
}

// A run that ends on a full disk, or whose log file cannot be opened at all (a folder stands in
// its place): the firmware log's lines that could not be written are counted on standard error,
// and the exit code is 4. With what the file holds, the count is every line the same run writes on
// a disk with room.
TEST(FwrunLosses, FirmwareLogLinesLostOnAFullDiskAreCountedOnStandardError) {
    const QString roomy = qttest::test_home() + QStringLiteral("/roomy");
    const FwrunResult reference = run_fwrun_in(roomy, run_of(10));
    ASSERT_TRUE(reference.finished);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const qsizetype all_lines = lines_of_the_log(qttest::read_file(roomy + QStringLiteral("/QUARNSIM.LOG")));
    ASSERT_GT(all_lines, 100);

    {
        SCOPED_TRACE("a log file that cannot be opened");
        const QString folder = qttest::test_home() + QStringLiteral("/unopenable");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/QUARNSIM.LOG")));
        const FwrunResult run = run_fwrun_in(folder, run_of(10));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, kOutputLost) << run.err;
        EXPECT_EQ(run.out, "fwrun: 21 cycles run\n");
        // Every line but the file's two header lines, which only an open writes.
        EXPECT_EQ(lines_said_lost(run, std::strerror(EISDIR)), all_lines - 2) << run.err;
    }
    for (const off_t room : {off_t{0}, off_t{8192}}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        const QString disk = qttest::test_home() + QStringLiteral("/full%1").arg(room);
        std::string why;
        if (!smalldisk::mount_tmpfs(disk, 64, false, &why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(smalldisk::fill(disk));
        ASSERT_TRUE(smalldisk::leave_room(disk, room));
        const FwrunResult run = run_fwrun_in(disk, run_of(10));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, kOutputLost) << run.err;
        EXPECT_EQ(run.out, "fwrun: 21 cycles run\n");
        const long long lost = lines_said_lost(run, kNoSpace);
        ASSERT_GE(lost, 0) << run.err;
        const QByteArray log = qttest::read_file(disk + QStringLiteral("/QUARNSIM.LOG"));
        EXPECT_TRUE(log.isEmpty() || log.endsWith('\n')) << "whole lines";
        EXPECT_EQ(lines_of_the_log(log) + lost, all_lines) << log.toStdString();
    }
}

// A configuration file that gives no length field is refused with the loader's first words and
// the cause: empty, too short, larger than any configuration (a sparse file of 100 GB), a length
// field of 0, or the read's error (a folder given as the file, which the run's plain open takes;
// the process's own memory file read where nothing is mapped, which fails with an I/O error).
TEST(FwrunLosses, AConfigurationWithNoLengthFieldIsRefusedWithItsCause) {
    struct Case {
        const char* name;
        bool (*place)(const QString& path);
        QString cause;
    };
    const Case cases[] = {
        {"empty", [](const QString& path) { return qttest::write_file(path, QByteArray()); },
         QStringLiteral("The file is empty.")},
        {"two bytes", [](const QString& path) { return qttest::write_file(path, "ab"); },
         QStringLiteral("The file holds only 2 bytes.")},
        {"a length field of 0",
         [](const QString& path) { return qttest::write_file(path, QByteArray(8, '\0')); },
         QStringLiteral("Its length field holds 0.")},
        {"a sparse file of 100 GB",
         [](const QString& path) {
             return qttest::write_file(path, QByteArray()) &&
                    truncate(QFile::encodeName(path).constData(), off_t{100} << 30) == 0;
         },
         QStringLiteral("The file is larger than the \\d+ bytes a configuration file can hold.")},
        {"a folder", [](const QString& path) { return QDir().mkpath(path); },
         QStringLiteral("The file could not be read: %1.").arg(QString::fromLatin1(std::strerror(EISDIR)))},
        {"an I/O error",
         [](const QString& path) { return QFile::link(QStringLiteral("/proc/self/mem"), path); },
         QStringLiteral("The file could not be read: %1.").arg(QString::fromLatin1(std::strerror(EIO)))},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = qttest::test_home() + QStringLiteral("/config%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(c.place(folder + QStringLiteral("/J1.3SM")));
        const FwrunResult run = run_fwrun_in(folder, {QStringLiteral("J1"), QStringLiteral("10")});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "fwrun: the configuration J1.3SM did not load (see QUARNSIM.LOG)\n");
        const QString log = QString::fromLatin1(qttest::read_file(folder + QStringLiteral("/QUARNSIM.LOG")));
        const QRegularExpression line(
            QStringLiteral(" E\\(CtlrConfig\\): Quarn Config: Can't read length field "
                           "from file! ") +
            c.cause + QStringLiteral("\n"));
        EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
    }
}

}  // namespace
