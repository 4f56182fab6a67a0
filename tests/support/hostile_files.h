// Files that are not what a reader expects, for the tests of the readers of the user's files: a
// FIFO that nobody writes (a blocking read of it waits for ever), a link to a device that never
// ends (/dev/zero), and a name that is a folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <vector>

namespace hostile {

inline bool make_fifo(const QString& path) {
    QFile::remove(path);
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

inline bool make_link(const QString& target, const QString& path) {
    QFile::remove(path);
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

enum class Kind { kFifo, kLinkToFifo, kLinkToZero, kFolder };

struct Case {
    const char* name;
    Kind kind;
};

// The hostile kinds, each by a name for the test's trace.
inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {{"a FIFO", Kind::kFifo},
                                          {"a link to a FIFO", Kind::kLinkToFifo},
                                          {"a link to /dev/zero", Kind::kLinkToZero},
                                          {"a folder", Kind::kFolder}};
    return all;
}

// Puts a file of the kind at path (a link's target goes beside it); false when it cannot.
inline bool place(Kind kind, const QString& path) {
    QFile::remove(path);
    QDir(path).removeRecursively();
    switch (kind) {
        case Kind::kFifo:
            return make_fifo(path);
        case Kind::kLinkToFifo:
            return make_fifo(path + QStringLiteral(".fifo")) &&
                   make_link(path + QStringLiteral(".fifo"), path);
        case Kind::kLinkToZero:
            return make_link(QStringLiteral("/dev/zero"), path);
        case Kind::kFolder:
            return QDir().mkpath(path);
    }
    return false;
}

// What the reason of a refusal says for the kind.
inline QString reason(Kind kind) {
    switch (kind) {
        case Kind::kFifo:
        case Kind::kLinkToFifo:
            return QStringLiteral("it is a FIFO, not a regular file");
        case Kind::kLinkToZero:
            return QStringLiteral("it is a character device, not a regular file");
        case Kind::kFolder:
            return QStringLiteral("it is a folder, not a regular file");
    }
    return QString();
}

// A hostile file put at a path by its place operation, with the reason a reader gives for it.
struct PlacedCase {
    const char* name;
    std::function<bool()> place;
    QString reason;
};

// The hostile kinds at path.
inline std::vector<PlacedCase> placed_cases(const QString& path) {
    std::vector<PlacedCase> all;
    for (const Case& c : cases()) {
        all.push_back({c.name, [path, kind = c.kind] { return place(kind, path); }, reason(c.kind)});
    }
    return all;
}

// A regular file of the contents at path, in place of whatever was there.
// A sparse regular file of the size (4 GB takes no room on the disk), as a file grown without bound
// would be.
inline bool place_sparse(const QString& path, qint64 size) {
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

inline bool place_regular(const QString& path, const QByteArray& contents) {
    QFile::remove(path);
    QDir(path).removeRecursively();
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.flush();
}

}  // namespace hostile
