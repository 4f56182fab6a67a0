// The App-to-Primary request and the application control message.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void a2p_send();
void primary_image_reset();
void PhDrv_App_init();
void primary_shutdown_request();
void a2p_tpt_set(uint32_t seconds);
