/*
 * Writes the handset and web texts of lamp monitoring: load drops, latest readings, learnt watts,
 * learning progress, supply and lamp types, and trace lines. lmu_status_display picks the text by
 * opcode, and its helpers take channel and aspect from the index fields of handset_ws. For a
 * handset, the displays that browse first move those indexes to an entry worth showing, so the
 * indexes have to be read again after the browse; a web caller gets the bare value at the indexes
 * it gave. The display width decides how much detail follows the value. The monitoring tables are
 * read directly, and apart from locals this code itself assigns only to handset_ws.
 */
#include "ConApp/Monitor/lmu_handset.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/display_format.h"
#include "ConApp/Handset/status_displays.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Monitor/lmu_readings.h"
#include "ConApp/Monitor/lmu_rlm.h"
#include "ConApp/Monitor/lmu_trace.h"

namespace {

constexpr char END_OF_LOG[] = "END OF LOG";
// A value of LMU_phase_type, not a lamp type: KLT at full width shows a channel of this type as a
// sign instead of listing its aspects.
constexpr uint8_t REGULATORY_SIGN_TYPE = 7;

// The names KLT shows by lamp type: row 0 an unmonitored channel, rows 1-31 the lamp types of the
// lamp-type tables, row 32 the generic type (255), row 33 any other value.
constexpr const char* LAMP_TYPE_NAMES[34] = {
    "Unmonitored",  "Lamp type 1",  "Lamp type 2",  "Lamp type 3",  "Lamp type 4",  "Lamp type 5",
    "Lamp type 6",  "Lamp type 7",  "Lamp type 8",  "Lamp type 9",  "Lamp type 10", "Lamp type 11",
    "Lamp type 12", "Lamp type 13", "Lamp type 14", "Lamp type 15", "Lamp type 16", "Lamp type 17",
    "Lamp type 18", "Lamp type 19", "Lamp type 20", "Lamp type 21", "Lamp type 22", "Lamp type 23",
    "Lamp type 24", "Lamp type 25", "Lamp type 26", "Lamp type 27", "Lamp type 28", "Lamp type 29",
    "Lamp type 30", "Lamp type 31", "Generic",      "Unknown type"};
// The opcodes lmu_status_display answers to; any other opcode makes it return false.
constexpr uint8_t OP_KLD = 73;
constexpr uint8_t OP_KES = 74;
constexpr uint8_t OP_KEV = 75;
constexpr uint8_t OP_KEL = 76;
constexpr uint8_t OP_KML = 77;
constexpr uint8_t OP_KLR = 88;
constexpr uint8_t OP_KLV = 106;
constexpr uint8_t OP_KLT = 107;
constexpr uint8_t OP_KTR = 105;
constexpr uint8_t OP_KEA = 120;
constexpr uint8_t OP_KRS = 122;
constexpr uint8_t OP_KPC = 155;
constexpr uint8_t OP_KEP = 98;
constexpr uint8_t OP_KSS = 100;

// Bit 0 of the flags marks a web caller, for whom the displays skip browsing and leave out the
// explanatory text.
bool web(uint8_t flags) {
    return (flags & 0x01) != 0;
}

uint8_t width() {
    return handset_ws.display_width;
}

// The range test has to come first, because n indexes LMU_phase_type and row 0 is unused. A phase
// type of 35 or more means the channel is not there.
bool channel_exists(uint32_t n) {
    return n >= 1 && n <= LMU_SENSORS && LMU_phase_type[n] < LMU_PHASE_TYPES;
}

// The inverse of channel_exists, in the form browse_channels passes to handset_browse.
bool no_channel(uint32_t n) {
    return !channel_exists(n);
}

bool browse_channels() {
    return handset_browse(no_channel);
}

// Browses (channel N2, aspect N) over the entries `empty` does not refuse: forward N runs to its
// maximum and then the next channel starts at N's minimum, backward the reverse.
bool browse_aspects(bool (*empty)(uint32_t channel, uint32_t aspect)) {
    // References into handset_ws, so each step moves the shared indexes themselves. A caller must
    // read them again after a successful browse, as values copied beforehand may name the entry it
    // started from.
    hc_index_field& c = handset_ws.second;
    hc_index_field& a = handset_ws.first;
    const bool backward = handset_ws.browse_direction != 0;
    // The guard caps the search at 97 x 7 = 679 steps, one for each row and aspect of the
    // per-sensor tables, whatever limits the index fields hold. An entry that is not empty at the
    // start is kept without a step.
    for (int guard = 0; guard < (LMU_SENSORS + 1) * LMU_ASPECTS && empty(c.n, a.n); ++guard) {
        if (backward) {
            if (a.n > a.min) {
                a.n = static_cast<uint16_t>(a.n - 1);
            } else if (c.n > c.min) {
                c.n = static_cast<uint16_t>(c.n - 1);
                // Going backward, a channel is entered at its last aspect: with aspects 0-6, the
                // step back from channel 5 aspect 0 leads to channel 4 aspect 6.
                a.n = a.max;
            } else {
                break;
            }
        } else if (a.n < a.max) {
            a.n = static_cast<uint16_t>(a.n + 1);
        } else if (c.n < c.max) {
            c.n = static_cast<uint16_t>(c.n + 1);
            a.n = a.min;
        } else {
            break;
        }
    }
    // Set before the outcome is known, so that the end text and the caller's entry both start at
    // position 4.
    handset_ws.display_position = 4;
    // Tested again because the loop also ends at the limits of the range or at the guard, still on
    // an empty entry.
    if (empty(c.n, a.n)) {
        handset_put_string(END_OF_LOG);
        return false;
    }
    return true;
}

// The range tests come before the lookup, so an index outside the fault log counts as empty and is
// never used to read it. A drop of 0 W is empty too.
bool no_drop(uint32_t channel, uint32_t aspect) {
    return channel < 1 || channel > LMU_SENSORS || aspect >= LMU_ASPECTS ||
           lmu_fault_log(static_cast<int>(channel)).load_drop[aspect] == 0;
}

// Unlike no_drop, this asks only whether the channel has the aspect, so KEL also stops at aspects
// with nothing learnt yet.
bool no_aspect(uint32_t channel, uint32_t aspect) {
    return channel < 1 || channel > LMU_SENSORS || aspect >= LMU_ASPECTS ||
           !lmu_aspect_valid(static_cast<int>(channel), static_cast<int>(aspect));
}

// The aspect's phase and name (the aspect-name formatter); when the lookup fails, the channel and
// aspect numbers, or nothing when silent.
void put_aspect_name(uint32_t channel, uint32_t aspect, bool silent = true) {
    // Preset so that the formatter gets defined values even if the lookup writes nothing.
    uint8_t phase = 0;
    uint8_t code = 0;
    lmu_sensor_aspect_info(static_cast<int>(channel), static_cast<int>(aspect), &phase, &code);
    handset_put_aspect_name(phase, code, silent);
}

// Channel 12 aspect 3 gives "12 3:".
void put_channel_pair() {
    handset_put_decimal(handset_ws.second.n);
    handset_put_char(' ');
    handset_put_decimal(handset_ws.first.n);
    handset_put_char(':');
}

void load_drops(uint8_t flags) {
    const uint32_t c = handset_ws.second.n;
    const uint32_t a = handset_ws.first.n;
    if (web(flags)) {
        handset_put_decimal(no_drop(c, 0) && no_drop(c, a) ? 0
                                                           : lmu_fault_log(static_cast<int>(c)).load_drop[a]);
        return;
    }
    if (!browse_aspects(no_drop)) {
        return;
    }
    put_channel_pair();
    handset_put_decimal(lmu_fault_log(handset_ws.second.n).load_drop[handset_ws.first.n]);
    handset_put_char('W');
    if (width() >= 20) {
        handset_put_char(' ');
        put_aspect_name(handset_ws.second.n, handset_ws.first.n);
    }
}

uint32_t reading_ma(uint32_t c) {
    return lmu_reading_ma(c);
}

// Extra low voltage (type 2) counts 10 mV, so 1204 rounds to 120 tenths and shows as 12.0.
// Otherwise 305 counts are 100 V, and adding 152, half the divisor, rounds to whole volts: 702
// counts give 70352 / 305 = 230.
void put_volts(uint32_t v) {
    if (LMU_voltage_type == 2) {
        handset_put_fixed((v + 5) / 10, 1, ' ', 4);
    } else {
        handset_put_decimal_width((v * 100 + 152) / 305, 4, ' ');
    }
    handset_put_char('V');
}

// KES's supply reading: tenths of a volt for extra low voltage and for a reading taken on the
// high range, else whole volts after a blank; four positions each.
void put_reading_volts(const lmu_reading_T& r) {
    const uint32_t v = r.supply;
    if (LMU_voltage_type == 2) {
        handset_put_fixed((v + 5) / 10, 1, ' ', 4);
    } else if ((r.flags & LMU_FLAG_RANGE) != 0) {
        // A count on this range is worth a fifth of one on the other, and the result is in tenths:
        // 700 counts give 140152 / 305 = 459, shown as 45.9, where the other range would give 230
        // V.
        handset_put_fixed((v * 200 + 152) / 305, 1, ' ', 4);
    } else {
        handset_put_char(' ');
        handset_put_decimal_width((v * 100 + 152) / 305, 4, ' ');
    }
    handset_put_char('V');
}

void latest_reading(uint8_t flags) {
    if (!web(flags) && !browse_channels()) {
        return;
    }
    const uint32_t n = handset_ws.first.n;
    // A web caller has not been through the browse, so its channel is still unchecked here, and n
    // indexes the tables below.
    if (!channel_exists(n)) {
        return;
    }
    if (!web(flags)) {
        if (width() == 20) {
            handset_ws.display_position = 0;  // the value part fits at this width
        }
        handset_put_decimal(n);
        handset_put_char(':');
    }
    const lmu_reading_T& r = lmu_ram.sensor[n].latest;
    // A reading of this channel while the lamps are monitored; it is shown for a web caller, for a
    // channel of a last-lamp type below 8, or when it names an aspect and carries no state flag.
    const bool reading = r.fresh != 0 && r.sensor == n && LMPOVER == 0;
    // A channel that fails this test shows dashes on the handset, while a web caller gets no text
    // at all.
    const bool shown =
        reading &&
        (web(flags) || cfg_LLF_type[n] < 8 ||
         (r.aspect < 7 && (r.flags & (LMU_FLAG_OUT_OF_BAND | LMU_FLAG_RED_WAIT | LMU_FLAG_NO_TYPE)) == 0));
    if (shown) {
        handset_put_decimal_width(reading_ma(r.current), 4, ' ');
        handset_put_string("mA");
        if (width() >= 40 || web(flags)) {
            put_reading_volts(r);
        }
    } else if (!web(flags)) {
        handset_put_string("----mA");
        if (width() >= 40) {
            handset_put_string(" ----V");
        }
    }
    if (width() < 20 || web(flags)) {
        return;
    }
    // Aspect 7 means the reading names no aspect. The branches that index the per-aspect tables
    // depend on this test.
    const bool aspect_reading = reading && r.aspect < 7;
    // The first reason that applies is the one shown, so the order matters: monitoring switched
    // off hides a supply that is off, which hides a channel without a lamp type, and only then do
    // the reading's own flags count.
    if (LMU_enable == 0) {
        handset_put_string(" [KLE:0]");
    } else if (lmu_supply_state(0) == SUPPLY_OFF) {
        handset_put_string(" LampsOff");
    } else if (cfg_KLT[n] == 0) {
        handset_put_string(" [KLT:0]");
    } else if (aspect_reading && (r.flags & LMU_FLAG_OUT_OF_BAND) != 0) {
        handset_put_string(" HiLoKEV");
    } else if (aspect_reading && (r.flags & LMU_FLAG_RED_WAIT) != 0) {
        handset_put_string(" CLS:R+W");
    } else if (aspect_reading && (r.flags & LMU_FLAG_NO_TYPE) != 0) {
        handset_put_string(" NotMon");
    } else if (aspect_reading) {
        handset_put_char(' ');
        put_aspect_name(n, r.aspect);
        if (width() >= 40) {
            const lmu_characteristic_T& c = aspect_lamp_characteristics[n][r.aspect];
            handset_put_char(':');
            // Ten times the gradient makes lmu_watts give tenths of a watt, so a result of 83
            // shows as 8.3W.
            handset_put_fixed(static_cast<uint32_t>(lmu_watts(c.intercept, c.gradient * 10)), 1, ' ', 1);
            handset_put_char('W');
            if ((LMU_aspect_learn_status[n][r.aspect] & 0x0C) != 0) {
                handset_put_char('?');
            }
        }
    } else if (lmu_sensor_rlm_type(static_cast<int>(n), 0)) {
        handset_put_string(" [RLM:0]");
    } else {
        handset_put_string(" Suspend");
    }
}

void learnt_power(uint8_t flags) {
    const uint32_t c = handset_ws.second.n;
    const uint32_t a = handset_ws.first.n;
    if (web(flags)) {
        // The dash keeps an aspect that does not exist, or whose state is 0, apart from a learnt
        // value of 0 W.
        if (no_aspect(c, a) || sensor_aspect_state[c][a] == 0) {
            handset_put_char('-');
        } else {
            const lmu_characteristic_T& r = aspect_lamp_characteristics[c][a];
            handset_put_decimal(static_cast<uint32_t>(lmu_watts(r.intercept, r.gradient)));
        }
        return;
    }
    if (!browse_aspects(no_aspect)) {
        return;
    }
    // Read afresh, since the browse may have moved both indexes.
    const uint32_t ch = handset_ws.second.n;
    const uint32_t as = handset_ws.first.n;
    put_channel_pair();
    const lmu_characteristic_T& r = aspect_lamp_characteristics[ch][as];
    const int watts = lmu_watts(r.intercept, r.gradient);
    const uint8_t status = LMU_aspect_learn_status[ch][as];
    const uint8_t percent = lmu_ram.learning[ch][as].percent;
    // A narrow display has room for one figure. It shows watts once there are any, or when status
    // bit 0x04 is clear and the percentage is not 0; otherwise it shows the progress. At width 20,
    // with 0 W, status 0x04 and 40 percent, the text is "40%".
    if (width() >= 30 || watts != 0 || ((status & 0x04) == 0 && percent != 0)) {
        // A negative result is shown as 0, because the unsigned cast would turn it into a huge
        // number.
        handset_put_decimal(static_cast<uint32_t>(watts < 0 ? 0 : watts));
        handset_put_char('W');
        if ((status & 0x0C) != 0) {
            handset_put_char('?');
        }
    } else {
        handset_put_decimal(percent);
        handset_put_char('%');
    }
    if (width() >= 20) {
        handset_put_char(' ');
        put_aspect_name(ch, as);
    }
    // The limit leaves out both a finished 100 and the 255 that stands for not applicable.
    if (width() >= 30 && percent <= 99) {
        handset_put_string(" (");
        handset_put_decimal(percent);
        handset_put_string("%)");
    }
}

void learning_display(uint8_t flags) {
    const lmu_ram_T& r = lmu_ram;
    if (web(flags)) {
        // A web caller gets 1 when learning is complete (kls is 0) and 0 otherwise, even while
        // monitoring is disabled.
        handset_put_decimal(r.kls == 0 ? 1 : 0);
        return;
    }
    if (LMU_enable == 0 || lmu_stopped()) {
        handset_put_string("LMU Disabled");
    } else if (r.kls == 0) {
        handset_put_string("Complete");
    } else if (r.pointer_sensor == 0) {
        // Only bits 0x0C of kls decide here: 0x08 alone gives "Awaiting D/B", while 0x04, 0x0C or
        // neither gives "Searching".
        handset_put_string((r.kls & 0x0C) == 0x08 ? "Awaiting D/B" : "Searching");
    } else {
        put_aspect_name(r.pointer_sensor, r.pointer_aspect);
        handset_put_string("(S");
        handset_put_decimal(r.pointer_sensor);
        handset_put_string(")");
        handset_put_decimal(r.overall_percent);
        handset_put_char('%');
    }
}

void supply_type(uint8_t flags) {
    const uint8_t t = LMU_voltage_type;
    // A web caller sees every type above 2 as 3, so type 6 is sent as 3, while the handset shows 6
    // and its text.
    handset_put_decimal(web(flags) && t > 2 ? 3 : t);
    if (web(flags) || width() < 20) {
        return;
    }
    handset_put_string(t == 0                         ? " (200-240V)"
                       : t == 1                       ? " (100-120V)"
                       : t == 2                       ? " (ELV LED)"
                       : (t == 3 || t == 5 || t == 7) ? " (Veh CLS)"
                                                      : " (All CLS)");
}

void lamp_types(uint8_t flags) {
    if (web(flags)) {
        const uint32_t n = handset_ws.first.n;
        handset_put_decimal(n <= LMU_SENSORS ? cfg_KLT[n] : 0);
        return;
    }
    if (!browse_channels()) {
        return;
    }
    const uint32_t n = handset_ws.first.n;
    if (width() == 20) {
        handset_ws.display_position = 0;  // the value part fits at this width
    }
    handset_put_decimal(n);
    handset_put_char(':');
    // Width settles how far the line goes: below 20 the number alone, from 20 the name as well,
    // from 80 also the aspects.
    const uint8_t type = cfg_KLT[n];
    handset_put_decimal(type);
    if (width() < 20) {
        return;
    }
    handset_put_char(' ');
    // Maps the stored byte to a row of the name table: 0-31 directly, 255 to row 32, and anything
    // else, such as 40, to row 33.
    handset_put_string(LAMP_TYPE_NAMES[type <= 31 ? type : type == 255 ? 32 : 33]);
    if (width() < 80) {
        return;
    }
    if (LMU_phase_type[n] == REGULATORY_SIGN_TYPE) {
        handset_put_string(", RegSign");
        return;
    }
    for (int a = 0; a < LMU_ASPECTS; ++a) {
        if (lmu_aspect_valid(static_cast<int>(n), a)) {
            handset_put_string(", ");
            put_aspect_name(n, static_cast<uint32_t>(a));
        }
    }
}

// KSS: the switch state of the channel's latest reading, or why there is none.
void switch_state(uint32_t n) {
    // KSS does not browse, so the channel is checked here before it indexes the tables.
    if (n < 1 || n > LMU_SENSORS) {
        handset_put_char('-');
        return;
    }
    const lmu_reading_T& r = lmu_ram.sensor[n].latest;
    // A reading counts only while it is fresh, carries this channel's number and names an aspect;
    // otherwise the last branches explain its absence.
    const bool present = r.fresh != 0 && r.sensor == n && r.aspect < 7;
    if (LMU_enable == 0) {
        handset_put_string("KLE0");
    } else if (LMPOVER != 0) {
        handset_put_string("LampsOff");
    } else if (cfg_KLT[n] == 0) {
        handset_put_string("KLT0");
    } else if (present && (r.flags & 0x40) != 0) {
        // The masks 0x40, 0x20 and 0x10 are LMU_FLAG_OUT_OF_BAND, LMU_FLAG_RED_WAIT and
        // LMU_FLAG_NO_TYPE, tested in the same order as in latest_reading.
        handset_put_string("HiLoKEV");
    } else if (present && (r.flags & 0x20) != 0) {
        handset_put_string("CLSRW");
    } else if (present && (r.flags & 0x10) != 0) {
        handset_put_string("NotMon");
    } else if (present) {
        handset_put_decimal(r.aspect);
    } else if (lmu_sensor_rlm_type(static_cast<int>(n), 0)) {
        handset_put_string("RLM0");
    } else {
        handset_put_string("Suspend");
    }
}

}  // namespace

// Returns true once the opcode is one of those handled here, even if nothing was written, and
// false without touching the display for any other.
bool lmu_status_display(uint8_t opcode, uint8_t flags) {
    switch (opcode) {
        case OP_KEP: {
            const uint32_t n = handset_ws.first.n;
            // A channel above 96 takes the value 255, which falls into the same "-" as a channel
            // without a drive.
            const uint8_t drive = n <= LMU_SENSORS ? LMU_aspect_drives[n] : 255;
            if (drive > 95) {
                handset_put_char('-');
            } else {
                // Drives 0-95 are three runs of 32 phases, and the low five bits give the phase:
                // drive 70 = 2 x 32 + 6 is phase 6.
                handset_put_phase_letter(drive & 0x1F);
            }
            return true;
        }
        case OP_KSS:
            switch_state(handset_ws.first.n);
            return true;
        case OP_KLD:
            load_drops(flags);
            return true;
        case OP_KES:
            latest_reading(flags);
            return true;
        case OP_KEV:
            // While supply 1 is not on, 0 is shown in place of the last batch's reading.
            put_volts(lmu_supply_state(0) == SUPPLY_ON ? lmu_ram.supply[0].reading : 0);
            return true;
        case OP_KEL:
            learnt_power(flags);
            return true;
        case OP_KML:
            learning_display(flags);
            return true;
        case OP_KLR:
            handset_put_decimal(lmu_ram.klr_request);
            if (lmu_rlm_checks_enabled()) {
                handset_put_string(" USE KRD");
            }
            return true;
        case OP_KLV:
            supply_type(flags);
            return true;
        case OP_KLT:
            lamp_types(flags);
            return true;
        case OP_KEA: {
            const uint32_t c = handset_ws.second.n;
            const uint32_t a = handset_ws.first.n;
            uint8_t phase = 0;
            uint8_t code = 0;
            if (web(flags)) {
                // Without a known aspect on a phase below 32 a web caller gets an empty answer,
                // whereas the handset asks for the numbers as a fallback.
                if (lmu_sensor_aspect_info(static_cast<int>(c), static_cast<int>(a), &phase, &code) &&
                    phase < 32) {
                    handset_put_decimal(code);
                }
            } else {
                put_aspect_name(c, a, false);
            }
            return true;
        }
        case OP_KTR: {
            // A trace line is wider than the narrow handsets.
            constexpr int TRACE_WIDTH = 80;
            constexpr int TRACE_LINE_MAX = 85;
            if (width() < TRACE_WIDTH) {
                handset_put_string("Use WID=80");
                return true;
            }
            char line[TRACE_LINE_MAX + 1];
            lmu_fault_table_line(handset_ws.second.n, handset_ws.first.n, line, sizeof line);
            // Ends the text at 85 characters at the latest, whether or not the call filled the
            // whole buffer.
            line[TRACE_LINE_MAX] = '\0';
            handset_ws.display_position = 4;
            handset_put_string(line);
            return true;
        }
        case OP_KRS:
            // The sense is inverted: 0 means the red-lamp checks are enabled, 1 that they are not.
            handset_put_decimal(lmu_rlm_checks_enabled() ? 0 : 1);
            return true;
        case OP_KPC:
            put_aspect_name(handset_ws.second.n, handset_ws.first.n, false);
            return true;
        default:
            return false;
    }
}
