// Unidirectional detectors: up to eight pairs of loops (A on a physical line, U on the next) that
// pass a vehicle on A only when it crosses A first. A vehicle that crosses U first is hidden from A
// until both loops are clear; a loop occupied for longer than its stuck time forces A active so
// that the phase keeps being served. The channels work on the physical port image every 20 ms,
// before the lines are mapped to logical lines, so every user of line A sees the filtered signal.
#pragma once

#include <cstdint>

constexpr int UD_CHANNELS = 8;

// Direction of a channel: which loop was occupied first.
constexpr uint8_t UD_IDLE = 0;
constexpr uint8_t UD_U_FIRST = 1;
constexpr uint8_t UD_A_FIRST = 2;

// Working data, zeroed by the RAM clear at every start.
struct unidirectional_ram_T {
    uint8_t inversion[UD_CHANNELS];  // bit 0 loop A inverted, bit 1 loop U inverted
    uint8_t enable[UD_CHANNELS];     // bit 0 loop A usable (always), bit 1 loop U usable
    uint8_t a_count[UD_CHANNELS];    // 10 s units loop A has been occupied
    uint8_t u_count[UD_CHANNELS];
    uint16_t a_ticks[UD_CHANNELS];  // 20 ms ticks towards the next unit
    uint16_t u_ticks[UD_CHANNELS];
    uint8_t direction[UD_CHANNELS];
};
extern unidirectional_ram_T unidirectional_ram;

// Every start outside failure mode: clears the inversion bits, sets the enable bits, then rebuilds.
void ud_init();
// Second 200 ms routine: takes the loops' logical lines, inversions and enables afresh.
void ud_rebuild();
// The I/O card system's 20 ms step, after the inputs were read into the physical image.
void ud_fast_tick();
