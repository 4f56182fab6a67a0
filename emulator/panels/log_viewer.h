// The firmware log viewer: one list row per firmware log line (level icon, controller-clock time
// stamp, module, level letter, message), filtered by level check boxes and a module combo box.
//
// Threads: the firmware hands every log line to the engine's log bridge (host/log_line_bridge.h),
// on the worker (or on the GUI thread while the configuration loads). The bridge only copies the
// line and asks the viewer to post itself a queued call (while lines keep coming from the worker,
// the viewer collects them every few milliseconds instead); the entry is built, its module looked
// up and the list changed on the GUI thread alone. Where the display refresh delivers the lines
// (the emulator's view), the worker's lines wait for the next refresh and wake the GUI thread not
// at all.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "host/log_line_bridge.h"
#include "panels/panel_base.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;
class CLogList;

// The filter: level mask, the module combo's row, the module shown (-1 all) and every module word
// met, in order of first appearance.
class CLogFilterData {
  public:
    static constexpr int kErrors = 1;
    static constexpr int kWarnings = 2;
    static constexpr int kNotices = 4;
    static constexpr int kInformation = 8;

    // The index of the first name equal to name ignoring case; a new name is appended.
    int FindOrAddModule(const QString& name);
    void SetLevelMask(int mask) { level_mask_ = mask; }
    int GetLevelMask() const { return level_mask_; }
    int GetSelectedRow() const { return selected_row_; }
    void SetSelectedRow(int row) { selected_row_ = row; }
    int GetModuleFilter() const { return module_filter_; }
    void SetModuleFilter(int module) { module_filter_ = module; }
    const QStringList& ModuleNames() const { return module_names_; }

  private:
    int level_mask_ = kErrors | kWarnings | kNotices | kInformation;
    int selected_row_ = 0;
    int module_filter_ = -1;
    QStringList module_names_;
};

// The words of a firmware log line: the runs of characters between white space.
QStringList log_line_words(const QString& line);

// One log entry, built once from a line and never changed.
class CLogData {
  public:
    // Parses "<five time-stamp words> <module> <level> <message words>"; a line of fewer than five
    // words gives an entry with empty texts and module 0.
    CLogData(const QString& line, CLogFilterData* filter);

    bool PassesFilter(const CLogFilterData& filter) const;
    const QString& GetLevel() const { return level_; }
    QString GetModuleName(const CLogFilterData& filter) const;
    const QString& GetTimestamp() const { return timestamp_; }
    const QString& GetMessage() const { return message_; }
    // The icon: 0 error, 1 warning, 2 notice, 3 anything else.
    int GetImageIndex() const;
    int GetModuleIndex() const { return module_index_; }

  private:
    QString level_;
    int module_index_ = 0;
    QString timestamp_;
    QString message_;
};

class CLogViewerDialog : public CPanelBase, public LogLineReceiver {
    Q_OBJECT

  public:
    static constexpr int kListId = 4248;
    static constexpr int kModuleComboId = 4249;
    static constexpr int kErrorsId = 4250;
    static constexpr int kWarningsId = 4251;
    static constexpr int kNoticesId = 4252;
    static constexpr int kInformationId = 4253;
    static constexpr int kListTop = 21;
    static constexpr int kIconCount = 4;
    // The viewer keeps the newest lines only (the log file keeps them all), so that an emulator
    // that runs for days does not grow without bound.
    static constexpr size_t kMaxEntries = kLogBridgeMaxLines;

    explicit CLogViewerDialog(QWidget* parent);
    ~CLogViewerDialog() override;

    // The firmware log bridge's calls (host/log_line_bridge.h).
    bool OnReceiverThread() const override;
    void PostDelivery() override;

    // A posted line arrives (GUI thread). Offered; nothing in this system calls it: the bridge
    // posts its lines in batches (OnLogEntries).
    void OnLogEntry(const QString& line);
    // A batch of posted lines arrives, in order (GUI thread).
    void OnLogEntries(const QStringList& lines);
    void AddEntry(std::unique_ptr<CLogData> entry);
    void ToggleLevel(int bit);
    void OnModuleSelected(int row);

    const CLogFilterData& filter() const { return filter_; }
    // The newest kMaxEntries entries received, shown or not, in arrival order.
    const std::deque<std::unique_ptr<CLogData>>& entries() const { return entries_; }
    QTableWidget* list() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Keeps an entry and adds its row when it passes the filter (true then); the columns are not
    // sized.
    bool Keep(std::unique_ptr<CLogData> entry);
    // Drops the oldest entries beyond kMaxEntries, with their rows.
    void DropOldest();
    // The filter the user chose last time, once its module has written a line; the filter goes
    // to the profile at each change.
    void ApplySavedModule();
    void SaveFilter() const;
    void InsertRow(const CLogData& entry);
    void Refill();
    void AutoSizeColumns();
    // Lists the module names met since the combo box was last built: appends the new ones, or builds
    // it afresh when it gains its "all" row.
    void UpdateModuleCombo();
    void RebuildModuleCombo();

    CLogFilterData filter_;
    CLogList* list_ = nullptr;
    QCheckBox* errors_ = nullptr;
    QCheckBox* warnings_ = nullptr;
    QCheckBox* notices_ = nullptr;
    QCheckBox* information_ = nullptr;
    QLabel* module_label_ = nullptr;
    QComboBox* modules_ = nullptr;
    std::deque<std::unique_ptr<CLogData>> entries_;
    // The module shown when the viewer last closed (empty for all), until it has written a line.
    QString saved_module_;
    std::array<QIcon, kIconCount> icons_;
    // The list's top: 21 pixels, or lower when the controls above it are taller in this style.
    int list_top_ = kListTop;
    // How many module names the combo box was last built from.
    qsizetype combo_names_ = 0;
};

// The bridge from the firmware log (log_bridge_post): copies the line and posts it to the attached
// viewer; never waits.
void post_firmware_log_line(const char* line);
// Makes viewer the receiver of the firmware's log lines and installs the bridge; null detaches.
// by_refresh: the lines from other threads are shown by log_viewer_deliver_pending, which the
// display refresh calls, instead of by a queued call of their own.
void log_viewer_attach(CLogViewerDialog* viewer, bool by_refresh = false);
// Shows the lines posted and not yet shown, in order (on the viewer's thread).
void log_viewer_deliver_pending();
