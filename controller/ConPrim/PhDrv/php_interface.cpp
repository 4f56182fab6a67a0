/*
 * Exchanges data with the phase drive processor through the shared area php_dpr, which holds a
 * configuration table, a request and a reply. PBUSINT runs the exchange: it counts down a grace
 * period, accepts the identity in the first reply, then answers each good reply with one request.
 * php_cfg_csum_check writes the table once the grace is over and the 'cm' image is received, and
 * later watches its checksum. good_reply declares the drive ready only after that copy, and a
 * power failure starts the sequence again. Supply readings, lamp feedback and watchdog counts
 * taken from the replies feed the status record and the low-supply check.
 */
#include "ConPrim/PhDrv/php_interface.h"

#include "ConPrim/PhDrv/relay_test.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Kernel/checksum.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"

php_dpr_T php_dpr{};
uint8_t php_present = 0;
uint8_t php_config_copied = 0;
uint8_t php_powering_down = 0;
uint8_t php_fault_record[PHP_FAULT_RECORD_SIZE] = {};
uint8_t php_zxo_state = 0;
uint8_t php_zxo_lost = 0;
uint8_t php_zxo_good = 0;
uint16_t php_mains_period = 0;
uint8_t php_hunt = 0;

namespace {

constexpr int PHP_BLOCK_SIZE = 336;
constexpr int PHP_BLOCK_REPLY = 16;  // the reply from its offset 14 on
constexpr int PHP_BLOCK_REPLY_SIZE = 320;
constexpr int PHP_BLOCK_IDENTITY_SIZE = 14;
// Counted down by one in each PBUSINT call, so the grace lasts 150 calls.
constexpr uint8_t GRACE_STEPS = 150;
constexpr uint8_t DRIVE_READY = 255;
constexpr uint8_t IDENTITY_CHECKED = 0;
constexpr uint8_t IDENTITY_NONE = 255;
constexpr uint8_t FLF_PHP = 2;
constexpr uint8_t PHP_REJECTED = 253;
constexpr uint8_t PHP_RAM_TEST_FAILED = 200;
constexpr uint8_t PHP_CONFIG_COPY_FAILED = 201;
constexpr uint8_t PHP_CONFIG_CHECKSUM_FAILED = 202;
constexpr uint8_t MODE_LAMPS_OFF = 2;
constexpr uint8_t MODE_CONFIG_FAULT = 4;
constexpr uint8_t MODE_RUNNING_FAULT = 10;
constexpr uint8_t MODE_START_FAULT = 12;
constexpr uint8_t FLF_CONFLICT_CONFIG = 1;
constexpr uint16_t ITEM_LMU_voltage_type = 778;
// The calibration factor is in units of 1/32768, so these limits accept about 0.9 to 1.1. A factor
// outside them leaves the reading uncalibrated.
constexpr uint32_t CALIBRATION_MIN = 29491;
constexpr uint32_t CALIBRATION_MAX = 36045;
constexpr uint32_t CALIBRATION_ONE = 32768;
constexpr int PBUS_CONFLICT_MATRIX = 5252;  // image offsets of the items the configuration area takes
constexpr int IMAGE_LIMITS = 6876;          // CORLIM, max_off_volts, then the processor's limits
constexpr int IMAGE_COUNTS = 7094;          // NUMGRP first
constexpr int PHASES = 32;
constexpr uint8_t INTERFACE_PHP_FIRST = 1;
constexpr uint8_t INTERFACE_PHP_LAST = 2;

const char* const IDENTITY = "QF325 ISS 4";

// The low-supply settings among the primary's items, and min_supply_volts in the 'cm' image.
constexpr uint16_t ITEM_LOW_DIM_VOLTS = 426;
constexpr uint16_t ITEM_LOW_BRI_VOLTS = 427;
constexpr uint16_t ITEM_LOW_OFF_CYCLES = 428;
constexpr uint16_t ITEM_LOW_ON_TIME = 429;
constexpr uint16_t ITEM_LOW_DIM_HYST = 430;
constexpr uint16_t ITEM_LOW_BRI_HYST = 431;
constexpr int IMAGE_MIN_SUPPLY_VOLTS = 7106;

// The card slot check runs once after start-up, on the second good reply after the hold output
// went off.
enum slot_check_T : uint8_t {
    // Clearing ram gives this state, so no slot check can run until first_reply has accepted an
    // identity and armed it.
    SLOT_CHECK_IDLE = 0,
    SLOT_CHECK_ARMED = 1,
    SLOT_CHECK_ONE_REPLY = 2,
    SLOT_CHECK_DONE = 3,
};
constexpr int CARD_SLOTS = 4;
constexpr int CARD_SLOT_RECORD_SIZE = 12;
constexpr uint8_t FLF_CARD_SLOTS = 44;
constexpr uint8_t SLOTS_NONE_OR_GAP = 1;
constexpr uint8_t SLOTS_SMALL_NOT_LAST = 2;
constexpr uint8_t SLOTS_TOO_FEW = 3;
constexpr uint8_t SLOTS_NOT_FOUR_SLOT_VARIANT = 4;
// The slot pattern, a nibble per slot from slot 0 up (8 eight outputs, 4 four, 0 empty), of the
// four-slot variant: one card of four outputs.
constexpr uint16_t FOUR_SLOT_PATTERN = 0x0004;

struct php_if_T {
    // Bytes 0 and 1 are the status and identity kind, 2 to 15 the identity text, and 16 to 335 a
    // copy of the last good reply.
    uint8_t block[PHP_BLOCK_SIZE];
    uint8_t last_reply_watchdog;  // of the last reply taken
    // Set by good_reply only, whereas last_reply_watchdog is also set for the first reply.
    // PHP_IF_watchdog therefore sees the count move only when replies are really used.
    uint8_t php_watchdog;         // the processor's watchdog count as last taken
    uint8_t last_checked_watchdog;
    uint8_t checksum_failed_once;
    uint16_t supply;  // calibrated supply reading
    // Compared by pointer, which works because refusal() returns one fixed literal for each
    // reason.
    const char* last_refusal;
    uint8_t slot_check;       // the card slot check: SLOT_CHECK_* state
    uint8_t power_failed;     // the power-fail indication was raised
    uint16_t low_count;       // mains cycles below the low-supply threshold (net of those above)
    uint16_t recovery_count;  // mains cycles of a confirmed low supply back above the threshold
};
php_if_T ram{};

// The image holds its 16-bit items low byte first, while the configuration area takes them high
// byte first, so items pass through here and then php_put_be16.
uint16_t le16(int offset) {
    return static_cast<uint16_t>(cm::byte(offset) | cm::byte(offset + 1) << 8);
}

bool shut_down() {
    return prim_status_record[ST_SHUTDOWN_FLAGS] != 0;
}

bool php_controller() {
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    return type >= INTERFACE_PHP_FIRST && type <= INTERFACE_PHP_LAST;
}

// The modulo-255 running sums over data.
void mod255_sums(const uint8_t* data, int length, uint32_t* a, uint32_t* b) {
    // The caller starts a and b at 0. Reducing after each byte keeps both within 0 to 254, and b
    // depends on the order of the bytes as well as their values.
    for (int i = 0; i < length; ++i) {
        *a = (*a + data[i]) % 255;
        *b = (*b + *a) % 255;
    }
}

// The stored sum lies directly behind the bytes it covers, at offset PHP_CNF_TABLE_SIZE, and so
// does not enter its own calculation.
uint32_t config_checksum() {
    return fletcher_checksum(php_dpr.config, PHP_CNF_TABLE_SIZE, 0, FLETCHER_FINAL);
}

// Writes the configuration area from the 'cm' image: the conflict matrix, the correspondence masks
// and the processor's limits, then the checksum and the two check bytes; false when what was
// written does not read back.
bool pbus_config_copy(uint8_t voltage_type) {
    uint8_t* c = php_dpr.config;
    // Clearing the area first gives every byte that is not written below a fixed value, which the
    // checksums depend on.
    std::memset(c, 0, PHP_CONFIG_SIZE);
    c[0] = 1;
    for (int p = 0; p < PHASES; ++p) {
        php_put_be32(c + PHP_CNF_CONFLICT_MATRIX + 4 * p, cm::word_at(PBUS_CONFLICT_MATRIX, p, PHASES));
    }
    php_put_be32(c + PHP_CNF_CORRED, cm::word(cm::CORRED));
    php_put_be32(c + PHP_CNF_CORAMB, cm::word(cm::CORAMB));
    php_put_be32(c + PHP_CNF_CORGRN, cm::word(cm::CORGRN));
    php_put_be32(c + 146, cm::word(cm::CORRED));
    php_put_be32(c + 150, cm::word(cm::CORRED));
    c[154] = cm::byte(cm::num_ls_cards);
    c[PHP_CNF_INCSIZ] = cm::byte(IMAGE_COUNTS + 7);
    c[PHP_CNF_DECSIZ] = cm::byte(IMAGE_COUNTS + 8);
    php_put_be16(c + PHP_CNF_SAMPLE_LIMIT, le16(IMAGE_LIMITS + 4));
    // The self-test's table: it drives each output alone and checks what shows itself, so the
    // processor's own correspondence check never confirms; the conflicts stay as configured.
    php_put_be16(c + PHP_CNF_CORRESPONDENCE_LIMIT, prim_in_selftest() ? 65535 : le16(IMAGE_LIMITS + 6));
    php_put_be16(c + PHP_CNF_CONFLICT_LIMIT, le16(IMAGE_LIMITS + 10));
    php_put_be16(c + PHP_CNF_STREAM_CHECK_LIMIT, 65535);
    php_put_be16(c + 166, 9);
    php_put_be16(c + 168, le16(IMAGE_LIMITS + 8));
    php_put_be16(c + 170, 9);
    php_put_be16(c + 172, 65535);
    c[174] = cm::byte(IMAGE_COUNTS + 14);
    c[175] = cm::byte(IMAGE_COUNTS + 15);
    c[176] = cm::byte(IMAGE_COUNTS + 16);
    c[177] = 255;
    php_put_be16(c + 178, 50);
    // Voltage types above 2 scale both limits by 365/250, rounded to the nearest: 410 becomes
    // 149775 / 250 = 599 and 610 becomes 222775 / 250 = 891.
    uint32_t low = 410;
    uint32_t high = 610;
    if (voltage_type > 2) {
        low = (low * 365 + 125) / 250;
        high = (high * 365 + 125) / 250;
    }
    php_put_be16(c + 180, static_cast<uint16_t>(low));
    php_put_be16(c + 182, static_cast<uint16_t>(high));
    php_put_be16(c + 184, 900);
    for (int s = 0; s < PRIM_STREAMS; ++s) {
        php_put_be32(c + 186 + 4 * s, cm::word_at(cm::FAZGRP, s, PRIM_STREAMS));
    }
    static constexpr uint8_t row_218[8] = {0, 0, 0, 2, 0, 0, 0, 8};
    static constexpr uint8_t row_226[8] = {0, 0, 0, 1, 0, 0, 0, 4};
    std::memcpy(c + 218, row_218, sizeof row_218);
    std::memcpy(c + 226, row_226, sizeof row_226);
    php_put_be16(c + 234, 65535);
    php_put_be32(c + PHP_CNF_YELLOW_CONFLICTS, cm::word(cm::Yellow_conflicts));
    // One word is read back and compared with a fresh read of the image before the checksum is
    // formed over the area.
    if (php_be32(c + PHP_CNF_CORRED) != cm::word(cm::CORRED)) {
        assert_failed_prim("PHP_IF", __LINE__, "pbus_config_copy() failed - corruption of source data?");
        return false;
    }
    const uint32_t sum = config_checksum();
    php_put_be32(c + PHP_CNF_TABLE_SIZE, sum);
    char text[80];
    // The sum is calculated a second time from the area, so a table byte or a stored sum that does
    // not read back steadily shows as a difference.
    if (php_be32(c + PHP_CNF_TABLE_SIZE) != config_checksum()) {
        std::snprintf(text, sizeof text, "DPR 32-bit checksum error, expected=%08lX actual=%08lX",
                      static_cast<unsigned long>(sum),
                      static_cast<unsigned long>(php_be32(c + PHP_CNF_TABLE_SIZE)));
        assert_failed_prim("PHP_IF", __LINE__, text);
        return false;
    }
    // The two check bytes are chosen so that running on over them brings both sums to 0. With a =
    // 10 and b = 20, check0 is 225 and check1 is 20: a goes to 235 and then 0, b to 0 and stays
    // there. The outer modulo turns a result of 255 into 0.
    uint32_t a = 0;
    uint32_t b = 0;
    mod255_sums(c, PHP_CNF_TABLE_SIZE + 4, &a, &b);
    const uint8_t check0 = static_cast<uint8_t>((255 - (a + b) % 255) % 255);
    const uint8_t check1 = static_cast<uint8_t>((255 - (a + check0) % 255) % 255);
    c[PHP_CONFIG_SIZE - 2] = check0;
    c[PHP_CONFIG_SIZE - 1] = check1;
    uint32_t ra = 0;
    uint32_t rb = 0;
    mod255_sums(c, PHP_CONFIG_SIZE, &ra, &rb);
    if (ra != 0 || rb != 0) {
        std::snprintf(text, sizeof text, "DPR 16-bit checksum error, expected=%02X,%02X actual=%02X,%02X", 0u,
                      0u, static_cast<unsigned>(ra), static_cast<unsigned>(rb));
        assert_failed_prim("PHP_IF", __LINE__, text);
        return false;
    }
    prim_diag('I', "PHP configured.");
    // Set only after every read-back has passed. Until then good_reply keeps the drive from
    // becoming ready, and php_cfg_csum_check tries the copy again on a later call.
    php_config_copied = 1;
    return true;
}

// Writes pattern bytes over the area and reads them back.
bool ram_pattern_holds(uint8_t* area, int size, bool complemented) {
    // The 17 values all differ, and 17 divides no power of two, so two bytes whose addresses
    // differ by a power of two get different values. An address line that has no effect therefore
    // shows up as a mismatch.
    static constexpr uint8_t pattern[17] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFE,
                                            0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0xFF};
    // The whole area is written before any of it is read, as otherwise a write that lands on a
    // second address would go unnoticed.
    for (int i = 0; i < size; ++i) {
        const uint8_t v = pattern[i % 17];
        area[i] = complemented ? static_cast<uint8_t>(~v) : v;
    }
    PHP_Sim_request_area_written();
    for (int i = 0; i < size; ++i) {
        const uint8_t v = pattern[i % 17];
        if (area[i] != (complemented ? static_cast<uint8_t>(~v) : v)) {
            return false;
        }
    }
    return true;
}

bool request_area_ram_test() {
    uint8_t* area = php_dpr.request;
    // The complemented pass gives each bit the opposite value, so a bit stuck at either level is
    // found. It is skipped when the first pass has already failed.
    bool ok =
        ram_pattern_holds(area, PHP_REQUEST_SIZE, false) && ram_pattern_holds(area, PHP_REQUEST_SIZE, true);
    // The area is left at zero even after a failure, so the former contents are lost unless the
    // caller has saved them.
    std::memset(area, 0, PHP_REQUEST_SIZE);
    for (int i = 0; ok && i < PHP_REQUEST_SIZE; ++i) {
        ok = area[i] == 0;
    }
    return ok;
}

// The first reply: the processor's identity.
void first_reply() {
    const uint8_t* rep = php_dpr.reply;
    // Set before the identity is judged, so the identity is examined once only. After a rejection
    // the slot check stays idle.
    php_present = 1;
    ram.block[0] = rep[PHP_REP_STATUS];
    ram.block[1] = rep[PHP_REP_IDENTITY_KIND];
    const uint8_t kind = rep[PHP_REP_IDENTITY_KIND];
    const bool text_matches = std::memcmp(rep + PHP_REP_IDENTITY, IDENTITY, std::strlen(IDENTITY)) == 0;
    // Kind 0 needs status 1 and a text that begins with IDENTITY. Any other kind except 255 is
    // accepted without looking at the status or the text.
    const bool accepted = (rep[PHP_REP_STATUS] == 1 && kind == IDENTITY_CHECKED && text_matches) ||
                          (kind != IDENTITY_CHECKED && kind != IDENTITY_NONE);
    if (!accepted) {
        p2a_block[P2A_FLF2] = PHP_REJECTED;
        FailureModePrimLog(MODE_LAMPS_OFF, FLF_PHP, PHP_REJECTED);
        return;
    }
    ram.slot_check = SLOT_CHECK_ARMED;
    bool ended = false;
    for (int i = 0; i < PHP_BLOCK_IDENTITY_SIZE; ++i) {
        const uint8_t ch = i < PHP_REP_IDENTITY_SIZE ? rep[PHP_REP_IDENTITY + i] : 0;
        // The first byte below a space ends the text; that byte and the rest of the 14 become
        // spaces.
        ended = ended || ch < ' ';
        ram.block[2 + i] = ended ? ' ' : ch;
    }
}

// The card slots of the reply against the configuration: the slots fitted must run from slot 0
// without a gap, only the last may be a four-output card, and they must cover num_ls_cards cards,
// the real phases and the correspondence-supervised phases; on the four-slot variant they must be
// its one card of four outputs. A fault is FLF 44 with its code.
void card_slot_check() {
    const uint8_t* rep = php_dpr.reply;
    uint32_t covered = 0;
    uint16_t pattern = 0;
    int fitted = 0;
    bool gap = false;
    bool out_of_order = false;
    bool small_seen = false;
    bool small_not_last = false;
    // An eight-output card in slot 0 and a four-output card in slot 1 give covered = 0x0FFF and
    // pattern = 0x0048. Each slot stands for eight phases, whichever card is in it.
    for (int s = 0; s < CARD_SLOTS; ++s) {
        const uint8_t* record = rep + PHP_REP_SLOTS + CARD_SLOT_RECORD_SIZE * s;
        // A first word of 0xFFFF marks an empty slot. Empty slots at the end do no harm, because a
        // gap counts only when a fitted card follows it.
        if (php_be16(record) == 0xFFFF) {
            gap = true;
            continue;
        }
        out_of_order = out_of_order || gap;
        // Must come before small_seen is updated: here it still describes the previous fitted
        // card, so a small card is faulted only when another card follows it.
        small_not_last = small_not_last || small_seen;
        const bool eight = (record[3] & 0x80) != 0;
        small_seen = !eight;
        covered |= (eight ? 0xFFu : 0x0Fu) << (8 * s);
        pattern = static_cast<uint16_t>(pattern | (eight ? 8u : 4u) << (4 * s));
        fitted += 1;
    }
    const uint32_t needed =
        cm::word(cm::RFZMSK) | cm::word(cm::CORRED) | cm::word(cm::CORAMB) | cm::word(cm::CORGRN);
    uint8_t code = 0;
    // The first condition that holds decides the code, so a layout with several faults reports the
    // lowest numbered one.
    if (fitted == 0 || out_of_order) {
        code = SLOTS_NONE_OR_GAP;
    } else if (small_not_last) {
        code = SLOTS_SMALL_NOT_LAST;
    } else if (fitted < cm::byte(cm::num_ls_cards) || (needed & ~covered) != 0) {
        code = SLOTS_TOO_FEW;
    } else if (cm::byte(cm::FOUR_SLOT_VARIANT) != 0 && pattern != FOUR_SLOT_PATTERN) {
        code = SLOTS_NOT_FOUR_SLOT_VARIANT;
    }
    if (code != 0) {
        p2a_block[P2A_FLF44] = code;
        FailureModePrimLog(MODE_LAMPS_OFF, FLF_CARD_SLOTS, code);
    }
}

// Once after start-up: armed by the first accepted reply, held while the hold output is on, run on
// the second good reply after it went off with signals-go set and no shutdown.
void card_slot_step() {
    if (ram.slot_check == SLOT_CHECK_IDLE || ram.slot_check == SLOT_CHECK_DONE) {
        return;
    }
    // Falling back to armed makes the count start again, so the two good replies must both come
    // with the hold off, signals-go set and no shutdown in between.
    if (lamp_supply_outputs.hold != 0 || shut_down() || prim_signals_go == 0) {
        ram.slot_check = SLOT_CHECK_ARMED;
        return;
    }
    if (ram.slot_check == SLOT_CHECK_ARMED) {
        ram.slot_check = SLOT_CHECK_ONE_REPLY;
        return;
    }
    ram.slot_check = SLOT_CHECK_DONE;
    card_slot_check();
}

// A reply that may not be used; each text is logged once for a run of the same refusal.
const char* refusal() {
    const uint8_t* rep = php_dpr.reply;
    // An unchanged count means that no new reply has arrived. A reply refused for one of the later
    // reasons does not update last_reply_watchdog, so it is looked at again on the next call.
    if (rep[PHP_REP_WATCHDOG] == ram.last_reply_watchdog) {
        return "PBUSINT() same dpr.rep.watchdog!";
    }
    if (rep[PHP_REP_UPDATE] != 0) {
        return "PBUSINT() update_in_progress!";
    }
    if (rep[PHP_REP_MESSAGE_CODE] != PHP_MESSAGE_NORMAL) {
        return "PBUSINT() bad message_code!";
    }
    return nullptr;
}

void good_reply() {
    const uint8_t* rep = php_dpr.reply;
    ram.last_reply_watchdog = rep[PHP_REP_WATCHDOG];
    std::memcpy(ram.block + PHP_BLOCK_REPLY, rep + PHP_REP_MESSAGE_CODE, PHP_BLOCK_REPLY_SIZE);
    ram.php_watchdog = rep[PHP_REP_WATCHDOG];
    php_zxo_state = rep[PHP_REP_ZXO_STATE];
    php_zxo_lost = rep[PHP_REP_ZXO_LOST];
    php_zxo_good = rep[PHP_REP_ZXO_GOOD];
    php_mains_period = php_be16(rep + PHP_REP_MAINS_PERIOD);
    std::memcpy(php_fault_record, rep + PHP_REP_FAULT_RECORD, PHP_FAULT_RECORD_SIZE);
    uint8_t& ready = prim_status_record[ST_DRIVE_READY];
    // The drive becomes ready on the first good reply after both the copy and the grace are done.
    // Setting signals-go from 2 back to 1 makes write_request send the go request again to a drive
    // that has restarted.
    if (ready == 0 && php_config_copied != 0 && !php_in_grace()) {
        ready = DRIVE_READY;
        if (prim_signals_go == 2) {
            prim_signals_go = 1;
        }
    }
    const uint16_t word = php_be16(rep + PHP_REP_SUPPLY);
    uint32_t reading = word & PHP_SUPPLY_READING_MASK;
    const uint32_t factor = prim_a2p_word(A2P_LV_CALIBRATION) & 0xFFFF;
    // Scales with rounding: a reading of 1000 with factor 36045 gives 36061384 / 32768 = 1100.
    if (factor >= CALIBRATION_MIN && factor <= CALIBRATION_MAX) {
        reading = (reading * factor + CALIBRATION_ONE / 2) / CALIBRATION_ONE;
        // Limited to the mask so that a scaled reading cannot spill into the flag bits, which are
        // put back unchanged below.
        if (reading > PHP_SUPPLY_READING_MASK) {
            reading = PHP_SUPPLY_READING_MASK;
        }
    }
    ram.supply = static_cast<uint16_t>((word & ~PHP_SUPPLY_READING_MASK) | reading);
    efc_add_php_data(ram.block, PHP_BLOCK_SIZE);
}

void write_request() {
    uint8_t* req = php_dpr.request;
    req[PHP_REQ_COUNT] = phdrv_startup_countdown;
    // Each call writes one kind of request. Power-down comes before go, and go before drive; the
    // first two each advance their own flag so that they are not repeated on the next call.
    if (php_powering_down == 1) {
        req[PHP_REQ_CODE] = PHP_REQUEST_POWER_DOWN;
        req[PHP_REQ_COUNT] = static_cast<uint8_t>(phdrv_startup_countdown + 1);
        php_powering_down = 2;
        PHDRV_clear_readings();
    } else if (prim_signals_go == 1) {
        req[PHP_REQ_CODE] = PHP_REQUEST_GO;
        prim_signals_go = 2;
    } else {
        // This call forms phdrv_sent_drive, so it has to run before the three words are copied
        // into the request.
        PHDRVP_check_new_greens();
        php_put_be32(req + PHP_REQ_DRIVE, phdrv_sent_drive.red);
        php_put_be32(req + PHP_REQ_DRIVE + 4, phdrv_sent_drive.amber);
        php_put_be32(req + PHP_REQ_DRIVE + 8, phdrv_sent_drive.green);
        req[PHP_REQ_STREAM_CHECK] = 0;
        req[PHP_REQ_RELAY_3] = lamp_supply_relay_on(3) ? 1 : 0;
        req[PHP_REQ_LAMP_SUPPLY] = prim_status_record[ST_LAMPS_ON];
        req[PHP_REQ_HUNT] = php_hunt;
        req[PHP_REQ_CODE] = PHP_REQUEST_DRIVE;
    }
    // Raised after the last field is in place, so that the flag stands for a complete request.
    php_dpr.request_pending = 1;
}

uint32_t status16(int offset) {
    return static_cast<uint32_t>(prim_status_record[offset]) |
           static_cast<uint32_t>(prim_status_record[offset + 1]) << 8;
}

void put_status16(int offset, uint32_t v) {
    prim_status_record[offset] = static_cast<uint8_t>(v);
    prim_status_record[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void put_status32(int offset, uint32_t v) {
    prim_put_le32(prim_status_record + offset, v);
}

}  // namespace

// Adds all but the last byte modulo 256 and inverts the result: a sum of 0x30 gives 0xCF. A record
// of zeros gives 0xFF, so it does not match its own last byte.
uint8_t php_fault_record_check_byte(const uint8_t* record) {
    uint8_t sum = 0;
    for (int i = 0; i < PHP_FAULT_RECORD_SIZE - 1; ++i) {
        sum = static_cast<uint8_t>(sum + record[i]);
    }
    return static_cast<uint8_t>(~sum);
}

bool php_in_grace() {
    return prim_status_record[ST_PHP_POWER] != 0;
}

void PHP_IF_init() {
    PHP_Sim_init();
    php_dpr = php_dpr_T{};
    ram = php_if_T{};
    std::memset(php_fault_record, 0, sizeof php_fault_record);
    php_present = 0;
    php_config_copied = 0;
    php_powering_down = 0;
    php_zxo_state = 0;
    php_zxo_lost = 0;
    php_zxo_good = 0;
    php_mains_period = 0;
    php_hunt = 0;
    // Stands in the identity text until first_reply accepts a processor. The 12 characters are
    // copied without a terminating zero.
    std::memcpy(ram.block + 2, "NotAvailable", 12);
    if (!request_area_ram_test()) {
        p2a_block[P2A_FLF2] = PHP_RAM_TEST_FAILED;
        FailureModePrimLog(MODE_START_FAULT, FLF_PHP, PHP_RAM_TEST_FAILED);
    }
    // The self-test runs without a grace, so the configuration can be copied as soon as the image
    // is received.
    prim_status_record[ST_PHP_POWER] = prim_in_selftest() ? 0 : GRACE_STEPS;
}

void PBUSINT() {
    phdrv_sub_step = 5;
    uint8_t& grace = prim_status_record[ST_PHP_POWER];
    if (grace > 0) {
        grace -= 1;
        if (grace == 0) {
            prim_diag('N', "PHP/LSC power restored");
        }
    }
    if (php_present == 0) {
        // The remembered count is 0 after init, so the first reply is recognised by a count other
        // than 0. No request is written in this call; the exchange begins with the next new reply.
        if (php_dpr.reply[PHP_REP_WATCHDOG] != ram.last_reply_watchdog) {
            ram.last_reply_watchdog = php_dpr.reply[PHP_REP_WATCHDOG];
            first_reply();
        }
    } else if (!shut_down() || php_powering_down == 0) {
        // When PHDRV_fault_record returns true, the reply is neither taken nor logged as refused,
        // and no request is written in this call.
        const bool reported = PHDRV_fault_record(php_dpr.reply + PHP_REP_FAULT_RECORD);
        const char* refused = reported ? nullptr : refusal();
        if (refused != nullptr) {
            if (refused != ram.last_refusal) {
                prim_diag('E', "%s", refused);
            }
        } else if (!reported) {
            // The order matters: good_reply may set signals-go back to 1, which write_request then
            // acts on in the same call. The slot check comes last and counts only good replies.
            good_reply();
            write_request();
            card_slot_step();
        }
        // A good or reported reply stores null here, so the next refusal is logged even if its
        // text is the same as before.
        ram.last_refusal = refused;
    }
    PHDRV_reading();
}

void php_cfg_csum_check() {
    // Controllers of other interface types have no grace, so it is cleared and nothing further is
    // checked.
    if (!php_controller()) {
        prim_status_record[ST_PHP_POWER] = 0;
        return;
    }
    if (cm_state == CM_RECEIVED && php_config_copied == 0 && !php_in_grace()) {
        if (!pbus_config_copy(prim_item_byte(ITEM_LMU_voltage_type, 0))) {
            p2a_block[P2A_FLF2] = PHP_CONFIG_COPY_FAILED;
            FailureModePrimLog(MODE_RUNNING_FAULT, FLF_PHP, PHP_CONFIG_COPY_FAILED);
        }
    }
    // The checksum is compared only while the drive is ready, which implies a completed copy.
    if (shut_down() || prim_status_record[ST_DRIVE_READY] == 0) {
        return;
    }
    const uint32_t stored = php_be32(php_dpr.config + PHP_CNF_TABLE_SIZE);
    const uint32_t computed = config_checksum();
    if (stored != computed) {
        prim_diag('E', "PHP dpr.cfg_csum failed! Read=%08lX Calc=%08lX", static_cast<unsigned long>(stored),
                  static_cast<unsigned long>(computed));
        // One mismatch is only logged. A second one in a row raises the fault, and a good check in
        // between clears the memory of the first.
        if (ram.checksum_failed_once != 0) {
            p2a_block[P2A_FLF2] = PHP_CONFIG_CHECKSUM_FAILED;
            FailureModePrimLog(MODE_RUNNING_FAULT, FLF_PHP, PHP_CONFIG_CHECKSUM_FAILED);
        }
        ram.checksum_failed_once = 1;
    } else if (ram.checksum_failed_once != 0) {
        prim_diag('I', "PHP dpr.cfg_csum okay this time.");
        ram.checksum_failed_once = 0;
    }
}

bool PHP_IF_dpr_test() {
    // The area may hold a request the processor has not taken yet: it is put back after the test.
    uint8_t kept[PHP_REQUEST_SIZE];
    std::memcpy(kept, php_dpr.request, sizeof kept);
    const bool ok = request_area_ram_test();
    std::memcpy(php_dpr.request, kept, sizeof kept);
    return ok;
}

void PHP_IF_lamp_feedback(bool measurement_pulse) {
    uint32_t w[6];
    for (int i = 0; i < 6; ++i) {
        // The feedback words arrive inverted; from here on a set bit means the opposite of the bit
        // in the reply.
        w[i] = ~php_be32(php_dpr.reply + PHP_REP_FEEDBACK + 4 * i);
    }
    // During a measurement pulse, words 0 and 3 have their odd-numbered bits flipped and words 2
    // and 5 their even-numbered ones. Words 1 and 4 are left as they are.
    if (measurement_pulse) {
        w[0] ^= 0xAAAAAAAAu;
        w[3] ^= 0xAAAAAAAAu;
        w[5] ^= 0x55555555u;
        w[2] ^= 0x55555555u;
    }
    // Swaps the two bits of each neighbouring pair, 0 with 1, 2 with 3 and so on: 0x6 becomes 0x9.
    const uint32_t amber1 = ((w[4] & 0x55555555u) << 1) | ((w[4] & 0xAAAAAAAAu) >> 1);
    put_status32(48, w[5]);
    put_status32(52, amber1);
    put_status32(56, w[3]);
    put_status32(60, w[0]);
    put_status32(64, w[1]);
    put_status32(68, w[2]);
}

void PHP_IF_supply(uint8_t voltage_type) {
    const uint32_t reading = ram.supply & PHP_SUPPLY_READING_MASK;
    // Type 2 readings are hundredths of a volt, so 4830 gives 48. For the other types 3.05 counts
    // make one volt, so 702 gives 70352 / 305 = 230.
    const uint32_t volts = voltage_type == 2 ? (reading + 50) / 100 : (reading * 100 + 152) / 305;
    put_status16(120, volts);
    put_status16(122, volts * 100);
    put_status16(124, voltage_type == 1 ? volts * 2 : volts);
    prim_status_record[150] = (ram.supply & PHP_SUPPLY_SOLAR_CELL) == 0 ? 255 : 0;
}

// The low lamp supply check, once per mains cycle while the drive runs: a supply below the
// threshold of the present brightness for low_supply.off_cycles cycles (net) is confirmed low;
// a confirmed low supply ends after low_supply.on_time seconds back above threshold plus
// hysteresis (or with the lamp supply off). A confirmed low supply below min_supply_volts is very
// low. A threshold of 0 (not configured) never finds the supply low.
void PHP_IF_low_supply() {
    const bool on = lamp_supply_on();  // read once: nothing below changes it
    // Done ahead of the early return, so a lamp supply that is off clears the count even without
    // mains synchronisation.
    if (!on) {
        ram.low_count = 0;
    }
    if (prim_status_record[ST_MAINS_SYNCHRONISED] == 0 || cm_state != CM_RECEIVED) {
        return;
    }
    const bool dimmed = lamps_dimmed();
    const uint32_t threshold = prim_item_byte(dimmed ? ITEM_LOW_DIM_VOLTS : ITEM_LOW_BRI_VOLTS, 0);
    const uint32_t hysteresis = prim_item_byte(dimmed ? ITEM_LOW_DIM_HYST : ITEM_LOW_BRI_HYST, 0);
    const uint32_t off_cycles = prim_item_byte(ITEM_LOW_OFF_CYCLES, 0);
    const uint32_t volts = status16(ST_READINGS);
    if (on && volts < threshold) {
        prim_status_record[ST_SUPPLY_LOW] = 255;
        ram.low_count = static_cast<uint16_t>(ram.low_count + 1);
        // With off_cycles at 5, four low cycles, one good and two low count 4, 3, 5 and confirm.
        // The count then starts again, so a supply that stays low keeps setting the recovery count
        // back to 0.
        if (ram.low_count >= off_cycles) {
            if (prim_low_supply_confirmed == 0) {
                prim_diag('W', "ps.low_supply_confirmed = TRUE");
            }
            prim_low_supply_confirmed = 1;
            prim_status_record[ST_LOW_SUPPLY_CONFIRMED] = 255;
            ram.low_count = 0;
            ram.recovery_count = 0;
        }
    } else {
        prim_status_record[ST_SUPPLY_LOW] = 0;
        if (ram.low_count > 0) {
            ram.low_count = static_cast<uint16_t>(ram.low_count - 1);
        }
    }
    if (prim_low_supply_confirmed == 0) {
        return;
    }
    const uint32_t min_volts = cm::byte(IMAGE_MIN_SUPPLY_VOLTS);
    // With a threshold of 180 and a hysteresis of 10, 191 V counts towards recovery and 190 V
    // counts back. With the lamp supply off the voltage does not matter and the count rises.
    if (!on || volts > threshold + hysteresis) {
        ram.recovery_count = static_cast<uint16_t>(ram.recovery_count + 1);
    } else if (ram.recovery_count > 0) {
        ram.recovery_count = static_cast<uint16_t>(ram.recovery_count - 1);
    }
    // The stored mains frequency times ten gives cycles per second: a value of 5 and an on_time of
    // 3 require 150 cycles.
    const uint32_t on_cycles = prim_item_byte(ITEM_LOW_ON_TIME, 0) * BKP_load_mains_frequency() * 10u;
    if (ram.recovery_count >= on_cycles) {
        prim_diag('I', "ps.low_supply_confirmed = FALSE");
        prim_low_supply_confirmed = 0;
        prim_status_record[ST_LOW_SUPPLY_CONFIRMED] = 0;
        prim_very_low_supply = 0;
        ram.recovery_count = 0;
        return;
    }
    // Between the two limits the flag keeps its state. With a minimum of 160 and a hysteresis of 5
    // it is set below 160 and cleared above 165. The dim hysteresis is used at either brightness.
    if (on && volts < min_volts) {
        prim_very_low_supply = 1;
    } else if (volts > min_volts + prim_item_byte(ITEM_LOW_DIM_HYST, 0)) {
        prim_very_low_supply = 0;
    }
}

void PHP_IF_power_fail() {
    // Only notes the event; the restart itself is carried out by the next PHP_IF_watchdog call.
    ram.power_failed = 1;
}

namespace {

// After a power-fail indication on a phase-driver-processor controller the drive starts again as
// at power-up: the grace runs, then the configuration is copied and checked and the drive becomes
// ready.
void power_fail_taken() {
    ram.power_failed = 0;
    if (!php_controller()) {
        return;
    }
    if (!php_in_grace()) {
        prim_diag('W', "PHP/LSC power failed");
    }
    uint8_t& ready = prim_status_record[ST_DRIVE_READY];
    // Clearing both flags makes php_cfg_csum_check write the table again after the grace, and
    // good_reply then makes the drive ready once more.
    if (ready != 0) {
        prim_diag('W', "PHP pbus_ready = FALSE");
        ready = 0;
        php_config_copied = 0;
    }
    PHDRV_clear_readings();
    prim_status_record[ST_GO_PULSE] = 0;
    phdrv_measure_flag = 0;
    // Loaded in full even when a grace is already running, so a repeated failure extends the wait.
    prim_status_record[ST_PHP_POWER] = GRACE_STEPS;
}

}  // namespace

bool PHP_IF_watchdog() {
    // Handled before the count is compared, so the new grace already covers this call and it
    // returns true.
    if (ram.power_failed != 0) {
        power_fail_taken();
    }
    const bool changed = ram.php_watchdog != ram.last_checked_watchdog;
    // Updated before the early return, so the comparison after a grace is with the latest count
    // and not with one from before it.
    ram.last_checked_watchdog = ram.php_watchdog;
    if (changed || !php_controller() || php_in_grace()) {
        return true;
    }
    // Only the message depends on a running drive; an unchanged count returns false in either
    // case.
    if (!shut_down() && prim_status_record[ST_DRIVE_READY] != 0) {
        prim_diag('W', "PHP watchdog count unchanged");
    }
    return false;
}

void PHP_IF_config_safety_check() {
    for (int p = 0; p < PHASES; ++p) {
        const uint32_t conflicts = cm::word_at(cm::FAZCON, p, PHASES);
        // Compares the two conflict tables of the image, one of which pbus_config_copy sends to
        // the processor. Each set bit is a disagreement: if the rows of a phase differ only about
        // phase 5, the result is 0x20.
        const uint32_t differ = conflicts ^ cm::word_at(PBUS_CONFLICT_MATRIX, p, PHASES);
        if (differ != 0) {
            // The reported word also includes the phase whose row is being compared. The check
            // ends at the first row that differs, so later rows are not reported.
            p2a_set_word(P2A_FLF5, differ | bit_of(p));
            p2a_block[P2A_FLF1] = 255;
            FailureModePrimLog(MODE_CONFIG_FAULT, FLF_CONFLICT_CONFIG, 255);
            return;
        }
    }
    prim_diag('N', "Config Safety Data Ok [LV]");
}
