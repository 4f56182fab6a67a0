// The controller's flag record: the common image of inputs, demands and control flags, 1116 bytes.
// Configuration names any condition as a bit of it (a byte offset and a mask), so inputs, demands
// and facilities can be wired to each other by configuration alone. Words inside the record are
// 32-bit little-endian; phase and stage sets are 32-bit masks, stream sets bytes. The record as a
// whole is ENG 151; the parts below carry their own ENG numbers where they have one.
//
// Also here: the per-stream stage bytes and the words of the primary's reply that traffic control
// reads.
#pragma once

#include <cstdint>

constexpr int FLAG_RECORD_SIZE = 1116;
constexpr int STREAM_COUNT = 8;

// Layout (offset of the first byte; a phase word is followed by its stage word where both exist).
constexpr int FR_LATCHED_DEMANDS = 36;          // ENG 27: latched phase demands, then stage demands
constexpr int FR_LATCHED_STAGE_DEMANDS = 40;    // ENG 27 + 4
constexpr int FR_UNLATCHED_DEMANDS = 44;        // ENG 28: rebuilt every 200 ms
constexpr int FR_UNLATCHED_STAGE_DEMANDS = 48;  // ENG 28 + 4
constexpr int FR_ELO_INPUTS = 52;               // ENG 30: phases with an active ELO input
constexpr int FR_ELC_INPUTS = 56;               // ENG 31: phases with an active ELC input
constexpr int FR_PREVENT_PHASES = 60;           // ENG 32: prevent phases, then prevent stages
constexpr int FR_PREVENT_STAGES = 64;           // ENG 32 + 4
constexpr int FR_PHASES_AT_ROW = 68;            // ENG 33: phases at right of way (from the primary)
constexpr int FR_STAGES_AT_ROW = 72;            // ENG 33 + 4: stages at right of way
constexpr int FR_PREV_PHASES_AT_ROW = 76;       // ENG 34: ENG 33 as it was in the previous 200 ms
constexpr int FR_ROW_WORDS_SIZE = 8;
constexpr int FR_PHASE_BYTES = 84;                      // ENG 35: one byte per phase from the primary (32)
constexpr int FR_TERMINATING_PHASES = 116;              // ENG 36: phases that began to terminate this 200 ms
constexpr int FR_MIN_GREEN_PHASES = 120;                // ENG 37: minimum-green timers running
constexpr int FR_MAX_GREEN_PHASES = 124;                // ENG 38: maximum-green timers running
constexpr int FR_CALL_CANCEL_OUTPUTS = 128;             // ENG 39: bit u = call/cancel unit u called
constexpr int FR_CALL_CANCEL_INVERSE = 129;             // ENG 40: the complement of ENG 39
constexpr int FR_EXTENSION_WORD = 138;                  // the extension word as special conditioning sees it
constexpr int FR_ALWAYS_TWO = 154;                      // ENG 44: 2 every 200 ms (bit 1 true, others false)
constexpr int FR_MTC_FLAGS = 155;                       // ENG 45: MTCF0 to MTCF7
constexpr int FR_MODE_FLAG_BYTES = 156;                 // ENG 46, 47: per-mode flag bytes (two)
constexpr int FR_UTC_STAGE_FORCE = 158;                 // ENG 48: UTC stage force bits
constexpr int FR_TIMESET_ACTIVE = 162;                  // ENG 51: bit n = timeset n active
constexpr int FR_PART_TIME_REQUEST = 177;               // ENG 55: bit s = part time requested for stream s
constexpr int FR_SWITCH_MODE_SELECTED = 178;            // ENG 56: 255 while the mode switch selects a mode
constexpr int FR_MODE_INHIBIT_LOW = 180;                // run-time inhibit byte of modes 0-15 (16)
constexpr int FR_CLF_STATUS = FR_MODE_INHIBIT_LOW + 3;  // mode 3's inhibit byte: the CLF status flags
constexpr int FR_MTC_DELETED = 204;                     // ENG 65: MTC deleted phases, then stages
constexpr int FR_PANEL_LAMP_BITS = 212;                 // three panel lamp bytes
constexpr int FR_OTU_REPLY_LOW = 215;                   // OTU reply bytes 215-218 (shown by the OTU panel)
constexpr int FR_OTU_CONTROL_LOW = 230;       // OTU control bytes 230-233 (written by the OTU panel)
constexpr int FR_MANUAL_REQUESTED = 247;      // ENG 72: manual mode requested
constexpr int FR_SDE_SUPPRESSED = 252;        // ENG 149: speed-assessment extension suppressed
constexpr int FR_MODE_DISABLED_LOW = 256;     // ENG 150: streams disabled for modes 0-15 (16)
constexpr int FR_COND_TIMERS_EXPIRED = 272;   // conditioning timers 0-127 expired this 200 ms (16)
constexpr int FR_COND_TIMERS_RUNNING = 288;   // conditioning timers 0-127 running (16)
constexpr int FR_COND_TIMERS_PREVIOUS = 304;  // running in the previous 200 ms (16)
constexpr int FR_COND_TIMER_BYTES = 16;
constexpr int FR_FUNCTION_DEMANDS = 340;      // ENG 183: phase demands set by configured functions
constexpr int FR_SC_DEMANDS = 344;            // ENG 184: phase demands set by special conditioning
constexpr int FR_PVA_EXTEND_STREAMS = 357;    // bit s: stream s's vehicle phase extended in PVA
constexpr int FR_WAITING_DEMANDS = 394;       // ENG 216: demands waiting for right of way
constexpr int FR_REQUESTED_PLAN = 398;        // ENG 217: requested plan (255 none)
constexpr int FR_LAMPS_OFF_REQUEST = 511;     // non-zero raises fault 29 and lamps off
constexpr int FR_ON_CROSSING_ACTIVE = 556;    // ENG 257: on-crossing detectors active
constexpr int FR_KERBSIDE_ACTIVE = 560;       // ENG 255: kerbside inputs active
constexpr int FR_PB_KERBSIDE_OCCUPIED = 564;  // ENG 254: push button pressed, kerbside occupied
constexpr int FR_OPPTMX_COPY = 568;           // copy of OPPTMX
constexpr int FR_UTC_PV_OVERRIDE = 572;       // 3 with TOTALL: every UTC PV indication shows 255
constexpr int FR_LINK_DISABLE_STREAMS = 573;  // bit s: stream s's phase link disabled
constexpr int FR_DOOR_STATE = 574;            // 255 closed, 0 open (copied to ENG 265)
constexpr int FR_STEP_ON_REQUEST = 591;       // the step-on request
constexpr int FR_SERIAL_UNIT_PAIR = 594;      // word pair of the first serial unit (8)
constexpr int FR_OTU_CONTROL_HIGH = 603;      // OTU control bytes 603-606
constexpr int FR_OTU_REPLY_HIGH = 608;        // OTU reply bytes 608-611

// The I/O port views, 31 bytes each, one bit per logical line (byte = logical port): lines seen
// inactive (ENG 24), seen active (ENG 25, the input port bytes), current state (ENG 26), the
// output function bits (ENG 43) and the lines that have a physical line.
constexpr int FR_PORT_INACTIVE_SEEN = 613;
constexpr int FR_PORT_ACTIVE_BITS = 645;
constexpr int FR_PORT_CURRENT_BITS = 677;
constexpr int FR_OUTPUT_PORT_BYTES = 709;
constexpr int FR_STRETCHED_INPUTS = 741;  // ENG 248: current state OR input extension running
constexpr int FR_MAPPED_LINE_MASK = 773;
constexpr int FR_PORT_VIEW_SIZE = 31;

constexpr int FR_PB_LATCH = 806;  // ENG 284: push buttons without kerbside confirmation
constexpr int FR_CF_FLAGS = 810;  // the 128 conditioning flag bytes while SC runs
constexpr int FR_CF_FLAG_COUNT = 128;
constexpr int FR_MODE_INHIBIT_HIGH = 962;      // run-time inhibit byte of modes 16-31 (16)
constexpr int FR_MODE_DISABLED_HIGH = 978;     // streams disabled for modes 16-31 (16)
constexpr int FR_MOVA_CONTROL_WORDS = 996;     // ENG 322: control words of serial MOVA units 1-4
constexpr int FR_SERIAL_UNIT_PAIRS = 1028;     // word pairs of serial units 1-4 (4 x 8)
constexpr int FR_MOVA_UNIT_FLAGS = 1060;       // flag byte of serial MOVA units 1-4
constexpr int FR_MOVA_CHANNEL_OUTPUTS = 1064;  // output byte of MOVA channels 0-3
constexpr int FR_LRT_UNIT_MASKS = 1072;        // ENG 332: light-rail unit masks (32)

// The bytes the request to the primary (a2p_request) takes from the record.
constexpr int FR_LAMP_FLAG_BYTES = 130;       // eight bytes: bits 0-7 of request word 76
constexpr int FR_LAMP_FLAG_BYTES_HIGH = 938;  // 24 bytes: bits 8-31
constexpr int FR_PART_TIME_BLOCKED = 187;
constexpr int FR_SEQUENCE_HOLD = 249;  // ENG 146
constexpr int FR_PART_TIME_REMOVED = 263;
constexpr int FR_SEQUENCE_FLAG = 322;
constexpr int FR_A2P_PHASE_BYTES = 362;  // 32 bytes, cleared after each copy
constexpr int FR_APP_WORDS = 512;        // four words
constexpr int FR_SEQUENCE_BYTE = 590;

extern uint8_t flag_record[FLAG_RECORD_SIZE];

// The 32-bit little-endian word at offset; 0 (and no write) when the word does not lie wholly
// inside the record.
uint32_t fr_word(int offset);
void fr_set_word(int offset, uint32_t value);
// A condition named by configuration: true when the byte at offset meets mask. An offset outside
// the record is false.
bool fr_bit(uint16_t offset, uint8_t mask);
// The 16-bit pair of the record that holds byte n (byte n rounded down to an even offset);
// nullptr when n lies outside the record.
uint8_t* flag_pair_address(uint16_t n);

// ENG 105: each stream's stage at right of way (32 or more while moving); ENG 104: each stream's
// current stage. The previous copies are taken at the end of the first 200 ms routine, before the
// primary's reply changes them.
extern uint8_t stream_stage_at_row[STREAM_COUNT];
extern uint8_t stream_current_stage[STREAM_COUNT];
extern uint8_t prev_stream_stage_at_row[STREAM_COUNT];
extern uint8_t prev_stream_current_stage[STREAM_COUNT];

// Words of the primary's reply that traffic control reads (stored by the reply processing).
extern uint32_t rlm_inhibited_phases;     // ENG 215: phases inhibited by red lamp monitoring
extern uint32_t rlm_inhibited_stages;     // ENG 240: stages inhibited by red lamp monitoring
extern uint32_t auxiliary_phases;         // ENG 260
extern uint32_t clearance_phases;         // ENG 261: clearance phases, first part
extern uint8_t streams_startup_complete;  // bit s: the primary finished stream s's start-up
