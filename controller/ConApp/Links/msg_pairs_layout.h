// The message pairs between the application and the primary over the message path (type in the
// record's type byte; all multi-byte fields little-endian):
//   30 application -> primary (stx_link: prim_msg30_send; read by prim_link): the flash times.
//   31 primary -> application (prim_link; read by stx_link: prim_msg31_receive).
//   50 application -> primary (stx_link: sec_request50_send; read by prim_link): the SEC request.
//   51 primary -> application (prim_link; read by stx_link: sec_reply51_receive).
#pragma once

#include <cstdint>

constexpr uint8_t MSG30_TYPE = 0x1E;
constexpr uint8_t MSG31_TYPE = 0x1F;
constexpr uint8_t MSG50_TYPE = 0x32;
constexpr uint8_t MSG51_TYPE = 0x33;

// Message 30: on-flash time in ms, off-flash time in ms, changed flag (1 when the times differ
// from the ones last sent, or after initialisation).
constexpr int MSG30_ON_MS = 0;
constexpr int MSG30_OFF_MS = 2;
constexpr int MSG30_CHANGED = 4;
constexpr int MSG30_SIZE = 5;

// Message 31: on time, off time, a 16-bit value and three bytes.
constexpr int MSG31_ON_MS = 0;
constexpr int MSG31_OFF_MS = 2;
constexpr int MSG31_VALUE = 4;
constexpr int MSG31_BYTES = 6;
constexpr int MSG31_SIZE = 9;
constexpr uint16_t MSG31_VALUE_SENT = 2;
constexpr uint8_t MSG31_BYTES_SENT[3] = {1, 4, 3};

// The flash time the primary takes when message 30 brings no change.
constexpr uint16_t FLASH_DEFAULT_MS = 400;

// Message 51: a 16-bit word and three bytes, all 0 in this system. Message 50 carries no data.
constexpr int MSG51_WORD = 0;
constexpr int MSG51_BYTES = 2;
constexpr int MSG51_SIZE = 5;
