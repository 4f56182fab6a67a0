// Cableless linking plans and smooth CLF.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void clf_tick();
void clf_init();

// Mode 3 entry for mode selection: 3 when CLF takes the stream, else 0.
uint8_t clf_mode_entry(int stream);
