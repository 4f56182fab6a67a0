// The one place where the host reaches firmware values and entries that the firmware does not
// offer yet. Each function says what it stands for; when the firmware gains the real source, the
// function's body changes and its callers stay as they are.
#pragma once

#include <cstdint>

constexpr int TIME_RECORD_SIZE = 7;

// Hands the PC's 7-byte time record (day of week, hour, minute, second, day, month, two-digit
// year) to the primary's clock.
void firmware_clock_set_from_pc(const uint8_t record[TIME_RECORD_SIZE]);

// The firmware identity shown by the About box.
struct FirmwareIdentityInfo {
    const char* identity;  // five characters
    int issue;
    int draft;
};
FirmwareIdentityInfo firmware_identity_info();
