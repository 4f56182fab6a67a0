// The handset line editor and sessions: typed characters become command lines (echo, delete,
// upper-casing, history and recall slots, quick-access characters, "=" editing), the live keys act
// on a displayed command, and each 200 ms service pass of a connected terminal loads the session's
// record, serves it and saves it. The exchange buffers are shared with the host's handset window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ConApp/Handset/command_table.h"

constexpr int FN_INIT = 1;
constexpr int HANDSET_INPUT_SIZE = 20;
constexpr int HANDSET_OUTPUT_SIZE = 90;
constexpr int HANDSET_HISTORY_LINES = 5;
constexpr int HANDSET_RECALL_SLOTS = 10;
constexpr int HANDSET_RECALL_LENGTH = 15;
constexpr int HANDSET_IDENTITY_COUNT = 3;

// Typed characters: the host appends at count, the line editor consumes from consumed.
struct handset_input_buffer_T {
    char chars[HANDSET_INPUT_SIZE];
    uint8_t count;
    uint8_t consumed;
};
extern handset_input_buffer_T handset_input_buffer;
// The output text of the last service pass that had something new (NUL-terminated); the host
// takes it and clears the first character.
extern char handset_output_buffer[HANDSET_OUTPUT_SIZE + 1];

// The ten recall slots (power-up data).
extern uint8_t RECALLBUF[HANDSET_RECALL_SLOTS * HANDSET_RECALL_LENGTH];
// Processor identity records shown by the identity commands: five characters, issue, draft.
extern uint8_t handset_identity_records[HANDSET_IDENTITY_COUNT][7];

// A line being replayed as if typed (a recall slot or a history line).
struct replay_T {
    char text[HANDSET_RECALL_LENGTH + 1];
    uint8_t position;
    uint8_t from_history;
};

// The saved interpreter state of a session.
struct handset_session_record {
    handset_working_state ws;
    char history[HANDSET_HISTORY_LINES][HANDSET_RECALL_LENGTH + 1];
    uint8_t history_cursor;
    char last_command[HANDSET_RECALL_LENGTH + 1];
    replay_T replay;
};

// The sessions (working data, cleared at every start; the handset's initialisation marks none
// active): the local session's record, the active session id and the loaded record.
struct handset_sessions_T {
    handset_session_record local;
    uint16_t active;
    handset_session_record* loaded;
    handset_session_record serial;  // session 1, the serial terminal's
};
constexpr uint16_t HANDSET_SERIAL_SESSION = 1;
extern handset_sessions_T handset_sessions;

void HANSET_INIT(int line);
void handset_session_reset(uint16_t session);
void handset_service_session(uint8_t flags, const char* source);
void handset_serve_local();
void handset_line_edit(uint8_t flags, const char* source);
// The serial terminal's session (1): a reset (the next pass sends the prompt), and one service pass
// with the *count characters typed on the serial line (at most an input buffer's worth); returns
// the number of output characters copied into out (at most size - 1, NUL-terminated). The
// characters the pass left for the next one (typed behind a command that ran) are moved to the
// front of input and *count becomes their number. The local session's exchange buffers are left
// as they were.
void handset_serial_session_reset();
int handset_serial_session_pass(char* input, int* count, char* out, int size);
void handset_lamp_test_clear();
// The last error letter, 0 when none is pending. Offered; nothing in this system calls it.
char handset_last_error();
// Copies the pending output into out (at most size - 1 characters) and marks it read.
int handset_output_take(char* out, int size);
// Escaped text for the handset's log lines: control characters as "?", carriage return and line
// feed as "\r" and "\n" (or dropped), "..." when the text does not fit.
void handset_escape_text(const char* text, char* out, size_t size, bool keep_line_ends);
