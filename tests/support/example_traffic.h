// Traffic on the first eight input lines of any example junction, as the cycle test and the cycle
// benchmark drive it: short pulses, each line in its own part of an 80 s pattern, with line 0
// occupied for 6 s. Header only (no test framework), so the benchmarks and the release build's
// profile training use it too.
#pragma once

#include <cstdint>
#include <string>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Monitor/iocard.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_clock.h"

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

// Loads and starts the junction BASE (without ".3SM") as the emulator does: the manual panel's
// signals switch on, the clock from the PC, the start call, then a minute of controller time with
// traffic, counting the 200 ms calls in `call`. False when the configuration does not load.
inline bool start_with_traffic(const std::string& base, long& call) {
    manual_panel_set_option(1);
    app_ram_clear();
    if (!config_load((base + ".3SM").c_str())) {
        return false;
    }
    uint8_t record[7];
    clock_record_from_seconds(host_hooks.pc_time(), record);
    clock_set_from_pc(record);
    firmware_run_200ms(1);
    for (int i = 0; i < 300; ++i) {
        drive_example_traffic(call++);
        firmware_run_200ms(0);
    }
    return true;
}

}  // namespace fwtest
