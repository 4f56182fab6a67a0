// Bus and emergency-vehicle priority units: each unit watches its detector, demands and extends its
// priority phases, takes their streams into PRI (bus units) or EV (emergency units), limits the
// extension by its priority maximum and inhibits further priority for a while after service.
#pragma once

#include <cstdint>

constexpr int PRIORITY_UNIT_COUNT = 8;
constexpr uint8_t TIMER_PRIORITY_EXTENSION = 12;  // one per unit, packed
constexpr uint8_t TIMER_PRIORITY_MAXIMUM = 13;    // one per unit
constexpr uint8_t TIMER_PRIORITY_INHIBIT = 14;    // one per unit
constexpr uint8_t TIMER_COMPENSATION = 16;        // one per phase
constexpr int FR_PRIORITY_SECOND_DELAY = 320;     // bit u: unit u called past both call delays

// Working data, zeroed by the RAM clear at every start.
struct priority_units_ram_T {
    uint8_t present[PRIORITY_UNIT_COUNT];     // ENG 130: 255 while the unit's detector is true
    uint16_t gap_count[PRIORITY_UNIT_COUNT];  // EVGPTM x 5 reloaded while present
    uint16_t monitor[PRIORITY_UNIT_COUNT];    // MONTIM x 50 ticks of presence before a fault
    uint8_t monitor_armed[PRIORITY_UNIT_COUNT];
    uint8_t fault_state[PRIORITY_UNIT_COUNT];           // ENG 116: 0 healthy, 1 faulty, then vehicles since
    uint8_t latched[PRIORITY_UNIT_COUNT];               // ENG 143
    uint8_t revertive[PRIORITY_UNIT_COUNT];             // ENG 144
    uint8_t demanding[PRIORITY_UNIT_COUNT];             // ENG 132
    uint8_t extending[PRIORITY_UNIT_COUNT];             // ENG 133
    uint8_t inhibit_after[PRIORITY_UNIT_COUNT];         // ENG 134: start the inhibit timer after service
    uint32_t compensation_phases[PRIORITY_UNIT_COUNT];  // ENG 137: phases skipped while in PRI
    uint16_t first_delay[PRIORITY_UNIT_COUNT];          // PRIDL1 x 5 ticks, counted down while called
    uint16_t second_delay[PRIORITY_UNIT_COUNT];         // PRIDL2 x 5 ticks, after the first
    uint8_t called_units;                               // units whose call input is on
    uint8_t first_delay_outputs;                        // ENG 170: called past the first delay
    uint8_t compensation_seconds[32];                   // ENG 131: extra green per phase
    uint32_t max_green_running_prev;                    // maximum-green timers running last 200 ms
    uint8_t last_stage[8];                              // each stream's last stage at right of way + 1
    uint8_t fault_reset_requested;                      // the fault log's reset asks to clear faults
    uint8_t active_units;                               // ENG 117: units demanding or extending
    uint8_t present_units;
    uint8_t faulty_bus_units;
};
extern priority_units_ram_T priority_units_ram;

// First 200 ms routine; adds one to WD200C.
void priority_units_tick();

// Phases of the demanding or extending emergency-vehicle units and bus priority units.
extern uint32_t ev_phases;
extern uint32_t pri_phases;
// Streams running EV or PRI while PRIUTC is set: mode selection keeps UTC away from them.
extern uint8_t priority_utc_streams;

// The reset of the fault log asks the bus units to clear their detector faults.
void priority_units_fault_reset_request();

// Compensation: phases given extra green after a priority or light-rail move skipped them keep
// their green for that time after their maximum green has run out.
void phase_compensation_tick();

// Mode 12 and 13 entry for mode selection: the mode when it takes the stream, else 0.
uint8_t priority_mode_entry(uint8_t mode);
// True when the unit is active and one of its phases lies in the stream.
bool priority_unit_on_stream(int unit, int stream);
