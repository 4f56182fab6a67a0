// The stop-watch's count of controller time: the worker advances it 0.2 s after every firmware
// cycle (under the firmware-data lock) while it runs, so it follows the emulation's speed and stops
// while the emulation is paused. The stop-watch window sets its state and reads the count, under
// the same lock.
#pragma once

#include "host/cycle_observer.h"

class StopWatchCount : public CycleObserver {
  public:
    struct Count {
        int tenths = 0;
        int seconds = 0;
        int minutes = 0;
    };

    // The count advances when the watch runs or shows a split, and not once stopped.
    void AfterCycle() override;

    Count live;
    int running = 0;
    int split = 0;
    int stopped = 0;
};
