/*
 * Carries values between the host and the firmware's global tables and flag record, so that
 * callers deal in plain structs, words and byte pointers. The read functions copy into storage the
 * caller owns, while the OTU byte and I/O image functions return pointers into live firmware
 * memory. Engineering words are put together from bytes in one place, which the log's inputs and
 * the FTCM streams share. No function here takes a lock itself, so a caller that needs values of
 * one moment must keep the firmware from running meanwhile.
 */
#include "host/firmware_adapter.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/System/prim_clock.h"

void firmware_clock_set_from_pc(const uint8_t record[TIME_RECORD_SIZE]) {
    clock_set_from_pc(record);
}

FirmwareIdentityInfo firmware_identity_info() {
    FirmwareIdentityInfo info{};
    uint8_t issue = 0;
    uint8_t draft = 0;
    // The three queries fail independently: a failed identity becomes an empty string, a failed
    // issue or draft keeps its initial value.
    if (firmware_identity_ops.get_identity(info.identity) != 0) {
        std::memset(info.identity, 0, sizeof info.identity);
    }
    // Ends the text after at most five characters, whatever the query wrote at this index.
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
    // The bound follows the array's own length; -1 tells the caller that the item is outside the
    // table.
    if (item < 0 || item >= kItems) {
        return -1;
    }
    return IOA_IOMAP[item];
}

uint32_t firmware_eng_word(uint32_t n) {
    return firmware_eng_word_at(n, 0);
}

uint32_t firmware_eng_word_at(uint32_t n, uint32_t offset) {
    const eng_word w = eng_word_get(n);
    uint32_t value = 0;
    // Lowest byte first, stopping at the word's end: with size 6 and offset 4, bytes 4 and 5 fill
    // bits 0-15 and the rest stays 0. Testing offset < size first keeps the subtraction from
    // wrapping; an offset past the end gives 0.
    for (uint32_t i = 0; i < 4 && offset < w.size && i < w.size - offset; ++i) {
        value |= static_cast<uint32_t>(w.address[offset + i]) << (8 * i);
    }
    return value;
}

namespace {

constexpr uint32_t kEngDemands = 100;
constexpr uint32_t kEngTerminatingExtended = 125;
constexpr uint32_t kEngTerminatingGapped = 126;
constexpr uint32_t kEngFtcmStreams = 239;
constexpr int kTimerTypeMaxGreen = 2;

}  // namespace

void read_emulation_log_inputs(EmulationLogInputs* out) {
    *out = EmulationLogInputs{};
    out->numgrp = NUMGRP;
    out->numfaz = NUMFAZ;
    out->numstg = NUMSTG;
    // The length copied is the destination's, so the firmware array must be at least as long as
    // the field; the other copies here rely on the same.
    std::memcpy(out->stream_mode, stream_mode, sizeof out->stream_mode);
    out->ftcm_streams = firmware_ftcm_streams();
    // The words that lamp_output_bit reads a bit of, whole.
    const phdrv_colours_T& shown = phdrv_showing_b != 0 ? phdrv_record_b : phdrv_record_a;
    // All three colours come from the one record chosen above, so a row never mixes the driver's
    // two records.
    out->lamp_colours[0] = shown.red;
    out->lamp_colours[1] = shown.amber;
    out->lamp_colours[2] = shown.green;
    // Bit k: timer k of the maximum-green type (phase k's) runs.
    out->max_green_running = timer_flag_mask(kTimerTypeMaxGreen, ~0u, TIMER_RUNNING);
    out->demands = firmware_eng_word(kEngDemands);
    out->terminating_extended = firmware_eng_word(kEngTerminatingExtended);
    out->terminating_other = firmware_eng_word(kEngTerminatingGapped);
    out->phases_at_row = fr_word(FR_PHASES_AT_ROW);
    out->stages_at_row = fr_word(FR_STAGES_AT_ROW);
    std::memcpy(out->io, io_port_image, sizeof out->io);
    // The four OTU byte groups of the flag record, as the OTU panels read and write them.
    std::memcpy(out->serial_control, firmware_otu_control_bytes(false), sizeof out->serial_control);
    std::memcpy(out->serial_reply, firmware_otu_reply_bytes(false), sizeof out->serial_reply);
    std::memcpy(out->integral_control, firmware_otu_control_bytes(true), sizeof out->integral_control);
    std::memcpy(out->integral_reply, firmware_otu_reply_bytes(true), sizeof out->integral_reply);
}

bool firmware_integral_otu() {
    return (FACTAB[15] & 0x01) != 0;
}

// The pointer leads into the flag record itself: a write through it changes the firmware's state
// at once.
uint8_t* firmware_otu_control_bytes(bool integral) {
    return flag_record + (integral ? FR_OTU_CONTROL_LOW : FR_OTU_CONTROL_HIGH);
}

const uint8_t* firmware_otu_reply_bytes(bool integral) {
    return flag_record + (integral ? FR_OTU_REPLY_LOW : FR_OTU_REPLY_HIGH);
}

void read_io_model_config(IoModelConfig* out) {
    *out = IoModelConfig{};
    out->opprt = OPPRT;
    std::memcpy(out->iomap, IOMAP, sizeof out->iomap);
    out->factab_assessors = FACTAB[25];
    out->assessor_count = CNOASS;
    for (int w = 0; w < 256; ++w) {
        // Each entry is two table bytes, low byte first: entry 3 takes bytes 6 and 7, and 0x34,
        // 0x12 give 0x1234. The 256 entries need 512 bytes in each table.
        out->demand_inputs[w] = static_cast<uint16_t>(VRDINP[2 * w] | VRDINP[2 * w + 1] << 8);
        out->extension_inputs[w] = static_cast<uint16_t>(ELOINP[2 * w] | ELOINP[2 * w + 1] << 8);
    }
    std::memcpy(out->assessor_inputs, Assessor_Inputs_Map, sizeof out->assessor_inputs);
}

uint8_t* firmware_io_port_image() {
    return io_port_image;
}

// One byte of each group, so eight phases and eight stages at most; the log's inputs take the same
// groups as whole words.
void read_right_of_way_low_bytes(uint8_t* phases, uint8_t* stages) {
    *phases = flag_record[FR_PHASES_AT_ROW];
    *stages = flag_record[FR_STAGES_AT_ROW];
}

// ENG 239: the streams running fixed time under FTCM.
uint8_t firmware_ftcm_streams() {
    // The cast keeps the low eight bits, one for each of streams 0-7.
    return static_cast<uint8_t>(firmware_eng_word(kEngFtcmStreams));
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

void firmware_mark_user_restart() {
    powerup_diagnostics_mark_user_restart();
}

void firmware_set_solar_cell_input(bool on) {
    PHP_Sim_set_solar_cell(on ? 1 : 0);
}
