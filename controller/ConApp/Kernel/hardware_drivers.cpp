#include "ConApp/Kernel/hardware_drivers.h"

void platform_lock_data() {}
void platform_unlock_data() {}
void platform_lock_link() {}
void platform_unlock_link() {}
int app_channel_open() {
    return 0;
}
void status_channel_clear_pending() {}
int rtc_driver_read(std::tm*) {
    return 0;
}
uint8_t link_fault_query() {
    return 0;
}
void simcom_init() {}
