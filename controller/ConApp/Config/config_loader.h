// The configuration file loader: sets every item to its default, verifies a ".3SM" file (checksum,
// firmware identity, every record range-checked), loads it, checks what was stored, computes the
// junction and timing checksums and settles the power-up identity records.
#pragma once

#include <cstdint>

constexpr int LOADED_ITEMS_MAX = 1024;
constexpr uint32_t CONFIG_UPLOAD_BUFFER_SIZE = 12000;

struct loaded_item_info {
    uint16_t item;
    uint16_t offset;
    uint16_t length;
};
extern loaded_item_info loaded_items_info[LOADED_ITEMS_MAX];
extern uint16_t loaded_items_count;

struct firmware_identity {
    char identity[5];
    uint8_t issue;
    uint8_t draft;
};

// The application's identity text as the STX link reports it ("73184 - 11"), no terminator.
extern char app_identity_text[10];

// Loads the configuration file at path (UTF-8). True when loaded.
bool config_load(const char* path);

bool config_file_verify(const char* path);
bool config_file_load(uint32_t* checksum, const char* path);
bool config_file_process(const char* path, int mode, uint32_t* checksum);
bool config_image_check(uint8_t* image);
uint8_t config_image_load(uint32_t* checksum, uint8_t* image);
uint8_t config_items_load(uint8_t* image, uint8_t command);
bool config_firmware_id_check(const uint8_t* first_record, firmware_identity* configured,
                              const firmware_identity& running);
uint32_t config_verify_loaded_items();
// Sets the whole configuration to its defaults: every junction and timing item to zero, then the
// built-in defaults over them, whatever a configuration loaded before had stored.
bool config_defaults_apply();
uint8_t config_defaults_check();
void jnc_say_checksums_compute();
// The largest item area a file may have.
uint32_t config_file_max_length();
// CPIC up to its first blank, at most 12 characters. Offered; nothing in this system calls it.
const char* config_cpic_text();

// The timing changes kept over a restart: a buffer in power-up data with a 17-byte head (u32 length
// of the records, u32 timing checksum with the changes, firmware issue and draft, u16 record
// count, spare) and item records as in a configuration file. Its size is the sum of the timing
// items' maximum lengths, 6 per record and the head; the allocation fails beyond its room.
constexpr uint32_t TIMING_CHANGES_HEAD = 17;
constexpr uint32_t TIMING_CHANGES_ROOM = 40000;
extern uint8_t timing_changes_buffer[TIMING_CHANGES_ROOM];
extern uint32_t timing_changes_size;  // 0 while not allocated
constexpr char TIMING_CHANGES_FILE[] = "var/ctlr/TimingConfigUpdates.3SB";
bool timing_changes_allocate();
void timing_changes_reset();
// Frees the change buffer. Offered; nothing in this system calls it.
void timing_changes_release();
// At start-up: with the buffer and the configuration identity kept from the last run and the
// identity unchanged, the changes are written as a configuration file, verified and loaded, and
// the timing checksum compared with the one kept; otherwise they are discarded. False on a failure.
bool timing_changes_save();
