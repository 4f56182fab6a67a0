// The UTC interface: the force bits read into the UTC stage force word, UTC mode (mode 6) and its
// force-bit watchdog, the TC byte and control bytes, the control bits and their histories, and the
// reply bits written back into the flag record.
#pragma once

#include <cstdint>

void utc_tc_byte_tick();
void utc_force_tick();
void utc_control_tick();
void utc_reply_tick();
void utc_reply_init();

// Mode 6 entry for mode selection: writes mode 6's pairs and returns 6.
uint8_t utc_mode_entry(int stream);

// Status byte of one stream, or of all streams when stream is negative or out of range.
uint8_t controller_status_byte(int stream);

// Configuration layouts: a single control or reply bit is {16-bit flag-record offset, mask, spare};
// a per-stage reply item (UTCGNS, UTCSDN) is {16-bit offset, 16-bit mask of the stages that have a
// bit}, stage j's bit being bit j mod 8 of byte offset + j / 8; a force bit (UTCFOB, per stage) is
// {16-bit mask, 16-bit offset} tested against the 16-bit little-endian pair at the offset; a
// control byte (UTCBYT, four of 8 bytes) is {mask, spare, 16-bit offset, 4 spare}.
// The two switch-setting inputs: UTCSF holds two single bits; UTCSC is {16-bit offset, mask of
// input 0's confirm bit, mask of input 1's}; UTCSWF byte n is input n's function type; UTCSWD holds
// per input {16-bit value, 16-bit position}. MCOFLG bytes 0-2 are the status masks of the GN, MC
// and DFM replies.

// Flag-record bytes of the UTC interface.
constexpr int FR_UTC_FORCE_ACTIVE = 176;   // ENG 54: 255 while the force word is non-zero
constexpr int FR_UTC_CONTROL_BYTES = 163;  // ENG 52: the four UTC control bytes
constexpr int FR_UTC_SIGNALS_OFF = 359;    // 255 while UTCSO is active
constexpr int FR_UTC_TC_STATE = 572;       // 0 no TC bit, 2 configured and inactive, 3 active
constexpr int FR_UTC_LINK_STATE = 602;     // the serial UTC link state
constexpr int FR_UTC_WATCHDOG_BITS = 612;  // bits 0-1 watchdog state, bit 2 watchdog disabled

// The UTC interface's own state (zeroed at start).
struct utc_ram_T {
    uint8_t removal_markers;     // bit s: stream s's force bits dropped one 200 ms ago
    uint8_t control_samples[4];  // the previous samples of the UTCBYT bytes
    uint8_t watchdog_counter;    // ENG 73 byte 1: 0 not running, then 1-50
    uint8_t stage_counts[32];    // per stage: 10 s periods forced while watched
    uint32_t counted_stages;     // stages with a count
    uint32_t faulty_stages;      // stages held forced beyond the limit
    uint16_t mcs_history;        // UTCMCS, newest sample in bit 0
    uint16_t lfs_history;        // UTCLFS
    uint16_t rtl_history;        // UTCRTL (with the time synchronisation facility)
    uint32_t gn_stages;          // the last GN stage set
    uint32_t sd_stages;          // the last SD stage set
    uint8_t replies_started;     // the reply bits have been written once
};
extern utc_ram_T utc_ram;
