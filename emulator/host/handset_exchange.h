// What the handset window and the worker exchange: the firmware's output, collected by the worker
// after every cycle and shown by the window at its display refresh, and the keys typed ahead of the
// firmware, queued by the window and fed into the firmware's input buffer as it takes them. Both
// are touched only under the firmware-data lock; the worker only reads the typed keys and moves
// typed_next on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ConApp/Handset/terminal.h"
#include "host/cycle_observer.h"

class HandsetExchange : public CycleObserver {
  public:
    // Takes the firmware's output and feeds the keys typed ahead.
    void AfterCycle() override;
    // Moves queued keys into the firmware's input buffer as far as it has room.
    void FeedTypedKeys();

    // The firmware's output not shown yet.
    std::string pending_output;
    // Keys typed ahead of the firmware, from typed_next on.
    std::string typed;
    std::size_t typed_next = 0;
};

// The terminal's connected signal (DSR), which the firmware polls on the worker: the handset
// window's visibility. Written only under the firmware-data lock.
extern uint8_t g_handset_dsr;
// The host's terminal operations: the name "QuarnSim" and the connected query (g_handset_dsr).
extern const terminal_interface_T g_host_terminal_interface;
