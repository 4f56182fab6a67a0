// What the Diagnostic Port window and the worker exchange: the output of the primary's diagnostic
// port, collected by the worker after every cycle and shown by the window at its display refresh,
// and the keys typed ahead of the port, queued by the window and put into the port's receive
// buffer as it has room. Both are touched only under the firmware-data lock.
#pragma once

#include <cstddef>
#include <string>

#include "host/cycle_observer.h"

class DiagPortExchange : public CycleObserver {
  public:
    // The most output kept for the window between two refreshes: beyond it the oldest goes (the
    // window keeps far fewer lines than this holds).
    static constexpr size_t kPendingLimit = 64 * 1024;
    // The most keys kept typed ahead of the port; keys that would go beyond are refused.
    static constexpr size_t kTypeAheadLimit = 256;

    // Takes the port's output and feeds the keys typed ahead.
    void AfterCycle() override;
    // Moves queued keys into the port's receive buffer as far as it has room.
    void FeedTypedKeys();
    // Queues keys behind those waiting; false (nothing queued) when they would go beyond the limit.
    bool QueueKeys(const std::string& keys);
    // Forgets the output not shown and the keys not sent: the port starts afresh.
    void Clear();
    // The keys typed that have not gone into the port yet.
    size_t QueuedKeyCount() const { return typed.size() - typed_next; }

    // The port's output not shown yet.
    std::string pending_output;
    // Keys typed ahead of the port, from typed_next on.
    std::string typed;
    size_t typed_next = 0;
};
