/*
 * Turns MOVA force bits into stage requests, runs a permission state machine for four channels,
 * and mirrors controller state into the memory image shared with the integral unit. Force bits
 * pass from the sample step through the two-sample filter into mova_force_stages, which the mode
 * entry copies into the request mask. The channel steps leave states that the confirm step reads
 * to decide whether a confirmation is frozen. On the unit side, the link tick watches the
 * heartbeat and sets imu_link_up, and the item-request tick serves nothing until that flag is set.
 */
#include "ConApp/Traffic/mova.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/checksum.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/priority_units.h"
#include "ConApp/Traffic/utc.h"

uint32_t mova_force_stages{};
uint32_t mova_channel_state[4]{};
uint8_t imu_image[IMU_IMAGE_SIZE]{};
uint8_t imu_link_up{};
uint8_t imu_unit_seen{};

namespace {

constexpr int CHANNELS = 4;
constexpr int PORTS = FR_PORT_VIEW_SIZE;
constexpr int ENTRY_BYTES = 4;  // {u16 mask, u16 flag-record offset}
constexpr int DETECTOR_ENTRIES = 64;
constexpr uint8_t TIMER_MOVA = 74;  // per channel: the deactivate and release timer
constexpr uint8_t PERMITTED = 0x01;
// The conversion takes 50 channel steps per unit of MOVA_CRB_active_period: a period of 6 becomes
// a countdown of 300 steps.
constexpr int TICKS_PER_10S = 50;

enum channel_state : uint8_t {
    CH_IDLE = 0,
    CH_PERMITTED = 1,
    CH_DEACTIVATED = 2,
    CH_IN_CONTROL = 3,
    CH_RELEASING = 4,
};

// The link to the integral unit.
enum imu_state : uint8_t {
    // The heartbeat is examined in each state except IMU_IDLE, so an idle link stays idle until
    // imu_link_reset puts it back to watching.
    IMU_WATCHING = 0,
    IMU_IDLE = 1,
    IMU_UP = 2,
    IMU_LOST = 3,
};
constexpr uint8_t IMU_UNIT_TYPE = 20;
constexpr uint8_t IMU_MIN_ISSUE = 80;
constexpr uint8_t IMU_CHANGES_TO_CHECK = 4;
constexpr int IMU_DATA = 82;  // FLDATA byte of the link's fault reasons
constexpr uint8_t IMU_REASON_LOST = 0x02;
constexpr uint8_t IMU_REASON_TYPE = 0x10;
constexpr uint8_t IMU_REASON_INCOMPATIBLE = 0x80;
constexpr uint8_t IMU_UPDL_WAITING = 200;
constexpr uint8_t IMU_UPDL_READY = 100;
constexpr int UPDL_FRAME_BYTES = 4;  // the length word and the byte sum around the records

// IFC_Polled_Info bytes written here.
constexpr int IFC_LMU_RESET = 3;
constexpr int IFC_LAMP_LOG = 4;
constexpr int IFC_PRIORITY = 8;
constexpr int IFC_PART_TIME = 9;
constexpr int IFC_PRIORITY_MODES = 11;
constexpr int IFC_PART_TIME_MODES = 12;
// IFC_Current_State bytes 0-7 are the reported modes; then the timeset and the plan.
constexpr int IFC_TIMESET = 8;
constexpr int IFC_PLAN = 9;

struct mova_ram_T {
    uint32_t raw_force;
    uint32_t raw_force_previous;
    uint32_t confirmed;  // the confirm bits of the last call
    uint16_t countdown[CHANNELS];
    uint8_t latched[PORTS];
    uint8_t latched_previous[PORTS];
};
mova_ram_T mova_ram{};

struct imu_ram_T {
    uint8_t state;
    uint8_t heartbeat;
    uint8_t hold_off;
    uint8_t changes;
    // Copy of imu_unit_seen taken at the last reset. It decides whether a stopped heartbeat is a
    // fault, and a difference from the live byte triggers another reset.
    uint8_t seen_at_reset;
    uint8_t notice[2];  // lamp monitor reset, lamp fault log
    uint8_t raised[2];
    uint8_t updl_waiting;
};
imu_ram_T imu_ram{};
uint8_t lmu_reset_notice = 0;

bool mova_configured_out() {
    return CNFMDE[MODE_MOVA] != 0;
}

// Highest stream index, not a count, so loops over it use <=, while streams() is the count and
// goes with <. The clamp keeps an oversized configured value from indexing past the stream arrays.
int last_stream() {
    return LSTGRP < CFG_MAX_STREAMS ? LSTGRP : CFG_MAX_STREAMS - 1;
}

int last_stage() {
    return LSTSTG < CFG_MAX_STAGES ? LSTSTG : CFG_MAX_STAGES - 1;
}

int streams() {
    return NUMGRP < CFG_MAX_STREAMS ? NUMGRP : CFG_MAX_STREAMS;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

struct masked_byte {
    uint16_t mask;
    uint16_t offset;
};

masked_byte entry(const uint8_t* table, int n) {
    return {le16(table + n * ENTRY_BYTES), le16(table + n * ENTRY_BYTES + 2)};
}

// The masked flag-record byte of an entry; an offset beyond the record reads as false.
bool entry_true(const masked_byte& e) {
    return e.mask != 0 && fr_bit(e.offset, static_cast<uint8_t>(e.mask));
}

uint32_t row_stages() {
    return fr_word(FR_STAGES_AT_ROW);
}

// The flags of a channel's timer (type 74 holds one timer per channel).
uint8_t timer_flags_of(int channel) {
    // The start of the next timer type bounds this one. A channel without a timer reads as neither
    // running nor expired, which the deactivated state takes as the end of its wait.
    const int n = TMRMAP[TIMER_MOVA] + channel;
    return n < TMRMAP[TIMER_MOVA + 1] ? timer_flags[n] : 0;
}

// Channel c is kept from MOVA while mode 16 was not offered to its stream or its controller
// status meets the configured withdrawal bits.
bool channel_blocked(int c) {
    return (mode_select_ram.not_offered[MODE_MOVA] & (1u << c)) != 0 ||
           (controller_status_byte(c) & MOVA_MCO[1]) != 0;
}

void permit_restart(int c) {
    mova_ram.countdown[c] = static_cast<uint16_t>(MOVA_CRB_active_period * TICKS_PER_10S);
}

// Makes at most one state change per call. A channel goes from idle to permitted, then to in
// control when its stream enters mode 16. If that does not happen before the countdown ends,
// permission is withdrawn for the deactivate period and then offered again. A blocked channel
// loses permission at once, whatever its state; the state then tells what still has to be timed or
// cleaned up.
void channel_step(int c) {
    uint8_t& out = flag_record[FR_MOVA_CHANNEL_OUTPUTS + c];
    uint32_t& state = mova_channel_state[c];
    const uint32_t m = 1u << c;
    const bool in_mova = stream_mode[c] == MODE_MOVA;
    const uint8_t flags = timer_flags_of(c);
    if (!channel_blocked(c)) {
        switch (state) {
            case CH_IDLE:
                out |= PERMITTED;
                if (MOVA_CRB_active_period != 0 && MOVA_deactivate_period != 0) {
                    permit_restart(c);
                }
                state = CH_PERMITTED;
                break;
            case CH_PERMITTED:
                // Control is tested before the countdown, so a stream that enters mode 16 just as
                // the countdown reaches zero is not deactivated.
                if (in_mova) {
                    state = CH_IN_CONTROL;
                } else if (mova_ram.countdown[c] == 0) {
                    out &= static_cast<uint8_t>(~PERMITTED);
                    timer_start_packed(TIMER_MOVA, static_cast<uint8_t>(c), MOVA_deactivate_period);
                    state = CH_DEACTIVATED;
                } else {
                    mova_ram.countdown[c] = static_cast<uint16_t>(mova_ram.countdown[c] - 1);
                }
                break;
            case CH_DEACTIVATED:
                if (in_mova) {
                    out |= PERMITTED;
                    state = CH_IN_CONTROL;
                } else if ((flags & TIMER_EXPIRED) != 0 || (flags & TIMER_RUNNING) == 0) {
                    // A timer that is not running counts as expired; otherwise a channel whose
                    // timer was stopped or does not exist would stay deactivated.
                    out |= PERMITTED;
                    permit_restart(c);
                    state = CH_PERMITTED;
                }
                break;
            case CH_IN_CONTROL:
                out |= PERMITTED;
                if (!in_mova) {
                    state = CH_IDLE;
                }
                break;
            case CH_RELEASING:
                // The block ended before the release did, so the channel starts over: with the
                // stream still in mode 16 it is permitted on the next step and in control on the
                // one after.
                timer_clear_masked(TIMER_MOVA, m);
                out |= PERMITTED;
                state = CH_IDLE;
                break;
            default:
                state = CH_IDLE;
                break;
        }
        return;
    }
    out &= static_cast<uint8_t>(~PERMITTED);
    switch (state) {
        case CH_IDLE:
            break;
        case CH_PERMITTED:
        case CH_DEACTIVATED:
            timer_clear_masked(TIMER_MOVA, m);
            mova_ram.countdown[c] = 0;
            state = CH_IDLE;
            break;
        case CH_IN_CONTROL:
            // With a release time of zero there is no release phase: the channel stays in control
            // with its permission off until the block ends.
            if (MOVA_release_timer != 0) {
                timer_start(TIMER_MOVA, static_cast<uint8_t>(c), MOVA_release_timer);
                state = CH_RELEASING;
            }
            break;
        case CH_RELEASING:
            if ((flags & TIMER_EXPIRED) != 0) {
                state = CH_IDLE;
            } else if (fr_word(FR_MOVA_CONTROL_WORDS + 4 * c) == 0) {
                timer_clear_masked(TIMER_MOVA, m);
                state = CH_IDLE;
            }
            break;
        default:
            state = CH_IDLE;
            break;
    }
}

// The latched detector image: a line seen active in the last 200 ms sets its bit, one seen
// inactive clears it, one seen both ways flips it.
void latch_detector_lines() {
    mova_ram_T& r = mova_ram;
    std::memcpy(r.latched_previous, r.latched, PORTS);
    for (int p = 0; p < PORTS; ++p) {
        const uint8_t l = r.latched[p];
        // Example: latched 0x06, active 0x03 and seen inactive 0x06 give 0x07 & ~0x06 = 0x01. Bit
        // 0 comes on, bit 1 was on and was seen both ways so it flips off, and bit 2 goes off.
        r.latched[p] = static_cast<uint8_t>((l | flag_record[FR_PORT_ACTIVE_BITS + p]) &
                                            ~(flag_record[FR_PORT_INACTIVE_SEEN + p] & l));
    }
    const uint8_t* tables[CHANNELS] = {CFG_MOVA0DETS, CFG_MOVA1DETS, CFG_MOVA2DETS, CFG_MOVA3DETS};
    for (int u = 0; u < CHANNELS; ++u) {
        pack_config_bits(tables[u], flag_record + FR_SERIAL_UNIT_PAIRS + 8 * u, r.latched, true);
    }
}

// Reported mode of a stream for the integral unit.
uint8_t reported_mode(int s) {
    const uint8_t mode = stream_mode[s];
    if (STRTYP[s] != 0 && clf_status_get() == 0) {
        const uint32_t holds = pedestrian_words.clf_ped_holds;
        const uint8_t phases[2] = {VFAZ_FOR_STREAM[s], PFAZ_FOR_STREAM[s]};
        for (const uint8_t ph : phases) {
            // The range test comes before the shift, because an unused phase number could shift
            // beyond the word, which is undefined.
            if (ph < CFG_MAX_PHASES && (holds & (1u << ph)) != 0) {
                return MODE_CLF;
            }
        }
    }
    if (mode == MODE_VA && (fixed_time_ram.ftcm_streams & (1u << s)) != 0) {
        return MODE_FT;
    }
    return mode;
}

void set_bit(uint8_t& byte, int bit, bool on) {
    const uint8_t b = static_cast<uint8_t>(1u << bit);
    byte = on ? static_cast<uint8_t>(byte | b) : static_cast<uint8_t>(byte & ~b);
}

// Reasons accumulate as bits in the fault data byte, so a second fault does not hide the first.
// The fault flag is dropped once that byte is zero again or the link is reset.
void imu_raise(uint8_t reason, uint8_t state) {
    FLDATA[IMU_DATA] |= reason;
    FLFLGS[FLF_IMU] = 255;
    imu_ram.state = state;
}

// Four changed beats show that the unit is running, and the fourth triggers the identity check. A
// change normally leaves hold_off at 2, so one unchanged call (2 to 1) is forgiven, while a second
// in a row (1 to 0) discards the count and ends the link.
void imu_heartbeat() {
    imu_ram_T& r = imu_ram;
    const uint8_t beat = imu_image[IMU_IMAGE_HEARTBEAT];
    if (beat != r.heartbeat) {
        r.heartbeat = beat;
        r.hold_off = r.hold_off <= 2 ? 2 : static_cast<uint8_t>(r.hold_off - 1);
        if (r.changes < IMU_CHANGES_TO_CHECK) {
            r.changes = static_cast<uint8_t>(r.changes + 1);
            if (r.changes == IMU_CHANGES_TO_CHECK) {
                FLDATA[IMU_DATA] &= static_cast<uint8_t>(~IMU_REASON_LOST);
                if (FLDATA[IMU_DATA] == 0) {
                    FLFLGS[FLF_IMU] = 0;
                }
                // For a unit not seen before, this makes the byte differ from seen_at_reset.
                // imu_link_tick then resets the link at the end of the same call, and the unit is
                // checked again after four more changes, now as an expected one.
                imu_unit_seen = 1;
                if (imu_image[IMU_IMAGE_UNIT_TYPE] != IMU_UNIT_TYPE ||
                    imu_image[IMU_IMAGE_ISSUE] < IMU_MIN_ISSUE) {
                    imu_raise(IMU_REASON_TYPE, IMU_IDLE);
                } else if (imu_image[IMU_IMAGE_COMPATIBLE] == 1) {
                    r.state = IMU_UP;
                } else {
                    imu_raise(IMU_REASON_INCOMPATIBLE, IMU_IDLE);
                }
            }
        }
    } else if (r.hold_off != 0) {
        // hold_off is zero until a beat has changed, so an image whose beat byte stays zero after
        // a reset neither counts down nor raises a fault.
        r.hold_off = static_cast<uint8_t>(r.hold_off - 1);
        if (r.hold_off == 0) {
            r.changes = 0;
            if (r.seen_at_reset != 0) {
                // An expected unit goes to the lost state, which is still watched, so four new
                // changes bring the link back to the check. An unexpected one goes idle without a
                // fault.
                imu_raise(IMU_REASON_LOST, IMU_LOST);
            } else {
                r.state = IMU_IDLE;
            }
        }
    }
}

// Lamp monitor reset and lamp fault log notices: offered through the polled item and, while the
// link is up, through the image.
void imu_notices() {
    imu_ram_T& r = imu_ram;
    if (lmu_reset_notice != 0) {
        r.notice[0] = 1;
        lmu_reset_notice = 0;
    }
    if (hrl_lamp_fault_logged != 0) {
        r.notice[1] = 1;
        hrl_lamp_fault_logged = 0;
    }
    const int polled[2] = {IFC_LMU_RESET, IFC_LAMP_LOG};
    for (int i = 0; i < 2; ++i) {
        // A polled byte back at zero after being raised means that the reader took it, which ends
        // the notice. The raised mark tells this from a byte that was zero from the start.
        if (IFC_Polled_Info[polled[i]] == 0 && r.raised[i] != 0) {
            r.notice[i] = 0;
            r.raised[i] = 0;
        } else if (r.notice[i] != 0) {
            IFC_Polled_Info[polled[i]] = 255;
            r.raised[i] = 1;
        }
    }
}

void imu_stream_modes(bool up) {
    for (int s = 0; s <= last_stream(); ++s) {
        uint8_t r = reported_mode(s);
        const bool rlm_off = rlm_disabled_for_stream(s);
        if (rlm_off) {
            r = MODE_PT;
        }
        set_bit(IFC_Polled_Info[IFC_PART_TIME], s, rlm_off);
        if (up) {
            set_bit(imu_image[IMU_IMAGE_PART_TIME], s, rlm_off);
            imu_store_stream_mode(s, r);
        }
        IFC_Current_State[s] = r;
        set_bit(IFC_Polled_Info[IFC_PRIORITY_MODES], s, r == MODE_EV || r == MODE_PRI);
        set_bit(IFC_Polled_Info[IFC_PART_TIME_MODES], s, r == MODE_PT);
    }
}

uint8_t active_timeset() {
    const uint8_t t = flag_record[FR_TIMESET_ACTIVE];
    if (t == 0) {
        return 0;
    }
    // Bits 0 and 7 both mean timeset 1 and are tested first; bits 1 to 6 mean timesets 2 to 7, the
    // lowest one winning. A byte of 0x0C gives 3, from bit 2.
    if ((t & 0x81) != 0) {
        return 1;
    }
    for (int b = 1; b < 7; ++b) {
        if ((t & (1u << b)) != 0) {
            return static_cast<uint8_t>(1 + b);
        }
    }
    return 0;
}

void imu_clock_into(uint8_t* p) {
    const controller_clock_T& c = controller_clock;
    p[0] = c.weekday;
    p[1] = c.hour;
    p[2] = c.minute;
    p[3] = c.second;
    p[4] = 0;
}

void imu_date_into(uint8_t* p) {
    const controller_clock_T& c = controller_clock;
    p[0] = c.day;
    p[1] = c.month;
    p[2] = c.year;
}

}  // namespace

void pack_config_bits(const uint8_t* table, uint8_t* destination, const uint8_t* line_image, bool clear) {
    for (int n = 0; n < DETECTOR_ENTRIES; ++n) {
        const masked_byte e = entry(table, n);
        uint8_t& d = destination[n / 8];
        if (e.mask == 0) {
            if (clear) {
                set_bit(d, n % 8, false);
            }
            continue;
        }
        bool on = false;
        // Input port offsets are redirected to the caller's line image, which lets
        // latch_detector_lines pack latched lines instead of the live ones in the flag record.
        if (e.offset >= FR_PORT_ACTIVE_BITS && e.offset < FR_PORT_ACTIVE_BITS + PORTS) {
            on = (line_image[e.offset - FR_PORT_ACTIVE_BITS] & e.mask & 0xFF) != 0;
        } else {
            on = entry_true(e);
        }
        set_bit(d, n % 8, on);
    }
}

void mova_io_reset() {
    mova_force_stages = 0;
    mova_ram = {};
}

// The filter needs a fresh sample before each of its calls; without one it would compare a value
// with itself and pass it. WD200C is counted before the configuration test, so it advances even
// when MOVA is configured out.
void mova_sample_force_bits() {
    WD200C += 1;
    if (mova_configured_out()) {
        return;
    }
    for (int u = 0; u < CHANNELS; ++u) {
        if (flag_record[FR_MOVA_UNIT_FLAGS + u] == 0) {
            fr_set_word(FR_MOVA_CONTROL_WORDS + 4 * u, 0);
        }
    }
    uint32_t raw = 0;
    for (int k = 0; k <= last_stage(); ++k) {
        if (entry_true(entry(MOVA_FB, k))) {
            raw |= 1u << k;
        }
    }
    mova_ram.raw_force = raw;
}

// A force bit reaches ENG 338 only after two equal samples, stream by stream.
void mova_filter_force_bits() {
    WD200C += 1;
    if (mova_configured_out()) {
        return;
    }
    mova_ram_T& r = mova_ram;
    for (int g = 0; g <= last_stream(); ++g) {
        const uint32_t stages = STGGRP[g];
        // With stream stages 0x0F, a previous sample of 0x02 and a new one of 0x04, the old output
        // stays; a second 0x04 is adopted. A change in another stream's bits does not delay this
        // one.
        if ((r.raw_force & stages) == (r.raw_force_previous & stages)) {
            mova_force_stages = (mova_force_stages & ~stages) | (r.raw_force & stages);
        }
    }
    r.raw_force_previous = r.raw_force;
}

// The mode's masks are rewritten in full on each call, with hold and termination set to zero so
// that nothing from an earlier call lingers. When MOVA is configured out, the masks are left
// untouched.
uint8_t mova_mode_entry() {
    if (mova_configured_out()) {
        return 0;
    }
    mode_mask_pair* m = mode_masks[MODE_MOVA];
    m[PAIR_REQUEST] = {0, mova_force_stages};
    m[PAIR_DEMAND] = {phase_requests_ram.phase_stage_demands[0], phase_requests_ram.phase_stage_demands[1]};
    m[PAIR_HOLD] = {0, 0};
    m[PAIR_TERMINATION] = {0, 0};
    m[PAIR_PREVENTED] = {phase_requests_ram.prevent_copy[0] | fr_word(FR_MTC_DELETED),
                         phase_requests_ram.prevent_copy[1] | fr_word(FR_MTC_DELETED + 4)};
    flag_record[FR_MODE_FLAG_BYTES] |= MODIGR[MODE_MOVA];
    flag_record[FR_MODE_FLAG_BYTES + 1] |= MODIGR[MODE_MOVA];
    return MODE_MOVA;
}

void mova_channel_tick(int channel) {
    // Channel 0 carries the work shared by the channels, so the detector image is latched once per
    // round. It comes before the configuration test and therefore also runs when MOVA is
    // configured out.
    if (channel == 0 && (FACTAB[31] & 0x02) != 0) {
        latch_detector_lines();
    }
    if (mova_configured_out() || channel < 0 || channel >= CHANNELS) {
        return;
    }
    channel_step(channel);
}

// Green confirms are active low: a confirmed stage's output bit is cleared, every other
// configured stage's bit set, so a unit never reads a stage as green that is not.
void mova_confirm_outputs() {
    WD200C += 1;
    if (mova_configured_out()) {
        return;
    }
    mova_ram_T& r = mova_ram;
    uint32_t bits = 0;
    const uint32_t row = row_stages();
    for (int g = 0; g < streams(); ++g) {
        if ((controller_status_byte(g) & MOVA_MCO[0]) == 0) {
            // A releasing stream keeps the confirmation of the previous call, so stage changes
            // during the release are not shown to the unit.
            if (g < CHANNELS && mova_channel_state[g] == CH_RELEASING) {
                bits |= r.confirmed & STGGRP[g];
            } else {
                bits |= row & STGGRP[g];
            }
        } else if (STRTYP[g] == 0) {
            // Reached when the controller status meets the configured bits on a stream of type 0:
            // the first two stages that have a real phase and a confirm output are both confirmed.
            // A stream of another type gets no confirm here.
            int confirmed = 0;
            const int stages = NUMSTG < CFG_MAX_STAGES ? NUMSTG : CFG_MAX_STAGES;
            for (int k = 0; k < stages && confirmed < 2; ++k) {
                if ((STGGRP[g] & (1u << k)) != 0 && (FZINST[k] & RFZMSK) != 0 &&
                    entry(MOVA_GCB, k).mask != 0) {
                    bits |= 1u << k;
                    ++confirmed;
                }
            }
        }
    }
    // Stored after the stream loop, because the releasing branch still needs the old value.
    r.confirmed = bits;
    for (int k = 0; k <= last_stage(); ++k) {
        const masked_byte e = entry(MOVA_GCB, k);
        if (e.mask == 0 || e.offset >= FLAG_RECORD_SIZE) {
            continue;
        }
        const uint8_t low = static_cast<uint8_t>(e.mask);
        uint8_t& byte = flag_record[e.offset];
        // With mask 0x04 and byte 0xFF, a confirmed stage gives 0xFB. The other bits of the byte
        // stay as they are, since several stages may share it.
        byte = (bits & (1u << k)) != 0 ? static_cast<uint8_t>(byte & ~low) : static_cast<uint8_t>(byte | low);
    }
}

uint32_t mova_confirmed_stages() {
    return mova_ram.confirmed;
}

// Fills 1024 bytes at fixed offsets. The buffer is zeroed first, so positions not written below
// read as zero, and the checksum comes last because it covers the 1020 bytes before it.
void imu_config_build() {
    uint8_t* c = IMU_config;
    std::memset(c, 0, sizeof IMU_config);
    put16(c, 276);
    bool traffic = false;
    for (int s = 0; s < streams(); ++s) {
        traffic = traffic || STRTYP[s] == 0;
    }
    c[31] = traffic ? 2 : 1;
    std::memset(c + 33, 255, 24);
    std::memset(c + 81, 255, 48);
    put16(c + 350, 4);
    put16(c + 352, 60);
    c[391] = dimming_present;
    c[392] = dim_change_limit;
    c[486] = 255;
    c[487] = 255;
    c[488] = 1;
    std::memset(c + 489, 255, 56);
    std::memset(c + 545, 255, 12);
    // Each priority unit's call input line; 0 for an input that is not an input port line.
    const int units = NUMPRI < CFG_MAX_PRIORITY_UNITS ? NUMPRI : CFG_MAX_PRIORITY_UNITS;
    for (int u = 0; u < units; ++u) {
        const uint8_t mask = PVINBT[u * ENTRY_BYTES];
        const uint16_t offset = le16(PVINBT + u * ENTRY_BYTES + 2);
        uint8_t line = 0;
        if (mask != 0 && offset >= FR_PORT_ACTIVE_BITS && offset < FR_PORT_ACTIVE_BITS + PORTS) {
            // The highest set bit of the mask gives the line: mask 0x20 in the third port byte
            // gives 2 * 8 + 5 = 21. The loop ends because the mask is known to be non-zero.
            int bit = 7;
            while (((mask >> bit) & 1) == 0) {
                --bit;
            }
            line = static_cast<uint8_t>((offset - FR_PORT_ACTIVE_BITS) * 8 + bit);
        }
        c[545 + u] = line;
    }
    put16(c + 557, 800);
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            c[559 + 4 * w + b] = static_cast<uint8_t>(DYMSKS[w] >> (8 * b));
        }
    }
    std::memcpy(c + 575, PFAZ_FOR_STREAM, 8);
    std::memcpy(c + 583, VFAZ_FOR_STREAM, 8);
    std::memcpy(c + 591, SWCHDF, 32);
    for (int i = 0; i < 32; ++i) {
        c[623 + i] = static_cast<uint8_t>(SWCHPR[i]);
    }
    const int phases = NUMFAZ < CFG_MAX_PHASES ? NUMFAZ : CFG_MAX_PHASES;
    // Becomes the highest real phase number plus one, not a count: RFZMSK 0x2D with at least six
    // phases gives 6, although four bits are set.
    uint8_t highest = 0;
    for (int p = 0; p < phases; ++p) {
        if ((RFZMSK & (1u << p)) != 0) {
            highest = static_cast<uint8_t>(p + 1);
        }
    }
    c[655] = highest;
    const uint32_t check = fletcher_checksum(c, 1020, 0, FLETCHER_FINAL);
    put16(c + 1020, static_cast<uint16_t>(check));
    put16(c + 1022, static_cast<uint16_t>(check >> 16));
}

void imu_tod_reading_build() {
    IFC_TOD_Reading[0] = 0;
    imu_clock_into(IFC_TOD_Reading + 1);
    imu_date_into(IFC_TOD_Reading + 6);
}

void imu_store_stream_mode(int stream, uint8_t mode) {
    if (stream >= 0 && stream < 4) {
        imu_image[IMU_IMAGE_MODES_LOW + stream] = mode;
    } else if (stream >= 4 && stream < 8) {
        imu_image[IMU_IMAGE_MODES_HIGH + stream - 4] = mode;
    }
}

void imu_notice_lamp_monitor_reset() {
    lmu_reset_notice = 1;
}

// Watching starts again at every reset, so a unit that begins its heartbeat is checked, and one
// that had been seen when the reset came is missed when its heartbeat stops. The unit-seen byte
// itself is kept (only the handset clears it): the link resets whenever it differs from the copy,
// so clearing it here would reset the link again on the next call, and for ever.
void imu_link_reset() {
    imu_ram_T& r = imu_ram;
    r.seen_at_reset = imu_unit_seen;
    // Zero, not the current beat, so a unit stopped at a non-zero beat counts as one change and
    // then runs out two calls later. That is how an expected unit that has stopped is noticed.
    r.heartbeat = 0;
    r.hold_off = 0;
    r.changes = 0;
    r.updl_waiting = 0;
    FLFLGS[FLF_IMU] = 0;
    FLDATA[IMU_DATA] = 0;
    imu_link_up = 0;
    r.state = IMU_WATCHING;
}

// The heartbeat is judged first, so the rest of the call uses one answer for whether the link is
// up. The polled items are refreshed whatever the answer; the image is written only while the link
// is up.
void imu_link_tick() {
    WD200C += 1;
    imu_ram_T& r = imu_ram;
    if (r.state != IMU_IDLE) {
        imu_heartbeat();
    }
    imu_notices();
    const bool up = r.state == IMU_UP;
    imu_link_up = up ? 1 : 0;
    if (up) {
        const int image[2] = {IMU_IMAGE_LMU_RESET, IMU_IMAGE_LAMP_LOG};
        for (int i = 0; i < 2; ++i) {
            if (r.notice[i] != 0) {
                imu_image[image[i]] = 255;
                r.notice[i] = 0;
            }
        }
    }
    imu_stream_modes(up);
    IFC_Polled_Info[IFC_PRIORITY] = priority_units_ram.active_units;
    IFC_Current_State[IFC_PLAN] = clf_ram.cpl;
    IFC_Current_State[IFC_TIMESET] = active_timeset();
    if (up) {
        imu_image[IMU_IMAGE_PRIORITY] = priority_units_ram.active_units;
        imu_image[IMU_IMAGE_PLAN] = clf_ram.cpl;
        imu_image[IMU_IMAGE_TIMESET] = IFC_Current_State[IFC_TIMESET];
        std::memcpy(imu_image + IMU_IMAGE_PORTS, flag_record + FR_PORT_ACTIVE_BITS, 12);
        if (le16(imu_image + IMU_IMAGE_TIME_REQUEST) != 0) {
            // Clock and date are written before the request is cleared, so a unit that waits for
            // zero finds the new time in place.
            imu_clock_into(imu_image + IMU_IMAGE_CLOCK);
            imu_date_into(imu_image + IMU_IMAGE_DATE);
            put16(imu_image + IMU_IMAGE_TIME_REQUEST, 0);
        }
    }
    // Comes last, since the seen byte may have been set in this very call. The reset takes a fresh
    // copy, so the two agree again on the next call.
    if (r.seen_at_reset != imu_unit_seen) {
        imu_link_reset();
    }
}

// The status byte is the handshake: the waiting value asks for service and is replaced by the
// ready value once the reply may be read. While it still reads waiting, the next call comes back
// to the same request.
void imu_updl_tick() {
    WD200C += 1;
    imu_ram_T& r = imu_ram;
    uint8_t& status = imu_image[IMU_IMAGE_UPDL_STATUS];
    if (imu_link_up == 0 || status != IMU_UPDL_WAITING) {
        r.updl_waiting = 0;
        return;
    }
    const bool busy = (timing_update_flags & INTERLOCK_IMU) != 0;
    if (r.updl_waiting != 0) {
        // The download was applied; its reply waits until the checksums are recomputed.
        if (!busy) {
            status = IMU_UPDL_READY;
            r.updl_waiting = 0;
        }
        return;
    }
    udi_request q;
    udi_request_init(&q);
    q.upload_size = IMU_IMAGE_UPDL_ROOM;
    q.access = (FACTAB[18] & 0x01) != 0 ? 0x02 : 0x80;
    q.interlock = INTERLOCK_IMU;
    uint8_t* message = imu_image + IMU_IMAGE_UPDL_MESSAGE;
    const uint8_t command = message[2];
    // A request that claims more than the image holds is refused before it is read.
    if (le16(message) + UPDL_FRAME_BYTES > IMU_IMAGE_UPDL_ROOM) {
        // A claimed length of 3796 still fits, since 3796 + 4 = 3800; 3797 is refused.
        q.result = UDI_BAD_LENGTH;
        updl_reply_write(message, &q, false);
        status = IMU_UPDL_READY;
        return;
    }
    updl_process_request(&q, message);
    // Busy leaves the status at waiting, so the request is tried again on the next call.
    if (q.result == UDI_BUSY) {
        return;
    }
    if (q.result == UDI_OK && command == UDI_LOAD && (timing_update_flags & INTERLOCK_IMU) != 0) {
        // The changed timings go into the timing checksum, which ends the wait; without the
        // request the reply would wait for ever and the checksum would no longer hold.
        timing_checksum_update_request();
        r.updl_waiting = 1;
        return;
    }
    status = IMU_UPDL_READY;
}

uint8_t imu_link_state() {
    return imu_ram.state;
}
