/*
 * Asks Qt for the desktop's folders and for the names of the program and the computer; nothing is
 * cached, so each call asks again.
 */
#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

namespace {
constexpr int COMPUTER_NAME_MAX = 15;
}

QString documents_folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        folder = QDir::homePath();
    }
    return folder;
}

QString app_data_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString executable_path() {
    return QCoreApplication::applicationFilePath();
}

QString executable_stem() {
    const QString name = QFileInfo(executable_path()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString computer_name() {
    // The name the shared data buffers are offered under: the host name up to its first '.'.
    const QString host = QSysInfo::machineHostName();
    // Without a '.' indexOf gives -1, which left() takes as the whole string.
    // "build-host-number-7.lan" loses ".lan" and is then cut to "build-host-numb".
    return host.left(host.indexOf(QLatin1Char('.'))).left(COMPUTER_NAME_MAX);
}
