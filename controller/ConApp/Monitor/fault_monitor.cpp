/*
 * Keeps the controller's fault log: current flags and data (FLFLGS, FLDATA) and a latched history
 * of both (FLFLGS_H, FLDATA_H). The periodic tick ORs the current state into the history, so a
 * fault that has gone stays there until RFL=1 copies the current state over it. Time stamps, the
 * new-fault bits and the change reports to the integral MOVA unit are all worked out from the
 * history and the detector fault bits. RESLOG carries an unfinished reset over to the next start,
 * where fltmon_init acts on it and failure_mode_init ends it, so they must run in that order.
 */
#include "ConApp/Monitor/fault_monitor.h"

#include <bit>
#include <cstring>
#include <ctime>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/byte_lanes.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/priority_units.h"

uint8_t FLFLGS[FLF_COUNT]{};
uint8_t FLFLGS_H[FLF_COUNT]{};
uint8_t FLDATA[FLDATA_SIZE]{};
uint8_t FLDATA_H[FLDATA_SIZE]{};
// One record a fault: a mark byte, weekday, hour, minute and second, written when a bit newly
// appears in the fault's history byte.
uint8_t FLFTIM[FLF_COUNT * FLFTIM_RECORD]{};
uint8_t HRL_FLF_OLD[FLF_COUNT]{};
uint8_t HRL_FLD_OLD[FLDATA_SIZE]{};
uint8_t cor_flt_logged[COR_FLT_LOGGED_SIZE]{};
uint8_t DFMINH[8]{};
uint8_t BUSACP[8]{};
// Nonzero asks for the lamps off. It is power-up data, so the request outlasts a restart until
// RFL:2 clears it or no p-type fault is left at start-up.
uint8_t LMPOVER{};
// Power-up copy of the failure mode: failure_mode_init sets it from REQFAL, and it keeps
// in_failure_mode true after a restart.
uint8_t FALMOD{};
uint8_t new_data_item{};
config_identity FltMon_config_id{};

// Not among the items fltmon_init registers as power-up data, so it tells of a failure found since
// this start, while FALMOD tells of an earlier one.
uint8_t REQFAL{};
uint8_t fault_present_flag{};
fltmon_ram_T fltmon_ram{};

namespace {

// The array reference parameters fix the text lengths: a mnemonic that is not four characters, or
// a label that is not three, does not compile. Short names are therefore padded with blanks.
constexpr flf_row_T row(const char (&mnemonic)[5], uint8_t p_type, uint8_t kind, uint8_t first, uint8_t last,
                        const char (&label)[4] = "   ") {
    return flf_row_T{{mnemonic[0], mnemonic[1], mnemonic[2], mnemonic[3], '\0'},
                     p_type,
                     kind,
                     first,
                     last,
                     {label[0], label[1], label[2], '\0'}};
}

// A fault without data rows: first index above the last.
constexpr uint8_t NO_FIRST = 1;
// With 1 as first and 0 as last index, has_data is false and the loops and clears over data rows
// skip the fault.
constexpr uint8_t NO_LAST = 0;

constexpr flf_row_T no_data(const char (&mnemonic)[5], uint8_t p_type, uint8_t kind = HRL_FLF,
                            const char (&label)[4] = "   ") {
    return row(mnemonic, p_type, kind, NO_FIRST, NO_LAST, label);
}

// A blank row can still be p-type, as FLF 14 is: a flag set there counts in p_type_current and is
// cleared by RFL:2.
constexpr flf_row_T blank(uint8_t p_type = 0) {
    return no_data("    ", p_type);
}

}  // namespace

// The position in the table is the FLF number, so rows must not be moved or left out. The two
// numbers are the first and last FLDATA index, both included: FLF 3 owns 92 to 127, which is 36
// bytes.
const flf_row_T flf_table[FLF_COUNT] = {
    blank(),                                      // 0
    no_data("CFTF", 1),                           // 1
    row("PBUS", 1, HRL_FLD_VALUE, 10, 12),        // 2
    row("CORR", 1, HRL_CORRESPONDENCE, 92, 127),  // 3
    row("RLAY", 1, HRL_FLD_BITS, 3, 3),           // 4
    row(" CFT", 1, HRL_CFT, 50, 65),              // 5
    no_data("NZXO", 0),                           // 6
    no_data(" RTC", 0),                           // 7
    row("WDOG", 1, HRL_FLD_BITS, 4, 4),           // 8
    row("LSPF", 0, HRL_FLD_BITS, 13, 13),         // 9
    blank(),                                      // 10
    row(" MEM", 1, HRL_FLD_BITS, 5, 5),           // 11
    no_data(" DFM", 0, HRL_DFM, "DSF"),           // 12
    row(" IOB", 0, HRL_FLD_BITS, 78, 79),         // 13
    blank(1),                                     // 14
    no_data("DIFC", 1),                           // 15
    no_data("NEWF", 1),                           // 16
    row("LSUP", 0, HRL_FLD_BITS, 14, 14),         // 17
    row("PDFM", 0, HRL_FLD_BITS, 32, 32),         // 18
    no_data("SDEP", 1),                           // 19
    row("SDEF", 1, HRL_FLD_BITS, 6, 6),           // 20
    row("CPAT", 1, HRL_FLD_VALUE, 7, 9, "CIE"),   // 21
    row(" RLM", 0, HRL_RLM, 83, 90),              // 22
    no_data(" PED", 1),                           // 23
    no_data(" LRT", 1),                           // 24
    row("LGRN", 1, HRL_FLD_BITS, 16, 17),         // 25
    no_data("HURY", 1),                           // 26
    row("SCF1", 1, HRL_FLD_BITS, 18, 18),         // 27
    row("SCF2", 1, HRL_FLD_BITS, 19, 19),         // 28
    no_data("FLSH", 1),                           // 29
    no_data("M450", 1),                           // 30
    blank(),                                      // 31
    blank(),                                      // 32
    row("LOUT", 1, HRL_LSLS, 130, 153),           // 33
    blank(),                                      // 34
    blank(),                                      // 35
    blank(),                                      // 36
    blank(),                                      // 37
    no_data("NDIM", 0),                           // 38
    no_data("DIM+", 0),                           // 39
    blank(),                                      // 40
    blank(),                                      // 41
    row("LSMF", 1, HRL_FLD_BITS, 15, 15),         // 42
    row("LSLS", 1, HRL_FLD_BITS, 91, 91),         // 43
    no_data(" LSC", 1),                           // 44
    row("AUDC", 1, HRL_FLD_BITS, 72, 72),         // 45
    row("AUDF", 1, HRL_FLD_BITS, 74, 74),         // 46
    blank(),                                      // 47
    row("FREQ", 1, HRL_FLD_VALUE, 76, 77),        // 48
    no_data("RTCH", 1),                           // 49
    no_data("BATT", 1),                           // 50
    no_data("SDEN", 1),                           // 51
    no_data("SDED", 1),                           // 52
    row("LINK", 1, HRL_FLD_BITS, 80, 80),         // 53
    no_data("LMUF", 0),                           // 54
    no_data("LAMP", 0, HRL_LAMP_LOAD, "KLD"),     // 55
    no_data("LMUC", 0),                           // 56
    blank(),                                      // 57
    row("ANCL", 0, HRL_FLD_BITS, 81, 81),         // 58
    row(" IMU", 0, HRL_FLD_BITS, 82, 82),         // 59
    no_data("UTCF", 0),                           // 60
    no_data("TKE!", 1),                           // 61
    no_data("!FLF", 0),                           // 62
    blank(),                                      // 63
};

// Returns a pointer into the constant table, so nothing has to be freed. Leading blanks are
// skipped, " DFM" giving "DFM"; a blank row ends at its terminator and gives an empty string, as
// does a number out of range.
const char* flf_mnemonic(int fault) {
    if (fault < 0 || fault >= FLF_COUNT) {
        return "";
    }
    const char* m = flf_table[fault].mnemonic;
    while (*m == ' ') {
        ++m;
    }
    return m;
}

namespace {

// Nonzero first byte of a stamped record, which tells a stamp of Sunday 00:00:00 from a record
// never written.
constexpr uint8_t FLFTIM_MARK = 128;
constexpr int NEW_FAULT_BYTE = 197;  // flag record: bit 0 newly set, bit 1 newly cleared
constexpr uint8_t NEW_FAULT_SET = 0x01;
constexpr uint8_t NEW_FAULT_CLEARED = 0x02;
constexpr int TC_STATE_BYTE = 572;  // flag record: 2 while the UTC TC bit is configured and inactive
constexpr uint8_t TC_INACTIVE = 2;
constexpr int RLM_STATUS_BYTE = 250;      // flag record: RLM status bits 2-7 for FLF 22
constexpr int FAULT_INDICATE_BYTE = 251;  // flag record: a traffic fault to indicate
constexpr uint8_t RLM_FAULT_BITS = 0x03;
constexpr uint8_t INDICATOR_BIT = 0x80;

// User faults taken from the flag record: {fault or data index, flag-record byte}.
struct user_fault_T {
    uint8_t index;
    // Needs 16 bits, since the flag-record offsets used here go beyond 255.
    uint16_t byte;
};
constexpr user_fault_T USER_FLAGS[] = {{23, 323}, {24, 324}, {25, 325}, {26, 330}, {27, 331}, {28, 332}};
// FLDATA 16 and 17 are the 16-bit pair of flag-record field 326.
constexpr user_fault_T USER_DATA[] = {{18, 333}, {19, 334}, {16, 326}, {17, 327}};

// IFC_Polled_Info bytes written and read here.
constexpr int IFC_RFL = 1;
// A kind of 0 means the slot is free; a new report is posted only then.
constexpr int IFC_REPORT_KIND = 6;
constexpr int IFC_REPORT_ARG = 7;
constexpr int IFC_RESYNC = 10;
// Written in place of the kind, drops the pending report without counting it as reported.
constexpr uint8_t IFC_CANCEL = 255;

// Report kinds offered to the integral MOVA unit.
enum report_kind : uint8_t {
    REPORT_FAULT_SET = 1,
    REPORT_FAULT_CLEARED = 2,
    REPORT_AUDIBLE1_SET = 3,
    REPORT_AUDIBLE1_CLEARED = 4,
    REPORT_AUDIBLE2_SET = 5,
    REPORT_AUDIBLE2_CLEARED = 6,
    REPORT_DFM_SET = 7,
    REPORT_DFM_CLEARED = 8,
    REPORT_PB_DFM_SET = 11,
    REPORT_PB_DFM_CLEARED = 12,
    // Upper end of the kinds that report_take handles as detector reports, which covers 7 and 8 as
    // well as 11 and 12.
    REPORT_LAST_DFM = 14,
};
constexpr int AUDIBLE_CONFIRM_DATA = 72;  // FLDATA of AUDC
constexpr int AUDIBLE_FAIL_DATA = 74;     // FLDATA of AUDF
constexpr int IMU_DATA = 82;
constexpr uint8_t IMU_FAULT_BIT = 0x02;
// Eight bytes hold two fault bits for each of 32 phases, four phases to a byte;
// rlm_fault_phase_masks unpacks them.
constexpr int RLM_DATA_FIRST = 83;
constexpr int RLM_DATA_LAST = 90;
// 31 ports of 8 lines; a line number therefore fits the one-byte report argument.
constexpr int LINE_COUNT = 248;
constexpr int DFM_GROUP_COUNT = 8;

const uint8_t* dfm_fault_bits() {
    return DFMLOG;
}

// The integral MOVA unit's link, as its link module reports it.
bool link_up() {
    return imu_link_up != 0;
}
// The primary's external RFL button, as the primary link reports it.
bool primary_rfl_button() {
    return manual_reset_button();
}
// The resets that RFL=1 asks of other modules: lamp monitoring refreshes its paths, detector fault
// monitoring resets its faults, the priority units their detector faults, the light rail units
// their faulty events, and the Reserve State its latch (a manual reset).
void rfl_reset_other_modules() {
    lmu_request_config();
    dfm_rfl_reset();
    priority_units_fault_reset_request();
    lrt_fault_clear_request();
    manual_reset_request();
}
// Lamp monitoring's per-stream RLM disable.
uint8_t rlm_disabled_stream_mask() {
    uint8_t mask = 0;
    for (int s = 0; s < 8; ++s) {
        mask |= rlm_disabled_for_stream(s) ? static_cast<uint8_t>(1u << s) : 0;
    }
    return mask;
}

bool any_nonzero(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        if (bytes[i] != 0) {
            return true;
        }
    }
    return false;
}

// The second test keeps a wrong table row from reaching beyond FLDATA.
bool has_data(int fault) {
    return flf_table[fault].data_first <= flf_table[fault].data_last &&
           flf_table[fault].data_last < FLDATA_SIZE;
}

// Looks at the current flags, not the history: a p-type fault that has gone no longer justifies a
// shutdown or a reset at the next start.
bool p_type_current() {
    for (int f = 0; f < FLF_COUNT; ++f) {
        if (flf_table[f].p_type != 0 && FLFLGS[f] != 0) {
            return true;
        }
    }
    return false;
}

// Empties the power-up data when it can't be used. REQFAL, new_data_item and the configuration
// identity are left to the caller.
void fltmon_clear() {
    std::memset(FLFLGS, 0, sizeof FLFLGS);
    std::memset(FLFLGS_H, 0, sizeof FLFLGS_H);
    std::memset(FLDATA, 0, sizeof FLDATA);
    std::memset(FLDATA_H, 0, sizeof FLDATA_H);
    std::memset(FLFTIM, 0, sizeof FLFTIM);
    std::memset(HRL_FLF_OLD, 0, sizeof HRL_FLF_OLD);
    std::memset(HRL_FLD_OLD, 0, sizeof HRL_FLD_OLD);
    std::memset(cor_flt_logged, 0, sizeof cor_flt_logged);
    std::memset(DFMINH, 0, sizeof DFMINH);
    std::memset(BUSACP, 0, sizeof BUSACP);
    RESLOG = RFL_IDLE;
    LMPOVER = 0;
    FALMOD = 0;
}

// The start-up half of RFL: a reset asked for at the last RFL=1 (RESLOG 2) clears the p-type
// faults and the shutdown they caused; without one, a restored shutdown is kept unless no p-type
// fault is left to justify it.
void rfl2_startup() {
    if (RESLOG == RFL_AT_START) {
        log_notice(CtlrFaultMonitor, "Reset fault log on start-up requested... (RFL:2)");
        for (int f = 0; f < FLF_COUNT; ++f) {
            if (flf_table[f].p_type == 0) {
                continue;
            }
            FLFLGS[f] = 0;
            if (has_data(f)) {
                // The last index is included, hence the one added: for FLF 21, indices 7 to 9
                // clear 3 bytes.
                std::memset(FLDATA + flf_table[f].data_first, 0,
                            flf_table[f].data_last - flf_table[f].data_first + 1u);
            }
        }
        if (LMPOVER != 0) {
            LMPOVER = 0;
            log_info(CtlrFaultMonitor, "LMPOVER cleared by RFL:2");
        }
        if (FALMOD != 0) {
            // A failure requested since this start outranks the reset: FALMOD stays set and the
            // failure mode goes on.
            if (REQFAL == 0) {
                FALMOD = 0;
                log_info(CtlrFaultMonitor, "FALMOD cleared by RFL:2");
            } else {
                log_warning(CtlrFaultMonitor, "FALMOD *NOT* cleared by RFL:2 as REQFAL set");
            }
        }
    } else if (LMPOVER == 0 && FALMOD == 0) {
        log_info(CtlrFaultMonitor, "RFL:2 not requested and not in failure mode");
    } else {
        log_notice(CtlrFaultMonitor,
                   "Restored controller state is shutdown but reset fault log (RFL:2) not requested");
        // LMPOVER goes as soon as no p-type flag is set, but FALMOD stays if REQFAL has been set
        // in this run.
        if (!p_type_current()) {
            LMPOVER = 0;
            if (REQFAL == 0) {
                FALMOD = 0;
                log_notice(CtlrFaultMonitor,
                           "No 'p-type' FLF faults active so cleared restored shutdown conditions");
            }
        }
    }

    // The history is trimmed only for a requested reset. RESLOG is left at RFL_AT_START, so that
    // rfl2_pending still tells of it until failure_mode_init sets it idle.
    if (RESLOG != RFL_AT_START) {
        return;
    }
    std::memset(cor_flt_logged, 0, sizeof cor_flt_logged);
    // FLF 22 is not p-type, so the loop above left it alone; its flag and eight data bytes are
    // cleared only when both of these settings ask for it.
    if ((FACTAB[17] & 0x01) != 0 && RLF2_SWITCH_OFF != 0) {
        std::memset(FLDATA + RLM_DATA_FIRST, 0, RLM_DATA_LAST - RLM_DATA_FIRST + 1);
        FLFLGS[FLF_RLM] = 0;
    }
    for (int f = 0; f < FLF_COUNT; ++f) {
        // True when the history holds bits that the current flags lack: history 3 with current 1
        // leaves 2, so the history becomes 1. Current bits that the history lacks are added by the
        // next rfl_tick.
        if ((FLFLGS_H[f] & ~FLFLGS[f]) != 0) {
            log_notice(CtlrFaultMonitor, "Reset fault log entry FLF %d:%d to FLF %d:%d on start-up (RFL:2)",
                       f, FLFLGS_H[f], f, FLFLGS[f]);
            FLFLGS_H[f] = FLFLGS[f];
        }
    }
    std::memcpy(FLDATA_H, FLDATA, sizeof FLDATA_H);
}

// The fault indicator bit of the manual and pedestrian panels: flashes while the red lamp
// monitor reports a fault, else on while a traffic fault or the fault-lamp request is present.
void rlm_indicator_tick() {
    fltmon_ram_T& r = fltmon_ram;
    bool on = false;
    // The history counts too, so the flashing goes on after the fault itself has gone, until a
    // reset clears it.
    if (((FLFLGS[FLF_RLM] | FLFLGS_H[FLF_RLM]) & RLM_FAULT_BITS) != 0) {
        // The count runs 0, 1, 2, 3 and round again, which gives two ticks on and two ticks off.
        on = r.rlm_flash_count < 2;
    } else {
        on = flag_record[FAULT_INDICATE_BYTE] != 0 || r.fault_lamp_request != 0;
    }
    r.rlm_indicator = on ? INDICATOR_BIT : 0;
    // Bits 0 and 1 stay as they are, while bits 2 to 7 follow the flag record. With a flag byte of
    // 0x02 and a status byte of 0xA5 the result is 0x02 | 0xA4 = 0xA6.
    FLFLGS[FLF_RLM] = static_cast<uint8_t>((FLFLGS[FLF_RLM] & RLM_FAULT_BITS) |
                                           (flag_record[RLM_STATUS_BYTE] & ~RLM_FAULT_BITS));
    r.rlm_flash_count = static_cast<uint8_t>((r.rlm_flash_count + 1) & 0x03);
}

// Copies the flag record's user faults into the current state. With FACTAB[29] bit 0 set the
// history is overwritten as well, so these faults do not latch here; otherwise rfl_tick, which
// runs next, ORs them into the history.
void user_faults_tick() {
    const bool own_history = (FACTAB[29] & 0x01) != 0;
    for (const user_fault_T& u : USER_FLAGS) {
        FLFLGS[u.index] = flag_record[u.byte];
        if (own_history) {
            FLFLGS_H[u.index] = flag_record[u.byte];
        }
    }
    for (const user_fault_T& u : USER_DATA) {
        FLDATA[u.index] = flag_record[u.byte];
        if (own_history) {
            FLDATA_H[u.index] = flag_record[u.byte];
        }
    }
}

void report_post(uint8_t kind, uint8_t arg) {
    fltmon_ram_T& r = fltmon_ram;
    // One report is outstanding at a time. A report refused here is not lost: the state still
    // differs from what was last reported, so a later scan posts it again.
    if (r.report_pending != 0 || IFC_Polled_Info[IFC_REPORT_KIND] != 0) {
        return;
    }
    // A detector line whose group is marked in PB_DFM_GRP is reported under kinds 11 and 12
    // instead of 7 and 8. The range tests protect the two table lookups.
    if ((kind == REPORT_DFM_SET || kind == REPORT_DFM_CLEARED) && arg < LINE_COUNT) {
        const uint8_t group = DFMGRP[arg];
        if (group < DFM_GROUP_COUNT && PB_DFM_GRP[group] != 0) {
            kind = kind == REPORT_DFM_SET ? REPORT_PB_DFM_SET : REPORT_PB_DFM_CLEARED;
        }
    }
    if (link_up()) {
        imu_image[IMU_IMAGE_REPORT_KIND] = kind;
        imu_image[IMU_IMAGE_REPORT_ARG] = arg;
    }
    IFC_Polled_Info[IFC_REPORT_KIND] = kind;
    IFC_Polled_Info[IFC_REPORT_ARG] = arg;
    // The kind byte goes to 0 when the unit takes the report, so report_take needs this copy to
    // know what was taken.
    r.report_kind = kind;
    r.report_arg = arg;
    r.report_pending = 1;
}

// A report the unit has taken (its kind byte back at 0) becomes what was reported.
void report_take() {
    fltmon_ram_T& r = fltmon_ram;
    if (r.report_pending == 0) {
        return;
    }
    // The reported state is left unchanged, so the same difference is still there to be posted.
    // The kind byte is not emptied here, and report_post waits until it is 0.
    if (IFC_Polled_Info[IFC_REPORT_KIND] == IFC_CANCEL) {
        r.report_pending = 0;
        return;
    }
    // The unit takes a report through the image while the link is up, else through the polled
    // item; either way both copies are emptied so the next report can be posted.
    const bool taken_in_image = link_up() && imu_image[IMU_IMAGE_REPORT_KIND] == 0;
    // With the link up, an empty kind in the image is enough; otherwise the polled item's kind
    // must be 0 before the report counts as taken.
    if (!taken_in_image && IFC_Polled_Info[IFC_REPORT_KIND] != 0) {
        return;
    }
    IFC_Polled_Info[IFC_REPORT_KIND] = 0;
    imu_image[IMU_IMAGE_REPORT_KIND] = 0;
    const uint8_t arg = r.report_arg;
    switch (r.report_kind) {
        case REPORT_FAULT_SET:
        case REPORT_FAULT_CLEARED:
            if (arg < FLF_COUNT) {
                // The reported state changes only now, when the report was taken, not when it was
                // posted. If the fault changed in between, the next scan sees a new difference and
                // reports that too.
                r.reported_fault[arg] = r.report_kind == REPORT_FAULT_SET ? 1 : 0;
            }
            break;
        case REPORT_AUDIBLE1_SET:
        case REPORT_AUDIBLE1_CLEARED:
            r.reported_audible[0] = r.report_kind == REPORT_AUDIBLE1_SET ? 1 : 0;
            break;
        case REPORT_AUDIBLE2_SET:
        case REPORT_AUDIBLE2_CLEARED:
            r.reported_audible[1] = r.report_kind == REPORT_AUDIBLE2_SET ? 1 : 0;
            break;
        default:
            if (r.report_kind >= REPORT_DFM_SET && r.report_kind <= REPORT_LAST_DFM && arg < LINE_COUNT) {
                r.reported_dfm[arg / 8] = static_cast<uint8_t>(r.reported_dfm[arg / 8] ^ (1u << (arg % 8)));
            }
            break;
    }
    r.report_pending = 0;
}

// On the unit's request, forgets what was reported. With the reported state back at 0, the faults
// still present differ from it and are reported again one by one, while absent ones already match
// and cause no report.
void report_resync() {
    fltmon_ram_T& r = fltmon_ram;
    if (IFC_Polled_Info[IFC_RESYNC] == 0 && !(link_up() && imu_image[IMU_IMAGE_RESYNC] != 0)) {
        return;
    }
    std::memset(r.reported_fault, 0, sizeof r.reported_fault);
    std::memset(r.reported_dfm, 0, sizeof r.reported_dfm);
    std::memset(r.reported_audible, 0, sizeof r.reported_audible);
    r.report_pending = 0;
    // Both request bytes are cleared whichever one asked; a request left standing would restart
    // the reports on the next tick.
    IFC_Polled_Info[IFC_RESYNC] = 0;
    imu_image[IMU_IMAGE_RESYNC] = 0;
}

// Latches, stamps and holds: compares the history against the working copies; new bits stamp
// the fault's FLFTIM record and set the new-fault bit, vanished bits the cleared bit.
void change_detect_block(const uint8_t* now, uint8_t* copy, int n, bool stamp) {
    if (std::memcmp(now, copy, n) == 0) {
        return;
    }
    fltmon_ram_T& r = fltmon_ram;
    std::tm t{};
    if (stamp) {
        // Read once before the loop, so faults found in the same pass get the same time.
        controller_local_time(&t);
    }
    for (int i = 0; i < n; ++i) {
        if (now[i] == copy[i]) {
            continue;
        }
        // One byte can gain and lose bits at once: now 0x05 against copy 0x06 gives new bit 0x01
        // and vanished bit 0x02, and both new-fault bits are set.
        if ((now[i] & ~copy[i]) != 0) {
            flag_record[NEW_FAULT_BYTE] |= NEW_FAULT_SET;
            if (stamp) {
                // The index is taken as the fault number, so stamp may be true only for the flag
                // block; an index from the larger data block would run past FLFTIM.
                uint8_t* rec = FLFTIM + i * FLFTIM_RECORD;
                rec[0] = FLFTIM_MARK;
                rec[1] = static_cast<uint8_t>(t.tm_wday);
                rec[2] = static_cast<uint8_t>(t.tm_hour);
                rec[3] = static_cast<uint8_t>(t.tm_min);
                rec[4] = static_cast<uint8_t>(t.tm_sec);
            }
        }
        if ((copy[i] & ~now[i]) != 0) {
            flag_record[NEW_FAULT_BYTE] |= NEW_FAULT_CLEARED;
        }
        copy[i] = now[i];
        // A further change starts the full hold time again, so the new-fault bits last until
        // things have been quiet for that long.
        r.hold_time = NEWFLTDELAY;
    }
}

// Flags and data are compared by their history, so a latched fault that comes and goes causes no
// further change, and "cleared" is seen when the history is reset. Detector faults have no such
// history here and are compared directly.
void fault_change_detect() {
    fltmon_ram_T& r = fltmon_ram;
    change_detect_block(FLFLGS_H, r.flags_copy, FLF_COUNT, true);
    change_detect_block(FLDATA_H, r.data_copy, FLDATA_SIZE, false);
    change_detect_block(dfm_fault_bits(), r.dfm_copy, DFM_PORT_COUNT, false);
}

// Counts in calls of rfl_tick and clears both new-fault bits at 0. It runs straight after the
// change detection, so a delay of 5 is already 4 at the end of the tick that found the change, and
// the bits go four ticks later.
void new_fault_hold() {
    fltmon_ram_T& r = fltmon_ram;
    if (r.hold_time == 0) {
        return;
    }
    // The hold does not run down while TC is inactive, so the bits stay for the full delay after
    // it ends.
    if (flag_record[TC_STATE_BYTE] == TC_INACTIVE) {
        r.hold_time = NEWFLTDELAY;
        return;
    }
    r.hold_time = static_cast<uint8_t>(r.hold_time - 1);
    if (r.hold_time == 0) {
        flag_record[NEW_FAULT_BYTE] =
            static_cast<uint8_t>(flag_record[NEW_FAULT_BYTE] & ~(NEW_FAULT_SET | NEW_FAULT_CLEARED));
    }
}

// Scans the history: fault present, fault-lamp flags, and at most one new change report.
void fault_scan_and_report() {
    fltmon_ram_T& r = fltmon_ram;
    bool present = false;
    bool posted = false;
    // The flags as 64 bits (bit f: FLF f), against the flashing and combined masks (bit f of their
    // eight bytes, lane by lane); the first combined flag that is not as last reported is posted.
    static_assert(FLF_COUNT == 64 && sizeof FLFFLA == 8 && sizeof FLFCMB == 8, "one bit a flag");
    const uint64_t on = byte_lanes::nonzero_bits(FLFLGS_H, FLF_COUNT / 8);
    const uint64_t flashing = byte_lanes::load(FLFFLA);
    const uint64_t combined = byte_lanes::load(FLFCMB);
    present = on != 0;
    // Taken up at the end of rfl_tick as the request to flash the fault lamp.
    r.flash_flag = (on & flashing) != 0 ? 255 : 0;
    r.combined_flag = (on & combined) != 0 ? 255 : 0;
    const uint64_t reported = byte_lanes::nonzero_bits(r.reported_fault, FLF_COUNT / 8);
    // A set bit marks a combined flag whose state is not the reported one, in either direction.
    // With faults 3 and 12 on and 3 already reported, bit 12 is left, provided FLFCMB includes it.
    const uint64_t unreported = combined & (on ^ reported);
    if (r.report_pending == 0 && unreported != 0) {
        // The lowest fault number goes first; the others wait until this report has been taken.
        const int f = std::countr_zero(unreported);
        report_post(((on >> f) & 1u) != 0 ? REPORT_FAULT_SET : REPORT_FAULT_CLEARED, static_cast<uint8_t>(f));
        posted = true;
    }
    fault_present_flag = present ? 255 : 0;

    const uint8_t* dfm = dfm_fault_bits();
    // Nearly always no detector fault changed since reported.
    const bool dfm_changed = std::memcmp(dfm, r.reported_dfm, DFM_PORT_COUNT) != 0;
    for (int port = 0; port < DFM_PORT_COUNT && !posted && dfm_changed; ++port) {
        const uint8_t diff = dfm[port] ^ r.reported_dfm[port];
        for (int k = 0; k < 8 && diff != 0; ++k) {
            if ((diff & (1u << k)) != 0) {
                const bool set = (dfm[port] & (1u << k)) != 0;
                report_post(set ? REPORT_DFM_SET : REPORT_DFM_CLEARED, static_cast<uint8_t>(port * 8 + k));
                posted = true;
                break;
            }
        }
    }
    // Flags come first, then detector lines; the audible states get their turn only when neither
    // had anything to post.
    if (posted) {
        return;
    }
    // The low nibble is the first audible state and the high nibble the second, each from the AUDC
    // and AUDF data together. A value of 0x20 thus means the first is clear and the second faulty.
    const uint8_t b = FLDATA_H[AUDIBLE_FAIL_DATA] | FLDATA_H[AUDIBLE_CONFIRM_DATA];
    const uint8_t nibbles[2] = {static_cast<uint8_t>(b & 0x0F), static_cast<uint8_t>(b & 0xF0)};
    const uint8_t kinds[2][2] = {{REPORT_AUDIBLE1_SET, REPORT_AUDIBLE1_CLEARED},
                                 {REPORT_AUDIBLE2_SET, REPORT_AUDIBLE2_CLEARED}};
    // A successful post sets report_pending and ends the loop, so the second state waits for a
    // later tick.
    for (int i = 0; i < 2 && r.report_pending == 0; ++i) {
        if (nibbles[i] != 0 && r.reported_audible[i] == 0) {
            report_post(kinds[i][0], 0);
        } else if (nibbles[i] == 0 && r.reported_audible[i] != 0) {
            report_post(kinds[i][1], 0);
        }
    }
}

// Puts the word together with the lowest byte first, whatever the processor's byte order or the
// offset's alignment: bytes 01 02 00 00 give 0x0201.
uint32_t status_word(int offset) {
    const uint8_t* p = primary_reply_ram.status + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The primary's latched failed phases (its failure counters), as its last status record reports
// them: the phases whose monitored lamps failed.
bool primary_failures_latched() {
    for (int c = 0; c < 3; ++c) {
        if (status_word(ST_FAILURE_COUNTERS + 4 * c) != 0) {
            return true;
        }
    }
    return false;
}

// RFL=1: the history restarts from the current faults, except that a correspondence fault stays
// in it until the primary has cleared its own record. The primary is asked to clear its record
// for a correspondence fault in the history and for failed lamps it reports without one (a
// monitored lamp's failure is no fault of the controller, but it stays latched until the reset).
void rfl_now() {
    // Must be read before the copies below, which overwrite the history it comes from.
    const bool corr = FLFLGS_H[FLF_CORR] != 0;
    if (corr || primary_failures_latched()) {
        pc_msg_request(REQ_CLEAR_FAILURE_COUNTERS);
        log_notice(CtlrFaultMonitor, "RFL=1 - Request sent to Primary to clear correspondence faults (FLF3)");
    }
    std::memcpy(FLDATA_H, FLDATA, sizeof FLDATA_H);
    std::memcpy(FLFLGS_H, FLFLGS, sizeof FLFLGS_H);
    if (corr) {
        // Put back after the copy, which would have dropped a correspondence fault that is no
        // longer current.
        FLFLGS_H[FLF_CORR] = 255;
    }
    rfl_reset_other_modules();
    if (link_up()) {
        imu_image[IMU_IMAGE_RFL] = 255;
    }
    IFC_Polled_Info[IFC_RFL] = 255;
    pc_msg_request(REQ_RESET_PRIM_LAMP_MONITORING);
}

// Last step of RFL=1, after the scan, the log update and the change detection have seen the new
// history. What a running controller can't clear is left for the next start: RESLOG becomes
// RFL_AT_START if a p-type fault, a shutdown or a failure mode is still there, else idle.
void rfl_end() {
    pc_msg_request(REQ_CLEAR_SHUTDOWN);
    if (LMPOVER != 0 || FALMOD != 0) {
        log_notice(CtlrFaultMonitor, "RFL=1 - Request sent to Primary to clear shutdown latch");
    }
    // FLF 22 is not p-type and would be missed by p_type_current, so its bit 1 is tested here,
    // under the same two settings that let rfl2_startup clear it.
    const bool rlm_switch_off =
        (FLFLGS[FLF_RLM] & 0x02) != 0 && (FACTAB[17] & 0x01) != 0 && RLF2_SWITCH_OFF != 0;
    RESLOG = (p_type_current() || rlm_switch_off || LMPOVER != 0 || REQFAL != 0 || FALMOD != 0) ? RFL_AT_START
                                                                                                : RFL_IDLE;
}

int phase_count() {
    // Limited to 32, the number of phases a 32-bit mask can hold.
    return NUMFAZ < 32 ? NUMFAZ : 32;
}

void log_rlm_phases(const char* format, uint32_t phases) {
    char letters[40];
    log_notice(CtlrFaultMonitor, format, mask_to_letters(letters, phases, phase_count()));
}

// The red-lamp-monitoring phase inhibits the primary reports: the restored (enabled) phases and the
// part-time request phases of its status record, and the inhibited phases (LMUINH) of its reply.
// Inhibited phases lose their latched demands and get them back when released; a stream whose
// real phases are all inhibited is a configuration error that turns the lamps off.
void rlm_inhibit_tick() {
    fltmon_ram_T& r = fltmon_ram;
    const uint32_t restored = status_word(ST_PHASES_ENABLED);
    // Compares with the last tick, so that a change is logged once. Going from 0x3 to 0x5 logs 0x4
    // as restored and 0x2 as extinguished.
    if ((restored & ~r.rlm_restored_last) != 0) {
        log_rlm_phases("Phase %s restored (RLM)", restored & ~r.rlm_restored_last);
    }
    if ((r.rlm_restored_last & ~restored) != 0) {
        log_rlm_phases("Phase %s extinguished (RLM)", r.rlm_restored_last & ~restored);
    }
    r.rlm_restored_last = restored;

    const uint32_t part_time = status_word(ST_RLM_PART_TIME);
    if (part_time != r.rlm_part_time_last) {
        log_rlm_phases("Phase %s requesting part-time (RLM)", part_time);
        r.rlm_part_time_last = part_time;
    }

    const uint32_t inhibit = rlm_inhibited_phases;
    uint32_t latched = fr_word(FR_LATCHED_DEMANDS);
    const uint32_t newly = inhibit & ~r.rlm_inhibit_last;
    if (newly != 0) {
        log_rlm_phases("Phase %s inhibited (RLM)", inhibit);
        // This only logs the demands; they are removed further down.
        if ((newly & latched) != 0) {
            log_rlm_phases("Phase %s demands removed by inhibits (RLM)", newly & latched);
        }
        const int streams = NUMGRP < 8 ? NUMGRP : 8;
        // Stops at the first stream found, and is skipped when the lamps are already asked to be
        // off. As it runs only on a new inhibit, an unchanged mask does not set LMPOVER again.
        for (int st = 0; st < streams && LMPOVER == 0; ++st) {
            const uint32_t real = FAZGRP[st] & RFZMSK;
            // Real phases 0x06 under inhibit 0x07 leave nothing, so the lamps go off; 0x0E leaves
            // 0x08 and the stream carries on. A stream without real phases is passed over.
            if (real != 0 && (real & ~inhibit) == 0) {
                // The platform's shutdown request that goes with it does nothing in this system.
                log_error(CtlrFaultMonitor,
                          "Stream %d: All Phases inhibited by RLM. Configuration error; should it extinguish "
                          "stream?",
                          st);
                LMPOVER = 1;
            }
        }
    }
    const uint32_t released = r.rlm_inhibit_last & ~inhibit;
    // Done on every tick, not just for new inhibits, so a demand latched while the phase is
    // inhibited is removed as well.
    latched &= ~inhibit;
    if (released != 0) {
        // A released phase gets a demand whether or not it had one when it was inhibited.
        latched |= released;
        log_rlm_phases("Phase %s demanded as inhibits released (RLM)", released);
    }
    fr_set_word(FR_LATCHED_DEMANDS, latched);
    r.rlm_inhibit_last = inhibit;

    // The bit of stream 0 is masked out before the byte is passed on.
    r.rlm_disabled_streams = static_cast<uint8_t>(rlm_disabled_stream_mask() & 0xFE);
    a2p_T[A2P_RLM_INHIBIT] = r.rlm_disabled_streams;
}

}  // namespace

// Registers the power-up data, then decides whether to keep or clear it. The fault items share one
// kept flag and are judged as a set: flags, history and data from different states would not fit
// together.
void fltmon_init() {
    fltmon_ram_T& r = fltmon_ram;
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "FLFLGS", FLFLGS, sizeof FLFLGS);
    nvram_register_item(&kept, 0, "FLFLGS_H", FLFLGS_H, sizeof FLFLGS_H);
    nvram_register_item(&kept, 0, "FLDATA", FLDATA, sizeof FLDATA);
    nvram_register_item(&kept, 0, "FLDATA_H", FLDATA_H, sizeof FLDATA_H);
    nvram_register_item(&kept, 0, "FLFTIM", FLFTIM, sizeof FLFTIM);
    nvram_register_item(&kept, 0, "HRL_FLF_OLD", HRL_FLF_OLD, sizeof HRL_FLF_OLD);
    nvram_register_item(&kept, 0, "HRL_FLD_OLD", HRL_FLD_OLD, sizeof HRL_FLD_OLD);
    nvram_register_item(&kept, 0, "cor_flt_logged", cor_flt_logged, sizeof cor_flt_logged);
    nvram_register_item(&kept, 0, "DFMINH", DFMINH, sizeof DFMINH);
    nvram_register_item(&kept, 0, "BUSACP", BUSACP, sizeof BUSACP);
    nvram_register_item(&kept, 0, "RESLOG", &RESLOG, sizeof RESLOG);
    nvram_register_item(&kept, 0, "LMPOVER", &LMPOVER, sizeof LMPOVER);
    nvram_register_item(&kept, 0, "FALMOD", &FALMOD, sizeof FALMOD);
    r = fltmon_ram_T{};

    // Has its own flag, so that this item alone being new, as after a firmware change, resets just
    // this item and not the whole fault log.
    uint8_t new_item_kept = 1;
    nvram_register_item(&new_item_kept, 0, "new_data_item", &new_data_item, sizeof new_data_item);
    if (new_item_kept == 0 && kept != 0 && firmware_is_new() != 0) {
        new_data_item = 0;
    }
    nvram_register_item(&kept, 0, "FltMon_config_id", &FltMon_config_id, sizeof FltMon_config_id);

    // The restored log is used only outside the self-test, with the items kept and the
    // configuration identity unchanged; otherwise it starts empty.
    if (!app_is_in_selftest() && kept != 0 && nv_config_id_matches(&FltMon_config_id) != 0) {
        rfl2_startup();
        FLFLGS[FLF_NOT_INDICATED] = 0;
        FLFLGS_H[FLF_NOT_INDICATED] = 0;
        for (int f = 0; f < FLF_COUNT; ++f) {
            if (FLFLGS_H[f] != 0) {
                log_notice(CtlrFaultMonitor, "FLF %d:%d %s restored on start-up", f, FLFLGS_H[f],
                           flf_mnemonic(f));
            }
        }
    } else {
        fltmon_clear();
        new_data_item = 0;
        nv_data_initialised_report(CtlrFaultMonitor);
        // Stores the present identity, so that the next start can recognise the data as belonging
        // to this configuration.
        nv_config_id_get(&FltMon_config_id);
    }
    // Restored faults are not new: their time stamps and the new-fault bits stay as restored.
    std::memcpy(r.flags_copy, FLFLGS_H, sizeof r.flags_copy);
    std::memcpy(r.data_copy, FLDATA_H, sizeof r.data_copy);
    // Takes DFMLOG as it stands at this moment; detector faults that appear in it later count as
    // new.
    std::memcpy(r.dfm_copy, dfm_fault_bits(), sizeof r.dfm_copy);
}

// Start-up step that works on the restored flags, so it must come after fltmon_init. It also drops
// an RFL or fault-lamp request made before it.
void watchdog_restart_check() {
    fltmon_ram.rfl_requested = 0;
    fltmon_ram.fault_lamp_request = 0;
    FLFLGS[FLF_SDED] = 0;
    FLFLGS_H[FLF_SDED] = 0;
    // FLF_SDEN is kept while the controller is in, or about to enter, failure mode.
    if (REQFAL == 0 && FALMOD == 0) {
        FLFLGS[FLF_SDEN] = 0;
        FLFLGS_H[FLF_SDEN] = 0;
    }
    // With this setting user_faults_tick copies the flag record over both flags and history, so
    // the restored values are first written back to the record; otherwise the first tick would
    // replace them.
    if ((FACTAB[29] & 0x01) != 0) {
        for (const user_fault_T& u : USER_FLAGS) {
            flag_record[u.byte] = FLFLGS[u.index];
        }
        for (const user_fault_T& u : USER_DATA) {
            flag_record[u.byte] = FLDATA[u.index];
        }
    }
    // A watchdog fault in the restored history turns the lamps off unless a shutdown is already in
    // force. After RFL:2 the history bits have been trimmed with the p-type flags, so the shutdown
    // is not repeated.
    if (FALMOD == 0 && LMPOVER == 0 && (FLFLGS_H[FLF_WDOG] & 0x03) != 0) {
        log_error(CtlrFaultMonitor,
                  "FLF %d:%d Hardware watchdog fault restored on restart - triggering shutdown", FLF_WDOG,
                  FLFLGS_H[FLF_WDOG]);
        LMPOVER = 1;
    }
}

void failure_mode_init() {
    if (REQFAL != 0 && FALMOD != 0) {
        log_warning(CtlrFaultMonitor, "REQFAL and FALMOD set");
    } else if (REQFAL != 0) {
        log_warning(CtlrFaultMonitor, "REQFAL set on this power-up so setting FALMOD");
    } else if (FALMOD != 0) {
        log_warning(CtlrFaultMonitor, "FALMOD set (restored?), but REQFAL not set on this power-up");
    } else {
        log_info(CtlrFaultMonitor, "REQFAL and FALMOD not set");
    }
    // From here on the failure mode is in the power-up data and lasts beyond this run, even if
    // REQFAL is not set next time.
    if (REQFAL != 0) {
        FALMOD = 1;
    }
    // Ends the start-up reset; code that depends on rfl2_pending has to run before this.
    if (RESLOG == RFL_AT_START) {
        log_notice(CtlrFaultMonitor, "Reset fault log on start-up complete (RFL:2 -> RFL:0)");
        RESLOG = RFL_IDLE;
    }
    const bool present = any_nonzero(FLFLGS, FLF_COUNT) || any_nonzero(FLFLGS_H, FLF_COUNT);
    fault_present_flag = present ? 255 : 0;
    // At start-up the fault log as a whole counts as a change: the set bit if a fault is present,
    // the cleared bit if none is. The hold time then removes it.
    flag_record[NEW_FAULT_BYTE] = present ? NEW_FAULT_SET : NEW_FAULT_CLEARED;
    fltmon_ram.hold_time = NEWFLTDELAY;
}

// Returns nothing, despite its name: it runs the start-up step above, which changes FALMOD, RESLOG
// and the new-fault bits.
void fault_present() {
    failure_mode_init();
}

// User faults are read before rfl_tick so that they reach the history in the same tick. The
// indicator comes first and so shows the history as the previous tick left it.
void fltmon_tick() {
    rlm_indicator_tick();
    user_faults_tick();
    rfl_tick();
    rlm_inhibit_tick();
    // Counted last, so the counter moves on only when the whole tick has run.
    WD200C += 1;
}

void rfl_tick() {
    fltmon_ram_T& r = fltmon_ram;
    if (r.rfl_requested != 0) {
        r.rfl_requested = 0;
        RESLOG = RFL_NOW;
    }
    if (primary_rfl_button()) {
        RESLOG = RFL_NOW;
        log_notice(CtlrPhaseDriver, "RFL=1 requested from external button");
    }

    // Remembered for the whole call, because the reset has two halves: rfl_now before the scan and
    // rfl_end after it.
    const bool rfl1 = RESLOG == RFL_NOW;
    if (rfl1) {
        rfl_now();
    } else {
        for (int i = 0; i < FLF_COUNT; ++i) {
            // This OR is the latch. It is left out on an RFL tick, where rfl_now has just copied
            // the current state over the history.
            FLFLGS_H[i] |= FLFLGS[i];
        }
        for (int i = 0; i < FLDATA_SIZE; ++i) {
            FLDATA_H[i] |= FLDATA[i];
        }
    }

    // The unit's fault bit leaves the history without an RFL once the link is up and the fault has
    // gone. A history of 0x02 becomes 0 and FLF_IMU goes too; 0x03 becomes 0x01 and the flag
    // stays.
    if (link_up() && (FLDATA[IMU_DATA] & IMU_FAULT_BIT) == 0 && (FLDATA_H[IMU_DATA] & IMU_FAULT_BIT) != 0) {
        FLDATA_H[IMU_DATA] = static_cast<uint8_t>(FLDATA_H[IMU_DATA] & ~IMU_FAULT_BIT);
        if (FLDATA_H[IMU_DATA] == 0) {
            FLFLGS_H[FLF_IMU] = 0;
        }
    }

    // The order matters: a resync empties the reported state, taking a report frees the slot, and
    // the scan can then post the next one in the same tick. Change detection follows, when the
    // history is final for this tick.
    report_resync();
    report_take();
    fault_scan_and_report();
    fault_log_update();
    fault_change_detect();
    new_fault_hold();
    if (rfl1) {
        rfl_end();
    }
    r.fault_lamp_flash_request = r.flash_flag != 0 ? 255 : 0;
}

// Either one is enough: REQFAL for a failure in this run, FALMOD for one carried over a restart.
uint8_t in_failure_mode() {
    return (REQFAL != 0 || FALMOD != 0) ? 1 : 0;
}

uint8_t lamps_off_requested() {
    return LMPOVER != 0 ? 1 : 0;
}

// Only notes the request; the next rfl_tick does the work, so a reset never begins halfway through
// a tick.
void rfl_request() {
    fltmon_ram.rfl_requested = 1;
}

// Unpacks the history's two bits per phase into two phase masks, even bits to the first and odd
// bits to the second. Data byte 84 (k = 1) with value 0x08 has bit 3 set, so j = 1 and phase bit 5
// goes into the second mask.
void rlm_fault_phase_masks() {
    uint32_t first = 0;
    uint32_t second = 0;
    for (int k = 0; k < 8; ++k) {
        const uint8_t b = FLDATA_H[RLM_DATA_FIRST + k];
        for (int j = 0; j < 4; ++j) {
            const uint32_t phase_bit = 1u << (4 * k + j);
            if ((b & (1u << (2 * j))) != 0) {
                first |= phase_bit;
            }
            if ((b & (1u << (2 * j + 1))) != 0) {
                second |= phase_bit;
            }
        }
    }
    fltmon_ram.rlm_fault_masks[0] = first;
    fltmon_ram.rlm_fault_masks[1] = second;
}

// Acts at once through in_failure_mode, but reaches the power-up data only when failure_mode_init
// copies it to FALMOD.
void set_REQFAL() {
    REQFAL = 1;
}

void set_LMPOVER() {
    LMPOVER = 1;
}

// Both must go: either one left set would keep in_failure_mode true.
void failure_mode_clear() {
    REQFAL = 0;
    FALMOD = 0;
}

// Nonzero from the end of an RFL=1 that left something to clear until failure_mode_init at the
// next start.
uint8_t rfl2_pending() {
    return RESLOG == RFL_AT_START ? RFL_AT_START : 0;
}

// A nonzero value lights the panel indicator steadily, unless a red lamp monitor fault makes it
// flash. The result is 1 whatever the value.
uint8_t fault_lamp_request_set(uint8_t value) {
    fltmon_ram.fault_lamp_request = value;
    return 1;
}
