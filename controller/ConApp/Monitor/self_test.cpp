#include "ConApp/Monitor/self_test.h"

#include "ConApp/Kernel/firmware_log.h"

self_test_ram_T self_test_ram{};

namespace {

constexpr uint8_t SELF_TEST_LAST_STATE = 3;

}  // namespace

void self_test_set_state(uint8_t state, uint8_t counter) {
    if (state != self_test_ram.reported) {
        log_notice(CtlrPhaseDriver, "Self Test State = %d, Counter = %d", state, counter);
    }
    self_test_ram.reported = state;
    self_test_ram.state = state;
}

uint8_t self_test_get_state() {
    if (self_test_ram.state > SELF_TEST_LAST_STATE) {
        self_test_ram.state = SELF_TEST_LAST_STATE;
    }
    return self_test_ram.state;
}

void self_test_state_reset() {
    self_test_ram.state = 0;
}
