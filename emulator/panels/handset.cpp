#include "panels/handset.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ConApp/Handset/line_editor.h"
#include "host/firmware_execution.h"
#include "host/handset_script.h"
#include "host/host_globals.h"
#include "platform/debug_trace.h"
#include "platform/file_read.h"
#include "platform/string_table.h"
#include "platform/ui_services.h"

namespace {

constexpr int kStringBufferLimit = 147;
constexpr int kButtonGap = 5;
constexpr char kCaption[] = "QuarnSim";
// A script is a list of handset lines: a larger file is not one.
constexpr qint64 kScriptMaxBytes = 16 << 20;

void warn_script_running(QWidget* owner) {
    ui_services().MessageBox(owner, LoadResourceString(kStringScriptRunning), QString::fromLatin1(kCaption),
                             MessageIcon::Warning, MessageButtons::Ok);
}

}  // namespace

namespace {

// The connected signal the window's visibility asked for while the firmware-data lock was busy
// (-1 none): the next display refresh, which holds the lock, sets it. Without it a window shown
// while a long tick held the lock would stay disconnected. GUI thread only.
int dsr_pending = -1;

}  // namespace

// ---- CHSEdit ----

CHSEdit::CHSEdit(QWidget* parent) : CTerminalEdit(parent) {
    setObjectName(QStringLiteral("CHSEdit"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

namespace {

// Pasted text as handset keys: each line end becomes a carriage return; characters the handset
// has no key for are left out.
std::string pasted_keys(const QString& text) {
    std::string keys;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == '\r' || u == '\n') {
            keys.push_back('\r');
            if (u == '\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                ++i;
            }
        } else if (u >= 0x20 && u < 0x7f) {
            keys.push_back(static_cast<char>(u));
        }
    }
    return keys;
}

}  // namespace

void CHSEdit::keyPressEvent(QKeyEvent* event) {
    event->accept();
    auto* handset = qobject_cast<CHandset*>(parentWidget());
    if (handset == nullptr) {
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        handset->QueueKeys(pasted_keys(QGuiApplication::clipboard()->text()));
        ShowNewestLine();
        return;
    }
    char c = 0;
    switch (event->key()) {
        case Qt::Key_Up:
            c = static_cast<char>(kKeyUp);
            break;
        case Qt::Key_Down:
            c = static_cast<char>(kKeyDown);
            break;
        case Qt::Key_Right:
            c = static_cast<char>(kKeyRight);
            break;
        case Qt::Key_Left:
            c = static_cast<char>(kKeyLeft);
            break;
        default:
            c = TypedKey(event);
            break;
    }
    if (c == 0) {
        return;
    }
    handset->QueueKeys(std::string(1, c));
    ShowNewestLine();
}

void CHSEdit::ShowNewestLine() {
    // Keys are typed at the newest line, the first: a view scrolled to older lines comes back to
    // it, so that the echo and the reply are in view.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void CHSEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    QString text = cursorForPosition(event->position().toPoint()).block().text();
    if (text.startsWith(QLatin1Char('>'))) {
        text.remove(0, 1);
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        text.truncate(colon);
    }
    std::string keys;
    for (const QChar ch : text) {
        if (ch.unicode() > 0 && ch.unicode() < 0x100) {
            keys.push_back(static_cast<char>(ch.unicode()));
        }
    }
    keys.push_back('\r');
    if (auto* handset = qobject_cast<CHandset*>(parentWidget())) {
        handset->QueueKeys(keys);
    }
    ShowNewestLine();
}

// ---- CHandset ----

CHandset::CHandset(QWidget* parent) : CPanelBase(parent, panel_table::kHandset) {
    abort_ = new QPushButton(QStringLiteral("Abort Script"), this);
    abort_->setObjectName(QStringLiteral("c%1").arg(kAbortButtonId));
    abort_->setAutoDefault(false);
    abort_->setDefault(false);
    connect(abort_, &QPushButton::clicked, this, &CHandset::OnAbortScript);
    edit_ = new CHSEdit(this);
    resize(420, 300);
    LayoutControls();
    edit_->setFocus();
}

CHandset::~CHandset() = default;

void CHandset::RestorePlacement(const QString& title) {
    if (!placement_known()) {
        FirmwareDataLock lock(g_firmware_execution);
        g_handset_dsr = 0;
    }
    CPanelBase::RestorePlacement(title);
    FirmwareDataLock lock(g_firmware_execution);
    app_terminal_is_connected(&g_host_terminal_interface);
}

void CHandset::Toggle() {
    if (script_running_) {
        warn_script_running(this);
        return;
    }
    CPanelBase::Toggle();
}

void CHandset::ResetDSRACC(bool state) {
    if (g_firmware_execution == nullptr) {
        return;
    }
    const FirmwareDataLock lock(g_firmware_execution, FirmwareDataLock::kTry);
    if (!lock.owns()) {
        Debug_Print(QStringLiteral(
            "CHandset::ResetDSRACC - Unable to get safe access to Firmware Data, DSR not set."));
        dsr_pending = state ? 1 : 0;
        return;
    }
    g_handset_dsr = state ? 1 : 0;
    dsr_pending = -1;
}

int CHandset::IsDSRSet() {
    return g_handset_dsr;
}

bool CHandset::QueueKeys(const std::string& keys) {
    FirmwareDataLock lock(g_firmware_execution);
    if (exchange_.Waiting() == 0 && !exchange_.RefusingLine()) {
        refused_keys_ = 0;
        refused_lines_ = 0;
        refusal_line_from_end_ = -1;
    }
    const HandsetExchange::Refused refused = exchange_.Queue(keys, kTypeAheadLimit);
    if (refused.keys > 0 || refused.lines > 0) {
        NoteRefusedKeys(refused);
    }
    FeedTypedKeys();
    return refused.keys == 0 && refused.lines == 0;
}

void CHandset::NoteRefusedKeys(const HandsetExchange::Refused& refused) {
    refused_keys_ += refused.keys;
    refused_lines_ += refused.lines;
    quiet_refreshes_ = 0;
    const QString line = RefusalLine();
    if (refusal_line_from_end_ < 0) {
        history_.prepend(line + QLatin1Char('\n'));
        refusal_line_from_end_ = history_.size();
    } else {
        const qsizetype start = history_.size() - refusal_line_from_end_;
        history_.replace(start, history_.indexOf(QLatin1Char('\n'), start) - start, line);
        refusal_line_from_end_ = history_.size() - start;
    }
    ShowHistory();
}

QString CHandset::RefusalLine() const {
    // Short enough for the window's width at its default size.
    return QStringLiteral("%1 %2 (%3 %4) refused, %5 waiting")
        .arg(refused_lines_)
        .arg(refused_lines_ == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
        .arg(refused_keys_)
        .arg(refused_keys_ == 1 ? QStringLiteral("key") : QStringLiteral("keys"))
        .arg(kTypeAheadLimit);
}

void CHandset::RaiseRefusalLineAfterBurst(bool output_came) {
    if (refusal_line_from_end_ < 0) {
        return;
    }
    const bool over = exchange_.Waiting() == 0 && !exchange_.RefusingLine() && handset_input_all_consumed();
    // Two quiet refreshes: the firmware answers a line in the cycles after it read its last key.
    quiet_refreshes_ = over && !output_came ? quiet_refreshes_ + 1 : 0;
    if (quiet_refreshes_ < 2) {
        return;
    }
    // The line moves up from where it was first written to be the newest line.
    const qsizetype start = history_.size() - refusal_line_from_end_;
    const qsizetype end = history_.indexOf(QLatin1Char('\n'), start) + 1;
    const QString line = history_.mid(start, end - start);
    history_.remove(start, end - start);
    history_.prepend(line);
    // The burst is closed: keys refused from here on are counted on a line of their own.
    refused_keys_ = 0;
    refused_lines_ = 0;
    refusal_line_from_end_ = -1;
    quiet_refreshes_ = 0;
    ShowHistory();
}

void CHandset::DropTypedKeys() {
    FirmwareDataLock lock(g_firmware_execution);
    exchange_.DropTyped();
    refused_keys_ = 0;
    refused_lines_ = 0;
    refusal_line_from_end_ = -1;
    quiet_refreshes_ = 0;
    // Keys already in the firmware's buffer but not read by it go as well: one of them may be the
    // carriage return that would run a line.
    handset_input_buffer.count = 0;
    handset_input_buffer.consumed = 0;
}

void CHandset::FeedTypedKeys() {
    exchange_.FeedTypedKeys();
}

bool CHandset::SetScriptFile(const QString& path, bool run, QString* reason) {
    if (script_running_ || script_text_.has_value() || path.isEmpty()) {
        return false;
    }
    QByteArray text;
    QString why;
    if (read_regular_file(path, kScriptMaxBytes, &text, &why) != FileReadStatus::kRead) {
        Debug_Printf("CHandset::SetScriptFile - Failed to open %s.", path.toLocal8Bit().constData());
        Debug_Print(QStringLiteral("CHandset::SetScriptFile - ") + file_not_read_text(path, why));
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    }
    // Read as text: carriage returns are dropped, as a text-mode read drops them.
    text.removeIf([](char c) { return c == '\r'; });
    script_text_ = std::move(text);
    script_read_ = 0;
    script_line_.clear();
    script_position_ = 0;
    script_running_ = run;
    if (is_visible_flag()) {
        LayoutControls();
    } else {
        set_visible_flag(true);
        show();
        LayoutControls();
    }
    return true;
}

void CHandset::ProcessOutputAndScript() {
    if (dsr_pending >= 0) {
        g_handset_dsr = static_cast<uint8_t>(dsr_pending);
        dsr_pending = -1;
    }
    const bool output_came = !exchange_.pending_output.empty();
    ProcessOutput();
    FeedTypedKeys();
    RaiseRefusalLineAfterBurst(output_came);
    // Keys typed before the script started go to the firmware before its first line.
    if (script_running_ && !waiting_for_reply_ && QueuedKeyCount() == 0) {
        StepScript();
    }
}

void CHandset::ProcessOutput() {
    if (exchange_.pending_output.empty()) {
        return;
    }
    const size_t last = exchange_.pending_output.size() - 1;
    for (size_t i = 0; i <= last; ++i) {
        const char c = exchange_.pending_output[i];
        if (c == '\r') {
            if (i == last) {
                waiting_for_reply_ = false;
            }
            carriage_return_ = true;
        } else if (c == '\n') {
            if (i == last) {
                waiting_for_reply_ = false;
            }
            history_.prepend(current_line_ + QLatin1Char('\n'));
            current_line_.clear();
        } else {
            if (carriage_return_) {
                current_line_.clear();
                carriage_return_ = false;
            }
            current_line_ += QChar::fromLatin1(c);
        }
    }
    exchange_.pending_output.clear();
    ShowHistory();
}

void CHandset::ShowHistory() {
    if (history_.size() > kHistoryLimit) {
        // Shown later from the event loop: the refresh holds the firmware-data lock.
        ui_post_message_box(LoadResourceString(kStringBufferLimit), QString::fromLatin1(kCaption),
                            MessageIcon::Error);
        edit_->setFocus();
        history_.clear();
        refusal_line_from_end_ = -1;
    }
    const QString text = current_line_ + QLatin1Char('\n') + history_;
    if (text != shown_) {
        shown_ = text;
        // The newest line is the first: a view at the top stays there, so the newest line stays
        // in view; a view scrolled down to older lines keeps showing those lines, moved down by
        // the lines that came in above them. The box scrolls by lines.
        QScrollBar* vertical = edit_->verticalScrollBar();
        QScrollBar* horizontal = edit_->horizontalScrollBar();
        const int top = vertical->value();
        const int left = horizontal->value();
        const int lines_before = edit_->document()->blockCount();
        edit_->setPlainText(text);
        const int added = edit_->document()->blockCount() - lines_before;
        vertical->setValue(top == 0 ? 0 : std::max(0, top + added));
        horizontal->setValue(left);
    }
}

bool CHandset::ReadScriptLine(std::string* line) {
    while (script_text_.has_value() && script_read_ < script_text_->size()) {
        const qsizetype newline = script_text_->indexOf('\n', script_read_);
        const qsizetype end = newline < 0 ? script_text_->size() : newline + 1;
        const std::string_view text(script_text_->constData() + script_read_,
                                    static_cast<size_t>(end - script_read_));
        script_read_ = end;
        if (handset_script_command(text, line)) {
            return true;
        }
    }
    return false;
}

void CHandset::StepScript() {
    // A line stays in progress until it is wholly sent, also when the firmware was not ready for
    // its first part, so no line is lost.
    if (script_line_.empty()) {
        if (!ReadScriptLine(&script_line_)) {
            CloseScript();
            return;
        }
        script_position_ = 0;
    }
    if (SendScriptCommandString(script_line_, &script_position_)) {
        script_line_.clear();
        script_position_ = 0;
        waiting_for_reply_ = true;
    }
}

bool CHandset::SendScriptCommandString(const std::string& line, size_t* position) {
    switch (handset_script_send(line, position)) {
        case ScriptSend::kBusy:
            Debug_Print(
                QStringLiteral("CHandset::SendScriptCommandString - Previous command not yet processed."));
            return false;
        case ScriptSend::kPartial:
            return false;
        case ScriptSend::kSent:
            break;
    }
    Debug_Printf("CHandset::SendScriptCommandString - Command Completed. [%s].", line.c_str());
    return true;
}

void CHandset::CloseScript() {
    script_text_.reset();
    script_read_ = 0;
    script_running_ = false;
    script_line_.clear();
    script_position_ = 0;
    LayoutControls();
}

void CHandset::OnAbortScript() {
    DropTypedKeys();
    CloseScript();
}

QString CHandset::DisplayedText() const {
    return edit_->toPlainText();
}

void CHandset::LayoutControls() {
    const QRect client = rect();
    if (script_running_) {
        abort_->show();
        abort_->setEnabled(true);
        abort_->adjustSize();
        abort_->move(0, 0);
        abort_->setFocus();
        edit_->setEnabled(false);
        const int top = abort_->height() + kButtonGap;
        edit_->setGeometry(0, top, client.width(), client.height() - top);
    } else {
        abort_->setEnabled(false);
        abort_->hide();
        edit_->setEnabled(true);
        edit_->setGeometry(client);
        edit_->setFocus();
    }
}

void CHandset::closeEvent(QCloseEvent* event) {
    if (script_running_) {
        event->ignore();
        warn_script_running(this);
        return;
    }
    CPanelBase::closeEvent(event);
}

void CHandset::showEvent(QShowEvent* event) {
    CPanelBase::showEvent(event);
    if (!event->spontaneous()) {
        ResetDSRACC(true);
        LayoutControls();
    }
}

void CHandset::hideEvent(QHideEvent* event) {
    CPanelBase::hideEvent(event);
    if (!event->spontaneous()) {
        // A closed window sends nothing more.
        DropTypedKeys();
        ResetDSRACC(false);
        LayoutControls();
    }
}

void CHandset::resizeEvent(QResizeEvent* event) {
    CPanelBase::resizeEvent(event);
    LayoutControls();
}

void CHandset::focusInEvent(QFocusEvent* event) {
    CPanelBase::focusInEvent(event);
    if (!script_running_) {
        edit_->setFocus();
    }
}
