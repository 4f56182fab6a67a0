// What the worker calls out to around the firmware cycles: the observers of the cycles, one at
// each place of a fixed order. The worker calls them on its thread, under the firmware-data lock
// it holds for the whole tick; an observer touches only its own plain members and firmware values
// there, never a window. A window that shows what an observer gathered reads it in its display
// refresh, under the same lock (or the observer's own lock, taken inside it).
#pragma once

#include <QString>

#include <array>
#include <cstddef>

class CycleObserver {
  public:
    virtual ~CycleObserver() = default;
    // The worker's first tick of a run, before its first cycle.
    virtual void Started(const QString& configuration_name);
    // After each firmware cycle.
    virtual void AfterCycle();
    // After the last cycle of a tick, before the lock is released.
    virtual void AfterCycles();
};

// The places of the observers, in the order the worker calls them after each cycle (and at the
// start and the end of a tick): the stop-watch, the I/O counters, the emulation log, the timeline,
// the handset output, the diagnostic port's output.
enum class CyclePlace {
    kStopWatch,
    kIoCounters,
    kEmulationLog,
    kTimeline,
    kHandsetOutput,
    kDiagPortOutput,
    kCount
};

// The registration list: one observer (or none) at each place. Changed and called under the
// firmware-data lock (FirmwareExecution::SetCycleObserver).
class CycleObservers {
  public:
    // Puts the observer at its place (null leaves the place empty).
    void Set(CyclePlace place, CycleObserver* observer);

    void Started(const QString& configuration_name);
    void AfterCycle();
    void AfterCycles();

  private:
    std::array<CycleObserver*, static_cast<std::size_t>(CyclePlace::kCount)> observers_{};
};
