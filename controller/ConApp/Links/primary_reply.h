// The application's reader of the primary's reports: the reply block (p2a_block, type 21) to each
// request, and the 20 ms status record (type 104), phase-driver data (type 103) and lamp-switch-card
// data (type 100). It takes the right of way and the stream stages, the primary's clock, the faults
// the primary found, its timing-data state, and runs the 20 ms readings dispatch.
//
// A record of the wrong type or shorter than its layout is logged and not used; nothing is read
// past the bytes received.
#pragma once

#include <cstdint>

#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"

constexpr int PHP_DATA_SIZE = 336;  // ENG 227
constexpr int LSLS_CARD_COUNT = 6;
constexpr int LSLS_BLOCK_SIZE = 92;
constexpr int P2A_PAYLOAD_KEPT = P2A_PAYLOAD_SIZE + 2;  // the payload with the checksum room
// The movement words of the reply, block offsets 8-200, one kept word per offset.
constexpr int REPLY_WORD_COUNT = (P2A_WORDS_END - P2A_WORDS_FIRST) / 4;
constexpr int REPLY_PHASES = 32;
constexpr int REPLY_STREAMS = 8;
constexpr int TRACE_WORD_COUNT = 9;
constexpr int PRIMARY_KEPT_BYTES = 32;
constexpr int PRIMARY_KEPT_CONTROL = 29;  // the movement words the stream information trace follows

// The application's image of the primary's reports, cleared at every start.
struct primary_reply_ram_T {
    uint8_t block[P2A_BLOCK_SIZE];            // the last reply, in the block layout
    uint8_t status[PRIM_STATUS_RECORD_SIZE];  // the last status record
    uint8_t php_data[PHP_DATA_SIZE];          // ENG 227
    uint8_t lsls_blocks[LSLS_CARD_COUNT][LSLS_BLOCK_SIZE];
    uint8_t lsls_missing[LSLS_CARD_COUNT];
    uint8_t lmu_data[P2A_LMU_DATA_SIZE];  // ENG 340: the primary's last-lamp failure byte per sensor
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
    uint8_t audible_quiet_request;  // ENG 211 byte 4: non-zero makes the indicators quiet (switch type 11)
    uint8_t php_power_failed;
    uint8_t last_panel_input;  // status byte 170 in the last record
    // The panel input fell to 0 in failure mode or with the lamps off: the primary's external
    // reset-fault-log button, until the fault log's reset takes it (manual_reset_button).
    uint8_t rfl_button;
    uint8_t lspf_reported;  // the primary's last lamp supply fault report
    // The movement words as the application keeps them (ENG 127, 10, 154, 124, 262-264, 211, 250,
    // 16, 17, 15, 19, 12-14, 251, 243-247, 299, 313, 339 and the kept words): the phase and stage
    // words merged by the streams taken from the reply, the others copied whole.
    uint32_t words[REPLY_WORD_COUNT];
    uint8_t phase_events[REPLY_PHASES];          // ENG 1: the primary's sequencing event byte per phase
    uint8_t output_codes[REPLY_PHASES];          // ENG 108: the primary's output code per phase
    uint8_t from_stage[REPLY_STREAMS];           // from-stage of each stream's last move
    uint8_t candidate_stage[REPLY_STREAMS];      // ENG 18
    uint8_t max_hold[REPLY_STREAMS];             // ENG 20
    uint8_t max_hold_arming[REPLY_STREAMS];      // ENG 21
    uint8_t special_hold[REPLY_STREAMS];         // ENG 22: special-hold timer running
    uint8_t special_move[REPLY_STREAMS];         // ENG 23
    uint8_t passing_streams;                     // ENG 249
    uint8_t part_time_streams;                   // streams part-timed by the primary (start-up state 6, 7)
    uint8_t signal_power_lost;                   // signal power was reported lost and has not come back
    uint8_t trace_started;                       // the stream information trace has logged its first lines
    uint16_t trace_ticks;                        // 200 ms calls of the trace, for its time stamps
    uint8_t trace_startup_state[REPLY_STREAMS];  // what the trace logged last
    uint8_t trace_mode[REPLY_STREAMS];
    uint8_t trace_stage[REPLY_STREAMS][2];
    uint32_t trace_row;
    uint32_t trace_words[TRACE_WORD_COUNT];
    uint32_t last_major_correspondence[3];  // red, amber, green phases
    uint32_t minor_correspondence[3];       // accumulated from the replies until a shutdown reset
    uint32_t last_minor_correspondence[3];  // as last logged
    // The correspondence confirmation count (the larger of status words 132 and 134) in the last
    // record, and the largest peak logged since it was last 0.
    uint16_t last_confirmation_count;
    uint16_t logged_confirmation_max;
    // The red, amber and green phases lit in the last record before a shutdown, and whether they
    // were logged for the shutdown.
    uint32_t prior_masks[3];
    uint8_t prior_logged;
    // Extra-low-voltage cards: the records each card (bits 0-5 of status 167 and 168) has been in
    // the low-power and the zero-crossing-lost set since both sets were last quiet, the cards
    // confirmed in each, and the records in a row without either.
    uint8_t low_power_records[6];
    uint8_t zxo_lost_records[6];
    uint8_t low_power_confirmed;
    uint8_t zxo_lost_confirmed;
    uint8_t quiet_card_records;
    uint32_t reset_phases;   // phases of streams re-initialised since the last request
    uint8_t failed_streams;  // streams failed to part time or run in the Reserve State
    // ENG 302: bytes of the primary kept where the controller's programs find them, from the
    // last status record: 0 the interface type (the controller type, from the first record that
    // names one, status 177), 1 the readings flag (155), 3 the dark input (150), 4 and 5 the low
    // supply now and confirmed (156, 157), 7 the debounced L3 button (159), 8 the shutdown flags
    // (161), 9 the primary's 200 ms count (158), 10 and 11 the fault number and sub-code restored
    // from its non-volatile memory (162, 163), 12-14 the lamp-switch cards with low power, without
    // zero-crossing sync and the third card mask (167-169), 24 mains synchronised (154), 25 and 26
    // the self-test state and counter (172, 173), 28 the PHP/LSC power state (174), 30 the HFF
    // switch (151), 31 the HFF input (152); from the last reply: 2 the mains frequency code (5
    // until the first reply), 15-20 the interface bytes (865-870), 21 the door input (876), 22 the
    // lamp-test state (484), 29 the lamp-monitoring stop bits (483).
    uint8_t kept_bytes[PRIMARY_KEPT_BYTES];
    // ENG 311: 0 the Reserve-State flags (reply 862), 5-12 the primary's mode of each stream
    // (854-861), 13-20 the current stage of each stream (338-345), 21-28 the to-stage of its last
    // move (362-369).
    uint8_t kept_control[PRIMARY_KEPT_CONTROL];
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
// Re-initialises the application's state of the streams (bit s: stream s) that the primary
// restarted: their phases and stages leave the words kept from the primary and the demand and
// press words of traffic control, their phase and stream timers and per-stream bytes are cleared,
// their fixed-time linking starts again, their phases go to the next request's word 0.
void primary_streams_reset(uint8_t streams);

// The kept movement word of block offset (8-200, a multiple of 4); 0 for any other offset.
uint32_t prim_reply_word(int offset);

// Queries over the last reply and status record.
uint8_t primary_lamp_test_state();       // reply byte 484
uint8_t primary_secondary_test_state();  // reply byte 485
uint8_t primary_shutdown_flags();        // status byte 161
uint8_t primary_door_input();            // reply byte 876
uint8_t primary_failed_streams();
// Without an active correspondence fault (FLF 3) the kept not-on and stuck-on details
// (cor_flt_NotOn, cor_flt_StkOn) lose the phases that are not among the masks (red, amber, green).
void correspondence_indications_reduce(const uint32_t* masks);
// The primary's minor correspondence masks (red, amber, green), accumulated.
const uint32_t* primary_minor_correspondence();  // bit s: stream s failed (stream-failure supervision)
// Reply byte 875, the timing-data state. Offered; nothing in this system calls it.
uint8_t primary_timing_data_state();
