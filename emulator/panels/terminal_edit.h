// The text box of a terminal window (the handset, the diagnostic port): read-only text in a fixed
// font, lines never wrapped, asking for every key (Tab included) so that keys go to the controller
// instead of moving the focus or changing the text.
#pragma once

#include <QPlainTextEdit>

class QKeyEvent;

class CTerminalEdit : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit CTerminalEdit(QWidget* parent);

    // The terminal's key of a key press: a carriage return for Return and Enter, a backspace, or
    // the one-byte character typed; 0 for a key a terminal does not send.
    static char TypedKey(const QKeyEvent* event);

  protected:
    bool event(QEvent* event) override;
};
