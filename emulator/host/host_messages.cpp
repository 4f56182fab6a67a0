#include "host/host_messages.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "host/firmware_execution.h"
#include "host/host_globals.h"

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

void (*host_fatal_exit)(int code) = std::exit;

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
            host_fatal_exit(1);
        },
        Qt::QueuedConnection);
}
