/*
 * Turns vehicle transit counts into green extensions for the assessors' phases. In sdesa_tick,
 * measure collects the counts and books each one within its threshold in a ring of future ticks,
 * and ring_step takes the slot now due, runs the extension counters and rebuilds
 * sdesa_extended_phases. sdesa_extensions then passes that mask to the phase requests, so it
 * belongs after the tick; during a fault and a hold after it, it adds the phases of the configured
 * assessors. sdesa_init must run first, since it scales the times and fills the ring for start-up.
 */
#include "ConApp/Traffic/speed_assessment.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"

uint32_t sdesa_extended_phases{};
uint32_t sdesa_unassessed{};
uint8_t sdesa_started{};

namespace {

constexpr int FLF_SDEP = 19;
// Line numbers from 248 up mean no line: they read as inactive, not inverted and not mapped.
constexpr uint8_t NO_LINE = 248;
// Must stay 256: ring positions wrap by being cast to uint8_t, not by a modulo.
constexpr int RING_SIZE = 256;
constexpr uint8_t DISPLAY_TICKS = 100;
constexpr uint8_t FAULT_HOLD_TICKS = 50;
constexpr uint8_t STATE_AT_ROW = 0x80;
constexpr uint8_t STATE_UNASSESSED = 0x01;

uint8_t no_count(int) {
    return 0;
}
uint8_t status_ok_a() {
    return 0;
}
uint8_t status_ok_b() {
    return 1;
}
// Healthy equipment gives 0 from status_a and anything but 0 from status_b, so these defaults
// raise no hardware fault.
sdesa_hardware_T hardware = {"Default", no_count, status_ok_a, status_ok_b};

struct sdesa_ram_T {
    // A count waiting for measure, which clears it once handled; 0 means none.
    uint8_t transit_count[SDESA_ASSESSORS];
    // Kept for the speed display until display_timer runs out, 100 ticks after the measurement.
    uint8_t last_count[SDESA_ASSESSORS];
    uint8_t display_timer[SDESA_ASSESSORS];
    uint8_t extension_ticks[SDESA_ASSESSORS];
    uint8_t extension_count[SDESA_ASSESSORS];
    uint8_t state[SDESA_ASSESSORS];
    uint32_t first_loop;
    // Bit i stays set after a measurement until a phase of assessor i next gains right of way.
    uint32_t fired;
    // One slot per tick; bit i says that assessor i's extension starts then.
    uint32_t ring[RING_SIZE];
    uint8_t ring_index;
    uint8_t sa_multiplier;
    uint8_t sa_offset;
    int16_t sa_offset_word;
    uint8_t hold_count;
    uint8_t line_inverted[SDESA_ASSESSORS][2];
    uint8_t line_map[SDESA_ASSESSORS][2];
};
sdesa_ram_T sdesa_ram;

int assessor_count() {
    return CNOASS < SDESA_ASSESSORS ? CNOASS : SDESA_ASSESSORS;
}

uint8_t assessor_line(int i, int loop) {
    return Assessor_Inputs_Map[2 * i + loop];
}

bool line_mapped(uint8_t line) {
    return line < NO_LINE && IOA_IOMAP[line] < NO_LINE;
}

uint8_t line_inversion(uint8_t line) {
    return line < NO_LINE ? static_cast<uint8_t>(INVIOPALL[line / 8] & (1u << (line % 8))) : 0;
}

uint8_t line_mapping(uint8_t line) {
    return line < NO_LINE ? IOA_IOMAP[line] : NO_LINE;
}

bool line_active(uint8_t line) {
    return line < NO_LINE && (port_active_bits[line / 8] & (1u << (line % 8))) != 0;
}

bool facility_present() {
    return SDSALL != 0 && (FACTAB[25] & 0x01) != 0;
}

// The SA delay in ticks of a transit count.
int sa_delay(int count) {
    const sdesa_ram_T& r = sdesa_ram;
    // The start-up form of the delay. With multiplier 4 and offset word -64, count 83 gives (-64 +
    // 332) / 128 = 2 ticks.
    const int d = (r.sa_offset_word + count * r.sa_multiplier) / 128;
    return d < 0 ? 0 : (d > 255 ? 255 : d);
}

// Delay 0 falls in the slot the next ring_step takes. The sum wraps, so index 250 with delay 10
// lands in slot 4. Bookings share a slot by OR, and a repeat for the same assessor merges with the
// first.
void schedule(int i, int delay) {
    sdesa_ram_T& r = sdesa_ram;
    r.ring[static_cast<uint8_t>(r.ring_index + delay)] |= 1u << i;
}

uint32_t all_assessor_phases() {
    uint32_t phases = 0;
    for (int i = 0; i < assessor_count(); ++i) {
        phases |= CPHMAP[i];
    }
    return phases;
}

void take_line_snapshot() {
    sdesa_ram_T& r = sdesa_ram;
    for (int i = 0; i < SDESA_ASSESSORS; ++i) {
        for (int loop = 0; loop < 2; ++loop) {
            r.line_inverted[i][loop] = line_inversion(assessor_line(i, loop));
            r.line_map[i][loop] = line_mapping(assessor_line(i, loop));
        }
    }
}

bool lines_changed() {
    const sdesa_ram_T& r = sdesa_ram;
    for (int i = 0; i < assessor_count(); ++i) {
        for (int loop = 0; loop < 2; ++loop) {
            if (r.line_inverted[i][loop] != line_inversion(assessor_line(i, loop)) ||
                r.line_map[i][loop] != line_mapping(assessor_line(i, loop))) {
                return true;
            }
        }
    }
    return false;
}

// FLF 51: a stream whose assessors have no complete loop pair among them.
void check_loop_pairs() {
    // One complete pair among a stream's assessors is enough. A stream with no assessor, or with
    // SDEDIS set, raises nothing.
    for (int s = 0; s < STREAM_COUNT; ++s) {
        bool has_assessor = false;
        bool has_pair = false;
        for (int i = 0; i < assessor_count(); ++i) {
            if ((CPHMAP[i] & FAZGRP[s]) != 0) {
                has_assessor = true;
                has_pair = has_pair || (line_mapped(assessor_line(i, 0)) && line_mapped(assessor_line(i, 1)));
            }
        }
        if (has_assessor && !has_pair && SDEDIS[s] == 0) {
            FLFLGS[FLF_SDEN] = 255;
            FLFLGS_H[FLF_SDEN] = 255;
        }
    }
}

void measure() {
    sdesa_ram_T& r = sdesa_ram;
    for (int i = 0; i < assessor_count(); ++i) {
        const uint32_t b = 1u << i;
        if (stub_zero() == 0) {
            // first_loop remembers the loop's last state, so a vehicle standing on it gives the
            // default count once, on arrival. A hardware measurement, read afterwards, replaces
            // that default.
            if (!line_active(assessor_line(i, 0))) {
                r.first_loop &= ~b;
            } else if ((r.first_loop & b) == 0) {
                r.first_loop |= b;
                r.transit_count[i] = SDESA_DEFAULT_TRANSIT_COUNT;
            }
            const uint8_t measured = hardware.transit_count(i);
            if (measured != 0) {
                r.transit_count[i] = measured;
            }
            if (r.transit_count[i] != 0) {
                r.fired |= b;
            }
        }
        const uint8_t c = r.transit_count[i];
        if (c == 0) {
            continue;
        }
        r.transit_count[i] = 0;
        r.last_count[i] = c;
        r.display_timer[i] = DISPLAY_TICKS;
        // A smaller count means a faster vehicle, so counts above the threshold are too slow to
        // extend the green.
        if (c <= CTRESH[i]) {
            // The 64 within the offset word rounds to the nearest tick: with multiplier 4 and
            // offset 0, count 51 gives (64 + 200) >> 7 = 2. With SDE the delay is 0, and the
            // extension starts in this same tick.
            const int delay = SDSALL == 1 ? ((r.sa_offset_word + (c - 1) * r.sa_multiplier) >> 7) : 0;
            schedule(i, delay < 0 ? 0 : (delay > 255 ? 255 : delay));
        }
    }
}

void ring_step() {
    sdesa_ram_T& r = sdesa_ram;
    const uint32_t taken = r.ring[r.ring_index];
    // The slot must be emptied, or the same extension would start again 256 ticks later.
    r.ring[r.ring_index] = 0;
    r.ring_index = static_cast<uint8_t>(r.ring_index + 1);
    sdesa_extended_phases = 0;
    for (int i = 0; i < assessor_count(); ++i) {
        if (r.display_timer[i] != 0 && --r.display_timer[i] == 0) {
            r.last_count[i] = 0;
        }
        if ((taken & (1u << i)) != 0) {
            // The current tick counts as part of the extension: 5 ticks load 4, which holds the
            // phase now and for three more ticks. A new booking reloads a running count.
            r.extension_count[i] = static_cast<uint8_t>(r.extension_ticks[i] - 1);
        } else if (r.extension_count[i] != 0) {
            --r.extension_count[i];
        }
        if (r.extension_count[i] != 0) {
            sdesa_extended_phases |= CPHMAP[i];
        }
    }
}

// Marks phases at right of way whose assessors have measured nothing since it began. Each
// assessor's state tells the first tick of right of way from the later ones.
void unassessed_update() {
    sdesa_ram_T& r = sdesa_ram;
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    uint32_t result = 0;
    for (int i = 0; i < assessor_count(); ++i) {
        const uint32_t b = 1u << i;
        uint8_t& st = r.state[i];
        if ((CPHMAP[i] & row) == 0) {
            st &= static_cast<uint8_t>(~STATE_AT_ROW);
        } else if ((st & STATE_AT_ROW) != 0) {
            if ((r.fired & b) != 0) {
                st &= static_cast<uint8_t>(~STATE_UNASSESSED);
            }
        } else {
            // Clearing fired here drops measurements made before the green, this tick's included,
            // so just a later one ends the unassessed state.
            st |= STATE_AT_ROW | STATE_UNASSESSED;
            r.fired &= ~b;
        }
        if ((st & STATE_UNASSESSED) != 0) {
            result |= CPHMAP[i];
        }
    }
    // Phases without right of way keep the bit from their last green.
    sdesa_unassessed = (result & row) | (sdesa_unassessed & ~row);
}

}  // namespace

void sdesa_set_hardware(const sdesa_hardware_T& ops) {
    if (ops.name != nullptr) {
        hardware.name = ops.name;
    }
    if (ops.transit_count != nullptr) {
        hardware.transit_count = ops.transit_count;
    }
    if (ops.status_a != nullptr) {
        hardware.status_a = ops.status_a;
    }
    if (ops.status_b != nullptr) {
        hardware.status_b = ops.status_b;
    }
}

void sdesa_scale_times() {
    if (!facility_present()) {
        return;
    }
    sdesa_ram_T& r = sdesa_ram;
    for (int i = 0; i < SDESA_ASSESSORS; ++i) {
        // Rounds to the nearest quarter of the configured value: 9 becomes 2 and 10 becomes 3.
        r.extension_ticks[i] = static_cast<uint8_t>((CEXTTM[i] + 2) >> 2);
    }
    // The scheme has one SA multiplier and offset: the first entries of their items.
    r.sa_multiplier = static_cast<uint8_t>((CSAMUL[0] + 2) >> 2);
    r.sa_offset = static_cast<uint8_t>((CSAOFS[0] + 2) >> 2);
    // 64 is half of the later divisor 128, for rounding, and each unit of offset takes off one
    // tick. Even offset 255 gives -32576, which fits in 16 bits.
    r.sa_offset_word = static_cast<int16_t>(64 - 128 * r.sa_offset);
}

void sdesa_init() {
    // Every start begins with an empty ring and no extension running.
    sdesa_ram = sdesa_ram_T{};
    sdesa_ram_T& r = sdesa_ram;
    sdesa_started = 255;
    // SDE or SA is configured but its facility bit is off: the signals go off, and the rest of the
    // set-up is skipped below.
    if (SDSALL != 0 && (FACTAB[25] & 0x01) == 0) {
        set_LMPOVER();
        FLFLGS[FLF_SDEP] = 255;
    }
    r.hold_count = 0;
    if (!facility_present()) {
        return;
    }
    r.first_loop = 0;
    sdesa_scale_times();
    for (int i = 0; i < SDESA_ASSESSORS; ++i) {
        r.last_count[i] = 0;
        r.display_timer[i] = 0;
        // A preset equal to the threshold passes the test in measure, so the first tick treats
        // each configured assessor with a threshold above 0 as having a vehicle to extend for.
        r.transit_count[i] = CTRESH[i];
    }
    if (SDSALL == 1) {
        for (int i = 0; i < assessor_count(); ++i) {
            const int b = sa_delay(r.transit_count[i]);
            // Fills the wait before that first delayed extension. With delay 10 and 5 extension
            // ticks the slots are 10, 6 and 2, each covering four ticks up to the next. The step
            // is at least 1, so the loop ends.
            for (int k = b; k > 0; k -= r.extension_ticks[i] > 1 ? r.extension_ticks[i] - 1 : 1) {
                schedule(i, k);
            }
        }
    }
    r.ring[r.ring_index] = 0xFFFF;
    for (int i = 0; i < SDESA_ASSESSORS; ++i) {
        r.state[i] = STATE_UNASSESSED;
    }
    sdesa_unassessed = all_assessor_phases();
    check_loop_pairs();
    take_line_snapshot();
}

void sdesa_tick() {
    sdesa_ram_T& r = sdesa_ram;
    // A line's inversion or mapping that differs from the start-up snapshot sets the held flag to
    // 1. It clears by itself once the lines match again, provided it is still 1 and the current
    // flag is 0.
    if (stub_zero() == 0 && lines_changed()) {
        if (FLFLGS_H[FLF_SDED] == 0) {
            FLFLGS_H[FLF_SDED] = 1;
        }
    } else if (FLFLGS_H[FLF_SDED] == 1 && FLFLGS[FLF_SDED] == 0) {
        FLFLGS_H[FLF_SDED] = 0;
    }
    // measure comes before ring_step so that a booking with delay 0 acts in this tick.
    measure();
    ring_step();
    const bool hardware_fault = hardware.status_b() == 0 || hardware.status_a() != 0 || FLFLGS[FLF_IOB] != 0;
    if ((stub_zero() == 0 && hardware_fault) || FLFLGS_H[FLF_SDED] != 0) {
        // Reloaded while the fault lasts, so the full extension goes on for a while after the
        // equipment recovers.
        r.hold_count = FAULT_HOLD_TICKS;
    } else if (r.hold_count != 0) {
        --r.hold_count;
    }
    unassessed_update();
}

void sdesa_extensions() {
    if (FLFLGS_H[FLF_SDED] != 0 || sdesa_ram.hold_count != 0) {
        sdesa_extended_phases |= all_assessor_phases();
    }
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    phase_requests_ram_T& pr = phase_requests_ram;
    pr.extension_held_phases |= sdesa_extended_phases & row & ~fr_word(FR_SDE_SUPPRESSED);
    // The same holds as the phase requests take out of the extensions (the CLF pedestrian holds
    // only while every CLF status flag is clear, the held-off one too).
    pr.extension_held_phases &= ~(assessor_extensions | pedestrian_hold_phases());
    // A terminating phase with a running extension counts as extended, not gapped, in the
    // revertive words.
    const uint32_t terminating = fr_word(FR_TERMINATING_PHASES) & sdesa_extended_phases;
    pr.revertive_extended |= terminating;
    pr.revertive_gapped &= ~terminating;
    // Reached on each call; an early return added above would leave the count short.
    WD200C += 1;
}

void sdesa_speed(int assessor, uint16_t* first, uint16_t* second) {
    *first = 0;
    *second = 0;
    if (assessor < 0 || assessor >= SDESA_ASSESSORS) {
        return;
    }
    int a = sdesa_ram.last_count[assessor];
    // Takes off one, as measure does for the delay, but leaves 1 alone so that the divisions below
    // never see 0 from a real measurement.
    if (a > 1) {
        --a;
    }
    // a / 2 rounds to nearest: spacing 12 and count 42 give (4092 + 20) / 41 = 100 and (6588 + 20)
    // / 41 = 161.
    if (a != 0) {
        const int spacing = Loop_Spacing[assessor];
        *first = static_cast<uint16_t>((spacing * 341 + a / 2) / a);
        *second = static_cast<uint16_t>((spacing * 549 + a / 2) / a);
    }
}

uint8_t sdesa_extension_count(int assessor) {
    return assessor >= 0 && assessor < SDESA_ASSESSORS ? sdesa_ram.extension_count[assessor] : 0;
}

void sdesa_get_config(uint16_t thresholds[SDESA_ASSESSORS], uint8_t extensions[SDESA_ASSESSORS]) {
    for (int i = 0; i < SDESA_ASSESSORS; ++i) {
        uint8_t t = SATSH[i];
        uint8_t e = SAEXT[i];
        // In SA the assessor's own values stand; otherwise SATALL picks one of three sets, with
        // any value but 1 and 2 taking the OUT set.
        if (SDSALL != 1) {
            switch (SATALL[i]) {
                case 1:
                    t = DUBTSH[i];
                    e = DUBEXT[i];
                    break;
                case 2:
                    t = INNTSH[i];
                    e = INNEXT[i];
                    break;
                default:
                    t = OUTTSH[i];
                    e = OUTEXT[i];
                    break;
            }
        }
        // Thresholds scale with the loop spacing in sixteenths: 80 with spacing 12 becomes 960 >>
        // 4 = 60.
        thresholds[i] = static_cast<uint16_t>((t * Loop_Spacing[i]) >> 4);
        extensions[i] = e;
    }
}
