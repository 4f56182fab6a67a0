#include "platform/file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/end_progress.h"

namespace {

// The bytes written between two steps of a save: a large project is many steps.
constexpr qsizetype kStepBytes = 1 << 20;

// One step of a save done: the guard of an end asked by a signal sees the end go on.
void save_step() {
    if (const auto delay = end_progress_test_save_step_delay(); delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
    end_progress_step();
}

QString reason_of(int error_number) {
    return QString::fromLocal8Bit(std::strerror(error_number));
}

bool write_all(int fd, const char* data, qsizetype size, int* error_number) {
    qsizetype since_step = 0;
    while (size > 0) {
        if (since_step >= kStepBytes) {
            save_step();
            since_step = 0;
        }
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min(size, kStepBytes - since_step)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error_number = errno;
            return false;
        }
        data += n;
        size -= n;
        since_step += n;
    }
    return true;
}

// The temporary file of a save of the file named target: "." + target + "." + the six letters and
// digits that mkstemp puts in place of its XXXXXX.
bool is_temporary_of(const char* entry, const QByteArray& target) {
    const size_t length = std::strlen(entry);
    const size_t head = static_cast<size_t>(target.size()) + 2;
    if (length != head + 6 || entry[0] != '.' || std::memcmp(entry + 1, target.constData(), head - 2) != 0 ||
        entry[head - 1] != '.') {
        return false;
    }
    for (size_t i = head; i < length; ++i) {
        const char c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// A save holds an flock on its temporary file from its creation until the file is renamed or
// removed; a temporary that nobody holds was left by a save that was killed. Such files of the
// target are removed: only regular files of this user, of the target's own temporary pattern, that
// are not locked.
void remove_stale_temporaries(const QByteArray& folder, const QByteArray& target) {
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return;
    }
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temporary_of(entry->d_name, target)) {
            continue;
        }
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Creates the temporary file of a save and takes its lock (on a second descriptor, so that the
// lock outlasts the checked close of the written one until the rename). A remover that found the
// file before it was locked may have removed it: then another one is made (a few times; the rename
// of one that is gone fails and is reported). Where the file system has no locks, the save goes on
// without one (and no remover can take a temporary there).
bool make_temporary(const QByteArray& pattern, QByteArray* name, int* fd, int* lock_fd, int* error_number) {
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        *name = pattern;
        *fd = ::mkstemp(name->data());
        if (*fd < 0) {
            *error_number = errno;
            return false;
        }
        *lock_fd = ::open(name->constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (*lock_fd >= 0) {
            while (::flock(*lock_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        struct stat written {};
        if (::fstat(*fd, &written) != 0 || written.st_nlink > 0 || attempt == kAttempts) {
            return true;
        }
        if (*lock_fd >= 0) {
            ::close(*lock_fd);
        }
        ::close(*fd);
    }
}

}  // namespace

bool save_file_replacing(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    const QByteArray final_name = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder_name = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.fileName());
    remove_stale_temporaries(folder_name, target);
    QByteArray temp_name;
    int fd = -1;
    int lock_fd = -1;
    int create_error = 0;
    if (!make_temporary(QFile::encodeName(
                            QDir(info.absolutePath())
                                .filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".XXXXXX"))),
                        &temp_name, &fd, &lock_fd, &create_error)) {
        *error = reason_of(create_error);
        return false;
    }
    save_step();
    // The new file gets the old one's permissions, or those a newly created file would get.
    struct stat old_file {};
    mode_t mode = 0;
    if (::stat(final_name.constData(), &old_file) == 0) {
        mode = old_file.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int error_number = 0;
    bool ok = write_all(fd, bytes.constData(), bytes.size(), &error_number);
    if (ok && ::fchmod(fd, mode) != 0) {
        error_number = errno;
        ok = false;
    }
    if (ok) {
        save_step();
    }
    if (ok && ::fsync(fd) != 0) {
        error_number = errno;
        ok = false;
    }
    if (ok) {
        save_step();
    }
    if (::close(fd) != 0 && ok) {
        error_number = errno;
        ok = false;
    }
    if (ok && ::rename(temp_name.constData(), final_name.constData()) != 0) {
        error_number = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp_name.constData());
    }
    if (lock_fd >= 0) {
        ::close(lock_fd);
    }
    if (!ok) {
        *error = reason_of(error_number);
        return false;
    }
    // The rename itself reaches the disk with the folder; a folder that cannot be synced changes
    // nothing of the result.
    const int folder = ::open(folder_name.constData(), O_RDONLY | O_DIRECTORY);
    save_step();
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    save_step();
    return true;
}

bool set_aside_file(const QString& path, QString* kept, QString* error) {
    const QByteArray from = QFile::encodeName(path);
    // Far more copies than anyone keeps; the numbers never run out in use.
    constexpr int kMostCopies = 10000;
    for (int n = 1; n <= kMostCopies; ++n) {
        const QString name =
            path + QStringLiteral(".damaged") + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        const QByteArray to = QFile::encodeName(name);
        // The rename never replaces a file there; where the file system cannot rename so, a hard
        // link (which never replaces either) and the removal of the old name do the same.
        int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = ::link(from.constData(), to.constData());
            if (result == 0 && ::unlink(from.constData()) != 0) {
                const int unlink_error = errno;
                ::unlink(to.constData());
                *error = reason_of(unlink_error);
                return false;
            }
        }
        if (result == 0) {
            *kept = name;
            return true;
        }
        if (errno != EEXIST) {
            *error = reason_of(errno);
            return false;
        }
    }
    *error =
        QStringLiteral("every name for a kept copy up to %1.damaged.%2 is taken").arg(path).arg(kMostCopies);
    return false;
}

QString file_not_written_text(const QString& path, const QString& reason) {
    return QStringLiteral("The file %1 could not be written: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}
