// The phase-driver processor interface of the mains-voltage controllers (interface types 1 and 2):
// the dual-port RAM shared with the phase-driver processor (a request area the primary writes with
// the drive words, a configuration area with the conflict matrix, correspondence masks and limits,
// and a reply area the processor writes with its identity, watchdog, zero-crossings, lamp
// feedback, supply reading and fault record), the P/Bus service that takes each reply and writes
// the next request, the processor's identity and configuration checks, and the drive-ready state.
// Multi-byte values in the shared memory are big-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "ConPrim/PhDrv/relay_test.h"

// Dual-port RAM areas.
constexpr int PHP_REPLY_SIZE = 512;
constexpr int PHP_REQUEST_SIZE = 510;
constexpr int PHP_CONFIG_SIZE = 300;  // 294 bytes of table, the 32-bit checksum, two check bytes
struct php_dpr_T {
    uint8_t reply[PHP_REPLY_SIZE];
    uint8_t request[PHP_REQUEST_SIZE];
    uint8_t config[PHP_CONFIG_SIZE];
    uint8_t request_pending;  // a request is written and not yet taken by the processor
};
extern php_dpr_T php_dpr;

// Reply area offsets.
constexpr int PHP_REP_STATUS = 0;
constexpr int PHP_REP_IDENTITY_KIND = 1;
constexpr int PHP_REP_IDENTITY = 2;  // 12 characters
constexpr int PHP_REP_IDENTITY_SIZE = 12;
constexpr int PHP_REP_MESSAGE_CODE = 14;
constexpr int PHP_REP_WATCHDOG = 15;
constexpr int PHP_REP_ZXO_STATE = 16;
constexpr int PHP_REP_UPDATE = 17;
constexpr int PHP_REP_ZXO_LOST = 18;
constexpr int PHP_REP_ZXO_GOOD = 19;
constexpr int PHP_REP_FEEDBACK = 20;  // six words: red 2, amber 2, green 2, green 1, amber 1, red 1
constexpr int PHP_REP_SUPPLY = 108;
constexpr int PHP_REP_INPUT_WORDS = 174;  // 20 16-bit words
constexpr int PHP_REP_SLOTS = 226;        // four 12-byte records
constexpr int PHP_REP_MAINS_PERIOD = 330;
// The processor's reading of its 2.5 V reference (16-bit, ADC counts of 1024 over 5 V).
constexpr int PHP_REP_ADC_REFERENCE = 334;
constexpr int PHP_REP_FAULT_RECORD = 490;  // 22 bytes
constexpr int PHP_FAULT_RECORD_SIZE = 22;
constexpr uint8_t PHP_MESSAGE_NORMAL = 10;
constexpr uint16_t PHP_SUPPLY_READING_MASK = 0x03FF;
constexpr uint16_t PHP_SUPPLY_SOLAR_CELL = 0x0400;

// Request area offsets and codes.
constexpr int PHP_REQ_CODE = 0;
constexpr int PHP_REQ_COUNT = 1;
constexpr int PHP_REQ_DRIVE = 2;  // red, amber, green words
constexpr int PHP_REQ_STREAM_CHECK = 14;
constexpr int PHP_REQ_RELAY_3 = 15;
constexpr int PHP_REQ_LAMP_SUPPLY = 16;
constexpr int PHP_REQ_HUNT = 17;
constexpr uint8_t PHP_REQUEST_GO = 1;
constexpr uint8_t PHP_REQUEST_DRIVE = 2;
constexpr uint8_t PHP_REQUEST_POWER_DOWN = 3;

// Configuration area offsets.
constexpr int PHP_CNF_CONFLICT_MATRIX = 2;  // 32 words
constexpr int PHP_CNF_CORRED = 130;
constexpr int PHP_CNF_CORAMB = 134;
constexpr int PHP_CNF_CORGRN = 138;
constexpr int PHP_CNF_INCSIZ = 156;
constexpr int PHP_CNF_DECSIZ = 157;
constexpr int PHP_CNF_SAMPLE_LIMIT = 158;
constexpr int PHP_CNF_CORRESPONDENCE_LIMIT = 160;
constexpr int PHP_CNF_CONFLICT_LIMIT = 162;
constexpr int PHP_CNF_STREAM_CHECK_LIMIT = 164;
constexpr int PHP_CNF_YELLOW_CONFLICTS = 236;
constexpr int PHP_CNF_TABLE_SIZE = 294;

// Big-endian access to the shared memory; inline, as both processors' simulations and the
// interfaces read and write these words many times each 20 ms step. On a little-endian host a
// word is one load or store and a byte swap; elsewhere the bytes are taken one at a time. The
// bytes in memory are the same either way.
inline uint16_t php_be16(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_bswap16(v);
    } else {
        return static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
}
inline uint32_t php_be32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_bswap32(v);
    } else {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
    }
}
inline void php_put_be16(uint8_t* p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint16_t swapped = __builtin_bswap16(v);
        std::memcpy(p, &swapped, sizeof swapped);
    } else {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
}
inline void php_put_be32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint32_t swapped = __builtin_bswap32(v);
        std::memcpy(p, &swapped, sizeof swapped);
    } else {
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
    }
}

// The check byte of a fault record: the complement of the 8-bit sum of its code and data bytes.
uint8_t php_fault_record_check_byte(const uint8_t* record);

// The interface's state that the drive supervision reads.
extern uint8_t php_present;        // the first reply was seen
extern uint8_t php_config_copied;  // the configuration area is written and checked
extern uint8_t php_powering_down;  // the power-down request is being sent (byte 1 sent, 2 taken)
extern uint8_t php_fault_record[PHP_FAULT_RECORD_SIZE];  // the last good reply's fault record
extern uint8_t php_zxo_state;                            // the last good reply's zero-crossing state
extern uint8_t php_zxo_lost;
extern uint8_t php_zxo_good;
extern uint16_t php_mains_period;  // the last good reply's mains period reading
extern uint8_t php_hunt;           // the zero-crossing hunt flag sent with each drive request

// True while the interface's start-up grace runs (status byte 174 non-zero).
bool php_in_grace();

// A relay output of the lamp-supply relay control: 0 the dim relay, 1-3 relays 1, 2 and 3.
// Inline: the simulated cards read the relays for every supply reading.
inline bool lamp_supply_relay_on(int relay) {
    const lamp_supply_outputs_T& out = lamp_supply_outputs;
    switch (relay) {
        case 0:
            return out.dim_relay != 0;
        case 1:
            return out.relay_1 != 0;
        case 2:
            return out.relay_2 != 0;
        case 3:
            return out.relay_3 != 0;
        default:
            return false;
    }
}

// Start-up of the interface (from init_prim): the simulation and the shared memory cleared, the
// identity "NotAvailable", the request area's RAM test, the start-up grace.
void PHP_IF_init();
// The P/Bus service, every 20 ms on a phase-driver-processor controller.
void PBUSINT();
// The configuration copy and its checksum supervision, every 200 ms.
void php_cfg_csum_check();
// The lamp feedback of the last reply into status words 48-68, undoing the processor's encoding.
void PHP_IF_lamp_feedback(bool measurement_pulse);
// The supply voltage into status words 120-124 and the solar-cell byte 150.
void PHP_IF_supply(uint8_t voltage_type);
// The low lamp supply check.
void PHP_IF_low_supply();
// The read and write test of the request area of the dual-port memory, which keeps what it held.
bool PHP_IF_dpr_test();
// The drive hardware's power-fail indication: the next watchdog check takes the drive down
// (not ready, configuration to be copied again, readings cleared) and restarts the grace.
void PHP_IF_power_fail();
// Once per mains cycle: true when the processor's watchdog count changed (or no check is due).
bool PHP_IF_watchdog();
// At start-up: the conflict matrix against the phases' conflicts.
void PHP_IF_config_safety_check();
