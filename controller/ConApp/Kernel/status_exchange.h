// The application's end of the 20 ms status exchange with the primary. Not built yet beyond the
// send count that the lost-comms check reads.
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

void app_spi_send_status();
void app_spi_message_handler(uint8_t reset);
