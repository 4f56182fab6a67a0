#include "ConApp/Kernel/software_timers.h"

uint8_t timer_counts[TIMER_COUNT]{};
uint8_t timer_flags[TIMER_COUNT]{};

const uint16_t TMRMAP[TIMER_TYPE_COUNT + 1] = {
    0,    32,   64,   96,   128,  160,  192,  224,  232,  240,  248,  248,  256,  264,  272,  280,  285,
    317,  325,  333,  341,  349,  357,  365,  397,  429,  461,  469,  477,  485,  493,  501,  509,  517,
    525,  533,  541,  549,  557,  565,  573,  581,  589,  597,  605,  613,  621,  629,  637,  645,  653,
    661,  669,  677,  685,  693,  701,  709,  717,  725,  757,  789,  821,  853,  885,  917,  949,  981,
    1013, 1045, 1077, 1109, 1141, 1173, 1181, 1185, 1217, 1249, 1281, 1313, 1345, 1377, 1409, 1441, 1473,
    1505, 1537, 1569, 1601, 1633, 1665, 1673, 1681, 1689, 1721, 1753, 1785, 1817, 1817,
};

// Not built yet: the timer operations.
void timer_start(uint8_t, uint8_t, uint8_t) {}
void timer_start_packed(uint8_t, uint8_t, uint8_t) {}
void timer_set_flags(uint8_t, uint8_t, uint8_t) {}
void timer_clear(uint8_t, uint8_t) {}
uint8_t timer_remaining(uint8_t, uint8_t) {
    return 0;
}
void timer_tick(int) {}
uint32_t timer_flag_mask(uint8_t, uint32_t, uint8_t) {
    return 0;
}
void timer_set_flags_masked(uint8_t, uint32_t, uint8_t) {}
void timer_clear_masked(uint8_t, uint32_t) {}
void timer_start_masked(uint8_t, uint32_t, const uint8_t*) {}
void timer_start_packed_masked(uint8_t, uint32_t, const uint8_t*) {}
void timer_add_masked(uint8_t, uint32_t, const uint8_t*) {}
void timer_tick_app() {}
void timer_tick_primary() {}
