#include "host/host_messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "platform/debug_trace.h"
#include "platform/file_read.h"
#include "platform/file_save.h"

namespace {

// Read on the worker (its messages and fatal stop), set on the GUI thread.
std::atomic<HostEngineControl*> engine_control{nullptr};

}  // namespace

void host_set_engine_control(HostEngineControl* control) {
    engine_control.store(control);
}

void host_message_box(const QString& text, const QString& caption, MessageIcon icon) {
    const QCoreApplication* app = QCoreApplication::instance();
    const bool gui_thread = app != nullptr && QThread::currentThread() == app->thread();
    const HostEngineControl* control = engine_control.load();
    const bool locked = control != nullptr && control->IsFirmwareDataLockHeld();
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
        host_end_event_loops(code);
    } else {
        std::exit(code);
    }
}

std::atomic<bool> log_failure_reported{false};
std::atomic<bool> write_failure_reported{false};
thread_local QString read_failure;

// A firmware file that could not be opened or written: its path, the reason and what follows, in
// the trace and in a message box (posted when this is not the GUI thread or the lock is held).
void report_not_written(const char* origin, const char* name, int error_number, const QString& consequence) {
    const QString text = file_not_written_text(QDir::current().absoluteFilePath(QString::fromLocal8Bit(name)),
                                               QString::fromLocal8Bit(std::strerror(error_number))) +
                         consequence;
    Debug_Print(QString::fromLatin1(origin) + QStringLiteral(" - ") + text);
    host_message_box(text, QString::fromLatin1(kHostCaption), MessageIcon::Warning);
}

}  // namespace

void host_end_event_loops(int code) {
    static std::optional<int> first;
    if (!first.has_value()) {
        first = code;
    }
    QCoreApplication::exit(*first);
}

std::FILE* host_open_file(const char* name, const char* mode) {
    const bool reading = mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
    const QString path = QDir::current().absoluteFilePath(QString::fromLocal8Bit(name));
    if (reading) {
        // A file the firmware reads (the configuration) is read only when it is a regular file: a
        // FIFO or a device would hold or feed the loader without end. The loader's box reports it.
        read_failure.clear();
        FileReadStatus status = FileReadStatus::kRead;
        QString reason;
        std::FILE* file = fopen_regular_file(QString::fromLocal8Bit(name), &status, &reason);
        if (file == nullptr) {
            read_failure = file_not_read_text(path, reason);
            Debug_Print(QStringLiteral("host_open_file - ") + read_failure);
        }
        return file;
    }
    std::FILE* file = std::fopen(name, mode);
    if (file != nullptr) {
        return file;
    }
    const int error_number = errno;
    const bool log = std::strcmp(name, FIRMWARE_LOG_FILE) == 0;
    if (log && log_failure_reported.exchange(true)) {
        errno = error_number;
        return nullptr;  // the log retries at every line: said once
    }
    report_not_written(
        "host_open_file", name, error_number,
        log ? QStringLiteral(" The firmware's log lines are shown in the Log Viewer only.") : QString());
    errno = error_number;  // the caller's reason, whatever the report did
    return nullptr;
}

// A write to the firmware log failed (a full disk): said once a run; the firmware tries again with
// its next lines.
void host_file_write_failed(const char* name, int error_number) {
    if (write_failure_reported.exchange(true)) {
        return;
    }
    report_not_written("host_file_write_failed", name, error_number,
                       QStringLiteral(" The firmware's log lines that cannot be written are shown in the Log "
                                      "Viewer only."));
}

void host_open_file_install() {
    log_failure_reported = false;
    write_failure_reported = false;
    host_hooks.open_file = host_open_file;
    host_hooks.file_write_failed = host_file_write_failed;
}

QString host_take_read_failure() {
    QString text;
    text.swap(read_failure);
    return text;
}

void (*host_fatal_exit)(int code) = end_program;

void host_fatal_error(const char* text, const char* caption) {
    if (HostEngineControl* control = engine_control.load(); control != nullptr) {
        control->FatalStop();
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
            if (HostEngineControl* control = engine_control.load(); control != nullptr) {
                control->StopEngine();
            }
            host_fatal_exit(1);
        },
        Qt::QueuedConnection);
}
