#include "app/quarnsim_app.h"

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "host/host_messages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>

#include "app/main_frame.h"
#include "app/quarnsim_view.h"
#include "host/host_globals.h"
#include "host/quarnsim_doc.h"
#include "panels/panel_base.h"
#include "platform/debug_trace.h"
#include "platform/end_progress.h"
#include "platform/file_read.h"
#include "platform/file_save.h"
#include "platform/folders.h"
#include "platform/language.h"
#include "platform/settings.h"
#include "platform/ui_services.h"

CQuarnSimApp::CQuarnSimApp() {
    profile_set_application_name(executable_stem());
    qApp->installEventFilter(this);
}

CQuarnSimApp::~CQuarnSimApp() {
    ExitInstance();
    settings_set_failure_reporter(nullptr);
    settings_set_aside_reporter(nullptr);
    qApp->removeEventFilter(this);
}

bool CQuarnSimApp::InitInstance(const QStringList& arguments, std::unique_ptr<FirmwareExecution> engine) {
    // The start reads every setting it needs and writes the missing ones; a new ini file is written
    // once, at the end of the start.
    const IniWriteBatch ini_batch;
    // The working folder is this emulator's alone: a second one there would write over the
    // first's firmware log.
    if (folder_lock_.Acquire(QFile::encodeName(QDir::currentPath()).toStdString(), "QuarnSim") ==
        FolderLock::Result::kInUse) {
        const QString program = QString::fromStdString(folder_lock_.program());
        const QString holder = QString::fromStdString(folder_lock_.holder());
        ui_services().MessageBox(
            nullptr,
            QStringLiteral("Another %1%2 is running in the working folder %3. Two emulators in one "
                           "folder would write over each other's firmware log (QUARNSIM.LOG), so this one "
                           "does not start here: start it from another folder.")
                .arg(program.isEmpty() ? QStringLiteral("QuarnSim") : program,
                     holder.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(holder),
                     QDir::toNativeSeparators(QDir::currentPath())),
            QString::fromLatin1(kHostCaption), MessageIcon::Warning, MessageButtons::Ok);
        exit_code_ = kExitFolderInUse;
        return false;
    }
    g_language.SetExecutablePath(executable_path());
    if (!g_language.SelectLanguage(kLangUserDefault)) {
        ui_services().MessageBox(
            nullptr,
            QStringLiteral(
                "The required language DLL could not be loaded. The languagewill therefore revert to "
                "English. Reinstalling the Emulators via the Quarn installation may resolve this "
                "problem."),
            QStringLiteral("Emulator"), MessageIcon::Information, MessageButtons::Ok);
    }
    // An end signal during the start stops it before its next step, which could read a file that
    // does not answer or show a box: the program ends as Exit would, with exit code 0.
    const auto end_asked = [] {
        if (!ui_end_requested()) {
            return false;
        }
        Debug_Print(QStringLiteral("CQuarnSimApp::InitInstance - the program is ending: the start stops."));
        return true;
    };
    if (end_asked()) {
        return false;
    }

    // The firmware's fatal stops end the program through the host's message box.
    host_hooks.fatal_error = host_fatal_error;
    host_open_file_install();
    // A settings file that cannot be written is reported with its path and the reason.
    settings_set_failure_reporter([](const QString& text) {
        host_message_box(text, QString::fromLatin1(kHostCaption), MessageIcon::Warning);
    });
    // One that could not be read is set aside; its message is shown once the start is over.
    settings_set_aside_reporter(
        [](const QString& text) { host_post_warning(QStringLiteral("CQuarnSimApp - settings"), text); });

    // The whole command line is the configuration base path, as typed: no option parsing.
    g_configuration_name = arguments.join(QLatin1Char(' '));

    const QString app_data = app_data_folder();
    if (app_data.isEmpty()) {
        return false;
    }
    const QString folder = QDir(app_data).filePath(QStringLiteral("Dorvan plc/Quarn Emulator"));
    QDir().mkpath(folder);
    g_ini_path = QDir(folder).filePath(executable_stem() + QStringLiteral(".ini"));

    doc_ = std::make_unique<CQuarnSimDoc>(g_configuration_name);
    g_configuration_path = doc_->configuration_path();
    g_configuration_file_name = doc_->configuration_file_name();
    g_the_doc = doc_.get();
    if (end_asked()) {
        return false;
    }
    frame_ = new CMainFrame;
    if (!frame_->OnCreate()) {
        return false;
    }
    view_ = new CQuarnSimView(frame_, std::move(engine));
    frame_->SetView(view_);
    if (!view_->OnInitialUpdate()) {
        exit_code_ = kExitLoadFailure;
        return false;
    }
    if (end_asked()) {
        return false;
    }
    frame_->UpdateCommandStates();
    frame_->ShowAsPlaced();
    return true;
}

int CQuarnSimApp::ExitInstance() {
    delete frame_;
    frame_ = nullptr;
    end_progress_step();
    g_bitmap_cache.clear();
    view_ = nullptr;
    g_the_doc = nullptr;
    doc_.reset();
    // Each settings file the end changed is written once, now.
    ending_writes_.reset();
    end_progress_step();
    // The worker has stopped: the firmware log's buffered lines go to the file.
    log_flush();
    end_progress_step();
    folder_lock_.Release();
    return exit_code_;
}

// Escape never closes or cancels a panel, nor reaches a control inside one (the handset window
// would pass it to the firmware). Menus, file dialogs, message boxes and the About box keep it, so
// the user can close them with it.
bool CQuarnSimApp::eventFilter(QObject* watched, QEvent* event) {
    // The end starts with the main window's close (Exit, the window's close button, an end signal).
    if (event->type() == QEvent::Close && watched == frame_ && frame_ != nullptr && !ending_writes_) {
        ending_writes_.emplace();
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        watched->isWidgetType() &&
        qobject_cast<CPanelBase*>(static_cast<QWidget*>(watched)->window()) != nullptr) {
        return true;
    }
    return QObject::eventFilter(watched, event);
}
