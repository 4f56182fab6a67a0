/*
 * Opens and reads files by name while refusing whatever is not a regular file, and reports each
 * outcome as a status with a readable reason. open_regular_file does the checking;
 * read_regular_file and fopen_regular_file both build on it and differ in what they make of the
 * descriptor. check_regular_file gives an answer from the name alone, so the file can still change
 * before a later read, which checks again for itself. The size limit is applied by the check and
 * the whole-file read, not by the two opens.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

QString system_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kind_text(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return QStringLiteral("it is a FIFO, not a regular file");
    }
    if (S_ISCHR(mode)) {
        return QStringLiteral("it is a character device, not a regular file");
    }
    if (S_ISBLK(mode)) {
        return QStringLiteral("it is a block device, not a regular file");
    }
    if (S_ISDIR(mode)) {
        return QStringLiteral("it is a folder, not a regular file");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("it is a socket, not a regular file");
    }
    return QStringLiteral("it is not a regular file");
}

QString too_large_text(qint64 max_bytes) {
    return QStringLiteral("it is larger than the %1 bytes such a file can hold").arg(max_bytes);
}

}  // namespace

int open_regular_file(const QString& path, FileReadStatus* status, QString* reason) {
    const QByteArray name = QFile::encodeName(path);
    // The kind is looked at before the open, so that no device is opened at all (an open can have
    // effects of its own); the descriptor is looked at again in case the name changed meanwhile.
    struct stat before {};
    // A path that runs through something other than a folder (ENOTDIR) counts as missing too, as
    // no such file can exist.
    if (::stat(name.constData(), &before) != 0) {
        *status = errno == ENOENT || errno == ENOTDIR ? FileReadStatus::kMissing : FileReadStatus::kFailed;
        *reason = system_text(errno);
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        *status = FileReadStatus::kNotRegular;
        *reason = kind_text(before.st_mode);
        return -1;
    }
    int fd = -1;
    do {
        // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since the look
        // above, and O_NOCTTY keeps a terminal from becoming the controlling one. An open
        // interrupted by a signal is tried again.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *status = errno == ENOENT ? FileReadStatus::kMissing : FileReadStatus::kFailed;
        *reason = system_text(errno);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        // Saved first, since close may overwrite errno before the reason is made.
        const int error = errno;
        ::close(fd);
        *status = FileReadStatus::kFailed;
        *reason = system_text(error);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        *status = FileReadStatus::kNotRegular;
        *reason = kind_text(opened.st_mode);
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; the other flags are kept, and callers get
    // ordinary blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        *status = FileReadStatus::kFailed;
        *reason = system_text(error);
        return -1;
    }
    *status = FileReadStatus::kRead;
    reason->clear();
    return fd;
}

FileReadStatus check_regular_file(const QString& path, qint64 max_bytes, QString* reason) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        *reason = system_text(error);
        return error == ENOENT || error == ENOTDIR ? FileReadStatus::kMissing : FileReadStatus::kFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = kind_text(info.st_mode);
        return FileReadStatus::kNotRegular;
    }
    // A file of exactly max_bytes passes.
    if (info.st_size > max_bytes) {
        *reason = too_large_text(max_bytes);
        return FileReadStatus::kFailed;
    }
    return FileReadStatus::kRead;
}

FileReadStatus read_regular_file(const QString& path, qint64 max_bytes, QByteArray* bytes, QString* reason) {
    // Cleared at the start and again on later failures, so a caller never sees part of a file.
    bytes->clear();
    FileReadStatus status = FileReadStatus::kFailed;
    const int fd = open_regular_file(path, &status, reason);
    if (fd < 0) {
        return status;
    }
    struct stat info {};
    // Refuses a file already too large before any buffer is made for it.
    if (::fstat(fd, &info) == 0 && info.st_size > max_bytes) {
        ::close(fd);
        *reason = too_large_text(max_bytes);
        return FileReadStatus::kFailed;
    }
    // The size may change while the file is read: the read takes one byte more than allowed at
    // most, which tells a file grown too large.
    bytes->resize(static_cast<qsizetype>(std::min<qint64>(info.st_size, max_bytes) + 1));
    qsizetype total = 0;
    for (;;) {
        // The buffer is full: either the limit has been passed, or it doubles, up to max_bytes +
        // 1. With a limit of 10 and a file that reports size 0 but keeps giving data, it grows 1,
        // 2, 4, 8, 11, and the 11th byte ends the loop. A file of 10 bytes starts with 11, so the
        // end is found without growing.
        if (total == bytes->size()) {
            if (total > max_bytes) {
                break;
            }
            bytes->resize(
                static_cast<qsizetype>(std::min<qint64>(2 * static_cast<qint64>(total), max_bytes + 1)));
        }
        const ssize_t n = ::read(fd, bytes->data() + total, static_cast<size_t>(bytes->size() - total));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            bytes->clear();
            *reason = system_text(error);
            return FileReadStatus::kFailed;
        }
        // Zero bytes is the end of the file; a short read merely goes round again.
        if (n == 0) {
            break;
        }
        total += n;
    }
    ::close(fd);
    if (total > max_bytes) {
        bytes->clear();
        *reason = too_large_text(max_bytes);
        return FileReadStatus::kFailed;
    }
    // Cuts off the spare byte and any unused growth.
    bytes->resize(total);
    return FileReadStatus::kRead;
}

std::FILE* fopen_regular_file(const QString& path, FileReadStatus* status, QString* reason) {
    const int fd = open_regular_file(path, status, reason);
    if (fd < 0) {
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        *status = FileReadStatus::kFailed;
        *reason = system_text(error);
    }
    return file;
}

QString file_not_read_text(const QString& path, const QString& reason) {
    // Both arguments go in through one arg call, so a "%2" inside the path is left as it is and
    // not replaced by the reason.
    return QStringLiteral("The file %1 could not be read: %2.").arg(QDir::toNativeSeparators(path), reason);
}
