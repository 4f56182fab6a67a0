/*
 * Lays out a grid of small buttons for the I/O lines and keeps them in step with a line model
 * shared with other code. The constructor numbers the controls before it builds the buttons, since
 * names and click handlers use those ids. A refresh copies changed lines from the model to the
 * buttons, while a click travels the other way, through io_user_set_line, and then reads the model
 * back. The name pop-up is separate from both paths: its pointer and the id it was opened for are
 * kept apart, which is how a repeated request is recognised.
 */
#include "panels/io_pane.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/quarnsim_io_data.h"
#include "panels/color_check.h"
#include "panels/io_toggle.h"
#include "platform/string_table.h"

namespace {

constexpr int kLeftHalfPorts = 16;
constexpr int kButtonSize = 15;
const QColor kOverriddenBox(0, 255, 0);
const QColor kDrivenBox(255, 255, 0);

QString control_name(int id) {
    return QStringLiteral("c%1").arg(id);
}

}  // namespace

CIoPane::CIoPane(QWidget* parent, CQuarnSimIOData* io) : CPanelBase(parent, panel_table::kIoPanel), io_(io) {
    BuildControlTable();
    auto* halves = new QHBoxLayout;
    for (int half = 0; half < 2; ++half) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(2);
        grid->setVerticalSpacing(1);
        for (int bit = 7; bit >= 0; --bit) {
            auto* header = new QLabel(QString::number(bit), this);
            header->setAlignment(Qt::AlignCenter);
            grid->addWidget(header, 0, 8 - bit);
        }
        const int first = half == 0 ? 0 : kLeftHalfPorts;
        const int last = half == 0 ? kLeftHalfPorts : kPortCount;
        for (int port = first; port < last; ++port) {
            grid->addWidget(new QLabel(QStringLiteral("Port %1").arg(port), this), 1 + port - first, 0);
            for (int bit = 7; bit >= 0; --bit) {
                const int line = port * 8 + bit;
                auto* button = new CColorCheck(this);
                button->setObjectName(control_name(control_ids_[line]));
                button->setFixedSize(kButtonSize, kButtonSize);
                button->SetEnabledState(1);
                button->setEnabled(false);
                const int id = control_ids_[line];
                connect(button, &QAbstractButton::clicked, this, [this, id] { OnBitButton(id); });
                grid->addWidget(button, 1 + port - first, 8 - bit);
                buttons_[line] = button;
            }
        }
        // The row below sixteen port rows takes the spare height, so the right half, one port
        // shorter, keeps its rows level with the left.
        grid->setRowStretch(kLeftHalfPorts + 1, 1);
        halves->addLayout(grid);
        if (half == 0) {
            halves->addSpacing(16);
        }
    }
    auto* clear = new QPushButton(QStringLiteral("Clear Inputs"), this);
    clear->setObjectName(control_name(kClearInputsId));
    clear->setAutoDefault(false);
    connect(clear, &QPushButton::clicked, this, &CIoPane::OnClearInputs);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(clear);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(halves);
    layout->addLayout(buttons);
}

void CIoPane::BuildControlTable() {
    for (int line = 0; line < kPortCount * 8; ++line) {
        control_ids_[line] = kFirstBitId + line;
    }
}

int CIoPane::LineFromControlId(int id) {
    return id >= kFirstBitId && id <= kLastBitId ? id - kFirstBitId : -1;
}

CColorCheck* CIoPane::bit_button(int line) const {
    return line >= 0 && line < kPortCount * 8 ? buttons_[line] : nullptr;
}

void CIoPane::InitDisplay() {
    RefreshButtons();
}

void CIoPane::UpdateDisplay() {
    RefreshButtons();
}

void CIoPane::RefreshButtons() {
    // No line marked changed since the last pass leaves every button as it is.
    if (io_ == nullptr || !io_->TakeAnyLineChanged(kViewerBit)) {
        return;
    }
    for (int line = 0; line < kPortCount * 8; ++line) {
        if (!io_->IsLineChanged(line, -1, kViewerBit)) {
            continue;
        }
        CColorCheck* button = buttons_[line];
        const bool allocated = io_->IsLineAllocated(line, -1) != 0;
        // A line that is not allocated shows unchecked whatever its state, and its button is
        // disabled below.
        const int check = io_->GetLineState(line, -1) != 0 && allocated ? 1 : 0;
        // Outputs are sorted out first, so the driven test decides only between the two looks of
        // an input.
        if (io_->IsInputLine(line, -1) == 0) {
            button->SetStandardForm(CColorCheck::Standard::kRadioButton);
            button->SetEnabledState(1);
            button->setEnabled(allocated);
        } else if (io_->IsLineDriven(line, -1) != 0) {
            button->SetEnabledState(0);
            // Either the line's own override or the one for all lines turns the box from yellow to
            // green.
            const bool overridden = io_->GetLineForced(line, -1) != 0 || io_->IsOverrideAll() != 0;
            button->SetBoxColour(overridden ? kOverriddenBox : kDrivenBox);
            button->setEnabled(allocated);
        } else {
            button->SetStandardForm(CColorCheck::Standard::kCheckBox);
            button->SetEnabledState(1);
            button->setEnabled(allocated);
        }
        button->SetCheck(check);
        // Cleared only after the button is up to date; until then the line stays due for drawing.
        io_->ClearLineChanged(line, -1, kViewerBit);
    }
}

// Leaves popup_id_ alone, because ToggleNamePopup compares it to tell a second request for the
// same button from a new one.
void CIoPane::ClosePopup() {
    if (popup_ != nullptr) {
        popup_->deleteLater();
        popup_->hide();
        popup_ = nullptr;
    }
}

void CIoPane::OnBitButton(int id) {
    const int line = LineFromControlId(id);
    if (line < 0) {
        return;
    }
    ClosePopup();
    CColorCheck* button = buttons_[line];
    // Names are offered for outputs too, so this comes before the input test, and a Shift-click
    // never changes the line.
    if ((button->last_click_modifiers() & Qt::ShiftModifier) != 0) {
        ToggleNamePopup(id, io_ != nullptr ? io_->LineNames(line) : QString());
        return;
    }
    if (io_ == nullptr || io_->IsInputLine(line, -1) == 0) {
        return;
    }
    // Here -1 asks for a toggle. The check mark is then taken from the model, as the line need not
    // have changed, for instance when the override dialog opened instead.
    io_user_set_line(this, io_, line, -1);
    button->SetCheck(io_->GetLineState(line, -1) != 0 ? 1 : 0);
}

void CIoPane::OnClearInputs() {
    if (io_ == nullptr) {
        return;
    }
    for (int line = 0; line < kPortCount * 8; ++line) {
        // Writes to the model directly instead of through io_user_set_line, so clearing does not
        // open an override dialog for each driven line.
        io_->SetLineState(line, -1, 0);
    }
    RefreshButtons();
}

void CIoPane::ToggleNamePopup(int id, const QString& names) {
    // Both callers have already closed the pop-up, so a repeat for the same id only has to forget
    // the id.
    if (popup_id_ == id) {
        popup_id_ = 0;
        return;
    }
    const int line = LineFromControlId(id);
    if (line < 0) {
        return;
    }
    ClosePopup();
    const QString text = names.isEmpty() ? LoadResourceString(kStringSpare) : names;
    popup_ = new QLabel(text, this);
    popup_->setObjectName(QStringLiteral("name_popup"));
    popup_->setAutoFillBackground(true);
    QPalette palette = popup_->palette();
    palette.setColor(QPalette::Window, Qt::white);
    popup_->setPalette(palette);
    const QFontMetrics metrics = popup_->fontMetrics();
    const QSize size(metrics.horizontalAdvance(text) + 5, metrics.height());
    const CColorCheck* button = buttons_[line];
    const QPoint top_right = button->mapTo(this, QPoint(button->width(), 0));
    // The label's lower left corner meets the button's upper right: with that corner at (115, 50)
    // and a text height of 16, the label starts at (115, 34).
    popup_->setGeometry(QRect(top_right - QPoint(0, size.height()), size));
    popup_->show();
    popup_->raise();
    popup_id_ = id;
}

// Closes an open pop-up even when the widget is no bit button. A null widget matches nothing,
// since all 248 buttons exist, and F1 then goes on to the base class.
bool CIoPane::OnHelpInfo(QWidget* from) {
    ClosePopup();
    for (int line = 0; line < kPortCount * 8; ++line) {
        if (buttons_[line] == from) {
            ToggleNamePopup(control_ids_[line], io_ != nullptr ? io_->LineNames(line) : QString());
            return true;
        }
    }
    return false;
}

void CIoPane::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && OnHelpInfo(focusWidget())) {
        event->accept();
        return;
    }
    CPanelBase::keyPressEvent(event);
}
