// The EFC driver that both processors use: it frames records into the wire (efc_link_buffer),
// takes checked records out of a 497-byte receive ring and dispatches them by type, first to the
// fixed table (the test request), then to the table the primary registers. The record layout and
// the wire are in efc_layout.h.
#pragma once

#include <cstdint>

#include "ConApp/Links/efc_layout.h"

// Clears test mode and takes the primary's registered message table. The receive ring and the
// test number keep their values.
void efc_init();

// Installs the registered message table (rows in dispatch order); efc_init installs the primary's.
void efc_set_message_table(const efc_message_row_T* table, int count);

// Frames a payload of at most 249 bytes and writes the record into efc_link_buffer. Returns 1 when
// written, 0 when refused or in test mode.
int efc_send_message(uint8_t type, uint8_t sub_address, const uint8_t* payload, int payload_length);

// Completes the header and checksum of a record of length bytes (payload already at offset 7) in
// the caller's buffer and writes it into efc_link_buffer; done (optional) is called after a write
// and in test mode. Returns 1 when written, 0 otherwise.
int EFC_send_buffer(uint8_t type, uint8_t sub_address, uint8_t* buffer, int length, void (*done)());

// Moves what efc_link_buffer holds into the receive ring and takes one checked record of at most
// capacity bytes into destination: the newest whole one (the one whose last byte arrived last),
// with every byte before its end; a record's start behind it waits for its rest. Returns the
// record's length or 0.
int efc_receive(uint8_t* destination, int capacity);

// The receive dispatcher, once per 200 ms step.
void efc_poll();

// Test number (0-7) of the last accepted test request.
uint8_t efc_get_test_number();

// Plain byte sum modulo 65536.
uint16_t efc_sum16(const uint8_t* bytes, int count);

// True when the little-endian 16-bit value stored after the length bytes equals their sum.
bool efc_frame_sum_ok(const uint8_t* bytes, int length);

// Completes a record whose payload of payload_length bytes already stands at offset 7 of frame:
// start byte, length, type, reserved bytes, sub-address and checksum. Returns the record length.
int efc_frame_complete(uint8_t* frame, uint8_t type, uint8_t sub_address, int payload_length);
// The same for a payload whose byte sum (modulo 2^16) is known: a caller that copied the payload
// in sums it where it came from, instead of reading back the bytes it has just stored.
int efc_frame_complete_summed(uint8_t* frame, uint8_t type, uint8_t sub_address, int payload_length,
                              uint16_t payload_sum);

// The link driver's spare operation: always 0. Offered; nothing in this system calls it.
int efc_spare_operation();

// The dispatcher's validity test of a received record: every record is accepted.
int efc_message_valid(const uint8_t* record, int length);
