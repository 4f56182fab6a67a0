// The EFC record, the one framing of every message between the processors: start byte 0xBB,
// u16 length (payload + 4), type, two reserved zero bytes, sub-address, payload, u16 byte sum from
// the type byte to the end of the payload (all little-endian). A record is payload + 9 bytes long.
// Records are framed by the EFC driver (efc_framing) for both processors and, for the 20 ms frames,
// by the application's channels (hardware_drivers) and the primary's SPI frame (prim_link).
//
// The wire between the processors is efc_link_buffer: a sender writes one whole record into it
// (replacing what was there); the EFC driver's receive moves its bytes into the receive ring.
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

// Record types and who sends them: 20 the request (a2p_layout.h), 21 its reply (p2a_layout.h),
// 104, 103, 100 and 105 the 20 ms records of the SPI frames (status_record_layout.h,
// pc_msg_layout.h), 1 UPDL packets, 24-26 the heart key, 40-41 the firmware version.

// The primary's side of the dispatch: the EFC driver's start-up (efc_init) asks the primary's link
// (prim_link) for its message table, a zero byte, the rows and their count.
void efc_get_message_table(uint8_t* zero, const efc_message_row_T** table, int* count);
