// The primary end of the link between the processors.
//
// Message path: the application's requests arrive through efc_link_buffer and the EFC receive
// dispatcher, which calls the handlers of the primary's seven-row message table; each handler
// answers through efc_link_buffer (the request with the 1014-byte p2a_block).
//
// SPI path: every 20 ms the primary closes its current 897-byte transmit frame with its 182-byte
// status record (after the phase-driver and lamp-switch-card records added during the 20 ms),
// moves it into the transfer area (spi_exchange_buffer) and takes the application's control frame
// (pc_msg) that the last transfer left in its receive frame.
//
// 'cm' data: the configuration image that the application writes after a load, and the timing
// data that the application's transfer downloads; the 'cm' state is 1 until the timing data is in
// and 2 afterwards.
//
// The layouts of everything that crosses the link are in ConApp/Links/*_layout.h.
#pragma once

#include <cstdint>

#include "ConApp/Links/cm_image_layout.h"
#include "ConApp/Links/efc_layout.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"

// The 'cm' state reported in reply byte 875 (CM_WAITING until the timing data is in, then
// CM_RECEIVED).
extern uint8_t cm_state;

// The reply block (p2a_layout.h): the primary's phase state record, sent after each request.
extern uint8_t p2a_block[P2A_BLOCK_SIZE];

// The time table: [j][i] = 255 when there is no intergreen from phase i to phase j, else 199
// minus the intergreen past phase j's starting time.
constexpr int PRIM_PHASES = 32;
extern uint8_t prim_time_table[PRIM_PHASES][PRIM_PHASES];

// Start-up of both paths (from init_prim): the SPI frames and counts; then the UPDL link state
// and efc_link_buffer.
void efc_spi_link_reset();
// The application's requests refused in the self-test since the start (the first is logged).
uint32_t prim_selftest_requests_ignored();
void updl_link_reset();

// The SPI exchange, once per 20 ms (from zxo_efc_tick_prim).
void efc_spi_exchange();
// Appends one record to the current transmit frame; 1 when added.
int efc_add_record(int length, uint8_t type, uint8_t sub_address, const uint8_t* payload);
int efc_add_lsls_data(uint8_t card, const uint8_t* payload, int length);
int efc_add_php_data(const uint8_t* payload, int length);
// Missed SPI completions since the start.
extern uint32_t efc_spi_missed_count;

// The message handlers of the table (payload, length, sub-address).
void updl_packet_received(const uint8_t* payload, int length, uint8_t sub_address);
void process_application_request(const uint8_t* payload, int length, uint8_t sub_address);
void firmware_version_request(const uint8_t* payload, int length, uint8_t sub_address);
void heart_key_result_received(const uint8_t* payload, int length, uint8_t sub_address);
void heart_key_request(const uint8_t* payload, int length, uint8_t sub_address);

// Rebuilds the time table from the primary's intergreens and the starting times.
void prim_time_table_build();
