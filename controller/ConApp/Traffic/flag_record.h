// The controller's flag record and the per-stream stage words that traffic control shares.
// Not built yet beyond the parts the executive copies each 200 ms.
#pragma once

#include <cstdint>

constexpr int FLAG_RECORD_SIZE = 1116;
constexpr int STREAM_COUNT = 8;

// Offsets of the right-of-way words: ENG 33 (phases and stages at right of way) and ENG 34, its
// copy from the previous 200 ms.
constexpr int FR_PHASES_AT_ROW = 68;
constexpr int FR_PREV_PHASES_AT_ROW = 76;
constexpr int FR_ROW_WORDS_SIZE = 8;

// The I/O port views, 31 bytes each, one bit per logical line (byte = logical port): lines seen
// inactive (ENG 24), seen active (ENG 25, the input port bytes), current state (ENG 26), the
// output function bits (ENG 43) and the lines that have a physical line.
constexpr int FR_PORT_INACTIVE_SEEN = 613;
constexpr int FR_PORT_ACTIVE_BITS = 645;
constexpr int FR_PORT_CURRENT_BITS = 677;
constexpr int FR_OUTPUT_PORT_BYTES = 709;
constexpr int FR_MAPPED_LINE_MASK = 773;
constexpr int FR_PORT_VIEW_SIZE = 31;

extern uint8_t flag_record[FLAG_RECORD_SIZE];

// ENG 105: each stream's stage at right of way (32 or more while moving); ENG 104: each stream's
// current stage. The previous copies are taken at the end of the first 200 ms routine, before the
// primary's reply changes them.
extern uint8_t stream_stage_at_row[STREAM_COUNT];
extern uint8_t stream_current_stage[STREAM_COUNT];
extern uint8_t prev_stream_stage_at_row[STREAM_COUNT];
extern uint8_t prev_stream_current_stage[STREAM_COUNT];
