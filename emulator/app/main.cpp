// QuarnSim: the emulator. Its whole command line is the configuration base path (without the
// ".3SM" extension). Ends with -1 when the configuration fails to load.
#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "ConApp/Kernel/firmware_log.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "host/exit_signals.h"
#include "host/host_messages.h"
#include "platform/debug_trace.h"
#include "platform/end_progress.h"

namespace {

constexpr char kUsage[] =
    "Usage: QuarnSim BASE\n"
    "Starts the emulator on the configuration BASE.3SM with its I/O names BASE.3IN; the whole\n"
    "command line, blanks included, is BASE. The firmware log QUARNSIM.LOG, the emulation logs and\n"
    "the project file go to the working folder. QuarnSim -h or --help shows this text.\n";

QString signal_name(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation)
                                   : QStringLiteral("signal %1").arg(signal);
}

// The end when the orderly one cannot be had (on the watcher thread): the orderly end has made no
// step for the grace time (the GUI thread is held by a read or a wait that does not return), or a
// second signal asks for it. The firmware log's lines
// go to the file (the log may be flushed from any thread); what else was not yet saved is lost,
// but every file the program saves is replaced only once its new contents are whole.
[[noreturn]] void end_at_once(int signal, bool second_signal) {
    const QString name = signal_name(signal);
    const QString text =
        second_signal
            ? QStringLiteral(
                  "QuarnSim: %1 again: the program ends at once, without finishing its orderly end.")
                  .arg(name)
            : QStringLiteral(
                  "QuarnSim: %1: the program's end made no step for %2 s (it is held by a read or "
                  "a wait that does not return): it ends at once.")
                  .arg(name)
                  .arg(ExitSignals::kGrace.count() / 1000);
    Debug_Print(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    log_flush();
    ::_exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the toolkit, which needs a display: the usage is for a terminal.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return CQuarnSimApp::kExitLoadFailure;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    CQuarnSimApp app;
    // SIGTERM, SIGINT and SIGHUP end the program as "Exit" does, without a box: the main window
    // closes (the placements and the project are saved), every event loop ends (a shown box's
    // too), and ExitInstance stops the worker (which releases the shared buffers), writes the logs
    // out and ends the trace. A signal during the start stops the start. A main window not shown
    // yet belongs to a start that has not finished: it saves nothing.
    bool ended = false;
    const ExitSignals exit_signals(
        [&app, &ended](int signal) {
            end_progress_step();
            ended = true;
            Debug_Print(QStringLiteral("main - %1: the program ends as Exit does.").arg(signal_name(signal)));
            if (app.frame() != nullptr && app.frame()->isVisible()) {
                app.frame()->close();
            }
            host_end_event_loops(0);
        },
        end_at_once);
    if (!app.InitInstance(QApplication::arguments().mid(1))) {
        const int code = app.exit_code();
        app.ExitInstance();
        return code;
    }
    // A signal served while the start showed a message has ended the run already.
    const int code = ended ? 0 : QApplication::exec();
    app.ExitInstance();
    return code;
}
