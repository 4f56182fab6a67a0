// The STX link, message pairs 30/31 and 50/51, remote reboot.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void stx_receive_tick();
void prim_msg30_init();
void stx_link_init();
void stx_link_stop();
bool stx_link_enabled();
