// libFuzzer target: arbitrary bytes as the configuration file.
#include <cstddef>
#include <cstdint>

#include "ConApp/Kernel/host_hooks.h"
#include "support/config_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host_hooks.open_file = fwtest::open_fuzz_file;  // the firmware log stays in memory
    fwtest::config_fuzz_one(data, size);
    return 0;
}
