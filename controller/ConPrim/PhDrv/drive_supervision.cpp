/*
 * Supervises the lamp drive: the zero crossings, the match between driven and measured lamps, the
 * lamp supply and the watchdogs of the two processors. PHDRV_reading handles one reading, checking
 * the zero crossings even when shut down and the lamps only while the signals run. Its faults are
 * mostly decided by counters that rise on a bad reading and leak away on good ones, so a brief
 * disturbance does not shut the controller down. pbus_sec_watchdogs closes each mains cycle and
 * counts the good ones, which PHDRV_zxo_watchdog later tests and resets. Counters sit partly in
 * ram and partly in the status record.
 */
#include "ConPrim/PhDrv/drive_supervision.h"

#include <cstring>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/prim_lamp_monitoring.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"

uint8_t phdrv_measure_flag = 0;
uint8_t phdrv_sub_step = 0;
uint8_t phdrv_startup_countdown = 0;

namespace {

constexpr uint8_t STARTUP_COUNTDOWN = 26;
constexpr uint8_t GO_PULSE_RELOAD = 48;
constexpr uint8_t GO_PULSE_MEASURE = 4;
constexpr uint8_t GO_PULSE_TAKEN = 3;
constexpr uint8_t SUB_STEPS_GOOD = 7;
constexpr uint8_t ZXO_CHECK_SUB_STEPS = 2;
constexpr uint8_t ALIVE_MAX = 10;
constexpr uint8_t ALIVE_ABOVE = 5;
// Marks a count that has not begun. The running count stops at 99, so it cannot grow into this
// value.
constexpr uint8_t NO_CHANGE_AFTER_INIT = 255;
constexpr uint8_t NO_CHANGE_MAX = 99;
constexpr uint16_t PBUS_WATCHDOG_LIMIT = 5;
constexpr uint16_t VALIDATION_LIMIT = 20;
constexpr uint8_t MAINS_CYCLES_FOR_SYNC = 25;
// In microseconds, the period of 55 Hz, midway between 50 and 60 Hz: a period of 16667 is taken as
// 60 Hz and one of 20000 as 50 Hz.
constexpr uint16_t PERIOD_60HZ_BELOW = 18182;
constexpr uint8_t RATE_50HZ = P2A_MAINS_50HZ;
constexpr uint8_t RATE_60HZ = P2A_MAINS_60HZ;
constexpr uint8_t SYNCHRONISED = 255;
constexpr uint8_t ZXO_FAULT = 255;
constexpr uint8_t FLF_DRIVE = 2;
constexpr uint8_t FLF_CORRESPONDENCE = 3;
constexpr uint8_t SUB_CODE_ANY = 255;
constexpr uint8_t DRIVE_WATCHDOG = 254;
constexpr uint8_t DRIVE_NOT_FOUND = 255;
constexpr uint8_t DRIVE_VALIDATION = 252;
constexpr uint8_t MODE_LAMPS_OFF = 2;
constexpr uint8_t MODE_RUNNING_FAULT = 10;
constexpr uint8_t WATCHDOG_TEST_ACTIVE = 0x02;
constexpr uint8_t WATCHDOG_TEST_HOLD = 2;
constexpr uint8_t CONFLICT_TEST_TOLERANT = 1;
constexpr uint16_t ITEM_DBG = 245;
constexpr uint8_t DBG_NO_PRESENCE_CHECK = 0x01;  // DBG byte 1
constexpr uint8_t DBG_NO_ZXO_WATCHDOG = 0x02;
constexpr uint8_t INTERFACE_PHP_FIRST = 1;
constexpr uint8_t INTERFACE_PHP_LAST = 2;
constexpr uint16_t ITEM_LMU_voltage_type = 778;
constexpr uint16_t ITEM_LOW_SUPPLY_OFF_FAULT = 449;  // low_supply.off_fault: 0 at once, 255 never
constexpr uint8_t LOW_SUPPLY_OFF_NEVER = 255;
constexpr uint8_t LOW_SUPPLY_OFF_RAISED = 255;
constexpr uint8_t LOW_SUPPLY_FLAG_CONFIRMED = 0x01;
constexpr uint8_t LOW_SUPPLY_FLAG_VERY_LOW = 0x02;

// Image offsets of the supervision items.
constexpr int IMAGE_CORRED_M = cm::WORDS + 4 * 7;
constexpr int IMAGE_CORAMB_M = cm::WORDS + 4 * 8;
constexpr int IMAGE_CORGRN_M = cm::WORDS + 4 * 9;
constexpr int IMAGE_CORGRN_not_flash = cm::WORDS + 4 * 13;
constexpr int IMAGE_CORLIM = 6876;
constexpr int IMAGE_CORLIM_if_FF = 6890;
constexpr int IMAGE_INCSIZ = 7101;
constexpr int IMAGE_DECSIZ = 7102;
constexpr int IMAGE_zxo_lost_hunt = 7104;
constexpr int IMAGE_zxo_lost_fault = 7105;
constexpr int IMAGE_min_supply_volts = 7106;
constexpr int IMAGE_min_supply_volts_ELV = 7107;

// Status record offsets of the supervision.
constexpr int ST_EXPECTED = 0;  // red, amber, green, then their flashing masks
constexpr int ST_MEASURED_1 = 48;
constexpr int ST_MEASURED_2 = 60;
constexpr int ST_SUPPLY_VOLTS = 120;
constexpr int ST_SUPERVISED_COUNT = 132;
constexpr int ST_MONITORED_COUNT = 134;
constexpr int ST_LARGEST_COUNT = 136;
constexpr int ST_LATCHED_FAILED = ST_FAILURE_COUNTERS;

// Working state that PHDRV_supervision_init sets back to zero. The counts of the correspondence
// and validation checks are not here but in the status record.
struct supervision_T {
    uint8_t go_count;
    uint16_t flashing_green_count;
    uint32_t exempt_greens;
    uint8_t zxo_lost_count;
    uint8_t zxo_bad_count;
    uint8_t hunting;
    uint8_t sec_last;
    uint8_t sec_no_change;
    uint8_t sec_alive;
    uint8_t php_alive;
    uint16_t pbus_count;
    uint8_t mains_cycles;
    uint8_t good_cycles;
    uint16_t low_supply_count;  // readings with the low supply confirmed (net)
    uint16_t low_supply_clear;  // readings without it since the low-supply-off fault was raised
};
supervision_T ram{};

// The per-colour failed phases of the monitored correspondence.
uint32_t (&failed)[3] = prim_correspondence_faults;

uint8_t inc() {
    return cm::byte(IMAGE_INCSIZ);
}

uint8_t dec() {
    return cm::byte(IMAGE_DECSIZ);
}

// Stops at 65535, since a wrap to a small number would put a standing fault back under its limit:
// 65530 plus 10 gives 65535, not 4.
uint16_t add_saturating(uint16_t counter, uint32_t amount) {
    const uint32_t sum = counter + amount;
    return sum > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(sum);
}

// The counterpart for good readings; it ends at 0 instead of wrapping, so 3 less 5 gives 0.
uint16_t leak(uint16_t counter, uint32_t amount) {
    return counter > amount ? static_cast<uint16_t>(counter - amount) : 0;
}

// Low byte first: the bytes 0x34, 0x12 read as 0x1234.
uint16_t status16(int offset) {
    return static_cast<uint16_t>(prim_status_record[offset] | prim_status_record[offset + 1] << 8);
}

void put_status16(int offset, uint16_t v) {
    prim_status_record[offset] = static_cast<uint8_t>(v);
    prim_status_record[offset + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t status32(int offset) {
    return prim_le32(prim_status_record + offset);
}

void put_status32(int offset, uint32_t v) {
    prim_put_le32(prim_status_record + offset, v);
}

bool shut_down() {
    return prim_status_record[ST_SHUTDOWN_FLAGS] != 0;
}

bool drive_ready() {
    return prim_status_record[ST_DRIVE_READY] != 0;
}

bool php_controller() {
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    return type >= INTERFACE_PHP_FIRST && type <= INTERFACE_PHP_LAST;
}

// Any code other than that of 60 Hz counts as 50 Hz, which also covers the time before a rate has
// been stored.
uint8_t mains_rate() {
    const uint8_t code = p2a_block[P2A_MAINS_CODE];
    return code == RATE_60HZ ? RATE_60HZ : RATE_50HZ;
}

// The zero-crossing report of the interface in use.
struct zxo_report_T {
    uint8_t state;
    uint8_t lost;
    uint8_t good;
    uint32_t period_us;
};

// Brings both interfaces to microseconds. The product is formed in 32 bits before the division:
// 11112 times 9 is 100008, and a fifth of that is 20001.
zxo_report_T zxo_report() {
    if (php_controller()) {
        // The processor's reading counts 1.8 units of the period each: 11112 for the 20000 of 50 Hz.
        return {php_zxo_state, php_zxo_lost, php_zxo_good, static_cast<uint32_t>(php_mains_period) * 9 / 5};
    }
    return {lsls_zxo_state, lsls_zxo_lost, lsls_zxo_good, lsls_mains_period};
}

// Zero-crossing synchronisation, every reading.
void zero_crossing_check() {
    prim_monitored_routine_ran(MONITORED_SYNC_LOSS);
    const zxo_report_T z = zxo_report();
    // Counts lost readings in a row, as one reading that is not lost returns it to 0. Both counts
    // stop at 255, since a wrap would hide a lasting loss.
    ram.zxo_lost_count =
        z.lost != 0 ? static_cast<uint8_t>(ram.zxo_lost_count + (ram.zxo_lost_count < 255)) : 0;
    // While hunting, even a good reading counts as bad, so a long hunt still runs up to the fault
    // limit.
    ram.zxo_bad_count = z.good != 0 && ram.hunting == 0
                            ? 0
                            : static_cast<uint8_t>(ram.zxo_bad_count + (ram.zxo_bad_count < 255));
    uint8_t& synchronised = prim_status_record[ST_MAINS_SYNCHRONISED];
    if (synchronised == SYNCHRONISED) {
        // The limit itself is tolerated: with a limit of 3, the fourth lost reading in a row
        // starts the hunt.
        if (ram.zxo_lost_count > cm::byte(IMAGE_zxo_lost_hunt)) {
            ram.hunting = 1;
            synchronised = 0;
            prim_diag('W', "synchronised_to_ZXO = FALSE");
        } else {
            // The fault byte is cleared only here, so a raised fault stays until a reading finds
            // the mains synchronised.
            p2a_block[P2A_NZXO] = 0;
        }
    } else {
        // The hunt ends when the report is no longer good. A good report still standing from
        // before the loss is therefore not taken as a new lock; a later one has to bring it.
        if (ram.hunting != 0) {
            if (z.good == 0) {
                ram.hunting = 0;
            }
        } else if (z.good != 0 && (z.state == 2 || z.state == 4) &&
                   ram.mains_cycles >= MAINS_CYCLES_FOR_SYNC) {
            synchronised = SYNCHRONISED;
            prim_diag('I', "synchronised_to_ZXO = TRUE");
            const uint32_t period = z.period_us;
            // The record has 16 bits for the period, so a longer one is stored as 65535 and not
            // cut to its low bits.
            put_status16(ST_MAINS_PERIOD, static_cast<uint16_t>(period > UINT16_MAX ? UINT16_MAX : period));
            const uint8_t rate = period < PERIOD_60HZ_BELOW ? RATE_60HZ : RATE_50HZ;
            p2a_block[P2A_MAINS_CODE] = rate;
            BKP_store_mains_frequency(rate);
        }
        // The fault limit is configuration: before the 'cm' data is in, no fault is decided.
        if (cm_state == CM_RECEIVED && ram.zxo_bad_count > cm::byte(IMAGE_zxo_lost_fault)) {
            p2a_block[P2A_NZXO] = ZXO_FAULT;
        }
    }
    // Handed on after each check, so that the interface and the clock follow the state just
    // decided.
    php_hunt = ram.hunting;
    clock_mains_present = synchronised == SYNCHRONISED ? 1 : 0;
    // The check's two steps of the mains cycle ran, with zero crossings or without: while they are
    // lost the mains routines run on from the hardware's own timing and the check hunts for them,
    // so a loss is no stall of the routines.
    phdrv_sub_step = static_cast<uint8_t>(phdrv_sub_step + ZXO_CHECK_SUB_STEPS);
}

uint16_t corlim() {
    return static_cast<uint16_t>(cm::word(IMAGE_CORLIM));
}

// A reading equal to the limit is not low.
bool supply_low() {
    const uint8_t limit = cm::byte(php_controller() ? IMAGE_min_supply_volts : IMAGE_min_supply_volts_ELV);
    return status16(ST_SUPPLY_VOLTS) < limit;
}

bool any_fail_flash() {
    return (cm::word(cm::CORRED_fail_flash) | cm::word(cm::CORAMB_fail_flash) |
            cm::word(cm::CORGRN_fail_flash)) != 0;
}

// Streams with failed fail-flash lamps flash instead of faulting.
void fail_flash_streams() {
    if ((cm::byte(cm::FACTAB_20) & 0x01) == 0) {
        return;
    }
    // A phase counts only in a colour that has both failed and been configured for fail-flash.
    const uint32_t lamps = (failed[1] & cm::word(cm::CORAMB_fail_flash)) |
                           (failed[2] & cm::word(cm::CORGRN_fail_flash)) |
                           (failed[0] & cm::word(cm::CORRED_fail_flash));
    const uint32_t real = cm::word(cm::RFZMSK);
    for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
        const uint32_t phases = cm_fazgrp(s) & real;
        // One such lamp takes all the real phases of its stream out of the mask, unless the stream
        // is already flashing in its start-up.
        if ((phases & lamps) != 0 && p2a_block[P2A_STARTUP_STATE + s] != SUPT_FLASHING) {
            phdrv_fail_flash_allowed &= ~phases;
        }
    }
}

// The monitored correspondence's failed phases go to the application in the reply, as its minor
// correspondence masks (red, amber, green).
void report_minor_correspondence() {
    for (int c = 0; c < 3; ++c) {
        prim_put_le32(p2a_block + P2A_MINOR_CORRESPONDENCE + 4 * c, failed[c]);
    }
}

// Correspondence of the lamps the hardware reports lit with the lamps that were driven; returns
// true when any difference was found.
bool correspondence_check() {
    // Compares the expected lamps with two measurements, and sorts the differences into three
    // counts: flashing greens, supervised lamps, which can shut down, and monitored lamps, which
    // are only latched and reported.
    uint32_t e[3];
    uint32_t s1[3];
    uint32_t s2[3];
    for (int c = 0; c < 3; ++c) {
        e[c] = status32(ST_EXPECTED + 4 * c);
        s1[c] = status32(ST_MEASURED_1 + 4 * c);
        s2[c] = status32(ST_MEASURED_2 + 4 * c);
        // With too little supply the lamps cannot show what is driven. The expected state stands
        // in for the measured one, no difference arises and the counts leak.
        if (supply_low()) {
            s1[c] = e[c];
            s2[c] = e[c];
        }
    }
    uint32_t d[3];
    for (int c = 0; c < 3; ++c) {
        // A bit stays clear only when both measurements and the expectation agree. Lit expected,
        // lit in the first and dark in the second still gives a difference.
        d[c] = (s2[c] ^ s1[c]) | (s1[c] ^ e[c]);
    }
    const uint32_t cor[3] = {cm::word(cm::CORRED), cm::word(cm::CORAMB), cm::word(cm::CORGRN)};
    const uint32_t not_flash = cm::word(IMAGE_CORGRN_not_flash);
    bool found = false;

    // A green that must not be left flashing and fails while flashing becomes exempt.
    const uint32_t r = phdrv_sent_flashing.green & ~ram.exempt_greens & ~e[2] & not_flash & cor[2] & d[2];
    if (r != 0) {
        found = true;
        ram.flashing_green_count = add_saturating(ram.flashing_green_count, inc());
        if (ram.flashing_green_count > corlim()) {
            ram.exempt_greens |= r;
            failed[2] |= r;
            ram.flashing_green_count = 0;
        }
    } else {
        ram.flashing_green_count = leak(ram.flashing_green_count, dec());
    }
    // Taken out of the difference so that the same reading does not also raise the supervised
    // count.
    d[2] &= ~r;

    const uint32_t faulty[3] = {d[0] & cor[0], d[1] & cor[1], d[2] & cor[2]};
    uint16_t supervised = status16(ST_SUPERVISED_COUNT);
    if ((faulty[0] | faulty[1] | faulty[2]) != 0) {
        found = true;
        // With a step of 5 and a limit of 100, twenty faulty readings only reach the limit and the
        // twenty-first, at 105, shuts the lamps off.
        supervised = add_saturating(supervised, inc());
        uint32_t limit = any_fail_flash() ? static_cast<uint16_t>(cm::word(IMAGE_CORLIM_if_FF)) : corlim();
        if (p2a_block[P2A_SECONDARY_TEST] == CONFLICT_TEST_TOLERANT) {
            // The step size cancels out: a steady fault needs more than rate times 10 readings,
            // the number that low_supply_off_fault takes as a second.
            limit = static_cast<uint32_t>(inc()) * mains_rate() * 10;
        }
        if (supervised > limit) {
            // The faulty phases go into the record before the failure is logged, so they are there
            // to explain it.
            for (int c = 0; c < 3; ++c) {
                put_status32(ST_CORRESPONDENCE_FAULT + 4 * c, faulty[c]);
            }
            FailureModePrimLog(MODE_LAMPS_OFF, FLF_CORRESPONDENCE, SUB_CODE_ANY);
        }
    } else {
        supervised = leak(supervised, dec());
    }
    put_status16(ST_SUPERVISED_COUNT, supervised);

    const uint32_t monitored_masks[3] = {cm::word(IMAGE_CORRED_M), cm::word(IMAGE_CORAMB_M),
                                         cm::word(IMAGE_CORGRN_M)};
    const uint32_t fail_flash[3] = {cm::word(cm::CORRED_fail_flash), cm::word(cm::CORAMB_fail_flash),
                                    cm::word(cm::CORGRN_fail_flash)};
    uint32_t m[3];
    for (int c = 0; c < 3; ++c) {
        // Takes lamps that are monitored but not supervised, and those with fail-flash. Phases
        // already failed are left out, or one dead lamp would keep the count rising for good.
        m[c] = d[c] & ((~cor[c] & monitored_masks[c]) | fail_flash[c]) & ~failed[c];
    }
    uint16_t monitored = status16(ST_MONITORED_COUNT);
    if ((m[0] | m[1] | m[2]) != 0) {
        found = true;
        monitored = add_saturating(monitored, inc());
        if (monitored > corlim()) {
            for (int c = 0; c < 3; ++c) {
                failed[c] |= m[c];
            }
            // Starts again from 0, so the next lamp to fail needs a full count of its own.
            monitored = 0;
            fail_flash_streams();
        }
    } else {
        monitored = leak(monitored, dec());
    }
    put_status16(ST_MONITORED_COUNT, monitored);
    // Bits are only added here, so the record still shows a failure after
    // PHDRV_correspondence_failures_clear has emptied the working masks.
    for (int c = 0; c < 3; ++c) {
        put_status32(ST_LATCHED_FAILED + 4 * c, status32(ST_LATCHED_FAILED + 4 * c) | failed[c]);
    }
    report_minor_correspondence();
    // A high-water mark of both counts: it shows how near they have come to their limits, even
    // after they have leaked away.
    uint16_t largest = status16(ST_LARGEST_COUNT);
    largest = supervised > largest ? supervised : largest;
    largest = monitored > largest ? monitored : largest;
    put_status16(ST_LARGEST_COUNT, largest);
    return found;
}

// On the measurement pulse: the monitor validation count of the phase-driver processor.
void monitor_validation(bool mismatch) {
    prim_monitored_routine_ran(MONITORED_VALIDATION);
    uint16_t count = status16(ST_VALIDATION_COUNT);
    if (mismatch) {
        count = add_saturating(count, inc());
        // Reaching the limit is enough here: with a step of 5 the fourth mismatch, at 20, shuts
        // the lamps off.
        if (count >= VALIDATION_LIMIT) {
            p2a_block[P2A_FLF2] = DRIVE_VALIDATION;
            FailureModePrimLog(MODE_LAMPS_OFF, FLF_DRIVE, DRIVE_VALIDATION);
        }
    } else {
        count = leak(count, dec());
    }
    put_status16(ST_VALIDATION_COUNT, count);
}

// The low-supply-off fault (reply bytes 447, 448): a lamp supply confirmed low for
// low_supply.off_fault seconds, net, while the lamps are on and the zero crossings are present. It
// clears once the supply has been good for a second.
void low_supply_off_fault() {
    uint8_t* fault = p2a_block + P2A_FLF17;
    // Lamps off empties the count but leaves a raised fault standing.
    if (!lamp_supply_on()) {
        ram.low_supply_count = 0;
        return;
    }
    // Without synchronised mains the counts are frozen, neither rising nor leaking.
    if (prim_status_record[ST_MAINS_SYNCHRONISED] == 0) {
        return;
    }
    if (prim_low_supply_confirmed != 0) {
        ram.low_supply_count = add_saturating(ram.low_supply_count, 1);
        ram.low_supply_clear = 0;
        const uint8_t seconds = prim_item_byte(ITEM_LOW_SUPPLY_OFF_FAULT, 0);
        // Rate times 10 readings make a second, so the limit lies a tenth of a second below the
        // configured time: 2 seconds give rate times 19. Zero seconds raises the fault on the
        // first low reading.
        const uint32_t limit = seconds == 0 ? 0 : static_cast<uint32_t>(mains_rate()) * (seconds * 10u - 1);
        if (fault[0] == 0 && seconds != LOW_SUPPLY_OFF_NEVER && ram.low_supply_count >= limit) {
            fault[0] = LOW_SUPPLY_OFF_RAISED;
            fault[1] = static_cast<uint8_t>(LOW_SUPPLY_FLAG_CONFIRMED |
                                            (prim_very_low_supply != 0 ? LOW_SUPPLY_FLAG_VERY_LOW : 0));
        }
        return;
    }
    // A good reading takes back only one low one, so a supply that is low most of the time still
    // gets to the limit.
    ram.low_supply_count = leak(ram.low_supply_count, 1);
    if (fault[0] != 0) {
        ram.low_supply_clear = add_saturating(ram.low_supply_clear, 1);
        // A low reading sets this count back to 0, so the good second must not be interrupted by
        // one.
        if (ram.low_supply_clear >= static_cast<uint32_t>(mains_rate()) * 10) {
            fault[0] = 0;
            fault[1] = 0;
            ram.low_supply_count = 0;
            ram.low_supply_clear = 0;
        }
    }
}

bool low_supply_off_raised() {
    return p2a_block[P2A_FLF17] != 0;
}

}  // namespace

// Resets the counters but not the failed lamps: these are kept and written again to the status
// record and the reply.
void PHDRV_supervision_init() {
    ram = supervision_T{};
    ram.sec_no_change = NO_CHANGE_AFTER_INIT;
    phdrv_measure_flag = 0;
    phdrv_sub_step = 0;
    phdrv_startup_countdown = STARTUP_COUNTDOWN;
    for (int c = 0; c < 3; ++c) {
        put_status32(ST_LATCHED_FAILED + 4 * c, failed[c]);
    }
    report_minor_correspondence();
}

// Empties the working masks and the reply together, so the application sees the clearance; the
// latched copy in the status record stays.
void PHDRV_correspondence_failures_clear() {
    std::memset(failed, 0, sizeof failed);
    report_minor_correspondence();
}

// The handling of one reading. The start-up countdown and the zero-crossing check come before the
// early returns, so both go on while the signals are off or the controller is shut down.
void PHDRV_reading() {
    const bool held = prim_a2p[A2P_WATCHDOG_TEST] == WATCHDOG_TEST_HOLD &&
                      (p2a_block[P2A_WATCHDOG_FAULTS] & WATCHDOG_TEST_ACTIVE) != 0;
    // The hold of the watchdog test stops the countdown, which stretches the start-up for as long
    // as the test is active.
    if (!held && phdrv_startup_countdown > 0) {
        phdrv_startup_countdown -= 1;
    }
    zero_crossing_check();
    if (shut_down() || prim_signals_go == 0 || !drive_ready()) {
        return;
    }
    if (!prim_cm_received("PhDrv", 4511)) {
        return;
    }
    const bool pulse = prim_status_record[ST_GO_PULSE] != 0;
    if (prim_in_selftest()) {
        // The self-test drives the outputs one at a time and checks what they show itself: the
        // reading is taken, the supervision of a running junction is left out.
        if (php_controller()) {
            PHP_IF_lamp_feedback(pulse);
            PHP_IF_supply(prim_item_byte(ITEM_LMU_voltage_type, 0));
        } else {
            PHS_IF_lamp_feedback(pulse);
            PHS_IF_supply();
        }
        return;
    }
    if (!php_controller()) {
        PHS_IF_lamp_feedback(pulse);
        PHS_IF_supply();
        lampmon_reading_prim();
        // The result is not used on this interface: the validation below rests on the cards' own
        // check.
        correspondence_check();
        if (pulse) {
            // The cards' own check: what each reports against the drive its reply belongs to; a
            // lamp supply that stays too low to light the lamps is no mismatch of the cards.
            monitor_validation(!low_supply_off_raised() && PHS_IF_card_check(pulse));
        }
        PHS_IF_stuck_checks();
        PHS_IF_low_supply();
        low_supply_off_fault();
        return;
    }
    PHP_IF_lamp_feedback(pulse);
    PHP_IF_supply(prim_item_byte(ITEM_LMU_voltage_type, 0));
    lampmon_reading_prim();
    // Here the same comparison also feeds the validation count, but only on the measurement pulse.
    const bool mismatch = correspondence_check();
    if (pulse) {
        monitor_validation(mismatch);
    }
    PHP_IF_low_supply();
    low_supply_off_fault();
}

// Closes a mains cycle: looks for movement in both processors' watchdogs, then judges whether the
// cycle's steps all ran. It must run once a cycle, after those steps, because it resets
// phdrv_sub_step.
void pbus_sec_watchdogs() {
    // The safety processor's watchdog, from its status that the interface takes on every controller.
    const uint8_t sec_watchdog = PHS_IF_sec_status()[LSLS_SEC_WATCHDOG];
    const bool sec_changed = sec_watchdog != ram.sec_last;
    ram.sec_last = sec_watchdog;
    if (!sec_changed) {
        // The first unchanged reading after the initialisation only starts the count, as there was
        // no earlier value to compare with.
        if (ram.sec_no_change == NO_CHANGE_AFTER_INIT) {
            ram.sec_no_change = 0;
        } else {
            ram.sec_alive = ram.sec_alive > 0 ? static_cast<uint8_t>(ram.sec_alive - 1) : 0;
            if (ram.sec_no_change == 0) {
                prim_diag('E', "SEC watchdog stopped");
            }
            if (ram.sec_no_change < NO_CHANGE_MAX) {
                ram.sec_no_change += 1;
            }
        }
    } else {
        ram.sec_alive = ram.sec_alive < ALIVE_MAX ? static_cast<uint8_t>(ram.sec_alive + 1) : ALIVE_MAX;
        // Logged only after a real standstill: 0 means there was none and 255 that counting had
        // not begun.
        if (ram.sec_no_change >= 1 && ram.sec_no_change <= 254) {
            prim_diag('N', "SEC watchdog resumes after %d mains cycles", ram.sec_no_change);
        }
        ram.sec_no_change = 0;
    }

    const bool php_changed = PHP_IF_watchdog();
    // Both watchdogs must have moved for the count to leak; one standing still is enough to raise
    // it.
    if (sec_changed && php_changed) {
        ram.php_alive = ram.php_alive < ALIVE_MAX ? static_cast<uint8_t>(ram.php_alive + 1) : ALIVE_MAX;
        if (ram.pbus_count != 0) {
            prim_diag('I', "Dec PBUS WD count");
            ram.pbus_count = leak(ram.pbus_count, dec());
        }
    } else {
        ram.php_alive = ram.php_alive > 0 ? static_cast<uint8_t>(ram.php_alive - 1) : 0;
        if (!shut_down() && drive_ready()) {
            // The processors' own fault records are looked at first, so that a recorded cause is
            // logged ahead of the bare watchdog failure.
            PHDRV_fault_record(php_dpr.reply + PHP_REP_FAULT_RECORD);
            uint8_t sec_record[LSLS_SEC_FAULT_RECORD_SIZE];
            // PHDRV_fault_record clears the first byte of a record it accepts; working on a copy
            // leaves the status itself untouched.
            std::memcpy(sec_record, PHS_IF_sec_status() + LSLS_SEC_FAULT_RECORD, sizeof sec_record);
            PHDRV_fault_record(sec_record);
            prim_diag('W', "Inc PBUS WD count");
            ram.pbus_count = add_saturating(ram.pbus_count, inc());
            // In the self-test its own run-time monitor decides a stall, in 200 ms ticks.
            if (ram.pbus_count > PBUS_WATCHDOG_LIMIT && !prim_in_selftest()) {
                if (!sec_changed) {
                    prim_diag('E', "PBUS SEC watchdog error");
                }
                if (!php_changed) {
                    prim_diag('E', "PBUS PHP watchdog error");
                }
                p2a_block[P2A_FLF2] = DRIVE_WATCHDOG;
                FailureModePrimLog(MODE_RUNNING_FAULT, FLF_DRIVE, DRIVE_WATCHDOG);
            }
        } else {
            ram.pbus_count = leak(ram.pbus_count, dec());
        }
    }

    // While shut down or in the start-up grace the mains steps need not all run.
    if (phdrv_sub_step == SUB_STEPS_GOOD || shut_down() || php_in_grace()) {
        ram.good_cycles = static_cast<uint8_t>(ram.good_cycles + (ram.good_cycles < 255));
    }
    phdrv_sub_step = 0;
    ram.mains_cycles = static_cast<uint8_t>(ram.mains_cycles + (ram.mains_cycles < 255));
}

// The count moves by one a cycle between 0 and 10, so from 0 it takes six cycles with movement to
// count as alive, and from 10 five without to lose it.
bool sec_alive() {
    return ram.sec_alive > ALIVE_ABOVE;
}

bool php_alive() {
    return ram.php_alive > ALIVE_ABOVE;
}

// Returns true when no good mains cycle was counted since the last call, and separately fails a
// configured processor that is not present once the grace is over. The debug bits and the
// self-test suppress these checks.
bool PHDRV_zxo_watchdog() {
    const bool selftest = prim_in_selftest();
    const uint8_t dbg = prim_item_byte(ITEM_DBG, 1);
    if (php_controller() && !selftest && (dbg & DBG_NO_PRESENCE_CHECK) == 0 && !shut_down() &&
        php_present == 0 && !php_in_grace()) {
        p2a_block[P2A_FLF2] = DRIVE_NOT_FOUND;
        FailureModePrimLog(MODE_RUNNING_FAULT, FLF_DRIVE, DRIVE_NOT_FOUND);
    }
    // No mains cycle has been closed yet. The first call only marks the start and reports nothing,
    // which gives the cycles one whole interval to appear.
    if (ram.mains_cycles == 0) {
        ram.mains_cycles = 1;
        return false;
    }
    const bool stopped =
        ram.good_cycles == 0 && !selftest && (dbg & DBG_NO_ZXO_WATCHDOG) == 0 && !shut_down();
    // Cleared at each call, so the next answer covers only the time between. Calling this more
    // often than the mains cycles come would report a stop that is none.
    ram.good_cycles = 0;
    return stopped;
}

uint8_t PHDRV_go_countdown() {
    return ram.go_count;
}

// Divides the calls down to one pulse. From the reload of 48, the 44th further call reaches 4 and
// sets the measure flag; the next reaches 3, clears it and returns true. The count stands still
// while the signals are off.
bool PHDRV_go_pulse() {
    if (prim_signals_go == 0) {
        return false;
    }
    if (ram.go_count == 0) {
        // In the self-test the count stays at 0, so no pulse is given.
        ram.go_count = prim_in_selftest() ? 0 : GO_PULSE_RELOAD;
        return false;
    }
    ram.go_count -= 1;
    if (ram.go_count == GO_PULSE_MEASURE) {
        phdrv_measure_flag = 1;
    } else if (ram.go_count == GO_PULSE_TAKEN) {
        phdrv_measure_flag = 0;
        return true;
    }
    return false;
}

// Takes over a processor's fault record if its code is not zero and its check byte fits. The first
// byte is cleared afterwards, so the same record is not logged twice.
bool PHDRV_fault_record(uint8_t* record) {
    if (record == nullptr || record[0] == 0 ||
        record[PHP_FAULT_RECORD_SIZE - 1] != php_fault_record_check_byte(record)) {
        return false;
    }
    std::memcpy(p2a_block + P2A_FLF2, record, 4);
    FailureModePrimLog(MODE_LAMPS_OFF, FLF_DRIVE, record[0]);
    record[0] = 0;
    return true;
}

void PHDRV_clear_readings() {
    // 24 bytes are six words: the expected red, amber and green and their three flashing masks.
    std::memset(prim_status_record + ST_EXPECTED, 0, 24);
    std::memset(prim_status_record + ST_DRIVE_STATE, 0, 4 * ST_DRIVE_STATE_WORDS);
    std::memset(prim_status_record + ST_SUPPLY_VOLTS, 0, 6);
}

void PHDRV_check_safety_config() {
    if (shut_down()) {
        return;
    }
    if (php_controller()) {
        PHP_IF_config_safety_check();
    } else {
        PHS_IF_config_safety_check();
    }
}
