/*
 * Turns one handset line into a table row and a program start, runs the scan program and then, if
 * no error was raised, the display program. The rows and the format code come from the same .def
 * file, included twice with different macros. State passes through the global handset_ws, so a row
 * must be looked up before its limits, values or stores mean anything. Stores take one of two
 * paths: configuration items go through a checked item-access message, working variables are
 * copied directly. Both end with the change code and, for timing commands, the checksum request.
 */
#include "ConApp/Handset/command_table.h"

#include <cstdint>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Config/item_dictionary.h"
#include "ConApp/Handset/display_format.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/scan_format.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/lmu_last_lamp.h"
#include "ConApp/Monitor/lmu_trace.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mova.h"

#define V_NONE()                        \
    hc_variable {                       \
        HV_NONE, nullptr, nullptr, 0, 0 \
    }
// The offset goes into value while size stays that of the whole variable, so hc_resolve can check
// one against the other. V_ITEM(KSTCFG, 2) leaves 6 - 2 = 4 readable bytes.
#define V_ITEM(variable, offset)                                  \
    hc_variable {                                                 \
        HV_ITEM, #variable, &(variable), sizeof(variable), offset \
    }
// Holds just the ENG number; the address is fetched by eng_word_get when the command is resolved.
#define V_ENG(n)                       \
    hc_variable {                      \
        HV_ENG, nullptr, nullptr, 0, n \
    }
#define V_ENGTABLE()                         \
    hc_variable {                            \
        HV_ENG_TABLE, nullptr, nullptr, 0, 0 \
    }
#define V_WORK(variable)                                     \
    hc_variable {                                            \
        HV_WORK, #variable, &(variable), sizeof(variable), 0 \
    }
#define V_UNBUILT()                        \
    hc_variable {                          \
        HV_UNBUILT, nullptr, nullptr, 0, 0 \
    }
#define L_ZERO()                  \
    hc_limit {                    \
        HL_ZERO, nullptr, 0, 0, 0 \
    }
#define L_CONST(min, max)              \
    hc_limit {                         \
        HL_CONST, nullptr, 0, min, max \
    }
// Holds the address of the range, not its values, so hc_limit_range picks up a changed
// configuration at its next call.
#define L_ITEM(variable)                             \
    hc_limit {                                       \
        HL_ITEM, &(variable), sizeof(variable), 0, 0 \
    }
// The row length shares field a with the minimum of L_CONST, so readers must test the kind before
// using it.
#define L_ROW(n)                 \
    hc_limit {                   \
        HL_ROW, nullptr, 0, n, 0 \
    }
#define L_WORKRANGE()                   \
    hc_limit {                          \
        HL_WORK_RANGE, nullptr, 0, 0, 0 \
    }

// The program start and the flags share one word: the start takes the low ten bits (up to 1023,
// enough for 714 code bytes), so a flag must not use them. A mnemonic is three characters, as its
// NUL takes the fourth byte. Surplus rows fail to compile, but missing ones would leave zeroed
// rows at the end.
const handset_command handset_command_table[HANDSET_COMMAND_COUNT] = {
#define HC_ROW(mnemonic, group, start, flags, variable, l0, l1, l2, l3, cc_mova, cc_other)            \
    {#mnemonic,          static_cast<uint16_t>((start) | (flags)), group, variable, {l0, l1, l2, l3}, \
     {cc_mova, cc_other}},
#include "ConApp/Handset/command_table.def"
};

const uint8_t handset_format_code[HANDSET_FORMAT_CODE_SIZE] = {
#define HC_CODE(...) __VA_ARGS__
#include "ConApp/Handset/command_table.def"
};

handset_working_state handset_ws{};
uint8_t handset_change_code = 0;
handset_stores_T handset_stores{};

namespace {

// Reads of a command whose variable nothing in this system writes: a word of zeros.
const uint8_t unbound_word[64] = {};

constexpr int IFC_POLLED_CHANGE_CODE = 5;
constexpr uint8_t IMU_LINK_CHANGE_CODE_STATE = 1;
constexpr uint8_t DBG_NO_RENEWAL_BYTE = 2;
// Length, type, two reserved bytes and the sum; each byte stored may start a record of its own
// (six header bytes) and take two data bytes (a value and a mask).
constexpr uint32_t STORE_MESSAGE_MAX = 2 + 3 + HANDSET_VALUE_SIZE * (6 + 2) + 2;

// Stands in for a variable that cannot be reached: 64 zero bytes to read, and no write pointer, so
// a store within them ends in error W.
hc_resolved unbound() {
    return hc_resolved{unbound_word, nullptr, sizeof unbound_word, 0};
}

const uint8_t* bytes_of(const void* address) {
    return static_cast<const uint8_t*>(address);
}

}  // namespace

// Scans all rows for those whose byte range covers the address. A writable row wins at once;
// otherwise the first match is returned, so a byte with only read-only views still resolves and
// can be displayed. Addresses are compared as integers because the rows point into unrelated
// objects.
const config_item_row* hc_item_row_at(const uint8_t* byte) {
    const config_item_row* first = nullptr;
    const auto at = reinterpret_cast<uintptr_t>(byte);
    for (int i = 0; i < config_item_row_count; ++i) {
        const config_item_row& row = config_item_rows[i];
        const auto start = reinterpret_cast<uintptr_t>(row.readable);
        if (at < start || at - start >= row.size) {
            continue;
        }
        // The writable row of bytes that also have read-only views.
        if (row.variable != nullptr && (row.flags & ITEM_READ_ONLY) == 0) {
            return &row;
        }
        if (first == nullptr) {
            first = &row;
        }
    }
    return first;
}

hc_resolved hc_resolve(const handset_command& c) {
    const hc_variable& v = c.variable;
    switch (v.kind) {
        case HV_ITEM: {
            // An offset beyond the variable, or a byte that no item holds, reads as zeros instead
            // of running into neighbouring memory.
            if (v.value >= v.size || hc_item_row_at(bytes_of(v.address) + v.value) == nullptr) {
                return unbound();
            }
            // The write pointer stays null and item is 1, which sends stores through item access
            // and its range checks. The size is what remains after the offset.
            return hc_resolved{bytes_of(v.address) + v.value, nullptr, v.size - v.value, 1};
        }
        case HV_ENG: {
            const eng_word w = eng_word_get(v.value);
            return hc_resolved{w.address, w.writable, w.size, 0};
        }
        case HV_WORK: {
            // Working variables are the table's own, so they are writable.
            auto* p = const_cast<uint8_t*>(bytes_of(v.address));
            return hc_resolved{p, p, v.size, 0};
        }
        default:
            return unbound();
    }
}

namespace {

const handset_command* current() {
    const int16_t i = handset_ws.command;
    return i >= 0 && i < HANDSET_COMMAND_COUNT ? &handset_command_table[i] : nullptr;
}

// The bytes of the element array now addressed (the ENG command's array is the word N2).
hc_resolved element_array() {
    // The ENG table has no fixed variable, and hc_resolve gives it the unbound word. Its array is
    // therefore fetched on each read, so that it follows N2 as the index steps.
    const handset_command* c = current();
    if (c != nullptr && c->variable.kind == HV_ENG_TABLE) {
        const eng_word w = eng_word_get(handset_ws.second.n);
        return hc_resolved{w.address, nullptr, w.size, 0};
    }
    return handset_ws.variable;
}

uint8_t store_result_letter(uint8_t result) {
    switch (result) {
        case UDI_OUT_OF_RANGE:
            return 'R';
        case UDI_NO_ACCESS:
            return 'A';
        case UDI_BUSY:
            return 'C';
        default:
            return 'W';
    }
}

// One item-access change of the parts: one record for each item that holds part of them, all
// range-checked before any is loaded. An item whose records carry a value and a mask per byte gets
// the mask 0xFF (the whole byte is set).
bool store_through_items(const hc_store_part* parts, int part_count) {
    // Bytes 0-1 hold the length, byte 2 the type, bytes 3-4 are reserved and records start at 5.
    // The length leaves out its own two bytes and the sum: one record with two plain data bytes
    // gives 3 + 6 + 2 = 11.
    uint8_t message[STORE_MESSAGE_MAX]{};
    uint32_t length = 3;  // the type and the two reserved bytes
    for (int p = 0; p < part_count; ++p) {
        const uint8_t* const first = parts[p].first;
        const uint8_t* const bytes = parts[p].bytes;
        const uint32_t n = parts[p].n;
        uint32_t done = 0;
        while (done < n) {
            // The row is looked up again for each record, because a part may run across several
            // items. Four bytes starting at offset 6 of an 8-byte item give a record of two bytes,
            // then a second record for whichever item holds the next byte.
            const config_item_row* row = hc_item_row_at(first + done);
            if (row == nullptr) {
                handset_error('W');
                return false;
            }
            const auto offset = static_cast<uint32_t>(first + done - row->readable);
            const uint32_t left = row->size - offset;
            const uint32_t count = n - done < left ? n - done : left;
            const bool value_mask = (row->flags & ITEM_VALUE_MASK) != 0;
            const uint32_t data_length = value_mask ? 2 * count : count;
            // Counts the length field, the record header and the sum as well as the data. Refusing
            // here changes nothing, since the message has not been submitted yet.
            if (2 + length + 6 + data_length + 2 > STORE_MESSAGE_MAX) {
                handset_error('W');  // more than one change message holds
                return false;
            }
            uint8_t* record = message + 2 + length;
            record[0] = static_cast<uint8_t>(row->number);
            record[1] = static_cast<uint8_t>(row->number >> 8);
            record[2] = static_cast<uint8_t>(offset);
            record[3] = static_cast<uint8_t>(offset >> 8);
            record[4] = static_cast<uint8_t>(data_length);
            record[5] = static_cast<uint8_t>(data_length >> 8);
            for (uint32_t k = 0; k < count; ++k) {
                if (value_mask) {
                    record[6 + 2 * k] = bytes[done + k];
                    record[7 + 2 * k] = 0xFF;
                } else {
                    record[6 + k] = bytes[done + k];
                }
            }
            length += 6 + data_length;
            done += count;
        }
    }
    // The length is known only after the last record, and the sum is taken after that, once header
    // and records are complete.
    message[0] = static_cast<uint8_t>(length);
    message[1] = static_cast<uint8_t>(length >> 8);
    message[2] = UDI_LOAD;
    updl_msg_checksum(message, 1);
    udi_request r;
    udi_request_init(&r);
    r.access = ACCESS_HANDSET;
    r.interlock = INTERLOCK_HANDSET;
    terminal_interface.change_notify(1);
    updl_process_request(&r, message);
    // Ends the change notice before the result is examined, so a refused request closes it too.
    terminal_interface.change_notify(0);
    if (r.result != UDI_OK) {
        handset_error(static_cast<char>(store_result_letter(r.result)));
        return false;
    }
    return true;
}

}  // namespace

// Compares exactly three characters, case included, and returns the first matching row.
int handset_command_find(const char* mnemonic) {
    for (int i = 0; i < HANDSET_COMMAND_COUNT; ++i) {
        if (std::strncmp(handset_command_table[i].mnemonic, mnemonic, 3) == 0) {
            return i;
        }
    }
    return -1;
}

const uint8_t* hc_limit_bytes(int slot, uint32_t* size) {
    const handset_command* c = current();
    *size = 0;
    if (c == nullptr || slot < 0 || slot >= 4 || c->limits[slot].kind != HL_ITEM) {
        return nullptr;
    }
    *size = c->limits[slot].range_size;
    return bytes_of(c->limits[slot].range);
}

// Both bounds are zeroed first, so a missing command, a bad slot or a kind without a range gives 0
// to 0.
void hc_limit_range(int slot, uint16_t* min, uint16_t* max) {
    *min = 0;
    *max = 0;
    const handset_command* c = current();
    if (c == nullptr || slot < 0 || slot >= 4) {
        return;
    }
    const hc_limit& l = c->limits[slot];
    if (l.kind == HL_CONST) {
        *min = static_cast<uint16_t>(l.a);
        *max = static_cast<uint16_t>(l.b);
    } else if (l.kind == HL_ITEM) {
        uint32_t size = 0;
        const uint8_t* p = hc_limit_bytes(slot, &size);
        // The item stores its maximum first: bytes {7, 1} mean a range of 1 to 7.
        if (p != nullptr && size >= 2) {
            *max = p[0];
            *min = p[1];
        }
    }
}

uint32_t hc_limit_row(int slot) {
    const handset_command* c = current();
    if (c == nullptr || slot < 0 || slot >= 4 || c->limits[slot].kind != HL_ROW) {
        return 0;
    }
    return c->limits[slot].a;
}

// With N = 3, N2 = 2 and a row length of 8 the index is 3 + 2 x 8 = 19. While the row length is 0,
// N2 has no effect.
uint32_t hc_element_index() {
    return handset_ws.first.n + handset_ws.second.n * handset_ws.row_length;
}

uint8_t hc_value_byte(uint32_t i) {
    const hc_resolved v = element_array();
    return i < v.size ? v.read[i] : 0;
}

// The index counts elements, not bytes, and elements are little-endian: bytes 0x34, 0x12 with
// width 2 give 0x1234. The offset is computed in 64 bits so that a large index cannot wrap past
// the size check. An element only partly inside the array reads as 0.
uint32_t hc_value_word(uint32_t i, int width) {
    const hc_resolved v = element_array();
    const uint64_t at = static_cast<uint64_t>(i) * static_cast<uint64_t>(width);
    if (at + static_cast<uint64_t>(width) > v.size) {
        return 0;
    }
    uint32_t value = 0;
    for (int k = width - 1; k >= 0; --k) {
        value = (value << 8) | v.read[at + static_cast<uint64_t>(k)];
    }
    return value;
}

bool hc_store_bytes(uint32_t at, const uint8_t* bytes, uint32_t n) {
    return hc_store_bytes_and(at, bytes, n, nullptr, nullptr, 0);
}

bool hc_store_bytes_and(uint32_t at, const uint8_t* bytes, uint32_t n, const uint8_t* also_first,
                        const uint8_t* also_bytes, uint32_t also_n) {
    // Uses the variable resolved at lookup, not element_array, so a store under the ENG table
    // command meets the unbound word and is refused.
    const hc_resolved& v = handset_ws.variable;
    // The two parts together may not exceed HANDSET_VALUE_SIZE, and a second part needs an item
    // variable, because a direct copy could not store both in one change.
    if (n == 0 || n + also_n > HANDSET_VALUE_SIZE || (also_n != 0 && v.item == 0)) {
        handset_error('W');
        return false;
    }
    if (static_cast<uint64_t>(at) + n > v.size) {
        handset_error('R');
        return false;
    }
    if (v.item != 0) {
        // Returns straight from here because hc_store_item_parts records the change code and
        // requests the checksum itself. The position at counts from v.read, which already includes
        // the row's offset.
        const hc_store_part parts[2] = {{v.read + at, bytes, n}, {also_first, also_bytes, also_n}};
        return hc_store_item_parts(parts, also_n != 0 ? 2 : 1);
    }
    if (v.write != nullptr) {
        terminal_interface.change_notify(1);
        std::memcpy(v.write + at, bytes, n);
        terminal_interface.change_notify(0);
    } else {
        handset_error('W');
        return false;
    }
    // Reached only after a successful copy, so a refused store leaves the change code as it was.
    handset_change_code_store();
    if ((handset_ws.command_flags & HC_TIMING) != 0) {
        timing_checksum_update_request();
    }
    return true;
}

bool hc_store_item_parts(const hc_store_part* parts, int count) {
    uint32_t total = 0;
    // A part of zero bytes is accepted as long as another has data; it simply adds no record.
    for (int p = 0; p < count; ++p) {
        total += parts[p].n;
    }
    if (count <= 0 || total == 0) {
        handset_error('W');
        return false;
    }
    if (!store_through_items(parts, count)) {
        return false;
    }
    handset_change_code_store();
    if ((handset_ws.command_flags & HC_TIMING) != 0) {
        timing_checksum_update_request();
    }
    return true;
}

// Writes the marker where scanning stopped and drops the command. For "KPU" and a carriage return
// at positions 5-8, with scan_position 9, the marker replaces the return: '*' at 8, the letter at
// 9, then CR, LF and NUL up to 12, and scan_position becomes 13.
void handset_error(char letter) {
    handset_working_state& w = handset_ws;
    int i = w.scan_position;
    // If the character just read was the carriage return, the line ended too early, so the letter
    // becomes P whatever the caller passed, except V.
    if (i > HANDSET_LINE_START && w.line[i - 1] == '\r') {
        i -= 1;
        if (letter != 'V') {
            letter = 'P';
        }
    }
    w.error = 1;
    w.line_length = HANDSET_LINE_START;
    // From now on "+" and "-" answer V until another mnemonic is looked up.
    w.command_valid = 0;
    w.recall_into_line = 0;
    // The marker always fits within the display width.
    while (i - 3 >= w.display_width && i > HANDSET_LINE_START + 1) {
        std::memmove(w.line + HANDSET_LINE_START, w.line + HANDSET_LINE_START + 1,
                     static_cast<size_t>(i - 2 - HANDSET_LINE_START));
        i -= 1;
    }
    // Leaves room for the five bytes written below: at most 96 - 5 = 91, which puts the NUL in the
    // last byte, 95.
    if (i > HANDSET_LINE_SIZE - 5) {
        i = HANDSET_LINE_SIZE - 5;
    }
    w.line[i] = '*';
    w.line[i + 1] = letter;
    w.line[i + 2] = '\r';
    w.line[i + 3] = '\n';
    w.line[i + 4] = '\0';
    w.repeat = 0;
    w.scan_position = static_cast<uint8_t>(i + 5);
    w.output_start = 3;
    w.last_error = letter;
}

bool handset_command_lookup() {
    handset_working_state& w = handset_ws;
    char mnemonic[4]{};
    for (int k = 0; k < 3; ++k) {
        const char c = w.line[HANDSET_LINE_START + k];
        // Advanced with each character, so that handset_error places its marker right after the
        // one that failed.
        w.scan_position = static_cast<uint8_t>(HANDSET_LINE_START + k + 1);
        if (c == '\r' || c == '\0') {
            handset_error('P');
            return false;
        }
        mnemonic[k] = c;
    }
    const int row = handset_command_find(mnemonic);
    if (row < 0) {
        handset_error('M');
        return false;
    }
    const handset_command& c = handset_command_table[row];
    // Loads the row, its flags and its variable together, since the store and read helpers rely on
    // all three belonging to the same command.
    w.command = static_cast<int16_t>(row);
    w.command_flags = c.flags;
    w.variable = hc_resolve(c);
    return true;
}

// Moves the first index by one and carries into the second. With N from 0 to 7 and N2 up to 5, "+"
// at N = 7, N2 = 2 gives N = 0, N2 = 3; at N = 7, N2 = 5 nothing moves. Hitting an end is not an
// error: it returns true and the same element is shown again.
bool handset_index_step() {
    handset_working_state& w = handset_ws;
    const char sign = w.line[w.scan_position];
    w.scan_position = static_cast<uint8_t>(w.scan_position + 1);
    if (w.command_valid == 0 || current() == nullptr) {
        handset_error('V');
        return false;
    }
    if (w.first.present == 0) {
        handset_error('F');
        return false;
    }
    hc_index_field& f = w.first;
    hc_index_field& s = w.second;
    if (sign == '+') {
        w.browse_direction = 0;
        // Computed in 32 bits, so 65535 + 1 is seen as 65536 and is not stored as 0.
        const uint32_t n = f.n + 1u;
        if (n <= f.max && n <= 0xFFFF) {
            f.n = static_cast<uint16_t>(n);
            return true;
        }
        if (s.present != 0) {
            if (s.n + 1u <= s.max) {
                s.n = static_cast<uint16_t>(s.n + 1);
                f.n = f.min;
            } else {
                f.n = f.max;
            }
        }
        return true;
    }
    w.browse_direction = 255;
    // Zero is tested first because 0 - 1u wraps to a huge value that would pass the comparison
    // with the minimum.
    if (f.n > 0 && f.n - 1u >= f.min) {
        f.n = static_cast<uint16_t>(f.n - 1);
        return true;
    }
    if (s.present != 0) {
        if (s.n > 0 && s.n - 1u >= s.min) {
            s.n = static_cast<uint16_t>(s.n - 1);
            f.n = f.max;
        } else {
            f.n = f.min;
        }
    }
    return true;
}

// Starts from the access the session holds, then lets the caller flags raise it. Flags 0x06 give
// level 3 and 0x02 gives at least 2, while 0x04 without 0x02 has no effect.
uint8_t handset_session_level(uint8_t flags) {
    uint8_t level = 1;
    if (handset_write_access_held(handset_ws.session_id)) {
        level = handset_level3_held() ? 3 : 2;
    }
    if ((flags & 0x02) != 0) {
        level = (flags & 0x04) != 0 ? 3 : (level > 2 ? level : 2);
    }
    return level;
}

bool handset_write_access_check(uint8_t flags) {
    const handset_command* c = current();
    if (c == nullptr) {
        handset_error('V');
        return false;
    }
    // Tested before the level, so a read-only command answers W, not A, whatever access is held.
    if (c->group >= 4) {
        handset_error('W');
        return false;
    }
    const uint8_t level = handset_session_level(flags);
    if (c->group > level) {
        handset_error('A');
        return false;
    }
    if ((c->flags & HC_SIGNALS_OFF_ONLY) != 0 && (MANCND[2] & MANCND_SIGNALS_ON) != 0) {
        handset_error('L');
        return false;
    }
    // An accepted write to a group 2 or 3 command starts the held levels again. Group 1 writes do
    // not, nor do callers whose level comes from the flags, as they hold no session access of
    // their own to extend.
    if (c->group >= 2 && level >= 2 && DBG[DBG_NO_RENEWAL_BYTE] == 0 && (flags & 0x02) == 0) {
        handset_level2_start();
        if (handset_level3_held()) {
            handset_level3_start();
        }
    }
    return true;
}

void handset_change_code_store() {
    const handset_command* c = current();
    if (c == nullptr) {
        return;
    }
    // The first code is the integral MOVA unit's, taken while its link is in state 1.
    uint8_t code = c->change_codes[imu_link_state() == IMU_LINK_CHANGE_CODE_STATE ? 0 : 1];
    // With bit 7 set, the low seven bits are a base to which the index is added, capped at 7: 0x90
    // with index 3 gives 0x13, and with index 12 gives 0x17. The second index is preferred when
    // present.
    if ((code & 0x80) != 0) {
        const uint32_t index = handset_ws.second.present != 0 ? handset_ws.second.n : handset_ws.first.n;
        const uint32_t step = index < 7 ? index : 7;
        code = static_cast<uint8_t>((code & 0x7F) + step);
    }
    // A zero code means nothing to report and leaves the previous code standing.
    if (code != 0) {
        handset_change_code = code;
        // The integral MOVA link polls the change code from its polled-information item.
        IFC_Polled_Info[IFC_POLLED_CHANGE_CODE] = code;
    }
}

void handset_run_command(const char* source, uint8_t flags) {
    handset_working_state& w = handset_ws;
    w.error = 0;
    w.scan_position = HANDSET_LINE_START;
    w.display_position = 3;
    w.display_enabled = 1;
    w.scan_continues = 1;
    const char first = w.line[HANDSET_LINE_START];
    // Goes back to the start of the last program without scanning, keeping the row, variable and
    // indexes of the earlier lookup.
    if (first == '\r' || first == '=' || w.repeat != 0) {
        w.program_counter = w.program_start;
        w.scan_position = HANDSET_LINE_START + 1;
        w.scan_continues = 0;
    } else if (first == '+' || first == '-') {
        if (!handset_index_step()) {
            return;
        }
        w.program_counter = w.program_start;
        w.scan_continues = 0;
    } else {
        if (!handset_command_lookup()) {
            return;
        }
        // Set only after a successful lookup. The indexes and row length are cleared here so that
        // nothing carries over from the previous command.
        w.program_start = w.command_flags & HC_PROGRAM_MASK;
        w.program_counter = w.program_start;
        w.limit_slot = 0;
        w.command_valid = 1;
        w.first = hc_index_field{};
        w.second = hc_index_field{};
        w.row_length = 0;
    }
    // Limits the scan to as many steps as there are code bytes, so a program that never clears
    // scan_continues cannot hang the handset.
    int guard = HANDSET_FORMAT_CODE_SIZE;
    while (w.scan_continues != 0 && w.error == 0 && guard-- > 0) {
        SCNFOR(source, flags);
    }
    // Skipped after an error, so the display program does not run on top of the marker left by
    // handset_error.
    if (w.display_enabled != 0 && w.error == 0) {
        DISFOR(flags);
    }
}
