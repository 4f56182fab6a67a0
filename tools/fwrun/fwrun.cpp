// fwrun BASE CYCLES: runs the firmware without a window, as the emulator's start-up does (the
// start call and ten more calls), then CYCLES further calls of the 200 ms entry as fast as it can.
// The firmware log goes to QUARNSIM.LOG in the working folder, which it takes for itself as
// QuarnSim does: while another fwrun or QuarnSim runs there it says so and starts nothing. Exit
// code 0, or 1 when the configuration fails to load, 2 on bad arguments, 3 when the working folder
// is in use.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_clock.h"
#include "platform/folder_lock.h"

namespace {

constexpr int INITIAL_CALLS = 10;

bool parse_count(const char* text, long* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) {
        return false;
    }
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long cycles = 0;
    if (argc != 3 || !parse_count(argv[2], &cycles)) {
        std::fprintf(stderr, "usage: fwrun BASE CYCLES\n");
        return 2;
    }
    const std::string base = argv[1];

    // Before the firmware opens its log: the working folder's files belong to one emulator.
    FolderLock folder_lock;
    char folder[4096];
    const std::string working = getcwd(folder, sizeof folder) != nullptr ? folder : ".";
    if (folder_lock.Acquire(working, "fwrun") == FolderLock::Result::kInUse) {
        const std::string& program = folder_lock.program();
        const std::string& holder = folder_lock.holder();
        std::fprintf(stderr,
                     "fwrun: another %s%s is running in the working folder %s; two emulators in one folder "
                     "would write over each other's firmware log (QUARNSIM.LOG), so fwrun does not start "
                     "here: start it from another folder\n",
                     program.empty() ? "QuarnSim" : program.c_str(),
                     holder.empty() ? "" : (" (process " + holder + ")").c_str(), working.c_str());
        return 3;
    }

    // The manual panel window opens with its signals switch on.
    manual_panel_set_option(1);
    app_ram_clear();
    if (!config_load((base + ".3SM").c_str())) {
        std::fprintf(stderr, "fwrun: the configuration %s.3SM did not load (see QUARNSIM.LOG)\n",
                     base.c_str());
        return 1;
    }
    // The controller clock follows the PC clock, as the emulator sets it before its first cycle.
    uint8_t record[7];
    clock_record_from_seconds(host_hooks.pc_time(), record);
    clock_set_from_pc(record);
    firmware_run_200ms(1);
    for (int i = 0; i < INITIAL_CALLS; ++i) {
        firmware_run_200ms(0);
    }
    for (long i = 0; i < cycles; ++i) {
        firmware_run_200ms(0);
    }
    std::printf("fwrun: %ld cycles run\n", cycles + INITIAL_CALLS + 1);
    return 0;
}
