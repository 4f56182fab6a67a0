#include "ConApp/Kernel/firmware_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

// One process-wide file, opened at the first line and left open. Lines are gathered in a buffer of
// the log's own, so that a busy controller does not make a system call for each line: an error or
// warning line goes to the file at once (with everything before it), the rest at the latest at the
// end of the first 200 ms call in a later second of the PC clock (log_flush_due), at the fatal
// stop, at the process end, and whenever the host asks (log_flush).
//
// The file is unbuffered and gets only whole lines: the buffer is written in one piece, and a write
// that fails (a full disk) is cut back to the end of the last whole line (host_hooks.cut_file), so
// the file never holds part of a line and the next line starts a line of its own. The lines of a
// failed write are lost to the file (the viewer has them) and counted; the first write that
// succeeds again says how many, so the log goes on by itself once there is room.
std::FILE* log_file = nullptr;
constexpr size_t LOG_BUFFER_SIZE = 64 * 1024;
// The longest line: its head (stamp, level, category) and its text with the newline.
constexpr size_t LOG_LINE_MAX = 64 + LOG_TEXT_MAX + 2;
char log_buffer[LOG_BUFFER_SIZE];
size_t log_buffered = 0;                  // bytes of whole lines in the buffer
uint64_t log_buffered_lines = 0;          // and their number
long log_file_end = 0;                    // where the last whole line in the file ends
uint64_t log_lost_lines = 0;              // lines that could not be written since the last write that could
int log_lost_error = 0;                   // why the last of them could not
uint64_t log_unopened_lines = 0;          // lines logged while the file could not be opened
int log_unopened_error = 0;               // why the last open failed
bool log_part_line = false;               // a failed write could not be cut: the file ends in part of a line
std::atomic<int> log_failure_to_tell{0};  // the error of a failed write, for the host
// Atomic: log_flush_due reads them on the worker while the host may flush from another thread.
std::atomic<bool> log_pending{false};
std::atomic<int64_t> log_flushed_second{0};
// Held while the buffer or the file is in use. The worker writes every line (under the
// firmware-data lock); only the host's end after a signal flushes without that lock, so a second
// holder waits for one write at most.
std::atomic_flag log_busy;

struct log_guard {
    log_guard() {
        while (log_busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~log_guard() { log_busy.clear(std::memory_order_release); }
    log_guard(const log_guard&) = delete;
    log_guard& operator=(const log_guard&) = delete;
};

// The head of a line, "%s %c(%s): " (stamp, level, category) into out; its length.
size_t line_head(char* out, size_t size, const char* stamp, char level, const char* name) {
    log_line_text head{out, out + size - 1};
    head.add(stamp);
    head.add(' ');
    head.add(level);
    head.add('(');
    head.add(name);
    head.add("): ", 3);
    return head.finish(out);
}

void line_stamp(char stamp[32]) {
    log_time_text(TPT != 0 ? static_cast<int64_t>(TPT) : host_hooks.pc_time(), stamp);
}

// Writes whole lines to the file; false when the write failed, which is then cut back to the end
// of the last whole line (or, when it cannot be cut, ended by the next write) and told to the
// host, and the file's error state cleared so that the next lines are tried again.
bool write_whole_lines(const char* text, size_t n) {
    // The error flag as well: an unbuffered stream's write can fail with the count reported whole.
    // The error number is taken at once, before anything else can change it.
    int error_number = 0;
    const auto written = [&error_number](const char* bytes, size_t size) {
        errno = 0;
        if (std::fwrite(bytes, 1, size, log_file) == size && std::ferror(log_file) == 0) {
            return true;
        }
        error_number = errno != 0 ? errno : EIO;
        return false;
    };
    if (log_part_line && written("\n", 1)) {
        log_part_line = false;
        const long end = std::ftell(log_file);
        log_file_end = end >= 0 ? end : log_file_end;
    }
    if (!log_part_line && written(text, n)) {
        log_file_end += static_cast<long>(n);
        return true;
    }
    std::clearerr(log_file);
    if (!log_part_line) {
        log_part_line =
            host_hooks.cut_file == nullptr || !host_hooks.cut_file(FIRMWARE_LOG_FILE, log_file, log_file_end);
    }
    log_lost_error = error_number;
    log_failure_to_tell = error_number;
    return false;
}

// A failed write told to the host, once the log is free again (the host may take its time).
void tell_failure() {
    const int error_number = log_failure_to_tell.exchange(0);
    if (error_number != 0 && host_hooks.file_write_failed != nullptr) {
        host_hooks.file_write_failed(FIRMWARE_LOG_FILE, error_number);
    }
}

// Under log_guard: the buffered lines to the file, after the line that counts the lines lost
// before them.
void flush_locked() {
    if (log_file != nullptr && log_buffered > 0) {
        bool written = true;
        if (log_lost_lines > 0) {
            char stamp[32];
            line_stamp(stamp);
            char note[LOG_LINE_MAX];
            const size_t head = line_head(note, sizeof note, stamp, 'W', log_category_name(CtlrLog));
            const int n = std::snprintf(
                note + head, sizeof note - head, "%llu lines of this log could not be written here: %s\n",
                static_cast<unsigned long long>(log_lost_lines), std::strerror(log_lost_error));
            const size_t size = head + (n > 0 ? static_cast<size_t>(n) : 0);
            written = size < sizeof note && write_whole_lines(note, size);
            if (written) {
                log_lost_lines = 0;
            }
        }
        if (!written || !write_whole_lines(log_buffer, log_buffered)) {
            log_lost_lines += log_buffered_lines;
        }
    }
    log_buffered = 0;
    log_buffered_lines = 0;
    log_pending = false;
    log_flushed_second = host_hooks.pc_time();
}

void flush_now() {
    {
        const log_guard guard;
        flush_locked();
    }
    tell_failure();
}

// The process end writes the lines held.
void flush_at_exit() {
    flush_now();
}

// Under log_guard: opens (truncating) the file and writes its header. A file that cannot be opened
// keeps why, for the count of the lines it loses.
void open_locked() {
    errno = 0;
    log_file = host_hooks.open_file(FIRMWARE_LOG_FILE, "w");
    if (log_file == nullptr) {
        log_unopened_error = errno != 0 ? errno : EIO;
        return;
    }
    std::setvbuf(log_file, nullptr, _IONBF, 0);
    log_file_end = 0;
    log_part_line = false;
    static const bool at_exit = std::atexit(flush_at_exit) == 0;
    (void)at_exit;
    char now[32];
    log_time_text(host_hooks.pc_time(), now);
    // "%s\n" of 72 '=', then "%s Logging started...\n".
    log_line_text header{log_buffer + log_buffered, log_buffer + LOG_BUFFER_SIZE - 1};
    header.add("========================================================================\n");
    header.add(now);
    header.add(" Logging started...\n");
    log_buffered += header.finish(log_buffer + log_buffered);
    log_buffered_lines += 2;
    flush_locked();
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
    {
        const log_guard guard;
        open_locked();
    }
    tell_failure();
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

uint64_t log_lines_lost(int* error_number) {
    const log_guard guard;
    *error_number = log_lost_lines > 0 ? log_lost_error : log_unopened_error;
    return log_lost_lines + log_unopened_lines;
}

void log_write(char level, int category, const char* text) {
    const char* name = log_category_name(category);
    if (log_file == nullptr) {
        log_open();
    }
    char stamp[32];
    line_stamp(stamp);
    if (log_file != nullptr) {
        const log_guard guard;
        if (LOG_BUFFER_SIZE - log_buffered < LOG_LINE_MAX) {
            flush_locked();
        }
        // "%s %c(%s): %s": stamp, level, category, text (which brings its newline).
        char* line = log_buffer + log_buffered;
        const size_t head = line_head(line, LOG_LINE_MAX, stamp, level, name);
        // The text is cut where the longest line ends, and the line always ends: a text without
        // its newline gets one, so that the next line starts a line of its own.
        log_line_text rest{line + head, line + LOG_LINE_MAX - 2};
        rest.add(text);
        size_t n = rest.finish(line + head);
        if (n == 0 || line[head + n - 1] != '\n') {
            line[head + n++] = '\n';
            line[head + n] = '\0';
        }
        log_buffered += head + n;
        log_buffered_lines += 1;
        log_pending = true;
        if (level == 'E' || level == 'W') {
            flush_locked();
        }
    } else {
        // No file to take the line (the viewer still gets it): counted apart from a failed write's
        // lines, which the file's next write names, as no file is there to name these.
        const log_guard guard;
        log_unopened_lines += 1;
    }
    tell_failure();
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
