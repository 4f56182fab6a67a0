/*
 * Draws a button in one of two ways, chosen by a flag: through the widget style as a check box or
 * radio button, or by hand with its own frame, fill and tick. The setters store what is to be
 * shown and ask for a repaint, and the paint handler reads it all back. Mouse and key handlers
 * note the modifiers before the base class acts on the event.
 */
#include "panels/color_check.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace {
const QColor kDarkGrey(80, 80, 80);
const QColor kGrey(100, 100, 100);
const QColor kLightGrey(180, 180, 180);
const QColor kDisabledFill(192, 192, 192);
}  // namespace

CColorCheck::CColorCheck(QWidget* parent) : QAbstractButton(parent) {
    // Without this QAbstractButton ignores setChecked, and SetCheck could never show a tick.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
}

void CColorCheck::SetCheck(int state) {
    const bool tick = state == 1;
    if (tick != isChecked()) {
        setChecked(tick);
    }
}

void CColorCheck::SetBoxColour(const QColor& colour) {
    if (colour != box_colour_) {
        box_colour_ = colour;
        update();
    }
}

void CColorCheck::SetTickColour(const QColor& colour) {
    tick_colour_ = colour;
    update();
}

void CColorCheck::SetTextColour(const QColor& colour) {
    text_colour_ = colour;
    update();
}

void CColorCheck::SetEnabledState(int standard) {
    const bool on = standard != 0;
    if (!on) {
        full_redraw_ = true;
    }
    if (on != standard_drawing_) {
        standard_drawing_ = on;
        update();
    }
}

void CColorCheck::SetStandardForm(Standard form) {
    if (form != form_) {
        form_ = form;
        update();
    }
}

QSize CColorCheck::sizeHint() const {
    const int caption = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 8;
    // A caption 40 pixels wide gives 13 + 2 + 48 = 63. Standard drawing starts it at 17 and the
    // coloured one at 16, so it fits either way.
    return {kBoxSize + 2 + caption, kBoxSize + 2};
}

void CColorCheck::mouseReleaseEvent(QMouseEvent* event) {
    // Stored first, because the base class emits clicked from inside its handler, and a slot that
    // asks for the modifiers must get those of this click.
    last_modifiers_ = event->modifiers();
    QAbstractButton::mouseReleaseEvent(event);
}

void CColorCheck::keyPressEvent(QKeyEvent* event) {
    last_modifiers_ = event->modifiers();
    QAbstractButton::keyPressEvent(event);
}

void CColorCheck::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (standard_drawing_) {
        QStyleOptionButton option;
        option.initFrom(this);
        // The style needs On or Off stated: neither flag comes from initFrom.
        option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
        if (isDown()) {
            option.state |= QStyle::State_Sunken;
        }
        option.rect = QRect(1, 1, kBoxSize, kBoxSize);
        style()->drawPrimitive(
            form_ == Standard::kRadioButton ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox,
            &option, &p, this);
        if (!text().isEmpty()) {
            p.setPen(
                palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
            p.drawText(QRect(kBoxSize + 4, 0, width() - kBoxSize - 4, height()), Qt::AlignVCenter, text());
        }
        return;
    }
    full_redraw_ = false;
    const int w = fontMetrics().horizontalAdvance(text());
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? text_colour_ : kGrey);
        p.drawText(QRect(16, 1, w + 4, 14), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    // The sunken frame around the 11 x 11 box, then the box and its tick.
    p.setPen(kDarkGrey);
    p.drawLine(0, 0, 12, 0);
    p.drawLine(0, 0, 0, 12);
    p.setPen(kGrey);
    p.drawLine(1, 1, 11, 1);
    p.drawLine(1, 1, 1, 11);
    p.setPen(Qt::white);
    p.drawLine(0, 13, 13, 13);
    p.drawLine(13, 0, 13, 13);
    p.setPen(kLightGrey);
    p.drawLine(1, 12, 12, 12);
    p.drawLine(12, 1, 12, 12);
    // Covers pixels 2 to 11 each way, just inside the frame lines at 1 and 12.
    p.fillRect(QRect(2, 2, 10, 10), isEnabled() ? box_colour_ : kDisabledFill);
    if (isChecked()) {
        p.setPen(tick_colour_);
        // Two strokes one pixel apart at each point (heights 5 and 6, 9 and 8, 2 and 3) make the
        // tick thicker.
        const QPoint first[] = {{3, 5}, {6, 9}, {9, 2}};
        const QPoint second[] = {{3, 6}, {6, 8}, {9, 3}};
        p.drawPolyline(first, 3);
        p.drawPolyline(second, 3);
    }
    if (hasFocus()) {
        // A one-pixel outline reaches one pixel beyond the rectangle's size, hence the - 1 to keep
        // it inside the widget.
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawRect(QRect(0, 0, width() - 1, height() - 1));
    }
}
