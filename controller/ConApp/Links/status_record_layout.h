// The 20 ms SPI frames between the processors and the primary's status record in them.
//
// Every 20 ms the primary's link (prim_link, efc_spi_exchange) closes its 897-byte transmit frame
// with its 182-byte status record (EFC type 104, after the phase-driver records of type 103 from
// php_interface and the lamp-switch-card records of type 100 from lsls_interface added during the
// 20 ms) and leaves it in the transfer area (spi_exchange_buffer). The application's status
// exchange (status_exchange, through the status channel of hardware_drivers) takes that frame,
// leaves its own control frame (pc_msg, pc_msg_layout.h) and completes the transfer, which moves
// the control frame into the primary's receive frame. primary_reply reads the records.
#pragma once

#include <cstdint>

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
constexpr int LSLS_RECORD_MAX = 101;
constexpr int LSLS_CARD_MAX = 5;
constexpr int PHP_RECORD_MAX = 345;

// The primary's status record (little-endian words), sent every 20 ms; the primary's modules keep
// their fields in it, primary_reply takes a copy (primary_reply_ram.status).
extern uint8_t prim_status_record[PRIM_STATUS_RECORD_SIZE];
// Red, amber, green lamps on, three phase words: lamp_sequencing, phase_driver, relay_test (the
// readings); primary_reply.
constexpr int ST_RED_ON = 0;
constexpr int ST_AMBER_ON = 4;
constexpr int ST_GREEN_ON = 8;
constexpr int ST_RED_SECOND = 12;  // the second reading's red, amber, green words
constexpr int ST_AMBER_SECOND = 16;
constexpr int ST_GREEN_SECOND = 20;
constexpr int ST_PHASES_ENABLED = 24;  // phase_driver, lamp_sequencing; fault_monitor
// Phases whose red lamp monitoring takes their stream to part-time (flashing): the red-lamp
// fail-flash set under the fail-flash option, else 0; lamp_sequencing (the red-lamp watch);
// fault_monitor (its RLM part-time log line).
constexpr int ST_RLM_PART_TIME = 28;
// 13 words; 36, 40, 44 the red, amber, green drive masks: drive_supervision, phase_driver.
constexpr int ST_DRIVE_STATE = 32;
constexpr int ST_DRIVE_STATE_WORDS = 13;
constexpr int ST_GREEN_DRIVE = 44;
// Inside the drive state: the red, amber, green phases of the last correspondence fault (three
// words); drive_supervision; primary_reply.
constexpr int ST_CORRESPONDENCE_FAULT = 72;
constexpr int ST_FAILURE_COUNTERS = 84;  // three words; prim_supervision, drive_supervision
constexpr int ST_MODE_WORD = 96;         // prim_executive; status_exchange (start-up mode word)
// Nine 16-bit readings: relay_test and the interfaces; primary_reply (the readings dispatch).
constexpr int ST_READINGS = 120;
constexpr int ST_READINGS_COUNT = 9;
// The monitor validation confirmation count (16-bit), one of the readings; drive_supervision;
// primary_reply.
// The mains period in microseconds (16-bit), one of the readings: drive_supervision; the handset (MFQ).
constexpr int ST_MAINS_PERIOD = 126;
constexpr int ST_VALIDATION_COUNT = 130;
constexpr int ST_LAMP_THRESHOLD = 138;
constexpr int ST_SIGNALS_SWITCH = 146;  // the interfaces; primary_reply
constexpr int ST_SIGNALS_WANTED = 147;  // phase_driver; primary_reply (ENG 188)
constexpr int ST_LAMPS_ON = 148;
constexpr int ST_LAMP_SUPPLY = 149;
constexpr int ST_INTERFACE_BYTES = 150;  // 150-159; primary_reply keeps all but 153 in ENG 302
constexpr int ST_HFF_SWITCH = 151;
constexpr int ST_HFF_INPUT = 152;  // relay_test, from the fail-flash unit's input (relay_sim)
constexpr int ST_GO_PULSE = 153;   // prim_executive
// The drive hardware's mains-synchronised and drive-ready bytes (255 or 0): drive_supervision
// (synchronised) and the interface in use (ready); phase_driver, lamp_sequencing, relay_test, and
// status_exchange and primary_reply (which takes the drive-ready byte as its readings gate).
constexpr int ST_MAINS_SYNCHRONISED = 154;
constexpr int ST_DRIVE_READY = 155;
constexpr int ST_READINGS_READY = ST_DRIVE_READY;
// The low lamp supply: 156 the supply below its threshold now (phase-driver processor), 157 the
// confirmed low supply (255, or the lamp-switch cards whose supply is out of band, bit 7 for one
// above it): php_interface, lsls_interface; lamp_supply (its log on the fifth 200 ms of a low
// supply), lmu_learning (readings not judged meanwhile).
constexpr int ST_SUPPLY_LOW = 156;
constexpr int ST_LOW_SUPPLY_CONFIRMED = 157;
constexpr int ST_PRIM_200MS_COUNT = 158;  // prim_link; primary_reply (returned in a2p_T byte 226)
constexpr int ST_L3_BUTTON = 159;         // prim_supervision
constexpr int ST_CONTROL_TAKEN = 160;     // prim_executive, prim_supervision; primary_reply
constexpr int ST_SHUTDOWN_FLAGS = 161;    // prim_watchdogs, prim_supervision, prim_executive; primary_reply
constexpr int ST_NV_FLF = 162;
constexpr int ST_NV_SUB_CODE = 163;
// The manual-panel input bytes 164-166: phase_driver latches the panel's keys into them; the
// application's manual panel (manual_panel) takes the keys from its copy and then clears the
// primary's key bytes here, bit 5 of the third kept, so that each press is reported once.
constexpr int ST_PANEL_BYTES = 164;      // 164-166
constexpr int ST_LSLS_CARD_MASKS = 167;  // 167-169
constexpr int ST_PANEL_INPUT = 170;
constexpr int ST_SELFTEST_PAUSE = 171;      // self_test (the pause option); status_exchange, primary_reply
constexpr int ST_SELFTEST_STATE = 172;      // self_test_sequence; primary_reply (self_test_set_state)
constexpr int ST_SELFTEST_COUNT = 173;      // self_test_sequence (the pass); primary_reply
constexpr int ST_PHP_POWER = 174;           // php_interface; primary_reply
constexpr int ST_MISSED_COMPLETIONS = 175;  // prim_link
constexpr int ST_REQUEST_ACK = 176;         // prim_supervision; primary_reply (clears pc_msg byte 46)
constexpr int ST_INTERFACE_TYPE = 177;      // lsls_interface, php_interface; primary_reply, status_exchange
constexpr int ST_SAMPLED_SENSOR = 178;
constexpr int ST_SENSOR_STATE = 179;

// Shutdown flags (status byte 161).
constexpr uint8_t SHUTDOWN_APP_REQUEST = 0x01;
constexpr uint8_t SHUTDOWN_LAMPS_OFF = 0x02;
constexpr uint8_t SHUTDOWN_FAILURE_MODE = 0x04;
constexpr uint8_t SHUTDOWN_WATCHDOG_EXPIRE = 0x08;
constexpr uint8_t SHUTDOWN_RESTORED = 0x40;
constexpr uint8_t SHUTDOWN_RESET_ON_RESTART = 0x80;

// Called by the application's status channel after it took the primary's frame and left its own;
// the primary's link moves at most 897 bytes of the transfer area into its current receive frame
// and empties the area.
void efc_spi_transfer_complete();
