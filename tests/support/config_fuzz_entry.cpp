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

// What the firmware writes (its log) goes into this ring in memory: a run of many inputs writes
// nothing to disk, and the writes still go through the firmware's own formatting and buffering.
char written[64 * 1024];
size_t written_at = 0;

ssize_t write_to_memory(void*, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        written[written_at] = data[i];
        written_at = (written_at + 1) % sizeof written;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

std::FILE* open_fuzz_file(const char* name, const char* mode) {
    if (std::strcmp(name, "fuzz.3SM") == 0) {
        static uint8_t empty = 0;
        return fmemopen(fuzz_size != 0 ? const_cast<uint8_t*>(fuzz_data) : &empty,
                        fuzz_size != 0 ? fuzz_size : 1, "rb");
    }
    if (mode[0] == 'r') {
        return nullptr;  // no other file is there to read
    }
    cookie_io_functions_t memory{};
    memory.write = write_to_memory;
    return fopencookie(nullptr, mode, memory);
}

bool config_fuzz_one(const uint8_t* data, size_t size) {
    fuzz_data = data;
    fuzz_size = size;
    std::FILE* (*const previous)(const char*, const char*) = host_hooks.open_file;
    host_hooks.open_file = open_fuzz_file;
    const bool loaded = config_load("fuzz.3SM");
    host_hooks.open_file = previous;
    return loaded;
}

}  // namespace fwtest
