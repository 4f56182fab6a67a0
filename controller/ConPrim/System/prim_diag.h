// The primary's diagnostic port: every primary text goes to the firmware log at level I in the
// primary's category as "Diag port: '<letter>: <text>'"; the letter keeps the primary's own severity
// ('E' error, 'W' warning, 'N' notice, anything else 'I').
#pragma once

#include "ConApp/Kernel/firmware_log.h"

void prim_diag(char level, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
