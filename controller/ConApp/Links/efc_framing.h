// EFC record framing shared by both processors: start byte 0xBB, u16 length (payload + 4), type,
// two reserved zero bytes, sub-address, payload, u16 byte sum from the type byte to the end of the
// payload. The rest of the framing module (send, receive ring, dispatcher) is not built yet.
#pragma once

#include <cstdint>

constexpr int EFC_HEADER_SIZE = 7;  // bytes before the payload
constexpr int EFC_FRAME_EXTRA = 9;  // header plus checksum
constexpr int EFC_LINK_BUFFER_SIZE = 6000;

// The wire between the processors: holds at most one record; every send replaces its content.
struct efc_link_buffer_T {
    int32_t count;
    uint8_t data[EFC_LINK_BUFFER_SIZE];
};
extern efc_link_buffer_T efc_link_buffer;

// Plain byte sum modulo 65536.
uint16_t efc_sum16(const uint8_t* bytes, int count);

// Completes a record whose payload of payload_length bytes already stands at offset 7 of frame:
// start byte, length, type, reserved bytes, sub-address and checksum. Returns the record length.
int efc_frame_complete(uint8_t* frame, uint8_t type, uint8_t sub_address, int payload_length);

// The receive dispatcher, once per 200 ms step.
void efc_poll();
