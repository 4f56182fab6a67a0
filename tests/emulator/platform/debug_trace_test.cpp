/*
 * Drives the debug trace through its public functions and checks what reaches the trace file, the
 * console sink or neither. Most cases initialise the trace with a file name and level, print, and
 * read the file back from disk. Level, path and sink outlive a single call, so the order of calls
 * within a case matters. The cases do no cleanup of the file or settings themselves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#include "platform/debug_trace.h"
#include "platform/folders.h"
#include "support/qt/qt_test_env.h"

namespace {

QString trace_path() {
    return QDir(documents_folder()).filePath(QStringLiteral("Emulator.dbg"));
}

// Skipping empty parts keeps the final newline from counting as a line: "one\n" gives one entry,
// not two.
QStringList trace_lines() {
    return QString::fromLocal8Bit(qttest::read_file(trace_path()))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void set_console(int value) {
    QSettings s(QStringLiteral("Dorvan plc"), QStringLiteral("Common"));
    s.setValue(QStringLiteral("Debug/Console"), value);
    s.sync();
}

TEST(DebugTrace, LevelZeroWritesNothingAndCreatesNoFile) {
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 0);
    Debug_Print(QStringLiteral("hidden"));
    Debug_Printf("hidden %d", 1);
    EXPECT_FALSE(QFile::exists(trace_path()));
}

TEST(DebugTrace, LineFormat) {
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    EXPECT_EQ(Debug_FilePath(), trace_path());
    Debug_Printf("FirmwareExecution::Startup: Configuration %s.", "J1");
    const QStringList lines = trace_lines();
    ASSERT_EQ(lines.size(), 1);
    // The day is padded with a space to two characters, so the date is always 3+1+3+1+2+1+8+1+4 =
    // 24 characters long, which is where the first separator must stand. Group 3 is the process id
    // in upper-case hex, zero-padded: 4660 would read 00001234.
    const QRegularExpression format(QStringLiteral(
        "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\\d "
        "\\d\\d:\\d\\d:\\d\\d \\d{4} \\| ([0-9A-F]{8}) \\| [0-9A-F]{8} \\| "
        "FirmwareExecution::Startup: Configuration J1\\.$"));
    const auto match = format.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(match.captured(3).toUInt(nullptr, 16), static_cast<unsigned>(getpid()));
    EXPECT_EQ(lines[0].indexOf(QStringLiteral(" | ")), 24);
}

TEST(DebugTrace, EmptyNameUsesTheDefaultName) {
    Debug_Initialise(QString(), 1);
    EXPECT_TRUE(Debug_FilePath().endsWith(QStringLiteral("/DorvanTraffic_Default.dbg")));
}

TEST(DebugTrace, TerminateDropsLaterLines) {
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    Debug_Print(QStringLiteral("one"));
    Debug_Terminate();
    Debug_Print(QStringLiteral("two"));
    EXPECT_EQ(trace_lines().size(), 1);
    EXPECT_EQ(Debug_Level(), 0);
}

TEST(DebugTrace, DeletedFileIsCreatedAgain) {
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    Debug_Print(QStringLiteral("one"));
    // Only "two" can be found afterwards, so the trace must not go on writing through a handle to
    // the deleted file.
    ASSERT_TRUE(QFile::remove(trace_path()));
    Debug_Print(QStringLiteral("two"));
    const QStringList lines = trace_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" | two")));
}

TEST(DebugTrace, HeldBackLinesAreWrittenMarkedAndCopiedToTheConsole) {
    set_console(1);
    QStringList console;
    Debug_SetConsoleSink([&console](const QString& line) { console << line; });
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    // A folder in the file's place makes the file impossible to open.
    ASSERT_TRUE(QDir().mkpath(trace_path()));
    Debug_Print(QStringLiteral("held 1"));
    Debug_Print(QStringLiteral("held 2"));
    // rmdir removes only an empty folder; once it is gone, the next print can create the file and
    // flush the held lines first.
    ASSERT_TRUE(QDir().rmdir(trace_path()));
    Debug_Print(QStringLiteral("written"));
    // The sink holds a reference to the local list, so it is removed before the list goes away.
    Debug_SetConsoleSink(nullptr);

    const QString text = QString::fromLocal8Bit(qttest::read_file(trace_path()));
    // The two marker lines end in \r\n, the trace lines in \n alone.
    const QRegularExpression block(
        QStringLiteral("^\\*\\*Delayed Output\r\n[^\n]* \\| held 1\n[^\n]* \\| held 2\n\\*\\*EODO\r\n[^\n]* "
                       "\\| written\n$"));
    EXPECT_TRUE(block.match(text).hasMatch()) << text.toStdString();
    // Three, not five: the markers go to the file only, while held lines are copied too.
    ASSERT_EQ(console.size(), 3);
    EXPECT_TRUE(console[0].endsWith(QStringLiteral(" | held 1\n")));
    EXPECT_TRUE(console[2].endsWith(QStringLiteral(" | written\n")));
}

// Relies on the stored Debug/Console value being absent or off, since nothing here sets it.
TEST(DebugTrace, NoConsoleCopyWithoutTheRegistrySwitch) {
    QStringList console;
    Debug_SetConsoleSink([&console](const QString& line) { console << line; });
    Debug_Initialise(QStringLiteral("Emulator.dbg"), 1);
    Debug_Print(QStringLiteral("line"));
    Debug_SetConsoleSink(nullptr);
    EXPECT_TRUE(console.isEmpty());
}

TEST(DebugTrace, EnableBeforeInitialiseStartsTheDefaultTrace) {
    Debug_Enable(1);
    // The path comes from the trace itself, as no file name was given.
    const QStringList lines = QString::fromLocal8Bit(qttest::read_file(Debug_FilePath()))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].endsWith(QStringLiteral("| !!!!!Debug_Enable was called before calling Debug_Initialise.")));
}

}  // namespace
