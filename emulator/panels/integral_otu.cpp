/*
 * Keeps 64 bit boxes in step with the firmware's OTU bytes. Clicks, Clear Inputs and the view's
 * relay change the checks of the control boxes or show a name; they do not write the bytes
 * themselves. UpdateBits does that on its next run, and in the same pass copies the reply bytes to
 * the reply boxes. A box is found by its entry, or by its control id through IndexOfControl, so
 * ids_ has to be filled before boxes are made or clicked.
 */
#include "panels/integral_otu.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/quarnsim_doc.h"
#include "panels/color_check.h"

namespace {

constexpr int kRows = 8;
// Control ids of the eight rows ("Control 0"-"Control 3", "Reply 0"-"Reply 3"), bit 0 first.
constexpr int kRowIds[kRows][8] = {
    {1538, 1537, 1536, 1535, 1526, 1525, 1524, 1523}, {1542, 1541, 1540, 1539, 1530, 1529, 1528, 1527},
    {1546, 1545, 1544, 1543, 1534, 1533, 1532, 1531}, {1586, 1585, 1584, 1583, 1582, 1581, 1580, 1579},
    {1554, 1553, 1552, 1551, 1550, 1549, 1548, 1547}, {1562, 1561, 1560, 1559, 1558, 1557, 1556, 1555},
    {1570, 1569, 1568, 1567, 1566, 1565, 1564, 1563}, {1578, 1577, 1576, 1575, 1574, 1573, 1572, 1571},
};
constexpr int kButtonSize = 15;

// The control id whose name pop-up was opened last (0: none), one for the process.
int g_popup_owner = 0;

QString control_name(int id) {
    return QStringLiteral("c%1").arg(id);
}

// Bit 0 is the lowest bit of the first byte: bit 13 is read from bytes[1] after a shift by 5. The
// caller keeps the bit inside the array.
bool bit_of(const uint8_t* bytes, int bit) {
    return ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
}

// The integral OTU facility, read under the firmware-data lock: for the set-up, the clicks and the
// relay, which run outside the display refresh.
bool integral_otu_facility() {
    FirmwareDataLock lock(g_firmware_execution);
    return firmware_integral_otu();
}

}  // namespace

// A bit whose name is "Spare", empty or missing from the names file.
bool int_otu_name_unused(int entry) {
    // The order matters: the document is tested before it is used, and the entry against the
    // number of names before a name is fetched.
    return g_the_doc == nullptr || entry >= g_the_doc->int_otu_names().size() ||
           g_the_doc->GetIntOtuName(entry).isEmpty() || g_the_doc->IsIntOtuNameSpare(entry);
}

CIntegralOTU::CIntegralOTU(QWidget* parent) : CPanelBase(parent, panel_table::kIntegralOtu) {
    // Has to come first, because the loop below names each box and binds its click handler with
    // the id found in ids_.
    BuildBitControlIds();
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(1);
    grid->addWidget(new QLabel(QStringLiteral("Bits:"), this), 0, 0);
    for (int bit = 7; bit >= 0; --bit) {
        auto* header = new QLabel(QString::number(bit), this);
        header->setAlignment(Qt::AlignCenter);
        // Column 0 holds the row labels, so bit 7 lands in column 1 and bit 0 in column 8; the
        // boxes below use the same sum.
        grid->addWidget(header, 0, 8 - bit);
    }
    for (int row = 0; row < kRows; ++row) {
        const bool control = row < 4;
        const QString label =
            (control ? QStringLiteral("Control %1") : QStringLiteral("Reply %1")).arg(row % 4);
        grid->addWidget(new QLabel(label, this), 1 + row, 0);
        for (int bit = 7; bit >= 0; --bit) {
            const int entry = row * 8 + bit;
            const int id = ids_[entry];
            auto* box = new CColorCheck(this);
            box->setObjectName(control_name(id));
            box->setFixedSize(kButtonSize, kButtonSize);
            box->SetStandardForm(control ? CColorCheck::Standard::kCheckBox
                                         : CColorCheck::Standard::kRadioButton);
            box->SetEnabledState(1);
            // The handler keeps the control id, not the entry; OnControlBit and OnReplyBit turn it
            // back into an entry with IndexOfControl.
            connect(box, &QAbstractButton::clicked, this, [this, id, control] {
                if (control) {
                    OnControlBit(id);
                } else {
                    OnReplyBit(id);
                }
            });
            grid->addWidget(box, 1 + row, 8 - bit);
            boxes_[entry] = box;
        }
    }
    clear_ = new QPushButton(QStringLiteral("Clear Inputs"), this);
    clear_->setObjectName(control_name(kClearInputsId));
    clear_->setDefault(true);
    connect(clear_, &QPushButton::clicked, this, &CIntegralOTU::OnClearInputs);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(clear_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

CIntegralOTU::~CIntegralOTU() {
    // ClosePopup sets popup_ to null when it hands a pop-up to deleteLater, so this deletes only
    // one that is still open, or nothing.
    delete popup_;
}

void CIntegralOTU::BuildBitControlIds() {
    ids_.fill(0);
    for (int row = 0; row < kRows; ++row) {
        for (int bit = 0; bit < 8; ++bit) {
            // The entry is row x 8 + bit: entry 37 is row 4, bit 5, with id 1549. Rows 0-3 fill
            // the control entries 0-31 and rows 4-7 the reply entries 32-63.
            ids_[row * 8 + bit] = kRowIds[row][bit];
        }
    }
}

void CIntegralOTU::EnableBitControls() {
    // Boxes are only disabled here, never enabled again. UpdateBits still copies a disabled
    // control box, so the bit of a spare name goes on following its check.
    for (int entry = 0; entry < kEntries; ++entry) {
        if (boxes_[entry] != nullptr && int_otu_name_unused(entry)) {
            boxes_[entry]->setEnabled(false);
        }
    }
    if (!integral_otu_facility()) {
        clear_->hide();
    }
}

void CIntegralOTU::UpdateBits() {
    // Asked directly and not through integral_otu_facility, since the caller already holds the
    // firmware-data lock during the refresh.
    const bool integral = firmware_integral_otu();
    uint8_t* control = firmware_otu_control_bytes(integral);
    for (int bit = 0; bit < kBits; ++bit) {
        if (boxes_[bit] == nullptr) {
            continue;
        }
        // Control bit 13 is bit 5 of byte 1, so its mask is 0x20. Only that bit changes, and a bit
        // without a box keeps the value the firmware has.
        const auto mask = static_cast<uint8_t>(1u << (bit % 8));
        if (boxes_[bit]->GetCheck() != 0) {
            control[bit / 8] |= mask;
        } else {
            control[bit / 8] &= static_cast<uint8_t>(~mask);
        }
    }
    const uint8_t* reply = firmware_otu_reply_bytes(integral);
    for (int bit = 0; bit < kBits; ++bit) {
        CColorCheck* box = boxes_[kBits + bit];
        const int check = bit_of(reply, bit) ? 1 : 0;
        // The reply boxes follow the firmware, and one that already agrees is left alone, so an
        // unchanged bit costs no SetCheck at each refresh.
        if (box != nullptr && box->GetCheck() != check) {
            box->SetCheck(check);
        }
    }
}

int CIntegralOTU::IndexOfControl(int id) const {
    for (int entry = 0; entry < kEntries; ++entry) {
        if (ids_[entry] == id) {
            return entry;
        }
    }
    return -1;
}

CColorCheck* CIntegralOTU::box(int entry) const {
    return entry >= 0 && entry < kEntries ? boxes_[entry] : nullptr;
}

void CIntegralOTU::ClosePopup() {
    if (popup_ != nullptr) {
        // Hidden at once so that it leaves the screen now; the object itself goes when the event
        // loop gets to it. The null pointer marks that no pop-up is open.
        popup_->hide();
        popup_->deleteLater();
        popup_ = nullptr;
    }
}

void CIntegralOTU::OnControlBit(int id) {
    ClosePopup();
    const int entry = IndexOfControl(id);
    CColorCheck* b = box(entry);
    if (b == nullptr) {
        return;
    }
    // A Shift-click only asks for the name, so it returns before the check or the host is touched.
    if ((b->last_click_modifiers() & Qt::ShiftModifier) != 0) {
        ToggleNamePopup(id, GetIntOtuName(g_the_doc, entry));
        return;
    }
    const bool state = b->GetCheck() == 0;
    b->SetCheck(state ? 1 : 0);
    // For serial UTC the new state is also sent to the panel host, entry 0-31 being the control
    // bit. With the integral OTU the check alone is changed, and the next UpdateBits carries it
    // over.
    if (panel_host() != nullptr && !integral_otu_facility()) {
        panel_host()->SetBitFromPanel(ControlBitTarget::kSerialMovaWindows, entry, state ? 1 : 0);
    }
}

void CIntegralOTU::OnReplyBit(int id) {
    ClosePopup();
    const int entry = IndexOfControl(id);
    const CColorCheck* b = box(entry);
    if (b != nullptr && (b->last_click_modifiers() & Qt::ShiftModifier) != 0) {
        ToggleNamePopup(id, GetIntOtuName(g_the_doc, entry));
    }
}

void CIntegralOTU::OnClearInputs() {
    // Covers the control entries only. The firmware's bits go to 0 when the next UpdateBits copies
    // the cleared checks.
    for (int bit = 0; bit < kBits; ++bit) {
        if (boxes_[bit] != nullptr && boxes_[bit]->GetCheck() != 0) {
            boxes_[bit]->SetCheck(0);
        }
    }
}

void CIntegralOTU::SetBitCheck(int entry, bool state) {
    if (!integral_otu_facility()) {
        SetBitCheckAlways(entry, state);
    }
}

void CIntegralOTU::SetBitCheckAlways(int entry, bool state) {
    // An entry outside 0-63 gives a null box and is ignored.
    if (CColorCheck* b = box(entry)) {
        b->SetCheck(state ? 1 : 0);
    }
}

void CIntegralOTU::ToggleNamePopup(int id, const QString& name) {
    // Both click handlers close the pop-up before they come here, so a second Shift-click on the
    // same bit has only to forget the owner for the name to stay away.
    if (id == g_popup_owner) {
        g_popup_owner = 0;
        return;
    }
    g_popup_owner = id;
    const CColorCheck* b = box(IndexOfControl(id));
    if (b == nullptr) {
        return;
    }
    ClosePopup();
    popup_ = new QLineEdit(name, this);
    popup_->setObjectName(QStringLiteral("name_popup"));
    popup_->setReadOnly(true);
    popup_->setFrame(false);
    const QFontMetrics metrics = popup_->fontMetrics();
    const QRect r(b->mapTo(this, QPoint(0, 0)), b->size());
    const int cx = metrics.horizontalAdvance(name);
    const int cy = metrics.height();
    // The pop-up stands above the box, starting at its right edge. With a box at (100, 40), 15
    // wide, and a name 50 wide and 16 high, it runs from (114, 24) to (169, 40); both corners
    // belong to a QRect, so it is 56 wide.
    popup_->setGeometry(QRect(QPoint(r.right(), r.top() - cy), QPoint(r.right() + cx + 5, r.top())));
    popup_->show();
    // The pop-up is a sibling of the boxes and may lie over some of them, so it has to be on top.
    popup_->raise();
}
