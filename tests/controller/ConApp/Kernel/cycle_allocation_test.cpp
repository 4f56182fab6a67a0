// The 200 ms cycle allocates nothing and makes no system call, on every example junction with
// traffic on its inputs and the host's own clock and files. This program replaces the global
// allocation functions and counts every allocation made while the firmware runs; system calls
// are counted by the kernel's syscall user dispatch: while counting, every system call the thread
// makes outside a small region of this program raises SIGSYS, whose handler counts it and makes
// it from that region instead (no tracer, no filter).
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "support/example_traffic.h"
#include "support/examples.h"
#include "support/scenario.h"

namespace {
std::atomic<long> allocations{0};
std::atomic<bool> counting{false};

void* counted_alloc(std::size_t size) {
    if (counting.load()) {
        allocations.fetch_add(1);
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#if defined(__x86_64__)
// The region whose system calls are let through: the call the handler makes on the thread's
// behalf, and the return from the handler. The kernel judges a call by the address after its
// instruction, so the region ends past the last one.
extern "C" long counter_syscall(long number, long a1, long a2, long a3, long a4, long a5, long a6);
extern "C" void counter_restorer();
extern "C" char counter_region_start[];
extern "C" char counter_region_end[];
asm(R"(
    .text
    .globl counter_region_start
counter_region_start:
    .globl counter_syscall
    .type counter_syscall, @function
counter_syscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    ret
    .globl counter_restorer
    .type counter_restorer, @function
counter_restorer:
    movq $15, %rax
    syscall
    ud2
    .globl counter_region_end
counter_region_end:
)");

namespace {

#ifndef PR_SET_SYSCALL_USER_DISPATCH
constexpr int PR_SET_SYSCALL_USER_DISPATCH = 59;
constexpr int PR_SYS_DISPATCH_OFF = 0;
constexpr int PR_SYS_DISPATCH_ON = 1;
#endif
constexpr char DISPATCH_ALLOW = 0;
constexpr char DISPATCH_BLOCK = 1;

volatile char dispatch_selector = DISPATCH_ALLOW;
std::atomic<long> system_calls{0};
std::atomic<long> first_call_number{-1};

void on_sigsys(int, siginfo_t*, void* context) {
    dispatch_selector = DISPATCH_ALLOW;
    greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    long expected = -1;
    first_call_number.compare_exchange_strong(expected, r[REG_RAX]);
    system_calls.fetch_add(1);
    r[REG_RAX] =
        counter_syscall(r[REG_RAX], r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]);
    dispatch_selector = DISPATCH_BLOCK;
}

// The kernel's layout of the signal action, so that the return goes through counter_restorer.
struct kernel_sigaction {
    void (*handler)(int, siginfo_t*, void*);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr unsigned long KERNEL_SA_RESTORER = 0x04000000;

// Starts counting this thread's system calls; false when the kernel cannot dispatch them.
bool start_counting_system_calls() {
    kernel_sigaction action{on_sigsys, SA_SIGINFO | KERNEL_SA_RESTORER, counter_restorer, 0};
    if (syscall(SYS_rt_sigaction, SIGSYS, &action, nullptr, sizeof action.mask) != 0) {
        return false;
    }
    dispatch_selector = DISPATCH_ALLOW;
    const auto start = reinterpret_cast<unsigned long>(counter_region_start);
    const auto length = reinterpret_cast<unsigned long>(counter_region_end) - start;
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, start, length, &dispatch_selector) != 0) {
        return false;
    }
    system_calls = 0;
    first_call_number = -1;
    dispatch_selector = DISPATCH_BLOCK;
    return true;
}

void stop_counting_system_calls() {
    dispatch_selector = DISPATCH_ALLOW;
    prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
}

}  // namespace
#else
namespace {
std::atomic<long> system_calls{0};
std::atomic<long> first_call_number{-1};
bool start_counting_system_calls() {
    return false;
}
void stop_counting_system_calls() {}
}  // namespace
#endif

using namespace fwtest;

namespace {

class CycleResources : public ScenarioTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CycleResources, ThousandCyclesWithTrafficAllocateNothingAndMakeNoSystemCall) {
    // The host's own zone and conversions: with no TZ the C library would consult the zone file
    // again on every conversion to calendar seconds.
    unsetenv("TZ");
    load_example(GetParam());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const host_hooks_T fixture = host_hooks;
    host_hooks_reset();
    host_hooks.pc_time = fixture.pc_time;
    start();
    host_hooks.step_done = nullptr;  // the harness's lamp record grows; counted here is the firmware
    // On light_rail lines 3-7 are the tram's detectors, which the traffic would pulse each in its
    // own part of the pattern, out of a tram's order: the light rail unit would log every pulse as
    // a faulty event, and a line written to the firmware log is a system call. There the traffic
    // drives only the phases' lines 0-2.
    const uint8_t driven = std::string(GetParam()) == "light_rail" ? 0x07 : 0xFF;
    const auto drive = [driven](long call) {
        drive_example_traffic(call);
        io_port_image[0] &= driven;
    };
    for (int call = 0; call < 400; ++call) {
        drive(call);
        firmware_run_200ms(0);
    }
    const size_t lines_before = read_log().size();

    allocations = 0;
    counting = true;
    const bool counting_calls = start_counting_system_calls();
    for (int call = 400; call < 1400; ++call) {
        drive(call);
        firmware_run_200ms(0);
    }
    stop_counting_system_calls();
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    if (counting_calls) {
        EXPECT_EQ(system_calls.load(), 0) << "the first was system call " << first_call_number.load();
    } else {
        ADD_FAILURE() << "this kernel does not dispatch system calls to the program";
    }
    EXPECT_EQ(log_warnings_and_errors(lines_before), "");
}

INSTANTIATE_TEST_SUITE_P(Examples, CycleResources, every_example(), example_case_name);

// The counter sees what it is meant to see: the system calls made while it counts.
TEST(SystemCallCounter, CountsTheCallsOfTheThread) {
    ASSERT_TRUE(start_counting_system_calls()) << "this kernel does not dispatch system calls to the program";
    const long pid = syscall(SYS_getpid);
    struct stat status {};
    const int stat_result = stat("/", &status);
    stop_counting_system_calls();
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(stat_result, 0);
    EXPECT_EQ(system_calls.load(), 2);
    EXPECT_EQ(first_call_number.load(), SYS_getpid);
}

}  // namespace
