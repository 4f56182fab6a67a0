#include "host/reset_list.h"

#include <QStringList>

#include "platform/string_table.h"

namespace {

constexpr int kStringMemset = 33001;

const QString kIssueMarker = QStringLiteral("char const ramp_iss[]");

// The text without its block comments: a '/' is held back until the next character shows whether
// it opens a comment; otherwise that character stays and the '/' goes.
QString without_comments(const QString& text) {
    enum class State { Text, Slash, Comment, Star };
    State state = State::Text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (state) {
            case State::Text:
                if (c == QLatin1Char('/')) {
                    state = State::Slash;
                } else {
                    out += c;
                }
                break;
            case State::Slash:
                if (c == QLatin1Char('*')) {
                    state = State::Comment;
                } else if (c != QLatin1Char('/')) {
                    out += c;
                    state = State::Text;
                }
                break;
            case State::Comment:
                if (c == QLatin1Char('*')) {
                    state = State::Star;
                }
                break;
            case State::Star:
                state = c == QLatin1Char('/')   ? State::Text
                        : c == QLatin1Char('*') ? State::Star
                                                : State::Comment;
                break;
        }
    }
    return out;
}

// The variable a declaration names: after its last blank, without pointer stars, before its
// first '['.
QString declared_name(const QString& piece) {
    qsizetype blank = -1;
    for (qsizetype i = piece.size(); i-- > 0;) {
        if (piece[i].isSpace()) {
            blank = i;
            break;
        }
    }
    QString name = piece.mid(blank + 1).trimmed();
    const qsizetype star = name.lastIndexOf(QLatin1Char('*'));
    if (star >= 0) {
        name = name.mid(star + 1);
    }
    const qsizetype bracket = name.indexOf(QLatin1Char('['));
    return bracket < 0 ? name : name.left(bracket);
}

}  // namespace

ResetListResult build_reset_list(const QString& header) {
    ResetListResult result;
    QString issue;
    bool marker_seen = false;
    for (const QString& line : header.split(QLatin1Char('\n'))) {
        QString text = line;
        if (text.endsWith(QLatin1Char('\r'))) {
            text.chop(1);
        }
        if (!text.contains(kIssueMarker)) {
            continue;
        }
        marker_seen = true;
        result.report += QStringLiteral("Found: ") + text + QLatin1Char('\n');
        const qsizetype brace = text.indexOf(QLatin1Char('{'));
        if (brace < 0) {
            issue = QStringLiteral("Unable to extract the ramp issue");
            continue;
        }
        issue = QStringLiteral("char const built_ramp_iss[] = ") + text.mid(brace);
        result.report += issue + QLatin1Char('\n');
        result.found = true;
        break;
    }
    if (!result.found) {
        result.report +=
            marker_seen ? issue : QStringLiteral("Could not find 'char const ramp_iss[]' in RamP.h\n");
        return result;
    }
    result.output =
        QStringLiteral(
            "/* This file is generated automatically by the emulator's view (CreateRampMemsetFile).\n"
            "   It is included by the firmware's module-activity source.\n"
            "   Do not edit it. */\n\n") +
        issue + QLatin1Char('\n');
    const QString memset = LoadResourceString(kStringMemset);
    for (const QString& piece : without_comments(header).split(QLatin1Char(';'))) {
        if (!piece.contains(QStringLiteral("_GLOBAL_"))) {
            continue;
        }
        if (piece.contains(QLatin1Char(','))) {
            result.output += piece + QLatin1Char('\n');
            continue;
        }
        const QString name = declared_name(piece);
        QString line = memset;
        line.replace(line.indexOf(QStringLiteral("%s")), 2, QLatin1Char('&') + name);
        line.replace(line.indexOf(QStringLiteral("%s")), 2, name);
        result.output += line + QLatin1Char('\n');
    }
    result.report += QStringLiteral("ResetRamp.txt constructed.\nNow quit and rebuild QUARNSIM.");
    return result;
}
