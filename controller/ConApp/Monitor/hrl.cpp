#include "ConApp/Monitor/hrl.h"

void hrl_init() {}

void log_power_on() {}
