/*
 * Runs the emulator's main view: it owns the engine, the I/O model, the emulation log, the panels
 * and the stream windows, and keeps them in step with the firmware. The constructor builds the
 * engine side, then OnInitialUpdate makes the panels, loads the configuration and starts the
 * refresh timer. The first refresh reads the project file and only then starts the run. Later
 * refreshes try to take the firmware data lock, bring the shared models up to date and let the
 * panels draw from them. Global pointers such as g_io_data lead to objects the view owns, so the
 * destructor stops the worker first, then clears them.
 */
#include "app/quarnsim_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "host/dib_image.h"
#include "host/emulation_logging.h"
#include "host/host_globals.h"
#include "host/host_messages.h"
#include "host/project_file.h"
#include "host/quarnsim_doc.h"
#include "host/quarnsim_io_data.h"
#include "host/reset_list.h"
#include "panels/diag_port_window.h"
#include "panels/emulation_links_dialog.h"
#include "panels/eng_monitor.h"
#include "panels/handset.h"
#include "panels/head_bitmaps.h"
#include "panels/integral_otu.h"
#include "panels/io_dialog.h"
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
#include "platform/end_progress.h"
#include "platform/file_read.h"
#include "platform/file_save.h"
#include "platform/settings.h"
#include "platform/string_table.h"
#include "platform/ui_services.h"

namespace {

// Numbers handed to LoadResourceString. In the texts for a failed load, a failed save and an
// unread project the code here replaces a %s; the other texts are used as they come.
constexpr int kStringExecution = 23;
constexpr int kStringUnknownControl = 24;
constexpr int kStringLoadFailed = 139;
constexpr int kStringRampMismatch = 33002;
// Index of the FACTAB entry that OnInitialUpdate tests together with REQFAL before it shows the
// load-failed box.
constexpr int kFactabFailureByte = 22;
constexpr int kStringTextFiles = 142;
constexpr int kStringScriptTitle = 61461;
constexpr int kStringScriptError = 61462;
constexpr int kStringRampTitle = 33000;
constexpr int kStringSaveFailed = 61451;
constexpr int kStringLoadProjectFailed = 61459;
// The firmware's RAM declarations are a header of some hundred kilobytes.
constexpr qint64 kRampFileMaxBytes = 16 << 20;

// The orders in which the panels' placements are restored and saved and the visible panels are
// shown: each panel's places in them are in its row of the panel list.
constexpr auto kRestoreOrder = panel_table::order<&panel_table::Row::restore_place>();
constexpr auto kSaveOrder = panel_table::order<&panel_table::Row::save_place>();
constexpr auto kShowOrder = panel_table::order<&panel_table::Row::show_place>();

}  // namespace

// Both parameters may be null, which gives the standard engine and the standard library. The steps
// depend on each other: the trace opens before anything prints to it, and the engine exists before
// the I/O model takes its pointer. The document must already be in g_the_doc, because the I/O
// model and the input names are made from it. Nothing runs yet: the worker is started by the first
// refresh.
CQuarnSimView::CQuarnSimView(QWidget* parent, std::unique_ptr<FirmwareExecution> engine,
                             std::unique_ptr<dvdcom::EmulateDcom> library)
    : QWidget(parent), library_(std::move(library)) {
    setObjectName(QStringLiteral("QuarnSimView"));
    // The level read here is kept for the view's life, handed to the timeline, and written back to
    // the profile by the destructor.
    trace_level_ = Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 0);
    Debug_Initialise(QStringLiteral("Emulator.dbg"), trace_level_);
    engine_ = engine != nullptr ? std::move(engine) : std::make_unique<FirmwareExecution>();
    // LoadBitmapSet skips a number whose cache entry is filled, so entries left by an earlier view
    // would keep their files from being read for this one.
    g_bitmap_cache.clear();
    head_bitmaps::reset();
    // A borrowed pointer: engine_ stays the owner, and the destructor sets the global back to
    // null.
    g_firmware_execution = engine_.get();
    host_set_engine_control(this);
    io_data_ = std::make_unique<CQuarnSimIOData>(engine_.get(), g_the_doc);
    g_io_data = io_data_.get();
    logging_ = std::make_unique<EmulationLogging>();
    // The position in this list is the I/O item number, so a name must be pushed for each item, in
    // order, or the later ones would shift.
    std::vector<QString> item_names;
    item_names.reserve(CQuarnSimIOData::kLineCount);
    for (int item = 0; item < CQuarnSimIOData::kLineCount; ++item) {
        item_names.push_back(GetInputName(g_the_doc, item));
    }
    logging_->SetInputNames(std::move(item_names));
    g_emulation_logging = logging_.get();
    // Observers are registered as plain pointers. They must be taken out again before io_data_ and
    // logging_ are destroyed, which the destructor does once the worker has stopped.
    engine_->SetCycleObserver(CyclePlace::kIoCounters, io_data_.get());
    engine_->SetCycleObserver(CyclePlace::kEmulationLog, logging_.get());
    if (library_ == nullptr) {
        library_ = std::make_unique<dvdcom::DvEmulateDcom>();
    }
    // The DDS library's own lines go to the debug trace, not to standard error.
    dvdcom::SetLogSink(
        [](const std::string& line) { Debug_Print(QStringLiteral("DDS: ") + QString::fromStdString(line)); });
    // Comes after the log sink is set, so that lines the library logs while it initialises reach
    // the trace too. The destructor calls the matching CoUninit.
    library_->CoInit();
    // The picture in move mode follows the mouse over the backdrop.
    setMouseTracking(true);
    // One shot at a time: OnTimer starts the timer again after the refresh has returned, so a slow
    // refresh delays the next one instead of having it fall due at once.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CQuarnSimView::OnTimer);
}

// The order is the point here. No refresh may come while things go away, the worker must stand
// still before its observers are unhooked, and the observers must be unhooked before the objects
// behind them are destroyed. The trace closes late because the steps before it may still print to
// it.
CQuarnSimView::~CQuarnSimView() {
    timer_.stop();
    // Deleted here and not left to the QWidget destructor, which runs only after the view's own
    // members are gone. Setting the slot to null makes stream_window() return null for a window
    // already deleted.
    for (CStreamWindow*& window : stream_windows_) {
        delete window;
        window = nullptr;
    }
    engine_->StopWorker();
    // Runs over all places up to kCount, so a place added to the enumeration is cleared without a
    // change here.
    for (int place = 0; place < static_cast<int>(CyclePlace::kCount); ++place) {
        engine_->SetCycleObserver(static_cast<CyclePlace>(place), nullptr);
    }
    end_progress_step();
    log_viewer_attach(nullptr);
    // After StopWorker, so the rows of the last cycles are in the log when it is flushed, and
    // before logging_ is released.
    logging_->FlushLogToFile();
    // The global goes to null before the object is destroyed, so it does not point to freed memory
    // at any moment. The log below is treated the same way.
    g_io_data = nullptr;
    io_data_.reset();
    g_emulation_logging = nullptr;
    logging_.reset();
    // Must come before Debug_Terminate: the library's log sink prints to the trace.
    library_->CoUninit();
    Debug_Terminate();
    Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), trace_level_);
    // engine_ itself is destroyed after this body, together with the other members. From here on
    // the globals no longer lead to it.
    host_set_engine_control(nullptr);
    g_firmware_execution = nullptr;
}

// Answers for the calling thread only: a lock held by another thread gives false.
bool CQuarnSimView::IsFirmwareDataLockHeld() const {
    return engine_->IsLockedByCurrentThread();
}

void CQuarnSimView::FatalStop() {
    engine_->FatalStop();
}

void CQuarnSimView::StopEngine() {
    engine_->StopWorker();
}

// Returns false only when the configuration cannot be loaded. A RAM list that does not match and a
// failure flagged by the firmware are both reported to the user, and the start goes on. The panels
// come first because later steps use them; the stream windows come last because their heads need
// the phase data of the loaded configuration.
bool CQuarnSimView::OnInitialUpdate() {
    // Every panel has its case: the compiler names one left out.
    for (int i = 0; i < kPanelCount; ++i) {
        // Apart from the links dialog, each panel is kept twice: in panels_ for the loops that
        // place, show and move panels alike, and in a pointer of its own type for the refresh and
        // the commands.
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
                // The engine gets a pointer to a part of the panel. It is hooked up here, before
                // the worker is started, and unhooked by the destructor.
                engine_->SetCycleObserver(CyclePlace::kStopWatch, stop_watch_->cycle_count());
                continue;
            case kHandset:
                panels_[i] = handset_ = new CHandset(this);
                engine_->SetCycleObserver(CyclePlace::kHandsetOutput, handset_->exchange());
                continue;
            case kManualPanel:
                panels_[i] = manual_panel_ = new CManPanel(this);
                continue;
            case kIntegralOtu:
                panels_[i] = integral_otu_ = new CIntegralOTU(this);
                continue;
            case kOtuList:
                panels_[i] = otu_list_ = new CIntOTUList(this);
                continue;
            case kSerialMova:
                panels_[i] = serial_mova_ = new CSerialMova(this);
                continue;
            case kEngMonitor:
                panels_[i] = eng_monitor_ = new CPhaseMonitor(this);
                continue;
            case kTimeline:
                panels_[i] = timeline_ = new CTimeline(this, trace_level_);
                engine_->SetCycleObserver(CyclePlace::kTimeline, timeline_->recorder());
                continue;
            case kDiagPort:
                panels_[i] = diag_port_ = new CDiagPortWindow(this);
                engine_->SetCycleObserver(CyclePlace::kDiagPortOutput, diag_port_->exchange());
                continue;
            case kLogViewer:
                panels_[i] = log_viewer_ = new CLogViewerDialog(this);
                // The worker's lines are shown by the refresh: they do not wake the GUI thread themselves.
                log_viewer_attach(log_viewer_, true);
                continue;
            case kPanelCount:
                break;
        }
    }
    for (CPanelBase* panel : panels_) {
        // There is no null check because the switch above has filled the whole array. A case that
        // did not store its panel would crash here.
        panel->set_panel_host(this);
        connect(panel, &CPanelBase::VisibilityChanged, this, &CQuarnSimView::PanelVisibilityChanged);
    }
    bool ram_list_matches = false;
    {
        const FirmwareDataLock lock(engine_.get());
        // The result is carried out of the lock's scope, so the message box and the file dialog
        // below can wait for the user without holding the firmware data.
        ram_list_matches = app_ram_clear();
    }
    if (!ram_list_matches) {
        host_message_box(LoadResourceString(kStringRampMismatch), QString::fromLatin1(kHostCaption),
                         MessageIcon::None);
        // Offers to build a new list from the header the user picks. It changes nothing in the
        // running program, and the start continues whatever comes of it.
        CreateRampMemsetFile();
    }

    // A configuration that failed to load is never run: the program ends before the worker starts.
    if (!engine_->LoadConfiguration(g_configuration_path)) {
        // The timer has not been started on this path, so no refresh comes and the engine's
        // Startup is not reached.
        return false;
    }
    engine_->InitialExecutionandTimeSetup();

    bool failed = false;
    {
        const FirmwareDataLock lock(engine_.get());
        // True only for a non-zero REQFAL with a zero FACTAB entry. With REQFAL at 1 and the entry
        // at 0 the box is shown; with REQFAL at 1 and the entry at 1, or with REQFAL at 0, it is
        // not.
        failed = REQFAL != 0 && FACTAB[kFactabFailureByte] == 0;
    }
    if (failed) {
        host_message_box(
            LoadResourceString(kStringLoadFailed).replace(QStringLiteral("%s"), g_configuration_path),
            QString::fromLatin1(kHostCaption), MessageIcon::None);
    }

    eng_monitor_->Setup();
    {
        const FirmwareDataLock lock(engine_.get());
        // Built after the configuration is loaded and before CreateStreamWindows, which takes its
        // heads from this data. The lamp supply state is read in the same hold to give the first
        // refresh a value for its phase pictures.
        phase_data_.Build();
        lamp_supply_state_ = lamp_supply_on();
    }
    CreateStreamWindows();
    RestoreWindowPlacements();
    // Only arms the timer: the project is read and the worker started when it fires, which needs
    // the event loop to be running.
    timer_.start(kRefreshMs);
    if (g_the_doc != nullptr) {
        g_the_doc->SetTitle(g_configuration_file_name);
    }
    return true;
}

// The timer is armed again on every path, also when DoProcessing returned early. A refresh that
// missed the lock is thus simply followed by the next one.
void CQuarnSimView::OnTimer() {
    DoProcessing();
    timer_.start(kRefreshMs);
}

// One refresh of the display. The first one also fills the panels' tables, reads the project and
// starts the engine. After that, the panels are updated within a single hold of the firmware lock,
// so that they show the same moment of the firmware. The timeline and the log rows follow with the
// lock released.
void CQuarnSimView::DoProcessing() {
    const bool first = first_refresh_;
    if (first_refresh_) {
        if (ui_end_requested()) {
            return;  // the end is under way: the run is never started
        }
        Debug_Print(QStringLiteral("CQuarnSimView::DoProcessing - First Time."));
        integral_otu_->BuildBitControlIds();
        integral_otu_->EnableBitControls();
        io_data_->BuildLines();
        otu_list_->FillLists();
        serial_mova_->InitControlTables();
        timeline_->DisplaySetup();
        LoadProjectFile();
        if (ui_end_requested()) {
            // An end signal came while the project was read (or its box was shown): the run is not
            // started, and the end saves no project.
            Debug_Print(QStringLiteral("CQuarnSimView::DoProcessing - the program is ending: not started."));
            return;
        }
        // LoadProjectFile only stores the flag in additional_info_; the windows learn of it here.
        for (CStreamWindow* window : stream_windows_) {
            if (window != nullptr) {
                window->ShowAdditionalInfo(additional_info_);
            }
        }
        // The project may have changed the additional-information flag the commands show.
        emit StreamWindowsChanged();
        // The name lists the shared data buffer publishes, made here from the document and the I/O
        // model: the worker gets its copy and reads neither.
        std::vector<QString> input_names;
        std::vector<QString> output_names;
        io_data_->NameLists(&input_names, &output_names);
        engine_->Startup(g_configuration_file_name, std::move(input_names), std::move(output_names));
        // Cleared only after Startup. While it is set, SaveProjectFile takes the project as not
        // yet read and writes nothing, and an early return above leaves the whole start to a later
        // refresh.
        first_refresh_ = false;
    }
    // The firmware's log lines since the last refresh (they need no firmware data).
    log_viewer_deliver_pending();
    {
        // Tries the lock and does not wait for it, so the GUI stays responsive while the worker
        // holds the data. A miss skips the rest of this refresh, the timeline and the log rows
        // included.
        const FirmwareDataLock lock(engine_.get(), FirmwareDataLock::kTry);
        if (!lock.owns()) {
            Debug_Print(
                QStringLiteral("CQuarnSimView::DoProcessing - Unable to get safe access to Firmware Data, "
                               "display not updated."));
            return;
        }
        ++refresh_count_;
        // The phase data is brought up to date before the heads are, since the stream windows take
        // their heads from it.
        phase_data_.ApplyAll(lamp_supply_state_);
        for (CStreamWindow* window : stream_windows_) {
            if (window != nullptr) {
                window->UpdateHeads();
            }
        }
        manual_panel_->ProcessCycle();
        // Updates the I/O model first; the I/O pane and the I/O list, which were created on this
        // model, follow.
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
            // The request is passed on and then cleared, so that one request from the status
            // window gives one restart and not one at each refresh.
            RequestRestart(false);
            status_hb_->ClearRestartRequest();
        }
        handset_->ProcessOutputAndScript();
        diag_port_->UpdateDisplay();
        monitor_->UpdateDisplay();
        stop_watch_->UpdateDisplay(0);
        // The serial MOVA windows every second refresh (400 ms), starting with the second.
        if (++serial_mova_refreshes_ % 2 == 0) {
            serial_mova_->UpdateDisplay(true);
        }
        UpdateTitle();
    }
    // From here the lock is free again, so the time spent on the timeline and on the log rows is
    // not taken from the worker.
    timeline_->Update();
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->WritePendingRows();
    }
}

// Passes the request to the engine, then clears what belongs to the old run from the handset and
// the diagnostic port. It uses both panels without a null check, so it may be called only after
// OnInitialUpdate has made them.
void CQuarnSimView::RequestRestart(bool in_selftest) {
    if (in_selftest) {
        engine_->RequestRestartInSelfTest();
    } else {
        engine_->RequestRestart();
    }
    // Keys typed ahead were meant for the controller before its restart.
    handset_->DropTypedKeys();
    CHandset::ResetDSRACC(handset_->is_visible_flag());
    diag_port_->DropTypedKeys();
}

void CQuarnSimView::OnRestartInSelfTest() {
    // Null until OnInitialUpdate has made the panels; the command then does nothing.
    if (diag_port_ == nullptr) {
        return;
    }
    {
        // One hold of the lock for both: the worker's next cycle is the restart, and what the
        // window shows from here on is the new run's.
        const FirmwareDataLock lock(engine_.get());
        diag_port_->StartSession();
        RequestRestart(true);
    }
    // The window is shown after the lock is released, so the worker does not wait for the window
    // system.
    diag_port_->set_visible_flag(true);
    diag_port_->show();
    diag_port_->raise();
    diag_port_->activateWindow();
}

// Passes a control bit on to the panel that shows it. Any non-zero value sets the bit, so 1 and 2
// have the same effect. The two targets on the OTU panel differ only in the call they use,
// SetBitCheck or SetBitCheckAlways.
void CQuarnSimView::SetBitFromPanel(ControlBitTarget target, int bit, int value) {
    switch (target) {
        case ControlBitTarget::kOtuPanelForSerialUtc:
            integral_otu_->SetBitCheck(bit, value != 0);
            break;
        case ControlBitTarget::kOtuPanel:
            integral_otu_->SetBitCheckAlways(bit, value != 0);
            break;
        case ControlBitTarget::kSerialMovaWindows:
            serial_mova_->SetControlBit(bit, value != 0, true);
            break;
    }
}

// Called at each refresh that gets the lock, so it first compares what the title is made of and
// usually stops there. For a file named J1 with the speed text x1 and the control text Run, the
// document gets "J1", the resource text and ": (x1/Run)"; the main window gets the same with " -
// QuarnSim" added.
void CQuarnSimView::UpdateTitle() {
    FirmwareExecution::tag_StatusText texts;
    if (engine_ != nullptr) {
        texts = engine_->GetStatusText();
    }
    // The title is made again only when a text it is made of changed since it was last made.
    TitleSources sources{engine_ != nullptr, g_the_doc, g_configuration_file_name, texts.execution_speed,
                         texts.execution_control};
    // The document pointer is one of the compared values, so a different document gets its title
    // even when all the texts are the same.
    if (title_sources_.has_value() && *title_sources_ == sources) {
        return;
    }
    // sources is spent after this move. The title below is built from texts, whose strings were
    // copied into sources and are still intact.
    title_sources_ = std::move(sources);
    QString title;
    if (engine_ != nullptr) {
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

// Each caption gets the configuration's file name behind it, as in "Caption - J1". Without a
// document only the separator is added.
void CQuarnSimView::RestoreWindowPlacements() {
    const QString suffix =
        g_the_doc != nullptr ? QStringLiteral(" - ") + g_configuration_file_name : QStringLiteral(" - ");
    for (const int p : kRestoreOrder) {
        if (panels_[p] != nullptr) {
            panels_[p]->RestorePlacement(panels_[p]->caption() + suffix);
        }
    }
}

void CQuarnSimView::SaveWindowPlacements() {
    for (const int p : kSaveOrder) {
        // The slots are empty until OnInitialUpdate has made the panels, and there is then nothing
        // to save.
        if (panels_[p] != nullptr) {
            panels_[p]->SavePlacement();
        }
    }
}

// Shows again the panels whose visible flag is set and restores their placement without a new
// caption. With keep false, the placement-known mark is cleared first; with keep true it stays as
// it was, so a panel that was not known does not become known here.
void CQuarnSimView::ShowVisiblePanels(bool keep) {
    for (const int p : kShowOrder) {
        CPanelBase* panel = panels_[p];
        if (panel == nullptr || !panel->is_visible_flag()) {
            continue;
        }
        panel->set_placement_known(keep && panel->placement_known());
        panel->show();
        panel->RestorePlacement(QString());
    }
}

// Moves hidden panels along with the visible ones, so they keep their place relative to the
// others. Returns whether there was a panel to move. The mark for a known placement is kept,
// unlike in Tidy.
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

// For the configuration J1 and the data folder /data this gives /data/J1.3PJ. Without a data
// folder it is the bare name, which the callers make absolute against the working folder.
QString CQuarnSimView::ProjectFilePath() const {
    const QString name = g_configuration_file_name + QStringLiteral(".3PJ");
    const QString folder = registry_data_path();
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

namespace {

// Tells, by stream index, which windows exist. Project writing and project reading are both given
// this set, so both must use it with the same index order.
project_file::WindowSet existing_windows(const CQuarnSimView& view) {
    project_file::WindowSet windows{};
    for (int i = 0; i < CQuarnSimView::kStreamWindows; ++i) {
        windows[i] = view.stream_window(i) != nullptr;
    }
    return windows;
}

// The %s is replaced before the detail is added, so a path in the detail that happens to contain
// %s is left alone.
QString project_message_text(int string_id, const QString& detail) {
    return LoadResourceString(string_id).replace(QStringLiteral("%s"), g_configuration_file_name) +
           QStringLiteral("\n\n") + detail;
}

void project_message(QWidget* owner, int string_id, const QString& detail) {
    ui_services().MessageBox(owner, project_message_text(string_id, detail),
                             QString::fromLatin1(kHostCaption), MessageIcon::Warning, MessageButtons::Ok);
}

// Turns left, top, right and bottom edges into a QRect, with right and bottom lying just outside.
// The edges 10, 20, 110, 70 give a rectangle at 10, 20 that is 100 wide and 50 high.
QRect edges_rect(const std::array<int32_t, 4>& edges) {
    return QRect(edges[0], edges[1], edges[2] - edges[0], edges[3] - edges[1]);
}

}  // namespace

// Collects the layout from the windows, turns it into bytes in memory and replaces the project
// file with them. Returns true also when there was nothing to save because the project had not
// been read yet. It returns false only after telling the user that the file was not written.
bool CQuarnSimView::SaveProjectFile() {
    if (first_refresh_) {
        // The project is read by the first refresh: an end before it (a signal just after the
        // start) must not write an empty layout over the user's.
        Debug_Print(
            QStringLiteral("CQuarnSimView::SaveProjectFile - the project was not read yet, not saved"));
        return true;
    }
    project_file::ProjectData data;
    data.has_backdrop = backdrop_present_ && !backdrop_.IsEmpty();
    if (data.has_backdrop) {
        data.backdrop = backdrop_;
        const QRect& r = backdrop_rect_;
        // The inverse of edges_rect. It adds the width to the left edge and does not use
        // QRect::right(), which is one less: a picture at 0 with a width of 100 has a right() of
        // 99 but must be stored with the edge 100.
        data.backdrop_rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    for (int i = 0; i < kStreamWindows; ++i) {
        if (stream_windows_[i] != nullptr) {
            // The second argument gives the direction: true puts the window's state into the data,
            // false, as in LoadProjectFile, takes it out.
            stream_windows_[i]->Serialize(data.streams[i], true);
        }
    }
    if (io_list_ != nullptr) {
        io_list_->Serialize(data.pictures, true);
    }
    data.additional_info = additional_info_;
    const std::vector<uint8_t> bytes = project_file::Write(data, existing_windows(*this));
    const QString path = QFileInfo(ProjectFilePath()).absoluteFilePath();
    QString reason;
    // Filled by LoadProjectFile when it left an unreadable project in place; a save would destroy
    // what it took care to keep.
    if (!project_not_saved_.isEmpty()) {
        // What is there stays as the user left it.
        reason = project_not_saved_;
    } else if (save_file_replacing(path,
                                   QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size())),
                                   &reason)) {
        emit ProjectSaved(path);
        return true;
    }
    Debug_Print(QStringLiteral("CQuarnSimView::SaveProjectFile - %1 not written: %2").arg(path, reason));
    project_message(
        this, kStringSaveFailed,
        file_not_written_text(path, reason) + QStringLiteral(" The file there is left as it was."));
    return false;
}

// Applies the saved layout, or works out what happens to a file it cannot use. A missing file is
// normal and passes in silence. The content is parsed into a local object and applied only when
// the whole of it was accepted, so a damaged file leaves the windows as they were. Both a failed
// read and refused content end in the lower half, where the file is set aside if it is a regular
// one.
void CQuarnSimView::LoadProjectFile() {
    const QString path = QFileInfo(ProjectFilePath()).absoluteFilePath();
    QByteArray bytes;
    QString reason;
    const FileReadStatus status = read_regular_file(path, project_file::kMaxFileBytes, &bytes, &reason);
    if (status == FileReadStatus::kMissing) {
        return;  // no project yet
    }
    if (status == FileReadStatus::kRead) {
        project_file::ProjectData data;
        std::string error;
        if (project_file::Read(reinterpret_cast<const uint8_t*>(bytes.constData()),
                               static_cast<size_t>(bytes.size()), existing_windows(*this), &data, &error)) {
            if (data.has_backdrop) {
                // Hands the picture over without copying it; data.backdrop must not be used after
                // this.
                SetBackdrop(std::move(data.backdrop), edges_rect(data.backdrop_rect));
            }
            for (int i = 0; i < kStreamWindows; ++i) {
                if (stream_windows_[i] != nullptr) {
                    stream_windows_[i]->Serialize(data.streams[i], false);
                }
            }
            if (io_list_ != nullptr) {
                io_list_->Serialize(data.pictures, false);
            }
            additional_info_ = data.additional_info;
            return;
        }
        // The status stays kRead here, so refused content takes the same path as a failed read and
        // the file is set aside.
        reason = QString::fromStdString(error);
    }
    bytes.clear();
    const QString file = QDir::toNativeSeparators(path);
    QString detail;
    // Tested apart from the other failures because such an entry must not be renamed. The stored
    // reason makes SaveProjectFile refuse as well.
    if (status == FileReadStatus::kNotRegular) {
        // A FIFO, a device or a folder there is the user's own arrangement: it is not read, not
        // moved and not replaced, and this run saves no project.
        project_not_saved_ = reason;
        detail = QStringLiteral(
                     "The file %1 could not be read (%2); it is left as it is and this emulation saves "
                     "no project.")
                     .arg(file, reason);
    } else {
        // A file that cannot be read is refused whole and never overwritten: it moves aside under
        // a name no earlier damaged copy has, so that the next save writes a fresh project beside
        // it and nothing set aside before is lost.
        QString kept;
        QString why;
        if (set_aside_file(path, &kept, &why)) {
            detail = QStringLiteral("The file %1 could not be read (%2); it is kept as %3.")
                         .arg(file, reason, QDir::toNativeSeparators(kept));
        } else {
            // Without this mark the next save would replace the very file that could not be moved
            // out of the way.
            project_not_saved_ = QStringLiteral("the damaged project file there could not be kept aside");
            detail = QStringLiteral(
                         "The file %1 could not be read (%2); it could not be kept aside as %3 (%4), so "
                         "it is left as it is and this emulation saves no project.")
                         .arg(file, reason, QDir::toNativeSeparators(path + QStringLiteral(".damaged")), why);
        }
    }
    Debug_Print(QStringLiteral("CQuarnSimView::LoadProjectFile - ") + detail);
    // Shown from the event loop: the start goes on, and the emulation runs while the box is open.
    ui_post_message_box(project_message_text(kStringLoadProjectFailed, detail),
                        QString::fromLatin1(kHostCaption), MessageIcon::Warning);
}

// Joins two kinds of failure for the callers: a file that cannot be read keeps its own status, and
// one whose content the DIB reader refuses becomes kFailed. Only kRead means that dib holds a
// picture. A missing file stays distinguishable, which LoadBitmapSet relies on.
FileReadStatus CQuarnSimView::ReadBitmapFile(const QString& path, CDib* dib, QString* reason) {
    QByteArray bytes;
    const FileReadStatus status = read_regular_file(path, CDib::kMaxFileBytes, &bytes, reason);
    if (status != FileReadStatus::kRead) {
        return status;
    }
    std::string error;
    if (!dib->ReadFile(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()),
                       &error)) {
        *reason = QString::fromStdString(error);
        return FileReadStatus::kFailed;
    }
    return FileReadStatus::kRead;
}

// Keeps the picture in two forms: backdrop_ is what the project file stores, and backdrop_image_
// is what paintEvent draws. The image must be made from the member, since dib is empty after the
// move.
void CQuarnSimView::SetBackdrop(CDib dib, const QRect& rect) {
    backdrop_ = std::move(dib);
    backdrop_image_ = dib_image(backdrop_);
    backdrop_present_ = true;
    backdrop_rect_ = rect;
    update();
}

void CQuarnSimView::BackdropChanged() {
    for (CStreamWindow* window : stream_windows_) {
        if (window != nullptr) {
            window->ToggleVisible();
            window->Populate();
        }
    }
    if (io_list_ != nullptr) {
        io_list_->RefreshAll();
    }
}

void CQuarnSimView::OnChangeBitmap() {
    const QString path = ui_services().GetOpenFileName(
        this, QString(), QString(), LoadResourceString(kStringBitmapFiles) + QStringLiteral(" (*.bmp)"));
    // An empty path means the user cancelled, and the present backdrop stays.
    if (path.isEmpty()) {
        return;
    }
    CDib dib;
    QString reason;
    if (ReadBitmapFile(path, &dib, &reason) != FileReadStatus::kRead) {
        // The backdrop stays as it was.
        ui_services().MessageBox(this,
                                 QStringLiteral("The bitmap file %1 could not be read: %2.")
                                     .arg(QDir::toNativeSeparators(path), reason),
                                 QString::fromLatin1(kHostCaption), MessageIcon::Warning, MessageButtons::Ok);
        return;
    }
    // Measured before dib is moved into SetBackdrop. A new picture starts at its own size in the
    // top left corner; OnScaleMap stretches it on request.
    const QRect own(0, 0, dib.Width(), dib.Height());
    SetBackdrop(std::move(dib), own);
    BackdropChanged();
}

// Fits the backdrop to the size the view has now. The rectangle is not tied to the view, so it
// stays as it is when the view is resized later. The project file stores it along with the
// picture.
void CQuarnSimView::OnScaleMap() {
    backdrop_rect_ = rect();
    update();
    BackdropChanged();
}

void CQuarnSimView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (backdrop_present_ && !backdrop_image_.isNull()) {
        QPainter painter(this);
        // Scales the image to the rectangle, which need not have the picture's size.
        painter.drawImage(backdrop_rect_, backdrop_image_);
    }
}

// While a picture is in move mode, a left click puts its top left corner at the mouse position.
// Without one the event has only its normal effect.
void CQuarnSimView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (CIODialog* picture = CIODialog::move_mode_picture()) {
            picture->move(event->position().toPoint());
        }
    }
    QWidget::mousePressEvent(event);
}

void CQuarnSimView::mouseMoveEvent(QMouseEvent* event) {
    if (CIODialog* picture = CIODialog::move_mode_picture()) {
        picture->move(event->position().toPoint());
    }
    QWidget::mouseMoveEvent(event);
}

// A double click with the right button drops the picture where it is; until then mouseMoveEvent
// keeps moving it.
void CQuarnSimView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        if (CIODialog* picture = CIODialog::move_mode_picture()) {
            picture->EndMoveMode();
        }
    }
    QWidget::mouseDoubleClickEvent(event);
}

// Null for a slot outside the array. Callers must also expect null for a valid number, as
// CreateStreamWindows does.
CPhaseData* CQuarnSimView::GetPhaseData(int slot) const {
    if (slot < 0 || slot >= CPhaseDataArray::kSlots) {
        return nullptr;
    }
    return phase_data_.GetAt(slot);
}

CStreamWindow* CQuarnSimView::stream_window(int i) const {
    return i >= 0 && i < kStreamWindows ? stream_windows_[i] : nullptr;
}

namespace {

constexpr char kBitmapsSection[] = "Bitmaps";
constexpr char kNotFound[] = "NotFound";
constexpr int kIniValueLength = 80;
// A number in the settings that stands for no picture at all; LoadHeadBitmaps returns -1 for it.
constexpr int kNoBitmap = 255;
// The position is the state number used in the bitmap tables: 0 is Active, 1 is InActive and 2 is
// Failed.
const char* const kStateKeys[3] = {"Active", "InActive", "Failed"};

// An ini value as the 80-character read buffer holds it; a missing one is written with its default.
QString ini_value_or_default(const QString& section, const QString& key, const QString& fallback) {
    // Reading with a marker as the default tells a missing key from an empty one. An entry the
    // user left empty comes back empty and is not overwritten.
    const QString value =
        Ini_GetString(g_ini_path, section, key, QString::fromLatin1(kNotFound)).left(kIniValueLength);
    if (value != QLatin1String(kNotFound)) {
        return value;
    }
    Ini_WriteString(g_ini_path, section, key, fallback);
    return fallback;
}

}  // namespace

// Reads the picture with the number n once and keeps it in the cache. A number out of range is
// ignored. The file name and the folder come from the ini file, and missing entries are written
// there with their defaults, which shows the user what can be changed.
void CQuarnSimView::LoadBitmapSet(int n) {
    if (n < 0 || n > head_bitmaps::kMaxNumber) {
        return;
    }
    if (static_cast<size_t>(n) >= g_bitmap_cache.size()) {
        // Only ever grows. For n = 12 and a cache of 5 entries the new size is 14, so the index n
        // is valid below.
        g_bitmap_cache.resize(static_cast<size_t>(n) + 2);
    }
    const QString section = QString::fromLatin1(kBitmapsSection);
    const QString name = ini_value_or_default(section, QString::number(n),
                                              QString::fromLatin1(head_bitmaps::builtin_file_name(n)));
    const QString folder =
        ini_value_or_default(section, QStringLiteral("Location"),
                             QCoreApplication::applicationDirPath() + QStringLiteral("/Bitmaps/"));
    // This check comes after the settings were read, so the ini entries are completed even for a
    // number that is already cached.
    if (g_bitmap_cache[n] != nullptr) {
        return;
    }
    auto dib = std::make_unique<CDib>();
    const QString path = QDir(folder).filePath(name);
    // The reason given in the trace when the entry has no file name; otherwise ReadBitmapFile may
    // replace it with its own.
    QString reason = QStringLiteral("no file name");
    FileReadStatus status = FileReadStatus::kMissing;
    if (!name.isEmpty()) {
        status = ReadBitmapFile(path, dib.get(), &reason);
    }
    if (dib->IsEmpty()) {
        Debug_Print(
            QStringLiteral("CQuarnSimView::LoadBitmapSet - bitmap %1 (%2) not loaded: %3; the built-in "
                           "picture is used.")
                .arg(n)
                .arg(path, reason));
        // A missing file is the usual case (the built-in pictures stand in); a file that is there
        // but refused is told to the user.
        if (status != FileReadStatus::kMissing) {
            refused_bitmaps_ << file_not_read_text(QFileInfo(path).absoluteFilePath(), reason);
        }
    } else {
        // Without this call the number keeps its built-in picture.
        head_bitmaps::set_loaded_bitmap(n, dib_image(*dib));
    }
    // An empty picture is stored too. The entry is then no longer null, so a file that failed is
    // not tried again and not reported twice, however many heads use the number.
    g_bitmap_cache[n] = std::move(dib);
}

// Finds the bitmap number for one aspect and state of a head type, or -1 for none. Aspect 1 and
// state 2 use the key "1_Failed" in the section named after the type, and the default at index 3 *
// 1 + 2 = 5. Aspects and states outside 0 to 2 give -1.
int CQuarnSimView::LoadHeadBitmaps(int aspect, int state, int type_flag) {
    if (type_flag == -1 || aspect < 0 || aspect > 2 || state < 0 || state > 2) {
        return -1;
    }
    const QString key = QStringLiteral("%1_").arg(aspect) + QString::fromLatin1(kStateKeys[state]);
    const QString section =
        QString::fromLatin1(head_bitmaps::head_type_name(type_flag)) + QStringLiteral(" Bitmaps");
    const int fallback = head_bitmaps::default_head_bitmap_number(type_flag, 3 * aspect + state);
    bool ok = false;
    int number = Ini_GetString(g_ini_path, section, key, QString()).toInt(&ok);
    // Text that is not a number, an empty entry and -1 all count as not set. When there is no
    // default either, an empty text is written, so the next start looks up the default again.
    if (!ok || number == -1) {
        Ini_WriteString(g_ini_path, section, key, fallback < 0 ? QString() : QString::number(fallback));
        number = fallback;
    }
    if (number == kNoBitmap || number < 0 || number > head_bitmaps::kMaxNumber) {
        return -1;
    }
    return number;
}

// Makes the stream windows and gives each phase its head. For each occupied slot it finds the
// window, adds the head and then loads the pictures the head's type needs. phase_data_ must have
// been built before.
void CQuarnSimView::CreateStreamWindows() {
    // These two pictures are loaded by their fixed numbers, whatever the head types' settings
    // name.
    LoadBitmapSet(head_bitmaps::kEmptyCell);
    LoadBitmapSet(head_bitmaps::kSignBackdrop);
    for (int i = 0; i < kStreamWindows; ++i) {
        stream_windows_[i] = new CStreamWindow(i, this, this);
        connect(stream_windows_[i], &CStreamWindow::VisibilityChanged, this,
                &CQuarnSimView::StreamWindowsChanged);
    }
    {
        // FAZGRP is firmware data, so the lock is held while the phases are sorted into streams.
        const FirmwareDataLock lock(engine_.get());
        for (int slot = 0; slot < CPhaseDataArray::kSlots; ++slot) {
            const CPhaseData* entry = phase_data_.GetAt(slot);
            if (entry == nullptr) {
                continue;
            }
            int window = -1;
            // Sign groups have a window of their own, whose index follows the last stream; the
            // search below therefore stops before it.
            if (entry->GetType() == CPhaseData::kTypeSignGroup) {
                window = CStreamWindow::kSignsWindow;
            } else {
                for (int stream = 0; stream < CStreamWindow::kSignsWindow; ++stream) {
                    // One bit per phase slot: with FAZGRP[1] at 12, bits 2 and 3 are set and slots
                    // 2 and 3 go to stream 1. The first stream that has the bit gets the phase, so
                    // a phase has one head only.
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
                // Attached arrows skip just this step. Their pictures are still loaded below, as
                // the parent's head needs them for drawing.
                stream_windows_[window]->AddHead(slot);
            }
            // The head type's bitmap numbers from the settings, and the bitmaps they name.
            const int row = entry->GetTypeIndex();
            // A negative row means the type has no place in the table, and nothing is loaded.
            // Otherwise three aspects with three states fill the indexes 0 to 8. Phases of the
            // same type repeat the work, but the cache keeps the files from being read again.
            for (int aspect = 0; aspect < 3 && row >= 0; ++aspect) {
                for (int state = 0; state < 3; ++state) {
                    const int number = LoadHeadBitmaps(aspect, state, entry->GetType());
                    // -1 is stored as well, so that the table says there is no picture for this
                    // state.
                    head_bitmaps::set_head_bitmap_number(row, 3 * aspect + state, number);
                    if (number != -1) {
                        LoadBitmapSet(number);
                    }
                }
            }
        }
    }
    for (CStreamWindow* window : stream_windows_) {
        window->ToggleVisible();
    }
    Tidy();
    if (!refused_bitmaps_.isEmpty()) {
        // LoadBitmapSet has gathered the refused files, so the user gets one box for all of them.
        // It is posted, and the start does not wait for an answer. The list is cleared so that
        // nothing is told twice.
        ui_post_message_box(refused_bitmaps_.join(QLatin1Char('\n')) +
                                QStringLiteral("\nThe built-in pictures are drawn in their place."),
                            QString::fromLatin1(kHostCaption), MessageIcon::Warning);
        refused_bitmaps_.clear();
    }
}

// Sets the stream windows side by side along the top. ArrangeAt returns the width it used: with
// widths of 200 and 150 the windows start at 0, 200 and 350. The visible panels are then shown
// again with their known mark cleared.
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
    // An index out of range gives null here and the command does nothing.
    if (CStreamWindow* window = stream_window(i)) {
        window->ToggleVisible();
    }
}

void CQuarnSimView::OnToggleAdditionalInfo() {
    additional_info_ = !additional_info_;
    for (CStreamWindow* window : stream_windows_) {
        if (window != nullptr) {
            window->ShowAdditionalInfo(additional_info_);
        }
    }
    // Tells the commands that show this flag to read it again.
    emit StreamWindowsChanged();
}

// Builds ResetRamp.txt from a RamP.h the user picks. The text of the report grows step by step,
// and each way out shows it once, so the box tells how far the work came.
void CQuarnSimView::CreateRampMemsetFile() {
    QString report = QStringLiteral(
        "CQuarnSimView::CreateRampMemsetFile()\nBuilding ResetRamp.txt from RamP.h...\n\nSelect RamP.h "
        "file...\n");
    // Captures report by reference, so the box shows the text as it stands at the call and not as
    // it was here.
    const auto show = [this, &report] {
        ui_services().MessageBox(this, report, QString::fromLatin1(kHostCaption), MessageIcon::None,
                                 MessageButtons::Ok);
    };
    const QString path = ui_services().GetOpenFileName(
        this, LoadResourceString(kStringRampTitle), QStringLiteral("RamP.h"), QStringLiteral("RamP.h (*.h)"));
    if (path.isEmpty()) {
        report += QStringLiteral("Cancelled!");
        show();
        return;
    }
    report += path + QLatin1Char('\n');
    QByteArray input;
    QString reason;
    if (read_regular_file(path, kRampFileMaxBytes, &input, &reason) != FileReadStatus::kRead) {
        report += QStringLiteral("Unable to oppen RamP.h file\n") + file_not_read_text(path, reason) +
                  QLatin1Char('\n');
        show();
        return;
    }
    // Leaves plain line feeds, so files with either kind of line ending look the same to
    // build_reset_list.
    input.removeIf([](char c) { return c == '\r'; });
    report += QStringLiteral("Opened ") + path + QLatin1Char('\n');
    // QSaveFile writes to a temporary file and replaces the real one only at commit. When no list
    // is found or a write fails, an earlier ResetRamp.txt stays as it was. The name is relative,
    // so the file goes to the working folder.
    QSaveFile output(QStringLiteral("ResetRamp.txt"));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Text)) {
        report += QStringLiteral("Unable to create ResetRamp.txt file\n");
        show();
        return;
    }
    report += QStringLiteral("Opened ResetRamp.txt\n");
    const ResetListResult result = build_reset_list(QString::fromLatin1(input));
    report += result.report;
    if (result.found) {
        const QByteArray text = result.output.toLatin1();
        // A short write skips the commit, so half a list does not replace the old file.
        if (output.write(text) != text.size() || !output.commit()) {
            report += QStringLiteral("\nUnable to create ResetRamp.txt file\n");
        }
    }
    show();
}

// Asks for a script file until the handset accepts one or the user cancels. A script that is
// already running is left alone, and the user is told so.
void CQuarnSimView::OnHandsetScript() {
    if (handset_ == nullptr) {
        return;
    }
    if (handset_->IsScriptRunning()) {
        ui_services().MessageBox(this, LoadResourceString(kStringScriptRunning),
                                 QString::fromLatin1(kHostCaption), MessageIcon::Warning, MessageButtons::Ok);
        return;
    }
    const QString filter = LoadResourceString(kStringTextFiles) + QStringLiteral(" (*.txt);;") +
                           LoadResourceString(kStringAllFiles) + QStringLiteral(" (*.*)");
    const QString folder = registry_data_path();
    for (;;) {
        const QString path =
            ui_services().GetOpenFileName(this, LoadResourceString(kStringScriptTitle), folder, filter);
        if (path.isEmpty()) {
            return;
        }
        QString reason;
        // On success the handset window is brought up, so the user sees the script at work. On
        // failure the reason is shown and the loop asks again.
        if (handset_->SetScriptFile(path, true, &reason)) {
            handset_->set_visible_flag(true);
            handset_->show();
            return;
        }
        ui_services().MessageBox(this,
                                 LoadResourceString(kStringScriptError) + QStringLiteral("\n\n") +
                                     file_not_read_text(path, reason),
                                 QString::fromLatin1(kHostCaption), MessageIcon::Error, MessageButtons::Ok);
    }
}
