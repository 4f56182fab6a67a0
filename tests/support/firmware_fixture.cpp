/*
 * Gives each firmware test its own folder, a settable clock and captured output. SetUp replaces
 * entries of the host_hooks table, so the firmware reads pinned_time and its viewer lines land in
 * a list that the whole process shares. The log readers open QUARNSIM.LOG by its relative name, so
 * they find a test's log only while its folder is current. The clock helpers read the PC time
 * through the same hooks and therefore need SetUp to have run.
 */
#include "support/firmware_fixture.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/updl_layout.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_executive.h"

namespace fwtest {

namespace {

// SetUp puts this back to PINNED_PC_TIME, so a time set by one test does not reach the next.
int64_t pinned_time = PINNED_PC_TIME;

int64_t pinned_pc_time() {
    return pinned_time;
}

// Tests read time stamps in UTC whatever the machine's zone.
void utc_time(int64_t seconds, std::tm* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    gmtime_r(&t, out);
}

// timegm takes the fields as UTC and so undoes utc_time; mktime would apply the machine's zone.
int64_t utc_make_time(std::tm* record) {
    return static_cast<int64_t>(timegm(record));
}

// Stores a copy of the text, so line need not outlive the call.
void record_bridge_line(const char* line) {
    bridge_lines().emplace_back(line);
}

std::FILE* no_file(const char*, const char*) {
    return nullptr;
}
void no_bridge(const char*) {}

// Every configuration item takes its built-in default and the junction and timing checksums are
// computed over them, as for a configuration that sets nothing; the defaults' own log lines are
// kept out of the test's log.
void apply_configuration_defaults() {
    // The whole table is copied and put back before the assertion, because ASSERT_TRUE returns at
    // once on failure and would leave the two silent hooks installed.
    const host_hooks_T saved = host_hooks;
    host_hooks.open_file = no_file;
    host_hooks.post_log_line = no_bridge;
    const bool ok = config_defaults_apply();
    jnc_say_checksums_compute();
    host_hooks = saved;
    ASSERT_TRUE(ok);
}

}  // namespace

std::vector<std::string>& bridge_lines() {
    static std::vector<std::string> lines;
    return lines;
}

void set_pc_time(int64_t seconds) {
    pinned_time = seconds;
}

std::vector<std::string> read_log() {
    log_flush();  // the firmware buffers its lines
    return read_log_file();
}

// A missing file gives an empty list, as the first getline fails.
std::vector<std::string> read_log_file() {
    std::vector<std::string> lines;
    std::ifstream in("QUARNSIM.LOG");
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

int count_log_lines_containing(const std::string& text) {
    int n = 0;
    for (const auto& line : read_log()) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

// When from is at or past the end, the result is empty.
std::string log_warnings_and_errors(size_t from) {
    const auto lines = read_log();
    std::string out;
    for (size_t i = from; i < lines.size(); ++i) {
        // The primary's own warnings and errors are logged at level I with their letter in the text.
        const std::string& l = lines[i];
        if (l.find(" W(") != std::string::npos || l.find(" E(") != std::string::npos ||
            l.find("Diag port: 'W: ") != std::string::npos ||
            l.find("Diag port: 'E: ") != std::string::npos) {
            out += l + "\n";
        }
    }
    return out;
}

// Check for -1 before passing the result on as from: converted to size_t it lies past every line,
// and log_warnings_and_errors would return nothing.
int find_log_line(const std::string& text) {
    const auto lines = read_log();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void FirmwareTest::SetUp() {
    old_dir_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterised tests contain slashes, which would otherwise split the folder name
    // into nested folders.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    // The process id keeps test processes running at the same time apart.
    work_dir_ =
        std::filesystem::temp_directory_path() / ("mx620-test-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(work_dir_);
    std::filesystem::create_directories(work_dir_);
    std::filesystem::current_path(work_dir_);
    host_hooks_reset();
    pinned_time = PINNED_PC_TIME;
    host_hooks.pc_time = pinned_pc_time;
    host_hooks.local_time = utc_time;
    host_hooks.make_time = utc_make_time;
    host_hooks.post_log_line = record_bridge_line;
    apply_configuration_defaults();
    SIM_lamps_mend();  // the junction's lamps all work, whatever the test before failed
    sim_lamp_faults_clear_all();
    // Cleared last, so lines posted during the set-up above are not counted as the test's.
    bridge_lines().clear();
}

// Leaves the folder before deleting it; the error_code overload keeps a failed removal from
// throwing.
void FirmwareTest::TearDown() {
    std::filesystem::current_path(old_dir_);
    std::error_code ignored;
    std::filesystem::remove_all(work_dir_, ignored);
}

void FirmwareTest::set_clock_from_pc() {
    uint8_t record[7];
    clock_record_from_seconds(host_hooks.pc_time(), record);
    clock_set_from_pc(record);
}

void FirmwareTest::start_like_host() {
    set_clock_from_pc();
    firmware_run_200ms(1);
    run_calls(10);
}

void FirmwareTest::run_calls(int n) {
    for (int i = 0; i < n; ++i) {
        firmware_run_200ms(0);
    }
}

// Bytes 0 and 1 hold the length, low byte first, byte 2 the type, and the records start at byte 5.
// The length counts the records plus 3: four record bytes give a length of 7 in a message of 11
// bytes. A size below the message's own is ignored, and a larger one leaves zeros behind it. The
// sum comes last, once the other bytes are in place.
std::vector<uint8_t> updl_message(uint8_t type, const std::vector<uint8_t>& records, size_t size) {
    const size_t own = 5 + records.size() + 2;
    std::vector<uint8_t> m(size > own ? size : own, 0);
    const auto length = static_cast<uint32_t>(3 + records.size());
    m[0] = static_cast<uint8_t>(length);
    m[1] = static_cast<uint8_t>(length >> 8);
    m[2] = type;
    std::memcpy(m.data() + 5, records.data(), records.size());
    updl_msg_checksum(m.data(), 1);
    return m;
}

}  // namespace fwtest
