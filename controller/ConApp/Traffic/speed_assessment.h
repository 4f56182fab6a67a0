// Speed discrimination (SDE) and speed assessment (SA): each assessor, a pair of loops, measures
// approaching vehicles and extends the green of its phases for a fast one, at once (SDE) or after
// a delay from the measured transit count (SA). Raises FLF 19, 51 and 52 and keeps every assessor
// phase extended while the equipment is faulty.
#pragma once

#include <cstdint>

constexpr int SDESA_ASSESSORS = 32;
constexpr uint8_t SDESA_DEFAULT_TRANSIT_COUNT = 83;  // the count of a rising first loop

// The measuring hardware; the installed default measures nothing.
struct sdesa_hardware_T {
    const char* name;
    uint8_t (*transit_count)(int assessor);
    uint8_t (*status_a)();
    uint8_t (*status_b)();
};
// Replaces the non-null members of the hardware table. Offered; nothing in this system calls it.
void sdesa_set_hardware(const sdesa_hardware_T& ops);

extern uint32_t sdesa_extended_phases;  // ENG 128: phases extended by SDE/SA
extern uint32_t sdesa_unassessed;       // ENG 129: phases at right of way with nothing measured
extern uint8_t sdesa_started;           // ENG 123: 255 after start-up

void sdesa_tick();
// Adds one to WD200C.
void sdesa_extensions();
void sdesa_scale_times();
void sdesa_init();
// The two speed results of an assessor's last measurement (0, 0 when none).
void sdesa_speed(int assessor, uint16_t* first, uint16_t* second);
// The assessor's extension count (not 0 while it extends).
uint8_t sdesa_extension_count(int assessor);
// The thresholds and extensions the handset shows.
void sdesa_get_config(uint16_t thresholds[SDESA_ASSESSORS], uint8_t extensions[SDESA_ASSESSORS]);
