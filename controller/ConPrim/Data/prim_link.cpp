#include "ConPrim/Data/prim_link.h"

spi_exchange_buffer_T spi_exchange_buffer{};

// Not built yet: the primary's receive frames. Until then the application's message is taken off
// the wire and dropped, so it does not come back in the next exchange.
void efc_spi_transfer_complete() {
    spi_exchange_buffer.count = 0;
}

// Not built yet: the primary's seven message handlers; until then the table is empty.
void efc_get_message_table(uint8_t* zero, const efc_message_row_T** table, int* count) {
    *zero = 0;
    *table = nullptr;
    *count = 0;
}
