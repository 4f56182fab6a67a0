// Configuration item access: every read and write of a configuration item goes through one
// request record routed by item number to the item's row, and UPDL messages carry several item
// records in one checksummed block. Also the defaults tables' consistency check.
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

// Change-interlock bits of the requesters.
constexpr uint8_t INTERLOCK_HANDSET = 0x01;
constexpr uint8_t INTERLOCK_IMU = 0x04;
constexpr uint8_t INTERLOCK_ESP = 0x08;

constexpr uint16_t UDI_NOT_SET = 0xFFFF;
constexpr int UPLOAD_BUF_SIZE = 360;  // record list of one UPDL upload request
constexpr int UPDL_RECORDS_OFFSET = 5;
constexpr uint16_t ITEM_NUMBER_LIMIT = 974;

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

// Range descriptor kinds.
enum range_kind : uint8_t { RANGE_KIND_NONE, RANGE_KIND_PAIR, RANGE_KIND_COMPLEX, RANGE_KIND_LIST };
// Complex range checks.
enum complex_check : uint8_t {
    CX_NONE,
    CX_OFFTME,
    CX_MINTME,
    CX_HS_INTERGREENS,
    CX_PITTME,
    CX_PELTME,
    CX_L3_ACCESS_REQ_DUMMY,
    CX_CONCOM,
    CX_FACTAB,
};

struct range_descriptor {
    range_kind kind;
    const uint8_t* pair;  // (maximum, minimum); for a list, the first pair
    complex_check check;
};

// Timing-update flags: the interlock bits of the requesters whose timing change is in progress;
// cleared when the timing checksum is recomputed.
extern uint8_t timing_update_flags;
// The primary's "signals wanted on" byte of its status record (ENG 188); set by the primary reply
// processing.
extern uint8_t prim_signals_on;
// The handset's access-code byte (compared with PME_CODE for the level-3 request).
extern uint8_t handset_access_code_byte;
// Compatibility number and facility table of this firmware.
constexpr uint8_t FIRMWARE_CONCOM = 5;
extern const uint8_t firmware_facilities[60];

void udi_request_init(udi_request* request);
void updl_item_dispatch(udi_request* request, uint16_t item);
void updl_item_access(uint16_t item, udi_request* request, const char* mnemonic, uint8_t* variable,
                      const uint8_t* readable, uint32_t size, uint32_t max_length, uint16_t flags,
                      const range_descriptor& range);
void updl_process_request(udi_request* request, uint8_t* message);
// The message walk that both processors use: each item record {u16 item, u16 offset, u16 length,
// data for a download} of records[0, length) goes to dispatch with the request's command, which
// sets the result and the consumed count; the walk stops at the first result other than 11.
using updl_dispatch_fn = void (*)(udi_request* request, uint16_t item);
void updl_records_pass(udi_request* request, const uint8_t* records, uint32_t length,
                       updl_dispatch_fn dispatch);
// Rewrites message as its reply: the upload reply {length, type 17, records} when upload_reply,
// else {length 3, the result code}; then the reserved bytes and the byte sum.
void updl_reply_write(uint8_t* message, const udi_request* request, bool upload_reply);
bool updl_msg_checksum(uint8_t* message, int mode);
void updl_sum_max_lengths(uint8_t class_mask, uint32_t* sum, uint32_t* count);
bool group_check_ok(uint8_t* buffer, uint32_t buffer_size);
// The group's record list (u16 item, u16 offset, u16 length each) into out; its length in bytes,
// 0 for a number that is no group. out must hold UPLOAD_BUF_SIZE bytes.
int group_records_get(uint16_t group, uint8_t* out);
uint8_t lmu_voltage_type_get();

bool dl_tables_check();
void dl_lookup_create();
