/*
 * Works in 200 ms steps around the lamp supply and the daylight input. Samples taken while the
 * signals are on gather in a running period; each step closes that period into a ring of five, so
 * the ring spans about one second, and the statistics, the log record and the average are taken
 * from the ring. The daylight side debounces one input byte in the flag record and turns it into
 * the dim request. lamp_supply_init has to run before the first sample, because a running minimum
 * must start at 255.
 */
#include "ConApp/Monitor/lamp_supply.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"

uint8_t dim_request = 0;
uint32_t relay_test_postponement = 0;

namespace {

constexpr int FR_DAYLIGHT_DEBOUNCED = 244;
constexpr int FR_DAYLIGHT_LAST = 245;
constexpr int FR_DAYLIGHT_RAW = 246;
constexpr int FR_DIM_FORCE = 359;
constexpr int FR_DIM_INHIBIT = 589;
constexpr uint8_t DAYLIGHT = 64;
constexpr int FLF_NDIM = 38;
constexpr int FLF_DIM_PLUS = 39;
constexpr int FLF_LSUP = 17;
constexpr int FLF_M450 = 30;
constexpr int STATUS_DARK = ST_INTERFACE_BYTES;  // 255 while the solar cell sees no daylight
constexpr int SLOTS = 5;
constexpr uint8_t CONFIRM_COUNT = 5;
constexpr uint8_t LOW_SUPPLY_LOG_TICK = 5;  // the tick of a low supply on which it is logged
constexpr uint8_t LOW_SUPPLY_LOGGED = 255;
constexpr int DBG_SUPPLY_LOG_BYTE = 4;
constexpr uint8_t DBG_NO_SUPPLY_LOG = 0x04;

struct supply_slot_T {
    uint8_t minimum;
    uint8_t maximum;
    // Even 255 samples of 255 V add up to 65025, which still fits 16 bits.
    uint16_t total;
    uint8_t count;
};

struct lamp_supply_T {
    supply_slot_T slot[SLOTS];
    uint8_t index;
    supply_slot_T period;
    uint8_t low_ticks;  // ticks of a low supply reported by the primary (LOW_SUPPLY_LOGGED once logged)
    uint8_t lamps_off_logged;
    uint8_t log_now;
    uint8_t on_count;
    uint8_t off_count;
};
lamp_supply_T supply{};
uint8_t daylight_hold = 0;

void period_restart() {
    supply.period = {255, 0, 0, 0};
}

}  // namespace

void elv_shutdown_check() {
    if (elv_iopsu_check() != 0 || elv_single_card_configured()) {
        set_LMPOVER();
        FLFLGS[FLF_M450] = 255;
        FLFLGS_H[FLF_M450] = 255;
    }
}

uint8_t rlm_globally_disabled() {
    // A nonzero answer makes rlm_disabled_for_stream report every stream in use as disabled.
    return elv_single_card_configured() ? MX450ELV_single_preserved : 0;
}

void dimming_and_relay_test_tick(uint8_t start) {
    if (start != 0) {
        flag_record[FR_DAYLIGHT_DEBOUNCED] = DAYLIGHT;
        flag_record[FR_DAYLIGHT_LAST] = DAYLIGHT;
        daylight_hold = 0;
        return;
    }
    // The raw daylight input: the learning procedure's wanted supply state while it runs, else the
    // solar cell the primary reports.
    if (lmu_kml_countdown() != 0) {
        if (lmu_kml_requested() == 1) {
            flag_record[FR_DAYLIGHT_RAW] = 0;
        } else if (lmu_kml_requested() == 2) {
            flag_record[FR_DAYLIGHT_RAW] = DAYLIGHT;
        }
    } else {
        flag_record[FR_DAYLIGHT_RAW] = primary_reply_ram.status[STATUS_DARK] == 0 ? DAYLIGHT : 0;
    }
    const uint8_t raw = flag_record[FR_DAYLIGHT_RAW];
    // A change must hold for two further ticks before it counts: the first tick with the new value
    // sets the hold to 1, the second brings it to 0, and the third copies the value to the
    // debounced byte. Another change in between starts the hold again.
    if (raw != flag_record[FR_DAYLIGHT_LAST]) {
        daylight_hold = 1;
        flag_record[FR_DAYLIGHT_LAST] = raw;
    } else if (daylight_hold != 0) {
        daylight_hold -= 1;
    } else {
        flag_record[FR_DAYLIGHT_DEBOUNCED] = raw;
    }
    // When this condition fails, dim_request keeps its last value; nothing here returns it to
    // bright.
    if (dimming_present != 0 && FLFLGS_H[FLF_NDIM] == 0 && FLFLGS_H[FLF_DIM_PLUS] == 0) {
        const uint8_t entry = MPAALL[0];
        // The entry selects one bit, eight to a byte: entry 10 is bit 2 of MANCND byte 1. The size
        // test keeps the index inside the array.
        const bool s = entry < 48 && entry / 8 < static_cast<int>(sizeof MANCND) &&
                       ((MANCND[entry / 8] >> (entry % 8)) & 1) != 0;
        bool dim = false;
        // The force flag works in opposite directions: with DITALL at 1 it alone asks for dim,
        // otherwise it is one of the conditions that hold the lamps bright.
        if (DITALL == 1) {
            dim = flag_record[FR_DIM_FORCE] != 0;
        } else {
            dim = flag_record[FR_DAYLIGHT_DEBOUNCED] == 0 && !s && HANDIMALL == 0 &&
                  flag_record[FR_DIM_FORCE] == 0 && flag_record[FR_DIM_INHIBIT] == 0;
        }
        dim_request = dim ? 255 : 0;
    }
    // Zero and all ones both mean off, so the notice appears once, on the step from 1 to 0, and
    // the count then rests at 0.
    if (relay_test_postponement != 0 && relay_test_postponement != RELAY_TEST_POSTPONEMENT_OFF) {
        relay_test_postponement -= 1;
        if (relay_test_postponement == 0) {
            log_notice(CtlrPhaseDriver, "Relay test postponed for more than 48 hours");
        }
    }
    WD200C += 1;
}

void lamp_supply_init() {
    std::memset(&supply, 0, sizeof supply);
    period_restart();
    // Lamps that are already off at the start count as logged, so the first period update does not
    // log a supply merely because LMPOVER is set.
    if (REQFAL != 0 || LMPOVER != 0) {
        supply.lamps_off_logged = 1;
    }
}

void lamp_supply_sample(int volts) {
    // Without samples the period stays at count 0, which the statistics pass over, so time with
    // the signals off does not pull the average down.
    if (prim_signals_switch == 0) {
        return;
    }
    const uint8_t v = static_cast<uint8_t>(volts < 0 ? 0 : (volts > 255 ? 255 : volts));
    supply_slot_T& p = supply.period;
    p.minimum = v < p.minimum ? v : p.minimum;
    p.maximum = v > p.maximum ? v : p.maximum;
    p.total = static_cast<uint16_t>(p.total + v);
    p.count = static_cast<uint8_t>(p.count < 255 ? p.count + 1 : 255);
}

void lamp_supply_period_update(bool lamp_record) {
    // The finished period enters the ring before anything is logged, so a record written in this
    // step includes the newest samples. It replaces the oldest slot, the index running from 4 back
    // to 0.
    supply.slot[supply.index] = supply.period;
    supply.index = static_cast<uint8_t>((supply.index + 1) % SLOTS);
    period_restart();

    bool log_it = lamp_record;
    // A low supply confirmed by the primary is logged once it has lasted a second, with the
    // supply of that second; once more only after the primary has reported it ended.
    if (primary_reply_ram.status[ST_LOW_SUPPLY_CONFIRMED] == 0) {
        supply.low_ticks = 0;
    } else if (supply.low_ticks != LOW_SUPPLY_LOGGED) {
        supply.low_ticks = static_cast<uint8_t>(supply.low_ticks + 1);
        if (supply.low_ticks == LOW_SUPPLY_LOG_TICK) {
            supply.low_ticks = LOW_SUPPLY_LOGGED;
            log_it = true;
        }
    }
    if (LMPOVER != 0 && supply.lamps_off_logged == 0) {
        supply.lamps_off_logged = 1;
        log_it = true;
    }
    if (supply.log_now != 0) {
        supply.log_now = 0;
        log_it = true;
    }
    if (log_it && (DBG[DBG_SUPPLY_LOG_BYTE] & DBG_NO_SUPPLY_LOG) == 0) {
        int minimum = 255;
        int maximum = 0;
        uint32_t total = 0;
        uint32_t n = 0;
        for (const supply_slot_T& s : supply.slot) {
            // An empty slot holds either the cleared zeros of the start or a minimum of 255; both
            // would falsify the extremes if they were not skipped.
            if (s.count == 0) {
                continue;
            }
            minimum = s.minimum < minimum ? s.minimum : minimum;
            maximum = s.maximum > maximum ? s.maximum : maximum;
            total += s.total;
            n += s.count;
        }
        if (n != 0) {
            // Adding half the divisor rounds to the nearest volt: a total of 1153 over 5 samples
            // gives 1155 / 5 = 231.
            uint32_t avg = (total + n / 2) / n;
            avg = avg > 255 ? 255 : avg;
            const uint8_t rec[1][HRL_ENTRY_SIZE] = {{HRL_VOLTAGE, static_cast<uint8_t>(minimum),
                                                     static_cast<uint8_t>(maximum),
                                                     static_cast<uint8_t>(avg)}};
            HRL_INSERT(CtlrPhaseDriver, 1, rec);
            if (minimum == maximum && maximum == static_cast<int>(avg)) {
                log_notice(CtlrPhaseDriver, "Lamp Supply = %dV (ave. over previous second)",
                           static_cast<int>(avg));
            } else {
                log_notice(CtlrPhaseDriver,
                           "Lamp Supply = %dV (ave. over previous second; %dV min and %dV max)",
                           static_cast<int>(avg), minimum, maximum);
            }
        }
    }
    const uint8_t on_before = supply.on_count;
    const uint8_t off_before = supply.off_count;
    // Each side must collect five ticks, about one second, before it clears the other. With on=5,
    // two off ticks give on=5, off=2, and the next on tick brings off back to 0; five off ticks
    // clear on. A steady state no longer changes the counts and so logs nothing.
    if (prim_signals_switch == 0 || FLFLGS[FLF_LSUP] != 0) {
        supply.off_count = static_cast<uint8_t>(supply.off_count + 1);
        if (supply.off_count >= CONFIRM_COUNT) {
            supply.off_count = CONFIRM_COUNT;
            supply.on_count = 0;
        }
    } else {
        supply.on_count = static_cast<uint8_t>(supply.on_count + 1);
        if (supply.on_count >= CONFIRM_COUNT) {
            supply.on_count = CONFIRM_COUNT;
            supply.off_count = 0;
        }
    }
    if (supply.on_count != on_before || supply.off_count != off_before) {
        log_info(CtlrPhaseDriver, "Signals on/off confirmation: on=%d, off=%d", supply.on_count * 20,
                 supply.off_count * 20);
    }
}

// Covers closed periods, not the one still being sampled. The quotient is cut, not rounded, and
// the remainder counts in units of 1/n: 1153 over 5 samples gives 230 and 3. Without samples both
// are 0.
void lamp_supply_average(int* value, int* remainder) {
    uint32_t total = 0;
    uint32_t n = 0;
    for (const supply_slot_T& s : supply.slot) {
        total += s.total;
        n += s.count;
    }
    *value = n == 0 ? 0 : static_cast<int>(total / n);
    *remainder = n == 0 ? 0 : static_cast<int>(total % n);
}
