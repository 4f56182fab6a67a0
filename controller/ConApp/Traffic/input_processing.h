// Input processing: every 200 ms the input port bytes of the flag record become phase demands and
// extension requests (call/cancel units, input extension timers, kerbside, demand, extension and
// on-crossing detector inputs), the extension word is built for special conditioning and
// committed after it, and the running timers are sampled into masks.
#pragma once

#include <cstdint>

constexpr int CONDITIONING_TIMER_TYPES = 15;
constexpr int CALL_CANCEL_UNIT_COUNT = 8;
// The conditioning timers: 32 of each of these types, conditioning timer number = 32 x position
// in this list + index.
constexpr uint8_t CONDITIONING_TYPES[CONDITIONING_TIMER_TYPES] = {23, 24, 25, 61, 62, 63, 64, 65,
                                                                  66, 67, 68, 69, 70, 71, 72};

// Call/cancel unit state byte: bits 2-3 the unit's phase, bit 1 the call input and bit 0 the cancel
// input as sampled this 200 ms.
constexpr uint8_t CCU_IDLE = 0;
constexpr uint8_t CCU_CALL_TIMING = 4;
constexpr uint8_t CCU_CALLED = 8;
constexpr uint8_t CCU_CANCEL_TIMING = 12;
constexpr uint8_t CCU_PHASE_BITS = 0x0C;
constexpr uint8_t CCU_CALL_INPUT = 0x02;
constexpr uint8_t CCU_CANCEL_INPUT = 0x01;

// Timer types of this module.
constexpr uint8_t TIMER_MIN_GREEN = 0;
constexpr uint8_t TIMER_EXTENSION = 1;
constexpr uint8_t TIMER_MAX_GREEN = 2;
constexpr uint8_t TIMER_CALL_CANCEL = 11;
constexpr uint8_t TIMER_INPUT_EXTENSION_FIRST = 27;  // one type per port, one timer per bit

// Working data, zeroed by the RAM clear at every start.
struct input_processing_ram_T {
    uint32_t extension_word;                                  // ENG 42
    uint32_t cond_timers_running[CONDITIONING_TIMER_TYPES];   // ENG 58
    uint32_t cond_timers_previous[CONDITIONING_TIMER_TYPES];  // ENG 59
    uint32_t cond_timers_expired[CONDITIONING_TIMER_TYPES];   // ENG 50
    uint32_t on_crossing_faulty;                              // ENG 258 "On Crossing Detector Faulty"
    uint32_t kerbside_phases;                                 // phases that have a kerbside detector
    uint8_t call_cancel_state[CALL_CANCEL_UNIT_COUNT];
    uint8_t on_crossing_seen[32];  // per phase: configured detectors seen active since it left
    uint32_t on_crossing_leaving;  // phases terminating or in their auxiliary or clearance steps
};
extern input_processing_ram_T input_processing_ram;
extern uint32_t& extension_word;  // ENG 42: phases extended this 200 ms

// Called right after the application timers are ticked; adds one to WD200C.
void sample_timer_masks();
// Copies the first words of the conditioning timers' expired, running and previous masks into the
// flag record, where special conditioning reads them.
void cond_timer_words_to_record();
// The input processing of the first 200 ms routine; adds one to WD200C.
void demands_tick();
