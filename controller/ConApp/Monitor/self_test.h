// The self-test state that the primary reports, kept for the request to the primary.
#pragma once

#include <cstdint>

// The self-test state that the primary reports (0-3; 255 when the primary stopped reporting or
// shut down in its self-test), and the state as last reported. Zero from the RAM clear at every
// start.
struct self_test_ram_T {
    uint8_t state;
    uint8_t reported;
    uint8_t stop_count;
};
extern self_test_ram_T self_test_ram;
// Stores the state, logging a change with the primary's counter. The change is judged against the
// state last reported, not the stored one that the query may have clamped, so a reported 4 or more
// is logged once, not at every status record.
void self_test_set_state(uint8_t state, uint8_t counter);
// The state for the primary (pc_msg byte 42): a stored value of 4 or more is clamped to 3, and 3
// is stored.
uint8_t self_test_get_state();
// Sets the state to 0. Offered; nothing in this system calls it.
void self_test_state_reset();
// The count of control frames built since the self-test stopped (the primary's state reported as
// 255): 0 while it runs, held at 255. Each call is one frame.
uint8_t self_test_stop_count();
