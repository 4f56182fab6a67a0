// What the handset window and the worker exchange: the firmware's output, collected by the worker
// after every cycle and shown by the window at its display refresh, and the keys typed ahead of the
// firmware, queued by the window and fed into the firmware's input buffer as it takes them. Both
// are touched only under the firmware-data lock; the worker only reads the typed keys and moves
// typed_next on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ConApp/Handset/terminal.h"
#include "host/cycle_observer.h"

class HandsetExchange : public CycleObserver {
  public:
    // What one call of Queue refused: its keys, and the lines they belong to (a line refused is
    // counted once, at its first refused key).
    struct Refused {
        std::size_t keys = 0;
        std::size_t lines = 0;
    };

    // Takes the firmware's output and feeds the keys typed ahead.
    void AfterCycle() override;
    // Moves queued keys into the firmware's input buffer as far as it has room.
    void FeedTypedKeys();

    // Puts keys (one typed, or a paste: a line end is a carriage return) behind those waiting, so
    // that no more than limit wait, and only whole lines: a line that does not fit is refused
    // whole, its keys already waiting taken back, and its later keys up to and with its line end
    // are refused as they come, also in later calls; the rest of a paste after a line it refused
    // is refused too, so a paste reaches the firmware as its first lines, each whole. Keys of the
    // line that has gone into the firmware's input buffer already cannot be taken back: that line
    // is longer than limit keys, and its line end goes in when it comes (past the bound by that
    // one key), so that the firmware ends the line it holds rather than join the next to it.
    Refused Queue(std::string_view keys, std::size_t limit);
    // Drops every key waiting and ends a refusal under way.
    void DropTyped();
    // The keys waiting, not yet in the firmware's input buffer.
    std::size_t Waiting() const { return typed.size() - typed_next; }
    // A line is being refused up to its line end.
    bool RefusingLine() const { return refusing_line_; }

    // The firmware's output not shown yet.
    std::string pending_output;
    // Keys typed ahead of the firmware, from typed_next on.
    std::string typed;
    std::size_t typed_next = 0;

  private:
    // Where the line under way starts among the waiting keys, or npos when its first keys have
    // gone into the firmware's input buffer already.
    std::size_t LineStart() const;

    bool refusing_line_ = false;
    // The line being refused has keys in the firmware: its line end goes in.
    bool refused_line_end_taken_ = false;
    // The last key that went into the firmware's input buffer ended a line (or none went yet).
    bool fed_line_end_ = true;
};

// The terminal's connected signal (DSR), which the firmware polls on the worker: the handset
// window's visibility. Written only under the firmware-data lock.
extern uint8_t g_handset_dsr;
// The host's terminal operations: the name "QuarnSim" and the connected query (g_handset_dsr).
extern const terminal_interface_T g_host_terminal_interface;
