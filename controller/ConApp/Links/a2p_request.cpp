#include "ConApp/Links/a2p_request.h"

void a2p_send() {}

void primary_image_reset() {}

void PhDrv_App_init() {}

void primary_shutdown_request() {}

void a2p_tpt_set(uint32_t seconds) {
    (void)seconds;
}
