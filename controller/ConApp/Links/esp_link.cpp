#include "ConApp/Links/esp_link.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mova.h"

namespace {

constexpr int UNITS = 5;  // the serial UTC unit 0 and MOVA units 1-4
constexpr int PAIR_BYTES = 8;

struct esp_unit_T {
    uint8_t pair[PAIR_BYTES];
    uint8_t output;
    uint32_t status;
    uint8_t flag;
    uint32_t control;
};
esp_unit_T esp_units[UNITS]{};

bool mova_unit(int unit) {
    return unit >= 1 && unit <= 4;
}

esp_unit_T& unit_of(int unit) {
    return esp_units[mova_unit(unit) ? unit : 0];
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Not built yet: the link is never opened in this system, so there are no force bits to merge.
void esp_io_image_update() {}

void esp_unit_pair_put(int unit, const uint8_t* pair) {
    if (mova_unit(unit)) {
        std::memcpy(esp_units[unit].pair, pair, PAIR_BYTES);
    }
}

void esp_unit_pair_get(int unit, uint32_t* first, uint32_t* second) {
    const esp_unit_T& u = unit_of(unit);
    *first = le32(u.pair);
    *second = le32(u.pair + 4);
}

uint8_t esp_unit_output_byte_get(int unit) {
    return mova_unit(unit) ? flag_record[FR_MOVA_CHANNEL_OUTPUTS + unit - 1] : esp_units[0].output;
}

uint32_t esp_unit_status_get(int unit) {
    return mova_unit(unit) ? mova_confirmed_stages() & STGGRP[unit - 1] : esp_units[0].status;
}

void esp_unit_flag_set(int unit, bool on) {
    uint8_t& flag = mova_unit(unit) ? flag_record[FR_MOVA_UNIT_FLAGS + unit - 1] : esp_units[0].flag;
    flag = on ? static_cast<uint8_t>(flag | 0x01) : static_cast<uint8_t>(flag & ~0x01);
}

void esp_unit_bit_set(int unit, bool on, int n) {
    if (n < 0 || n > 31) {
        return;
    }
    const uint32_t bit = 1u << n;
    if (mova_unit(unit)) {
        const int offset = FR_MOVA_CONTROL_WORDS + 4 * (unit - 1);
        const uint32_t word = fr_word(offset);
        fr_set_word(offset, on ? word | bit : word & ~bit);
        return;
    }
    uint32_t& word = esp_units[0].control;
    word = on ? word | bit : word & ~bit;
}

uint32_t esp_unit_word_get(int unit) {
    return mova_unit(unit) ? fr_word(FR_MOVA_CONTROL_WORDS + 4 * (unit - 1)) : esp_units[0].control;
}

bool esp_enabled() {
    return (FACTAB[31] & 0x01) != 0;
}
