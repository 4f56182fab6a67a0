/*
 * Draws traffic heads, made of a middle phase with up to two associated phases beside it, in a
 * stream window and as separately placed, turnable heads on the window's parent. A window keeps
 * both sorts in one list: Populate lays them out and sizes the window, ArrangeAt moves it, and
 * UpdateHeads refreshes the heads and removes those marked as deleted. A right click builds a menu
 * whose chosen id goes from the head to its view, which applies it to the phase data under the
 * firmware-data lock. Layout has to come before display, as it counts the picture's columns and
 * rows.
 */
#include "panels/stream_window.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "panels/head_bitmaps.h"
#include "panels/panel_host.h"
#include "panels/phase_data.h"
#include "platform/debug_trace.h"
#include "platform/dialog_ids.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringStream = 9;
constexpr int kStringSigns = 10;
constexpr int kStringAspectOperation = 1;
constexpr int kStringCopy = 7;
constexpr int kStringOrientation = 5;
constexpr int kString90Right = 2;
constexpr int kString180 = 3;
constexpr int kString90Left = 4;
constexpr int kStringAdditionalInfo = 8;
constexpr int kStringAspect = 32796;
constexpr int kStringLampFailure = 32797;
constexpr int kStringLampFailures = 32798;
constexpr int kStringForceOff = 32799;
constexpr int kStringForceOn = 32800;
constexpr int kStringNormal = 32801;
constexpr int kStringFailure = 32802;
constexpr int kStringCorrespondence = 32803;

// The simulated lamp loads of one to four failed lamps; the extra-low-voltage supply (lamp supply
// type 2) has its own loads for one to three.
struct failure_item {
    int id;
    int count;
    int load;
};
// The menu picks one of the two tables with a conditional expression and loops over the result,
// which compiles only while both have the same number of entries.
constexpr failure_item kFailures[] = {{CTrafficHead::kCmdOneFailure, 1, 150},
                                      {CTrafficHead::kCmdTwoFailures, 2, 100},
                                      {CTrafficHead::kCmdThreeFailures, 3, 50}};
constexpr failure_item kFailuresElv[] = {{CTrafficHead::kCmdOneFailureElv, 1, 30},
                                         {CTrafficHead::kCmdTwoFailuresElv, 2, 20},
                                         {CTrafficHead::kCmdThreeFailuresElv, 3, 10}};
constexpr failure_item kAllFailed = {CTrafficHead::kCmdFourFailures, 4, 0};
constexpr uint8_t kElvSupply = 2;

// Gives the lamp load for a failure command of either supply type, or -1 for another id. 0 is a
// real load, that of four failed lamps, so a caller must test for load >= 0 and not for non-zero.
int failure_load(int id) {
    for (const failure_item& f : kFailures) {
        if (f.id == id) {
            return f.load;
        }
    }
    for (const failure_item& f : kFailuresElv) {
        if (f.id == id) {
            return f.load;
        }
    }
    return id == kAllFailed.id ? kAllFailed.load : -1;
}

QAction* add_command(QMenu* menu, const QString& text, int id, bool checked) {
    QAction* action = menu->addAction(text);
    action->setData(id);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

void add_label(QMenu* menu, const QString& text) {
    QAction* action = menu->addAction(text);
    action->setData(static_cast<int>(CTrafficHead::kMenuLabel));
    action->setEnabled(false);
}

// ENG words of the additional information.
constexpr uint32_t kEngLatchedDemands = 27;
constexpr uint32_t kEngUnlatchedDemands = 28;
constexpr uint32_t kEngPuffinDemands = 197;
constexpr uint32_t kEngMinGreenRunning = 37;
constexpr uint32_t kEngExtensionWord = 42;
constexpr uint8_t kTimerMaxGreen = 2;

// Head heights below the picture: the names, the picture and the additional information.
constexpr int kFramedExtra = 100;
// A placed head's window around its picture: the caption and the frame.
constexpr int kPlacedBorder = 3;
constexpr int kPlacedCaption = 27;
constexpr int kPlacedExtra = 2 * kPlacedBorder + kPlacedCaption;
// Window height the stream window's own frame takes from the tallest head.
constexpr int kWindowHeightTrim = 44;
constexpr int kWindowWidthExtra = 4;
constexpr int kArrangeTrim = 24;

// Dialog units of the head templates to pixels (the template font's 6 x 13 pixel base units).
int dlu_x(int units) {
    return units * 3 / 2;
}
int dlu_y(int units) {
    // Eight vertical units make 13 pixels, and the 4 rounds to the nearest: 10 units are 134 / 8 =
    // 16 pixels, 30 units are 394 / 8 = 49.
    return (units * 13 + 4) / 8;
}
QRect dlu_rect(int x, int y, int w, int h) {
    return QRect(dlu_x(x), dlu_y(y), dlu_x(w), dlu_y(h));
}

QFont small_font(const QFont& base) {
    QFont font = base;
    font.setPixelSize(10);
    return font;
}

void set_label_text(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

void set_label_shown(QLabel* label, bool shown) {
    // isVisibleTo asks for the label's state relative to its parent, so the test also holds while
    // the window around it is hidden; isVisible would say false then.
    if (label->isVisibleTo(label->parentWidget()) != shown) {
        label->setVisible(shown);
    }
}

// The caption bar of a stream window or a placed head: white on dark blue; the window under it
// takes the mouse.
QLabel* make_caption(QWidget* parent, const QString& text) {
    auto* caption = new QLabel(text, parent);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setAutoFillBackground(true);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 128));
    palette.setColor(QPalette::WindowText, Qt::white);
    caption->setPalette(palette);
    caption->setFont(small_font(parent->font()));
    caption->setIndent(3);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    return caption;
}

}  // namespace

// ---- CaptionDrag ----

bool CaptionDrag::Press(QWidget* window, QMouseEvent* event, int caption_bottom) {
    if (event->button() != Qt::LeftButton || event->position().y() >= caption_bottom) {
        return false;
    }
    dragging_ = true;
    offset_ = event->position().toPoint();
    window->raise();
    event->accept();
    return true;
}

bool CaptionDrag::Move(QWidget* window, QMouseEvent* event) {
    if (!dragging_) {
        return false;
    }
    // Keeps the grabbed point under the mouse. With the window at (100, 50), pressed at (10, 5), a
    // mouse now at (14, 8) in the window is (114, 58) in the parent, and less the offset the
    // window goes to (104, 53).
    window->move(window->mapToParent(event->position().toPoint()) - offset_);
    event->accept();
    return true;
}

// ---- CTrafficView ----

CTrafficView::CTrafficView(CTrafficHead* head, QWidget* parent, bool framed, int picture_slot)
    : QWidget(parent), head_(head), framed_(framed), phase_slots_{-1, picture_slot, -1} {
    setObjectName(QStringLiteral("c54321"));
}

// The view knows its phases by three places: 1 is the head's own phase, 0 and 2 its associated
// phases A and B. The places hold picture slots, with -1 for none, which gives a null phase here.
CPhaseData* CTrafficView::GetPhase(int slot) const {
    const int picture_slot = GetPhaseSlot(slot);
    return picture_slot < 0 ? nullptr : head_->view()->GetPhaseData(picture_slot);
}

void CTrafficView::Arrange() {
    rows_ = 0;
    columns_ = 0;
    if (const CPhaseData* middle = GetPhase(1)) {
        phase_slots_[0] = middle->GetAssociatedPhaseA();
        phase_slots_[2] = middle->GetAssociatedPhaseB();
    }
    for (int slot = 0; slot < 3; ++slot) {
        if (phase_slots_[slot] == -1) {
            continue;
        }
        // A column counts as soon as its slot is assigned, even if there is no phase data for it.
        // Render and HitTestAspect count columns the same way, so the three have to change
        // together.
        ++columns_;
        if (const CPhaseData* phase = GetPhase(slot)) {
            int present = 0;
            for (int aspect = 0; aspect < 3; ++aspect) {
                present += phase->IsAspectPresent(aspect) != 0 ? 1 : 0;
            }
            rows_ = std::max(rows_, present);
        }
    }
    if (framed_) {
        setGeometry(0, kFramedTop, kCell * columns_, 3 * kCell);
    } else if (orientation_ == 0 || orientation_ == 180) {
        setGeometry(0, 0, kCell * columns_, kCell * rows_);
    } else {
        setGeometry(0, 0, kCell * rows_, kCell * columns_);
    }
    Render();
}

// Turns a column and an aspect position of the upright head into the cell it is drawn in. With 3
// rows and 1 column at 90 degrees, position 0 lands in cell (2, 0) and position 2 in (0, 0), so
// the top lamp points right. HitTestAspect holds the inverse, and both must change together.
QPoint CTrafficView::CellOf(int column, int position) const {
    if (framed_) {
        return {column, position};
    }
    const int r = rows_;
    const int k = columns_;
    switch (orientation_) {
        case 90:
            return {2 - position, column};
        case 180:
            return {k - column - 1, r - position - 1};
        case 270:
            return {r + position - 3, k - column - 1};
        default:
            // Aligns the aspects to the bottom: with 2 rows, position 2 goes to row 1, position 1
            // to row 0 and position 0 to row -1, outside the picture.
            return {column, r + position - 3};
    }
}

int CTrafficView::GetWidth() const {
    // A placeholder has no slots and so no columns; it counts as one column here to fill up the
    // window's width.
    const int columns = head_->IsPlaceholder() ? 1 : columns_;
    return orientation_ == 0 || orientation_ == 180 ? kCell * columns : kCell * rows_;
}

int CTrafficView::GetHeight() const {
    // This is the height the layout reserves, not that of the picture: three cells for an upright
    // head whatever its rows, one cell per column for a turned one, and twice that to make room
    // for the additional information.
    const bool info = head_->IsAdditionalInfoShown();
    if (orientation_ == 0 || orientation_ == 180) {
        return info ? 6 * kCell : 3 * kCell;
    }
    return info ? 2 * kCell * columns_ : kCell * columns_;
}

void CTrafficView::Render() {
    // At least one pixel wide, as a placeholder has zero columns and a painter cannot draw on an
    // empty image.
    const QSize size = framed_ ? QSize(std::max(1, kCell * columns_), 3 * kCell)
                               : QSize(std::max(1, width()), std::max(1, height()));
    if (image_.size() != size) {
        image_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    image_.fill(Qt::transparent);
    QPainter p(&image_);
    QFont font = small_font(p.font());
    font.setPixelSize(9);
    p.setFont(font);
    int column = 0;
    for (int slot = 0; slot < 3; ++slot) {
        if (phase_slots_[slot] == -1) {
            continue;
        }
        const CPhaseData* phase = GetPhase(slot);
        for (int position = 0; phase != nullptr && position < 3; ++position) {
            const bool present = phase->IsAspectPresent(position) != 0;
            const bool sign = phase->GetType() == CPhaseData::kTypeSignGroup;
            const int state = phase->GetAspectState(position);
            int number = head_bitmaps::kEmptyCell;
            // An absent aspect keeps the empty cell. For a sign group the picture is only a
            // backdrop, and the state shows in the colour of the number drawn over it.
            if (present) {
                number = sign ? head_bitmaps::kSignBackdrop
                              : head_bitmaps::head_bitmap_number(phase->GetTypeIndex(), position, state);
            }
            const QImage* picture = head_bitmaps::bitmap(number);
            const QPoint at = CellOf(column, position);
            const QRect cell(kCell * at.x(), kCell * at.y(), kCell, kCell);
            if (picture != nullptr) {
                p.drawImage(cell, *picture);
            }
            if (sign && present) {
                const QColor colour = state == CPhaseData::kStateLit          ? QColor(255, 102, 255)
                                      : state == CPhaseData::kStateOverridden ? QColor(127, 127, 127)
                                                                              : QColor(0, 0, 0);
                p.setPen(colour);
                p.drawText(cell, Qt::AlignCenter, QStringLiteral("S%1").arg(phase->GetSignNumber(position)));
            }
        }
        ++column;
    }
    update();
}

// Applies a menu command. The id does not say which aspect is meant: that is the one BuildMenu
// last stored through SelectAspect.
void CTrafficView::OnHeadCommand(int id) {
    {
        // Held to the end of this block only, so Copy, which builds and lays out a new head, runs
        // after it is released.
        FirmwareDataLock lock(g_firmware_execution);
        CPhaseData* phase = GetPhase(selected_slot_);
        const int position = selected_aspect_;
        if (phase != nullptr) {
            if (id == CTrafficHead::kCmdNormal) {
                phase->RestoreAspect(position);
            } else if (id == CTrafficHead::kCmdForceOn || id == CTrafficHead::kCmdForceOff) {
                phase->ForceAspect(position, id == CTrafficHead::kCmdForceOn);
            } else if (const int load = failure_load(id); load >= 0) {
                phase->SetAspectLoad(position, load);
            }
        }
        switch (id) {
            case CTrafficHead::kCmdDelete:
                // Only marks the head. This method runs inside that head's own view, so deleting
                // it here would destroy the object in use; UpdateHeads removes it later.
                head_->MarkDeleted();
                break;
            case CTrafficHead::kCmdOrientNormal:
            case CTrafficHead::kCmdOrient90Right:
            case CTrafficHead::kCmdOrient180:
            case CTrafficHead::kCmdOrient90Left:
                // Needs the four orientation ids to be consecutive in this order: an id two above
                // kCmdOrientNormal gives 180 degrees.
                head_->SetOrientation(90 * (id - CTrafficHead::kCmdOrientNormal));
                break;
            default:
                break;
        }
        head_->UpdateDisplay();
    }
    if (id == CTrafficHead::kCmdCopy) {
        head_->Copy();
    } else if (id == CTrafficHead::kCmdAdditionalInfo) {
        head_->view()->OnToggleAdditionalInfo();
    }
}

void CTrafficView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

// ---- CTrafficHead ----

CTrafficHead::CTrafficHead(CStreamWindow* window, int picture_slot, bool framed, PanelHost* view)
    : QWidget(framed ? window->client() : window->parentWidget()),
      window_(window),
      view_(view),
      placeholder_(picture_slot == -1),
      framed_(framed) {
    setObjectName(QStringLiteral("d%1").arg(framed ? dialog_ids::kFramedHead : dialog_ids::kPlacedHead));
    const QFont font = small_font(this->font());
    // A framed head holds its labels and picture itself; a placed one puts them into a client
    // below its caption. Points for the menu and the hit test are therefore measured from body_.
    body_ = this;
    if (!framed) {
        // A placed head: a captioned window on the backdrop, dragged by its caption.
        setAutoFillBackground(true);
        caption_ = make_caption(this, QString());
        body_ = new QWidget(this);
        body_->setObjectName(QStringLiteral("client"));
        body_->move(kPlacedBorder, kPlacedBorder + kPlacedCaption);
    }
    // Placed heads use the text places of their own template.
    const int info_top = framed ? 48 : 30;
    for (int i = 0; i < 3; ++i) {
        names_[i] = new QLabel(body_);
        names_[i]->setObjectName(QStringLiteral("c%1").arg(1124 + i));
        names_[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        names_[i]->setGeometry(dlu_rect(10 * i, 0, 10, 10));
        names_[i]->setFont(font);
    }
    for (int i = 0; i < 3; ++i) {
        QLabel* column = new QLabel(body_);
        column->setObjectName(QStringLiteral("c%1").arg(1307 + i));
        column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->setGeometry(dlu_rect(11 * i, info_top, 10, 30));
        column->setFont(font);
        // Entries 0 to 2 of info_ are the side by side columns of an upright head, 3 to 5 the text
        // blocks of a turned one; UpdateDisplay hides the set not in use.
        info_[i] = column;
        QLabel* line = new QLabel(body_);
        line->setObjectName(QStringLiteral("c%1").arg(1310 + i));
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->setWordWrap(false);
        line->setGeometry(framed ? dlu_rect(0, 48 + 16 * i, 30, 10) : dlu_rect(0, 10 * (i + 1), 30, 30));
        line->setFont(font);
        if (framed) {
            line->hide();
        }
        info_[3 + i] = line;
    }
    for (QLabel* label : names_) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    for (QLabel* label : info_) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    picture_ = new CTrafficView(this, body_, framed, picture_slot);
    if (!framed) {
        hide();  // shown by its first Layout
    }
    // Differs from any state of 0 or above, so the first UpdateDisplay redraws the picture.
    for (auto& row : cached_) {
        std::fill(std::begin(row), std::end(row), -1);
    }
}

bool CTrafficHead::IsAdditionalInfoShown() const {
    return window_->IsAdditionalInfoShown();
}

// Sizes the head and returns its height. A framed head is put at x and moves x on by its width and
// a gap of 2 pixels; a placed one keeps its own position and leaves x alone.
int CTrafficHead::Layout(int& x) {
    // Comes first, as it fills in the associated phases and counts the columns that the names and
    // the size below depend on.
    picture_->Arrange();
    int name = 0;
    for (int slot = 0; slot < 3; ++slot) {
        if (const CPhaseData* phase = picture_->GetPhase(slot)) {
            set_label_text(names_[name++], phase->GetName());
        }
    }
    const int width = picture_->GetWidth();
    const int height = picture_->GetHeight();
    if (!framed_) {
        if (const CPhaseData* middle = picture_->GetPhase(1); middle != nullptr && !placeholder_) {
            set_label_text(caption_, middle->GetName());
        }
        const QRect r = geometry();
        setGeometry(r.left(), r.top(), width + 2 * kPlacedBorder, height + kPlacedExtra);
        caption_->setGeometry(kPlacedBorder, kPlacedBorder, width, kPlacedCaption);
        body_->resize(width, height);
        show();
        raise();
        // Border and caption add 3 + 3 + 27 = 33 pixels, against 100 for a framed head, so at
        // equal picture height the framed one decides the window's height in Populate.
        return height + kPlacedExtra;
    }
    setGeometry(x, 0, width + 2, height + kFramedExtra);
    x += width + 2;
    return height + kFramedExtra;
}

void CTrafficHead::Copy() {
    // Position 0, 0 tells CreateHead that this is a copy, for which it works out a place of its
    // own; the copy starts upright.
    window_->CreateHead(picture_->GetPhaseSlot(1), 0, 0, 0);
}

void CTrafficHead::SetOrientation(int degrees) {
    picture_->SetOrientation(degrees);
    int x = 0;
    Layout(x);
}

void CTrafficHead::Serialize(project_file::PlacedHead* record) const {
    // Only the middle slot is kept, as Arrange finds the associated phases from it again. The
    // position is relative to the head's parent.
    record->slot = picture_->GetPhaseSlot(1);
    record->orientation = picture_->GetOrientation();
    record->left = geometry().left();
    record->top = geometry().top();
}

bool CTrafficHead::HitTestAspect(const QPoint& point, int* slot, int* position) const {
    *slot = -1;
    *position = -1;
    // Finds the aspect under a point of body_: the point becomes a cell, the cell is turned back
    // to an upright column and row, and the column is matched to the assigned slots. Without a
    // present aspect there it returns false and leaves slot and position at -1.
    const int x = point.x();
    const int y = point.y() - (framed_ ? CTrafficView::kFramedTop : 0);
    if (x < 0 || x >= 3 * CTrafficView::kCell || y < 0 || y >= 3 * CTrafficView::kCell) {
        return false;
    }
    // Heads in a stream window stand upright: the column counts phases from the left.
    int column = x / CTrafficView::kCell;
    int row = y / CTrafficView::kCell;
    if (!framed_) {
        // The inverse of the drawing's rotation (only three-row heads turn).
        const int r = picture_->GetRows();
        const int k = picture_->GetColumns();
        // Undoes the bottom alignment of CellOf: in an upright head with 2 rows, drawn row 0 is
        // position 1 and row 1 is position 2. With 3 rows it changes nothing.
        row = row - r + 3;
        int aspect = row;
        switch (picture_->GetOrientation()) {
            case 90:
                // With 3 rows, cell (2, 1) gives aspect 0 of column 1, the reverse of CellOf(1,
                // 0). The aspect has to be worked out before column is overwritten.
                aspect = r - column - 1;
                column = row;
                break;
            case 180:
                aspect = r - row - 1;
                column = k - column - 1;
                break;
            case 270:
                aspect = column;
                column = k - row - 1;
                break;
            default:
                break;
        }
        row = aspect;
    }
    // Skips unassigned slots, as the drawing does: with slots 1 and 2 in use, column 0 is slot 1
    // and column 1 is slot 2.
    int seen = 0;
    for (int s = 0; s < 3; ++s) {
        if (picture_->GetPhaseSlot(s) == -1) {
            continue;
        }
        if (seen++ == column) {
            const CPhaseData* phase = picture_->GetPhase(s);
            if (phase == nullptr || phase->IsAspectPresent(row) == 0) {
                return false;
            }
            *slot = s;
            *position = row;
            return true;
        }
    }
    return false;
}

void CTrafficHead::BuildMenu(QMenu* menu, const QPoint& point) {
    const CPhaseData* middle = picture_->GetPhase(1);
    add_label(menu, LoadResourceString(kStringPhase) + QStringLiteral(" : ") +
                        (middle != nullptr ? middle->GetName() : QString()));
    int slot = -1;
    int position = -1;
    if (HitTestAspect(point, &slot, &position)) {
        // Remembers the aspect for OnHeadCommand, since the menu hands back only an id. Away from
        // any aspect, the menu leaves out the commands that need one.
        picture_->SelectAspect(slot, position);
        const CPhaseData* phase = picture_->GetPhase(slot);
        add_label(menu, LoadResourceString(kStringAspect) + phase->GetAspectName(position));
        menu->addSeparator();
        uint8_t supply = 0;
        {
            // The lock covers just this read; it must not be held while the menu waits for the
            // user, as the worker takes it too.
            FirmwareDataLock lock(g_firmware_execution);
            supply = LMU_voltage_type;
        }
        auto* failures = new QMenu(LoadResourceString(kStringFailure), menu);
        for (const failure_item& f : supply == kElvSupply ? kFailuresElv : kFailures) {
            const QString text = QStringLiteral("%1 ").arg(f.count) +
                                 LoadResourceString(f.count == 1 ? kStringLampFailure : kStringLampFailures);
            add_command(failures, text, f.id, phase->HasLoadOverride(position, f.load));
        }
        add_command(failures, QStringLiteral("4 ") + LoadResourceString(kStringLampFailures), kAllFailed.id,
                    phase->HasLoadOverride(position, kAllFailed.load));
        auto* correspondence = new QMenu(LoadResourceString(kStringCorrespondence), menu);
        add_command(correspondence, LoadResourceString(kStringForceOff), kCmdForceOff,
                    phase->HasForceOverride(position, false));
        add_command(correspondence, LoadResourceString(kStringForceOn), kCmdForceOn,
                    phase->HasForceOverride(position, true));
        auto* operation = new QMenu(LoadResourceString(kStringAspectOperation), menu);
        add_command(operation, LoadResourceString(kStringNormal), kCmdNormal,
                    phase->IsAspectNormal(position));
        operation->addMenu(failures);
        operation->addMenu(correspondence);
        menu->addMenu(operation);
    }
    if (!framed_) {
        const int orientation = picture_->GetOrientation();
        if (middle != nullptr && (middle->GetType() == CPhaseData::kTypeTraffic ||
                                  middle->GetType() == CPhaseData::kTypePedestrian)) {
            auto* orient = new QMenu(LoadResourceString(kStringOrientation), menu);
            add_command(orient, LoadResourceString(kStringNormal), kCmdOrientNormal, orientation == 0);
            add_command(orient, LoadResourceString(kString90Right), kCmdOrient90Right, orientation == 90);
            add_command(orient, LoadResourceString(kString180), kCmdOrient180, orientation == 180);
            add_command(orient, LoadResourceString(kString90Left), kCmdOrient90Left, orientation == 270);
            menu->addSeparator();
            menu->addMenu(orient);
            menu->addSeparator();
        }
        QAction* remove = menu->addAction(LoadResourceString(kStringDelete));
        remove->setData(static_cast<int>(kCmdDelete));
    }
    if (middle == nullptr || middle->GetType() != CPhaseData::kTypeSignGroup) {
        menu->addSeparator();
        QAction* copy = menu->addAction(LoadResourceString(kStringCopy));
        copy->setData(static_cast<int>(kCmdCopy));
        add_command(menu, LoadResourceString(kStringAdditionalInfo), kCmdAdditionalInfo,
                    IsAdditionalInfoShown());
    }
}

void CTrafficHead::OnRButtonDown(const QPoint& point) {
    // menu_open_ blocks a second menu: exec runs its own event loop, in which another right click
    // could arrive here.
    if (menu_open_ || placeholder_) {
        return;
    }
    menu_open_ = true;
    QMenu menu(this);
    BuildMenu(&menu, point);
    int chosen = -1;
    // The search goes down into the submenus too, as they are children of the menu. Capturing the
    // local variable chosen by reference holds because exec returns only once the menu has closed.
    for (QAction* action : menu.findChildren<QAction*>()) {
        connect(action, &QAction::triggered, &menu, [&chosen, &menu, action] {
            chosen = action->data().toInt();
            menu.close();
        });
    }
    menu.exec(mapToGlobal(point));
    menu_open_ = false;
    // The command runs after the menu has closed; ids not above kMenuSeparator are not commands.
    if (chosen > kMenuSeparator) {
        OnHeadCommand(chosen);
    }
}

void CTrafficHead::OnHeadCommand(int id) {
    picture_->OnHeadCommand(id);
}

void CTrafficHead::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        event->accept();
        OnRButtonDown(body_->mapFrom(this, point));
        return;
    }
    if (!framed_ && drag_.Press(this, event, kPlacedBorder + kPlacedCaption)) {
        return;
    }
    QWidget::mousePressEvent(event);
}

void CTrafficHead::mouseMoveEvent(QMouseEvent* event) {
    if (!drag_.Move(this, event)) {
        QWidget::mouseMoveEvent(event);
    }
}

void CTrafficHead::mouseReleaseEvent(QMouseEvent* event) {
    drag_.Release();
    QWidget::mouseReleaseEvent(event);
}

void CTrafficHead::UpdateDisplay() {
    // Brings the additional information up to date and redraws the picture only when an aspect
    // state differs from the cached one.
    const int orientation = picture_->GetOrientation();
    const bool upright = orientation == 0 || orientation == 180;
    for (int i = 0; i < 3; ++i) {
        // Hides the set of the other direction, which would otherwise stay on screen after the
        // head is turned.
        set_label_shown(info_[upright ? 3 + i : i], false);
    }
    QString buffer;
    bool changed = false;
    int base = -1;
    for (int slot = 0; slot < 3; ++slot) {
        const CPhaseData* phase = picture_->GetPhase(slot);
        if (phase == nullptr) {
            continue;
        }
        // The first slot with phase data becomes column 0 of the texts, so a head without phase A
        // starts at the left edge.
        if (base < 0) {
            base = slot;
        }
        for (int position = 0; position < 3; ++position) {
            const int state = phase->GetAspectState(position);
            if (cached_[slot][position] != state) {
                cached_[slot][position] = state;
                changed = true;
            }
        }
        if (!IsAdditionalInfoShown()) {
            for (QLabel* label : info_) {
                set_label_shown(label, false);
            }
            continue;
        }
        bool latched = false;
        bool unlatched = false;
        bool min_green = false;
        bool extending = false;
        int max_left = 0;
        {
            // Only tries the lock, so a refresh does not wait for the worker. On failure this
            // phase's texts are skipped this time, while the picture is still redrawn below if a
            // state has changed.
            const FirmwareDataLock lock(g_firmware_execution, FirmwareDataLock::kTry);
            if (!lock.owns()) {
                Debug_Print(QStringLiteral(
                    "CTrafficHead::UpdateDisplay - Unable to get safe access to Firmware Data, "
                    "display not updated."));
                continue;
            }
            const int p = phase->GetIndex();
            const uint32_t bit = 1u << p;
            latched = (firmware_eng_word(kEngLatchedDemands) & bit) != 0;
            unlatched =
                ((firmware_eng_word(kEngUnlatchedDemands) | firmware_eng_word(kEngPuffinDemands)) & bit) != 0;
            min_green = (firmware_eng_word(kEngMinGreenRunning) & bit) != 0;
            extending = (firmware_eng_word(kEngExtensionWord) & bit) != 0;
            max_left = timer_remaining(kTimerMaxGreen, static_cast<uint8_t>(p));
        }

        // A phase can have both sorts of demand at once, hence D ahead of L and U. In the next
        // letter a running minimum green takes precedence over an extension.
        const QChar demand = latched && unlatched ? QLatin1Char('D')
                             : latched            ? QLatin1Char('L')
                             : unlatched          ? QLatin1Char('U')
                                                  : QLatin1Char(' ');
        const QChar timer = min_green ? QLatin1Char('M') : extending ? QLatin1Char('E') : QLatin1Char(' ');
        const int columns = picture_->GetColumns();
        if (upright) {
            // Columns count from base: slots 1 and 2 give 0 and 1. At 180 degrees they run
            // backwards, so with 2 columns slot 1 goes to column 1 and slot 2 to column 0.
            const int column = orientation == 0 ? slot - base : columns - 1 - slot + base;
            if (column >= 0 && column < 3) {
                QLabel* label = info_[column];
                // Packs what the text is made of into one number: the demand in bits 48 to 63, the
                // timer letter in 32 to 47, the time in the low 32. The cast to uint32_t keeps a
                // negative time from spreading its sign bits over the letters. An equal number
                // spares building the string again.
                const uint64_t made_from = uint64_t{demand.unicode()} << 48 |
                                           uint64_t{timer.unicode()} << 32 | static_cast<uint32_t>(max_left);
                if (info_made_from_[column] != made_from) {
                    info_made_from_[column] = made_from;
                    set_label_text(label, QStringLiteral("%1\n%2\n%3")
                                              .arg(demand)
                                              .arg(timer)
                                              .arg(max_left, 2, 10, QLatin1Char('0')));
                }
                set_label_shown(label, true);
            }
        } else {
            const QString line =
                QStringLiteral("%1  %2  %3\n").arg(demand).arg(timer).arg(max_left, 3, 10, QLatin1Char('0'));
            // Collects one line per phase in the order the turned columns are drawn: at 90 degrees
            // they run downwards, at 270 upwards, so there a later line goes in front.
            buffer = orientation == 90 ? buffer + line : line + buffer;
            if (columns >= 1 && columns <= 3) {
                // The number of columns picks the label, as each starts lower than the one before
                // to leave room for a taller picture. Its text is set again with each phase and
                // has gathered the lines by the last one.
                QLabel* label = info_[3 + columns - 1];
                set_label_text(label, buffer);
                set_label_shown(label, true);
            }
        }
    }
    if (changed) {
        picture_->Render();
    }
}

// ---- CStreamWindow ----

CStreamWindow::CStreamWindow(int stream, QWidget* parent, PanelHost* view) : QFrame(parent), view_(view) {
    setObjectName(QStringLiteral("StreamWindow%1").arg(stream));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(kBorder);
    setAutoFillBackground(true);
    const QString caption =
        stream == kSignsWindow
            ? LoadResourceString(kStringSigns)
            : LoadResourceString(kStringStream).replace(QStringLiteral("%d"), QString::number(stream));
    setWindowTitle(caption);
    caption_ = make_caption(this, caption);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("close"));
    close->setText(QStringLiteral("x"));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; }"));
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    setGeometry(0, 0, 100, 100);
    LayoutFrame();
    // Hidden explicitly, so that showing the parent does not bring the window up; ToggleVisible
    // and ShowAdditionalInfo show it according to visible_.
    hide();
}

CStreamWindow::~CStreamWindow() {
    // Placed heads are children of this window's parent, so Qt would not delete them along with
    // this window. Framed heads are its descendants, but deleting one takes it out of its parent's
    // list of children, so Qt does not delete it a second time.
    for (CTrafficHead* head : heads_) {
        delete head;
    }
    heads_.clear();
}

void CStreamWindow::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayoutFrame();
    // A change of size or place, a drag by the caption included, makes the next ArrangeAt lay the
    // window out again.
    rearrange_needed_ = true;
}

void CStreamWindow::moveEvent(QMoveEvent* event) {
    QFrame::moveEvent(event);
    rearrange_needed_ = true;
}

void CStreamWindow::LayoutFrame() {
    const int inner = width() - 2 * kBorder;
    caption_->setGeometry(kBorder, kBorder, inner, kCaptionHeight);
    if (auto* close = findChild<QToolButton*>(QStringLiteral("close"))) {
        close->setGeometry(kBorder + inner - kCaptionHeight, kBorder, kCaptionHeight, kCaptionHeight);
        close->raise();
    }
    client_->setGeometry(kBorder, kBorder + kCaptionHeight, inner, height() - 2 * kBorder - kCaptionHeight);
}

void CStreamWindow::SetPlacement(const QRect& rect) {
    if (rect != geometry()) {
        setGeometry(rect);
        // Laid out here at once, because Qt holds back the resize event of a hidden widget until
        // it is shown.
        LayoutFrame();
        rearrange_needed_ = true;  // as the move and resize events say once they arrive
    }
}

void CStreamWindow::SetShown(bool shown) {
    if (isVisibleTo(parentWidget()) != shown) {
        setVisible(shown);
    }
}

void CStreamWindow::AddHead(int picture_slot) {
    auto* head = new CTrafficHead(this, picture_slot, true, view_);
    head->show();
    heads_.push_back(head);
}

CTrafficHead* CStreamWindow::CreateHead(int picture_slot, int left, int top, int orientation) {
    auto* head = new CTrafficHead(this, picture_slot, false, view_);
    // The head must be in the list before Populate, whose Layout call gives it its real size and
    // shows it. The 100 by 100 set below is provisional, while the position stays.
    heads_.push_back(head);
    layout_stored_ = true;
    head->setGeometry(left, top, 100, 100);
    head->picture()->SetOrientation(orientation);
    const bool copied = left == 0 && top == 0;
    if (copied) {
        head->move(kCopyStep * picture_slot, kCopyTop);
    }
    Populate();
    if (copied && head->parentWidget() != nullptr) {
        // A copy lands inside the visible backdrop, however small the view is.
        const QSize area = head->parentWidget()->size();
        // Comes after Populate, as only then is the head's size known. In an area 300 wide, a head
        // 120 wide at x 250 moves to 180; in one 100 wide the limit is -20, and the outer max puts
        // the head at 0.
        head->move(std::max(0, std::min(head->x(), area.width() - head->width())),
                   std::max(0, std::min(head->y(), area.height() - head->height())));
    }
    return head;
}

void CStreamWindow::Serialize(project_file::StreamSection& section, bool storing) {
    // Storing replaces the section's records and writes placed heads only. Reading adds a head for
    // each record to those already in the list.
    if (storing) {
        section.layout_stored = layout_stored_ ? 1 : 0;
        section.heads.clear();
        for (const CTrafficHead* head : heads_) {
            if (!head->IsFramed()) {
                project_file::PlacedHead record;
                head->Serialize(&record);
                section.heads.push_back(record);
            }
        }
        return;
    }
    if (section.layout_stored != 0) {
        layout_stored_ = true;
    }
    for (const project_file::PlacedHead& record : section.heads) {
        CreateHead(record.slot, record.left, record.top, record.orientation);
    }
}

void CStreamWindow::Populate() {
    // Without this, an empty window would fill itself with placeholders below.
    if (heads_.empty()) {
        return;
    }
    int x = 0;
    int h = 0;
    // Lays all heads out from x = 0 and, while the row is too narrow, adds a placeholder and
    // starts again. This ends because each placeholder adds at least its 2 pixel gap to x. Placed
    // heads add nothing, so they do not count towards the width.
    for (;;) {
        x = 0;
        h = 0;
        for (CTrafficHead* head : heads_) {
            h = std::max(h, head->Layout(x));
        }
        if (x >= kMinimumHeadsWidth) {
            break;
        }
        AddHead(-1);
    }
    const QRect r = geometry();
    SetPlacement(QRect(r.left(), r.top(), x + kWindowWidthExtra, h - kWindowHeightTrim));
}

int CStreamWindow::ArrangeAt(int top, int left) {
    // Returns the width the window takes up: 0 when it is turned off, and the present width,
    // without moving it, when nothing has changed.
    if (!visible_) {
        return 0;
    }
    if (!rearrange_needed_) {
        return geometry().width();
    }
    Populate();
    QRect r = geometry();
    r.moveTo(left, top);
    // The height is taken again from the client area the frame leaves, as the frame may differ
    // from the one the head heights were worked out for.
    const int client_height = r.height() - 2 * kBorder - kCaptionHeight;
    const int bottom = 2 * (r.top() + r.height()) - kArrangeTrim - client_height;
    r.setHeight(bottom - r.top());
    setGeometry(r);
    LayoutFrame();
    // Cleared last: on a visible window setGeometry sends the move and resize events at once, and
    // their handlers set the flag again.
    rearrange_needed_ = false;
    return r.width();
}

void CStreamWindow::ToggleVisible() {
    // A window without heads cannot be turned on.
    visible_ = !visible_ && !heads_.empty();
    SetShown(visible_);
    emit VisibilityChanged();
}

void CStreamWindow::ShowAdditionalInfo(bool flag) {
    additional_info_ = flag;
    // The flag has to be set first, as Layout reads it through GetHeight to double the reserved
    // picture height.
    Populate();
    SetShown(visible_);
}

void CStreamWindow::UpdateHeads() {
    std::vector<int> deleted;
    for (int i = 0; i < head_count(); ++i) {
        if (heads_[i]->IsDeleted()) {
            deleted.push_back(i);
        } else {
            heads_[i]->UpdateDisplay();
        }
    }
    // Removes from the highest index down, so the lower ones stay right. With 1 and 3 marked,
    // taking out 3 first leaves 1 in place; the other way round, the head at 3 would have moved to
    // 2.
    for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) {
        delete heads_[*it];
        heads_.erase(heads_.begin() + *it);
    }
}

void CStreamWindow::closeEvent(QCloseEvent* event) {
    visible_ = false;
    hide();
    // Ignoring the event keeps Qt from closing the window itself; it is only hidden, keeps its
    // heads and can be shown again by ToggleVisible.
    event->ignore();
    emit VisibilityChanged();
}

void CStreamWindow::mousePressEvent(QMouseEvent* event) {
    if (!drag_.Press(this, event, kBorder + kCaptionHeight)) {
        QFrame::mousePressEvent(event);
    }
}

void CStreamWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!drag_.Move(this, event)) {
        QFrame::mouseMoveEvent(event);
    }
}

void CStreamWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Ends a drag whichever button is released, so later mouse moves no longer shift the window.
    drag_.Release();
    QFrame::mouseReleaseEvent(event);
}
