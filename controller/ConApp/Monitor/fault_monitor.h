// The fault monitor and the fault flag arrays. Modules raise and clear faults by writing the
// fault's byte in FLFLGS (and FLFLGS_H) and its FLDATA bytes directly; each 200 ms the monitor
// latches the current faults into the history, stamps new ones, holds the new-fault bits, offers
// changes to the integral MOVA unit, serves the reset of the fault log (RFL) and restores and
// reconciles all of this at start-up.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/nvram.h"

constexpr int FLF_COUNT = 64;
constexpr int FLDATA_SIZE = 250;
constexpr int FLFTIM_RECORD = 5;
constexpr int DFM_PORT_COUNT = 31;
constexpr int COR_FLT_LOGGED_SIZE = 12;

// Fault numbers the monitor itself acts on.
enum flf_number : uint8_t {
    FLF_CORR = 3,
    FLF_WDOG = 8,
    FLF_NV_DATA = 15,
    FLF_RLM = 22,
    FLF_SDEN = 51,
    FLF_SDED = 52,
    FLF_LAMP = 55,
    FLF_IMU = 59,
    FLF_NOT_INDICATED = 62,
};

// RFL states (RESLOG).
enum rfl_state : uint8_t {
    RFL_IDLE = 0,
    RFL_NOW = 1,
    RFL_AT_START = 2,
};

// One row of flf_table (13 bytes): mnemonic (three-letter ones with a leading space), p-type
// flag (only a start-up reset clears it and it keeps a restored shutdown), the rolling-log record
// kind of its data (4 = none), first and last FLDATA index (first > last = no data) and the
// handset's data label.
struct flf_row_T {
    char mnemonic[5];
    uint8_t p_type;
    uint8_t record_kind;
    uint8_t data_first;
    uint8_t data_last;
    char label[4];
};
static_assert(sizeof(flf_row_T) == 13, "flf_table row");
extern const flf_row_T flf_table[FLF_COUNT];

// The mnemonic without its leading spaces.
const char* flf_mnemonic(int fault);

// Power-up data. Fault flags: byte n is the state of FLF n (0 clear, 255 general, other values a
// sub-code or bits); the history keeps every bit seen until RFL.
extern uint8_t FLFLGS[FLF_COUNT];
extern uint8_t FLFLGS_H[FLF_COUNT];
extern uint8_t FLDATA[FLDATA_SIZE];
extern uint8_t FLDATA_H[FLDATA_SIZE];
// Per fault {128, weekday, hour, minute, second} of the tick in which its history last gained bits.
extern uint8_t FLFTIM[FLF_COUNT * FLFTIM_RECORD];
// The flags and data last written to the rolling log.
extern uint8_t HRL_FLF_OLD[FLF_COUNT];
extern uint8_t HRL_FLD_OLD[FLDATA_SIZE];
extern uint8_t cor_flt_logged[COR_FLT_LOGGED_SIZE];
extern uint8_t DFMINH[8];
extern uint8_t BUSACP[8];
// Item 311: the RFL state.
extern uint8_t RESLOG;  // configuration item 311, kept as power-up data here
// Lamps off: every output is 0 and other modules stand down.
extern uint8_t LMPOVER;
extern uint8_t FALMOD;
extern uint8_t new_data_item;
extern config_identity FltMon_config_id;

// Working data. Failure requested on this power-up.
extern uint8_t REQFAL;
// ENG 176: 255 while any history flag is set.
extern uint8_t fault_present_flag;

struct fltmon_ram_T {
    // Change detection copies of FLFLGS_H, FLDATA_H and the DFM fault bits.
    uint8_t flags_copy[FLF_COUNT];
    uint8_t data_copy[FLDATA_SIZE];
    uint8_t dfm_copy[DFM_PORT_COUNT];
    uint8_t hold_time;  // ticks left of the new-fault bits
    // Fault change reports to the integral MOVA unit: the one pending and what was reported.
    uint8_t report_pending;
    uint8_t report_kind;
    uint8_t report_arg;
    uint8_t reported_fault[FLF_COUNT];
    uint8_t reported_dfm[DFM_PORT_COUNT];
    uint8_t reported_audible[2];
    uint8_t rfl_requested;             // rfl_request: start RFL=1 on the next tick
    uint8_t fault_lamp_request;        // fault_lamp_request_set: light the panel fault indicator
    uint8_t flash_flag;                // some history fault is in FLFFLA
    uint8_t combined_flag;             // some history fault is in FLFCMB (read by the handset)
    uint8_t fault_lamp_flash_request;  // 255 with the flash flag (primary request, lamp supply)
    uint8_t rlm_flash_count;           // 0-3
    uint8_t rlm_indicator;             // 0x80 while the fault indicator bit is on
    uint32_t rlm_fault_masks[2];       // from the RLM history data, for the shutdown request
    // RLM bookkeeping: the primary's restored (enabled) phases, part-time request phases and
    // inhibited phases last seen, and the streams with RLM disabled (sent in a2p_T byte 219).
    uint32_t rlm_restored_last;
    uint32_t rlm_part_time_last;
    uint32_t rlm_inhibit_last;
    uint8_t rlm_disabled_streams;
};
extern fltmon_ram_T fltmon_ram;

void fltmon_init();
void watchdog_restart_check();
void failure_mode_init();
// The executive's last start-up step of the fault monitor: settles failure mode and the
// fault-present state (failure_mode_init).
void fault_present();

void fltmon_tick();
void rfl_tick();

uint8_t in_failure_mode();
// True while LMPOVER is set. Offered; nothing in this system calls it.
uint8_t lamps_off_requested();
void rfl_request();
void rlm_fault_phase_masks();

void set_REQFAL();
void set_LMPOVER();
void failure_mode_clear();
uint8_t rfl2_pending();
uint8_t fault_lamp_request_set(uint8_t value);
