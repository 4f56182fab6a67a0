/*
 * Traces judged lamp readings and builds the lamp reports for the remote monitor. lmu_diag_record
 * composes an entry, compares it with the sensor's newest one and stores it only when more than
 * the time has changed; lmu_fault_table_line turns a stored entry back into text. The rings, their
 * indexes and the KTE switch share one byte array. Reports work by difference: lmu_rms_report_next
 * looks for a load_drop that differs from the acknowledged copy, and lmu_rms_report_ack ends the
 * difference by copying the reported value.
 */
#include "ConApp/Monitor/lmu_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/lmu_readings.h"

uint8_t LMU_diag_data[LMU_DIAG_SIZE] = {};

namespace {

constexpr uint8_t ENTRY_USED = 0x80;
constexpr uint8_t ENTRY_BRIGHT = 0x40;
constexpr uint8_t ENTRY_DIM = 0x20;
constexpr uint8_t ENTRY_LEARNING = 0x10;
constexpr uint8_t ENTRY_SUSPENDED = 0x08;
constexpr uint8_t LEARN_DIM_PENDING = 0x01;
constexpr uint8_t LEARN_BRIGHT_PENDING = 0x02;
constexpr uint8_t LEARN_BITS_2_TO_5 = 0x3C;
constexpr int FLF_LMUF = 54;
constexpr const char* DAY_NAMES[7] = {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"};

// Sensors count from 1 and entries from 0, and neither is checked here, so callers test them
// first. Sensor 2, entry 3 lies at 6 + (50 + 3) * 14 = 748.
uint8_t* entry_at(int sensor, int entry) {
    return LMU_diag_data + LMU_DIAG_RINGS + ((sensor - 1) * LMU_TRACE_ENTRIES + entry) * LMU_TRACE_ENTRY_SIZE;
}

uint8_t& ring_index(int sensor) {
    return LMU_diag_data[LMU_DIAG_INDEXES + sensor - 1];
}

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Lays out the entry: flags and aspect, weekday and hour, minute, second, then 16-bit load drop,
// current, supply, gradient and intercept. Weekday takes the top three bits of byte 1 and the hour
// the low five, so weekday 2 at 13 hours is 0x4D.
void build_entry(uint8_t e[LMU_TRACE_ENTRY_SIZE], int s, int a, uint32_t current, uint32_t supply,
                 uint8_t flags) {
    std::memset(e, 0, LMU_TRACE_ENTRY_SIZE);
    e[1] = static_cast<uint8_t>((controller_clock.weekday & 7) << 5 | (controller_clock.hour & 0x1F));
    e[2] = controller_clock.minute;
    e[3] = controller_clock.second;
    if ((lmu_kte & 1) == 0) {
        e[0] = ENTRY_USED | ENTRY_SUSPENDED;
        put16(e + 6, lmu_kte | 1u);
        return;
    }
    const uint8_t status = LMU_aspect_learn_status[s][a];
    const bool learnt = sensor_aspect_state[s][a] != 0;
    e[0] = static_cast<uint8_t>(a | ENTRY_USED);
    if (learnt && (status & LEARN_BRIGHT_PENDING) == 0) {
        e[0] |= ENTRY_BRIGHT;
    }
    if (learnt && (status & LEARN_DIM_PENDING) == 0) {
        e[0] |= ENTRY_DIM;
    }
    if ((status & LEARN_BITS_2_TO_5) != 0) {
        e[0] |= ENTRY_LEARNING;
    }
    const lmu_characteristic_T& c = aspect_lamp_characteristics[s][a];
    put16(e + 4, lmu_fault_log(s).load_drop[a]);
    // Capped rather than cut to 16 bits: 70000 is kept as 65535, where a plain cast would store
    // 4464.
    put16(e + 6, current > 0xFFFF ? 0xFFFF : current);
    const uint32_t shown_supply = (flags & LMU_FLAG_RANGE) != 0 ? 2 * supply : supply;
    put16(e + 8, shown_supply > 0xFFFF ? 0xFFFF : shown_supply);
    put16(e + 10, c.gradient);
    put16(e + 12, static_cast<uint16_t>(c.intercept));
}

// The smallest change of current that makes a new entry, besides the entry's own sixteenth.
int current_step(int s) {
    if (lmu_is_elv()) {
        return 30;
    }
    const uint8_t index = lmu_lamp_type_index(s);
    if (index >= 1 && index <= 31) {
        const uint32_t load = static_cast<uint32_t>(lmu_nominal_load_100mW(s));
        const uint32_t v =
            static_cast<uint32_t>(cfg_LV_dim_bright_voltages[2] | cfg_LV_dim_bright_voltages[3] << 8);
        if (v == 0) {
            return 0;
        }
        // Both divisions round to nearest. A load of 500 with v 230 gives 870, then 218, and the
        // scaling by 14221/65536 makes the step 47.
        const uint32_t per_volt = ((load * 400 + v / 2) / v + 2) / 4;
        return static_cast<int>((per_volt * 14221 + 32768) / 65536);
    }
    return LMU_voltage_type >= 3 ? 36 : 9;
}

// The time bytes are not compared, so an unchanged reading keeps the time at which it first
// appeared. Byte 0 covers aspect, learning state and suspension together; two suspended entries
// count as the same, whatever KTE value they hold.
bool new_entry_needed(const uint8_t* e, const uint8_t* cur, int s, int a) {
    if (e[0] != cur[0] || e[4] != cur[4]) {
        return true;
    }
    if ((e[0] & ENTRY_SUSPENDED) != 0) {
        return false;
    }
    const int now = u16(e + 6);
    const int was = u16(cur + 6);
    // The larger of the two limits applies and must be exceeded: from 800 the sixteenth gives 51,
    // so with a step of 36 a reading of 851 adds nothing and 852 makes an entry.
    const int step = was / 16 + 1 > current_step(s) ? was / 16 + 1 : current_step(s);
    const int gradient_change = std::abs(static_cast<int>(u16(e + 10)) - static_cast<int>(u16(cur + 10)));
    return std::abs(now - was) > step || gradient_change > lmu_ram.threshold_1_gradient[s][a];
}

// Runs after the entry is stored, so a reading is traced under the old value. With the failure
// flag set, 3 becomes 2 and 5 becomes 4; when it clears, 2 returns to 3 but 4 stays. 6 and 7 lose
// bit 1 and become 4 and 5, and 0 or anything above 7 becomes 3.
void kte_moves() {
    const bool failed = FLFLGS[FLF_LMUF] != 0;
    if (lmu_kte < 1 || lmu_kte > 7) {
        lmu_kte = 3;
    } else if (lmu_kte == 2 && !failed) {
        lmu_kte = 3;
    } else if ((lmu_kte == 3 || lmu_kte == 5) && failed) {
        lmu_kte = static_cast<uint8_t>(lmu_kte & ~1u);
    } else if (lmu_kte == 6 || lmu_kte == 7) {
        lmu_kte = static_cast<uint8_t>(lmu_kte & ~2u);
    }
}

// A trace line being written: each addition is cut at the buffer's end.
struct line_T {
    char* buffer;
    size_t room;
    size_t n;
};

void line_add(line_T& line, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
void line_add(line_T& line, const char* format, ...) {
    if (line.n + 1 >= line.room) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int k = std::vsnprintf(line.buffer + line.n, line.room - line.n, format, args);
    va_end(args);
    if (k > 0) {
        // vsnprintf returns the length it wanted, not what fitted, so n is held at room - 1, the
        // place of the terminating zero. With room 80 and n 70, a 15-character piece leaves n at
        // 79.
        line.n =
            line.n + static_cast<size_t>(k) < line.room ? line.n + static_cast<size_t>(k) : line.room - 1;
    }
}

void put_time_field(char* out, size_t size, int value) {
    if (value >= 100) {
        std::snprintf(out, size, "XX");
    } else {
        std::snprintf(out, size, "%02d", value);
    }
}

// The remote-monitor colour of an aspect colour code: 2 red, 1 amber, 0 green, 3 wait, 4
// red-with-wait, 255 none.
uint8_t rms_colour(uint8_t code) {
    switch (lmu_colour_class(code)) {
        case 1:
            return 2;
        case 2:
            return 1;
        case 3:
            return 0;
        case 4:
            return 3;
        case 5:
            return 4;
        default:
            return 255;
    }
}

void fill_report(uint8_t* r, char letter, uint8_t kind, uint8_t number, uint8_t colour, int s, int a,
                 uint8_t drop) {
    r[0] = 255;
    r[2] = 0;
    r[3] = static_cast<uint8_t>(letter);
    r[4] = kind;
    r[5] = number;
    r[6] = colour;
    r[7] = static_cast<uint8_t>(s);
    r[8] = static_cast<uint8_t>(a);
    r[9] = drop;
}

// A lamp report's letter: the code letter for a drop at least the one acknowledged, the next
// letter for a smaller one.
char report_letter(char code, uint8_t drop, uint8_t acknowledged) {
    return drop >= acknowledged ? code : static_cast<char>(code + 1);
}

// Tries the descriptions in turn: H with the sensor number when no phase below 32 is known, then a
// matching SWHMSK entry by its number from 1, then D, F, and last B or @ with phase and colour. A
// drop smaller than the acknowledged one moves any of these to the next letter.
void lamp_report(uint8_t* r, int s, int a) {
    const uint8_t drop = lmu_fault_log(s).load_drop[a];
    const uint8_t ack = RMS_LMU_fault_copy[s][a];
    uint8_t phase = 0;
    uint8_t code = 0;
    if (!lmu_sensor_aspect_info(s, a, &phase, &code) || phase >= 32) {
        fill_report(r, report_letter('H', drop, ack), 8, static_cast<uint8_t>(s), 0, s, a, drop);
        return;
    }
    const uint8_t h = rms_colour(code);
    if (h <= 2) {
        for (int j = 0; j < NUMSWH && j < 32; ++j) {
            // The mask must be exactly this one phase. SWHADD runs opposite to the colour: 2 (red)
            // matches 0, 1 matches 1 and 0 (green) matches 2.
            if (SWHMSK[j] == (1u << phase) && SWHADD[j] == 2 - h) {
                const char letter = LMU_phase_type[s] == 9 ? 'x' : 'J';
                fill_report(r, report_letter(letter, drop, ack), 8, static_cast<uint8_t>(j + 1), 0, s, a,
                            drop);
                return;
            }
        }
    }
    if (LMU_phase_type[s] == 29 && FAZTYP[phase] == 2 && h == 0) {
        fill_report(r, report_letter('D', drop, ack), 8, phase, 0, s, a, drop);
    } else if (h == 3) {
        fill_report(r, report_letter('F', drop, ack), 8, phase, 0, s, a, drop);
    } else {
        const char letter = FAZTYP[phase] == 1 || FAZTYP[phase] == 4 ? 'B' : '@';
        fill_report(r, report_letter(letter, drop, ack), 10, phase, h == 4 ? 1 : h, s, a, drop);
    }
}

}  // namespace

// The tag and the KTE values are bytes of the same array, so they can only be written after the
// clearing. A KTE left at 0 would trace suspended entries.
void lmu_diag_reset() {
    std::memset(LMU_diag_data, 0, sizeof LMU_diag_data);
    for (int i = 0; i < 4; ++i) {
        LMU_diag_data[i] = static_cast<uint8_t>(LMU_DIAG_TAG >> (8 * i));
    }
    lmu_kte = 3;
    lmu_kte_saved = 3;
}

bool lmu_diag_tag_good() {
    uint32_t tag = 0;
    for (int i = 0; i < 4; ++i) {
        tag |= static_cast<uint32_t>(LMU_diag_data[i]) << (8 * i);
    }
    return tag == LMU_DIAG_TAG;
}

void lmu_diag_record(int s, int a, uint32_t current, uint32_t supply, uint8_t flags) {
    if (s < 1 || s > LMU_SENSORS || a < 0 || a >= LMU_ASPECTS) {
        return;
    }
    uint8_t e[LMU_TRACE_ENTRY_SIZE];
    build_entry(e, s, a, current, supply, flags);
    uint8_t& index = ring_index(s);
    // The index comes from stored data, so an impossible value restarts the ring at 0 before it is
    // used as an offset.
    if (index >= LMU_TRACE_ENTRIES) {
        index = 0;
    }
    const uint8_t* cur = entry_at(s, index);
    if (new_entry_needed(e, cur, s, a)) {
        // The first entry of a ring fills in place: the ring advances only past a used entry.
        if ((cur[0] & ENTRY_USED) != 0) {
            index = static_cast<uint8_t>(index >= LMU_TRACE_ENTRIES - 1 ? 0 : index + 1);
        }
        std::memcpy(entry_at(s, index), e, sizeof e);
    }
    kte_moves();
}

int lmu_fault_table_line(int s, int entry, char* buffer, int size) {
    if (buffer == nullptr || size < 80) {
        return 1;
    }
    if (s < 1 || s > LMU_SENSORS || entry < 0 || entry >= LMU_TRACE_ENTRIES) {
        return 0;
    }
    const uint8_t* e = entry_at(s, entry);
    line_T line{buffer, static_cast<size_t>(size), 0};
    line_add(line, "%2d %2d:", s, entry);
    if ((e[0] & ENTRY_USED) == 0) {
        line_add(line, "-");
        return static_cast<int>(line.n);
    }
    const int aspect = e[0] & 7;
    const int day = e[1] >> 5;
    char hour[3];
    char minute[3];
    char second[3];
    put_time_field(hour, sizeof hour, e[1] & 0x1F);
    put_time_field(minute, sizeof minute, e[2]);
    put_time_field(second, sizeof second, e[3]);
    line_add(line, "A%d%c%s %s:%s:%s", aspect, entry == ring_index(s) ? '*' : ' ',
             day < 7 ? DAY_NAMES[day] : "???", hour, minute, second);
    if ((e[0] & ENTRY_SUSPENDED) != 0) {
        line_add(line, " Suspended, KTE:%d", u16(e + 6));
    } else {
        const uint32_t supply = u16(e + 8);
        const uint32_t shown_supply = lmu_is_elv() ? (supply * 10 + 50) / 100 : supply;
        const int watts = lmu_watts(static_cast<int16_t>(u16(e + 12)), u16(e + 10));
        const char learnt = (e[0] & ENTRY_BRIGHT) != 0 ? 'B' : (e[0] & ENTRY_DIM) != 0 ? 'D' : '?';
        line_add(line, " %4dmA%4dV%4dW%c%c ", static_cast<int>(lmu_reading_ma(u16(e + 6))),
                 static_cast<int>(shown_supply), watts, learnt, (e[0] & ENTRY_LEARNING) != 0 ? '?' : ' ');
    }
    uint8_t phase = 0;
    uint8_t code = 0;
    if (lmu_sensor_aspect_info(s, aspect, &phase, &code) && phase < 32) {
        char letters[4];
        line_add(line, "%s%s%s", phase_letters(phase, letters), phase < 26 ? "/" : "", hrl_aspect_name(code));
    }
    if (u16(e + 4) != 0) {
        line_add(line, " KLD:%dW", u16(e + 4));
    }
    return static_cast<int>(line.n);
}

void lmu_rms_report_next(uint8_t report[LMU_RMS_REPORT_SIZE]) {
    if (report == nullptr || report[0] != 0) {
        return;
    }
    if (RMS_LMU_reset != 0) {
        report[0] = 255;
        report[2] = 0;
        report[3] = 'v';
        report[4] = 6;
        return;
    }
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        if (LMU_phase_type[s] > 34) {
            continue;
        }
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            // Nothing is marked as sent, so the same lowest sensor and aspect is found again until
            // its acknowledgement arrives; later differences wait behind it.
            if (lmu_fault_log(s).load_drop[a] != RMS_LMU_fault_copy[s][a]) {
                lamp_report(report, s, a);
                return;
            }
        }
    }
}

void lmu_rms_report_ack(const uint8_t report[LMU_RMS_REPORT_SIZE]) {
    if (report == nullptr) {
        return;
    }
    if (report[3] == 'v') {
        RMS_LMU_reset = 0;
    } else if (report[7] >= 1 && report[7] <= LMU_SENSORS && report[8] < LMU_ASPECTS) {
        // Stores the value that was reported, not the present load_drop: if the drop went from 10
        // to 20 while the report was under way, 10 is copied and the 20 is still a difference to
        // report.
        RMS_LMU_fault_copy[report[7]][report[8]] = report[9];
    } else {
        return;
    }
    log_info(CtlrLampMonitor, "Non-volatile save requested (RMS_LMU_Fault_Ackd)");
    lmu_request_save();
}

void lmu_rms_report_resend() {
    // With every copy 0, each non-zero load_drop differs again and is reported in turn; a drop of
    // 0 is not.
    std::memset(RMS_LMU_fault_copy, 0, sizeof RMS_LMU_fault_copy);
    log_info(CtlrLampMonitor, "Non-volatile save requested (Resend_RMS_LMU_Faults)");
    lmu_request_save();
}
