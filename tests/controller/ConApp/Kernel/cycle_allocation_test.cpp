// The 200 ms cycle allocates nothing: this program replaces the global allocation functions and
// counts every allocation made while the firmware runs.
#include <atomic>
#include <cstdlib>
#include <new>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "support/firmware_fixture.h"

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

using namespace fwtest;

TEST_F(FirmwareTest, ThousandCyclesAfterStartUpAllocateNothing) {
    start_like_host();
    run_calls(20);
    host_hooks.post_log_line = [](const char*) {};  // the test's recorder of viewer lines allocates
    allocations = 0;
    counting = true;
    run_calls(1000);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}
