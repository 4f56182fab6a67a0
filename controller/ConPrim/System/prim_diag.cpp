/*
 * Formats printf-style texts in a stack buffer, then logs them.
 */
#include "ConPrim/System/prim_diag.h"

#include <cstdarg>
#include <cstdio>

void prim_diag(char level, const char* format, ...) {
    char text[LOG_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    // Text beyond LOG_TEXT_MAX characters is cut; the terminator always fits.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const char letter = level == 'E' || level == 'W' || level == 'N' ? level : 'I';
    log_info(PrimarySim, "Diag port: '%c: %s'", letter, text);
}
