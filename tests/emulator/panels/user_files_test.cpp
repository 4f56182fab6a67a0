// The user's files in the running emulator: "Change Log File" is a save dialog that asks before it
// replaces a file, and a working folder that cannot be written is reported file by file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "emulation_log_record.h"
#include "host/emulation_logging.h"
#include "host/host_globals.h"
#include "panel_test_support.h"
#include "panels/log_viewer.h"
#include "platform/folders.h"
#include "support/qt/qt_test_env.h"
#include "support/small_disks.h"

namespace {

constexpr int kChangeLogFile = 32854;
constexpr int kLoggingEnabled = 32855;
constexpr int kLoggingRestart = 32857;

using UserFiles = paneltest::RunningExample;

bool firmware_log_lines_contain(const QString& text) {
    const QStringList lines = paneltest::firmware_log_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const QString& line) { return line.contains(text); });
}

QStringList texts(const paneltest::Recorder& recorder) {
    QStringList out;
    for (const auto& m : recorder.messages) {
        out << m.text;
    }
    return out;
}

// "Change Log File" asks with a save dialog: a new name becomes the emulation log, with its title
// line and then the rows.
TEST_F(UserFiles, ChangeLogFileTakesANewFileFromASaveDialog) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("renamed.3LG"));
    recorder_.file_answers = {path};
    app_->frame()->action(kChangeLogFile)->trigger();
    EXPECT_EQ(recorder_.save_dialog_titles, std::vector<QString>{QStringLiteral("Specify new Log file.")});
    EXPECT_EQ(texts(recorder_), QStringList());
    EXPECT_EQ(g_emulation_logging->GetLogFilePath(), path);
    EXPECT_TRUE(qttest::wait_for([&] { return qttest::read_file(path).count('\n') >= 3; }));
    EXPECT_TRUE(qttest::read_file(path).startsWith("\"Date\",\"Time\",\"Tick\""));
}

// "Change Log File" to a file that cannot be created: the box says so and where logging goes on,
// and the emulation log goes on in the old file, logging still on. A later good change after the
// user switched logging off turns it on again, with nothing more to do.
TEST_F(UserFiles, AFailedChangeOfLogFileGoesOnInTheOldFile) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString old_log = g_emulation_logging->GetLogFilePath();
    const QString unwritable = QDir::current().absoluteFilePath(QStringLiteral("no_such_folder/x.3LG"));
    recorder_.file_answers = {unwritable};
    app_->frame()->action(kChangeLogFile)->trigger();
    EXPECT_EQ(
        texts(recorder_),
        QStringList{QStringLiteral("Failed to change log file.\n\nThe file %1 could not be written: %2.\n\n"
                                   "Logging goes on in %3.")
                        .arg(unwritable, QString::fromLocal8Bit(std::strerror(ENOENT)),
                             QDir::toNativeSeparators(old_log))});
    EXPECT_TRUE(g_emulation_logging->IsLoggingEnabled());
    EXPECT_TRUE(app_->frame()->action(kLoggingEnabled)->isChecked());
    EXPECT_EQ(g_emulation_logging->GetLogFilePath(), old_log);
    const qsizetype rows = qttest::read_file(old_log).count('\n');
    EXPECT_TRUE(qttest::wait_for([&] { return qttest::read_file(old_log).count('\n') >= rows + 3; }))
        << "the rows go on reaching the old file";

    recorder_.messages.clear();
    app_->frame()->action(kLoggingEnabled)->trigger();
    ASSERT_FALSE(g_emulation_logging->IsLoggingEnabled());
    const QString renamed = QDir::current().absoluteFilePath(QStringLiteral("after_failure.3LG"));
    recorder_.file_answers = {renamed};
    app_->frame()->action(kChangeLogFile)->trigger();
    EXPECT_EQ(texts(recorder_), QStringList());
    EXPECT_TRUE(g_emulation_logging->IsLoggingEnabled());
    EXPECT_TRUE(app_->frame()->action(kLoggingEnabled)->isChecked());
    EXPECT_TRUE(qttest::wait_for([&] { return qttest::read_file(renamed).count('\n') >= 3; }));
}

// Serves the Qt save dialog as a user does: once the dialog has settled (it reads its folder in the
// background and fills in its name field as it goes) the name is typed into its name field and
// the dialog accepted; a question is answered with Yes or No and kept; a dialog still open after
// that ("No") is cancelled.
class SaveDialogUser {
  public:
    SaveDialogUser(const QString& typed, bool replace) {
        QObject::connect(&driver_, &QTimer::timeout, [this, typed, replace] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                questions << box->text();
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                if (++dialog_ticks_ < 6) {
                    return;
                }
                if (!chosen_) {
                    chosen_ = true;
                    dialog->selectFile(typed);
                    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                        name->setText(typed);
                    }
                    // Queued: the question it asks runs a loop of its own, which this driver serves.
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                } else {
                    dialog->reject();
                }
            }
        });
        driver_.start(50);
    }
    QStringList questions;

  private:
    QTimer driver_;
    int dialog_ticks_ = 0;  // timer ticks that found the file dialog open
    bool chosen_ = false;
};

// The real save dialog: choosing a file that exists asks first; "No" keeps the file as it was and
// the log where it was, "Yes" makes it the log.
TEST_F(UserFiles, TheSaveDialogAsksBeforeReplacingAFile) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString script = QDir::current().absoluteFilePath(QStringLiteral("script.txt"));
    const QByteArray lines = "LEV=3\nRFL=1\n";
    ASSERT_TRUE(qttest::write_file(script, lines));
    const QString before = g_emulation_logging->GetLogFilePath();
    ui_services_install(nullptr);  // the Qt dialogs themselves
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Yes" : "No");
        QStringList questions;
        {
            SaveDialogUser user(script, replace);
            app_->frame()->action(kChangeLogFile)->trigger();
            questions = user.questions;
        }
        ASSERT_EQ(questions.size(), 1);
        EXPECT_TRUE(questions[0].contains(QStringLiteral("already exists"))) << questions[0].toStdString();
        if (!replace) {
            EXPECT_EQ(qttest::read_file(script), lines);
            EXPECT_EQ(g_emulation_logging->GetLogFilePath(), before);
        } else {
            EXPECT_EQ(g_emulation_logging->GetLogFilePath(), script);
            EXPECT_TRUE(qttest::read_file(script).startsWith("\"Date\""));
        }
    }
    ui_services_install(&recorder_);
}

// A name typed without an extension in the real save dialog is a log file: it gets ".3LG", and the
// dialog asks before it replaces that file; a name with an extension is taken as typed.
TEST_F(UserFiles, ANameTypedWithoutAnExtensionGetsTheLogExtension) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const QDir here = QDir::current();
    const QByteArray kept = "a log the user keeps\n";
    ASSERT_TRUE(qttest::write_file(here.absoluteFilePath(QStringLiteral("kept.3LG")), kept));
    ui_services_install(nullptr);
    const struct {
        const char* typed;
        bool replace;  // the answer to a question
        const char* log;
        int questions;
    } cases[] = {
        {"bare", true, "bare.3LG", 0},
        {"notes.txt", true, "notes.txt", 0},
        {"kept", false, "notes.txt", 1},
        {"kept", true, "kept.3LG", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.replace ? " Yes" : " No"));
        QStringList questions;
        {
            SaveDialogUser user(here.absoluteFilePath(QString::fromLatin1(c.typed)), c.replace);
            app_->frame()->action(kChangeLogFile)->trigger();
            questions = user.questions;
        }
        const QString log = here.absoluteFilePath(QString::fromLatin1(c.log));
        EXPECT_EQ(g_emulation_logging->GetLogFilePath(), log);
        ASSERT_EQ(questions.size(), c.questions) << questions.join(QLatin1Char('|')).toStdString();
        if (c.questions > 0) {
            EXPECT_TRUE(questions[0].contains(QStringLiteral("kept.3LG"))) << questions[0].toStdString();
        }
        EXPECT_TRUE(qttest::wait_for([&] { return qttest::read_file(log).startsWith("\"Date\""); }));
        if (!c.replace) {
            EXPECT_EQ(qttest::read_file(here.absoluteFilePath(QStringLiteral("kept.3LG"))), kept);
        }
    }
    EXPECT_FALSE(QFile::exists(here.absoluteFilePath(QStringLiteral("bare"))));
    EXPECT_FALSE(QFile::exists(here.absoluteFilePath(QStringLiteral("kept"))));
    ui_services_install(&recorder_);
}

// The logging commands that fail say which file could not be opened and why, in a message and in
// the trace: "Restart" once a folder has taken the log file's place, then "Enabled" and "Restart"
// while no log file is open. A log file chosen again brings logging back by itself.
TEST_F(UserFiles, FailedLoggingCommandsNameTheFileAndWhy) {
    QSettings profile(QStringLiteral("Dorvan plc"), executable_stem());
    profile.setValue(QStringLiteral("General/Debug"), 1);
    profile.sync();
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString log = QFileInfo(g_emulation_logging->GetLogFilePath()).absoluteFilePath();
    ASSERT_TRUE(QFile::remove(log));
    ASSERT_TRUE(QDir().mkpath(log));
    const QString failure = QStringLiteral("The file %1 could not be written: %2.")
                                .arg(log, QString::fromLocal8Bit(std::strerror(EISDIR)));
    const QString open_failed =
        QStringLiteral("Logging:\n\nFailed to open logging file.\n\nLogging currently disabled.\n\n") +
        failure;
    const QString enable_failed = QStringLiteral(
                                      "Failed to change logging enable state.\n\nThis may be caused by a "
                                      "previous failure to access/create the log file.\n\n") +
                                  failure;
    const struct {
        int command;
        QString message;
        QString trace;
    } steps[] = {
        {kLoggingRestart, open_failed, QStringLiteral("EmulationLogging::OpenLogFile - ") + failure},
        {kLoggingEnabled, enable_failed,
         QStringLiteral("EmulationLogging::SetLoggingEnabled - logging stays off: ") + failure},
        {kLoggingRestart, open_failed, QString()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        recorder_.messages.clear();
        app_->frame()->action(step.command)->trigger();
        EXPECT_EQ(texts(recorder_), QStringList{step.message});
        for (const auto& m : recorder_.messages) {
            EXPECT_TRUE(m.gui_thread);
            EXPECT_FALSE(m.under_lock);
        }
        EXPECT_FALSE(g_emulation_logging->IsLoggingEnabled());
        if (!step.trace.isEmpty()) {
            EXPECT_TRUE(paneltest::trace_text().contains(step.trace)) << step.trace.toStdString();
        }
    }
    recorder_.messages.clear();
    ASSERT_TRUE(QDir(log).removeRecursively());
    recorder_.file_answers = {log};
    app_->frame()->action(kChangeLogFile)->trigger();
    EXPECT_EQ(texts(recorder_), QStringList());
    EXPECT_TRUE(g_emulation_logging->IsLoggingEnabled());
    EXPECT_TRUE(app_->frame()->action(kLoggingEnabled)->isChecked());
    EXPECT_TRUE(qttest::wait_for([&] { return qttest::read_file(log).count('\n') >= 3; }));
}

// A working folder that cannot be written: the emulator runs, and says which files could not be
// written and why: the firmware log (its lines still reach the viewer), the emulation log, and at
// the end the project.
TEST_F(UserFiles, AReadOnlyWorkingFolderIsReportedFileByFile) {
    const QString folder = qttest::test_home() + QStringLiteral("/readonly");
    std::string why;
    QString reason;
    if (smalldisk::mount_tmpfs(folder, 1024, false, &why)) {
        ASSERT_TRUE(QFile::copy(QStringLiteral("J1.3SM"), folder + QStringLiteral("/J1.3SM")));
        ASSERT_TRUE(QFile::copy(QStringLiteral("J1.3IN"), folder + QStringLiteral("/J1.3IN")));
        ASSERT_TRUE(smalldisk::remount_read_only(folder));
        reason = QString::fromLocal8Bit(std::strerror(EROFS));
    } else if (geteuid() != 0) {
        // Without the right to mount, the folder's permissions do it for a user who is not root.
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(QStringLiteral("J1.3SM"), folder + QStringLiteral("/J1.3SM")));
        ASSERT_TRUE(QFile::copy(QStringLiteral("J1.3IN"), folder + QStringLiteral("/J1.3IN")));
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
        reason = QString::fromLocal8Bit(std::strerror(EACCES));
    } else {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(chdir(QFile::encodeName(folder).constData()), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString firmware_log = QStringLiteral(
                                     "The file %1/QUARNSIM.LOG could not be written: %2. The firmware's log "
                                     "lines are shown in the Log Viewer only.")
                                     .arg(folder, reason);
    const QString emulation_log =
        QStringLiteral(
            "Logging:\n\nFailed to open logging file.\n\nLogging currently disabled.\n\nThe file "
            "%1/J1.3LG could not be written: %2.")
            .arg(folder, reason);
    EXPECT_TRUE(qttest::wait_for([&] {
        return texts(recorder_).contains(firmware_log) && texts(recorder_).contains(emulation_log);
    })) << texts(recorder_).join(QStringLiteral(" | ")).toStdString();
    for (const auto& m : recorder_.messages) {
        EXPECT_TRUE(m.gui_thread);
        EXPECT_FALSE(m.under_lock);
    }
    EXPECT_TRUE(qttest::wait_for([&] { return !view_->log_viewer()->entries().empty(); }));
    EXPECT_EQ(texts(recorder_).count(firmware_log), 1) << "reported once";

    recorder_.messages.clear();
    EXPECT_TRUE(app_->frame()->close());
    EXPECT_EQ(
        texts(recorder_),
        QStringList{
            QStringLiteral("Error saving settings for configuration J1.\n\nThe file %1/J1.3PJ could not be "
                           "written: %2. The file there is left as it was.")
                .arg(folder, reason)})
        << texts(recorder_).join(QLatin1Char('|')).toStdString();
    app_->ExitInstance();
    app_.reset();
    ASSERT_EQ(chdir(QFile::encodeName(qttest::test_home()).constData()), 0);
    chmod(QFile::encodeName(folder).constData(), 0755);
}

// The emulator running in a working folder on a small disk of its own (4 MB), which the case fills.
class FullDisk : public UserFiles {
  protected:
    void SetUp() override {
        UserFiles::SetUp();
        folder_ = qttest::test_home() + QStringLiteral("/full");
        std::string why;
        if (!smalldisk::mount_tmpfs(folder_, 4096, false, &why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(QFile::copy(QStringLiteral("J1.3SM"), folder_ + QStringLiteral("/J1.3SM")));
        ASSERT_TRUE(QFile::copy(QStringLiteral("J1.3IN"), folder_ + QStringLiteral("/J1.3IN")));
        ASSERT_EQ(chdir(QFile::encodeName(folder_).constData()), 0);
        ASSERT_NO_FATAL_FAILURE(Start());
    }

    QString folder_;
};

// A working folder whose disk fills while the emulator runs: the firmware log and the emulation log
// each say once which file could not be written and why, the firmware's lines still reach the
// viewer, and once there is room again both logs go on in their files.
TEST_F(FullDisk, AFullDiskIsReportedOnceForEachLogAndTheLogsGoOnOnceThereIsRoom) {
    const QString& folder = folder_;
    const QString firmware_log = folder + QStringLiteral("/QUARNSIM.LOG");
    const QString emulation_log = folder + QStringLiteral("/LOG/J1.3LG");
    ASSERT_TRUE(qttest::wait_for(
        [&] { return qttest::read_file(firmware_log).contains("Controller software start-up complete"); }));
    ASSERT_TRUE(smalldisk::fill(folder));

    const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
    QStringList told = {
        QStringLiteral("The file %1 could not be written: %2. The firmware's log lines that cannot be "
                       "written are shown in the Log Viewer only.")
            .arg(firmware_log, reason),
        QStringLiteral("The file %1 could not be written: %2. The emulation log keeps its newest %3 rows and "
                       "writes them once there is room.")
            .arg(emulation_log, reason)
            .arg(EmulationLogging::kHeldRowsWhileFailing)};
    told.sort();
    const auto restarts_in_viewer = [&] {
        int n = 0;
        for (const auto& entry : view_->log_viewer()->entries()) {
            n += entry->GetMessage().contains(QStringLiteral("+++ Emulation Restart")) ? 1 : 0;
        }
        return n;
    };
    // Restarts write many firmware lines.
    for (int restart = 1; restart <= 2; ++restart) {
        engine().RequestRestart();
        EXPECT_TRUE(qttest::wait_for([&] { return restarts_in_viewer() >= restart; }));
        EXPECT_TRUE(qttest::wait_for([&] {
            QStringList got = texts(recorder_);
            got.sort();
            return got == told;
        })) << texts(recorder_).join(QStringLiteral(" | ")).toStdString();
    }
    for (const auto& m : recorder_.messages) {
        EXPECT_TRUE(m.gui_thread);
        EXPECT_FALSE(m.under_lock);
    }

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    const int rows = static_cast<int>(qttest::read_file(emulation_log).count('\n'));
    engine().RequestRestart();
    EXPECT_TRUE(qttest::wait_for([&] {
        return qttest::read_file(firmware_log).count("+++ Emulation Restart") >= 2;
    })) << "the firmware log goes on";
    EXPECT_TRUE(qttest::wait_for([&] { return qttest::read_file(emulation_log).count('\n') > rows + 5; }))
        << "the emulation log goes on";
    EXPECT_EQ(recorder_.messages.size(), 2u);
    app_->frame()->close();
    app_->ExitInstance();
    app_.reset();

    // The firmware log kept whole lines through it all (a write that failed part way, at the end
    // of the file's last block, was cut back), and says how many lines it could not write.
    const QByteArray text = qttest::read_file(firmware_log);
    ASSERT_TRUE(text.endsWith('\n'));
    const QRegularExpression whole(
        QStringLiteral("^(={72}|\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} "
                       "(Logging started\\.\\.\\.|[EIWN]\\(\\w+\\??\\): .*))$"));
    int lines_lost = 0;
    // One line end per line: the lines of the emulation log's notes too.
    for (const QByteArray& line : text.left(text.size() - 1).split('\n')) {
        const QString read = QString::fromLocal8Bit(line);
        EXPECT_TRUE(whole.match(read).hasMatch()) << "a whole line: " << read.toStdString();
        const QRegularExpressionMatch lost =
            QRegularExpression(
                QStringLiteral("W\\(CtlrLog\\): (\\d+) lines of this log could not be written here: ") +
                QRegularExpression::escape(reason) + QStringLiteral("$"))
                .match(read);
        lines_lost += lost.hasMatch() ? lost.captured(1).toInt() : 0;
    }
    EXPECT_GT(lines_lost, 0) << "the lines of the restarts while the disk was full";
    ASSERT_EQ(chdir(QFile::encodeName(qttest::test_home()).constData()), 0);
}

// A run that ends while the disk is still full, nobody answering a box: the emulation log's rows
// held are lost, and standard error says how many and from which ticks (the firmware log, on the
// same full disk, cannot be written).
TEST_F(FullDisk, ARunThatEndsOnAFullDiskSaysOnStandardErrorWhichRowsWereLost) {
    const QString emulation_log = folder_ + QStringLiteral("/LOG/J1.3LG");
    const auto rows = [&] { return qttest::read_file(emulation_log).count('\n') - 1; };
    ASSERT_TRUE(qttest::wait_for([&] { return rows() >= 3; }));
    ASSERT_TRUE(smalldisk::fill(folder_));
    const qsizetype written = rows();
    ASSERT_TRUE(qttest::wait_for([&] { return !recorder_.messages.empty(); })) << "the writes failed";
    QTest::qWait(1000);  // rows held
    ::testing::internal::CaptureStderr();
    app_->frame()->close();
    app_->ExitInstance();
    app_.reset();
    const std::string error_output = ::testing::internal::GetCapturedStderr();

    const std::vector<EmulationLogRow> logged = read_emulation_log(emulation_log, 1, 3, 3);
    ASSERT_GE(static_cast<qsizetype>(logged.size()), written);
    const int last_written = logged.back().tick;
    const QRegularExpression heading(QStringLiteral(
        "QuarnSim: Emulation log J1.3LG could not be written to the end of the run: (\\d+) rows lost\n"));
    const QRegularExpressionMatch m = heading.match(QString::fromStdString(error_output));
    ASSERT_TRUE(m.hasMatch()) << error_output;
    const int lost = m.captured(1).toInt();
    EXPECT_GT(lost, 0);
    const QString gap = lost == 1 ? QStringLiteral("tick %1 not written (1 row)").arg(last_written + 1)
                                  : QStringLiteral("ticks %1 to %2 not written (%3 rows)")
                                        .arg(last_written + 1)
                                        .arg(last_written + lost)
                                        .arg(lost);
    EXPECT_NE(error_output.find(("QuarnSim: Emulation log J1.3LG: " + gap + "\n").toStdString()),
              std::string::npos)
        << "the rows after the last one written: " << error_output;
    ASSERT_EQ(chdir(QFile::encodeName(qttest::test_home()).constData()), 0);
}

// The emulation log's box about a full disk, with nobody answering it: the display refreshes and
// the writing passes go on while it is up, so once there is room again the rows reach the file by
// themselves (a box shown from inside the writing pass would hold every pass until answered).
// No row is lost at Normal speed and none is torn: every row has the title line's columns, and
// the firmware log says from which tick the file goes on.
TEST_F(FullDisk, TheEmulationLogGoesOnByItselfWhileItsFullDiskBoxIsUnanswered) {
    const QString& folder = folder_;
    const QString emulation_log = folder + QStringLiteral("/LOG/J1.3LG");
    const auto rows = [&] { return qttest::read_file(emulation_log).count('\n') - 1; };
    ASSERT_TRUE(qttest::wait_for([&] { return rows() >= 3; }));
    bool box_shown = false;
    bool rows_went_on = false;
    recorder_.while_shown = [&](const QString& text) {
        if (!text.contains(emulation_log)) {
            return;
        }
        box_shown = true;
        // The box is up: the room comes back, and the rows must come without an answer.
        EXPECT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
        const qsizetype there = rows();
        rows_went_on = qttest::wait_for([&] { return rows() >= there + 10; });
    };
    ASSERT_TRUE(smalldisk::fill(folder));
    EXPECT_TRUE(qttest::wait_for([&] { return box_shown; }));
    EXPECT_TRUE(rows_went_on) << "the rows reach the file while the box is up";
    recorder_.while_shown = nullptr;
    for (const auto& m : recorder_.messages) {
        EXPECT_TRUE(m.gui_thread);
        EXPECT_FALSE(m.under_lock);
    }
    EXPECT_TRUE(qttest::wait_for([&] {
        return firmware_log_lines_contain(QStringLiteral("Emulation log J1.3LG written again from tick "));
    }));
    app_->frame()->close();
    app_->ExitInstance();
    app_.reset();

    const std::vector<EmulationLogRow> logged = read_emulation_log(emulation_log, 1, 3, 3);
    ASSERT_FALSE(logged.empty());
    for (size_t i = 0; i < logged.size(); ++i) {
        ASSERT_EQ(logged[i].tick, static_cast<int>(i) + 1) << "every row once, in order";
        EXPECT_EQ(logged[i].io.size(), 248u) << "row " << i + 1 << " is whole";
    }
    ASSERT_EQ(chdir(QFile::encodeName(qttest::test_home()).constData()), 0);
}

}  // namespace
