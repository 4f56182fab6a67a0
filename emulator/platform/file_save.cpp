#include "platform/file_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

QString reason_of(int error_number) {
    return QString::fromLocal8Bit(std::strerror(error_number));
}

bool write_all(int fd, const char* data, qsizetype size, int* error_number) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error_number = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

bool save_file_replacing(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    const QByteArray final_name = QFile::encodeName(info.absoluteFilePath());
    QByteArray temp_name =
        QFile::encodeName(QDir(info.absolutePath())
                              .filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".XXXXXX")));
    const int fd = ::mkstemp(temp_name.data());
    if (fd < 0) {
        *error = reason_of(errno);
        return false;
    }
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
    if (ok && ::fsync(fd) != 0) {
        error_number = errno;
        ok = false;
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
        *error = reason_of(error_number);
        return false;
    }
    // The rename itself reaches the disk with the folder; a folder that cannot be synced changes
    // nothing of the result.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

QString file_not_written_text(const QString& path, const QString& reason) {
    return QStringLiteral("The file %1 could not be written: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}
