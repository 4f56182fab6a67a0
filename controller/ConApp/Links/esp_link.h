// ESP serial link. The link opens only on the ESP cable, which the emulated port never reports, so
// the parts in use are the 200 ms merge of the link's force bits into the input port bytes and the
// per-unit words of the serial UTC unit (0) and the serial MOVA units (1-4) that the serial
// windows and the MOVA bit packer read and write.
#pragma once

#include <cstdint>

constexpr int ESP_UNITS = 5;  // unit 0 the serial UTC unit, 1-4 the MOVA units
constexpr int ESP_PORTS = 31;

struct esp_unit_T {
    uint32_t pair[2];  // the detector word pair
    uint8_t output_byte;
    uint32_t status;
    uint8_t flags;     // bit 0 set by esp_unit_flag_set
    uint32_t control;  // the control word, bit by bit from esp_unit_bit_set
};

// Link and force state; the force data survive a reset without the full flag.
struct esp_ram_T {
    uint8_t link_up;                // 255 while open; never opened in this system
    uint8_t force_flag;             // the force bytes are unit 0's control word
    uint8_t force_mask[ESP_PORTS];  // the force image: bits forced, their values, bits released
    uint8_t force_value[ESP_PORTS];
    uint8_t force_clear[ESP_PORTS];
    esp_unit_T units[ESP_UNITS];
};
extern esp_ram_T esp_ram;

// The ESP initialiser: full also clears the force data and the units' words.
void esp_init(bool full);
// FACTAB byte 31 bit 0.
bool esp_enabled();
// Each 200 ms from the extension-word step.
void esp_io_image_update();

// Unit u: 1-4 the MOVA units, any other value the serial UTC unit 0. The MOVA units' flag byte and
// control word are the flag record's, their output byte is the MOVA channel's, and their status
// word carries the stages the controller confirms green to the unit's stream.
void esp_unit_pair_put(int unit, const uint8_t* pair);
// The two detector words; for unit 0 it also clears the force pair and takes a fresh force image.
void esp_unit_pair_get(int unit, uint32_t out[2]);
uint8_t esp_unit_output_byte_get(int unit);
uint32_t esp_unit_status_get(int unit);
void esp_unit_flag_set(int unit, bool on);
// Bit n (0-31) of the unit's control word; other bit numbers are ignored.
void esp_unit_bit_set(int unit, int bit, bool on);
uint32_t esp_unit_word_get(int unit);
