// The integral OTU / serial UTC list: the named control bits and the named reply bits with "#"
// while set, and buttons that set and clear the selected control bits or clear them all. A right
// click on a control bit inverts it. The list writes the control bytes itself, under the
// firmware-data lock, and keeps the OTU panel's boxes (and the serial MOVA windows) in step through
// the view's relay; in the serial UTC case it writes both the serial and the integral bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "panels/panel_base.h"

class QGroupBox;
class QPushButton;
class QTreeWidget;

class CIntOTUList : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kControlListId = 1082;
    static constexpr int kReplyListId = 1134;
    static constexpr int kControlGroupId = 1144;
    static constexpr int kReplyGroupId = 1145;
    static constexpr int kActivateId = 1133;
    static constexpr int kDeactivateId = 1135;
    static constexpr int kClearAllId = 1131;
    static constexpr int kActiveFlag = 0x200;
    static constexpr int kMinLayoutHeight = 200;

    explicit CIntOTUList(QWidget* parent);

    // First refresh: one item per named bit.
    void FillLists();
    // Every display refresh, under the firmware-data lock.
    void Update();
    void RefreshList(QTreeWidget* list, bool control);

    void OnControlListRightClick();
    void OnActivate();
    void OnDeactivate();
    void OnClearAll();
    // Lays the lists and their group boxes out for a window rectangle (at least 200 high).
    void OnSizing(const QRect& rectangle);
    void RestorePlacement(const QString& title) override;

    QTreeWidget* control_list() const { return controls_; }
    QTreeWidget* reply_list() const { return replies_; }
    QGroupBox* control_group() const { return control_group_; }
    QGroupBox* reply_group() const { return reply_group_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QTreeWidget* MakeList(int id);
    // Writes control bit b (set or clear) as the list does, with the relay calls.
    void WriteControlBit(int b, bool state);
    void SetItems(bool selected_only, bool state);
    static int ItemBit(int data) { return data & ~kActiveFlag; }

    QGroupBox* control_group_ = nullptr;
    QGroupBox* reply_group_ = nullptr;
    QTreeWidget* controls_ = nullptr;
    QTreeWidget* replies_ = nullptr;
    QPushButton* activate_ = nullptr;
    QPushButton* deactivate_ = nullptr;
    QPushButton* clear_all_ = nullptr;
    // The bits each list's items showed after its last pass (none before the first, or after a fill).
    std::optional<uint32_t> control_bits_shown_;
    std::optional<uint32_t> reply_bits_shown_;
};
