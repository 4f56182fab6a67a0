/*
 * Finds detector inputs that stay active or inactive beyond their group's limit and kerbside
 * detectors that fail a pulsed test, and turns these faults into forcing, status, log entries and
 * remote reports. dfm_tick counts time, takes in line activity, judges the lines, handles requests
 * and then derives the outputs from DFMLOG, the latched fault bits; that order matters. kst_tick
 * steps the kerbside test separately and passes its outcome on through KSTERR. RFL and remote
 * resets are only noted in dfm_ram, for a later dfm_tick to carry out. dfm_init must run first,
 * since it restores or clears the kept arrays.
 */
#include "ConApp/Monitor/dfm.h"

#include <bit>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Kernel/byte_lanes.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"

// One bit per line in two halves, status A then status B. Both 0 is stuck inactive, both 1 is
// stuck active, and A 1 with B 0 is a line without such a fault.
uint8_t DFMDSF[2 * IO_PORT_COUNT]{};
uint8_t DFMACP[IO_PORT_COUNT]{};
uint8_t DFMCFL[IO_PORT_COUNT]{};
uint8_t KSTERR[IO_LINE_COUNT]{};
uint8_t DFM_FLT_STATE[IO_LINE_COUNT]{};
uint8_t RMS_DSF_initialised = 0;
uint8_t RMS_DSF_copy0[IO_PORT_COUNT]{};
uint8_t RMS_DSF_copy1[IO_PORT_COUNT]{};
config_identity IOMDFM_config_id{};

uint8_t controller_status_word[4]{};
uint8_t dfm_unaccepted_groups = 0;

dfm_ram_T dfm_ram{};

namespace {

constexpr int FLF_DFM = 12;
// The counters stop at 255 too, so a reached count alone cannot tell a real limit from this one;
// fault_check tests for it separately.
constexpr uint8_t NO_LIMIT = 255;
constexpr uint16_t TICKS_PER_MINUTE = 300;
constexpr uint8_t STATUS_DFM_UNACCEPTED = 0x01;
constexpr uint8_t MANCND_DFM_RESET_SWITCH = 0x10;
constexpr int IFC_DFM_RESET = 2;
constexpr uint16_t KST_INTERVAL_HOLD = 5;  // 1 s: the test waits while a pedestrian is at the kerb
constexpr uint16_t ENG_PB_KERBSIDE_OCCUPIED = 254;
constexpr uint16_t ENG_PB_LATCHED = 256;

// Logging state bits of DFM_FLT_STATE.
constexpr uint8_t LOGGED_FAULT = 0x01;
constexpr uint8_t LOGGED_CHANGE = 0x02;
constexpr uint8_t LOGGED_KERBSIDE_FAULT = 0x10;
constexpr uint8_t LOGGED_KERBSIDE_PASS = 0x20;

// Rolling-log events of detector fault monitoring.
enum dfm_event : uint8_t {
    DFM_EV_INACTIVE = 0,
    DFM_EV_ACTIVE = 1,
    DFM_EV_CHANGED = 2,
    DFM_EV_CLEAR = 3,
    DFM_EV_KERBSIDE_FAULT = 4,
    DFM_EV_KERBSIDE_PASSED = 5,
    DFM_EV_KERBSIDE_CLEARED = 6,
};

// Remote-monitoring report codes.
constexpr uint8_t RMS_STUCK_ACTIVE = 'R';    // status B rose to 1
constexpr uint8_t RMS_ACTIVE_CLEARED = 'S';  // status B fell to 0
constexpr uint8_t RMS_STUCK_INACTIVE = 'T';  // status A fell to 0
constexpr uint8_t RMS_INACTIVE_CLEARED = 'U';

uint8_t* const status_a = DFMDSF;
uint8_t* const status_b = DFMDSF + IO_PORT_COUNT;

bool bit(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1) != 0;
}

void put_bit(uint8_t* bits, int line, bool on) {
    const auto mask = static_cast<uint8_t>(1u << (line % 8));
    bits[line / 8] = static_cast<uint8_t>(on ? bits[line / 8] | mask : bits[line / 8] & ~mask);
}

uint8_t inv(uint8_t b) {
    return static_cast<uint8_t>(~b);
}

void dfm_log(uint8_t event, int line, uint8_t value) {
    const uint8_t record[1][HRL_ENTRY_SIZE] = {{HRL_DFM, event, static_cast<uint8_t>(line), value}};
    HRL_INSERT(CtlrDFM, 1, record);
}

void counters_clear(int line) {
    dfm_ram.minutes[line] = 0;
    dfm_ram.minute_sub[line] = 0;
    dfm_ram.hours[line] = 0;
}

uint8_t saturating_add(uint8_t v) {
    return v == 255 ? v : static_cast<uint8_t>(v + 1);
}

// The time set chosen by the flag record: bit 0 gives 1, else bit 1 gives 2, else bit 2 gives 3.
int time_set() {
    const uint8_t b = flag_record[FR_DFM_TIME_SET];
    return (b & 0x01) != 0 ? 1 : (b & 0x02) != 0 ? 2 : (b & 0x04) != 0 ? 3 : 0;
}

uint32_t eng_word32(uint16_t number) {
    const eng_word w = eng_word_get(number);
    if (w.size < 4) {
        return 0;
    }
    return static_cast<uint32_t>(w.address[0]) | static_cast<uint32_t>(w.address[1]) << 8 |
           static_cast<uint32_t>(w.address[2]) << 16 | static_cast<uint32_t>(w.address[3]) << 24;
}

bool has_physical_line(uint8_t line) {
    return line < IO_LINE_COUNT && IOA_IOMAP[line] < IO_LINE_COUNT;
}

void minute_count() {
    dfm_ram_T& r = dfm_ram;
    if (iocard_tick_count < TICKS_PER_MINUTE) {
        return;
    }
    // Subtracting instead of zeroing carries the surplus on: a count of 303 leaves 3 towards the
    // next minute. One call takes off a single minute, so a larger backlog is worked off over the
    // following ticks.
    iocard_tick_count = static_cast<uint16_t>(iocard_tick_count - TICKS_PER_MINUTE);
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        if (bit(NODFMALL, line)) {
            continue;
        }
        // The active limit is compared with minutes and the inactive limit with hours, so both run
        // side by side. minute_sub is the minute within the hour: at 60 it returns to 0 and hours
        // goes up by one.
        r.minutes[line] = saturating_add(r.minutes[line]);
        r.minute_sub[line] = static_cast<uint8_t>(r.minute_sub[line] + 1);
        if (r.minute_sub[line] >= 60) {
            r.minute_sub[line] = 0;
            r.hours[line] = saturating_add(r.hours[line]);
        }
    }
}

// New activity restarts the counters of the lines that changed, and a faulty line that changed
// becomes clearable (unless its card is missing or faulty, which makes any line look changed).
void activity_update() {
    dfm_ram_T& r = dfm_ram;
    if (line_new_activity == 0) {
        return;
    }
    line_new_activity = 0;
    std::memcpy(r.snapshot, line_seen_active_prev, sizeof r.snapshot);
    // A faulty line that changed becomes clearable, and its change is logged, when its card is
    // usable.
    uint8_t any_clearable = 0;
    for (int p = 0; p < IO_PORT_COUNT; ++p) {
        const auto clearable =
            static_cast<uint8_t>(DFMLOG[p] & line_activity[p] & inv(card_affected_lines[p]));
        // The bits are ORed in so that a line stays clearable after it has settled; the reset may
        // come much later than the change.
        DFMCFL[p] = static_cast<uint8_t>(DFMCFL[p] | clearable);
        any_clearable = static_cast<uint8_t>(any_clearable | clearable);
    }
    for (int p = 0; p < IO_PORT_COUNT; ++p) {
        const uint8_t changed = line_activity[p];
        if (changed == 0xFF) {
            // Every line of the port changed (as lines without monitoring always do).
            std::memset(r.minutes + p * 8, 0, 8);
            std::memset(r.minute_sub + p * 8, 0, 8);
            std::memset(r.hours + p * 8, 0, 8);
        } else {
            for (unsigned bits = changed; bits != 0; bits &= bits - 1) {
                counters_clear(p * 8 + std::countr_zero(bits));
            }
        }
    }
    for (int p = 0; p < IO_PORT_COUNT && any_clearable != 0; ++p) {
        for (unsigned bits = DFMLOG[p] & line_activity[p] & inv(card_affected_lines[p]); bits != 0;
             bits &= bits - 1) {
            const int line = p * 8 + std::countr_zero(bits);
            uint8_t& state = DFM_FLT_STATE[line];
            if ((state & LOGGED_FAULT) != 0 && (state & LOGGED_CHANGE) == 0) {
                dfm_log(DFM_EV_CHANGED, line, 0);
                state |= LOGGED_CHANGE;
            }
        }
    }
    // This must follow both loops that read line_activity, and it comes before the fault checks,
    // which pass over a line whose activity bit is still set.
    std::memset(line_activity, 0, IO_PORT_COUNT);
    r.activity_processed = 1;
}

// Judges one line by its resting state in the snapshot: an active line by minutes against the
// active limit, an inactive one by hours against the inactive limit. With an active limit of 30, a
// line resting active is faulty once minutes reaches 30. The kerbside part at the end works from
// KSTERR and does not depend on the group.
void fault_check(int line, int set) {
    dfm_ram_T& r = dfm_ram;
    uint8_t active_limit = NO_LIMIT;
    uint8_t inactive_limit = NO_LIMIT;
    const uint8_t group = DFMGRP[line];
    if (group >= DFM_GROUPS) {
        r.minutes[line] = 0;
    } else {
        active_limit = DFMATME[group * DFM_TIME_SETS + set];
        inactive_limit = DFMITME[group * DFM_TIME_SETS + set];
        // Holding the count at 0 while there is no limit means that a time set with a limit starts
        // counting when it is selected, not from some time long past.
        if (active_limit == NO_LIMIT) {
            r.minutes[line] = 0;
        }
        if (inactive_limit == NO_LIMIT) {
            r.hours[line] = 0;
            r.minute_sub[line] = 0;
        }
    }
    uint8_t& state = DFM_FLT_STATE[line];
    const bool was_active = bit(r.snapshot, line);
    if (!bit(NODFMALL, line) && !bit(line_activity, line)) {
        const bool stuck = was_active ? r.minutes[line] >= active_limit : r.hours[line] >= inactive_limit;
        if (stuck && (was_active ? active_limit : inactive_limit) != NO_LIMIT) {
            // The counters restart after each detection, so a line that stays stuck comes here
            // again and again; the state bits keep that to one log entry.
            if ((state & (LOGGED_FAULT | LOGGED_CHANGE)) == 0) {
                if (was_active) {
                    dfm_log(DFM_EV_ACTIVE, line, active_limit);
                } else {
                    dfm_log(DFM_EV_INACTIVE, line, inactive_limit);
                }
                state |= LOGGED_FAULT;
            }
            // Only the first fault fixes the status, so this test must precede the setting of
            // DFMLOG. A line already latched, by a kerbside fault too, keeps its status bits.
            if (!bit(DFMLOG, line)) {
                put_bit(status_a, line, was_active);
                put_bit(status_b, line, was_active);
            }
            put_bit(DFMLOG, line, true);
            counters_clear(line);
        }
    }
    // A kerbside fault latches DFMLOG but leaves the status halves alone, so it makes no remote
    // report of its own. The two state bits allow one fault entry and one pass entry until the
    // state is cleared. A pass does not unlatch DFMLOG; that takes a reset.
    if (KSTERR[line] != 0 && (state & (LOGGED_KERBSIDE_FAULT | LOGGED_KERBSIDE_PASS)) == 0) {
        put_bit(DFMLOG, line, true);
        dfm_log(DFM_EV_KERBSIDE_FAULT, line, 0);
        state |= LOGGED_KERBSIDE_FAULT;
    } else if (KSTERR[line] == 0 &&
               (state & (LOGGED_KERBSIDE_FAULT | LOGGED_KERBSIDE_PASS)) == LOGGED_KERBSIDE_FAULT) {
        dfm_log(DFM_EV_KERBSIDE_PASSED, line, 0);
        state |= LOGGED_KERBSIDE_PASS;
    }
}

// Bit 7 of each lane set when the lane's group is none (8 or more). Below 0x80, the lane with
// bit 7 added and 8 taken away keeps bit 7 exactly when it was 8 or more; from 0x80 on its own
// bit 7 is set. Each lane is at least 0x80 before the subtraction, so no lane borrows from the
// next.
constexpr uint64_t ungrouped_lanes(uint64_t groups) {
    constexpr uint64_t HIGH = byte_lanes::each(0x80);
    // In one lane, with eight groups: 0x03 gives 0x83 - 8 = 0x7B, bit 7 clear; 0x08 gives 0x88 - 8
    // = 0x80, bit 7 set; 0x80 gives 0x78, and ORing the group back in sets the bit.
    return (((groups | HIGH) - byte_lanes::each(DFM_GROUPS)) | groups) & HIGH;
}

// The lane form against the plain test of each group value, in every lane, beside neighbours that
// would show a carry or a borrow.
constexpr bool ungrouped_lanes_as_plain() {
    constexpr uint8_t neighbours[] = {0x00, 0x07, 0x08, 0x7F, 0x80, 0xF8, 0xFF};
    const auto none = [](int g) -> uint8_t { return g >= DFM_GROUPS ? 0x80 : 0; };
    for (int g = 0; g < 256; ++g) {
        for (int lane = 0; lane < 8; ++lane) {
            const uint64_t one = uint64_t{0xFF} << (8 * lane);
            for (const uint8_t other : neighbours) {
                const uint64_t groups =
                    (byte_lanes::each(other) & ~one) | (static_cast<uint64_t>(g) << (8 * lane));
                const uint64_t plain =
                    (byte_lanes::each(none(other)) & ~one) | (static_cast<uint64_t>(none(g)) << (8 * lane));
                if (ungrouped_lanes(groups) != plain) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(ungrouped_lanes_as_plain(), "the lane form of a group of none");

// fault_check on the eight lines of a port only clears their minute counts when none of them is
// in a group (so neither limit can be reached), has a kerbside error count or a kerbside fault
// logged.
bool port_lines_quiet(int port) {
    using byte_lanes::each;
    using byte_lanes::load;
    const int first = port * 8;
    const uint64_t grouped = ungrouped_lanes(load(DFMGRP + first)) ^ each(0x80);
    // The logged fault bit counts even when KSTERR is back at 0; otherwise fault_check would be
    // skipped and the pass never logged.
    const uint64_t kerbside =
        load(KSTERR + first) | (load(DFM_FLT_STATE + first) & each(LOGGED_KERBSIDE_FAULT));
    return (grouped | kerbside) == 0;
}

// A reset clears the clearable faults and tells the MOVA interface that DFM was reset.
void reset_now() {
    dfm_faults_clear(nullptr);
    IFC_Polled_Info[IFC_DFM_RESET] = 255;
}

void requests() {
    dfm_ram_T& r = dfm_ram;
    // Accepting ends the requests of this tick; a reset asked for at the same time keeps its flag
    // and waits for a later tick.
    if (ACPDFM != 0) {
        ACPDFM = 0;
        std::memcpy(DFMACP, DFMLOG, sizeof DFMACP);
        controller_status_word[0] = static_cast<uint8_t>(controller_status_word[0] & ~STATUS_DFM_UNACCEPTED);
        dfm_unaccepted_groups = 0;
        return;
    }
    if (MANTYP == 1 && (MANCND[0] & MANCND_DFM_RESET_SWITCH) != 0) {
        RESDFM = 255;
    }
    // A reset waits for a kerbside test in progress, so that its result counts.
    const bool test_done = !kst_configured() || r.kst_running == 0;
    // At most one clear is done per tick, in this order. The remote clear of chosen lines does not
    // wait for the test, and its mask is zeroed afterwards so that the next request starts empty.
    if (r.reset_pending != 0 && test_done) {
        reset_now();
        r.reset_pending = 0;
    } else if (RESDFM != 0 && test_done) {
        reset_now();
        RESDFM = 0;
    } else if (r.remote_clear_request != 0) {
        dfm_faults_clear(r.remote_clear_mask);
        r.remote_clear_request = 0;
        std::memset(r.remote_clear_mask, 0, sizeof r.remote_clear_mask);
    }
}

// The forcing that traffic control reads, the status halves, FLF 12 and the group indication.
void dfm_outputs_update() {
    uint8_t mask[IO_PORT_COUNT];
    std::memset(mask, 0xFF, sizeof mask);
    // A kerbside detector keeps reading as it is: the kerbside input processing treats a faulty
    // one as occupied itself.
    if (kst_configured()) {
        for (uint8_t line : KBSINP) {
            if (line < IO_LINE_COUNT) {
                put_bit(mask, line, false);
            }
        }
    }
    // The faults of all ports ORed together tell whether any line is faulty and whether any
    // fault is unaccepted; only then are the lines' groups looked up.
    uint8_t faults = 0;
    uint8_t unaccepted = 0;
    for (int p = 0; p < IO_PORT_COUNT; ++p) {
        const auto c = static_cast<uint8_t>(DFMLOG[p] & mask[p]);
        // A faulty line loses its enable bit unless DFA0ALL has it, and gets its force-on bit if
        // DFA1ALL has it. With c 0x06, DFA0ALL 0x02 and DFA1ALL 0x04, dfm_enable becomes 0xFB and
        // dfm_force_on 0x04.
        dfm_enable[p] = static_cast<uint8_t>(inv(c) | DFA0ALL[p]);
        dfm_force_on[p] = static_cast<uint8_t>(c & DFA1ALL[p]);
        // Lines without a fault are brought to A 1 and B 0 here, so clearing a DFMLOG bit is
        // enough to end the stuck status.
        status_a[p] = static_cast<uint8_t>(status_a[p] | inv(DFMLOG[p]));
        status_b[p] = static_cast<uint8_t>(status_b[p] & DFMLOG[p]);
        faults = static_cast<uint8_t>(faults | DFMLOG[p]);
        unaccepted = static_cast<uint8_t>(unaccepted | (DFMLOG[p] & inv(DFMACP[p])));
    }
    const bool any = faults != 0;
    uint8_t groups = 0;
    for (int p = 0; p < IO_PORT_COUNT && unaccepted != 0; ++p) {
        for (unsigned bits = DFMLOG[p] & inv(DFMACP[p]); bits != 0; bits &= bits - 1) {
            const uint8_t g = DFMGRP[p * 8 + std::countr_zero(bits)];
            if (g < DFM_GROUPS) {
                groups = static_cast<uint8_t>(groups | (1u << g));
            }
        }
    }
    FLFLGS[FLF_DFM] = any ? 255 : 0;
    FLFLGS_H[FLF_DFM] = any ? 255 : 0;
    if (groups != 0) {
        controller_status_word[0] = static_cast<uint8_t>(controller_status_word[0] | STATUS_DFM_UNACCEPTED);
    } else {
        controller_status_word[0] = static_cast<uint8_t>(controller_status_word[0] & ~STATUS_DFM_UNACCEPTED);
    }
    dfm_unaccepted_groups = groups;
}

void kst_start() {
    dfm_ram_T& r = dfm_ram;
    kst_pulse_count = KSTCFG[3];
    std::memset(r.kst_accumulator, 0xFF, sizeof r.kst_accumulator);
    r.kst_step = 1;
}

// The end of a test: a kerbside detector that was not active at both sample steps fails and
// holds the configured error count; each passed periodic test counts it down, a passed test asked
// for by RFL clears it.
void kst_end() {
    dfm_ram_T& r = dfm_ram;
    r.kst_step = 0;
    uint8_t listed[IO_PORT_COUNT]{};
    for (uint8_t line : KBSINP) {
        if (!has_physical_line(line)) {
            continue;
        }
        put_bit(listed, line, true);
        uint8_t& err = KSTERR[line];
        // With KSTCFG[2] at 3, a failure sets 3 and the periodic passes that follow take it to 2,
        // 1 and 0; a failure in between sets 3 again.
        if (!bit(r.kst_accumulator, line)) {
            err = KSTCFG[2];
        } else if (r.kst_running == 1) {
            err = err != 0 ? static_cast<uint8_t>(err - 1) : 0;
        } else {
            err = 0;
        }
    }
    // A line taken out of KBSINP would otherwise hold its error for good, as no test reaches it
    // any more, and dfm_faults_clear would keep refusing to clear it.
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        if (!bit(listed, line)) {
            KSTERR[line] = 0;
        }
    }
    r.kst_running = 0;
}

void rms_copies_reset() {
    // This is the pattern of a line without a fault, so a stuck fault that still stands differs
    // from its copy and is reported again.
    std::memset(RMS_DSF_copy0, 0xFF, sizeof RMS_DSF_copy0);
    std::memset(RMS_DSF_copy1, 0, sizeof RMS_DSF_copy1);
    RMS_DSF_initialised = 1;
}

void power_up_data_clear() {
    std::memset(DFMLOG, 0, sizeof DFMLOG);
    std::memset(DFMDSF, 0, sizeof DFMDSF);
    std::memset(DFMACP, 0, sizeof DFMACP);
    std::memset(DFMCFL, 0, sizeof DFMCFL);
    std::memset(KSTERR, 0, sizeof KSTERR);
    std::memset(DFM_FLT_STATE, 0, sizeof DFM_FLT_STATE);
    RMS_DSF_initialised = 0;
    std::memset(RMS_DSF_copy0, 0, sizeof RMS_DSF_copy0);
    std::memset(RMS_DSF_copy1, 0, sizeof RMS_DSF_copy1);
}

}  // namespace

bool kst_configured() {
    return has_physical_line(KSTCFG[0]);
}

void dfm_faults_clear(const uint8_t* mask) {
    for (int p = 0; p < IO_PORT_COUNT; ++p) {
        uint8_t no_kerbside_error = 0xFF;
        for (int b = 0; b < 8; ++b) {
            if (KSTERR[p * 8 + b] != 0) {
                no_kerbside_error = static_cast<uint8_t>(no_kerbside_error & ~(1u << b));
            }
        }
        const uint8_t m = mask != nullptr ? mask[p] : 0xFF;
        const auto clear = static_cast<uint8_t>(DFMCFL[p] & no_kerbside_error & m);
        DFMLOG[p] = static_cast<uint8_t>(DFMLOG[p] & inv(clear));
        // Acceptance is withdrawn for the masked lines even where the fault stays, so a fault that
        // survives a reset counts as unaccepted again.
        DFMACP[p] = static_cast<uint8_t>(DFMACP[p] & inv(m));
        DFMCFL[p] = static_cast<uint8_t>(DFMCFL[p] & DFMLOG[p]);
    }
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        uint8_t& state = DFM_FLT_STATE[line];
        if (bit(DFMLOG, line) || state == 0) {
            continue;
        }
        if ((state & (LOGGED_FAULT | LOGGED_CHANGE)) != 0) {
            dfm_log(DFM_EV_CLEAR, line, 0);
        }
        if ((state & (LOGGED_KERBSIDE_FAULT | LOGGED_KERBSIDE_PASS)) != 0) {
            dfm_log(DFM_EV_KERBSIDE_CLEARED, line, 0);
        }
        state = 0;
    }
}

// The faults are cleared by dfm_tick once the test asked for here has ended. If a periodic test is
// already under way, its kst_running becomes 2 and it finishes as the asked-for one.
void dfm_rfl_reset() {
    dfm_ram.reset_pending = 1;
    if (kst_configured()) {
        dfm_ram.kst_running = 2;
    }
    rms_dsf_reset();
}

void dfm_init() {
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "DFMLOG", DFMLOG, sizeof DFMLOG);
    nvram_register_item(&kept, 0, "DFMDSF", DFMDSF, sizeof DFMDSF);
    nvram_register_item(&kept, 0, "DFMACP", DFMACP, sizeof DFMACP);
    nvram_register_item(&kept, 0, "DFMCFL", DFMCFL, sizeof DFMCFL);
    nvram_register_item(&kept, 0, "KSTERR", KSTERR, sizeof KSTERR);
    nvram_register_item(&kept, 0, "DFM_FLT_STATE", DFM_FLT_STATE, sizeof DFM_FLT_STATE);
    nvram_register_item(&kept, 0, "RMS_DSF_initialised", &RMS_DSF_initialised, sizeof RMS_DSF_initialised);
    nvram_register_item(&kept, 0, "RMS_DSF_copy0", RMS_DSF_copy0, sizeof RMS_DSF_copy0);
    nvram_register_item(&kept, 0, "RMS_DSF_copy1", RMS_DSF_copy1, sizeof RMS_DSF_copy1);
    nvram_register_item(&kept, 0, "IOMDFM_config_id", &IOMDFM_config_id, sizeof IOMDFM_config_id);
    // The items stand or fall together, so all are registered before kept is judged. Data kept
    // under a different configuration identity is cleared as well.
    if (kept == 0 || nv_config_id_matches(&IOMDFM_config_id) == 0) {
        nv_data_initialised_report(CtlrDFM);
        nv_config_id_get(&IOMDFM_config_id);
        power_up_data_clear();
    }
    dfm_ram = dfm_ram_T{};
    dfm_outputs_update();
}

void dfm_tick() {
    dfm_ram_T& r = dfm_ram;
    if (r.activity_processed == 0) {
        std::memcpy(r.snapshot, line_seen_active_prev, sizeof r.snapshot);
    }
    // Counting before taking in activity means that a line which changed in this tick ends with 0,
    // not 1.
    minute_count();
    activity_update();
    const int set = time_set();
    for (int port = 0; port < IO_PORT_COUNT; ++port) {
        if (port_lines_quiet(port)) {
            std::memset(r.minutes + port * 8, 0, 8);
            continue;
        }
        for (int line = port * 8; line < port * 8 + 8; ++line) {
            fault_check(line, set);
        }
    }
    requests();
    dfm_outputs_update();
    WD200C += 1;
}

void kst_tick() {
    dfm_ram_T& r = dfm_ram;
    if (!kst_configured()) {
        std::memset(KSTERR, 0, sizeof KSTERR);
        r.kst_running = 0;
        r.kst_step = 0;
        r.kst_interval = 0;
        return;
    }
    if (r.kst_step == 0) {
        if (r.kst_interval == 0) {
            // Five ticks make a second, so 60 gives 300 ticks. It is loaded only while no test
            // runs, so the interval counts from the end of the last test.
            r.kst_interval = static_cast<uint16_t>(KSTCFG[1] * 5);
        }
        // While either word is non-zero, a count below 5 is pushed back to 5 and leaves the tick
        // at 4, so the periodic test starts on the fourth tick after both are 0. A test asked for
        // by RFL does not wait for this.
        if ((eng_word32(ENG_PB_KERBSIDE_OCCUPIED) != 0 || eng_word32(ENG_PB_LATCHED) != 0) &&
            r.kst_interval < KST_INTERVAL_HOLD) {
            r.kst_interval = KST_INTERVAL_HOLD;
        }
        // An interval of 0 runs no periodic test; RFL still asks for one.
        if (r.kst_interval != 0) {
            r.kst_interval = static_cast<uint16_t>(r.kst_interval - 1);
            if (r.kst_interval == 0) {
                r.kst_running = 1;
            }
        }
        if (r.kst_running != 0) {
            kst_start();
        }
        return;
    }
    // A sample tick does not end the test, as the pulse count is looked at only on the other
    // ticks. The step saturates because a wrap to 0 would mean that no test is running.
    if (r.kst_step == KSTCFG[4] || r.kst_step == KSTCFG[5]) {
        for (int p = 0; p < IO_PORT_COUNT; ++p) {
            r.kst_accumulator[p] = static_cast<uint8_t>(r.kst_accumulator[p] & port_active_bits[p]);
        }
        r.kst_step = saturating_add(r.kst_step);
    } else if (kst_pulse_count != 0) {
        r.kst_step = saturating_add(r.kst_step);
    } else {
        kst_end();
    }
}

void rms_dsf_reset() {
    rms_copies_reset();
}

// Offers the first line, from 0 up, whose status differs from its copy. The copies are not updated
// for the offered line, so the same difference is found again until rms_dsf_report_taken is
// called. Nothing is offered while a clear is waiting, as it may change the status, or while
// record[0] is non-zero.
bool rms_dsf_next_report(uint8_t record[6]) {
    const dfm_ram_T& r = dfm_ram;
    if (RMS_DSF_initialised == 0) {
        rms_copies_reset();
    }
    if (r.reset_pending != 0 || r.remote_clear_request != 0 || record[0] != 0) {
        return false;
    }
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        const bool a = bit(status_a, line);
        const bool b = bit(status_b, line);
        const bool ca = bit(RMS_DSF_copy0, line);
        const bool cb = bit(RMS_DSF_copy1, line);
        if (a == ca && b == cb) {
            continue;
        }
        uint8_t code = 0;
        // A cleared fault goes before a new one. A line that went from stuck active to stuck
        // inactive differs in both bits: it gives 'S' first and, once that is taken, 'T'.
        if (cb && !b) {
            code = RMS_ACTIVE_CLEARED;
        } else if (!ca && a) {
            code = RMS_INACTIVE_CLEARED;
        } else if (!cb && b) {
            code = RMS_STUCK_ACTIVE;
        } else {
            code = RMS_STUCK_INACTIVE;
        }
        record[0] = 255;
        record[2] = 0;
        record[3] = code;
        record[4] = HRL_DFM;
        record[5] = static_cast<uint8_t>(line);
        return true;
    }
    return false;
}

// A code moves just the one copy bit it reported, so a second difference on the same line is still
// found by the next search.
void rms_dsf_report_taken(const uint8_t record[6]) {
    const uint8_t line = record[5];
    if (line >= IO_LINE_COUNT) {
        return;
    }
    switch (record[3]) {
        case RMS_STUCK_ACTIVE:
            put_bit(RMS_DSF_copy1, line, true);
            break;
        case RMS_ACTIVE_CLEARED:
            put_bit(RMS_DSF_copy1, line, false);
            break;
        case RMS_STUCK_INACTIVE:
            put_bit(RMS_DSF_copy0, line, false);
            break;
        case RMS_INACTIVE_CLEARED:
            put_bit(RMS_DSF_copy0, line, true);
            break;
        default:
            break;
    }
}

void rms_dsf_ack_request(uint8_t flags, uint8_t line) {
    dfm_ram_T& r = dfm_ram;
    if (flags == 0) {
        return;
    }
    if (line == 255) {
        r.reset_pending = 1;
        rms_copies_reset();
        return;
    }
    if (line >= IO_LINE_COUNT) {
        return;
    }
    bool asked = false;
    // An acknowledgement counts only if the copy shows the fault as reported. The copy returns to
    // its fault-free value, so if the line cannot be cleared yet, the status still differs and the
    // fault is reported again.
    if ((flags & 0x01) != 0 && bit(RMS_DSF_copy1, line)) {
        put_bit(RMS_DSF_copy1, line, false);
        asked = true;
    }
    if ((flags & 0x02) != 0 && !bit(RMS_DSF_copy0, line)) {
        put_bit(RMS_DSF_copy0, line, true);
        asked = true;
    }
    if (asked) {
        put_bit(r.remote_clear_mask, line, true);
        r.remote_clear_request = 1;
    }
}
