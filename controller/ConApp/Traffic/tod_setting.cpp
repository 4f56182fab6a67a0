#include "ConApp/Traffic/tod_setting.h"

void tod_set() {}

void clock_sync_init() {}
