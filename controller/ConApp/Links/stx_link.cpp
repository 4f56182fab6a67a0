#include "ConApp/Links/stx_link.h"

void stx_receive_tick() {}

void prim_msg30_init() {}

void stx_link_init() {}

void stx_link_stop() {}

bool stx_link_enabled() {
    return false;
}
