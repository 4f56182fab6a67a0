// The configuration item dictionary: the row of every configuration item (number, mnemonic,
// variable, size, maximum-length rule, type flags, range descriptor), built from the item table,
// and the built-in defaults tables.
#pragma once

#include <array>
#include <cstdint>

#include "ConApp/Config/item_access.h"

struct config_item_row {
    uint16_t number;
    const char* mnemonic;
    uint8_t* variable;        // nullptr for a constant variable (never written)
    const uint8_t* readable;  // the variable's bytes
    uint32_t size;
    max_length_rule rule;
    uint16_t factor;
    uint16_t flags;
    range_descriptor range;
};

extern const config_item_row config_item_rows[];
extern const int config_item_row_count;

// The index in config_item_rows of each item number's row, CONFIG_ITEM_NO_ROW for none.
constexpr uint16_t CONFIG_ITEM_NO_ROW = 0xFFFF;
extern const std::array<uint16_t, ITEM_NUMBER_LIMIT> config_item_row_index;

// The item numbers the three tables serve: 1-255, 256-479 and 512-973.
constexpr bool config_item_in_tables(uint16_t item) {
    return (item >= 1 && item <= 479) || (item >= 512 && item <= 973);
}

// The row of an item number, nullptr when the dictionary has none. Inline: the background checksum
// and the uploads look up many items a cycle.
inline const config_item_row* config_item_find(uint16_t item) {
    if (item >= ITEM_NUMBER_LIMIT || config_item_row_index[item] == CONFIG_ITEM_NO_ROW) {
        return nullptr;
    }
    return &config_item_rows[config_item_row_index[item]];
}
// The item's maximum length from the current configuration counts (never above its size).
uint32_t config_item_max_length(const config_item_row& row);

// The row the upload dispatch serves an item from, given its row from config_item_find (nullptr for
// none), with lamp monitoring's derived items built from its present state as an upload builds
// them; nullptr where the dispatch answers result 18.
const config_item_row* config_item_upload_row(const config_item_row* row);

// The three tables of the dictionary; an item without a row gives result 18.
void updl_items_1_255(udi_request* request, uint16_t item);
void updl_items_256_479(udi_request* request, uint16_t item);
void updl_items_512_973(udi_request* request, uint16_t item);

// Defaults: records {u16 item, u16 start byte, u16 count, u16 flags, values} in item order, ended by
// item 0. Flags bit 0: count values follow, one per byte; otherwise one fill value.
constexpr uint16_t DL_NO_DEFAULT = 0xFFFF;
constexpr uint16_t DL_PER_BYTE = 0x0001;
extern const uint16_t* const dl_cnf_items;
extern const uint32_t dl_cnf_items_words;
// Word index of each item's record in dl_cnf_items, or DL_NO_DEFAULT.
extern std::array<uint16_t, ITEM_NUMBER_LIMIT> dl_lookup;
// The lookup as the build made it from the defaults table.
extern const std::array<uint16_t, ITEM_NUMBER_LIMIT>& dl_lookup_built;
