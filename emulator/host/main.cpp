// QuarnSim: the emulator. Its whole command line is the configuration base path (without the
// ".3SM" extension). Ends with -1 when the configuration fails to load.
#include <QApplication>

#include "host/exit_signals.h"
#include "host/main_frame.h"
#include "host/quarnsim_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    CQuarnSimApp app;
    // SIGTERM, SIGINT and SIGHUP end the program as "Exit" does: the main window closes (the
    // placements and the project are saved), the event loop ends, and ExitInstance stops the
    // worker (which releases the shared buffers), writes the logs out and ends the trace.
    bool ended = false;
    const ExitSignals exit_signals([&app, &ended](int) {
        ended = true;
        if (app.frame() != nullptr) {
            app.frame()->close();
        }
        QCoreApplication::quit();
    });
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
