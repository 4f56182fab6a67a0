// The power-up data registry: modules register their preserved variables by name, address and size
// at their initialisation and learn whether the contents were kept. The preserved variables are
// ordinary variables that the application's RAM clear leaves alone, so they live for the program's
// run: from program load until the first background routine every registration answers "not
// kept"; afterwards every registration answers "kept".
//
// Each module also keeps a configuration identity record among its items; comparing it with the
// running identity tells it whether its kept data belong to the configuration now loaded.
#pragma once

#include <cstdint>

constexpr int NV_KIND_COUNT = 2;  // kind 0, and kind 1 for the lamp monitoring module's items
constexpr int CONFIG_ID_SIZE = 17;
constexpr int CONFIG_ID_CODE_SIZE = 12;  // characters of the configuration identity code

// 17-byte configuration identity record kept by every module with its power-up data: u32 checksum
// of the configuration file (little-endian), 12 characters of the identity code, a zero byte.
struct config_identity {
    uint8_t bytes[CONFIG_ID_SIZE];
};

// Registrations per kind of power-up memory, for diagnostics only.
struct nv_kind_stats_T {
    uint32_t count;
    uint32_t total_size;
};
extern nv_kind_stats_T nv_kind_stats[NV_KIND_COUNT];

// While the power-up phase lasts: counts the item, writes 0 to *kept when given and answers 0 (not
// kept). Afterwards answers 1 and leaves *kept alone. Modules set their kept flag to 1 before
// registering a set of items, so that one answer of "not kept" marks the whole set. A kind other
// than 0 or 1 is answered the same way but not counted.
uint32_t nvram_register_item(uint8_t* kept, int kind, const char* name, void* address, uint32_t size);
// As nvram_register_item; answers the size when kept, -1 when not.
int32_t nvram_register_item_sized(uint8_t* kept, int kind, const char* name, void* address, uint32_t size);
// Ends the power-up phase; answers 1.
uint32_t nvram_mark_valid(int unused);
// The self-test runs (from its start call on): the data are no longer marked valid and the
// self-test never marks them, so its own start-up and the next start find them not kept, and report
// them as initialised after the self-test, not as lost (no fault, lamps not held off);
// nvram_mark_valid ends it.
void nvram_selftest_ran();
// True when data that were not kept are no fault: a new configuration, the self-test, or the
// first start after a self-test.
bool nv_data_expected_fresh();

// The running configuration identity, set by the configuration loader: the file's header checksum
// and the identity code (up to 12 characters; a shorter text is padded with zeros).
void nv_config_id_set_running(uint32_t checksum, const char* code);
void nv_config_id_get(config_identity* record);
// 1 when the first 16 bytes of the record equal the running identity's.
uint8_t nv_config_id_matches(const config_identity* record);

// The identity flags that the configuration loader sets: the configuration is new, the firmware is
// new, the identity record was missing. The configuration counts as new until the loader says
// otherwise. The flags set are kept for the first application start after the setting.
void nv_identity_flags_set(uint8_t config_new, uint8_t firmware_new, uint8_t identity_missing);
uint8_t config_is_new();
uint8_t firmware_is_new();
uint8_t nv_identity_missing();
// Called at every application start: the first call after program load or after the loader set
// the flags keeps them for the modules' first initialisation; every later call clears them.
void config_change_flags_clear();

// Reports that a module initialised its power-up data: a warning when the configuration is new or
// the controller is in self-test, otherwise an error that raises fault 15 and turns the lamps off.
void nv_data_initialised_report(int category);
