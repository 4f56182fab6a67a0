/*
 * Works out the safety-data checksum of a description by running the firmware's own loader over a
 * scratch copy of it, and appends the sum as a record when the description states none. The file
 * is written first, then loaded with the host's log hooks swapped out, and the sum is taken from
 * what that load left behind. The hooks are shared global state, so the swap encloses the single
 * load call.
 */
#include "safety_checksum.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/System/prim_watchdogs.h"

namespace cfgwriter {

namespace {

std::FILE* (*host_open_file)(const char*, const char*) = nullptr;

// The files the loader reads, as the host opens them, but no firmware log file.
std::FILE* open_but_no_log(const char* name, const char* mode) {
    return std::strcmp(name, FIRMWARE_LOG_FILE) == 0 ? nullptr : host_open_file(name, mode);
}

void no_line(const char*) {}

}  // namespace

bool states_safety_checksum(const description& d) {
    for (const record& r : d.records) {
        if (r.item == SAFETY_DATA_CHECKSUM_ITEM) {
            return true;
        }
    }
    return false;
}

bool primary_safety_checksum(const description& d, const std::string& scratch_path, uint32_t* out,
                             std::string* error) {
    if (!write_file(scratch_path, file_bytes(d), error)) {
        return false;
    }
    // The loader logs what it does; the writer keeps that out of any firmware log file.
    const host_hooks_T saved = host_hooks;
    // open_but_no_log is a plain function pointer and can capture nothing, so the host's opener
    // reaches it through this variable, set before the hook is replaced.
    host_open_file = saved.open_file;
    host_hooks.open_file = open_but_no_log;
    host_hooks.post_log_line = no_line;
    const bool loaded = config_load(scratch_path.c_str());
    // Put back before the result is looked at, so a refused configuration restores the hooks too.
    host_hooks = saved;
    if (!loaded) {
        *error =
            "the firmware's loader refuses the configuration, so its safety-data checksum cannot be "
            "calculated (give safety_data_checksum)";
        return false;
    }
    *out = safety_data_checksum_calc();
    return true;
}

bool fill_safety_checksum(description* d, const std::string& scratch_path, std::string* error) {
    if (states_safety_checksum(*d)) {
        return true;
    }
    uint32_t sum = 0;
    if (!primary_safety_checksum(*d, scratch_path, &sum, error)) {
        return false;
    }
    record r{SAFETY_DATA_CHECKSUM_ITEM, 0, {}};
    // Lowest byte first: a sum of 0x12345678 is stored as 78 56 34 12.
    for (int k = 0; k < 4; ++k) {
        r.data.push_back(static_cast<uint8_t>((sum >> (8 * k)) & 0xFF));
    }
    d->records.push_back(r);
    return true;
}

}  // namespace cfgwriter
