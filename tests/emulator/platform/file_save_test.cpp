// Saves through a temporary file: the temporary file of a save that was killed is removed at the
// next save of the same file, while a save still running keeps its own, and no other file is
// touched.
#include "platform/file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

#include "support/qt/qt_test_env.h"
#include "support/small_disks.h"

namespace {

// A folder for the saves: a tmpfs of its own where the test may mount one (the saves of the tests
// below then never reach a real disk), else a plain folder.
QString save_folder() {
    const QString folder = qttest::test_home() + QStringLiteral("/saves");
    std::string why;
    if (!smalldisk::mount_tmpfs(folder, 160 * 1024, false, &why)) {
        QDir().mkpath(folder);
    }
    return folder;
}

// The temporary files of saves of name in the folder.
QStringList temporaries(const QString& folder, const QString& name) {
    QStringList found;
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) {
        return found;
    }
    const QString head = QStringLiteral(".") + name + QStringLiteral(".");
    while (const dirent* entry = readdir(dir)) {
        const QString entry_name = QFile::decodeName(entry->d_name);
        if (entry_name.startsWith(head) && entry_name.size() == head.size() + 6) {
            found << entry_name;
        }
    }
    closedir(dir);
    return found;
}

bool save(const QString& path, const QByteArray& bytes) {
    QString error;
    const bool ok = save_file_replacing(path, bytes, &error);
    EXPECT_TRUE(ok) << error.toStdString();
    return ok;
}

// Whether some process holds the flock on that file.
bool locked(const QString& path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// A save of bytes to path in a process of its own, stopped (SIGSTOP) while its temporary file is
// there and locked (a save stopped between making its temporary and locking it is one a remover
// may take for stale); 0 when every try ended before it could be stopped. Each try saves twice as
// many bytes; bytes is left as those of the save that was stopped.
pid_t stopped_save(const QString& path, QByteArray* bytes) {
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    for (int attempt = 0; attempt < 3; ++attempt, *bytes += *bytes) {
        const pid_t child = fork();
        if (child == 0) {
            QString error;
            _exit(save_file_replacing(path, *bytes, &error) ? 0 : 1);
        }
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (temporaries(info.absolutePath(), info.fileName()).isEmpty()) {
                continue;
            }
            kill(child, SIGSTOP);
            if (waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) {
                const QStringList made = temporaries(info.absolutePath(), info.fileName());
                if (made.size() == 1 && locked(folder.filePath(made.front()))) {
                    return child;
                }
            }
            kill(child, SIGCONT);  // not yet locked, or past its temporary file: let it go on
        }
        waitpid(child, &status, 0);
    }
    return 0;
}

// Twice: a save killed while it wrote leaves its temporary file; the next save of the same file
// removes it.
TEST(FileSave, TheTemporaryOfAKilledSaveIsRemovedAtTheNextSaveOfTheFile) {
    const QString folder = save_folder();
    const QString path = folder + QStringLiteral("/J1.3PJ");
    ASSERT_TRUE(save(path, "old"));
    for (int round = 0; round < 2; ++round) {
        QByteArray bytes(8 << 20, 'k');
        const pid_t saver = stopped_save(path, &bytes);
        ASSERT_NE(saver, 0) << "no save could be stopped while it wrote";
        kill(saver, SIGKILL);
        waitpid(saver, nullptr, 0);
        ASSERT_EQ(temporaries(folder, QStringLiteral("J1.3PJ")).size(), 1);
        ASSERT_TRUE(save(path, "new " + QByteArray::number(round)));
        EXPECT_EQ(temporaries(folder, QStringLiteral("J1.3PJ")), QStringList());
        EXPECT_EQ(qttest::read_file(path), "new " + QByteArray::number(round));
    }
}

// A save of the same file that is still running (another emulator's, here stopped halfway) keeps
// its temporary file through another save, and ends with its own contents in place.
TEST(FileSave, ASaveStillRunningKeepsItsTemporaryAndEndsWell) {
    const QString folder = save_folder();
    const QString path = folder + QStringLiteral("/QuarnSim.ini");
    ASSERT_TRUE(save(path, "first"));
    QByteArray running(8 << 20, 'r');
    const pid_t saver = stopped_save(path, &running);
    ASSERT_NE(saver, 0) << "no save could be stopped while it wrote";
    const QStringList held = temporaries(folder, QStringLiteral("QuarnSim.ini"));
    ASSERT_EQ(held.size(), 1);
    ASSERT_TRUE(save(path, "second"));
    EXPECT_EQ(qttest::read_file(path), "second");
    EXPECT_EQ(temporaries(folder, QStringLiteral("QuarnSim.ini")), held);
    kill(saver, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running save failed";
    EXPECT_TRUE(qttest::read_file(path).startsWith(running.left(1024)));
    EXPECT_EQ(QFileInfo(path).size(), running.size());
    EXPECT_EQ(temporaries(folder, QStringLiteral("QuarnSim.ini")), QStringList());
}

// Only files of the target's own temporary pattern that nobody holds go: names of other lengths
// or letters, other targets, a folder, a link and what it points to all stay.
TEST(FileSave, NothingButTheTargetsOwnStaleTemporariesIsRemoved) {
    const QString folder = save_folder();
    const QDir dir(folder);
    ASSERT_TRUE(save(dir.filePath(QStringLiteral("J1.3PJ")), "old"));
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {".J1.3PJ.a1B2c3", true},   {".J1.3PJ.ZZZZZZ", true},    {".J1.3PJ.abc", false},
        {".J1.3PJ.abcdefg", false}, {".J1.3PJ.ab-de_", false},   {"J1.3PJ.abcdef", false},
        {".J2.3PJ.abcdef", false},  {"J1.3PJ.damaged", false},   {".J1.3PJ", false},
        {"..J1.3PJ.abcdef", false}, {".J1.3PJ.abcdef.x", false}, {".j1.3pj.abcdef", false},
    };
    for (const auto& f : files) {
        ASSERT_TRUE(qttest::write_file(dir.filePath(QString::fromLatin1(f.name)), "kept by the user"));
    }
    ASSERT_TRUE(dir.mkdir(QStringLiteral(".J1.3PJ.folder")));
    ASSERT_TRUE(qttest::write_file(dir.filePath(QStringLiteral("pointed.txt")), "pointed"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("pointed.txt")),
                            dir.filePath(QStringLiteral(".J1.3PJ.link12"))));

    ASSERT_TRUE(save(dir.filePath(QStringLiteral("J1.3PJ")), "new"));
    for (const auto& f : files) {
        EXPECT_EQ(QFile::exists(dir.filePath(QString::fromLatin1(f.name))), !f.removed) << f.name;
    }
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral(".J1.3PJ.folder"))).isDir());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral(".J1.3PJ.link12"))).isSymLink());
    EXPECT_EQ(qttest::read_file(dir.filePath(QStringLiteral("pointed.txt"))), "pointed");
    EXPECT_EQ(qttest::read_file(dir.filePath(QStringLiteral("J1.3PJ"))), "new");
}

}  // namespace
