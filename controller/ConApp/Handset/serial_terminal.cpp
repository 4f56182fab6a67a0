#include "ConApp/Handset/serial_terminal.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/iocard.h"

serial_terminal_T serial_terminal{};

namespace {

constexpr uint32_t RATES[3] = {19200, 9600, 1200};
constexpr uint8_t DATA_EIGHT_BITS = 128;
constexpr uint8_t DATA_SEVEN_BITS = 126;
constexpr uint8_t ESCAPE = 27;
constexpr int ESCAPE_MAX = 4;
constexpr int UNCHANGED_RUN = 10;  // a segment ends after ten unchanged characters
constexpr int STATUS_PHASES = 32;
constexpr int STATUS_LABEL_COLUMN = 64;
constexpr int BIT_ROWS = 5;
constexpr int BIT_PORTS_PER_ROW = 6;
constexpr int RECALL_ENTRY_SIZE = 3 + HANDSET_RECALL_LENGTH + 1;
constexpr int RECALL_ROWS = HANDSET_RECALL_SLOTS / 2;

serial_terminal_T& st() {
    return serial_terminal;
}

void send(const char* text, int n) {
    if (n > 0) {
        esp_handset_chars_store(reinterpret_cast<const uint8_t*>(text), n);
    }
}

void send_text(const char* text) {
    send(text, static_cast<int>(std::strlen(text)));
}

bool odd_bits(uint8_t b) {
    int n = 0;
    for (; b != 0; b = static_cast<uint8_t>(b & (b - 1))) {
        ++n;
    }
    return (n & 1) != 0;
}

void set_rate() {
    terminal_interface.set_baud(RATES[st().rate_step], st().data_code);
}

// The full screen starts again from a cleared terminal.
void screen_reset() {
    serial_terminal_T& s = st();
    std::memset(s.sent, ' ', sizeof s.sent);
    std::memset(s.screen, ' ', sizeof s.screen);
    s.screen_cleared = 0;
    s.recall_screen = 0;
    s.cursor_column = 0;
}

void session_start() {
    serial_terminal_T& s = st();
    s.comment = 0;
    s.escape_length = 0;
    s.input_count = 0;
    handset_port.serial_active = 1;
    handset_port.inactivity = 0;
    handset_serial_session_reset();
}

// A batch read before the rate is found: a NUL, or at eight bits a byte other than a carriage
// return with an odd number of set bits, means the wrong rate (the next is tried); a byte with an
// even number of set bits means seven-bit characters; a clean batch settles the rate.
void auto_baud(const uint8_t* bytes, int n) {
    serial_terminal_T& s = st();
    bool wrong = false;
    bool seven = false;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0 || (s.data_code == DATA_EIGHT_BITS && b != '\r' && odd_bits(b))) {
            wrong = true;
            break;
        }
        if (s.data_code == DATA_EIGHT_BITS && b != '\r' && !odd_bits(b)) {
            seven = true;
        }
    }
    if (wrong) {
        s.rate_step = static_cast<uint8_t>((s.rate_step + 1) % 3);
        s.data_code = DATA_EIGHT_BITS;
        set_rate();
        return;
    }
    if (seven) {
        s.data_code = DATA_SEVEN_BITS;
        set_rate();
        return;
    }
    s.settled = 1;
    if (!app_is_in_selftest()) {
        log_info(CtlrHandset, "handset auto-baud completed: %d baud, %x data",
                 static_cast<int>(RATES[s.rate_step]), s.data_code);
        send(SERIAL_BANNER, static_cast<int>(sizeof SERIAL_BANNER - 1));
    }
    session_start();
}

// One typed byte into the session's input: comments from ";" up to a carriage return or "/" are
// dropped; escape "[" and "A"-"D" are the cursor keys; other escape sequences (up to four bytes)
// are dropped. When the input is full the last character is overwritten.
void session_byte(uint8_t b) {
    serial_terminal_T& s = st();
    if (s.escape_length != 0) {
        s.escape_length = static_cast<uint8_t>(s.escape_length + 1);
        if (s.escape_length == 2) {
            if (b != '[') {
                s.escape_length = 0;
            }
            return;
        }
        if (s.escape_length == 3 && b >= 'A' && b <= 'D') {
            s.escape_length = 0;
            b = static_cast<uint8_t>(165 + (b - 'A'));  // up, down, right, left
        } else {
            if (s.escape_length >= ESCAPE_MAX || (b >= '@' && b <= '~')) {
                s.escape_length = 0;
            }
            return;
        }
    } else if (b == ESCAPE) {
        s.escape_length = 1;
        return;
    }
    if (s.comment != 0) {
        if (b == '\r' || b == '/') {
            s.comment = 0;
        }
        return;
    }
    if (b == ';') {
        s.comment = 1;
        return;
    }
    if (s.input_count < SERIAL_SESSION_INPUT) {
        s.input[s.input_count++] = static_cast<char>(b);
    } else {
        s.input[SERIAL_SESSION_INPUT - 1] = static_cast<char>(b);
    }
}

void put(int row, int column, const char* text) {
    for (int c = column; *text != '\0' && c < SERIAL_SCREEN_COLUMNS; ++c) {
        st().screen[row][c] = *text++;
    }
}

// The phase status block: a header of phase letters, the red, amber and green rows (the colour's
// letter steady, lower case flashing, "." off) with the status labels at their right ends, five
// rows of input line states in groups of eight and a separator.
void status_block() {
    static constexpr const char* LABELS[6] = {"AR S1 S2 NRM", "S3 S4 S5 MAN",     "S6 S7 Aw F/T",
                                              "HC Hi PM V/A", "CAB A1 A2 A3 CLF", "SIGNALS OFF DIM"};
    struct colour {
        uint8_t steady, flashing;
        char letter;
    };
    static constexpr colour COLOURS[3] = {{P2A_CODE_RED, P2A_CODE_RED_FLASH, 'R'},
                                          {P2A_CODE_AMBER, P2A_CODE_AMBER_FLASH, 'A'},
                                          {P2A_CODE_GREEN, P2A_CODE_GREEN_FLASH, 'G'}};
    serial_terminal_T& s = st();
    for (int r = 0; r < SERIAL_LOG_FIRST_ROW; ++r) {
        std::memset(s.screen[r], ' ', SERIAL_SCREEN_COLUMNS);
    }
    for (int p = 0; p < STATUS_PHASES; ++p) {
        s.screen[0][2 * p] = static_cast<char>('A' + (p < 26 ? p : p - 26));
        s.screen[0][2 * p + 1] = p < 26 ? ' ' : '2';
        const uint8_t code = p < NUMFAZ ? primary_reply_ram.block[P2A_PHASE_OUTPUT_CODE + p] : 0;
        for (int k = 0; k < 3; ++k) {
            const colour& c = COLOURS[k];
            char shown = '.';
            if ((code & c.steady) != 0) {
                shown = c.letter;
            } else if ((code & c.flashing) != 0) {
                shown = static_cast<char>(c.letter - 'A' + 'a');
            }
            s.screen[1 + k][2 * p] = shown;
        }
    }
    for (int r = 0; r < 6; ++r) {
        put(r, STATUS_LABEL_COLUMN, LABELS[r]);
    }
    for (int r = 0; r < BIT_ROWS; ++r) {
        char row[SERIAL_SCREEN_COLUMNS + 1] = {};
        int at = 0;
        for (int k = 0; k < BIT_PORTS_PER_ROW; ++k) {
            const int port = r * BIT_PORTS_PER_ROW + k;
            const uint8_t b = port < IO_PORT_COUNT ? io_port_image[port] : 0;
            for (int bit = 0; bit < 8; ++bit) {
                row[at++] = ((b >> bit) & 1) != 0 ? '1' : '0';
            }
            row[at++] = ' ';
        }
        // The bit rows share rows 4 and 5 with the last labels, which start further right.
        for (int c = 0; c < at && c < STATUS_LABEL_COLUMN - 1; ++c) {
            s.screen[4 + r][c] = row[c];
        }
    }
    std::memset(s.screen[9], '=', SERIAL_SCREEN_COLUMNS);
}

// A recall slot as shown: "." and its digit (the keys that replay it), then a space and its text
// up to its carriage return when it holds one; a byte that is not printable (a slot restored from
// a damaged store) shows as "?". Returns the length.
int recall_entry(int slot, char* out) {
    const uint8_t* p = RECALLBUF + slot * HANDSET_RECALL_LENGTH;
    int n = 0;
    out[n++] = '.';
    out[n++] = static_cast<char>('0' + slot);
    for (int i = 0; i < HANDSET_RECALL_LENGTH && p[i] != '\r' && p[i] != '\0'; ++i) {
        if (i == 0) {
            out[n++] = ' ';
        }
        out[n++] = p[i] >= ' ' && p[i] <= '~' ? static_cast<char>(p[i]) : '?';
    }
    out[n] = '\0';
    return n;
}

// The recall list on a line terminal: a line per slot.
void recall_list_send() {
    send_text("\r\n");
    for (int slot = 0; slot < HANDSET_RECALL_SLOTS; ++slot) {
        char entry[RECALL_ENTRY_SIZE];
        send(entry, recall_entry(slot, entry));
        send_text("\r\n");
    }
}

// The recall list on the full screen, in the rows of the status block: slots 0-4 in the left half,
// 5-9 in the right, above the separator.
void recall_block() {
    serial_terminal_T& s = st();
    for (int r = 0; r < SERIAL_LOG_FIRST_ROW; ++r) {
        std::memset(s.screen[r], ' ', SERIAL_SCREEN_COLUMNS);
    }
    for (int slot = 0; slot < HANDSET_RECALL_SLOTS; ++slot) {
        char entry[RECALL_ENTRY_SIZE];
        recall_entry(slot, entry);
        put(slot % RECALL_ROWS, slot < RECALL_ROWS ? 0 : SERIAL_SCREEN_COLUMNS / 2, entry);
    }
    std::memset(s.screen[SERIAL_LOG_FIRST_ROW - 1], '=', SERIAL_SCREEN_COLUMNS);
}

void scroll_log(const char* line, int n) {
    serial_terminal_T& s = st();
    for (int r = SERIAL_LOG_FIRST_ROW; r < SERIAL_LOG_LAST_ROW; ++r) {
        std::memcpy(s.screen[r], s.screen[r + 1], SERIAL_SCREEN_COLUMNS);
    }
    std::memset(s.screen[SERIAL_LOG_LAST_ROW], ' ', SERIAL_SCREEN_COLUMNS);
    std::memcpy(s.screen[SERIAL_LOG_LAST_ROW], line,
                static_cast<size_t>(n < SERIAL_SCREEN_COLUMNS ? n : SERIAL_SCREEN_COLUMNS));
}

// The session's output on the full screen: a line feed moves the command row into the scrolling
// log, a carriage return returns to its first column.
void screen_output(const char* text, int n) {
    serial_terminal_T& s = st();
    char* const row = s.screen[SERIAL_COMMAND_ROW];
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n') {
            int used = SERIAL_SCREEN_COLUMNS;
            while (used > 0 && row[used - 1] == ' ') {
                --used;
            }
            if (used > 0) {
                scroll_log(row, used);
            }
            std::memset(row, ' ', SERIAL_SCREEN_COLUMNS);
            s.cursor_column = 0;
        } else if (c == '\r') {
            s.cursor_column = 0;
        } else if (s.cursor_column < SERIAL_SCREEN_COLUMNS - 1) {
            // The command row's last column stays unwritten, so the terminal does not scroll.
            row[s.cursor_column++] = c;
        }
    }
}

// Sends the rows that changed, by segments: a segment starts at a changed character and ends after
// ten unchanged ones; each is placed with the cursor sequence (rows and columns from 1).
void screen_send() {
    serial_terminal_T& s = st();
    char out[SERIAL_SCREEN_COLUMNS + 16];
    if (s.screen_cleared == 0) {
        send_text("\x1b[2J");
        s.screen_cleared = 1;
        std::memset(s.sent, ' ', sizeof s.sent);
    }
    bool any = false;
    for (int r = 0; r < SERIAL_SCREEN_ROWS; ++r) {
        const int width = r == SERIAL_COMMAND_ROW ? SERIAL_SCREEN_COLUMNS - 1 : SERIAL_SCREEN_COLUMNS;
        int c = 0;
        while (c < width) {
            if (s.screen[r][c] == s.sent[r][c]) {
                ++c;
                continue;
            }
            // Character c changed, so the segment holds at least it.
            size_t length = 1;
            int unchanged = 0;
            for (int k = c + 1; k < width && unchanged < UNCHANGED_RUN; ++k) {
                if (s.screen[r][k] != s.sent[r][k]) {
                    length = static_cast<size_t>(k - c) + 1;
                    unchanged = 0;
                } else {
                    ++unchanged;
                }
            }
            int n = std::snprintf(out, sizeof out, "\x1b[%d;%dH", r + 1, c + 1);
            std::memcpy(out + n, s.screen[r] + c, length);
            n += static_cast<int>(length);
            send(out, n);
            any = true;
            std::memcpy(s.sent[r] + c, s.screen[r] + c, length);
            c += static_cast<int>(length);
        }
    }
    if (!any) {
        return;
    }
    char cursor[16];
    const int n =
        std::snprintf(cursor, sizeof cursor, "\x1b[%d;%dH", SERIAL_COMMAND_ROW + 1, s.cursor_column + 1);
    send(cursor, n);
}

}  // namespace

void serial_terminal_server_set(bool connected) {
    serial_terminal_T& s = st();
    if ((s.server_connected != 0) == connected) {
        return;
    }
    if (connected) {
        s = serial_terminal_T{};
        s.server_connected = 1;
        s.data_code = DATA_EIGHT_BITS;
        set_rate();
        log_info(CtlrHandset, "Local RS232 handset server connected");
    } else {
        s.server_connected = 0;
        handset_port.serial_active = 0;
        log_info(CtlrHandset, "Local RS232 handset server disconnected");
    }
}

bool serial_terminal_server_connected() {
    return st().server_connected != 0;
}

void serial_terminal_tick() {
    serial_terminal_T& s = st();
    if (s.server_connected == 0) {
        return;
    }
    const int n = esp_handset_chars_read(s.receive, SERIAL_RECEIVE_SIZE);
    const int count = n < 0 ? 0 : (n > SERIAL_RECEIVE_SIZE ? SERIAL_RECEIVE_SIZE : n);
    if (count > 0) {
        log_info(CtlrHandset, "%d handset chars read", count);
        handset_port.inactivity = 0;
    }
    bool fed = false;  // the batch that finds the rate is not typed into the session
    if (s.settled == 0) {
        if (count > 0) {
            auto_baud(s.receive, count);
        }
        if (s.settled == 0) {
            return;
        }
        fed = true;
    }
    if (count > 0 && !fed) {
        for (int i = 0; i < count; ++i) {
            if (s.receive[i] == 0 || s.receive[i] > 127) {
                s.receive[i] = '?';
            }
        }
        const int kept = terminal_interface.receive_filter(s.receive, count);
        if (handset_port.serial_active == 0) {
            session_start();  // typing again after the session ended starts a new one
        }
        int from = 0;
        if (kept > 0 && s.receive[0] == '$') {
            s.full_screen = static_cast<uint8_t>(s.full_screen == 0 ? 1 : 0);
            log_info(CtlrHandset, "Full screen mode set to %d", s.full_screen);
            screen_reset();
            from = 1;
        } else if (kept > 0 && s.receive[0] == '"') {
            if (s.full_screen != 0) {
                s.recall_screen = static_cast<uint8_t>(s.recall_screen == 0 ? 1 : 0);
            } else {
                recall_list_send();
            }
            from = 1;
        }
        for (int i = from; i < kept && i < count; ++i) {
            if (s.receive[i] == SERIAL_EOT) {
                handset_port.serial_active = 0;
                s.input_count = 0;
                return;
            }
            session_byte(s.receive[i]);
        }
    }
    if (handset_port.serial_active == 0) {
        return;
    }
    char out[SERIAL_SEND_SIZE + 1];
    int left = s.input_count;
    const int produced = handset_serial_session_pass(s.input, &left, out, sizeof out);
    s.input_count = static_cast<uint8_t>(left);
    if (s.full_screen != 0) {
        if (s.recall_screen != 0) {
            recall_block();
        } else {
            status_block();
        }
        screen_output(out, produced);
        screen_send();
    } else {
        send(out, produced);
    }
}
