/*
 * Each tick turns the front-panel key bytes into condition bits in MANCND and, for pedestrian
 * streams, in PELCND, drives the panel lamps and debounces the cabinet door. manpan_tick takes the
 * keys first, then works out lamp test and lamps from the conditions of the tick before, then
 * updates the conditions for the panel type in MANTYP, so a key shows on the lamps one tick later.
 * The door byte written at the end of a tick is what door_step counts on the next. manpan_init
 * must run before the first tick, because it registers the kept conditions and clears the working
 * data. pelcnd_update is a separate entry that lets configured inputs set the same PELCND bits.
 */
#include "ConApp/Traffic/manual_panel.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"

// Condition bits in the layout of the key bytes. Latching and mode bits outlast the key press,
// momentary bits follow the key. Only the first three bytes are registered as kept data.
uint8_t MANCND[4]{};
// Last confirmed door state: 0 open, nonzero closed.
uint8_t DOORSW1_conf{};
// Per stream, bits 0-3 stand for look-up pairs 0-3; pedestrian_panel_update leaves the upper four
// bits as they are.
uint8_t PELCND[8]{};
uint8_t panel_indications[3]{};
uint32_t assessor_extensions = 0;
manpan_ram_T manpan_ram{};

namespace {

config_identity ManPan_config_id{};

constexpr int PANEL_BYTES = 3;
constexpr int STREAMS = 8;
constexpr uint8_t PANEL_CLOSED_BIT = 0x20;   // key byte 2: the panel is closed
constexpr uint8_t LAMP_TEST_SWITCH = 0x10;   // MANCND byte 2
constexpr uint8_t LAMP_BYTE_2_BITS = 0x8F;   // lamp byte 2 carries bits 0-3 and 7
constexpr uint8_t ALL_LAMPS_DBG = 0x80;      // DBG byte 7: the lamp test lights every lamp at once
constexpr uint8_t LOCAL_PANEL_CLOSE = 0x01;  // FACTAB byte 10: the panel-closed bit is not a key
// Also the size of LAMP_TEST_TABLE. Its entries 30-34 have no initialiser and are zero, so the
// last steps light nothing new.
constexpr int LAMP_TEST_LAST_STEP = 35;
constexpr int LAMP_TEST_FADE_STEPS = 9;
constexpr int LAMP_TEST_TICKS = 34;      // the window's lamp test ends once its count passes this
constexpr int LAMP_TEST_ALL_TICKS = 15;  // with every lamp lit at once
constexpr int DOOR_COUNT_MAX = 15;
constexpr int DOOR_CONFIRM = 14;  // a door state is taken once its count passes this
constexpr uint8_t EV_DOOR_OPEN = 13;
constexpr uint8_t EV_DOOR_CLOSED = 14;
constexpr uint8_t INDICATOR_DOOR = 0;

// Lamp bit n of the lamp-test patterns.
constexpr uint32_t L(int n) {
    return 1u << n;
}
// The lamp-test animation: the lamps light in a spreading pattern over entries 0-7, then go
// dark one at a time as entries 29 down to 9 are taken away again.
constexpr uint32_t LAMP_TEST_TABLE[LAMP_TEST_LAST_STEP] = {
    L(4),
    L(3) | L(5),
    L(2) | L(14) | L(19),
    L(1) | L(6) | L(15) | L(18),
    L(0) | L(7) | L(13) | L(17),
    L(10) | L(12) | L(16),
    L(9) | L(11),
    L(8),
    L(23),
    L(23),
    L(8),
    L(9),
    L(10),
    L(0),
    L(11),
    L(12),
    L(13),
    L(1),
    L(16),
    L(17),
    L(6),
    L(2),
    L(7),
    L(15),
    L(14),
    L(3),
    L(18),
    L(19),
    L(5),
    L(4),
};

// One key of bits 0-5, or none.
bool single_key(uint8_t b) {
    // b & (b - 1) clears the lowest set bit, so it is zero for one bit only: 0x18 & 0x17 leaves
    // 0x10 and is refused. Bits 6 and 7 are refused by the range check.
    return b == 0 || (b <= 0x20 && (b & (b - 1)) == 0);
}

// Exactly one of the three bytes may carry a key (or none does).
bool one_key_in(uint8_t k0, uint8_t k1, uint8_t k2) {
    const int nonzero = (k0 != 0) + (k1 != 0) + (k2 != 0);
    return nonzero <= 1 && single_key(k0) && single_key(k1) && single_key(k2);
}

void accept_keys() {
    const uint8_t* k = primary_reply_ram.status + ST_PANEL_BYTES;
    bool accepted;
    if ((FACTAB[10] & LOCAL_PANEL_CLOSE) != 0 && !app_is_in_selftest()) {
        // The panel-closed bit is masked for the check only. The copy below still takes it into
        // panel_keys.
        accepted = one_key_in(k[0], k[1], static_cast<uint8_t>(k[2] & ~PANEL_CLOSED_BIT));
    } else {
        accepted = one_key_in(k[0], k[1], k[2]);
    }
    // A refused combination leaves the previous keys in place, so to the code below the former key
    // still counts as held.
    if (accepted) {
        std::memcpy(manpan_ram.panel_keys, k, PANEL_BYTES);
    }
    // Each press is reported once: the primary's copy is cleared, the panel-closed bit kept.
    prim_status_record[ST_PANEL_BYTES] = 0;
    prim_status_record[ST_PANEL_BYTES + 1] = 0;
    prim_status_record[ST_PANEL_BYTES + 2] &= PANEL_CLOSED_BIT;
}

// A latching key toggles its condition once per press: the armed flag holds it until every
// latching key is released.
void toggle_latching(const uint8_t* latching) {
    const uint8_t* a = manpan_ram.panel_keys;
    bool any = false;
    for (int i = 0; i < PANEL_BYTES; ++i) {
        any = any || (a[i] & latching[i]) != 0;
    }
    if (!any) {
        manpan_ram.toggle_armed = 0;
    } else if (manpan_ram.toggle_armed == 0) {
        for (int i = 0; i < PANEL_BYTES; ++i) {
            // The whole byte is toggled, momentary bits included. follow_momentary must therefore
            // run afterwards, as it overwrites every bit outside the kept mask.
            MANCND[i] ^= a[i];
        }
        manpan_ram.toggle_armed = 1;
    }
}

// Momentary keys follow the key bytes; the kept bits of each byte stay.
void follow_momentary(const uint8_t* kept) {
    for (int i = 0; i < PANEL_BYTES; ++i) {
        MANCND[i] = static_cast<uint8_t>((MANCND[i] & kept[i]) | (manpan_ram.panel_keys[i] & ~kept[i]));
    }
}

// Mode keys act as a one-of-many selection: a new key replaces all MODMSK bits and releasing it
// changes nothing. With MODMSK 0x07 and 0x01 selected, key 0x02 gives 0x02.
void standard_panel_update() {
    const uint8_t a0 = manpan_ram.panel_keys[0];
    if ((a0 & MODMSK) != 0) {
        MANCND[0] = static_cast<uint8_t>((MANCND[0] & ~MODMSK) | (a0 & MODMSK));
    }
    toggle_latching(LATMSK);
    // Without MODMSK in the kept bits the selection would be lost as soon as the key is released.
    // MANCND_SIGNALS_ON is kept so that the key bytes cannot overwrite it.
    const uint8_t kept[PANEL_BYTES] = {static_cast<uint8_t>(LATMSK[0] | MODMSK), LATMSK[1],
                                       static_cast<uint8_t>(LATMSK[2] | MANCND_SIGNALS_ON)};
    follow_momentary(kept);
    // With no mode selected, as after a reset or a dropped manual selection, the normal mode's bit
    // is put in.
    if (MODMSK != 0 && (MANCND[0] & MODMSK) == 0) {
        MANCND[0] |= NORMAL_LED[0];
    }
    panel_indications[0] = static_cast<uint8_t>((panel_indications[0] & ~MODMSK) | (MANCND[0] & MODMSK));
}

// Pair j (0-3) of stream s's panel look-up: a bit mask and its byte index; a pair whose index is
// out of range counts as not configured.
struct ped_pair {
    uint8_t mask;
    uint8_t index;
};
// Each stream has eight bytes, four pairs of mask then index: pair 1 of stream 2 is bytes 18 and
// 19. The {0, 0} result keeps the callers' subscripts in range, and its empty mask makes their bit
// operations do nothing.
ped_pair ped_lookup(int s, int j) {
    const uint8_t mask = PelManLookUp[8 * s + 2 * j];
    const uint8_t index = PelManLookUp[8 * s + 2 * j + 1];
    if (index >= PANEL_BYTES) {
        return {0, 0};
    }
    return {mask, index};
}

int last_stream() {
    return LSTGRP < STREAMS ? LSTGRP : STREAMS - 1;
}

bool ped_stream(int s) {
    return s <= last_stream() && STRTYP[s] != 0;
}

// Works in two passes over the streams. The first collects the bits of pairs 1-3 in q, which then
// latch like LATMSK keys; the second derives pair 0 and PELCND from the toggled result.
void pedestrian_panel_update() {
    uint8_t q[PANEL_BYTES]{};
    for (int s = 0; s < STREAMS; ++s) {
        if (!ped_stream(s)) {
            continue;
        }
        for (int j = 1; j < 4; ++j) {
            const ped_pair p = ped_lookup(s, j);
            q[p.index] |= p.mask;
        }
        const ped_pair p1 = ped_lookup(s, 1);
        // Start default: with neither bit 0 nor bit 1 set, pair 1 is switched on if VADALL is set.
        // Where pairs 0 and 1 have separate bits, the second pass leaves one of the two set, so
        // the default does not override a later key press.
        if ((PELCND[s] & 0x03) == 0 && VADALL[s] != 0) {
            MANCND[p1.index] |= p1.mask;
        }
    }
    uint8_t latching[PANEL_BYTES];
    for (int i = 0; i < PANEL_BYTES; ++i) {
        latching[i] = static_cast<uint8_t>(LATMSK[i] | q[i]);
    }
    toggle_latching(latching);
    uint8_t* ind = manpan_ram.ped_panel_indications;
    for (int i = 0; i < PANEL_BYTES; ++i) {
        ind[i] = static_cast<uint8_t>((ind[i] & ~q[i]) | (MANCND[i] & q[i]));
    }
    for (int s = 0; s < STREAMS; ++s) {
        if (!ped_stream(s)) {
            continue;
        }
        const ped_pair p0 = ped_lookup(s, 0);
        const ped_pair p1 = ped_lookup(s, 1);
        const bool p1_lit = (ind[p1.index] & p1.mask) != 0;
        // Pair 0 has no latch of its own: its indication is the opposite of pair 1. It must be set
        // before the loop below reads it into bit 0.
        ind[p0.index] = static_cast<uint8_t>(p1_lit ? ind[p0.index] & ~p0.mask : ind[p0.index] | p0.mask);
        uint8_t c = static_cast<uint8_t>(PELCND[s] & ~0x0F);
        for (int j = 0; j < 4; ++j) {
            const ped_pair p = ped_lookup(s, j);
            if ((ind[p.index] & p.mask) != 0) {
                c |= static_cast<uint8_t>(1u << j);
            }
        }
        // With no pair 1 configured, VADALL alone decides between bit 1 and bit 0.
        if (p1.mask == 0) {
            c |= VADALL[s] != 0 ? 0x02 : 0x01;
        }
        PELCND[s] = c;
    }
    // Bit 5 of byte 2 is not among the lamp bits that lamps_step lets through, so its state is
    // shown on bit 6 of byte 0.
    if ((q[2] & 0x20) != 0) {
        ind[0] = static_cast<uint8_t>((ind[0] & ~0x40) | ((ind[2] & 0x20) != 0 ? 0x40 : 0));
    }
    latching[2] |= MANCND_SIGNALS_ON;
    follow_momentary(latching);
}

// Advances the step count that lamps_step draws. The panel switch runs the test for as long as it
// is on; the a2p_ram button is cleared here when its time is up.
void lamp_test_step() {
    manpan_ram_T& r = manpan_ram;
    uint8_t& button = a2p_ram.panel_lamp_test;
    if ((MANCND[2] & LAMP_TEST_SWITCH) == 0 && button == 0) {
        const int steps = r.lamp_test_steps > 0 ? r.lamp_test_steps - 1 : 0;
        // After the test the count falls by one per tick, but from no higher than 9: from 35 it
        // goes to 9, then 8, down to 0, so the spreading pattern shrinks back.
        r.lamp_test_steps = static_cast<uint8_t>(steps < LAMP_TEST_FADE_STEPS ? steps : LAMP_TEST_FADE_STEPS);
        r.lamp_test_duration = 0;
        return;
    }
    const bool all_at_once = (DBG[7] & ALL_LAMPS_DBG) != 0;
    if (all_at_once) {
        r.lamp_test_steps = 1;
    } else if (r.lamp_test_steps < LAMP_TEST_LAST_STEP) {
        r.lamp_test_steps += 1;
    }
    if (button != 0) {
        r.lamp_test_duration += 1;
        // The button's count has already gone up, so the test ends on its 35th tick, or on the
        // 15th with every lamp lit at once.
        if (r.lamp_test_duration > (all_at_once ? LAMP_TEST_ALL_TICKS - 1 : LAMP_TEST_TICKS)) {
            button = 0;
            r.lamp_test_duration = 0;
        }
    }
}

// The lamp test takes priority over the normal indications, but the CONFMSK bits are replaced from
// the flag record in either case.
void lamps_step() {
    manpan_ram_T& r = manpan_ram;
    uint8_t* lamps = r.lamps;
    const int n = r.lamp_test_steps;
    if (n != 0) {
        uint32_t p = 0xFFFFFFFFu;
        if ((DBG[7] & ALL_LAMPS_DBG) == 0) {
            p = 0;
            for (int i = 0; i < n && i < LAMP_TEST_LAST_STEP; ++i) {
                p |= LAMP_TEST_TABLE[i];
            }
            // All lamps of the table are lit by step 9. Steps 14 to 34 then blank one entry each:
            // step 14 removes entry 29 (lamp 4), step 15 entry 28 (lamp 5), step 34 entry 9 (lamp
            // 23). The pattern is rebuilt each tick, so a blanked lamp comes back on the next
            // step.
            if (n >= 14 && n <= 34) {
                p &= ~LAMP_TEST_TABLE[43 - n];
            }
        }
        lamps[0] = static_cast<uint8_t>(p);
        lamps[1] = static_cast<uint8_t>(p >> 8);
        lamps[2] = static_cast<uint8_t>(p >> 16);
    } else if (MANTYP == 0) {
        // mode_lamps are merged in only while selected_mode_not_running is zero; otherwise the
        // MODMSK lamps are left out.
        lamps[0] = mode_select_ram.selected_mode_not_running == 0
                       ? static_cast<uint8_t>(mode_select_ram.mode_lamps | panel_indications[0])
                       : static_cast<uint8_t>(panel_indications[0] & ~MODMSK);
        lamps[1] = panel_indications[1];
        lamps[2] = panel_indications[2];
    } else {
        std::memcpy(lamps, r.ped_panel_indications, PANEL_BYTES);
    }
    for (int i = 0; i < PANEL_BYTES; ++i) {
        lamps[i] = static_cast<uint8_t>((lamps[i] & ~CONFMSK[i]) |
                                        (flag_record[FR_PANEL_LAMP_BITS + i] & CONFMSK[i]));
    }
    lamps[2] &= LAMP_BYTE_2_BITS;
    std::memcpy(a2p_T + A2P_PANEL_BYTES, lamps, PANEL_BYTES);
}

// A manual selection on the standard panel is dropped when the door closes and at every start.
void clear_manual_selection() {
    if (MANTYP != 0) {
        return;
    }
    for (int k = 0; k < 8; ++k) {
        // SSLOOK is indexed one above the key bit: bit 0 looks at entry 1. If this leaves no mode
        // bit set, standard_panel_update puts in the normal mode.
        if ((MODMSK & (1u << k)) != 0 && SSLOOK[k + 1] == MODE_MAN) {
            MANCND[0] &= static_cast<uint8_t>(~(1u << k));
        }
    }
}

uint8_t count_up(uint8_t c) {
    return static_cast<uint8_t>(c < DOOR_COUNT_MAX ? c + 1 : DOOR_COUNT_MAX);
}
uint8_t count_down(uint8_t c) {
    return static_cast<uint8_t>(c > 0 ? c - 1 : 0);
}

// Two opposed counters filter the door: each sample raises one and lowers the other, so a stray
// sample costs a little time instead of starting again. After 10 open samples and one closed, the
// open count is 9 and six more open samples confirm it.
void door_step() {
    manpan_ram_T& r = manpan_ram;
    const uint8_t door = flag_record[FR_DOOR_STATE];
    r.door_copy = door;
    if (door == 0) {
        r.door_open_count = count_up(r.door_open_count);
        r.door_closed_count = count_down(r.door_closed_count);
    } else {
        r.door_closed_count = count_up(r.door_closed_count);
        r.door_open_count = count_down(r.door_open_count);
    }
    // While either condition is set the counters keep running up to their limit but no change is
    // taken. It can be taken on the first tick after both clear.
    if (LMPOVER != 0 || REQFAL != 0) {
        return;
    }
    if (r.door_open_count <= DOOR_CONFIRM && r.door_closed_count <= DOOR_CONFIRM) {
        return;
    }
    // A full count always belongs to the present door value, since the other counter was lowered
    // this tick. Clearing both makes the next confirmation take a full count again.
    r.door_open_count = 0;
    r.door_closed_count = 0;
    if (door == DOORSW1_conf) {
        return;
    }
    DOORSW1_conf = door;
    const uint8_t record[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, door != 0 ? EV_DOOR_CLOSED : EV_DOOR_OPEN, 0, 0}};
    HRL_INSERT(CtlrManualPanel, 1, record);
    indicator_output(INDICATOR_DOOR, door == 0 ? 1 : 0);
    if (door != 0) {
        clear_manual_selection();
    }
}

// The door byte for the next tick: the primary's door input, else the panel's door key.
void door_input_step() {
    bool closed = primary_door_input() != 0;
    // MPDOOR holds one mask and index pair for each of panel types 0 and 1; higher types have no
    // door key.
    if (!closed && MANTYP <= 1) {
        const uint8_t mask = MPDOOR[2 * MANTYP];
        const uint8_t index = MPDOOR[2 * MANTYP + 1];
        closed = mask != 0 && index < PANEL_BYTES && (MANCND[index] & mask) != 0;
    }
    flag_record[FR_DOOR_STATE] = closed ? 255 : 0;
}

bool pedestrian_input(const uint8_t* entry) {
    // Each entry is four bytes, low byte first: 04 00 2C 01 is mask 4 at flag record offset 300.
    // An offset beyond the record reads as off.
    const uint16_t mask = static_cast<uint16_t>(entry[0] | entry[1] << 8);
    const uint16_t offset = static_cast<uint16_t>(entry[2] | entry[3] << 8);
    return offset < FLAG_RECORD_SIZE && (flag_record[offset] & mask) != 0;
}

bool pedestrian_configured(const uint8_t* entry) {
    return (entry[0] | entry[1]) != 0;
}

}  // namespace

void manpan_tick() {
    WD200C += 1;
    accept_keys();
    lamp_test_step();
    lamps_step();
    if (MANTYP == 0) {
        standard_panel_update();
    } else {
        pedestrian_panel_update();
    }
    door_step();
    // Uses the door byte as door_step has just read it, without the confirmation delay.
    manpan_ram.lamp_enable = LED_mode == 0 || (LED_mode == 2 && manpan_ram.door_copy != 0) ? 1 : 0;
    a2p_T[A2P_PANEL_BYTE] = manpan_ram.lamp_enable;
    door_input_step();
}

// An input with a zero mask leaves its bits alone. pedestrian_panel_update rewrites the low four
// bits of the streams it handles, so what is set there lasts only until its next pass.
void pelcnd_update() {
    for (int s = 0; s <= last_stream(); ++s) {
        uint8_t& c = PELCND[s];
        const uint8_t* demand = PEDDMD + 4 * s;
        const uint8_t* mode = PEDMODE + 4 * s;
        const uint8_t* extension = PEDEXT + 4 * s;
        if (pedestrian_configured(demand)) {
            c = static_cast<uint8_t>(pedestrian_input(demand) ? c | 0x08 : c & ~0x08);
        }
        if (pedestrian_configured(mode)) {
            c = static_cast<uint8_t>((c & ~0x03) | (pedestrian_input(mode) ? 0x01 : 0x02));
        }
        if (pedestrian_configured(extension)) {
            // An active extension also sets the demand bit, so it must come after the demand step,
            // which could clear it. With demand off and extension on, 0x01 becomes 0x0D. When the
            // extension ends only bit 2 is cleared, and bit 3 is left to the demand input.
            c = static_cast<uint8_t>(pedestrian_input(extension) ? c | 0x0C : c & ~0x04);
        }
    }
}

void manpan_init() {
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "MANCND", MANCND, PANEL_BYTES);
    nvram_register_item(&kept, 0, "PELCND", PELCND, sizeof PELCND);
    nvram_register_item(&kept, 0, "ManPan_config_id", &ManPan_config_id, sizeof ManPan_config_id);
    // The three items share one flag, so a zero there or a changed configuration resets MANCND and
    // PELCND together.
    if (kept == 0 || nv_config_id_matches(&ManPan_config_id) == 0) {
        nv_data_initialised_report(CtlrManualPanel);
        nv_config_id_get(&ManPan_config_id);
        std::memset(MANCND, 0, sizeof MANCND);
        std::memset(PELCND, 0, sizeof PELCND);
    }
    // The door state has its own flag, so a changed configuration does not reset it and an
    // unchanged door is not logged again.
    uint8_t door_kept = 1;
    nvram_register_item(&door_kept, 0, "DOORSW1_conf", &DOORSW1_conf, sizeof DOORSW1_conf);
    if (door_kept == 0) {
        nv_data_initialised_report(CtlrManualPanel);
        DOORSW1_conf = 0;
    }
    manpan_ram = {};
    // Has to follow the registration above, because the kept MANCND may still hold a manual
    // selection.
    clear_manual_selection();
}
