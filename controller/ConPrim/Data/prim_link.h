// The primary end of the link between the processors.
//
// Message path: the application's requests arrive through efc_link_buffer and the EFC receive
// dispatcher, which calls the handlers of the primary's seven-row message table; each handler
// answers through efc_link_buffer (the request with the 1014-byte p2a_block).
//
// SPI path: every 20 ms the primary closes its current 897-byte transmit frame with its 182-byte
// status record (after the phase-driver and lamp-switch-card records added during the 20 ms),
// moves it into the transfer area (spi_exchange_buffer) and takes the application's control frame
// (pc_msg) that the last transfer left in its receive frame.
//
// 'cm' data: the configuration image that the application writes after a load, and the timing
// data that the application's transfer downloads; the 'cm' state is 1 until the timing data is in
// and 2 afterwards.
#pragma once

#include <cstdint>

#include "ConApp/Links/efc_framing.h"

// The transfer area between the primary's SPI frames and the application's status channel: the
// primary leaves a frame here, and each status send of the application swaps it for its own.
constexpr int SPI_EXCHANGE_BUFFER_SIZE = 6000;
struct spi_exchange_buffer_T {
    int32_t count;
    uint8_t data[SPI_EXCHANGE_BUFFER_SIZE];
};
extern spi_exchange_buffer_T spi_exchange_buffer;

constexpr int EFC_SPI_FRAME_SIZE = 897;
constexpr int PRIM_STATUS_RECORD_SIZE = 182;
constexpr uint8_t PRIM_STATUS_RECORD_TYPE = 104;  // 'h'
constexpr uint8_t PRIM_PHP_RECORD_TYPE = 103;     // 'g'
constexpr uint8_t PRIM_LSLS_RECORD_TYPE = 100;    // 'd'
constexpr uint8_t PC_MSG_RECORD_TYPE = 105;       // 'i'
constexpr int LSLS_RECORD_MAX = 101;
constexpr int LSLS_CARD_MAX = 5;
constexpr int PHP_RECORD_MAX = 345;

// The primary's status record (little-endian words), sent every 20 ms.
extern uint8_t prim_status_record[PRIM_STATUS_RECORD_SIZE];
constexpr int ST_RED_ON = 0;  // red, amber, green lamps on: three phase words
constexpr int ST_AMBER_ON = 4;
constexpr int ST_GREEN_ON = 8;
constexpr int ST_RED_SECOND = 12;  // the second reading's red, amber, green words
constexpr int ST_AMBER_SECOND = 16;
constexpr int ST_GREEN_SECOND = 20;
constexpr int ST_PHASES_ENABLED = 24;
// Phases whose red lamp monitoring asks for part time; read by the fault monitor. Its writer, the
// primary's red lamp monitoring, is not built yet.
constexpr int ST_RLM_PART_TIME = 28;
constexpr int ST_DRIVE_STATE = 32;  // 13 words; 36, 40, 44 the red, amber, green drive masks
constexpr int ST_DRIVE_STATE_WORDS = 13;
constexpr int ST_GREEN_DRIVE = 44;
constexpr int ST_FAILURE_COUNTERS = 84;  // three words
constexpr int ST_MODE_WORD = 96;
constexpr int ST_READINGS = 120;  // nine 16-bit readings
constexpr int ST_READINGS_COUNT = 9;
constexpr int ST_LAMP_THRESHOLD = 138;
constexpr int ST_SIGNALS_SWITCH = 146;
constexpr int ST_SIGNALS_WANTED = 147;
constexpr int ST_LAMPS_ON = 148;
constexpr int ST_LAMP_SUPPLY = 149;
constexpr int ST_INTERFACE_BYTES = 150;  // 150-159
constexpr int ST_HFF_SWITCH = 151;
constexpr int ST_GO_PULSE = 153;
constexpr int ST_READINGS_READY = 155;
constexpr int ST_PRIM_200MS_COUNT = 158;
constexpr int ST_L3_BUTTON = 159;
constexpr int ST_CONTROL_TAKEN = 160;
constexpr int ST_SHUTDOWN_FLAGS = 161;
constexpr int ST_NV_FLF = 162;
constexpr int ST_NV_SUB_CODE = 163;
constexpr int ST_PANEL_BYTES = 164;      // 164-166
constexpr int ST_LSLS_CARD_MASKS = 167;  // 167-169
constexpr int ST_PANEL_INPUT = 170;
constexpr int ST_SELFTEST_PAUSE = 171;
constexpr int ST_SELFTEST_STATE = 172;
constexpr int ST_SELFTEST_COUNT = 173;
constexpr int ST_PHP_POWER = 174;
constexpr int ST_MISSED_COMPLETIONS = 175;
constexpr int ST_REQUEST_ACK = 176;
constexpr int ST_INTERFACE_TYPE = 177;
constexpr int ST_SAMPLED_SENSOR = 178;
constexpr int ST_SENSOR_STATE = 179;

// Shutdown flags (status byte 161).
constexpr uint8_t SHUTDOWN_APP_REQUEST = 0x01;
constexpr uint8_t SHUTDOWN_LAMPS_OFF = 0x02;
constexpr uint8_t SHUTDOWN_FAILURE_MODE = 0x04;
constexpr uint8_t SHUTDOWN_WATCHDOG_EXPIRE = 0x08;
constexpr uint8_t SHUTDOWN_RESTORED = 0x40;
constexpr uint8_t SHUTDOWN_RESET_ON_RESTART = 0x80;

// The reply block, laid out as a complete EFC record: bytes 0-6 and 1012-1013 are room for the
// header and the checksum, so 1005 bytes travel as payload.
constexpr int P2A_BLOCK_SIZE = 1014;
constexpr int P2A_PAYLOAD_SIZE = P2A_BLOCK_SIZE - EFC_FRAME_EXTRA;
constexpr uint8_t P2A_TYPE = 21;
extern uint8_t p2a_block[P2A_BLOCK_SIZE];
constexpr int P2A_WORDS_FIRST = 8;  // the movement words, 8-200
constexpr int P2A_WORDS_END = 204;
constexpr int P2A_PHASES_AT_ROW = 16;
constexpr int P2A_STAGES_AT_ROW = 20;
constexpr int P2A_GAINING_PHASES = 28;
constexpr int P2A_CLASS1_PHASES = 32;
constexpr int P2A_AUXILIARY_PHASES = 40;
constexpr int P2A_CLEARANCE_PHASES = 44;
constexpr int P2A_KIND10_PHASES = 56;
constexpr int P2A_LMUINH = 148;
constexpr int P2A_INHIBITED_STAGES = 156;
constexpr int P2A_TPT = 72;
constexpr int P2A_LATCHED_TERMINATIONS = 184;
constexpr int P2A_RESTARTED_STREAMS = 231;
constexpr int P2A_MAINS_CODE = 232;
constexpr int P2A_STARTUP_STATE = 233;  // 8 streams
constexpr int P2A_STARTUP_COMPLETE = 241;
constexpr int P2A_PHASE_EVENT = 242;  // 32 phases each: event byte, output code, class
constexpr int P2A_PHASE_OUTPUT_CODE = 274;
// Lamp bits of a phase's output code: steady red, amber, green and their flashing forms.
constexpr uint8_t P2A_CODE_RED = 0x40;
constexpr uint8_t P2A_CODE_AMBER = 0x20;
constexpr uint8_t P2A_CODE_GREEN = 0x10;
constexpr uint8_t P2A_CODE_RED_FLASH = 0x04;
constexpr uint8_t P2A_CODE_AMBER_FLASH = 0x02;
constexpr uint8_t P2A_CODE_GREEN_FLASH = 0x01;
constexpr int P2A_PHASE_CLASS = 306;
constexpr int P2A_CURRENT_STAGE = 338;  // 8 streams each from here on
constexpr int P2A_PREV_CURRENT_STAGE = 346;
constexpr int P2A_FROM_STAGE = 354;
constexpr int P2A_TO_STAGE = 362;
constexpr int P2A_PREV_TO_STAGE = 370;
constexpr int P2A_CANDIDATE_STAGE = 378;
constexpr int P2A_PASSING_STREAMS = 386;
constexpr int P2A_MAX_HOLD = 387;
constexpr int P2A_MAX_HOLD_ARMING = 395;
constexpr int P2A_SPECIAL_HOLD = 403;
constexpr int P2A_SPECIAL_MOVE = 411;
constexpr int P2A_RELAY_TEST_STEP = 419;
constexpr int P2A_FLF1 = 420;
constexpr int P2A_FLF2 = 421;  // sub-code then three data bytes
constexpr int P2A_FLF4 = 425;
constexpr int P2A_FLF5 = 426;  // 426-441
constexpr int P2A_NZXO = 442;
constexpr int P2A_WATCHDOG_FAULTS = 443;
constexpr int P2A_LSPF = 444;
constexpr int P2A_CHECKSUM_FAULTS = 445;
constexpr int P2A_FLF15 = 446;
constexpr int P2A_FLF17 = 447;
constexpr int P2A_FAULT_DATA_14 = 448;
constexpr int P2A_FLF21 = 449;  // 449-451
constexpr int P2A_LAMP_MONITOR_FAULT = 452;
constexpr int P2A_FLF33 = 453;  // then 24 data bytes
constexpr int P2A_FLF42 = 478;
constexpr int P2A_FLF43 = 479;
constexpr int P2A_FLF44 = 480;
constexpr int P2A_FLF48 = 481;  // 481-482
constexpr int P2A_LAMP_MONITOR_STOP = 483;
constexpr int P2A_LAMP_TEST_STATE = 484;
constexpr int P2A_SECONDARY_TEST = 485;
constexpr int P2A_TIMER_SNAPSHOT = 486;  // 486-853
constexpr int P2A_STREAM_MODE = 854;
constexpr int P2A_RESERVE_FLAGS = 862;  // PRIM_CTRL_* below
constexpr int P2A_PRIM_CONTROLLED = 863;
constexpr int P2A_PRIM_HELD = 864;
constexpr int P2A_INTERFACE_BYTES = 865;  // 865-870
constexpr int P2A_CLOCK_DATA_LOST = 871;
constexpr int P2A_CLOCK_SET = 872;
constexpr int P2A_CLOCK_INITIALISED = 873;
constexpr int P2A_CLOCK_STOPPED = 874;
constexpr int P2A_CM_STATE = 875;
constexpr int P2A_DOOR_INPUT = 876;
constexpr int P2A_SIGNAL_POWER = 877;
constexpr int P2A_KEPT_WORD = 878;
constexpr int P2A_KEPT_BYTE = 880;
constexpr int P2A_FORCED_PART_TIME = 882;  // streams forced to part-time by the Reserve State

// The Reserve State flags of reply byte 862, written by the primary's supervision, read by the
// application's hand-over and the primary's modes.
constexpr uint8_t PRIM_CTRL_READY = 0x01;        // every stream stands where it could be taken over
constexpr uint8_t PRIM_CTRL_APP_REQ_ACK = 0x02;  // the application's request acknowledged while ready
constexpr uint8_t PRIM_CTRL_CONFIRMING = 0x04;   // requests are being missed
constexpr uint8_t PRIM_CTRL_TIMEOUT = 0x08;      // the Reserve State time-out expired
constexpr uint8_t PRIM_CTRL_LATCHED = 0x10;      // only a manual reset ends the Reserve State
constexpr uint8_t PRIM_CTRL_UNEXPECTED = 0x20;   // the application stopped without asking
constexpr uint8_t PRIM_CTRL_APP_STOPPED = 0x40;  // taken over because the application stopped
constexpr uint8_t PRIM_CTRL_IN_CONTROL = 0x80;   // the Reserve State
constexpr int P2A_RESERVE_BYTES = 881;           // 881-882
constexpr int P2A_LMU_DATA = 883;                // 97 bytes
constexpr int P2A_LMU_DATA_SIZE = 97;
constexpr int P2A_LMU_INDICATION = 980;
constexpr int P2A_LSLS_TYPE_CHANGED = 981;
constexpr int P2A_LAST_LAMP = 984;  // four bytes

// 'cm' data. The image is written by the application's image build after a load.
constexpr int CM_IMAGE_SIZE = 17452;
constexpr int CM_IMAGE_HEADER_SIZE = 12;
constexpr uint32_t CM_IMAGE_LENGTH = CM_IMAGE_SIZE - 8;  // counted from the safety word
extern uint8_t cm_config_image[CM_IMAGE_SIZE];
constexpr uint8_t CM_WAITING = 1;
constexpr uint8_t CM_RECEIVED = 2;
extern uint8_t cm_state;

// The time table: [j][i] = 255 when there is no intergreen from phase i to phase j, else 199
// minus the intergreen past phase j's starting time.
constexpr int PRIM_PHASES = 32;
extern uint8_t prim_time_table[PRIM_PHASES][PRIM_PHASES];

// Start-up of both paths (from init_prim): the SPI frames and counts; then the UPDL link state
// and efc_link_buffer.
void efc_spi_link_reset();
void updl_link_reset();

// Hands the EFC driver the primary's message table: a zero byte, the rows and their count.
void efc_get_message_table(uint8_t* zero, const efc_message_row_T** table, int* count);

// The SPI exchange, once per 20 ms (from zxo_efc_tick_prim).
void efc_spi_exchange();
// Called by the application's status channel after it took the primary's frame and left its own:
// moves at most 897 bytes of the transfer area into the current receive frame and empties it.
void efc_spi_transfer_complete();
// Appends one record to the current transmit frame; 1 when added.
int efc_add_record(int length, uint8_t type, uint8_t sub_address, const uint8_t* payload);
int efc_add_lsls_data(uint8_t card, const uint8_t* payload, int length);
int efc_add_php_data(const uint8_t* payload, int length);
// Missed SPI completions since the start.
extern uint32_t efc_spi_missed_count;

// The message handlers of the table (payload, length, sub-address).
void updl_packet_received(const uint8_t* payload, int length, uint8_t sub_address);
void process_application_request(const uint8_t* payload, int length, uint8_t sub_address);
void firmware_version_request(const uint8_t* payload, int length, uint8_t sub_address);
void heart_key_result_received(const uint8_t* payload, int length, uint8_t sub_address);
void heart_key_request(const uint8_t* payload, int length, uint8_t sub_address);

// Rebuilds the time table from the primary's intergreens and the starting times.
void prim_time_table_build();
