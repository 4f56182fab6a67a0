// The primary end of the link between the processors and the 'cm' data download.
// Not built yet beyond the exchange buffer of the 20 ms status path and the message table entry.
#pragma once

#include <cstdint>

#include "ConApp/Links/efc_framing.h"

// The status path's exchange buffer: the primary leaves its records of the last 20 ms here, and
// each status send of the application swaps them for its own message.
constexpr int SPI_EXCHANGE_BUFFER_SIZE = 4096;
struct spi_exchange_buffer_T {
    int32_t count;
    uint8_t data[SPI_EXCHANGE_BUFFER_SIZE];
};
extern spi_exchange_buffer_T spi_exchange_buffer;

// Called by the application once it has taken in the records of an exchange.
void efc_spi_transfer_complete();

// Hands the EFC driver the primary's message table: a zero byte, the rows and their count.
void efc_get_message_table(uint8_t* zero, const efc_message_row_T** table, int* count);
