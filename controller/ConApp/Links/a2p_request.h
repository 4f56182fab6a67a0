// The App-to-Primary request (a2p_T, type 20, every 200 ms) and the application's control message
// (pc_msg, type 105, every 20 ms). Both are byte images in the layouts both processors read; all
// multi-byte fields are little-endian. The request is rebuilt in place, so the fields a build does
// not touch keep their last value (other modules write some of them at any time).
#pragma once

#include <cstdint>

#include "ConApp/Kernel/nvram.h"

constexpr int A2P_SIZE = 234;
constexpr uint8_t A2P_TYPE = 20;
// Word 0: the window phase word of phase requests (phases whose window is open after a stage
// change or a stream's re-initialisation); movement implementation reads it as its window mask.
constexpr int A2P_REINIT_PHASES = 0;
constexpr int A2P_PHASE_MASK = 4;
constexpr int A2P_WAITING_DEMANDS = 8;   // phase requests; read by lamp sequencing's demand events
constexpr int A2P_SEQUENCE_PHASES = 12;  // clearance requests (ENG 258 | ENG 257); lamp sequencing
constexpr int A2P_MODE_MASKS = 16;       // five (phase word, stage word) pairs
constexpr int A2P_MODE_MASK_PAIRS = 5;
constexpr int A2P_NEW_TPT = 56;
constexpr int A2P_LAMP_TEST_WORDS = 60;  // colour codes 1, 2, 3 at 60, 64, 68
constexpr int A2P_CONFLICT_TEST = 72;
constexpr int A2P_FLAG_BITS = 76;
constexpr int A2P_RLM_PHASES = 80;
constexpr int A2P_TRIP = 84;
constexpr int A2P_MODIGD = 88;
constexpr int A2P_IG_DELAY_BITS = 92;  // two words
constexpr int A2P_SAFETY_CHECKSUM = 100;
constexpr int A2P_LATCHED_TERMINATIONS = 104;
constexpr int A2P_MOVIMP_WORD = 108;
constexpr int A2P_LMU_WORDS = 112;  // three words
constexpr int A2P_LV_CALIBRATION = 132;
constexpr int A2P_DIM_REQUEST = 140;
constexpr int A2P_PART_TIME_REQUEST = 141;
constexpr int A2P_RELAY_TEST = 142;
constexpr int A2P_MODE_BYTES = 143;   // two bytes
constexpr int A2P_STREAM_MODE = 145;  // eight bytes
// Eight bytes, ENG 180: per stream the pedestrian-vehicle state of phase requests (0-4, bit 7
// speed assessment in use); lamp sequencing's kind-10 step takes its part-time time row from it.
constexpr int A2P_PED_VEHICLE_STATE = 153;
constexpr int A2P_PHASE_BYTES = 161;  // 32 bytes
constexpr int A2P_PANEL_BYTE = 193;
constexpr int A2P_APP_WORDS = 194;  // four words
constexpr int A2P_SEQUENCE_ENABLE = 210;
constexpr int A2P_SEQUENCE_FLAG = 211;
constexpr int A2P_PANEL_BYTES = 212;  // three bytes
constexpr int A2P_PEDESTRIAN_CODE = 215;
constexpr int A2P_LAMP_TEST_ACTIVE = 216;
constexpr int A2P_WATCHDOG_TEST = 217;
constexpr int A2P_IOCARD_BYTE = 218;
constexpr int A2P_RLM_INHIBIT = 219;
constexpr int A2P_CONTROL_STATE = 220;
constexpr int A2P_HOLD_STREAMS = 221;
constexpr int A2P_CONTROL_STREAMS = 222;
constexpr int A2P_RESTARTED_STREAMS = 223;
constexpr int A2P_CLOCK_SOURCE = 224;
constexpr int A2P_CALENDAR_SOURCE = 225;
constexpr int A2P_PRIM_200MS_COUNT = 226;
constexpr int A2P_REMOTE_REBOOT = 227;
constexpr int A2P_RESERVE_REQUEST = 228;
constexpr int A2P_LMU_ACCESS = 229;
constexpr int A2P_TMA = 230;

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

// The application's 52-byte status message to the primary, sent every 20 ms by the status exchange.
constexpr int PC_MSG_SIZE = 52;
constexpr int PC_RLM_LOW_PHASES = 0;
constexpr int PC_RLM_HIGH_PHASES = 4;
constexpr int PC_SHUTDOWN_REQUEST = 38;
constexpr int PC_SEQUENCE_BYTE = 39;
constexpr int PC_OUTPUT_HOLD = 40;
constexpr int PC_AUDIBLE = 41;
constexpr int PC_SELF_TEST_STATE = 42;
constexpr int PC_COUNTS = 43;  // three bytes
// The three running counts that the primary's red-lamp-monitoring watch looks at: each moves
// where its work is done (every reading batch taken, every lamp-monitor case path run, every
// build of the RLM masks of bytes 0-7).
constexpr int PC_COUNT_READINGS = 0;
constexpr int PC_COUNT_CASE_PATHS = 1;
constexpr int PC_COUNT_RLM_MASKS = 2;
constexpr int PC_REQUEST_BITS = 46;
constexpr int PC_SELF_TEST_COUNTER = 47;
extern uint8_t pc_msg[PC_MSG_SIZE];

// Request bits of pc_msg byte 46, acted on by the primary on their rising edge and acknowledged
// in its status byte 176; a bit is cleared once acknowledged, so the next request is an edge.
constexpr uint8_t REQ_CLEAR_FAILURE_COUNTERS = 0x01;
constexpr uint8_t REQ_CLEAR_SHUTDOWN = 0x02;
constexpr uint8_t REQ_RESET_RESERVE_LATCH = 0x04;
constexpr uint8_t REQ_RESET_PRIM_LAMP_MONITORING = 0x08;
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
