#include "host/firmware_adapter.h"

#include <cstring>

#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"

void firmware_clock_set_from_pc(const uint8_t record[TIME_RECORD_SIZE]) {
    // Not built yet: the primary clock's clock_set_from_pc takes the record once it exists.
    (void)record;
}

FirmwareIdentityInfo firmware_identity_info() {
    // Not built yet: the configuration loader's firmware_identity; these are its fixed values.
    return {"73184", 11, 0};
}

int config_numprt() {
    // Not built yet: the configuration item NUMPRT; no I/O port is configured until then.
    return 0;
}

int config_ioa_iomap(int item) {
    // Not built yet: the configuration item IOA_IOMAP; no item has a line until then.
    (void)item;
    return -1;
}

namespace {

uint32_t flag_record_word(int offset) {
    return static_cast<uint32_t>(flag_record[offset]) | static_cast<uint32_t>(flag_record[offset + 1]) << 8 |
           static_cast<uint32_t>(flag_record[offset + 2]) << 16 |
           static_cast<uint32_t>(flag_record[offset + 3]) << 24;
}

}  // namespace

void read_emulation_log_inputs(EmulationLogInputs* out) {
    *out = EmulationLogInputs{};
    // Not built yet: NUMGRP, NUMFAZ and NUMSTG of the configuration database (0 until then),
    // stream_mode and ftcm_streams of mode selection, lamp_output_bit of the phase driver, the
    // words ENG 100, 125 and 126 of input processing and the four OTU byte groups of the UTC
    // interfaces (all 0 until then).
    for (int phase = 0; phase < 32; ++phase) {
        const int timer = TMRMAP[2] + phase;
        if (timer < TMRMAP[3] && (timer_flags[timer] & TIMER_RUNNING) != 0) {
            out->max_green_running |= 1u << phase;
        }
    }
    out->phases_at_row = flag_record_word(FR_PHASES_AT_ROW);
    out->stages_at_row = flag_record_word(FR_PHASES_AT_ROW + 4);
    std::memcpy(out->io, io_port_image, sizeof out->io);
}
