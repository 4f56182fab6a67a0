// The software timers: 1817 one-byte timers in 98 types, addressed by (type, index). One unit is
// five ticks of the owning processor's 200 ms routine (1 s).
#pragma once

#include <cstdint>

constexpr int TIMER_COUNT = 1817;
constexpr int TIMER_TYPE_COUNT = 98;
constexpr int TIMER_FIRST_PRIMARY = 1505;  // first timer of type 85, the first primary type

// Flag bits.
constexpr uint8_t TIMER_SUBUNIT_MASK = 0x07;
constexpr uint8_t TIMER_USER_BITS = 0x18;
constexpr uint8_t TIMER_RUNNING = 0x20;
constexpr uint8_t TIMER_HELD = 0x40;
constexpr uint8_t TIMER_EXPIRED = 0x80;
// Type argument bit: a start takes its first tick at once.
constexpr uint8_t TIMER_TICK_AT_START = 0x80;

extern uint8_t timer_counts[TIMER_COUNT];
extern uint8_t timer_flags[TIMER_COUNT];
// Type t holds timers TMRMAP[t] .. TMRMAP[t + 1] - 1; TMRMAP[98] = 1817.
extern const uint16_t TMRMAP[TIMER_TYPE_COUNT + 1];

void timer_start(uint8_t type, uint8_t index, uint8_t count);
void timer_start_packed(uint8_t type, uint8_t index, uint8_t packed);
void timer_set_flags(uint8_t type, uint8_t index, uint8_t value);
void timer_clear(uint8_t type, uint8_t index);
uint8_t timer_remaining(uint8_t type, uint8_t index);
void timer_tick(int global_index);

uint32_t timer_flag_mask(uint8_t type, uint32_t mask, uint8_t flag_bits);
void timer_set_flags_masked(uint8_t type, uint32_t mask, uint8_t value);
void timer_clear_masked(uint8_t type, uint32_t mask);
void timer_start_masked(uint8_t type, uint32_t mask, const uint8_t* counts);
void timer_start_packed_masked(uint8_t type, uint32_t mask, const uint8_t* packed);
void timer_add_masked(uint8_t type, uint32_t mask, const uint8_t* values);

void timer_tick_app();
void timer_tick_primary();
