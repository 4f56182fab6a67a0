// The transfer of the configuration and timing data to the primary: the 'cm' configuration image
// built after each configuration load, and the timing item groups uploaded through the
// application's own UPDL and downloaded straight into the primary's UPDL handler (at power-up the
// groups 907 and 895, afterwards group 895 whenever it changed).
#pragma once

#include <cstdint>

constexpr uint32_t UPDL_BUFFER_SIZE = 5127;
constexpr uint16_t GROUP_POWER_UP = 907;
constexpr uint16_t GROUP_TIMING = 895;

// The transfer state, cleared at every start.
struct timing_transfer_ram_T {
    uint8_t message[UPDL_BUFFER_SIZE];
    uint8_t last_upload[UPDL_BUFFER_SIZE];
    uint8_t pending;      // a group is to be downloaded
    uint8_t last_result;  // of the last request, to log a repeated error once
};
extern timing_transfer_ram_T timing_transfer_ram;

struct cm_image_header_T {
    uint32_t length;
    uint32_t checksum;
    uint32_t safety_word;
};

// Fills the primary's 'cm' configuration image from the loaded items; returns its header.
cm_image_header_T primary_config_image_build();
// Power-up (1, once at start-up) or periodic (0, every 200 ms) transfer.
void TransferTimingConfigToPrimary(int power_up);
