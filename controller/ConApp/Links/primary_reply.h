// Primary reply and status processing, application side.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

// The primary's signals on/off switch byte (status record offset 146, ENG 177).
extern uint8_t prim_signals_switch;

void p2a_process();
void primary_status_record_process(const uint8_t* data, int length);
void php_data_store(const uint8_t* data, int length);
void lsls_card_block_store(const uint8_t* data, int index, int length);
void primary_readings_dispatch();
