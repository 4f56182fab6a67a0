// The configuration item dictionary: the row of every configuration item (number, mnemonic,
// variable, size, maximum-length rule, type flags, range descriptor), built from the item table,
// and the built-in defaults tables.
#pragma once

#include <array>
#include <cstdint>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Traffic/mova.h"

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

// Builds the items that are made from their module's present state when they are read: lamp
// monitoring's derived items and the time-of-day reading (from the controller clock).
constexpr uint16_t IFC_TOD_READING_ITEM = 458;
inline void config_item_read_build(uint16_t item) {
    lmu_derived_item_build(item);
    if (item == IFC_TOD_READING_ITEM) {
        imu_tod_reading_build();
    }
}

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
namespace item_detail {
inline uint32_t capped(uint32_t count, uint32_t limit) {
    return count < limit ? count : limit;
}
inline uint32_t range_item_length(const uint8_t* range) {
    return range[1] == 0 ? static_cast<uint32_t>(range[0]) + 1 : 0;
}
}  // namespace item_detail

// The item's maximum length from the current configuration counts (never above its size). Inline:
// each item of an upload asks for it.
inline uint32_t config_item_max_length(const config_item_row& row) {
    uint32_t n = row.size;
    switch (row.rule) {
        case ML_CONST:
            break;
        case ML_PHASE:
            n = item_detail::capped(NUMFAZ, CFG_MAX_PHASES) * row.factor;
            break;
        case ML_STREAM:
            n = item_detail::capped(NUMGRP, CFG_MAX_STREAMS) * row.factor;
            break;
        case ML_PORT:
            n = item_detail::capped(NUMPRT, CFG_MAX_PORTS) * row.factor;
            break;
        case ML_PRIORITY:
            n = item_detail::capped(NUMPRI, CFG_MAX_PRIORITY_UNITS) * row.factor;
            break;
        case ML_HURRY:
            n = item_detail::capped(NUMHRY, CFG_MAX_HURRY_UNITS) * row.factor;
            break;
        case ML_STAGE:
            n = item_detail::capped(NUMSTG, CFG_MAX_STAGES) * row.factor;
            break;
        case ML_CALL_CANCEL:
            n = item_detail::capped(NUMCCU, CFG_MAX_CALL_CANCEL_UNITS) * row.factor;
            break;
        case ML_PHASE_SQUARED:
            n = item_detail::capped(NUMFAZ, CFG_MAX_PHASES) * CNFFAZ;
            break;
        case ML_LRT:
            n = item_detail::capped(static_cast<uint32_t>(cfg_LRT_range[0]) + 1, CFG_MAX_LRT_UNITS) *
                row.factor;
            break;
        case ML_LFT:
            n = item_detail::range_item_length(LFTRNG);
            break;
        case ML_STP:
            n = item_detail::range_item_length(STPRNG);
            break;
    }
    return n < row.size ? n : row.size;
}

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
