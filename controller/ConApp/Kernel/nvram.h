// The power-up data registry: modules register their preserved variables by name and learn
// whether the contents were kept. Not built yet: every registration answers "not kept".
#pragma once

#include <cstdint>

// 17-byte configuration identity record kept by every module with its power-up data.
struct config_identity {
    uint8_t bytes[17];
};

uint32_t nvram_register_item(uint8_t* kept, int kind, const char* name, void* address, uint32_t size);
int32_t nvram_register_item_sized(uint8_t* kept, int kind, const char* name, void* address, uint32_t size);
uint32_t nvram_mark_valid(int unused);
void nv_config_id_get(config_identity* record);
uint8_t nv_config_id_matches(const config_identity* record);
uint8_t config_is_new();
uint8_t firmware_is_new();
uint8_t nv_identity_missing();
void config_change_flags_clear();
void nv_data_initialised_report(int category);
