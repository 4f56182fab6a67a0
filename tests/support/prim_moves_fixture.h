// Test support for the primary's move modules: the example junction loaded and its 'cm' image
// built, the primary started with the 'cm' data in, and a stand-in for lamp sequencing that gives
// each phase the class its events ask for (a terminated phase stops, a phase asked for green while
// green-type eligible gets right of way), while lamp sequencing itself is not built.
#pragma once

#include <cstdint>

#include "support/firmware_fixture.h"

namespace fwtest {

constexpr uint32_t MOVES_PHASE_A = 0x1;
constexpr uint32_t MOVES_PHASE_B = 0x2;
constexpr uint32_t MOVES_PHASE_C = 0x4;

// Writes one byte of a timing item in the primary's copy; false when the item or index is absent.
bool set_prim_timing(uint16_t item, uint32_t index, uint8_t value);

// The lamp-sequencing stand-in: applies the event bits 4 and 7 to the class bytes, marks the
// streams below NUMGRP started and complete, and clears the events it took.
void lamp_sequencing_stand_in();

class PrimMovesTest : public FirmwareTest {
  protected:
    void SetUp() override;
    // The primary started afresh on the loaded configuration (its timers cleared, 'cm' data in, the
    // image rebuilt from the configuration items as the test left them).
    static void fresh();
    // Rebuilds the 'cm' image after a test changed configuration items.
    static void rebuild_image();
    // The stream stands in stage 0 with phase A at right of way and B and C stopped, in mode 'mode'
    // as the request reports it.
    static void stand_in_stage_0(uint8_t mode);
    // One 200 ms period of the move modules in the order of the primary's chain, with the
    // lamp-sequencing stand-in in lamp sequencing's place.
    static void period();
    // Sets the request's mask pair (0 request, 1 second, 2 hold, 3 hold-release, 4 prevent).
    static void set_pair(int pair, uint32_t phases, uint32_t stages);
};

}  // namespace fwtest
