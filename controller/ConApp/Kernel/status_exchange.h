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

void app_spi_send_status();
void app_spi_message_handler(uint8_t reset);
