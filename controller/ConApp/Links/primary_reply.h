// The application's reader of the primary's reports: the reply block (p2a_block, type 21) to each
// request, and the 20 ms status record (type 104), phase-driver data (type 103) and lamp-switch-card
// data (type 100). It takes the right of way and the stream stages, the primary's clock, the faults
// the primary found, its timing-data state, and runs the 20 ms readings dispatch.
//
// A record of the wrong type or shorter than its layout is logged and not used; nothing is read
// past the bytes received.
#pragma once

#include <cstdint>

#include "ConPrim/Data/prim_link.h"

constexpr int PHP_DATA_SIZE = 336;  // ENG 227
constexpr int LSLS_CARD_COUNT = 6;
constexpr int LSLS_BLOCK_SIZE = 92;
constexpr int P2A_PAYLOAD_KEPT = P2A_PAYLOAD_SIZE + 2;  // the payload with the checksum room

// The application's image of the primary's reports, cleared at every start.
struct primary_reply_ram_T {
    uint8_t block[P2A_BLOCK_SIZE];            // the last reply, in the block layout
    uint8_t status[PRIM_STATUS_RECORD_SIZE];  // the last status record
    uint8_t php_data[PHP_DATA_SIZE];          // ENG 227
    uint8_t lsls_blocks[LSLS_CARD_COUNT][LSLS_BLOCK_SIZE];
    uint8_t lsls_missing[LSLS_CARD_COUNT];
    uint8_t replies_taken;
    uint8_t status_records_taken;
    uint8_t interface_logged;
    uint8_t last_cm_state;
    uint8_t last_signal_power;
    uint8_t last_lmu_indication;
    uint8_t last_lsls_type_changed;
    uint8_t last_relay_step;
    uint8_t last_secondary_test;
    uint8_t last_shutdown_flags;
    uint8_t last_last_lamp[4];
    uint16_t last_monitor_validation;
    uint8_t clock_set_copy;
    uint8_t clock_set_confirmed;  // the clock the application set is the primary's
    uint8_t audible_hold_count;
    uint8_t audible_channel_on[2];
    uint8_t audible_loud[2];
    uint8_t php_power_failed;
    uint8_t lspf_reported;                  // the primary's last lamp supply fault report
    uint32_t last_major_correspondence[3];  // red, amber, green phases
};
extern primary_reply_ram_T primary_reply_ram;

// The primary's signals on/off switch byte (status record offset 146).
extern uint8_t prim_signals_switch;

// Takes one reply from the App message channel; the channel's result.
int p2a_process();
void primary_status_record_process(const uint8_t* data, int length);
void php_data_store(const uint8_t* data, int length);
void lsls_card_block_store(const uint8_t* data, int index, int length);
void primary_readings_dispatch();

// Clears the image of the primary's reports (lamp states, interface bytes, card blocks).
void primary_reply_image_clear();

// Queries over the last reply and status record.
uint8_t primary_lamp_test_state();       // reply byte 484
uint8_t primary_secondary_test_state();  // reply byte 485
uint8_t primary_shutdown_flags();        // status byte 161
uint8_t primary_door_input();            // reply byte 876
uint8_t primary_timing_data_state();     // reply byte 875
