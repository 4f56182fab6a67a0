/*
 * Turns the raw data of the drive interfaces, the reply image of the processor behind `php_dpr`,
 * the cards' status bytes and `prim_status_record`, into the verdicts, numbers and display lines
 * the self-test works with. Most functions only read at the moment of the call and keep nothing,
 * so an answer is as fresh as the last data the interfaces stored. `selftest_pbus` decides which
 * hardware the mains, lamp and supply checks look at. The supply and dim functions are the ones
 * that act: they store a wish, and the supply wish reaches the status record and the relay control
 * at the next `SelfTest_tick`.
 */
#include "ConPrim/System/self_test_checks.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Links/cm_image_layout.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/self_test_state.h"

namespace {

constexpr uint8_t INTERFACE_PHP_FIRST = 1;
constexpr uint8_t INTERFACE_PHP_LAST = 2;
constexpr uint8_t PHP_REJECTED = 253;
constexpr uint8_t ZXO_USABLE_FIRST = 2;
// The processor's mains period counts 1.8 us each: 5555556 / count is the frequency in 0.1 Hz.
constexpr uint32_t PHP_PERIOD_TENTHS = 5555556;
constexpr uint32_t US_TENTHS = 10000000;
constexpr int MAINS_TENTHS_MIN = 450;
constexpr int MAINS_TENTHS_MAX = 650;
// The 2.5 V reference within 5 % of half the ADC's range.
constexpr int ADC_REFERENCE_NOMINAL = 512;
constexpr int ADC_TOLERANCE_PERCENT = 5;
constexpr int SUPPLY_OFF_VOLTS_MAX = 20;
// Card supplies read in 10 mV steps, so the 20 V limit becomes 2000 here; exactly 20 V still
// counts as off.
constexpr uint16_t CARD_SUPPLY_OFF_10MV = SUPPLY_OFF_VOLTS_MAX * 100;
// The limits of the primary's own low-supply detection: on a phase-driver controller the lowest
// bright and dim supply in volts, on a lamp-switch-card controller the dim and bright bands of
// each card's supply (low, high; 0.2 V units).
constexpr uint16_t ITEM_LOW_DIM_VOLTS = 426;
constexpr uint16_t ITEM_LOW_BRI_VOLTS = 427;
constexpr uint16_t ITEM_cfg_ELV_supply_bands = 473;
constexpr int BAND_DIM = 0;
constexpr int BAND_BRIGHT = 4;
constexpr int FEEDBACK_FIRST = 48;
constexpr int FEEDBACK_SECOND = 60;
constexpr int CARD_SLOT_RECORD_SIZE = 12;
constexpr int CARD_SLOTS = 4;
constexpr int CARD_IDENTITY_TEXT = 12;
constexpr int CARD_IDENTITY_TEXT_SIZE = 5;
constexpr int CARD_IDENTITY_ISSUE = 2;

uint32_t status32(int offset) {
    return prim_le32(prim_status_record + offset);
}

uint16_t status16(int offset) {
    return static_cast<uint16_t>(prim_status_record[offset] | prim_status_record[offset + 1] << 8);
}

}  // namespace

// The checks below treat any type other than 1 or 2, 0 included, as a controller with lamp-switch
// cards.
bool selftest_pbus() {
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    return type >= INTERFACE_PHP_FIRST && type <= INTERFACE_PHP_LAST;
}

// With the five text characters the line fills 19 of the display's 20 columns. When the card gives
// no identity, line is left untouched.
bool selftest_lsls_card_line(int card, char* line, int size) {
    const uint8_t* identity = PHS_IF_card_identity(card);
    if (identity == nullptr) {
        return false;
    }
    char text[CARD_IDENTITY_TEXT_SIZE + 1] = {};
    std::memcpy(text, identity + CARD_IDENTITY_TEXT, CARD_IDENTITY_TEXT_SIZE);
    // Zero bytes are kept, so a shorter text still ends early; other unprintable bytes become '?'
    // and cannot upset the display's column count.
    for (char& c : text) {
        c = c != '\0' && (c < ' ' || c > '~') ? '?' : c;
    }
    std::snprintf(line, static_cast<size_t>(size), "VLS %d:%s ISS %03d\n\r", card + 1, text,
                  identity[CARD_IDENTITY_ISSUE]);
    return true;
}

// Copying stops at the first unprintable byte, so out needs room for PHP_REP_IDENTITY_SIZE
// characters and the terminator.
void selftest_php_identity(char* out) {
    int n = 0;
    for (; n < PHP_REP_IDENTITY_SIZE; ++n) {
        const char c = static_cast<char>(php_dpr.reply[PHP_REP_IDENTITY + n]);
        if (c < ' ' || c > '~') {
            break;
        }
        out[n] = c;
    }
    out[n] = '\0';
}

bool selftest_php_compatible() {
    return php_present != 0 && p2a_block[P2A_FLF2] != PHP_REJECTED;
}

// mix must hold five characters. Slots "88--" return 2 and "84--" returns SELFTEST_CARD_MIX, while
// "44--" and "----" both return 0, so only mix tells those two apart. An unknown card outranks a
// mix, but the loop still fills in every slot.
int selftest_phase_cards(char* mix) {
    int eight = 0;
    int four = 0;
    bool bad = false;
    for (int s = 0; s < CARD_SLOTS; ++s) {
        const uint8_t* record = php_dpr.reply + PHP_REP_SLOTS + CARD_SLOT_RECORD_SIZE * s;
        if (php_be16(record) == 0xFFFF) {
            mix[s] = '-';
        } else if (record[3] == 0) {
            // A card that gives no kind is no phase card the test knows.
            mix[s] = '?';
            bad = true;
        } else if ((record[3] & 0x80) != 0) {
            mix[s] = '8';
            eight += 1;
        } else {
            mix[s] = '4';
            four += 1;
        }
    }
    mix[CARD_SLOTS] = '\0';
    if (bad) {
        return SELFTEST_BAD_CARDS;
    }
    if (eight != 0 && four != 0) {
        return SELFTEST_CARD_MIX;
    }
    return eight;
}

bool selftest_phase_cards_working() {
    for (int s = 0; s < CARD_SLOTS; ++s) {
        const uint8_t* record = php_dpr.reply + PHP_REP_SLOTS + CARD_SLOT_RECORD_SIZE * s;
        // Empty slots are skipped, so a rack without cards passes; presence has to be judged from
        // `selftest_phase_cards`.
        if (php_be16(record) != 0xFFFF && record[2] != 0) {
            return false;
        }
    }
    return true;
}

bool selftest_zxo_from_php() {
    return selftest_pbus() && php_alive() && php_zxo_state >= ZXO_USABLE_FIRST && php_zxo_lost == 0;
}

// Adding half the divisor rounds to the nearest tenth: a processor count of 11111, or a period of
// 20000 us from the other source, gives 500, which is 50.0 Hz. A zero period is never divided by;
// it leaves 0, which the range test turns into -1. A processor chosen as the source is not
// replaced by the other reading when its period is 0.
int selftest_mains_tenths_hz() {
    uint32_t tenths = 0;
    if (selftest_zxo_from_php()) {
        tenths = php_mains_period != 0 ? (PHP_PERIOD_TENTHS + php_mains_period / 2) / php_mains_period : 0;
    } else if (lsls_zxo_lost == 0 && lsls_mains_period != 0) {
        tenths = (US_TENTHS + lsls_mains_period / 2) / lsls_mains_period;
    }
    if (tenths < MAINS_TENTHS_MIN || tenths > MAINS_TENTHS_MAX) {
        return -1;
    }
    return static_cast<int>(tenths);
}

bool selftest_adc_check(char* detail, int size) {
    const int reading = php_be16(php_dpr.reply + PHP_REP_ADC_REFERENCE);
    // Rounded to a whole percent, so readings from 484 to 540 pass; 480 gives 94 and is shown as
    // "06% LO".
    const int percent = (reading * 100 + ADC_REFERENCE_NOMINAL / 2) / ADC_REFERENCE_NOMINAL;
    if (percent >= 100 - ADC_TOLERANCE_PERCENT && percent <= 100 + ADC_TOLERANCE_PERCENT) {
        detail[0] = '\0';
        return true;
    }
    // The line shows how far off the reading is, in percent of the reference, and which way.
    const int off = percent > 100 ? percent - 100 : 100 - percent;
    // The cap at 99 keeps the number to two digits and the line within 20 columns.
    std::snprintf(detail, static_cast<size_t>(size), "2.5V Reading:%02d%% %s", off > 99 ? 99 : off,
                  percent > 100 ? "HI" : "LO");
    return false;
}

bool selftest_dpr_test() {
    return PHP_IF_dpr_test();
}

bool selftest_drive_up() {
    return prim_status_record[ST_MAINS_SYNCHRONISED] != 0 && prim_status_record[ST_DRIVE_READY] != 0 &&
           prim_signals_go != 0;
}

void selftest_supply(uint8_t wish) {
    // The relay request is raised only on a change, so a step may repeat its wish without making
    // the relays switch again.
    if (selftest_ram.supply_wish != wish) {
        selftest_ram.supply_wish = wish;
        lamp_supply_selftest_relay_request = 1;
    }
}

void selftest_dim(uint8_t dim) {
    if (lamp_supply_selftest_dim != dim) {
        lamp_supply_selftest_dim = dim;
    }
}

int selftest_supply_volts() {
    return status16(ST_READINGS);
}

// colour must be 0 to 2: each sample holds three 32-bit words, and 3 would reach from the first
// sample into the second.
uint32_t selftest_lit_on(int colour) {
    return status32(FEEDBACK_FIRST + 4 * colour) & status32(FEEDBACK_SECOND + 4 * colour);
}

uint32_t selftest_lit_any(int colour) {
    return status32(FEEDBACK_FIRST + 4 * colour) | status32(FEEDBACK_SECOND + 4 * colour);
}

// The range test protects the mask table. With a colour mask of 0x0F, RFZMSK 0x07 and wired lamps
// 0x05, the result is 0x07 on the phase-driver bus and 0x05 on lamp-switch cards.
uint32_t selftest_monitored(int colour) {
    static constexpr int masks[3] = {cm::CORRED, cm::CORAMB, cm::CORGRN};
    if (colour < 0 || colour >= 3) {
        return 0;
    }
    const uint32_t supervised = cm::word(masks[colour]) & cm::word(cm::RFZMSK);
    // On lamp-switch cards only the lamps with a channel on a card are driven and read back.
    return selftest_pbus() ? supervised : supervised & PHS_IF_lamps_wired(colour);
}

bool selftest_monitors_dark() {
    // Uses either sample, so a lamp seen in just one of them already counts as lit.
    for (int c = 0; c < 3; ++c) {
        if (selftest_lit_any(c) != 0) {
            return false;
        }
    }
    return true;
}

bool selftest_monitor_validation() {
    return selftest_monitors_dark();
}

bool selftest_supply_off() {
    return selftest_supply_volts() <= SUPPLY_OFF_VOLTS_MAX;
}

selftest_relay_T selftest_lsls_relay_open(int* on_card) {
    int cards = 0;
    uint32_t on = 0;
    for (int n = 0; n < LSLS_CARDS; ++n) {
        const uint8_t* status = PHS_IF_card_status(n);
        if (status == nullptr) {
            continue;
        }
        cards += 1;
        if (php_be16(status + LSLS_ST_SUPPLY) > CARD_SUPPLY_OFF_10MV) {
            on |= 1u << n;
        }
    }
    *on_card = 1;
    // on is passed by address, so it is judged only after this call.
    if (lamp_supply_lsls_hff_fault(cards, &on)) {
        return SELFTEST_RELAY_HFF;
    }
    // This test must come before the bit search, because `__builtin_ctz` is undefined for 0. With
    // on at 0x24 the lowest set bit is 2, so card 3 is named.
    if (on == 0) {
        return SELFTEST_RELAY_CUT;
    }
    *on_card = __builtin_ctz(on) + 1;
    return SELFTEST_RELAY_NOT_CUT;
}

selftest_supply_T selftest_supply_state(bool dimmed) {
    if (selftest_pbus()) {
        const int least = prim_item_byte(dimmed ? ITEM_LOW_DIM_VOLTS : ITEM_LOW_BRI_VOLTS, 0);
        return selftest_supply_volts() >= least ? SELFTEST_SUPPLY_OK : SELFTEST_SUPPLY_OUTSIDE;
    }
    const int band = dimmed ? BAND_DIM : BAND_BRIGHT;
    // The item holds four 16-bit values: dim low and high at bytes 0 and 2, bright low and high at
    // 4 and 6.
    const uint32_t low = prim_item_le16(ITEM_cfg_ELV_supply_bands, band);
    const uint32_t high = prim_item_le16(ITEM_cfg_ELV_supply_bands, band + 2);
    selftest_supply_T state = SELFTEST_SUPPLY_OK;
    int cards = 0;
    for (int n = 0; n < LSLS_CARDS; ++n) {
        const uint8_t* status = PHS_IF_card_status(n);
        if (status == nullptr) {
            continue;
        }
        cards += 1;
        const uint16_t supply = php_be16(status + LSLS_ST_SUPPLY);
        // Converts 10 mV steps to the bands' 0.2 V units, rounded: 4800 (48 V) becomes 240.
        const uint32_t reading = (supply + 10u) / 20u;
        // Tests the raw value, since rounding would also turn 1 to 9 into 0. A card without supply
        // outranks one outside its band, which is why the loop runs on after finding the latter.
        if (supply == 0) {
            return SELFTEST_SUPPLY_CARDS_OFF;
        }
        if (reading < low || reading > high) {
            state = SELFTEST_SUPPLY_OUTSIDE;
        }
    }
    return cards == 0 ? SELFTEST_SUPPLY_CARDS_OFF : state;
}
