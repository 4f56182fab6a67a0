#include "ConApp/Monitor/lmu_readings.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/byte_lanes.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Monitor/lmu_rlm.h"
#include "ConApp/Monitor/lmu_trace.h"

namespace {

// The phase-driver readings block inside the kept phase-driver data (the processor's reply from its
// supply word on, after the block's 16-byte head): 16-bit big-endian words with
// 10 significant bits: word 0 the supply, words 1-32 sensors 1-32, slot k at word 33 + k.
constexpr int READINGS_BLOCK = 110;
constexpr int READING_WORDS = 57;
constexpr int SLOT_COUNT = 20;
constexpr int SLOT_INDEX_BYTE = 114;
constexpr uint16_t READING_MASK = 0x3FF;
constexpr uint16_t SUPPLY_PRESENT = 244;
constexpr uint8_t FRESH_TICKS = 15;
constexpr uint8_t SUPPLY_UP_COUNT = 50;
constexpr uint8_t DIM_CHANGE_COUNT = 50;
constexpr int SLEW = 8;
constexpr int STEADY_BAND = 61;
constexpr uint8_t NONE = LMU_NO_ASPECT;
constexpr uint8_t CLASS_RED_WITH_WAIT = 5;

uint16_t slot_peak[SLOT_COUNT];

// Extra-low voltage: each sensor's current summed over the lamp-switch cards' sensor entries (mA)
// and its card's supply reading (10 mV), rebuilt at each batch.
constexpr int ST_ELV_SUPPLY = 122;
constexpr int CARD_SUPPLY = 2;
constexpr int CARD_ENTRY_COUNT = 19;
constexpr int CARD_ENTRIES = 20;
constexpr int CARD_CHANNELS = 36;
uint16_t elv_current[LMU_SENSOR_ROWS];
uint16_t elv_supply[LMU_SENSOR_ROWS];

// The sensor numbers of the cards' own measurements: 93 down to 73 for the last card's first.
constexpr uint8_t OWN_HIGHEST = 96;
constexpr uint8_t OWN_LOWEST = 93 - 4 * (LSLS_CARD_COUNT - 1);

// Whether some lamp-switch channel names the sensor number (0-255) in LSS_Sensor.
bool named_by_a_channel(int s) {
    return std::memchr(LSS_Sensor, s, sizeof LSS_Sensor) != nullptr;
}

// Whether some channel names one of the cards' own numbers.
bool own_numbers_named() {
    return byte_lanes::any_between(LSS_Sensor, sizeof LSS_Sensor, OWN_LOWEST, OWN_HIGHEST);
}

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The supply reading of an ELV sensor in the 0.2 V units of the supply bands.
uint32_t band_units(uint32_t reading_10mv) {
    return (reading_10mv + 10) / 20;
}

// Inside the dim band (values 0, 1) or the bright band (values 2, 3) of four 16-bit values.
bool inside_elv_bands(const uint8_t* bands, int index, uint32_t v) {
    const auto value = [&](int k) {
        return index == 0 ? static_cast<uint32_t>(bands[2 * k] | bands[2 * k + 1] << 8)
                          : lmu_lamp_type_value(bands, index, LMU_BAND_ENTRY, k);
    };
    return (v >= value(0) && v <= value(1)) || (v >= value(2) && v <= value(3));
}

// A current brought to the lamp type's nominal supply by the type's curve, from the supply it was
// measured at (both in the units of the supply kind): 1 as measured; 2 and 3 along the straight
// line through the type's voltage intercept, (v - nominal) x I / (v - measured), rounded (none
// when the intercept is the measured supply or the line gives less than none); 0 and 4 in
// proportion to the supply, as a lamp that draws its power whatever the supply; 3 and 4 halved on
// the dim supply; any other curve none.
uint64_t curve_current(uint32_t curve, uint32_t current, int64_t measured, int64_t nominal, int64_t intercept,
                       bool dim) {
    uint64_t c = 0;
    if (curve == 1) {
        c = current;
    } else if (curve == 2 || curve == 3) {
        c = lmu_intercept_scale(current, nominal, measured, intercept);
    } else if (curve == 0 || curve == 4) {
        c = nominal == 0 ? 0
                         : (static_cast<uint64_t>(current) * static_cast<uint64_t>(measured) + nominal / 2) /
                               static_cast<uint64_t>(nominal);
    }
    if ((curve == 3 || curve == 4) && dim) {
        c /= 2;
    }
    return c;
}

// ELV conversion of a sensor's summed current (mA) and its card supply (10 mV) into the units of
// the learning: the current normalised to the lamp type's nominal supply, the nominal supply as
// the reading 732.
void elv_conversion(int sensor, uint32_t& current, uint32_t& supply) {
    const uint32_t v = supply;
    const uint8_t index = lmu_lamp_type_index(sensor);
    if (v == 0) {
        current = 0;
        supply = 0;
        return;
    }
    const uint32_t change = lmu_lamp_type_value(cfg_ELV_dim_bright_change_voltage_in_10mV, index, 4, 0);
    const bool dim = v < change;
    const uint32_t d = lmu_lamp_type_value(
        dim ? cfg_ELV_dim_lamp_supply_in_10mV : cfg_ELV_bright_lamp_supply_in_10mV, index, 4, 0);
    if (d == 0) {
        // A lamp type without its nominal supply gives no reading.
        current = 0;
        supply = 0;
        return;
    }
    uint64_t c = 0;
    if (index >= 1 && index <= LMU_LAMP_TYPES) {
        const uint32_t curve = lmu_lamp_type_value(cfg_KLT_ELV_curve, index, 4, 0) & 0xFF;
        c = curve_current(curve, current, v, d, lmu_voltage_intercept(index, v), dim);
    }
    current = static_cast<uint32_t>((c * 56884 + 32768) / 65536);
    supply = (d * 61 + 200) / 400;
}

uint16_t block_word(int w) {
    if (w < 0 || w >= READING_WORDS) {
        return 0;
    }
    const uint8_t* b = primary_reply_ram.php_data + READINGS_BLOCK + 2 * w;
    return static_cast<uint16_t>(((b[0] << 8) | b[1]) & READING_MASK);
}

// The slot and lamp-switch card of sensors 33-51.
int sensor_slot(int sensor) {
    static constexpr uint8_t slots[19] = {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19, 5, 10, 15};
    return sensor >= 33 && sensor <= 51 ? slots[sensor - 33] : -1;
}

int sensor_card(int sensor) {
    if (sensor >= 1 && sensor <= 32) {
        return (sensor - 1) / 8 + 1;
    }
    if (sensor >= 33 && sensor <= 48) {
        return (sensor - 33) / 4 + 1;
    }
    if (sensor >= 49 && sensor <= 51) {
        return sensor - 47;
    }
    return 0;
}

uint16_t low_voltage_current(int sensor) {
    uint16_t v = 0;
    if (sensor >= 1 && sensor <= 32) {
        v = block_word(sensor);
    } else if (sensor <= 51) {
        const int slot = sensor_slot(sensor);
        const uint8_t type = LMU_phase_type[sensor];
        v = (type == 7 || type == 9) ? slot_peak[slot] : block_word(33 + slot);
    }
    if (v != 0 && sensor_card(sensor) > num_ls_cards) {
        v = 0;
    }
    if (LMU_voltage_type >= 3 && sensor > 32 && lmu_lamp_type_index(sensor) == 255) {
        v = static_cast<uint16_t>(v * 4);
    }
    return v;
}

// A low-voltage reading: no supply, no lamp type; for a typed lamp (1-31) the red-with-wait aspect
// not judged unless enabled, and a supply outside the type's dim and bright bands (below lo, above
// hi or between a and b), except on a red-lamp-monitored sensor.
uint8_t low_voltage_validity(int sensor, int aspect, uint16_t supply) {
    if (supply < (LMU_voltage_type == 1 ? 122 : 244)) {
        return LMU_FLAG_OUT_OF_BAND;
    }
    const uint8_t index = lmu_lamp_type_index(sensor);
    if (index == 0) {
        return LMU_FLAG_NO_TYPE;
    }
    if (index == 255 || LMU_voltage_type < 3) {
        return 0;
    }
    const lmu_phase_type_T* t = lmu_phase_type(sensor);
    if (aspect == 2 && t != nullptr && lmu_colour_class(t->code[2]) == CLASS_RED_WITH_WAIT &&
        (LMU_KRW_enabled[sensor] & 1) == 0) {
        return LMU_FLAG_RED_WAIT;
    }
    if (lmu_sensor_rlm_type(sensor, 0)) {
        return 0;
    }
    const auto band = [index](int k) {
        return lmu_lamp_type_value(cfg_LMU_supply_bands_LV, index, LMU_BAND_ENTRY, k);
    };
    const uint32_t f = lmu_supply_volts(supply);
    const bool outside = f < band(0) || f > band(3) || (f > band(1) && f < band(2));
    return outside ? LMU_FLAG_OUT_OF_BAND : 0;
}

lmu_reading_T build_reading(int sensor, int aspect, uint16_t supply) {
    lmu_reading_T rec{};
    rec.aspect = static_cast<uint8_t>(aspect);
    rec.sensor = static_cast<uint8_t>(sensor);
    if (lmu_is_elv()) {
        rec.current = elv_current[sensor];
        rec.supply = elv_supply[sensor];
    } else {
        rec.current = low_voltage_current(sensor);
        rec.supply = supply;
    }
    return rec;
}

uint8_t elv_validity(int sensor, uint16_t supply) {
    const uint8_t index = lmu_lamp_type_index(sensor);
    if (index == 0 || index == 255) {
        return LMU_FLAG_NO_TYPE;
    }
    const bool inside = lmu_sensor_rlm_type(sensor, 0)
                            ? inside_elv_bands(cfg_ELV_supply_bands, 0, band_units(supply))
                            : inside_elv_bands(cfg_LMU_supply_bands_ELV, index, band_units(supply));
    return inside ? 0 : LMU_FLAG_OUT_OF_BAND;
}

// A set of sensor numbers (0-255) kept for one call.
struct sensor_set {
    uint64_t words[4]{};
    bool has(int s) const { return ((words[s >> 6] >> (s & 63)) & 1u) != 0; }
    void add(int s) { words[s >> 6] |= uint64_t{1} << (s & 63); }
};

bool red_candidate(int sensor) {
    const lmu_sensor_T& s = lmu_ram.sensor[sensor];
    return s.present_aspect == 0 && (s.red_candidate == 2 || s.rl_count != 0);
}

void priority_sensors() {
    lmu_ram_T& r = lmu_ram;
    // A slot keeps its sensor while that is a red candidate, else takes the first candidate the
    // other slot does not hold. The slots are worked on in plain locals and stored once: the test
    // of both after byte stores would otherwise read them back from memory as one word.
    const auto keep_or_find = [](uint8_t slot, uint8_t other) -> uint8_t {
        if (slot >= 1 && slot <= LMU_SENSORS && red_candidate(slot)) {
            return slot;
        }
        if (lmu_ram.red_candidate_seen != 0) {
            for (int s = 1; s <= LMU_SENSORS; ++s) {
                if (s != other && red_candidate(s)) {
                    return static_cast<uint8_t>(s);
                }
            }
        }
        return 0;
    };
    const uint8_t first = keep_or_find(r.priority[0], r.priority[1]);
    const uint8_t second = keep_or_find(r.priority[1], first);
    r.priority[0] = first;
    r.priority[1] = second;
    if (first == 0 && second == 0) {
        r.red_candidate_seen = 0;
    }
}

// ---- Conversion ----

// Low-voltage conversion: a generic lamp as read (halved current and doubled supply on the
// 100-120 V supply); a typed lamp (1-31) with its current brought by its curve to the nominal
// supply, dim or bright by the type's supply band, which then stands as the supply; no lamp type
// no current.
void low_voltage_conversion(int sensor, uint32_t& current, uint32_t& supply) {
    const uint8_t index = lmu_lamp_type_index(sensor);
    if (index == 255) {
        if (LMU_voltage_type == 1) {
            current /= 2;
            supply *= 2;
        }
        return;
    }
    if (index == 0) {
        current = 0;
        return;
    }
    if (supply == 0) {
        return;
    }
    const uint32_t f = lmu_supply_volts(supply);
    const bool bright = lmu_lamp_type_value(cfg_LMU_supply_bands_LV, index, LMU_BAND_ENTRY, 1) < f;
    const uint32_t g = lmu_lv_nominal_volts(bright);
    if (g == 0) {
        // Without its nominal supply the lamp gives no reading to judge.
        current = 0;
        supply = 0;
        return;
    }
    const uint32_t curve = lmu_lamp_type_value(cfg_KLT_LV_curve, index, 4, 0);
    const uint64_t c = curve_current(curve, current, f, g, lmu_voltage_intercept(index, f), !bright);
    current = static_cast<uint32_t>(c > UINT32_MAX ? UINT32_MAX : c);
    supply = (g * 305 + 50) / 100;
}

// ---- Supply state ----

void slew(uint16_t& x, int y, int n) {
    const int d = y - x;
    if (d == 0) {
        return;
    }
    const int step = (d >= n || d <= -n) ? d / n : (d > 0 ? 1 : -1);
    x = static_cast<uint16_t>(x + step);
}

uint16_t& supply_average(int s) {
    return s == 0 ? previous_voltage_average : lmu_ram.supply[s].average;
}

uint8_t& supply_debounced(int s) {
    return s == 0 ? debounced_dim_state : lmu_ram.supply[s].debounced;
}

void supply_change_step(int s, uint8_t became) {
    for (int sensor = 1; sensor <= LMU_SENSORS; ++sensor) {
        const bool of_supply =
            s == 0 ? (LMU_second_supply == 0 || sensor < LMU_second_supply) : sensor > LMU_second_supply;
        const lmu_phase_type_T* t = lmu_phase_type(sensor);
        if (!of_supply || t == nullptr) {
            continue;
        }
        for (int a = t->first; a <= t->last; ++a) {
            lmu_characteristic_T& c = aspect_lamp_characteristics[sensor][a];
            if (c.dim_state == 0) {
                c.dim_state = became == 1 ? 2 : 1;
            }
            uint8_t& st = LMU_aspect_learn_status[sensor][a];
            if ((st & 0x08) != 0 && (st & 0x03) == 0) {
                st = static_cast<uint8_t>(st | (became == 1 ? 0x01 : 0x02));
            }
        }
        lmu_sensor_complements_store(sensor);
    }
}

// A reading beyond the learnt level: counted towards a change to `target` (1 dim, 2 bright, 0 a
// transient at the present state).
bool count_change(lmu_supply_T& sup, int reading, uint8_t target) {
    if (sup.change_count < DIM_CHANGE_COUNT && sup.present_dim == target) {
        sup.change_count += 1;
        slew(sup.transient, reading, SLEW);
    } else {
        sup.transient = static_cast<uint16_t>(reading);
        sup.change_count = 1;
        sup.present_dim = target;
    }
    return sup.change_count == DIM_CHANGE_COUNT;
}

void LMU_determine_lamp_supply_state(int s) {
    lmu_supply_T& sup = lmu_ram.supply[s];
    const int reading = sup.reading;
    uint8_t state = SUPPLY_ON;
    if (reading < SUPPLY_PRESENT) {
        if (sup.up_count > 1) {
            sup.up_count -= 1;
            return;
        }
        sup.up_count = 0;
        sup.slewed_average = 0;
        state = SUPPLY_OFF;
    } else {
        if (sup.up_count < SUPPLY_UP_COUNT - 1) {
            sup.up_count += 1;
            slew(sup.slewed_average, reading, SLEW);
            return;
        }
        sup.up_count = SUPPLY_UP_COUNT;
        if (supply_average(s) == 0) {
            supply_average(s) = sup.slewed_average;
            lmu_request_save();
        }
    }
    if (state != sup.state) {
        sup.state = state;
        lmu_rlm_data_build();
        log_info(CtlrLampMonitor, state == SUPPLY_ON ? "LMU_determine_lamp_supply_state() - SUPPLY_ON"
                                                     : "LMU_determine_lamp_supply_state() - SUPPLY_OFF");
    }
    if (state == SUPPLY_OFF) {
        return;
    }
    uint16_t& p = supply_average(s);
    uint8_t& debounced = supply_debounced(s);
    if (reading > 5 * p / 4 || reading < 4 * p / 5) {
        const uint8_t target = reading > 5 * p / 4 ? 2 : 1;
        if (count_change(sup, reading, target)) {
            sup.minute_changes += 1;
            debounced = target;
            log_info(CtlrLampMonitor, target == 2 ? "LMU_determine_lamp_supply_state() - SUPPLY_BRIGHT"
                                                  : "LMU_determine_lamp_supply_state() - SUPPLY_DIM");
            p = sup.transient;
            supply_change_step(s, target);
            lmu_request_save();
            log_info(CtlrLampMonitor, target == 2 ? "Non-volatile save requested (SUPPLY_BRIGHT)"
                                                  : "Non-volatile save requested (SUPPLY_DIM)");
        }
    } else if (reading - p <= STEADY_BAND && p - reading <= STEADY_BAND) {
        slew(p, reading, SLEW);
        sup.present_dim = debounced;
    } else if (count_change(sup, reading, debounced)) {
        log_warning(CtlrLampMonitor, "LMU_determine_lamp_supply_state() - Transient confirmed");
        p = sup.transient;
        lmu_request_save();
        log_info(CtlrLampMonitor, "Non-volatile save requested (Transient)");
    }
}

// ---- Aspect tracking ----

uint32_t colour_mask(uint8_t type, uint8_t drive, int colour, uint32_t phase_bit, uint32_t next_bit) {
    switch (type) {
        case 0:
        case 7:
            return 0;
        case 3:
        case 4:
        case 15:
            return colour == 1 ? 0 : phase_bit;
        case 5:
        case 6:
            return colour == 1 ? phase_bit : 0;
        case 8:
        case 9: {
            // The drive carries the colour: 0-31 red, 32-63 amber, 64-95 green.
            return colour == drive / 32 ? phase_bit : 0;
        }
        case 11:
        case 13:
        case 14:
        case 20:
        case 22:
            return phase_bit | next_bit;
        case 17:
        case 29:
            return colour == 2 ? phase_bit : 0;
        default:
            return phase_bit;
    }
}

// Alone: this colour of the phase on, its other colours off.
struct rag_T {
    bool r, a, g;
    bool r_alone() const { return r && !a && !g; }
    bool a_alone() const { return a && !r && !g; }
    bool g_alone() const { return g && !r && !a; }
};

uint8_t decode_steady(uint8_t type, const rag_T& p1, const rag_T& p2, uint8_t present) {
    switch (type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 15:
        case 16:
        case 18:
        case 23:
        case 24:
        case 25:
        case 26:
            return p1.r_alone() ? 0 : p1.g_alone() ? 1 : p1.a_alone() ? 2 : NONE;
        case 5:
        case 6:
        case 8:
        case 9:
        case 29:
            return (p1.r || p1.a || p1.g) ? 1 : 0;
        case 7:
            return 1;
        case 10:
        case 19:
        case 27:
        case 28:
            return p1.r_alone() ? 0 : p1.g_alone() ? 1 : (p1.r && p1.a && !p1.g) ? 2 : NONE;
        case 12:
        case 21:
            return p1.r_alone()              ? 0
                   : p1.g_alone()            ? 1
                   : (p1.r && p1.a && !p1.g) ? 2
                   : p1.a_alone()            ? 3
                                             : NONE;
        case 11:
        case 13:
        case 20:
        case 22: {
            uint8_t a = NONE;
            if (p2.r && !p2.g) {
                a = p1.r_alone() ? 0 : p1.a_alone() ? 1 : p1.g_alone() ? 2 : NONE;
            } else if (!p2.r && p2.g) {
                a = p1.r_alone() ? 3 : NONE;
            }
            if (p2.a && a != NONE) {
                a = a == 3 ? NONE : static_cast<uint8_t>(a + 4);
            }
            return a;
        }
        case 14:
            if (p1.r_alone()) {
                return p2.r_alone() ? 0 : p2.a_alone() ? 4 : p2.g_alone() ? 3 : NONE;
            }
            if (p1.a_alone() && p2.r_alone()) {
                return 1;
            }
            if (p1.g_alone() && p2.r_alone()) {
                return 2;
            }
            return NONE;
        case 30:
        case 34:
            return p1.g_alone() ? 1 : p1.a_alone() ? 2 : NONE;
        case 31:
            return p1.r_alone() ? 0 : p1.a_alone() ? 1 : NONE;
        case 32:
            return p1.r_alone() ? 0 : NONE;
        case 33:
            return p1.r_alone() ? 0 : p1.g_alone() ? 1 : NONE;
        default:
            return present;
    }
}

// Flashing: f the first set (steady words), x the second (flashing) set.
uint8_t decode_flashing(uint8_t type, const rag_T& f, const rag_T& x) {
    const bool green_flash = f.g && x.g && !f.a && !f.r;
    const bool red_flash = f.r && x.r && !f.a && !f.g;
    const bool amber_flash = f.a && x.a && !f.g && !f.r;
    switch (type) {
        case 16:
        case 28:
            return green_flash ? 1 : NONE;
        case 17:
            return f.g && x.g ? 1 : NONE;
        case 18:
            return amber_flash ? 3 : NONE;
        case 23:
        case 27:
            return red_flash ? 3 : NONE;
        case 24:
            return green_flash ? 1 : red_flash ? 3 : NONE;
        case 25:
            return amber_flash ? 2 : NONE;
        case 26:
            return f.a && x.a && f.g && !x.g && !f.r ? 1 : NONE;
        case 34:
            return f.r && x.r && !f.g && !f.a ? 0 : NONE;
        default:
            return NONE;
    }
}

void add_flashing_request(int sensor, uint8_t aspect) {
    lmu_ram_T& r = lmu_ram;
    lmu_sensor_T& sen = r.sensor[sensor];
    if (r.flashing_request_count >= LMU_REQUESTS) {
        sen.missed_flashing = static_cast<uint8_t>(sen.missed_flashing < 255 ? sen.missed_flashing + 1 : 255);
        return;
    }
    r.flashing_requests[r.flashing_request_count++] = {static_cast<uint8_t>(sensor), aspect};
    sen.made_flashing = static_cast<uint8_t>(sen.made_flashing < 255 ? sen.made_flashing + 1 : 255);
}

void lamp_word_step(const uint32_t words[6]) {
    lmu_ram_T& r = lmu_ram;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        const uint8_t type = LMU_phase_type[s];
        const uint8_t phase = lmu_sensor_phase(s);
        if (type >= LMU_PHASE_TYPES || phase > 31) {
            continue;
        }
        const uint32_t bit = 1u << phase;
        const uint32_t next = phase < 31 ? 1u << (phase + 1) : 0;
        uint32_t masked[6];
        bool second_set = false;
        for (int i = 0; i < 6; ++i) {
            masked[i] = words[i] & colour_mask(type, LMU_aspect_drives[s], i % 3, bit, next);
            second_set = second_set || (i >= 3 && masked[i] != 0);
        }
        lmu_sensor_T& sen = r.sensor[s];
        if (std::memcmp(masked, sen.lamp_words, sizeof masked) == 0) {
            continue;
        }
        std::memcpy(sen.lamp_words, masked, sizeof masked);
        sen.settle_count = 1;
        if (second_set) {
            sen.settle_time = static_cast<uint16_t>(s / 8 + 6);
        } else if (type == 7 || type == 9) {
            sen.settle_time = 750;
        } else {
            sen.settle_time = LMU_sw_on_delay != 0 ? LMU_sw_on_delay : 75;
        }
        if (lmu_sensor_rlm_type(s, 0) && masked[0] != 0) {
            sen.settle_time = 25;
        }
        if (sen.missed_flashing > 3 && sen.made_flashing == 0) {
            r.missed_flashing_count += 1;
        }
        sen.missed_flashing = 0;
        sen.made_flashing = 0;
        sen.present_aspect = NONE;
    }
}

rag_T rag_of(const uint32_t* w, uint32_t bit) {
    return {(w[0] & bit) != 0, (w[1] & bit) != 0, (w[2] & bit) != 0};
}

void decode_aspect(int s) {
    lmu_ram_T& r = lmu_ram;
    lmu_sensor_T& sen = r.sensor[s];
    const uint8_t type = LMU_phase_type[s];
    const uint8_t phase = lmu_sensor_phase(s);
    const uint32_t bit = 1u << phase;
    const uint32_t next = phase < 31 ? 1u << (phase + 1) : 0;
    const bool second_set = (sen.lamp_words[3] | sen.lamp_words[4] | sen.lamp_words[5]) != 0;
    if (second_set) {
        const uint8_t a = decode_flashing(type, rag_of(sen.lamp_words, bit), rag_of(sen.lamp_words + 3, bit));
        if (a != NONE) {
            if (a == 0 && type == 34 && lmu_sensor_rlm_type(s, 0)) {
                r.red_candidate_seen = 1;
            }
            add_flashing_request(s, a);
        }
        return;
    }
    const rag_T p1 = rag_of(sen.lamp_words, bit);
    const rag_T p2 = rag_of(sen.lamp_words, next);
    sen.present_aspect = decode_steady(type, p1, p2, sen.present_aspect);
    if (sen.present_aspect == 0 && lmu_sensor_rlm_type(s, 0)) {
        r.red_candidate_seen = 1;
    }
}

void lmu_aspect_tracking() {
    lmu_ram_T& r = lmu_ram;
    uint32_t words[6];
    for (int i = 0; i < 6; ++i) {
        words[i] = lmu_status_word(4 * i);
    }
    const lmu_supply_T& sup = r.supply[0];
    if (std::memcmp(words, r.last_status_words, sizeof words) != 0 || sup.present_dim != r.last_present_dim ||
        sup.state != r.last_supply_state) {
        lamp_word_step(words);
        std::memcpy(r.last_status_words, words, sizeof words);
        r.last_present_dim = sup.present_dim;
        r.last_supply_state = sup.state;
    }
    const int last = LMU_second_supply == 0 ? LMU_SENSORS : LMU_second_supply - 1;
    for (int s = 1; s <= last && s <= LMU_SENSORS; ++s) {
        const uint8_t type = LMU_phase_type[s];
        if (type >= LMU_PHASE_TYPES) {
            continue;
        }
        lmu_sensor_T& sen = r.sensor[s];
        if (sup.state != SUPPLY_ON) {
            sen.present_aspect = NONE;
            for (uint32_t& w : sen.lamp_words) {
                w = 0xFFFFFFFFu;
            }
            continue;
        }
        if (sen.settle_count != 0) {
            sen.settle_count += 1;
            if (sen.settle_count > sen.settle_time) {
                sen.settle_count = 0;
                if (lmu_sensor_phase(s) <= 31) {
                    decode_aspect(s);
                }
            }
        }
        if ((type == 7 || type == 9) &&
            (sup.present_dim == 1 || (sup.present_dim == 0 && dim_request != 0))) {
            sen.present_aspect = NONE;
            for (uint32_t& w : sen.lamp_words) {
                w = 0xFFFFFFFFu;
            }
        }
    }
    if (rl2_disable_timer != 0) {
        const uint32_t reds = words[0];
        if ((reds & ~red_record) != 0) {
            lmu_request_save();
        }
        red_record |= reds;
    }
}

void freshness_step() {
    lmu_ram_T& r = lmu_ram;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        lmu_reading_T& rec = r.sensor[s].latest;
        if (rec.fresh > 1) {
            rec.fresh -= 1;
            continue;
        }
        rec = build_reading(s, 7, block_word(0));
        rec.fresh = FRESH_TICKS;
    }
}

void count_step() {
    zxo_routine_count = static_cast<uint8_t>(zxo_routine_count + 1);
}

}  // namespace

void lmu_elv_sensor_sum() {
    std::memset(elv_current, 0, sizeof elv_current);
    std::memset(elv_supply, 0, sizeof elv_supply);
    const uint8_t* st = primary_reply_ram.status;
    if (lmu_is_elv() && st[ST_LSLS_CARD_MASKS] == 0 && st[ST_LSLS_CARD_MASKS + 1] == 0 &&
        st[ST_LSLS_CARD_MASKS + 2] == 0) {
        // The cards' own measurements come under sensors 73-96; when no channel names one of
        // those, none is looked for in LSS_Sensor. Looked at once in the call, when a card first
        // has an entry left for its own measurements.
        int own_named = -1;
        for (int card = 0; card < LSLS_CARD_COUNT; ++card) {
            const uint8_t* block = primary_reply_ram.lsls_blocks[card];
            const int n = primary_reply_ram.lsls_missing[card] != 0 ? 0 : block[CARD_ENTRY_COUNT];
            if (n == 0) {
                continue;  // no entries: the card adds nothing
            }
            const uint16_t card_supply = be16(block + CARD_SUPPLY);
            sensor_set met;
            int used = 0;
            // Each channel takes at most one entry, so the entries of all the channels lie inside
            // the block.
            static_assert(CARD_ENTRIES + 2 * CARD_CHANNELS <= LSLS_BLOCK_SIZE,
                          "a channel's entry is in the block");
            // The card's next entry adds to the sensor's sum. An entry of 0 leaves the sum as it
            // is (it is at most 0xFFFF), so it needs no test of its own.
            const auto take_entry = [&](int sensor) {
                const uint16_t entry = be16(block + CARD_ENTRIES + 2 * used);
                used += 1;
                const uint32_t sum = elv_current[sensor] + entry;
                elv_current[sensor] = static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
                elv_supply[sensor] = card_supply;
            };
            // A lamp sensor's entry adds to its sum, at its first channel on the card.
            const auto add = [&](int sensor) {
                if (sensor <= 0 || sensor > LMU_SENSORS || met.has(sensor)) {
                    return;
                }
                met.add(sensor);
                take_entry(sensor);
            };
            // Channels 0-31 name their sensors in LSS_Sensor; eight channels naming none change
            // nothing and are passed over at once. A channel naming the sensor of the channel
            // before it changes nothing either: that sensor is met already, or is no lamp sensor.
            for (int k = 0; k < 32 && used < n; k += 8) {
                const uint8_t* named = LSS_Sensor + card * 32 + k;
                if (byte_lanes::load(named) == 0) {
                    continue;
                }
                uint8_t before = 0;
                for (int j = 0; j < 8 && used < n; ++j) {
                    if (named[j] != before) {
                        before = named[j];
                        add(before);
                    }
                }
            }
            // Channels 32-35 come under the sensor numbers 93 down; when a channel names such a
            // number in LSS_Sensor, its entry is the card's own measurement and adds to no sum.
            // Each of them takes an entry: a number that no channel names was not met on the card.
            for (int k = 32; k < CARD_CHANNELS && used < n; ++k) {
                const int sensor = 93 - 4 * card + (k - 32);
                static_assert(93 - 4 * (LSLS_CARD_COUNT - 1) >= 1 && 93 + 3 <= LMU_SENSORS,
                              "the cards' own sensor numbers are lamp sensors");
                if (own_named < 0) {
                    own_named = own_numbers_named() ? 1 : 0;
                }
                if (own_named != 0 && named_by_a_channel(sensor)) {
                    used += 1;
                    continue;
                }
                take_entry(sensor);
            }
        }
    }
    count_step();
}

void lmu_slot_peak() {
    const int k = primary_reply_ram.php_data[READINGS_BLOCK + SLOT_INDEX_BYTE];
    if (k < SLOT_COUNT) {
        uint16_t peak = block_word(33 + k);
        for (int w = 53; w <= 56; ++w) {
            const uint16_t v = block_word(w);
            peak = v > peak ? v : peak;
        }
        slot_peak[k] = peak;
    }
    count_step();
}

uint32_t lmu_status_word(int offset) {
    if (offset < 0 || offset + 4 > PRIM_STATUS_RECORD_SIZE) {
        return 0;
    }
    const uint8_t* b = primary_reply_ram.status + offset;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint8_t lmu_build_requests(lmu_request_T req[LMU_REQUESTS]) {
    lmu_ram_T& r = lmu_ram;
    // Nearly always no priority sensor is held and no flashing request names a sensor: then no
    // entry is filled before the round, the round steps once for each entry, and an entry whose
    // sensor shows no aspect is left empty ({0, NONE}, its aspect being NONE already).
    static_assert(sizeof(lmu_request_T) == 2 && sizeof r.flashing_requests == 16, "two words of requests");
    constexpr uint64_t SENSOR_LANES = 0x00FF00FF00FF00FFull;
    const uint8_t* const waiting = &r.flashing_requests[0].sensor;
    if ((r.priority[0] | r.priority[1]) == 0 &&
        ((byte_lanes::load(waiting) | byte_lanes::load(waiting + 8)) & SENSOR_LANES) == 0) {
        for (lmu_request_T& f : r.flashing_requests) {
            f = {0, NONE};
        }
        r.flashing_request_count = 0;
        for (int i = 0; i < LMU_REQUESTS; ++i) {
            req[i] = {0, NONE};
        }
        uint8_t round = r.round_robin;
        uint8_t asking = 0;
        const auto ask = [&](int i, uint8_t sensor) {
            const uint8_t aspect = r.sensor[sensor].present_aspect;
            if (aspect != NONE) {
                req[i] = {sensor, aspect};
                asking = static_cast<uint8_t>(asking | 1u << i);
            }
        };
        if (round <= LMU_SENSORS - LMU_REQUESTS) {
            // The round does not wrap past sensor 96: it gives the next eight sensors in a row.
            for (int i = 0; i < LMU_REQUESTS; ++i) {
                ask(i, static_cast<uint8_t>(round + 1 + i));
            }
            round = static_cast<uint8_t>(round + LMU_REQUESTS);
        } else {
            for (int i = 0; i < LMU_REQUESTS; ++i) {
                round = static_cast<uint8_t>(round >= LMU_SENSORS ? 1 : round + 1);
                ask(i, round);
            }
        }
        r.round_robin = round;
        return asking;
    }
    for (int i = 0; i < LMU_REQUESTS; ++i) {
        req[i] = {0, NONE};
    }
    for (int k = 0; k < 2; ++k) {
        const uint8_t s = r.priority[k];
        if (s != 0 && r.sensor[s].present_aspect != NONE) {
            req[k] = {s, r.sensor[s].present_aspect};
        }
    }
    for (int i = 0; i < LMU_REQUESTS; ++i) {
        lmu_request_T& f = r.flashing_requests[i];
        if (req[i].sensor == 0 && f.sensor != 0 && f.aspect != NONE) {
            req[i] = f;
        }
        f = {0, NONE};
    }
    r.flashing_request_count = 0;
    // An empty entry takes the next sensor (1-96) of the round that no other entry asks for. The
    // entry itself is empty, so "no other entry" is "no entry": the sensors of the entries filled
    // before the round, and those the round gives. The round steps once for each empty entry and
    // once for each filled entry's sensor it passes over, at most eight steps in all, so it meets
    // no sensor twice in a call: a sensor it gave is not met again, and only the entries filled
    // before the round are looked for (none, as a rule).
    static_assert(LMU_REQUESTS <= LMU_SENSORS, "the round meets each sensor at most once a call");
    sensor_set filled;
    bool any_filled = false;
    for (int i = 0; i < LMU_REQUESTS; ++i) {
        if (req[i].sensor != 0) {
            filled.add(req[i].sensor);
            any_filled = true;
        }
    }
    // The round's position is kept in a local and stored once at the end.
    uint8_t round = r.round_robin;
    for (int i = 0; i < LMU_REQUESTS; ++i) {
        if (req[i].sensor != 0) {
            continue;
        }
        do {
            round = static_cast<uint8_t>(round >= LMU_SENSORS ? 1 : round + 1);
        } while (any_filled && filled.has(round));
        const uint8_t aspect = r.sensor[round].present_aspect;
        if (aspect != NONE) {
            req[i] = {round, aspect};
        }
    }
    r.round_robin = round;
    uint8_t asking = 0;
    for (int i = 0; i < LMU_REQUESTS; ++i) {
        asking = static_cast<uint8_t>(asking | (req[i].sensor != 0 ? 1u << i : 0u));
    }
    return asking;
}

void lmu_readings_from_primary() {
    lmu_ram_T& r = lmu_ram;
    priority_sensors();
    lmu_request_T req[LMU_REQUESTS];
    const uint8_t asking = lmu_build_requests(req);
    uint16_t supply = 0;
    if (lmu_is_elv()) {
        // The batch's supply: the lamp type 1 entry's nominal supply as a reading, 0 below the
        // supply bands.
        const uint16_t word = static_cast<uint16_t>(primary_reply_ram.status[ST_ELV_SUPPLY] |
                                                    primary_reply_ram.status[ST_ELV_SUPPLY + 1] << 8);
        const uint32_t lowest = static_cast<uint32_t>(cfg_ELV_supply_bands[0] | cfg_ELV_supply_bands[1] << 8);
        const uint32_t change = lmu_lamp_type_value(cfg_ELV_dim_bright_change_voltage_in_10mV, 1, 4, 0);
        const uint32_t nominal = lmu_lamp_type_value(
            word < change ? cfg_ELV_dim_lamp_supply_in_10mV : cfg_ELV_bright_lamp_supply_in_10mV, 1, 4, 0);
        supply = band_units(word) < lowest
                     ? 0
                     : static_cast<uint16_t>(((nominal * 20615843025ull) >> 37) & 0x3FFF);
        r.supply[0].reading = supply;
    } else {
        supply = block_word(0);
        r.supply[0].reading = static_cast<uint16_t>(LMU_voltage_type == 1 ? supply * 2 : supply);
    }
    // The entries that ask for a reading, in order.
    for (unsigned rest = asking; rest != 0; rest &= rest - 1u) {
        const lmu_request_T& q = req[std::countr_zero(rest)];
        lmu_reading_T& rec = r.sensor[q.sensor].latest;
        rec = build_reading(q.sensor, q.aspect, supply);
        lmu_sim_reading(rec);
        rec.flags = static_cast<uint8_t>(
            rec.flags | (lmu_is_elv() ? elv_validity(q.sensor, rec.supply)
                                      : low_voltage_validity(q.sensor, q.aspect, rec.supply)));
        rec.fresh = FRESH_TICKS;
        LMU_call_connected_paths(LMU_EV_READING, &rec);
    }
    pc_msg_count(PC_COUNT_READINGS);
    count_step();
}

void lmu_reading_process(const lmu_reading_T& record) {
    const int sensor = record.sensor;
    const int aspect = record.aspect;
    if (sensor < 1 || sensor > LMU_SENSORS || aspect > 7) {
        log_error(CtlrLampMonitor, "Bad request to process sensor %d / aspect %d", sensor, aspect);
        return;
    }
    if (aspect == 7) {
        return;
    }
    uint32_t current = record.current;
    uint32_t supply = record.supply;
    if ((record.flags & LMU_FLAG_RANGE) != 0) {
        current = (current + 2) / 5;
    }
    if ((record.flags & LMU_FLAG_OUT_OF_BAND) != 0) {
        current = 0;
        supply = 0;
    }
    if ((record.flags & (LMU_FLAG_RED_WAIT | LMU_FLAG_NO_TYPE)) != 0) {
        current = 0;
    }
    if (lmu_is_elv()) {
        elv_conversion(sensor, current, supply);
    } else {
        low_voltage_conversion(sensor, current, supply);
    }
    lmu_evaluate_reading(sensor, aspect, current, supply);
    if (lmu_kte != 0) {
        lmu_diag_record(sensor, aspect, current, supply, record.flags);
    }
}

void lmu_supply_and_tracking_20ms() {
    LMU_determine_lamp_supply_state(0);
    if (LMU_second_supply != 0) {
        LMU_determine_lamp_supply_state(1);
    }
    lmu_aspect_tracking();
    freshness_step();
}

uint32_t lmu_supply_volts(uint32_t reading) {
    return static_cast<uint32_t>((static_cast<uint64_t>(reading) * 360495615700ull + 547953335864ull) >> 40);
}

uint32_t lmu_reading_ma(uint32_t c) {
    if (LMU_voltage_type <= 1) {
        return (c * 1000 + 108) / 217;
    }
    return LMU_voltage_type == 2 ? c : (c * 1000 + 434) / 868;
}

int lmu_sensor_supply(int sensor) {
    return LMU_second_supply != 0 && sensor > LMU_second_supply ? 1 : 0;
}

uint8_t lmu_supply_state(int supply) {
    return supply == 0 || supply == 1 ? lmu_ram.supply[supply].state : 0;
}

uint8_t lmu_present_dim(int supply) {
    return supply == 0 || supply == 1 ? lmu_ram.supply[supply].present_dim : 0;
}

void lmu_readings_clear() {
    lmu_ram_T& r = lmu_ram;
    for (int s = 0; s < 2; ++s) {
        lmu_supply_T& sup = r.supply[s];
        sup = lmu_supply_T{};
        sup.state = SUPPLY_OFF;
        sup.present_dim = s == 0 ? debounced_dim_state : 0;
        sup.change_count = DIM_CHANGE_COUNT + 1;
    }
    r.last_supply_state = SUPPLY_OFF;
    std::memset(r.flashing_requests, 0, sizeof r.flashing_requests);
    r.flashing_request_count = 0;
    r.priority[0] = 0;
    r.priority[1] = 0;
    r.red_candidate_seen = 0;
    for (int s = 0; s < LMU_SENSOR_ROWS; ++s) {
        r.sensor[s].latest = lmu_reading_T{};
        r.sensor[s].red_candidate = 0;
        r.sensor[s].rl_count = 0;
        r.sensor[s].tracking[0] = 0;
        r.sensor[s].tracking[1] = 0;
    }
    std::memset(slot_peak, 0, sizeof slot_peak);
}
