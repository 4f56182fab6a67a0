#include "ConApp/Monitor/lmu_events.h"

void LMU_tick_20ms() {}

void LMU_tick_200ms() {}

void LMU_restore_and_init() {}
