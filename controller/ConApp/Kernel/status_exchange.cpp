#include "ConApp/Kernel/status_exchange.h"

uint32_t spi_send_count = 0;
uint32_t primary_startup_mode_word = 0;
uint8_t mode_announced = 0;
uint8_t zxo_routine_count = 4;
uint8_t zxo_error_logged = 0;
uint8_t prim_interface_type = 0;
uint8_t prim_selftest_pause = 0;
uint8_t prim_drive_ready = 0;
uint8_t prim_control_taken = 0;

void app_spi_send_status() {
    spi_send_count += 1;
}

void app_spi_message_handler(uint8_t) {}
