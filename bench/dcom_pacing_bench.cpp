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
//
// BM_PacedGrantBesideBusy: the emulation in a process of its own on this computer (requests and
// states through the shared memory segments, as between emuctl and QuarnSim), with DDS Security,
// both processes kept to the first two processors this bench may use; alone, and with a busy loop
// (a process of its own that ends by itself) kept to each of the two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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
#include <vector>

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

// Starts this program with the arguments, fd as its standard input (target 0) or output (1); the
// pid, or -1 when it could not. The pipes of this bench are made close-on-exec, so that a child
// keeps no other end of them (an owner would not see the end of its input).
pid_t start_self(const std::vector<std::string>& arguments, int fd, int target) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, target);
    std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const bool started = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? child : -1;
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

// The emulation in a process of its own: under another computer name (every request and state
// over DDS), or under this one (through the segments).
class RemotePacing : public Pacing {
  public:
    RemotePacing(bool secure, bool same_computer) {
        const int domain = bench_domain(secure ? 2 : 1);
        server = std::to_string(getpid()).insert(0, "bo");
        dvdcom::DcomOptions options;
        options.domain_id = domain;
        options.computer_name = same_computer ? server : std::to_string(getpid()).insert(0, "bp");
        options.force_loopback = true;
        options.security = secure;
        dvdcom::ConfigureDcom(options);
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return;
        child_ =
            start_self({"--paced-owner", std::to_string(domain), server, secure ? "1" : "0"}, input[0], 0);
        const bool started = child_ > 0;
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

// The first two processors of this process's set: the main thread, and the threads and processes
// it starts from then on, keep to them until it is destroyed.
class CorePair {
  public:
    CorePair() {
        if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0)
            return;
        cpu_set_t pair;
        CPU_ZERO(&pair);
        for (int cpu = 0; cpu < CPU_SETSIZE && cores_.size() < 2; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                cores_.push_back(cpu);
                CPU_SET(cpu, &pair);
            }
        }
        pinned_ = cores_.size() == 2 && sched_setaffinity(0, sizeof(pair), &pair) == 0;
        if (!pinned_)
            cores_.clear();
    }
    ~CorePair() {
        if (pinned_)
            sched_setaffinity(0, sizeof(saved_), &saved_);
    }
    CorePair(const CorePair&) = delete;
    CorePair& operator=(const CorePair&) = delete;

    const std::vector<int>& cores() const { return cores_; }  // empty: could not keep to two

  private:
    cpu_set_t saved_{};
    std::vector<int> cores_;
    bool pinned_ = false;
};

// The emulation in a process of its own on this computer, both processes on two processors (kept
// to them before the domain and the owner start, so that their threads keep to them too).
class PinnedPacing : public CorePair, public RemotePacing {
  public:
    PinnedPacing() : RemotePacing(true, true) { ready = ready && !cores().empty(); }
};

// A busy loop kept to each of the given processors: processes of their own (this program, started
// with --busy-loop), each running until it is stopped or kBusyLimitMs has passed.
class BusyLoops {
  public:
    static constexpr int kBusyLimitMs = 30000;

    explicit BusyLoops(const std::vector<int>& cores) {
        for (int cpu : cores) {
            int ready[2];
            if (pipe2(ready, O_CLOEXEC) != 0)
                continue;
            const pid_t child =
                start_self({"--busy-loop", std::to_string(cpu), std::to_string(kBusyLimitMs)}, ready[1], 1);
            const bool started = child > 0;
            close(ready[1]);
            if (started) {
                children_.push_back(child);
                // It says when it is on its processor and busy (or it has ended).
                pollfd fd{ready[0], POLLIN, 0};
                char byte = 0;
                running_ = poll(&fd, 1, 5000) == 1 && read(ready[0], &byte, 1) == 1 && running_;
            } else {
                running_ = false;
            }
            close(ready[0]);
        }
        running_ = running_ && children_.size() == cores.size() && !cores.empty();
    }
    ~BusyLoops() {
        for (pid_t child : children_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    bool running() const { return running_; }

  private:
    std::vector<pid_t> children_;
    bool running_ = true;
};

// A busy loop on that processor for at most limit_ms.
int busy_loop(int cpu, int limit_ms) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_setaffinity(0, sizeof(one), &one) != 0)
        return 1;
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    if (write(1, "r", 1) != 1)
        return 1;
    volatile std::uint64_t spins = 0;
    while (Clock::now() < end)
        spins = spins + 1;
    return 0;
}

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
        } else if (which == 3) {
            current = std::make_unique<PinnedPacing>();
        } else {
            current = std::make_unique<RemotePacing>(which == 2, false);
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

// Arguments: cycles, busy loops (0 none, 1 one on each of the two processors).
void BM_PacedGrantBesideBusy(benchmark::State& state) {
    auto& paced = static_cast<PinnedPacing&>(variant(3));
    const BusyLoops busy(state.range(1) != 0 ? paced.cores() : std::vector<int>{});
    if (state.range(1) != 0 && !busy.running()) {
        state.SkipWithError("the busy loops could not be started");
        return;
    }
    run(state, paced);
}
BENCHMARK(BM_PacedGrantBesideBusy)->Args({1, 0})->Args({1, 1})->UseRealTime();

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
    if (argc == 4 && std::strcmp(argv[1], "--busy-loop") == 0)
        return busy_loop(std::atoi(argv[2]), std::atoi(argv[3]));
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
