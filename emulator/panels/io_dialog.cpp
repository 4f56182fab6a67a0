/*
 * Draws one I/O line as a small picture and turns mouse clicks on it into line changes or menu
 * commands. The picture stores an item, not a line: each use looks the line up again through
 * ItemLine, so a changed allocation is followed. RefreshLine picks the image from the loop flag,
 * the line state and the way the line is driven, and the other methods call it with force after
 * changing a flag. The pointer move_mode is shared by all pictures and lets one of them at a time
 * be in move mode.
 */
#include "panels/io_dialog.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>

#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/quarnsim_doc.h"
#include "host/quarnsim_io_data.h"
#include "panels/io_toggle.h"
#include "panels/panel_pictures.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringUndefined = 21;
constexpr int kStringPortBit = 135;
constexpr int kStringMove = 136;
constexpr int kStringLoop = 137;
constexpr int kStringButton = 138;
constexpr int kMenuInfo = 10000;
constexpr int kPictureLoopInactive = 1;
// Added to the plain index 0-3 in RefreshLine: a driven line uses pictures 5-8 and an overridden
// one 9-12.
constexpr int kDrivenOffset = 5;
constexpr int kOverriddenOffset = 9;

CIODialog* move_mode = nullptr;

// IOA_IOMAP of the item, read under the firmware-data lock; -1 when it places the item on no line.
int iomap_line(int item) {
    FirmwareDataLock lock(g_firmware_execution);
    return io_line_index(config_ioa_iomap(item), -1);
}

}  // namespace

CIODialog::CIODialog(QWidget* view, CQuarnSimIOData* io)
    : QWidget(view), io_(io), names_(LoadResourceString(kStringUndefined)) {
    setObjectName(QStringLiteral("d%1").arg(kDialogId));
    setFixedSize(kWidth, kHeight);
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("c%1").arg(kPictureId));
    picture_->setGeometry(0, 0, kWidth, kHeight);
    // Lets the clicks through to the dialog, whose mousePressEvent handles them; the label covers
    // it completely.
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Agrees with the starting values loop_ = 1 and shown_state_ = 0, for which RefreshLine also
    // works out index 1.
    ShowPicture(kPictureLoopInactive);
    hide();
}

CIODialog::~CIODialog() {
    // Without this, move_mode_picture would hand out a pointer to a deleted picture, and the next
    // Move command would write through it.
    if (move_mode == this) {
        move_mode = nullptr;
    }
}

CIODialog* CIODialog::move_mode_picture() {
    return move_mode;
}

void CIODialog::SetItem(int number) {
    const int item = io_ != nullptr ? io_->FirstItemOnLine(number) : -1;
    item_ = item >= 0 ? item : number;
    BuildNames(ItemLine());
}

int CIODialog::ItemLine() const {
    return iomap_line(item_);
}

void CIODialog::ShowPicture(int index) {
    picture_index_ = index;
    picture_->setPixmap(QPixmap::fromImage(io_picture(index, QSize(kWidth, kHeight))));
}

void CIODialog::BuildNames(int line) {
    const QString names = io_ != nullptr ? io_->LineNames(line) : QString();
    // A line without names shows the "undefined" text, so neither the tooltip nor the first menu
    // entry is blank.
    names_ = names.isEmpty() ? LoadResourceString(kStringUndefined) : names;
    setToolTip(names_);
}

void CIODialog::RefreshLine(int force) {
    const int line = ItemLine();
    const int state = io_ != nullptr && line >= 0 ? io_->GetLineState(line, -1) : 0;
    // Only the state is compared. A change of loop flag, move mode or drive needs force to be
    // drawn.
    if (force == 0 && state == shown_state_) {
        return;
    }
    shown_state_ = state;
    // The move picture hides the state, but shown_state_ is already up to date, so a left click
    // still asks for the opposite of the line's last read state.
    if (moving_ != 0) {
        ShowPicture(kIoPictureMoving);
        return;
    }
    // Loop active is 0, loop inactive 1, button active 2, button inactive 3. An inactive button on
    // a line driven from outside gives 3 + 5 = 8, and 3 + 9 = 12 when it is overridden.
    int index = 2 * (loop_ == 0 ? 1 : 0) + (state == 0 ? 1 : 0);
    if (io_ != nullptr && line >= 0 && io_->IsLineDriven(line, -1) != 0) {
        index += io_->GetLineForced(line, -1) != 0 || io_->IsOverrideAll() != 0 ? kOverriddenOffset
                                                                                : kDrivenOffset;
    }
    ShowPicture(index);
    BuildNames(line);
}

void CIODialog::OnLButtonDown() {
    const int line = ItemLine();
    if (line >= 0) {
        io_user_set_line(parentWidget(), io_, line, shown_state_ == 0 ? 1 : 0);
    }
}

void CIODialog::BuildMenu(QMenu* menu) {
    const int line = ItemLine();
    const auto add = [menu](const QString& text, int id, bool enabled, bool checkable, bool checked) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        action->setEnabled(enabled);
        action->setCheckable(checkable);
        action->setChecked(checked);
    };
    add(names_, kMenuInfo, false, false, false);
    QString port_bit = LoadResourceString(kStringPortBit);
    port_bit.replace(port_bit.indexOf(QStringLiteral("%d")), 2, QString::number(line < 0 ? 0 : line / 8));
    port_bit.replace(port_bit.indexOf(QStringLiteral("%d")), 2, QString::number(line < 0 ? 0 : line % 8));
    add(port_bit, kMenuInfo, false, false, false);
    menu->addSeparator();
    if (moving_ == 0) {
        add(LoadResourceString(kStringDelete), kCmdDelete, true, false, false);
    }
    add(LoadResourceString(kStringMove), kCmdMove, true, true, moving_ != 0);
    menu->addSeparator();
    add(LoadResourceString(kStringLoop), kCmdLoop, true, true, loop_ != 0);
    add(LoadResourceString(kStringButton), kCmdButton, true, true, loop_ == 0);
}

void CIODialog::OnRButtonDown(const QPoint& global_position) {
    // exec runs its own event loop, so another right click can arrive while the menu is open; the
    // flag keeps it from opening a second one.
    if (menu_open_ != 0) {
        return;
    }
    menu_open_ = 1;
    QMenu menu(this);
    BuildMenu(&menu);
    const QAction* chosen = menu.exec(global_position);
    menu_open_ = 0;
    if (chosen != nullptr && chosen->data().toInt() != kMenuInfo) {
        OnMenuCommand(chosen->data().toInt());
    }
}

void CIODialog::OnMenuCommand(int id) {
    switch (id) {
        case kCmdLoop:
            loop_ = 1;
            break;
        case kCmdButton:
            loop_ = 0;
            break;
        case kCmdDelete:
            // Only a mark: CIOList::Update deletes the picture later, so the object is not
            // destroyed inside its own event handler.
            marked_for_deletion_ = 1;
            break;
        case kCmdMove:
            // Another picture in move mode gives it up first and is redrawn, its flag being
            // cleared before the redraw. Choosing Move on the moving picture itself just ends the
            // mode.
            if (move_mode != nullptr && move_mode != this) {
                CIODialog* other = move_mode;
                other->moving_ = 0;
                other->RefreshLine(1);
            }
            move_mode = moving_ == 0 ? this : nullptr;
            moving_ = moving_ == 0 ? 1 : 0;
            break;
        default:
            return;
    }
    RefreshLine(1);
}

void CIODialog::Serialize(project_file::IoPicture& record, bool storing) {
    if (storing) {
        const QRect r = geometry();
        // Right and bottom are stored as left + width and top + height, because QRect::right() is
        // one less. Reading subtracts them again, so a 17 x 15 picture comes back at the same
        // size.
        record = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), item_, loop_};
        return;
    }
    item_ = record.item;
    loop_ = record.loop;
    names_ = GetInputName(g_the_doc, item_);
    shown_state_ = 0;
    setGeometry(record.left, record.top, record.right - record.left, record.bottom - record.top);
    RefreshLine(1);
}

void CIODialog::EndMoveMode() {
    // Cleared before the redraw, since RefreshLine draws the move picture as long as the flag is
    // set.
    moving_ = 0;
    if (move_mode == this) {
        move_mode = nullptr;
    }
    RefreshLine(1);
}

void CIODialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        OnLButtonDown();
    } else if (event->button() == Qt::RightButton) {
        OnRButtonDown(event->globalPosition().toPoint());
    }
    // The base handler ignores the event, so Qt also passes the press on to the parent view.
    QWidget::mousePressEvent(event);
}
