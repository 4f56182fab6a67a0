#include "ConPrim/Data/prim_link.h"

spi_exchange_buffer_T spi_exchange_buffer{};

void efc_spi_transfer_complete() {}
