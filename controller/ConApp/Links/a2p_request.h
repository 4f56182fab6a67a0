// The App-to-Primary request and the application control message.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

// The application's 52-byte status message to the primary, sent every 20 ms by the status exchange.
constexpr int PC_MSG_SIZE = 52;
extern uint8_t pc_msg[PC_MSG_SIZE];

void a2p_send();
void primary_image_reset();
void PhDrv_App_init();
void primary_shutdown_request();
// The clock value for the primary: a2p_tpt_set keeps it as pending for the next request and marks
// the clock changed.
extern uint32_t a2p_pending_tpt;
extern uint8_t a2p_clock_changed;
void a2p_tpt_set(uint32_t seconds);
