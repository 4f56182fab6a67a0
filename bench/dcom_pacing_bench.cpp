// Externally paced round trips through the shared data buffers: the outside program grants N
// cycles and waits until the emulation reports them run. The emulation side is a worker that
// takes grants as the engine's externally paced tick does (without running firmware), waiting
// for each as the engine does, so the figures are the pacing protocol's own cost, both sides in
// one process. Loopback only, on a domain of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "DvEmulateDcom.h"

namespace {

using Clock = std::chrono::steady_clock;

class PacedEmulation {
  public:
    PacedEmulation() {
        dvdcom::DcomOptions options;
        options.domain_id = 100 + static_cast<int>(getpid() % 120);
        options.computer_name = computer;
        options.force_loopback = true;
        dvdcom::ConfigureDcom(options);
        ready = owner_.CoInit() != 0 && program.CoInit() != 0 &&
                owner_.SetupOwnedDataBuffer("BENCH", {}, {}) != 0;
        worker_ = std::thread([this] { run(); });
        dvdcom::PacingStatus status;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (ready && program.GetPacingStatus(computer, "BENCH", status) == 0 && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~PacedEmulation() {
        stop_ = true;
        worker_.join();
    }

    // Grants the cycles and waits (at most 5 s) until they have been run.
    bool round_trip(int cycles) {
        if (program.SetExecutionParameters(computer, "BENCH", 1, cycles) == 0)
            return false;
        dvdcom::GrantTicket ticket;
        program.GetLastGrant(computer, "BENCH", ticket);
        return program.WaitForGrantRun(computer, "BENCH", ticket, 5000) != 0;
    }

    const std::string computer = std::to_string(getpid()).insert(0, 1, 'b');
    dvdcom::DvEmulateDcom program;
    bool ready = false;

  private:
    void run() {
        std::uint8_t lines[dvdcom::kLineCount] = {};
        while (!stop_) {
            int mode = 0;
            int count = 0;
            owner_.GetExecutionParameters("", "", mode, count);
            if (mode != 0 && count > 0) {
                lines[0] ^= 1;
                owner_.SetOwnedOutputStates(lines, dvdcom::kLineCount);
                owner_.SetExecutionParameters("", "", mode, 0);
            }
            if (owner_.WaitForPacing(100) == 0) {
                std::this_thread::yield();
            }
        }
    }

    dvdcom::DvEmulateDcom owner_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

PacedEmulation& emulation() {
    static PacedEmulation instance;
    return instance;
}

void BM_ExternallyPacedGrant(benchmark::State& state) {
    PacedEmulation& paced = emulation();
    if (!paced.ready) {
        state.SkipWithError("the shared-buffer library could not start");
        return;
    }
    const int cycles = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!paced.round_trip(cycles)) {
            state.SkipWithError("a grant was not run in time");
            break;
        }
    }
    state.counters["cycles_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cycles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExternallyPacedGrant)->Arg(1)->Arg(60)->UseRealTime();

}  // namespace
