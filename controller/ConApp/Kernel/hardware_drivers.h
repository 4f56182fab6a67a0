// The emulated hardware drivers: message channels to the primary over memory, the RTC driver,
// fixed-answer queries and the platform hooks. Not built yet.
#pragma once

#include <cstdint>
#include <ctime>

void platform_lock_data();
void platform_unlock_data();
void platform_lock_link();
void platform_unlock_link();

// App message channel over efc_link_buffer.
int app_channel_open();

// Clears the status channel's pending receive count.
void status_channel_clear_pending();

// Reads the controller clock into a calendar record; answers 1.
int rtc_driver_read(std::tm* record);

// The link-fault query of the status exchange; answers 0 in the emulator.
uint8_t link_fault_query();

void simcom_init();
