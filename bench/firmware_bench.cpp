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
    if (!fwtest::start_with_traffic(base, call_count)) {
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
