// Real small and read-only disks for the tests of what the emulator does when a file cannot be
// written: a tmpfs of a few kilobytes mounted in a mount namespace of the calling thread's own
// (so it vanishes with the test process, whatever happens), then filled. Needs the right to
// mount (root, as in the containers the tests run in); without it the test is skipped.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>

namespace smalldisk {

// Mounts a tmpfs of size_kb at folder (made when missing), read-only when asked; false with the
// reason when this process may not mount.
inline bool mount_tmpfs(const QString& folder, int size_kb, bool read_only, std::string* why) {
    static const bool private_namespace = [] {
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    if (!private_namespace) {
        *why = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return false;
    }
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder);
    const std::string options = "size=" + std::to_string(size_kb) + "k";
    if (mount("tmpfs", path.constData(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) != 0) {
        *why = std::string("tmpfs not mounted: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Makes a mounted tmpfs read-only (after files were put on it).
inline bool remount_read_only(const QString& folder) {
    return mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
           0;
}

// Fills the disk of folder with a file until a write fails for want of space.
inline bool fill(const QString& folder) {
    const int fd = open(QFile::encodeName(QDir(folder).filePath(QStringLiteral("filler"))).constData(),
                        O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string block(512, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    // Whatever smaller piece still fits, too.
    while (write(fd, "x", 1) > 0) {
    }
    close(fd);
    return full;
}

// On a disk that fill() filled, frees about bytes of room again by cutting the filler short.
inline bool leave_room(const QString& folder, off_t bytes) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("filler")));
    struct stat status {};
    if (stat(path.constData(), &status) != 0 || status.st_size < bytes) {
        return false;
    }
    return truncate(path.constData(), status.st_size - bytes) == 0;
}

}  // namespace smalldisk
