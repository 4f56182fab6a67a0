#include "ConApp/Links/a2p_request.h"

uint8_t pc_msg[PC_MSG_SIZE]{};
uint8_t a2p_T[A2P_SIZE]{};
uint8_t primary_200ms_count = 0;

// Not built yet: the request build.
int a2p_send() {
    return 0;
}

void pc_msg_request(uint8_t bits) {
    pc_msg[PC_REQUEST_BITS] |= bits;
}

void pc_msg_request_acknowledged(uint8_t acknowledged) {
    pc_msg[PC_REQUEST_BITS] = static_cast<uint8_t>(pc_msg[PC_REQUEST_BITS] & ~acknowledged);
}

void primary_image_reset() {}

void PhDrv_App_init() {}

void primary_shutdown_request() {}

uint32_t a2p_pending_tpt = 0;
uint8_t a2p_clock_changed = 0;

void a2p_tpt_set(uint32_t seconds) {
    a2p_pending_tpt = seconds;
    a2p_clock_changed = 1;
}
