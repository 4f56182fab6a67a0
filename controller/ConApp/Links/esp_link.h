// ESP serial link. The link opens only on the ESP cable, which the installed port never reports;
// a port that does (a test's, or a host's emulated serial line) opens it, and then its receiver
// takes EFC-framed messages from the port and answers them. Always in use are the 200 ms merge of
// the link's force bits into the input port bytes and the per-unit words of the serial UTC unit (0)
// and the serial MOVA units (1-4) that the serial windows and the MOVA bit packer read and write.
#pragma once

#include <cstdint>

constexpr int ESP_UNITS = 5;  // unit 0 the serial UTC unit, 1-4 the MOVA units
constexpr int ESP_PORTS = 31;
constexpr int ESP_RECEIVE_SIZE = 1033;  // the longest frame: length 1028, plus 5
constexpr uint8_t ESP_CABLE_PRESENT = 0xC0;
constexpr int ESP_MESSAGE_TYPES = 8;

// The ESP serial port, a hardware stand-in: status answers ESP_CABLE_PRESENT while the ESP cable
// is plugged in; read takes at most capacity bytes that arrived and returns their count; write
// sends length bytes. The installed port has no cable and delivers nothing.
struct esp_port_ops_T {
    uint8_t (*status)();
    int (*read)(uint8_t* buffer, int capacity);
    void (*write)(const uint8_t* bytes, int length);
};
extern esp_port_ops_T esp_port;
void esp_port_reset();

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
    uint8_t force_timeout;           // 200 ms periods left before the force bits are cleared
    uint8_t seen_inputs[ESP_PORTS];  // input bits seen active since the last I/O image poll
    uint16_t io_control_word;        // of the last I/O image request
    // The link and its receiver, cleared by every initialisation.
    uint8_t cable_checks;  // link supervisions that saw the cable, up to 3
    uint8_t rx_state;      // 0 waiting for a frame, 1 inside a frame, 255 resynchronising
    int rx_count;
    uint8_t rx[ESP_RECEIVE_SIZE];
    uint32_t good_frames[ESP_MESSAGE_TYPES + 1];  // per type; the last counts every other type
    uint32_t bad_frames;
};
extern esp_ram_T esp_ram;

// The ESP initialiser: full also clears the force data and the units' words.
void esp_init(bool full);
// FACTAB byte 31 bit 0.
bool esp_enabled();
// Each 200 ms from the extension-word step.
void esp_io_image_update();
// Each 200 ms from the background routine while the facility is enabled: the link supervision
// (the cable seen three times opens the link; its loss re-initialises it), the force time-out, and
// while the link is up the receiver.
void esp_link_tick();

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
