// The I/O panel: one bit button per I/O line (248 lines, 31 ports of 8 bits, bit 7 on the left),
// ports 0-15 in the left half and 16-30 in the right. Input buttons toggle the user's state of
// their line (a driven line asks for an override); output buttons show the firmware's outputs.
// A Shift-click (or F1 on a focused button) shows or hides the names of the button's line.
//
// The buttons show the line model's copy of the lines (viewer bit 0); they are redrawn only for
// lines whose changed bit is set, in the display refresh under the firmware-data lock.
#pragma once

#include <array>

#include "panels/panel_base.h"

class QLabel;
class CColorCheck;
class CQuarnSimIOData;

class CIoPane : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kFirstBitId = 4000;
    static constexpr int kLastBitId = 4247;
    static constexpr int kClearInputsId = 1085;
    static constexpr int kViewerBit = 0;
    static constexpr int kPortCount = 31;
    static constexpr int kButtonTableSize = 256;

    // io: the line model the panel shows and changes (the view's).
    CIoPane(QWidget* parent, CQuarnSimIOData* io);

    // The line of a bit button's control id, -1 for an id outside 4000-4247.
    static int LineFromControlId(int id);

    // Display refreshes (the first, then every one): redraw the buttons of changed lines.
    void InitDisplay();
    void UpdateDisplay();
    void RefreshButtons();

    void OnBitButton(int id);
    void OnClearInputs();
    // F1 from a window: a bit button toggles its name pop-up (true: handled).
    bool OnHelpInfo(QWidget* from);
    void ToggleNamePopup(int id, const QString& names);

    CColorCheck* bit_button(int line) const;
    // The name pop-up shown now (null when none) and the control id it belongs to (0 when none).
    QLabel* name_popup() const { return popup_; }
    int popup_id() const { return popup_id_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildControlTable();
    void ClosePopup();

    CQuarnSimIOData* io_;
    std::array<CColorCheck*, kButtonTableSize> buttons_{};
    std::array<int, kPortCount * 8> control_ids_{};
    QLabel* popup_ = nullptr;
    int popup_id_ = 0;
};
