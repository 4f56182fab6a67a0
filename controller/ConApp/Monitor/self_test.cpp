#include "ConApp/Monitor/self_test.h"

void self_test_set_state(uint8_t state) {
    (void)state;
}
