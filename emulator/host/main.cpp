// QuarnSim: the emulator. Its whole command line is the configuration base path (without the
// ".3SM" extension). Ends with -1 when the configuration fails to load.
#include <QApplication>

#include "host/quarnsim_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    CQuarnSimApp app;
    if (!app.InitInstance(QApplication::arguments().mid(1))) {
        const int code = app.exit_code();
        app.ExitInstance();
        return code;
    }
    const int code = QApplication::exec();
    app.ExitInstance();
    return code;
}
