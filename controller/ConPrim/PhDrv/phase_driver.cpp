/*
 * Builds two lamp pictures, records A and B, from the phase output codes or the lamp-test masks,
 * and publishes whichever the flash timer has selected as the drive. PHDRV_200ms fills both
 * records, blanks the phases that may not light and scans the result for conflicting greens.
 * PHDRVP_check_new_greens picks the shown record at each send and keeps it in a two-entry ring, so
 * a reading is held against the send it belongs to. FLSHCTL_request moves the selection between
 * the records. Separate steps debounce the signals switch and exchange the panel bytes. PHDRV_init
 * must run first, because it opens the phase masks and starts the flash timer.
 */
#include "ConPrim/PhDrv/phase_driver.h"

#include <bit>
#include <cstring>

#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Modes/phase_bytes.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "ConPrim/System/self_test.h"

// A steady lamp is in both records and a flashing one in just one of them, so alternating the
// shown record makes it flash. Both are stored already masked with phdrv_allowed_phases.
phdrv_colours_T phdrv_record_a{};
phdrv_colours_T phdrv_record_b{};
uint8_t phdrv_showing_b = 0;
uint32_t phdrv_allowed_phases = 0;
// Carries over from run to run: allowed_phases takes out the phases of a failed group, and they
// stay out until lamseq_phases_to_flash names them again or PHDRV_init sets every bit.
uint32_t phdrv_fail_flash_allowed = 0;
uint32_t phdrv_all_greens = 0;
uint32_t phdrv_conflict_mask = 0;
phdrv_colours_T phdrv_sent_drive{};
phdrv_colours_T phdrv_sent_flashing{};
uint8_t phdrv_panel_leds[3] = {};
uint8_t phdrv_panel_flag = 0;

uint8_t prim_signals_go = 0;
// A confirmed low supply switches the lamps off only if the configuration's switch-off item is
// nonzero; the very low supply below acts regardless of that item.
uint8_t prim_low_supply_confirmed = 0;
uint8_t prim_very_low_supply = 0;
uint32_t prim_correspondence_faults[3] = {};

namespace {

constexpr int PHASES = 32;
constexpr uint8_t QUICK_SUCCESSION_END = 50;
constexpr uint8_t CONFLICT_TOLERATED_RUNS = 5;
constexpr uint32_t CONFLICT_TEST_L3_WINDOW_MS = 30000;
constexpr uint8_t CONFLICT_STATE_OFF = 0;
constexpr uint8_t CONFLICT_STATE_TOLERANT = 1;
constexpr uint8_t CONFLICT_STATE_STRICT = 2;
constexpr uint8_t LAMP_TEST_OFF = 0;
constexpr uint8_t LAMP_TEST_TESTING = 1;
constexpr uint8_t LAMP_TEST_FINISHED = 2;
constexpr uint8_t LAMP_TEST_RUNS_AFTER_SIGNALS_ON = 3;
constexpr uint8_t DEBOUNCE_READINGS = 4;
constexpr uint8_t SIGNALS_WANTED = 255;
constexpr uint8_t INTERFACE_LSLS_FIRST = 3;
constexpr uint8_t INTERFACE_LSLS_LAST = 4;
constexpr int LSLS_CHANNELS_PER_CARD = 32;
constexpr int LSLS_CHANNELS = 192;
constexpr uint8_t COLOUR_CODE_GREEN = 1;
constexpr uint8_t COLOUR_CODE_RED = 2;
constexpr uint8_t COLOUR_CODE_AMBER = 3;
constexpr int LRT_GROUP_WORDS = 16;
constexpr uint8_t LAMPS_ON = 255;
constexpr uint8_t PANEL_OPEN_BIT = 0x20;
constexpr uint8_t PANEL_INPUT_BITS = 0x3F;
constexpr uint8_t PANEL_FLAG_BIT = 0x80;

// Six drive sets: red, amber, green each in set A and set B.
struct drive_sets_T {
    phdrv_colours_T a;
    phdrv_colours_T b;
};

// One send: the lamps that were lit in it and the lamps that were flashing at the time, whether or
// not they were in their lit half.
struct ring_entry_T {
    phdrv_colours_T drive;
    phdrv_colours_T flashing;
};

struct phdrv_ram_T {
    uint8_t flash_countdown;
    // 0 when idle, otherwise 1 to 49 while the flash timer refuses another resynchronisation.
    uint8_t quick_succession;
    uint8_t flashing;
    uint8_t was_off;
    uint8_t conflict_runs;
    uint8_t lamp_test_runs;
    uint8_t signals_raw;
    uint8_t signals_differ;
    uint8_t panel_index;
    uint8_t panel_latched[3];
    uint8_t panel_rotation;
    uint8_t ring_index;
    ring_entry_T ring[2];
};
phdrv_ram_T ram{};

// An index outside 0-31 gives an empty mask instead of an undefined shift, so a phase number taken
// from the configuration can be passed in unchecked.
uint32_t bit(int n) {
    return n >= 0 && n < PHASES ? 1u << n : 0;
}

uint32_t get_word(const uint8_t* p) {
    return prim_le32(p);
}

void put_word(uint8_t* p, uint32_t v) {
    prim_put_le32(p, v);
}

// Any index other than 0 or 1 selects green, so callers have to limit the index themselves.
uint32_t& colour(phdrv_colours_T& c, int index) {
    return index == 0 ? c.red : (index == 1 ? c.amber : c.green);
}

bool shut_down() {
    return prim_status_record[ST_SHUTDOWN_FLAGS] != 0;
}

bool lsls_interface() {
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    return type >= INTERFACE_LSLS_FIRST && type <= INTERFACE_LSLS_LAST;
}

// Adds the switched signs that are on (a2p word 19) to both sets of their colour.
void switched_signs(drive_sets_T& d, bool only_configured) {
    int count = cm::byte(cm::NUMSWH);
    if (count > PHASES) {
        count = PHASES;
    }
    const uint32_t on = get_word(prim_a2p + A2P_FLAG_BITS);
    for (int i = 0; i < count; ++i) {
        if (!only_configured && (on & bit(i)) == 0) {
            continue;
        }
        // A colour above 2 marks a sign that is left out; without this test colour() would light
        // it as green.
        const uint8_t c = cm::byte_at(cm::SWHADD, i, PHASES);
        if (c > 2) {
            continue;
        }
        const uint32_t mask = cm::word_at(cm::SWHMSK, i, PHASES);
        colour(d.a, c) |= mask;
        colour(d.b, c) |= mask;
    }
}

// Merges each configured group into one signal that is driven on the group's lowest phase. Red
// appears only when every phase of the group is red, while a single amber phase is enough for
// amber; greens stay as they are. With group 0x06 and only phase 1 red, both reds go out; with
// phases 1 and 2 red, 0x02 alone stays lit.
void light_rail_groups(drive_sets_T& d) {
    for (int i = 0; i < LRT_GROUP_WORDS; ++i) {
        const uint32_t group = cm::word_at(cm::cfg_LRT_phase_group, i, LRT_GROUP_WORDS);
        if (group == 0) {
            continue;
        }
        uint32_t lowest = group & (~group + 1);
        // Red is judged over both records together, so a group whose phases flash red in opposite
        // records still counts as all red, and its merged red is steady.
        const uint32_t red = (d.a.red | d.b.red) & group;
        const bool all_red = red == group;
        d.a.red &= ~red;
        d.b.red &= ~red;
        if (all_red) {
            d.a.red |= lowest;
            d.b.red |= lowest;
        }
        if ((d.a.amber & group) != 0) {
            d.a.amber = (d.a.amber & ~group) | lowest;
        }
        if ((d.b.amber & group) != 0) {
            d.b.amber = (d.b.amber & ~group) | lowest;
        }
    }
}

drive_sets_T sets_from_output_codes() {
    drive_sets_T d{};
    const uint32_t dark = get_word(p2a_block + PS_DARK_PHASES);
    const uint32_t real = cm::word(cm::RFZMSK);
    static constexpr uint8_t on_bits[3] = {OUT_RED, OUT_AMBER, OUT_GREEN};
    static constexpr uint8_t flash_bits[3] = {OUT_RED_FLASH, OUT_AMBER_FLASH, OUT_GREEN_FLASH};
    // Each colour for all phases at once, from the phases whose output code has it on and has it
    // flashing: a steady colour shows in both records, a flashing one in the record its
    // alternate-flash bit picks.
    static_assert(PHASES == phase_bytes::PHASES, "an output code per phase");
    const uint8_t* codes = p2a_block + P2A_PHASE_OUTPUT_CODE;
    const uint32_t shown = ~dark & real;
    for (int c = 0; c < 3; ++c) {
        // For a flashing phase a set bit in AltFlash keeps the lamp in record B and a clear bit
        // keeps it in record A. A flash bit without its on bit has no effect.
        const uint32_t on = phase_bytes::with_flag(codes, on_bits[c]) & shown;
        const uint32_t flashing = on & phase_bytes::with_flag(codes, flash_bits[c]);
        const uint32_t alternate = cm::word(cm::AltFlash + 4 * c);
        colour(d.a, c) |= on & ~(flashing & alternate);
        colour(d.b, c) |= on & ~(flashing & ~alternate);
    }
    switched_signs(d, false);
    light_rail_groups(d);
    // Compared after the signs and groups are merged, so only flashing that reaches the lamps
    // counts. The timer is resynchronised on the change from no flashing to some flashing, not on
    // every run, which would keep restarting the period.
    const bool flashing = d.a.red != d.b.red || d.a.amber != d.b.amber || d.a.green != d.b.green;
    if (flashing && ram.flashing == 0) {
        FLSHCTL_request(FLSHCTL_RESYNC, nullptr);
        prim_diag('I', "Phase flashing started");
    }
    ram.flashing = flashing ? 1 : 0;
    if (p2a_block[P2A_LAMP_TEST_STATE] == LAMP_TEST_TESTING) {
        p2a_block[P2A_LAMP_TEST_STATE] = LAMP_TEST_FINISHED;
    }
    return d;
}

// Gives the lamps the test may light, the same in both records so that nothing flashes. With
// lamp-switch cards a colour is offered only where a channel is configured for it; otherwise every
// real phase offers all three colours. The application's three test words then select from these.
drive_sets_T lamp_test_sets() {
    drive_sets_T d{};
    if (lsls_interface()) {
        // The channel tables hold 192 entries, so a larger card count is cut: 7 cards would give
        // 224 channels and are read as 192.
        int cards = cm::byte(cm::num_ls_cards);
        const int channels =
            cards * LSLS_CHANNELS_PER_CARD > LSLS_CHANNELS ? LSLS_CHANNELS : cards * LSLS_CHANNELS_PER_CARD;
        for (int ch = 0; ch < channels; ++ch) {
            const uint8_t phase_plus_one = cm::byte_at(cm::LSS_Phase, ch, LSLS_CHANNELS);
            if (phase_plus_one == 0) {
                continue;
            }
            const uint32_t b = bit(phase_plus_one - 1);
            switch (cm::byte_at(cm::LSS_Colour, ch, LSLS_CHANNELS)) {
                case COLOUR_CODE_GREEN:
                    d.a.green |= b;
                    break;
                case COLOUR_CODE_RED:
                    d.a.red |= b;
                    break;
                case COLOUR_CODE_AMBER:
                    d.a.amber |= b;
                    break;
                default:
                    break;
            }
        }
    } else {
        const uint32_t real = cm::word(cm::RFZMSK);
        d.a = {real, real, real};
    }
    d.b = d.a;
    // Here the signs are added whether they are switched on or not, since the test words below
    // decide which of them light.
    switched_signs(d, true);
    d.a.red &= get_word(prim_a2p + A2P_LAMP_TEST_WORDS);
    d.a.amber &= get_word(prim_a2p + A2P_LAMP_TEST_WORDS + 4);
    d.a.green &= get_word(prim_a2p + A2P_LAMP_TEST_WORDS + 8);
    d.b = d.a;
    return d;
}

// The lamp-test states; true when the test masks drive the lamps in this run.
bool lamp_test_active() {
    // The test can only begin while the debounced signals switch is off. If the switch then comes
    // on, the masks drive three more runs before the state becomes finished; if the request ends
    // first, they drive one more run. A request that arrives with the switch already on leaves the
    // normal signals in place.
    uint8_t& state = p2a_block[P2A_LAMP_TEST_STATE];
    if (prim_a2p[A2P_LAMP_TEST_ACTIVE] == 0) {
        const bool once_more = state == LAMP_TEST_TESTING;
        state = LAMP_TEST_OFF;
        return once_more;
    }
    if (prim_status_record[ST_SIGNALS_SWITCH] == 0) {
        state = LAMP_TEST_TESTING;
        ram.lamp_test_runs = 0;
        return true;
    }
    if (state == LAMP_TEST_TESTING) {
        if (ram.lamp_test_runs < LAMP_TEST_RUNS_AFTER_SIGNALS_ON) {
            ram.lamp_test_runs += 1;
            return true;
        }
        state = LAMP_TEST_FINISHED;
    }
    return false;
}

// The choice between tolerant and strict is made once, on leaving the off state, and holds until
// the marker disappears. Pressing the button later in the test therefore does not change it.
void conflict_test_mode() {
    uint8_t& state = p2a_block[P2A_SECONDARY_TEST];
    if (get_word(prim_a2p + A2P_CONFLICT_TEST) != CONFLICT_TEST_MODE_MARKER) {
        state = CONFLICT_STATE_OFF;
    } else if (state == CONFLICT_STATE_OFF) {
        state =
            l3_pb_held_ms(CONFLICT_TEST_L3_WINDOW_MS) != 0 ? CONFLICT_STATE_TOLERANT : CONFLICT_STATE_STRICT;
    }
}

// Runs before allowed_phases in the same 200 ms step, so a restart requested here blanks the
// phases in that very run. ram.was_off limits the request to one for each return of the supply,
// and bit 0 of FACTAB_20 suppresses it.
void lamp_supply_wish() {
    const bool switch_off = cm::timing(cm::ITEM_low_supply_switch_off, 0) != 0;
    // The status record and the reply both carry it: the reply's byte is the signal power the
    // application logs and records in its rolling log.
    if ((prim_low_supply_confirmed != 0 && switch_off) || prim_very_low_supply != 0) {
        prim_status_record[ST_LAMP_SUPPLY] = 0;
        p2a_block[P2A_SIGNAL_POWER] = 0;
        ram.was_off = 1;
        return;
    }
    prim_status_record[ST_LAMP_SUPPLY] = 1;
    p2a_block[P2A_SIGNAL_POWER] = 1;
    if (ram.was_off != 0 && (cm::byte(cm::FACTAB_20) & 0x01) == 0) {
        lamseq_forced_restart = 1;
    }
    ram.was_off = 0;
}

// Combines the lasting fail-flash mask with the enabled phases. A shutdown, drive hardware that is
// not ready or not synchronised, a very low supply or a pending forced restart gives 0, which
// darkens both records. With the fail-flash option set, a confirmed low supply does not blank the
// phases here.
uint32_t allowed_phases() {
    const bool fail_flash_option = (cm::byte(cm::FACTAB_20) & 0x01) != 0;
    phdrv_fail_flash_allowed |= lamseq_phases_to_flash;
    if (fail_flash_option && lamseq_rlm_fail_flash != 0) {
        const uint32_t real = cm::word(cm::RFZMSK);
        for (int s = 0, numgrp = cm_numgrp(); s < numgrp; ++s) {
            const uint32_t phases = cm::word_at(cm::FAZGRP, s, 8);
            // One failed phase removes its whole group unless that group is already flashing: with
            // group 0x0F and failed phase 1 (0x02), all real phases in 0x0F go dark.
            if ((phases & lamseq_rlm_fail_flash) != 0 && p2a_block[P2A_STARTUP_STATE + s] != SUPT_FLASHING) {
                phdrv_fail_flash_allowed &= ~(phases & real);
            }
        }
    }
    const bool switch_off = cm::timing(cm::ITEM_low_supply_switch_off, 0) != 0;
    if (shut_down() || prim_status_record[ST_DRIVE_READY] == 0 ||
        prim_status_record[ST_MAINS_SYNCHRONISED] == 0 ||
        (prim_low_supply_confirmed != 0 && switch_off && !fail_flash_option) || prim_very_low_supply != 0 ||
        lamseq_forced_restart != 0) {
        return 0;
    }
    return get_word(prim_status_record + ST_PHASES_ENABLED) & phdrv_fail_flash_allowed;
}

// Fills the fault data before the failure is logged: the conflict mask, then for each eight phases
// one byte of red, amber and green. Green on phase 9 has k = 1 and c = 2, so it is bit 1 of byte 9
// counted from P2A_FLF5.
void report_conflict(const drive_sets_T& d) {
    put_word(p2a_block + P2A_FLF5, phdrv_conflict_mask);
    const uint32_t words[3] = {d.a.red | d.b.red, d.a.amber | d.b.amber, phdrv_all_greens};
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) {
            p2a_block[P2A_FLF5 + 4 + 3 * k + c] = static_cast<uint8_t>(words[c] >> (8 * k));
        }
    }
    FailureModePrimLog(2, 5, 255);
}

// Checks each green against all greens and against those ambers that Yellow_conflicts includes;
// two ambers alone are never a conflict. Greens of both records are taken together, so phases
// flashing in alternation still count as shown at once. With phases 2 and 5 green and 0x20 in the
// entry of phase 2, the mask becomes 0x24.
void conflict_scan(const drive_sets_T& d) {
    const uint32_t u = phdrv_all_greens | ((d.a.amber | d.b.amber) & cm::word(cm::Yellow_conflicts));
    uint32_t conflicts = 0;
    // Each turn clears the lowest set bit, so the loop runs once per green phase.
    for (uint32_t greens = phdrv_all_greens; greens != 0; greens &= greens - 1) {
        const int p = std::countr_zero(greens);
        const uint32_t against = u & cm::word_at(cm::FAZCON, p, PHASES);
        if (against != 0) {
            conflicts |= against | bit(p);
        }
    }
    phdrv_conflict_mask = conflicts;
    if (conflicts == 0) {
        ram.conflict_runs = 0;
        return;
    }
    // In the tolerant state five consecutive conflicting runs pass and the sixth is reported. One
    // run without conflict starts the count again.
    if (p2a_block[P2A_SECONDARY_TEST] == CONFLICT_STATE_TOLERANT &&
        ram.conflict_runs < CONFLICT_TOLERATED_RUNS) {
        ram.conflict_runs += 1;
        return;
    }
    report_conflict(d);
}

}  // namespace

void PHDRV_init() {
    // The signals on/off switch is the panel's, not the processor's: a restart keeps its position.
    const uint8_t switch_position = ram.signals_raw;
    ram = phdrv_ram_T{};
    ram.signals_raw = switch_position;
    ram.signals_differ = 0;
    // Has to follow the clearing of ram, which would otherwise wipe the countdown that the reset
    // loads.
    FLSHCTL_request(FLSHCTL_RESET, nullptr);
    lamp_supply_relays_init();
    phdrv_record_a = {};
    phdrv_record_b = {};
    phdrv_sent_drive = {};
    phdrv_sent_flashing = {};
    phdrv_allowed_phases = 0;
    phdrv_all_greens = 0;
    phdrv_conflict_mask = 0;
    phdrv_fail_flash_allowed = 0xFFFFFFFFu;
    put_word(prim_status_record + ST_PHASES_ENABLED, 0xFFFFFFFFu);
    prim_signals_go = 0;
    prim_low_supply_confirmed = 0;
    prim_very_low_supply = 0;
    // The failed phases latched before this start come back from the backup failure record (all
    // 0 at program load): they stay until the application's fault log reset clears them.
    bkp_failure_record_T record{};
    BKP_load_failure_record(&record);
    std::memcpy(prim_correspondence_faults, record.counters, sizeof prim_correspondence_faults);
    PHDRV_supervision_init();
}

// Record B is shown for OFFFLSH ticks and record A for ONFLSH ticks. A tick counts down first and
// swaps at 0, so a length of 0 acts like 1. Every other request restarts at record B, and an
// unknown type is handled as a reset.
void FLSHCTL_request(uint8_t type, const flshctl_hff_report_T* report) {
    const uint8_t off = cm::byte(cm::OFFFLSH);
    switch (type) {
        case FLSHCTL_TICK:
            // Started at 1 and ended on reaching 50, the lock lasts 49 ticks, just under a second
            // at 20 ms. It keeps phases that start flashing shortly after one another from
            // stretching the record B period again and again.
            if (ram.quick_succession != 0) {
                ram.quick_succession += 1;
                if (ram.quick_succession >= QUICK_SUCCESSION_END) {
                    ram.quick_succession = 0;
                }
            }
            if (ram.flash_countdown > 0) {
                ram.flash_countdown -= 1;
            }
            if (ram.flash_countdown == 0) {
                if (phdrv_showing_b == 0) {
                    phdrv_showing_b = 1;
                    ram.flash_countdown = off;
                } else {
                    phdrv_showing_b = 0;
                    ram.flash_countdown = cm::byte(cm::ONFLSH);
                }
            }
            prim_count_20ms_step();
            return;
        case FLSHCTL_RESYNC:
            if (ram.quick_succession != 0) {
                prim_diag('N', "FLSHCTL_RESYNC igored; quick succession");
                return;
            }
            phdrv_showing_b = 1;
            ram.flash_countdown = off;
            ram.quick_succession = 1;
            return;
        case FLSHCTL_HFF: {
            if (report == nullptr || report->valid == 0 || report->required == 0) {
                prim_diag('I', "FLSHCTL_HFF not required");
                return;
            }
            // The offset is rounded to the nearest tick and taken off the record B period: 50 ms
            // gives 3 ticks, so with OFFFLSH at 20 there are 17 left. An offset as long as the
            // period or longer falls back to the full period. Unlike a resynchronisation, this
            // request is not held up by the lock.
            const int ticks = (report->offset_ms + 10) / 20;
            phdrv_showing_b = 1;
            if (ticks < off) {
                ram.flash_countdown = static_cast<uint8_t>(off - ticks);
                prim_diag('I', "FLSHCTL_HFF Ok");
            } else {
                ram.flash_countdown = off;
                prim_diag('E', "FLSHCTL_HFF fail!");
            }
            ram.quick_succession = 1;
            return;
        }
        default:
            phdrv_showing_b = 1;
            ram.flash_countdown = off;
            ram.quick_succession = 0;
            return;
    }
}

void PHDRV_200ms() {
    conflict_test_mode();
    // Until the configuration has arrived the records keep their last contents, because the masks
    // and tables used below come from it.
    if (!prim_cm_received("PhDrv", 1104)) {
        prim_count_200ms_step();
        return;
    }
    lamp_supply_wish();
    const drive_sets_T d = lamp_test_active() ? lamp_test_sets() : sets_from_output_codes();
    phdrv_allowed_phases = allowed_phases();
    const uint32_t allowed = phdrv_allowed_phases;
    phdrv_record_a = {d.a.red & allowed, d.a.amber & allowed, d.a.green & allowed};
    phdrv_record_b = {d.b.red & allowed, d.b.amber & allowed, d.b.green & allowed};
    // Set from the masked records and before the scan, which reads it. PHDRVP_check_new_greens
    // later uses the same word as the limit for the greens it sends.
    phdrv_all_greens = phdrv_record_a.green | phdrv_record_b.green;
    const drive_sets_T published{phdrv_record_a, phdrv_record_b};
    conflict_scan(published);
    prim_count_200ms_step();
}

// Runs once per send. It first publishes the expected lamps from the older ring entry, then
// overwrites that entry with the new drive; in the reverse order the expectation would be lost.
// With the lamp supply off, the expected lamps are all 0.
void PHDRVP_check_new_greens() {
    ram.ring_index = static_cast<uint8_t>((ram.ring_index + 1) & 1);
    ring_entry_T& entry = ram.ring[ram.ring_index];
    // The hardware answers a send with the lamps of the send before it: the entry being reused
    // holds what the coming reading is expected to show.
    const bool supply_on = lamp_supply_on();
    const uint32_t expected[6] = {entry.drive.red,    entry.drive.amber,    entry.drive.green,
                                  entry.flashing.red, entry.flashing.amber, entry.flashing.green};
    for (int i = 0; i < 6; ++i) {
        put_word(prim_status_record + ST_RED_ON + 4 * i, supply_on ? expected[i] : 0);
    }
    uint32_t greens_allowed = phdrv_all_greens;
    if (prim_in_selftest()) {
        // The self-test commands the outputs itself, steadily, one at a time among the real phases.
        const uint32_t real = cm::word(cm::RFZMSK);
        entry.drive = {selftest_drive(0) & real, selftest_drive(1) & real, selftest_drive(2) & real};
        entry.flashing = {};
        greens_allowed = real;
    } else {
        const uint32_t d = phdrv_allowed_phases;
        const phdrv_colours_T& shown = phdrv_showing_b != 0 ? phdrv_record_b : phdrv_record_a;
        entry.drive = {d & shown.red, d & shown.amber, d & shown.green};
        // A phase lit in exactly one record is flashing: green 0x10 in A and 0 in B gives 0x10,
        // while a lamp in both records cancels out.
        entry.flashing = {(phdrv_record_a.red ^ phdrv_record_b.red) & d,
                          (phdrv_record_a.amber ^ phdrv_record_b.amber) & d,
                          (phdrv_record_a.green ^ phdrv_record_b.green) & d};
    }
    phdrv_sent_drive = entry.drive;
    phdrv_sent_flashing = entry.flashing;
    put_word(prim_status_record + 36, entry.drive.red);
    put_word(prim_status_record + 40, entry.drive.amber);
    put_word(prim_status_record + ST_GREEN_DRIVE, entry.drive.green);
    // A green outside this mask would be one that the last conflict scan did not see, so it is
    // raised as a software error.
    if ((entry.drive.green & ~greens_allowed) != 0) {
        SOFT_ERROR_prim(0xBAD00301u, "PHDRVP_new_greens_requested", "PhDrv", 4416);
    }
}

// A running lamp test also asks for signals, since it is used while the signals switch is off. A
// shutdown overrides both reasons.
void PHDRV_signals_wanted_200ms() {
    if (shut_down()) {
        prim_status_record[ST_SIGNALS_WANTED] = 0;
    } else if (lamseq_all_running == 255 || p2a_block[P2A_LAMP_TEST_STATE] == LAMP_TEST_TESTING) {
        prim_status_record[ST_SIGNALS_WANTED] = SIGNALS_WANTED;
    } else {
        prim_status_record[ST_SIGNALS_WANTED] = 0;
    }
    PHS_IF_card_check_200ms();
    php_cfg_csum_check();
    prim_count_200ms_step();
}

// The switch position is taken over at the fourth differing reading in a row, 60 ms after the
// first one. A single agreeing reading clears the count, so contact bounce does not get through.
void PHDRV_signals_on_input_20ms() {
    uint8_t& debounced = prim_status_record[ST_SIGNALS_SWITCH];
    if (ram.signals_raw != debounced) {
        ram.signals_differ += 1;
        if (ram.signals_differ >= DEBOUNCE_READINGS) {
            debounced = ram.signals_raw;
            ram.signals_differ = 0;
        }
    } else {
        ram.signals_differ = 0;
    }
    prim_count_20ms_step();
}

// The RFL button is the cabinet's, not the processor's: a restart of the primary leaves a press
// running.
constexpr uint8_t RFL_PRESS_STEPS = 5;
static uint8_t rfl_button_steps = 0;

// A press lasts five panel steps, about 100 ms, and pressing again during that time starts the
// five steps anew.
void manual_panel_press_rfl() {
    rfl_button_steps = RFL_PRESS_STEPS;
}

uint8_t PHDRV_rfl_button_input() {
    return rfl_button_steps != 0 ? PANEL_RFL_BUTTON_BIT : 0;
}

void PHDRV_panel_20ms() {
    if (rfl_button_steps != 0) {
        rfl_button_steps = static_cast<uint8_t>(rfl_button_steps - 1);
    }
    ram.panel_latched[ram.panel_index] = prim_status_record[ST_PANEL_BYTES + ram.panel_index];
    ram.panel_index = static_cast<uint8_t>((ram.panel_index + 1) % 3);
    // A single bit walks through 0x01 to 0x40 and starts again, one position per step. It stays
    // clear of 0x80, which is split off as the separate panel flag.
    ram.panel_rotation = static_cast<uint8_t>(
        ram.panel_rotation == 0 || ram.panel_rotation >= 0x40 ? 1 : ram.panel_rotation << 1);
    phdrv_panel_leds[0] = prim_a2p[A2P_PANEL_BYTES];
    phdrv_panel_leds[1] = prim_a2p[A2P_PANEL_BYTES + 1];
    phdrv_panel_leds[2] =
        static_cast<uint8_t>((prim_a2p[A2P_PANEL_BYTES + 2] & ~PANEL_FLAG_BIT) | ram.panel_rotation);
    phdrv_panel_flag = (prim_a2p[A2P_PANEL_BYTES + 2] & PANEL_FLAG_BIT) != 0 ? 1 : 0;
    prim_count_20ms_step();
}

// Bits are only added here: a 0 in the input leaves a bit that was set earlier. The limit to the
// low six bits keeps the two upper bits of each status byte untouched.
void manual_panel_set_inputs(const uint8_t* bytes) {
    if (bytes == nullptr) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        prim_status_record[ST_PANEL_BYTES + i] |= static_cast<uint8_t>(bytes[i] & PANEL_INPUT_BITS);
    }
}

// Changes only the raw position; the rest of the program sees it once PHDRV_signals_on_input_20ms
// has debounced it.
void manual_panel_set_option(uint8_t signals_on) {
    ram.signals_raw = signals_on;
}

void manual_panel_set_open(uint8_t open) {
    uint8_t& b = prim_status_record[ST_PANEL_BYTES + 2];
    b = open != 0 ? static_cast<uint8_t>(b | PANEL_OPEN_BIT) : static_cast<uint8_t>(b & ~PANEL_OPEN_BIT);
}

void manual_panel_get_status(uint8_t* buffer) {
    if (buffer != nullptr) {
        std::memcpy(buffer, prim_a2p + A2P_PANEL_BYTES, 3);
    }
}

bool lamps_dimmed() {
    return prim_a2p[A2P_DIM_REQUEST] != 0;
}

bool lamp_supply_on() {
    return prim_status_record[ST_LAMPS_ON] == LAMPS_ON;
}

// Answers from the record now selected by the flash timer, so a flashing lamp reads false in its
// dark half. The lamp supply and the self-test's own outputs are not taken into account.
bool lamp_output_bit(int phase, int colour_index) {
    if (phase < 0 || phase >= PHASES || colour_index < 0 || colour_index > 2) {
        return false;
    }
    phdrv_colours_T shown = phdrv_showing_b != 0 ? phdrv_record_b : phdrv_record_a;
    return (colour(shown, colour_index) & bit(phase)) != 0;
}

// The lamp-supply relay control, every 20 ms from the mains routine: the lamps get their supply
// once the drive hardware is ready and synchronised, and lose it on any shutdown or signals-off.
void LMPSUPCTRL() {
    lamp_supply_relay_control();
}
