#include "support/config_fuzz_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/host_hooks.h"

namespace fwtest {

namespace {

const uint8_t* fuzz_data = nullptr;
size_t fuzz_size = 0;
std::FILE* (*log_open_file)(const char*, const char*) = nullptr;

// The configuration comes from memory; every other file (the firmware log) is opened as before.
std::FILE* open_fuzz_file(const char* name, const char* mode) {
    if (std::strcmp(name, "fuzz.3SM") != 0) {
        return log_open_file(name, mode);
    }
    static uint8_t empty = 0;
    return fmemopen(fuzz_size != 0 ? const_cast<uint8_t*>(fuzz_data) : &empty, fuzz_size != 0 ? fuzz_size : 1,
                    "rb");
}

}  // namespace

bool config_fuzz_one(const uint8_t* data, size_t size) {
    if (log_open_file == nullptr) {
        log_open_file = host_hooks.open_file;
    }
    fuzz_data = data;
    fuzz_size = size;
    host_hooks.open_file = open_fuzz_file;
    const bool loaded = config_load("fuzz.3SM");
    host_hooks.open_file = log_open_file;
    return loaded;
}

}  // namespace fwtest
