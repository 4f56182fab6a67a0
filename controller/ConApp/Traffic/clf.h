// Cableless linking plans and smooth CLF.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void clf_tick();
void clf_init();
