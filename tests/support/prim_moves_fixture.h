// Test support for the primary's move modules: the example junction loaded and its 'cm' image
// built, the primary started with the 'cm' data in, the stream started up by lamp sequencing into
// stage 0, and the primary's own 200 ms chain run without the application, so a test drives the
// request's mask pairs itself.
#pragma once

#include <cstdint>

#include "support/firmware_fixture.h"

namespace fwtest {

constexpr uint32_t MOVES_PHASE_A = 0x1;
constexpr uint32_t MOVES_PHASE_B = 0x2;
constexpr uint32_t MOVES_PHASE_C = 0x4;

// Writes one byte of a timing item in the primary's copy; false when the item or index is absent.
bool set_prim_timing(uint16_t item, uint32_t index, uint8_t value);

class PrimMovesTest : public FirmwareTest {
  protected:
    void SetUp() override;
    // The primary started afresh on the loaded configuration (its timers cleared, 'cm' data in, the
    // image rebuilt from the configuration items as the test left them).
    static void fresh();
    // Rebuilds the 'cm' image after a test changed configuration items.
    static void rebuild_image();
    // Lamp sequencing starts the stream up (the lamp supply and drive ready, the request letting
    // the streams run) until it stands in stage 0 with phase A at right of way, its minimum green
    // run, and B and C stopped; then the request and the primary report mode 'mode'.
    static void start_up_into_stage_0(uint8_t mode);
    // One 200 ms period of the primary's own module chain (prim_200ms_modules), in its order, less
    // the modules the fixture leaves out by name.
    static void period();
    // Sets the request's mask pair (0 request, 1 second, 2 hold, 3 hold-release, 4 prevent).
    static void set_pair(int pair, uint32_t phases, uint32_t stages);
};

}  // namespace fwtest
