/*
 * Keeps the state that the primary reports in one record: the setter stores it, the getter clamps
 * it for sending, and the stop counter follows the value last reported.
 */
#include "ConApp/Monitor/self_test.h"

#include <cstdint>

#include "ConApp/Kernel/firmware_log.h"

self_test_ram_T self_test_ram{};

namespace {

constexpr uint8_t SELF_TEST_LAST_STATE = 3;
constexpr uint8_t SELF_TEST_STOPPED = 255;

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

uint8_t self_test_stop_count() {
    uint8_t& count = self_test_ram.stop_count;
    // Tests reported, not state, because self_test_get_state may already have clamped a stored 255
    // to 3.
    if (self_test_ram.reported != SELF_TEST_STOPPED) {
        count = 0;
    } else if (count < UINT8_MAX) {
        count = static_cast<uint8_t>(count + 1);
    }
    return count;
}

void self_test_state_reset() {
    self_test_ram.state = 0;
}
