/*
 * Samples the lamps and demands of the phases into a list of records, which a new run empties. A
 * cycle is first tested for a shown window, then counted, and only then perhaps recorded, so
 * hidden cycles do not advance the count.
 */
#include "host/timeline_recorder.h"

#include <algorithm>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "host/firmware_adapter.h"
#include "platform/debug_trace.h"

namespace {

constexpr int kEngLatchedDemands = 27;
constexpr int kEngUnlatchedDemands = 28;
constexpr int kEngPuffinDemands = 197;

// The timers of one kind lie side by side from their TMRMAP entry to the next kind's, so the
// difference is how many phases have one. A timer flagged as running still needs a count or
// subunit bits left.
bool max_green_running(int phase) {
    const int first = TMRMAP[TIMER_MAX_GREEN];
    if (phase >= TMRMAP[TIMER_MAX_GREEN + 1] - first) {
        return false;
    }
    const uint8_t flags = timer_flags[first + phase];
    return (flags & TIMER_RUNNING) != 0 &&
           (timer_counts[first + phase] != 0 || (flags & TIMER_SUBUNIT_MASK) != 0);
}

}  // namespace

void TimelineRecorder::Started(const QString&) {
    Clear();
}

void TimelineRecorder::AfterCycle() {
    if (!shown.load()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    ++capture_counter;
    // The counter starts at -1, so the first counted cycle gives 0 and is recorded, then 5, 10 and
    // so on.
    if (capture_counter % kCyclesPerRecord != 0) {
        return;
    }
    tag_TimelineData record{};
    record.capture_count = capture_counter;
    record.plotted = 0;
    const uint32_t demanded = firmware_eng_word(kEngLatchedDemands) |
                              firmware_eng_word(kEngUnlatchedDemands) | firmware_eng_word(kEngPuffinDemands);
    const int phases = std::min<int>(NUMFAZ, kMaxPhases);
    for (int i = 0; i < kMaxPhases; ++i) {
        record.demand_state[i] = 'N';
    }
    for (int i = 0; i < phases; ++i) {
        for (int colour = 0; colour < 3; ++colour) {
            record.lamp_state[i][colour] = lamp_output_bit(i, colour) ? 1 : 0;
        }
        if ((demanded & (1u << i)) != 0) {
            record.demand_state[i] = 'D';
        }
        // Tested after the demand, so 'M' replaces 'D' when both hold.
        if (max_green_running(i)) {
            record.demand_state[i] = 'M';
        }
    }
    records.push_back(record);
}

void TimelineRecorder::Clear() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    Debug_Printf("CTimeline::ClearData - Removing %d records.", static_cast<int>(records.size()));
    records.clear();
    last_plotted = -1;
    capture_counter = -1;
}
