// Firmware values and entries that the host reaches by a name of its own rather than through the
// firmware's headers: each function says what it stands for; values the firmware does not offer
// yet read as 0 until it does, and then only the function's body changes while its callers stay as
// they are.
//
// This file is a set of names, not a wall: a panel, the view or the I/O model may read a firmware
// value directly through the firmware's own headers (a configuration item, a flag record byte, a
// lamp output, a timer) as well as through the functions here. What binds every such read, direct
// or through this file, is where it happens:
// - On the GUI thread, firmware values are read and written only under the firmware-data lock:
//   in the display refresh (a panel's UpdateDisplay or the like, called by the view's
//   DoProcessing, which holds the lock), or in a command, a set-up or a placement that takes the
//   lock itself (FirmwareDataLock, host/firmware_execution.h).
// - What a window shows or paints later comes from its own copies, taken under that lock; no paint
//   or event outside those places reads the firmware.
// - The firmware's constant tables (the ENG word table, the firmware identity) are never written,
//   and may be read anywhere.
#pragma once

#include <cstdint>

constexpr int TIME_RECORD_SIZE = 7;

// Hands the PC's 7-byte time record (day of week, hour, minute, second, day, month, two-digit
// year) to the primary's clock.
void firmware_clock_set_from_pc(const uint8_t record[TIME_RECORD_SIZE]);

// The firmware identity shown by the About box.
struct FirmwareIdentityInfo {
    char identity[6];  // five characters and a terminator
    int issue;
    int draft;
};
FirmwareIdentityInfo firmware_identity_info();

// Configuration items of the loaded configuration. NUMPRT: number of I/O ports; IOA_IOMAP: the
// physical line of each I/O item (248 or more: none), -1 for an item outside the table.
int config_numprt();
int config_ioa_iomap(int item);

// The controller word of ENG number n as a 32-bit little-endian value (fewer bytes when its
// object is shorter; 0 for a spare number or one above 340).
uint32_t firmware_eng_word(uint32_t n);
// The same from the byte offset on: bytes past the word's object read 0.
uint32_t firmware_eng_word_at(uint32_t n, uint32_t offset);

// The firmware values of one emulation log row (read under the firmware-data lock).
struct EmulationLogInputs {
    int numgrp = 0;  // NUMGRP: streams
    int numfaz = 0;  // NUMFAZ: phases
    int numstg = 0;  // NUMSTG: stages
    uint8_t stream_mode[8] = {};
    uint8_t ftcm_streams = 0;           // ENG 239
    uint32_t lamp_colours[3] = {};      // lamp_output_bit of (phase, red/amber/green): bit phase
    uint32_t max_green_running = 0;     // phases whose maximum-green timer runs
    uint32_t demands = 0;               // ENG 100, phases
    uint32_t terminating_extended = 0;  // ENG 125
    uint32_t terminating_other = 0;     // ENG 126
    uint32_t phases_at_row = 0;         // ENG 33, flag record offset 68
    uint32_t stages_at_row = 0;         // flag record offset 72
    uint8_t io[31] = {};                // io_port_image
    uint8_t serial_control[4] = {};     // flag record 603-606
    uint8_t serial_reply[4] = {};       // flag record 608-611
    uint8_t integral_control[4] = {};   // flag record 230-233
    uint8_t integral_reply[4] = {};     // flag record 215-218
};
void read_emulation_log_inputs(EmulationLogInputs* out);

// The UTC bits of the OTU panels (under the firmware-data lock): FACTAB byte 15 bit 0, the integral
// OTU facility, chooses the integral OTU bytes (control 230-233, reply 215-218) over the serial
// UTC bytes (control 603-606, reply 608-611). Each group is four bytes, bit i = bit i mod 8 of
// byte i / 8.
bool firmware_integral_otu();
uint8_t* firmware_otu_control_bytes(bool integral);
const uint8_t* firmware_otu_reply_bytes(bool integral);

// The configuration items the host's I/O line model reads.
struct IoModelConfig {
    uint32_t opprt = 0;                   // OPPRT: bit p set = port p is an output port
    uint8_t iomap[31] = {};               // IOMAP: the port mapping bytes
    uint8_t factab_assessors = 0;         // FACTAB byte 25
    uint8_t assessor_count = 0;           // CNOASS
    uint16_t demand_inputs[256] = {};     // VRDINP as 16-bit words
    uint16_t extension_inputs[256] = {};  // ELOINP as 16-bit words
    uint8_t assessor_inputs[64] = {};     // Assessor_Inputs_Map: 32 pairs (first item, partner item)
};
void read_io_model_config(IoModelConfig* out);

// The firmware's I/O port image: 31 bytes, line = port * 8 + bit (read and written under the
// firmware-data lock).
uint8_t* firmware_io_port_image();

// The low bytes of the two right-of-way words of the flag record (phases and stages at right of
// way).
void read_right_of_way_low_bytes(uint8_t* phases, uint8_t* stages);

// The streams that run fixed time under FTCM (ENG 239, bit s for stream s).
uint8_t firmware_ftcm_streams();

// The Reserve State requests of the status window and the state they read back.
void firmware_reserve_state_request();
void firmware_reserve_state_force();
bool firmware_reserve_state_is_requested();
bool firmware_reserve_state_is_forced();

// Marks a restart asked for by the user in the power-up diagnostics record (its byte 4).
void firmware_mark_user_restart();

// The solar-cell input (bit 0x400) of the lamp-hardware input word that the drive simulations
// report.
void firmware_set_solar_cell_input(bool on);
