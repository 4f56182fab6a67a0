// The timeline's records of all phases, taken by the worker after every fifth firmware cycle while
// the timeline window is shown (under the firmware-data lock). The window plots the records at its
// display refresh and discards them. The records, the capture counter and the last plotted record
// are touched only under the recorder's own lock, which the worker takes inside the firmware-data
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/cycle_observer.h"

class TimelineRecorder : public CycleObserver {
  public:
    static constexpr int kMaxPhases = 32;
    static constexpr int kCyclesPerRecord = 5;

#pragma pack(push, 1)
    struct tag_TimelineData {
        int32_t capture_count;
        uint8_t lamp_state[kMaxPhases][3];  // red, amber, green: 1 when the output is on
        char demand_state[kMaxPhases];      // 'N' none, 'D' demanded, 'M' maximum-green timer running
        uint8_t plotted;
    };
#pragma pack(pop)
    static_assert(sizeof(tag_TimelineData) == 133, "one record of all phases");

    // A new run starts with no records.
    void Started(const QString& configuration_name) override;
    // Counts the cycle and, on every fifth, records all phases (nothing while the window is hidden).
    void AfterCycle() override;
    // Removes every record and restarts the capture count.
    void Clear();

    mutable std::recursive_mutex lock;  // the timeline lock: records, capture counter, last plotted
    std::vector<tag_TimelineData> records;
    int capture_counter = -1;
    int last_plotted = -1;
    // Whether the window is shown: no records are taken while it is hidden.
    std::atomic<bool> shown{false};
};
