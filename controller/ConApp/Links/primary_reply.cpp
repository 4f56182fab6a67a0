#include "ConApp/Links/primary_reply.h"

uint8_t prim_signals_switch{};

void p2a_process() {}

void primary_status_record_process(const uint8_t* data, int length) {
    (void)data;
    (void)length;
}

void php_data_store(const uint8_t* data, int length) {
    (void)data;
    (void)length;
}

void lsls_card_block_store(const uint8_t* data, int index, int length) {
    (void)data;
    (void)index;
    (void)length;
}

void primary_readings_dispatch() {}
