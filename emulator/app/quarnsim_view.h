// The main view: owns the execution engine and the panels, creates the emulation log writer,
// loads the configuration and runs the first firmware cycles at its initial update, and refreshes
// the display every 200 ms (the first refresh starts the worker). Its destructor stops the worker.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "DvEmulateDcom.h"
#include "host/dib.h"
#include "host/firmware_execution.h"
#include "host/host_messages.h"
#include "panels/panel_base.h"
#include "panels/panel_host.h"
#include "panels/phase_data.h"
#include "platform/file_read.h"
#include "platform/panel_table.h"

class CStreamWindow;
class CHandset;
class CLogViewerDialog;
class EmulationLogging;
class CQuarnSimIOData;
class CQuarnSimDoc;
class CIoPane;
class CIOList;
class CStatus;
class CStatusHB;
class CManPanel;
class CStopWatch;
class CIntegralOTU;
class CIntOTUList;
class CSerialMova;
class CPhaseMonitor;
class CTimeline;
class CDiagPortWindow;

class CQuarnSimView : public QWidget, public PanelHost, private HostEngineControl {
    Q_OBJECT

  public:
    static constexpr int kRefreshMs = 200;
    // Stream windows 0-7 for the streams, 8 for the switched signs.
    static constexpr int kStreamWindows = 9;

    // The panels, in creation order (kManualPanel ... kPanelCount): the rows of the panel list,
    // platform/panel_table.def.
    using Panel = panel_table::Id;
    using enum panel_table::Id;

    // engine: null gives the standard engine; library: null gives the shared-buffer library on DDS
    // (the view's own object, used by the links dialog).
    explicit CQuarnSimView(QWidget* parent = nullptr, std::unique_ptr<FirmwareExecution> engine = nullptr,
                           std::unique_ptr<dvdcom::EmulateDcom> library = nullptr);
    ~CQuarnSimView() override;

    // False when the configuration did not load: the program must end with -1.
    bool OnInitialUpdate();
    void DoProcessing();
    void UpdateTitle();

    void RestoreWindowPlacements();
    void SaveWindowPlacements();
    void ShowVisiblePanels(bool keep);
    bool MoveChildWindows(int dx, int dy);
    // The project file of the configuration: "DataPath" + the configuration's file name + ".3PJ".
    QString ProjectFilePath() const;
    // Writes the project file through a temporary file renamed over the old one; false (after
    // the message naming the file and the reason) when it cannot be written, the old file kept.
    // Before the first refresh has read the project, nothing is written.
    bool SaveProjectFile();
    // Reads the project file when there is one. A damaged file is refused as a whole: nothing of
    // it takes effect, it is kept beside as NAME.3PJ.damaged (so the next save writes a fresh
    // one) and the message says so.
    void LoadProjectFile();
    // "Change Bitmap": a bitmap file becomes the backdrop, at its own size from the top-left.
    void OnChangeBitmap();
    // "Scale Map": the backdrop is stretched to the view.
    void OnScaleMap();
    bool backdrop_present() const { return backdrop_present_; }
    const CDib& backdrop() const { return backdrop_; }
    // The backdrop rectangle in view coordinates (left, top, right, bottom as a QRect).
    QRect backdrop_rect() const { return backdrop_rect_; }
    // The reset-list generator: asks for the firmware's RamP.h and writes ResetRamp.txt in the
    // working folder, reporting its progress in one message at the end.
    void CreateRampMemsetFile();
    // The handset script command: chooses a script file and runs it in the handset window.
    void OnHandsetScript();
    // "Restart in Self-Test": the worker restarts both processors in the controller self-test,
    // and the Diagnostic Port window opens, cleared, on the new run.
    void OnRestartInSelfTest();

    // The phase picture entry of a picture slot; null when there is none or the slot is outside
    // 0-31.
    CPhaseData* GetPhaseData(int slot) const override;
    // Loads bitmap n from the bitmap folder into the bitmap cache (once); a file that is missing or
    // cannot be read leaves the built-in picture, with a trace line.
    void LoadBitmapSet(int n);
    // The bitmap number the settings give an aspect (0-2) in a state (0 active, 1 inactive,
    // 2 failed) of a head type flag; -1 for none.
    int LoadHeadBitmaps(int aspect, int state, int type_flag);
    // Builds the stream windows, gives each pictured phase its head and lays the windows out.
    void CreateStreamWindows();
    // Lines the visible stream windows up along the top, then puts the visible panels back where
    // the profile has them.
    void Tidy();
    // Shows or hides stream window i (0-8), when it exists.
    void ToggleStreamWindow(int i);
    // Inverts the additional-information flag and hands it to every stream window.
    void OnToggleAdditionalInfo() override;
    bool additional_info() const { return additional_info_; }
    CStreamWindow* stream_window(int i) const;
    // The lamp supply as seen at the previous refresh.
    bool GetLampSupplyState() const { return lamp_supply_state_; }
    // Relays a control bit set from a panel to the target's box (panels/panel_host.h).
    void SetBitFromPanel(ControlBitTarget target, int bit, int value) override;

  signals:
    // A stream window was shown or hidden, or the additional-information flag changed (also by
    // the project file).
    void StreamWindowsChanged();
    // A panel was shown or hidden.
    void PanelVisibilityChanged();
    // The project file was written to the path.
    void ProjectSaved(const QString& path);

  public:
    FirmwareExecution& engine() { return *engine_; }
    CQuarnSimIOData* io_data() const { return io_data_.get(); }
    CPanelBase* panel(Panel p) const { return panels_[p]; }
    CHandset* handset() const { return handset_; }
    CLogViewerDialog* log_viewer() const { return log_viewer_; }
    CIoPane* io_pane() const { return io_pane_; }
    CIOList* io_list() const { return io_list_; }
    CStatus* monitor() const { return monitor_; }
    CStatusHB* status_window() const { return status_hb_; }
    CManPanel* manual_panel() const { return manual_panel_; }
    CStopWatch* stop_watch() const { return stop_watch_; }
    CIntegralOTU* integral_otu() const { return integral_otu_; }
    CIntOTUList* otu_list() const { return otu_list_; }
    CSerialMova* serial_mova() const { return serial_mova_; }
    CPhaseMonitor* eng_monitor() const { return eng_monitor_; }
    CTimeline* timeline() const { return timeline_; }
    CDiagPortWindow* diag_port() const { return diag_port_; }
    bool first_refresh_done() const { return !first_refresh_; }
    int refresh_count() const { return refresh_count_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    // What the host's messages ask of the engine (host_set_engine_control).
    bool IsFirmwareDataLockHeld() const override;
    void FatalStop() override;
    void StopEngine() override;

    void OnTimer();
    // Asks the worker for a restart of both processors, normally or in the self-test; the keys
    // typed ahead in the terminals were meant for the controller before it.
    void RequestRestart(bool in_selftest);
    // Shows the backdrop's stream windows again after the backdrop changed.
    void BackdropChanged();
    void SetBackdrop(CDib dib, const QRect& rect);
    // A bitmap file read for a picture; the reason when it is missing or refused.
    static FileReadStatus ReadBitmapFile(const QString& path, CDib* dib, QString* reason);

    std::unique_ptr<FirmwareExecution> engine_;
    std::unique_ptr<EmulationLogging> logging_;
    std::unique_ptr<CQuarnSimIOData> io_data_;
    std::unique_ptr<dvdcom::EmulateDcom> library_;
    std::array<CPanelBase*, kPanelCount> panels_{};
    CPhaseDataArray phase_data_;
    std::array<CStreamWindow*, kStreamWindows> stream_windows_{};
    bool additional_info_ = true;
    // Why no save may replace what is at the project's path (a damaged file that could not be
    // moved aside, or something that is not a regular file); empty when saves may.
    QString project_not_saved_;
    // Bitmap files named in the settings that were refused, for one message after the start.
    QStringList refused_bitmaps_;
    CDib backdrop_;
    QImage backdrop_image_;
    bool backdrop_present_ = false;
    QRect backdrop_rect_;
    bool lamp_supply_state_ = false;
    CHandset* handset_ = nullptr;
    CLogViewerDialog* log_viewer_ = nullptr;
    CIoPane* io_pane_ = nullptr;
    CIOList* io_list_ = nullptr;
    CStatus* monitor_ = nullptr;
    CStatusHB* status_hb_ = nullptr;
    CManPanel* manual_panel_ = nullptr;
    CStopWatch* stop_watch_ = nullptr;
    CIntegralOTU* integral_otu_ = nullptr;
    CIntOTUList* otu_list_ = nullptr;
    CSerialMova* serial_mova_ = nullptr;
    CPhaseMonitor* eng_monitor_ = nullptr;
    CTimeline* timeline_ = nullptr;
    CDiagPortWindow* diag_port_ = nullptr;
    int serial_mova_refreshes_ = 0;  // refreshes that reached the serial MOVA step
    QTimer timer_;
    bool first_refresh_ = true;
    int trace_level_ = 0;
    int refresh_count_ = 0;
    // What the window title was last made from.
    struct TitleSources {
        bool engine = false;
        CQuarnSimDoc* doc = nullptr;
        QString file_name, speed, control;
        bool operator==(const TitleSources& o) const {
            return engine == o.engine && doc == o.doc && file_name == o.file_name && speed == o.speed &&
                   control == o.control;
        }
    };
    std::optional<TitleSources> title_sources_;
};
