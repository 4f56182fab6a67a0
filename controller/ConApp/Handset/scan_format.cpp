/*
 * Scans a typed command line under a small format program: a call of SCNFOR reads one opcode from
 * handset_format_code and consumes the piece of the line it stands for. Index fields come first
 * and fill the first and second index of the shared working state; the separator then either
 * restarts the program for display or checks write access, and after "=" a value opcode parses,
 * checks and stores before the end opcode logs the change. The scan position, program counter and
 * limit slot live in that state, so opcodes must run in program order. Failures are reported as
 * one letter through handset_error, and the helpers mostly return false just to stop their caller.
 */
#include "ConApp/Handset/scan_format.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/display_format.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Links/updl_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/speed_assessment.h"

uint8_t terminal_settings[2];

namespace {

// The highest value that is still an intergreen time. 199 itself can be stored, while 200 and
// above mark a pair without an intergreen: opcode 18 answers N for such an entry and
// starting_time_fits passes over it.
constexpr uint8_t NO_INTERGREEN_FROM = 199;

handset_working_state& w() {
    return handset_ws;
}

// Looks at the next character without consuming it. A position beyond the buffer reads as NUL,
// which at_end treats like a carriage return, so a scan there sees the end of the line.
char peek() {
    const uint8_t p = w().scan_position;
    return p < HANDSET_LINE_SIZE ? w().line[p] : '\0';
}

// Consumes one character, the line end included. The position stops at the last cell of the
// buffer, so further calls there return that same cell. Scanners often call this just before
// handset_error, which leaves the scan position behind the character at fault.
char take() {
    const char c = peek();
    if (w().scan_position < HANDSET_LINE_SIZE - 1) {
        w().scan_position = static_cast<uint8_t>(w().scan_position + 1);
    }
    return c;
}

bool at_end(char c) {
    return c == '\r' || c == '\0';
}

void skip_blanks() {
    while (peek() == ' ') {
        take();
    }
}

// "=" appears later on the line.
bool write_follows() {
    // Searches ahead and leaves the scan position alone, so an index field can tell a write from a
    // display before the separator opcode has reached the "=". That lets a phase or stream be
    // refused for writing while it can still be displayed.
    for (int p = w().scan_position; p < HANDSET_LINE_SIZE && !at_end(w().line[p]); ++p) {
        if (w().line[p] == '=') {
            return true;
        }
    }
    return false;
}

// Both limits are included. The error letter is raised here, so callers only have to return; a
// range whose maximum is below its minimum refuses every value.
bool range_check(uint32_t value, uint16_t min, uint16_t max) {
    if (value < min || value > max) {
        handset_error('R');
        return false;
    }
    return true;
}

// Reads the current limit slot without moving on. It serves the value after "=", whose limits
// stand in the slot that the index fields before it left as the current one.
void slot_range(uint16_t* min, uint16_t* max) {
    hc_limit_range(w().limit_slot, min, max);
}

// Returns the current limit slot and moves to the next. An index field must consume exactly the
// slots laid out for it, because a slot too many or too few would give the fields after it, and
// the value, the wrong limits.
uint8_t consume_slot() {
    const uint8_t slot = w().limit_slot;
    w().limit_slot = static_cast<uint8_t>(slot + 1);
    return slot;
}

// Reads an index against the next limit slot. With limits 0 to 7, "3" gives 3, "9" raises R, and
// an omitted index becomes the minimum 0 unless it is required, when P is raised. The terminator
// stays unread for the next opcode.
bool index_field(hc_index_field& f, bool required) {
    uint16_t min = 0;
    uint16_t max = 0;
    hc_limit_range(consume_slot(), &min, &max);
    f.min = min;
    f.max = max;
    f.present = 1;
    skip_blanks();
    if (at_end(peek())) {
        if (required) {
            take();
            handset_error('P');
            return false;
        }
        // A maximum below the minimum means that no index exists, so even the omitted index is
        // refused here instead of falling back to the minimum.
        if (max < min) {
            handset_error('R');
            return false;
        }
        f.n = min;
        return true;
    }
    uint32_t v = 0;
    if (!handset_scan_decimal('=', ' ', '!', &v) || !range_check(v, min, max)) {
        return false;
    }
    f.n = static_cast<uint16_t>(v);
    return true;
}

// Works like index_field, but on limits the caller has already put into the field. No limit slot
// is consumed here, so the caller can first combine a 16-bit range from several bytes or choose
// which of the two indexes is filled.
bool index_field16(hc_index_field& f) {
    f.present = 1;
    skip_blanks();
    if (at_end(peek())) {
        if (f.max < f.min) {
            handset_error('R');
            return false;
        }
        f.n = f.min;
        return true;
    }
    uint32_t v = 0;
    if (!handset_scan_decimal('=', ' ', '\r', &v) || !range_check(v, f.min, f.max)) {
        return false;
    }
    f.n = static_cast<uint16_t>(v);
    return true;
}

// A phase letter: "A"-"Z" phases 0-25, a letter and "2" phases 26-31. check 1: X for a phase of a
// configured stream when "=" follows; check 2: X for a phase of an unconfigured stream.
bool phase_field(hc_index_field& f, int check) {
    // The caller sets the field's minimum and maximum first. An omitted letter selects the minimum
    // and skips the stream check, as no "=" can follow at the end of the line.
    f.present = 1;
    skip_blanks();
    if (at_end(peek())) {
        f.n = f.min;
        return true;
    }
    const char c = take();
    if (c < 'A' || c > 'Z') {
        handset_error('S');
        return false;
    }
    uint32_t phase = static_cast<uint32_t>(c - 'A');
    if (peek() == '2') {
        take();
        // The letter's code less 39 places the second alphabet behind the first: "A2" is 65 - 39 =
        // 26 and "F2" is 70 - 39 = 31. "G2" would be 32, which the range check below has to catch.
        phase = static_cast<uint32_t>(c) - 39u;
    }
    if (!range_check(phase, f.min, f.max)) {
        return false;
    }
    if (peek() == '!') {
        take();
    }
    f.n = static_cast<uint16_t>(phase);
    // The stream is looked up only when a write follows, so displays are not restricted. A phase
    // or stream number beyond its table counts as unconfigured, which keeps both array reads
    // inside their bounds.
    if (check != 0 && write_follows()) {
        const uint32_t stream = phase < CFG_MAX_PHASES ? STREAM_FOR_FAZ[phase] : CFG_MAX_STREAMS;
        const bool configured = stream < CFG_MAX_STREAMS && STRTYP[stream] != 0;
        if ((check == 1 && configured) || (check == 2 && !configured)) {
            handset_error('X');
            return false;
        }
    }
    return true;
}

// Returns true when the access may go on. Only a write to a stream of type 0 raises X; the callers
// in SCNFOR ignore the result, because the error letter is what reports the refusal.
bool stream_unconfigured_write(uint32_t stream) {
    if (write_follows() && stream < CFG_MAX_STREAMS && STRTYP[stream] == 0) {
        handset_error('X');
        return false;
    }
    return true;
}

// The second index takes two limit slots, its range and then the row length. This must therefore
// run straight after the slot of the range has been consumed.
void second_field_row() {
    w().row_length = hc_limit_row(consume_slot());
}

// The element index counts elements, whereas item access wants bytes: element 3 lies at offset 12
// in an item of 32-bit words and at offset 3 in a byte item.
uint32_t element_offset() {
    const uint32_t i = hc_element_index();
    return (w().command_flags & HC_WORD32) != 0 ? i * 4 : i;
}

// Stores a value at the indexed element in the width of the item. For 32-bit items all four bytes
// are written, low byte first, so a small value also clears the upper bytes. The result is that of
// item access, and callers use it to start follow-up work only after a successful store.
bool store_byte(uint32_t value) {
    if ((w().command_flags & HC_WORD32) != 0) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return hc_store_bytes(element_offset(), bytes, 4);
    }
    const uint8_t b = static_cast<uint8_t>(value);
    return hc_store_bytes(element_offset(), &b, 1);
}

// Writes a 16-bit element, low byte first, at twice the element index. The callers' limits keep
// the value within 16 bits: at most 59999 with one decimal, 29999 with two, and 65535 for a plain
// number.
bool store_word(uint32_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return hc_store_bytes(hc_element_index() * 2, bytes, 2);
}

// Seconds up to 31 with an optional "." and tenths digit, packed as seconds x 8 + ticks.
bool scan_timer(uint32_t* packed) {
    // A tick covers two tenths and a started tick counts in full, so ".1" and ".2" both give 1 and
    // ".7" and ".8" give 4. ".9" carries into the next second as 8: "12.9" becomes 12 x 8 + 8 =
    // 104, the same as "13".
    static constexpr uint8_t ticks[10] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 8};
    uint32_t seconds = 0;
    if (!handset_scan_decimal('.', ' ', '=', &seconds)) {
        return false;
    }
    if (seconds > 31) {
        handset_error('R');
        return false;
    }
    uint32_t v = seconds * 8;
    if (peek() == '.') {
        take();
        const char d = take();
        if (at_end(d)) {
            handset_error('P');
            return false;
        }
        if (d < '0' || d > '9') {
            handset_error('S');
            return false;
        }
        v += ticks[d - '0'];
    }
    // Only "31.9" can reach this: 31 x 8 + 8 = 256 no longer fits the byte, while "31.8" gives 252
    // and passes.
    if (v > 255) {
        handset_error('R');
        return false;
    }
    *packed = v;
    return true;
}

// A whole number with an optional "." and up to `digits` decimals, as value x 10^digits.
bool scan_fixed(int digits, uint32_t whole_max, uint32_t* out) {
    // The whole part ends at the point, which stays unread for the test below. With one decimal
    // "12.5" gives 12 x 10 + 5 = 125; with two decimals "3.4" gives 3 x 100 + 4 x 10 = 340.
    // Missing decimals count as zero.
    uint32_t whole = 0;
    if (!handset_scan_decimal('.', ' ', '=', &whole)) {
        return false;
    }
    if (whole > whole_max) {
        handset_error('R');
        return false;
    }
    uint32_t scale = 1;
    for (int k = 0; k < digits; ++k) {
        scale *= 10;
    }
    uint32_t fraction = 0;
    if (peek() == '.') {
        take();
        uint32_t place = scale / 10;
        int read = 0;
        while (peek() >= '0' && peek() <= '9') {
            // A decimal too many is refused with R and not rounded away. The test comes before the
            // digit is used, since by then its place value has already dropped to 0.
            if (read == digits) {
                take();
                handset_error('R');
                return false;
            }
            fraction += static_cast<uint32_t>(take() - '0') * place;
            place /= 10;
            read += 1;
        }
    }
    *out = whole * scale + fraction;
    return true;
}

// Reads a phase given as a value, not as an index: a missing letter raises P where phase_field
// would take a default, and only an upper limit applies. The lettering is the same, so "B" is 1
// and "B2" is 27.
bool scan_phase_letter(uint32_t max, uint32_t* phase) {
    skip_blanks();
    const char c = take();
    if (at_end(c)) {
        handset_error('P');
        return false;
    }
    if (c < 'A' || c > 'Z') {
        handset_error('S');
        return false;
    }
    uint32_t p = static_cast<uint32_t>(c - 'A');
    if (peek() == '2') {
        take();
        p = static_cast<uint32_t>(c) - 39u;
    }
    if (p > max) {
        handset_error('R');
        return false;
    }
    *phase = p;
    return true;
}

const char* current_mnemonic() {
    const int16_t c = w().command;
    return c >= 0 && c < HANDSET_COMMAND_COUNT ? handset_command_table[c].mnemonic : "";
}

// Writes the accepted change to the log, with control characters escaped. For PME just the
// mnemonic is logged, so the value typed after it does not appear. Without a source the change is
// put down to RS232.
void change_log(const char* source, uint8_t flags) {
    char command[HANDSET_LINE_SIZE];
    if (std::strcmp(current_mnemonic(), "PME") == 0) {
        std::snprintf(command, sizeof command, "PME");
    } else {
        handset_escape_text(w().line + HANDSET_LINE_START, command, sizeof command, false);
    }
    char old_value[HANDSET_LINE_SIZE];
    handset_escape_text(w().old_value, old_value, sizeof old_value, false);
    const char* from = source != nullptr ? source : "RS232";
    // Bit 0 of the flags marks a change that came through the web interface. The same bit alters
    // how opcodes 38 and 134 and the supply type setting treat a value.
    if ((flags & 0x01) != 0) {
        log_notice(CtlrHandset, "Web Interface change '%s' was '%s' (%s)", command, old_value, from);
    } else {
        log_notice(CtlrHandset, "Handset command entered '%s' was '%s' (%s)", command, old_value, from);
    }
}

// DET and DFA: bit N of the two state arrays (HSFI0 and HSFI1, DFA0ALL and DFA1ALL): 0 clears both,
// 1 sets both, 2 sets the first and clears the second; DET's 99 sets every line's first bit and
// clears every second one.
void detector_state_store(bool det, uint32_t n, uint32_t v) {
    // Both arrays are built up as local copies and passed to one store call at the end, so a value
    // that fails its range check leaves both untouched. The size assertion below matters because
    // one byte index serves all four arrays.
    uint8_t* const first = det ? HSFI0 : DFA0ALL;
    uint8_t* const second = det ? HSFI1 : DFA1ALL;
    constexpr uint32_t size = sizeof HSFI0;
    static_assert(sizeof HSFI1 == size && sizeof DFA0ALL == size && sizeof DFA1ALL == size);
    uint8_t a[size];
    uint8_t b[size];
    // 99 is special for DET alone; for DFA it falls through to the range check and raises R.
    if (det && v == 99) {
        std::memset(a, 0xFF, size);
        std::memset(b, 0, size);
    } else {
        if (!range_check(v, 0, 2) || !range_check(n / 8, 0, size - 1)) {
            return;
        }
        std::memcpy(a, first, size);
        std::memcpy(b, second, size);
        const auto mask = static_cast<uint8_t>(1u << (n % 8));
        // The first array's bit is set for 1 and 2, the second array's bit for 1 alone; together
        // the two lines give the three states 0, 1 and 2.
        a[n / 8] = static_cast<uint8_t>(v != 0 ? a[n / 8] | mask : a[n / 8] & ~mask);
        b[n / 8] = static_cast<uint8_t>(v == 1 ? b[n / 8] | mask : b[n / 8] & ~mask);
    }
    hc_store_bytes_and(0, a, size, second, b, size);
}

constexpr uint32_t CLEARED_ENTRY = 88;  // the code of "X": the entry reads "XXXXXX"

// Entries are six bytes long and are chosen by the second index; the first index picks a byte
// within the entry.
uint32_t time_switch_base() {
    return w().second.n * 6;
}

// TTB=: up to six numbers (each optionally after ":"); their count chooses the bytes of the entry
// written (1 the day code, 2 event and argument, 3 the time, 4 code and time, 5 time, event and
// argument, 6 all). With N = 0 a lone 88 clears the entry; a carriage return alone stores nothing.
void scan_time_switch() {
    uint32_t v[6] = {};
    int count = 0;
    while (true) {
        skip_blanks();
        // A colon is optional before each number, so "7 30" and "7:30" read alike. A colon with no
        // number behind it at the end of the line is ignored, whereas a second colon straight
        // after the first raises S.
        if (peek() == ':') {
            take();
            skip_blanks();
        }
        if (at_end(peek())) {
            break;
        }
        if (count == 6) {
            handset_error('S');
            return;
        }
        uint32_t digits = 0;
        uint32_t value = 0;
        while (peek() >= '0' && peek() <= '9') {
            value = value * 10 + static_cast<uint32_t>(take() - '0');
            ++digits;
        }
        // A number has one to three digits and must be followed by a blank, a colon or the end of
        // the line. The digit loop cannot overflow on a long entry, in the sense that matters
        // here: whatever it yields, more than three digits are refused.
        if (digits == 0 || digits > 3 || (peek() != ' ' && peek() != ':' && !at_end(peek()))) {
            handset_error('S');
            return;
        }
        if (value > 255) {
            handset_error('R');
            return;
        }
        v[count++] = value;
    }
    if (count == 0) {
        return;
    }
    // The entry's present bytes are read first, so the bytes that were not typed keep their values
    // when all six are stored in one call.
    uint8_t e[6];
    for (int k = 0; k < 6; ++k) {
        e[k] = hc_value_byte(time_switch_base() + static_cast<uint32_t>(k));
    }
    auto put = [&](int from, int first, int n) {
        for (int k = 0; k < n; ++k) {
            e[first + k] = static_cast<uint8_t>(v[from + k]);
        }
    };
    // Without this test a lone 88 would count as a day code and change byte 0 only. With N = 0 it
    // fills all six bytes instead.
    if (w().first.n == 0 && count == 1 && v[0] == CLEARED_ENTRY) {
        for (uint8_t& b : e) {
            b = static_cast<uint8_t>(CLEARED_ENTRY);
        }
    } else {
        // The number of values decides where they go: two values go to bytes 4 and 5, three to
        // bytes 1 to 3, and five to bytes 1 to 5, so the day code in byte 0 stays as it was for
        // each of these.
        switch (count) {
            case 1:
                put(0, 0, 1);
                break;
            case 2:
                put(0, 4, 2);
                break;
            case 3:
                put(0, 1, 3);
                break;
            case 4:
                put(0, 0, 4);
                break;
            case 5:
                put(0, 1, 5);
                break;
            default:
                put(0, 0, 6);
                break;
        }
    }
    hc_store_bytes(time_switch_base(), e, sizeof e);
}

// A three-letter month name (either case) at the scan position: 1-12, 0 when it is none.
uint32_t scan_month_name() {
    // Three characters are consumed whether or not they name a month, and no error is raised here.
    // The callers choose the letter: scan_date answers R for an unknown month, the clock setting
    // S.
    char name[3] = {};
    for (int k = 0; k < 3; ++k) {
        const char c = take();
        name[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (uint32_t m = 1; m <= 12; ++m) {
        if (std::memcmp(handset_month_name(m), name, 3) == 0) {
            return m;
        }
    }
    return 0;
}

// A date: day, any "-", a three-letter month name, any "-", a year of two digits or 1900-2099;
// "0" or "X" alone leave it unset; with allow_unset_year the year may be "XX" (255). Day, month,
// year in out.
bool scan_date(bool allow_unset_year, uint8_t out[3], bool* unset) {
    *unset = false;
    skip_blanks();
    // The position is kept because a leading "0" is ambiguous: "0" alone means unset, but
    // "05-JAN-24" is a date. When more text follows, the scan goes back to this point and reads
    // the day from its first digit.
    const uint8_t start = w().scan_position;
    const char first = peek();
    if (first == 'X' || first == 'x' || first == '0') {
        take();
        skip_blanks();
        if (at_end(peek())) {
            *unset = true;
            return true;
        }
        w().scan_position = start;
    }
    uint32_t day = 0;
    int digits = 0;
    while (peek() >= '0' && peek() <= '9' && digits < 2) {
        day = day * 10 + static_cast<uint32_t>(take() - '0');
        ++digits;
    }
    if (digits == 0) {
        handset_error('S');
        return false;
    }
    while (peek() == '-' || peek() == ' ') {
        take();
    }
    const uint32_t month = scan_month_name();
    if (month == 0) {
        handset_error('R');
        return false;
    }
    while (peek() == '-' || peek() == ' ') {
        take();
    }
    uint32_t year = 0;
    if (allow_unset_year && (peek() == 'X' || peek() == 'x')) {
        take();
        take();
        year = 255;
    } else {
        digits = 0;
        while (peek() >= '0' && peek() <= '9' && digits < 4) {
            year = year * 10 + static_cast<uint32_t>(take() - '0');
            ++digits;
        }
        // Four digits are cut to the last two, so "2024" and "24" both give 24. One or three
        // digits, or four outside 1900 to 2099, raise R, and no digit at all raises S.
        if (digits == 4 && year >= 1900 && year <= 2099) {
            year %= 100;
        } else if (digits != 2) {
            handset_error(digits == 0 ? 'S' : 'R');
            return false;
        }
    }
    if (day < 1 || day > 31) {
        handset_error('R');
        return false;
    }
    // The result is written only after every part has passed. On failure, and also for an unset
    // date, which returns true, the caller's bytes are unchanged, so callers have to test the
    // unset flag before they use them.
    out[0] = static_cast<uint8_t>(day);
    out[1] = static_cast<uint8_t>(month);
    out[2] = static_cast<uint8_t>(year);
    return true;
}

// The special-date formats: TSH (opcode 83), TSD (85), TTD (135) and the plain date (58). Special
// days are four bytes (day, month, year, day type), special periods six (start and end dates).
void scan_special_date(uint8_t op) {
    // The meaning of the two indexes depends on the opcode. For 83 and 135 the second index
    // selects the record and the first the part of it; for 85 the first index selects the record,
    // which is written whole.
    handset_working_state& s = w();
    const uint32_t n = s.first.n;
    const uint32_t n2 = s.second.n;
    uint8_t date[3] = {};
    bool unset = false;
    switch (op) {
        case 58:
            if (scan_date(false, date, &unset) && !unset) {
                hc_store_bytes(hc_element_index(), date, 3);
            }
            return;
        case 83:
            if (!scan_date(false, date, &unset)) {
                return;
            }
            // An unset start date clears the whole six-byte period, start and end together. An
            // unset end date is accepted but changes nothing.
            if (unset) {
                if (n == 0) {
                    const uint8_t cleared[6] = {};
                    hc_store_bytes(n2 * 6, cleared, sizeof cleared);
                }
                return;
            }
            // The start date occupies bytes 0 to 2 and the end date bytes 3 to 5. For period 2
            // with N = 1 the offset is 2 x 6 + 3 = 15.
            hc_store_bytes(n2 * 6 + (n != 0 ? 3 : 0), date, 3);
            return;
        case 85: {
            uint32_t type = 0;
            if (!scan_date(true, date, &unset) || unset || !handset_scan_decimal('\r', ' ', '\r', &type) ||
                !range_check(type, 0, 99)) {
                return;
            }
            const uint8_t record[4] = {date[0], date[1], date[2], static_cast<uint8_t>(type)};
            hc_store_bytes(n * 4, record, sizeof record);
            return;
        }
        default: {  // 135
            // With N = 0 the three date bytes are written and the day type behind them is kept;
            // any other N writes just the day type at byte 3.
            if (n == 0) {
                if (scan_date(true, date, &unset) && !unset) {
                    hc_store_bytes(n2 * 4, date, 3);
                }
                return;
            }
            uint32_t type = 0;
            if (handset_scan_decimal('\r', ' ', '\r', &type) && range_check(type, 0, 99)) {
                const uint8_t b = static_cast<uint8_t>(type);
                hc_store_bytes(n2 * 4 + 3, &b, 1);
            }
            return;
        }
    }
}

bool letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The clock setting of TOD=: a date "day MMM year" or a time "hh[:mm[:ss]]" into TIMSET (the
// fields not given 255 for a date, 0 for a time), with CLKLOD set so the time-of-day step loads it.
void scan_clock_setting() {
    constexpr int CLOCK_SELF_CHECKED = 2;
    if (rtc_clock_source_query() == CLOCK_SELF_CHECKED) {
        handset_error('I');
        return;
    }
    skip_blanks();
    if (letter(peek())) {
        handset_error('C');  // the day of the week follows from the date
        return;
    }
    // The first number is a day or an hour, and the text after it decides which: a letter makes it
    // a date. The number stops at a blank, a colon or the line end, so "12 MAR 24" is read as a
    // date while "12MAR 24" raises S.
    uint32_t first = 0;
    if (!handset_scan_decimal(':', ' ', '\r', &first)) {
        return;
    }
    skip_blanks();
    if (letter(peek())) {
        const uint32_t month = scan_month_name();
        if (month == 0) {
            handset_error('S');
            return;
        }
        uint32_t year = 0;
        if (!handset_scan_decimal('\r', ' ', '\r', &year)) {
            return;
        }
        if (year >= 1900 && year <= 2099) {
            year %= 100;
        }
        if (first < 1 || first > 31 || year > 99) {
            handset_error('R');
            return;
        }
        std::tm record{};
        // Two-digit years are placed in this century: the C library counts tm_year from 1900, so
        // 24 becomes 124, which is 2024. Noon and an open daylight-saving flag keep an hour's
        // shift from moving the result to a neighbouring day.
        record.tm_year = static_cast<int>(year) + 100;
        record.tm_mon = static_cast<int>(month) - 1;
        record.tm_mday = static_cast<int>(first);
        record.tm_hour = 12;
        record.tm_isdst = -1;
        std::tm local{};
        platform_local_time(platform_make_time(&record), &local);
        constexpr int FIRMWARE_SATURDAY = 0;
        // The C library counts weekdays from Sunday = 0, the firmware from Saturday = 0. Sunday 0
        // therefore becomes 1, Friday 5 becomes 6, and Saturday 6 wraps round to 0.
        const int weekday = local.tm_wday == 6 ? FIRMWARE_SATURDAY : local.tm_wday + 1;
        const uint8_t date[7] = {static_cast<uint8_t>(weekday),
                                 255,
                                 255,
                                 255,
                                 static_cast<uint8_t>(first),
                                 static_cast<uint8_t>(month),
                                 static_cast<uint8_t>(year)};
        // The buffer holds weekday, hour, minute, second, day, month and year in that order. It is
        // filled before the load flag is set, so the flag stands for a complete setting.
        std::memcpy(TIMSET, date, sizeof date);
        CLKLOD = 1;
        return;
    }
    uint32_t minute = 0;
    uint32_t second = 0;
    if (peek() == ':') {
        take();
        if (!handset_scan_decimal(':', ' ', '\r', &minute)) {
            return;
        }
        if (peek() == ':') {
            take();
            if (!handset_scan_decimal(':', ' ', '\r', &second)) {
                return;
            }
        }
    }
    if (first > 23 || minute > 59 || second > 59) {
        handset_error('R');
        return;
    }
    // A time on its own carries the clock's present weekday along and leaves day, month and year
    // 0, where a date marks its time fields with 255.
    const uint8_t time[7] = {controller_clock.weekday,
                             static_cast<uint8_t>(first),
                             static_cast<uint8_t>(minute),
                             static_cast<uint8_t>(second),
                             0,
                             0,
                             0};
    std::memcpy(TIMSET, time, sizeof time);
    CLKLOD = 1;
}

// Every configured stream is of a non-zero stream type (the speed-assessment settings need it).
bool every_stream_typed() {
    // The configured stream count is capped at the size of the table, so the loop cannot read past
    // it. With no streams configured the answer is true.
    const uint32_t streams = NUMGRP < CFG_MAX_STREAMS ? NUMGRP : CFG_MAX_STREAMS;
    for (uint32_t s = 0; s < streams; ++s) {
        if (STRTYP[s] == 0) {
            return false;
        }
    }
    return true;
}

// Derived junction items written with a handset change: their bytes are written directly and the
// junction checksum taken again over the changed data, so the checksum supervision stays quiet.
// When the junction data no longer match their checksum nothing is written (C) and the fault is
// left for the supervision to find.
bool junction_data_intact() {
    // Has to be asked before junction_write, which takes a fresh checksum over whatever the data
    // then hold: damage already present would be sealed in and no longer show as a mismatch.
    if (config_class_checksum(ITEM_JUNCTION, 0) != JNC_checksum) {
        handset_error('C');
        return false;
    }
    return true;
}

void junction_write(const hc_store_part* parts, int count) {
    // The copies are bracketed by the change notifications, and the checksum is taken after the
    // last of them. A checksum taken any earlier would not match the data now in place.
    terminal_interface.change_notify(1);
    for (int p = 0; p < count; ++p) {
        std::memcpy(const_cast<uint8_t*>(parts[p].first), parts[p].bytes, parts[p].n);
    }
    terminal_interface.change_notify(0);
    JNC_checksum = config_class_checksum(ITEM_JUNCTION, 0);
    config_checksum_restart_request();  // a pass begun over the old data starts again
}

// The store of the typed setting with one assessor's recomputed threshold and extension (or all
// of them, assessor < 0, when the setting is not 0), and FLF 52 raised so the assessors start again
// from them.
bool speed_assessment_store(uint8_t* setting, uint8_t value, int assessor) {
    if (!junction_data_intact()) {
        return false;
    }
    uint16_t thresholds[SDESA_ASSESSORS];
    uint8_t extensions[SDESA_ASSESSORS];
    // sdesa_get_config reads the setting from memory, so the new value is put there just for the
    // calculation and then taken out again. The lasting write goes through item access below,
    // which may still refuse it, and in that case the old setting has to be standing.
    const uint8_t old = *setting;
    *setting = value;
    sdesa_get_config(thresholds, extensions);
    *setting = old;
    const hc_store_part part = {setting, &value, 1};
    if (!hc_store_item_parts(&part, 1)) {
        return false;
    }
    // Setting everything to 0 skips the derived values and leaves the stored thresholds and
    // extensions as they are. A single assessor writes one element of each array, a negative
    // assessor number all of them.
    if (value != 0 || assessor >= 0) {
        const int first = assessor < 0 ? 0 : assessor;
        const int n = assessor < 0 ? SDESA_ASSESSORS : 1;
        uint8_t t[SDESA_ASSESSORS];
        for (int i = 0; i < SDESA_ASSESSORS; ++i) {
            // Thresholds are calculated in 16 bits but stored in a byte, so anything above 255 is
            // held at 255 instead of wrapping to a small value.
            t[i] = static_cast<uint8_t>(thresholds[i] < 255 ? thresholds[i] : 255);
        }
        const hc_store_part derived[2] = {{CTRESH + first, t + first, static_cast<uint32_t>(n)},
                                          {CEXTTM + first, extensions + first, static_cast<uint32_t>(n)}};
        junction_write(derived, 2);
    }
    FLFLGS[FLF_SDED] = 255;
    return true;
}

// RLM: the number of red lamps of stream N under red lamp monitoring. The count chooses the first
// lamps of the stream in sensor order; 0 turns the stream's monitoring off (its RLMDIS byte 125).
void red_lamp_count_setting() {
    const uint32_t stream = w().first.n;
    uint32_t v = 0;
    if (!handset_scan_decimal('=', '\r', ' ', &v)) {
        return;
    }
    if (v > 255 || stream >= CFG_MAX_STREAMS) {
        handset_error('R');
        return;
    }
    int monitored = 0;
    int total = 0;
    // Asks how many lamps are monitored now and how many there are. An entry equal to the present
    // number ends without a write, and because that comparison comes first, it is accepted even
    // with lamp monitoring off.
    lmu_sensor_aspect_iterate(LMU_ITERATE_COUNT, static_cast<int>(stream), &monitored, &total, nullptr);
    if (static_cast<int>(v) == monitored) {
        return;
    }
    if (LMU_enable == 0) {
        handset_error('C');  // no lamp monitoring, so no red lamp monitoring
        return;
    }
    if (static_cast<int>(v) > total) {
        handset_error('R');
        return;
    }
    if (!junction_data_intact()) {
        return;
    }
    // The write pass works on a copy of the channel marks. Marks and disable byte then go in
    // through one junction_write, so the junction checksum is taken once, over both.
    uint8_t channels[sizeof LMU_RLM_monitored];
    std::memcpy(channels, LMU_RLM_monitored, sizeof channels);
    int wanted = static_cast<int>(v);
    lmu_sensor_aspect_iterate(LMU_ITERATE_WRITE, static_cast<int>(stream), &wanted, nullptr, channels);
    const uint8_t disabled = v == 0 ? RLM_DISABLED_MARK : 0;
    const hc_store_part parts[2] = {{LMU_RLM_monitored, channels, sizeof channels},
                                    {RLMDIS + stream, &disabled, 1}};
    junction_write(parts, 2);
    // junction_write copies straight into memory and bypasses item access, so the change code, the
    // timing checksum and the lamp monitor's configuration are brought up to date from here.
    handset_change_code_store();
    timing_checksum_update_request();
    lmu_request_config();
}

// The lamp type of every lamp-monitor row for a new supply type above 2: (A, B) by the supply type;
// a row of phase type 35 or more keeps a lamp type other than 1; rows above 32, phase types 5, 6, 7
// and 9, and (for supply types 3, 5 and 7) phase types whose last aspect code is 8 get the generic
// 255; the others B, or A for a row driving a configured phase of type 1 or 4 where the two differ.
void klv_lamp_types(uint32_t type, uint8_t out[LMU_SENSOR_ROWS]) {
    // The two results default to 1, which is what supply types 3 and 4 keep. Type 6 sets both to
    // 10, so the phase type makes no difference, while type 12 gives 14 to a row driving a
    // configured phase of type 1 or 4 and 12 to the other ordinary rows.
    uint8_t a = 1;
    uint8_t b = 1;
    switch (type) {
        case 5:
        case 6:
        case 10:
            a = b = 10;
            break;
        case 7:
        case 8:
        case 11:
            a = b = 11;
            break;
        case 12:
        case 13:
            a = 14;
            b = static_cast<uint8_t>(type);
            break;
        case 15:
        case 16:
            a = 17;
            b = static_cast<uint8_t>(type);
            break;
        default:
            break;
    }
    for (int r = 0; r < LMU_SENSOR_ROWS; ++r) {
        const uint8_t old = cfg_KLT[r];
        const uint8_t pt = LMU_phase_type[r];
        const lmu_phase_type_T* row = lmu_phase_type(r);
        // The order of the tests matters: a row that keeps its old lamp type must be caught before
        // the generic rule, which would otherwise overwrite rows above 32.
        if (pt >= LMU_PHASE_TYPES && old != 1) {
            out[r] = old;
        } else if (r > 32 || pt == 5 || pt == 6 || pt == 7 || pt == 9 ||
                   (row != nullptr && row->code[LMU_ASPECTS - 1] == 8 &&
                    (type == 3 || type == 5 || type == 7))) {
            out[r] = 255;
        } else if (a == b) {
            out[r] = b;
        } else {
            uint8_t phase = 0;
            // The phase number is checked before it is used for the mask shift and the type table.
            // A row without a known phase gets the second result.
            const bool known = lmu_sensor_aspect_info(r, 0, &phase, nullptr) && phase < CFG_MAX_PHASES;
            const bool typed =
                known && ((RFZMSK >> phase) & 1u) != 0 && (FAZTYP[phase] == 1 || FAZTYP[phase] == 4);
            out[r] = typed ? a : b;
        }
    }
}

// RAT: a new starting time of phase n whose lamp sequence adds it must leave every intergreen into
// the phase (column n of the table, rows the phases losing right of way) at least the sequence's
// minimum plus the new time.
bool starting_time_fits(uint32_t n, uint32_t value) {
    if (n >= CFG_MAX_PHASES) {
        return true;
    }
    // A sequence number of 8 or more falls back to the first sequence. A sequence whose byte 1 is
    // 0 does not add the starting time, so any value fits, and re-entering the present value is
    // accepted too.
    const uint32_t row = fazseq[n] < 8 ? fazseq[n] : 0;
    const uint8_t* seq = lmpseq + row * 616;
    if (seq[1] == 0 || value == STRTME[n]) {
        return true;
    }
    for (uint32_t from = 0; from < CFG_MAX_PHASES; ++from) {
        // With a sequence minimum of 3 and a new starting time of 2, every intergreen into the
        // phase must be at least 5; a single 4 raises R. Entries above 199 are not times and are
        // passed over.
        const uint8_t ig = HS_INTERGREENS[from * CNFFAZ + n];
        if (ig <= NO_INTERGREEN_FROM && ig < seq[2] + value) {
            handset_error('R');
            return false;
        }
    }
    return true;
}

// SAT (43) and SDS (94): the speed-assessment settings, with the thresholds and extensions they
// select.
void speed_assessment_setting(uint8_t op, uint32_t n, uint8_t flags) {
    (void)flags;
    uint32_t v = 0;
    if (!handset_scan_value(&v)) {
        return;
    }
    if (!every_stream_typed()) {
        handset_error('X');
        return;
    }
    if (op == 43) {
        if (v == 0) {
            handset_error('R');
            return;
        }
        // One assessor's setting is accepted only while the overall setting is 2; the index is
        // then checked before it is added to the array's address.
        if (SDSALL != 2) {
            handset_error('C');
            return;
        }
        if (n >= SDESA_ASSESSORS) {
            handset_error('R');
            return;
        }
        speed_assessment_store(SATALL + n, static_cast<uint8_t>(v), static_cast<int>(n));
        return;
    }
    // Any overall setting except 0 needs at least one assessor, so a CNOASS of 0 raises C. The -1
    // below has the derived values of all assessors recomputed.
    if (v != 0 && CNOASS == 0) {
        handset_error('C');
        return;
    }
    speed_assessment_store(&SDSALL, static_cast<uint8_t>(v), -1);
}

// KLD: 0 (optionally "W") clears the confirmed load drop of channel N2, aspect N; an aspect the
// channel does not have holds nothing that could be cleared.
void load_drop_clear() {
    const handset_working_state& s = w();
    const uint32_t channel = s.second.n;
    const uint32_t aspect = s.first.n;
    // Besides answering W for an aspect that does not exist, this guards the two indexes, which
    // are used further down to address the monitor's records directly.
    if (!lmu_aspect_valid(static_cast<int>(channel), static_cast<int>(aspect))) {
        handset_error('W');
        return;
    }
    uint32_t v = 0;
    if (!handset_scan_decimal('W', '\r', ' ', &v)) {
        return;
    }
    if (peek() == 'W') {
        take();
    }
    if (v != 0) {
        handset_error('R');
        return;
    }
    // The lamp monitor's own record (read only to item access): cleared with its complement
    // copies, as the monitor's writers do, between the change notifications.
    terminal_interface.change_notify(1);
    lmu_fault_log(static_cast<int>(channel)).load_drop[aspect] = 0;
    if (aspect == 0) {
        LMPMON_confirmed_drops[channel][0] = 0;
    }
    lmu_sensor_complements_store(static_cast<int>(channel));
    terminal_interface.change_notify(0);
    handset_change_code_store();
    lmu_request_config();
}

// KLV: the lamp supply type. A change to or from extra-low voltage (2) needs other hardware; the
// low-voltage types above 2 give every row its lamp type, stored with the type.
void supply_type_setting(uint8_t flags) {
    uint32_t v = 0;
    if (!handset_scan_decimal('=', '\r', ' ', &v)) {
        return;
    }
    if (v > 255) {
        handset_error('R');
        return;
    }
    const uint8_t old = LMU_voltage_type;
    if (v == old) {
        return;
    }
    // Refuses the step in both directions, from 2 to another type and from another type to 2. As
    // an unchanged value has already returned, neither the old nor the new type is 2 after this.
    if ((v == 2) != (old == 2)) {
        handset_error('C');
        return;
    }
    // The accepted types are 3 to 8, 10 to 13, 15 and 16. Of the higher numbers, 9, 14 and
    // everything from 17 up raise C, while 0 and 1 go on to the plain store at the end.
    const bool low_voltage = (v >= 3 && v <= 8) || (v >= 10 && v <= 13) || v == 15 || v == 16;
    if (v > 2 && !low_voltage) {
        handset_error('C');
        return;
    }
    const bool web = (flags & 0x01) != 0;
    const uint8_t value = static_cast<uint8_t>(v);
    if (v > 2 && web && old > 2) {
        return;
    }
    if (v > 2 && !web) {
        uint8_t types[LMU_SENSOR_ROWS];
        klv_lamp_types(v, types);
        const hc_store_part parts[2] = {{cfg_KLT, types, sizeof types}, {&LMU_voltage_type, &value, 1}};
        // The lamp types ahead of the supply type, in one change.
        if (!hc_store_item_parts(parts, 2)) {
            return;
        }
        lmu_request_config();
        return;
    }
    if (store_byte(value)) {
        lmu_request_config();
    }
}

// KLT: channel N's lamp type: generic (255) or none below supply type 2, a type of the lamp-type
// tables where they configure it; a change reconfigures lamp monitoring.
void lamp_type_setting() {
    uint32_t v = 0;
    // Re-entering the present lamp type stops here, so it neither stores anything nor makes the
    // lamp monitor take its configuration again.
    if (!handset_scan_decimal('=', '\r', ' ', &v) || v == hc_value_byte(hc_element_index())) {
        return;
    }
    const bool elv = LMU_voltage_type == 2;
    bool accepted = false;
    if (v == 0 || (v == 255 && !elv)) {
        accepted = true;
    } else if (LMU_voltage_type <= 1 || (elv && v == 255)) {
        // 0, and 255 where it is allowed, have been accepted above. Supply types 0 and 1 therefore
        // take no other lamp type, and extra-low voltage does not take 255.
        accepted = false;
    } else if (v > 31) {
        handset_error('R');  // the lamp types are 1-31
        return;
    } else {
        accepted = lmu_lamp_type_configured(static_cast<int>(v));
    }
    if (!accepted) {
        handset_error('C');
        return;
    }
    if (store_byte(v)) {
        lmu_request_config();
    }
}

// SLL: a simulated lamp load. Extra-low voltage: tenths of a watt up to 8.0; otherwise watts, where
// n "." d (or a whole number up to 5 without "W") counts in lamps of half a watt per tenth.
bool scan_simulated_load(uint32_t* out) {
    // For supply type 2, "7.5" gives 75 and the limit is 80. Otherwise a point or a small whole
    // number is a count of lamps at 50 each: "1.5" gives 15 x 5 = 75 and "3" gives 150, but "3W"
    // gives 3 and "60" gives 60. "5.2" would be 260 and raises R.
    uint32_t whole = 0;
    if (!handset_scan_decimal('.', 'W', '\r', &whole)) {
        return false;
    }
    uint32_t tenth = 0;
    bool point = false;
    if (peek() == '.') {
        take();
        point = true;
        const char d = take();
        if (d < '0' || d > '9') {
            handset_error(at_end(d) ? 'P' : 'S');
            return false;
        }
        tenth = static_cast<uint32_t>(d - '0');
    }
    const bool watts = peek() == 'W';
    if (watts) {
        take();
    }
    uint32_t v = 0;
    if (LMU_voltage_type == 2) {
        if (watts) {
            handset_error('S');
            return false;
        }
        v = whole * 10 + tenth;
        if (v > 80) {
            handset_error('R');
            return false;
        }
    } else if (point || (!watts && whole <= 5)) {
        v = (whole * 10 + tenth) * 5;
    } else {
        v = whole;
    }
    if (v > 255) {
        handset_error('R');
        return false;
    }
    *out = v;
    return true;
}

// PSS: phase N of priority unit N2: 0 neither demanded nor forced, 1 demanded only, 2 both. The
// unit's two words are stored together.
void priority_phase_setting() {
    const handset_working_state& s = w();
    uint32_t v = 0;
    if (!handset_scan_decimal('=', '\r', ' ', &v)) {
        return;
    }
    const uint32_t unit = s.second.n;
    const uint32_t phase = s.first.n;
    // The phase is checked before it becomes a shift count, and the unit must have its complete
    // four-byte word inside the array.
    if (v > 2 || phase >= CFG_MAX_PHASES || (unit + 1) * 4 > sizeof PDMDOK) {
        handset_error('R');
        return;
    }
    // The words are put together byte by byte, low byte first, so the stored layout does not
    // depend on the alignment or byte order of the machine.
    auto word_at = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    };
    uint32_t demand = word_at(PDMDOK + unit * 4);
    uint32_t force = word_at(FORCDM + unit * 4);
    const uint32_t bit = 1u << phase;
    // Demand is set for 1 and 2, force for 2 alone, so a forced phase is also a demanded one.
    // Going from 2 to 1 clears just the force bit.
    demand = v != 0 ? demand | bit : demand & ~bit;
    force = v == 2 ? force | bit : force & ~bit;
    uint8_t d[4];
    uint8_t f[4];
    for (int k = 0; k < 4; ++k) {
        d[k] = static_cast<uint8_t>(demand >> (8 * k));
        f[k] = static_cast<uint8_t>(force >> (8 * k));
    }
    const hc_store_part parts[2] = {{PDMDOK + unit * 4, d, 4}, {FORCDM + unit * 4, f, 4}};
    hc_store_item_parts(parts, 2);
}

// A phase as a value: its letter (with "2" for 26-31) below NUMFAZ, or "NA" for none (255).
bool scan_phase_value(uint32_t* phase) {
    skip_blanks();
    if (at_end(peek())) {
        take();
        handset_error('P');
        return false;
    }
    // Both letters are needed for "NA", so an "N" alone still reads as phase 13.
    if (peek() == 'N' && w().scan_position + 1 < HANDSET_LINE_SIZE &&
        w().line[w().scan_position + 1] == 'A') {
        take();
        take();
        *phase = 255;
    } else {
        // With no phases configured, NUMFAZ - 1 would wrap to a huge limit. That case is kept
        // apart and raises R here, while scan_phase_letter raises its own letters.
        const uint32_t top = NUMFAZ > 0 ? NUMFAZ - 1u : 0u;
        if (NUMFAZ == 0 || !scan_phase_letter(top, phase)) {
            if (NUMFAZ == 0) {
                handset_error('R');
            }
            return false;
        }
    }
    skip_blanks();
    if (!at_end(peek())) {
        take();
        handset_error('S');
        return false;
    }
    return true;
}

// LPQ, LAQ (the influence type) and LPR, LAR (its phase) of step N of light-rail unit N2.
void influence_step_setting(uint8_t op) {
    const handset_working_state& s = w();
    const uint32_t unit = s.second.n;
    const uint32_t step = s.first.n;
    if (step >= LRT_STEPS) {
        handset_error('R');
        return;
    }
    uint32_t v = 0;
    if (op == 141 || op == 142) {
        skip_blanks();
        int digits = 0;
        // Up to three digits are read although two are the most allowed, so "123" is reported as
        // out of range (R) and not as a syntax error. A fourth digit is left on the line and
        // raises S.
        while (peek() >= '0' && peek() <= '9' && digits < 3) {
            v = v * 10 + static_cast<uint32_t>(take() - '0');
            ++digits;
        }
        if (digits == 0 || (!at_end(peek()) && peek() != ' ')) {
            const char c = take();
            handset_error(at_end(c) ? 'P' : 'S');
            return;
        }
        // Influence types 0 to 6 and 10 to 12 exist; 7 to 9 and anything from 13 up raise R.
        if (digits > 2 || !(v <= 6 || (v >= 10 && v <= 12))) {
            handset_error('R');
            return;
        }
        const uint8_t b = static_cast<uint8_t>(v);
        hc_store_bytes(lrt_step_type_offset(unit, step), &b, 1);
        return;
    }
    if (scan_phase_value(&v)) {
        const uint8_t b = static_cast<uint8_t>(v);
        hc_store_bytes(lrt_step_phase_offset(unit, step), &b, 1);
    }
}

// The value opcodes after "=": parse, check and store.
void value_opcode(uint8_t op, const char* source, uint8_t flags) {
    // The limit slot now points at the limits of the value. Each case reports its own errors and
    // returns nothing, so the end opcode looks at the error letter to decide whether to log.
    handset_working_state& s = w();
    const uint32_t n = s.first.n;
    uint32_t v = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    switch (op) {
        case 6:
        case 27:
        case 145:
        case 88:
            if (handset_scan_value(&v)) {
                store_byte(v);
            }
            return;
        case 72:
        case 99:
            // A lamp-monitor setting: the monitor takes its configuration again.
            if (handset_scan_value(&v) && store_byte(v)) {
                lmu_request_config();
            }
            return;
        case 57:
            if (handset_scan_value(&v) && starting_time_fits(n, v)) {
                store_byte(v);
            }
            return;
        case 29:
            red_lamp_count_setting();
            return;
        case 43:
        case 94:
            speed_assessment_setting(op, n, flags);
            return;
        case 73:
            load_drop_clear();
            return;
        case 106:
            supply_type_setting(flags);
            return;
        case 107:
            lamp_type_setting();
            return;
        case 109:
            if (scan_simulated_load(&v) && store_byte(v)) {
                lmu_request_config();
            }
            return;
        case 110:
            priority_phase_setting();
            return;
        case 141:
        case 142:
        case 143:
        case 144:
            influence_step_setting(op);
            return;
        case 77:  // KML: 1 starts a learning period, 0 stops it
            if (handset_scan_value(&v)) {
                lmu_kml_set(v == 1);
            }
            return;
        case 14:  // DET
        case 34:  // DFA
            if (handset_scan_decimal('=', '\r', ' ', &v)) {
                detector_state_store(op == 14, n, v);
            }
            return;
        case 16:
            scan_clock_setting();
            return;
        case 59:
            if (handset_scan_decimal('=', '\r', ' ', &v) && range_check(v, 0, 255)) {
                // With N = 0 the value 88 clears the entire entry, as it does in scan_time_switch;
                // any other value goes to the one indexed byte.
                if (n == 0 && v == CLEARED_ENTRY) {
                    const uint8_t cleared[6] = {88, 88, 88, 88, 88, 88};
                    hc_store_bytes(time_switch_base(), cleared, sizeof cleared);
                } else {
                    store_byte(v);
                }
            }
            return;
        case 102:
            scan_time_switch();
            return;
        case 58:
        case 83:
        case 85:
        case 135:
            scan_special_date(op);
            return;
        case 124:
            // The lamp-test time; the request build starts the timed test from it.
            if (handset_scan_value(&v) && store_byte(v)) {
                a2p_ram.lamp_test_start = 1;
            }
            return;
        case 84: {
            // A timed kind (packed seconds and eighths) is typed as seconds and tenths.
            const uint32_t low = n < sizeof CDTMIN ? CDTMIN[n] : 0;
            const uint32_t high = n < sizeof CDTMAX ? CDTMAX[n] : 0;
            // The limits above are compared with the packed form. An index beyond the limit tables
            // has 0 for both limits, so nothing but 0 can be entered there.
            const bool packed = n < sizeof CDTTYP && CDTTYP[n] == 1;
            const bool scanned = packed ? scan_timer(&v) : handset_scan_decimal('=', '\r', ' ', &v);
            if (scanned && range_check(v, low, high)) {
                store_byte(v);
            }
            return;
        }
        case 19:
            if (handset_scan_decimal('=', '\r', ' ', &v)) {
                if (v > 255) {
                    handset_error('R');
                } else {
                    store_byte(v);
                }
            }
            return;
        case 9:
            // Up to four hexadecimal digits are read but the value must fit a byte: "00FF" is
            // accepted as 255 and "100" raises R.
            if (handset_scan_hex(4, &v)) {
                if (v > 255) {
                    handset_error('R');
                } else {
                    store_byte(v);
                }
            }
            return;
        case 17: {
            // Limits by index in the order weekday, hour, minute, second, day, month, year. Only
            // day and month start at 1, and an index above 6 is checked as a year.
            static constexpr uint8_t field_max[7] = {6, 23, 59, 59, 31, 12, 99};
            static constexpr uint8_t field_min[7] = {0, 0, 0, 0, 1, 1, 0};
            const uint32_t f = n < 7 ? n : 6;
            if (handset_scan_decimal('=', '\r', ' ', &v) && range_check(v, field_min[f], field_max[f])) {
                store_byte(v);
            }
            return;
        }
        case 18: {
            // Whether a pair has an intergreen at all cannot be altered here: an entry above 199
            // is refused with N, and typing "N" for an existing one raises R.
            if (hc_value_byte(hc_element_index()) > NO_INTERGREEN_FROM) {
                handset_error('N');
                return;
            }
            skip_blanks();
            if (peek() == 'N') {
                take();
                handset_error('R');
                return;
            }
            // The minimum, MINIG and MAXIG limits and the starting time are checked by item access.
            if (handset_scan_decimal('=', '\r', ' ', &v) && range_check(v, 0, NO_INTERGREEN_FROM)) {
                store_byte(v);
            }
            return;
        }
        case 21: {
            if (!handset_scan_decimal('=', '\r', ' ', &v) || !range_check(v, 0, 1)) {
                return;
            }
            // One bit per index is packed into rows: index 10 is byte 1 of the row with mask 4.
            // The byte is read, changed and stored back so its other seven bits survive.
            const uint32_t at = s.second.n * s.row_length + n / 8;
            const uint8_t mask = static_cast<uint8_t>(1u << (n & 7));
            uint8_t byte = hc_value_byte(at);
            byte = static_cast<uint8_t>(v != 0 ? byte | mask : byte & ~mask);
            hc_store_bytes(at, &byte, 1);
            return;
        }
        case 82: {
            if (!handset_scan_decimal('=', '\r', ' ', &v) || !range_check(v, 0, 1)) {
                return;
            }
            // The same bit addressing in 32-bit words: index 35 is word 1 of the row, bit 3. The
            // row length counts words here, and the word index is multiplied by 4 for the byte
            // offset.
            const uint32_t word_index = s.second.n * s.row_length + n / 32;
            uint32_t word = hc_value_word(word_index, 4);
            const uint32_t mask = 1u << (n & 31);
            word = v != 0 ? word | mask : word & ~mask;
            const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                      static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
            hc_store_bytes(word_index * 4, bytes, 4);
            return;
        }
        case 30:
            slot_range(&min, &max);
            if (scan_timer(&v) && range_check(v, min, max)) {
                store_byte(v);
            }
            return;
        case 31:
            // The combined minutes and seconds are checked by item access against the offsets.
            slot_range(&min, &max);
            if (handset_scan_decimal('=', '\r', ' ', &v) && (n != 0 || range_check(v, min, max)) &&
                range_check(v, 0, 255)) {
                store_byte(v);
            }
            return;
        case 32: {
            uint32_t size_max = 0;
            uint32_t size_min = 0;
            // Two neighbouring slots hold one byte per index, the maxima first and then the
            // minima. An index past the end of an array gets 0 for that limit.
            const uint8_t* maxima = hc_limit_bytes(s.limit_slot, &size_max);
            const uint8_t* minima = hc_limit_bytes(s.limit_slot + 1, &size_min);
            const uint16_t high = maxima != nullptr && n < size_max ? maxima[n] : 0;
            const uint16_t low = minima != nullptr && n < size_min ? minima[n] : 0;
            if (handset_scan_decimal('=', '\r', ' ', &v) && range_check(v, low, high)) {
                store_byte(v);
            }
            return;
        }
        case 35: {
            uint32_t size = 0;
            const uint8_t* pairs = hc_limit_bytes(s.limit_slot, &size);
            if (pairs != nullptr) {
                // One (maximum, minimum) pair per index; an index past the array takes the last pair.
                const uint32_t pair_count = size / 2;
                // The pairs are stored maximum first. With 6 bytes there are 3 pairs, so index 1
                // reads bytes 2 and 3, and index 5 uses the last pair, bytes 4 and 5.
                const uint32_t k = pair_count == 0 ? 0 : (n < pair_count ? n : pair_count - 1);
                max = pair_count == 0 ? 0 : pairs[2 * k];
                min = pair_count == 0 ? 0 : pairs[2 * k + 1];
            } else {
                slot_range(&min, &max);
            }
            if (handset_scan_decimal('=', '\r', ' ', &v) && range_check(v, min, max)) {
                store_byte(v);
            }
            return;
        }
        case 36: {
            if (!handset_scan_value(&v)) {
                return;
            }
            const uint8_t old = hc_value_byte(hc_element_index());
            if (v == old) {
                return;
            }
            if (v == 0) {
                store_byte(v);
            } else {
                handset_error('C');  // only an extra-low-voltage controller takes other settings
            }
            return;
        }
        case 37:
            if (handset_scan_decimal('=', '\r', ' ', &v)) {
                if (v != 3) {
                    handset_error('R');
                } else {
                    l3_lev3_command();
                }
            }
            return;
        case 38: {
            if (!handset_scan_decimal('S', '\r', ' ', &v)) {
                return;
            }
            // The stored unit is ten seconds. With "S", or from the web interface, the number is
            // taken as seconds and rounded up: 45 becomes (45 + 9) / 10 = 5. Without it the number
            // is stored as typed.
            const bool seconds = peek() == 'S' || (flags & 0x01) != 0;
            if (peek() == 'S') {
                take();
            }
            if (seconds) {
                v = (v + 9) / 10;
            }
            slot_range(&min, &max);
            // 0 and 255 are accepted whatever the limits say, and limits that are both 0 mean
            // there is no range to check. The byte limit below still applies.
            if (v != 0 && v != 255 && (max != 0 || min != 0) && !range_check(v, min, max)) {
                return;
            }
            if (v > 255) {
                handset_error('R');
                return;
            }
            store_byte(v);
            return;
        }
        case 39:
        case 123: {
            uint32_t top = LSTFAZ;
            if (op == 123) {
                slot_range(&min, &max);
                top = max;
            }
            if (!scan_phase_letter(top, &v)) {
                return;
            }
            if (op == 123 && v < min) {
                handset_error('R');
                return;
            }
            if (op == 39) {
                const uint32_t stream = v < CFG_MAX_PHASES ? STREAM_FOR_FAZ[v] : CFG_MAX_STREAMS;
                // A phase of a configured stream may not be chosen with opcode 39. A phase with no
                // stream in range passes.
                if (stream < CFG_MAX_STREAMS && STRTYP[stream] != 0) {
                    handset_error('X');
                    return;
                }
            }
            store_byte(v);
            return;
        }
        case 42: {
            if (!handset_scan_decimal('=', '\r', ' ', &v)) {
                return;
            }
            // The entry is judged elsewhere: a return of 0 means it was accepted, anything else is
            // the error letter to show.
            const char refused = handset_access_code_entry(s.session_id, v, source);
            if (refused != 0) {
                handset_error(refused);
            }
            return;
        }
        case 48:
            if (scan_fixed(1, 5999, &v)) {
                store_word(v);
            }
            return;
        case 50:
            if (handset_scan_decimal('=', '\r', ' ', &v)) {
                store_word(v);
            }
            return;
        case 51:
            if (scan_fixed(2, 299, &v)) {
                store_word(v);
            }
            return;
        case 52:
            slot_range(&min, &max);
            if (!handset_scan_decimal('=', '\r', ' ', &v)) {
                return;
            }
            // 255 is accepted beyond the range, but only where the slot holds a real range with
            // its minimum below its maximum.
            if (!(v == 255 && min < max) && !range_check(v, min, max)) {
                return;
            }
            store_byte(v);
            return;
        case 86: {
            slot_range(&min, &max);
            if (!handset_scan_decimal('X', '\r', ' ', &v)) {
                return;
            }
            // "40X4" sets a width of 40 and 4 lines; without "X" the line count is 1. The range is
            // checked after both numbers are read, so a refused width changes neither. The two
            // values go into the session's working state and not through item access.
            uint32_t count = 1;
            if (peek() == 'X') {
                take();
                if (!handset_scan_decimal('=', '\r', ' ', &count) || !range_check(count, 1, 255)) {
                    return;
                }
            }
            if (!range_check(v, min, max)) {
                return;
            }
            s.display_width = static_cast<uint8_t>(v);
            s.line_count = static_cast<uint8_t>(count);
            return;
        }
        case 75:  // KEV: the supply calibration of a mains-voltage controller
            if (LMU_voltage_type == 2) {
                handset_error('C');
                return;
            }
            if (!handset_scan_decimal('V', '\r', ' ', &v)) {
                return;
            }
            if (peek() == 'V') {
                take();
            }
            if (!kev_lv_calibrate_set(v)) {
                handset_error('R');
            }
            return;
        case 92:
            if (handset_scan_value(&v)) {
                if (remote_reboot_code_ok()) {
                    store_byte(v);
                } else {
                    handset_error('I');
                }
            }
            return;
        case 97:
            if (handset_scan_decimal('=', '\r', ' ', &v)) {
                // Accepts 0 to 247, 254 and 255; the values 248 to 253 in between raise R.
                if (v > 255 || (v > 247 && v != 254 && v != 255)) {
                    handset_error('R');
                } else {
                    store_byte(v);
                }
            }
            return;
        case 104:
            // A terminal setting; with bit 0 set, the checksum word it governs takes the
            // not-computed mark (its old value ORed with its complement times the byte).
            if (handset_scan_value(&v) && n <= 1 && store_byte(v) && (v & 0x01) != 0) {
                uint32_t& word = n == 0 ? SAY_checksum : JNC_checksum;
                // With a byte of 1 the word is ORed with its own complement, which sets all 32
                // bits.
                word |= ~word * v;
            }
            return;
        case 134: {
            // UDT typed on the handset is stored as entered, up to 255. Otherwise the number is
            // ten times finer and is rounded up: 41 is stored as (41 + 9) / 10 = 5, and the limit
            // of 2550 gives exactly 255.
            const bool plain = std::strcmp(current_mnemonic(), "UDT") == 0 && (flags & 0x01) == 0;
            if (!handset_scan_decimal('=', '\r', ' ', &v)) {
                return;
            }
            if (plain) {
                if (range_check(v, 0, 255)) {
                    store_byte(v);
                }
            } else if (range_check(v, 0, 2550)) {
                store_byte((v + 9) / 10);
            }
            return;
        }
        default:
            // A value format without a written form.
            handset_error('W');
            return;
    }
}

bool one_of(uint8_t op, const uint8_t* list, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        if (list[k] == op) {
            return true;
        }
    }
    return false;
}

// These lists are consulted after the switch in SCNFOR and before value_opcode, so an opcode
// listed here never reaches a case in value_opcode. These ones are logged as unknown and raise no
// error letter.
constexpr uint8_t UNKNOWN_OPCODES[] = {61, 98, 100, 125, 126, 127, 128, 129, 130, 131, 132, 133, 136};
// Formats that can only be shown: scanning gets to them after an "=", and the answer is W.
constexpr uint8_t DISPLAY_ONLY_OPCODES[] = {62,  63,  64,  65,  66,  67,  68,  71,  81,  111, 112, 113,
                                            114, 115, 116, 117, 118, 119, 120, 121, 122, 137, 138, 139,
                                            140, 146, 147, 148, 149, 150, 151, 153, 154, 155, 156};
// Opcodes that take nothing from the line while scanning; SCNFOR just steps over them.
constexpr uint8_t NO_SCAN_OPCODES[] = {0,  3,  8,  11, 12, 22, 23, 24, 25, 26, 28, 33,  44,  45,  46,
                                       47, 49, 53, 54, 60, 69, 74, 76, 87, 93, 95, 101, 103, 105, 108};
// Writing to these is answered with C, without a look at the value typed.
constexpr uint8_t CONFLICT_OPCODES[] = {70, 90, 91};
constexpr uint8_t LAST_OPCODE = 156;

void separator(uint8_t flags) {
    handset_working_state& s = w();
    skip_blanks();
    const char c = take();
    if (c != '=' && c != '\r') {
        handset_error('S');
        return;
    }
    // The syntax is judged before the command, so a stray character raises S even when the indexes
    // do not select anything valid.
    if (s.command_valid == 0) {
        handset_error('V');
        return;
    }
    if (c == '\r') {
        // A carriage return asks for a display: scanning stops and the program counter goes back
        // to the start, so the same format program runs again from its first opcode to produce the
        // output. After "=" the counter stays, and the value opcodes come next.
        s.scan_continues = 0;
        s.display_enabled = 1;
        s.program_counter = s.program_start;
        s.browse_direction = 0;
        return;
    }
    handset_write_access_check(flags);
}

void end(const char* source, uint8_t flags) {
    skip_blanks();
    const char c = take();
    // Nothing but blanks may stand between the value and the carriage return. Any other character
    // raises S, and the change is then not logged.
    if (c != '\r') {
        handset_error('S');
        return;
    }
    w().scan_continues = 0;
    if (w().error == 0) {
        change_log(source, flags);
    }
}

}  // namespace

// The terminators are characters at which the number may end; the one found stays unread, so the
// caller can test for it. At most five digits and 65535 are accepted, hence "00012" is 12 but
// "000012" raises R. The result is written only on success.
bool handset_scan_decimal(char t1, char t2, char t3, uint32_t* value) {
    skip_blanks();
    uint32_t v = 0;
    int digits = 0;
    while (true) {
        const char c = peek();
        if (at_end(c) || c == t1 || c == t2 || c == t3) {
            break;
        }
        take();
        if (c < '0' || c > '9') {
            handset_error('S');
            return false;
        }
        digits += 1;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps the sum small: it is at most 65535 before the next
        // multiplication, so 32 bits cannot overflow.
        if (digits > 5 || v > 65535) {
            handset_error('R');
            return false;
        }
    }
    if (digits == 0) {
        // The field saw the end of the line or its terminator.
        const char c = take();
        // A missing number raises P at the end of the line and S when a terminator stands in its
        // place, as in "=:30" for an hour.
        handset_error(at_end(c) ? 'P' : 'S');
        return false;
    }
    *value = v;
    return true;
}

bool handset_scan_hex(int count, uint32_t* value) {
    skip_blanks();
    uint32_t v = 0;
    int digits = 0;
    // Stops at a blank, "=" or the end of the line and leaves it unread. Only the capitals A to F
    // are digits, so a small letter raises S.
    while (!at_end(peek()) && peek() != ' ' && peek() != '=') {
        const char c = take();
        uint32_t d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            handset_error('S');
            return false;
        }
        digits += 1;
        if (digits > count) {
            handset_error('R');
            return false;
        }
        v = v * 16 + d;
    }
    if (digits == 0) {
        take();
        handset_error('P');
        return false;
    }
    *value = v;
    return true;
}

bool handset_scan_value(uint32_t* value) {
    uint32_t v = 0;
    if (!handset_scan_decimal('=', '\r', ' ', &v)) {
        return false;
    }
    uint16_t min = 0;
    uint16_t max = 0;
    // Uses the current slot without consuming it, so a case in value_opcode can read the same
    // limits again. The byte limit of 255 holds even when the slot allows more.
    hc_limit_range(w().limit_slot, &min, &max);
    if (v > 255 || v < min || v > max) {
        handset_error('R');
        return false;
    }
    *value = v;
    return true;
}

void SCNFOR(const char* source, uint8_t flags) {
    handset_working_state& s = w();
    // A counter beyond the format code ends the scan instead of reading past the array.
    if (s.program_counter >= HANDSET_FORMAT_CODE_SIZE) {
        s.scan_continues = 0;
        return;
    }
    const uint8_t op = handset_format_code[s.program_counter];
    // The counter moves on before the opcode is handled, because the separator may set it back to
    // the program start and that must not be advanced afterwards.
    s.program_counter = static_cast<uint16_t>(s.program_counter + 1);
    switch (op) {
        case 10:
            separator(flags);
            return;
        case 15:
            end(source, flags);
            return;
        case 1:
        case 40:
            s.first.min = 0;
            s.first.max = LSTFAZ;
            phase_field(s.first, op == 40 ? 1 : 0);
            return;
        case 56:
        case 152: {
            uint16_t min = 0;
            uint16_t max = 0;
            hc_limit_range(consume_slot(), &min, &max);
            s.first.min = min;
            // Opcode 152 has the fixed range 0 to 7, phases "A" to "H", yet it still consumes its
            // limit slot so that later fields find theirs.
            s.first.max = op == 152 ? 7 : max;
            if (op == 152) {
                s.first.min = 0;
            }
            phase_field(s.first, 0);
            return;
        }
        case 2:
            // MOD is the one command whose first index must be typed; elsewhere this opcode takes
            // the minimum for an omitted one.
            index_field(s.first, std::strcmp(current_mnemonic(), "MOD") == 0);
            return;
        case 7:
            if (index_field(s.first, false)) {
                stream_unconfigured_write(s.first.n);
            }
            return;
        case 4:
            if (index_field(s.second, false)) {
                second_field_row();
            }
            return;
        case 20:
            if (index_field(s.second, false)) {
                second_field_row();
                stream_unconfigured_write(s.second.n);
            }
            return;
        case 5:
        case 41: {
            uint16_t min = 0;
            uint16_t max = 0;
            hc_limit_range(consume_slot(), &min, &max);
            s.second.min = min;
            s.second.max = max;
            second_field_row();
            phase_field(s.second, op == 41 ? 1 : 0);
            return;
        }
        case 13: {
            // The 16-bit range of a four-byte limit word: maximum from bytes 0 and 2, minimum from 1
            // and 3.
            uint32_t size = 0;
            const uint8_t* p = hc_limit_bytes(consume_slot(), &size);
            // Bytes 44, 0, 1, 0 give a maximum of 44 + 1 x 256 = 300 and a minimum of 0. A slot of
            // two or three bytes holds plain 8-bit limits, and a shorter or absent one leaves only
            // index 0.
            s.first.max = p != nullptr && size >= 4   ? static_cast<uint16_t>(p[0] | (p[2] << 8))
                          : p != nullptr && size >= 2 ? p[0]
                                                      : 0;
            s.first.min = p != nullptr && size >= 4   ? static_cast<uint16_t>(p[1] | (p[3] << 8))
                          : p != nullptr && size >= 2 ? p[1]
                                                      : 0;
            index_field16(s.first);
            return;
        }
        case 79:
        case 80: {
            uint16_t min = 0;
            uint16_t max = 0;
            hc_limit_range(consume_slot(), &min, &max);
            hc_index_field& f = op == 79 ? s.second : s.first;
            f.min = min;
            f.max = max;
            if (op == 79) {
                s.row_length = hc_limit_row(consume_slot());
            }
            index_field16(f);
            return;
        }
        case 55: {
            uint16_t min = 0;
            uint16_t max = 0;
            hc_limit_range(consume_slot(), &min, &max);
            // Nothing is read from the line: the index starts at its minimum, and the range is
            // kept with it.
            s.first = hc_index_field{1, min, max, min};
            return;
        }
        case 78: {
            // The colour field after the phase: the first index (the phase is the second).
            s.first.present = 1;
            s.first.min = 0;
            s.first.max = 2;
            skip_blanks();
            const char c = peek();
            // An omitted colour selects red, index 0, and the line end is left for the separator.
            // "A" and "W" share index 1.
            if (at_end(c)) {
                s.first.n = 0;
                return;
            }
            take();
            if (c == 'R') {
                s.first.n = 0;
            } else if (c == 'A' || c == 'W') {
                s.first.n = 1;
            } else if (c == 'G') {
                s.first.n = 2;
            } else {
                handset_error('S');
            }
            return;
        }
        case 89:
            // Nothing is typed for this index. A display narrower than 36 characters gets the
            // range 0 to 2, a wider one just 0.
            s.first = hc_index_field{1, 0, static_cast<uint16_t>(s.display_width < 36 ? 2 : 0), 0};
            return;
        case 96:
            if (index_field(s.first, false)) {
                // Whatever follows the number, up to "=" or the end of the line, is skipped, so
                // the separator finds its character there.
                while (!at_end(peek()) && peek() != '=') {
                    take();
                }
            }
            return;
        default:
            break;
    }
    if (op > LAST_OPCODE || one_of(op, UNKNOWN_OPCODES, sizeof UNKNOWN_OPCODES)) {
        log_warning(CtlrHandset, "SCNFOR() - Unknown OPCODE %d", op);
        // The scan is not stopped here, so the next call carries on with the opcode that follows.
        return;
    }
    if (one_of(op, NO_SCAN_OPCODES, sizeof NO_SCAN_OPCODES)) {
        return;
    }
    if (one_of(op, DISPLAY_ONLY_OPCODES, sizeof DISPLAY_ONLY_OPCODES)) {
        handset_error('W');
        return;
    }
    if (one_of(op, CONFLICT_OPCODES, sizeof CONFLICT_OPCODES)) {
        handset_error('C');
        return;
    }
    value_opcode(op, source, flags);
}
