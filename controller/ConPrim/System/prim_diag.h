// The primary's diagnostic port: every primary text goes to the firmware log in the primary's
// category as "Diag port: '<level>: <text>'", with the log level that matches the letter
// ('E' error, 'W' warning, 'N' notice, anything else info).
#pragma once

#include "ConApp/Kernel/firmware_log.h"

void prim_diag(char level, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
