// The integral OTU / serial UTC panel: one box per UTC control bit (check boxes, the user sets
// them) and per reply bit (radio buttons, the firmware sets them), eight to a row with bit 7 on the
// left. FACTAB byte 15 bit 0 chooses the integral OTU bytes or the serial UTC bytes (firmware
// adapter). The control boxes are the source of the control bits: each display refresh writes them
// into the chosen control bytes and shows the chosen reply bytes. A Shift-click shows a bit's name.
#pragma once

#include <array>

#include "panels/panel_base.h"

class CColorCheck;
class QLineEdit;
class QPushButton;

// Whether OTU bit name 0-63 is unused: "Spare", empty or missing (its box is disabled and the list
// has no item for it).
bool int_otu_name_unused(int entry);

class CIntegralOTU : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kClearInputsId = 1086;
    static constexpr int kBits = 32;
    static constexpr int kEntries = 2 * kBits;  // control bits 0-31, then reply bits 0-31

    explicit CIntegralOTU(QWidget* parent);
    ~CIntegralOTU() override;

    // The control id of each entry (the table of the dialog), rebuilt at the first refresh.
    void BuildBitControlIds();
    // First refresh: disables the boxes of spare bits; hides "Clear Inputs" for serial UTC.
    void EnableBitControls();
    // Every display refresh, under the firmware-data lock.
    void UpdateBits();

    void OnControlBit(int id);
    void OnReplyBit(int id);
    void OnClearInputs();
    // The view's relay: the box of entry 0-63 takes state (SetBitCheck only for serial UTC).
    void SetBitCheck(int entry, bool state);
    void SetBitCheckAlways(int entry, bool state);
    // The table entry 0-63 of a control id, -1 when the id is not in the table.
    int IndexOfControl(int id) const;
    void ToggleNamePopup(int id, const QString& name);

    // The box of entry 0-63 (null outside).
    CColorCheck* box(int entry) const;
    QPushButton* clear_inputs() const { return clear_; }
    QLineEdit* name_popup() const { return popup_; }

  private:
    void ClosePopup();

    std::array<int, kEntries> ids_{};
    std::array<CColorCheck*, kEntries> boxes_{};
    QPushButton* clear_ = nullptr;
    QLineEdit* popup_ = nullptr;
};
