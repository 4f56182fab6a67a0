// ESP serial link.
// Not built yet: the 200 ms merge of the link's force bits into the I/O image.
#pragma once

#include <cstdint>

void esp_io_image_update();

// Hands serial unit u (1-4) its detector word pair (8 bytes) for the link.
void esp_unit_pair_put(int unit, const uint8_t* pair);

// The bits of one serial unit as the link holds them: u 1-4 the MOVA units, any other value the
// serial UTC unit 0. The MOVA units' flag byte and control word are the flag record's (a flag of 0
// makes the control word invalid), their output byte is the MOVA channel's, and their status word
// carries the stages the controller confirms green to the unit's stream.
void esp_unit_pair_get(int unit, uint32_t* first, uint32_t* second);
uint8_t esp_unit_output_byte_get(int unit);
uint32_t esp_unit_status_get(int unit);
// Bit 0 of the unit's flag byte.
void esp_unit_flag_set(int unit, bool on);
// Bit n (0-31) of the unit's control word; any other n is ignored.
void esp_unit_bit_set(int unit, bool on, int n);
uint32_t esp_unit_word_get(int unit);
// The ESP link is configured (FACTAB byte 31 bit 0).
bool esp_enabled();
