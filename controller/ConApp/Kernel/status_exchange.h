// The application's end of the 20 ms status exchange with the primary: every 20 ms step it sends
// pc_msg on the status channel and takes in what the primary left since the last exchange (its
// status record, the phase-driver data and the lamp-switch-card data), passes the records on to the
// primary reply processing, watches each expected kind of data for gaps and asks for a reboot when
// the primary's status stays away.
#pragma once

#include <cstdint>

// Status messages sent since the last lost-comms check (which clears it).
extern uint32_t spi_send_count;
// The primary's start-up mode word, taken from its status record before start-up completes.
extern uint32_t primary_startup_mode_word;
// The running mode was logged for the current mode word.
extern uint8_t mode_announced;
// Zero-crossing routine count of the last period (4 expected) and whether a wrong count was logged
// since the last start (the watchdog check turns it into a watchdog fault).
extern uint8_t zxo_routine_count;
extern uint8_t zxo_error_logged;

// The primary's status bytes, taken from its status record: the interface type (offset 177: 1 and 2
// the phase-driver processor, 3 and 4 the lamp-switch cards), the self-test display pause (171),
// drive hardware ready (155) and control taken by the primary (160).
extern uint8_t prim_interface_type;
extern uint8_t prim_selftest_pause;
extern uint8_t prim_drive_ready;
extern uint8_t prim_control_taken;

// Consecutive exchanges in which each expected kind of data was missing (each stops at 999).
enum spi_data_kind : uint8_t { SPI_STATUS_DATA, SPI_PHP_DATA, SPI_LSLS_DATA, SPI_DATA_KIND_COUNT };
extern uint16_t spi_missed_count[SPI_DATA_KIND_COUNT];
// Records taken in per kind and per lamp-switch card, for diagnostics.
constexpr int LSLS_CARD_SLOTS = 6;
extern uint32_t spi_received_count[SPI_DATA_KIND_COUNT];
extern uint32_t spi_card_received_count[LSLS_CARD_SLOTS];

// One exchange; called by the executive in every 20 ms step while the application is not stopped.
void app_spi_send_status();
// Takes in the primary's records (reset 0), or resets the exchange's counts at an application
// start (reset 1).
void app_spi_message_handler(uint8_t reset);
