/*
 * Turns handset keys into command lines, runs them and hands the terminal the part of the line or
 * reply it has not yet been sent. The sessions share one working state, handset_ws: a pass takes
 * the session lock, restores its record into that state, services it and saves it back before
 * unlocking. Within a pass, keys for a running display are taken first, then the line is edited
 * until the input ends or one command has run, and a repeating display is refreshed if nothing
 * else was shown. Replayed text is read before typed input.
 */
#include "ConApp/Handset/line_editor.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/iocard.h"

// The characters from consumed up to count are still to be read; the host appends at count. A
// serial pass borrows this buffer and puts the local content back afterwards.
handset_input_buffer_T handset_input_buffer{};
// One byte longer than the largest output for the closing zero. An empty string means there is
// nothing to send.
char handset_output_buffer[HANDSET_OUTPUT_SIZE + 1]{};
// Slots stand back to back, each HANDSET_RECALL_LENGTH bytes long. A stored command ends with
// '\r', and a full slot has no closing zero, so a slot must not be read as a C string directly.
uint8_t RECALLBUF[HANDSET_RECALL_SLOTS * HANDSET_RECALL_LENGTH]{};
uint8_t handset_identity_records[HANDSET_IDENTITY_COUNT][7]{};
handset_sessions_T handset_sessions{{}, HANDSET_NO_SESSION, nullptr, {}};

namespace {

// The arrow keys arrive as single bytes above 127. They are compared as uint8_t, since in a signed
// char 165 would be -91 and would never match.
constexpr uint8_t KEY_UP = 165;
constexpr uint8_t KEY_DOWN = 166;
constexpr uint8_t KEY_RIGHT = 167;
constexpr uint8_t KEY_LEFT = 168;
constexpr char KEY_DELETE = 127;
constexpr char KEY_BACKSPACE = 8;
constexpr int QUACAR_COUNT = 24;
constexpr int DBG_LAMP_TEST_BYTE = 9;
constexpr int LOG_TEXT_SHOWN = 110;

handset_session_record& session0 = handset_sessions.local;
uint16_t& active_session = handset_sessions.active;
// The loaded session's editing state (the record's part beyond the working state).
handset_session_record*& loaded = handset_sessions.loaded;

handset_working_state& w() {
    return handset_ws;
}

// Loads a session's record into the shared working state; session_save must follow before another
// session is loaded. A session that is still active is only reported in the log, and the load goes
// on.
void session_restore(uint16_t id, handset_session_record* record) {
    if (active_session != HANDSET_NO_SESSION) {
        log_error(CtlrHandset, "Handset session lock fail. Session %d active, session %d requested",
                  active_session, id);
    }
    handset_ws = record->ws;
    // Set after the copy, which would otherwise overwrite it with the number stored in the record.
    handset_ws.session_id = id;
    // The loaded session's number base is the live ENGBAS, which BAS sets and the ENG display reads.
    ENGBAS = record->ws.engbas;
    active_session = id;
    loaded = record;
}

void session_save(handset_session_record* record) {
    // The live number base goes into the working state before that is copied; in the other order a
    // base changed during the pass would be lost.
    handset_ws.engbas = ENGBAS;
    record->ws = handset_ws;
    active_session = HANDSET_NO_SESSION;
    // With no record loaded, replay_pending gives false instead of reading through a stale
    // pointer.
    loaded = nullptr;
}

// The line holds a PME command, being typed or echoed.
bool pme_line() {
    // Only the first three characters behind the prompt are compared, so "PME" alone, with a value
    // or with more letters all count.
    return std::strncmp(w().line + HANDSET_LINE_START, "PME", 3) == 0;
}

// line_length counts from the start of the buffer, prompt included, so a line with nothing typed
// has length HANDSET_LINE_START, or 0 after a reset during self-test. After a run the length says
// empty although the reply still stands in the buffer.
bool line_empty() {
    return w().line_length <= HANDSET_LINE_START;
}

// Also ends the text, unlike after_run, so that no old reply is left to be sent.
void clear_line() {
    w().line_length = HANDSET_LINE_START;
    w().line[HANDSET_LINE_START] = '\0';
}

bool replay_pending() {
    return loaded != nullptr && loaded->replay.text[loaded->replay.position] != '\0';
}

// A count larger than the buffer is treated as no input at all; input_keep_unconsumed then empties
// the buffer.
bool input_pending() {
    const handset_input_buffer_T& in = handset_input_buffer;
    return in.consumed < in.count && in.count <= HANDSET_INPUT_SIZE;
}

bool pending() {
    return replay_pending() || input_pending();
}

// Looks at the next character without taking it. The choice of source must match next_char, or a
// decision would be made on one character and another one consumed.
char peek_char() {
    if (replay_pending()) {
        return loaded->replay.text[loaded->replay.position];
    }
    return input_pending() ? handset_input_buffer.chars[handset_input_buffer.consumed] : '\0';
}

char next_char() {
    if (replay_pending()) {
        return loaded->replay.text[loaded->replay.position++];
    }
    if (input_pending()) {
        return handset_input_buffer.chars[handset_input_buffer.consumed++];
    }
    return '\0';
}

// Queues text to be read as if it were typed, ahead of the input buffer. Whatever was left of an
// earlier replay is dropped, and text beyond HANDSET_RECALL_LENGTH is cut. A session must be
// loaded.
void replay_start(const char* text, size_t n, bool from_history) {
    replay_T& r = loaded->replay;
    r = replay_T{};
    const size_t len = n < HANDSET_RECALL_LENGTH ? n : HANDSET_RECALL_LENGTH;
    std::memcpy(r.text, text, len);
    r.text[len] = '\0';
    r.from_history = from_history ? 1 : 0;
}

void append(char c) {
    handset_working_state& s = w();
    // A full line takes no more characters except '\r', so it can still be run.
    if (s.line_length >= HANDSET_LINE_MAX && c != '\r') {
        return;
    }
    // Keeps both the character and the closing zero behind it inside the buffer.
    if (s.line_length >= HANDSET_LINE_SIZE - 2) {
        return;
    }
    s.line[s.line_length] = c;
    s.line_length = static_cast<uint8_t>(s.line_length + 1);
    s.line[s.line_length] = '\0';
}

// The typed command line (up to 15 characters) as the newest history line and the last command.
void history_enter() {
    handset_session_record& r = *loaded;
    // Moves from the oldest end, so that each line is copied before it is overwritten; the oldest
    // one drops out.
    for (int k = HANDSET_HISTORY_LINES - 1; k > 0; --k) {
        std::memcpy(r.history[k], r.history[k - 1], sizeof r.history[k]);
    }
    char text[HANDSET_RECALL_LENGTH + 1]{};
    const int typed = w().line_length - HANDSET_LINE_START;
    const int n = typed < HANDSET_RECALL_LENGTH ? typed : HANDSET_RECALL_LENGTH;
    std::memcpy(text, w().line + HANDSET_LINE_START, static_cast<size_t>(n > 0 ? n : 0));
    std::memcpy(r.history[0], text, sizeof text);
    std::memcpy(r.last_command, text, sizeof text);
    // Cursor 0 means no history line is selected, so the next up key shows the newest one.
    r.history_cursor = 0;
}

// Only the length goes back. The reply's text stays in the buffer, because handset_service_session
// still has to send it and later recognises it as a shown reply.
void after_run() {
    w().line_length = HANDSET_LINE_START;
}

// Characters typed behind a command that has just run, or behind a line whose run waits for its
// echo, are the user's next keys: they move to the front of the input buffer for the next pass,
// where the host goes on appending behind them. After a run with nothing left the buffer is empty.
void input_keep_unconsumed(bool ran) {
    handset_input_buffer_T& in = handset_input_buffer;
    if (in.count > HANDSET_INPUT_SIZE || in.consumed > in.count) {
        in.count = 0;
        in.consumed = 0;
        return;
    }
    // With count 5 and consumed 3, two characters move to the front, count becomes 2 and consumed
    // 0. The ranges can overlap, hence memmove.
    const int left = in.count - in.consumed;
    if (left == 0 && !ran) {
        return;  // all taken: the host starts the buffer again
    }
    std::memmove(in.chars, in.chars + in.consumed, static_cast<size_t>(left));
    in.count = static_cast<uint8_t>(left);
    in.consumed = 0;
}

// Part of the typed line has been sent and part not yet. Its reply starts a new line on the
// screen, so the line runs only after the rest of its echo has gone out (the next pass): otherwise
// the terminal keeps the line cut short above the reply. A line typed wholly within one pass is not
// on the screen at all; its reply, which repeats the command, stands for it.
bool echo_incomplete() {
    const handset_working_state& s = w();
    // An output_start at or before HANDSET_LINE_START means nothing typed has been sent; one equal
    // to line_length means the echo is complete.
    return s.output_start > HANDSET_LINE_START && s.output_start < s.line_length;
}

// Logs the line, runs it once without its value if it is a write, to keep the old display, and
// then runs it as typed. Bit 0x01 of flags leaves out the log entry and bit 0x08 the first run.
// The line must not be empty.
void run_line(uint8_t flags, const char* source) {
    handset_working_state& s = w();
    char typed[HANDSET_LINE_SIZE];
    // The first run writes into the same buffer, so the typed text is kept here to be put back.
    std::memcpy(typed, s.line, sizeof typed);
    const bool pme = pme_line();
    if ((flags & 0x01) == 0) {
        char shown[HANDSET_LINE_SIZE];
        if (pme) {
            std::snprintf(shown, sizeof shown, "PME");
        } else {
            handset_escape_text(s.line + HANDSET_LINE_START, shown, sizeof shown, false);
        }
        log_info(CtlrHandset, "Handset session %d, command - '%s'", s.session_id, shown);
    }
    // The search starts behind the first character, so a '=' that opens the line is not taken as a
    // write.
    const char* equals = std::strchr(s.line + HANDSET_LINE_START + 1, '=');
    s.old_value[0] = '\0';
    if ((flags & 0x08) == 0 && equals != nullptr) {
        // The display before the write, for the change log.
        const int at = static_cast<int>(equals - s.line);
        const uint8_t length = s.line_length;
        // Cuts the line at the '=': "ABC1=5" becomes "ABC1\r", which shows the value instead of
        // changing it.
        s.line[at] = '\r';
        s.line[at + 1] = '\0';
        handset_run_command(source, flags);
        // If the display fails, old_value stays empty and the write is still tried.
        if (s.error == 0) {
            const int n =
                s.display_position < HANDSET_LINE_SIZE - 1 ? s.display_position : HANDSET_LINE_SIZE - 1;
            std::memcpy(s.old_value, s.display, static_cast<size_t>(n));
            s.old_value[n] = '\0';
        }
        // Puts back the typed line and its length and clears repeat and error, so that only the
        // real run decides them.
        std::memcpy(s.line, typed, sizeof typed);
        s.line_length = length;
        s.repeat = 0;
        s.error = 0;
    }
    append('\r');
    handset_run_command(source, flags);
    after_run();
}

void lamp_test_guard() {
    // A session without write access must not clear the marks of the session that holds it.
    if (!handset_write_access_held(w().session_id)) {
        return;
    }
    const char c = peek_char();
    // Only the first waiting character decides. A space is not in the list, because live_keys has
    // already taken the spaces meant for a running LMP display.
    const bool keeps = DBG[DBG_LAMP_TEST_BYTE] == PME_CODE &&
                       (c == '+' || c == '-' || c == '=' || (c >= '0' && c <= '3') || c == '\r' || c == '\n');
    if (!keeps) {
        handset_lamp_test_clear();
    }
}

void slash() {
    clear_line();
    // Starting from 0 sends the prompt again as well.
    w().output_start = 0;
    // The last command is forgotten unless the line is cleared from within a history replay that
    // still has text to come.
    if (loaded->replay.from_history == 0 || !replay_pending()) {
        loaded->last_command[0] = '\0';
    }
}

// The cursor runs from 0, an empty line, through 1, the newest command, to HANDSET_HISTORY_LINES,
// the oldest, and stops at both ends.
void history_key(bool up) {
    handset_session_record& r = *loaded;
    if (up) {
        if (r.history_cursor < HANDSET_HISTORY_LINES) {
            r.history_cursor = static_cast<uint8_t>(r.history_cursor + 1);
        }
    } else if (r.history_cursor > 0) {
        r.history_cursor = static_cast<uint8_t>(r.history_cursor - 1);
    }
    clear_line();
    w().output_start = 3;
    if (r.history_cursor == 0) {
        r.replay = replay_T{};
        return;
    }
    const char* line = r.history[r.history_cursor - 1];
    // History text was stored before its '\r' was appended, so the replay fills the line and
    // leaves it open for editing.
    replay_start(line, std::strlen(line), true);
}

// Recall slot n: "." replays it, ".." first stores the last command in it.
void recall(int slot, bool store) {
    handset_session_record& r = *loaded;
    uint8_t* p = RECALLBUF + slot * HANDSET_RECALL_LENGTH;
    if (store) {
        char text[HANDSET_RECALL_LENGTH]{};
        size_t n = 0;
        // Copying stops at '=', so "ABC1=5" is stored as "ABC1" with '\r' behind it: a recall
        // shows the item and does not repeat the write. The last byte is kept free for that '\r'.
        while (n < HANDSET_RECALL_LENGTH - 1 && r.last_command[n] != '\0' && r.last_command[n] != '=' &&
               r.last_command[n] != '\r') {
            text[n] = r.last_command[n];
            ++n;
        }
        text[n] = '\r';
        std::memcpy(p, text, sizeof text);
    }
    char text[HANDSET_RECALL_LENGTH + 1]{};
    std::memcpy(text, p, HANDSET_RECALL_LENGTH);
    // Must come after the store, as slash can erase the last command. It also removes the typed
    // dots from the line.
    slash();
    // The stored '\r' is replayed too, so the recalled command runs by itself. An empty slot
    // replays nothing.
    replay_start(text, std::strlen(text), false);
}

// One character of input; true when it ran a command (whose reply is the pass's output).
bool edit_char(char c, uint8_t flags, const char* source) {
    handset_working_state& s = w();
    const auto key = static_cast<uint8_t>(c);
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    if (key == KEY_UP || key == KEY_DOWN) {
        history_key(key == KEY_UP);
        return false;
    }
    if (key == KEY_RIGHT) {
        c = ' ';
    } else if (key == KEY_LEFT) {
        c = KEY_DELETE;
    }
    const int typed = s.line_length - HANDSET_LINE_START;
    // A '.' followed by 5 replays slot 5, and ".." followed by 5 stores the last command there
    // first. The digit itself never enters the line.
    if (c >= '0' && c <= '9' && typed >= 1 && typed <= 2 && s.line[HANDSET_LINE_START] == '.' &&
        (typed == 1 || s.line[HANDSET_LINE_START + 1] == '.')) {
        recall(c - '0', typed == 2);
        return false;
    }
    if (c == '\r' && line_empty()) {
        slash();
        return false;
    }
    // Entered before the key is appended, so the history holds the text without it.
    if ((c == '+' || c == '-' || c == '\r') && !line_empty() && s.line[HANDSET_LINE_START] != '=') {
        history_enter();
    }
    switch (c) {
        case '\n':
            return false;
        case '/':
            slash();
            return false;
        case KEY_DELETE:
        case KEY_BACKSPACE:
            if (!line_empty()) {
                s.line_length = static_cast<uint8_t>(s.line_length - 1);
                s.line[s.line_length] = '\0';
                // The shortened line has to go out again, so output_start moves back; once the
                // line is empty the prompt is sent with it.
                s.output_start = line_empty() ? 0 : 3;
            }
            return false;
        case '\r':
            run_line(flags, source);
            return true;
        default:
            break;
    }
    // On an empty line '+' and '-' are commands of their own and run without waiting for '\r'.
    if ((c == '+' || c == '-') && line_empty()) {
        append(c);
        handset_run_command(source, flags);
        after_run();
        return true;
    }
    // Quick-access characters stand for four characters of a mnemonic.
    for (int k = 0; k < QUACAR_COUNT; ++k) {
        if (QUACAR[k] != 0 && static_cast<char>(QUACAR[k]) == c) {
            // Four neighbouring quick-access characters share one group of QUAMNE: k = 6 gives 6 /
            // 4 * 4 = 4, so entries 4 to 7 are appended. A zero entry ends a shorter mnemonic.
            const int at = k / 4 * 4;
            for (int m = 0; m < 4 && QUAMNE[at + m] != 0; ++m) {
                append(static_cast<char>(QUAMNE[at + m]));
            }
            return false;
        }
    }
    // A '=' on an empty line goes on from the previous command: the run is asked through
    // recall_into_line to put it back into the line, then '=' is appended and the user types the
    // value. If the run fails, its error is this pass's reply.
    if (c == '=' && line_empty()) {
        s.recall_into_line = 1;
        s.line[HANDSET_LINE_START] = '=';
        s.line[HANDSET_LINE_START + 1] = '\0';
        handset_run_command(source, flags);
        if (s.error != 0) {
            after_run();
            return true;
        }
        s.recall_into_line = 0;
        append('=');
        return false;
    }
    append(c);
    return false;
}

void live_keys() {
    handset_working_state& s = w();
    // Keys act directly on a running display only while nothing is being typed; the command number
    // is also an index into the command table and must not be negative.
    if (s.command_valid == 0 || !line_empty() || s.command < 0) {
        return;
    }
    const char* m = handset_command_table[s.command].mnemonic;
    while (pending()) {
        const char c = peek_char();
        // Each digit sets one bit, so '3' adds 0x08, and several digits taken before the card's
        // next step add up.
        if (std::strcmp(m, "IOP") == 0 && c >= '0' && c <= '7') {
            // The I/O card's test request: its next image step toggles these lines of port N.
            io_test_byte = static_cast<uint8_t>(io_test_byte | (1u << (c - '0')));
            io_test_port = static_cast<uint8_t>(s.first.n);
        } else if ((std::strcmp(m, "TMC") == 0 || std::strcmp(m, "TMT") == 0) && c == ' ') {
            // Stops at 255, where one more request would wrap the byte to 0 and lose them all.
            if (executive_ram.tma_request < 255) {
                executive_ram.tma_request = static_cast<uint8_t>(executive_ram.tma_request + 1);
            }
        } else if (std::strcmp(m, "LMP") == 0 && c == ' ') {
            const uint32_t n = s.first.n;
            uint8_t(&marks)[32] = a2p_ram.lamp_test_codes;
            if (n < sizeof marks) {
                uint8_t& mark = marks[n];
                if (mark == 1 || mark == 2) {
                    // Each space moves the mark from 1 to 2 to 3, and the next one goes on to the
                    // following number. With n = 4 at mark 3 and a maximum of at least 5, mark 4
                    // becomes 0, mark 5 becomes 1 and the display moves to 5. At the maximum the
                    // mark stays at 3.
                    mark = static_cast<uint8_t>(mark + 1);
                } else if (mark == 3 && n < s.first.max && n + 1 < sizeof marks) {
                    mark = 0;
                    s.first.n = static_cast<uint16_t>(n + 1);
                    marks[n + 1] = 1;
                }
            }
        } else {
            // The character was only looked at, so it stays in place for the line editor.
            return;
        }
        next_char();
    }
}

}  // namespace

// Copies text in a form fit for one log line. Line ends are dropped, or written as a backslash and
// a letter when keep_line_ends is set, and other control characters become '?'. The result is
// closed with a zero unless size is 0.
void handset_escape_text(const char* text, char* out, size_t size, bool keep_line_ends) {
    if (size == 0) {
        return;
    }
    size_t at = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char piece[3] = {*p, '\0', '\0'};
        if (*p == '\r' || *p == '\n') {
            if (!keep_line_ends) {
                continue;
            }
            piece[0] = '\\';
            piece[1] = *p == '\r' ? 'r' : 'n';
        } else if (static_cast<unsigned char>(*p) < ' ') {
            piece[0] = '?';
        }
        const size_t n = std::strlen(piece);
        if (at + n + 1 > size) {
            if (size >= 4) {
                // Marks cut text by overwriting its end: with size 8, "ABCDEFGHIJ" gives
                // "ABCD...".
                std::memcpy(out + size - 4, "...", 3);
                out[size - 1] = '\0';
            } else {
                out[at] = '\0';
            }
            return;
        }
        std::memcpy(out + at, piece, n);
        at += n;
    }
    out[at] = '\0';
}

void handset_lamp_test_clear() {
    std::memset(a2p_ram.lamp_test_codes, 0, sizeof a2p_ram.lamp_test_codes);
}

char handset_last_error() {
    // last_error is reported only while error is set, so the code of an earlier failure is not
    // returned after a good command.
    return w().error != 0 ? w().last_error : 0;
}

int handset_output_take(char* out, int size) {
    if (size <= 0) {
        return 0;
    }
    const int n = static_cast<int>(strnlen(handset_output_buffer, static_cast<size_t>(size - 1)));
    std::memcpy(out, handset_output_buffer, static_cast<size_t>(n));
    out[n] = '\0';
    // Emptied so the same output is not sent twice. Text that did not fit into size - 1 characters
    // is gone as well, so the caller's buffer should hold a full output.
    handset_output_buffer[0] = '\0';
    return n;
}

// Works on the shared working state and the loaded record, so the session must have been restored
// before and be saved afterwards. Write access held by the session is given up.
void handset_session_reset(uint16_t session) {
    handset_working_state& s = w();
    handset_access_release(session);
    s.display_width = 20;
    s.previous_reply_length = 20;
    s.line_count = 1;
    ENGBAS = 1;
    s.command_valid = 0;
    s.repeat = 0;
    s.command = -1;
    if (app_is_in_selftest()) {
        // During self-test the handset shows no prompt, and the length 0 still counts as an empty
        // line.
        s.line_length = 0;
        s.line[0] = '\0';
    } else {
        std::memcpy(s.line, HANDSET_PROMPT, sizeof HANDSET_PROMPT);
        s.line_length = HANDSET_LINE_START;
    }
    s.output_start = 0;
    // The local handset's rolling-log display starts from the newest entry.
    if (session == 0) {
        HRL_display_index = HRL.newest;
    }
    if (loaded != nullptr) {
        std::memset(loaded->history, 0, sizeof loaded->history);
        loaded->history_cursor = 0;
        loaded->last_command[0] = '\0';
        loaded->replay = replay_T{};
    }
}

void handset_line_edit(uint8_t flags, const char* source) {
    if (pending()) {
        lamp_test_guard();
    }
    // Recall and history keys add text while the loop runs, so the limit allows for a full input
    // buffer and two replays. What is left when it is reached waits for the next pass.
    int guard = HANDSET_INPUT_SIZE + 2 * HANDSET_RECALL_LENGTH + 4;
    bool ran = false;
    while (pending() && guard-- > 0) {
        // With three of five characters sent, '\r' is left waiting; this pass sends the other two
        // and the next pass runs the line.
        if (peek_char() == '\r' && !line_empty() && echo_incomplete()) {
            break;
        }
        // The reply of a command is this pass's output: what follows it waits for the next pass.
        if (edit_char(next_char(), flags, source)) {
            ran = true;
            break;
        }
    }
    input_keep_unconsumed(ran);
}

void handset_service_session(uint8_t flags, const char* source) {
    handset_working_state& s = w();
    // The terminal's own flags are added except bit 0x04, which can come only from the caller.
    flags = static_cast<uint8_t>(flags | (handset_terminal_flags() & ~0x04u));
    if ((flags & 0x01) != 0) {
        s.display_width = 80;
    } else if (s.display_width < 32 && ENGBAS == 3) {
        ENGBAS = 1;  // four bytes of bits do not fit
    }
    // Cleared here so that the check further down can tell whether this pass has already produced
    // a display.
    s.display_produced = 0;
    live_keys();
    if (pending()) {
        // Text behind the prompt while the length says empty is the reply of the last command. The
        // first key typed after it removes it and ends a repeating display.
        const bool shows_reply = line_empty() && s.line[HANDSET_LINE_START] != '\0';
        if (shows_reply || s.repeat != 0) {
            if ((flags & 0x01) != 0) {
                s.output_start = HANDSET_LINE_START;
            } else {
                s.output_start = 3;
                log_info(CtlrHandset, "ID%d, RXBPRO new line required", s.session_id);
            }
            s.line[HANDSET_LINE_START] = '\0';
            s.repeat = 0;
        }
        handset_line_edit(flags, source);
    }
    if (s.display_produced == 0 && s.repeat != 0) {
        handset_run_command(source, flags);
    }
    // The text is measured up to its closing zero, not by line_length, because after a run that
    // length no longer covers the reply.
    const size_t end = strnlen(s.line, HANDSET_LINE_SIZE - 1);
    if (s.output_start < end || s.force_output != 0) {
        const size_t from = s.output_start < end ? s.output_start : end;
        size_t n = end - from;
        if (n > HANDSET_OUTPUT_SIZE) {
            n = HANDSET_OUTPUT_SIZE;
        }
        std::memcpy(handset_output_buffer, s.line + from, n);
        handset_output_buffer[n] = '\0';
        s.output_start = static_cast<uint8_t>(end);
        s.force_output = 0;
    }
}

void handset_serve_local() {
    terminal_interface.session_lock(1);
    session_restore(0, &session0);
    // Whatever the host has not fetched is dropped, so the buffer holds the output of this pass
    // alone.
    handset_output_buffer[0] = '\0';
    handset_service_session(0, nullptr);
    if (handset_output_buffer[0] != '\0') {
        char shown[LOG_TEXT_SHOWN + 1];
        int count = static_cast<int>(std::strlen(handset_output_buffer));
        // For a PME line the count becomes 3, the length of the logged text, so the log does not
        // show how much was echoed either.
        if (pme_line()) {
            // The access code is a secret: neither its digits as they are echoed one at a time
            // nor an error echo of the line may reach the log.
            count = std::snprintf(shown, sizeof shown, "PME");
        } else {
            handset_escape_text(handset_output_buffer, shown, sizeof shown, true);
        }
        log_info(CtlrHandset, "ID%d, %d chars out - '%s'", 0, count, shown);
    }
    session_save(&session0);
    terminal_interface.session_lock(0);
}

void handset_serial_session_reset() {
    terminal_interface.session_lock(1);
    // Starts from a cleared record, so nothing of an earlier serial user remains before the reset
    // fills in the starting values.
    handset_sessions.serial = handset_session_record{};
    session_restore(HANDSET_SERIAL_SESSION, &handset_sessions.serial);
    handset_session_reset(HANDSET_SERIAL_SESSION);
    session_save(&handset_sessions.serial);
    terminal_interface.session_lock(0);
}

// Runs one pass for the serial session and returns the number of characters put in out. The caller
// keeps input and count between passes and appends new keys behind what is left; count must not
// exceed HANDSET_INPUT_SIZE, as characters beyond it are not carried over.
int handset_serial_session_pass(char* input, int* count, char* out, int size) {
    // The session's own input and output stand in the exchange buffers for the pass.
    const handset_input_buffer_T local_in = handset_input_buffer;
    char local_out[sizeof handset_output_buffer];
    std::memcpy(local_out, handset_output_buffer, sizeof local_out);
    handset_input_buffer = handset_input_buffer_T{};
    const int n = *count < HANDSET_INPUT_SIZE ? (*count > 0 ? *count : 0) : HANDSET_INPUT_SIZE;
    std::memcpy(handset_input_buffer.chars, input, static_cast<size_t>(n));
    handset_input_buffer.count = static_cast<uint8_t>(n);
    handset_output_buffer[0] = '\0';
    terminal_interface.session_lock(1);
    session_restore(HANDSET_SERIAL_SESSION, &handset_sessions.serial);
    handset_service_session(0, nullptr);
    // Taken before the local output is put back into the same buffer.
    const int taken = handset_output_take(out, size);
    session_save(&handset_sessions.serial);
    terminal_interface.session_lock(0);
    // What the pass left is the session's input for its next pass.
    const handset_input_buffer_T& in = handset_input_buffer;
    // If six characters came in and two were not used, these two move to the front of input and
    // count becomes 2. The test against n keeps the move within what the caller supplied.
    const int left = in.consumed < in.count && in.count <= n ? in.count - in.consumed : 0;
    std::memmove(input, in.chars + in.consumed, static_cast<size_t>(left));
    *count = left;
    handset_input_buffer = local_in;
    std::memcpy(handset_output_buffer, local_out, sizeof local_out);
    return taken;
}

// Called with FN_INIT it prepares what the sessions share and returns; called with another value
// it resets the local session. The FN_INIT call has to come first, as it marks that no session is
// active.
void HANSET_INIT(int line) {
    if (line == FN_INIT) {
        log_info(CtlrHandset, "HANSET_INIT(FN_INIT) running now.");
        active_session = HANDSET_NO_SESSION;
        handset_port_state_clear();
        handset_stores = handset_stores_T{};
        uint8_t kept = 1;
        nvram_register_item(&kept, 0, "RECALLBUF", RECALLBUF, sizeof RECALLBUF);
        // When the registration reports that nothing was kept, the recall slots start empty.
        if (kept == 0) {
            std::memset(RECALLBUF, 0, sizeof RECALLBUF);
        }
        // The processors' identities: the primary's firmware, then the two simulated processors.
        static constexpr uint8_t primary[5] = {'5', '8', '2', '1', '3'};
        static constexpr uint8_t simulated[5] = {'[', 'S', 'I', 'M', ']'};
        prim_record7_store(0, primary, 7 << 8 | 0);
        prim_record7_store(1, simulated, 1 << 8 | 0);
        prim_record7_store(2, simulated, 1 << 8 | 0);
        handset_lamp_test_clear();
        return;
    }
    terminal_interface.session_lock(1);
    // The record is cleared before it is loaded, so the reset begins without the old line, history
    // or replay.
    session0 = handset_session_record{};
    session_restore(0, &session0);
    handset_session_reset(0);
    session_save(&session0);
    terminal_interface.session_lock(0);
    handset_terminal_flags_clear();
}
