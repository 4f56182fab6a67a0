// EFC record framing shared by both processors: start byte 0xBB, u16 length (payload + 4), type,
// two reserved zero bytes, sub-address, payload, u16 byte sum from the type byte to the end of the
// payload (all little-endian). A record is payload + 9 bytes long.
//
// The wire between the processors is efc_link_buffer: a sender writes one whole record into it
// (replacing what was there), the receiver moves its bytes into a 497-byte receive ring, takes
// checked records out of the ring and dispatches them by type, first to the fixed table (the test
// request), then to the table the primary registers.
#pragma once

#include <cstdint>

constexpr int EFC_HEADER_SIZE = 7;  // bytes before the payload
constexpr int EFC_FRAME_EXTRA = 9;  // header plus checksum
constexpr int EFC_LINK_BUFFER_SIZE = 6000;
constexpr uint8_t EFC_START_BYTE = 0xBB;
constexpr int EFC_MAX_PAYLOAD = 249;               // largest payload efc_send_message frames
constexpr int EFC_SEND_BUFFER_MAX_LENGTH = 65540;  // largest record EFC_send_buffer can frame
constexpr int EFC_RECEIVE_RING_SIZE = 497;
constexpr int EFC_RECEIVE_TAKE_MAX = 499;      // bytes moved out of the link buffer per receive
constexpr int EFC_DISPATCH_RECORD_SIZE = 249;  // records of up to 240 payload bytes reach a handler
constexpr uint32_t EFC_TEST_REQUEST_TYPE = 0x2A;

// The wire between the processors: holds at most one record; every send replaces its content.
struct efc_link_buffer_T {
    int32_t count;
    uint8_t data[EFC_LINK_BUFFER_SIZE];
};
extern efc_link_buffer_T efc_link_buffer;

// A message handler: payload, payload length, sub-address. Its result is not used.
using efc_message_handler_T = void (*)(const uint8_t* payload, int length, uint8_t sub_address);

// One row of a dispatch table.
struct efc_message_row_T {
    uint32_t type;
    efc_message_handler_T handler;
};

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
// capacity bytes into destination. Returns the record's length or 0.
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

// The link driver's spare operation: always 0.
int efc_spare_operation();

// The dispatcher's validity test of a received record: every record is accepted.
int efc_message_valid(const uint8_t* record, int length);
