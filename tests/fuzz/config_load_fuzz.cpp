// libFuzzer target: arbitrary bytes as the configuration file.
#include <cstddef>
#include <cstdint>

#include "support/config_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fwtest::config_fuzz_one(data, size);
    return 0;
}
