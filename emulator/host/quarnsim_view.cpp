/*
 * Builds and runs the emulator's main view: it owns the engine, the I/O line model, the logging
 * and the panels, and links them through global pointers. OnInitialUpdate creates the panels,
 * loads the configuration and starts a single-shot timer, and each timeout runs DoProcessing. The
 * first of those passes fills the line records and panel tables, then starts the engine. Each pass
 * that gets the firmware-data lock copies firmware state into the phase pictures, the line model
 * and the panels, in that order where one reads the other. The remaining methods place, show and
 * move windows, set the title and load a handset script.
 */
#include "host/quarnsim_view.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "host/emulation_links_dialog.h"
#include "host/emulation_logging.h"
#include "host/host_globals.h"
#include "host/host_messages.h"
#include "host/quarnsim_doc.h"
#include "host/quarnsim_io_data.h"
#include "panels/eng_monitor.h"
#include "panels/handset.h"
#include "panels/integral_otu.h"
#include "panels/io_list.h"
#include "panels/io_pane.h"
#include "panels/log_viewer.h"
#include "panels/manual_panel.h"
#include "panels/monitor_window.h"
#include "panels/otu_list.h"
#include "panels/serial_mova.h"
#include "panels/status_window.h"
#include "panels/stop_watch.h"
#include "panels/stream_window.h"
#include "panels/timeline.h"
#include "platform/debug_trace.h"
#include "platform/settings.h"
#include "platform/string_table.h"
#include "platform/ui_services.h"

namespace {

// Numbers of entries in the string table, passed to LoadResourceString, except kFactabFailureByte,
// which is an index into FACTAB.
constexpr int kStringExecution = 23;
constexpr int kStringUnknownControl = 24;
constexpr int kStringLoadFailed = 139;
constexpr int kStringRampMismatch = 33002;
constexpr int kFactabFailureByte = 22;
constexpr int kStringTextFiles = 142;
constexpr int kStringAllFiles = 143;
constexpr int kStringScriptRunning = 61460;
constexpr int kStringScriptTitle = 61461;
constexpr int kStringScriptError = 61462;

using V = CQuarnSimView;
// The compiler's check on the switch in OnInitialUpdate does not cover these three order tables. A
// panel missing from one of them is created but not restored, saved or shown by the loop that
// walks that table.
const V::Panel kRestoreOrder[] = {V::kManualPanel,    V::kHandset,    V::kMonitor,     V::kIoPanel,
                                  V::kIoList,         V::kOtuList,    V::kIntegralOtu, V::kStatus,
                                  V::kStopWatch,      V::kEngMonitor, V::kSerialMova,  V::kTimeline,
                                  V::kEmulationLinks, V::kLogViewer};
// Differs from the restore order only in that the integral OTU comes before the OTU list.
const V::Panel kSaveOrder[] = {V::kManualPanel,    V::kHandset,     V::kMonitor,    V::kIoPanel,
                               V::kIoList,         V::kIntegralOtu, V::kOtuList,    V::kStatus,
                               V::kStopWatch,      V::kEngMonitor,  V::kSerialMova, V::kTimeline,
                               V::kEmulationLinks, V::kLogViewer};
// Panels are shown one after another in this order, so a later entry is shown after the earlier
// ones.
const V::Panel kShowOrder[] = {V::kHandset,        V::kIoPanel,    V::kManualPanel, V::kIntegralOtu,
                               V::kMonitor,        V::kEngMonitor, V::kStatus,      V::kStopWatch,
                               V::kIoList,         V::kSerialMova, V::kOtuList,     V::kTimeline,
                               V::kEmulationLinks, V::kLogViewer};

}  // namespace

// A null engine or library is replaced by the default one, so a caller can pass in its own. The
// global pointers are set here because the panels are created later, in OnInitialUpdate, and must
// find them ready.
CQuarnSimView::CQuarnSimView(QWidget* parent, std::unique_ptr<FirmwareExecution> engine,
                             std::unique_ptr<dvdcom::EmulateDcom> library)
    : QWidget(parent), library_(std::move(library)) {
    setObjectName(QStringLiteral("QuarnSimView"));
    // The level is read before the trace file is opened with it; the destructor writes the same
    // value back to the settings.
    trace_level_ = Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 0);
    Debug_Initialise(QStringLiteral("Emulator.dbg"), trace_level_);
    engine_ = engine != nullptr ? std::move(engine) : std::make_unique<FirmwareExecution>();
    g_the_view = this;
    g_firmware_execution = engine_.get();
    io_data_ = std::make_unique<CQuarnSimIOData>();
    g_io_data = io_data_.get();
    logging_ = std::make_unique<EmulationLogging>();
    g_emulation_logging = logging_.get();
    if (library_ == nullptr) {
        library_ = std::make_unique<dvdcom::DvEmulateDcom>();
    }
    library_->CoInit();
    // Single shot, so that OnTimer alone decides when the next refresh is due.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CQuarnSimView::OnTimer);
}

// Teardown order matters: first the timer, so that no refresh meets half-removed objects, then the
// stream windows, then the worker, and only afterwards the objects the worker may use. The panels
// are not deleted in this body, only the global pointers to them are cleared.
CQuarnSimView::~CQuarnSimView() {
    timer_.stop();
    for (CStreamWindow*& window : stream_windows_) {
        delete window;
        window = nullptr;
    }
    // The worker must have stopped before the line model and the logging are released, because the
    // model's counters are ticked on the worker after every firmware cycle.
    engine_->StopWorker();
    g_handset_window = nullptr;
    log_viewer_attach(nullptr);
    g_stop_watch = nullptr;
    g_timeline_window = nullptr;
    // Pending log rows have to reach the file while the logging object still exists; it is
    // released a few lines below.
    logging_->FlushLogToFile();
    g_io_data = nullptr;
    io_data_.reset();
    g_emulation_logging = nullptr;
    logging_.reset();
    // Pairs with the CoInit call in the constructor.
    library_->CoUninit();
    Debug_Terminate();
    Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), trace_level_);
    g_firmware_execution = nullptr;
    g_the_view = nullptr;
}

// Returns false only when the configuration fails to load. By then the panels exist, but there are
// no stream windows and the timer has not been started. The other two problems found here are
// reported in a message box and start-up goes on.
bool CQuarnSimView::OnInitialUpdate() {
    // Every panel has its case: the compiler names one left out.
    for (int i = 0; i < kPanelCount; ++i) {
        // Every real case leaves through continue; the break serves only the count value, which
        // the loop never reaches.
        switch (static_cast<Panel>(i)) {
            case kEmulationLinks:
                panels_[i] = new CEmulationLinks(this, engine_.get(), *library_);
                continue;
            case kIoPanel:
                panels_[i] = io_pane_ = new CIoPane(this, io_data_.get());
                continue;
            case kIoList:
                panels_[i] = io_list_ = new CIOList(this, io_data_.get(), this);
                continue;
            case kMonitor:
                panels_[i] = monitor_ = new CStatus(this);
                continue;
            case kStatus:
                panels_[i] = status_hb_ = new CStatusHB(this);
                continue;
            case kStopWatch:
                panels_[i] = stop_watch_ = new CStopWatch(this);
                g_stop_watch = stop_watch_;
                continue;
            case kHandset:
                panels_[i] = handset_ = new CHandset(this);
                g_handset_window = handset_;
                continue;
            case kManualPanel:
                panels_[i] = manual_panel_ = new CManPanel(this);
                continue;
            case kIntegralOtu:
                panels_[i] = integral_otu_ = new CIntegralOTU(this);
                continue;
            case kOtuList:
                panels_[i] = otu_list_ = new CIntOTUList(this, this);
                continue;
            case kSerialMova:
                panels_[i] = serial_mova_ = new CSerialMova(this);
                continue;
            case kEngMonitor:
                panels_[i] = eng_monitor_ = new CPhaseMonitor(this);
                continue;
            case kTimeline:
                panels_[i] = timeline_ = new CTimeline(this, trace_level_);
                g_timeline_window = timeline_;
                continue;
            case kLogViewer:
                panels_[i] = log_viewer_ = new CLogViewerDialog(this);
                log_viewer_attach(log_viewer_);
                continue;
            case kPanelCount:
                break;
        }
    }
    // The result is kept in a local so that the lock is already released when the message box
    // waits for the user.
    engine_->Lock();
    const bool ram_list_matches = app_ram_clear();
    engine_->Unlock();
    if (!ram_list_matches) {
        host_message_box(LoadResourceString(kStringRampMismatch), QString::fromLatin1(kHostCaption),
                         MessageIcon::None);
        // Not built yet: the reset-list generator.
    }

    // A configuration that failed to load is never run: the program ends before the worker starts.
    if (!engine_->LoadConfiguration(g_configuration_path)) {
        return false;
    }
    engine_->InitialExecutionandTimeSetup();

    engine_->Lock();
    // Both conditions must hold: a non-zero REQFAL with a non-zero byte in FACTAB gives no
    // message.
    const bool failed = REQFAL != 0 && FACTAB[kFactabFailureByte] == 0;
    engine_->Unlock();
    if (failed) {
        // The string holds a %s placeholder, which is replaced by the configuration path.
        host_message_box(
            LoadResourceString(kStringLoadFailed).replace(QStringLiteral("%s"), g_configuration_path),
            QString::fromLatin1(kHostCaption), MessageIcon::None);
    }

    // The steps from here on need the loaded configuration. The phase data must be built before
    // CreateStreamWindows, which reads its slots to decide which window gets which head.
    eng_monitor_->Setup();
    engine_->Lock();
    phase_data_.Build();
    // Gives the first refresh a lamp supply state to draw with; every later one uses the state
    // saved by the refresh before it.
    lamp_supply_state_ = lamp_supply_on();
    engine_->Unlock();
    CreateStreamWindows();
    RestoreWindowPlacements();
    timer_.start(kRefreshMs);
    if (g_the_doc != nullptr) {
        g_the_doc->SetTitle(g_configuration_file_name);
    }
    return true;
}

// The timer is started again only after the processing ends, so refreshes never queue up. The time
// between two starts is therefore kRefreshMs plus the time the pass took.
void CQuarnSimView::OnTimer() {
    DoProcessing();
    timer_.start(kRefreshMs);
}

void CQuarnSimView::DoProcessing() {
    const bool first = first_refresh_;
    if (first_refresh_) {
        Debug_Print(QStringLiteral("CQuarnSimView::DoProcessing - First Time."));
        // One-time preparation, done before this thread takes the lock below: BuildLines takes the
        // firmware-data lock itself.
        integral_otu_->BuildBitControlIds();
        integral_otu_->EnableBitControls();
        io_data_->BuildLines();
        otu_list_->FillLists();
        serial_mova_->InitControlTables();
        timeline_->DisplaySetup();
        LoadProjectFile();
        for (CStreamWindow* window : stream_windows_) {
            if (window != nullptr) {
                window->ShowAdditionalInfo(additional_info_);
            }
        }
        // Comes after the preparation because the engine takes a copy of the line name lists at
        // start-up, which depends on the line records being built.
        engine_->Startup(g_configuration_file_name);
        first_refresh_ = false;
    }
    // The GUI thread does not wait for the worker. When the lock is busy the whole pass is
    // dropped, including the timeline and the log rows, and the windows keep their old contents
    // until the next timeout.
    if (!engine_->TryLock()) {
        Debug_Print(
            QStringLiteral("CQuarnSimView::DoProcessing - Unable to get safe access to Firmware Data, "
                           "display not updated."));
        return;
    }
    ++refresh_count_;
    // The phase pictures are updated first, since the heads drawn next show them.
    phase_data_.ApplyAll(lamp_supply_state_);
    for (CStreamWindow* window : stream_windows_) {
        if (window != nullptr) {
            window->UpdateHeads();
        }
    }
    manual_panel_->ProcessCycle();
    // Exchanges the line states with the firmware before the I/O pane and the I/O list are drawn,
    // so both show the states of this pass.
    io_data_->RefreshFromFirmware();
    if (first) {
        io_pane_->InitDisplay();
    } else {
        io_pane_->UpdateDisplay();
    }
    io_list_->Update();
    integral_otu_->UpdateBits();
    otu_list_->Update();
    status_hb_->UpdateDisplay();
    // The lamp supply as the status window saw it, for the next refresh's phase pictures.
    lamp_supply_state_ = lamp_supply_on();
    eng_monitor_->UpdateDisplay();
    if (status_hb_->IsRestartRequested()) {
        // The request is passed on once and then cleared, otherwise each later refresh would ask
        // for another restart.
        engine_->RequestRestart();
        // Not built yet: the handset's connection state is reset here.
        status_hb_->ClearRestartRequest();
    }
    handset_->ProcessOutputAndScript();
    monitor_->UpdateDisplay();
    stop_watch_->UpdateDisplay(0);
    // The serial MOVA windows every second refresh (400 ms), starting with the second.
    if (++serial_mova_refreshes_ % 2 == 0) {
        serial_mova_->UpdateDisplay(true);
    }
    UpdateTitle();
    // The timeline update and the writing of log rows run after the release, so the worker is not
    // held up by them.
    engine_->Unlock();
    timeline_->Update();
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->WritePendingRows();
    }
}

// Target 0 sets the bit's ordinary check and target 1 its "always" check; any non-zero value
// counts as set.
void CQuarnSimView::SetBitFromPanel(int target, int bit, int value) {
    if (target == 0) {
        integral_otu_->SetBitCheck(bit, value != 0);
    } else if (target == 1) {
        integral_otu_->SetBitCheckAlways(bit, value != 0);
    }
    // Not built yet: the serial MOVA windows take the control bit of every other target.
}

// For a configuration named A with speed S and control C the title is A, a space, the execution
// text and then ": (S/C)". The document gets it as it stands; the top-level window gets it with
// the program name added. DoProcessing calls this with the firmware-data lock held.
void CQuarnSimView::UpdateTitle() {
    QString title;
    if (engine_ != nullptr) {
        const FirmwareExecution::tag_StatusText texts = engine_->GetStatusText();
        title = g_configuration_file_name + QLatin1Char(' ') + LoadResourceString(kStringExecution) +
                QStringLiteral(": (") + texts.execution_speed + QLatin1Char('/') + texts.execution_control +
                QLatin1Char(')');
    } else {
        title = g_configuration_file_name + LoadResourceString(kStringUnknownControl);
    }
    if (g_the_doc != nullptr) {
        g_the_doc->SetTitle(title);
    }
    window()->setWindowTitle(title + QStringLiteral(" - QuarnSim"));
}

// Each placement is restored under the panel's caption followed by the configuration name; without
// a document the suffix ends after the dash.
void CQuarnSimView::RestoreWindowPlacements() {
    const QString suffix =
        g_the_doc != nullptr ? QStringLiteral(" - ") + g_configuration_file_name : QStringLiteral(" - ");
    for (Panel p : kRestoreOrder) {
        if (panels_[p] != nullptr) {
            panels_[p]->RestorePlacement(panels_[p]->caption() + suffix);
        }
    }
}

void CQuarnSimView::SaveWindowPlacements() {
    for (Panel p : kSaveOrder) {
        if (panels_[p] != nullptr) {
            panels_[p]->SavePlacement();
        }
    }
}

// With keep false the known-placement mark of each visible panel is cleared; with keep true it
// stays as it was. Panels whose visible flag is off are left untouched, mark included.
void CQuarnSimView::ShowVisiblePanels(bool keep) {
    for (Panel p : kShowOrder) {
        CPanelBase* panel = panels_[p];
        if (panel == nullptr || !panel->is_visible_flag()) {
            continue;
        }
        panel->set_placement_known(keep && panel->placement_known());
        panel->show();
        panel->RestorePlacement(QString());
    }
}

// Moves hidden panels too, but not the stream windows. The result tells whether there was a panel
// to move, so it is true even for a shift of 0, 0.
bool CQuarnSimView::MoveChildWindows(int dx, int dy) {
    bool moved = false;
    for (CPanelBase* panel : panels_) {
        if (panel != nullptr) {
            panel->move(panel->pos() + QPoint(dx, dy));
            moved = true;
        }
    }
    ShowVisiblePanels(true);
    return moved;
}

void CQuarnSimView::SaveProjectFile() {
    // Not built yet: the project file (".3PJ").
}

void CQuarnSimView::LoadProjectFile() {
    // Not built yet: the project file (".3PJ").
}

// Null for a slot out of range, and possibly for one within it that holds no phase, so callers
// must check the result.
CPhaseData* CQuarnSimView::GetPhaseData(int slot) const {
    if (slot < 0 || slot >= CPhaseDataArray::kSlots) {
        return nullptr;
    }
    return phase_data_.GetAt(slot);
}

// Null for an index out of range or a window not created yet, which lets ToggleStreamWindow take
// any index.
CStreamWindow* CQuarnSimView::stream_window(int i) const {
    return i >= 0 && i < kStreamWindows ? stream_windows_[i] : nullptr;
}

// Creates all windows, gives each phase's head to one of them, then shows and arranges them. It
// needs phase_data_ to be built, and must be called without the lock held by the caller, as it
// takes the lock itself.
void CQuarnSimView::CreateStreamWindows() {
    for (int i = 0; i < kStreamWindows; ++i) {
        stream_windows_[i] = new CStreamWindow(i, this);
        connect(stream_windows_[i], &CStreamWindow::VisibilityChanged, this,
                &CQuarnSimView::StreamWindowsChanged);
    }
    engine_->Lock();
    for (int slot = 0; slot < CPhaseDataArray::kSlots; ++slot) {
        const CPhaseData* entry = phase_data_.GetAt(slot);
        if (entry == nullptr) {
            continue;
        }
        int window = -1;
        // Sign groups go to the signs window whatever the stream masks say.
        if (entry->GetType() == CPhaseData::kTypeSignGroup) {
            window = CStreamWindow::kSignsWindow;
        } else {
            for (int stream = 0; stream < CStreamWindow::kSignsWindow; ++stream) {
                // Bit n of a stream's mask stands for slot n: slot 5 is tested with 0x20. The
                // search stops at the first match, so a phase set in streams 1 and 2 gets its head
                // in window 1 only.
                if ((FAZGRP[stream] & (1u << slot)) != 0) {
                    window = stream;
                    break;
                }
            }
        }
        if (window < 0) {
            continue;  // a phase of no stream has no head
        }
        // Arrows attached to a parent phase are drawn by the parent's head.
        if (entry->GetType() != CPhaseData::kTypeLeftArrow &&
            entry->GetType() != CPhaseData::kTypeRightArrow) {
            stream_windows_[window]->AddHead(slot);
        }
    }
    engine_->Unlock();
    for (CStreamWindow* window : stream_windows_) {
        window->ToggleVisible();
    }
    Tidy();
}

// Lays the stream windows side by side from the left edge: if the first two calls return 200 and
// 150, the windows start at 0, 200 and 350. Passing false then clears the known-placement marks of
// the visible panels.
void CQuarnSimView::Tidy() {
    int left = 0;
    for (CStreamWindow* window : stream_windows_) {
        if (window != nullptr) {
            left += window->ArrangeAt(0, left);
        }
    }
    ShowVisiblePanels(false);
}

void CQuarnSimView::ToggleStreamWindow(int i) {
    if (CStreamWindow* window = stream_window(i)) {
        window->ToggleVisible();
    }
}

// Windows created later do not get the setting from here; the first refresh hands the current
// value to all of them.
void CQuarnSimView::OnToggleAdditionalInfo() {
    additional_info_ = !additional_info_;
    for (CStreamWindow* window : stream_windows_) {
        if (window != nullptr) {
            window->ShowAdditionalInfo(additional_info_);
        }
    }
    emit StreamWindowsChanged();
}

void CQuarnSimView::OnHandsetScript() {
    if (handset_ == nullptr) {
        return;
    }
    // A running script is not replaced: the user is told, and no file is asked for.
    if (handset_->IsScriptRunning()) {
        ui_services().MessageBox(this, LoadResourceString(kStringScriptRunning),
                                 QString::fromLatin1(kHostCaption), MessageIcon::Warning, MessageButtons::Ok);
        return;
    }
    const QString filter = LoadResourceString(kStringTextFiles) + QStringLiteral(" (*.txt);;") +
                           LoadResourceString(kStringAllFiles) + QStringLiteral(" (*.*)");
    const QString folder = registry_data_path();
    // Asks again after each file the handset refuses; the loop ends when a file is accepted or the
    // user cancels, which gives an empty path.
    for (;;) {
        const QString path =
            ui_services().GetOpenFileName(this, LoadResourceString(kStringScriptTitle), folder, filter);
        if (path.isEmpty()) {
            return;
        }
        if (handset_->SetScriptFile(path, true)) {
            // The flag is set along with show() because ShowVisiblePanels goes by the flag when it
            // shows the panels again.
            handset_->set_visible_flag(true);
            handset_->show();
            return;
        }
        ui_services().MessageBox(this, LoadResourceString(kStringScriptError),
                                 QString::fromLatin1(kHostCaption), MessageIcon::Error, MessageButtons::Ok);
    }
}
