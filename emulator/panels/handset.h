// The handset window: the engineer's terminal on the firmware's local handset. Keys typed into the
// text box go to the firmware's handset input buffer (the firmware echoes them); the firmware's
// output is collected on the worker after every cycle and shown, newest line first, at the next
// display refresh. The window can feed a script file to the firmware one line at a time, waiting
// for each reply. Its visibility is the terminal's connected signal (DSR) that the firmware polls.
//
// Threads: typing and double-clicks take the firmware-data lock; the refresh calls
// ProcessOutputAndScript under the lock it holds; the worker runs the window's exchange (a cycle
// observer, host/handset_exchange.h) after every cycle under the lock of its tick. The pending
// output and the keys typed ahead are touched only under that lock, and the worker calls nothing
// of the window itself.
#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ConApp/Handset/terminal.h"
#include "host/handset_exchange.h"
#include "panels/panel_base.h"
#include "panels/terminal_edit.h"

class QPushButton;

// The terminal text box: asks for every key and sends it to the firmware instead of showing it.
class CHSEdit : public CTerminalEdit {
    Q_OBJECT

  public:
    explicit CHSEdit(QWidget* parent);

    // The firmware codes of the cursor keys (history up and down, blank, delete).
    static constexpr uint8_t kKeyUp = 165;
    static constexpr uint8_t kKeyDown = 166;
    static constexpr uint8_t kKeyRight = 167;
    static constexpr uint8_t kKeyLeft = 168;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void ShowNewestLine();
};

class CHandset : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kAbortButtonId = 1305;
    static constexpr qsizetype kHistoryLimit = 40000;
    // The most keys kept typed ahead of the firmware; past it, lines are refused whole.
    static constexpr size_t kTypeAheadLimit = 4096;

    explicit CHandset(QWidget* parent);
    ~CHandset() override;

    void RestorePlacement(const QString& title) override;
    // Refused with string 61460 while a script runs.
    void Toggle() override;

    // Sets the terminal's connected signal under the firmware-data lock (TryLock); a busy lock
    // leaves it with a trace line, and the next display refresh sets it.
    static void ResetDSRACC(bool state);
    // The terminal's connected signal, as the firmware's connected query (terminal slot 4) reads it.
    static int IsDSRSet();

    // Opens a script file; false while a script runs or a file is open, for an empty path, or when
    // it cannot be read (then with the reason). The file is read whole here, so the display
    // refresh that feeds its lines never waits on a file.
    bool SetScriptFile(const QString& path, bool run, QString* reason = nullptr);
    bool IsScriptRunning() const { return script_running_; }

    // What the worker collects the firmware's output into after every cycle.
    HandsetExchange* exchange() { return &exchange_; }
    // Display refresh, under the refresh's lock: sets a connected signal that a busy lock held
    // back, shows the pending output and steps the script.
    void ProcessOutputAndScript();
    // Puts a script line into the firmware input buffer from *position on; true when the line and
    // its carriage return are in.
    bool SendScriptCommandString(const std::string& line, size_t* position);

    // The text the box shows (newest line first).
    QString DisplayedText() const;
    CHSEdit* edit() const { return edit_; }

    // Keys typed, pasted or double-clicked (GUI thread; takes the firmware-data lock): they are
    // kept, in order, and go into the firmware's 20-key input buffer as the firmware takes the
    // keys before it (handset_typed_feed): at once when there is room, else after the firmware's
    // next cycles. Past kTypeAheadLimit keys waiting a line is refused whole, with its later keys
    // up to its line end, and a paste goes in as its first lines that fit, each whole
    // (HandsetExchange::Queue); the window counts the lines and keys refused on one line; false
    // when any key was refused.
    bool QueueKeys(const std::string& keys);
    // Drops the keys not yet taken by the firmware: those typed ahead and those in its input
    // buffer that it has not read. The window's closing, Abort and a restart do this, so a long
    // paste sends nothing after them. Takes the firmware-data lock (recursively).
    void DropTypedKeys();
    // Moves queued keys into the firmware's input buffer as far as it has room; the caller holds
    // the firmware-data lock (the worker after every cycle, the display refresh, typing).
    void FeedTypedKeys();
    // The keys typed that have not gone into the firmware's input buffer yet (under the lock).
    size_t QueuedKeyCount() const { return exchange_.Waiting(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    void LayoutControls();
    void OnAbortScript();
    void CloseScript();
    void ProcessOutput();
    // Shows the current line and the history, after emptying a history beyond its limit.
    void ShowHistory();
    // Counts refused lines and keys on the window's refusal line, written anew or in place.
    void NoteRefusedKeys(const HandsetExchange::Refused& refused);
    // The refusal line as the counts stand.
    QString RefusalLine() const;
    // Once a burst with refused keys is over (nothing waits, the firmware has read every key and
    // two refreshes came with no new output), moves its refusal line up to be the newest line: the
    // answers to the lines that went in have pushed it out of sight by then.
    void RaiseRefusalLineAfterBurst(bool output_came);
    void StepScript();
    // The next line of the script to send: false at the end of the file.
    bool ReadScriptLine(std::string* line);

    CHSEdit* edit_ = nullptr;
    QPushButton* abort_ = nullptr;
    bool script_running_ = false;
    // The open script's text (carriage returns dropped) and how far it has been read.
    std::optional<QByteArray> script_text_;
    qsizetype script_read_ = 0;
    QString current_line_;
    QString history_;
    QString shown_;
    bool waiting_for_reply_ = false;
    bool carriage_return_ = false;
    std::string script_line_;
    size_t script_position_ = 0;
    // The firmware's pending output and the keys typed ahead of it: touched only under the
    // firmware-data lock.
    HandsetExchange exchange_;
    // The lines and keys refused since the queue was last empty (and no line was being refused),
    // counted on one line of the window (not one line per key held down), and where that line starts, counted
    // from the end of the history so that the lines shown above it later do not move it (-1: the line is not
    // shown).
    size_t refused_keys_ = 0;
    size_t refused_lines_ = 0;
    qsizetype refusal_line_from_end_ = -1;
    // Display refreshes in a row with the burst over and no output from the firmware.
    int quiet_refreshes_ = 0;
};
