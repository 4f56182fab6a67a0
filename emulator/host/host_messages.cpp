#include "host/host_messages.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "platform/debug_trace.h"

void host_message_box(const QString& text, const QString& caption, MessageIcon icon) {
    const QCoreApplication* app = QCoreApplication::instance();
    const bool gui_thread = app != nullptr && QThread::currentThread() == app->thread();
    const bool locked = g_firmware_execution != nullptr && g_firmware_execution->IsLockedByCurrentThread();
    if (gui_thread && !locked) {
        ui_services().MessageBox(nullptr, text, caption, icon, MessageButtons::Ok);
    } else {
        ui_post_message_box(text, caption, icon);
    }
}

void host_post_warning(const QString& origin, const QString& text) {
    const auto report = [origin, text] {
        Debug_Print(origin + QStringLiteral(" - ") + text);
        ui_services().MessageBox(nullptr, text, QString::fromLatin1(kHostCaption), MessageIcon::Warning,
                                 MessageButtons::Ok);
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        Debug_Print(origin + QStringLiteral(" - ") + text);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    QMetaObject::invokeMethod(app, report, Qt::QueuedConnection);
}

namespace {

// Ends the event loop with the code, so the program ends through its normal exit (the view is
// destroyed and the shared-buffer library closed); without an application, ends the process.
void end_program(int code) {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::exit(code);
    } else {
        std::exit(code);
    }
}

}  // namespace

void (*host_fatal_exit)(int code) = end_program;

void host_fatal_error(const char* text, const char* caption) {
    if (g_firmware_execution != nullptr) {
        g_firmware_execution->FatalStop();
    }
    const QString message = QString::fromLatin1(text != nullptr ? text : "");
    const QString title = QString::fromLatin1(caption != nullptr ? caption : "");
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
        host_fatal_exit(1);
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [message, title]() {
            ui_services().MessageBox(nullptr, message, title, MessageIcon::Error, MessageButtons::Ok);
            // No cycle runs any more; the worker still ticks and uses the shared buffers until it
            // has released them in its shutdown tick.
            if (g_firmware_execution != nullptr) {
                g_firmware_execution->StopWorker();
            }
            host_fatal_exit(1);
        },
        Qt::QueuedConnection);
}
