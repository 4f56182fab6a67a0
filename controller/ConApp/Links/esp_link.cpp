#include "ConApp/Links/esp_link.h"

// Not built yet: the link is never opened in this system, so there are no force bits to merge.
void esp_io_image_update() {}

// Not built yet: the serial units' word pairs are kept by the link.
void esp_unit_pair_put(int unit, const uint8_t* pair) {
    (void)unit;
    (void)pair;
}
