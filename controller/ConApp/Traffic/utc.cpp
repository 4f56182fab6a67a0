/*
 * Turns the UTC control bits in the flag record into stage forces, switch effects and UTC mode
 * masks, and writes the reply bits back. utc_tc_byte_tick samples the control bytes,
 * utc_force_tick builds the forced-stage word and runs the watchdog on it, and utc_mode_entry
 * turns that word into requests and holds. utc_control_tick also shifts the pulse histories that
 * the clock setting searches. utc_reply_tick reports stages, status and confirms. With UTCTYP 0
 * these four ticks only count in WD200C.
 */
#include "ConApp/Traffic/utc.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/tod_setting.h"

utc_ram_T utc_ram{};

namespace {

constexpr int FLF_UTCF = 60;
constexpr int HRL_KIND_UTC = 8;
constexpr uint8_t CLF_STATUS_UTC_FM = 0x10;
constexpr int WATCHDOG_TICKS = 50;  // 10 s in 200 ms calls

// An index outside 0 to 31 gives an empty mask, since shifting a 32-bit value that far is
// undefined.
uint32_t bit(int n) {
    return n >= 0 && n < 32 ? 1u << n : 0;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Clamped to the array size, because the loops run up to and including this index.
int last_stream() {
    return LSTGRP < CFG_MAX_STREAMS ? LSTGRP : CFG_MAX_STREAMS - 1;
}

int last_stage() {
    return LSTSTG < CFG_MAX_STAGES ? LSTSTG : CFG_MAX_STAGES - 1;
}

// A single control or reply bit of the configuration: {16-bit flag-record offset, mask, spare}.
struct single_bit {
    uint16_t offset;
    uint8_t mask;
};

single_bit single(const uint8_t* item) {
    return {le16(item), item[2]};
}

// A zero mask marks an item that is not configured. The offset test keeps every access through the
// item inside the flag record.
bool configured(const single_bit& b) {
    return b.mask != 0 && b.offset < FLAG_RECORD_SIZE;
}

// An item that is not configured reads as false, so it feeds zeros into the pulse histories.
bool bit_true(const single_bit& b) {
    return configured(b) && fr_bit(b.offset, b.mask);
}

// Reply bits are active low: cleared while the condition holds.
void write_reply(const uint8_t* item, bool condition) {
    const single_bit b = single(item);
    if (!configured(b)) {
        return;
    }
    if (condition) {
        flag_record[b.offset] &= static_cast<uint8_t>(~b.mask);
    } else {
        flag_record[b.offset] |= b.mask;
    }
}

// A per-stage reply item: {16-bit flag-record offset, 16-bit mask of the stages that have a bit};
// stage j's bit is bit j mod 8 of byte offset + j / 8.
uint32_t stage_reply_mask(const uint8_t* item) {
    // The mask has 16 bits, so stages 16 and above have no reply bit.
    return le16(item + 2);
}

// Writes the stage bits of the stages that entered (cleared) or left (set) a reply set.
void write_stage_replies(const uint8_t* item, uint32_t before, uint32_t now) {
    const uint16_t offset = le16(item);
    const uint32_t stages = stage_reply_mask(item);
    // Only changes are written; a stage that is in both sets or in neither leaves its bit alone.
    // With offset 100, stage 10 uses bit 2 of byte 101.
    for (int j = 0; j <= last_stage(); ++j) {
        if ((stages & bit(j)) == 0 || offset + j / 8 >= FLAG_RECORD_SIZE) {
            continue;
        }
        uint8_t& byte = flag_record[offset + j / 8];
        const uint8_t mask = static_cast<uint8_t>(1u << (j % 8));
        const bool in_now = (now & bit(j)) != 0;
        const bool in_before = (before & bit(j)) != 0;
        if (in_now && !in_before) {
            byte &= static_cast<uint8_t>(~mask);
        } else if (!in_now && in_before) {
            byte |= mask;
        }
    }
}

// Sets every stage bit of a per-stage reply item (no stage in the set).
void reset_stage_replies(const uint8_t* item) {
    // Claiming that all stages were in the set and none is now makes each stage with a reply bit
    // look as if it had just left.
    write_stage_replies(item, ~0u, 0);
}

uint32_t stream_stages(int s) {
    return STGGRP[s];
}

uint32_t row_stages() {
    return fr_word(FR_STAGES_AT_ROW);
}

uint32_t demanded_phases() {
    return phase_requests_ram.phase_stage_demands[0];
}

uint32_t demanded_stages() {
    return phase_requests_ram.phase_stage_demands[1];
}

// Stages of set whose demand-dependent phases (FZSTEM differing from FZINST) include one of phases.
uint32_t demand_dependent_stages(uint32_t set, uint32_t phases) {
    uint32_t out = 0;
    for (int j = 0; j <= last_stage(); ++j) {
        // The exclusive-or leaves the phases that only one of the two tables lists. With FZSTEM
        // 0x07 and FZINST 0x03 it leaves 0x04, so the stage is picked when phases contains that
        // bit.
        if ((set & bit(j)) != 0 && ((FZSTEM[j] ^ FZINST[j]) & phases) != 0) {
            out |= bit(j);
        }
    }
    return out;
}

// Only the current flag is cleared; the FLFLGS_H entry set with it stays.
void clear_fault() {
    FLFLGS[FLF_UTCF] = 0;
}

// Times how long UTC keeps a stage forced and raises the fault when it exceeds UTCWDGLIMIT10S.
// watchdog_counter is 0 while the watchdog is off and otherwise runs from 1 to 50; the stage
// counts advance only when it is 1, which is once every 10 s.
void utc_watchdog() {
    utc_ram_T& u = utc_ram;
    // Bits 1 to 3 are ignored, so a link state of 0x03 counts as 1 and 0x13 as 17. Either value
    // switches the watchdog off, as does a limit of 0 or 255.
    const uint8_t link = flag_record[FR_UTC_LINK_STATE] & 0xF1;
    if (link == 1 || link == 17 || UTCWDGLIMIT10S == 0 || UTCWDGLIMIT10S == 255 ||
        (flag_record[FR_UTC_WATCHDOG_BITS] & 0x04) != 0) {
        flag_record[FR_UTC_WATCHDOG_BITS] =
            static_cast<uint8_t>((flag_record[FR_UTC_WATCHDOG_BITS] & ~0x03) | 0x01);
        u.watchdog_counter = 0;
        clear_fault();
        return;
    }
    const uint32_t forced = fr_word(FR_UTC_STAGE_FORCE);
    // This is the first pass after the watchdog was off, so nothing counted earlier may carry
    // over.
    if (u.watchdog_counter == 0) {
        for (uint8_t& c : u.stage_counts) {
            c = 0;
        }
        u.counted_stages = 0;
        u.faulty_stages = 0;
        clear_fault();
        u.watchdog_counter = 1;
    }
    // A stage stays faulty for as long as it is forced, even if its stream leaves UTC mode
    // meanwhile. The fault flag goes when no faulty stage is left.
    u.faulty_stages &= forced;
    if (u.faulty_stages == 0) {
        clear_fault();
    }
    flag_record[FR_UTC_WATCHDOG_BITS] |= 0x03;

    // Time counts only for forced stages that UTC mode does not prevent and whose stream is
    // running in UTC mode.
    uint32_t watched = forced & ~mode_masks[MODE_UTC][PAIR_PREVENTED].stages;
    for (int s = 0; s <= last_stream(); ++s) {
        if (stream_mode[s] != MODE_UTC) {
            watched &= ~stream_stages(s);
        }
    }
    // A stage that is no longer watched loses its count and starts again from zero.
    for (int j = 0; j < CFG_MAX_STAGES; ++j) {
        if ((u.counted_stages & ~watched & bit(j)) != 0) {
            u.stage_counts[j] = 0;
        }
    }
    u.counted_stages &= watched;
    if (watched == 0) {
        // Holding the counter at 1 lets the first stage to be watched score a unit on that same
        // call.
        u.watchdog_counter = 1;
        return;
    }
    if (u.watchdog_counter == 1) {
        for (int j = 0; j < CFG_MAX_STAGES; ++j) {
            if ((watched & bit(j)) == 0) {
                continue;
            }
            uint8_t& count = u.stage_counts[j];
            // The count stops at 255, which still exceeds the highest usable limit of 254.
            if (count < 255) {
                ++count;
            }
            u.counted_stages |= bit(j);
            // With a limit of 6, a stage forced while nothing else was watched has count 1 at once
            // and 7 after 60 s, which raises the fault and logs 6. The faulty bit keeps the entry
            // from being repeated every 10 s.
            if (count > UTCWDGLIMIT10S && (u.faulty_stages & bit(j)) == 0) {
                const uint8_t record[1][HRL_ENTRY_SIZE] = {
                    {HRL_UTC, static_cast<uint8_t>(j), static_cast<uint8_t>(count - 1), 0}};
                HRL_INSERT(HRL_KIND_UTC, 1, record);
                u.faulty_stages |= bit(j);
                FLFLGS[FLF_UTCF] = 255;
                FLFLGS_H[FLF_UTCF] = 255;
            }
        }
    }
    u.watchdog_counter =
        static_cast<uint8_t>(u.watchdog_counter >= WATCHDOG_TICKS ? 1 : u.watchdog_counter + 1);
}

void utc_stage_force(int s) {
    mode_mask_pair* utc = mode_masks[MODE_UTC];
    const uint32_t c = fr_word(FR_UTC_STAGE_FORCE) & stream_stages(s);
    // A force takes effect only for a stage listed in UTNDDF, a stage already demanded or a stage
    // with a demanded demand-dependent phase.
    const uint32_t valid = (((c & UTNDDF) | demanded_stages()) & stream_stages(s)) |
                           demand_dependent_stages(c, demanded_phases());
    const uint32_t forced = c & valid;
    // Without a valid force the stream keeps the masks that utc_mode_entry prepared.
    if (forced == 0) {
        return;
    }
    // The forced stages replace all requests of this stream, while the other streams' bits are
    // kept.
    utc[PAIR_REQUEST].phases &= ~FAZGRP[s];
    utc[PAIR_REQUEST].stages = (utc[PAIR_REQUEST].stages & ~stream_stages(s)) | forced;
    // The stream's held phases are let go so that it can move, unless one of the forced stages
    // already has right of way.
    if ((forced & row_stages()) == 0) {
        utc[PAIR_HOLD].phases &= ~FAZGRP[s];
    }
}

// The function of a switch-setting input, applied with its value and position every 200 ms: the
// effect is set while the input is active and taken back while it is inactive.
void utc_switch_function(uint8_t type, uint16_t value, uint16_t position, bool active) {
    switch (type) {
        case 0:
        case 1:
        case 4:
        case 5:
        case 7:
        case 8:
        case 9:
        case 12: {
            // For these types position is a flag-record offset and the low byte of value is the
            // mask.
            if (position >= FLAG_RECORD_SIZE) {
                return;
            }
            const auto mask = static_cast<uint8_t>(value);
            // Types 4 and 8 work the other way round: their bits are set while the input is
            // inactive.
            const bool set = (type == 4 || type == 8) ? !active : active;
            if (set) {
                flag_record[position] |= mask;
            } else {
                flag_record[position] &= static_cast<uint8_t>(~mask);
            }
            return;
        }
        case 2:
        case 3: {
            if (position >= IO_PORT_COUNT) {
                return;
            }
            const auto bits = static_cast<uint8_t>(value);
            // Type 2 sets force bits while active, whereas type 3 removes enable bits while active
            // and puts them back afterwards.
            if (type == 2) {
                port_force_on[position] = static_cast<uint8_t>(active ? port_force_on[position] | bits
                                                                      : port_force_on[position] & ~bits);
            } else {
                port_enable[position] = static_cast<uint8_t>(active ? port_enable[position] & ~bits
                                                                    : port_enable[position] | bits);
            }
            return;
        }
        // Type 10 works on the phase word and type 6 on the stage word four bytes further on.
        case 6:
        case 10: {
            // MTC-deleted phases, then stages (ENG 65).
            const int offset = FR_MTC_DELETED + (type == 6 ? 4 : 0);
            // Value is the low half and position the high half of a 32-bit mask: value 0x0002 with
            // position 0x0001 gives 0x00010002.
            const uint32_t v = static_cast<uint32_t>(position) << 16 | value;
            const uint32_t word = fr_word(offset);
            fr_set_word(offset, active ? word | v : word & ~v);
            return;
        }
        case 11:
            // The audible indicators' quiet request, which the reply processing's audible step
            // reads when it next takes the indicators' loudness.
            primary_reply_ram.audible_quiet_request = active ? static_cast<uint8_t>(value) : 0;
            return;
        default:
            // 13 and above do nothing.
            return;
    }
}

void utc_switch_settings() {
    for (int n = 0; n < 2; ++n) {
        const single_bit input = single(UTCSF + 4 * n);
        if (!configured(input)) {
            continue;
        }
        const bool active = bit_true(input);
        // Both inputs share the confirm offset in the first two bytes; each has its own mask after
        // it. The confirm bit is active low.
        const single_bit confirm = {le16(UTCSC), UTCSC[2 + n]};
        if (configured(confirm)) {
            if (active) {
                flag_record[confirm.offset] &= static_cast<uint8_t>(~confirm.mask);
            } else {
                flag_record[confirm.offset] |= confirm.mask;
            }
        }
        const uint8_t* data = UTCSWD + 4 * n;
        // Called whether or not the input changed, so an inactive input keeps taking its effect
        // back on each call.
        utc_switch_function(UTCSWF[n], le16(data), le16(data + 2), active);
    }
}

// Bit 0 of the controller status: the signals are out, unless the primary reports the lamp
// supply present, the signals wanted on and a red-lamp-monitored phase among its enabled phases
// (of the one stream asked about, or of any). A stream in part time counts as out; for all streams
// only when every stream is in part time.
bool signals_extinguished(int stream) {
    const uint8_t* s = primary_reply_ram.status;
    const uint32_t enabled = static_cast<uint32_t>(s[ST_PHASES_ENABLED]) |
                             static_cast<uint32_t>(s[ST_PHASES_ENABLED + 1]) << 8 |
                             static_cast<uint32_t>(s[ST_PHASES_ENABLED + 2]) << 16 |
                             static_cast<uint32_t>(s[ST_PHASES_ENABLED + 3]) << 24;
    // A negative stream asks about all streams, so no phase is masked out.
    const uint32_t phases = stream >= 0 ? FAZGRP[stream] : 0xFFFFFFFFu;
    const bool lit = s[ST_LAMP_SUPPLY] != 0 && s[ST_SIGNALS_WANTED] != 0 && (enabled & RFZMSK & phases) != 0;
    if (!lit) {
        return true;
    }
    if (stream >= 0) {
        return stream_mode[stream] == MODE_PT;
    }
    for (int n = 0; n <= last_stream(); ++n) {
        if (stream_mode[n] != MODE_PT) {
            return false;
        }
    }
    return true;
}

bool hurry_unit_holding() {
    const int units = NUMHRY < 8 ? NUMHRY : 8;
    for (int u = 0; u < units; ++u) {
        if (hurry_ram.state[u] == HURRY_HOLD) {
            return true;
        }
    }
    return false;
}

}  // namespace

void utc_tc_byte_tick() {
    WD200C += 1;
    if (UTCTYP == 0) {
        return;
    }
    // The state becomes 3 with the TC bit set, 2 with it clear and 0 when it is not configured or
    // not usable. Only state 2 closes the gate, which makes all control samples read as zero.
    uint8_t state = 0;
    uint8_t gate = 255;
    const single_bit tc = single(UTCTC);
    if (tc.mask != 0) {
        // Offsets up to 30 are port numbers and are moved to the current-bits view; larger ones
        // are taken as flag-record offsets.
        const int offset = tc.offset <= 30 ? tc.offset + FR_PORT_CURRENT_BITS : tc.offset;
        bool valid = offset < FLAG_RECORD_SIZE;
        if (offset >= FR_PORT_ACTIVE_BITS && offset < FR_PORT_CURRENT_BITS + FR_PORT_VIEW_SIZE) {
            // The remainder gives the port number in whichever view the offset lies. The bit is
            // usable only if a line is mapped to it.
            const int port = (offset - FR_PORT_ACTIVE_BITS) % (FR_PORT_CURRENT_BITS - FR_PORT_ACTIVE_BITS);
            valid = port < FR_PORT_VIEW_SIZE && (flag_record[FR_MAPPED_LINE_MASK + port] & tc.mask) != 0;
        }
        if (valid) {
            if ((flag_record[offset] & tc.mask) != 0) {
                state = 3;
            } else {
                state = 2;
                gate = 0;
            }
        }
    }
    flag_record[FR_UTC_TC_STATE] = state;

    uint8_t samples[4]{};
    bool steady = true;
    for (int n = 0; n < 4; ++n) {
        const uint8_t* item = UTCBYT + 8 * n;
        const uint8_t mask = item[0];
        if (mask == 0) {
            continue;
        }
        const uint16_t raw = le16(item + 2);
        const int offset = raw <= 30 ? raw + FR_PORT_CURRENT_BITS : raw;
        samples[n] = offset < FLAG_RECORD_SIZE ? static_cast<uint8_t>(mask & flag_record[offset] & gate) : 0;
        // All configured bytes must repeat their previous sample before any is stored. If one byte
        // reads 0x00, 0x05, 0x05, the 0x05 is stored on the third call, and until then the other
        // bytes wait as well.
        steady = steady && samples[n] == utc_ram.control_samples[n];
    }
    for (int n = 0; n < 4; ++n) {
        if (UTCBYT[8 * n] == 0) {
            continue;
        }
        if (steady) {
            flag_record[FR_UTC_CONTROL_BYTES + n] = samples[n];
        }
        // Remembered even when not steady, so that the next call compares with the newest reading.
        utc_ram.control_samples[n] = samples[n];
    }
}

void utc_force_tick() {
    WD200C += 1;
    if (UTCTYP == 0) {
        return;
    }
    uint32_t force = 0;
    for (int j = 0; j <= last_stage(); ++j) {
        const uint8_t* item = UTCFOB + 4 * j;
        const uint16_t mask = le16(item);
        const uint16_t offset = le16(item + 2);
        // Any bit of the 16-bit mask forces the stage. The read covers two bytes, hence the test
        // of offset + 1.
        if (mask != 0 && offset + 1 < FLAG_RECORD_SIZE && (le16(flag_record + offset) & mask) != 0) {
            force |= bit(j);
        }
    }
    uint32_t word = fr_word(FR_UTC_STAGE_FORCE);
    for (int s = 0; s <= last_stream(); ++s) {
        const uint32_t stages = stream_stages(s);
        const uint8_t marker = static_cast<uint8_t>(1u << s);
        // A new force replaces the stream's stages at once, but a lost force must be missing on
        // two calls running. The first call only sets the marker and keeps the old stages; the
        // second finds the marker, clears the stages and drops it.
        if ((force & stages) != 0 || (utc_ram.removal_markers & marker) != 0) {
            word = (word & ~stages) | (force & stages);
            utc_ram.removal_markers &= static_cast<uint8_t>(~marker);
        } else if ((word & stages) != 0) {
            utc_ram.removal_markers |= marker;
        }
    }
    fr_set_word(FR_UTC_STAGE_FORCE, word);
    flag_record[FR_UTC_FORCE_ACTIVE] = word != 0 ? 255 : 0;
    // Runs last because the watchdog reads the forced-stage word just stored.
    utc_watchdog();
}

void utc_control_tick() {
    WD200C += 1;
    if (UTCTYP == 0) {
        return;
    }
    const single_bit signals_off = single(UTCSO);
    // When the item is not configured the flag is left as it stands.
    if (configured(signals_off)) {
        flag_record[FR_UTC_SIGNALS_OFF] = bit_true(signals_off) ? 255 : 0;
    }
    const single_bit fm = single(UTCFM);
    if (configured(fm)) {
        if (bit_true(fm)) {
            flag_record[FR_CLF_STATUS] |= CLF_STATUS_UTC_FM;
        } else {
            flag_record[FR_CLF_STATUS] &= static_cast<uint8_t>(~CLF_STATUS_UTC_FM);
        }
    }
    utc_switch_settings();
    // The newest sample enters at bit 0 and the oldest of the 16 falls out, the order that
    // utc_sync_pattern expects.
    utc_ram.mcs_history =
        static_cast<uint16_t>(utc_ram.mcs_history << 1 | (bit_true(single(UTCMCS)) ? 1 : 0));
    utc_ram.lfs_history =
        static_cast<uint16_t>(utc_ram.lfs_history << 1 | (bit_true(single(UTCLFS)) ? 1 : 0));
    if ((FACTAB[3] & 0x01) != 0) {
        utc_ram.rtl_history =
            static_cast<uint16_t>(utc_ram.rtl_history << 1 | (bit_true(single(UTCRTL)) ? 1 : 0));
    }
}

void utc_reply_tick() {
    WD200C += 1;
    if (UTCTYP == 0) {
        return;
    }
    // GN: the stages at right of way of every stream whose status does not meet the GN mask; of a
    // stream whose status meets it (not a pedestrian stream), at most two of its real stages that
    // have a GN bit.
    const uint32_t row = row_stages();
    const uint32_t gn_bits = stage_reply_mask(UTCGNS);
    uint32_t gn = 0;
    for (int s = 0; s <= last_stream(); ++s) {
        const uint8_t status = controller_status_byte(s);
        if ((status & MCOFLG[0]) == 0) {
            gn |= row & stream_stages(s);
        } else if (STRTYP[s] == 0) {
            int taken = 0;
            // The limit of two makes the reply show two stages green together for a stream whose
            // status meets the mask.
            for (int j = 0; j <= last_stage() && taken < 2; ++j) {
                if ((stream_stages(s) & gn_bits & bit(j)) != 0 && (FZINST[j] & RFZMSK) != 0) {
                    gn |= bit(j);
                    ++taken;
                }
            }
        }
    }
    // This has to come before the first difference is written, because write_stage_replies leaves
    // the bits of unchanged stages alone.
    if (utc_ram.replies_started == 0) {
        // Active low: before the first reply no stage is in the GN or SD set, so every bit is set.
        reset_stage_replies(UTCGNS);
        reset_stage_replies(UTCSDN);
        utc_ram.replies_started = 1;
    }
    write_stage_replies(UTCGNS, utc_ram.gn_stages, gn);
    // Kept as the starting point for the next call, so it may change only after the replies were
    // written.
    utc_ram.gn_stages = gn;

    if (SDNMSK != 0) {
        // Phases inhibited by red lamp monitoring do not make a demand-dependent stage count as
        // demanded. Stages with a demand of their own are reported regardless.
        const uint32_t open = demanded_phases() & ~rlm_inhibited_phases;
        const uint32_t sd = demanded_stages() | demand_dependent_stages(SDNMSK, open);
        write_stage_replies(UTCSDN, utc_ram.sd_stages, sd);
        utc_ram.sd_stages = sd;
    }
    const uint8_t all = controller_status_byte(-1);
    write_reply(UTCMC, (all & MCOFLG[1]) != 0);
    write_reply(UTCDFM, (all & MCOFLG[2]) != 0);
    write_reply(UTCFC, (flag_record[FR_CLF_STATUS] & CLF_STATUS_UTC_FM) != 0);
    write_reply(UTCHCO, hurry_unit_holding());
    write_reply(UTCMCC, clock_sync_ram.ts1_confirm != 0);
    write_reply(UTCLFC, clf_ram.plan_synchronised != 0);
    write_reply(UTCCYC, clf_ram.cycle_flag != 0);
    write_reply(UTCG1C, clf_ram.group1_flag != 0);
    // This option bit also gates the sampling of the RTL history in utc_control_tick.
    if ((FACTAB[3] & 0x01) != 0) {
        write_reply(UTCTSC, clock_sync_ram.ts_confirm != 0);
        write_reply(UTCRTC, clock_sync_ram.ts1_window != 0);
    }
}

void utc_reply_init() {
    // Clearing replies_started makes the next reply tick set all stage reply bits afresh.
    utc_ram = {};
}

uint8_t utc_mode_entry(int stream) {
    (void)stream;
    // Must run first, because its masks are copied below as the starting point for UTC mode.
    va_mode_entry();
    mode_mask_pair* utc = mode_masks[MODE_UTC];
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        utc[n] = mode_masks[MODE_VA][n];
    }
    utc[PAIR_TERMINATION] = {0, 0};
    const uint32_t row = row_stages();
    const uint32_t forced = fr_word(FR_UTC_STAGE_FORCE);
    // With type 2 a stream without a valid force keeps the requests copied from VA mode. With the
    // other types the requests are emptied first, so such a stream has none.
    if (UTCTYP == 2) {
        for (int s = 0; s <= last_stream(); ++s) {
            utc_stage_force(s);
        }
    } else {
        utc[PAIR_REQUEST] = {0, 0};
        for (int s = 0; s <= last_stream(); ++s) {
            // A forced stage that already has right of way needs no request; the phases now at
            // right of way in its stream are held instead.
            if ((forced & row & stream_stages(s)) != 0) {
                utc[PAIR_HOLD].phases |= fr_word(FR_PHASES_AT_ROW) & FAZGRP[s];
            } else {
                utc_stage_force(s);
            }
        }
    }
    flag_record[FR_MODE_FLAG_BYTES] |= MODIGR[MODE_UTC];
    flag_record[FR_MODE_FLAG_BYTES + 1] |= MODIGR[MODE_UTC];
    return MODE_UTC;
}

// Builds the status bits that utc_reply_tick compares with the MCOFLG masks. A stream number out
// of range, such as -1, asks about all streams. Only bits 0x01 and 0x08 depend on the stream; the
// others are the same whichever is asked about.
uint8_t controller_status_byte(int stream) {
    const bool one = stream >= 0 && stream <= last_stream();
    uint8_t status = signals_extinguished(one ? stream : -1) ? 0x01 : 0x00;
    if (flag_record[FR_MANUAL_REQUESTED] != 0) {
        status |= 0x04;
    }
    bool manual = false;
    for (int s = 0; s <= last_stream(); ++s) {
        // For all streams, one stream in manual mode is enough to set the bit.
        if ((!one || s == stream) && stream_mode[s] == MODE_MAN) {
            manual = true;
        }
    }
    if (manual) {
        status |= 0x08;
    }
    if ((controller_status_word[0] | controller_status_word[1] | controller_status_word[2] |
         controller_status_word[3]) != 0) {
        status |= 0x10;
    }
    if (flag_record[FR_SWITCH_MODE_SELECTED] != 0) {
        status |= 0x20;
    }
    if (RRALL != 0 || (mpa_status[3] & 0x01) != 0 || flag_record[588] != 0) {
        status |= 0x40;
    }
    return status;
}
