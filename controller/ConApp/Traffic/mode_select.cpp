/*
 * Gives each walked stream a mode by asking replaceable entry checks in priority order, and turns
 * the panel's mode switch into inputs for that walk. mode_select_switch_tick publishes the panel
 * mode and the manual request, which mode_select_tick reads. The latter restarts every walked
 * stream from the start-up and part-time checks, then walks MDEPRI for those still at 0. In the
 * walk a stream_mode of 0 means undecided, so the first nonzero answer wins. An inhibit byte drops
 * a list entry for all streams, a disabled byte for single ones. The masks of the chosen modes are
 * merged last.
 */
#include "ConApp/Traffic/mode_select.h"

#include "ConApp/Traffic/phase_requests.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/priority_units.h"
#include "ConApp/Traffic/utc.h"

mode_select_ram_T mode_select_ram{};
uint8_t previous_stream_mode[8]{};
uint8_t prim_stream_startup_state[8]{};

namespace {

// Flag-record offsets of the bytes mode selection reads and writes.
constexpr int MODE_FLAG_BYTES_OFFSET = 156;       // ENG 46 and 47: two bytes
constexpr int UTC_STAGE_FORCE_OFFSET = 158;       // ENG 48: 32-bit stage word
constexpr int SWITCH_MODE_SELECTED_OFFSET = 178;  // ENG 56: 255 while the switch selects a mode
constexpr int MODE_INHIBIT_LOW_OFFSET = 180;      // run-time inhibit bytes of modes 0-15
constexpr int MANUAL_REQUESTED_OFFSET = 247;      // ENG 72: 255 while the switch selects manual
constexpr int MODE_DISABLED_LOW_OFFSET = 256;     // ENG 150: disabled streams of modes 0-15
constexpr int STEP_ON_REQUEST_OFFSET = 591;       // step-on request, set by configured inputs
constexpr int MODE_INHIBIT_HIGH_OFFSET = 962;     // run-time inhibit bytes of modes 16-31
constexpr int MODE_DISABLED_HIGH_OFFSET = 978;    // disabled streams of modes 16-31

constexpr int FLF_UTCF = 60;              // UTC fault: no UTC mode while it is set
constexpr uint8_t CLF_HELD_OFF = 0x40;    // the CLF status bit that is no inhibit
constexpr uint8_t MANDIS_INHIBIT = 0x40;  // bit of manual's inhibit byte that follows MANDIS
constexpr uint8_t MANUAL_BUSY_LAMP = 0x40;
constexpr uint8_t MANUAL_PRIORITY_LAMP = 0x80;
constexpr uint8_t MODE_SWITCH_BITS = 0x1F;  // the five mode-select keys of panel byte 0
constexpr uint8_t PART_TIMED_BY_PRIMARY = 7;
constexpr uint8_t STEP_ON_ENTRY_COUNT = 6;
// Counts 0 to 3 are the flash cycle; 4 lies outside it and marks a lamp that is not flashing.
constexpr int FLASH_STEADY = 4;
constexpr int STAGE_BUTTONS = 8;
constexpr int MDEPRI_LOGGED_ENTRIES = 16;
constexpr uint8_t MDEPRI_LOG_ABOVE = 32;

// The VA family's entries take the stream as a byte.
uint8_t startup_entry(int stream) {
    return startup_mode_entry(static_cast<uint8_t>(stream));
}

uint8_t part_time_entry(int stream, uint8_t precheck) {
    return part_time_mode_entry(static_cast<uint8_t>(stream), precheck);
}

uint8_t fvp_entry(int stream) {
    return fvp_mode_entry(static_cast<uint8_t>(stream));
}

}  // namespace

const mode_entry_table_T mode_entry_defaults = {
    .startup = startup_entry,
    .part_time = part_time_entry,
    .fixed_time = ft_mode_entry,
    .va = va_mode_entry,
    .clf = clf_mode_entry,
    .manual = manual_mode_entry,
    .hurry = hurry_mode_entry,
    .utc = utc_mode_entry,
    .fvp = fvp_entry,
    .step_on = step_on_mode_entry,
    .priority = priority_mode_entry,
    .pva = pva_mode_entry,
    .mova = mova_mode_entry,
    .lrt = LRT_implement,
};

namespace {

// Held by value, so an installed table need not outlive the install call.
mode_entry_table_T entries = mode_entry_defaults;

// The mode must be below MODE_FLAG_COUNT. Mode 17 gives offset 963, but mode 32 would give 978,
// which is already the first disabled-stream byte of modes 16-31.
uint8_t& inhibit_byte(uint8_t mode) {
    return mode < 16 ? flag_record[MODE_INHIBIT_LOW_OFFSET + mode]
                     : flag_record[MODE_INHIBIT_HIGH_OFFSET + mode - 16];
}

uint8_t& disabled_byte(uint8_t mode) {
    return mode < 16 ? flag_record[MODE_DISABLED_LOW_OFFSET + mode]
                     : flag_record[MODE_DISABLED_HIGH_OFFSET + mode - 16];
}

// Streams 0 to LSTGRP, at most eight.
int walked_streams() {
    // LSTGRP is a last index, hence the + 1: 3 gives four streams, and 7 or more gives the eight
    // that the per-stream arrays hold.
    return LSTGRP < 8 ? LSTGRP + 1 : 8;
}

// Streams below NUMGRP, at most eight.
int configured_streams() {
    return NUMGRP < 8 ? NUMGRP : 8;
}

uint32_t stage_bit(uint8_t stage) {
    // A stage of 32 or more contributes no bit, since shifting a 32-bit value that far is
    // undefined.
    return stage < 32 ? 1u << stage : 0;
}

uint32_t read_u32(const uint8_t* p) {
    // Assembled bytewise, lowest byte first, so the source needs no alignment and the host's byte
    // order does not matter.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint8_t stream_bit(int stream) {
    return static_cast<uint8_t>(1u << stream);
}

bool any_stream_runs(uint8_t mode) {
    for (int s = 0; s < walked_streams(); ++s) {
        if (stream_mode[s] == mode) {
            return true;
        }
    }
    return false;
}

// The mode that every non-pedestrian stream runs, or -1 when they differ or there is none.
int shared_vehicle_stream_mode() {
    int shared = -1;
    for (int s = 0; s < walked_streams(); ++s) {
        if (STRTYP[s] != 0) {
            continue;
        }
        if (shared >= 0 && shared != stream_mode[s]) {
            return -1;
        }
        shared = stream_mode[s];
    }
    return shared;
}

void set_lamp_bits(uint8_t& byte, uint8_t bits, bool on) {
    byte = static_cast<uint8_t>(on ? byte | bits : byte & ~bits);
}

// The lamp of the stage button that matches the streams' stages: lit steadily once the stages are
// at right of way, flashing (0.4 s off, 0.4 s on) while the streams move to them.
void stage_button_indications(uint32_t current_stages, uint32_t stages_at_row) {
    mode_select_ram_T& r = mode_select_ram;
    // Clears the eight button lamps first, so the early return below leaves them dark. Only bits
    // 0-5 and 0-1 are touched because bits 6 and 7 of byte 1 are the manual-busy and
    // higher-priority lamps.
    panel_indications[1] &= static_cast<uint8_t>(~0x3F);
    panel_indications[2] &= static_cast<uint8_t>(~0x03);
    const uint8_t j = r.matching_button;
    // The "no match" value 255 also fails this range test. With manual inactive the lamps work
    // only while the door is open.
    if (j >= STAGE_BUTTONS || (manual_active == 0 && DOORSW1_conf != 0)) {
        r.button_flash_count = FLASH_STEADY;
        return;
    }
    bool lit = true;
    if (stages_at_row == current_stages) {
        r.button_flash_count = FLASH_STEADY;
    } else {
        // Leaving the steady state, the count runs 4, 0, 1, 2, 3, 0: the lamp is dark for the
        // first three calls, then lit for two and dark for two.
        const int was = r.button_flash_count;
        lit = was == 2 || was == 3;
        r.button_flash_count = static_cast<uint8_t>(was + 1 >= FLASH_STEADY ? 0 : was + 1);
    }
    if (lit) {
        if (j <= 5) {
            panel_indications[1] |= static_cast<uint8_t>(1u << j);
        } else {
            panel_indications[2] |= static_cast<uint8_t>(1u << (j - 6));
        }
    }
}

// The stages of the streams that manual mode runs (or could run) and the matching stage button.
void stage_buttons() {
    const uint8_t manual_disabled = mode_disabled_streams(MODE_MAN);
    uint32_t current = 0;
    uint32_t stage_sets = 0;
    uint32_t at_row = 0;
    for (int s = 0; s < walked_streams(); ++s) {
        // While manual is active only the streams in it count; otherwise every stream manual is
        // not disabled for, so the lamp shows the button matching what manual could take over.
        const bool counted =
            manual_active != 0 ? stream_mode[s] == MODE_MAN : (manual_disabled & stream_bit(s)) == 0;
        if (counted) {
            current |= stage_bit(stream_current_stage[s]);
            stage_sets |= STGGRP[s];
            at_row |= stage_bit(stream_stage_at_row[s]);
        }
    }
    mode_select_ram.matching_button = 255;
    // Without this test, a button with no stage in stage_sets would match as 0 == 0.
    if (current != 0) {
        for (int j = 0; j < STAGE_BUTTONS; ++j) {
            // The button's stage word is cut to the counted streams' stages before comparing. With
            // streams at stages 1 and 4 (0x12) and stage_sets 0x3E, a word of 0x52 matches,
            // because bit 6 belongs to no counted stream. The lowest matching button wins.
            if (current == (stage_sets & read_u32(&BUTLUK[4 * j]))) {
                mode_select_ram.matching_button = static_cast<uint8_t>(j);
                break;
            }
        }
    }
    stage_button_indications(current, at_row);
}

// The switch's selected mode and the mode lamps; returns the mode before the inhibit check.
uint8_t mode_switch() {
    mode_select_ram_T& r = mode_select_ram;
    // SSLOOK is indexed by key position: no key reads entry 0, the third key alone (0x04) entry 3,
    // several keys together entry 9.
    const uint8_t selected = SSLOOK[switch_bits_to_mode(MANCND[0] & MODE_SWITCH_BITS)];
    r.mode_lamps = 0;
    if (selected != 0) {
        flag_record[SWITCH_MODE_SELECTED_OFFSET] = 255;
        const uint8_t flash = fltmon_ram.rlm_flash_count;
        // Set only at flash counts 0 and 2, so the value alternates as the count advances while no
        // stream runs the selected mode, and stays 0 once one does.
        r.selected_mode_not_running = (flash == 0 || flash == 2) && !any_stream_runs(selected) ? 1 : 0;
        return selected;
    }
    flag_record[SWITCH_MODE_SELECTED_OFFSET] = 0;
    r.selected_mode_not_running = 0;
    const int shared = shared_vehicle_stream_mode();
    // Bit k pairs with SSLOOK entry k + 1, the numbering of the switch keys. A shared value of -1
    // skips the loop and leaves the lamps off.
    for (int k = 0; k < 8 && shared >= 0; ++k) {
        if ((MODMSK & (1u << k)) != 0 && SSLOOK[k + 1] == shared) {
            r.mode_lamps |= static_cast<uint8_t>(1u << k);
        }
    }
    return 0;
}

bool pva_offered(int s) {
    const uint16_t pedmode_mask = static_cast<uint16_t>(PEDMODE[4 * s] | PEDMODE[4 * s + 1] << 8);
    const bool vehicle_running_va = (PELCND[s] & 0x02) != 0;
    switch (VADALL[s]) {
        case 2:
            return true;
        case 1:
            // With MANTYP 1 or a nonzero PEDMODE mask, PVA needs bit 1 of PELCND. With both zero
            // it is offered regardless of that bit.
            return (MANTYP == 1 && vehicle_running_va) || (pedmode_mask != 0 && vehicle_running_va) ||
                   (MANTYP == 0 && pedmode_mask == 0);
        default:
            return false;
    }
}

bool utc_offered(int s) {
    // A force word of 0x08 offers UTC only to a stream whose STGGRP holds stage 3, and any one of
    // the other three conditions withdraws the offer.
    return (STGGRP[s] & read_u32(&flag_record[UTC_STAGE_FORCE_OFFSET])) != 0 &&
           (priority_utc_streams & stream_bit(s)) == 0 && !lrt_controls_stream(s) && FLFLGS[FLF_UTCF] == 0;
}

// The entry of list entry 11: the mode the panel's switch selects, for one stream.
uint8_t panel_mode_entry(int s) {
    switch (mode_select_ram.panel_selected_mode) {
        case MODE_FT:
            return entries.fixed_time(s);
        case MODE_VA:
            return entries.va();
        case MODE_CLF:
            return entries.clf(s);
        // Any other selected mode takes no stream through this list entry.
        default:
            return 0;
    }
}

// The step-on request must have been present for six 200 ms periods, and no stream may have a
// mode yet; step-on then takes every stream.
void offer_step_on(int n) {
    mode_select_ram_T& r = mode_select_ram;
    if ((FACTAB[10] & 0x01) == 0) {
        return;
    }
    if (flag_record[STEP_ON_REQUEST_OFFSET] == 0) {
        r.step_on_request_count = 0;
        return;
    }
    // The first six calls with the request present only count; the seventh goes on to the checks.
    // The count then stays at 6, so step-on is asked again whenever the walk gets here until the
    // request drops.
    if (r.step_on_request_count < STEP_ON_ENTRY_COUNT) {
        r.step_on_request_count = static_cast<uint8_t>(r.step_on_request_count + 1);
        return;
    }
    for (int s = 0; s < n; ++s) {
        if (stream_mode[s] != 0) {
            return;
        }
    }
    // Step-on is all or nothing: a single disabled bit refuses it for every stream, just as one
    // stream with a mode does above.
    if (mode_disabled_streams(MODE_STP) != 0) {
        return;
    }
    const uint8_t result = entries.step_on();
    for (int s = 0; s < n; ++s) {
        stream_mode[s] = result;
    }
}

// Manual takes every eligible stream at once, while the switch requests it or it is running.
void offer_manual(uint8_t eligible, int n) {
    // Once manual is active it stays on offer after the switch request has gone, and the entry
    // check can then decline it.
    if (eligible == 0 || (flag_record[MANUAL_REQUESTED_OFFSET] == 0 && manual_active == 0)) {
        return;
    }
    const uint8_t result = entries.manual();
    for (int s = 0; s < n; ++s) {
        if ((eligible & stream_bit(s)) != 0) {
            stream_mode[s] = result;
        }
    }
}

// Asks mode m of one stream (still without a mode and not disabled for m).
void offer_to_stream(uint8_t m, int s) {
    // A reference into stream_mode: a check that returns 0 leaves the stream undecided for later
    // list entries.
    uint8_t& mode = stream_mode[s];
    switch (m) {
        case MODE_FT:
            mode = entries.fixed_time(s);
            break;
        case MODE_VA:
            mode = entries.va();
            break;
        case MODE_CLF:
            mode = entries.clf(s);
            break;
        case MODE_HC:
            // Units are asked in number order, and the first to accept ends the loop. A unit
            // qualifies only when it is active and its HRYSTG stages overlap the stream's.
            for (int u = 0; u < NUMHRY && u < CFG_MAX_HURRY_UNITS && mode == 0; ++u) {
                if (hurry_active[u] != 0 && (HRYSTG[u] & STGGRP[s]) != 0) {
                    mode = entries.hurry(u);
                }
            }
            break;
        case MODE_UTC:
            if (utc_offered(s)) {
                mode = entries.utc(s);
            }
            break;
        case MODE_PT:
            mode = entries.part_time(s, 0);
            break;
        case MODE_FVP:
            mode = entries.fvp(s);
            break;
        case MDEPRI_PANEL_MODE:
            // The disabled byte tested before this point is that of number 11. The selected mode's
            // own inhibit byte was tested when the switch was read.
            if (mode_select_ram.panel_selected_mode != 0) {
                mode = panel_mode_entry(s);
                if (mode != 0) {
                    mode_select_ram.panel_mode_streams |= stream_bit(s);
                }
            }
            break;
        case MODE_EV:
        case MODE_PRI:
            // The two modes share the entry check but differ in the phase set that must overlap
            // the stream's phases.
            if ((FAZGRP[s] & (m == MODE_EV ? ev_phases : pri_phases)) != 0) {
                mode = entries.priority(m);
            }
            break;
        case MODE_PVA:
            if (pva_offered(s)) {
                mode = entries.pva();
            }
            break;
        case MODE_MOVA:
            if ((STGGRP[s] & mova_force_stages) != 0) {
                mode = entries.mova();
            }
            break;
        case MODE_LRT:
            mode = entries.lrt(s);
            break;
        default:  // start-up, mode 15 and numbers without a mode: nothing to ask
            break;
    }
}

bool any_stream_without_mode(int n) {
    for (int s = 0; s < n; ++s) {
        if (stream_mode[s] == 0) {
            return true;
        }
    }
    return false;
}

// One entry of the priority list, mode m, for the streams 0 to n - 1 still without a mode.
void offer_mode(uint8_t m, int n) {
    const uint8_t disabled = mode_disabled_streams(m);
    uint8_t eligible = 0;
    for (int s = 0; s < n; ++s) {
        if (stream_mode[s] == 0 && (disabled & stream_bit(s)) == 0) {
            eligible |= stream_bit(s);
        }
    }
    // Records that the entry was reached, whether or not its check accepts: eligible streams 0 and
    // 2 (0x05) turn 0xFF into 0xFA.
    mode_select_ram.not_offered[m] &= static_cast<uint8_t>(~eligible);
    if (m == MODE_MAN) {
        offer_manual(eligible, n);
        return;
    }
    if (m == MODE_STP) {
        offer_step_on(n);
        return;
    }
    for (int s = 0; s < n; ++s) {
        if (stream_mode[s] == 0 && (disabled & stream_bit(s)) == 0) {
            offer_to_stream(m, s);
        }
    }
}

void walk_priority_list(int n) {
    for (const uint8_t m : MDEPRI) {
        // Stopping early leaves the remaining modes' not_offered bytes at 255 and, if step-on is
        // among them, its request count unchanged.
        if (!any_stream_without_mode(n)) {
            return;
        }
        // List entries of 32 and above read as inhibited, which also keeps them from indexing past
        // not_offered in offer_mode.
        if (mode_inhibited(m) == 0) {
            offer_mode(m, n);
        }
    }
}

// "Higher Priority" lamp: some stream runs a mode listed at or before manual.
void manual_priority_indication(int n) {
    bool higher = false;
    if (manual_active == 0) {
        // If manual is not in the list the index stays -1, the search below does not run and the
        // lamp goes out.
        int manual_index = -1;
        for (int i = 0; i < MODE_FLAG_COUNT && manual_index < 0; ++i) {
            if (MDEPRI[i] == MODE_MAN) {
                manual_index = i;
            }
        }
        for (int i = 0; i <= manual_index && !higher; ++i) {
            for (int s = 0; s < n && !higher; ++s) {
                higher = stream_mode[s] == MDEPRI[i];
            }
        }
    }
    set_lamp_bits(panel_indications[1], MANUAL_PRIORITY_LAMP, higher);
}

}  // namespace

void mode_entry_table_install(const mode_entry_table_T* table) {
    entries = table != nullptr ? *table : mode_entry_defaults;
}

uint8_t mode_inhibited(uint8_t mode) {
    return mode < MODE_FLAG_COUNT ? inhibit_byte(mode) : 255;
}

uint8_t mode_disabled_streams(uint8_t mode) {
    return mode < MODE_FLAG_COUNT ? disabled_byte(mode) : 255;
}

void copy_mode_masks(uint8_t dest, uint8_t src) {
    if (dest < MODE_COUNT && src < MODE_COUNT) {
        std::memcpy(mode_masks[dest], mode_masks[src], sizeof mode_masks[dest]);
    }
}

uint8_t switch_bits_to_mode(uint8_t bits) {
    // Zero has to leave here, because the shift loop below ends only on a set bit.
    if (bits == 0) {
        return 0;
    }
    // Removing the lowest set bit leaves a remainder only when several are set: 0x14 & 0x13 is
    // 0x10, so the result is 9, while 0x10 & 0x0F is 0 and the loop then finds position 5.
    if ((bits & (bits - 1)) != 0) {
        return 9;
    }
    uint8_t position = 1;
    while ((bits & 0x01) == 0) {
        bits = static_cast<uint8_t>(bits >> 1);
        ++position;
    }
    return position;
}

void mode_flag_bytes_set(uint8_t mode) {
    if (mode < MODE_FLAG_COUNT) {
        // Flags accumulate: a call can add bits to the two bytes but not remove any.
        flag_record[MODE_FLAG_BYTES_OFFSET] |= MODIGR[mode];
        flag_record[MODE_FLAG_BYTES_OFFSET + 1] |= MODIGR[mode];
    }
}

void collect_mode_masks() {
    // Rebuilt from zero each time, so the masks of a mode that no stream runs any more drop out.
    std::memset(active_mode_masks, 0, sizeof active_mode_masks);
    for (int s = 0; s < configured_streams(); ++s) {
        const uint8_t m = stream_mode[s];
        // Numbers from MODE_COUNT up have no row in mode_masks.
        if (m >= MODE_COUNT) {
            continue;
        }
        for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
            // Cutting the masks to the stream's own phases and stages lets streams in different
            // modes share one result: mode phases 0x0F on a stream owning 0x03 add just 0x03.
            active_mode_masks[n].phases |= mode_masks[m][n].phases & FAZGRP[s];
            active_mode_masks[n].stages |= mode_masks[m][n].stages & STGGRP[s];
        }
    }
    mode_mask_tables_update();
}

void mdepri_fixup() {
    for (uint8_t m = 0; m < MODE_FLAG_COUNT; ++m) {
        // Only nonzero configuration entries are written; a zero leaves the run-time byte as it
        // was.
        if (CNFMDE[m] != 0) {
            inhibit_byte(m) = 255;
        }
        if (MDEDIS[m] != 0) {
            disabled_byte(m) = MDEDIS[m];
        }
    }
    for (int i = 0; i < MDEPRI_LOGGED_ENTRIES; ++i) {
        if (MDEPRI[i] > MDEPRI_LOG_ABOVE) {
            // The entry is logged but stays in the list; the walk passes over it because
            // mode_inhibited returns 255 for it.
            log_error(CtlrModeControl, "QF311 format config data -  MDEPRI entry = 0x%x", MDEPRI[i]);
        }
    }
    // The configured CLF status flags inhibit CLF again; the held-off bit is no inhibit.
    inhibit_byte(MODE_CLF) |= static_cast<uint8_t>(MTS_CLFStatus & ~CLF_HELD_OFF);
}

uint8_t mode_select_switch_tick() {
    mode_select_ram_T& r = mode_select_ram;
    // Done before the lamps and stage buttons are worked out, since both depend on manual_active.
    // It drops manual once the last selection has left no stream in it.
    if (manual_active != 0 && !any_stream_runs(MODE_MAN)) {
        manual_active = 0;
    }
    if (manual_active == 0) {
        panel_indications[0] &= static_cast<uint8_t>(~MANUAL_BUSY_LAMP);
        panel_indications[1] &= static_cast<uint8_t>(~MANUAL_BUSY_LAMP);
        manual_mode_state_reset();
    }

    stage_buttons();

    uint8_t selected = mode_switch();
    // Refreshed before the check below, so a change of MANDIS takes effect in this same call.
    // Other inhibit bits survive: 255 from mdepri_fixup becomes 0xBF with MANDIS at 0 and still
    // inhibits.
    set_lamp_bits(inhibit_byte(MODE_MAN), MANDIS_INHIBIT, MANDIS != 0);
    if (mode_inhibited(selected) != 0) {
        selected = 0;
    }
    r.panel_selected_mode = selected;
    flag_record[MANUAL_REQUESTED_OFFSET] = 0;
    // Manual has its own list entry, so it is passed on as a request flag and not as the panel
    // mode. The caller still gets MODE_MAN as the return value.
    if (selected == MODE_MAN) {
        flag_record[MANUAL_REQUESTED_OFFSET] = 255;
        r.panel_selected_mode = 0;
    }

    // Packs the eight stage keys into one byte, with bits 0-1 of panel byte 2 as keys 7 and 8.
    const uint8_t keys = static_cast<uint8_t>((MANCND[1] & 0x3F) | (MANCND[2] & 0x03) << 6);
    // A held key is decoded once, on the change; releasing it is a change too and gives 0.
    if (keys != r.stage_keys) {
        r.stage_keys = keys;
        const uint8_t valid = static_cast<uint8_t>((VLDBUT[1] & 0x3F) | (VLDBUT[2] & 0x03) << 6);
        // Invalid keys are removed before counting, so keys 0x14 with valid buttons 0x0F give
        // button 3 and not the several-keys value 9.
        r.manual_stage_button = switch_bits_to_mode(keys & valid);
    }

    WD200C += 1;
    return selected;
}

void mode_select_tick() {
    mode_select_ram_T& r = mode_select_ram;
    std::memset(r.not_offered, 255, sizeof r.not_offered);
    const int n = walked_streams();
    for (int s = 0; s < n; ++s) {
        r.not_offered[MODE_SUP] &= static_cast<uint8_t>(~stream_bit(s));
        // Saved before the stream's mode is overwritten below.
        previous_stream_mode[s] = stream_mode[s];
        uint8_t mode = entries.startup(s);
        // The primary's report replaces the start-up check's answer, though that check has still
        // been called.
        if (prim_stream_startup_state[s] == PART_TIMED_BY_PRIMARY) {
            mode = MODE_PT;
        }
        if (mode == 0) {
            // Precheck 1 marks this call, made outside the list and so without regard to the
            // inhibit and disabled bytes; the list entry passes 0.
            mode = entries.part_time(s, 1);
        }
        stream_mode[s] = mode;
    }

    // Cleared before the walk, which only adds bits to it.
    r.panel_mode_streams = 0;
    walk_priority_list(n);
    // The lamp and the collected masks need the final modes, so both follow the walk.
    manual_priority_indication(n);
    collect_mode_masks();
    WD200C += 1;
}
