// Cycles per second of the 200 ms entry on an example junction with traffic on its inputs, after
// start-up as the emulator starts it, with the host's own clock and files (the firmware log goes
// to QUARNSIM.LOG in a temporary working folder). One junction per run, as the firmware's state is
// the program's: firmware_bench BASE [benchmark options], BASE the configuration without ".3SM".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_clock.h"
#include "support/example_traffic.h"

namespace {

long call_count = 0;

void run_cycles(benchmark::State& state) {
    for (auto _ : state) {
        fwtest::drive_example_traffic(call_count++);
        firmware_run_200ms(0);
    }
    state.SetItemsProcessed(state.iterations());
}

// Loads and starts the junction as the emulator does: the manual panel's signals switch on, the
// clock from the PC, the start call, then a minute of controller time with traffic.
bool start_junction(const std::string& base) {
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
        fwtest::drive_example_traffic(call_count++);
        firmware_run_200ms(0);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    std::string base;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && base.empty() && argv[i][0] != '-') {
            base = argv[i];
        } else {
            args.push_back(argv[i]);
        }
    }
    if (base.empty()) {
        std::fprintf(stderr, "usage: firmware_bench BASE [benchmark options]\n");
        return 2;
    }
    if (base[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr) {
            base = std::string(here) + "/" + base;
        }
    }
    char folder[] = "/tmp/firmware_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::fprintf(stderr, "firmware_bench: no temporary folder\n");
        return 1;
    }
    if (!start_junction(base)) {
        std::fprintf(stderr, "firmware_bench: %s.3SM did not load\n", base.c_str());
        return 1;
    }
    const std::string name = "firmware_run_200ms/" + base.substr(base.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(name.c_str(), run_cycles)->MinTime(2.0);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove("QUARNSIM.LOG");
    if (chdir("/") == 0) {
        rmdir(folder);
    }
    return 0;
}
