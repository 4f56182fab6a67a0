/*
 * Builds the main window's menus, tool bars and status bar, and passes each chosen command on to
 * the view, its engine or the emulation logging. The command tables are checked at compile time.
 * At run time AddCommand files every action under its id, and UpdateCommandStates finds it by that
 * id to set its tick and whether it is enabled. OnCreate must come first, since it builds the
 * actions and reads the saved placement. SetView then supplies the view that the handlers test
 * for, and ShowAsPlaced puts the frame and its panels on the screen. Closing writes the placement
 * and the project back.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLockFile>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <iterator>

#include "app/quarnsim_view.h"
#include "app/tool_pictures.h"
#include "host/emulation_logging.h"
#include "host/firmware_adapter.h"
#include "host/host_globals.h"
#include "host/quarnsim_io_data.h"
#include "panels/stream_window.h"
#include "platform/dialog_ids.h"
#include "platform/end_progress.h"
#include "platform/language.h"
#include "platform/panel_table.h"
#include "platform/settings.h"
#include "platform/string_table.h"
#include "platform/ui_services.h"
#include "platform/unique_ids.h"

namespace {

// OnCreate reads the placement under this section and key and closeEvent writes it there; with
// either name changed, a placement already saved is no longer found.
constexpr char kPlacementSectionFrame[] = "Window Placement";
constexpr char kPlacementKey[] = "Position";
// The first two are values of the saved placement's second field; kFlagsRestoreMaximised is a bit
// of its first field.
constexpr int kShowNormal = 1;
constexpr int kShowMaximised = 3;
constexpr int kFlagsRestoreMaximised = 2;

// A command id serves three purposes: the key of the action, the number in its object name
// ("c57665" for the exit command) and the string-table entry its tips are read from. A changed id
// has to be changed in all of these.
constexpr int kIdExit = 57665;
constexpr int kIdAbout = 57664;
constexpr int kIdHelpTopics = 57667;
constexpr int kIdDisplayBar = 59392;
constexpr int kIdStatusBar = 59393;
constexpr int kIdStreamsBar = 32812;
constexpr int kIdSpeedBar = 32845;
constexpr int kIdChangeBitmapPath = 32825;
constexpr int kIdChangeLogFile = 32854;
constexpr int kIdLoggingEnabled = 32855;
constexpr int kIdIoLoggingEnabled = 32856;
constexpr int kIdLoggingRestart = 32857;
constexpr int kIdLinks = 32832;
constexpr int kIdOverrideInputs = 32852;
constexpr int kIdTidyMenu = 32885;
constexpr int kIdTidyBar = 32785;
constexpr int kIdHandsetScriptMenu = 32873;
constexpr int kIdHandsetScriptBar = 32869;
constexpr int kIdRestartInSelfTest = 32894;

// The texts behind kStringBuilt, kStringIssue and kStringDraft carry printf-style placeholders,
// which OnAppAbout fills by text replacement.
constexpr int kStringLogTitle = 22;
constexpr int kStringLogFiles = 25;
constexpr int kStringRestartNeeded = 131;
constexpr int kStringBuilt = 144;
constexpr int kStringIssue = 145;
constexpr int kStringDraft = 146;
constexpr int kStringLogChangeFailed = 61458;

// Panel commands, in the Displays menu's order: menu id, tool-bar id (0: none), panel, menu text;
// each is its panel's row of the panel list.
struct PanelCommand {
    int menu_id;
    int bar_id;
    CQuarnSimView::Panel panel;
    const char* text;
};
constexpr panel_table::Order kPanelMenuOrder = panel_table::order<&panel_table::Row::menu_place>();
// A value from kPanelMenuOrder is used both as the row index in kRows and, by the cast, as the
// Panel value, so the rows of the panel table must stand in the order of the Panel enumeration.
constexpr std::array<PanelCommand, kPanelMenuOrder.size> panel_commands() {
    std::array<PanelCommand, kPanelMenuOrder.size> commands{};
    for (int i = 0; i < kPanelMenuOrder.size; ++i) {
        const panel_table::Row& row = panel_table::kRows[kPanelMenuOrder.panels[i]];
        commands[i] = {row.menu_id, row.bar_id, static_cast<CQuarnSimView::Panel>(kPanelMenuOrder.panels[i]),
                       row.menu_text};
    }
    return commands;
}
constexpr std::array<PanelCommand, kPanelMenuOrder.size> kPanelCommands = panel_commands();

constexpr int menu_of(CQuarnSimView::Panel panel) {
    return panel_table::kRows[panel].menu_id;
}
// A panel without a button gives 0, which the display bar's layout reads as a separator, so only
// panels that have a button belong in that layout.
constexpr int bar_of(CQuarnSimView::Panel panel) {
    return panel_table::kRows[panel].bar_id;
}

// Speed commands: menu id, tool-bar id, engine command, text.
struct SpeedCommandSpec {
    int menu_id;
    int bar_id;
    int command;
    const char* text;
};
// The text is the menu's; the tool bar takes its text from the string table. BuildToolBars lists
// the tool-bar ids once more in its own order, so a new speed needs an entry there as well to get
// a button.
constexpr SpeedCommandSpec kSpeedCommands[] = {
    {32847, 32834, FirmwareExecution::kStep200ms, "S&ingle Step (200ms)"},
    {32892, 32893, FirmwareExecution::kStep1s, "Single St&ep (1s)"},
    {32848, 32837, FirmwareExecution::kNormal, "&Normal"},
    {32849, 32835, FirmwareExecution::kFaster, "&Faster"},
    {32850, 32836, FirmwareExecution::kSlower, "&Slower"},
    {32851, 32838, FirmwareExecution::kPause, "&Pause"},
};

constexpr int kIdChangeBitmap = 32821;
constexpr int kIdSaveProject = 32822;
constexpr int kIdScaleMapMenu = 32884;
constexpr int kIdScaleMapBar = 32820;

// Stream window commands: menu id and tool-bar id of windows 0-7 (streams) and 8 (switched signs).
struct StreamCommandIds {
    int menu_id;
    int bar_id;
};
// The index is the window number handed to StreamCommand, so the entries must stay in window
// order, and the loops up to CQuarnSimView::kStreamWindows need one entry for each window.
constexpr StreamCommandIds kStreamCommands[] = {{32853, 32795}, {32858, 32805}, {32859, 32806},
                                                {32860, 32804}, {32861, 32807}, {32862, 32808},
                                                {32863, 32809}, {32864, 32810}, {32865, 32811}};
constexpr int kIdAdditionalInfoMenu = 32866;

// The size of a frame without a saved placement (within the available screen).
constexpr QSize kDefaultFrame(1024, 720);

// The pictures of the three tool bars.
constexpr QSize kDisplayPictureSize(32, 32);
constexpr QSize kStreamPictureSize(16, 15);
constexpr QSize kSpeedPictureSize(18, 17);
// The lock-key panes, in order, and the bits of the X server's key state that carry the caps and
// num locks.
constexpr int kLockPaneIds[3] = {59137, 59138, 59139};
constexpr quint32 kX11LockMask = 0x02;
constexpr quint32 kX11NumLockMask = 0x10;
constexpr int kIdAdditionalInfoBar = 32867;

using V = CQuarnSimView;
// The display tool bar, left to right: the panels' buttons and the view's commands; 0 is a
// separator.
constexpr int kDisplayBarLayout[] = {bar_of(V::kManualPanel), bar_of(V::kHandset),
                                     kIdHandsetScriptBar,     0,
                                     bar_of(V::kStopWatch),   bar_of(V::kStatus),
                                     bar_of(V::kMonitor),     bar_of(V::kEngMonitor),
                                     bar_of(V::kTimeline),    0,
                                     bar_of(V::kIoPanel),     bar_of(V::kIoList),
                                     bar_of(V::kIntegralOtu), bar_of(V::kOtuList),
                                     bar_of(V::kSerialMova),  0,
                                     kIdScaleMapBar,          kIdTidyBar,
                                     bar_of(V::kLogViewer)};

// Every panel with a button has its place on the bar, and no place holds a panel's 0.
constexpr bool every_button_placed() {
    // Counts the panels that have a button, for the comparison of lengths at the end.
    int buttons = 0;
    for (const panel_table::Row& row : panel_table::kRows) {
        if (row.bar_id == 0) {
            continue;
        }
        ++buttons;
        if (std::find(std::begin(kDisplayBarLayout), std::end(kDisplayBarLayout), row.bar_id) ==
            std::end(kDisplayBarLayout)) {
            return false;
        }
    }
    // Once every button is known to be present, the sum equals the layout's length only if no
    // button stands there twice and no further id was added. As it stands, 13 panel buttons, 3
    // others and 3 separators fill the 19 places. Another command that is not a panel's needs this
    // count raised.
    const int others = 3;  // the handset script, scale map and tidy buttons
    const auto separators = std::count(std::begin(kDisplayBarLayout), std::end(kDisplayBarLayout), 0);
    return buttons + others + separators == static_cast<std::ptrdiff_t>(std::size(kDisplayBarLayout));
}
static_assert(every_button_placed(), "a panel's tool-bar button has no place in the display bar's layout");

// Every command of the frame, by name: two that share an id fail the build, naming both.
constexpr const char* kStreamMenuNames[] = {"stream 0 (menu)", "stream 1 (menu)", "stream 2 (menu)",
                                            "stream 3 (menu)", "stream 4 (menu)", "stream 5 (menu)",
                                            "stream 6 (menu)", "stream 7 (menu)", "switched signs (menu)"};
// Parallel to kStreamCommands, as are the menu names above: all_commands reads the three arrays
// with one index.
constexpr const char* kStreamBarNames[] = {
    "stream 0 (tool bar)", "stream 1 (tool bar)", "stream 2 (tool bar)",
    "stream 3 (tool bar)", "stream 4 (tool bar)", "stream 5 (tool bar)",
    "stream 6 (tool bar)", "stream 7 (tool bar)", "switched signs (tool bar)"};
// The ids that are in no other table. A new single command must be entered here too, or the check
// for shared ids does not see it.
constexpr unique_ids::Row kOwnCommands[] = {
    {"kIdExit", kIdExit},
    {"kIdAbout", kIdAbout},
    {"kIdHelpTopics", kIdHelpTopics},
    {"kIdDisplayBar", kIdDisplayBar},
    {"kIdStatusBar", kIdStatusBar},
    {"kIdStreamsBar", kIdStreamsBar},
    {"kIdSpeedBar", kIdSpeedBar},
    {"kIdChangeBitmapPath", kIdChangeBitmapPath},
    {"kIdChangeLogFile", kIdChangeLogFile},
    {"kIdLoggingEnabled", kIdLoggingEnabled},
    {"kIdIoLoggingEnabled", kIdIoLoggingEnabled},
    {"kIdLoggingRestart", kIdLoggingRestart},
    {"kIdLinks", kIdLinks},
    {"kIdOverrideInputs", kIdOverrideInputs},
    {"kIdTidyMenu", kIdTidyMenu},
    {"kIdTidyBar", kIdTidyBar},
    {"kIdHandsetScriptMenu", kIdHandsetScriptMenu},
    {"kIdHandsetScriptBar", kIdHandsetScriptBar},
    {"kIdRestartInSelfTest", kIdRestartInSelfTest},
    {"kIdChangeBitmap", kIdChangeBitmap},
    {"kIdSaveProject", kIdSaveProject},
    {"kIdScaleMapMenu", kIdScaleMapMenu},
    {"kIdScaleMapBar", kIdScaleMapBar},
    {"kIdAdditionalInfoMenu", kIdAdditionalInfoMenu},
    {"kIdAdditionalInfoBar", kIdAdditionalInfoBar},
};
// Gathers the ids of all the tables into one array for the uniqueness check. Each speed and each
// stream window brings two rows, so the size is 25 + 2 * 6 + 2 * 9 = 55 rows plus those of the
// panels.
constexpr auto all_commands() {
    constexpr std::size_t kSpeed = std::size(kSpeedCommands);
    constexpr std::size_t kStreams = std::size(kStreamCommands);
    constexpr std::size_t kPanels = std::size(panel_table::checks::kCommandIds);
    std::array<unique_ids::Row, std::size(kOwnCommands) + 2 * kSpeed + 2 * kStreams + kPanels> rows{};
    std::size_t n = 0;
    for (const unique_ids::Row& row : kOwnCommands) {
        rows[n++] = row;
    }
    for (const SpeedCommandSpec& c : kSpeedCommands) {
        // Both rows of a speed carry the same text, so a reported clash names the speed but not
        // whether its menu or its tool-bar id is meant.
        rows[n++] = {c.text, c.menu_id};
        rows[n++] = {c.text, c.bar_id};
    }
    for (std::size_t i = 0; i < kStreams; ++i) {
        rows[n++] = {kStreamMenuNames[i], kStreamCommands[i].menu_id};
        rows[n++] = {kStreamBarNames[i], kStreamCommands[i].bar_id};
    }
    // The panels' ids come from their own table; including them here also catches a clash between
    // a panel and one of the frame's commands.
    for (const unique_ids::Row& row : panel_table::checks::kCommandIds) {
        rows[n++] = row;
    }
    return rows;
}
constexpr auto kAllCommands = all_commands();
// Actions are looked up by id alone, so two commands with one id could not be told apart when
// their ticks and enabled states are set.
MX620_REQUIRE_UNIQUE_IDS("command id", kAllCommands);

// The tool tip of a command: its string-table text after the newline.
QString tool_tip(int id) {
    const QString text = LoadResourceString(id);
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    // A text without a newline is used whole: "Opens the log\nLog" gives "Log", and plain "Log"
    // gives "Log" as well.
    return newline < 0 ? text : text.mid(newline + 1);
}

// The part before the newline, shown in the status bar: "Opens the log\nLog" gives "Opens the
// log". Without a newline there is no status text, whereas tool_tip then takes the whole string.
QString status_tip(int id) {
    const QString text = LoadResourceString(id);
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    return newline < 0 ? QString() : text.left(newline);
}

}  // namespace

// Only names the frame. The bars and actions do not exist until OnCreate has run, so nothing that
// uses them may be called before it.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainFrame"));
}

CMainFrame::~CMainFrame() = default;

// Builds the frame's parts and applies a saved placement without showing anything; ShowAsPlaced
// does that later. The result is true in every case: a missing or unreadable placement just leaves
// placement_saved_ unset.
bool CMainFrame::OnCreate() {
    // The menus come before the tool bars because BuildToolBars connects the show and hide actions
    // that BuildMenus creates.
    BuildMenus();
    BuildToolBars();
    BuildStatusBar();
    // Holds only until a saved placement replaces it here or ShowAsPlaced works out a size.
    resize(1024, 720);
    int values[10];
    const QString saved = Profile_GetString(QString::fromLatin1(kPlacementSectionFrame),
                                            QString::fromLatin1(kPlacementKey), QString());
    if (!saved.isEmpty() && ParsePlacement(saved, values)) {
        // Fields 6 to 9 are left, top, right and bottom, with right and bottom one past the edge,
        // so plain differences give the size: 100, 50, 1124 and 770 make a frame of 1024 by 720 at
        // (100, 50).
        setGeometry(values[6], values[7], values[8] - values[6], values[9] - values[7]);
        // Either sign of a maximised window is enough. The geometry set above stays the normal
        // one, to which the frame returns when it is restored.
        show_maximised_ = values[1] == kShowMaximised || (values[0] & kFlagsRestoreMaximised) != 0;
        placement_saved_ = true;
    }
    // The base from which moveEvent measures how far the frame has moved.
    last_placement_ = geometry();
    return true;
}

// Accepts exactly ten comma-separated integers, with blanks around them allowed; "0,1,-1" is
// refused for its length. When a field is not a number, the fields before it have already been
// written to out, so the caller must not use out after false.
bool CMainFrame::ParsePlacement(const QString& text, int out[10]) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 10) {
        return false;
    }
    for (int i = 0; i < 10; ++i) {
        bool ok = false;
        out[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Needs a view that is not null and a frame on which OnCreate has run, because the view's signals
// lead straight to UpdateCommandStates, which uses the built actions. As the central widget, the
// view is owned by the frame from here on.
void CMainFrame::SetView(CQuarnSimView* view) {
    view_ = view;
    setCentralWidget(view);
    connect(view, &CQuarnSimView::StreamWindowsChanged, this, &CMainFrame::UpdateCommandStates);
    connect(view, &CQuarnSimView::PanelVisibilityChanged, this, &CMainFrame::UpdateCommandStates);
    connect(view, &CQuarnSimView::ProjectSaved, this, [this](const QString& path) {
        ShowConfirmation(QStringLiteral("Project saved to ") + QDir::toNativeSeparators(path));
    });
}

// Shows a text and protects it for kConfirmationMs. The timer does not clear the text when it runs
// out; it only lets event() pass status tips again, and the next of them replaces the text.
void CMainFrame::ShowConfirmation(const QString& text) {
    if (confirmation_hold_ == nullptr) {
        confirmation_hold_ = new QTimer(this);
        confirmation_hold_->setSingleShot(true);
    }
    statusBar()->showMessage(text);
    // Starting a timer that is already running begins its time anew, so a second confirmation gets
    // the full time as well.
    confirmation_hold_->start(kConfirmationMs);
}

// Filters the status tips that Qt sends to the main window while confirmation_hold_ runs. A
// held-back tip is dropped, not shown later. All other events must reach QMainWindow, which does
// the window's normal work with them.
bool CMainFrame::event(QEvent* event) {
    // A status tip (the text of the button or menu item under the pointer, or an empty one as the
    // pointer leaves it) would replace a confirmation at once, before a mouse user could read it.
    if (event->type() == QEvent::StatusTip && confirmation_hold_ != nullptr &&
        confirmation_hold_->isActive()) {
        return true;
    }
    return QMainWindow::event(event);
}

// Shared by the menu item and the button of one window. Qt flips the tick of the clicked action by
// itself and leaves its twin alone, so the refresh afterwards sets both from the window's real
// state, also when nothing was toggled.
void CMainFrame::StreamCommand(int window) {
    if (view_ != nullptr) {
        view_->ToggleStreamWindow(window);
    }
    UpdateCommandStates();
}

void CMainFrame::AdditionalInfoCommand() {
    if (view_ != nullptr) {
        view_->OnToggleAdditionalInfo();
    }
    UpdateCommandStates();
}

// Shows the frame for the first time, after OnCreate and SetView. A saved placement was applied in
// OnCreate and is kept; without one, the size is made to fit the bars and the stream windows, and
// the position depends on how many emulations already run.
void CMainFrame::ShowAsPlaced() {
    if (!placement_saved_) {
        // The view's content: its visible stream windows.
        QRect content;
        // Direct children only: the geometry of a deeper widget is relative to its own parent and
        // could not be joined with the others.
        const QList<QWidget*> children =
            view_ != nullptr ? view_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                             : QList<QWidget*>();
        for (const QWidget* child : children) {
            // The frame is not shown yet, so isVisible() would be false for every child;
            // isVisibleTo asks whether the child would show along with the view. Children that are
            // windows of their own take no room in the frame.
            if (!child->isWindow() && child->isVisibleTo(view_)) {
                content |= child->geometry();
            }
        }
        // The display bar has a row to itself and the streams and speed bars share the next one,
        // so the wider row counts here and the taller bar of the second row counts for the height.
        const int bars_width = std::max(display_bar_->sizeHint().width(),
                                        streams_bar_->sizeHint().width() + speed_bar_->sizeHint().width());
        const int chrome_height =
            menuBar()->sizeHint().height() + display_bar_->sizeHint().height() +
            std::max(streams_bar_->sizeHint().height(), speed_bar_->sizeHint().height()) +
            statusBar()->sizeHint().height();
        // QRect::right() is the last column inside the rectangle, hence the 1: a stream window 300
        // wide at column 0 ends at 299. With no stream window shown, the empty rectangle gives -1
        // and so adds nothing.
        const int width = std::max({bars_width, content.right() + 1, kDefaultFrame.width()});
        const int height = std::max(chrome_height + content.bottom() + 1, kDefaultFrame.height());
        // Each running emulation of this user holds one lock file of the runtime folder; the first
        // free one gives the frame its cascade place, so frames of several emulations do not open
        // exactly on top of each other. A lock of an emulation that ended is free again.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        // Stays 0, which means no offset, when there is no runtime folder or every slot is taken.
        cascade_index_ = 0;
        for (int slot = 0; slot < kCascadeSlots && !folder.isEmpty(); ++slot) {
            auto lock = std::make_unique<QLockFile>(
                QDir(folder).filePath(QStringLiteral("QuarnSim-frame-%1.lock").arg(slot)));
            // The lock is held for as long as the emulator runs, so its age must not make it count
            // as abandoned; otherwise a second emulation could take the slot of one that is still
            // running.
            lock->setStaleLockTime(0);
            // A timeout of 0 tries once without waiting, so a taken slot costs no delay at the
            // start.
            if (lock->tryLock(0)) {
                // The lock must outlive this function: a QLockFile releases its file when it is
                // destroyed, and the slot would be free again at once.
                cascade_slot_ = std::move(lock);
                cascade_index_ = slot;
                break;
            }
        }
        const int step = kCascadeStep * cascade_index_;
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect desk =
            screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), kDefaultFrame);
        // The offset is taken off the largest size too: on a desk 1920 wide with a step of 60, the
        // width is at most 1860.
        resize(std::min(width, desk.width() - step), std::min(height, desk.height() - step));
        move(desk.left() + step, desk.top() + step);
    }
    if (show_maximised_) {
        showMaximized();
    } else {
        show();
    }
    // For a maximised frame this is the rectangle it will be restored to, so that a later restore
    // is not measured against the full screen.
    last_placement_ = normalGeometry();
    // The panels open when the emulator last closed come back now, above the main window.
    if (view_ != nullptr) {
        view_->ShowVisiblePanels(true);
        for (int p = 0; p < CQuarnSimView::kPanelCount; ++p) {
            CPanelBase* panel = view_->panel(static_cast<CQuarnSimView::Panel>(p));
            if (panel != nullptr && panel->isVisible()) {
                panel->raise();
            }
        }
    }
    // Can be right only now: a bar's isVisible() is false as long as the frame around it is
    // hidden.
    UpdateCommandStates();
}

// Creates an action and files it under its id. Menu items and tool buttons alike must be made
// through here, or UpdateCommandStates cannot find them. The frame owns the action; without a menu
// the caller places it. Connecting the signal is left to the caller.
QAction* CMainFrame::AddCommand(int id, const QString& text, QMenu* menu) {
    auto* a = new QAction(text, this);
    a->setObjectName(QStringLiteral("c%1").arg(id));
    a->setStatusTip(status_tip(id));
    actions_.insert(id, a);
    if (menu != nullptr) {
        menu->addAction(a);
    }
    return a;
}

// Gives the button an action of its own, separate from the menu item of the same command, so each
// needs its own connection. The picture is fetched at the bar's current icon size, so that size
// must be set before the first button is added.
QAction* CMainFrame::AddToolButton(QToolBar* bar, int id) {
    QAction* a = AddCommand(id, tool_tip(id), nullptr);
    a->setToolTip(tool_tip(id));
    a->setIcon(tool_picture(id, bar->iconSize()));
    bar->addAction(a);
    return a;
}

// Takes either the menu id or the tool-bar id of a panel, so both commands can share it. An id
// found in no row toggles nothing, and the commands are still refreshed.
void CMainFrame::TogglePanelCommand(int id) {
    if (view_ == nullptr) {
        return;
    }
    for (const PanelCommand& c : kPanelCommands) {
        if (c.menu_id == id || c.bar_id == id) {
            if (CPanelBase* panel = view_->panel(c.panel)) {
                panel->Toggle();
            }
        }
    }
    // A toggle that was refused leaves the panel, and so its commands, as they were.
    UpdateCommandStates();
}

void CMainFrame::HandsetScriptCommand() {
    if (view_ != nullptr) {
        view_->OnHandsetScript();
    }
}

// Carries the user's choice to the engine without touching the speed commands themselves; their
// enabled state follows at the next UpdateCommandStates.
void CMainFrame::SpeedCommand(int command) {
    if (view_ != nullptr) {
        view_->engine().UserSpeedCommand(command);
    }
}

// Creates the menus and connects their items. This runs before SetView, so the handlers test view_
// when they are called instead of taking it now. Commands listen to triggered, which only a user's
// choice sends, so setting ticks from code does not run them.
void CMainFrame::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    connect(AddCommand(kIdChangeBitmapPath, QStringLiteral("Change Bitmap &Path"), file), &QAction::triggered,
            this, &CMainFrame::OnChangeBitmapPath);
    connect(AddCommand(kIdChangeBitmap, QStringLiteral("&Change Bitmap"), file), &QAction::triggered, this,
            [this] {
                if (view_ != nullptr) {
                    view_->OnChangeBitmap();
                }
            });
    connect(AddCommand(kIdSaveProject, QStringLiteral("&Save Project"), file), &QAction::triggered, this,
            [this] {
                if (view_ != nullptr) {
                    view_->SaveProjectFile();
                }
            });
    file->addSeparator();
    // Leads through closeEvent, so leaving by the menu saves the same things as closing the
    // window.
    connect(AddCommand(kIdExit, QStringLiteral("E&xit"), file), &QAction::triggered, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* status = AddCommand(kIdStatusBar, QStringLiteral("Status &Bar"), view);
    status->setCheckable(true);
    // Listens to toggled, which setChecked sends as well. When UpdateCommandStates sets the tick
    // from the bar's visibility, this merely repeats the state the bar already has.
    connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    QMenu* bars = view->addMenu(QStringLiteral("&Toolbars"));
    // These three are not connected here because their bars do not exist yet; BuildToolBars
    // connects them.
    AddCommand(kIdDisplayBar, QStringLiteral("&Display"), bars)->setCheckable(true);
    AddCommand(kIdStreamsBar, QStringLiteral("&Streams"), bars)->setCheckable(true);
    AddCommand(kIdSpeedBar, QStringLiteral("&Execution Speed"), bars)->setCheckable(true);
    QMenu* streams = view->addMenu(QStringLiteral("&Streams"));
    for (int i = 0; i < CQuarnSimView::kStreamWindows; ++i) {
        const QString text = i == CStreamWindow::kSignsWindow ? QStringLiteral("Switched &Signs")
                                                              : QStringLiteral("Stream &%1").arg(i);
        QAction* a = AddCommand(kStreamCommands[i].menu_id, text, streams);
        a->setCheckable(true);
        // The window number is captured by value, since the loop variable is gone when the item is
        // chosen.
        connect(a, &QAction::triggered, this, [this, i] { StreamCommand(i); });
    }
    streams->addSeparator();
    QAction* info = AddCommand(kIdAdditionalInfoMenu, QStringLiteral("&Additional Info"), streams);
    info->setCheckable(true);
    connect(info, &QAction::triggered, this, &CMainFrame::AdditionalInfoCommand);
    connect(streams, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    QMenu* displays = view->addMenu(QStringLiteral("&Displays"));
    for (const PanelCommand& c : kPanelCommands) {
        // The log viewer has its item directly in the View menu, added further down. It stays in
        // kPanelCommands, so toggling and ticking treat it like the other panels.
        if (c.panel == CQuarnSimView::kLogViewer) {
            continue;
        }
        QAction* a = AddCommand(c.menu_id, QString::fromLatin1(c.text), displays);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, id = c.menu_id] { TogglePanelCommand(id); });
        // Puts the script's item right below the handset's, wherever the panel table places the
        // handset.
        if (c.panel == CQuarnSimView::kHandset) {
            connect(AddCommand(kIdHandsetScriptMenu, QStringLiteral("H&andset Script"), displays),
                    &QAction::triggered, this, &CMainFrame::HandsetScriptCommand);
        }
    }
    connect(AddCommand(kIdScaleMapMenu, QStringLiteral("Scale &Map"), view), &QAction::triggered, this,
            [this] {
                if (view_ != nullptr) {
                    view_->OnScaleMap();
                }
            });
    connect(AddCommand(kIdTidyMenu, QStringLiteral("T&idy"), view), &QAction::triggered, this, [this] {
        if (view_ != nullptr) {
            view_->Tidy();
        }
    });
    // As a compile-time constant the id can be used in the handler below without being captured.
    constexpr int kIdLogViewerMenu = menu_of(CQuarnSimView::kLogViewer);
    QAction* log_viewer = AddCommand(
        kIdLogViewerMenu, QString::fromLatin1(panel_table::kRows[CQuarnSimView::kLogViewer].menu_text), view);
    log_viewer->setCheckable(true);
    connect(log_viewer, &QAction::triggered, this, [this] { TogglePanelCommand(kIdLogViewerMenu); });

    QMenu* logging = menuBar()->addMenu(QStringLiteral("&Logging"));
    connect(AddCommand(kIdChangeLogFile, QStringLiteral("Change Log &File"), logging), &QAction::triggered,
            this, [this] {
                if (g_emulation_logging == nullptr) {
                    return;
                }
                // The extension includes its dot, which the filter needs and the dialog's default
                // extension must not have: ".txt" would give "(*.txt)" in the filter and "txt"
                // from mid(1).
                const QString ext = EmulationLogging::GetLogFileExtension();
                const QString filter = LoadResourceString(kStringLogFiles) + QStringLiteral(" (*") + ext +
                                       QStringLiteral(");;") + LoadResourceString(kStringAllFiles) +
                                       QStringLiteral(" (*)");
                // A save dialog: the log may be a new file, and an existing file is replaced only
                // once the user has said so.
                // A name typed without an extension is a log file: it gets the log's extension.
                const QString path =
                    ui_services().GetSaveFileName(this, LoadResourceString(kStringLogTitle),
                                                  g_emulation_logging->GetLogFilePath(), filter, ext.mid(1));
                // A file that cannot be created changes nothing: the box says where logging goes on.
                if (!path.isEmpty() && !g_emulation_logging->ChangeLogFile(path)) {
                    const QString old = g_emulation_logging->GetLogFilePath();
                    // Names a file only if logging is on and has one; in every other case the box
                    // says that logging stays off.
                    const QString state =
                        g_emulation_logging->IsLoggingEnabled() && !old.isEmpty()
                            ? QStringLiteral("Logging goes on in %1.").arg(QDir::toNativeSeparators(old))
                            : QStringLiteral("Logging stays off.");
                    ui_services().MessageBox(
                        this,
                        LoadResourceString(kStringLogChangeFailed) + QStringLiteral("\n\n") +
                            g_emulation_logging->GetOpenFailure() + QStringLiteral("\n\n") + state,
                        QStringLiteral("QuarnSim"), MessageIcon::Warning, MessageButtons::Ok);
                }
                UpdateCommandStates();
            });
    QAction* enabled = AddCommand(kIdLoggingEnabled, QStringLiteral("&Enabled"), logging);
    enabled->setCheckable(true);
    // Flips the logging's own state and does not look at the item's tick. If the change does not
    // take effect, the tick is put right when the menu next opens.
    connect(enabled, &QAction::triggered, this, [] {
        if (g_emulation_logging != nullptr) {
            g_emulation_logging->SetLoggingEnabled(!g_emulation_logging->IsLoggingEnabled());
        }
    });
    QAction* io = AddCommand(kIdIoLoggingEnabled, QStringLiteral("&I/O Data Enabled"), logging);
    io->setCheckable(true);
    connect(io, &QAction::triggered, this, [] {
        if (g_emulation_logging != nullptr) {
            g_emulation_logging->SetIoLoggingEnabled(!g_emulation_logging->IsIoLoggingEnabled());
        }
    });
    connect(AddCommand(kIdLoggingRestart, QStringLiteral("&Restart"), logging), &QAction::triggered, this,
            [] {
                if (g_emulation_logging != nullptr) {
                    g_emulation_logging->RestartLogFile();
                }
            });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    connect(AddCommand(kIdLinks, QStringLiteral("Manage Emulation &Links"), tools), &QAction::triggered, this,
            [this] {
                if (view_ != nullptr) {
                    CPanelBase* links = view_->panel(CQuarnSimView::kEmulationLinks);
                    // The flag is kept apart from the widget's own visibility, so both are set.
                    // Unlike the Displays items this command only opens: chosen again, it leaves
                    // the panel shown.
                    links->set_visible_flag(true);
                    links->show();
                }
            });
    QAction* override_inputs =
        AddCommand(kIdOverrideInputs, QStringLiteral("&Override External Inputs"), tools);
    override_inputs->setCheckable(true);
    connect(override_inputs, &QAction::triggered, this, [this] {
        if (view_ != nullptr && view_->io_data() != nullptr) {
            // One command for both directions: with the override on for all inputs it is taken
            // off, otherwise it is put on.
            view_->io_data()->SetAllForced(view_->io_data()->IsOverrideAll() != 0 ? 0 : 1);
        }
        UpdateCommandStates();
    });
    QMenu* speed = tools->addMenu(QStringLiteral("Emulation &Speed Control"));
    for (const SpeedCommandSpec& c : kSpeedCommands) {
        connect(AddCommand(c.menu_id, QString::fromLatin1(c.text), speed), &QAction::triggered, this,
                [this, command = c.command] { SpeedCommand(command); });
    }
    tools->addSeparator();
    connect(AddCommand(kIdRestartInSelfTest, QStringLiteral("Restart in Self-&Test"), tools),
            &QAction::triggered, this, [this] {
                if (view_ != nullptr) {
                    view_->OnRestartInSelfTest();
                }
                UpdateCommandStates();
            });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* topics = AddCommand(kIdHelpTopics, QStringLiteral("&Help Topics"), help);
    topics->setShortcut(QKeySequence::HelpContents);
    connect(topics, &QAction::triggered, this, &CMainFrame::OnHelp);
    help->addSeparator();
    connect(AddCommand(kIdAbout, QStringLiteral("&About..."), help), &QAction::triggered, this,
            &CMainFrame::OnAppAbout);

    // Logging, speed control and panels can also change without these menus, so the states are
    // read afresh each time one of them opens.
    for (QMenu* menu : {file, view, logging, tools, help}) {
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    }
}

// Builds three bars in two rows. It must follow BuildMenus, whose actions it connects at the end,
// and each bar gets its icon size before its buttons because AddToolButton picks the pictures by
// it.
void CMainFrame::BuildToolBars() {
    display_bar_ = addToolBar(QStringLiteral("Display"));
    display_bar_->setObjectName(QStringLiteral("c128"));
    // Pictures only, so that every command of the three bars shows at 1024 pixels wide.
    display_bar_->setIconSize(kDisplayPictureSize);
    display_bar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int id : kDisplayBarLayout) {
        if (id == 0) {
            display_bar_->addSeparator();
            continue;
        }
        QAction* a = AddToolButton(display_bar_, id);
        // The handset script, tidy and scale map buttons carry out an action and have no open or
        // closed state, so they are not checkable; every other id in the layout is taken for a
        // panel's.
        if (id == kIdHandsetScriptBar) {
            connect(a, &QAction::triggered, this, &CMainFrame::HandsetScriptCommand);
        } else if (id == kIdTidyBar) {
            connect(a, &QAction::triggered, this, [this] {
                if (view_ != nullptr) {
                    view_->Tidy();
                }
            });
        } else if (id == kIdScaleMapBar) {
            connect(a, &QAction::triggered, this, [this] {
                if (view_ != nullptr) {
                    view_->OnScaleMap();
                }
            });
        } else {
            // Pressed while its panel is shown: a press hides what the button shows as open.
            a->setCheckable(true);
            connect(a, &QAction::triggered, this, [this, id] { TogglePanelCommand(id); });
        }
    }
    // Starts the second row, on which the next two bars stand side by side; ShowAsPlaced counts on
    // this arrangement for its width and height.
    addToolBarBreak();
    streams_bar_ = addToolBar(QStringLiteral("Streams"));
    streams_bar_->setObjectName(QStringLiteral("c174"));
    streams_bar_->setIconSize(kStreamPictureSize);
    streams_bar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int i = 0; i < CQuarnSimView::kStreamWindows; ++i) {
        QAction* a = AddToolButton(streams_bar_, kStreamCommands[i].bar_id);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, i] { StreamCommand(i); });
    }
    QAction* info = AddToolButton(streams_bar_, kIdAdditionalInfoBar);
    info->setCheckable(true);
    connect(info, &QAction::triggered, this, &CMainFrame::AdditionalInfoCommand);
    speed_bar_ = addToolBar(QStringLiteral("Execution Speed"));
    speed_bar_->setObjectName(QStringLiteral("c250"));
    speed_bar_->setIconSize(kSpeedPictureSize);
    speed_bar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The bar's order differs from the menu's, and 0 is a separator. Each other id must be a
    // bar_id in kSpeedCommands, since the loop below finds the command there; an id without a
    // match would give a button that does nothing.
    const int speed_ids[] = {32834, 32893, 0, 32835, 32836, 32837, 32838};
    for (int id : speed_ids) {
        if (id == 0) {
            speed_bar_->addSeparator();
            continue;
        }
        QAction* a = AddToolButton(speed_bar_, id);
        for (const SpeedCommandSpec& c : kSpeedCommands) {
            if (c.bar_id == id) {
                connect(a, &QAction::triggered, this, [this, command = c.command] { SpeedCommand(command); });
            }
        }
    }
    // Connected here because only now do both the menu's actions and the bars exist.
    connect(action(kIdDisplayBar), &QAction::toggled, display_bar_, &QWidget::setVisible);
    connect(action(kIdStreamsBar), &QAction::toggled, streams_bar_, &QWidget::setVisible);
    connect(action(kIdSpeedBar), &QAction::toggled, speed_bar_, &QWidget::setVisible);
}

// Puts the panes of the three lock keys at the right of the status bar. As permanent widgets they
// stay in view while messages and status tips come and go.
void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->showMessage(QStringLiteral("Ready"));
    for (int id : kLockPaneIds) {
        auto* pane = new QLabel(LoadResourceString(id), bar);
        pane->setObjectName(QStringLiteral("c%1").arg(id));
        pane->setEnabled(false);  // off until a key event tells otherwise
        bar->addPermanentWidget(pane);
    }
    // The lock states come with every key event the program receives.
    qApp->installEventFilter(this);
}

// Shows a lock that is on as an enabled pane and one that is off as a greyed pane. The order of
// the array must match kLockPaneIds, whose ids are part of the labels' object names; a pane that
// is not found is skipped.
void CMainFrame::SetLockKeyStates(bool caps, bool num, bool scroll) {
    const bool on[3] = {caps, num, scroll};
    for (int i = 0; i < 3; ++i) {
        if (auto* pane = statusBar()->findChild<QLabel*>(QStringLiteral("c%1").arg(kLockPaneIds[i]))) {
            pane->setEnabled(on[i]);
        }
    }
}

// Installed on the application, so it sees the events of every window and not just the frame's. It
// only reads the key events and hands them on, so no key is lost to its receiver.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_ScrollLock && !key->isAutoRepeat()) {
            scroll_lock_ = !scroll_lock_;
        }
        // Only the X server's key state says where the caps and num locks are.
        if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
            // With both locks on, the state contains 0x12, and each mask picks out its own bit;
            // other modifier bits in the state do not matter.
            const quint32 state = key->nativeModifiers();
            SetLockKeyStates((state & kX11LockMask) != 0, (state & kX11NumLockMask) != 0, scroll_lock_);
        } else {
            // On other platforms these bits have no such meaning, so the caps and num panes stay
            // off instead of showing a guess.
            SetLockKeyStates(false, false, scroll_lock_);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Sets the ticks and enabled states of the commands from the state of the bars, the view and the
// logging. It may run before there is a view, but not before the menus and tool bars are built.
// Call it after any change that a command displays.
void CMainFrame::UpdateCommandStates() {
    action(kIdStatusBar)->setChecked(statusBar()->isVisible());
    action(kIdDisplayBar)->setChecked(display_bar_->isVisible());
    action(kIdStreamsBar)->setChecked(streams_bar_->isVisible());
    action(kIdSpeedBar)->setChecked(speed_bar_->isVisible());
    // A stream window's commands are offered when the window has heads to show, and ticked while
    // it is visible.
    for (int i = 0; i < CQuarnSimView::kStreamWindows; ++i) {
        const CStreamWindow* window = view_ != nullptr ? view_->stream_window(i) : nullptr;
        const bool offered = window != nullptr && window->head_count() > 0;
        const bool shown = window != nullptr && window->is_visible_flag();
        // The menu item and the button are separate actions and are set together so that they
        // cannot differ.
        for (int id : {kStreamCommands[i].menu_id, kStreamCommands[i].bar_id}) {
            action(id)->setEnabled(offered);
            action(id)->setChecked(shown);
        }
    }
    for (int id : {kIdAdditionalInfoMenu, kIdAdditionalInfoBar}) {
        action(id)->setEnabled(view_ != nullptr);
        action(id)->setChecked(view_ != nullptr && view_->additional_info());
    }
    if (view_ != nullptr) {
        for (const PanelCommand& c : kPanelCommands) {
            const bool shown = view_->panel(c.panel) != nullptr && view_->panel(c.panel)->is_visible_flag();
            action(c.menu_id)->setChecked(shown);
            // A panel without a button has no action under its bar id.
            if (c.bar_id != 0) {
                action(c.bar_id)->setChecked(shown);
            }
        }
        // While the speed is controlled from outside, the user's speed items are greyed in the
        // menu.
        const bool external = view_->engine().IsExternalSpeedControl();
        for (const SpeedCommandSpec& c : kSpeedCommands) {
            // The one-second step of the menu stays enabled, as do the tool-bar buttons.
            if (c.command != FirmwareExecution::kStep1s) {
                action(c.menu_id)->setEnabled(!external);
            }
        }
    }
    action(kIdOverrideInputs)
        ->setChecked(view_ != nullptr && view_->io_data() != nullptr &&
                     view_->io_data()->IsOverrideAll() != 0);
    const bool logging = g_emulation_logging != nullptr && g_emulation_logging->IsLoggingEnabled();
    action(kIdLoggingEnabled)->setChecked(logging);
    action(kIdIoLoggingEnabled)
        ->setChecked(g_emulation_logging != nullptr && g_emulation_logging->IsIoLoggingEnabled());
    // The I/O item can be chosen only while logging itself is on; its tick still shows the stored
    // setting when logging is off.
    action(kIdIoLoggingEnabled)->setEnabled(logging);
}

// Saves the placements and the project, then lets the window close. A minimised frame leaves the
// placement saved earlier as it was and does not save the view's window placements; the project is
// saved in either case.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!isMinimized()) {
        // For a maximised frame this is the normal rectangle, so the size to restore to is not
        // lost at the next start.
        const QRect r = normalGeometry();
        const bool maximised = isMaximized();
        // Writes the ten fields that ParsePlacement demands; OnCreate does not use the four -1
        // fields. A maximised frame whose normal rectangle is 800 by 600 at (10, 20) gives
        // "2,3,-1,-1,-1,-1,10,20,810,620".
        const QString text = QStringLiteral("%1,%2,-1,-1,-1,-1,%3,%4,%5,%6")
                                 .arg(maximised ? kFlagsRestoreMaximised : 0)
                                 .arg(maximised ? kShowMaximised : kShowNormal)
                                 .arg(r.left())
                                 .arg(r.top())
                                 .arg(r.left() + r.width())
                                 .arg(r.top() + r.height());
        Profile_WriteString(QString::fromLatin1(kPlacementSectionFrame), QString::fromLatin1(kPlacementKey),
                            text);
        if (view_ != nullptr) {
            view_->SaveWindowPlacements();
        }
        // Reports progress to the watch over the program's end, which ends the program at once if
        // no step is made for the grace time. Reporting after each part of the saving gives the
        // next part the full time.
        end_progress_step();
    }
    if (view_ != nullptr) {
        view_->SaveProjectFile();
    }
    end_progress_step();
    // The close goes ahead whatever came of the saving; nothing here can keep the window open.
    event->accept();
}

// Lets the view's child windows follow the frame by passing on the distance it has moved since
// last_placement_.
void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Moves before the frame is shown come from placing it, and those of minimising or maximising
    // are not the user dragging it; none of them may shift the child windows.
    if (view_ == nullptr || isMinimized() || isMaximized() || !isVisible()) {
        return;
    }
    const QRect now = geometry();
    const int dx = now.left() - last_placement_.left();
    const int dy = now.top() - last_placement_.top();
    // The base advances only when the view reports the move as done. If a step from 100 to 110 is
    // refused and the frame then reaches 130, the next call passes 30, so no distance is lost.
    if ((dx != 0 || dy != 0) && view_->MoveChildWindows(dx, dy)) {
        last_placement_ = now;
    }
}

// The help pages are compiled into the program's host library; a static library's resources are
// registered only when something names them.
static void register_help_pages() {
    // Qt does not allow this macro inside a namespace, so this function must stay outside the
    // anonymous one above.
    Q_INIT_RESOURCE(host);
}

// Opens the help in a window that does not block the emulator. Each call makes a new one, which
// deletes itself when it is closed.
void CMainFrame::OnHelp() {
    register_help_pages();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("HelpViewer"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Quarn Emulator Help"));
    auto* browser = new QTextBrowser(dialog);
    browser->setObjectName(QStringLiteral("HelpBrowser"));
    const QString file = g_language.help_file();
    // A help file named by the chosen language is read from disk; without one, the page built into
    // the program is shown, which needs the registration above.
    browser->setSource(file.isEmpty() ? QUrl(QStringLiteral("qrc:/help/main_display.html"))
                                      : QUrl::fromLocalFile(file));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(browser);
    dialog->resize(640, 480);
    dialog->show();
}

// Builds the box afresh at each call from the build time, the firmware's identity and the
// application version.
void CMainFrame::OnAppAbout() {
    QDialog about(this);
    about.setObjectName(QStringLiteral("d%1").arg(dialog_ids::kAbout));
    about.setWindowTitle(QStringLiteral("About Quarn Emulator"));
    // The compiler pads a one-digit day with a second blank, as in "Jan  5 2024"; simplified()
    // reduces it to one so that the format matches.
    const QDateTime built = QDateTime::fromString(QStringLiteral(__DATE__ " " __TIME__).simplified(),
                                                  QStringLiteral("MMM d yyyy hh:mm:ss"));
    const FirmwareIdentityInfo identity = firmware_identity_info();
    QString text =
        LoadResourceString(kStringBuilt)
            .replace(QStringLiteral("%hs"), QString::fromLatin1(identity.identity))
            .replace(QStringLiteral("%s"), built.toString(QStringLiteral("dddd, MMMM d, yyyy hh:mm:ss")));
    text += QLatin1Char(' ') +
            LoadResourceString(kStringIssue).replace(QStringLiteral("%d"), QString::number(identity.issue));
    // A draft number of 0 stands for no draft, and the text then ends with the issue.
    if (identity.draft != 0) {
        text +=
            QLatin1Char(' ') +
            LoadResourceString(kStringDraft).replace(QStringLiteral("%d"), QString::number(identity.draft));
    }
    auto* built_label = new QLabel(text, &about);
    built_label->setObjectName(QStringLiteral("c1001"));
    // "1.0" splits into 1 and 0; a missing part falls back to 1 for the first number and 0 for the
    // second.
    const QStringList version = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
    auto* version_label = new QLabel(QStringLiteral("Quarn Emulator v%1.%2")
                                         .arg(version.value(0, QStringLiteral("1")).toInt())
                                         .arg(version.value(1, QStringLiteral("0")).toInt()),
                                     &about);
    version_label->setObjectName(QStringLiteral("c1312"));
    // The year is that of the build, not the current one, and shows as -1 if the build time could
    // not be read.
    auto* year_label = new QLabel(
        QStringLiteral("Copyright (C) %1 Dorvan plc").arg(built.isValid() ? built.date().year() : -1),
        &about);
    year_label->setObjectName(QStringLiteral("c1313"));
    auto* layout = new QVBoxLayout(&about);
    layout->addWidget(version_label);
    layout->addWidget(built_label);
    layout->addWidget(year_label);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("c1"));
    connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    // Blocks until the box is closed. The dialog lives on the stack and owns its labels and
    // buttons, so they go with it when the function returns.
    about.exec();
}

// Lets the user point to the bitmap folder by picking any bitmap in it; cancelling changes
// nothing.
void CMainFrame::OnChangeBitmapPath() {
    const QString filter = LoadResourceString(kStringBitmapFiles) + QStringLiteral(" (*.bmp)");
    const QString path = ui_services().GetOpenFileName(this, QString(), QString(), filter);
    if (path.isEmpty()) {
        return;
    }
    // Only the folder is stored, with a closing slash: picking /data/maps/site.bmp stores
    // "/data/maps/".
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    Ini_WriteString(g_ini_path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), folder);
    // The setting is already written at this point and the answer is not looked at, so Cancel does
    // not take it back.
    ui_services().MessageBox(this, LoadResourceString(kStringRestartNeeded), QStringLiteral("QuarnSim"),
                             MessageIcon::None, MessageButtons::OkCancel);
}
