/*
 * Reads the platform's clocks and sleeps for the engine: intervals come from the monotonic clock,
 * dates and times of day from the wall clock, which can jump when the system time is set.
 */
#include "host/execution_clock.h"

#include <chrono>
#include <thread>

int64_t SystemExecutionClock::TickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t SystemExecutionClock::NowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t SystemExecutionClock::NowWallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SystemExecutionClock::LocalTime(int64_t seconds, std::tm* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    localtime_r(&t, out);
}

void SystemExecutionClock::SleepMs(int64_t ms) {
    if (ms <= 0) {
        // A negative wait, as from a deadline already past, takes this path too.
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}
