// The App-to-Primary request (a2p_T, type 20, every 200 ms) and the application's control message
// (pc_msg, type 105, every 20 ms). Both are byte images in the layouts of a2p_layout.h and
// pc_msg_layout.h. The request is rebuilt in place, so the fields a build does
// not touch keep their last value (other modules write some of them at any time).
#pragma once

#include <cstdint>

#include "ConApp/Kernel/nvram.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/pc_msg_layout.h"

// The application's request record, rebuilt in place by a2p_send.
extern uint8_t a2p_T[A2P_SIZE];

// The request build's remembered values, cleared at every start.
struct a2p_ram_T {
    uint32_t last_rlm_word;        // the RLM word last sent (all ones: none sent yet)
    uint8_t last_part_time;        // the part-time request byte last sent
    uint8_t lamp_test_start;       // LMS written: load the countdown at the next build
    uint8_t lamp_test_seconds;     // LMS
    uint8_t lamp_test_phase;       // LMH: 0-31
    uint8_t lamp_test_colour;      // LMC: 1-3
    uint16_t lamp_test_countdown;  // builds left (5 per second)
    uint8_t lamp_test_codes[32];   // LMP: per-phase colour codes 1-3
    uint8_t relay_test_latch;      // 1 due, 2 the primary reports its steps
    uint8_t conflict_test_code;    // ENG 84: the access code typed for the conflict test
    uint8_t conflict_condition_held;
    uint8_t trip_armed;           // TSE
    uint8_t panel_lamp_test;      // the manual panel's lamp test
    uint8_t relay_test_disabled;  // relay_test_time is not a time of day
};
extern a2p_ram_T a2p_ram;
// Power-up data of the request module. The LV calibration factor (Q15), sent in request bytes
// 132-133; the single lamp-switch-card flag; the module's identity record and restore version; per
// colour (red, amber, green) the phases whose correspondence faults are lamps not on and lamps
// stuck on.
extern uint16_t KEV_LV_calibrate_val;
extern uint8_t MX450ELV_single_preserved;
extern config_identity PhDrv_App_config_id;
extern uint32_t restoreVersion;
extern uint32_t cor_flt_NotOn[3];
extern uint32_t cor_flt_StkOn[3];

// The application's control message to the primary, sent every 20 ms by the status exchange.
extern uint8_t pc_msg[PC_MSG_SIZE];

// Sets request bits; the reply processing clears them once the primary acknowledged them.
// Adds one to a running count of bytes 43-45 (PC_COUNT_*), unless DBG byte 14 stops it.
void pc_msg_count(int channel);
void pc_msg_request(uint8_t bits);
// Clears the request bits that the primary acknowledged (status byte 176).
void pc_msg_request_acknowledged(uint8_t acknowledged);

// Builds a2p_T and sends it (type 20, 234 bytes) on the App message channel; the channel's result.
int a2p_send();
void primary_image_reset();
void PhDrv_App_init();
// Refreshes the pc_msg fields owned here before each 20 ms send and raises the shutdown request.
void primary_shutdown_request();
// The clock value for the primary: a2p_tpt_set keeps it as pending for the next request and marks
// the clock changed.
extern uint32_t a2p_pending_tpt;
extern uint8_t a2p_clock_changed;
void a2p_tpt_set(uint32_t seconds);
// The primary's 200 ms count as its last status record reported it (returned in byte 226).
extern uint8_t primary_200ms_count;
