#include "ConApp/Kernel/host_hooks.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

int64_t default_pc_time() {
    return static_cast<int64_t>(std::time(nullptr));
}

// The host's time zone is read once. With no TZ in the environment the C library would look at
// the zone file again (a system call) on every conversion to calendar seconds; naming the same
// file in TZ makes it keep the zone it has read. Done at the first conversion, which the host
// makes before its worker starts.
void pin_time_zone() {
    static const bool pinned = [] {
        if (std::getenv("TZ") == nullptr) {
            setenv("TZ", ":/etc/localtime", 0);
        }
        tzset();
        return true;
    }();
    (void)pinned;
}

void default_local_time(int64_t seconds, std::tm* out) {
    pin_time_zone();
    const std::time_t t = static_cast<std::time_t>(seconds);
    localtime_r(&t, out);
}

int64_t default_make_time(std::tm* record) {
    pin_time_zone();
    return static_cast<int64_t>(std::mktime(record));
}

std::FILE* default_open_file(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

// A file the built-in open_file opened is in the working folder under its name.
bool default_cut_file(const char* name, std::FILE* file, long size) {
    if (size < 0) {
        return false;
    }
    std::error_code error;
    std::filesystem::resize_file(name, static_cast<std::uintmax_t>(size), error);
    return !error && std::fseek(file, size, SEEK_SET) == 0;
}

void default_post_log_line(const char*) {}

void default_config_warning(const char*, const char*) {}

void default_fatal_error(const char* text, const char* caption) {
    std::fprintf(stderr, "%s\n%s\n", caption, text);
    std::fflush(stderr);
    std::exit(1);
}

const host_hooks_T built_in_hooks = {
    .pc_time = default_pc_time,
    .local_time = default_local_time,
    .make_time = default_make_time,
    .open_file = default_open_file,
    .post_log_line = default_post_log_line,
    .config_warning = default_config_warning,
    .fatal_error = default_fatal_error,
    .flash_times_reply = nullptr,
    .sec_reply = nullptr,
    .step_done = nullptr,
    .file_write_failed = nullptr,
    .cut_file = default_cut_file,
};

}  // namespace

host_hooks_T host_hooks = built_in_hooks;

void host_hooks_reset() {
    host_hooks = built_in_hooks;
}
