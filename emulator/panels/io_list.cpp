/*
 * Lists the allocated I/O lines as inputs and outputs, lets the user set input lines, and owns the
 * pictures copied from the list to the view. Update drives it: it rebuilds the rows when the
 * allocation changed, refreshes the marks, shows the phases of the topmost selected input, and
 * then refreshes or deletes the pictures. Each row stores its line number in the Names column's
 * user data, with a flag added while the line is active, so readers pass the value through
 * RowLine. The widths come from FitLists, and OnSizing places everything from them.
 */
#include "panels/io_list.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

#include "host/firmware_adapter.h"
#include "host/quarnsim_io_data.h"
#include "panels/io_dialog.h"
#include "panels/io_toggle.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringDriven = 134;
constexpr int kColumnNames = 0;
constexpr int kColumnActive = 1;
constexpr int kColumnDriven = 2;
constexpr int kMinLayoutHeight = 200;
// A name wider than this is cut, so that a long name leaves the Active and Driven columns in view
// in a window that still fits a screen.
constexpr int kMaxNamesWidth = 400;
constexpr int kPhaseLetters = 26;

QString control_name(int id) {
    return QStringLiteral("c%1").arg(id);
}

// "A,B,C2": the letters of the phases in the mask (phases above 25 carry a "2").
QString phase_list(unsigned mask) {
    QString text;
    // The test on i comes first, so a 32-bit mask is never shifted by 32, and the loop ends once
    // no higher bit is left.
    for (int i = 0; i < 32 && (mask >> i) != 0; ++i) {
        if (((mask >> i) & 1u) != 0) {
            // The letters start again after 26 phases: bit 28 gives 28 % 26 = 2, the letter C, and
            // being above 25 it becomes "C2". A mask with bits 0, 1 and 28 reads "A,B,C2".
            text += QChar(static_cast<char16_t>('A' + i % kPhaseLetters));
            text += i > kPhaseLetters - 1 ? QStringLiteral("2,") : QStringLiteral(",");
        }
    }
    // Removes the last comma; for an empty mask there is nothing to remove and the text stays
    // empty.
    text.chop(1);
    return text;
}

}  // namespace

CIOList::CIOList(QWidget* parent, CQuarnSimIOData* io, QWidget* view)
    : CPanelBase(parent, panel_table::kIoList), io_(io), view_(view) {
    input_group_ = new QGroupBox(QStringLiteral("Available Inputs"), this);
    input_group_->setObjectName(control_name(kInputGroupId));
    output_group_ = new QGroupBox(QStringLiteral("Available Outputs"), this);
    output_group_->setObjectName(control_name(kOutputGroupId));
    inputs_ = MakeList(kInputListId, true);
    outputs_ = MakeList(kOutputListId, false);
    inputs_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(inputs_, &QWidget::customContextMenuRequested, this, [this] { OnInputListRightClick(); });

    // One table row for each button: the member that receives it, its id, its text and its slot.
    // The buttons have to exist before OnSizing, which moves all four.
    const struct {
        QPushButton** button;
        int id;
        const char* text;
        void (CIOList::*handler)();
    } buttons[] = {{&activate_, kActivateId, "Activate", &CIOList::OnActivate},
                   {&deactivate_, kDeactivateId, "Deactivate", &CIOList::OnDeactivate},
                   {&clear_all_, kClearAllId, "Clear All", &CIOList::OnClearAll},
                   {&copy_, kCopyId, "Copy", &CIOList::OnCopy}};
    for (const auto& b : buttons) {
        *b.button = new QPushButton(QString::fromLatin1(b.text), this);
        (*b.button)->setObjectName(control_name(b.id));
        (*b.button)->setAutoDefault(false);
        (*b.button)->resize(90, 24);
        connect(*b.button, &QPushButton::clicked, this, b.handler);
    }
    auto* phases = new QGroupBox(QStringLiteral("Demands/Extensions"), this);
    phases_ = phases;
    auto* dems = new QLabel(QStringLiteral("Dems"), phases);
    auto* exts = new QLabel(QStringLiteral("Exts"), phases);
    // The labels, the fields beside them and the box are as wide as their texts need.
    const int label_width = std::max(dems->sizeHint().width(), exts->sizeHint().width());
    // A margin of 6, the wider label, then a gap of 4. With labels 30 wide the fields start at 40,
    // and the box needs at least 40 + 58 + 6 = 104.
    const int field_left = 6 + label_width + 4;
    const int box_width = std::max(field_left + 58 + 6, phases->minimumSizeHint().width());
    phases->resize(box_width, 78);
    dems->setGeometry(6, 22, label_width, 20);
    demands_ = new QLineEdit(phases);
    demands_->setObjectName(control_name(kDemandsId));
    demands_->setReadOnly(true);
    demands_->setGeometry(field_left, 22, 58, 20);
    exts->setGeometry(6, 48, label_width, 20);
    extensions_ = new QLineEdit(phases);
    extensions_->setObjectName(control_name(kExtensionsId));
    extensions_->setReadOnly(true);
    extensions_->setGeometry(field_left, 48, 58, 20);
    // These three work on selected rows, so they stay disabled until Update finds a selection.
    // Clear All needs none and stays enabled.
    for (QPushButton* b : {activate_, deactivate_, copy_}) {
        b->setEnabled(false);
    }
    // LayoutWidth uses the width of the phases box, so that box must have its size by now.
    resize(LayoutWidth(), 330);
    // The lists and the buttons stand side by side: a narrower window (a placement saved by an
    // older, narrower list) would cut the buttons' column short, and a lower one the buttons and
    // the Demands/Extensions box under them, or the lists below their least height.
    setMinimumWidth(width());
    // Must run before the least height is taken, which depends on where the phases box ends up.
    // The buttons leave y at 14 + 4 x 30 = 134, the box then covers 140 to 217, and the least
    // height is 217 + 1 + 5 = 223.
    OnSizing(rect());
    setMinimumHeight(std::max(kMinLayoutHeight, phases_->geometry().bottom() + 1 + 5));
}

int CIOList::LayoutWidth() const {
    // The phases box starts 5 left of the buttons and is the rightmost part; the last 5 is the
    // margin beside it.
    return ButtonsX() - 5 + phases_->width() + 5;
}

CIOList::~CIOList() {
    // The pictures are children of the view, not of this list, so Qt does not delete them with it.
    // One that the view has already destroyed reads as null here, and deleting null does nothing.
    for (const QPointer<CIODialog>& picture : pictures_) {
        delete picture.data();
    }
}

QTreeWidget* CIOList::MakeList(int id, bool with_driven) {
    auto* list = new QTreeWidget(this);
    list->setObjectName(control_name(id));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHeaderLabels({LoadResourceString(kStringNames), LoadResourceString(kStringActive),
                           LoadResourceString(kStringDriven)});
    list->header()->setStretchLastSection(false);
    // Each column is as wide as its header and its widest entry, so no name or mark is clipped
    // (the names up to kMaxNamesWidth, set by FitLists).
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Names is taken out of the automatic sizing because a column in that mode would not keep the
    // width limit that FitLists sets.
    list->header()->setSectionResizeMode(kColumnNames, QHeaderView::Fixed);
    list->setColumnWidth(kColumnNames, list->header()->sectionSizeHint(kColumnNames));
    if (!with_driven) {
        // The column is hidden and not left out, so both lists have the same column numbers and
        // RefreshColumns can serve either.
        list->setColumnHidden(kColumnDriven, true);
    }
    return list;
}

void CIOList::OnSizing(const QRect& rectangle) {
    // A lower window is laid out as if it were 200 high, which keeps the list heights positive. At
    // a height of 330 the groups are 290 high and the lists 261, ending 10 above the bottom of
    // their group.
    const int h = std::max(rectangle.height(), kMinLayoutHeight);
    input_group_->setGeometry(5, 5, list_width_ + 10, h - 35 - 5);
    // The input group ends at list_width_ + 15, so this leaves a gap of 5 between the groups. The
    // list inside starts 5 further right, as in the input group.
    output_group_->setGeometry(list_width_ + 20, 5, list_width_ + 10, h - 35 - 5);
    inputs_->setGeometry(10, 24, list_width_, h - 45 - 24);
    outputs_->setGeometry(list_width_ + 25, 24, list_width_, h - 45 - 24);
    int y = 14;
    for (QPushButton* b : {activate_, deactivate_, clear_all_, copy_}) {
        b->move(ButtonsX(), y);
        y += 30;
    }
    // After the loop y is one step below the last button, so the box follows the column if a
    // button is added.
    phases_->move(ButtonsX() - 5, y + 6);
}

void CIOList::FitLists() {
    // Starts from the standard width each time, so the lists also become narrower again when long
    // names go. Both get the wider of the two results.
    int width = kListWidth;
    for (QTreeWidget* list : {inputs_, outputs_}) {
        int columns = 0;
        for (int column = 0; column < list->columnCount(); ++column) {
            if (!list->isColumnHidden(column)) {
                list->resizeColumnToContents(column);
                columns += list->columnWidth(column);
            }
        }
        // A Names column of 520 is cut to 400, and the 120 taken off also leaves the sum, so the
        // list is not made wider for text it does not show.
        if (list->columnWidth(kColumnNames) > kMaxNamesWidth) {
            columns -= list->columnWidth(kColumnNames) - kMaxNamesWidth;
            list->setColumnWidth(kColumnNames, kMaxNamesWidth);
        }
        // Room for the frame and for the vertical scroll bar, which a long list shows.
        width = std::max(width, columns + 2 * list->frameWidth() +
                                    list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
    }
    // An unchanged width needs no new layout, so most rebuilds can leave the window alone.
    if (width == list_width_) {
        return;
    }
    // Stored before the calls below, because OnSizing lays out from it, and raising the minimum
    // width may resize the window and reach OnSizing through resizeEvent.
    list_width_ = width;
    setMinimumWidth(LayoutWidth());
    FitTitle();
    // Needed even when the window was already wide enough: then no resize event comes and the
    // lists would keep their old geometry.
    OnSizing(rect());
}

void CIOList::resizeEvent(QResizeEvent* event) {
    CPanelBase::resizeEvent(event);
    OnSizing(QRect(QPoint(0, 0), event->size()));
}

void CIOList::RestorePlacement(const QString& title) {
    CPanelBase::RestorePlacement(title);
    OnSizing(rect());
    // Makes a later AllocationChanged report a change even when the I/O map is the same, so the
    // rows are built again after a placement is restored.
    force_rebuild_ = true;
}

bool CIOList::AllocationChanged() {
    std::array<uint8_t, 248> current{};
    for (int item = 0; item < static_cast<int>(current.size()); ++item) {
        current[item] = static_cast<uint8_t>(config_ioa_iomap(item));
    }
    // The snapshot is not replaced when a difference is found but at the start of the next call,
    // which take_snapshot_ asks for.
    if (take_snapshot_) {
        snapshot_ = current;
        take_snapshot_ = false;
    }
    // Goes through the 248 entries in 62 groups of four, the first of each group on its own and
    // then the other three. The last group starts at 244, so group + 4 never passes the end.
    for (size_t group = 0; group < current.size(); group += 4) {
        if (current[group] != snapshot_[group]) {
            take_snapshot_ = true;
            return true;
        }
        // Reached in the first group. If entry 0 itself differs, the function has already returned
        // and the request stays set for a later call.
        if (force_rebuild_) {
            force_rebuild_ = false;
            return true;
        }
        if (!std::equal(current.begin() + group + 1, current.begin() + group + 4,
                        snapshot_.begin() + group + 1)) {
            take_snapshot_ = true;
            return true;
        }
    }
    return false;
}

void CIOList::RebuildLists() {
    inputs_->clear();
    outputs_->clear();
    // clear() has just deleted the rows, so the pointers kept in these vectors must go as well
    // before RefreshColumns uses them.
    shown_inputs_.clear();
    shown_outputs_.clear();
    if (io_ == nullptr) {
        return;
    }
    for (int line = 0; line < CQuarnSimIOData::kLineCount; ++line) {
        if (io_->IsLineAllocated(line, -1) == 0) {
            continue;
        }
        auto* row = new QTreeWidgetItem({io_->LineNames(line), QString(), QString()});
        // The plain line number, without the active flag. It agrees with the new record, which
        // says inactive and not driven, as the blank columns do; RefreshColumns then fills in what
        // differs.
        row->setData(kColumnNames, Qt::UserRole, line);
        const bool input = io_->IsInputLine(line, -1) != 0;
        (input ? inputs_ : outputs_)->addTopLevelItem(row);
        (input ? shown_inputs_ : shown_outputs_).push_back({row, line, false, kDrivenNone});
        io_->ClearLineChanged(line, -1, 1);
        io_->ClearLineChanged(line, -1, 2);
    }
    // Comes after all rows are in, since the widths are measured from their texts.
    FitLists();
}

void CIOList::RefreshColumns(std::vector<ShownRow>* shown_rows) {
    if (io_ == nullptr) {
        return;
    }
    // What each row shows is kept beside it, so a refresh reads the line model alone and touches
    // a row only when its line changed.
    for (ShownRow& shown : *shown_rows) {
        const bool active = io_->GetLineState(shown.line, -1) != 0;
        if (active != shown.active) {
            shown.row->setText(kColumnActive, active ? QStringLiteral("#") : QString());
            // The text, the flag in the user data and shown.active change together; if one were
            // left out, the comparison above would no longer tell what the row shows.
            shown.row->setData(kColumnNames, Qt::UserRole, active ? shown.line | kActiveFlag : shown.line);
            shown.active = active;
        }
        const char driven = DrivenMark(shown.line);
        if (driven != shown.driven) {
            shown.row->setText(kColumnDriven,
                               driven == kDrivenNone ? QString() : QString(QLatin1Char(driven)));
            shown.driven = driven;
        }
    }
}

char CIOList::DrivenMark(int line) const {
    // Uses io_ without a test, so the caller has to rule out null, as RefreshColumns does. A line
    // that is not driven has no mark even while all lines are overridden; a driven one shows U
    // when it is forced or all are overridden, else E.
    if (io_->IsLineDriven(line, -1) == 0) {
        return kDrivenNone;
    }
    return io_->GetLineForced(line, -1) != 0 || io_->IsOverrideAll() != 0 ? 'U' : 'E';
}

void CIOList::Update() {
    // The rebuild comes before everything else because it replaces the rows, and with them the
    // selection read further down.
    if (AllocationChanged()) {
        RebuildLists();
    }
    RefreshColumns(&shown_inputs_);
    RefreshColumns(&shown_outputs_);
    QString dems;
    QString exts;
    // Without a selection there are no selected items: the list of them is not made.
    const QList<QTreeWidgetItem*> selected =
        inputs_->selectionModel()->hasSelection() ? inputs_->selectedItems() : QList<QTreeWidgetItem*>();
    const bool any = !selected.isEmpty();
    for (QPushButton* b : {activate_, deactivate_, copy_}) {
        if (b->isEnabled() != any) {
            b->setEnabled(any);
        }
    }
    if (any && io_ != nullptr) {
        // The selected items need not come in row order, so the smallest row index is searched
        // for, starting from one past the last row. With rows 4 and 2 selected, the phases shown
        // are those of row 2.
        int first_row = inputs_->topLevelItemCount();
        for (QTreeWidgetItem* row : selected) {
            first_row = std::min(first_row, inputs_->indexOfTopLevelItem(row));
        }
        const int line = RowLine(inputs_->topLevelItem(first_row)->data(kColumnNames, Qt::UserRole).toInt());
        dems = phase_list(static_cast<unsigned>(io_->GetLineDemandPhases(line, -1)));
        exts = phase_list(static_cast<unsigned>(io_->GetLineExtensionPhases(line, -1)));
    }
    // The fields are written only when the text differs, which also empties them once when the
    // selection goes.
    if (demands_->text() != dems) {
        demands_->setText(dems);
    }
    if (extensions_->text() != exts) {
        extensions_->setText(exts);
    }
    // Runs from the back, so erasing an entry moves only those already visited. A null entry is a
    // picture destroyed elsewhere, and a marked one is deleted here, after its own menu handler
    // has returned.
    for (size_t i = pictures_.size(); i-- > 0;) {
        CIODialog* picture = pictures_[i].data();
        if (picture == nullptr) {
            pictures_.erase(pictures_.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (picture->marked_for_deletion()) {
            delete picture;
            pictures_.erase(pictures_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            picture->RefreshLine(0);
        }
    }
}

void CIOList::RefreshAll() {
    for (const QPointer<CIODialog>& picture : pictures_) {
        if (picture != nullptr) {
            // Forced, so a line whose drive or override changed while its state stayed the same is
            // redrawn too; the unforced refresh in Update passes over it.
            picture->RefreshLine(1);
        }
    }
}

void CIOList::SetSelectedInputs(int value) {
    // The click moved the focus to a button; this gives it back to the list.
    inputs_->setFocus();
    for (int i = 0; i < inputs_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = inputs_->topLevelItem(i);
        if (row->isSelected()) {
            io_user_set_line(this, io_, RowLine(row->data(kColumnNames, Qt::UserRole).toInt()), value);
        }
    }
}

void CIOList::OnActivate() {
    SetSelectedInputs(1);
}

void CIOList::OnDeactivate() {
    SetSelectedInputs(0);
}

void CIOList::OnClearAll() {
    inputs_->setFocus();
    // Sets every listed input to 0, whether selected or not, each through the same user rule as a
    // single change.
    for (int i = 0; i < inputs_->topLevelItemCount(); ++i) {
        io_user_set_line(this, io_,
                         RowLine(inputs_->topLevelItem(i)->data(kColumnNames, Qt::UserRole).toInt()), 0);
    }
}

void CIOList::OnInputListRightClick() {
    inputs_->setFocus();
    const QTreeWidgetItem* row = inputs_->currentItem();
    // An empty list has no current row, and then nothing happens. Otherwise that one row is acted
    // on, even if more are selected, with -1 passed in place of a fixed 0 or 1.
    if (row != nullptr) {
        io_user_set_line(this, io_, RowLine(row->data(kColumnNames, Qt::UserRole).toInt()), -1);
    }
}

void CIOList::Serialize(std::vector<project_file::IoPicture>& records, bool storing) {
    if (storing) {
        records.clear();
        // pictures() leaves out destroyed ones, so each record belongs to a live picture. The
        // reference from back() is used before the next record is added, which could move the
        // storage.
        for (CIODialog* picture : pictures()) {
            records.emplace_back();
            picture->Serialize(records.back(), true);
        }
        return;
    }
    for (project_file::IoPicture& record : records) {
        auto* picture = new CIODialog(view_, io_);
        // Placement, item and loop flag are read before show(), so the picture appears at once in
        // its place and with the right image. Loaded pictures are added to those already in
        // pictures_.
        picture->Serialize(record, false);
        pictures_.emplace_back(picture);
        picture->show();
    }
}

void CIOList::OnCopy() {
    inputs_->setFocus();
    for (int p = 0; p < inputs_->topLevelItemCount(); ++p) {
        const QTreeWidgetItem* row = inputs_->topLevelItem(p);
        if (!row->isSelected()) {
            continue;
        }
        auto* picture = new CIODialog(view_, io_);
        picture->SetItem(RowLine(row->data(kColumnNames, Qt::UserRole).toInt()));
        picture->RefreshLine(0);
        pictures_.emplace_back(picture);
        picture->show();
        const int w = picture->width();
        const int h = picture->height();
        if (p < kPicturesPerRow) {
            // The place comes from the row number, not from the count of copied rows, so
            // unselected rows leave gaps. A picture is 17 wide, so row 3 goes to x = 3 x 19 = 57.
            // Rows past the first kPicturesPerRow start again at the left, one picture height
            // lower.
            picture->move(p * (w + 2), kPictureRowY);
        } else {
            picture->move((p - kPicturesPerRow) * (w + 2), kPictureRowY + h);
        }
    }
}

std::vector<CIODialog*> CIOList::pictures() const {
    std::vector<CIODialog*> out;
    // Keeps the order of pictures_ but skips destroyed pictures, so a position in the result can
    // differ from the index used by IsPictureMarkedForDeletion.
    for (const QPointer<CIODialog>& picture : pictures_) {
        if (picture != nullptr) {
            out.push_back(picture.data());
        }
    }
    return out;
}

bool CIOList::IsPictureMarkedForDeletion(int index) const {
    // The index counts the entries of pictures_, destroyed ones included until Update erases them.
    // An index out of range or a destroyed picture counts as not marked.
    if (index < 0 || index >= static_cast<int>(pictures_.size()) || pictures_[index] == nullptr) {
        return false;
    }
    return pictures_[index]->marked_for_deletion();
}
