/*
 * Expands the configuration item table several times to make the item rows, the index from item
 * number to row, and the defaults table with its lookup. The index, the defaults and the safety
 * checksum are constant expressions, so a broken table stops the build instead of failing in the
 * controller. At run time a request goes from updl_item_dispatch to the table for its number
 * range, then to the item's row, and on to updl_item_access with the length valid at that moment.
 * Rows and index share one numbering, the order of entries in the item table.
 */
#include "ConApp/Config/item_dictionary.h"

#include <array>
#include <type_traits>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Monitor/lmu_events.h"

namespace {

// Gives each pair static storage, so that a descriptor can hold a pointer to it; maximum first, as
// range_descriptor expects.
template <uint8_t MAX, uint8_t MIN>
constexpr uint8_t const_range[2] = {MAX, MIN};

// The time-setting record's bytes in turn: second, minute, hour, day, month, year (two digits),
// weekday; the list restarts after its (0, 0) pair.
constexpr uint8_t TIMSET_ranges[16] = {59, 0, 59, 0, 23, 0, 31, 1, 12, 1, 99, 0, 7, 1, 0, 0};

template <class T>
uint8_t* writable_bytes(T& variable) {
    // The cast must sit in a discarded branch: for a const T it would cast away const and not
    // compile. The null result marks the row as never written.
    if constexpr (std::is_const_v<T>) {
        return nullptr;
    } else {
        return reinterpret_cast<uint8_t*>(&variable);
    }
}

template <class T>
const uint8_t* readable_bytes(const T& variable) {
    return reinterpret_cast<const uint8_t*>(&variable);
}

#define RANGE_NONE                        \
    range_descriptor {                    \
        RANGE_KIND_NONE, nullptr, CX_NONE \
    }
#define RANGE_CONST(max, min)                           \
    range_descriptor {                                  \
        RANGE_KIND_PAIR, const_range<max, min>, CX_NONE \
    }
// The descriptor points at the variable itself, so the limits follow its present contents; byte 0
// is the maximum and byte 1 the minimum.
#define RANGE_ITEM(var)                               \
    range_descriptor {                                \
        RANGE_KIND_PAIR, readable_bytes(var), CX_NONE \
    }
#define RANGE_COMPLEX(marker)               \
    range_descriptor {                      \
        RANGE_KIND_COMPLEX, nullptr, marker \
    }
#define RANGE_LIST(list)               \
    range_descriptor {                 \
        RANGE_KIND_LIST, list, CX_NONE \
    }

// Every item's bytes lie inside its variable.
#define CFG_ITEM(number, mnemonic, variable, offset, size, rule, factor, flags, range) \
    static_assert((offset) + (size) <= sizeof(variable), "item " #number " exceeds its variable");
#include "ConApp/Config/config_item_table.def"

// Position i here is also the position of the item's row in config_item_rows, because both expand
// the same table in the same order.
constexpr uint16_t item_numbers[] = {
#define CFG_ITEM(number, mnemonic, variable, offset, size, rule, factor, flags, range) number,
#include "ConApp/Config/config_item_table.def"
};
constexpr int ROW_COUNT = sizeof item_numbers / sizeof item_numbers[0];
constexpr uint16_t NO_ROW = CONFIG_ITEM_NO_ROW;

constexpr std::array<uint16_t, ITEM_NUMBER_LIMIT> make_row_index() {
    std::array<uint16_t, ITEM_NUMBER_LIMIT> index{};
    // Zero would mean row 0, so numbers without an item need the explicit marker.
    for (auto& e : index) {
        e = NO_ROW;
    }
    for (int i = 0; i < ROW_COUNT; ++i) {
        index[item_numbers[i]] = static_cast<uint16_t>(i);
    }
    return index;
}
constexpr std::array<uint16_t, ITEM_NUMBER_LIMIT> row_index = make_row_index();

// The comparison is strict, so a repeated number fails too; otherwise the later row would silently
// replace the earlier one in the index.
constexpr bool rows_in_order() {
    for (int i = 1; i < ROW_COUNT; ++i) {
        if (item_numbers[i] <= item_numbers[i - 1]) {
            return false;
        }
    }
    return true;
}
static_assert(ROW_COUNT == 603, "the dictionary holds 603 items");
static_assert(rows_in_order(), "item rows in increasing number order");

// The defaults table as written in the item table; the safety-data checksum record holds zeros
// until the build fills in the checksum of the other defaults.
constexpr uint16_t dl_base[] = {
#define CFG_DEFAULT_FILL(number, start, count, value) number, start, count, 0, value,
#define CFG_DEFAULT_BYTES(number, start, count, ...) number, start, count, DL_PER_BYTE, __VA_ARGS__,
#define CFG_DEFAULT_SAFETY(number) number, 0, 4, DL_PER_BYTE, 0, 0, 0, 0,
#include "ConApp/Config/config_item_table.def"
    0};
constexpr uint32_t DL_WORDS = sizeof dl_base / sizeof dl_base[0];

constexpr uint16_t safety_default_item = 898;

// Size of an item, for the defaults computed at build time.
constexpr uint32_t item_sizes[] = {
#define CFG_ITEM(number, mnemonic, variable, offset, size, rule, factor, flags, range) size,
#include "ConApp/Config/config_item_table.def"
};

// Walks from record to record and returns the word index of the first one for the item, or
// DL_WORDS when the terminating 0 comes first.
constexpr uint32_t dl_find(const uint16_t* table, uint16_t item) {
    uint32_t i = 0;
    while (table[i] != 0) {
        if (table[i] == item) {
            return i;
        }
        const uint16_t count = table[i + 2];
        // Four header words, then the values: a per-byte record with count 4 takes 8 words, a fill
        // record with count 4 only 5.
        i += 4 + ((table[i + 3] & DL_PER_BYTE) != 0 ? count : 1);
    }
    return DL_WORDS;
}

// Default byte at offset of the record at word i (DL_WORDS: no record).
constexpr uint8_t record_byte(const uint16_t* table, uint32_t i, uint32_t offset) {
    if (i >= DL_WORDS) {
        return 0;
    }
    const uint32_t start = table[i + 1];
    const uint32_t count = table[i + 2];
    // Bytes the record does not cover default to 0. With start 2 and count 3, offsets 2 to 4 are
    // covered, and offset 3 of a per-byte record is word i + 5.
    if (offset < start || offset >= start + count) {
        return 0;
    }
    return static_cast<uint8_t>((table[i + 3] & DL_PER_BYTE) != 0 ? table[i + 4 + offset - start]
                                                                  : table[i + 4]);
}

// The safety-data checksum of the default configuration, over the same regions in the same order
// as the run-time computation.
constexpr uint32_t safety_checksum_of_defaults() {
    uint32_t state = SAFETY_CHECKSUM_SEED;
    for (uint16_t item : safety_region_items) {
        const uint32_t size = item_sizes[row_index[item]];
        const uint32_t record = dl_find(dl_base, item);
        uint8_t block[64]{};
        for (uint32_t done = 0; done < size; done += sizeof block) {
            // An item of 100 bytes goes in as blocks of 64 and 36. Old bytes may remain behind the
            // first n of the block, but only n are summed.
            const uint32_t n = size - done < sizeof block ? size - done : sizeof block;
            for (uint32_t k = 0; k < n; ++k) {
                block[k] = record_byte(dl_base, record, done + k);
            }
            state = fletcher_checksum(block, n, state, FLETCHER_RUNNING);
        }
    }
    return fletcher_checksum(nullptr, 0, state, FLETCHER_FINAL);
}

constexpr std::array<uint16_t, DL_WORDS> make_dl_cnf_items() {
    std::array<uint16_t, DL_WORDS> table{};
    for (uint32_t i = 0; i < DL_WORDS; ++i) {
        table[i] = dl_base[i];
    }
    // The item must have a defaults record: with DL_WORDS as the result, the writes below would
    // leave the array and the constant evaluation would fail.
    const uint32_t at = dl_find(dl_base, safety_default_item);
    const uint32_t sum = safety_checksum_of_defaults();
    for (uint32_t k = 0; k < 4; ++k) {
        // Least significant byte first, one byte per word: 0x11223344 is stored as 0x44, 0x33,
        // 0x22, 0x11.
        table[at + 4 + k] = static_cast<uint16_t>((sum >> (8 * k)) & 0xFF);
    }
    return table;
}
constexpr std::array<uint16_t, DL_WORDS> dl_table = make_dl_cnf_items();

// Steps through the records by the same length rule as dl_find. The marker is needed because word
// index 0 is a valid record.
constexpr std::array<uint16_t, ITEM_NUMBER_LIMIT> make_dl_lookup() {
    std::array<uint16_t, ITEM_NUMBER_LIMIT> lookup{};
    for (auto& e : lookup) {
        e = DL_NO_DEFAULT;
    }
    uint32_t i = 0;
    while (dl_table[i] != 0) {
        lookup[dl_table[i]] = static_cast<uint16_t>(i);
        i += 4 + ((dl_table[i + 3] & DL_PER_BYTE) != 0 ? dl_table[i + 2] : 1);
    }
    return lookup;
}
constexpr std::array<uint16_t, ITEM_NUMBER_LIMIT> dl_lookup_table = make_dl_lookup();

void dispatch_row(udi_request* request, const config_item_row* row) {
    if (row == nullptr) {
        request->result = UDI_NOT_IN_DICTIONARY;
        return;
    }
    // Must come before the access, which would otherwise work on the bytes left from an earlier
    // build.
    config_item_read_build(row->number);
    updl_item_access(*row, request, config_item_max_length(*row));
}

// The bounds keep a table to its own numbers: item 300 passed to updl_items_1_255 is answered as
// not in the dictionary, even if it has a row.
void dispatch_table(udi_request* request, uint16_t item, uint16_t first, uint16_t last) {
    dispatch_row(request, item >= first && item <= last ? config_item_find(item) : nullptr);
}

}  // namespace

// A constant variable keeps a plain null pointer without the offset added; null plus an offset
// would no longer compare equal to nullptr.
const config_item_row config_item_rows[] = {
#define CFG_ITEM(number, mnemonic, variable, offset, size, rule, factor, flags, range)    \
    {number,                                                                              \
     mnemonic,                                                                            \
     writable_bytes(variable) == nullptr ? nullptr : writable_bytes(variable) + (offset), \
     readable_bytes(variable) + (offset),                                                 \
     size,                                                                                \
     rule,                                                                                \
     factor,                                                                              \
     flags,                                                                               \
     range},
#include "ConApp/Config/config_item_table.def"
};
const int config_item_row_count = ROW_COUNT;

const uint16_t* const dl_cnf_items = dl_table.data();
const uint32_t dl_cnf_items_words = DL_WORDS;
// A writable copy that starts equal to the constant table; dl_lookup_built keeps referring to the
// constant one, whatever happens to this copy.
std::array<uint16_t, ITEM_NUMBER_LIMIT> dl_lookup = dl_lookup_table;
const std::array<uint16_t, ITEM_NUMBER_LIMIT>& dl_lookup_built = dl_lookup_table;

const std::array<uint16_t, ITEM_NUMBER_LIMIT> config_item_row_index = row_index;

void updl_item_dispatch(udi_request* request, uint16_t item) {
    if (item >= 1 && item <= 255) {
        updl_items_1_255(request, item);
    } else if (item >= 256 && item <= 479) {
        updl_items_256_479(request, item);
    } else if (item >= 512 && item <= 973) {
        updl_items_512_973(request, item);
    } else {
        // Item 0, the gap 480 to 511 and numbers from 974 up belong to no table. The same bounds
        // stand in config_item_in_tables and must change together with these.
        dispatch_row(request, nullptr);
    }
}

void updl_items_1_255(udi_request* request, uint16_t item) {
    dispatch_table(request, item, 1, 255);
}

void updl_items_256_479(udi_request* request, uint16_t item) {
    dispatch_table(request, item, 256, 479);
}

void updl_items_512_973(udi_request* request, uint16_t item) {
    dispatch_table(request, item, 512, 973);
}
