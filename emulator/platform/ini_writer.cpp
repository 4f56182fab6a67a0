#include "platform/ini_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>

#include "platform/file_read.h"
#include "platform/file_save.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kGeneral[] = "General";
constexpr int kLockWaitMs = 5000;

bool hex_digit(uint ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

int hex_value(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A section or key name as the file spells it, back to the name: %XX and %UXXXX escapes, and a
// backslash for each '/' of a deeper name.
QString unescaped_key(const QByteArray& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += QLatin1Char('/');
        } else if (c == '%' && i + 5 < text.size() && text[i + 1] == 'U' &&
                   hex_digit(static_cast<uchar>(text[i + 2])) && hex_digit(static_cast<uchar>(text[i + 3])) &&
                   hex_digit(static_cast<uchar>(text[i + 4])) && hex_digit(static_cast<uchar>(text[i + 5]))) {
            const int value = hex_value(text[i + 2]) << 12 | hex_value(text[i + 3]) << 8 |
                              hex_value(text[i + 4]) << 4 | hex_value(text[i + 5]);
            out += QChar(static_cast<char16_t>(value));
            i += 5;
        } else if (c == '%' && i + 2 < text.size() && hex_digit(static_cast<uchar>(text[i + 1])) &&
                   hex_digit(static_cast<uchar>(text[i + 2]))) {
            out += QChar(static_cast<char16_t>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2])));
            i += 2;
        } else {
            out += QLatin1Char(c);
        }
    }
    return out;
}

// One line of the file: a section header, a value, or anything else (kept as it is).
struct Line {
    QByteArray text;
    bool header = false;
    QString section;  // of a header: the section's name ("" for [General])
    QString key;      // of a value line: its name inside the section
};

QList<Line> parse(const QByteArray& bytes) {
    QList<Line> lines;
    QString section;
    for (const QByteArray& raw : bytes.split('\n')) {
        Line line;
        line.text = raw.endsWith('\r') ? raw.left(raw.size() - 1) : raw;
        const QByteArray trimmed = line.text.trimmed();
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            const QByteArray name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
            line.header = true;
            // [General] holds the names without a section; a section really named General is
            // written as [%General].
            section = name == kGeneral     ? QString()
                      : name == "%General" ? QString::fromLatin1(kGeneral)
                                           : unescaped_key(name);
            line.section = section;
        } else if (const qsizetype equals = trimmed.indexOf('='); equals > 0 && !trimmed.startsWith(';')) {
            line.key = unescaped_key(trimmed.left(equals).trimmed());
            line.section = section;
        }
        lines.push_back(line);
    }
    // The split gives an empty piece after the file's last line feed.
    if (!lines.isEmpty() && lines.back().text.isEmpty() && !lines.back().header) {
        lines.pop_back();
    }
    return lines;
}

// Makes the file's change show to QSettings readers of this process: they keep a file they have
// read while its size and modification time (to the millisecond) stay the same.
void differ_in_time_from(const QString& path, qint64 old_size, const struct timespec& old_time) {
    struct stat now {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &now) != 0 || now.st_size != old_size ||
        now.st_mtim.tv_sec != old_time.tv_sec ||
        now.st_mtim.tv_nsec / 1000000 != old_time.tv_nsec / 1000000) {
        return;
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, old_time};
    times[1].tv_nsec = (old_time.tv_nsec / 1000000 + 1) * 1000000;
    if (times[1].tv_nsec >= 1000000000) {
        times[1].tv_sec += 1;
        times[1].tv_nsec -= 1000000000;
    }
    ::utimensat(AT_FDCWD, name.constData(), times, 0);
}

}  // namespace

QByteArray ini_escaped_key(const QString& key) {
    QByteArray out;
    for (const QChar qc : key) {
        const uint ch = qc.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                   ch == '_' || ch == '-' || ch == '.') {
            out += static_cast<char>(ch);
        } else if (ch <= 0xff) {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 0xf];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHex[(ch >> shift) & 0xf];
            }
        }
    }
    return out;
}

QByteArray ini_escaped_value(const QString& value) {
    // A text starting with '@' gets a second one, which tells it from the typed values.
    const QString text = value.startsWith(QLatin1Char('@')) ? QStringLiteral("@") + value : value;
    QByteArray out;
    bool quotes = false;
    bool escape_next_hex_digit = false;
    for (const QChar qc : text) {
        const uint ch = qc.unicode();
        if (ch == ';' || ch == ',' || ch == '=') {
            quotes = true;
        }
        if (escape_next_hex_digit && hex_digit(ch)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escape_next_hex_digit = false;
        switch (ch) {
            case '\0':
                out += "\\0";
                escape_next_hex_digit = true;
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            case '"':
            case '\\':
                out += '\\';
                out += static_cast<char>(ch);
                break;
            default:
                if (ch <= 0x1f) {
                    out += "\\x" + QByteArray::number(ch, 16);
                    escape_next_hex_digit = true;
                } else {
                    out += QString(qc).toUtf8();
                }
        }
    }
    if (quotes || out.startsWith(' ') || out.endsWith(' ')) {
        out = '"' + out + '"';
    }
    return out;
}

bool ini_write_values(const QString& path, const std::vector<IniChange>& changes, QString* error) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("its folder cannot be made");
        return false;
    }
    // The lock file QSettings takes for the same file, so the two never write it at once.
    // A lock file that cannot even be made (a full disk, a read-only folder) means the file
    // cannot be written either: the write below then says why.
    QLockFile lock(info.absoluteFilePath() + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs) && lock.error() == QLockFile::LockFailedError) {
        *error = QStringLiteral("another program holds its lock file %1").arg(lock.fileName());
        return false;
    }
    QByteArray bytes;
    struct stat old {};
    const bool existed = ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &old) == 0;
    if (existed) {
        // Read as the user's files are: a regular file within the bound, never waited on.
        const FileReadStatus status =
            read_regular_file(info.absoluteFilePath(), kSettingsFileMaxBytes, &bytes, error);
        if (status != FileReadStatus::kRead && status != FileReadStatus::kMissing) {
            return false;
        }
    }
    QList<Line> lines = parse(bytes);
    for (const auto& [name, value] : changes) {
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : name.left(slash);
        const QString key = slash < 0 ? name : name.mid(slash + 1);
        const QByteArray text = ini_escaped_key(key) + '=' + ini_escaped_value(value);
        // The last line of the name is the one QSettings reads; otherwise the value goes after the
        // section's last value line, or into a new section at the end.
        qsizetype found = -1;
        qsizetype after = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].section != section) {
                continue;
            }
            if (!lines[i].header && lines[i].key == key) {
                found = i;
            }
            if (lines[i].header || !lines[i].key.isEmpty()) {
                after = i;
            }
        }
        Line line;
        line.text = text;
        line.section = section;
        line.key = key;
        if (found >= 0) {
            lines[found] = line;
        } else if (after >= 0) {
            lines.insert(after + 1, line);
        } else {
            if (!lines.isEmpty() && !lines.back().text.trimmed().isEmpty()) {
                lines.push_back(Line{});
            }
            Line header;
            header.header = true;
            header.section = section;
            header.text = '[' +
                          (section.isEmpty()                    ? QByteArray(kGeneral)
                           : section == QLatin1String(kGeneral) ? QByteArray("%General")
                                                                : ini_escaped_key(section)) +
                          ']';
            lines.push_back(header);
            lines.push_back(line);
        }
    }
    QByteArray out;
    for (const Line& line : lines) {
        out += line.text;
        out += '\n';
    }
    if (!save_file_replacing(info.absoluteFilePath(), out, error)) {
        return false;
    }
    if (existed) {
        differ_in_time_from(info.absoluteFilePath(), static_cast<qint64>(old.st_size), old.st_mtim);
    }
    return true;
}
