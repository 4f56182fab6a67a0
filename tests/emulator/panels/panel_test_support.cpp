/*
 * Puts a junction's files in the working folder, runs the emulator on them inside the test process
 * and reads back what it wrote. The copies and the firmware log use relative names, so the working
 * folder must be right before a helper is called. The fixture's recorder is in place before the
 * application exists and outlasts it.
 */
#include "panel_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include "ConApp/Kernel/firmware_log.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "panels/stream_window.h"
#include "platform/folders.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace paneltest {

Recorder::Recorder() {
    lock_held = [] {
        // With no emulation running the pointer is null and the answer is false.
        return g_firmware_execution != nullptr && g_firmware_execution->IsLockedByCurrentThread();
    };
}

bool place_junction() {
    // QFile::copy never overwrites, so an existing J1.3SM gives false and the second copy is
    // skipped.
    return QFile::copy(QString::fromStdString(fwtest::example_config_path()), QStringLiteral("J1.3SM")) &&
           QFile::copy(QStringLiteral(QUARN_HOST_FIXTURES "/J1.3IN"), QStringLiteral("J1.3IN"));
}

bool place_example() {
    QString names = QStringLiteral(QUARN_EXAMPLE_DESCRIPTION);
    // Swaps the last four characters, so "a.txt" would give "a.3IN".
    names.replace(names.size() - 4, 4, QStringLiteral(".3IN"));
    return QFile::copy(QString::fromStdString(fwtest::example_config_path()), QStringLiteral("J1.3SM")) &&
           QFile::copy(names, QStringLiteral("J1.3IN"));
}

QStringList firmware_log_lines() {
    log_flush();  // the firmware buffers its lines
    // A final newline leaves an empty last entry.
    return QString::fromLatin1(qttest::read_file(QStringLiteral("QUARNSIM.LOG"))).split(QLatin1Char('\n'));
}

std::vector<CTrafficHead*> placed_heads(const CStreamWindow* window) {
    std::vector<CTrafficHead*> heads;
    for (int i = 0; i < window->head_count(); ++i) {
        if (!window->head(i)->IsFramed()) {
            heads.push_back(window->head(i));
        }
    }
    return heads;
}

QString trace_text() {
    return QString::fromLocal8Bit(
        qttest::read_file(QDir(documents_folder()).filePath(QStringLiteral("Emulator.dbg"))));
}

// Defined here because unique_ptr needs the complete CQuarnSimApp, which the header only
// forward-declares.
RunningExample::RunningExample() = default;
RunningExample::~RunningExample() = default;

void RunningExample::SetUp() {
    isolate_dcom(true);
    ui_services_install(&recorder_);
    ASSERT_TRUE(place_example());
}

void RunningExample::Start() {
    app_ = std::make_unique<CQuarnSimApp>();
    ASSERT_TRUE(app_->InitInstance({QStringLiteral("J1")}));
    view_ = app_->view();
    ASSERT_TRUE(qttest::wait_for([this] { return view_->refresh_count() >= 2; }));
}

void RunningExample::TearDown() {
    // Null when the case never called Start.
    if (app_ != nullptr) {
        app_->frame()->close();
        app_->ExitInstance();
        app_.reset();
    }
    // Comes last, so boxes shown during closing still reach the recorder.
    ui_services_install(nullptr);
}

// Valid only after Start has set view_.
FirmwareExecution& RunningExample::engine() {
    return view_->engine();
}

}  // namespace paneltest
