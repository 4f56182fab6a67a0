// Reading a file the user hands the program (a names file, a project, a bitmap, a handset script,
// a configuration). Only a regular file is read: a symbolic link to one is followed, while a
// FIFO, a device, a socket or a folder is refused before it is read, and the open itself never
// waits (a FIFO without a writer would hold the program, a device such as /dev/zero would feed it
// without end). Every read is bounded by the most its kind of file can hold.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

enum class FileReadStatus {
    kRead,
    kMissing,     // no file of that name (or a link to nothing)
    kNotRegular,  // a FIFO, device, socket or folder: left alone
    kFailed,      // a regular file that could not be read, or that is larger than allowed
};

// Opens a regular file for reading: the descriptor (close-on-exec, blocking reads), or -1 with
// the status and the reason (the system's text, or what kind of file it is).
int open_regular_file(const QString& path, FileReadStatus* status, QString* reason);

// Whether a file is one that read_regular_file would read (a regular file of at most max_bytes
// bytes), by its name alone: nothing is opened. kRead when it is, with the reason when not.
FileReadStatus check_regular_file(const QString& path, qint64 max_bytes, QString* reason);

// Reads the whole of a regular file of at most max_bytes bytes into bytes.
FileReadStatus read_regular_file(const QString& path, qint64 max_bytes, QByteArray* bytes, QString* reason);

// The same open as a stdio stream for binary reading; nullptr with the reason.
std::FILE* fopen_regular_file(const QString& path, FileReadStatus* status, QString* reason);

// "The file PATH could not be read: REASON." in the form every read failure message uses.
QString file_not_read_text(const QString& path, const QString& reason);
