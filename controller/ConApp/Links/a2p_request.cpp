#include "ConApp/Links/a2p_request.h"

uint8_t pc_msg[PC_MSG_SIZE]{};

void a2p_send() {}

void primary_image_reset() {}

void PhDrv_App_init() {}

void primary_shutdown_request() {}

uint32_t a2p_pending_tpt = 0;
uint8_t a2p_clock_changed = 0;

void a2p_tpt_set(uint32_t seconds) {
    a2p_pending_tpt = seconds;
    a2p_clock_changed = 1;
}
