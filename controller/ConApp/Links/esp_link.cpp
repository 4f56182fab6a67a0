#include "ConApp/Links/esp_link.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/utc.h"

esp_ram_T esp_ram{};

namespace {

constexpr uint8_t OUTPUT_RELEASED = 0x01;
constexpr uint8_t STATUS_SIGNALS_OUT = 0x01;  // controller status bit 0: the signals are out

bool mova_unit(int unit) {
    return unit >= 1 && unit < ESP_UNITS;
}

esp_unit_T& unit_of(int unit) {
    return esp_ram.units[mova_unit(unit) ? unit : 0];
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The force image: the bits the link forces on, their values and the bits it releases. Only frames
// of an open link fill it; while the link is down, and after the force pair was read, it is taken
// afresh, and nothing is forced.
void take_force_image() {
    esp_ram_T& r = esp_ram;
    std::memset(r.force_mask, 0, sizeof r.force_mask);
    std::memset(r.force_value, 0, sizeof r.force_value);
    std::memset(r.force_clear, 0, sizeof r.force_clear);
}

}  // namespace

void esp_init(bool full) {
    esp_ram_T& r = esp_ram;
    if (full) {
        r = {};
    }
    r.link_up = 0;
    take_force_image();
}

bool esp_enabled() {
    return (FACTAB[31] & 0x01) != 0;
}

void esp_io_image_update() {
    esp_ram_T& r = esp_ram;
    if (r.link_up == 0) {
        take_force_image();
    }
    uint8_t* ports = flag_record + FR_PORT_ACTIVE_BITS;
    for (int p = 0; p < ESP_PORTS; ++p) {
        ports[p] =
            static_cast<uint8_t>(((ports[p] & ~r.force_mask[p]) | r.force_value[p]) & ~r.force_clear[p]);
    }
    // Unit 0's output byte bit 0: released while the controller runs its signals normally.
    esp_unit_T& u = r.units[0];
    const bool blocked =
        (controller_status_byte(-1) & STATUS_SIGNALS_OUT) != 0 || REQFAL != 0 || FALMOD != 0 || LMPOVER != 0;
    u.output_byte =
        static_cast<uint8_t>(blocked ? u.output_byte & ~OUTPUT_RELEASED : u.output_byte | OUTPUT_RELEASED);
}

void esp_unit_pair_put(int unit, const uint8_t* pair) {
    if (pair == nullptr) {
        return;
    }
    esp_unit_T& u = unit_of(unit);
    u.pair[0] = le32(pair);
    u.pair[1] = le32(pair + 4);
}

void esp_unit_pair_get(int unit, uint32_t out[2]) {
    const esp_unit_T& u = unit_of(unit);
    out[0] = u.pair[0];
    out[1] = u.pair[1];
    if (&u == &esp_ram.units[0]) {
        esp_ram.force_flag = 0;
        take_force_image();
    }
}

// The MOVA units' flag byte and control word are the flag record's (a flag of 0 makes the control
// word invalid), their output byte is the MOVA channel's, and their status word carries the stages
// the controller confirms green to the unit's stream.
uint8_t esp_unit_output_byte_get(int unit) {
    return mova_unit(unit) ? flag_record[FR_MOVA_CHANNEL_OUTPUTS + unit - 1] : esp_ram.units[0].output_byte;
}

uint32_t esp_unit_status_get(int unit) {
    return mova_unit(unit) ? mova_confirmed_stages() & STGGRP[unit - 1] : esp_ram.units[0].status;
}

void esp_unit_flag_set(int unit, bool on) {
    uint8_t& flag = mova_unit(unit) ? flag_record[FR_MOVA_UNIT_FLAGS + unit - 1] : esp_ram.units[0].flags;
    flag = static_cast<uint8_t>(on ? flag | 0x01 : flag & ~0x01);
}

void esp_unit_bit_set(int unit, int bit, bool on) {
    if (bit < 0 || bit > 31) {
        return;
    }
    const uint32_t mask = 1u << bit;
    if (mova_unit(unit)) {
        const int offset = FR_MOVA_CONTROL_WORDS + 4 * (unit - 1);
        const uint32_t word = fr_word(offset);
        fr_set_word(offset, on ? word | mask : word & ~mask);
        return;
    }
    uint32_t& word = esp_ram.units[0].control;
    word = on ? word | mask : word & ~mask;
}

uint32_t esp_unit_word_get(int unit) {
    return mova_unit(unit) ? fr_word(FR_MOVA_CONTROL_WORDS + 4 * (unit - 1)) : esp_ram.units[0].control;
}
