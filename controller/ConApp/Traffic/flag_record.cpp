#include "ConApp/Traffic/flag_record.h"

uint8_t flag_record[FLAG_RECORD_SIZE]{};
uint8_t stream_stage_at_row[STREAM_COUNT]{};
uint8_t stream_current_stage[STREAM_COUNT]{};
uint8_t prev_stream_stage_at_row[STREAM_COUNT]{};
uint8_t prev_stream_current_stage[STREAM_COUNT]{};
