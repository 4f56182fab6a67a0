// The firmware's only doors to the world outside it: the PC clock, the opening of the files it
// writes (the firmware log), the cutting back of one after a failed write and the news of that
// write, the bridge that hands log lines to the host's viewer, and the fatal stop. The firmware
// never calls an operating-system or toolkit service itself; the host, or a test, replaces these
// operations before it starts the firmware.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

struct host_hooks_T {
    // Seconds since 1970 of the PC clock.
    int64_t (*pc_time)();
    // Local calendar time of a count of seconds since 1970 (the host's time zone).
    void (*local_time)(int64_t seconds, std::tm* out);
    // Calendar seconds of a local calendar record (tm_isdst -1 lets the library decide).
    int64_t (*make_time)(std::tm* record);
    // Opens a file by name in the working folder; nullptr when it cannot be opened.
    std::FILE* (*open_file)(const char* name, const char* mode);
    // Takes one firmware log line for the host's log viewer; must not block.
    void (*post_log_line)(const char* line);
    // Shows a warning box (no owner) with a text and a caption; the firmware never waits on it.
    void (*config_warning)(const char* text, const char* caption);
    // The fatal stop: shows the text with the caption and ends the process with exit code 1. The
    // host must not wait for its GUI from the calling (worker) thread while that thread holds the
    // firmware-data lock. A test installs a recorder that returns.
    void (*fatal_error)(const char* text, const char* caption);
    // Take the primary's replies to the message pairs: flash times (message 31: on and off time in
    // ms, a value and three bytes) and the SEC processor's reply (message 51). Optional (nullptr).
    void (*flash_times_reply)(uint16_t on_ms, uint16_t off_ms, uint16_t value, uint8_t a, uint8_t b,
                              uint8_t c);
    void (*sec_reply)(uint16_t word, uint8_t a, uint8_t b, uint8_t c);
    // Called after each of the ten 20 ms steps of a 200 ms call, with the step's number (0-9), so
    // a test can see the lamps as they change between calls. Optional (nullptr).
    void (*step_done)(int step);
    // Told that a write to a file opened through open_file failed (a full disk), with the file's
    // name and the error number; the firmware keeps the file open and tries again with the next
    // lines. Called from the firmware log, on the worker or under the firmware-data lock; must not
    // block. Optional (nullptr).
    void (*file_write_failed)(const char* name, int error_number);
    // Cuts a file the firmware writes (opened through open_file by that name) back to its first
    // size bytes and puts the file's place there, so that what a failed write left of a line goes;
    // false when it cannot (a pipe, a stream of no file). Optional (nullptr: never cut).
    bool (*cut_file)(const char* name, std::FILE* file, long size);
};

extern host_hooks_T host_hooks;

// Puts back the built-in operations (standard library clock and files, no viewer bridge).
void host_hooks_reset();
