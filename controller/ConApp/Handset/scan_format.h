// The scan format interpreter: SCNFOR walks a command's program one opcode per call to parse the
// typed index fields, the separator and, after "=", the new value, which it checks and stores. It
// applies the write-access rule and writes the change log line.
#pragma once

#include <cstdint>

void SCNFOR(const char* source, uint8_t flags);

// The terminal settings word (TCS), byte by byte: bit 0 of byte 0 marks the timing checksum
// (SAY_checksum) not computed, of byte 1 the junction checksum.
extern uint8_t terminal_settings[2];

// Parsers over the line buffer at the scan position; each reports its error and returns false.
bool handset_scan_decimal(char t1, char t2, char t3, uint32_t* value);
bool handset_scan_hex(int count, uint32_t* value);
bool handset_scan_value(uint32_t* value);
