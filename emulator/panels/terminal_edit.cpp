/*
 * Makes a read-only text box give up its keys: event() hands each key press straight to
 * keyPressEvent, before the base class could spend Tab on moving the focus, and TypedKey reduces a
 * press to one byte.
 */
#include "panels/terminal_edit.h"

#include <QFontDatabase>
#include <QKeyEvent>

CTerminalEdit::CTerminalEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Must follow setReadOnly, which sets these flags itself and would leave out selection by
    // keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
}

bool CTerminalEdit::event(QEvent* event) {
    // Every key is the terminal's, Tab included.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QPlainTextEdit::event(event);
}

char CTerminalEdit::TypedKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return '\r';
        case Qt::Key_Backspace:
            return '\b';
        default: {
            // Control codes pass as well: a press whose text is the single character 3 returns 3,
            // while an arrow key, having no text, returns 0.
            const QString text = event->text();
            // Only one-byte characters reach the controller; others have no terminal key.
            if (text.size() == 1 && text[0].unicode() > 0 && text[0].unicode() < 0x80) {
                return static_cast<char>(text[0].unicode());
            }
            return 0;
        }
    }
}
