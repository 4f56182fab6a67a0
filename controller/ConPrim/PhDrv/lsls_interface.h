// The lamp-switch-card interface of the extra-low-voltage controllers (interface types 3 and 4):
// up to six lamp-switch cards on a serial message bus, watched by the safety processor. The
// interface identifies the cards, downloads a configuration block into each, sends the drive data
// every step, polls every card's status, decodes lamp feedback, supply voltage and faults,
// supervises the cards and runs a recovery sequence when cards report power or communication
// trouble. It also takes the safety processor's status (watchdog, zero-crossings, mains period,
// fault record) on every controller type.
//
// Bus frames, both directions: 'U', length L, then L bytes (control byte, code, L - 2 payload
// bytes), then a CRC-16 over those L bytes, high byte first. A request's control byte is a two-bit
// sequence number per card (times 64) plus the card address (1-6; 0 all cards); a reply has bit 4
// set and the card address in its low four bits. Multi-byte bus values are big-endian.
#pragma once

#include <cstdint>

#include "ConPrim/Data/prim_cm_config.h"

constexpr int LSLS_CARDS = 6;
constexpr int LSLS_CARD_CHANNELS = 32;
constexpr int LSLS_FRAME_MAX = 300;
constexpr int LSLS_STATUS_SIZE = 92;      // the card status of a 162 reply
constexpr int LSLS_SEC_STATUS_SIZE = 36;  // the safety processor's status
constexpr int LSLS_CONFIG_BLOCK_SIZE = 492;
constexpr int LSLS_CONFIG_BLOCK_CHECKSUM = 488;  // little-endian, over the bytes before it
constexpr int LSLS_CONFIG_SENSOR_MAP = 100;      // 36 bytes: 32 channels, four own measurements

constexpr uint8_t LSLS_START_BYTE = 0x55;
constexpr uint8_t LSLS_REPLY_BIT = 0x10;
constexpr int LSLS_FRAME_HEADER = 2;  // start byte and length
constexpr int LSLS_FRAME_EXTRA = 4;   // start byte, length, CRC

// Request and reply codes.
constexpr uint8_t LSLS_DOWNLOAD_START = 81;
constexpr uint8_t LSLS_DOWNLOAD_END = 82;
constexpr uint8_t LSLS_DOWNLOAD_BLOCK = 83;
constexpr uint8_t LSLS_ACKNOWLEDGE = 85;
constexpr uint8_t LSLS_DRIVE = 161;
constexpr uint8_t LSLS_STATUS_REQUEST = 165;
constexpr uint8_t LSLS_IDENTITY = 5;
constexpr uint8_t LSLS_CARD_DATA = 6;
constexpr uint8_t LSLS_CARD_STATUS = 162;
constexpr uint8_t LSLS_FAULT_REPORT = 168;
// Selectors of a status request.
constexpr uint8_t LSLS_SELECT_IDENTITY = 0;
constexpr uint8_t LSLS_SELECT_STATUS = 1;
constexpr uint8_t LSLS_SELECT_SERVICE = 2;
constexpr uint8_t LSLS_SELECT_CARD_DATA = 4;
// Drive data (161): command, flags, 4 zero bytes, sequence count, six channel words.
constexpr uint8_t LSLS_DRIVE_COMMAND = 4;
constexpr uint8_t LSLS_DRIVE_PANEL_OFF = 0x02;  // byte 193 of the request is 0
constexpr uint8_t LSLS_DRIVE_MAIN_RELAY_OFF = 0x04;
constexpr uint8_t LSLS_DRIVE_LAMP_SUPPLY = 0x08;
constexpr uint8_t LSLS_DRIVE_DIMMED = 0x01;
constexpr int LSLS_DRIVE_SEQUENCE = 6;
constexpr int LSLS_DRIVE_WORDS = 7;
constexpr int LSLS_DRIVE_PAYLOAD = 31;
// Card status (162) fields.
constexpr int LSLS_ST_FLAGS = 0;
constexpr uint8_t LSLS_ST_COMMS_GOOD = 0x02;
constexpr uint8_t LSLS_ST_MAJOR_FAULT = 0x04;
constexpr uint8_t LSLS_ST_SOLAR_CELL = 0x20;
constexpr uint8_t LSLS_ST_POWER_LOW = 0x40;
constexpr int LSLS_ST_SEQUENCE = 1;
constexpr int LSLS_ST_SUPPLY = 2;
constexpr int LSLS_ST_MAINS_PERIOD = 4;
constexpr int LSLS_ST_FEEDBACK_1 = 6;
constexpr int LSLS_ST_FEEDBACK_2 = 10;
constexpr int LSLS_ST_CHANNEL_FAULTS = 14;
constexpr int LSLS_ST_SENSOR_COUNT = 19;
constexpr int LSLS_ST_SENSOR_ENTRIES = 20;  // 16-bit sensor currents in mA, compact index order
// Identity (5) fields.
constexpr uint8_t LSLS_ID_CONFIGURED = 0x80;
constexpr uint8_t LSLS_ID_POWER_LOW = 0x40;
constexpr uint8_t LSLS_ID_COMMS_GOOD = 0x20;
constexpr uint8_t LSLS_ID_NOT_IDENTIFIED = 0x01;
constexpr int LSLS_ID_CHANNEL_FORM = 10;  // 1: 32 channels; 2: the count in byte 17
constexpr int LSLS_ID_CHANNEL_COUNT = 17;
// Safety-processor status fields.
constexpr int LSLS_SEC_MAINS_PERIOD = 6;
constexpr int LSLS_SEC_ZXO_LOST = 8;
constexpr int LSLS_SEC_ZXO_GOOD = 9;
constexpr int LSLS_SEC_WATCHDOG = 10;
constexpr int LSLS_SEC_FAULT_RECORD = 11;  // code, 20 data bytes, check byte
constexpr int LSLS_SEC_FAULT_RECORD_SIZE = 22;

// The bus: one frame at a time.
struct lsls_bus_T {
    uint8_t frame[LSLS_FRAME_MAX];
    int length;
    uint8_t request_pending;  // set by the interface
    uint8_t reply_ready;      // set by the card side
    uint8_t reply_card;       // the last reply's card address
};
extern lsls_bus_T lsls_bus;

// CRC-16 of the CCITT polynomial 0x1021, initial value 0, table-driven, reflected update.
uint16_t lsls_crc16(const uint8_t* data, int length);
// The CRC marker's byte (both bytes of the marker are equal).
uint8_t lsls_crc_marker_byte();

// The state-machine events.
constexpr uint8_t PHS_IF_EVENT_NONE = 0;
constexpr uint8_t PHS_IF_EVENT_START = 0xA5;
constexpr uint8_t PHS_IF_EVENT_REPLY = 0xAA;

// Start-up (from init_prim): the interface type in status byte 177 from the 'cm' image's ELV flag:
// with it 4 when bits 0-1 of FACTAB byte 26 are 2, else 3; without it 2, the phase-driver
// processor. The card count and mask, the simulation and the state machine reset.
void PHS_IF_init();
// Each 20 ms step (nothing on other controllers): the bus exchanges of the step, then the
// reading processing of the drive supervision.
void PHS_IF_poll();
void PHS_IF_state_machine(uint8_t event);

// The reading processing of the drive supervision.
void PHS_IF_lamp_feedback(bool measurement_pulse);
void PHS_IF_supply();
void PHS_IF_low_supply();
// True when a card's reported lamps differ from the drive its reply belongs to.
bool PHS_IF_card_check(bool measurement_pulse);
void PHS_IF_stuck_checks();
// The channel-by-channel stuck check starts a new pass (from the relay test's start, whose dark
// lamps would otherwise be taken as the answers of the channel under test).
void PHS_IF_stuck_check_restart();
// The channels of a card the stuck check has proven in this pass, and the channel under test
// (card x 32 + channel; -1 none).
uint32_t PHS_IF_stuck_proven(int card);
int PHS_IF_stuck_channel();
// At start-up: the stored conflict table of the cards against the phases' conflicts.
void PHS_IF_config_safety_check();
// The 200 ms card check (from the phase driver's signals-wanted step).
void PHS_IF_card_check_200ms();

// The channels of a card (0-5) whose lamp type asks for a current measurement.
uint32_t get_requested_LSLS_measurement_type(int card);

// What the simulation, the drive supervision and the lamp monitoring read.
uint8_t PHS_IF_mode();
uint8_t PHS_IF_card_count();
bool PHS_IF_lamp_switch_cards();  // the interface type is neither 1 nor 2
// The self-test's texts of the interface, with the card digit (1-6) in place of '#':
// "\rLSLS# POWER LOW", "\rLSLS# MAJOR FAULT", "\rLSLS# COMMS FAIL", "\rLS# DOWNLOAD FAIL". Written
// into buffer (LSLS_SELFTEST_TEXT_SIZE bytes), which is returned; an unknown kind gives "".
enum lsls_selftest_text_T : uint8_t {
    LSLS_TEXT_POWER_LOW = 0,
    LSLS_TEXT_MAJOR_FAULT = 1,
    LSLS_TEXT_COMMS_FAIL = 2,
    LSLS_TEXT_DOWNLOAD_FAIL = 3,
};
constexpr int LSLS_SELFTEST_TEXT_SIZE = 24;
const char* PHS_IF_selftest_text(uint8_t kind, int card, char* buffer);
// The text the interface last showed in the self-test (its trouble with the first such card);
// empty outside it.
const char* PHS_IF_selftest_display();
bool PHS_IF_single_card();
// The single-card test: in the self-test with one card, true (and the interface type becomes 4)
// when card 1 reports a variant code 1-6 in bits 1-3 of its status flags; outside the self-test
// byte 218 of the application's request, which nothing in this system writes (so false). On the
// measurement pulse the card check then expects only the channels the card reports it has.
// The last status a card (0-5) reported, nullptr while it is not answering.
const uint8_t* PHS_IF_card_status(int card);
// The phases that have a lamp channel on a card in a colour (0 red, 1 amber, 2 green).
uint32_t PHS_IF_lamps_wired(int colour);
// The identity record a card (0-5) reported, nullptr while it is not identified or not answering.
const uint8_t* PHS_IF_card_identity(int card);
// The configuration's card words (PHS_config1 in the 'cm' image): six channel masks, then the
// conflict entries, 6 x 32 x 6 words. Their readers are inline: the safety processor's conflict
// check reads an entry per lit channel and card every step.
constexpr int LSLS_IMAGE_PHS_config1 = 12;
constexpr int LSLS_PHS_CHANNEL_MASKS = 8;
constexpr int LSLS_PHS_CONFLICTS = 32;
// The channels of a card (0-5) that the configuration gives (PHS_config1).
inline uint32_t PHS_IF_channel_mask(int card) {
    return card >= 0 && card < LSLS_CARDS
               ? cm::word(LSLS_IMAGE_PHS_config1 + LSLS_PHS_CHANNEL_MASKS + 4 * card)
               : 0;
}
// The conflict entry (card a, channel c, card b), cards 0-5: the channels of card b that conflict
// with channel c of card a (PHS_config1). Inline: the simulated safety processor reads it for
// every lit channel against every card.
inline uint32_t PHS_IF_conflict_entry(int a, int c, int b) {
    if (a < 0 || a >= LSLS_CARDS || b < 0 || b >= LSLS_CARDS || c < 0 || c >= LSLS_CARD_CHANNELS) {
        return 0;
    }
    return cm::word(LSLS_IMAGE_PHS_config1 + LSLS_PHS_CONFLICTS +
                    4 * ((a * LSLS_CARD_CHANNELS + c) * LSLS_CARDS + b));
}
// The safety processor's status as last taken, and its hand-over by the simulation every step.
const uint8_t* PHS_IF_sec_status();
void PHS_IF_take_sec_status(const uint8_t* payload);
// The zero-crossing state of the safety processor's status as the send step took it.
extern uint8_t lsls_zxo_state;
extern uint8_t lsls_zxo_lost;
extern uint8_t lsls_zxo_good;
extern uint16_t lsls_mains_period;  // microseconds
