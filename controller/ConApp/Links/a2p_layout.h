// The App-to-Primary request (a2p_T, EFC type 20, 234 bytes, every 200 ms): the application builds
// it in place (a2p_request, unless another writer is named) and sends it on the App message
// channel; the primary takes it (prim_link, process_application_request) into its copy prim_a2p
// (prim_supervision) and its modules read that copy. All multi-byte fields are little-endian;
// "word n" is the 32-bit word at offset 4n. Beside each field: the writer, then the readers.
#pragma once

#include <cstdint>

constexpr int A2P_SIZE = 234;
constexpr uint8_t A2P_TYPE = 20;
// Word 0: the window phase word of phase requests (phases whose window is open after a stage
// change or a stream's re-initialisation); movement implementation reads it as its window mask.
constexpr int A2P_REINIT_PHASES = 0;      // a2p_request; movement_implementation
constexpr int A2P_PHASE_MASK = 4;         // a2p_request; movement_implementation (RQ_SD_PHASES)
constexpr int A2P_WAITING_DEMANDS = 8;    // phase requests; read by lamp sequencing's demand events
constexpr int A2P_SEQUENCE_PHASES = 12;   // clearance requests (ENG 258 | ENG 257); lamp_sequencing
constexpr int A2P_MODE_MASKS = 16;        // five (phase word, stage word) pairs; a2p_request;
                                          // prim_mode_control, movement modules (RQ_* below)
constexpr int A2P_MODE_MASK_PAIRS = 5;    //
constexpr int A2P_NEW_TPT = 56;           // a2p_request; prim_executive, primary_reply (clock check)
constexpr int A2P_LAMP_TEST_WORDS = 60;   // colour codes 1, 2, 3 at 60, 64, 68; a2p_request; phase_driver
constexpr int A2P_CONFLICT_TEST = 72;     // a2p_request; phase_driver, prim_supervision
constexpr int A2P_FLAG_BITS = 76;         // a2p_request; phase_driver, prim_supervision
constexpr int A2P_RLM_PHASES = 80;        // a2p_request; lamp_sequencing
constexpr int A2P_TRIP = 84;              // a2p_request; prim_executive
constexpr int A2P_MODIGD = 88;            // a2p_request; lamp_sequencing
constexpr int A2P_IG_DELAY_BITS = 92;     // two words; a2p_request; lamp_sequencing
constexpr int A2P_SAFETY_CHECKSUM = 100;  // a2p_request; prim_supervision
constexpr int A2P_LATCHED_TERMINATIONS = 104;  // primary_reply (echo of the reply's); movement modules
constexpr int A2P_MOVIMP_WORD = 108;           // a2p_request; movement modules (RQ_EXCEPT_IGNORED)
constexpr int A2P_LMU_WORDS = 112;             // three words; lmu_rlm (load simulation); prim_lamp_monitoring
constexpr int A2P_LV_CALIBRATION = 132;        // a2p_request; php_interface, prim_executive
constexpr int A2P_DIM_REQUEST = 140;           // a2p_request; phase_driver, relay_test, prim_supervision,
                                               // lsls_interface
constexpr int A2P_PART_TIME_REQUEST = 141;     // a2p_request; lamp_sequencing
constexpr int A2P_RELAY_TEST = 142;            // a2p_request; relay_test
constexpr int A2P_MODE_BYTES = 143;            // two bytes; a2p_request; prim_supervision
constexpr int A2P_STREAM_MODE = 145;           // eight bytes; a2p_request; prim_mode_control
// Eight bytes, ENG 180: per stream the pedestrian-vehicle state of phase requests (0-4, bit 7
// speed assessment in use); lamp sequencing's kind-10 step takes its part-time time row from it.
constexpr int A2P_PED_VEHICLE_STATE = 153;  // a2p_request; lamp_sequencing, prim_supervision
constexpr int A2P_PHASE_BYTES = 161;        // 32 bytes; a2p_request; lamp_sequencing, movement_implementation
constexpr int A2P_PANEL_BYTE = 193;         // manual_panel; prim_supervision, lsls_interface
constexpr int A2P_APP_WORDS = 194;          // four words (flag record); a2p_request; movement_implementation
                                            // (bits of the intergreen-delay inhibits)
constexpr int A2P_SEQUENCE_ENABLE = 210;    // a2p_request; lamp_sequencing
constexpr int A2P_SEQUENCE_FLAG = 211;      // a2p_request; lamp_sequencing
constexpr int A2P_PANEL_BYTES = 212;        // three bytes; manual_panel; phase_driver (panel LEDs)
constexpr int A2P_PEDESTRIAN_CODE = 215;    // a2p_request; lamp_sequencing
constexpr int A2P_LAMP_TEST_ACTIVE = 216;   // a2p_request; phase_driver
constexpr int A2P_WATCHDOG_TEST = 217;    // a2p_request; prim_watchdogs, drive_supervision, prim_supervision
constexpr int A2P_SINGLE_CARD = 218;      // no writer (stays 0); lsls_interface (single-card test)
constexpr int A2P_RLM_INHIBIT = 219;      // fault_monitor; lamp_sequencing
constexpr int A2P_CONTROL_STATE = 220;    // a2p_request; prim_supervision
constexpr int A2P_HOLD_STREAMS = 221;     // a2p_request; prim_supervision
constexpr int A2P_CONTROL_STREAMS = 222;  // a2p_request; prim_supervision
constexpr int A2P_RESTARTED_STREAMS = 223;  // primary_reply (streams seen restarted); lamp_sequencing
constexpr int A2P_CLOCK_SOURCE = 224;       // a2p_request; prim_supervision (clock source codes)
constexpr int A2P_CALENDAR_SOURCE = 225;    // a2p_request; prim_supervision
constexpr int A2P_PRIM_200MS_COUNT = 226;   // a2p_request; prim_supervision (the request check)
constexpr int A2P_REMOTE_REBOOT = 227;      // stx_link (remote reboot); prim_supervision
constexpr int A2P_RESERVE_REQUEST = 228;    // a2p_request; prim_supervision, lamp_sequencing
constexpr int A2P_LMU_ACCESS = 229;         // lmu_rlm; prim_lamp_monitoring (guard_values.h: 249)
constexpr int A2P_TMA = 230;                // a2p_request; prim_executive, prim_watchdogs

// The request words the primary's move modules read by their own names (movement_assessment,
// movement_implementation, prim_fixed_time, prim_mode_control): the mode-mask pairs of
// A2P_MODE_MASKS and the words at A2P_REINIT_PHASES, A2P_PHASE_MASK, A2P_LATCHED_TERMINATIONS and
// A2P_MOVIMP_WORD.
constexpr int RQ_REINIT_PHASES = A2P_REINIT_PHASES;  // word 0
constexpr int RQ_SD_PHASES = A2P_PHASE_MASK;         // word 1
constexpr int RQ_REQUEST_PHASES = A2P_MODE_MASKS;    // words 4 and 5: the request pair
constexpr int RQ_REQUEST_STAGES = 20;
constexpr int RQ_SECOND_PHASES = 24;  // word 6: the demand pair's phases
constexpr int RQ_SECOND_STAGES = 28;
constexpr int RQ_HOLD_PHASES = 32;  // words 8 and 9
constexpr int RQ_HOLD_STAGES = 36;
constexpr int RQ_RELEASE_PHASES = 40;  // words 10 and 11: the termination pair
constexpr int RQ_RELEASE_STAGES = 44;
constexpr int RQ_PREVENT_PHASES = 48;  // words 12 and 13
constexpr int RQ_PREVENT_STAGES = 52;
constexpr int RQ_LATCHED_ACK = A2P_LATCHED_TERMINATIONS;  // word 26: latched terminations sent back
constexpr int RQ_EXCEPT_IGNORED = A2P_MOVIMP_WORD;  // word 27: modes whose exceptional moves are ignored
