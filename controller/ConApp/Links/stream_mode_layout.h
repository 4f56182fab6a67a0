// The stream mode numbers as the link carries them: the application's mode of each stream in the
// request (A2P_STREAM_MODE, a2p_layout.h; mode_select) and the mode the primary decides for each
// stream in the reply (P2A_STREAM_MODE, p2a_layout.h; prim_mode_control, prim_fixed_time;
// control_handover, movement_assessment, movement_implementation, lamp_sequencing). Both
// processors take the numbers from here; they are expanded from the mode table, which also holds
// the names the emulation log, the monitor window and the firmware log's trace show.
#pragma once

#include <cstdint>

// The mode numbers, one enumerator MODE_<id> a row; MODE_COUNT is one past the last.
enum mode_number : uint8_t {
#define MODE_ROW(number, id, name, trace_name) MODE_##id = number,
#include "ConApp/Traffic/mode_table.def"
};

constexpr uint8_t MODE_NUMBERS[] = {
#define MODE_ROW(number, id, name, trace_name) number,
#include "ConApp/Traffic/mode_table.def"
};
constexpr int MODE_COUNT = static_cast<int>(sizeof MODE_NUMBERS);

constexpr bool mode_rows_in_number_order() {
    for (int m = 0; m < MODE_COUNT; ++m) {
        if (MODE_NUMBERS[m] != m) {
            return false;
        }
    }
    return true;
}
static_assert(mode_rows_in_number_order(), "mode_table.def holds one row per mode number, in number order");
