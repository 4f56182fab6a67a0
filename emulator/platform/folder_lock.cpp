#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

FolderLock::~FolderLock() {
    Release();
}

FolderLock::Result FolderLock::Acquire(const QString& folder) {
    Release();
    holder_.clear();
    reason_.clear();
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kFileName)));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A lock file left in a folder that has since become read-only still says who is there.
        const int create_error = errno;
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            reason_ = QString::fromLocal8Bit(std::strerror(create_error));
            return Result::kNoLockFile;
        }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        holder_ = QString::fromLatin1(text, n > 0 ? static_cast<qsizetype>(n) : 0).trimmed();
        ::close(fd);
        return Result::kInUse;
    }
    fd_ = fd;
    // The owner's process id, for the message of the next one to try.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return Result::kLocked;
}

void FolderLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
