/*
 * Interprets the display program of the current handset command and builds its reply text one
 * character at a time. DISFOR writes the mnemonic into the display buffer, then fetches opcodes
 * from the shared format code and hands them to display_opcode until something clears
 * display_enabled. The opcodes read the current indexes and controller values and print them
 * through the handset_put formatters, which all end in handset_put_char, where scrolling is
 * handled. State passes between the steps in the shared handset_ws: the separator opcode may
 * divert the text into the input line, and the end opcode copies the finished display to the line
 * buffer for output.
 */
#include "ConApp/Handset/display_format.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Handset/status_displays.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"

namespace {

// Month 0 (none) first, then January to December, three characters each.
constexpr char MONTH_NAMES[] = "XXXJANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
// Indexed by 3 * weekday with Saturday as 0. The names run together without terminators, so they
// must be printed by length, three characters at a time.
constexpr char DAY_NAMES[] = "SatSunMonTueWedThuFri";
// Opcodes above this are rejected before handset_status_display or the decimal fallback sees them.
// Raise it when adding a higher opcode that relies on either of those.
constexpr uint8_t LAST_OPCODE = 156;
// The position is the aspect type, so entries must not be reordered or removed. Types 0 and 35 are
// reachable only through handset_aspect_text, because handset_put_aspect_name accepts 1 to 34.
constexpr char const* ASPECT_NAMES[36] = {
    "(N/A)",  "Red",   "Amber",  "FAmber", "Green",  "Red",    "Green",  "Wait",   "Red,Wt",
    "WtOff",  "Sign",  "On",     "Red",    "Amber",  "Green",  "Off",    "RedOff", "AmbOff",
    "GrnOff", "R,RM",  "R,RM,W", "A,RM",   "A,RM,W", "G,RM",   "G,RM,W", "R,GM",   "Rd,Rd",
    "Am,Rd",  "Gn,Rd", "Rd,Am",  "Rd,Gn",  "FRed",   "FGreen", "FAm,Gn", "RLMRed", "Sat"};

// Gives the helpers one short way to reach the shared working state. Nothing is copied, so changes
// made by one opcode are seen by the next.
handset_working_state& w() {
    return handset_ws;
}

uint8_t value_byte() {
    return hc_value_byte(hc_element_index());
}

uint32_t value_word(int width) {
    return hc_value_word(hc_element_index(), width);
}

// A stream number outside the table counts as not unconfigured, so put_stream_index prints it
// without a mark and STRTYP is never read past CFG_MAX_STREAMS.
bool stream_unconfigured(uint32_t stream) {
    return stream < CFG_MAX_STREAMS && STRTYP[stream] == 0;
}

// Prints a blank, the number and, for a stream whose STRTYP is 0, a "!" directly behind it: stream
// 3 gives " 3" or " 3!".
void put_stream_index(uint32_t n) {
    handset_put_char(' ');
    handset_put_decimal(n);
    if (stream_unconfigured(n)) {
        handset_put_char('!');
    }
}

void put_phase_index(uint32_t phase) {
    handset_put_char(' ');
    handset_put_phase_letter(phase);
    const uint32_t stream = phase < CFG_MAX_PHASES ? STREAM_FOR_FAZ[phase] : CFG_MAX_STREAMS;
    if (stream < CFG_MAX_STREAMS && STRTYP[stream] != 0) {
        handset_put_char('!');
    }
}

// The end opcode: the display becomes the reply in the line buffer.
void reply(uint8_t flags) {
    // Works in two modes. While repeat is 0 this is the first reply to the command; afterwards the
    // same command is being shown again and only changes need to go out.
    handset_working_state& s = w();
    const int len = s.display_position;
    // Compares just the len characters built this time. The length test below is needed as well,
    // because a shorter text can match the start of the old one and would leave the old tail on
    // the screen.
    const bool same = std::strncmp(s.line + HANDSET_LINE_START, s.display, static_cast<size_t>(len)) == 0;
    if (same && len >= s.previous_reply_length && s.repeat != 0) {
        s.display_enabled = 0;
        return;
    }
    std::memcpy(s.line + HANDSET_LINE_START, s.display, static_cast<size_t>(len));
    // A 14-column display is always filled to 13 characters, the most handset_put_char keeps at
    // that width. Other widths are padded only when a repeated reply has become shorter.
    int target = s.display_width == 14 ? 13 : len;
    const int compare = s.display_width == 14 ? 13 : s.previous_reply_length;
    // A changed repeat is sent again from the start of the reply and blanked out to the previous
    // length: 10 characters after an earlier 14 get four trailing blanks, which overwrite the old
    // ending.
    if (s.repeat != 0) {
        s.output_start = HANDSET_LINE_START;
        s.force_output = 1;
        if (target < compare) {
            target = compare;
        }
    } else {
        // On the first reply a web caller gets the whole text from HANDSET_LINE_START, with output
        // forced. Any other caller gets output from position 3 of the line.
        if ((flags & 0x01) != 0) {
            s.output_start = HANDSET_LINE_START;
            s.force_output = 1;
        } else {
            s.output_start = 3;
        }
        s.repeat = 1;
    }
    int at = HANDSET_LINE_START + len;
    // The limit keeps two places free in the line for the carriage return and the terminator
    // written after the loop.
    while (at < HANDSET_LINE_START + target && at < HANDSET_LINE_SIZE - 2) {
        s.line[at++] = ' ';
    }
    s.line[at++] = '\r';
    s.line[at] = '\0';
    // Stores the length without the padding, so the next repeat pads only against real text.
    s.previous_reply_length = static_cast<uint8_t>(len);
    s.display_enabled = 0;
}

// Ends the index part of the display and starts the value part. In recall mode it ends the whole
// display instead.
void separator(uint8_t flags) {
    handset_working_state& s = w();
    // For a recall, the mnemonic and indexes built so far become the input line. The flag is
    // cleared so that it acts once, and clearing display_enabled stops DISFOR before any value is
    // added.
    if (s.recall_into_line != 0) {
        const int len = s.display_position;
        std::memcpy(s.line + HANDSET_LINE_START, s.display, static_cast<size_t>(len));
        s.line[HANDSET_LINE_START + len] = '\0';
        s.line_length = static_cast<uint8_t>(HANDSET_LINE_START + len);
        s.recall_into_line = 0;
        s.display_enabled = 0;
        return;
    }
    // A web caller gets the value alone: going back to position 0 lets the value overwrite the
    // mnemonic and indexes. Leftover characters behind it do no harm, because reply copies only
    // display_position characters.
    if ((flags & 0x01) != 0) {
        s.display_position = 0;
    } else {
        handset_put_char(':');
    }
}

// Below 20 columns only one part fits, so n selects it: 0 time, 1 date, anything else the day
// name. Wider displays show all three and ignore n.
void put_clock(uint32_t n) {
    const controller_clock_T& c = controller_clock;
    const int width = w().display_width;
    // A weekday outside 0 to 6 is shown as 0, Saturday.
    const uint8_t weekday = c.weekday < 7 ? c.weekday : 0;
    if (width < 20) {
        if (n == 0) {
            handset_put_time(c.hour, ':', c.minute, ':', c.second);
        } else if (n == 1) {
            handset_put_date(c.day, '-', c.month, '-', c.year);
        } else {
            handset_put_day_name(weekday);
        }
        return;
    }
    handset_put_day_name(weekday);
    // Without separators the text takes 17 characters, as in "Mon05JAN24 123456". The separated
    // form, as in "Mon 05-JAN-24 12:34:56", takes 22 and is kept for 27 columns or more.
    if (width < 27) {
        handset_put_date(c.day, 0, c.month, 0, c.year);
        handset_put_char(' ');
        handset_put_time(c.hour, 0, c.minute, 0, c.second);
    } else {
        handset_put_char(' ');
        handset_put_date(c.day, '-', c.month, '-', c.year);
        handset_put_char(' ');
        handset_put_time(c.hour, ':', c.minute, ':', c.second);
    }
}

void put_eng() {
    // The first index is used directly as the byte offset, without going through hc_element_index
    // as value_byte does. ENGBAS then selects the number base.
    const uint32_t offset = w().first.n;
    switch (ENGBAS) {
        case 0:
            handset_put_hex(hc_value_byte(offset), true);
            break;
        case 2:
            handset_put_decimal(hc_value_byte(offset));
            break;
        case 3:
            // Shows four bytes with the highest offset first, so offset 8 prints bytes 11, 10, 9
            // and 8, separated by blanks.
            for (int k = 3; k >= 0; --k) {
                handset_put_bits(hc_value_byte(offset + static_cast<uint32_t>(k)), false);
                if (k != 0) {
                    handset_put_char(' ');
                }
            }
            break;
        default:
            handset_put_bits(hc_value_byte(offset), false);
            break;
    }
}

// A record is seven bytes: five characters and two numbers. "AB123" with 2 and 1 prints "AB123 ISS
// 2.1"; with 2 and 0 it prints "AB123 ISS 2".
void put_identity(uint32_t index) {
    uint8_t r[7];
    for (uint32_t k = 0; k < 7; ++k) {
        r[k] = hc_value_byte(index * 7 + k);
    }
    bool zero = true;
    for (uint8_t b : r) {
        zero = zero && b == 0;
    }
    // Both an all-zero record and five question marks with two zero numbers count as no identity.
    if (zero || (std::memcmp(r, "?????", 5) == 0 && r[5] == 0 && r[6] == 0)) {
        handset_put_string("none");
        return;
    }
    for (int k = 0; k < 5; ++k) {
        handset_put_char(r[k] >= 32 && r[k] <= 126 ? static_cast<char>(r[k]) : '?');
    }
    handset_put_string(" ISS ");
    if (r[5] == 0 && r[6] == 0) {
        handset_put_string("??");
        return;
    }
    handset_put_decimal(r[5]);
    if (r[6] != 0) {
        handset_put_char('.');
        handset_put_decimal(r[6]);
    }
}

// Stops at a zero byte or after max bytes, whichever comes first, so the stored text needs no
// terminator. Bytes outside printable ASCII become "?" to keep control codes out of the reply.
void put_text(uint32_t index, uint32_t max) {
    for (uint32_t k = 0; k < max; ++k) {
        const uint8_t c = hc_value_byte(index + k);
        if (c == 0) {
            break;
        }
        handset_put_char(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
    }
}

void put_uwd(uint8_t flags) {
    const uint8_t v = value_byte();
    // A web caller gets the value times ten as a bare number: 12 gives "120". No "(OFF)" is added,
    // so 0 gives "0" and 255 gives "2550".
    if ((flags & 0x01) != 0) {
        handset_put_decimal_width(v * 10u, 5, 0);
        return;
    }
    handset_put_decimal(v);
    if (w().display_width >= 20) {
        if (v == 0 || v == 255) {
            handset_put_string(" (OFF)");
        } else {
            // The multiplication by ten is done in the text by appending "0S": 12 prints "12
            // (120S)".
            handset_put_string(" (");
            handset_put_decimal(v);
            handset_put_string("0S)");
        }
    }
}

// One display opcode; false when the opcode is unknown.
// Time-switch entry n2 of MTCTSS: its day code with the day mask's name, its time, its event type
// and argument; below width 30 only the part that n chooses.
void put_time_switch(uint32_t n, uint32_t n2) {
    // Entries are six bytes: day code, hours, minutes, seconds, event type and argument. Entry
    // numbers above 63 are read as 63, which keeps the offset inside 64 entries.
    const uint32_t base = (n2 < 64 ? n2 : 63) * 6;
    const uint8_t code = hc_value_byte(base);
    // Codes with 100 or 200 added share the day mask of the base code: 5, 105 and 205 all use
    // DYMSKS[5]. A result of 16 or more, such as 99, has no mask and prints as a number only.
    const uint32_t d = code >= 200 ? code - 200u : code > 99 ? code - 100u : code;
    const int width = w().display_width;
    auto put_code = [&](bool parentheses) {
        handset_put_decimal(code);
        if (d < 16) {
            if (parentheses) {
                handset_put_char('(');
            }
            handset_put_day_mask(static_cast<uint8_t>(DYMSKS[d] & 0x7F));
            if (parentheses) {
                handset_put_char(')');
            }
        }
    };
    auto put_time = [&] {
        handset_put_time(hc_value_byte(base + 1), ':', hc_value_byte(base + 2), ':', hc_value_byte(base + 3));
    };
    auto put_event = [&] {
        handset_put_decimal(hc_value_byte(base + 4));
        handset_put_char(' ');
        handset_put_decimal(hc_value_byte(base + 5));
    };
    if (width >= 30) {
        put_code(true);
        handset_put_char(' ');
        put_time();
        handset_put_char(' ');
        put_event();
        return;
    }
    switch (n) {
        case 0:
            // The parentheses are left out when the code has two or more digits and the display
            // has 18 columns or fewer, which saves two characters.
            put_code(!(code > 9 && width <= 18));
            break;
        case 1:
            put_time();
            break;
        default:
            put_event();
            break;
    }
}

// Runs one opcode using the first and second index. It returns false only for an unknown number,
// which makes DISFOR log it and stop. Opcodes 10 and 15 may also end the program by clearing
// display_enabled.
bool display_opcode(uint8_t op, uint8_t flags) {
    handset_working_state& s = w();
    const uint32_t n = s.first.n;
    const uint32_t n2 = s.second.n;
    switch (op) {
        // These opcodes print nothing; the program simply carries on.
        case 0:
        case 55:
        case 89:
            return true;
        case 1:
        case 56:
        case 152:
            handset_put_char(' ');
            handset_put_phase_letter(n);
            return true;
        case 2:
            handset_put_char(' ');
            handset_put_decimal(n);
            return true;
        case 4:
            handset_put_char(' ');
            handset_put_decimal(n2);
            return true;
        case 5:
            handset_put_char(' ');
            handset_put_phase_letter(n2);
            return true;
        case 7:
            put_stream_index(n);
            return true;
        case 20:
            put_stream_index(n2);
            return true;
        case 8:
            handset_put_bits(value_byte(), (flags & 0x01) != 0);
            return true;
        case 9:
            handset_put_hex(value_byte(), true);
            return true;
        case 10:
            separator(flags);
            return true;
        case 12: {
            if (hc_value_byte(0) == 0) {
                handset_put_string("Not available");
            } else {
                put_text(0, 12);
            }
            return true;
        }
        case 13:
            handset_put_char(' ');
            handset_put_decimal_width(n, 5, 0);
            return true;
        case 15:
            reply(flags);
            return true;
        case 16:
            put_clock(n);
            return true;
        case 18: {
            // Values from 200 up are shown as "NC" instead of a number.
            const uint8_t v = value_byte();
            if (v > 199) {
                handset_put_string("NC");
            } else {
                handset_put_decimal(v);
            }
            return true;
        }
        case 21: {
            // Bit table stored in bytes, where the second index picks the row and the first the
            // bit. With row_length 2, n2 = 3 and n = 13, byte 6 + 1 = 7 is read and bit 5 is
            // shown.
            const uint32_t base = n2 * s.row_length;
            const uint8_t byte = hc_value_byte(base + n / 8);
            handset_put_char((byte >> (n & 7)) & 1 ? '1' : '0');
            return true;
        }
        case 22:
            put_eng();
            return true;
        case 28:
            for (uint32_t k = 0; k < 4; ++k) {
                handset_put_hex(hc_value_byte(k), true);
                if (k != 3) {
                    handset_put_char(' ');
                }
            }
            return true;
        case 30:
            handset_put_timer(value_byte());
            return true;
        case 36:
            handset_put_string(LMU_voltage_type == 2 ? "YES" : "NO");
            return true;
        case 37:
            // Session levels below 2 are all shown as 0.
            handset_put_decimal(handset_session_level(flags) >= 2 ? handset_session_level(flags) : 0);
            return true;
        case 38:
            put_uwd(flags);
            return true;
        case 39:
        case 123:
            handset_put_phase_letter(value_byte());
            return true;
        case 40:
            put_phase_index(n);
            return true;
        case 41:
            put_phase_index(n2);
            return true;
        case 42:
            handset_put_string(handset_write_access_held_by_other(s.session_id) ? "0 (IN USE)" : "0");
            return true;
        case 47: {
            // Printed as two separate bytes because handset_put_hex pads to two digits at most:
            // 0x0A05 gives "0A05" here, but would give "A05" in a single call.
            const uint32_t v = value_word(2);
            handset_put_hex(v >> 8, true);
            handset_put_hex(v & 0xFF, true);
            return true;
        }
        case 48:
            handset_put_fixed(value_word(2), 1, ' ', 5);
            return true;
        case 50:
            handset_put_fixed(value_word(2), 0, ' ', 5);
            return true;
        case 51:
            handset_put_fixed(value_word(2), 2, ' ', 5);
            return true;
        case 58: {
            const uint32_t at = hc_element_index();
            handset_put_date(hc_value_byte(at), '-', hc_value_byte(at + 1), '-', hc_value_byte(at + 2));
            return true;
        }
        case 60:
            handset_put_day_mask(static_cast<uint8_t>(value_word(4) & 0x7F));
            return true;
        case 62:
            handset_put_phase_mask(value_word(4));
            return true;
        case 66: {
            // The configured phases of type 1 (N = 1), of type 2 (N = 2) or of the other types.
            uint32_t mask = 0;
            // Limited to 32 so that the shift below stays within the 32-bit mask.
            const uint32_t phases = NUMFAZ < 32 ? NUMFAZ : 32;
            for (uint32_t p = 0; p < phases; ++p) {
                const uint8_t type = FAZTYP[p];
                if (n == 1 || n == 2 ? type == n : type != 1 && type != 2) {
                    mask |= 1u << p;
                }
            }
            handset_put_phase_mask(mask);
            return true;
        }
        case 63: {
            const uint32_t v = value_word(4);
            if (v == 0) {
                handset_put_string("(none)");
                return true;
            }
            // Only the lowest set bit matters: 0x18 shows 3. If that bit is not below NUMSTG,
            // nothing is printed and higher bits are not tried.
            for (uint32_t bit = 0; bit < 32; ++bit) {
                if ((v >> bit) & 1) {
                    if (bit < NUMSTG) {
                        handset_put_decimal(bit);
                    }
                    break;
                }
            }
            return true;
        }
        case 71: {
            const uint8_t v = value_byte();
            // Values above 31 are outside the range of phase letters and mean that no phase is
            // set.
            if (v > 31) {
                handset_put_string("(none)");
            } else {
                handset_put_phase_letter(v);
            }
            return true;
        }
        case 78:
            handset_put_char(' ');
            handset_put_char(n == 0 ? 'R' : n == 1 ? 'A' : 'G');
            return true;
        case 79:
            handset_put_char(' ');
            handset_put_decimal_width(n2, 5, 0);
            return true;
        case 80:
            handset_put_char(' ');
            handset_put_decimal_width(n, 5, 0);
            return true;
        case 82: {
            // Same idea as opcode 21, but the table is addressed in 4-byte words, so row_length
            // counts words here. For n = 37 the word is one past the row start and the bit is 5.
            const uint32_t word = hc_value_word(n2 * s.row_length + n / 32, 4);
            handset_put_char((word >> (n & 31)) & 1 ? '1' : '0');
            return true;
        }
        case 86:
            handset_put_decimal(s.display_width);
            if (s.line_count > 1) {
                handset_put_char('x');
                handset_put_decimal(s.line_count);
            }
            return true;
        case 87: {
            // Picks one byte out of a 4-byte word, with byte 0 in the low bits: n = 6 reads word 1
            // and shifts it right by 16.
            const uint32_t word = hc_value_word(n / 4, 4);
            handset_put_bits(static_cast<uint8_t>(word >> (8 * (n & 3))), false);
            return true;
        }
        case 96:
            handset_put_char(' ');
            handset_put_decimal(n);
            // The name is left out during a recall, because separator copies this text into the
            // input line, where only the number belongs.
            if (s.recall_into_line == 0) {
                handset_put_char(' ');
                handset_put_io_name(0, n, 0);
            }
            return true;
        case 101:
            put_text(hc_element_index(), HANDSET_LINE_SIZE);
            return true;
        case 102:
            put_time_switch(n, n2);
            return true;
        case 83: {
            // Each row holds two dates of three bytes. A non-zero first index selects the second
            // one: n2 = 2 and n = 1 start at byte 15. Rows above 31 are read as 31.
            const uint32_t at = (n2 < 32 ? n2 : 31) * 6 + (n != 0 ? 3 : 0);
            handset_put_date(hc_value_byte(at), '-', hc_value_byte(at + 1), '-', hc_value_byte(at + 2));
            return true;
        }
        case 85: {
            // Entries are four bytes, a date followed by a number, and both are shown on one line.
            // Opcode 135 reads the same layout but shows one part at a time, with the entry taken
            // from the second index.
            const uint32_t at = (n < 64 ? n : 63) * 4;
            handset_put_date(hc_value_byte(at), '-', hc_value_byte(at + 1), '-', hc_value_byte(at + 2));
            handset_put_char(' ');
            handset_put_decimal(hc_value_byte(at + 3));
            return true;
        }
        case 135: {
            const uint32_t at = (n2 < 64 ? n2 : 63) * 4;
            if (n == 0) {
                handset_put_date(hc_value_byte(at), '-', hc_value_byte(at + 1), '-', hc_value_byte(at + 2));
            } else {
                handset_put_decimal(hc_value_byte(at + 3));
            }
            return true;
        }
        case 59: {
            const uint8_t v = value_byte();
            handset_put_decimal(v);
            // Uses the same reduction of day codes as put_time_switch. The mask is added only on
            // displays of 20 columns or more and for first index 0.
            const uint32_t d = v >= 200 ? v - 200u : v > 99 ? v - 100u : v;
            if (w().display_width >= 20 && n == 0 && d < 16) {
                handset_put_char('(');
                handset_put_day_mask(static_cast<uint8_t>(DYMSKS[d] & 0x7F));
                handset_put_char(')');
            }
            return true;
        }
        case 108:
            put_identity(hc_element_index());
            return true;
        case 84:
            // Conditioning timers of the packed kind count seconds and tenths.
            if (n < sizeof CDTTYP && CDTTYP[n] == 1) {
                handset_put_timer(value_byte());
            } else {
                handset_put_decimal(value_byte());
            }
            return true;
        case 104:
            handset_put_decimal(hc_value_byte(n));
            return true;
        case 134: {
            const uint8_t v = value_byte();
            // Only the UDT command for a non-web caller shows the stored value as it is.
            // Everything else shows it times ten, so 12 becomes "120". The sign test must come
            // first, because command indexes the table.
            if (s.command >= 0 && std::strcmp(handset_command_table[s.command].mnemonic, "UDT") == 0 &&
                (flags & 0x01) == 0) {
                handset_put_decimal(v);
            } else {
                handset_put_decimal_width(v * 10u, 5, 0);
            }
            return true;
        }
        default:
            break;
    }
    if (op > LAST_OPCODE) {
        return false;
    }
    // Tried only after the switch, so an opcode handled above never reaches it. A false result
    // means it printed nothing of its own and the decimal default applies.
    if (handset_status_display(op, flags)) {
        return true;
    }
    // Every other opcode shows the value as a decimal byte.
    handset_put_decimal(value_byte());
    return true;
}

}  // namespace

// Appends one character, scrolling when the line is full. All formatters rely on this, so they
// need no length checks of their own.
void handset_put_char(char c) {
    handset_working_state& s = w();
    const int width = s.display_width < HANDSET_LINE_SIZE - 1 ? s.display_width : HANDSET_LINE_SIZE - 1;
    // The last column is kept free, so at most width - 1 characters are held. Carriage return and
    // line feed never trigger a scroll.
    if (s.display_position >= width - 1 && c != '\r' && c != '\n') {
        // Scroll left by four: the first characters are lost.
        const int pos = s.display_position;
        for (int k = 0; k + 4 < pos && k < HANDSET_LINE_SIZE - 4; ++k) {
            s.display[k] = s.display[k + 4];
        }
        // Blanks the places freed by the shift. At width 16 and position 15, characters 4 to 14
        // move to 0 to 10, places 11 to 14 become blanks and the new character goes to 11, leaving
        // room for three more before the next scroll.
        for (int k = pos - 4 > 0 ? pos - 4 : 0; k < width - 1; ++k) {
            s.display[k] = ' ';
        }
        s.display_position = static_cast<uint8_t>(pos >= 4 ? pos - 4 : 0);
    }
    if (s.display_position < HANDSET_LINE_SIZE - 1) {
        s.display[s.display_position] = c;
        s.display_position = static_cast<uint8_t>(s.display_position + 1);
    }
}

void handset_put_chars(const char* text, int n) {
    for (int k = 0; k < n; ++k) {
        handset_put_char(text[k]);
    }
}

void handset_put_string(const char* text) {
    while (*text != '\0') {
        handset_put_char(*text++);
    }
}

// Prints the highest bit first: 0xA5 gives "10100101", or "1010 0101" with the blank.
void handset_put_bits(uint8_t value, bool blank_after_four) {
    for (int bit = 7; bit >= 0; --bit) {
        handset_put_char((value >> bit) & 1 ? '1' : '0');
        if (bit == 4 && blank_after_four) {
            handset_put_char(' ');
        }
    }
}

void handset_put_decimal(uint32_t value) {
    char digits[12];
    int k = 0;
    // Digits come out lowest first and are printed backwards afterwards. Testing at the end of the
    // loop makes 0 print as "0".
    do {
        digits[k++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && k < 11);
    while (k > 0) {
        handset_put_char(digits[--k]);
    }
}

// With five digits, 42 prints "42" for pad 0 and "   42" for a blank pad. The digits argument must
// not exceed 6, the size of the local array.
void handset_put_decimal_width(uint32_t value, int digits, char pad) {
    const uint32_t cap = digits == 4 ? 9999 : 65535;
    if (value > cap) {
        value = cap;
    }
    char out[6];
    for (int k = digits - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    bool leading = true;
    for (int k = 0; k < digits; ++k) {
        // The last position is exempt, so a value of 0 still prints one "0".
        if (leading && out[k] == '0' && k != digits - 1) {
            if (pad != 0) {
                handset_put_char(pad);
            }
            continue;
        }
        leading = false;
        handset_put_char(out[k]);
    }
}

// The value is an integer scaled by a power of ten. Width counts digits only, not the point: 123
// with one decimal and width 5 prints two pads and "12.3", six characters in all.
void handset_put_fixed(uint32_t value, int decimals, char pad, int width) {
    if (decimals < 0) {
        decimals = 0;
    }
    if (decimals > 9) {
        decimals = 9;
    }
    if (width > 10) {
        width = 10;
    }
    char digits[12];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && k < 11);
    // Adds leading zeros for small values: 5 with two decimals becomes the digits 005 and prints
    // "0.05".
    while (k < decimals + 1 && k < 11) {
        digits[k++] = '0';  // at least one digit before the point
    }
    for (int p = k; p < width; ++p) {
        handset_put_char(pad);
    }
    while (k > 0) {
        // Here k is the number of digits still to print, so the point goes out exactly when only
        // the decimals are left.
        if (k == decimals && decimals != 0) {
            handset_put_char('.');
        }
        handset_put_char(digits[--k]);
    }
}

// Prints as many digits as the value needs, up to eight. The flag only guarantees a minimum of
// two: 5 gives "05" and 0x123 still gives "123".
void handset_put_hex(uint32_t value, bool two_digits) {
    constexpr char HEX[] = "0123456789ABCDEF";
    char digits[9];
    int k = 0;
    do {
        digits[k++] = HEX[value & 0xF];
        value >>= 4;
    } while (value != 0 && k < 8);
    if (two_digits && k < 2) {
        digits[k++] = '0';
    }
    while (k > 0) {
        handset_put_char(digits[--k]);
    }
}

// Phases 0 to 25 are A to Z and 26 to 31 are A2 to F2. Larger numbers print "?".
void handset_put_phase_letter(uint32_t phase) {
    if (phase < 26) {
        handset_put_char(static_cast<char>('A' + phase));
    } else if (phase < 32) {
        handset_put_char(static_cast<char>('A' + phase - 26));
        handset_put_char('2');
    } else {
        handset_put_char('?');
    }
}

void handset_put_phase_mask(uint32_t mask) {
    if (mask == 0) {
        handset_put_string("(none)");
        return;
    }
    // Letters follow each other without separators: bits 0, 2 and 26 give "ACA2".
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((mask >> bit) & 1) {
            handset_put_phase_letter(bit);
        }
    }
}

void handset_put_day_mask(uint8_t mask) {
    struct named {
        uint8_t mask;
        const char* name;
    };
    static constexpr named names[] = {{1, "Sat"},   {2, "Sun"},   {3, "WND"},   {4, "Mon"},   {8, "Tue"},
                                      {16, "Wed"},  {32, "Thu"},  {64, "Fri"},  {63, "XFr"},  {95, "XTh"},
                                      {111, "XWe"}, {119, "XTu"}, {123, "XMo"}, {125, "XSu"}, {126, "XSa"},
                                      {124, "WKD"}, {127, "WEK"}};
    // Only an exact match gives a name, so 124 (Monday to Friday) prints "WKD". Other masks fall
    // through to the seven-place form: 28 (Monday to Wednesday) prints "MTW----".
    for (const auto& e : names) {
        if (e.mask == mask) {
            handset_put_string(e.name);
            return;
        }
    }
    // Monday first: bits 2-6, then Saturday (bit 0) and Sunday (bit 1).
    static constexpr int bits[] = {2, 3, 4, 5, 6, 0, 1};
    static constexpr char letters[] = "MTWTFSS";
    for (int k = 0; k < 7; ++k) {
        handset_put_char((mask >> bits[k]) & 1 ? letters[k] : '-');
    }
}

const char* handset_month_name(uint32_t month) {
    return MONTH_NAMES + 3 * (month >= 1 && month <= 12 ? month : 0);
}

// Prints two digits, the month name and two digits, leaving out any separator given as 0. Only the
// digit count is checked: a day or year of 100 or more becomes "XX", but day 45 is printed as it
// stands.
void handset_put_date(uint8_t day, char separator1, uint8_t month, char separator2, uint8_t year) {
    if (day >= 100) {
        handset_put_string("XX");
    } else {
        handset_put_char(static_cast<char>('0' + day / 10));
        handset_put_char(static_cast<char>('0' + day % 10));
    }
    if (separator1 != 0) {
        handset_put_char(separator1);
    }
    handset_put_chars(handset_month_name(month), 3);
    if (separator2 != 0) {
        handset_put_char(separator2);
    }
    if (year >= 100) {
        handset_put_string("XX");
    } else {
        handset_put_char(static_cast<char>('0' + year / 10));
        handset_put_char(static_cast<char>('0' + year % 10));
    }
}

void handset_put_time(uint8_t hours, char separator1, uint8_t minutes, char separator2, uint8_t seconds) {
    // The three parts are treated alike: always two digits, or "XX" from 100 up. There is no
    // separator after the seconds, and one given as 0 is left out.
    const uint8_t parts[] = {hours, minutes, seconds};
    const char separators[] = {separator1, separator2};
    for (int k = 0; k < 3; ++k) {
        const uint8_t v = parts[k];
        if (v >= 100) {
            handset_put_string("XX");
        } else {
            handset_put_char(static_cast<char>('0' + v / 10));
            handset_put_char(static_cast<char>('0' + v % 10));
        }
        if (k < 2 && separators[k] != 0) {
            handset_put_char(separators[k]);
        }
    }
}

void handset_put_io_name(char prefix, uint32_t line, char suffix) {
    constexpr uint32_t NAME_LENGTH = 8;
    // A line number beyond the table prints nothing at all, and so does an entry whose first byte
    // is 0; prefix and suffix are dropped with the name.
    if (line >= sizeof IO_MNEMONIC_TABLE / NAME_LENGTH) {
        return;
    }
    const uint8_t* name = IO_MNEMONIC_TABLE + line * NAME_LENGTH;
    if (name[0] == 0) {
        return;
    }
    if (prefix != 0) {
        handset_put_char(prefix);
    }
    // Names are cut to six characters on displays narrower than 20 columns. The count also ends
    // the loop for names that fill all eight bytes and have no terminator.
    const uint32_t max = handset_ws.display_width < 20 ? 6 : NAME_LENGTH;
    for (uint32_t k = 0; k < max && name[k] != 0; ++k) {
        handset_put_char(name[k] >= 32 && name[k] <= 126 ? static_cast<char>(name[k]) : '?');
    }
    if (suffix != 0) {
        handset_put_char(suffix);
    }
}

const char* handset_aspect_text(int type) {
    return type >= 0 && type < 36 ? ASPECT_NAMES[type] : "?";
}

void handset_put_aspect_name(uint8_t phase, uint8_t type, bool silent) {
    if (phase < 32 && type >= 1 && type <= 34) {
        handset_put_phase_letter(phase);
        // Phases from 26 up already end in "2", so they take no slash: phase 0 with type 1 gives
        // "A/Red" and phase 26 gives "A2Red".
        if (phase < 26) {
            handset_put_char('/');
        }
        handset_put_string(ASPECT_NAMES[type]);
        return;
    }
    if (silent) {
        return;
    }
    handset_put_char('S');
    // Bit 7 of the phase byte is dropped, so 0x85 prints as 5.
    handset_put_decimal(phase & 0x7Fu);
    handset_put_string("/A");
    handset_put_decimal(type);
}

void handset_put_day_name(uint8_t weekday) {
    handset_put_chars(DAY_NAMES + 3 * (weekday < 7 ? weekday : 0), 3);
}

// The upper five bits are whole seconds and the low three count fifths of a second, doubled to
// give tenths: 27 is 3 * 8 + 3 and prints "3.6".
void handset_put_timer(uint8_t packed) {
    handset_put_decimal(packed >> 3);
    handset_put_char('.');
    handset_put_decimal((packed & 7u) * 2u);
}

// Runs the format program of the current command from program_start. The caller must have set
// display_enabled beforehand; it is not set here, and with 0 the loop does not run. Without a
// valid command, error 'V' is raised and the display stays untouched.
void DISFOR(uint8_t flags) {
    handset_working_state& s = w();
    if (s.command_valid == 0 || s.command < 0 || s.command >= HANDSET_COMMAND_COUNT) {
        handset_error('V');
        return;
    }
    s.display_produced = 1;
    const int width = s.display_width < HANDSET_LINE_SIZE - 1 ? s.display_width : HANDSET_LINE_SIZE - 1;
    // Clears what the previous display left behind. Position 3 then leaves the mnemonic in front
    // of whatever the opcodes append.
    std::memset(s.display, ' ', static_cast<size_t>(width));
    s.display[width] = '\0';
    s.program_counter = s.program_start;
    std::memcpy(s.display, handset_command_table[s.command].mnemonic, 3);
    s.display_position = 3;
    while (s.display_enabled != 0) {
        // Ends a program that runs off the format code without an end opcode. No reply is built in
        // that case, because only opcode 15 copies the display to the line.
        if (s.program_counter >= HANDSET_FORMAT_CODE_SIZE) {
            s.display_enabled = 0;
            break;
        }
        const uint8_t op = handset_format_code[s.program_counter];
        // The counter is advanced before the opcode runs, so it already points at the next one
        // during display_opcode.
        s.program_counter = static_cast<uint16_t>(s.program_counter + 1);
        if (!display_opcode(op, flags)) {
            log_warning(CtlrHandset, "DISFOR() - Unknown OPCODE %d", op);
            s.display_enabled = 0;
        }
    }
}
