// ESP serial link.
// Not built yet: the 200 ms merge of the link's force bits into the I/O image.
#pragma once

#include <cstdint>

void esp_io_image_update();

// Hands serial unit u (1-4) its detector word pair (8 bytes) for the link.
void esp_unit_pair_put(int unit, const uint8_t* pair);
