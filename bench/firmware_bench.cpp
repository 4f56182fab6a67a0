// Cycles per second of the 200 ms entry after start-up.
#include <benchmark/benchmark.h>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"

namespace {

std::FILE* no_file(const char*, const char*) {
    return nullptr;
}

void BM_firmware_run_200ms(benchmark::State& state) {
    host_hooks.open_file = no_file;  // measure the cycle, not the disk
    firmware_run_200ms(1);
    for (int i = 0; i < 30; ++i) {
        firmware_run_200ms(0);
    }
    for (auto _ : state) {
        firmware_run_200ms(0);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_firmware_run_200ms);
