// The firmware log: one line per event, to "QUARNSIM.LOG" in the working folder and to the host's
// log viewer. Time stamps are the controller clock (TPT) or, before it runs, the PC clock.
#pragma once

#include <cstdint>
#include <cstring>

// The firmware log file, in the working folder.
constexpr char FIRMWARE_LOG_FILE[] = "QUARNSIM.LOG";

// The letters log lines name phases 0-31 by.
constexpr char LOG_PHASE_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";

// The controller clock, Traffic Plan Time: seconds since 1970, kept by the primary's clock
// (prim_clock), 0 until the clock starts. Both processors' log lines and the application's
// controller time read it.
extern uint32_t TPT;

// Module categories; the number is the log category, the name is what the line shows.
enum log_category_id : uint8_t {
    CtlrLampMonitor = 0,
    CtlrHandset = 1,
    CtlrLog = 2,
    CtlrDFM = 3,
    CtlrManualPanel = 4,
    CtlrPhaseDriver = 5,
    CtlrIntegrity = 6,
    CtlrSimStubs = 7,
    CtlrUTC = 8,
    CtlrConfig = 9,
    CtlrUPDL = 10,
    CtlrESPort = 11,
    CtlrModuleAct = 12,
    CtlrReserveState = 13,
    CtlrPHPInterface = 14,
    CtlrIO = 15,
    CtlrTimers = 16,
    CtlrMainControl = 17,
    CtlrManualAndFT = 18,
    CtlrFaultMonitor = 19,
    CtlrClockSynch = 20,
    CtlrStreamInfo = 21,
    CtlrModeControl = 22,
    PrimarySim = 23,
    CtlrZXOChecks = 24,
    CtlrQuietInit = 25,
    CtlrFF_Interface = 26,
    CtlrSEC_Interface = 27,
    CtlrMOVA_Interface = 28,
    CtlrLRT = 29,
    CtlrSpecCond = 30,
    CtlrCLF = 31,
};

constexpr int LOG_CATEGORY_COUNT = 32;
constexpr int LOG_TEXT_MAX = 499;         // characters of formatted text
constexpr int LOG_BRIDGE_LINE_MAX = 511;  // characters of the line handed to the viewer

extern const char log_categories[LOG_CATEGORY_COUNT][20];

#define FW_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Writes the buffered lines to the file now (the host before it reads or copies the file, and
// the fatal stop).
void log_flush();
// Writes the buffered lines when the PC clock has reached a later second than the last write;
// the executive calls it at the end of every 200 ms call, and the host while no call runs (a
// paused or paced emulation waiting for its next cycles), under the firmware-data lock.
void log_flush_due();
// The lines that could not be written to the file (a full disk, or a file that could not be
// opened) since the last write that could, with the error of the last failed write or open; 0 when
// none are lost. After log_flush it tells what a
// run that ends now loses.
uint64_t log_lines_lost(int* error_number);

void log_error(int category, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
void log_info(int category, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
void log_notice(int category, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
void log_warning(int category, const char* format, ...) FW_PRINTF_FORMAT(2, 3);

// Writes one line; text carries its own newline.
void log_write(char level, int category, const char* text);
// As log_info(category, "%s", text): a text already put together (see log_line_text).
void log_info_text(int category, const char* text);

// Text put together in a fixed buffer, cut where the buffer ends (as a bounded printf cuts it);
// the log's stamps and line heads are built this way rather than formatted, since a line is
// written in most cycles, and so are the texts of lines written that often.
struct log_line_text {
    char* at;
    char* end;  // the last character that the text may use; the terminator goes after it

    void add(const char* text, size_t n) {
        const size_t room = static_cast<size_t>(end - at);
        n = n < room ? n : room;
        std::memcpy(at, text, n);
        at += n;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(char c) {
        if (at < end) {
            *at++ = c;
        }
    }
    // A number as "%<width>.<digits>d" prints it.
    void add_number(int value, int width, int digits) {
        char reversed[16];
        int n = 0;
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            reversed[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n < digits) {
            reversed[n++] = '0';
        }
        if (value < 0) {
            reversed[n++] = '-';
        }
        for (int k = n; k < width; ++k) {
            add(' ');
        }
        while (n > 0) {
            add(reversed[--n]);
        }
    }
    // Ends the text; its length.
    size_t finish(char* start) {
        *at = '\0';
        return static_cast<size_t>(at - start);
    }
};

// Opens (truncating) the log file and writes its header; retried by log_write while it fails.
void log_open();

// The category's name, "CtlrModule?" for a number outside the table.
const char* log_category_name(int category);

// The 24-character calendar text ("Tue Dec 15 06:37:15 2026") of a count of seconds since 1970.
void log_time_text(int64_t seconds, char out[32]);

// Mask renderings for log texts; both clear n + 1 bytes of buf (n capped at 32) and return buf.
char* mask_to_letters(char* buf, uint32_t mask, int n);
// The letters of one phase: A-Z, then A2-F2 for phases 26-31, "?" beyond.
const char* phase_letters(int phase, char buf[4]);
char* mask_to_digits(char* buf, uint32_t mask, int base, int n);
// The name of one phase (its letter) for log texts; buf holds at least 2 bytes.
char* phase_letter_text(char* buf, int phase);
