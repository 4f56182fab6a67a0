#include "ConApp/Kernel/firmware_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ConApp/Kernel/host_hooks.h"

const char log_categories[LOG_CATEGORY_COUNT][20] = {
    "CtlrLampMonitor",
    "CtlrHandset",
    "CtlrLog",
    "CtlrDFM",
    "CtlrManualPanel",
    "CtlrPhaseDriver",
    "CtlrIntegrity",
    "CtlrSimStubs",
    "CtlrUTC",
    "CtlrConfig",
    "CtlrUPDL",
    "CtlrESPort",
    "CtlrModuleAct",
    "CtlrReserveState",
    "CtlrPHPInterface",
    "CtlrIO",
    "CtlrTimers",
    "CtlrMainControl",
    "CtlrManualAndFT",
    "CtlrFaultMonitor",
    "CtlrClockSynch",
    "CtlrStreamInfo",
    "CtlrModeControl",
    "PrimarySim",
    "CtlrZXOChecks",
    "CtlrQuietInit",
    "CtlrFF_Interface",
    "CtlrSEC_Interface",
    "CtlrMOVA_Interface",
    "CtlrLRT",
    "CtlrSpecCond",
    "CtlrCLF",
};

namespace {

// One process-wide file, opened at the first line and left open; the process end flushes and
// closes it. Lines are buffered, so that a busy controller does not make a system call for each
// line: an error or warning line goes to the file at once (with everything before it), the rest
// at the latest at the end of the first 200 ms call in a later second of the PC clock
// (log_flush_due), at the fatal stop, and whenever the host asks (log_flush).
std::FILE* log_file = nullptr;
constexpr size_t LOG_BUFFER_SIZE = 64 * 1024;
char log_buffer[LOG_BUFFER_SIZE];
// Atomic: the host may flush from its GUI thread while the worker writes lines.
std::atomic<bool> log_pending{false};
std::atomic<int64_t> log_flushed_second{0};

// A write that failed (a full disk) is told to the host, which says which file and why; the
// file's error state is cleared, so that the lines after it are tried again and the log goes on
// once there is room. The lines that could not be written are lost to the file (the viewer has
// them).
void check_written(bool ok) {
    if (ok) {
        return;
    }
    const int error_number = errno != 0 ? errno : EIO;
    std::clearerr(log_file);
    if (host_hooks.file_write_failed != nullptr) {
        host_hooks.file_write_failed(FIRMWARE_LOG_FILE, error_number);
    }
}

void flush_now() {
    if (log_file != nullptr) {
        check_written(std::fflush(log_file) == 0);
    }
    log_pending = false;
    log_flushed_second = host_hooks.pc_time();
}

void log_level(char level, int category, const char* format, va_list args) {
    char text[LOG_TEXT_MAX + 5];
    int n = std::vsnprintf(text, LOG_TEXT_MAX + 1, format, args);
    if (n < 0) {
        n = 0;
        text[0] = '\0';
    } else if (n > LOG_TEXT_MAX) {
        n = LOG_TEXT_MAX;
    }
    text[n] = '\n';
    text[n + 1] = '\0';
    log_write(level, category, text);
}

}  // namespace

const char* log_category_name(int category) {
    if (category >= 0 && category < LOG_CATEGORY_COUNT) {
        return log_categories[category];
    }
    return "CtlrModule?";
}

void log_time_text(int64_t seconds, char out[32]) {
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    host_hooks.local_time(seconds, &t);
    const int wday = (t.tm_wday >= 0 && t.tm_wday < 7) ? t.tm_wday : 0;
    const int mon = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
    // "%.3s %.3s%3d %.2d:%.2d:%.2d %d": day, month, day of month, time, year.
    log_line_text text{out, out + 31};
    text.add(days[wday], 3);
    text.add(' ');
    text.add(months[mon], 3);
    text.add_number(t.tm_mday, 3, 1);
    text.add(' ');
    text.add_number(t.tm_hour, 0, 2);
    text.add(':');
    text.add_number(t.tm_min, 0, 2);
    text.add(':');
    text.add_number(t.tm_sec, 0, 2);
    text.add(' ');
    text.add_number(1900 + t.tm_year, 0, 1);
    text.finish(out);
}

void log_open() {
    log_file = host_hooks.open_file(FIRMWARE_LOG_FILE, "w");
    if (log_file == nullptr) {
        return;
    }
    std::setvbuf(log_file, log_buffer, _IOFBF, sizeof log_buffer);
    char now[32];
    log_time_text(host_hooks.pc_time(), now);
    std::fprintf(log_file, "%s\n",
                 "========================================================================");
    std::fprintf(log_file, "%s Logging started...\n", now);
    flush_now();
}

void log_flush() {
    if (log_pending) {
        flush_now();
    }
}

void log_flush_due() {
    if (log_pending && host_hooks.pc_time() != log_flushed_second) {
        flush_now();
    }
}

void log_write(char level, int category, const char* text) {
    const char* name = log_category_name(category);
    if (log_file == nullptr) {
        log_open();
    }
    char stamp[32];
    log_time_text(TPT != 0 ? static_cast<int64_t>(TPT) : host_hooks.pc_time(), stamp);
    if (log_file != nullptr) {
        // "%s %c(%s): %s": stamp, level, category, text.
        char prefix[64];
        log_line_text head{prefix, prefix + sizeof prefix - 1};
        head.add(stamp);
        head.add(' ');
        head.add(level);
        head.add('(');
        head.add(name);
        head.add("): ", 3);
        const size_t n = head.finish(prefix);
        check_written(std::fwrite(prefix, 1, n, log_file) == n && std::fputs(text, log_file) >= 0);
        log_pending = true;
        if (level == 'E' || level == 'W') {
            flush_now();
        }
    }
    // "%s [%s] %c %s": stamp, category, level, text, cut to the viewer's line.
    char line[LOG_BRIDGE_LINE_MAX + 1];
    log_line_text bridge{line, line + LOG_BRIDGE_LINE_MAX};
    bridge.add(stamp);
    bridge.add(" [", 2);
    bridge.add(name);
    bridge.add("] ", 2);
    bridge.add(level);
    bridge.add(' ');
    bridge.add(text);
    bridge.finish(line);
    host_hooks.post_log_line(line);
}

void log_error(int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_level('E', category, format, args);
    va_end(args);
}

void log_info(int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_level('I', category, format, args);
    va_end(args);
}

void log_info_text(int category, const char* text) {
    char line[LOG_TEXT_MAX + 2];
    size_t n = 0;
    while (n < static_cast<size_t>(LOG_TEXT_MAX) && text[n] != '\0') {
        line[n] = text[n];
        ++n;
    }
    line[n] = '\n';
    line[n + 1] = '\0';
    log_write('I', category, line);
}

void log_notice(int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_level('N', category, format, args);
    va_end(args);
}

void log_warning(int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_level('W', category, format, args);
    va_end(args);
}

const char* phase_letters(int phase, char buf[4]) {
    if (phase < 26) {
        buf[0] = static_cast<char>('A' + phase);
        buf[1] = '\0';
    } else if (phase < 32) {
        buf[0] = static_cast<char>('A' + phase - 26);
        buf[1] = '2';
        buf[2] = '\0';
    } else {
        buf[0] = '?';
        buf[1] = '\0';
    }
    return buf;
}

char* mask_to_letters(char* buf, uint32_t mask, int n) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF";
    if (n > 32) {
        n = 32;
    }
    if (n < 0) {
        n = 0;
    }
    std::memset(buf, 0, static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        buf[i] = (mask >> i) & 1u ? letters[i] : '-';
    }
    return buf;
}

char* phase_letter_text(char* buf, int phase) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF";
    buf[0] = phase >= 0 && phase < 32 ? letters[phase] : '?';
    buf[1] = '\0';
    return buf;
}

char* mask_to_digits(char* buf, uint32_t mask, int base, int n) {
    // The length is capped before the buffer is cleared, so a caller's 33-byte buffer is never
    // overrun by a longer length.
    if (n > 32) {
        n = 32;
    }
    if (n < 0) {
        n = 0;
    }
    std::memset(buf, 0, static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        buf[i] = (mask >> i) & 1u ? static_cast<char>('0' + ((base + i) % 10 + 10) % 10) : '-';
    }
    return buf;
}
