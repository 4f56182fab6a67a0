// The QuarnSim program started by a test as a process of its own: its working folder is also its
// home, settings and data folder, it runs on the offscreen platform unless told otherwise, and it joins the
// test's DDS domain (DVEMULATEDCOM_DOMAIN, which isolate_dcom puts in the environment it inherits).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>

// extra: variables set for this start only (a test hook's, or another platform, for example).
inline std::unique_ptr<QProcess> start_quarnsim_in(
    const QString& folder, const QStringList& arguments,
    QProcess::ProcessChannelMode channels = QProcess::MergedChannels,
    const QProcessEnvironment& extra = QProcessEnvironment()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(extra);
    env.remove(QStringLiteral("CYCLONEDDS_URI"));
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + "/.config");
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + "/.local/share");
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + "/.cache");
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder);
    process->setProcessChannelMode(channels);
    process->start(QStringLiteral(QUARNSIM_PATH), arguments);
    return process;
}

// Sends the signal to the program alone: 0 when it was sent, -1 when the program is not running.
// A process that has not started or has ended has no id (0), and kill(0, ...) would signal the
// test's whole process group, the test runner included.
inline int signal_quarnsim(const QProcess& process, int signal_number) {
    const qint64 pid = process.processId();
    if (pid <= 0 || process.state() == QProcess::NotRunning) {
        return -1;
    }
    return ::kill(static_cast<pid_t>(pid), signal_number);
}
