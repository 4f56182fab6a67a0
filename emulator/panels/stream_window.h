// The stream windows: one small captioned child window of the main view per stream (0-7) and one
// for the switched signs (8), each showing side by side one framed signal head per phase of its
// stream. A head (CTrafficHead) carries the phase names above its picture (CTrafficView, one column
// per phase: a left arrow, the phase, a right arrow; one row per aspect) and, when the view asks
// for it, the additional information under it: the demand state, the running minimum-green or
// extension timer and the maximum green left of each phase.
//
// Everything here runs on the GUI thread. The heads read the phase picture model, which the display
// refresh evaluates, and the firmware's demand and timer words only inside the refresh, under the
// firmware-data lock; they keep their own copies and change a control only when it changed.
#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

#include "host/project_file.h"

class CPhaseData;
class PanelHost;
class QMenu;
class CStreamWindow;
class CTrafficHead;

// Dragging a captioned child window by its caption: a left press above caption_bottom starts it,
// moves follow the mouse, the release ends it.
class CaptionDrag {
  public:
    // True when the press started a drag (the event is then taken).
    bool Press(QWidget* window, QMouseEvent* event, int caption_bottom);
    // True while dragging (the window moved, the event taken).
    bool Move(QWidget* window, QMouseEvent* event);
    void Release() { dragging_ = false; }

  private:
    bool dragging_ = false;
    QPoint offset_;
};

// The head picture: 16 x 16 pixel lamp cells drawn into an image.
class CTrafficView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kCell = 16;
    static constexpr int kFramedTop = 23;

    // parent: the head's client area (the head itself for a framed head).
    CTrafficView(CTrafficHead* head, QWidget* parent, bool framed, int picture_slot);

    // The picture entry shown in column slot 0-2 (left arrow, phase, right arrow), or null.
    CPhaseData* GetPhase(int slot) const;
    int GetPhaseSlot(int slot) const { return slot >= 0 && slot < 3 ? phase_slots_[slot] : -1; }
    // Takes the arrows of the middle phase, counts columns and rows and sizes the picture.
    void Arrange();
    int GetWidth() const;
    int GetHeight() const;
    int GetRows() const { return rows_; }
    int GetColumns() const { return columns_; }
    int GetOrientation() const { return orientation_; }
    void SetOrientation(int degrees) { orientation_ = degrees; }
    // The cell (column, row) of the picture at which a column's display position is drawn: framed
    // pictures stand upright, placed ones turn with their orientation.
    QPoint CellOf(int column, int position) const;
    // Redraws the picture image from the model; Update repaints the widget with it.
    void Render();
    const QImage& image() const { return image_; }

    // The aspect the head's context menu works on: a display position of a column slot's phase.
    void SelectAspect(int slot, int position) {
        selected_slot_ = slot;
        selected_aspect_ = position;
    }
    int GetSelectedSlot() const { return selected_slot_; }
    int GetSelectedAspect() const { return selected_aspect_; }
    // Carries out a head command on the selected aspect under the firmware-data lock.
    void OnHeadCommand(int id);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CTrafficHead* head_;
    bool framed_;
    std::array<int, 3> phase_slots_;
    int rows_ = 0;
    int columns_ = 0;
    int orientation_ = 0;
    int selected_slot_ = -1;
    int selected_aspect_ = -1;
    QImage image_;
};

class CTrafficHead : public QWidget {
    Q_OBJECT

  public:
    // Framed heads sit in their stream window; placed heads are captioned windows on the view.
    // picture_slot -1 makes a placeholder.
    CTrafficHead(CStreamWindow* window, int picture_slot, bool framed, PanelHost* view);

    // Lays the head out at running x (advanced past the head) and returns its height.
    int Layout(int& x);
    // Display refresh: takes the aspects' display states and the additional information.
    void UpdateDisplay();

    // Head commands: the lamp-fault operations on the selected aspect, Copy and the
    // additional-information switch; ids of the menu's labels and separators.
    enum Command {
        kMenuLabel = 10000,
        kMenuSeparator = 10001,
        kCmdNormal = 10002,
        kCmdForceOn = 10003,
        kCmdForceOff = 10004,
        kCmdOneFailure = 10005,
        kCmdTwoFailures = 10006,
        kCmdThreeFailures = 10007,
        kCmdFourFailures = 10008,
        kCmdCopy = 10009,
        kCmdDelete = 10010,
        kCmdOrientNormal = 10011,
        kCmdOrient90Right = 10012,
        kCmdOrient180 = 10013,
        kCmdOrient90Left = 10014,
        kCmdOneFailureElv = 10017,
        kCmdTwoFailuresElv = 10018,
        kCmdThreeFailuresElv = 10019,
        kCmdAdditionalInfo = 10020,
    };

    // The phase slot and display position of the lamp under a point of the head, or false.
    bool HitTestAspect(const QPoint& point, int* slot, int* position) const;
    // Fills the context menu for a right-click at a point of the head (selecting the lamp hit);
    // every command action carries its id as data.
    void BuildMenu(QMenu* menu, const QPoint& point);
    // The context menu at a point of the head, and the command chosen from it.
    void OnRButtonDown(const QPoint& point);
    void OnHeadCommand(int id);

    // A placed head of the same phase on the backdrop.
    void Copy();
    // Turns a placed head and lays it out again.
    void SetOrientation(int degrees);
    // The head's project-file record: phase slot, orientation and position in the view.
    void Serialize(project_file::PlacedHead* record) const;
    void MarkDeleted() { deleted_ = true; }

    bool IsPlaceholder() const { return placeholder_; }
    bool IsDeleted() const { return deleted_; }
    bool IsFramed() const { return framed_; }
    bool IsAdditionalInfoShown() const;
    CTrafficView* picture() const { return picture_; }
    PanelHost* view() const { return view_; }
    CStreamWindow* stream_window() const { return window_; }
    // The area the picture and the texts sit in: the head itself, or a placed head's client area
    // below its caption.
    QWidget* client() const { return body_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    CStreamWindow* window_;
    PanelHost* view_;
    QWidget* body_ = nullptr;
    QLabel* caption_ = nullptr;
    CaptionDrag drag_;
    CTrafficView* picture_ = nullptr;
    bool menu_open_ = false;
    std::array<QLabel*, 3> names_{};
    std::array<QLabel*, 6> info_{};
    // What the upright info labels' texts were made from (demand, timer and maximum green left),
    // so that an unchanged one is not formatted again; ~0 before the first.
    std::array<uint64_t, 3> info_made_from_{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
    bool placeholder_;
    bool deleted_ = false;
    bool framed_;
    int cached_[3][3];
};

class CStreamWindow : public QFrame {
    Q_OBJECT

  public:
    static constexpr int kSignsWindow = 8;
    static constexpr int kBorder = 2;
    static constexpr int kCaptionHeight = 20;
    static constexpr int kMinimumHeadsWidth = 64;
    // Where a fresh copy of a head lands: 22 pixels per picture slot along y = 205.
    static constexpr int kCopyStep = 22;
    static constexpr int kCopyTop = 205;

    // stream 0-7 for a stream, 8 for the switched signs; the window is created hidden.
    // parent: the view, which is also the window layer's relay (view).
    CStreamWindow(int stream, QWidget* parent, PanelHost* view);
    ~CStreamWindow() override;

    void AddHead(int picture_slot);
    void Populate();
    int ArrangeAt(int top, int left);
    void ToggleVisible();
    void ShowAdditionalInfo(bool flag);
    bool IsAdditionalInfoShown() const { return additional_info_; }
    void UpdateHeads();
    // A placed head on the backdrop; left and top both 0 (a fresh copy) place it by its slot.
    CTrafficHead* CreateHead(int picture_slot, int left, int top, int orientation);
    // The window's project-file section: written from the placed heads when storing, else the
    // heads it lists are created.
    void Serialize(project_file::StreamSection& section, bool storing);
    bool layout_stored() const { return layout_stored_; }

    bool is_visible_flag() const { return visible_; }
    bool rearrange_needed() const { return rearrange_needed_; }
    int head_count() const { return static_cast<int>(heads_.size()); }
    CTrafficHead* head(int i) const { return i >= 0 && i < head_count() ? heads_[i] : nullptr; }
    // The area the heads sit in, below the caption.
    QWidget* client() const { return client_; }

  signals:
    void VisibilityChanged();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    // Sets the window's rectangle in view coordinates; a change asks for a re-arrangement.
    void SetPlacement(const QRect& rect);
    void SetShown(bool shown);
    // Places the caption, its close box and the client area in the window's frame.
    void LayoutFrame();

    PanelHost* view_;
    QLabel* caption_ = nullptr;
    QWidget* client_ = nullptr;
    std::vector<CTrafficHead*> heads_;
    bool visible_ = false;
    bool layout_stored_ = false;
    bool rearrange_needed_ = true;
    bool additional_info_ = false;
    CaptionDrag drag_;
};
