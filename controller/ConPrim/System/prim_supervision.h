// The primary's supervision of the application: the check of each request (its 200 ms count),
// the application's 20 ms control message, the application's request bits and the primary's copy
// of the request fields. Not built yet: the weighted error count, the Reserve State and its latch,
// the Level-3 button monitor, the heart key's L3 condition and the stream readiness check; their
// entries keep their places and step counts.
#pragma once

#include <cstdint>

#include "ConApp/Links/a2p_request.h"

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
// The heart-key result (1 good).
extern uint8_t prim_heart_key_result;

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
// The L3 button monitor, every 20 ms; l3_pb_held_ms answers the time since the last accepted press
// when it is non-zero and at most limit, else 0.
void l3_pb_monitor(uint8_t reset);
uint32_t l3_pb_held_ms(uint32_t limit);
