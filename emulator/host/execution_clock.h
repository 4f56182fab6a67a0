// The clocks and the sleep that pace the execution engine. Tests put a fake in place so that the
// pacing can be checked without waiting.
#pragma once

#include <cstdint>
#include <ctime>

class ExecutionClock {
  public:
    virtual ~ExecutionClock() = default;
    // A millisecond count that only goes forward (64-bit: it never wraps).
    virtual int64_t TickMs() = 0;
    // Wall-clock seconds since 1970.
    virtual int64_t NowSeconds() = 0;
    // Wall-clock milliseconds since 1970.
    virtual int64_t NowWallMs() = 0;
    // Local calendar time of wall-clock seconds.
    virtual void LocalTime(int64_t seconds, std::tm* out) = 0;
    // Sleeps; 0 gives up the rest of the time slice.
    virtual void SleepMs(int64_t ms) = 0;
};

// steady_clock, the system clock, localtime_r and sleep_for.
class SystemExecutionClock : public ExecutionClock {
  public:
    int64_t TickMs() override;
    int64_t NowSeconds() override;
    int64_t NowWallMs() override;
    void LocalTime(int64_t seconds, std::tm* out) override;
    void SleepMs(int64_t ms) override;
};
