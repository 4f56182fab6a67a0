// The primary's item access: its copy of the application's timing and configuration items (the
// 'cm' timing data), the item table over it, and the UPDL message handler through which the
// application's transfer (and the UPDL packets of the message path) store and read the items.
// The message layout and its walk are shared by both ends (updl_layout.h).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "ConApp/Links/updl_layout.h"

// The 'cm' timing data: the primary's copies of the items, preceded by their checksum.
constexpr int CM_TIMING_SIZE = 6318;
struct prim_cm_timing_T {
    uint8_t checksum[4];  // little-endian
    uint8_t data[CM_TIMING_SIZE];
};
extern prim_cm_timing_T prim_cm_timing;
static_assert(sizeof(prim_cm_timing_T) == 6322);

// Checksum-busy bits (CM_BUSY_*, updl_layout.h): a download of that kind is in progress.
extern uint8_t cm_checksum_busy;

constexpr int PRIM_ITEM_COUNT = 94;
// Items that the time table is built from: a store of one rebuilds it.
constexpr uint16_t PRIM_ITEM_STRTME = 313;
constexpr uint16_t PRIM_ITEM_HS_INTERGREENS = 418;
constexpr uint16_t PRIM_ITEM_RANGE_LBT = 803;

// Clears the timing data, its checksum and the busy bits, and lays the items out (from init_prim).
void prim_cm_timing_clear();
// The primary's copy of an item: its bytes and size, nullptr for an item the primary does not keep.
uint8_t* prim_item_data(uint16_t item, uint32_t* size);

// The bytes and size of the primary's copy of each item by number (size 0: not kept), laid out
// with the items. The 20 ms routines read item bytes many times a call, so the read is inline.
struct prim_item_ref_T {
    const uint8_t* data;
    uint32_t size;
};
constexpr uint16_t PRIM_ITEM_NUMBER_LIMIT = 1024;
extern prim_item_ref_T prim_item_refs[PRIM_ITEM_NUMBER_LIMIT];

// One byte of the primary's copy of an item, 0 outside it.
inline uint8_t prim_item_byte(uint16_t item, uint32_t index) {
    if (item >= PRIM_ITEM_NUMBER_LIMIT) {
        return 0;
    }
    const prim_item_ref_T& ref = prim_item_refs[item];
    return index < ref.size ? ref.data[index] : 0;
}

// The 16-bit little-endian value of an item's bytes at offset and offset + 1, each 0 outside the
// item: one look at the item's reference, and a whole word when both bytes are inside.
inline uint16_t prim_item_le16(uint16_t item, uint32_t offset) {
    if (item >= PRIM_ITEM_NUMBER_LIMIT) {
        return 0;
    }
    const prim_item_ref_T& ref = prim_item_refs[item];
    if (static_cast<uint64_t>(offset) + 2 <= ref.size) {
        uint16_t v;
        std::memcpy(&v, ref.data + offset, sizeof v);
        return std::endian::native == std::endian::little ? v : static_cast<uint16_t>(v << 8 | v >> 8);
    }
    return offset < ref.size ? ref.data[offset] : 0;
}

// The 'cm' timing checksum over the timing data.
uint32_t prim_cm_timing_checksum();
