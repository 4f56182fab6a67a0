// The headless runner fwrun started by a test as a process of its own, in a working folder the test
// names, with its standard input from a file of the given keys (so that every key is there from
// the first cycle on: fwrun runs its cycles as fast as it can, and an input written into a pipe
// after the start could come after the last cycle on a busy machine) or a pipe left open with
// nothing written, its standard output to the test or to a file, and, when asked, started by the
// shell with some of its standard descriptors closed.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include "support/qt/qt_test_env.h"
#include "support/waits.h"

struct FwrunResult {
    bool finished = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

// How fwrun is started: FwrunStart().keys("N\n").output_to(path), for example.
struct FwrunStart {
    QByteArray input;              // the keys, as the file standard input reads
    bool keep_input_open = false;  // standard input a pipe that never sends instead
    QString output_file;           // standard output to this file instead of the test
    QString closed;                // the shell's redirections that close descriptors, e.g. "0<&-"

    FwrunStart& keys(const QByteArray& text) {
        input = text;
        return *this;
    }
    FwrunStart& input_left_open() {
        keep_input_open = true;
        return *this;
    }
    FwrunStart& output_to(const QString& path) {
        output_file = path;
        return *this;
    }
    FwrunStart& closing(const QString& redirections) {
        closed = redirections;
        return *this;
    }
};

// Starts fwrun; nullptr when it could not be started.
inline std::unique_ptr<QProcess> start_fwrun_in(const QString& folder, const QStringList& arguments,
                                                const FwrunStart& start = FwrunStart()) {
    QDir().mkpath(folder);
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(folder);
    if (!start.keep_input_open) {
        const QString input_file = folder + QStringLiteral("/input.txt");
        if (!qttest::write_file(input_file, start.input)) {
            return nullptr;
        }
        process->setStandardInputFile(input_file);
    }
    if (!start.output_file.isEmpty()) {
        process->setStandardOutputFile(start.output_file);
    }
    if (start.closed.isEmpty()) {
        process->start(QStringLiteral(FWRUN_PATH), arguments);
    } else {
        process->start(QStringLiteral("/bin/sh"),
                       QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + start.closed,
                                   QStringLiteral(FWRUN_PATH)} +
                           arguments);
    }
    if (!process->waitForStarted(testwait::kEventCeilingMs)) {
        return nullptr;
    }
    return process;
}

// Waits for the end of an fwrun started, and takes what it wrote.
inline FwrunResult fwrun_result(QProcess* process) {
    FwrunResult run;
    if (process == nullptr) {
        return run;
    }
    // An end the event loop has seen already is an end too.
    run.finished =
        process->state() == QProcess::NotRunning || process->waitForFinished(testwait::kEventCeilingMs * 2);
    run.exit_code = process->exitCode();
    run.out = process->readAllStandardOutput().toStdString();
    run.err = process->readAllStandardError().toStdString();
    return run;
}

inline FwrunResult run_fwrun_in(const QString& folder, const QStringList& arguments,
                                const FwrunStart& start = FwrunStart()) {
    return fwrun_result(start_fwrun_in(folder, arguments, start).get());
}

// The same in a working folder of its own under the test's home.
inline FwrunResult run_fwrun(const QStringList& arguments, const FwrunStart& start = FwrunStart()) {
    static int runs = 0;
    return run_fwrun_in(qttest::test_home() + QStringLiteral("/run%1").arg(++runs), arguments, start);
}

inline QStringList selftest_on(const char* example, long cycles) {
    return {QStringLiteral("--selftest"),
            QStringLiteral(MX620_EXAMPLES_DIR "/%1").arg(QString::fromLatin1(example)),
            QString::number(cycles)};
}
