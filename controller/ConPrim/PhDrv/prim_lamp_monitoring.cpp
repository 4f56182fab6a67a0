#include "ConPrim/PhDrv/prim_lamp_monitoring.h"

#include <bit>
#include <cstring>

#include "ConApp/Kernel/byte_lanes.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/lampmon_rows.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"

namespace {

constexpr uint16_t ITEM_DBG = 245;
constexpr uint16_t ITEM_cfg_KLT = 461;
constexpr uint16_t ITEM_LMU_phase_type = 773;
constexpr uint16_t ITEM_LMU_aspect_drives = 775;
constexpr uint16_t ITEM_LMU_voltage_type = 778;
constexpr uint16_t ITEM_threshold_bri_100mW = 958;
constexpr uint16_t ITEM_threshold_dim_100mW = 959;
constexpr uint16_t ITEM_threshold_bri_ohms = 960;
constexpr uint16_t ITEM_threshold_dim_ohms = 961;
constexpr uint16_t ITEM_threshold_bri_mA = 962;
constexpr uint16_t ITEM_threshold_dim_mA = 963;
constexpr uint16_t ITEM_BD_10mV = 964;
constexpr uint16_t ITEM_delay = 965;
constexpr uint16_t ITEM_confirm = 966;
constexpr uint16_t ITEM_LLF_type = 968;
constexpr uint16_t ITEM_action = 969;
constexpr uint16_t ITEM_vtrans = 970;

constexpr int DBG_RELAY_TEST_LIMIT = 10;
constexpr int IMAGE_ELV_FLAG = 17285;
constexpr int IMAGE_LSS_Sensor = 17077;  // 192 bytes
constexpr uint8_t FACTAB_20_NOT_LATCHED = 0x01;
using lampmon_rows::ASPECT_ANY_LAMP;
using lampmon_rows::LAMP_TYPES;
constexpr uint8_t ASPECT_SINGLE_COLOUR = 8;
constexpr uint8_t ASPECT_NONE = 9;
using lampmon_rows::OUTPUTS;
constexpr int PHASES = 32;
using lampmon_rows::STEP_MS;
constexpr uint16_t CONFIRM_OFFSET_FROM = 100;

constexpr int MAINS_RELAY_TEST_SENSORS = 51;
constexpr uint8_t RELAY_TEST_LIMIT = 15;
constexpr uint8_t RELAY_TEST_CONFIRMED = 2;
constexpr uint8_t KEPT_AT_LEAST = 5;
constexpr uint8_t FLF_LAST_LAMP = 22;
constexpr uint8_t MODE_LAMPS_OFF = 2;
constexpr uint8_t LAST_LAMP_FAULT_BITS = 0x03;
constexpr int CARDS = 6;
constexpr int CARD_CHANNELS = 32;
constexpr uint8_t LSS_GREEN = 1;
constexpr uint8_t LSS_RED = 2;
constexpr uint8_t LSS_AMBER = 3;
constexpr int ELV_ENTRIES = (LSLS_STATUS_SIZE - LSLS_ST_SENSOR_ENTRIES) / 2;
constexpr int ELV_OWN_MEASUREMENTS = 4;
constexpr int ELV_OWN_FIRST = 93;

// Reply offsets of the phase-driver processor's current readings: sensors 1-32 from the word at
// 108 + 2s, sensors 33-51 from these input words.
constexpr uint8_t INPUT_WORD_OF_SENSOR_33[19] = {1,  2,  3,  4,  6,  7,  8, 9,  11, 12,
                                                 13, 14, 16, 17, 18, 19, 5, 10, 15};
constexpr uint16_t READING_MASK = 0x03FF;

// The phase state record's fields of this module.
constexpr int P2A_KEPT_982 = 982;
constexpr int P2A_KEPT_983 = 983;

enum sample_state_T : uint8_t { SAMPLE_FREE = 0, SAMPLE_TAKEN = 1, SAMPLE_SENT = 2 };

struct lampmon_T {
    uint8_t state[LAMPMON_SENSORS + 1];
    uint16_t settle[LAMPMON_SENSORS + 1];
    uint16_t confirm[LAMPMON_SENSORS + 1][3];
    uint8_t sample_index;
    uint8_t sample_state;
    uint8_t sample_byte;
    uint16_t sample_threshold;
    uint8_t relay_test_count;
    uint8_t relay_test_requested;
    uint16_t mains_supply;
    uint16_t card_supply[CARDS];
    uint8_t supply_changed;
    // Extra-low-voltage: each sensor's current sum and supply, rebuilt at each reading.
    uint16_t elv_mA[LAMPMON_SENSORS + 1];
    uint16_t elv_volts_10mV[LAMPMON_SENSORS + 1];
};
lampmon_T ram{};

// The sensors whose rows the next scan's pass may have to write (all of them until the first).
lampmon_rows::pending_T pending = lampmon_rows::pending_T::all();

// The colour words outside the record: the restart takes them back from here.
uint32_t persistent_words[3] = {};

// The 16-bit value at index of an item, its bytes 0 outside the item.
uint16_t item16(uint16_t item, int index) {
    return prim_item_le16(item, static_cast<uint32_t>(index) * 2);
}

uint16_t add_saturating(uint32_t a, uint32_t b) {
    const uint32_t sum = a + b;
    return sum > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(sum);
}

uint32_t status32(int offset) {
    return prim_le32(prim_status_record + offset);
}

uint32_t p2a32(int offset) {
    return prim_le32(p2a_block + offset);
}

void put_p2a32(int offset, uint32_t v) {
    prim_put_le32(p2a_block + offset, v);
}

bool elv_controller() {
    return cm::byte(IMAGE_ELV_FLAG) != 0;
}

bool shut_down() {
    return prim_status_record[ST_SHUTDOWN_FLAGS] != 0;
}

uint8_t lamp_type(int s) {
    return prim_item_byte(ITEM_LLF_type, static_cast<uint32_t>(s));
}

uint8_t aspect_type(int s) {
    return prim_item_byte(ITEM_LMU_phase_type, static_cast<uint32_t>(s));
}

uint8_t output_of(int s) {
    return prim_item_byte(ITEM_LMU_aspect_drives, static_cast<uint32_t>(s));
}

// The three items that say whether a sensor is monitored, read once for a loop over the sensors:
// only the layout of the items (at the timing clear) moves them, never a scan step.
struct sensor_items_T {
    prim_item_ref_T types = prim_item_refs[ITEM_LLF_type];
    prim_item_ref_T aspects = prim_item_refs[ITEM_LMU_phase_type];
    prim_item_ref_T drives = prim_item_refs[ITEM_LMU_aspect_drives];

    static uint8_t at(const prim_item_ref_T& ref, int s) {
        const uint32_t i = static_cast<uint32_t>(s);
        return i < ref.size ? ref.data[i] : 0;
    }
    bool monitored(int s) const {
        return lampmon_rows::monitored(at(types, s), at(aspects, s), at(drives, s));
    }
};

static_assert(lampmon_rows::SENSORS == LAMPMON_SENSORS && lampmon_rows::STATE_NOTHING == LAMPMON_NOTHING);

// An item's rows 0-96: the item itself when it has them all, else a copy that reads 0 past the
// item's end, as at() gives.
const uint8_t* sensor_rows(const prim_item_ref_T& ref, uint8_t (&copy)[LAMPMON_SENSORS + 1]) {
    if (ref.size >= sizeof copy) {
        return ref.data;
    }
    if (ref.size != 0) {
        std::memcpy(copy, ref.data, ref.size);
    }
    std::memset(copy + ref.size, 0, sizeof copy - ref.size);
    return copy;
}

// Rows 0-96 of the three items of a sensor (lamp type, aspect type, the output it follows), for
// one scan.
struct scan_rows_T {
    uint8_t copies[3][LAMPMON_SENSORS + 1];
    const uint8_t* types;
    const uint8_t* aspects;
    const uint8_t* drives;

    scan_rows_T() {
        const sensor_items_T items;
        types = sensor_rows(items.types, copies[0]);
        aspects = sensor_rows(items.aspects, copies[1]);
        drives = sensor_rows(items.drives, copies[2]);
    }
    scan_rows_T(const scan_rows_T&) = delete;
    scan_rows_T& operator=(const scan_rows_T&) = delete;
};

bool monitored(int s) {
    return sensor_items_T{}.monitored(s);
}

// The sensor's colour set (bits 0 red, 1 amber, 2 green) and phase mask.
struct colour_set_T {
    uint8_t colours;
    uint32_t phase;
};

constexpr colour_set_T colour_set(uint8_t t, uint8_t e) {
    if (t == ASPECT_SINGLE_COLOUR) {
        if (e >= OUTPUTS) {
            return {0, 0};
        }
        return {static_cast<uint8_t>(1u << (e / PHASES)), 1u << (e % PHASES)};
    }
    if (t == ASPECT_NONE || e >= PHASES) {
        return {0, 0};
    }
    const uint32_t phase = 1u << e;
    switch (t) {
        case 3:
        case 4:
        case 15:
            return {0x05, phase};
        case 5:
        case 6:
            return {0x02, phase};
        case ASPECT_ANY_LAMP:
            return {0x04, 0};
        case 17:
        case 29:
            return {0x04, phase};
        default:
            return {0x07, phase};
    }
}

// The colour state of a colour set (bits 0 red, 1 amber, 2 green) with the lamps of its phase lit
// in `on` (the same bits). A single-colour sensor's set is its one colour, and it shows that colour
// when that lamp is lit; red/green shows the one of the two that is lit alone; a full set shows the
// one colour lit alone.
constexpr uint8_t state_of_lit(uint8_t colours, uint8_t on) {
    const bool red = (on & 1) != 0;
    const bool amber = (on & 2) != 0;
    const bool green = (on & 4) != 0;
    switch (colours) {
        case 0x01:
            return red ? LAMPMON_RED : LAMPMON_NOTHING;
        case 0x02:
            return amber ? LAMPMON_AMBER : LAMPMON_NOTHING;
        case 0x04:
            return green ? LAMPMON_GREEN : LAMPMON_NOTHING;
        case 0x05:
            return red && !green ? LAMPMON_RED : (green && !red ? LAMPMON_GREEN : LAMPMON_NOTHING);
        case 0x07:
            return red + amber + green != 1 ? LAMPMON_NOTHING
                                            : (red ? LAMPMON_RED : (amber ? LAMPMON_AMBER : LAMPMON_GREEN));
        default:
            return LAMPMON_NOTHING;
    }
}

// The same for every colour set and lit lamps, one load instead of a chain of branches.
struct lit_states_T {
    uint8_t of[8][8];
};
constexpr lit_states_T make_lit_states() {
    lit_states_T t{};
    for (int colours = 0; colours < 8; ++colours) {
        for (int on = 0; on < 8; ++on) {
            t.of[colours][on] = state_of_lit(static_cast<uint8_t>(colours), static_cast<uint8_t>(on));
        }
    }
    return t;
}
constexpr lit_states_T LIT_STATES = make_lit_states();

// The table against the rules as written out per colour set, over the aspect types and outputs
// with their own rules and each set of lamps lit.
constexpr uint8_t state_by_rules(uint8_t t, uint8_t e, uint8_t lit) {
    const colour_set_T set = colour_set(t, e);
    if (set.colours == 0) {
        return LAMPMON_NOTHING;
    }
    const bool on[3] = {(lit & 1) != 0, (lit & 2) != 0, (lit & 4) != 0};
    if (t == ASPECT_SINGLE_COLOUR) {
        const uint8_t c = static_cast<uint8_t>(e / PHASES);
        return on[c] ? c : LAMPMON_NOTHING;
    }
    if (set.colours == 0x05) {
        return on[0] && !on[2] ? LAMPMON_RED : (on[2] && !on[0] ? LAMPMON_GREEN : LAMPMON_NOTHING);
    }
    if (set.colours == 0x02) {
        return on[1] ? LAMPMON_AMBER : LAMPMON_NOTHING;
    }
    if (set.colours == 0x04) {
        return on[2] ? LAMPMON_GREEN : LAMPMON_NOTHING;
    }
    if (on[0] + on[1] + on[2] != 1) {
        return LAMPMON_NOTHING;
    }
    return on[0] ? LAMPMON_RED : (on[1] ? LAMPMON_AMBER : LAMPMON_GREEN);
}
constexpr bool lit_states_exact() {
    constexpr uint8_t outputs[] = {0, 5, 31, 32, 40, 63, 64, 95, 96, 255};
    for (int t = 0; t < 40; ++t) {
        for (uint8_t e : outputs) {
            for (uint8_t lit = 0; lit < 8; ++lit) {
                const colour_set_T set = colour_set(static_cast<uint8_t>(t), e);
                if (t != ASPECT_ANY_LAMP &&
                    LIT_STATES.of[set.colours & 7][lit] != state_by_rules(static_cast<uint8_t>(t), e, lit)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(lit_states_exact());

// The colour state from the lamps lit (red, amber, green phase words); set is colour_set(t, e).
uint8_t state_from_lamps(uint8_t t, const colour_set_T& set, const uint32_t lit[3]) {
    if (t == ASPECT_ANY_LAMP) {
        return (lit[0] | lit[1] | lit[2]) != 0 ? LAMPMON_GREEN : LAMPMON_NOTHING;
    }
    const uint32_t on = static_cast<uint32_t>((lit[0] & set.phase) != 0) |
                        static_cast<uint32_t>((lit[1] & set.phase) != 0) << 1 |
                        static_cast<uint32_t>((lit[2] & set.phase) != 0) << 2;
    return LIT_STATES.of[set.colours & 7][on];
}

// True when a lamp-switch channel of colour c (0 red, 1 amber, 2 green) feeds sensor s.
bool lsls_channel_feeds(int s, uint8_t c) {
    static constexpr uint8_t code_of[3] = {LSS_RED, LSS_AMBER, LSS_GREEN};
    for (int ch = 0; ch < CARDS * CARD_CHANNELS; ++ch) {
        if (cm::byte_at(IMAGE_LSS_Sensor, ch, CARDS * CARD_CHANNELS) == s &&
            cm::byte_at(cm::LSS_Colour, ch, CARDS * CARD_CHANNELS) == code_of[c]) {
            return true;
        }
    }
    return false;
}

struct reading_T {
    uint16_t mA;
    uint16_t volts_10mV;
};

uint16_t mains_raw_current(int s) {
    const uint8_t* rep = php_dpr.reply;
    if (s >= 1 && s <= PHASES) {
        return php_be16(rep + PHP_REP_SUPPLY + 2 * s) & READING_MASK;
    }
    if (s > PHASES && s <= MAINS_RELAY_TEST_SENSORS) {
        return php_be16(rep + PHP_REP_INPUT_WORDS + 2 * INPUT_WORD_OF_SENSOR_33[s - PHASES - 1]) &
               READING_MASK;
    }
    return 0;
}

reading_T measure(int s) {
    if (elv_controller()) {
        return {ram.elv_mA[s], ram.elv_volts_10mV[s]};
    }
    const uint32_t r = mains_raw_current(s);
    const bool first_scale = s > PHASES && s <= MAINS_RELAY_TEST_SENSORS &&
                             prim_item_byte(ITEM_cfg_KLT, static_cast<uint32_t>(s)) == 255;
    const uint32_t mA = prim_item_byte(ITEM_LMU_voltage_type, 0) > 2 && !first_scale ? (r * 1000 + 434) / 868
                                                                                     : (r * 1000 + 108) / 217;
    const uint32_t supply = php_be16(php_dpr.reply + PHP_REP_SUPPLY) & READING_MASK;
    const uint32_t volts = (supply * 10000 + 152) / 305;
    return {static_cast<uint16_t>(mA > UINT16_MAX ? UINT16_MAX : mA),
            static_cast<uint16_t>(volts > UINT16_MAX ? UINT16_MAX : volts)};
}

uint16_t threshold(uint8_t t, uint8_t c, uint16_t v) {
    const int i = t * 3 + c;
    const bool dim = v < item16(ITEM_BD_10mV, i);
    // The three items of the dim or the bright threshold, each named outright so that its
    // reference is read at a fixed place.
    const uint32_t mW = dim ? item16(ITEM_threshold_dim_100mW, i) : item16(ITEM_threshold_bri_100mW, i);
    const uint32_t ohms = dim ? item16(ITEM_threshold_dim_ohms, i) : item16(ITEM_threshold_bri_ohms, i);
    uint16_t T = dim ? item16(ITEM_threshold_dim_mA, i) : item16(ITEM_threshold_bri_mA, i);
    if (mW != 0 && v != 0) {
        T = add_saturating(T, (mW * 10000 + v / 2) / v);
    }
    if (ohms != 0) {
        T = add_saturating(T, (ohms / 2 + static_cast<uint32_t>(v) * 10) / ohms);
    }
    return T;
}

// The thresholds of one scan by lamp type and colour, each with the supply it was worked out for:
// the sensors of one type and colour mostly measure against the same supply, and no item changes
// within a scan.
struct scan_thresholds_T {
    static constexpr int KEYS = LAMP_TYPES * 3;
    static_assert(KEYS <= 32, "one bit a key");
    uint32_t known = 0;
    uint16_t volts[KEYS];
    uint16_t value[KEYS];

    uint16_t of(uint8_t t, uint8_t c, uint16_t v) {
        const int i = t * 3 + c;
        if (t >= LAMP_TYPES || c >= 3) {
            return threshold(t, c, v);
        }
        if (((known >> i) & 1u) == 0 || volts[i] != v) {
            known |= 1u << i;
            volts[i] = v;
            value[i] = threshold(t, c, v);
        }
        return value[i];
    }
};

uint16_t confirm_time(uint8_t t, uint8_t c) {
    const uint16_t v = item16(ITEM_confirm, t * 3 + c);
    return v > CONFIRM_OFFSET_FROM ? static_cast<uint16_t>(v - CONFIRM_OFFSET_FROM) : v;
}

uint8_t* failure_byte(int s) {
    return p2a_block + P2A_LMU_DATA + s;
}

// One sensor's step of the scan after its settle time was counted down; returns the threshold it
// measured against (0 when not measured).
uint16_t scan_sensor(int s, const scan_rows_T& rows, scan_thresholds_T& thresholds, const uint32_t lit[3]) {
    const uint8_t t = rows.aspects[s];
    const uint8_t e = rows.drives[s];
    const uint8_t type = rows.types[s];
    const colour_set_T set = colour_set(t, e);
    uint8_t state = LAMPMON_NOTHING;
    if (prim_status_record[ST_DRIVE_READY] != 0 && !shut_down()) {
        state = state_from_lamps(t, set, lit);
        if (elv_controller() && state != LAMPMON_NOTHING && t != ASPECT_ANY_LAMP) {
            const uint8_t before = ram.state[s];
            if ((before & ~LAMPMON_NOT_MEASURED) == state) {
                state = static_cast<uint8_t>(state | (before & LAMPMON_NOT_MEASURED));
            } else if (!lsls_channel_feeds(s, state)) {
                state = static_cast<uint8_t>(state | LAMPMON_NOT_MEASURED);
            }
        }
    }
    if (state != ram.state[s]) {
        ram.state[s] = state;
        ram.settle[s] = state <= LAMPMON_GREEN ? item16(ITEM_delay, type * 3 + state) : 0;
        if (ram.settle[s] != 0) {
            pending.settle_started(s);
        }
    }
    if (state > LAMPMON_GREEN || ram.settle[s] != 0) {
        return 0;
    }
    const reading_T r = measure(s);
    const uint16_t T = thresholds.of(type, state, r.volts_10mV);
    const uint32_t phase = set.phase;
    const bool simulated = prim_a2p[A2P_LMU_ACCESS] == LMU_SIM_ACCESS_VALUE &&
                           (phase & prim_a2p_word(A2P_LMU_WORDS + 4 * state)) != 0;
    uint16_t& timer = ram.confirm[s][state];
    const uint8_t bit = static_cast<uint8_t>(1u << state);
    if (simulated || r.mA >= T) {
        timer = timer > STEP_MS ? static_cast<uint16_t>(timer - STEP_MS) : 0;
    } else if ((*failure_byte(s) & bit) == 0) {
        timer = add_saturating(timer, STEP_MS);
        const uint16_t limit = confirm_time(type, state);
        if (limit != 0 && timer >= limit) {
            *failure_byte(s) |= bit;
            lampmon_fault_latch(type, bit, phase);
            timer = 0;
        }
    }
    return T;
}

void relay_test_check() {
    if (elv_controller()) {
        return;
    }
    const uint8_t dbg = prim_item_byte(ITEM_DBG, DBG_RELAY_TEST_LIMIT);
    const uint16_t limit = dbg >= 1 && dbg <= 200 ? dbg : RELAY_TEST_LIMIT;
    uint16_t highest = 0;
    uint16_t second = 0;
    uint8_t highest_sensor = 0;
    uint8_t second_sensor = 0;
    bool counted = false;
    for (int s = 1; s <= MAINS_RELAY_TEST_SENSORS; ++s) {
        if ((*failure_byte(s) & 0x38) != 0 || aspect_type(s) == ASPECT_ANY_LAMP || !monitored(s)) {
            continue;
        }
        uint16_t reading = mains_raw_current(s);
        if (dbg >= 201 && dbg <= 254) {
            if (s == dbg - 200) {
                reading = static_cast<uint16_t>(limit + 1);
            } else if (s == dbg - 199) {
                reading = static_cast<uint16_t>(limit + 2);
            }
        }
        if (reading > highest) {
            second = highest;
            second_sensor = highest_sensor;
            highest = reading;
            highest_sensor = static_cast<uint8_t>(s);
        } else if (reading > second) {
            second = reading;
            second_sensor = static_cast<uint8_t>(s);
        }
        if (dbg != 255 && reading > limit) {
            counted = true;
            if (ram.relay_test_count == RELAY_TEST_CONFIRMED) {
                const colour_set_T set = colour_set(aspect_type(s), output_of(s));
                *failure_byte(s) |= static_cast<uint8_t>(set.colours << 3);
                lampmon_fault_latch(lamp_type(s), set.colours, set.phase);
            }
        }
    }
    ram.relay_test_count = counted && ram.relay_test_count < RELAY_TEST_CONFIRMED
                               ? static_cast<uint8_t>(ram.relay_test_count + 1)
                               : 0;
    p2a_block[P2A_LAST_LAMP] = static_cast<uint8_t>(highest > 255 ? 255 : highest);
    p2a_block[P2A_LAST_LAMP + 1] = highest_sensor;
    p2a_block[P2A_LAST_LAMP + 2] = static_cast<uint8_t>(second > 255 ? 255 : second);
    p2a_block[P2A_LAST_LAMP + 3] = second_sensor;
}

// A reading outside the stored one's tolerance (vtrans, the item read once a test); with no
// tolerance configured there is no supply-change detection.
bool outside(uint16_t reading, uint16_t stored, uint32_t vtrans) {
    if (vtrans == 0) {
        return false;
    }
    const uint32_t tolerance = (stored * vtrans + 500) / 1000;
    return static_cast<uint32_t>(reading) + tolerance < stored || reading > stored + tolerance;
}

// The lamp-switch cards' status replies (nullptr for a card without one), looked up once for a
// reading: neither the supply test nor the sums changes them.
struct card_statuses_T {
    const uint8_t* of[CARDS];

    // A card from the card count on has no status: only the cards below it are asked.
    card_statuses_T() {
        const int count = PHS_IF_card_count();
        for (int card = 0; card < CARDS; ++card) {
            of[card] = card < count ? PHS_IF_card_status(card) : nullptr;
        }
    }
};

// A change of the lamp supply restarts the settling of every sensor. On an extra-low-voltage
// controller every card's supply is followed, and a card in trouble (not answering, power low,
// communication trouble) counts as a change.
void mains_supply_test() {
    const uint16_t reading = php_be16(php_dpr.reply + PHP_REP_SUPPLY) & READING_MASK;
    if (outside(reading, ram.mains_supply, item16(ITEM_vtrans, 0))) {
        ram.supply_changed = 1;
    }
    ram.mains_supply = reading;
}

void cards_supply_test(const card_statuses_T& cards) {
    const uint32_t vtrans = item16(ITEM_vtrans, 0);
    const uint8_t* trouble = prim_status_record + ST_LSLS_CARD_MASKS;
    if ((trouble[0] | trouble[1] | trouble[2]) != 0) {
        ram.supply_changed = vtrans != 0 ? 1 : ram.supply_changed;
        std::memset(ram.card_supply, 0, sizeof ram.card_supply);
        return;
    }
    for (int card = 0; card < CARDS; ++card) {
        const uint8_t* st = cards.of[card];
        const uint16_t reading = st != nullptr ? php_be16(st + LSLS_ST_SUPPLY) : 0;
        // A card's supply mostly reads as before, and an unchanged reading is inside any tolerance.
        if (reading != ram.card_supply[card] && outside(reading, ram.card_supply[card], vtrans)) {
            ram.supply_changed = 1;
        }
        ram.card_supply[card] = reading;
    }
}

// The per-sensor current sums of the lamp-switch cards: each card's entries belong, in order, to
// the sensors of its channels as each first appears, then to its own four measurements (sensors
// 93 - 4 x card onwards, unless a channel names that sensor). The sensor's supply is its card's.
void elv_sums(const card_statuses_T& cards) {
    std::memset(ram.elv_mA, 0, sizeof ram.elv_mA);
    std::memset(ram.elv_volts_10mV, 0, sizeof ram.elv_volts_10mV);
    // The sensor each card channel names, read in place in the image (nothing here writes it).
    // A card's own measurements are looked up in it only when a card reports that many entries.
    static_assert(IMAGE_LSS_Sensor + CARDS * CARD_CHANNELS <= CM_IMAGE_SIZE, "sensor table in image");
    constexpr size_t SENSOR_NAMES = CARDS * CARD_CHANNELS;
    const uint8_t* const sensor_of = cm_config_image + IMAGE_LSS_Sensor;
    // A card's own measurements come under sensors 73-96; when no channel names one of those,
    // none is looked for in the table.
    constexpr uint8_t OWN_LOWEST = ELV_OWN_FIRST - ELV_OWN_MEASUREMENTS * (CARDS - 1);
    constexpr uint8_t OWN_HIGHEST = ELV_OWN_FIRST + ELV_OWN_MEASUREMENTS - 1;
    // The highest name first (a plain pass the compiler takes sixteen bytes a step): most often
    // every channel names a sensor below those, and then no name lies between them.
    uint8_t highest_name = 0;
    for (size_t ch = 0; ch < SENSOR_NAMES; ++ch) {
        highest_name = sensor_of[ch] > highest_name ? sensor_of[ch] : highest_name;
    }
    const bool own_named = highest_name >= OWN_LOWEST &&
                           byte_lanes::any_between(sensor_of, SENSOR_NAMES, OWN_LOWEST, OWN_HIGHEST);
    const auto named = [&](int s) { return own_named && std::memchr(sensor_of, s, SENSOR_NAMES) != nullptr; };
    for (int card = 0; card < CARDS; ++card) {
        const uint8_t* st = cards.of[card];
        if (st == nullptr) {
            continue;
        }
        const int n = st[LSLS_ST_SENSOR_COUNT];
        const int entries = n < ELV_ENTRIES ? n : ELV_ENTRIES;
        const uint16_t volts = php_be16(st + LSLS_ST_SUPPLY);
        bool met[LAMPMON_SENSORS + 1] = {};
        int used = 0;
        // The next entry to sensor s, at its first appearance on the card.
        const auto take = [&](int s) {
            const uint16_t mA = php_be16(st + LSLS_ST_SENSOR_ENTRIES + 2 * used);
            used += 1;
            met[s] = true;
            if (mA != 0 || ram.elv_volts_10mV[s] == 0) {
                ram.elv_mA[s] = add_saturating(ram.elv_mA[s], mA);
            }
            ram.elv_volts_10mV[s] = volts;
        };
        // A channel that names no sensor (0) has no entry, so eight of them are passed over at once.
        const uint8_t* names = sensor_of + card * CARD_CHANNELS;
        for (int group = 0; group < CARD_CHANNELS && used < entries; group += 8) {
            if (prim_le64(names + group) == 0) {
                continue;
            }
            for (int k = group; k < group + 8 && used < entries; ++k) {
                const int s = names[k];
                if (s != 0 && s <= LAMPMON_SENSORS && !met[s]) {
                    take(s);
                }
            }
        }
        for (int k = 0; k < ELV_OWN_MEASUREMENTS && used < entries; ++k) {
            const int s = ELV_OWN_FIRST - ELV_OWN_MEASUREMENTS * card + k;
            if (s >= 1 && named(s)) {
                used += 1;  // a sensor some channel names: its entry is passed over
            } else if (s != 0 && s <= LAMPMON_SENSORS && !met[s]) {
                take(s);
            }
        }
    }
}

}  // namespace

void lampmon_reset_prim() {
    ram = lampmon_T{};
    pending = lampmon_rows::pending_T::all();
    for (int c = 0; c < 3; ++c) {
        put_p2a32(P2A_LAST_LAMP_PHASES + 4 * c, persistent_words[c]);
    }
    std::memset(ram.state, LAMPMON_NOTHING, sizeof ram.state);
    ram.sample_index = 1;
}

void lampmon_scan_prim() {
    prim_count_20ms_step();
    if (ram.supply_changed != 0) {
        ram.supply_changed = 0;
        std::memset(ram.state, LAMPMON_NOTHING, sizeof ram.state);
        std::memset(ram.settle, 0, sizeof ram.settle);
    }
    if (ram.relay_test_requested != 0) {
        ram.relay_test_requested = 0;
        relay_test_check();
    }
    const uint32_t lit[3] = {status32(ST_RED_ON), status32(ST_AMBER_ON), status32(ST_GREEN_ON)};
    if (ram.sample_index < 1 || ram.sample_index > LAMPMON_SENSORS) {
        ram.sample_index = 1;
    }
    if (ram.sample_state == SAMPLE_SENT) {
        ram.sample_index = static_cast<uint8_t>(ram.sample_index % LAMPMON_SENSORS + 1);
        ram.sample_state = SAMPLE_FREE;
    }
    // Which sensors are monitored, from the three items once for the scan. Every sensor's settle
    // time counts down by one step, monitored or not; a monitored sensor's step reads and writes
    // only its own rows (and the shared fault words), so the countdown and an unmonitored sensor's
    // clearing are done for all sensors at once, in the same pass, before the steps. The pass
    // writes only the sensors left pending by the steps and the passes before.
    const scan_rows_T rows;
    scan_thresholds_T thresholds;
    const lampmon_rows::mask_T mask = lampmon_rows::pass(
        {rows.types, rows.aspects, rows.drives, ram.state, ram.settle, failure_byte(0)}, pending);
    // A free sample passes over unmonitored sensors to the next monitored one from its index on;
    // with none up to sensor 96 it starts from sensor 1 at the next scan.
    int sampled = 0;
    if (ram.sample_state == SAMPLE_FREE) {
        sampled = mask.first_from(ram.sample_index);
        if (sampled == 0) {
            ram.sample_index = 1;
        }
    }
    for (int i = 0; i < 2; ++i) {
        for (uint64_t bits = mask.w[i]; bits != 0; bits &= bits - 1) {
            const int s = i * 64 + std::countr_zero(bits);
            const uint16_t T = scan_sensor(s, rows, thresholds, lit);
            if (s == sampled) {
                ram.sample_index = static_cast<uint8_t>(s);
                ram.sample_byte = ram.state[s];
                ram.sample_threshold = T;
                ram.sample_state = SAMPLE_TAKEN;
            }
        }
    }
    uint8_t& kept = p2a_block[P2A_KEPT_982];
    kept = kept < KEPT_AT_LEAST ? KEPT_AT_LEAST : kept;
    uint8_t& moving = p2a_block[P2A_KEPT_983];
    if (moving != KEPT_AT_LEAST) {
        const int distance = moving > KEPT_AT_LEAST ? moving - KEPT_AT_LEAST : KEPT_AT_LEAST - moving;
        int step = (distance + 4) / 8;
        step = step < 1 ? 1 : step;
        moving = static_cast<uint8_t>(moving > KEPT_AT_LEAST ? moving - step : moving + step);
    }
    prim_monitored_routine_ran(MONITORED_LAST_LAMP);
}

void lampmon_reading_prim() {
    if (!elv_controller()) {
        mains_supply_test();
        return;
    }
    const card_statuses_T cards;
    cards_supply_test(cards);
    elv_sums(cards);
}

void lampmon_app_reset_prim() {
    std::memset(p2a_block + P2A_LMU_DATA, 0, P2A_LMU_DATA_SIZE);
    if ((cm::byte(cm::FACTAB_20) & FACTAB_20_NOT_LATCHED) != 0) {
        for (int c = 0; c < 3; ++c) {
            persistent_words[c] = 0;
            put_p2a32(P2A_LAST_LAMP_PHASES + 4 * c, 0);
        }
    }
}

void lampmon_relaytest_sample() {
    ram.relay_test_requested = 1;
}

bool lampmon_relaytest_failed() {
    return ram.relay_test_count != 0;
}

void lampmon_sample_out(uint8_t* status_record) {
    if (status_record == nullptr) {
        return;
    }
    if (ram.sample_state != SAMPLE_TAKEN) {
        status_record[ST_SAMPLED_SENSOR] = 0;
        status_record[ST_SENSOR_STATE] = 0;
        status_record[ST_LAMP_THRESHOLD] = 0;
        status_record[ST_LAMP_THRESHOLD + 1] = 0;
        return;
    }
    status_record[ST_SAMPLED_SENSOR] = ram.sample_index;
    status_record[ST_SENSOR_STATE] = ram.sample_byte;
    status_record[ST_LAMP_THRESHOLD] = static_cast<uint8_t>(ram.sample_threshold);
    status_record[ST_LAMP_THRESHOLD + 1] = static_cast<uint8_t>(ram.sample_threshold >> 8);
    ram.sample_state = SAMPLE_SENT;
}

void lampmon_fault_latch(uint8_t lamp_type, uint8_t colours, uint32_t phases) {
    if ((prim_item_byte(ITEM_action, lamp_type) & colours) == 0 || phases == 0) {
        return;
    }
    for (int c = 0; c < 3; ++c) {
        if ((colours & (1u << c)) != 0) {
            persistent_words[c] |= phases;
            put_p2a32(P2A_LAST_LAMP_PHASES + 4 * c, p2a32(P2A_LAST_LAMP_PHASES + 4 * c) | phases);
        }
    }
    if ((cm::byte(cm::FACTAB_20) & FACTAB_20_NOT_LATCHED) == 0 && !shut_down()) {
        p2a_block[P2A_LAMP_MONITOR_FAULT] |= LAST_LAMP_FAULT_BITS;
        FailureModePrimLog(MODE_LAMPS_OFF, FLF_LAST_LAMP, p2a_block[P2A_LAMP_MONITOR_FAULT]);
    }
}

uint8_t lampmon_colour_state(int sensor) {
    return sensor >= 1 && sensor <= LAMPMON_SENSORS ? ram.state[sensor] : LAMPMON_NOTHING;
}
