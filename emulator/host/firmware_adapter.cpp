#include "host/firmware_adapter.h"

void firmware_clock_set_from_pc(const uint8_t record[TIME_RECORD_SIZE]) {
    // Not built yet: the primary clock's clock_set_from_pc takes the record once it exists.
    (void)record;
}

FirmwareIdentityInfo firmware_identity_info() {
    // Not built yet: the configuration loader's firmware_identity; these are its fixed values.
    return {"73184", 11, 0};
}
