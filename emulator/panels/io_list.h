// The I/O list: the allocated input and output lines by name with their state ("#" while active)
// and, for inputs, whether they are driven ("E" from outside, "U" overridden by the user); buttons
// that activate, deactivate and clear inputs; the phases a selected input demands and extends;
// and Copy, which puts an I/O picture of each selected input on the backdrop.
//
// Update runs in the display refresh under the firmware-data lock: the lists are rebuilt when the
// allocation (IOA_IOMAP) changed or once after the placement was restored, and their columns are
// rewritten from the line model.
#pragma once

#include <QPointer>

#include <array>
#include <cstdint>
#include <vector>

#include "host/project_file.h"
#include "panels/panel_base.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class CIODialog;
class CQuarnSimIOData;

class CIOList : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kInputListId = 1082;
    static constexpr int kOutputListId = 1134;
    static constexpr int kActivateId = 1133;
    static constexpr int kDeactivateId = 1135;
    static constexpr int kClearAllId = 1131;
    static constexpr int kCopyId = 1136;
    static constexpr int kDemandsId = 1001;
    static constexpr int kExtensionsId = 1002;
    static constexpr int kInputGroupId = 1144;
    static constexpr int kOutputGroupId = 1145;
    static constexpr int kActiveFlag = 0x200;
    static constexpr int kPictureRowY = 205;
    static constexpr int kPicturesPerRow = 32;

    // io: the view's line model; view: the parent of the I/O pictures.
    CIOList(QWidget* parent, CQuarnSimIOData* io, QWidget* view);
    ~CIOList() override;

    void Update();
    void RebuildLists();
    // Redraws every picture.
    void RefreshAll();
    bool AllocationChanged();

    void OnInputListRightClick();
    void OnActivate();
    void OnDeactivate();
    void OnClearAll();
    void OnCopy();
    void OnSizing(const QRect& rectangle);
    void RestorePlacement(const QString& title) override;

    QTreeWidget* input_list() const { return inputs_; }
    QTreeWidget* output_list() const { return outputs_; }
    // The list's project-file section: written from the pictures when storing, else a picture is
    // created for every record.
    void Serialize(std::vector<project_file::IoPicture>& records, bool storing);
    // The pictures that still exist, in order.
    std::vector<CIODialog*> pictures() const;
    // Whether the picture at that index is marked for deletion. Offered; nothing in this system
    // calls it.
    bool IsPictureMarkedForDeletion(int index) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QTreeWidget* MakeList(int id, bool with_driven);
    // Widens the lists (and the window, when it is narrower) so that every column of the widest
    // row is in view: the names (cut at a bound), Active and Driven.
    void FitLists();
    // Where the buttons stand, right of the lists, and the width the lists and buttons take.
    int ButtonsX() const { return 2 * list_width_ + 30; }
    int LayoutWidth() const;
    void SetSelectedInputs(int value);
    // The line of a row's item data.
    static int RowLine(int data) { return data & ~kActiveFlag; }
    // The Driven column's mark for a line: 'U', 'E' or none.
    static constexpr char kDrivenNone = 0;
    char DrivenMark(int line) const;

    // A row as RebuildLists made it, with what its Active and Driven columns show.
    struct ShownRow {
        QTreeWidgetItem* row;
        int line;
        bool active;
        char driven;
    };
    // Sets the Active and Driven columns of the rows whose line changed.
    void RefreshColumns(std::vector<ShownRow>* shown_rows);

    CQuarnSimIOData* io_;
    QWidget* view_;
    QGroupBox* input_group_ = nullptr;
    QGroupBox* output_group_ = nullptr;
    QTreeWidget* inputs_ = nullptr;
    QTreeWidget* outputs_ = nullptr;
    QPushButton* activate_ = nullptr;
    QPushButton* deactivate_ = nullptr;
    QPushButton* clear_all_ = nullptr;
    QPushButton* copy_ = nullptr;
    QLineEdit* demands_ = nullptr;
    QLineEdit* extensions_ = nullptr;
    QGroupBox* phases_ = nullptr;
    // The lists' narrowest width; they widen to show every column of their widest row.
    static constexpr int kListWidth = 175;
    int list_width_ = kListWidth;
    std::vector<QPointer<CIODialog>> pictures_;
    std::array<uint8_t, 248> snapshot_{};
    bool take_snapshot_ = true;
    bool force_rebuild_ = false;
    std::vector<ShownRow> shown_inputs_;
    std::vector<ShownRow> shown_outputs_;
};
