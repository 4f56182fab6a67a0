// The Diagnostic Port window: the engineer's terminal on the primary's diagnostic serial port, on
// which the controller self-test talks in lines of 20 characters. The port's output is collected
// on the worker after every cycle and shown at the next display refresh as a terminal of 20
// columns shows it (a carriage return goes back to the start of the line, a line feed down to a
// new line, a character after the twentieth goes on at the start of the next line); the last
// kLineLimit lines are kept, the newest at the bottom. Keys typed into the window go to the port's
// receive buffer; the port does not echo them.
//
// Threads: typing takes the firmware-data lock; the refresh calls UpdateDisplay under the lock it
// holds; the worker runs the window's exchange (a cycle observer, host/diag_port_exchange.h)
// after every cycle under the lock of its tick. The pending output and the keys typed ahead are
// touched only under that lock, and the worker calls nothing of the window itself.
#pragma once

#include <QString>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "host/diag_port_exchange.h"
#include "panels/panel_base.h"
#include "panels/terminal_edit.h"

// What a terminal of 20 columns shows of the port's output: its lines, the cursor on the last.
class DiagPortScreen {
  public:
    static constexpr int kColumns = 20;

    explicit DiagPortScreen(size_t line_limit) : line_limit_(line_limit) {}

    // Writes the port's characters: printable ones at the cursor, over what is there; carriage
    // return, line feed and backspace move the cursor; other control characters show nothing.
    void Put(std::string_view text);
    void Clear();
    // The lines, oldest first, joined by line feeds; the cursor's line is the last.
    QString Text() const;
    const std::deque<std::string>& lines() const { return lines_; }
    // The cursor's column, 0-19, or kColumns after the twentieth character of a line (the next
    // character goes on at the start of the next line).
    int column() const { return column_; }

  private:
    void NewLine();

    size_t line_limit_;
    std::deque<std::string> lines_{std::string()};
    int column_ = 0;
};

// The terminal text box: asks for every key and sends it to the port instead of showing it.
class CDiagPortEdit : public CTerminalEdit {
    Q_OBJECT

  public:
    explicit CDiagPortEdit(QWidget* parent);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class CDiagPortWindow : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kTextId = 1781;
    static constexpr size_t kLineLimit = 500;
    // The lines the text box shows at the window's first size.
    static constexpr int kShownLines = 16;

    explicit CDiagPortWindow(QWidget* parent);

    // What the worker collects the port's output into after every cycle.
    DiagPortExchange* exchange() { return &exchange_; }
    // Display refresh, under the refresh's lock: shows the pending output and feeds typed keys.
    void UpdateDisplay();
    // Keys typed (GUI thread; takes the firmware-data lock): they go into the port as it has
    // room, in order. Keys that would take those waiting beyond the exchange's limit are refused
    // whole; false then.
    bool QueueKeys(const std::string& keys);
    // A start of both processors in the self-test: the screen is cleared and the output and keys
    // of the run before are dropped (takes the firmware-data lock).
    void StartSession();
    // Drops the keys not yet in the port (takes the firmware-data lock): a restart, or the window
    // closed.
    void DropTypedKeys();

    // The text the box shows.
    QString DisplayedText() const;
    CDiagPortEdit* edit() const { return edit_; }
    const DiagPortScreen& screen() const { return screen_; }

  protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    void ShowScreen();

    CDiagPortEdit* edit_ = nullptr;
    DiagPortScreen screen_{kLineLimit};
    QString shown_;
    // Touched only under the firmware-data lock.
    DiagPortExchange exchange_;
};
