// Configuration item access: every read and write of a configuration item goes through one
// request record routed by item number to the item's row, and UPDL messages carry several item
// records in one checksummed block. Also the defaults tables' consistency check.
#pragma once

#include <cstdint>

#include "ConApp/Links/updl_layout.h"

// Change-interlock bits of the requesters.
constexpr uint8_t INTERLOCK_HANDSET = 0x01;
constexpr uint8_t INTERLOCK_IMU = 0x04;
constexpr uint8_t INTERLOCK_ESP = 0x08;

constexpr int UPLOAD_BUF_SIZE = 360;  // record list of one UPDL upload request
constexpr uint16_t ITEM_NUMBER_LIMIT = 974;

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

void updl_item_dispatch(udi_request* request, uint16_t item);
// One request on the item of a dictionary row (item_dictionary.h), with the item's maximum length.
struct config_item_row;
void updl_item_access(const config_item_row& row, udi_request* request, uint32_t max_length);
void updl_process_request(udi_request* request, uint8_t* message);
void updl_sum_max_lengths(uint8_t class_mask, uint32_t* sum, uint32_t* count);
bool group_check_ok(uint8_t* buffer, uint32_t buffer_size);
// The group's record list (u16 item, u16 offset, u16 length each) into out; its length in bytes,
// 0 for a number that is no group. out must hold UPLOAD_BUF_SIZE bytes.
int group_records_get(uint16_t group, uint8_t* out);
// The item LMU_voltage_type. Offered; nothing in this system calls it.
uint8_t lmu_voltage_type_get();

bool dl_tables_check();
void dl_lookup_create();
