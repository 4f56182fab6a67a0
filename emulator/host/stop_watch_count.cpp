/*
 * Adds two tenths of a second per cycle while counting, carrying upwards, so 59:59.8 goes to
 * 0:00.0.
 */
#include "host/stop_watch_count.h"

void StopWatchCount::AfterCycle() {
    if ((running == 0 && split == 0) || stopped != 0) {
        return;
    }
    live.tenths += 2;
    if (live.tenths > 9) {
        ++live.seconds;
        live.tenths = 0;
    }
    if (live.seconds > 59) {
        ++live.minutes;
        live.seconds = 0;
    }
    if (live.minutes > 59) {
        live.minutes = 0;
    }
}
