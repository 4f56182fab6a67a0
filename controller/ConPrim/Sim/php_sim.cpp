#include "ConPrim/Sim/php_sim.h"

#include "ConPrim/Sim/relay_sim.h"

#include <cstring>

#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/System/prim_diag.h"

namespace {

constexpr uint16_t ITEM_DBG = 245;
constexpr uint16_t ITEM_LMU_voltage_type = 778;
constexpr int DBG_SIM_BYTE = 4;
constexpr uint8_t DBG_SIM_DISABLED = 0x20;
constexpr uint16_t MAINS_PERIOD_50HZ = 11112;   // 0.75 units per count: 20000 units
constexpr uint16_t ADC_REFERENCE_COUNTS = 512;  // 2.5 V of the ADC's 5 V over 1024 counts
constexpr uint16_t MAINS_PERIOD_60HZ = 9259;    // five sixths of it
constexpr uint8_t ZXO_USABLE = 4;
constexpr uint8_t ZXO_GOOD_STEPS = 26;
constexpr uint8_t MAJOR_FAULTS_LOGGED = 3;
constexpr uint8_t FAULT_BAD_REQUEST = 6;
constexpr uint8_t FAULT_CORRESPONDENCE = 20;
constexpr uint8_t FAULT_SAMPLES = 21;
constexpr uint8_t FAULT_CONFLICT = 22;
constexpr uint8_t FAULT_POWER_DOWN = 30;
constexpr int BRIGHT_VOLTS = 230;
constexpr int DIM_VOLTS = 160;
constexpr int BRIGHT_VOLTS_LOW = 115;
constexpr int DIM_VOLTS_LOW = 80;
constexpr int READING_PER_100_VOLTS = 305;  // 3.05 reading units per volt
constexpr int PHASES = 32;
constexpr uint32_t ALTERNATE_EVEN = 0x55555555u;
constexpr uint32_t ALTERNATE_ODD = 0xAAAAAAAAu;
constexpr uint16_t ITEM_LMU_aspect_drives = 775;
constexpr int CURRENT_SENSORS = 32;     // sensors 1-32 have a current reading in the reply
constexpr int PHP_REP_CURRENTS = 110;   // sensor s at 108 + 2s
constexpr uint16_t LAMP_READING = 200;  // one lit lamp, in reading units
constexpr int SENSOR_OUTPUTS = 96;

struct colours_T {
    uint32_t c[3];  // red, amber, green
};

struct php_sim_T {
    uint8_t watchdog;
    uint8_t started;
    uint8_t halted;
    uint8_t zxo_good_count;
    uint8_t major_faults_logged;
    uint8_t lamp_supply;
    uint8_t relay_3;
    colours_T ring[2];  // the drive of the last two requests; ring[0] the newest
    colours_T last_drive;
    colours_T lit;  // sample 1 of the last feedback
    uint16_t correspondence_count;
    uint16_t sample_count;
    uint16_t conflict_count;
};
php_sim_T sim{};

// The lamp faults the user made: lamps forced on and lamps that do not light, per colour a bit per
// output, each in a copy per feedback sample. They are faults of the lamp hardware, not of the
// processor, so the simulation's start keeps them: a restart of the firmware finds them as the user
// left them, until cleared.
struct lamp_faults_T {
    colours_T forced_on[2];
    colours_T dark[2];
};
lamp_faults_T lamp_faults{};

// Hardware failures, the solar cell and the mains frequency: the simulated world, kept over the
// interface's start-up.
uint8_t failures = 0;
uint8_t solar_cell = 0;
uint8_t mains_60hz = 0;

// The card slots, also hardware: fitted flag and kind byte per slot. Until a slot is fitted by
// hand the cards are those the configuration's variant asks for: a card of eight outputs in every
// slot, or on the four-slot variant one card of four outputs.
struct card_slot_T {
    uint8_t fitted;
    uint8_t kind;
};
card_slot_T card_slots[PHP_SIM_CARD_SLOTS] = {};
uint8_t slots_fitted_by_hand = 0;
constexpr int CARD_SLOT_RECORD_SIZE = 12;

void fit_cards_of_variant() {
    const bool four_slot = cm_state == CM_RECEIVED && cm::byte(cm::FOUR_SLOT_VARIANT) != 0;
    for (int s = 0; s < PHP_SIM_CARD_SLOTS; ++s) {
        card_slots[s] = four_slot ? card_slot_T{s == 0 ? uint8_t{1} : uint8_t{0}, PHP_SIM_FOUR_OUTPUT_CARD}
                                  : card_slot_T{1, PHP_SIM_EIGHT_OUTPUT_CARD};
    }
}

// The slot records of the reply: an empty slot's first word is 65535; a fitted one carries 0 in
// byte 2 and its kind byte in byte 3.
void write_card_slots(uint8_t* rep) {
    if (slots_fitted_by_hand == 0) {
        fit_cards_of_variant();
    }
    // Each record is written whole: its first four bytes, then eight of 0.
    for (int s = 0; s < PHP_SIM_CARD_SLOTS; ++s) {
        uint8_t* record = rep + PHP_REP_SLOTS + CARD_SLOT_RECORD_SIZE * s;
        const bool fitted = card_slots[s].fitted != 0;
        record[0] = fitted ? 0 : 255;
        record[1] = record[0];
        record[2] = fitted && s == 0 && (failures & PHP_SIM_CARD_NOT_WORKING) != 0 ? 1 : 0;
        record[3] = fitted ? card_slots[s].kind : 0;
        constexpr uint64_t ZEROS = 0;
        static_assert(CARD_SLOT_RECORD_SIZE == 4 + sizeof ZEROS);
        std::memcpy(record + 4, &ZEROS, sizeof ZEROS);
    }
}

uint32_t swap_pairs(uint32_t v) {
    return ((v & ALTERNATE_EVEN) << 1) | ((v & ALTERNATE_ODD) >> 1);
}

uint16_t add_saturating(uint16_t counter, uint8_t amount) {
    const uint32_t sum = static_cast<uint32_t>(counter) + amount;
    return sum > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(sum);
}

uint16_t leak(uint16_t counter, uint8_t amount) {
    return counter > amount ? static_cast<uint16_t>(counter - amount) : 0;
}

void record_major_fault(uint8_t code, uint8_t data, uint32_t debug) {
    uint8_t* record = php_dpr.reply + PHP_REP_FAULT_RECORD;
    std::memset(record, 0, PHP_FAULT_RECORD_SIZE);
    record[0] = code;
    record[1] = data;
    record[PHP_FAULT_RECORD_SIZE - 1] = php_fault_record_check_byte(record);
    if (sim.major_faults_logged < MAJOR_FAULTS_LOGGED) {
        sim.major_faults_logged += 1;
        prim_diag('E',
                  "PHP_Sim: PHP confirmed major fault: FLF 2:%d FLD 10:%d FLD 11:%d FLD 12:%d debug:0x%08lX",
                  record[0], record[1], record[2], record[3], static_cast<unsigned long>(debug));
    }
    sim.halted = 1;
}

int count_bits(uint32_t v) {
    int n = 0;
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

void take_request() {
    if (php_dpr.request_pending == 0) {
        return;
    }
    php_dpr.request_pending = 0;
    const uint8_t* r = php_dpr.request;
    switch (r[PHP_REQ_CODE]) {
        case PHP_REQUEST_GO:
            sim.started = 1;
            return;
        case PHP_REQUEST_DRIVE:
            sim.ring[1] = sim.ring[0];
            for (int c = 0; c < 3; ++c) {
                sim.ring[0].c[c] = php_be32(r + PHP_REQ_DRIVE + 4 * c);
            }
            sim.lamp_supply = r[PHP_REQ_LAMP_SUPPLY];
            sim.relay_3 = r[PHP_REQ_RELAY_3];
            if (r[PHP_REQ_HUNT] != 0) {
                sim.zxo_good_count = 0;
            }
            return;
        case PHP_REQUEST_POWER_DOWN:
            record_major_fault(FAULT_POWER_DOWN, 0, 0);
            return;
        default:
            record_major_fault(FAULT_BAD_REQUEST, r[PHP_REQ_CODE], 0);
            return;
    }
}

// The lamps have their supply while every contact between the supply and the lamps is closed, as
// the relay hardware has them (a contact stuck closed included).
bool lamps_powered() {
    return RELAY_Sim_lamps_powered();
}

uint16_t supply_reading(bool powered) {
    uint16_t word = solar_cell != 0 ? PHP_SUPPLY_SOLAR_CELL : 0;
    if (powered) {
        int bright = BRIGHT_VOLTS;
        int dim = DIM_VOLTS;
        if (prim_item_byte(ITEM_LMU_voltage_type, 0) == 1 && bright > 200) {
            bright = BRIGHT_VOLTS_LOW;
            dim = DIM_VOLTS_LOW;
        }
        int volts = RELAY_Sim_dimmed() ? dim : bright;
        if ((failures & PHP_SIM_LOW_SUPPLY) != 0 && volts > PHP_SIM_LOW_VOLTS) {
            volts = PHP_SIM_LOW_VOLTS;
        }
        word =
            static_cast<uint16_t>(word | ((volts * READING_PER_100_VOLTS / 100) & PHP_SUPPLY_READING_MASK));
    }
    return word;
}

// Feedback words in the reply: each inverted; amber sample 1 with its bit pairs swapped; on the
// measure flag alternate bits complemented as well.
void write_feedback(const colours_T samples[2]) {
    const bool measure = phdrv_measure_flag != 0;
    uint32_t words[6] = {
        samples[1].c[0], samples[1].c[1], samples[1].c[2], samples[0].c[2], swap_pairs(samples[0].c[1]),
        samples[0].c[0],
    };
    if ((failures & PHP_SIM_RED_A_FEEDBACK_STUCK) != 0) {
        words[0] |= 1u;
        words[5] |= 1u;
    }
    if (measure) {
        words[0] ^= ALTERNATE_ODD;
        words[3] ^= ALTERNATE_ODD;
        words[5] ^= ALTERNATE_EVEN;
        words[2] ^= ALTERNATE_EVEN;
    }
    for (int i = 0; i < 6; ++i) {
        php_put_be32(php_dpr.reply + PHP_REP_FEEDBACK + 4 * i, ~words[i]);
    }
}

void answer() {
    uint8_t* rep = php_dpr.reply;
    const bool disabled = (prim_item_byte(ITEM_DBG, DBG_SIM_BYTE) & DBG_SIM_DISABLED) != 0;
    const bool zxo_lost = disabled || (failures & PHP_SIM_NO_ZERO_CROSSINGS) != 0;
    sim.watchdog = static_cast<uint8_t>(sim.watchdog + 1);
    rep[PHP_REP_STATUS] = 1;
    // Another processor's identity is checked against the text, which is not the one expected.
    rep[PHP_REP_IDENTITY_KIND] = (failures & PHP_SIM_OTHER_PROCESSOR) != 0 ? 0 : 1;
    std::memset(rep + PHP_REP_IDENTITY, 0, PHP_REP_IDENTITY_SIZE);
    std::memcpy(rep + PHP_REP_IDENTITY, "Simulated", 9);
    rep[PHP_REP_MESSAGE_CODE] = PHP_MESSAGE_NORMAL;
    rep[PHP_REP_WATCHDOG] = sim.watchdog;
    rep[PHP_REP_ZXO_STATE] = ZXO_USABLE;
    rep[PHP_REP_UPDATE] = 0;
    rep[PHP_REP_ZXO_LOST] = zxo_lost ? 255 : 0;
    php_put_be16(rep + PHP_REP_MAINS_PERIOD, mains_60hz != 0 ? MAINS_PERIOD_60HZ : MAINS_PERIOD_50HZ);
    php_put_be16(rep + PHP_REP_ADC_REFERENCE,
                 (failures & PHP_SIM_ADC_DRIFT) != 0 ? PHP_SIM_DRIFT_COUNTS : ADC_REFERENCE_COUNTS);
    if (zxo_lost && sim.zxo_good_count > 0) {
        sim.zxo_good_count -= 1;
    } else if (!zxo_lost && sim.zxo_good_count < ZXO_GOOD_STEPS) {
        sim.zxo_good_count += 1;
    }
    rep[PHP_REP_ZXO_GOOD] = sim.zxo_good_count >= ZXO_GOOD_STEPS ? 255 : 0;
    write_card_slots(rep);
}

void own_checks(const colours_T samples[2]);

// The reading of the lamps of one load (100 mW; 0 a generic lamp) at the call's supply and voltage
// type.
uint32_t lamp_reading(uint16_t load, uint32_t supply_10mV, uint32_t per_amp) {
    if (load == 0) {
        return LAMP_READING;
    }
    const uint32_t mA = SIM_lamp_current_mA(load, static_cast<uint16_t>(supply_10mV));
    return static_cast<uint16_t>((mA * per_amp + 500) / 1000);
}

// The lamp current of sensors 1-32: each sensor carries the lamps of the output it is wired to
// (LMU_aspect_drives: a phase 0-31 with all its colours, or 32-95 one colour of a phase), each lit
// lamp drawing the current of the lamp fitted on the sensor at the present supply (a generic lamp
// one fixed reading), so a failed lamp takes its current away.
void write_currents(const colours_T& lit, uint16_t supply_word) {
    uint8_t* out = php_dpr.reply + PHP_REP_CURRENTS - 2;  // sensor s at out + 2s
    // With no lamp lit no sensor sees a lamp: every reading is 0, whatever its wiring and load.
    if ((lit.c[0] | lit.c[1] | lit.c[2]) == 0) {
        std::memset(out + 2, 0, 2 * CURRENT_SENSORS);
        return;
    }
    // Read once a call (neither changes within one): the wiring item and the voltage type.
    const prim_item_ref_T& drives = prim_item_refs[ITEM_LMU_aspect_drives];
    const uint32_t supply_10mV = (supply_word & PHP_SUPPLY_READING_MASK) * 10000u / READING_PER_100_VOLTS;
    const uint32_t per_amp = prim_item_byte(ITEM_LMU_voltage_type, 0) > 2 ? 868u : 217u;
    // The outputs of sensors 0-32: the item's bytes, or a copy padded with 0 where it is shorter.
    uint8_t padded[CURRENT_SENSORS + 1];
    const uint8_t* wiring = drives.data;
    if (drives.size <= CURRENT_SENSORS) {
        std::memset(padded, 0, sizeof padded);
        if (drives.size > 0) {
            std::memcpy(padded, drives.data, drives.size);
        }
        wiring = padded;
    }
    const uint16_t* loads = SIM_lamp_loads_100mW(false);
    // The lit colours of each phase counted bitwise: bit p of ones and twos is the count's low and
    // high bit (the sum and the carry of adding the three colour bits).
    const uint32_t ones = lit.c[0] ^ lit.c[1] ^ lit.c[2];
    const uint32_t twos = (lit.c[0] & lit.c[1]) | (lit.c[0] & lit.c[2]) | (lit.c[1] & lit.c[2]);
    int s = 1;
    while (s <= CURRENT_SENSORS) {
        const uint8_t e = wiring[s];
        const uint16_t load = loads[s];
        // Each lit lamp the sensor sees draws the same current: count them, read it once.
        uint32_t lamps = 0;
        if (e < PHASES) {
            lamps = (ones >> e & 1u) | (twos >> e & 1u) << 1;
        } else if (e < SENSOR_OUTPUTS) {
            lamps = lit.c[e / PHASES] >> (e % PHASES) & 1u;
        }
        const uint32_t reading = lamps != 0 ? lamps * lamp_reading(load, supply_10mV, per_amp) : 0;
        const uint16_t word =
            static_cast<uint16_t>(reading > PHP_SUPPLY_READING_MASK ? PHP_SUPPLY_READING_MASK : reading);
        php_put_be16(out + 2 * s, word);
        ++s;
        // A sensor's word depends only on its output and its lamp's load, and neighbouring sensors
        // mostly share both: the run of sensors that do gets the same word, taken eight at a time
        // while the next eight equal the sensor before them (so all equal this one).
        constexpr int GROUP = 8;
        while (s + GROUP - 1 <= CURRENT_SENSORS && std::memcmp(wiring + s, wiring + s - 1, GROUP) == 0 &&
               std::memcmp(loads + s, loads + s - 1, GROUP * sizeof *loads) == 0) {
            for (int k = 0; k < GROUP; ++k) {
                php_put_be16(out + 2 * (s + k), word);
            }
            s += GROUP;
        }
        // Fewer than eight left: the last eight sensors, each equal to the one before it, all
        // equal this one (sensor s - 1 is among them), so all get its word (those before s again).
        constexpr int LAST_GROUP = CURRENT_SENSORS - GROUP + 1;
        if (s <= CURRENT_SENSORS && s > LAST_GROUP &&
            std::memcmp(wiring + LAST_GROUP, wiring + LAST_GROUP - 1, GROUP) == 0 &&
            std::memcmp(loads + LAST_GROUP, loads + LAST_GROUP - 1, GROUP * sizeof *loads) == 0) {
            for (int k = 0; k < GROUP; ++k) {
                php_put_be16(out + 2 * (LAST_GROUP + k), word);
            }
            s = CURRENT_SENSORS + 1;
        }
        while (s <= CURRENT_SENSORS && wiring[s] == e && loads[s] == load) {
            php_put_be16(out + 2 * s, word);
            ++s;
        }
    }
}

void light_lamps() {
    const bool powered = lamps_powered();
    const uint16_t supply = supply_reading(powered);
    php_put_be16(php_dpr.reply + PHP_REP_SUPPLY, supply);
    static constexpr int supply_inputs[4] = {1, 6, 11, 16};
    for (int w : supply_inputs) {
        php_put_be16(php_dpr.reply + PHP_REP_INPUT_WORDS + 2 * w, supply);
    }
    colours_T samples[2]{};
    if (powered) {
        const colours_T drive = sim.ring[1];
        for (int s = 0; s < 2; ++s) {
            for (int c = 0; c < 3; ++c) {
                samples[s].c[c] = ~lamp_faults.dark[s].c[c] & (drive.c[c] | lamp_faults.forced_on[s].c[c]);
            }
        }
    }
    sim.lit = samples[0];
    write_feedback(samples);
    write_currents(samples[0], supply);
    if (sim.started != 0) {
        own_checks(samples);
    }
    // The next step's feedback comes from the newest request.
    sim.last_drive = sim.lamp_supply != 0 ? sim.ring[0] : colours_T{};
}

// The processor's own checks of what it lights, each a leaky counter against its limit in the
// configuration area; a confirmed fault halts the processor.
void own_checks(const colours_T samples[2]) {
    const uint8_t* cfg = php_dpr.config;
    const uint8_t inc = cfg[PHP_CNF_INCSIZ];
    const uint8_t dec = cfg[PHP_CNF_DECSIZ];
    static constexpr int supervised[3] = {PHP_CNF_CORRED, PHP_CNF_CORAMB, PHP_CNF_CORGRN};
    uint32_t wrong = 0;
    uint32_t differ = 0;
    for (int c = 0; c < 3; ++c) {
        const uint32_t mask = php_be32(cfg + supervised[c]);
        wrong |= (samples[0].c[c] ^ sim.last_drive.c[c]) & mask;
        differ |= samples[0].c[c] ^ samples[1].c[c];
    }
    uint32_t conflicts = 0;
    const uint32_t greens = samples[0].c[2];
    const uint32_t against = greens | (php_be32(cfg + PHP_CNF_YELLOW_CONFLICTS) & samples[0].c[1]);
    // Only a lit green can conflict: its phases, lowest first.
    for (uint32_t g = greens; g != 0; g &= g - 1) {
        const int p = __builtin_ctz(g);
        if ((php_be32(cfg + PHP_CNF_CONFLICT_MATRIX + 4 * p) & against) != 0) {
            conflicts |= 1u << p;
        }
    }
    sim.correspondence_count =
        wrong != 0 ? add_saturating(sim.correspondence_count, inc) : leak(sim.correspondence_count, dec);
    sim.sample_count = differ != 0 ? add_saturating(sim.sample_count, inc) : leak(sim.sample_count, dec);
    sim.conflict_count =
        conflicts != 0 ? add_saturating(sim.conflict_count, inc) : leak(sim.conflict_count, dec);
    // No stream is ever selected for the supervised-green check, so its counter never rises.
    if (sim.correspondence_count > php_be16(cfg + PHP_CNF_CORRESPONDENCE_LIMIT)) {
        record_major_fault(FAULT_CORRESPONDENCE, static_cast<uint8_t>(count_bits(wrong)), wrong);
    } else if (sim.sample_count > php_be16(cfg + PHP_CNF_SAMPLE_LIMIT)) {
        record_major_fault(FAULT_SAMPLES, static_cast<uint8_t>(count_bits(differ)), differ);
    } else if (sim.conflict_count > php_be16(cfg + PHP_CNF_CONFLICT_LIMIT)) {
        record_major_fault(FAULT_CONFLICT, static_cast<uint8_t>(count_bits(conflicts)), conflicts);
    }
}

}  // namespace

void PHP_Sim_init() {
    sim = php_sim_T{};
}

void PHP_Sim_tick() {
    if (sim.halted != 0 || (failures & PHP_SIM_DEAD) != 0) {
        return;
    }
    answer();
    take_request();
    if (sim.halted == 0) {
        light_lamps();
    }
}

void PHP_Sim_request_area_written() {
    if ((failures & PHP_SIM_DPR_BIT_STUCK) != 0) {
        php_dpr.request[PHP_REQUEST_SIZE - 1] &= static_cast<uint8_t>(~1u);
    }
}

void PHP_Sim_set_lamp_fault(uint8_t output, uint8_t colour, uint8_t kind, uint8_t set) {
    if (output >= PHASES || colour > 2) {
        return;
    }
    const uint32_t b = 1u << output;
    for (int s = 0; s < 2; ++s) {
        uint32_t& w = kind == 1 ? lamp_faults.forced_on[s].c[colour] : lamp_faults.dark[s].c[colour];
        w = set != 0 ? w | b : w & ~b;
    }
}

void PHP_Sim_clear_lamp_faults() {
    lamp_faults = lamp_faults_T{};
}

void PHP_Sim_set_solar_cell(uint8_t daylight) {
    solar_cell = daylight != 0 ? 1 : 0;
}

void PHP_Sim_set_mains_60hz(uint8_t set) {
    mains_60hz = set != 0 ? 1 : 0;
}

void PHP_Sim_set_card_slot(uint8_t slot, uint8_t fitted, uint8_t kind) {
    if (slot < PHP_SIM_CARD_SLOTS) {
        if (slots_fitted_by_hand == 0) {
            fit_cards_of_variant();
            slots_fitted_by_hand = 1;
        }
        card_slots[slot] = {fitted != 0 ? uint8_t{1} : uint8_t{0}, kind};
    }
}

void PHP_Sim_set_failure(uint8_t failure, uint8_t set) {
    failures = static_cast<uint8_t>(set != 0 ? failures | failure : failures & ~failure);
}

uint32_t PHP_Sim_lamps_lit(int colour) {
    return colour >= 0 && colour <= 2 && sim.halted == 0 && (failures & PHP_SIM_DEAD) == 0 ? sim.lit.c[colour]
                                                                                           : 0;
}
