// Lamp sequencing: every phase steps through its configured sequence row (output code, class,
// step kind and time, next step per event); around the stepping run the start-up state machine of
// each stream, the gate that lets a green start only when the intergreens from every losing phase
// have run, the red-lamp hold, the intergreen delays, the green-arrow delay, the dark phases, the
// lamp-monitor inhibit (LMUINH) and the red-lamp-monitoring watchdogs. The results live in
// p2a_block: per-phase event bytes, output codes and classes, per-stream start-up states and the
// phase masks derived from them.
#pragma once

#include <cstdint>

// Event bits of a phase (p2a_block 242 + phase).
constexpr uint8_t EV_SWITCH_OFF = 0x02;
constexpr uint8_t EV_START_UP = 0x04;
constexpr uint8_t EV_TIMER = 0x08;
constexpr uint8_t EV_TERMINATE = 0x10;
constexpr uint8_t EV_START_GREEN = 0x20;
constexpr uint8_t EV_DEMAND = 0x40;
constexpr uint8_t EV_GREEN_REQUEST = 0x80;

// Class bits of a phase (p2a_block 306 + phase).
constexpr uint8_t CLASS_ROW = 0x01;
constexpr uint8_t CLASS_1 = 0x02;
constexpr uint8_t CLASS_STOPPED = 0x04;
constexpr uint8_t CLASS_GAINING = 0x08;

// Start-up states of a stream (p2a_block 233 + stream).
enum lamseq_supt_state : uint8_t {
    SUPT_IDLE = 0,
    SUPT_BEGIN = 1,
    SUPT_STARTING = 2,
    SUPT_RUNNING = 3,
    SUPT_LEAVING = 4,
    SUPT_SWITCHING_OFF = 5,
    SUPT_OFF = 6,
    SUPT_FLASHING = 7,
};

// Set by the phase driver when the lamp supply comes back: every stream restarts.
extern uint8_t lamseq_forced_restart;
// 255 when no stream is held before its start, else 0 (read by the signals-wanted step).
extern uint8_t lamseq_all_running;
// 1 once signals-go came with the drive ready and synchronised.
extern uint8_t lamseq_lamps_ready;
// Real phases of flashing streams under the fail-flash option: the phase driver lets them flash.
extern uint32_t lamseq_phases_to_flash;
// The red-lamp fail-flash set F of the last red-lamp mask build.
extern uint32_t lamseq_rlm_fail_flash;

void LAMSEQ_init();
void LAMSEQ_200ms();
// The lamp-monitor inhibit, before mode control in the 200 ms chain.
void LAMSEQ_lmuinh_200ms();
// The red-lamp-monitoring watchdogs, every 20 ms once the application has started.
void LAMSEQ_rlm_watchdog_20ms();
// The application's two red-lamp request masks from the control message (nullptr: none given).
void LAMSEQ_set_rlm_requests(const uint32_t* r1, const uint32_t* r2);
// Starting time of a phase in seconds: its row's byte 2, plus its STRTME when byte 1 is set.
uint8_t LAMSEQ_starting_time(int phase);
// Phases of a stream's start-up stage.
uint32_t LAMSEQ_startup_phases(int stream);
// The text the primary's clock and backup code print for the time while none is known.
extern const char LAMSEQ_TIMESTAMP_NA[];
