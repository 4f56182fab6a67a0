// Timing and configuration transfer to the primary.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void TransferTimingConfigToPrimary(int power_up);
