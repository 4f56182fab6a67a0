#include "ConApp/Links/primary_reply.h"

#include "ConApp/Links/control_handover.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_last_lamp.h"
#include "ConApp/Monitor/lmu_readings.h"
#include "ConApp/Monitor/self_test.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"

primary_reply_ram_T primary_reply_ram{};
uint8_t prim_signals_switch{};

namespace {

constexpr int MAX_STREAMS = 8;
constexpr uint8_t ZXO_EXPECTED = 4;
constexpr int FR_BOARD_STATUS = 510;
constexpr int FR_PHP_BIT_COUNTER = 508;
constexpr int FR_PHP_MASK_LOW = 500;
constexpr int FR_PHP_MASK_HIGH = 504;
constexpr int FR_AUDIBLE_INHIBIT = 587;
constexpr int FR_PRIM_CONTROL_TAKEN = 509;
constexpr uint8_t RELAY_TEST_RUNNING = 2;
constexpr uint8_t LAMP_TEST_TESTING = 1;
constexpr uint8_t SIGNALS_ON = 255;
constexpr int FAULT_INDICATION_TIMING_LOST = 16;
constexpr int FAULT_INDICATION_LSLS_TYPE = 21;
constexpr int INDICATOR_RELAY_TEST = 3;
constexpr int INDICATOR_LAMP_MONITORING = 4;

// The primary's start-up states of a stream (reply bytes 233-240).
enum : uint8_t {
    STARTUP_BEGIN = 1,
    STARTUP_STARTING = 2,
    STARTUP_RUNNING = 3,
    STARTUP_LEAVING = 4,
    STARTUP_SWITCHING_OFF = 5,
    STARTUP_OFF = 6,
    STARTUP_FAILED_TO_PART_TIME = 7,
};

// Fault numbers the primary's reports go to.
enum : uint8_t {
    FLF_CONFLICT_CONFIG = 1,
    FLF_PRIMARY = 2,
    FLF_CORRESPONDENCE = 3,
    FLF_RELAYS = 4,
    FLF_CONFLICT = 5,
    FLF_NZXO = 6,
    FLF_RTC = 7,
    FLF_WDOG = 8,
    FLF_LSPF = 9,
    FLF_CHECKSUMS = 11,
    FLF_DIFFERENT_CONFIG = 15,
    FLF_17 = 17,
    FLF_21 = 21,
    FLF_LOUT = 33,
    FLF_LSMF = 42,
    FLF_LSLS = 43,
    FLF_LSC = 44,
    FLF_48 = 48,
    FLF_RTCH = 49,
    FLF_BATT = 50,
};

uint16_t u16_at(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t be32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void set_both(uint8_t flf, uint8_t value) {
    FLFLGS[flf] = value;
    FLFLGS_H[flf] = value;
}

void set_data_both(int index, uint8_t value) {
    FLDATA[index] = value;
    FLDATA_H[index] = value;
}

uint8_t stream_count() {
    return NUMGRP < MAX_STREAMS ? NUMGRP : MAX_STREAMS;
}

// The streams whose state is taken from the reply: those the recovery after a start has brought
// back, all of them once it is done.
uint8_t streams_from_reply() {
    return handover_streams_from_reply();
}

// Merges a word of the reply into a word of the application: the bits of mask from the reply,
// the others kept.
void merge_word(uint8_t* destination, const uint8_t* source, uint32_t mask) {
    const uint32_t merged = (u32_at(destination) & ~mask) | (u32_at(source) & mask);
    put_u32(destination, merged);
}

void restarted_streams(const uint8_t* b) {
    const uint8_t restarted = b[P2A_RESTARTED_STREAMS];
    const uint8_t streams = stream_count();
    const uint8_t all = static_cast<uint8_t>(streams >= 8 ? 0xFF : (1u << streams) - 1);
    const uint8_t seen = static_cast<uint8_t>(restarted & all);
    // The request echoes the restarts of this reply: the primary clears a stream's restart once it
    // sees the echo, and the echo ends with it, so the stream's next restart is seen again.
    a2p_T[A2P_RESTARTED_STREAMS] = seen;
    if (seen == 0) {
        return;
    }
    primary_streams_reset(seen);
    if (seen == all) {
        log_notice(CtlrStreamInfo, "All Streams restarted");
        return;
    }
    for (int s = 0; s < streams; ++s) {
        if ((seen >> s) & 1) {
            char name[4] = {static_cast<char>('0' + s), 0, 0, 0};
            log_notice(CtlrStreamInfo, "Stream %s restarted", name);
        }
    }
}

// How the application keeps each movement word of the reply (block offset 8 + 4i): 'P' a phase
// word and 'S' a stage word, merged by the streams taken from the reply; 'W' a word copied whole;
// '-' a word that is not read (the terminate-now and red-lamp request words, the clock words).
// The timer snapshot: five per-phase timer types (counts, then flags, 32 each), then three
// per-stream types (8 each).
constexpr int P2A_STREAM_TIMERS = P2A_TIMER_SNAPSHOT + 5 * 2 * REPLY_PHASES;
static_assert(P2A_STREAM_TIMERS == 806, "stream timers follow the phase timers");

constexpr char REPLY_WORD_KINDS[] = "PPPSPPP-PPPPPPPS--PSPSPSSPPPPPPPPP-PPSPPPWWPWWWWW";
static_assert(sizeof REPLY_WORD_KINDS == REPLY_WORD_COUNT + 1, "one kind per movement word");

// The kinds as indexes of the masks a reply's word is stored with: not kept, phases, stages, whole.
constexpr int REPLY_WORD_MASK_KINDS = 4;
constexpr std::array<uint8_t, REPLY_WORD_COUNT> make_mask_kinds() {
    std::array<uint8_t, REPLY_WORD_COUNT> kinds{};
    for (int i = 0; i < REPLY_WORD_COUNT; ++i) {
        const char k = REPLY_WORD_KINDS[i];
        kinds[i] = k == 'P' ? 1 : k == 'S' ? 2 : k == 'W' ? 3 : 0;
    }
    return kinds;
}
constexpr std::array<uint8_t, REPLY_WORD_COUNT> REPLY_WORD_MASK_KIND = make_mask_kinds();

int word_index(int offset) {
    return (offset - P2A_WORDS_FIRST) / 4;
}

uint32_t stream_phases(uint8_t streams) {
    uint32_t phases = 0;
    for (int s = 0; s < stream_count(); ++s) {
        if ((streams >> s) & 1) {
            phases |= FAZGRP[s];
        }
    }
    return phases;
}

uint32_t stream_stages(uint8_t streams) {
    uint32_t stages = 0;
    for (int s = 0; s < stream_count(); ++s) {
        if ((streams >> s) & 1) {
            stages |= STGGRP[s];
        }
    }
    return stages;
}

// ENG 36: the terminations the primary latched since its last reply, for the streams taken.
void terminating_phases(const uint8_t* b, uint32_t phases) {
    const uint32_t before = primary_reply_ram.words[word_index(P2A_LATCHED_TERMINATIONS)];
    const uint32_t now = u32_at(b + P2A_LATCHED_TERMINATIONS);
    fr_set_word(FR_TERMINATING_PHASES, now & ~before & phases);
}

void store_words(const uint8_t* b, uint8_t streams) {
    const uint32_t phases = stream_phases(streams);
    const uint32_t stages = stream_stages(streams);
    terminating_phases(b, phases);
    uint32_t* words = primary_reply_ram.words;
    // Each word takes the bits of its kind's mask from the reply: the streams' phases or stages,
    // all bits of a whole word and none of a word that is not kept.
    const uint32_t kind_masks[REPLY_WORD_MASK_KINDS] = {0, phases, stages, ~0u};
    for (int i = 0; i < REPLY_WORD_COUNT; ++i) {
        const uint32_t word = u32_at(b + P2A_WORDS_FIRST + 4 * i);
        const uint32_t taken = kind_masks[REPLY_WORD_MASK_KIND[i]];
        words[i] = (words[i] & ~taken) | (word & taken);
    }
    merge_word(flag_record + FR_PHASES_AT_ROW, b + P2A_PHASES_AT_ROW, phases);
    merge_word(flag_record + FR_STAGES_AT_ROW, b + P2A_STAGES_AT_ROW, stages);
    // The words that traffic control reads by name.
    auxiliary_phases = words[word_index(P2A_AUXILIARY_PHASES)];
    clearance_phases = words[word_index(P2A_CLEARANCE_PHASES)];
    rlm_inhibited_phases = words[word_index(P2A_LMUINH)];
    rlm_inhibited_stages = words[word_index(P2A_INHIBITED_STAGES)];
    streams_startup_complete =
        static_cast<uint8_t>((streams_startup_complete & ~streams) | (b[P2A_STARTUP_COMPLETE] & streams));
    primary_reply_ram.passing_streams = static_cast<uint8_t>((primary_reply_ram.passing_streams & ~streams) |
                                                             (b[P2A_PASSING_STREAMS] & streams));
    // The latched terminations go back to the primary as received: it clears what was seen.
    std::memcpy(a2p_T + A2P_LATCHED_TERMINATIONS, b + P2A_LATCHED_TERMINATIONS, 4);
}

// Loads one of the application's copies of a primary timer: count and flags as the primary has them.
void timer_copy(uint8_t type, int index, uint8_t count, uint8_t flags) {
    const int first = TMRMAP[type];
    if (index < 0 || first + index >= TMRMAP[type + 1]) {
        return;
    }
    timer_counts[first + index] = count;
    timer_flags[first + index] = flags;
}

// The per-stream and per-phase state of the streams taken from the reply.
void stream_and_phase_copies(const uint8_t* b, uint8_t streams) {
    primary_reply_ram_T& r = primary_reply_ram;
    static const uint8_t stream_timer_types[3] = {19, 20, 73};
    for (int s = 0; s < stream_count(); ++s) {
        if (((streams >> s) & 1) == 0) {
            continue;
        }
        prim_stream_startup_state[s] = b[P2A_STARTUP_STATE + s];
        stream_stage_at_row[s] = b[P2A_CURRENT_STAGE + s];
        r.from_stage[s] = b[P2A_FROM_STAGE + s];
        stream_current_stage[s] = b[P2A_TO_STAGE + s];
        r.candidate_stage[s] = b[P2A_CANDIDATE_STAGE + s];
        r.max_hold[s] = b[P2A_MAX_HOLD + s];
        r.max_hold_arming[s] = b[P2A_MAX_HOLD_ARMING + s];
        r.special_hold[s] = b[P2A_SPECIAL_HOLD + s];
        r.special_move[s] = b[P2A_SPECIAL_MOVE + s];
        for (int k = 0; k < 3; ++k) {
            const int at = P2A_STREAM_TIMERS + 2 * REPLY_STREAMS * k + s;
            timer_copy(stream_timer_types[k], s, b[at], b[at + REPLY_STREAMS]);
        }
    }
    static const uint8_t phase_timer_types[5] = {0, 3, 4, 5, 6};
    const uint32_t phases = stream_phases(streams);
    const int count = NUMFAZ < REPLY_PHASES ? NUMFAZ : REPLY_PHASES;
    for (int p = 0; p < count; ++p) {
        if (((phases >> p) & 1) == 0) {
            continue;
        }
        r.phase_events[p] = b[P2A_PHASE_EVENT + p];
        r.output_codes[p] = b[P2A_PHASE_OUTPUT_CODE + p];
        flag_record[FR_PHASE_BYTES + p] = b[P2A_PHASE_CLASS + p];
        for (int k = 0; k < 5; ++k) {
            const int at = P2A_TIMER_SNAPSHOT + 2 * REPLY_PHASES * k + p;
            timer_copy(phase_timer_types[k], p, b[at], b[at + REPLY_PHASES]);
        }
    }
}

// The bytes of the reply that ENG 302 and ENG 311 keep.
void kept_reply_bytes(const uint8_t* b) {
    primary_reply_ram_T& r = primary_reply_ram;
    r.kept_bytes[2] = b[P2A_MAINS_CODE];
    std::memcpy(r.kept_bytes + 15, b + P2A_INTERFACE_BYTES, 6);
    r.kept_bytes[21] = b[P2A_DOOR_INPUT];
    r.kept_bytes[22] = b[P2A_LAMP_TEST_STATE];
    r.kept_bytes[29] = b[P2A_LAMP_MONITOR_STOP];
    r.kept_control[0] = b[P2A_RESERVE_FLAGS];
    std::memcpy(r.kept_control + 5, b + P2A_STREAM_MODE, REPLY_STREAMS);
    std::memcpy(r.kept_control + 13, b + P2A_CURRENT_STAGE, REPLY_STREAMS);
    std::memcpy(r.kept_control + 21, b + P2A_TO_STAGE, REPLY_STREAMS);
}

// The status bytes that ENG 302 keeps, as the primary reported them in its last status record.
void kept_status_bytes(const uint8_t* s) {
    primary_reply_ram_T& r = primary_reply_ram;
    // Status bytes 150-159 by offset: the byte of ENG 302 each is kept in (153, the go pulse, is
    // not kept).
    constexpr int8_t INTERFACE_BYTES_KEPT_AT[10] = {3, 30, 31, -1, 24, 1, 4, 5, 9, 7};
    for (int k = 0; k < 10; ++k) {
        if (INTERFACE_BYTES_KEPT_AT[k] >= 0) {
            r.kept_bytes[INTERFACE_BYTES_KEPT_AT[k]] = s[ST_INTERFACE_BYTES + k];
        }
    }
    r.kept_bytes[8] = s[ST_SHUTDOWN_FLAGS];
    r.kept_bytes[10] = s[ST_NV_FLF];
    r.kept_bytes[11] = s[ST_NV_SUB_CODE];
    std::memcpy(r.kept_bytes + 12, s + ST_LSLS_CARD_MASKS, 3);
    r.kept_bytes[25] = s[ST_SELFTEST_STATE];
    r.kept_bytes[26] = s[ST_SELFTEST_COUNT];
    r.kept_bytes[28] = s[ST_PHP_POWER];
    // The controller type comes from the first record; a record without a known type (LV 1, 2 or
    // ELV 3, 4) leaves it to the next.
    const uint8_t type = r.kept_bytes[0];
    if (r.status_records_taken == 0 || type < 1 || type > 4) {
        r.kept_bytes[0] = s[ST_INTERFACE_TYPE];
    }
}

// The primary's time moves once a second while it is taken every 200 ms. Its local time is a
// function of the seconds (and of the host's time zone, fixed at the first conversion), so the
// time last converted, with the conversion used, serves until the seconds change.
struct clock_conversion_T {
    void (*local_time)(int64_t, std::tm*);
    uint32_t seconds;
    std::tm local;
};
clock_conversion_T clock_conversion{};

void take_clock(const uint8_t* b) {
    const uint32_t tpt = u32_at(b + P2A_TPT);
    clock_conversion_T& c = clock_conversion;
    if (c.local_time != host_hooks.local_time || c.seconds != tpt) {
        c.local = std::tm{};
        platform_local_time(static_cast<int64_t>(tpt), &c.local);
        c.local_time = host_hooks.local_time;
        c.seconds = tpt;
    }
    std::tm local = c.local;
    if (local.tm_year < 100 || local.tm_year > 199) {
        log_error(CtlrPhaseDriver, "[RTC] Traffic plan time from Primary (%u) could not be used.", tpt);
        return;
    }
    clock_from_tm(&local);
}

const char* flf2_text(uint8_t code) {
    switch (code) {
        case 5:
            return "FLF 2:%d reported by Primary; Message time-out";
        case 10:
            return "FLF 2:%d reported by Primary; LSC fault or wrong KLV setting";
        case 210:
            return "FLF 2:%d reported by Primary; App failed (Reserve State option)";
        case 211:
            return "FLF 2:%d reported by Primary; RLM inhibits all Reserve State FT stages!";
        case 252:
            return "FLF 2:%d reported by Primary; Monitor Validation failure or HFF mismatch";
        case 254:
            return "FLF 2:%d reported by Primary; PHP/SEC stopped";
        case 255:
            return "FLF 2:%d reported by Primary; PHP/SEC not found";
        default:
            return "FLF 2:%d reported by Primary";
    }
}

void relay_faults(uint8_t value) {
    static const char* const texts[4] = {
        "Relay A fault reported by Primary; FLF 4:%d -> FLF 4:%d",
        "Relay B fault reported by Primary; FLF 4:%d -> FLF 4:%d",
        "SSR Relay fault reported by Primary; FLF 4:%d -> FLF 4:%d",
        "HFF Relay fault reported by Primary; FLF 4:%d -> FLF 4:%d",
    };
    const uint8_t old = FLFLGS[FLF_RELAYS];
    const uint8_t fresh = static_cast<uint8_t>(value & ~old);
    for (int k = 0; k < 4; ++k) {
        if ((fresh >> k) & 1) {
            log_error(CtlrPhaseDriver, texts[k], old, value);
        }
    }
    if ((fresh & 0x08) != 0) {
        const bool switch_on = primary_reply_ram.status[ST_HFF_SWITCH] != 0;
        const bool selected = (FACTAB[20] & 0x02) != 0;
        if (selected) {
            log_error(CtlrPhaseDriver, "HFF requested by Quarn config; hardware does not match?");
        } else if (switch_on) {
            log_error(CtlrPhaseDriver, "HFF switch is ON, but HFF not selected in Quarn config");
        } else {
            log_error(CtlrPhaseDriver, "HFF not requested by Quarn config; hardware does not match?");
        }
    }
    if (fresh != 0) {
        set_both(FLF_RELAYS, value);
    }
}

void conflict_report(const uint8_t* b) {
    const uint32_t phases = u32_at(b + P2A_FLF5);
    if (phases == 0 || FLFLGS[FLF_CONFLICT] != 0) {
        return;
    }
    char letters[40];
    log_error(CtlrPhaseDriver, "Phases %s Conflict (FLF 5:255 Reported by Primary)",
              mask_to_letters(letters, phases, 32));
    static const char* const colours[3] = {"Phase %s at Red on conflict", "Phase %s at Amber on conflict",
                                           "Phase %s at Green on conflict"};
    // The primary interleaves the three colour words after the conflict mask: byte 4 + 3i + k of
    // the report is byte i of colour word k.
    for (int k = 0; k < 3; ++k) {
        uint32_t at = 0;
        for (int i = 0; i < 4; ++i) {
            at |= static_cast<uint32_t>(b[P2A_FLF5 + 4 + 3 * i + k]) << (8 * i);
        }
        if (at != 0) {
            log_notice(CtlrPhaseDriver, colours[k], mask_to_letters(letters, at, 32));
        }
    }
    set_both(FLF_CONFLICT, 255);
}

// A change of the primary's correspondence masks (red, amber, green phases) against the ones
// last logged; the major ones come in the status record, the minor ones in the reply. True when
// the masks changed to a fault.
bool correspondence_changed(const uint32_t (&masks)[3], uint32_t (&last)[3], const char* logged,
                            const char* cleared) {
    if (std::memcmp(masks, last, sizeof last) == 0) {
        return false;
    }
    std::memcpy(last, masks, sizeof last);
    if ((masks[0] | masks[1] | masks[2]) == 0) {
        log_notice(CtlrPhaseDriver, "%s", cleared);
        return false;
    }
    log_error(CtlrPhaseDriver, "%s", logged);
    static const char* const colours[3] = {"Phase %s Correspondence Faults - Red",
                                           "Phase %s Correspondence Faults - Amber",
                                           "Phase %s Correspondence Faults - Green"};
    char letters[40];
    for (int c = 0; c < 3; ++c) {
        if (masks[c] != 0) {
            log_error(CtlrPhaseDriver, colours[c], mask_to_letters(letters, masks[c], 32));
        }
    }
    return true;
}

// The primary's major correspondence masks (status words 72, 76, 80: the red, amber and green
// phases of its last correspondence fault). New masks start the application's correspondence
// fault once.
void correspondence_report(const uint8_t* s) {
    primary_reply_ram_T& r = primary_reply_ram;
    uint32_t masks[3];
    for (int c = 0; c < 3; ++c) {
        masks[c] = u32_at(s + ST_CORRESPONDENCE_FAULT + 4 * c);
    }
    if (correspondence_changed(masks, r.last_major_correspondence,
                               "Major Correspondence Fault logged by Primary (FLF 3:255)",
                               "Major Correspondence Fault cleared (FLF 3:0)") &&
        FLFLGS[FLF_CORRESPONDENCE] == 0) {
        set_both(FLF_CORRESPONDENCE, 255);
    }
}

// The primary's minor correspondence masks (the phases whose monitored lamps failed) are
// accumulated until the primary acknowledges a reset of its shutdown flags; they are logged, but
// a monitored lamp is no reason to stop the junction, so they start no fault.
void minor_correspondence_report(const uint8_t* b) {
    primary_reply_ram_T& r = primary_reply_ram;
    for (int c = 0; c < 3; ++c) {
        r.minor_correspondence[c] |= u32_at(b + P2A_MINOR_CORRESPONDENCE + 4 * c);
    }
    correspondence_changed(r.minor_correspondence, r.last_minor_correspondence,
                           "Minor Correspondence Fault logged by Primary (FLF 3:255)",
                           "Minor Correspondence Fault cleared (FLF 3:0)");
}

// The kept not-on and stuck-on details of the correspondence faults: a phase newly among the
// primary's correspondence masks (major or minor) of a colour is "not on" when the lamp feedback of
// the record (status words 48, 52, 56) shows it unlit and "stuck on" when it shows it lit. Without
// an active correspondence fault they keep only the phases still among the masks, so they go when
// the fault log reset clears the masks. A change is logged: the sets that hold phases, or the
// clearing once none is left.
void correspondence_indications(const uint8_t* s) {
    const primary_reply_ram_T& r = primary_reply_ram;
    static const char* const texts[3][2] = {
        {"Phase %s Correspondence Faults - Red - Not On", "Phase %s Correspondence Faults - Red - Stuck On"},
        {"Phase %s Correspondence Faults - Amber - Not On",
         "Phase %s Correspondence Faults - Amber - Stuck On"},
        {"Phase %s Correspondence Faults - Green - Not On",
         "Phase %s Correspondence Faults - Green - Stuck On"}};
    constexpr int ST_LAMP_FEEDBACK = 48;
    uint32_t faults[3];
    uint32_t before[3][2];
    uint32_t kept_before = 0;
    for (int c = 0; c < 3; ++c) {
        faults[c] = r.last_major_correspondence[c] | r.minor_correspondence[c];
        before[c][0] = cor_flt_NotOn[c];
        before[c][1] = cor_flt_StkOn[c];
        kept_before |= cor_flt_NotOn[c] | cor_flt_StkOn[c];
        const uint32_t fresh = faults[c] & ~(cor_flt_NotOn[c] | cor_flt_StkOn[c]);
        const uint32_t lit = u32_at(s + ST_LAMP_FEEDBACK + 4 * c);
        cor_flt_NotOn[c] |= fresh & ~lit;
        cor_flt_StkOn[c] |= fresh & lit;
    }
    correspondence_indications_reduce(faults);
    uint32_t kept = 0;
    char letters[40];
    for (int c = 0; c < 3; ++c) {
        const uint32_t now[2] = {cor_flt_NotOn[c], cor_flt_StkOn[c]};
        for (int k = 0; k < 2; ++k) {
            if (now[k] != before[c][k] && now[k] != 0) {
                log_error(CtlrPhaseDriver, texts[c][k], mask_to_letters(letters, now[k], 32));
            }
            kept |= now[k];
        }
    }
    if (kept_before != 0 && kept == 0) {
        log_notice(CtlrPhaseDriver, "Correspondence Stuck On/Not On indications cleared");
    }
}

// The correspondence confirmation count (the larger of the supervised and monitored mismatch
// counts, status words 132 and 134): the peak of each rise above INCSIZ that beats the largest
// logged since the count was last 0 is logged when the count starts to fall.
void confirmation_count_report(const uint8_t* s) {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint16_t count = std::max(u16_at(s + 132), u16_at(s + 134));
    if (count < r.last_confirmation_count) {
        if (count == 0) {
            r.logged_confirmation_max = 0;
        } else if (r.last_confirmation_count > r.logged_confirmation_max) {
            r.logged_confirmation_max = r.last_confirmation_count;
            if (r.last_confirmation_count > INCSIZ) {
                log_info(CtlrPhaseDriver, "Correspondence confirmation count reached %d",
                         r.last_confirmation_count);
            }
        }
    }
    r.last_confirmation_count = count;
}

// While the application is not shut down the lamps lit in each record are remembered; the first
// record of a shutdown logs them.
void prior_to_shutdown_report(const uint8_t* s) {
    primary_reply_ram_T& r = primary_reply_ram;
    if (LMPOVER == 0 && FALMOD == 0) {
        for (int c = 0; c < 3; ++c) {
            r.prior_masks[c] = u32_at(s + ST_RED_ON + 4 * c);
        }
        r.prior_logged = 0;
        return;
    }
    if (r.prior_logged != 0) {
        return;
    }
    r.prior_logged = 1;
    static const char* const texts[3] = {"Phase %s at Red prior to shutdown",
                                         "Phase %s at Amber prior to shutdown",
                                         "Phase %s at Green prior to shutdown"};
    char letters[40];
    for (int c = 0; c < 3; ++c) {
        if (r.prior_masks[c] != 0) {
            log_notice(CtlrStreamInfo, texts[c], mask_to_letters(letters, r.prior_masks[c], 32));
        }
    }
}

// Extra-low-voltage cards: a card in the low-power set (status 167) or the zero-crossing-lost set
// (status 168) for more than zxo_lost_fault records is confirmed and logged once. The records are
// counted until both sets have been quiet for 166 records, which clears the counts and the
// confirmed cards: a card whose trouble comes and goes (the interface's recovery identifies and
// configures the cards again, and they do not answer while they restart) is confirmed all the same.
// zxo_lost_fault is the count of 20 ms readings that confirms a zero-crossing fault; the primary's
// card check confirms the same trouble after zxo_lost_fault / 10 of its 200 ms periods.
void lsls_card_sets_report(const uint8_t* s) {
    primary_reply_ram_T& r = primary_reply_ram;
    constexpr uint8_t QUIET_RECORDS = 166;
    const uint8_t low_power = s[ST_LSLS_CARD_MASKS] & 0x3F;
    const uint8_t zxo_lost = s[ST_LSLS_CARD_MASKS + 1] & 0x3F;
    const auto confirm = [](uint8_t set, uint8_t* records, uint8_t* confirmed, const char* text) {
        uint8_t fresh = 0;
        for (int k = 0; k < 6; ++k) {
            const uint8_t bit = static_cast<uint8_t>(1u << k);
            if ((set & bit) != 0 && records[k] < 255) {
                records[k] = static_cast<uint8_t>(records[k] + 1);
            }
            if (records[k] > zxo_lost_fault && (*confirmed & bit) == 0) {
                fresh |= bit;
            }
        }
        if (fresh != 0) {
            *confirmed |= fresh;
            char cards[16];
            int n = 0;
            for (int k = 0; k < 6; ++k) {
                if ((fresh & (1u << k)) != 0) {
                    cards[n++] = static_cast<char>('1' + k);
                }
            }
            cards[n] = 0;
            log_error(CtlrPhaseDriver, text, cards);
        }
    };
    confirm(low_power, r.low_power_records, &r.low_power_confirmed, "Low Power Confirmed on LSLS:%s");
    confirm(zxo_lost, r.zxo_lost_records, &r.zxo_lost_confirmed, "ZXO Sync Lost on LSLS:%s");
    if ((low_power | zxo_lost) != 0) {
        r.quiet_card_records = 0;
    } else if (r.quiet_card_records < QUIET_RECORDS) {
        r.quiet_card_records = static_cast<uint8_t>(r.quiet_card_records + 1);
        if (r.quiet_card_records == QUIET_RECORDS) {
            std::memset(r.low_power_records, 0, sizeof r.low_power_records);
            std::memset(r.zxo_lost_records, 0, sizeof r.zxo_lost_records);
            r.low_power_confirmed = 0;
            r.zxo_lost_confirmed = 0;
        }
    }
}

void import_faults(const uint8_t* b) {
    const uint8_t conflict_config = b[P2A_FLF1];
    if ((conflict_config & ~FLFLGS[FLF_CONFLICT_CONFIG]) != 0) {
        log_error(CtlrPhaseDriver, "Conflict config data consistency checks failed! (FLF1:%d)",
                  conflict_config);
        set_both(FLF_CONFLICT_CONFIG, static_cast<uint8_t>(FLFLGS[FLF_CONFLICT_CONFIG] | conflict_config));
    }
    const uint8_t flf2 = b[P2A_FLF2];
    if (flf2 != 0 && FLFLGS[FLF_PRIMARY] == 0) {
        log_error(CtlrPhaseDriver, flf2_text(flf2), flf2);
        set_both(FLF_PRIMARY, flf2);
        for (int i = 0; i < 3; ++i) {
            set_data_both(i, b[P2A_FLF2 + 1 + i]);
        }
    }
    relay_faults(b[P2A_FLF4]);
    conflict_report(b);
    // The primary's reports raise these faults; a report of 0 leaves the application's own flags
    // (the fault log reset clears them).
    if (b[P2A_NZXO] != 0) {
        set_both(FLF_NZXO, b[P2A_NZXO]);
    }
    const uint8_t wdog = b[P2A_WATCHDOG_FAULTS];
    if (wdog != 0) {
        if ((wdog & ~FLFLGS[FLF_WDOG]) != 0) {
            log_error(CtlrPhaseDriver, "Watchdog fault reported by Primary; FLF 8:%d -> FLF 8:%d",
                      FLFLGS[FLF_WDOG], FLFLGS[FLF_WDOG] | wdog);
        }
        FLFLGS[FLF_WDOG] |= wdog;
        FLFLGS_H[FLF_WDOG] |= wdog;
    }
    constexpr int LSPF_DATA = 13;
    if (b[P2A_LSPF] != 0) {
        FLFLGS[FLF_LSPF] = 255;
        FLDATA[LSPF_DATA] = b[P2A_LSPF];
    } else if (primary_reply_ram.lspf_reported != 0) {
        // The primary's lamp supply report ended: its fault goes from both arrays.
        set_both(FLF_LSPF, 0);
        set_data_both(LSPF_DATA, 0);
    }
    primary_reply_ram.lspf_reported = b[P2A_LSPF];
    constexpr int CHECKSUM_DATA = 5;
    if (b[P2A_CHECKSUM_FAULTS] != 0) {
        FLFLGS[FLF_CHECKSUMS] |= b[P2A_CHECKSUM_FAULTS];
        FLDATA[CHECKSUM_DATA] |= b[P2A_CHECKSUM_FAULTS];
    }
    if (b[P2A_FLF15] != 0) {
        set_both(FLF_DIFFERENT_CONFIG, b[P2A_FLF15]);
    }
    if (b[P2A_FLF17] != 0) {
        set_both(FLF_17, b[P2A_FLF17]);
    }
    if (b[P2A_FAULT_DATA_14] != 0) {
        set_data_both(14, b[P2A_FAULT_DATA_14]);
    }
    if (b[P2A_FLF21] != 0) {
        set_both(FLF_21, b[P2A_FLF21]);
        for (int i = 0; i < 3; ++i) {
            set_data_both(7 + i, b[P2A_FLF21 + i]);
        }
    }
    constexpr int LOUT_DATA = 130;
    constexpr int LOUT_DATA_SIZE = 24;
    if (b[P2A_FLF33] != 0) {
        FLFLGS[FLF_LOUT] = b[P2A_FLF33];
        std::memcpy(FLDATA + LOUT_DATA, b + P2A_FLF33 + 1, LOUT_DATA_SIZE);
    }
    if (b[P2A_FLF42] != 0) {
        FLDATA[15] |= b[P2A_FLF42];
        FLFLGS[FLF_LSMF] = 255;
    }
    if (b[P2A_FLF43] != 0) {
        FLFLGS[FLF_LSLS] = 255;
        FLDATA[91] = b[P2A_FLF43];
    }
    if (b[P2A_FLF44] != 0) {
        set_both(FLF_LSC, b[P2A_FLF44]);
    }
    if (b[P2A_FLF48] != 0 || b[P2A_FLF48 + 1] != 0) {
        set_both(FLF_48, b[P2A_FLF48]);
        set_data_both(76, b[P2A_FLF48]);
        set_data_both(77, b[P2A_FLF48 + 1]);
    }
}

void clock_bytes(const uint8_t* b) {
    set_both(FLF_BATT, b[P2A_CLOCK_DATA_LOST] != 0 ? 255 : 0);
    constexpr int CLOCK_SOURCE_SELF_CHECKED = 2;
    if (rtc_clock_source_query() != CLOCK_SOURCE_SELF_CHECKED) {
        primary_reply_ram.clock_set_copy = b[P2A_CLOCK_SET];
        primary_reply_ram.clock_set_confirmed =
            a2p_clock_changed != 0 && u32_at(b + P2A_TPT) == u32_at(a2p_T + A2P_NEW_TPT) ? 1 : 0;
        a2p_clock_changed = 0;
        set_both(FLF_RTC, b[P2A_CLOCK_SET] == 0 ? 255 : 0);
    }
    if (b[P2A_CLOCK_STOPPED] != 0) {
        FLFLGS_H[FLF_RTCH] = 255;
    }
}

void timing_data_state(uint8_t state) {
    primary_reply_ram_T& r = primary_reply_ram;
    if (state == r.last_cm_state) {
        return;
    }
    if (state == CM_WAITING) {
        if (r.last_cm_state == CM_RECEIVED) {
            log_error(CtlrPhaseDriver, "Primary appears to have lost its Timing Data!");
            fault_indication_set(FAULT_INDICATION_TIMING_LOST, 1);
            LMPOVER = 1;
        } else {
            log_notice(CtlrPhaseDriver, "Primary waiting for Timing Data from Application");
        }
    } else if (state == CM_RECEIVED) {
        if (r.last_cm_state == 0) {
            log_info(CtlrPhaseDriver, "Primary received Timing Data from Application");
        } else {
            log_notice(CtlrPhaseDriver, "Primary received Timing Data from Application");
        }
    }
    r.last_cm_state = state;
}

void indications(const uint8_t* b) {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint8_t power = b[P2A_SIGNAL_POWER];
    if (power == 1 && r.last_signal_power != 1) {
        log_notice(CtlrPhaseDriver, "Signal power available");
        // The rolling log records a return of the power that it recorded as lost; the power
        // coming up at the start is the start's own "Power On".
        if (r.signal_power_lost != 0) {
            const uint8_t record[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, HRL_EV_POWER_ON, 0, 0}};
            HRL_INSERT(CtlrLog, 1, record);
            r.signal_power_lost = 0;
        }
    } else if (power == 0 && r.last_signal_power == 1) {
        log_notice(CtlrPhaseDriver, "Signal power lost");
        const uint8_t record[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, HRL_EV_POWER_OFF, 0, 0}};
        HRL_INSERT(CtlrLog, 1, record);
        r.signal_power_lost = 1;
    }
    r.last_signal_power = power;
    std::memcpy(r.lmu_data, b + P2A_LMU_DATA, P2A_LMU_DATA_SIZE);
    const uint8_t lmu = b[P2A_LMU_INDICATION];
    if ((lmu != 0) != (r.last_lmu_indication != 0)) {
        indicator_output(INDICATOR_LAMP_MONITORING, lmu != 0 ? 1 : 0);
    }
    r.last_lmu_indication = lmu;
    const uint8_t changed = b[P2A_LSLS_TYPE_CHANGED];
    if (changed != 0 && r.last_lsls_type_changed == 0) {
        log_error(CtlrPhaseDriver, "LSLS measurement type changed - power off/on required");
        fault_indication_set(FAULT_INDICATION_LSLS_TYPE, 1);
    } else if (changed == 0 && r.last_lsls_type_changed != 0) {
        log_notice(CtlrPhaseDriver, "LSLS measurement type restored - power off/on no longer required");
        fault_indication_set(FAULT_INDICATION_LSLS_TYPE, 0);
    }
    r.last_lsls_type_changed = changed;
}

void relay_test_report(const uint8_t* b) {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint8_t code = b[P2A_RELAY_TEST_STEP];
    if (code != 0) {
        a2p_ram.relay_test_latch = RELAY_TEST_RUNNING;
        if (r.last_relay_step != 0 && r.last_relay_step != code) {
            switch (r.last_relay_step) {
                case 2:
                    log_info(CtlrPhaseDriver, "Lamp Supply Relay Test performed (SSR)");
                    break;
                case 7:
                    log_info(CtlrPhaseDriver, "Lamp Supply Relay Test performed (Relay A - Primary CPU)");
                    break;
                case 12:
                    log_info(CtlrPhaseDriver, "Lamp Supply Relay Test performed (Relay B - SEC CPU)");
                    break;
                case 17:
                    log_info(CtlrPhaseDriver, "Lamp Supply Relay Test performed (Relay B - PHP CPU)");
                    break;
                default:
                    break;
            }
        }
    } else if (a2p_ram.relay_test_latch == RELAY_TEST_RUNNING) {
        log_info(CtlrPhaseDriver, "Lamp Supply Relay Tests completed successfully");
        a2p_ram.relay_test_latch = 0;
        if (relay_test_postponement == 0) {
            log_notice(CtlrPhaseDriver, "Relay test resumed");
        }
        indicator_output(INDICATOR_RELAY_TEST, 0);
        // The next periodic test is due within the interval again (a disabled one stays off).
        if (relay_test_postponement != RELAY_TEST_POSTPONEMENT_OFF) {
            relay_test_postponement = RELAY_TEST_INTERVAL_TICKS;
        }
    }
    r.last_relay_step = code;
}

void secondary_test_report(uint8_t state) {
    primary_reply_ram_T& r = primary_reply_ram;
    if (state == r.last_secondary_test) {
        return;
    }
    if (state == 1) {
        log_notice(CtlrPhaseDriver, "Secondary CPU test enabled.");
    } else if (state == 2) {
        log_error(CtlrPhaseDriver, "Secondary CPU test rejected; L3 not pressed?");
    } else if (state == 0) {
        log_notice(CtlrPhaseDriver, "Secondary CPU test finished.");
    }
    r.last_secondary_test = state;
}

void last_lamp_readings(const uint8_t* b) {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint8_t* now = b + P2A_LAST_LAMP;
    if (std::memcmp(now, r.last_last_lamp, 4) == 0) {
        return;
    }
    std::memcpy(r.last_last_lamp, now, 4);
    const uint8_t ask = DBG[10];
    const bool wanted = (ask >= 1 && ask <= 200 && ask < now[0]) || (ask > 200 && ask != 255);
    if (wanted) {
        log_warning(CtlrPhaseDriver,
                    "Last Lamp Tests - Highest reading 0x%02X on sensor %d, then 0x%02X on sensor %d", now[0],
                    now[1], now[2], now[3]);
    }
}

void shutdown_flags(const uint8_t* s) {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint8_t flags = s[ST_SHUTDOWN_FLAGS];
    const uint8_t fresh = static_cast<uint8_t>(flags & ~r.last_shutdown_flags);
    r.last_shutdown_flags = flags;
    if (fresh == 0) {
        return;
    }
    const uint8_t flf = s[ST_NV_FLF];
    const uint8_t sub_code = s[ST_NV_SUB_CODE];
    if ((fresh & 0x3F) != 0) {
        const bool app_shut_down = LMPOVER != 0 || FALMOD != 0;
        if ((flags & SHUTDOWN_RESTORED) != 0) {
            log_notice(CtlrPhaseDriver,
                       "Shutdown request: Primary recovered shutdown state from nv-ram (FLF %d:%d)", flf,
                       sub_code);
            if (flf < FLF_COUNT && FLFLGS[flf] == 0) {
                set_both(flf, sub_code);
            }
        } else if ((fresh & 0x3F) == SHUTDOWN_APP_REQUEST) {
            log_notice(CtlrPhaseDriver, "Shutdown request: Primary to Application");
        } else if (!app_shut_down) {
            if (flf != 0 && flf < FLF_COUNT) {
                log_notice(CtlrPhaseDriver, "Shutdown request: FLF %d:%d recovered from Primary", flf,
                           sub_code);
                set_both(flf, sub_code);
            } else {
                log_notice(CtlrPhaseDriver,
                           "Shutdown request: Primary requested by App to shutdown, but App not shutdown");
            }
        }
        LMPOVER = 1;
    }
    static const struct {
        uint8_t bit;
        const char* text;
    } bits[] = {
        {0x01, "Shutdown request: Primary requested by Application to shutdown"},
        {0x02, "Shutdown request: Primary has shutdown (LMPOVER)"},
        {0x04, "Shutdown request: Primary entered 'failure mode' at start-up (FALMOD)"},
        {0x08, "Shutdown request: Primary let hardware watchdog expire"},
        {0x80, "Shutdown request: When Primary restarts it will action RFL:2 to reset shutdown state"},
    };
    for (const auto& b : bits) {
        if ((fresh & b.bit) != 0) {
            log_notice(CtlrPhaseDriver, "%s", b.text);
        }
    }
}

// The audible-indicator step: pc_msg byte 41 and the channels' on and loudness state.
void audible_indicators() {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint8_t* s = r.status;
    const uint32_t g = u32_at(s + ST_GREEN_ON);
    const uint32_t g2 = u32_at(s + ST_GREEN_SECOND);
    const uint32_t w = u32_at(s + ST_GREEN_DRIVE);
    const uint32_t row = u32_at(flag_record + FR_PHASES_AT_ROW);
    const uint32_t p = w | g2 | g | row;
    pc_msg[PC_AUDIBLE] = 0;
    bool any = false;
    for (int k = 0; k < 2; ++k) {
        r.audible_channel_on[k] = 0;
        const uint32_t mask = u32_at(aud_grn_mask + 4 * k);
        if ((mask & p) == 0) {
            continue;
        }
        any = true;
        pc_msg[PC_AUDIBLE] = 1;
        if (s[ST_SIGNALS_WANTED] == SIGNALS_ON && r.block[P2A_LAMP_TEST_STATE] != LAMP_TEST_TESTING &&
            ((flag_record[FR_AUDIBLE_INHIBIT] >> k) & 1) == 0 && (mask & g & ~g2 & row) != 0) {
            r.audible_channel_on[k] = 1;
        }
    }
    const uint8_t c = any ? 0 : r.audible_hold_count;
    if (c < 10 * r.block[P2A_MAINS_CODE]) {
        r.audible_hold_count = static_cast<uint8_t>(c + 1);
    } else {
        r.audible_hold_count = 0;
        r.audible_loud[0] = r.audible_loud[1] = r.audible_quiet_request == 0 ? 1 : 0;
    }
    zxo_routine_count = static_cast<uint8_t>(zxo_routine_count + 1);
}

void php_bit_counter() {
    const uint8_t* d = primary_reply_ram.php_data;
    constexpr int PHP_WORD_HIGH = 300;
    constexpr int PHP_WORD_LOW = 296;
    const uint32_t m = (be32_at(d + PHP_WORD_HIGH) & u32_at(flag_record + FR_PHP_MASK_HIGH)) |
                       (be32_at(d + PHP_WORD_LOW) & u32_at(flag_record + FR_PHP_MASK_LOW));
    uint8_t& counter = flag_record[FR_PHP_BIT_COUNTER];
    if (m != 0) {
        counter = static_cast<uint8_t>(counter < 255 ? counter + 1 : 255);
    } else if (counter != 0) {
        counter = static_cast<uint8_t>(counter - 1);
    }
    zxo_routine_count = static_cast<uint8_t>(zxo_routine_count + 1);
}

// --- The stream information trace ---

constexpr char STAGE_CHARACTERS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr int STAGE_COUNT = 32;
constexpr int CALLS_PER_SECOND = 5;
constexpr unsigned TRACE_SECONDS_WRAP = 100;
constexpr int TRACE_STAMP_SIZE = 16;
constexpr int TRACE_STREAM_TEXT = 48;
constexpr int TRACE_CHART_SIZE = 33;

// The movement words the trace follows, each logged on change as a chart of phases or stages.
struct trace_word {
    int offset;
    bool stages;
    const char* text;
};
constexpr trace_word TRACE_WORDS[TRACE_WORD_COUNT] = {
    {80, false, "%s %s Phases demands (FAZDEM for MovAss)"},
    {88, false, "%s %s Phases to keep ROW (FZKEEP for MovAss)"},
    {96, false, "%s %s Phases restricted (FZREST for MovAss)"},
    {164, false, "%s %s Phases where Type 3 Window (PWN) has just closed"},
    {136, false, "%s %s Phases ready for ROW"},
    {160, false, "%s %s Green Arrow delayed to start with its associated phase"},
    {84, true, "%s %s Stages demanded (FAZDEM for MovAss)"},
    {92, true, "%s %s Stages to keep ROW (FZKEEP for MovAss)"},
    {100, true, "%s %s Stages restricted (FZREST for MovAss)"},
};

int phase_count() {
    return NUMFAZ < REPLY_PHASES ? NUMFAZ : REPLY_PHASES;
}

int stage_count() {
    return NUMSTG < STAGE_COUNT ? NUMSTG : STAGE_COUNT;
}

// One character per phase (its letter where the mask has it, else '-').
void phase_chart(char* out, uint32_t mask) {
    const int n = phase_count();
    for (int p = 0; p < n; ++p) {
        out[p] = ((mask >> p) & 1) != 0 ? LOG_PHASE_LETTERS[p] : '-';
    }
    out[n] = 0;
}

// One character per stage (its number, 10 and above as letters, where the mask has it).
void stage_chart(char* out, uint32_t mask) {
    const int n = stage_count();
    for (int c = 0; c < n; ++c) {
        out[c] = ((mask >> c) & 1) != 0 ? STAGE_CHARACTERS[c] : '-';
    }
    out[n] = 0;
}

// The state of each phase in one letter: at right of way m (minimum green) or e (extended);
// not at right of way i (inhibited by red lamp monitoring), r (prevented), l (latched demand),
// u (unlatched demand), d (demanded otherwise); '-' for none of these.
void phase_state_chart(char* out) {
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    const uint32_t min_green = fr_word(FR_MIN_GREEN_PHASES);
    const uint32_t extended = extension_word;
    const uint32_t inhibited = rlm_inhibited_phases;
    const uint32_t prevented = fr_word(FR_PREVENT_PHASES);
    const uint32_t latched = fr_word(FR_LATCHED_DEMANDS);
    const uint32_t unlatched = fr_word(FR_UNLATCHED_DEMANDS);
    const uint32_t demanded = primary_reply_ram.words[word_index(80)];
    const int n = phase_count();
    for (int p = 0; p < n; ++p) {
        const auto has = [p](uint32_t mask) { return ((mask >> p) & 1) != 0; };
        char c = '-';
        if (has(row)) {
            c = has(min_green) ? 'm' : has(extended) ? 'e' : '-';
        } else if (has(inhibited)) {
            c = 'i';
        } else if (has(prevented)) {
            c = 'r';
        } else if (has(latched)) {
            c = 'l';
        } else if (has(unlatched)) {
            c = 'u';
        } else if (has(demanded)) {
            c = 'd';
        }
        out[p] = c;
    }
    out[n] = 0;
}

const char* mode_mnemonic(uint8_t mode, char* number, size_t size) {
    static const char* const names[] = {
#define MODE_ROW(number, id, name, trace_name) trace_name,
#include "ConApp/Traffic/mode_table.def"
    };
    if (mode < sizeof names / sizeof names[0] && names[mode][0] != '\0') {
        return names[mode];
    }
    std::snprintf(number, size, "%u", mode);
    return number;
}

// A stream's part of the mode and stage line: its mode and its stage, or the two stages of the
// move it is making, padded to the larger of 8 and the stream's phase count.
void stream_text(char* out, size_t size, int s) {
    const primary_reply_ram_T& r = primary_reply_ram;
    char number[4];
    char text[TRACE_STREAM_TEXT];
    const char* mode = mode_mnemonic(stream_mode[s], number, sizeof number);
    if (stream_stage_at_row[s] < STAGE_COUNT) {
        std::snprintf(text, sizeof text, "%s %u", mode, stream_stage_at_row[s]);
    } else {
        std::snprintf(text, sizeof text, "%s %u-%u", mode, r.from_stage[s], stream_current_stage[s]);
    }
    int width = 0;
    for (int p = 0; p < REPLY_PHASES; ++p) {
        width += static_cast<int>((FAZGRP[s] >> p) & 1);
    }
    const int pad = width < 8 ? 8 : (width > REPLY_PHASES ? REPLY_PHASES : width);
    if (std::snprintf(out, size, "%s%-*s", s == 0 ? "" : ", ", pad, text) < 0) {
        out[0] = '\0';
    }
}

const char* startup_state_text(uint8_t state) {
    switch (state) {
        case STARTUP_BEGIN:
        case STARTUP_STARTING:
            return "[SUPT] Stream %s starting";
        case STARTUP_RUNNING:
            return "[SUPT] Stream %s start-up complete";
        case STARTUP_LEAVING:
        case STARTUP_SWITCHING_OFF:
            return "[SUPT] Stream %s moving to part-time state";
        case STARTUP_OFF:
            return "[SUPT] Stream %s in part-time state";
        case STARTUP_FAILED_TO_PART_TIME:
            return "[SUPT] Stream %s in 'fail to part-time'";
        default:
            return nullptr;
    }
}

// The trace's stamp "SS.Ts": the seconds modulo 100, two digits, and the tenths of the 200 ms
// call (0, 2, 4, 6 or 8). It is made every call, so it is written digit by digit, not formatted.
void trace_stamp(char* out, uint16_t ticks) {
    const unsigned seconds = (ticks / CALLS_PER_SECOND) % TRACE_SECONDS_WRAP;
    const unsigned tenths = (ticks % CALLS_PER_SECOND) * 2u;
    out[0] = static_cast<char>('0' + seconds / 10);
    out[1] = static_cast<char>('0' + seconds % 10);
    out[2] = '.';
    out[3] = static_cast<char>('0' + tenths);
    out[4] = 's';
    out[5] = '\0';
}

// Every 200 ms: what changed in the streams and in the movement words since the last reply.
void stream_trace() {
    primary_reply_ram_T& r = primary_reply_ram;
    char stamp[TRACE_STAMP_SIZE];
    trace_stamp(stamp, r.trace_ticks);
    r.trace_ticks = static_cast<uint16_t>(r.trace_ticks + 1);
    const int streams = stream_count();
    bool moved = r.trace_started == 0;
    for (int s = 0; s < streams; ++s) {
        const uint8_t state = prim_stream_startup_state[s];
        if (state != r.trace_startup_state[s]) {
            const char* text = startup_state_text(state);
            const char name[2] = {static_cast<char>('0' + s), 0};
            if (text != nullptr) {
                log_info(CtlrStreamInfo, text, name);
            }
            r.trace_startup_state[s] = state;
        }
        if (stream_mode[s] != r.trace_mode[s] || stream_stage_at_row[s] != r.trace_stage[s][0] ||
            stream_current_stage[s] != r.trace_stage[s][1]) {
            moved = true;
            r.trace_mode[s] = stream_mode[s];
            r.trace_stage[s][0] = stream_stage_at_row[s];
            r.trace_stage[s][1] = stream_current_stage[s];
        }
    }
    if (moved) {
        char texts[REPLY_STREAMS][TRACE_STREAM_TEXT] = {};
        for (int s = 0; s < streams; ++s) {
            stream_text(texts[s], sizeof texts[s], s);
        }
        log_info(CtlrStreamInfo, "%s %s%s%s%s%s%s%s%s %s", stamp, texts[0], texts[1], texts[2], texts[3],
                 texts[4], texts[5], texts[6], texts[7], "Stream mode and stage");
    }
    char chart[TRACE_CHART_SIZE];
    const uint32_t row = fr_word(FR_PHASES_AT_ROW);
    if (row != r.trace_row || r.trace_started == 0) {
        phase_chart(chart, ~row);
        log_info(CtlrStreamInfo, "%s %s Phases at no ROW (Red)", stamp, chart);
        phase_chart(chart, row);
        log_info(CtlrStreamInfo, "%s %s Phases at ROW (Green)", stamp, chart);
        phase_state_chart(chart);
        log_info(CtlrStreamInfo, "%s %s Phases demanded (lu), Min/Ext (me), etc...", stamp, chart);
        r.trace_row = row;
    }
    for (int k = 0; k < TRACE_WORD_COUNT; ++k) {
        const trace_word& t = TRACE_WORDS[k];
        const uint32_t word = r.words[word_index(t.offset)];
        if (word == r.trace_words[k]) {
            continue;
        }
        r.trace_words[k] = word;
        if (t.stages) {
            stage_chart(chart, word);
        } else {
            phase_chart(chart, word);
        }
        log_info(CtlrStreamInfo, t.text, stamp, chart);
    }
    r.trace_started = 1;
}

// The streams that the primary keeps part-timed (start-up state 6, off, or 7, failed to part
// time); a change is logged.
void part_time_streams(const uint8_t* b) {
    primary_reply_ram_T& r = primary_reply_ram;
    for (int s = 0; s < stream_count(); ++s) {
        const uint8_t state = b[P2A_STARTUP_STATE + s];
        const bool part_timed = state == STARTUP_OFF || state == STARTUP_FAILED_TO_PART_TIME;
        const uint8_t bit = static_cast<uint8_t>(1u << s);
        if (part_timed == ((r.part_time_streams & bit) != 0)) {
            continue;
        }
        const char name[2] = {static_cast<char>('0' + s), 0};
        if (part_timed) {
            log_notice(CtlrStreamInfo, "Stream %s forced to part-time mode", name);
            r.part_time_streams |= bit;
        } else {
            log_notice(CtlrStreamInfo, "Stream %s forced to start-up mode", name);
            r.part_time_streams &= static_cast<uint8_t>(~bit);
        }
    }
}

// The stream-failure supervision: a stream counts as failed while the primary has failed it to
// part time (its red lamp monitoring or a fail-to-part-time) or runs it in the Reserve State; a
// change is logged.
void stream_failure_supervision(const uint8_t* b) {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint8_t reserve = (b[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0 ? b[P2A_PRIM_CONTROLLED] : 0;
    for (int s = 0; s < stream_count(); ++s) {
        const uint8_t bit = static_cast<uint8_t>(1u << s);
        const bool failed = b[P2A_STARTUP_STATE + s] == STARTUP_FAILED_TO_PART_TIME || (reserve & bit) != 0;
        if (failed == ((r.failed_streams & bit) != 0)) {
            continue;
        }
        if (failed) {
            log_notice(CtlrStreamInfo, "Stream %d failed (RLM, fail-to-part-time, Reserve State)", s);
            r.failed_streams |= bit;
        } else {
            log_notice(CtlrStreamInfo, "Stream %d no longer faulty (RLM, fail-to-part-time, Reserve State)",
                       s);
            r.failed_streams &= static_cast<uint8_t>(~bit);
        }
    }
}

}  // namespace

int p2a_process() {
    const uint8_t* payload = nullptr;
    uint8_t type = 0;
    uint8_t sub_address = 0;
    int length = 0;
    const int result = app_channel_receive(&payload, &type, &sub_address, &length);
    if (result != 0) {
        return result;
    }
    if (type != P2A_TYPE) {
        log_error(CtlrPhaseDriver, "Received message %d, expected message %d", type, P2A_TYPE);
        return result;
    }
    if (length > P2A_PAYLOAD_KEPT) {
        log_error(CtlrPhaseDriver, "Received %d bytes from primary, too long", length);
        length = P2A_PAYLOAD_KEPT;
    }
    if (length < P2A_PAYLOAD_SIZE) {
        log_error(CtlrPhaseDriver, "Received %d bytes from primary, too short", length);
        return result;
    }
    primary_reply_ram_T& r = primary_reply_ram;
    std::memcpy(r.block + EFC_HEADER_SIZE, payload, static_cast<size_t>(length));
    r.replies_taken = 1;
    const uint8_t* b = r.block;

    const uint8_t streams = streams_from_reply();
    restarted_streams(b);
    store_words(b, streams);
    kept_reply_bytes(b);
    take_clock(b);
    import_faults(b);
    minor_correspondence_report(b);
    clock_bytes(b);
    timing_data_state(b[P2A_CM_STATE]);
    indications(b);
    if (streams != 0) {
        stream_and_phase_copies(b, streams);
    }
    relay_test_report(b);
    secondary_test_report(b[P2A_SECONDARY_TEST]);
    elv_shutdown_check();
    const bool shut_down = LMPOVER != 0 || FALMOD != 0;
    if (!shut_down) {
        part_time_streams(b);
        stream_failure_supervision(b);
    }
    last_lamp_readings(b);
    control_handover_reply(b);
    if (!shut_down) {
        stream_trace();
    }
    return result;
}

void primary_status_record_process(const uint8_t* data, int length) {
    if (data == nullptr || length < PRIM_STATUS_RECORD_SIZE) {
        log_error(CtlrPhaseDriver, "Status record of %d bytes from primary, too short", length);
        return;
    }
    primary_reply_ram_T& r = primary_reply_ram;
    std::memcpy(r.status, data, PRIM_STATUS_RECORD_SIZE);
    const uint8_t* s = r.status;
    kept_status_bytes(s);
    r.status_records_taken = 1;
    primary_200ms_count = s[ST_PRIM_200MS_COUNT];
    prim_selftest_pause = s[ST_SELFTEST_PAUSE];
    prim_drive_ready = s[ST_READINGS_READY];
    flag_record[FR_PRIM_CONTROL_TAKEN] = s[ST_CONTROL_TAKEN];

    if (r.interface_logged == 0 && REQFAL == 0 && FALMOD == 0) {
        const uint8_t type = s[ST_INTERFACE_TYPE];
        if (type == 1 || type == 2) {
            log_info(CtlrPhaseDriver, "Interface type = LV");
            r.interface_logged = 1;
        } else if (type == 3 || type == 4) {
            log_info(CtlrPhaseDriver, "Interface type = ELV");
            r.interface_logged = 1;
        }
    }

    if (app_is_in_selftest()) {
        constexpr uint8_t SHUTDOWN_SELF_TEST_STOP = 0x10;
        const bool stopped = (s[ST_SHUTDOWN_FLAGS] & SHUTDOWN_SELF_TEST_STOP) != 0;
        self_test_set_state(stopped ? 255 : s[ST_SELFTEST_STATE], s[ST_SELFTEST_COUNT]);
    }

    if (prim_interface_type == 1 || prim_interface_type == 2) {
        const uint8_t power = s[ST_PHP_POWER];
        if (in_failure_mode() != 0 || LMPOVER != 0) {
            r.php_power_failed = 0;
        } else if (power == 0 && r.php_power_failed != 0) {
            log_notice(CtlrPhaseDriver, "PHP/LSC power restored.");
            r.php_power_failed = 0;
        } else if (power != 0 && r.php_power_failed == 0) {
            log_error(CtlrPhaseDriver, "PHP/LSC power failed.");
            r.php_power_failed = 1;
        }
        // While the controller is shut down the release of the panel input is the external
        // reset-fault-log button.
        const uint8_t panel = s[ST_PANEL_INPUT];
        if ((in_failure_mode() != 0 || LMPOVER != 0) && panel == 0 && r.last_panel_input != 0) {
            r.rfl_button = 1;
        }
        r.last_panel_input = panel;
    }

    const uint8_t switch_byte = s[ST_SIGNALS_SWITCH];
    // The change is the panel conditions' bit, which the manual panel keeps with its power-up data:
    // a restart with the switch where it was logs nothing, a start that initialised the panel's
    // data (a new program run or a new configuration) logs the switch as it is.
    if ((switch_byte != 0) != ((MANCND[2] & MANCND_SIGNALS_ON) != 0)) {
        log_notice(CtlrStreamInfo,
                   switch_byte != 0 ? "Signals On/Off Switch = ON" : "Signals On/Off Switch = OFF");
    }
    prim_signals_switch = switch_byte;
    // The panel conditions carry the switch in byte 2, bit 7 (set while the signals are on).
    MANCND[2] = static_cast<uint8_t>(switch_byte != 0 ? MANCND[2] | MANCND_SIGNALS_ON
                                                      : MANCND[2] & ~MANCND_SIGNALS_ON);
    lamp_supply_sample(s[ST_READINGS] | s[ST_READINGS + 1] << 8);
    // The primary's last-lamp sample of one sensor: its threshold and colour state byte.
    lmu_last_lamp_store(s[ST_SAMPLED_SENSOR],
                        static_cast<uint16_t>(s[ST_LAMP_THRESHOLD] | s[ST_LAMP_THRESHOLD + 1] << 8),
                        s[ST_SENSOR_STATE]);

    correspondence_report(s);
    if ((s[ST_REQUEST_ACK] & REQ_CLEAR_SHUTDOWN) != 0) {
        std::memset(r.minor_correspondence, 0, sizeof r.minor_correspondence);
    }
    shutdown_flags(s);
    pc_msg_request_acknowledged(s[ST_REQUEST_ACK]);

    correspondence_indications(s);

    const uint16_t validation = u16_at(s + ST_VALIDATION_COUNT);
    if (validation != r.last_monitor_validation) {
        log_info(CtlrPhaseDriver, "Monitor Validation confirmation count is %d", validation);
        r.last_monitor_validation = validation;
    }
    confirmation_count_report(s);
    prior_to_shutdown_report(s);
    if (prim_interface_type == 3 || prim_interface_type == 4) {
        lsls_card_sets_report(s);
    }
}

void php_data_store(const uint8_t* data, int length) {
    if (data == nullptr || length < PHP_DATA_SIZE) {
        log_error(CtlrPhaseDriver, "PHP data of %d bytes from primary, too short", length);
        return;
    }
    std::memcpy(primary_reply_ram.php_data, data, PHP_DATA_SIZE);
    constexpr int IDENTITY_AT = 2;
    if (data[IDENTITY_AT] == 'Q' && data[IDENTITY_AT + 1] == 'F') {
        char text[PHP_DATA_SIZE - IDENTITY_AT + 1];
        std::memcpy(text, data + IDENTITY_AT, sizeof text - 1);
        text[sizeof text - 1] = 0;
        platform_callbacks->php_identity(text);
    }
}

void lsls_card_block_store(const uint8_t* data, int index, int length) {
    if (index < 0 || index >= LSLS_CARD_COUNT) {
        return;
    }
    primary_reply_ram_T& r = primary_reply_ram;
    if (length == 0) {
        r.lsls_missing[index] = 1;
        return;
    }
    if (data == nullptr || length < LSLS_BLOCK_SIZE) {
        log_error(CtlrPhaseDriver, "LSLS data of %d bytes from card %d, too short", length, index);
        return;
    }
    std::memcpy(r.lsls_blocks[index], data, LSLS_BLOCK_SIZE);
    r.lsls_missing[index] = 0;
}

void primary_readings_dispatch() {
    primary_reply_ram_T& r = primary_reply_ram;
    uint8_t board = 0;
    if (prim_interface_type == 1 || prim_interface_type == 2) {
        for (int k = 0; k < 4; ++k) {
            board |= static_cast<uint8_t>(((r.php_data[176 + 10 * k] >> 2) & 1) << k);
        }
    } else {
        for (int k = 0; k < LSLS_CARD_COUNT; ++k) {
            board |= static_cast<uint8_t>(((r.lsls_blocks[k][0] >> 5) & 1) << k);
        }
    }
    flag_record[FR_BOARD_STATUS] = board;
    if (r.status[ST_READINGS_READY] == 0 || FALMOD != 0 || LMPOVER != 0) {
        zxo_routine_count = ZXO_EXPECTED;
        return;
    }
    if (prim_interface_type == 3 || prim_interface_type == 4) {
        zxo_routine_count = static_cast<uint8_t>(zxo_routine_count + 1);
        lmu_elv_sensor_sum();
    } else {
        php_bit_counter();
        lmu_slot_peak();
    }
    lmu_readings_from_primary();
    audible_indicators();
}

void primary_streams_reset(uint8_t streams) {
    primary_reply_ram_T& r = primary_reply_ram;
    const uint8_t count = stream_count();
    const uint8_t all = static_cast<uint8_t>(count >= 8 ? 0xFF : (1u << count) - 1);
    streams &= all;
    if (streams == 0) {
        return;
    }
    const uint32_t phases = stream_phases(streams);
    const uint32_t stages = stream_stages(streams);
    // The stream's phases and stages leave every word kept from the primary.
    for (int i = 0; i < REPLY_WORD_COUNT; ++i) {
        if (REPLY_WORD_KINDS[i] == 'P') {
            r.words[i] &= ~phases;
        } else if (REPLY_WORD_KINDS[i] == 'S') {
            r.words[i] &= ~stages;
        }
    }
    fr_set_word(FR_PHASES_AT_ROW, fr_word(FR_PHASES_AT_ROW) & ~phases);
    fr_set_word(FR_STAGES_AT_ROW, fr_word(FR_STAGES_AT_ROW) & ~stages);
    fr_set_word(FR_TERMINATING_PHASES, fr_word(FR_TERMINATING_PHASES) & ~phases);
    auxiliary_phases &= ~phases;
    clearance_phases &= ~phases;
    rlm_inhibited_phases &= ~phases;
    rlm_inhibited_stages &= ~stages;
    streams_startup_complete = static_cast<uint8_t>(streams_startup_complete & ~streams);
    r.passing_streams = static_cast<uint8_t>(r.passing_streams & ~streams);
    // The phases' timers: extension, maximum green, pedestrian extension and demand delay.
    for (uint8_t type : {TIMER_EXTENSION, TIMER_MAX_GREEN, TIMER_PED_EXTENSION, TIMER_PED_DEMAND_DELAY}) {
        timer_clear_masked(type, phases);
    }
    // The stream's demands and presses: nothing demanded before the restart stands after it, so a
    // press latched before it (during part time, say) does not keep the next one from latching.
    phase_requests_streams_reset(phases, stages);
    pedestrian_phases_reset(phases);
    // The light rail units of the stream's phases start again with their tram forgotten.
    lrt_init(0, phases);
    for (int p = 0; p < REPLY_PHASES; ++p) {
        if ((phases >> p) & 1) {
            r.phase_events[p] = 0;
            r.output_codes[p] = 0;
        }
    }
    for (int s = 0; s < count; ++s) {
        if (((streams >> s) & 1) == 0) {
            continue;
        }
        const uint8_t index = static_cast<uint8_t>(s);
        // The stream's timers: its maximum (fixed time's timer), its window and its step-on dwell.
        for (uint8_t type : {TIMER_STREAM_MAXIMUM, TIMER_WINDOW, TIMER_STEP_ON_DWELL}) {
            timer_clear(type, index);
        }
        prim_stream_startup_state[s] = 0;
        r.from_stage[s] = 0;
        r.candidate_stage[s] = 0;
        r.max_hold[s] = 0;
        r.max_hold_arming[s] = 0;
        r.special_hold[s] = 0;
        r.special_move[s] = 0;
        lft_init(s);
    }
    // The next request tells the primary's movement implementation which phases were
    // re-initialised.
    r.reset_phases |= phases;
}

void primary_reply_image_clear() {
    std::memset(&primary_reply_ram, 0, sizeof primary_reply_ram);
    primary_reply_ram.kept_bytes[2] = P2A_MAINS_50HZ;  // 50 Hz until the primary says otherwise
}

uint32_t prim_reply_word(int offset) {
    if (offset < P2A_WORDS_FIRST || offset >= P2A_WORDS_END || offset % 4 != 0) {
        return 0;
    }
    return primary_reply_ram.words[word_index(offset)];
}

uint8_t primary_lamp_test_state() {
    return primary_reply_ram.block[P2A_LAMP_TEST_STATE];
}

uint8_t primary_secondary_test_state() {
    return primary_reply_ram.block[P2A_SECONDARY_TEST];
}

uint8_t primary_shutdown_flags() {
    return primary_reply_ram.status[ST_SHUTDOWN_FLAGS];
}

void correspondence_indications_reduce(const uint32_t* masks) {
    if (FLFLGS[FLF_CORRESPONDENCE] != 0) {
        return;
    }
    for (int c = 0; c < 3; ++c) {
        cor_flt_NotOn[c] &= masks[c];
        cor_flt_StkOn[c] &= masks[c];
    }
}

const uint32_t* primary_minor_correspondence() {
    return primary_reply_ram.minor_correspondence;
}

uint8_t primary_failed_streams() {
    return primary_reply_ram.failed_streams;
}

uint8_t primary_door_input() {
    return primary_reply_ram.block[P2A_DOOR_INPUT];
}

uint8_t primary_timing_data_state() {
    return primary_reply_ram.block[P2A_CM_STATE];
}
