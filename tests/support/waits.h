// Waits in tests. A test that waits for work the machine does (a discovery, a handshake, a process
// start, a save, a window appearing, a thread finishing) waits for that event, up to a ceiling that
// a sanitizer build on a busy two-core machine meets: a wait that sees its event ends at once, so
// the ceiling costs nothing while the test passes. Speed figures belong in the benchmarks, not here.
// A test that shows that something does NOT happen looks for a short, fixed time instead and says
// beside the wait why that is enough.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testwait {

// The ceiling of a wait for an event.
inline constexpr std::chrono::milliseconds kEventCeiling = std::chrono::seconds(60);
inline constexpr int kEventCeilingMs = static_cast<int>(kEventCeiling.count());

// Polls the condition every 10 ms until it holds (true) or the ceiling passes (false). For code
// without an event loop; Qt tests use qttest::wait_for, which runs the event loop meanwhile.
inline bool until(const std::function<bool()>& condition, std::chrono::milliseconds ceiling = kEventCeiling) {
    const auto end = std::chrono::steady_clock::now() + ceiling;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testwait
