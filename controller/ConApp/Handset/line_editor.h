// The handset line editor and sessions: typed characters become command lines (echo, delete,
// upper-casing, history and recall slots, quick-access characters, "=" editing), the live keys act
// on a displayed command, and each 200 ms service pass of a connected terminal loads the session's
// record, serves it and saves it. The exchange buffers are shared with the host's handset window.
#pragma once

#include <cstddef>
#include <cstdint>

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
// The I/O test byte and port of IOP.
extern uint8_t handset_io_test_byte;
extern uint8_t handset_io_test_port;
// Processor identity records shown by the identity commands: five characters, issue, draft.
extern uint8_t handset_identity_records[HANDSET_IDENTITY_COUNT][7];

void HANSET_INIT(int line);
void handset_session_reset(uint16_t session);
void handset_service_session(uint8_t flags, const char* source);
void handset_serve_local();
void handset_line_edit(uint8_t flags, const char* source);
void handset_lamp_test_clear();
// The last error letter, 0 when none is pending.
char handset_last_error();
// Copies the pending output into out (at most size - 1 characters) and marks it read.
int handset_output_take(char* out, int size);
// Escaped text for the handset's log lines: control characters as "?", carriage return and line
// feed as "\r" and "\n" (or dropped), "..." when the text does not fit.
void handset_escape_text(const char* text, char* out, size_t size, bool keep_line_ends);
