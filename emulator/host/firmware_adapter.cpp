#include "host/firmware_adapter.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConPrim/System/prim_clock.h"

void firmware_clock_set_from_pc(const uint8_t record[TIME_RECORD_SIZE]) {
    clock_set_from_pc(record);
}

FirmwareIdentityInfo firmware_identity_info() {
    FirmwareIdentityInfo info{};
    uint8_t issue = 0;
    uint8_t draft = 0;
    if (firmware_identity_ops.get_identity(info.identity) != 0) {
        std::memset(info.identity, 0, sizeof info.identity);
    }
    info.identity[5] = '\0';
    if (firmware_identity_ops.get_issue(&issue) == 0) {
        info.issue = issue;
    }
    if (firmware_identity_ops.get_draft(&draft) == 0) {
        info.draft = draft;
    }
    return info;
}

int config_numprt() {
    return NUMPRT;
}

int config_ioa_iomap(int item) {
    constexpr int kItems = static_cast<int>(sizeof IOA_IOMAP / sizeof IOA_IOMAP[0]);
    if (item < 0 || item >= kItems) {
        return -1;
    }
    return IOA_IOMAP[item];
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
    out->numgrp = NUMGRP;
    out->numfaz = NUMFAZ;
    out->numstg = NUMSTG;
    // Not built yet: stream_mode and ftcm_streams of mode selection, lamp_output_bit of the phase
    // driver, the words ENG 100, 125 and 126 of input processing and the four OTU byte groups of
    // the UTC interfaces (all 0 until then).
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

void read_io_model_config(IoModelConfig* out) {
    *out = IoModelConfig{};
    out->opprt = OPPRT;
    std::memcpy(out->iomap, IOMAP, sizeof out->iomap);
    out->factab_assessors = FACTAB[25];
    out->assessor_count = CNOASS;
    for (int w = 0; w < 256; ++w) {
        out->demand_inputs[w] = static_cast<uint16_t>(VRDINP[2 * w] | VRDINP[2 * w + 1] << 8);
        out->extension_inputs[w] = static_cast<uint16_t>(ELOINP[2 * w] | ELOINP[2 * w + 1] << 8);
    }
    std::memcpy(out->assessor_inputs, Assessor_Inputs_Map, sizeof out->assessor_inputs);
}

uint8_t* firmware_io_port_image() {
    return io_port_image;
}

void read_right_of_way_low_bytes(uint8_t* phases, uint8_t* stages) {
    *phases = flag_record[FR_PHASES_AT_ROW];
    *stages = flag_record[FR_PHASES_AT_ROW + 4];
}

// Not built yet: FTCM (no stream runs fixed time under it).
uint8_t firmware_ftcm_streams() {
    return 0;
}

void firmware_reserve_state_request() {
    reserve_state_request();
}

void firmware_reserve_state_force() {
    reserve_state_force();
}

bool firmware_reserve_state_is_requested() {
    return reserve_state_is_requested() != 0;
}

bool firmware_reserve_state_is_forced() {
    return reserve_state_is_forced() != 0;
}

// Not built yet: the firmware keeps its power-up diagnostics record to itself.
void firmware_mark_user_restart() {}

namespace {
constexpr uint16_t kSolarCellBit = 0x400;
// Not built yet: the drive simulations that report the lamp-hardware input word; the bit is kept
// here for them.
uint16_t lamp_hardware_input_word = 0;
}  // namespace

void firmware_set_solar_cell_input(bool on) {
    lamp_hardware_input_word = static_cast<uint16_t>(on ? lamp_hardware_input_word | kSolarCellBit
                                                        : lamp_hardware_input_word & ~kSolarCellBit);
}

bool firmware_solar_cell_input() {
    return (lamp_hardware_input_word & kSolarCellBit) != 0;
}
