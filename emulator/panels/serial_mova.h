// The serial MOVA window ("UTC & MOVA"): shows and drives the bits the controller exchanges with
// one serial unit, the serial UTC unit (0) or one of the MOVA units 1-4: its 64 detector bits, its
// CRB bit and its 32 reply (confirm) bits, and it writes the unit's 32 control (force) bits and its
// take-over flag "TO". The view owns the main window; "New Window" adds up to four further ones
// (g_mova_windows), each on its own unit. Every refresh writes the boxes back to the unit, so the
// window's "TO" and control boxes are the source of the unit's flag and control word.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

#include "panels/panel_base.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

class CSerialMova : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kUnitCombo = 1315;
    static constexpr int kNewWindow = 1316;
    static constexpr int kReplyGroup = 1317;
    static constexpr int kControlGroup = 1318;
    static constexpr int kCrb = 1182;
    static constexpr int kTakeOver = 1280;
    static constexpr int kUnits = 5;

    explicit CSerialMova(QWidget* parent);
    ~CSerialMova() override;

    // Empties and refills the three id tables.
    void InitControlTables();
    // The refresh (inside the firmware-data lock); with the flag, every further window first.
    void UpdateDisplay(bool also_further_windows);
    // Reloads the control boxes from the unit; with broadcast, every other window instead.
    void RefreshControlBits(bool broadcast);
    // A control bit set from outside; with broadcast, on every further window.
    void SetControlBit(int bit, bool state, bool broadcast);
    // The control bit (0-31) of a control box id, or -1.
    int IndexOfControl(int id) const;

    void OnControlBit(int id);
    void OnTakeOver();
    void OnSelectUnit();
    void OnNewWindow();

    void RestorePlacement(const QString& title) override;
    void SavePlacement() override;
    // Six numbers: the rectangle, the visible flag and the unit; another text is ignored.
    void ApplyPlacement(const QString& text);

    int selected_unit() const { return unit_; }
    const std::vector<unsigned>& detector_ids() const { return detector_ids_; }
    const std::vector<unsigned>& reply_ids() const { return reply_ids_; }
    const std::vector<unsigned>& control_ids() const { return control_ids_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    bool IsFurther() const;
    QAbstractButton* Box(unsigned id) const;
    QCheckBox* Check(unsigned id) const;
    // Keeps a box the window made by its id, for Box and Check (the refresh looks up over a hundred
    // boxes; a search by name would also look through the further windows, which are children).
    QAbstractButton* Keep(unsigned id, QAbstractButton* box);
    void SetGroupCaptions();
    QString PlacementText() const;

    int unit_ = 0;
    std::vector<unsigned> detector_ids_;
    std::vector<unsigned> reply_ids_;
    std::vector<unsigned> control_ids_;
    QComboBox* combo_ = nullptr;
    QPushButton* new_window_ = nullptr;
    QGroupBox* reply_group_ = nullptr;
    QGroupBox* control_group_ = nullptr;
    QHash<unsigned, QAbstractButton*> boxes_;  // the window's own boxes by id
    // The unit and its bits as the indicators show them (unit -1: none shown yet).
    struct Shown {
        int unit = -1;
        uint32_t words[2] = {};
        bool crb = false;
        uint32_t status = 0;
        bool operator==(const Shown& o) const {
            return unit == o.unit && words[0] == o.words[0] && words[1] == o.words[1] && crb == o.crb &&
                   status == o.status;
        }
    };
    Shown shown_;
    std::vector<QCheckBox*> control_boxes_;  // the control boxes by bit
};

// The further serial MOVA windows, in creation order (the main window is never in it).
extern QList<CSerialMova*> g_mova_windows;
