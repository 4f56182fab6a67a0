// Test support for firmware tests: a private working folder per test (the firmware writes
// QUARNSIM.LOG into the working folder), a pinned PC clock in UTC, and readers for the log file and
// the lines handed to the host's viewer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fwtest {

// 2026-12-15 06:37:15 UTC, a Tuesday.
constexpr int64_t PINNED_PC_TIME = 1797316635;

// Lines the firmware handed to the viewer bridge since the fixture started.
std::vector<std::string>& bridge_lines();

// Sets the PC clock the firmware reads.
void set_pc_time(int64_t seconds);

// Lines of QUARNSIM.LOG in the working folder, without their newlines, with the lines the
// firmware holds written first.
std::vector<std::string> read_log();
// The lines of the file as they are on disk now (the firmware may hold more).
std::vector<std::string> read_log_file();

// Number of log lines that contain text.
int count_log_lines_containing(const std::string& text);

// The log lines at warning or error level from line index from on (the primary's by the letter in
// their "Diag port" text), each followed by a newline.
std::string log_warnings_and_errors(size_t from);

// Index of the first log line that contains text, or -1.
int find_log_line(const std::string& text);

// A UPDL message of the given type and item records, with its sum, in a buffer of size bytes (0:
// the message's own length).
std::vector<uint8_t> updl_message(uint8_t type, const std::vector<uint8_t>& records, size_t size = 0);

class FirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The host's start: the clock set from the PC clock, the start call, then the ten initial calls.
    static void start_like_host();
    // Hands the firmware clock the PC's current local time, as the host does before the start.
    static void set_clock_from_pc();
    // Runs n calls of the 200 ms entry without the start flag.
    static void run_calls(int n);

    std::filesystem::path work_dir_;
    std::filesystem::path old_dir_;
};

}  // namespace fwtest
