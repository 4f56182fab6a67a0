// The primary's reply to each request (p2a_block, EFC type 21, 1014 bytes): the primary's modules
// keep their state in it all the time (the phase state record); the primary's link (prim_link)
// sends a copy of the whole block after each request, and the application's reply processing
// (primary_reply) takes it into its image primary_reply_ram.block and the application's modules
// read that image. Multi-byte fields are little-endian; "word n" is the 32-bit word at offset 4n.
// Beside each field or group: the primary's writer, then the readers (the primary's own modules
// read the block in place, the application's read primary_reply's image).
#pragma once

#include <cstdint>

#include "ConApp/Links/efc_layout.h"

// The block is laid out as a complete EFC record: bytes 0-6 and 1012-1013 are room for the header
// and the checksum, so 1005 bytes travel as payload.
constexpr int P2A_BLOCK_SIZE = 1014;
constexpr int P2A_PAYLOAD_SIZE = P2A_BLOCK_SIZE - EFC_FRAME_EXTRA;
constexpr uint8_t P2A_TYPE = 21;

// The movement words, 8-200: written by movement_assessment, movement_implementation and
// lamp_sequencing (its W_* words); read in place by the primary's move modules, and by
// primary_reply, which keeps each as a movement word (ENG words) and merges the phase and stage
// words by stream.
constexpr int P2A_WORDS_FIRST = 8;
constexpr int P2A_WORDS_END = 204;
constexpr int P2A_PHASES_AT_ROW = 16;      // movement_implementation; primary_reply
constexpr int P2A_STAGES_AT_ROW = 20;      // movement_assessment; primary_reply, prim_fixed_time
constexpr int P2A_GAINING_PHASES = 28;     // movement_implementation; control_handover, prim_supervision
constexpr int P2A_CLASS1_PHASES = 32;      // movement_implementation; control_handover, prim_supervision
constexpr int P2A_AUXILIARY_PHASES = 40;   // lamp_sequencing; primary_reply
constexpr int P2A_CLEARANCE_PHASES = 44;   // lamp_sequencing; primary_reply
constexpr int P2A_KIND10_PHASES = 56;      // lamp_sequencing (second word of the pair 52/56); phase_requests
constexpr int P2A_TPT = 72;                // prim_link (TPT); primary_reply (the application's clock)
constexpr int P2A_LMUINH = 148;            // lamp_sequencing; movement modules, primary_reply
constexpr int P2A_INHIBITED_STAGES = 156;  // lamp_sequencing; movement_assessment, primary_reply
constexpr int P2A_LATCHED_TERMINATIONS = 184;  // movement_implementation; primary_reply (echoed in a2p_T)
// More words the move modules use by their own names.
constexpr int PS_SD_REQUESTS = 8;
constexpr int PS_SD_EXTENDED = 12;
constexpr int PS_STOPPED = 24;
constexpr int PS_TERMINATE_NOW = 36;
constexpr int PS_STARTED_STREAM_PHASES = 64;
constexpr int PS_STAGES_PASSED = 68;
constexpr int PS_DEMAND_PHASES = 80;
constexpr int PS_DEMAND_STAGES = 84;
constexpr int PS_HOLD_PHASES = 88;
constexpr int PS_HOLD_STAGES = 92;
constexpr int PS_PREVENTED_PHASES = 96;
constexpr int PS_PREVENTED_STAGES = 100;
constexpr int PS_MARKED_STAGES = 104;
constexpr int PS_TO_START = 108;
constexpr int PS_START_RELEASED = 112;
constexpr int PS_TO_TERMINATE = 116;
constexpr int PS_TERMINATE_RELEASED = 120;
constexpr int PS_ELIGIBLE = 124;
constexpr int PS_TO_START_2 = 128;
constexpr int PS_PERMITTED = 132;
constexpr int PS_TO_TERMINATE_2 = 140;
constexpr int PS_WINDOW = 164;
constexpr int PS_GRANTED = 168;
// The words lamp sequencing writes and reads by its own names (lamp_sequencing; primary_reply).
constexpr int PS_CLEARANCE_2 = 48;
constexpr int PS_KIND13 = 52;
constexpr int PS_RED_LAMP_HELD = 60;
constexpr int PS_READY = 136;
constexpr int PS_RED_LAMP_REQUEST = 144;
constexpr int PS_NEWLY_INHIBITED = 152;
constexpr int PS_DELAYED_ARROWS = 160;
constexpr int PS_IGD_ACTIVE = 172;  // two words
constexpr int PS_IGD_HELD = 180;
constexpr int PS_DARK_PHASES = 200;  // phases kept dark (the application keeps it as ENG 339 + 12)
// The phases with a last-lamp failure in red, amber and green, three words: prim_lamp_monitoring;
// lamp_sequencing (the red-lamp fail-flash set, under the fail-flash option), primary_reply and
// lmu_last_lamp (ENG 339).
constexpr int P2A_LAST_LAMP_PHASES = 188;

// The primary's minor correspondence masks: the red, amber and green phases whose monitored-only
// (or fail-flash) lamps failed, three words; drive_supervision; primary_reply (the minor
// correspondence fault), a2p_request (PhDrv_App_init).
constexpr int P2A_MINOR_CORRESPONDENCE = 204;

// Per-stream and per-phase bytes of the sequencing (lamp_sequencing unless named); read by the
// primary's move modules and by primary_reply.
constexpr int P2A_RESTARTED_STREAMS = 231;  // lamp_sequencing; primary_reply (restart seen)
// The mains frequency code: prim_link, drive_supervision; relay_test, primary_reply (kept as ENG
// 302 byte 2, the confirmation factor of lmu_learning).
constexpr int P2A_MAINS_CODE = 232;
constexpr uint8_t P2A_MAINS_50HZ = 5;  // the mains frequency codes of byte 232
constexpr uint8_t P2A_MAINS_60HZ = 6;
constexpr int P2A_STARTUP_STATE = 233;     // 8 streams; drive_supervision, phase_driver; prim_mode_control,
                                           // lamp_sequencing, primary_reply
constexpr int P2A_STARTUP_COMPLETE = 241;  // lamp_sequencing; prim_mode_control, primary_reply
constexpr int P2A_PHASE_EVENT = 242;       // 32 phases each: event byte, output code, class; lamp_sequencing,
                                           // movement_implementation; primary_reply (ENG 1, 108)
constexpr int P2A_PHASE_OUTPUT_CODE = 274;  // lamp_sequencing; phase_driver, primary_reply, status_displays
// Lamp bits of a phase's output code: steady red, amber, green and their flashing forms.
constexpr uint8_t P2A_CODE_RED = 0x40;
constexpr uint8_t P2A_CODE_AMBER = 0x20;
constexpr uint8_t P2A_CODE_GREEN = 0x10;
constexpr uint8_t P2A_CODE_RED_FLASH = 0x04;
constexpr uint8_t P2A_CODE_AMBER_FLASH = 0x02;
constexpr uint8_t P2A_CODE_GREEN_FLASH = 0x01;
constexpr int P2A_PHASE_CLASS = 306;  // movement_implementation; lamp_sequencing, primary_reply
// Stage bytes, 8 streams each from here on: written by movement_assessment,
// movement_implementation, lamp_sequencing, prim_fixed_time and prim_mode_control; read by them,
// by prim_supervision, control_handover and primary_reply.
constexpr int P2A_CURRENT_STAGE = 338;
constexpr int P2A_PREV_CURRENT_STAGE = 346;
constexpr int P2A_FROM_STAGE = 354;
constexpr int P2A_TO_STAGE = 362;
constexpr int P2A_PREV_TO_STAGE = 370;
constexpr int P2A_CANDIDATE_STAGE = 378;  // movement_assessment; primary_reply (ENG 18)
constexpr int P2A_PASSING_STREAMS = 386;  // lamp_sequencing, movement_assessment; primary_reply (ENG 249)
constexpr int P2A_MAX_HOLD = 387;         // lamp_sequencing, movement_implementation; primary_reply
constexpr int P2A_MAX_HOLD_ARMING = 395;  // as P2A_MAX_HOLD
constexpr int P2A_SPECIAL_HOLD = 403;     // as P2A_MAX_HOLD
constexpr int P2A_SPECIAL_MOVE = 411;     // as P2A_MAX_HOLD
constexpr int P2A_RELAY_TEST_STEP = 419;  // relay_test; primary_reply

// Faults found by the primary, taken by primary_reply into the fault flags.
constexpr int P2A_FLF1 = 420;             // php_interface, prim_supervision
constexpr int P2A_FLF2 = 421;             // sub-code then three data bytes; prim_watchdogs, prim_supervision,
                                          // drive_supervision, php_interface, lamp_sequencing
constexpr int P2A_FLF4 = 425;             // relay_test
constexpr int P2A_FLF5 = 426;             // 426-441, the conflict data; phase_driver, php_interface
constexpr int P2A_NZXO = 442;             // drive_supervision
constexpr int P2A_WATCHDOG_FAULTS = 443;  // drive_supervision, prim_supervision; also prim_watchdogs
constexpr int P2A_LSPF = 444;             // lsls_interface; primary_reply
constexpr int P2A_CHECKSUM_FAULTS = 445;  // prim_watchdogs
constexpr int P2A_FLF15 = 446;            // prim_supervision
constexpr int P2A_FLF17 = 447;            // the low-supply-off fault; drive_supervision
constexpr int P2A_FAULT_DATA_14 = 448;    // its low-supply flags; drive_supervision
constexpr int P2A_FLF21 = 449;            // 449-451; lamp_sequencing
constexpr int P2A_LAMP_MONITOR_FAULT = 452;  // prim_lamp_monitoring; not read by the application
constexpr int P2A_FLF33 = 453;               // then 24 data bytes; lsls_interface; primary_reply
constexpr int P2A_FLF42 = 478;               // lsls_interface; primary_reply
constexpr int P2A_FLF43 = 479;               // lsls_interface; primary_reply
constexpr int P2A_FLF44 = 480;               // php_interface; primary_reply
constexpr int P2A_FLF48 = 481;               // 481-482; no writer (stays 0); primary_reply
constexpr int P2A_LAMP_MONITOR_STOP = 483;   // lamp_sequencing; lamp_sequencing
constexpr int P2A_LAMP_TEST_STATE = 484;     // phase_driver, relay_test; primary_reply
constexpr int P2A_SECONDARY_TEST = 485;      // phase_driver; drive_supervision, prim_executive, primary_reply
constexpr int P2A_TIMER_SNAPSHOT = 486;      // 486-853; movement_implementation; primary_reply (ENG timers)
constexpr int P2A_STREAM_MODE = 854;         // lamp_sequencing, prim_fixed_time; the move modules,
                                             // control_handover
constexpr int P2A_RESERVE_FLAGS = 862;       // PRIM_CTRL_* below
constexpr int P2A_PRIM_CONTROLLED = 863;     // prim_supervision, lamp_sequencing; control_handover
constexpr int P2A_PRIM_HELD = 864;           // prim_supervision; control_handover, movement_assessment
constexpr int P2A_INTERFACE_BYTES = 865;     // 865-870; no writer (stays 0); primary_reply keeps them
// The primary's clock (prim_link from prim_clock's report); primary_reply.
constexpr int P2A_CLOCK_DATA_LOST = 871;
constexpr int P2A_CLOCK_SET = 872;
constexpr int P2A_CLOCK_INITIALISED = 873;
constexpr int P2A_CLOCK_STOPPED = 874;
constexpr int P2A_CM_STATE = 875;  // prim_link (cm_state); primary_reply (timing-data state)
// Values of the 'cm' state: waiting for the timing data, then received.
constexpr uint8_t CM_WAITING = 1;
constexpr uint8_t CM_RECEIVED = 2;
constexpr int P2A_DOOR_INPUT = 876;        // prim_executive; primary_reply (ENG 265)
constexpr int P2A_SIGNAL_POWER = 877;      // phase_driver (the lamp supply wish); primary_reply
constexpr int P2A_KEPT_WORD = 878;         // 16-bit; no writer (stays 0); eng_words (ENG 230)
constexpr int P2A_KEPT_BYTE = 880;         // no writer (stays 0); eng_words (ENG 230 byte 2)
constexpr int P2A_FORCED_PART_TIME = 882;  // streams forced to part-time by the Reserve State;
                                           // prim_supervision; prim_mode_control, control_handover
constexpr int PS_FORCED_PART_TIME = P2A_FORCED_PART_TIME;

// The Reserve State flags of reply byte 862, written by the primary's supervision and modes
// (prim_supervision, prim_mode_control, prim_fixed_time), read by the application's hand-over
// (control_handover) and the primary's modes.
constexpr uint8_t PRIM_CTRL_READY = 0x01;        // every stream stands where it could be taken over
constexpr uint8_t PRIM_CTRL_APP_REQ_ACK = 0x02;  // the application's request acknowledged while ready
constexpr uint8_t PRIM_CTRL_CONFIRMING = 0x04;   // requests are being missed
constexpr uint8_t PRIM_CTRL_TIMEOUT = 0x08;      // the Reserve State time-out expired
constexpr uint8_t PRIM_CTRL_LATCHED = 0x10;      // only a manual reset ends the Reserve State
constexpr uint8_t PRIM_CTRL_UNEXPECTED = 0x20;   // the application stopped without asking
constexpr uint8_t PRIM_CTRL_APP_STOPPED = 0x40;  // taken over because the application stopped
constexpr uint8_t PRIM_CTRL_IN_CONTROL = 0x80;   // the Reserve State
constexpr int P2A_RESERVE_BYTES = 881;           // 881-882
// Lamp monitoring (the primary's lamp monitoring; primary_reply).
constexpr int P2A_LMU_DATA = 883;  // 97 bytes; prim_lamp_monitoring; primary_reply (ENG 340), lmu_last_lamp
constexpr int P2A_LMU_DATA_SIZE = 97;
constexpr int P2A_LMU_INDICATION = 980;     // no writer (stays 0); primary_reply
constexpr int P2A_LSLS_TYPE_CHANGED = 981;  // lsls_interface; primary_reply
constexpr int P2A_LAST_LAMP = 984;          // four bytes; prim_lamp_monitoring; primary_reply
