// The main window: menus, the three tool bars, the status bar, its own placement in the profile
// (section "Window Placement", key "Position"), moving the panels with it, help and the About box.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QRect>

#include <memory>

#include "panels/panel_host.h"

class CQuarnSimView;
class QLockFile;
class QAction;
class QMenu;
class QTimer;
class QToolBar;

class CMainFrame : public QMainWindow, public PanelFrame {
    Q_OBJECT

  public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds menus, tool bars and status bar and reads the saved placement.
    bool OnCreate();
    void SetView(CQuarnSimView* view);
    // Shows the frame in the saved show state (maximised or normal). Without a saved placement the
    // frame is at least 1024x720 (or as large as its tool bars and the view's stream windows need),
    // within the available screen, and is put one cascade step below and right of the frames of
    // the user's other emulations still running on this computer.
    void ShowAsPlaced();
    // Offset of each further frame of a first start.
    static constexpr int kCascadeStep = 30;
    static constexpr int kCascadeSlots = 8;

    QAction* action(int id) const { return actions_.value(id, nullptr); }
    void UpdateCommandStates();
    void OnHelp() override;
    void OnAppAbout();
    void OnChangeBitmapPath();

    // The caps-lock, num-lock and scroll-lock panes: each shows its text while its lock is on.
    void SetLockKeyStates(bool caps, bool num, bool scroll);

    // Parses a "Position" value: exactly ten comma-separated numbers.
    static bool ParsePlacement(const QString& text, int out[10]);

    // Shows a confirmation (such as "Project saved to ...") in the status bar's message pane and
    // keeps it there for kConfirmationMs whatever the pointer passes over: the status tips of the
    // buttons and menu items under it wait until then.
    void ShowConfirmation(const QString& text);
    static constexpr int kConfirmationMs = 5000;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    QAction* AddCommand(int id, const QString& text, QMenu* menu);
    QAction* AddToolButton(QToolBar* bar, int id);
    void BuildMenus();
    void BuildToolBars();
    void BuildStatusBar();
    void TogglePanelCommand(int id);
    void HandsetScriptCommand();
    void SpeedCommand(int command);
    void StreamCommand(int window);
    void AdditionalInfoCommand();

    CQuarnSimView* view_ = nullptr;
    QToolBar* display_bar_ = nullptr;
    QToolBar* streams_bar_ = nullptr;
    QToolBar* speed_bar_ = nullptr;
    QHash<int, QAction*> actions_;
    QRect last_placement_;
    bool show_maximised_ = false;
    bool placement_saved_ = false;
    bool scroll_lock_ = false;
    // Runs while a confirmation is held in the message pane.
    QTimer* confirmation_hold_ = nullptr;
    // The cascade place this frame holds while it runs (first start only), and its number.
    std::unique_ptr<QLockFile> cascade_slot_;
    int cascade_index_ = 0;
};
