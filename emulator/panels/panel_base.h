// The common shape of the emulator's panels: a modeless dialog created hidden, whose close box
// only hides it, which swallows the Enter key, and which keeps its placement in the application
// profile (section "Child Window Placement", key "win_" + its name, "%d,%d,%d,%d,%d": left, top,
// right, bottom of the normal rectangle, 1 when visible). Only a placement the user made is kept:
// a panel that was never shown and never placed from the profile saves nothing, and a saved
// placement that is only where a never-shown panel sits is not taken back.
#pragma once

#include <QDialog>
#include <QString>

#include "panels/panel_host.h"
#include "platform/panel_table.h"

class CPanelBase : public QDialog {
    Q_OBJECT

  public:
    // The panel's row of the panel list gives its dialog id, which names its object ("d142"), its
    // placement key ("win_Manual") and its caption.
    CPanelBase(QWidget* parent, panel_table::Id panel);
    // A panel of no row (the tests' stand-ins): dialog_id names the object, key is the placement key.
    CPanelBase(QWidget* parent, int dialog_id, const QString& key, const QString& caption);

    // What a window manager's title bar takes beside the title: the window's icon, its three
    // buttons and the margins.
    static constexpr int kTitleBarExtra = 120;

    const QString& key() const { return key_; }
    const QString& caption() const { return caption_; }
    bool is_visible_flag() const { return visible_; }
    void set_visible_flag(bool visible) { visible_ = visible; }
    bool placement_known() const { return restored_; }
    void set_placement_known(bool known) { restored_ = known; }
    // The window layer's relay and pictures (null when the panel stands alone).
    PanelHost* panel_host() const { return host_; }
    void set_panel_host(PanelHost* host) { host_ = host; }

    // Shows or hides the panel by inverting its visible flag.
    virtual void Toggle();
    // Reads the placement once; shows the panel when it is marked visible; sets the title when
    // one is given. A panel of a main window that is not shown yet is shown by the main window
    // once it is itself on the screen (CMainFrame::ShowAsPlaced), so that it comes up above it.
    virtual void RestorePlacement(const QString& title);
    // Writes the placement unless the panel is minimised or its placement is not the user's.
    virtual void SavePlacement();
    // Whether the panel has been shown since it was created.
    bool was_shown() const { return shown_; }
    // A panel shown for the first time with no placement of the user's takes a place of its own:
    // within the view, clear of the stream windows and of the other panels shown, else beside
    // the main window, else a step down and right of the last panel.
    void setVisible(bool visible) override;

  signals:
    // The panel was shown or hidden by the program or the user (not by minimising).
    void VisibilityChanged();

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Makes the panel at least as wide as its title needs in a title bar (the text in a bold face
    // of its font, and kTitleBarExtra), so the title is not cut short, and as wide as its layout
    // needs; a panel of fixed size keeps its height. A panel that sets its own minimum size calls
    // it after.
    void FitTitle();

  private:
    void PlaceFirstTime();

    QString key_;
    QString caption_;
    bool visible_ = false;
    bool restored_ = false;
    bool shown_ = false;
    bool first_placed_ = false;
    PanelHost* host_ = nullptr;
};

// A widget with a text (a label, line edit or button) beside the text it was last given: a
// refresh compares a new text with the copy kept here, so an unchanged text reads nothing of the
// widget. Only this may set the widget's text.
template <typename Widget>
class CShownText {
  public:
    CShownText() = default;
    explicit CShownText(Widget* widget) : widget_(widget), text_(widget->text()) {}

    // Gives the widget the text when it differs from the one it shows.
    void Set(const QString& text) {
        if (widget_ != nullptr && text != text_) {
            text_ = text;
            widget_->setText(text_);
        }
    }
    const QString& text() const { return text_; }
    Widget* widget() const { return widget_; }

  private:
    Widget* widget_ = nullptr;
    QString text_;
};

// Puts a window that lies off the desktop back on it.
void KeepWindowOnDesktop(QWidget* window);

inline constexpr char kPlacementSection[] = "Child Window Placement";
