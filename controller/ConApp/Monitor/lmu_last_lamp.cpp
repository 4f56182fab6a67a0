#include "ConApp/Monitor/lmu_last_lamp.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/byte_lanes.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Monitor/lmu_rlm.h"

uint8_t lmu_llp_range[2] = {};

namespace {

constexpr int MESSAGES_PER_STEP = 3;
constexpr uint8_t SAMPLE_LIFE = 15;  // 200 ms steps
constexpr uint8_t INDICATION_LAST_LAMP_FAULT = 18;
constexpr uint8_t INDICATION_LAST_LAMP_TEST = 19;
constexpr int FLF_RLM_CODES = 22;
constexpr int FLDATA_RLM_CODES = 83;
constexpr int RLM_CODE_BYTES = 8;
constexpr const char* COLOUR_NAMES[3] = {"Red", "Amber", "Green"};

lmu_last_lamp_T& ll() {
    return lmu_ram.last_lamp;
}

// The primary's failure byte of a sensor, as the last reply brought it.
uint8_t primary_byte(int s) {
    return primary_reply_ram.lmu_data[s];
}

// The bytes of eight sensors from s as one word.
uint64_t eight_at(const uint8_t* bytes, int s) {
    return byte_lanes::load(bytes + s);
}

// Sensors 1-96 fall into twelve groups of eight.
static_assert(LMU_SENSORS % 8 == 0, "sensors in groups of eight");

// The letters of the sensor's phase; false when the sensor drives no phase.
bool sensor_phase_letters(int s, char letters[4]) {
    const uint8_t phase = lmu_sensor_phase(s);
    if (phase >= 32) {
        return false;
    }
    phase_letters(phase, letters);
    return true;
}

void log_fault_change(int s, int colour, bool set) {
    char letters[4];
    char where[80];
    if (sensor_phase_letters(s, letters)) {
        std::snprintf(where, sizeof where, "Phase %s %s (Sensor %d)", letters, COLOUR_NAMES[colour], s);
    } else {
        std::snprintf(where, sizeof where, "Sensor %d", s);
    }
    if (set) {
        log_error(CtlrLampMonitor, "Last Lamp Fault confirmed on %s", where);
    } else {
        log_notice(CtlrLampMonitor, "Last Lamp Fault cleared on %s", where);
    }
}

void log_test_change(int s, bool failed) {
    if (!failed) {
        log_notice(CtlrLampMonitor, "Last lamp monitoring test failure cleared on Sensor %d", s);
        return;
    }
    char letters[4];
    if (sensor_phase_letters(s, letters)) {
        log_error(CtlrLampMonitor, "Last lamp monitoring test failure on Sensor %d (Phase %s)", s, letters);
    } else {
        log_error(CtlrLampMonitor, "Last lamp monitoring test failure on Sensor %d", s);
    }
    // Bytes 984-987 of the reply: highest reading, its sensor, next reading, its sensor.
    const uint8_t* readings = primary_reply_ram.last_last_lamp;
    if (readings[1] == s) {
        log_error(CtlrLampMonitor, "Reading on sensor %d was the highest seen at 0x%02X ADC counts", s,
                  readings[0]);
    } else if (readings[3] == s) {
        log_error(CtlrLampMonitor, "Reading on sensor %d was the second highest seen at 0x%02X ADC counts", s,
                  readings[2]);
    }
}

// Step 1: the changes of the primary's failure bytes, at most three sensors' messages a step.
void log_changes() {
    lmu_last_lamp_T& d = ll();
    int messages = 0;
    for (int s = 1; s <= LMU_SENSORS && messages < MESSAGES_PER_STEP; ++s) {
        // Eight sensors without a change are passed over at once.
        if ((s - 1) % 8 == 0 && ((eight_at(primary_reply_ram.lmu_data, s) ^ eight_at(d.logged, s)) &
                                 byte_lanes::each(0x3F)) == 0) {
            s += 7;
            continue;
        }
        const uint8_t now = primary_byte(s);
        if (((now ^ d.logged[s]) & 0x3F) == 0) {
            continue;  // nothing changed on the sensor (the usual case)
        }
        for (int bit = 0; bit < 6; ++bit) {
            const uint8_t mask = static_cast<uint8_t>(1u << bit);
            if (((now ^ d.logged[s]) & mask) == 0) {
                continue;
            }
            messages += 1;
            if (bit < 3) {
                log_fault_change(s, bit, (now & mask) != 0);
                d.logged[s] = static_cast<uint8_t>((d.logged[s] & ~mask) | (now & mask));
            } else {
                log_test_change(s, (now & mask) != 0);
                d.logged[s] = static_cast<uint8_t>((d.logged[s] & ~LLF_TEST_BITS) | (now & LLF_TEST_BITS));
            }
        }
    }
}

void sample_ageing() {
    lmu_last_lamp_T& d = ll();
    // Without a branch a sensor, so that the loop runs on several sensors at once.
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        const bool live = d.sample_age[s] < SAMPLE_LIFE;
        d.sample_age[s] = static_cast<uint8_t>(d.sample_age[s] + (live ? 1 : 0));
        d.sample_value[s] = live ? d.sample_value[s] : 0;
        d.sample_byte[s] = live ? d.sample_byte[s] : LLF_SAMPLE_EXPIRED;
    }
}

void indication(int slot, uint8_t index, bool any) {
    lmu_last_lamp_T& d = ll();
    if (any && d.indication_shown[slot] == 0) {
        // The table's spare operation would offer its "Reset Faults" button here; this system's
        // table has none.
        fault_indication_ops->spare();
        fault_indication_set(index, 1);
        d.indication_shown[slot] = 1;
    } else if (!any && d.indication_shown[slot] != 0) {
        fault_indication_set(index, 0);
        d.indication_shown[slot] = 0;
    }
}

void indications() {
    // Some sensor has a fault or test bit when the bits of all sensors together have it.
    uint8_t all = 0;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        all = static_cast<uint8_t>(all | primary_byte(s));
    }
    const bool faults = (all & LLF_FAULT_BITS) != 0;
    const bool tests = (all & LLF_TEST_BITS) != 0;
    indication(0, INDICATION_LAST_LAMP_FAULT, faults);
    indication(1, INDICATION_LAST_LAMP_TEST, tests);
}

// In last-lamp mode the second red fault codes are the primary's last-lamp phases.
void last_lamp_mode_codes() {
    if ((FACTAB[30] & 0x02) == 0) {
        return;
    }
    uint32_t phases = 0;
    for (int c = 0; c < 3; ++c) {
        phases |= prim_reply_word(P2A_LAST_LAMP_PHASES + 4 * c);
    }
    phases &= RFZMSK;
    uint8_t codes[RLM_CODE_BYTES] = {};
    for (int p = 0; p < 32; ++p) {
        if (((phases >> p) & 1u) != 0) {
            codes[p / 4] = static_cast<uint8_t>(codes[p / 4] | (2u << (2 * (p % 4))));
        }
    }
    std::memcpy(lmu_ram.rlm_codes, codes, RLM_CODE_BYTES);
    std::memcpy(FLDATA_H + FLDATA_RLM_CODES, codes, RLM_CODE_BYTES);
    const uint8_t bits = phases != 0 ? 3 : 0;
    FLFLGS[FLF_RLM_CODES] = static_cast<uint8_t>((FLFLGS[FLF_RLM_CODES] & ~3) | bits);
    FLFLGS_H[FLF_RLM_CODES] = static_cast<uint8_t>((FLFLGS_H[FLF_RLM_CODES] & ~3) | bits);
}

// The aspect that the phase's red, amber or green drive selects on the sensor; 7 or more none.
uint8_t colour_aspect(int s, int colour) {
    const lmu_phase_type_T* t = lmu_phase_type(s);
    if (t == nullptr) {
        return LMU_ASPECTS;
    }
    return colour == 0 ? t->red : colour == 1 ? t->amber : t->green;
}

void gradient_cleared(int s, int a) {
    aspect_lamp_characteristics[s][a].gradient = 0;
    if (a == 0) {
        lmu_sensor_complements_store(s);
    }
}

void llf_fault_set(int s, int a) {
    lmu_fault_log_T& f = lmu_fault_log(s);
    if (a == 6 && lmu_sensor_red_pattern(s, 6)) {
        if (lmu_llf_held(s, 6)) {
            f.load_drop[6] = 255;
            lmu_rlm_data_build();
            lmu_phase_fault_report(s);
        }
        return;
    }
    const lmu_characteristic_T& c = aspect_lamp_characteristics[s][a];
    const int watts = c.gradient != 0 ? lmu_watts(c.intercept, c.gradient) : 0;
    if (watts > 0) {
        lmu_lamp_change(s, a, -watts, 2);
    } else if (f.load_drop[a] == 0) {
        lmu_lamp_change(s, a, -255, 2);
    } else {
        return;
    }
    gradient_cleared(s, a);
}

void llf_fault_clear(int s, int a) {
    const uint8_t d = lmu_fault_log(s).load_drop[a];
    if (lmu_llf_held(s, a) && d != 0) {
        lmu_lamp_change(s, a, d, 2);
    }
}

}  // namespace

void lmu_last_lamp_store(int sensor, uint16_t value, uint8_t byte) {
    if (sensor < 1 || sensor > LMU_SENSORS) {
        return;
    }
    lmu_last_lamp_T& d = ll();
    d.sample_value[sensor] = value;
    d.sample_byte[sensor] = byte;
    d.sample_age[sensor] = 0;
    d.new_sample[sensor] = 1;
}

void lmu_last_lamp_step() {
    log_changes();
    sample_ageing();
    indications();
    last_lamp_mode_codes();
}

void lmu_last_lamp_init() {
    lmu_last_lamp_T& d = ll();
    std::memset(d.indication_shown, 0, sizeof d.indication_shown);
    std::memset(d.logged, 0, sizeof d.logged);
    lmu_llf_only_step(true);
    std::memset(d.sample_byte, LLF_SAMPLE_EXPIRED, sizeof d.sample_byte);
    std::memset(d.sample_age, 0, sizeof d.sample_age);
    const bool last_lamp_mode = (FACTAB[30] & 0x02) != 0;
    lmu_llp_range[0] = last_lamp_mode ? 7 : 0;
    lmu_llp_range[1] = last_lamp_mode ? 0 : 1;
}

void lmu_llf_only_step(bool power_up) {
    lmu_last_lamp_T& d = ll();
    if (power_up) {
        std::memset(d.mirrored, 0, sizeof d.mirrored);
        std::memset(d.llf_aspects, 0, sizeof d.llf_aspects);
        bool logged = false;
        for (int s = 1; s <= LMU_SENSORS; ++s) {
            const uint8_t group = cfg_LLF_type[s];
            if (group >= sizeof cfg_LLF_only) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const uint8_t a = colour_aspect(s, c);
                if (((cfg_LLF_only[group] >> c) & 1) == 0 || a >= LMU_ASPECTS ||
                    lmu_fault_log(s).load_drop[a] == 0) {
                    continue;
                }
                if (!logged) {
                    log_notice(CtlrLampMonitor,
                               "Last lamp faults cleared on power-up; clearing any associated LLF-Only lamp "
                               "faults...");
                    logged = true;
                }
                llf_fault_clear(s, a);
            }
        }
        return;
    }
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        // Eight sensors whose fault bits all stand as mirrored are passed over at once.
        if ((s - 1) % 8 == 0 && (eight_at(primary_reply_ram.lmu_data, s) &
                                 byte_lanes::each(LLF_FAULT_BITS)) == eight_at(d.mirrored, s)) {
            s += 7;
            continue;
        }
        const uint8_t now = primary_byte(s) & LLF_FAULT_BITS;
        if (now == d.mirrored[s]) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const uint8_t a = colour_aspect(s, c);
            const uint8_t bit = static_cast<uint8_t>(1u << c);
            if (a >= LMU_ASPECTS) {
                continue;
            }
            if ((now & bit) != 0 && (d.mirrored[s] & bit) == 0) {
                // Only a colour that last-lamp monitoring alone reports takes the fault: the others
                // find their lamp faults from their learnt loads, and a mirrored drop there would
                // stay after the primary's clear, which takes back only held colours.
                d.mirrored[s] |= bit;
                if (lmu_llf_held(s, a)) {
                    llf_fault_set(s, a);
                    d.llf_aspects[s] = static_cast<uint8_t>(d.llf_aspects[s] | (1u << a));
                }
            } else if ((now & bit) == 0 && (d.mirrored[s] & bit) != 0) {
                llf_fault_clear(s, a);
                d.mirrored[s] = static_cast<uint8_t>(d.mirrored[s] & ~bit);
                d.llf_aspects[s] = static_cast<uint8_t>(d.llf_aspects[s] & ~(1u << a));
            }
        }
    }
}
