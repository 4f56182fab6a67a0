// The configuration loader's fuzz entry: hands arbitrary bytes to config_load as the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwtest {

// Loads data as a configuration file read from memory; the result of config_load.
bool config_fuzz_one(const uint8_t* data, size_t size);

}  // namespace fwtest
