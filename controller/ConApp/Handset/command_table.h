// The handset command table and the run of one command line: lookup of a typed mnemonic, index
// stepping with "+" and "-", the write-access rule by command group, the change code of a write and
// the error report "*" + letter. Also the interpreter's working state, which the sessions load and
// save and both format interpreters read and write.
#pragma once

#include <cstdint>

struct config_item_row;

// Command flags.
constexpr uint16_t HC_PROGRAM_MASK = 0x03FF;
constexpr uint16_t HC_WORD32 = 0x1000;            // the value is a 32-bit word
constexpr uint16_t HC_TIMING = 0x4000;            // a write asks for the timing checksum update
constexpr uint16_t HC_SIGNALS_OFF_ONLY = 0x8000;  // a write is refused while the signals are on

constexpr int HANDSET_COMMAND_COUNT = 424;
constexpr int HANDSET_FORMAT_CODE_SIZE = 714;
constexpr int HANDSET_LINE_SIZE = 96;  // 90 characters and room for the marker and NUL
constexpr int HANDSET_LINE_START = 5;  // positions 0-4 hold the prompt area
constexpr int HANDSET_LINE_MAX = 84;   // 79 typed characters
constexpr int HANDSET_VALUE_SIZE = 97;
constexpr char HANDSET_PROMPT[] = "\r\n>\r\n";

// A row's variable: a configuration item variable (HV_ITEM, written through item access), an ENG
// word, the ENG table, a working variable of another module (HV_WORK), none (the program computes
// the value, HV_NONE) or a working variable that nothing in this system writes (HV_UNBUILT, which
// reads as zeros and refuses writes).
enum hc_variable_kind : uint8_t { HV_NONE, HV_ITEM, HV_ENG, HV_ENG_TABLE, HV_WORK, HV_UNBUILT };
struct hc_variable {
    hc_variable_kind kind;
    const char* name;     // the variable as written in the table
    const void* address;  // the variable's first byte
    uint32_t size;        // bytes of the variable
    uint16_t value;       // byte offset into the variable, or the ENG number
};

enum hc_limit_kind : uint8_t { HL_ZERO, HL_CONST, HL_ITEM, HL_ROW, HL_WORK_RANGE };
struct hc_limit {
    hc_limit_kind kind;
    const void* range;  // range item variable: maximum, minimum bytes
    uint32_t range_size;
    uint32_t a;  // minimum, or the row length
    uint32_t b;  // maximum
};

struct handset_command {
    char mnemonic[4];
    uint16_t flags;
    uint8_t group;  // 1-3 writable at that level, 4 read-only
    hc_variable variable;
    hc_limit limits[4];
    uint8_t change_codes[2];  // while the integral MOVA link is in mode 1, otherwise
};

extern const handset_command handset_command_table[HANDSET_COMMAND_COUNT];
extern const uint8_t handset_format_code[HANDSET_FORMAT_CODE_SIZE];

// The command's variable as resolved when the command was looked up. Configuration items are
// written only through item access (item set), by the items that hold the bytes written; working
// variables through write.
struct hc_resolved {
    const uint8_t* read;  // first byte of the element array
    uint8_t* write;       // nullptr: not directly writable
    uint32_t size;        // bytes readable from read
    uint8_t item;         // 1: a configuration item variable
};

struct hc_index_field {
    uint8_t present;
    uint16_t n;
    uint16_t max;
    uint16_t min;
};

// The interpreter's working state (one set, loaded from the active session's record).
struct handset_working_state {
    char line[HANDSET_LINE_SIZE];
    uint8_t line_length;  // counts the prompt area: 5 is an empty command line
    uint8_t scan_position;
    char display[HANDSET_LINE_SIZE];
    uint8_t display_width;
    uint8_t display_position;
    uint8_t line_count;
    uint8_t previous_reply_length;
    int16_t command;  // row of the current command, -1 none
    uint16_t command_flags;
    hc_resolved variable;
    uint8_t limit_slot;
    uint16_t program_start;
    uint16_t program_counter;
    hc_index_field first;
    hc_index_field second;
    uint32_t row_length;
    uint8_t command_valid;
    uint8_t error;
    uint8_t scan_continues;
    uint8_t display_enabled;
    uint8_t display_produced;
    uint8_t repeat;
    uint8_t recall_into_line;
    uint8_t browse_direction;  // 0 forward, 255 backward
    uint8_t value[HANDSET_VALUE_SIZE];
    char old_value[HANDSET_LINE_SIZE];
    uint8_t output_start;
    uint8_t force_output;
    char last_error;
    uint8_t engbas;  // the session's number base of the ENG display
    uint16_t session_id;
};
extern handset_working_state handset_ws;

// Runs the command line now in the line buffer. source names the origin for the change log
// (nullptr: "RS232"); flags: bit 0 web caller, bit 1 grants level 2, bit 2 level 3, bit 3 no split.
void handset_run_command(const char* source, uint8_t flags);
// Looks up the mnemonic at line positions 5-7 and loads its row.
bool handset_command_lookup();
// "+" or "-" at the scan position steps the current command's index.
bool handset_index_step();
// Reports an error: "*" and the letter after the echoed line up to the fault.
void handset_error(char letter);
// The session's write level (1-3) for the caller flags.
uint8_t handset_session_level(uint8_t flags);
// The write-access rule applied when "=" is met; false (with the error reported) when refused.
bool handset_write_access_check(uint8_t flags);
// Records the change code of the current command after a store.
void handset_change_code_store();
extern uint8_t handset_change_code;  // the last change code (the integral MOVA link's polled byte)

// The values of the commands whose only writer is the command itself (DTO, KPU, LPT, MST, ZZF, RRT,
// TSC): stored by their writes and shown by their reads, cleared with the handset's global state.
struct handset_stores_T {
    uint8_t dto;
    uint8_t kpu[6];
    uint8_t lpt;
    uint8_t mst[4];
    uint8_t zzf[4];  // 32 bits
    uint8_t rrt;
    uint8_t tsc;
};
extern handset_stores_T handset_stores;

// The row of a mnemonic (three characters), -1 when none.
int handset_command_find(const char* mnemonic);
// A limit slot of the current command: range (minimum, maximum), row length, or the bytes of a
// range item (nullptr for a constant). Slots beyond the fourth read as zero.
void hc_limit_range(int slot, uint16_t* min, uint16_t* max);
uint32_t hc_limit_row(int slot);
const uint8_t* hc_limit_bytes(int slot, uint32_t* size);
// The byte, 16-bit or 32-bit element at element index i of the current variable; 0 outside it.
uint8_t hc_value_byte(uint32_t i);
uint32_t hc_value_word(uint32_t i, int width);
// The element index of the current indexes (N + N2 x row length).
uint32_t hc_element_index();
// Stores n bytes at byte offset `at` of the current variable: through item access for a
// configuration item, else directly. Reports the error letter and returns false when refused.
bool hc_store_bytes(uint32_t at, const uint8_t* bytes, uint32_t n);
// As hc_store_bytes for a configuration item variable, storing in the same item-access change also
// also_n bytes into the configuration items that hold the bytes from also_first on.
bool hc_store_bytes_and(uint32_t at, const uint8_t* bytes, uint32_t n, const uint8_t* also_first,
                        const uint8_t* also_bytes, uint32_t also_n);
// One part of an item-access change: n bytes for the configuration item variable bytes from first.
struct hc_store_part {
    const uint8_t* first;
    const uint8_t* bytes;
    uint32_t n;
};
// Stores the parts in one item-access change (as far as one change message holds them), whatever the
// current command's variable, then records the change code and asks for the timing checksum update
// as every handset store does. Reports the error letter and returns false when refused.
bool hc_store_item_parts(const hc_store_part* parts, int count);
// The configuration item row that holds a variable byte (the writable row when the byte has
// read-only views as well); nullptr when no item holds it.
const config_item_row* hc_item_row_at(const uint8_t* byte);
// The variable of a row as its lookup resolves it.
hc_resolved hc_resolve(const handset_command& command);
