// The serial terminal service: a handset session (session 1) served over the ESP link's byte
// channel: the handset characters of the link's type-4 frames while it is open (its line connects
// the service), else the terminal operations' read and write slots. After a connection the line
// finds the terminal's rate (auto-baud) and sends the banner; typed bytes pass the receive filter,
// lose their comments and have their cursor escape sequences decoded before they reach the
// session; "$" toggles a full-screen mode that keeps an 80 x 25 screen with a phase status block;
// '"' shows the recall list (the ten recall slots, each with the keys that replay it): at once on
// a line terminal, in place of the status block on the full screen until the next '"'; the
// session ends on end-of-transmission and, through the handset port, after 21 minutes without
// input.
#pragma once

#include <cstdint>

constexpr int SERIAL_RECEIVE_SIZE = 1000;
constexpr int SERIAL_SESSION_INPUT = 19;
constexpr int SERIAL_SEND_SIZE = 90;
constexpr int SERIAL_SCREEN_ROWS = 25;
constexpr int SERIAL_SCREEN_COLUMNS = 80;
constexpr int SERIAL_LOG_FIRST_ROW = 10;  // the output log scrolls in rows 10-23
constexpr int SERIAL_LOG_LAST_ROW = 23;
constexpr int SERIAL_COMMAND_ROW = 24;
constexpr uint8_t SERIAL_EOT = 4;
constexpr char SERIAL_BANNER[] = "\r\nDORVAN\r\n";

// Working data (cleared at every start).
struct serial_terminal_T {
    uint8_t server_connected;
    uint8_t settled;    // the rate is found
    uint8_t rate_step;  // 0 19200, 1 9600, 2 1200 baud
    uint8_t data_code;  // 128 eight bits, 126 seven bits
    uint8_t full_screen;
    uint8_t screen_cleared;  // the full screen was cleared since it was set
    uint8_t recall_screen;   // the recall list in place of the status block
    uint8_t comment;         // inside a ";" comment
    uint8_t escape_length;   // bytes of an escape sequence seen, 0 none
    uint8_t receive[SERIAL_RECEIVE_SIZE];
    char input[SERIAL_SESSION_INPUT];
    uint8_t input_count;
    char sent[SERIAL_SCREEN_ROWS][SERIAL_SCREEN_COLUMNS];    // the screen as the terminal shows it
    char screen[SERIAL_SCREEN_ROWS][SERIAL_SCREEN_COLUMNS];  // the screen as it should be
    uint8_t cursor_column;                                   // of the command row
};
extern serial_terminal_T serial_terminal;

// The line's connection (the ESP link's cable): connecting starts the auto-baud at 19200 baud and
// eight bits; both are logged.
void serial_terminal_server_set(bool connected);
bool serial_terminal_server_connected();
// Each 200 ms from the handset's entry.
void serial_terminal_tick();
