// Detector fault monitoring: every monitored input line that stays active longer than its group's
// active limit (minutes) or inactive longer than its inactive limit (hours) is marked faulty in
// DFMLOG, logged in the rolling log and raises FLF 12; traffic control then reads it forced active
// or inactive as configured (DFA1ALL, DFA0ALL). A faulty line becomes clearable once it changes
// state; accept (ADF) silences the group indication, reset (RDF, RFL, the manual panel's switch)
// clears the clearable faults. The kerbside detector test pulses a test output and checks that
// the kerbside detectors respond while it is on.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/nvram.h"
#include "ConApp/Monitor/iocard.h"

constexpr int DFM_GROUPS = 8;
constexpr int DFM_TIME_SETS = 4;
constexpr int FR_DFM_TIME_SET = 321;  // ENG 196: bits 0-2 choose time set 1-3, else 0
constexpr int KBSINP_COUNT = 128;

// Power-up data. DFMDSF holds two bit arrays: status A (first half) and status B (second half);
// a healthy line has A 1, B 0; a line that becomes faulty takes its state at that moment in both
// (1, 1 stuck active; 0, 0 stuck inactive). DFMLOG (the fault bits) is configuration item 462.
extern uint8_t DFMDSF[2 * IO_PORT_COUNT];     // ENG 286
extern uint8_t DFMACP[IO_PORT_COUNT];         // ENG 122: faults accepted by the operator
extern uint8_t DFMCFL[IO_PORT_COUNT];         // faulty lines that changed state since (clearable)
extern uint8_t KSTERR[IO_LINE_COUNT];         // kerbside test error count per line
extern uint8_t DFM_FLT_STATE[IO_LINE_COUNT];  // logged: bit 0 fault, 1 change, 4 kerbside fault, 5 pass
extern uint8_t RMS_DSF_initialised;
extern uint8_t RMS_DSF_copy0[IO_PORT_COUNT];  // status A as last reported to the remote monitor
extern uint8_t RMS_DSF_copy1[IO_PORT_COUNT];  // status B as last reported
extern config_identity IOMDFM_config_id;

// ENG 119, the controller status word, one word for its writers: bit 0 of its first byte is set
// while a detector fault of some group is not accepted (here), bit 4 while a pedestrian link has
// failed (pedestrian streams); byte 1 holds the CLF entry or exit steps left (cableless linking). ENG 280:
// bit g = DFM group g has an unaccepted fault.
extern uint8_t controller_status_word[4];
extern uint8_t dfm_unaccepted_groups;

// Working state, cleared at every start.
struct dfm_ram_T {
    uint8_t minutes[IO_LINE_COUNT];  // minutes without activity
    uint8_t minute_sub[IO_LINE_COUNT];
    uint8_t hours[IO_LINE_COUNT];     // hours without activity
    uint8_t snapshot[IO_PORT_COUNT];  // bit = line was active at its last activity
    uint8_t remote_clear_mask[IO_PORT_COUNT];
    uint8_t remote_clear_request;
    uint8_t reset_pending;  // a reset asked for by RFL or the remote monitor
    uint8_t activity_processed;
    uint8_t kst_step;
    uint16_t kst_interval;
    uint8_t kst_running;  // 0 idle, 1 periodic test, 2 test asked for by RFL
    uint8_t kst_accumulator[IO_PORT_COUNT];
};
extern dfm_ram_T dfm_ram;

// Start-up, after the I/O card initialiser: registers and checks the power-up data, then sets
// the forcing and FLF 12 from the restored faults.
void dfm_init();
// The 200 ms entry (background routine).
void dfm_tick();

// The kerbside detector test step, run from the detector input processing each 200 ms.
void kst_tick();
// A test output line with a physical line is configured (KSTCFG byte 0).
bool kst_configured();

// Clears the clearable faults (changed since, no kerbside error) of the lines in mask (31 bytes),
// of every line when mask is nullptr.
void dfm_faults_clear(const uint8_t* mask);
// RFL=1: the faults are reset on the next tick (after a kerbside test run at once, when the test
// is configured), and the remote-monitoring copies restart.
void dfm_rfl_reset();

// Remote-monitoring detector status reports ({255, -, 0, code, 8, line} records).
void rms_dsf_reset();
// Fills record (6 bytes) with the next status change when its first byte is 0; true when filled.
bool rms_dsf_next_report(uint8_t record[6]);
void rms_dsf_report_taken(const uint8_t record[6]);
void rms_dsf_ack_request(uint8_t flags, uint8_t line);
