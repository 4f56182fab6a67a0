/*
 * Shows 32 control bits and 32 reply bits as two lists and lets the user change the control bits.
 * FillLists makes the items, each holding its bit number and, in kActiveFlag, whether it is
 * marked; Update then compares them with the firmware's bytes. User actions write those bytes and
 * not the items, so a mark follows at the next Update. The handlers take the firmware-data lock
 * themselves, while Update relies on its caller holding it.
 */
#include "panels/otu_list.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>

#include <algorithm>

#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/quarnsim_doc.h"
#include "panels/integral_otu.h"
#include "platform/string_table.h"

namespace {

constexpr int kColumnNames = 0;
constexpr int kColumnActive = 1;
constexpr int kBits = 32;
constexpr int kListWidth = 150;
constexpr int kButtonsX = 2 * kListWidth + 40;

QString control_name(int id) {
    return QStringLiteral("c%1").arg(id);
}

// Bits count from the lowest bit of the first byte: bit 10 is mask 0x04 of byte 1. There is no
// range check here, so callers must keep the bit within the array.
bool bit_of(const uint8_t* bytes, int bit) {
    return ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
}

void write_bit(uint8_t* bytes, int bit, bool state) {
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    bytes[bit / 8] = static_cast<uint8_t>(state ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
}

}  // namespace

CIntOTUList::CIntOTUList(QWidget* parent) : CPanelBase(parent, panel_table::kOtuList) {
    control_group_ = new QGroupBox(QStringLiteral("Control Bits"), this);
    control_group_->setObjectName(control_name(kControlGroupId));
    reply_group_ = new QGroupBox(QStringLiteral("Reply Bits"), this);
    reply_group_->setObjectName(control_name(kReplyGroupId));
    controls_ = MakeList(kControlListId);
    replies_ = MakeList(kReplyListId);
    // Only the left, top and right edges set here last: the groups start at 5 and 175, the lists
    // at 10 and 180. The heights are provisional until OnSizing runs at the end of the
    // constructor.
    for (int i = 0; i < 2; ++i) {
        const int left = 5 + i * (kListWidth + 20);
        (i == 0 ? control_group_ : reply_group_)->setGeometry(left, 5, kListWidth + 10, 100);
        (i == 0 ? controls_ : replies_)->setGeometry(left + 5, 24, kListWidth, 80);
    }
    controls_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(controls_, &QWidget::customContextMenuRequested, this, [this] { OnControlListRightClick(); });

    auto* group = new QGroupBox(QStringLiteral("Controls"), this);
    group->setGeometry(kButtonsX - 5, 5, 100, 110);
    const struct {
        QPushButton** button;
        int id;
        const char* text;
        void (CIntOTUList::*handler)();
    } buttons[] = {{&activate_, kActivateId, "Activate", &CIntOTUList::OnActivate},
                   {&deactivate_, kDeactivateId, "Deactivate", &CIntOTUList::OnDeactivate},
                   {&clear_all_, kClearAllId, "Clear All", &CIntOTUList::OnClearAll}};
    int y = 20;
    for (const auto& b : buttons) {
        *b.button = new QPushButton(QString::fromLatin1(b.text), group);
        (*b.button)->setObjectName(control_name(b.id));
        (*b.button)->setAutoDefault(false);
        (*b.button)->setGeometry(5, y, 90, 24);
        connect(*b.button, &QPushButton::clicked, this, b.handler);
        y += 30;
    }
    // Both stay disabled until Update finds a selected control bit; Clear All needs no selection
    // and stays enabled.
    activate_->setEnabled(false);
    deactivate_->setEnabled(false);
    resize(kButtonsX + 100, 330);
    // Qt holds back the resize event of a hidden widget until it is shown, so the layout is done
    // directly here.
    OnSizing(rect());
}

QTreeWidget* CIntOTUList::MakeList(int id) {
    auto* list = new QTreeWidget(this);
    list->setObjectName(control_name(id));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHeaderLabels({LoadResourceString(kStringNames), LoadResourceString(kStringActive)});
    list->header()->setStretchLastSection(false);
    list->setColumnWidth(kColumnNames, 70);
    list->setColumnWidth(kColumnActive, 50);
    return list;
}

void CIntOTUList::OnSizing(const QRect& rectangle) {
    // At a height of 330 the lists end at 285 and their groups at 295. The lower limit of 200
    // gives 155 and 165, which keeps the lists' height positive, as they start at 24.
    const int h = std::max(rectangle.height(), kMinLayoutHeight);
    // Each keeps its left, top and right edges; the bottom edge follows the height.
    const auto bottom_at = [](QWidget* w, int bottom) {
        QRect g = w->geometry();
        // QRect's bottom edge is inclusive, hence the one less.
        g.setBottom(bottom - 1);
        w->setGeometry(g);
    };
    bottom_at(controls_, h - 45);
    bottom_at(replies_, h - 45);
    bottom_at(control_group_, h - 35);
    bottom_at(reply_group_, h - 35);
}

void CIntOTUList::resizeEvent(QResizeEvent* event) {
    CPanelBase::resizeEvent(event);
    OnSizing(QRect(QPoint(0, 0), event->size()));
}

void CIntOTUList::RestorePlacement(const QString& title) {
    CPanelBase::RestorePlacement(title);
    OnSizing(rect());
}

void CIntOTUList::FillLists() {
    controls_->clear();
    replies_->clear();
    // New items carry no mark. If the remembered bits were kept, unchanged bits would make
    // RefreshList return early and leave set bits unmarked.
    control_bits_shown_.reset();
    reply_bits_shown_.reset();
    for (int name = 0; name < 2 * kBits; ++name) {
        if (int_otu_name_unused(name)) {
            continue;
        }
        auto* item = new QTreeWidgetItem({GetIntOtuName(g_the_doc, name), QString()});
        // Unused names are skipped, so a row's position does not give its bit; the item stores it
        // instead. Name 37 becomes bit 5 of the reply list.
        item->setData(kColumnNames, Qt::UserRole, name % kBits);
        (name < kBits ? controls_ : replies_)->addTopLevelItem(item);
    }
}

void CIntOTUList::RefreshList(QTreeWidget* list, bool control) {
    const bool integral = firmware_integral_otu();
    const uint8_t* bytes =
        control ? firmware_otu_control_bytes(integral) : firmware_otu_reply_bytes(integral);
    // The items change only with the bits: bits as they were at the last pass leave every item as
    // it is, and the items are not looked at.
    const uint32_t bits = bytes[0] | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    std::optional<uint32_t>& last = control ? control_bits_shown_ : reply_bits_shown_;
    // An empty optional equals no value, not even 0, so the first pass after a fill goes through
    // the items.
    if (last == bits) {
        return;
    }
    last = bits;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        const int data = item->data(kColumnNames, Qt::UserRole).toInt();
        // Data of 0x205 means bit 5, currently marked. Text and flag change together below, so the
        // flag can stand for what the item shows.
        const int b = ItemBit(data);
        const bool set = b < kBits && bit_of(bytes, b);
        const bool shown = (data & kActiveFlag) != 0;
        if (set && !shown) {
            item->setText(kColumnActive, QStringLiteral("#"));
            item->setData(kColumnNames, Qt::UserRole, data | kActiveFlag);
        } else if (!set && shown) {
            item->setText(kColumnActive, QString());
            item->setData(kColumnNames, Qt::UserRole, b);
        }
    }
}

void CIntOTUList::Update() {
    RefreshList(controls_, true);
    RefreshList(replies_, false);
    // Without a selection there are no selected items: the list of them is not made.
    const bool any = controls_->selectionModel()->hasSelection() && !controls_->selectedItems().isEmpty();
    for (QPushButton* b : {activate_, deactivate_}) {
        if (b->isEnabled() != any) {
            b->setEnabled(any);
        }
    }
}

// Callers hold the firmware-data lock. With serial UTC the serial bytes and the serial MOVA
// windows are updated first, and then, as with the integral OTU, the integral bytes and the OTU
// panel. The relay calls are left out when the panel has no host, but the bytes are still written.
void CIntOTUList::WriteControlBit(int b, bool state) {
    if (b < 0 || b >= kBits) {
        return;
    }
    if (!firmware_integral_otu()) {
        write_bit(firmware_otu_control_bytes(false), b, state);
        if (panel_host() != nullptr) {
            panel_host()->SetBitFromPanel(ControlBitTarget::kSerialMovaWindows, b, state ? 1 : 0);
        }
    }
    write_bit(firmware_otu_control_bytes(true), b, state);
    if (panel_host() != nullptr) {
        panel_host()->SetBitFromPanel(ControlBitTarget::kOtuPanel, b, state ? 1 : 0);
    }
}

void CIntOTUList::OnControlListRightClick() {
    const QTreeWidgetItem* item = controls_->currentItem();
    if (item == nullptr) {
        return;
    }
    const int b = ItemBit(item->data(kColumnNames, Qt::UserRole).toInt());
    FirmwareDataLock lock(g_firmware_execution);
    const bool integral = firmware_integral_otu();
    // The new state is the inverse of the firmware's own bit, read under the same lock as the
    // write, and not of the mark, which may be one refresh behind.
    WriteControlBit(b, b < kBits && !bit_of(firmware_otu_control_bytes(integral), b));
}

void CIntOTUList::SetItems(bool selected_only, bool state) {
    controls_->setFocus();
    // One lock spans the loop, so other holders of it see the bits changed together.
    FirmwareDataLock lock(g_firmware_execution);
    for (int i = 0; i < controls_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = controls_->topLevelItem(i);
        if (!selected_only || item->isSelected()) {
            WriteControlBit(ItemBit(item->data(kColumnNames, Qt::UserRole).toInt()), state);
        }
    }
}

void CIntOTUList::OnActivate() {
    SetItems(true, true);
}

void CIntOTUList::OnDeactivate() {
    SetItems(true, false);
}

// Goes through the listed items whatever the selection; a control bit whose name is unused has no
// item and keeps its state.
void CIntOTUList::OnClearAll() {
    SetItems(false, false);
}
