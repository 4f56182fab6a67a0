#include "ConApp/Kernel/nvram.h"

uint32_t nvram_register_item(uint8_t* kept, int, const char*, void*, uint32_t) {
    if (kept != nullptr) {
        *kept = 0;
    }
    return 0;
}

int32_t nvram_register_item_sized(uint8_t* kept, int, const char*, void*, uint32_t) {
    if (kept != nullptr) {
        *kept = 0;
    }
    return -1;
}

uint32_t nvram_mark_valid(int) {
    return 1;
}
void nv_config_id_get(config_identity* record) {
    *record = config_identity{};
}
uint8_t nv_config_id_matches(const config_identity*) {
    return 0;
}
uint8_t config_is_new() {
    return 1;
}
uint8_t firmware_is_new() {
    return 0;
}
uint8_t nv_identity_missing() {
    return 0;
}
void config_change_flags_clear() {}
void nv_data_initialised_report(int) {}
