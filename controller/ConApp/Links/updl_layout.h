// The UPDL message, the one message layout through which configuration items are stored and read
// on both processors: {u16 length L, type byte, two reserved bytes, item records from offset 5,
// u16 byte sum of the L bytes after the length}. An item record is {u16 item, u16 byte offset,
// u16 length, data for a download}. The application's item access (item_access), its transfer
// to the primary (timing_transfer) and its read of the lamp-switch cards' asset data (executive)
// build the messages; the application's item access and the primary's (prim_updl, through
// updl_prim_process_message) process them. One walk, one reply builder and one byte sum (below,
// defined in updl_layout.cpp) serve both. Both processors' item tables are expanded from the one
// item table (ConApp/Config/config_item_table.def).
#pragma once

#include <cstdint>

// Commands.
constexpr uint8_t UDI_LOAD = 1;
constexpr uint8_t UDI_UPLOAD = 2;
constexpr uint8_t UDI_GET_DEFAULTS = 3;
constexpr uint8_t UDI_GET_TYPE_INFO = 4;
constexpr uint8_t UDI_RANGE_CHECK = 5;
constexpr uint8_t UDI_GET_MAX_LENGTH = 6;

// Result codes.
constexpr uint8_t UDI_OK = 11;
constexpr uint8_t UDI_BUSY = 9;
constexpr uint8_t UDI_BAD_CHECKSUM = 12;
constexpr uint8_t UDI_OUT_OF_RANGE = 14;
constexpr uint8_t UDI_BAD_LENGTH = 15;
constexpr uint8_t UDI_NO_ACCESS = 16;
constexpr uint8_t UDI_UPLOAD_REPLY = 17;
constexpr uint8_t UDI_NOT_IN_DICTIONARY = 18;
constexpr uint8_t UDI_INTERNAL_FAULT = 19;

// Access codes.
constexpr uint16_t ACCESS_LEVEL3 = 0x02;
constexpr uint16_t ACCESS_FILE = 0x40;
constexpr uint16_t ACCESS_TIMING = 0x80;
// The handset's stores: the handset's own command groups and access levels decide, so the item's
// level-3 and read-only-via-UPDL flags do not refuse them; range checks and the timing interlock
// apply as for any change.
constexpr uint16_t ACCESS_HANDSET = 0x100;

// Item type flags.
constexpr uint16_t ITEM_ACCEPT_255 = 0x01;
constexpr uint16_t ITEM_LEVEL3 = 0x02;
constexpr uint16_t ITEM_COMPLEX = 0x04;
constexpr uint16_t ITEM_VALUE_MASK = 0x08;
constexpr uint16_t ITEM_READ_ONLY = 0x10;
constexpr uint16_t ITEM_RANGE_LIST = 0x20;
constexpr uint16_t ITEM_JUNCTION = 0x40;
constexpr uint16_t ITEM_TIMING = 0x80;
constexpr uint16_t ITEM_UPDL_READ_ONLY = 0x400;

// How an item's maximum length follows the configuration (the item table's rule column): the
// size, or a count of the configuration times the rule's factor, capped at the size.
enum max_length_rule : uint8_t {
    ML_CONST,
    ML_PHASE,
    ML_STREAM,
    ML_PORT,
    ML_PRIORITY,
    ML_HURRY,
    ML_STAGE,
    ML_CALL_CANCEL,
    ML_PHASE_SQUARED,
    ML_LRT,
    ML_LFT,
    ML_STP,
};

constexpr int UPDL_RECORDS_OFFSET = 5;
constexpr uint16_t UDI_NOT_SET = 0xFFFF;

// The request record that goes with a message to its processing.
struct udi_request {
    uint8_t command;
    uint8_t result;
    uint16_t access;
    const uint8_t* data;  // the next item record to take (load and range check)
    uint32_t consumed;
    uint8_t* upload;  // where the next reply record goes
    uint32_t upload_used;
    uint32_t upload_size;  // 0: not given
    uint16_t offset;
    uint16_t length;
    uint16_t type_flags;
    uint8_t interlock;
    const char* item_name;
    uint32_t total_max_length;
    uint32_t total_size;
};

void udi_request_init(udi_request* request);
// The message walk that both processors use: each item record {u16 item, u16 offset, u16 length,
// data for a download} of records[0, length) goes to dispatch with the request's command, which
// sets the result and the consumed count; the walk stops at the first result other than 11.
using updl_dispatch_fn = void (*)(udi_request* request, uint16_t item);
void updl_records_pass(udi_request* request, const uint8_t* records, uint32_t length,
                       updl_dispatch_fn dispatch);
// The upload request for one record: {length 9, type 2, reserved, {item, offset, length}, sum},
// UPDL_UPLOAD_REQUEST_SIZE bytes from message. Offset and length 0 ask for the whole item (or group).
constexpr int UPDL_UPLOAD_REQUEST_SIZE = 13;
void updl_upload_request_write(uint8_t* message, uint16_t item, uint16_t offset, uint16_t length);
// Rewrites message as its reply: the upload reply {length, type 17, records} when upload_reply,
// else {length 3, the result code}; then the reserved bytes and the byte sum.
void updl_reply_write(uint8_t* message, const udi_request* request, bool upload_reply);
// Mode 1 stores the byte sum of the L bytes after the length; any other mode checks it.
bool updl_msg_checksum(uint8_t* message, int mode);

// Checksum-busy bits of the primary's 'cm' timing data: a download of that kind is in progress.
constexpr uint8_t CM_BUSY_TRANSFER = 0x01;  // the application's direct transfer
constexpr uint8_t CM_BUSY_PACKETS = 0x08;   // UPDL packets over the message path

// The primary's UPDL entry (prim_updl), used by its UPDL packet handler and directly by the
// application's transfer (timing_transfer). Processes one message; the request's interlock is the
// busy bit of its kind of download. The message is rewritten as its reply (except for result 9).
// The result is in request->result.
void updl_prim_process_message(udi_request* request, uint8_t* message);
