/*
 * Image reads all pass through byte(), so its range check also covers the word and array forms;
 * timing reads go through prim_item_byte instead.
 */
#include "ConPrim/PhDrv/prim_cm_fields.h"

#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"

namespace cm {

namespace {
constexpr int MAX_STREAMS = 8;
constexpr int MAX_PHASES = 32;
constexpr int MAX_STAGES = 32;

int bounded(uint8_t value, int maximum) {
    return value > maximum ? maximum : value;
}
}  // namespace

uint8_t byte(int offset) {
    return offset >= 0 && offset < CM_IMAGE_SIZE ? cm_config_image[offset] : 0;
}

uint8_t byte_at(int offset, int index, int count) {
    // Without the count check, FAZTYP index 32 would read offset 7183, the first byte of FAZLTY.
    return index >= 0 && index < count ? byte(offset + index) : 0;
}

uint32_t word(int offset) {
    // Each byte is checked alone, so a word straddling the image's end keeps its inside bytes and
    // takes 0 for the rest.
    return static_cast<uint32_t>(byte(offset)) | static_cast<uint32_t>(byte(offset + 1)) << 8 |
           static_cast<uint32_t>(byte(offset + 2)) << 16 | static_cast<uint32_t>(byte(offset + 3)) << 24;
}

uint32_t word_at(int offset, int index, int count) {
    return index >= 0 && index < count ? word(offset + 4 * index) : 0;
}

uint8_t timing(uint16_t item, int index) {
    return index >= 0 ? prim_item_byte(item, static_cast<uint32_t>(index)) : 0;
}

uint32_t timing_word(uint16_t item, int index) {
    // The index counts bytes, so word n starts at 4 * n, unlike in word_at.
    return static_cast<uint32_t>(timing(item, index)) | static_cast<uint32_t>(timing(item, index + 1)) << 8 |
           static_cast<uint32_t>(timing(item, index + 2)) << 16 |
           static_cast<uint32_t>(timing(item, index + 3)) << 24;
}

int streams() {
    return bounded(byte(NUMGRP), MAX_STREAMS);
}

int phases() {
    // A count byte of 200 gives 32.
    return bounded(byte(NUMFAZ), MAX_PHASES);
}

int stages() {
    return bounded(byte(NUMSTG), MAX_STAGES);
}

}  // namespace cm
