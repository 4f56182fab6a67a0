// Phase requests: every 200 ms this module turns the inputs into the words that every mode works
// from (demanded phases and stages, phases held by extensions, max-out terminations, revertive
// demands, waiting demands and window timers for the primary, the per-stream pedestrian-vehicle
// state), and holds the entry checks of the vehicle-actuated family of modes: VA, PVA, FVP, part
// time and start-up.
#pragma once

#include <cstdint>

constexpr uint8_t TIMER_STARTUP_INHIBIT = 15;  // index 0: start-up / part-time inhibit
constexpr uint8_t TIMER_STREAM_MAXIMUM = 17;   // one per stream
constexpr uint8_t TIMER_WINDOW = 18;           // one per stream

// Working data, zeroed by the RAM clear at every start (ENG 216 lives in the flag record).
struct phase_requests_ram_T {
    uint32_t phase_stage_demands[2];   // ENG 100: demanded phases, demanded stages
    uint32_t extension_held_phases;    // ENG 101: phases held at right of way by extension
    uint32_t max_out_phases;           // ENG 102: maximum-green timer expired
    uint32_t prevent_copy[2];          // ENG 103: ENG 32, the base of every prevented set
    uint32_t revertive_extended;       // ENG 125: terminating while still extended
    uint32_t revertive_gapped;         // ENG 126: terminating after gapping out
    uint32_t demands_waiting_row;      // ENG 29
    uint32_t max_stretched_phases;     // ENG 272: maximum green stretched by PTMEXT
    uint32_t opposing_demand_phases;   // phases at right of way with an opposing demand
    uint32_t stretch_candidates_prev;  // opposing demand & OPPTMX in the previous 200 ms
    uint32_t pelican_vehicle_max;      // vehicle phases of pedestrian streams, stream maximum running
    uint32_t window_phases;            // word 0 of the request to the primary
    uint32_t primary_waiting_demands;  // word 2 of the request to the primary: ENG 216 | ENG 29
    uint32_t stuck_red_reported;       // phases already reported as stuck at red
    uint8_t ped_vehicle_state[8];      // ENG 180: per stream 0-4, bit 7 speed assessment in use
    uint8_t part_time_streams_prev;    // streams that ran part time in the previous 200 ms
};
extern phase_requests_ram_T phase_requests_ram;

// A restart of streams: their phases and stages leave the demand words (latched, unlatched,
// special conditioning's, waiting, demanded: ENG 27, 28, 184, 216, 29, 100) and the words of the
// extension and maximum-green timers the restart clears (ENG 101, 102, 125, 126, 272), so that the
// stream starts with nothing of before it and its next demands are taken afresh. The demands that
// configuration and switch functions keep (OPDMND, ENG 183) are taken again at the next 200 ms.
void phase_requests_streams_reset(uint32_t phases, uint32_t stages);

// First 200 ms routine; adds one to WD200C.
void phase_requests_tick();
// Cold start: clears the stuck-at-red reported word and the opposing-demand word.
void phase_requests_init();
// Second 200 ms routine.
void revertive_demands_update();
void window_timers_tick();

// The opposing-demand word (read by light rail).
uint32_t opposing_demand_phases();

// The maximum-green time set in use, 0-7 (MAXTME, AMXTME, AM1TME to AM6TME); the handset's stream
// display names it by a letter.
int phase_requests_timeset();

// Mode entries asked by mode selection; each writes its mode's five mask pairs and returns its
// mode number, or 0 when it declines.
uint8_t va_mode_entry();
uint8_t pva_mode_entry();
uint8_t fvp_mode_entry(uint8_t stream);
uint8_t part_time_mode_entry(uint8_t stream, uint8_t pre_check);
uint8_t startup_mode_entry(uint8_t stream);
