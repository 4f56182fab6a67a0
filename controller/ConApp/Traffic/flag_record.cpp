/*
 * Holds the shared flag record and per-stream stage bytes, with accessors that turn an offset
 * outside the record into zero, false, null or no write.
 */
#include "ConApp/Traffic/flag_record.h"

uint8_t flag_record[FLAG_RECORD_SIZE]{};
uint8_t stream_stage_at_row[STREAM_COUNT]{};
uint8_t stream_current_stage[STREAM_COUNT]{};
uint8_t prev_stream_stage_at_row[STREAM_COUNT]{};
uint8_t prev_stream_current_stage[STREAM_COUNT]{};

uint32_t rlm_inhibited_phases = 0;
uint32_t rlm_inhibited_stages = 0;
uint32_t auxiliary_phases = 0;
uint32_t clearance_phases = 0;
uint8_t streams_startup_complete = 0;

namespace {

// A word needs four bytes, so 1112 is the last valid offset.
bool word_inside(int offset) {
    return offset >= 0 && offset <= FLAG_RECORD_SIZE - 4;
}

}  // namespace

uint32_t fr_word(int offset) {
    if (!word_inside(offset)) {
        return 0;
    }
    const uint8_t* p = flag_record + offset;
    // Built byte by byte, so offsets such as 138 need no alignment.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void fr_set_word(int offset, uint32_t value) {
    if (!word_inside(offset)) {
        return;
    }
    uint8_t* p = flag_record + offset;
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<uint8_t>(value >> (8 * k));
    }
}

bool fr_bit(uint16_t offset, uint8_t mask) {
    return offset < FLAG_RECORD_SIZE && (flag_record[offset] & mask) != 0;
}

uint8_t* flag_pair_address(uint16_t n) {
    if (n >= FLAG_RECORD_SIZE) {
        return nullptr;
    }
    // Byte 595 gives 594; the even record size keeps the last pair, 1114 and 1115, inside.
    return flag_record + (n & ~1u);
}
