#include "ConPrim/System/prim_diag.h"

#include <cstdarg>
#include <cstdio>

void prim_diag(char level, const char* format, ...) {
    char text[LOG_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    switch (level) {
        case 'E':
            log_error(PrimarySim, "Diag port: 'E: %s'", text);
            break;
        case 'W':
            log_warning(PrimarySim, "Diag port: 'W: %s'", text);
            break;
        case 'N':
            log_notice(PrimarySim, "Diag port: 'N: %s'", text);
            break;
        default:
            log_info(PrimarySim, "Diag port: 'I: %s'", text);
            break;
    }
}
