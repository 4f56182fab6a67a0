// The display format interpreter: DISFOR walks a command's program in the shared format code and
// builds the reply line (the mnemonic, the index fields, ":" and the value in the command's own
// format), and the text formatters that the display opcodes share.
#pragma once

#include <cstdint>

// Appends the display of the current command to the line buffer; flags bit 0: web caller.
void DISFOR(uint8_t flags);

// Formatters: all append to the display line through handset_put_char.
void handset_put_char(char c);
void handset_put_chars(const char* text, int n);
void handset_put_string(const char* text);
void handset_put_bits(uint8_t value, bool blank_after_four);
void handset_put_decimal(uint32_t value);
// value capped at 9999 (digits 4) or 65535 (digits 5); pad 0 omits leading positions.
void handset_put_decimal_width(uint32_t value, int digits, char pad);
void handset_put_fixed(uint32_t value, int decimals, char pad, int width);
void handset_put_hex(uint32_t value, bool two_digits);
void handset_put_phase_letter(uint32_t phase);
void handset_put_phase_mask(uint32_t mask);
void handset_put_day_mask(uint8_t mask);
// The three-letter name of a month (1 January to 12 December, upper case, not terminated), the
// one table the handset writes dates with and reads them by; "XXX" for any other value.
const char* handset_month_name(uint32_t month);
void handset_put_date(uint8_t day, char separator1, uint8_t month, char separator2, uint8_t year);
void handset_put_time(uint8_t hours, char separator1, uint8_t minutes, char separator2, uint8_t seconds);
void handset_put_io_name(char prefix, uint32_t line, char suffix);
// The three-letter name of a weekday counted from Saturday (0).
void handset_put_day_name(uint8_t weekday);
// The packed timer value as seconds "." tenths.
void handset_put_timer(uint8_t packed);
// The name of an aspect type of a lamp-monitoring channel (0-35); "?" for any other value.
const char* handset_aspect_text(int type);
// A channel's phase and aspect: for a phase below 32 and a type 1-34 the phase letter, "/" (phases
// 0-25 only) and the aspect's name; otherwise "S" + (phase & 0x7F) + "/A" + type, or nothing when
// silent.
void handset_put_aspect_name(uint8_t phase, uint8_t type, bool silent);
