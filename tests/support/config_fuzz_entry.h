// The fuzz targets' door to the firmware's files: the configuration loader's entry hands arbitrary
// bytes to config_load as the file, and every file the firmware writes (its log) is kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fwtest {

// Loads data as a configuration file read from memory; the result of config_load.
bool config_fuzz_one(const uint8_t* data, size_t size);

// The kernel's file opening as the fuzz targets install it: "fuzz.3SM" is the data last given to
// config_fuzz_one, a file opened for writing goes to memory, and no other file can be read.
std::FILE* open_fuzz_file(const char* name, const char* mode);

}  // namespace fwtest
