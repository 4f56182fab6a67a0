#include "host/host_messages.h"

#include <QCoreApplication>
#include <QThread>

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
