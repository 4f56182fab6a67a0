// Traffic on the first eight input lines of any example junction, as the cycle test and the cycle
// benchmark drive it: short pulses, each line in its own part of an 80 s pattern, with line 0
// occupied for 6 s. Header only (no test framework), so the benchmarks use it too.
#pragma once

#include <cstdint>

#include "ConApp/Monitor/iocard.h"

namespace fwtest {

// Sets the input port 0 of the I/O port image for 200 ms call number `call`.
inline void drive_example_traffic(long call) {
    uint8_t port = 0;
    for (int line = 0; line < 8; ++line) {
        const long at = (call + 47 * line) % 400;
        if (at < (line == 0 ? 30 : 3)) {
            port = static_cast<uint8_t>(port | 1u << line);
        }
    }
    io_port_image[0] = port;
}

}  // namespace fwtest
