#include "ConApp/Traffic/input_processing.h"

#include <bit>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/special_conditioning.h"

input_processing_ram_T input_processing_ram{};
uint32_t& extension_word = input_processing_ram.extension_word;

namespace {

constexpr int PHASE_COUNT = 32;
constexpr int LINES_PER_PHASE = 4;
constexpr int INPUT_ENTRIES_PER_PHASE = 4;
constexpr int INPUT_ENTRY_BYTES = 4;  // mask, spare, 16-bit flag-record offset
constexpr int NO_LINE = 248;
constexpr int FLF_FLSH = 29;
constexpr int SERIAL_UNITS = 4;
constexpr int SERIAL_PAIR_BYTES = 8;
constexpr int MOVA_CHANNELS = 4;
constexpr uint8_t ALWAYS_TWO = 2;
constexpr uint8_t ALL_TIMERS = 0xFF;
constexpr int STRETCH_DISTANCE = FR_STRETCHED_INPUTS - FR_PORT_ACTIVE_BITS;       // 96
constexpr int ELC_STRETCH_DISTANCE = FR_STRETCHED_INPUTS - FR_PORT_CURRENT_BITS;  // 64

constexpr int COND_WORDS_IN_RECORD = FR_COND_TIMER_BYTES / 4;

int phase_count() {
    return NUMFAZ < PHASE_COUNT ? NUMFAZ : PHASE_COUNT;
}

int port_count() {
    return NUMPRT < FR_PORT_VIEW_SIZE ? NUMPRT : FR_PORT_VIEW_SIZE;
}

uint32_t phase_bit(int phase) {
    return 1u << phase;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool line_bit(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1u) != 0;
}

// A configured logical line that exists: below 248 and mapped to a physical line.
bool line_present(uint8_t line) {
    return line < NO_LINE && IOA_IOMAP[line] < NO_LINE;
}

// True in the 200 ms input image or in the stretched image.
bool line_true(uint8_t line) {
    return line_bit(flag_record + FR_PORT_ACTIVE_BITS, line) ||
           line_bit(flag_record + FR_STRETCHED_INPUTS, line);
}

bool dfm_line_faulty(uint8_t line) {
    return line_bit(DFMLOG, line);
}

bool timer_has(uint8_t type, int index, uint8_t flag) {
    return ((timer_flag_mask(type, 0xFFFFFFFFu, flag) >> index) & 1u) != 0;
}

void or_word(int offset, uint32_t bits) {
    fr_set_word(offset, fr_word(offset) | bits);
}

// One demand-style input entry of a phase table (VRDINP, ELOINP, ELCINP).
struct input_entry {
    uint8_t mask;
    uint16_t offset;
};

input_entry entry_of(const uint8_t* table, int phase, int k) {
    const uint8_t* e = table + (phase * INPUT_ENTRIES_PER_PHASE + k) * INPUT_ENTRY_BYTES;
    return {e[0], le16(e + 2)};
}

// Call/cancel units: each unit calls its phase after its call input has been true for CALTME and
// stops calling after its cancel input has been true for CANTME.
void call_cancel_units_tick() {
    if (NUMCCU == 0) {
        return;
    }
    uint8_t outputs = flag_record[FR_CALL_CANCEL_OUTPUTS];
    uint32_t demands = 0;
    const int last = LSTCCU < CALL_CANCEL_UNIT_COUNT ? LSTCCU : CALL_CANCEL_UNIT_COUNT - 1;
    for (int u = 0; u <= last; ++u) {
        const uint8_t bit = static_cast<uint8_t>(1u << u);
        const bool call = fr_bit(le16(CCINAO + 2 * u), CCINAM[u]);
        const bool cancel = fr_bit(le16(CCINIO + 2 * u), CCINIM[u]);
        const uint8_t index = static_cast<uint8_t>(u);
        const bool expired = timer_has(TIMER_CALL_CANCEL, u, TIMER_EXPIRED);
        uint8_t phase = input_processing_ram.call_cancel_state[u] & CCU_PHASE_BITS;
        switch (phase) {
            case CCU_IDLE:
                if (call) {
                    if (CALTME[u] != 0) {
                        timer_start(TIMER_CALL_CANCEL | TIMER_TICK_AT_START, index, CALTME[u]);
                        phase = CCU_CALL_TIMING;
                    } else {
                        outputs |= bit;
                        phase = CCU_CALLED;
                    }
                }
                break;
            case CCU_CALL_TIMING:
                if (!call) {
                    phase = CCU_IDLE;
                } else if (cancel) {
                    timer_start(TIMER_CALL_CANCEL | TIMER_TICK_AT_START, index, CALTME[u]);
                } else if (expired) {
                    outputs |= bit;
                    phase = CCU_CALLED;
                }
                break;
            case CCU_CALLED:
                if (cancel) {
                    if (CANTME[u] != 0) {
                        timer_start(TIMER_CALL_CANCEL, index, CANTME[u]);
                        phase = CCU_CANCEL_TIMING;
                    } else {
                        outputs = static_cast<uint8_t>(outputs & ~bit);
                        phase = CCU_IDLE;
                    }
                }
                break;
            default:  // cancel timing
                if (!cancel) {
                    phase = CCU_CALLED;
                } else if (call) {
                    timer_start(TIMER_CALL_CANCEL, index, CANTME[u]);
                } else if (expired) {
                    outputs = static_cast<uint8_t>(outputs & ~bit);
                    phase = CCU_IDLE;
                }
                break;
        }
        input_processing_ram.call_cancel_state[u] =
            static_cast<uint8_t>(phase | (call ? CCU_CALL_INPUT : 0) | (cancel ? CCU_CANCEL_INPUT : 0));
        if ((FACTAB[7] & 0x01) != 0 && CCPHASE[u] < PHASE_COUNT && (outputs & bit) != 0) {
            demands |= phase_bit(CCPHASE[u]);
        }
    }
    or_word(FR_UNLATCHED_DEMANDS, demands);
    flag_record[FR_CALL_CANCEL_OUTPUTS] = outputs;
    flag_record[FR_CALL_CANCEL_INVERSE] = static_cast<uint8_t>(~outputs);
}

// Input extension timers: an input stays true in the stretched image for its IPXTME time after it
// drops; its timer is held while the input is still on.
void port_input_timers_tick() {
    for (int p = 0; p < port_count(); ++p) {
        const uint8_t type = static_cast<uint8_t>(TIMER_INPUT_EXTENSION_FIRST + p);
        const uint8_t current = flag_record[FR_PORT_CURRENT_BITS + p];
        const uint32_t held = timer_flag_mask(type, ALL_TIMERS, TIMER_HELD);
        const uint32_t started = flag_record[FR_PORT_ACTIVE_BITS + p] & ~held;
        if (started != 0) {
            timer_start_packed_masked(type, started, IPXTME + 8 * p);
            timer_set_flags_masked(type, started & current, TIMER_HELD | 0x01);
        }
        const uint32_t released = held & ~static_cast<uint32_t>(current);
        // The port's eight inputs that dropped, one by one.
        for (uint32_t inputs = released & 0xFFu; inputs != 0; inputs &= inputs - 1) {
            timer_set_flags(type, static_cast<uint8_t>(std::countr_zero(inputs)), TIMER_HELD);
        }
        const uint32_t running = timer_flag_mask(type, ALL_TIMERS, TIMER_RUNNING);
        flag_record[FR_STRETCHED_INPUTS + p] = static_cast<uint8_t>(running | current);
    }
}

// Kerbside: a phase with a kerbside line is kerbside active while a line is true or faulty; a
// configured phase without any kerbside line is always kerbside active.
void kerbside_inputs() {
    uint32_t detected = 0;
    uint32_t active = 0;
    for (int ph = 0; ph < phase_count(); ++ph) {
        for (int k = 0; k < LINES_PER_PHASE; ++k) {
            const uint8_t line = KBSINP[ph * LINES_PER_PHASE + k];
            if (!line_present(line)) {
                continue;
            }
            detected |= phase_bit(ph);
            if (line_true(line) || dfm_line_faulty(line)) {
                active |= phase_bit(ph);
            }
        }
    }
    input_processing_ram.kerbside_phases = detected;
    fr_set_word(FR_KERBSIDE_ACTIVE, active | (CFZMSK & ~detected));
}

// Demand inputs: push buttons of push-button phases go through their kerbside confirmation, every
// other input latches its phase's demand.
void demand_inputs_update() {
    uint32_t occupied = 0;
    uint32_t pb_latch = 0;
    uint32_t latched = 0;
    for (int ph = 0; ph < phase_count(); ++ph) {
        const bool push_button_phase =
            (input_processing_ram.kerbside_phases & phase_bit(ph)) != 0 || PDDTME[ph] != 0;
        for (int k = 0; k < INPUT_ENTRIES_PER_PHASE; ++k) {
            const input_entry e = entry_of(VRDINP, ph, k);
            if (e.mask == 0) {
                continue;
            }
            const bool port_byte =
                e.offset >= FR_PORT_ACTIVE_BITS && e.offset < FR_PORT_ACTIVE_BITS + FR_PORT_VIEW_SIZE;
            if (!(push_button_phase && port_byte)) {
                if (fr_bit(e.offset, e.mask)) {
                    latched |= phase_bit(ph);
                }
                continue;
            }
            const int port = e.offset - FR_PORT_ACTIVE_BITS;
            const uint8_t now = flag_record[e.offset];
            const uint8_t pressed = e.mask & (now | flag_record[e.offset + STRETCH_DISTANCE]);
            for (int b = 0; b < 8; ++b) {
                if (((pressed >> b) & 1u) == 0) {
                    continue;
                }
                const uint8_t kerb = Input_KBS[port * 8 + b];
                if (line_present(kerb) && line_true(kerb)) {
                    occupied |= phase_bit(ph);
                } else if (((now >> b) & 1u) != 0) {
                    pb_latch |= phase_bit(ph);
                }
            }
        }
    }
    fr_set_word(FR_PB_KERBSIDE_OCCUPIED, occupied);
    or_word(FR_PB_LATCH, pb_latch);
    or_word(FR_LATCHED_DEMANDS, latched);
}

// Phases for which any of the four entries of table addresses a true bit; an ELC entry addressing
// the current-state image reads the stretched image instead.
uint32_t extension_inputs(const uint8_t* table, bool stretched_current) {
    uint32_t phases = 0;
    for (int ph = 0; ph < phase_count(); ++ph) {
        for (int k = 0; k < INPUT_ENTRIES_PER_PHASE; ++k) {
            input_entry e = entry_of(table, ph, k);
            if (e.mask == 0) {
                continue;
            }
            if (stretched_current && e.offset >= FR_PORT_CURRENT_BITS &&
                e.offset < FR_PORT_CURRENT_BITS + FR_PORT_VIEW_SIZE) {
                e.offset = static_cast<uint16_t>(e.offset + ELC_STRETCH_DISTANCE);
            }
            if (fr_bit(e.offset, e.mask)) {
                phases |= phase_bit(ph);
            }
        }
    }
    return phases;
}

void extension_inputs_elo() {
    fr_set_word(FR_ELO_INPUTS, extension_inputs(ELOINP, false));
}

void extension_inputs_elc() {
    fr_set_word(FR_ELC_INPUTS, extension_inputs(ELCINP, true));
}

// On-crossing detectors: a phase is faulty (ENG 258) while it has no detector, or some configured
// detector has not been seen active since the phase last left the terminating, auxiliary and
// clearance set: a detector is trusted to say the crossing is clear only once it has been seen to
// work in this cycle, through the green and the clearance.
void on_crossing_inputs() {
    uint32_t active_phases = 0;
    const uint32_t leaving = fr_word(FR_TERMINATING_PHASES) | auxiliary_phases | clearance_phases;
    const uint32_t left = input_processing_ram.on_crossing_leaving & ~leaving;
    input_processing_ram.on_crossing_leaving = leaving;
    uint32_t& faulty = input_processing_ram.on_crossing_faulty;
    for (int ph = 0; ph < phase_count(); ++ph) {
        uint8_t configured = 0;
        uint8_t active = 0;
        for (int k = 0; k < LINES_PER_PHASE; ++k) {
            const uint8_t line = ONCINP[ph * LINES_PER_PHASE + k];
            if (!line_present(line)) {
                continue;
            }
            configured |= static_cast<uint8_t>(1u << k);
            if (line_true(line)) {
                active |= static_cast<uint8_t>(1u << k);
                active_phases |= phase_bit(ph);
            }
        }
        uint8_t& seen = input_processing_ram.on_crossing_seen[ph];
        if ((left & phase_bit(ph)) != 0) {
            seen = 0;
        }
        seen = static_cast<uint8_t>(configured & (active | seen));
        if (configured == 0 || (configured & ~seen) != 0) {
            faulty |= phase_bit(ph);
        } else {
            faulty &= ~phase_bit(ph);
        }
    }
    fr_set_word(FR_ON_CROSSING_ACTIVE, active_phases);
}

void detector_input_words() {
    kst_tick();
    kerbside_inputs();
    demand_inputs_update();
    extension_inputs_elo();
    extension_inputs_elc();
    on_crossing_inputs();
}

// The extension word as special conditioning sees it, and the conditioning flags.
void extension_word_build() {
    esp_io_image_update();
    for (int ch = 0; ch < MOVA_CHANNELS; ++ch) {
        mova_channel_tick(ch);
    }
    fr_set_word(FR_OPPTMX_COPY, OPPTMX);
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    const uint32_t word =
        ((pedestrian_words.pelican_vehicle_holds | OPKEEP | fr_word(FR_ELC_INPUTS)) & row) | extension_word;
    fr_set_word(FR_EXTENSION_WORD, word);
    extension_word = word;
    flag_record[FR_ALWAYS_TWO] = ALWAYS_TWO;
    std::memcpy(flag_record + FR_CF_FLAGS, CFFlags, FR_CF_FLAG_COUNT);
}

// Takes back what special conditioning left: the extension word, the lamps-off request, the
// serial units' pairs and the conditioning flags.
void extension_word_commit() {
    extension_word = fr_word(FR_EXTENSION_WORD);
    if (flag_record[FR_LAMPS_OFF_REQUEST] != 0) {
        FLFLGS[FLF_FLSH] = 255;
        FLFLGS_H[FLF_FLSH] = 255;
        set_LMPOVER();
    }
    const bool separate_pairs = (FACTAB[31] & 0x02) != 0;
    for (int u = 0; u < SERIAL_UNITS; ++u) {
        const int offset =
            separate_pairs ? FR_SERIAL_UNIT_PAIRS + u * SERIAL_PAIR_BYTES : FR_SERIAL_UNIT_PAIR;
        esp_unit_pair_put(u + 1, flag_record + offset);
    }
    std::memcpy(CFFlags, flag_record + FR_CF_FLAGS, FR_CF_FLAG_COUNT);
}

}  // namespace

void sample_timer_masks() {
    input_processing_ram_T& r = input_processing_ram;
    fr_set_word(FR_MIN_GREEN_PHASES, timer_flag_mask(TIMER_MIN_GREEN, 0xFFFFFFFFu, TIMER_RUNNING));
    fr_set_word(FR_MAX_GREEN_PHASES, timer_flag_mask(TIMER_MAX_GREEN, 0xFFFFFFFFu, TIMER_RUNNING));
    r.extension_word = timer_flag_mask(TIMER_EXTENSION, 0xFFFFFFFFu, TIMER_RUNNING);
    for (int i = 0; i < CONDITIONING_TIMER_TYPES; ++i) {
        r.cond_timers_previous[i] = r.cond_timers_running[i];
        r.cond_timers_running[i] = timer_flag_mask(CONDITIONING_TYPES[i], 0xFFFFFFFFu, TIMER_RUNNING);
        r.cond_timers_expired[i] = r.cond_timers_previous[i] & ~r.cond_timers_running[i];
    }
    cond_timer_words_to_record();
    WD200C += 1;
}

void cond_timer_words_to_record() {
    const input_processing_ram_T& r = input_processing_ram;
    for (int i = 0; i < COND_WORDS_IN_RECORD; ++i) {
        fr_set_word(FR_COND_TIMERS_EXPIRED + 4 * i, r.cond_timers_expired[i]);
        fr_set_word(FR_COND_TIMERS_RUNNING + 4 * i, r.cond_timers_running[i]);
        fr_set_word(FR_COND_TIMERS_PREVIOUS + 4 * i, r.cond_timers_previous[i]);
    }
}

void demands_tick() {
    fr_set_word(FR_UNLATCHED_DEMANDS, lrt_request_phases());
    fr_set_word(FR_UNLATCHED_STAGE_DEMANDS, 0);
    call_cancel_units_tick();
    port_input_timers_tick();
    detector_input_words();
    ftcm_exit_demands();
    extension_word_build();
    run_special_conditioning();
    extension_word_commit();
    WD200C += 1;
}
