/*
 * Turns the port's output into lines of text in a read-only view and passes typed keys the other
 * way. At a refresh the pending output goes through the screen model, whose whole text is then put
 * into the text box if it has changed. Keys go from the text box to the window, wait in the
 * exchange and are fed to the port at a refresh. The screen model knows nothing of locks; the
 * window takes the firmware-data lock around the exchange, except in the refresh, whose caller
 * holds it.
 */
#include "panels/diag_port_window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

#include "host/firmware_execution.h"
#include "host/host_globals.h"

// ---- DiagPortScreen ----

void DiagPortScreen::Put(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            column_ = 0;
        } else if (c == '\n') {
            NewLine();
            // The cursor keeps its column, on the last one after a full line.
            column_ = std::min(column_, kColumns - 1);
        } else if (c == '\b') {
            // From column 20 this goes to 19, and at 0 it stays. Nothing is erased.
            column_ = std::max(0, std::min(column_, kColumns) - 1);
        } else if (byte >= 0x20 && byte != 0x7f) {
            // The new line is opened only when a further character comes, so twenty characters
            // followed by a carriage return and line feed leave no blank line between.
            if (column_ == kColumns) {
                NewLine();
                column_ = 0;
            }
            std::string& line = lines_.back();
            // The cursor may stand beyond the line's end: after "AB" and a line feed it is still
            // at column 2, so "C" is stored as two blanks and "C".
            if (line.size() <= static_cast<size_t>(column_)) {
                line.resize(static_cast<size_t>(column_), ' ');
                line.push_back(c);
            } else {
                line[static_cast<size_t>(column_)] = c;
            }
            ++column_;
        }
    }
}

void DiagPortScreen::NewLine() {
    lines_.emplace_back();
    // The oldest lines go first. The limit must be at least 1, as Put writes to the last line.
    while (lines_.size() > line_limit_) {
        lines_.pop_front();
    }
}

void DiagPortScreen::Clear() {
    // One empty line stays, because Put needs a last line to write to.
    lines_.assign(1, std::string());
    column_ = 0;
}

QString DiagPortScreen::Text() const {
    QString text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i != 0) {
            text += QLatin1Char('\n');
        }
        // Latin-1 gives one character for each byte, so a column in the stored line is the same
        // column in the text box.
        text += QString::fromLatin1(lines_[i].data(), static_cast<qsizetype>(lines_[i].size()));
    }
    return text;
}

// ---- CDiagPortEdit ----

CDiagPortEdit::CDiagPortEdit(QWidget* parent) : CTerminalEdit(parent) {
    setObjectName(QStringLiteral("c%1").arg(CDiagPortWindow::kTextId));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void CDiagPortEdit::keyPressEvent(QKeyEvent* event) {
    event->accept();
    auto* window = qobject_cast<CDiagPortWindow*>(parentWidget());
    const char key = TypedKey(event);
    // A key that TypedKey turns into 0 is dropped silently; the beep means that the exchange
    // refused the key.
    if (window != nullptr && key != 0 && !window->QueueKeys(std::string(1, key))) {
        QApplication::beep();
    }
}

// ---- CDiagPortWindow ----

CDiagPortWindow::CDiagPortWindow(QWidget* parent) : CPanelBase(parent, panel_table::kDiagPort) {
    edit_ = new CDiagPortEdit(this);
    // Twenty columns and a few lines of the fixed font, with the frame and the scroll bar.
    const QFontMetrics metrics(edit_->font());
    const int frame = 2 * edit_->frameWidth() + 2 * static_cast<int>(edit_->document()->documentMargin());
    const int width = metrics.horizontalAdvance(QString(DiagPortScreen::kColumns, QLatin1Char('M'))) + frame +
                      edit_->verticalScrollBar()->sizeHint().width() + 4;
    resize(width, metrics.lineSpacing() * kShownLines + frame);
    edit_->setGeometry(rect());
    edit_->setFocus();
}

void CDiagPortWindow::UpdateDisplay() {
    if (!exchange_.pending_output.empty()) {
        screen_.Put(exchange_.pending_output);
        // Emptied under the caller's lock, so that no output is shown twice and none the worker
        // adds is lost.
        exchange_.pending_output.clear();
        ShowScreen();
    }
    exchange_.FeedTypedKeys();
}

bool CDiagPortWindow::QueueKeys(const std::string& keys) {
    const FirmwareDataLock lock(g_firmware_execution);
    return exchange_.QueueKeys(keys);
}

void CDiagPortWindow::StartSession() {
    {
        const FirmwareDataLock lock(g_firmware_execution);
        exchange_.Clear();
    }
    // The lock is already released here: it guards the exchange, and redrawing the text box need
    // not hold up the worker.
    screen_.Clear();
    ShowScreen();
}

void CDiagPortWindow::DropTypedKeys() {
    const FirmwareDataLock lock(g_firmware_execution);
    exchange_.typed.clear();
    exchange_.typed_next = 0;
}

QString CDiagPortWindow::DisplayedText() const {
    return edit_->toPlainText();
}

void CDiagPortWindow::ShowScreen() {
    const QString text = screen_.Text();
    // Replacing the text disturbs the scroll position and the cursor, so it is left alone when
    // nothing has changed.
    if (text == shown_) {
        return;
    }
    shown_ = text;
    // The newest line is the last: a view at the bottom stays there; a view scrolled up to older
    // lines keeps its place until the oldest lines go.
    QScrollBar* vertical = edit_->verticalScrollBar();
    const bool at_bottom = vertical->value() == vertical->maximum();
    const int top = vertical->value();
    edit_->setPlainText(text);
    // The text cursor stands where the port writes next, as a terminal's does.
    const QTextBlock last = edit_->document()->lastBlock();
    QTextCursor cursor(last);
    // A block's length includes its separator, so length - 1 is the end of the text. With the
    // column at 5 on a new empty line the cursor goes to 0.
    cursor.setPosition(last.position() + std::min(screen_.column(), last.length() - 1));
    edit_->setTextCursor(cursor);
    // Done last, since setting the text and the cursor can both scroll the view.
    vertical->setValue(at_bottom ? vertical->maximum() : top);
}

void CDiagPortWindow::hideEvent(QHideEvent* event) {
    CPanelBase::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised, and keeps
    // the waiting keys.
    if (!event->spontaneous()) {
        // A closed terminal sends nothing more.
        DropTypedKeys();
    }
}

void CDiagPortWindow::resizeEvent(QResizeEvent* event) {
    CPanelBase::resizeEvent(event);
    edit_->setGeometry(rect());
}

void CDiagPortWindow::focusInEvent(QFocusEvent* event) {
    CPanelBase::focusInEvent(event);
    edit_->setFocus();
}
