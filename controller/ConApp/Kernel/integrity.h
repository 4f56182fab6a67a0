// Checksums and firmware integrity: the junction and timing checksums (over the byte checksum of
// checksum.h) and their background supervision; the watchdog counts check; the firmware identity
// and a few shared arithmetic helpers.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/checksum.h"

constexpr uint32_t SAFETY_CHECKSUM_SEED = 0xDEADBEEF;
constexpr uint32_t FILE_CHECKSUM_STEP = 50000;
constexpr uint32_t BACKGROUND_STEP_BYTES = 5000;
constexpr uint32_t MAX_BYTES_IN_CONFIGURATION_DATA_ITEM = 32000;
constexpr uint8_t COR200 = 32;

// Watchdog fault bits.
constexpr uint8_t WATCHDOG_20MS_COUNT = 0x04;
constexpr uint8_t WATCHDOG_200MS_COUNT = 0x08;
constexpr uint8_t WATCHDOG_ZXO_COUNT = 0x10;

// The safety-data regions, by configuration item, in checksum order.
constexpr uint16_t safety_region_items[26] = {532, 788, 789, 791, 792, 793, 794, 795, 796,
                                              797, 808, 809, 810, 811, 812, 861, 862, 863,
                                              864, 875, 876, 878, 880, 881, 882, 896};

// The junction checksum computed at load (the timing checksum is the item SAY_checksum).
extern uint32_t JNC_checksum;
// Power-up data of the integrity checks.
extern uint8_t junction_fault_found;
extern uint8_t timing_fault_found;
extern uint8_t watchdog_faults_found;
// Handset's TWD value (the watchdog test command).
extern uint8_t handset_twd_value;

uint32_t config_checksum_step(const uint8_t* data, const uint8_t* end, uint8_t* first_call, uint32_t step);
// The checksum of a configuration file's item area, start to end.
uint32_t file_checksum(const uint8_t* start, const uint8_t* end);
// 0 good, 1 bad. The image is {u32 length N, u32 checksum, N bytes}.
int config_image_verify(uint8_t* image, uint32_t* checksum);
uint32_t config_class_checksum(uint8_t class_mask, int flag);
int config_items_checksum_step(uint32_t* timing, int restart, uint32_t* junction);
uint32_t config_checksum_supervise();
void timing_checksum_update_request();
// The background checksum pass starts again at its next step (after both checksums were taken
// again over changed data).
void config_checksum_restart_request();
uint32_t safety_data_checksum_compute();
void integrity_init();
void watchdog_20ms_check();
void watchdog_counts_check();

struct firmware_identity_ops_T {
    int (*get_identity)(char* out5);
    int (*get_issue)(uint8_t* out);
    int (*get_draft)(uint8_t* out);
};
extern const firmware_identity_ops_T firmware_identity_ops;
extern const firmware_identity_ops_T firmware_identity_ops_unset;

int32_t div_round(int32_t a, int32_t b);
uint32_t sum16_bytes(const uint8_t* data, uint32_t length);
// a == 2 and a > 2. Offered; nothing in this system calls these two.
bool is_two(int a);
bool is_above_two(int a);
// Clears the bytes from start up to end, reading each back. Offered; nothing in this system calls it.
void powerup_ram_clear(uint8_t* start, uint8_t* end);
uint32_t header_u32_get(const uint8_t* at);
void header_u32_put(uint8_t* at, uint32_t value);
// The integrity status byte (only integrity_init writes it). Offered; nothing in this system calls it.
uint8_t integrity_status_get();
