// Externally paced round trips through the shared data buffers: the outside program grants N
// cycles and waits until the emulation reports them run. The emulation side is a worker that
// takes grants as the engine's externally paced tick does (without running firmware), waiting
// for each as the engine does, so the figures are the pacing protocol's own cost. Loopback only,
// on a domain of its own, with a throwaway identity.
//
// BM_ExternallyPacedGrant: both sides in one process. BM_PacedGrantOverDds: the emulation in a
// process of its own (this program, started with --paced-owner) under another computer name, so
// that every request and state goes over DDS (no shared memory segments), with DDS Security on
// (the default) or off: the cost of authentication and signed messages on a paced round trip.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "DvEmulateDcom.h"
#include "identity.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kConfiguration = "BENCH";

int bench_domain(int variant) {
    return 100 + static_cast<int>((getpid() + variant) % 120);
}

// The emulation side: takes each grant, publishes a line change and reports the grant run, as the
// engine's externally paced tick does.
void serve(dvdcom::DvEmulateDcom& owner, const std::atomic<bool>& stop) {
    std::uint8_t lines[dvdcom::kLineCount] = {};
    while (!stop) {
        int mode = 0;
        int count = 0;
        owner.GetExecutionParameters("", "", mode, count);
        if (mode != 0 && count > 0) {
            lines[0] ^= 1;
            owner.SetOwnedOutputStates(lines, dvdcom::kLineCount);
            owner.SetExecutionParameters("", "", mode, 0);
        }
        if (owner.WaitForPacing(100) == 0) {
            std::this_thread::yield();
        }
    }
}

// The outside program's side of one variant.
class Pacing {
  public:
    virtual ~Pacing() = default;
    // Grants the cycles and waits (at most 5 s) until they have been run.
    bool round_trip(int cycles) {
        if (program.SetExecutionParameters(server, kConfiguration, 1, cycles) == 0)
            return false;
        dvdcom::GrantTicket ticket;
        program.GetLastGrant(server, kConfiguration, ticket);
        return program.WaitForGrantRun(server, kConfiguration, ticket, 5000) != 0;
    }
    bool wait_until_known() {
        dvdcom::PacingStatus status;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (program.GetPacingStatus(server, kConfiguration, status) == 0) {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    dvdcom::DvEmulateDcom program;
    std::string server;
    bool ready = false;
};

// Both sides in this process.
class LocalPacing : public Pacing {
  public:
    LocalPacing() {
        server = std::to_string(getpid()).insert(0, 1, 'b');
        dvdcom::DcomOptions options;
        options.domain_id = bench_domain(0);
        options.computer_name = server;
        options.force_loopback = true;
        dvdcom::ConfigureDcom(options);
        ready = owner_.CoInit() != 0 && program.CoInit() != 0 &&
                owner_.SetupOwnedDataBuffer(kConfiguration, {}, {}) != 0;
        worker_ = std::thread([this] { serve(owner_, stop_); });
        ready = ready && wait_until_known();
    }
    ~LocalPacing() override {
        stop_ = true;
        worker_.join();
        program.CoUninit();
        owner_.CoUninit();
    }

  private:
    dvdcom::DvEmulateDcom owner_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// The emulation in a process of its own, under another computer name.
class RemotePacing : public Pacing {
  public:
    explicit RemotePacing(bool secure) {
        const int domain = bench_domain(secure ? 2 : 1);
        server = std::to_string(getpid()).insert(0, "bo");
        dvdcom::DcomOptions options;
        options.domain_id = domain;
        options.computer_name = std::to_string(getpid()).insert(0, "bp");
        options.force_loopback = true;
        options.security = secure;
        dvdcom::ConfigureDcom(options);
        int input[2];
        if (pipe(input) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        const std::string domain_text = std::to_string(domain);
        const char* argv[] = {"/proc/self/exe", "--paced-owner",    domain_text.c_str(),
                              server.c_str(),   secure ? "1" : "0", nullptr};
        const bool started = posix_spawn(&child_, "/proc/self/exe", &actions, nullptr,
                                         const_cast<char* const*>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        to_child_ = input[1];
        ready = started && program.CoInit() != 0 && wait_until_known();
    }
    ~RemotePacing() override {
        program.CoUninit();
        if (to_child_ >= 0)
            close(to_child_);  // the owner ends at the end of its input
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }

  private:
    pid_t child_ = -1;
    int to_child_ = -1;
};

// One variant at a time: the domain is the process's, configured when it is made (-1: none).
Pacing& variant(int which) {
    static std::unique_ptr<Pacing> current;
    static int current_variant = -1;
    if (which != current_variant) {
        current.reset();
        current_variant = which;
        if (which < 0) {
            static Pacing none;
            return none;
        }
        if (which == 0) {
            current = std::make_unique<LocalPacing>();
        } else {
            current = std::make_unique<RemotePacing>(which == 2);
        }
    }
    return *current;
}

void run(benchmark::State& state, Pacing& paced) {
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

void BM_ExternallyPacedGrant(benchmark::State& state) {
    run(state, variant(0));
}
BENCHMARK(BM_ExternallyPacedGrant)->Arg(1)->Arg(60)->UseRealTime();

// Arguments: cycles, security (0 off, 1 on).
void BM_PacedGrantOverDds(benchmark::State& state) {
    run(state, variant(state.range(1) != 0 ? 2 : 1));
}
BENCHMARK(BM_PacedGrantOverDds)->Args({1, 0})->Args({1, 1})->UseRealTime();

// The owner process: serves grants until its input ends.
int paced_owner(int domain, const char* computer, bool secure) {
    dvdcom::DcomOptions options;
    options.domain_id = domain;
    options.computer_name = computer;
    options.force_loopback = true;
    options.security = secure;
    dvdcom::ConfigureDcom(options);
    dvdcom::DvEmulateDcom owner;
    if (owner.CoInit() == 0 || owner.SetupOwnedDataBuffer(kConfiguration, {}, {}) == 0)
        return 1;
    std::atomic<bool> stop{false};
    std::thread worker([&] { serve(owner, stop); });
    char byte = 0;
    while (read(0, &byte, 1) > 0) {
    }
    stop = true;
    worker.join();
    owner.CoUninit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--paced-owner") == 0)
        return paced_owner(std::atoi(argv[2]), argv[3], std::strcmp(argv[4], "1") == 0);
    // A throwaway identity of this run, shared with the owner processes it starts.
    std::string identity;
    if (std::getenv(dvdcom::kIdentityVariable) == nullptr) {
        char folder[] = "/tmp/mx620-bench-identity-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return 1;
        identity = std::string(folder);
        setenv(dvdcom::kIdentityVariable, (identity + "/identity").c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    variant(-1);
    if (!identity.empty())
        std::filesystem::remove_all(identity);
    return 0;
}
