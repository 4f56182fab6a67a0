// The primary's supervision of the application: the check of each request (its 200 ms count), a
// weighted count of missed requests, and the Reserve State: when the count passes its limit the
// primary takes the streams and runs them itself until the application's recovery hands them back.
// Also the Reserve State's latch (a fourth entry within the window needs a manual reset), its
// time-out, the readiness of the streams for a take-over, the Level-3 button, the application's
// 20 ms control message, its request bits and the primary's copy of the request fields.
#pragma once

#include <cstdint>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/pc_msg_layout.h"

// FLF 2 sub-code of an application failure that the configuration makes a shutdown.
constexpr uint8_t FLF2_APP_FAILED = 210;
// Request byte 228: 90 entry requested, 99 entry forced.
constexpr uint8_t RESERVE_FORCED = 99;
// ReserveCfg bytes of the Reserve State sets before the time-out (the next byte after it).
constexpr uint32_t RESERVECFG_PART_TIME_BEFORE_TIMEOUT = 2;
constexpr uint32_t RESERVECFG_FIXED_TIME_BEFORE_TIMEOUT = 4;
// Commands of reserve_latch_update.
constexpr uint8_t RESERVE_LATCH_CLEAR = 0;
constexpr uint8_t RESERVE_LATCH_ENTRY = 1;
constexpr uint8_t RESERVE_LATCH_TICK = 2;
constexpr uint8_t RESERVE_LATCH_RESET_BY_APP = 3;

// The primary's copy of the request fields (a2p_T layout).
extern uint8_t prim_a2p[A2P_SIZE];
// The App-control record: the fields of pc_msg that the primary keeps (pc_msg layout).
extern uint8_t prim_app_control[PC_MSG_SIZE];
// The 200 ms count of the last period the primary ran; a request must carry this + 1.
extern uint8_t prim_accepted_count;
// A request was accepted while pc_msg frames were arriving.
extern uint8_t prim_request_seen;
// Good pc_msg frames since the last request (0-255) and in a row (0-5).
extern uint8_t prim_good_pc_msg_count;
extern uint8_t prim_consecutive_pc_msg_count;
// The heart-key result (1 good); read it through heart_key_result.
extern uint8_t prim_heart_key_result;
// The heart key's length in bytes.
constexpr int HEART_KEY_SIZE = 16;

// The watchdog test that stops the link (request byte 217 = 3 while the watchdog test is active).
bool link_stopped_by_test();
// Start-up of the supervision state (from init_prim).
void prim_supervision_init();
// Returns 1 when a 200 ms period is to run: with flag 1 for the request of length bytes, with
// flag 0 for a period without one (the fast loop).
int a2p_check_prim(uint8_t flag, const uint8_t* request, int length);
// Takes the control frame's payload, or none (nullptr).
void pc_msg_received(const uint8_t* message, int length);
// The application's request bits (App-control byte 46): acts on rising edges and acknowledges each
// bit in status byte 176 while it is set. One of the 200 ms modules.
void app_request_edges_prim();
// The stream readiness check, one of the 200 ms modules.
void prim_stream_readiness_200ms();
// The Reserve State latch: clear, an entry, a period's tick, the reset asked by the application.
void reserve_latch_update(uint8_t command);
// "Reserve State active" has been logged (the primary in control with its streams ready).
bool reserve_state_active();
// While the Reserve State is active, ReserveCfg's part-time set (byte 2, 3 after the time-out) and
// fixed-time set (byte 4, 5 after it); otherwise 0.
uint8_t reserve_mode_setting();
// Offered; nothing in this system calls it.
uint8_t reserve_fixed_time_setting();
// False in the active Reserve State; else true when the request forces the Reserve State, else the
// primary-in-control flag. Offered; nothing in this system calls it.
bool primary_has_control();
// The application's Level-3 mimic: the button input held for five 20 ms steps.
void l3_pb_press_prim();
// The L3 button monitor, every 20 ms; l3_pb_held_ms answers the time since the last accepted press
// when it is non-zero and at most limit, else 0.
void l3_pb_monitor(uint8_t reset);
uint32_t l3_pb_held_ms(uint32_t limit);
// The heart key: made once at run time (logging "Heart key created") and returned, HEART_KEY_SIZE
// bytes.
const uint8_t* heart_key_create();
// The heart-key result: 1 good, 0 bad; the lamp sequencer holds every stream while it is bad.
uint8_t heart_key_result();
// Takes the application's key (length bytes): a key of HEART_KEY_SIZE bytes is good; any other
// length is not a key, logs "Heart - key wrong size" and makes the result bad. Returns the result.
uint8_t heart_key_accept(const uint8_t* key, int length);
