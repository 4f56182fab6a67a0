#include "ConApp/Kernel/nvram.h"

#include <cstring>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/fault_monitor.h"

nv_kind_stats_T nv_kind_stats[NV_KIND_COUNT]{};

namespace {

constexpr int FAULT_NV_DATA = 15;
constexpr int CONFIG_ID_COMPARED = 16;  // the trailing zero byte is not compared

// Set at program load; cleared by the first background routine outside self-test.
uint8_t powerup_phase = 1;

config_identity running_identity{};

uint8_t config_new_flag = 1;
uint8_t firmware_new_flag = 0;
uint8_t identity_missing_flag = 0;
// Set at program load and by every setting of the flags: the first start after it keeps them.
uint8_t first_start_guard = 1;
// A self-test ran since the data were last marked valid.
uint8_t selftest_left_data = 0;

}  // namespace

uint32_t nvram_register_item(uint8_t* kept, int kind, const char*, void*, uint32_t size) {
    if (powerup_phase == 0) {
        return 1;
    }
    if (kind >= 0 && kind < NV_KIND_COUNT) {
        nv_kind_stats[kind].count += 1;
        nv_kind_stats[kind].total_size += size;
    }
    if (kept != nullptr) {
        *kept = 0;
    }
    return 0;
}

int32_t nvram_register_item_sized(uint8_t* kept, int kind, const char* name, void* address, uint32_t size) {
    if (nvram_register_item(kept, kind, name, address, size) == 0) {
        return -1;
    }
    return static_cast<int32_t>(size);
}

uint32_t nvram_mark_valid(int) {
    powerup_phase = 0;
    selftest_left_data = 0;
    return 1;
}

void nvram_selftest_ran() {
    powerup_phase = 1;
    selftest_left_data = 1;
}

bool nv_data_expected_fresh() {
    return config_is_new() != 0 || app_is_in_selftest() || selftest_left_data != 0;
}

void nv_config_id_set_running(uint32_t checksum, const char* code) {
    running_identity = config_identity{};
    for (int i = 0; i < 4; ++i) {
        running_identity.bytes[i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
    if (code != nullptr) {
        for (int i = 0; i < CONFIG_ID_CODE_SIZE && code[i] != '\0'; ++i) {
            running_identity.bytes[4 + i] = static_cast<uint8_t>(code[i]);
        }
    }
}

void nv_config_id_get(config_identity* record) {
    if (record != nullptr) {
        *record = running_identity;
    }
}

uint8_t nv_config_id_matches(const config_identity* record) {
    if (record == nullptr) {
        return 0;
    }
    return std::memcmp(record->bytes, running_identity.bytes, CONFIG_ID_COMPARED) == 0 ? 1 : 0;
}

void nv_identity_flags_set(uint8_t config_new, uint8_t firmware_new, uint8_t identity_missing) {
    config_new_flag = config_new;
    firmware_new_flag = firmware_new;
    identity_missing_flag = identity_missing;
    // A load's flags are for the first start after it, also when the program loads again.
    first_start_guard = 1;
}

uint8_t config_is_new() {
    return config_new_flag;
}

uint8_t firmware_is_new() {
    return firmware_new_flag;
}

uint8_t nv_identity_missing() {
    return identity_missing_flag;
}

void config_change_flags_clear() {
    if (first_start_guard != 0) {
        first_start_guard = 0;
        return;
    }
    config_new_flag = 0;
    firmware_new_flag = 0;
    identity_missing_flag = 0;
}

void nv_data_initialised_report(int category) {
    if (nv_data_expected_fresh()) {
        log_warning(category, "Module's non-volatile data initialised and not recovered (new Quarn config).");
        return;
    }
    log_error(category, "Module's non-volatile data has been initialised (non-volatile read/write failure?)");
    FLFLGS[FAULT_NV_DATA] = 255;
    FLFLGS_H[FAULT_NV_DATA] = 255;
    LMPOVER = 1;
}
