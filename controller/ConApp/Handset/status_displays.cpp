/*
 * Writes the handset's status displays, turning live controller, monitor and link data into
 * characters on the current display line. handset_status_display takes a command's opcode, reads
 * the index fields from handset_ws, offers the opcode to the lamp monitor and light rail displays
 * and then picks a formatter; a false result means that nobody served it. The formatters write
 * through the handset_put functions, so their order of calls is the order on the line. Many of
 * them choose a shorter or longer text by the display width, or a bare value when bit 0 of the
 * flags is set. The browsing lists may move the index in handset_ws.first to the next entry that
 * holds something, so they read it again after the search.
 */
#include "ConApp/Handset/status_displays.h"

#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/display_format.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/lmu_handset.h"
#include "ConApp/Monitor/lmu_rlm.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/priority_units.h"
#include "ConApp/Traffic/speed_assessment.h"
#include "ConApp/Traffic/utc.h"

namespace {

constexpr uint8_t PHASE_TIMER_TYPES[] = {0, 2, 3};  // FZM, FZX, FZY: minimum, maximum, delay

// A zero shows as "-" instead of a figure, so a line without time left stands out from one that
// counts.
void put_seconds_or_dash(uint8_t seconds) {
    if (seconds == 0) {
        handset_put_char('-');
    } else {
        handset_put_decimal(seconds);
    }
}

constexpr int PHASES = 32;
constexpr uint8_t DELAY_TIMER = 3;
constexpr uint8_t SEQUENCE_TIMER = 4;
constexpr uint8_t WIG_WAG_TYPE = 34;
// Bound for lamp channel numbers, so the highest is 96. Channel 0 exists in the arrays but
// wig_wag_drives starts from 1.
constexpr int LAMP_CHANNELS = 97;
// Distance in bytes from one lamp sequence to the next in lmpseq; has_wait looks at the first byte
// of a sequence.
constexpr int LMPSEQ_ROW = 616;
constexpr int LRT_UNITS = 16;
constexpr int FR_INPUT_PORTS = FR_PORT_ACTIVE_BITS;
// Eight groups of three characters, one for every combination of red (1), amber (2) and green (4).
// phase_lamps picks a group by its offset, so the order of the groups and their length must stay
// as they are, and WAIT_TEXTS must keep the same layout.
constexpr char LAMP_TEXTS[] = "___R___A_RA___GR_G_AGRAG";
constexpr char WAIT_TEXTS[] = "___R___w_Rw___GR_G_wGRwG";
constexpr char END_OF_LOG[] = "END OF LOG";

// Bit 0 of the flags asks for the plain form of a display: the formatters that test it leave out
// units and explanations, and the lists that test it show exactly the index asked for instead of
// searching for the next entry.
bool web(uint8_t flags) {
    return (flags & 0x01) != 0;
}

void remote_reboot_signed(int32_t value) {
    if (value < 0) {
        handset_put_char('-');
        value = -value;
    }
    handset_put_decimal(static_cast<uint32_t>(value));
}

// The code set by RBC and, for the local handset, what the remote reboot is doing.
void remote_reboot_display(uint8_t flags) {
    handset_put_decimal(remote_reboot_ram.code);
    if (web(flags)) {
        return;
    }
    // A positive status is a number of seconds and shows as such: 42 gives " 42s". Zero and the
    // negative values are states with a text; -3 and -4 share one, and whatever lies below -4
    // takes the default.
    const int s = remote_reboot_status();
    if (s > 0) {
        handset_put_char(' ');
        handset_put_decimal(static_cast<uint32_t>(s));
        handset_put_char('s');
        return;
    }
    switch (s) {
        case 0:
            handset_put_string(" Rebooting");
            break;
        case -1:
            handset_put_string(" Ready");
            break;
        case -2:
            handset_put_string(" !Shutdown");
            break;
        case -3:
        case -4:
            handset_put_string(" Watchdog");
            break;
        default:
            handset_put_string(" !RFL:2");
            break;
    }
}

// Columns of the display in use. The formatters compare it with thresholds such as 14, 20 and 25
// to decide how much text fits.
uint8_t width() {
    return handset_ws.display_width;
}

// The 32-bit word of ENG number eng, from byte offset (0 when the word is shorter).
uint32_t eng_word32(uint16_t eng, uint32_t offset = 0) {
    const eng_word w = eng_word_get(eng);
    // The size is tested before the offset because size - 4 means something only when the word has
    // at least four bytes. The offset may then be at most size - 4, so that the last of the four
    // bytes read is still inside the word.
    if (w.size < 4 || offset > w.size - 4) {
        return 0;
    }
    const uint8_t* b = w.address + offset;
    // Assembled byte by byte, lowest byte first, so the address needs no alignment: the bytes 01
    // 02 00 00 give 0x0201, which is 513.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Bit n of the 32-bit word of ENG number eng (0 when the word is shorter).
bool eng_bit(uint16_t eng, uint32_t n) {
    // The bound comes first because shifting a 32-bit word by 32 or more is undefined; a number
    // beyond the last phase simply reads as not set.
    return n < PHASES && ((eng_word32(eng) >> n) & 1) != 0;
}

// TMRMAP holds the first global timer number of each type, and the entry after it is the end of
// that type. With a type that starts at 40 and a next one at 72, index 31 is timer 71 and index 32
// is refused, so that a large index never reads another type's timer.
bool timer_runs(uint8_t type, uint32_t index) {
    if (type >= TIMER_TYPE_COUNT) {
        return false;
    }
    const uint32_t global = TMRMAP[type] + index;
    return global < TMRMAP[type + 1] && (timer_flags[global] & TIMER_RUNNING) != 0;
}

// Bits are numbered from the lowest bit of byte 0: n = 13 is bit 5 of byte 1. A number behind the
// end of the array reads as not set, so callers may pass an index without checking it.
bool bit_of(const uint8_t* bytes, uint32_t size, uint32_t n) {
    return n / 8 < size && ((bytes[n / 8] >> (n & 7)) & 1) != 0;
}

// The state comes from the port view inside the flag record, which bounds the line number; a line
// outside the view counts as inactive.
bool input_active(uint32_t line) {
    return bit_of(flag_record + FR_INPUT_PORTS, FR_PORT_VIEW_SIZE, line);
}

// Test for handset_browse. A number out of range counts as empty, which lets the search call it
// with whatever the index field holds and guarantees that a successful search ends on a valid
// entry.
bool fault_flag_empty(uint32_t n) {
    return n >= FLF_COUNT || FLFLGS_H[n] == 0;
}

// Like the test of the fault flags, with the range check ahead of the array access.
bool fault_data_empty(uint32_t n) {
    return n >= FLDATA_SIZE || FLDATA_H[n] == 0;
}

// The loop ends because a written blank moves display_position on, so the column must be one that
// the position can reach on the display in use. Nothing is written when the position is already
// there or beyond.
void pad_to(int column) {
    while (handset_ws.display_position < column) {
        handset_put_char(' ');
    }
}

void fault_flags(uint32_t n) {
    if (!handset_browse(fault_flag_empty)) {
        return;
    }
    // The search may have moved the index, so the value passed in is out of date from here on. The
    // entry is also known to be in range now, which the accesses to FLFLGS_H and flf_table rely
    // on.
    n = handset_ws.first.n;
    // A blank in front of a single digit keeps the colons in one column while the user steps
    // through the list.
    if (n < 10) {
        handset_put_char(' ');
    }
    handset_put_decimal(n);
    handset_put_char(':');
    handset_put_decimal(FLFLGS_H[n]);
    // The search restarts the line at position 4. Two digits, the colon and a three-digit value
    // bring it to 10, so column 11 still leaves a blank before the mnemonic, and the mnemonics
    // line up for shorter values too.
    pad_to(11);
    handset_put_chars(flf_table[n].mnemonic, 4);
    const char* label = flf_table[n].label;
    // A label that is empty or starts with a blank counts as none. Below 20 columns it is left
    // out, from 20 it follows a dash, and from 25 there is room for ", see ".
    if (label[0] != ' ' && label[0] != '\0' && width() >= 20) {
        handset_put_string(width() >= 25 ? ", see " : "-");
        handset_put_string(label);
    }
}

// A channel whose phase type is above WIG_WAG_TYPE counts as not there and is passed over by the
// search.
bool lamp_channel_empty(uint32_t n) {
    return n >= LAMP_CHANNELS || LMU_phase_type[n] > WIG_WAG_TYPE;
}

// KRW: the setting of each lamp channel that exists.
void channel_wiring_check(uint32_t n, uint8_t flags) {
    // The plain form answers for the very channel asked for, whether it exists or not, and gives 0
    // beyond the last one. Browsing here would return the value of another channel without saying
    // so.
    if (web(flags)) {
        handset_put_decimal(n < LAMP_CHANNELS ? LMU_KRW_enabled[n] : 0);
        return;
    }
    if (!handset_browse(lamp_channel_empty)) {
        return;
    }
    n = handset_ws.first.n;
    handset_put_decimal(n);
    handset_put_char(':');
    handset_put_decimal(LMU_KRW_enabled[n]);
}

void fault_data(uint32_t n) {
    if (!handset_browse(fault_data_empty)) {
        return;
    }
    // Read again because the search may have moved the index away from the value passed in.
    n = handset_ws.first.n;
    handset_put_decimal(n);
    handset_put_char(':');
    handset_put_bits(FLDATA_H[n], false);
}

// DET and DFA: "0" not set, "1" set in both state arrays, "2" set in the first only.
void detector_state(const uint8_t* first, const uint8_t* second, uint32_t size, uint32_t n) {
    const bool a = bit_of(first, size, n);
    const bool b = bit_of(second, size, n);
    // The first array decides: a bit set in the second alone still shows "0".
    handset_put_char(!a ? '0' : b ? '1' : '2');
}

bool detector_fault_empty(uint32_t n) {
    return !bit_of(DFMLOG, sizeof DFMLOG, n);
}

// DSF: the faulty lines, each with its name and its state as it became faulty ("1" stuck active,
// "0" stuck inactive, "2" a kerbside fault of a line that is not stuck).
void detector_faults(uint32_t n, uint8_t flags) {
    if (web(flags)) {
        // DFMDSF holds both state arrays, one behind the other with IO_PORT_COUNT bytes each, so
        // the second starts at that offset. The plain form shows the state of the line asked for
        // even when DFMLOG has no fault for it.
        detector_state(DFMDSF, DFMDSF + IO_PORT_COUNT, IO_PORT_COUNT, n);
        return;
    }
    if (!handset_browse(detector_fault_empty)) {
        return;
    }
    n = handset_ws.first.n;
    handset_put_decimal(n);
    handset_put_io_name('-', n, 0);
    handset_put_char(':');
    detector_state(DFMDSF, DFMDSF + IO_PORT_COUNT, IO_PORT_COUNT, n);
}

// A search backwards through IOA_IOMAP, which gives the position for a line. Several lines may
// share a position, so the whole map is walked and the matches are written with blanks between
// them; "NONE" shows when there is no match.
void io_lines_of_position(uint32_t n) {
    bool any = false;
    for (uint32_t line = 0; line < sizeof IOA_IOMAP; ++line) {
        if (IOA_IOMAP[line] != n) {
            continue;
        }
        if (any) {
            handset_put_char(' ');
        }
        any = true;
        handset_put_decimal(line);
        handset_put_char(' ');
        handset_put_io_name(0, line, 0);
    }
    if (!any) {
        handset_put_string("NONE");
    }
}

void io_info(uint32_t n, int field) {
    // An index beyond the lines is passed on as IO_LINE_COUNT, and the array starts from zeros, so
    // a value that the call does not fill in shows as 0. The field must be 0 to 2.
    uint8_t info[3] = {0, 0, 0};
    ioport_info(static_cast<int>(n < IO_LINE_COUNT ? n : IO_LINE_COUNT), info);
    handset_put_decimal(info[field]);
}

bool lrt_phase(uint32_t phase) {
    for (int u = 0; u < LRT_UNITS; ++u) {
        // Units count up to and including cfg_LRT_range[0], and none counts when cfg_LRT_range[1]
        // is greater than that.
        if (u <= cfg_LRT_range[0] && cfg_LRT_range[1] <= cfg_LRT_range[0] && cfg_LRT_phase[u] == phase) {
            return true;
        }
    }
    return false;
}

// A phase is a wig-wag phase when a lamp channel of that type names it in LMU_aspect_drives, so
// the answer comes from the lamp channels and not from the phase's own type.
bool wig_wag_drives(uint32_t phase) {
    for (int ch = 1; ch < LAMP_CHANNELS; ++ch) {
        if (LMU_phase_type[ch] == WIG_WAG_TYPE && LMU_aspect_drives[ch] < PHASES &&
            LMU_aspect_drives[ch] == phase) {
            return true;
        }
    }
    return false;
}

// A pedestrian phase whose lamp sequence has a wait indicator.
bool has_wait(uint32_t phase) {
    // The phase number is checked first since FAZTYP and fazseq are indexed with it. Types 1 and 4
    // are the pedestrian ones.
    if (phase >= PHASES || (FAZTYP[phase] != 1 && FAZTYP[phase] != 4)) {
        return false;
    }
    const uint32_t row = fazseq[phase];
    // The sequence number is configuration data, so its row is checked against the size of the
    // table before the read. Row 2, for instance, starts at 1232. A first byte other than 0 means
    // that there is a wait indicator.
    return row * LMPSEQ_ROW < sizeof lmpseq && lmpseq[row * LMPSEQ_ROW] != 0;
}

// Builds a list separated by commas, such as "Real,Ped,Wait". The phase type is tested first, then
// light rail, then wig-wag, and "RAG" is what remains, so a phase that fits several gets the
// first. A phase that is not configured shows "0".
void phase_kind(uint32_t n) {
    if (n >= NUMFAZ || n >= PHASES) {
        handset_put_char('0');
        return;
    }
    handset_put_string(((RFZMSK >> n) & 1) != 0 ? "Real" : "Dummy");
    const uint8_t type = FAZTYP[n];
    if (type == 1 || type == 4) {
        handset_put_string(",Ped");
        handset_put_string(has_wait(n) ? ",Wait" : ",Amb");
    } else if (type == 2) {
        handset_put_string(",GA");
        const uint8_t kind = FAZLTY[n];
        handset_put_string(kind == 1 ? ",Fil" : kind == 2 ? ",Ind" : ",0");
        // The associated phase is named only for the kinds 1 and 2, and only when it is a
        // configured phase; otherwise the text ends after the kind.
        if ((kind == 1 || kind == 2) && ASSFAZ[n] < NUMFAZ) {
            handset_put_char(',');
            handset_put_phase_letter(ASSFAZ[n]);
        }
    } else if (lrt_phase(n)) {
        handset_put_string(",LRT");
    } else if (wig_wag_drives(n)) {
        handset_put_string(",WigWag");
    } else {
        handset_put_string(",RAG");
    }
}

void stream_kind(uint32_t n) {
    // A stream out of range gets an empty phase set, finds nothing in the loop and so ends up as
    // plain "JNC".
    const uint32_t phases = n < CFG_MAX_STREAMS ? FAZGRP[n] : 0;
    bool wig = false;
    bool pelican = false;
    bool pedestrian = false;
    bool lrt = false;
    for (uint32_t p = 0; p < PHASES; ++p) {
        if (((phases >> p) & 1) == 0) {
            continue;
        }
        wig = wig || wig_wag_drives(p);
        pelican = pelican || FAZTYP[p] == 4;
        pedestrian = pedestrian || FAZTYP[p] == 1;
        lrt = lrt || lrt_phase(p);
    }
    // A single wig-wag phase settles the kind for the whole stream. After that the stream type
    // decides: "PEL" can follow "SAP" alone, while "PED" and "LRT" can follow "JNC" alone and may
    // both appear.
    if (wig) {
        handset_put_string("WIG");
    } else if (n < CFG_MAX_STREAMS && STRTYP[n] == 1) {
        handset_put_string(pelican ? "SAP,PEL" : "SAP");
    } else {
        handset_put_string("JNC");
        handset_put_string(pedestrian ? ",PED" : "");
        handset_put_string(lrt ? ",LRT" : "");
    }
}

// The lamp state of a phase as the primary last reported it. A number beyond the last phase gives
// 0, which reads as all lamps dark.
uint8_t output_code(uint32_t phase) {
    return phase < PHASES ? primary_reply_ram.block[P2A_PHASE_OUTPUT_CODE + phase] : 0;
}

// FZH: per colour "f" flashing, "_" steady, then the colour letter; "__" off.
void phase_aspects(uint32_t n) {
    const uint8_t code = output_code(n);
    struct colour {
        uint8_t steady, flashing;
        char letter;
    };
    static constexpr colour colours[] = {{P2A_CODE_RED, P2A_CODE_RED_FLASH, 'R'},
                                         {P2A_CODE_AMBER, P2A_CODE_AMBER_FLASH, 'A'},
                                         {P2A_CODE_GREEN, P2A_CODE_GREEN_FLASH, 'G'}};
    for (const auto& c : colours) {
        // Flashing is tested before steady, so a code with both bits shows as flashing. Two
        // characters per colour keep the field at six: steady red with flashing amber is "_RfA__".
        if ((code & c.flashing) != 0) {
            handset_put_char('f');
            handset_put_char(c.letter);
        } else if ((code & c.steady) != 0) {
            handset_put_char('_');
            handset_put_char(c.letter);
        } else {
            handset_put_string("__");
        }
    }
}

// The one stage of a stage set, or -1 when it holds none or several.
int single_stage(uint32_t stages) {
    // Subtracting 1 and masking removes the lowest set bit, so something remains when there were
    // several: 0x0A leaves 0x08 and gives -1, while 0x08 leaves 0 and gives stage 3. The loop
    // below relies on this test, since it ends only when exactly one bit is set.
    if (stages == 0 || (stages & (stages - 1)) != 0) {
        return -1;
    }
    int stage = 0;
    while ((stages >> stage) != 1) {
        ++stage;
    }
    return stage;
}

// Units of a kind: at most eight, numbered from 0.
constexpr int UNITS = 8;

// The unit after a mode's name: its number, "+" for several (UNITS), nothing for none.
void put_unit(int unit) {
    if (unit >= UNITS) {
        handset_put_char('+');
    } else if (unit >= 0) {
        handset_put_decimal(static_cast<uint32_t>(unit));
    }
}

// The one unit of a kind that is busy with the stream (busy: hurry or priority unit and stream);
// UNITS when several are, -1 when none is.
int unit_for_stream(bool (*busy)(int, int), uint32_t n) {
    int found = -1;
    for (int u = 0; u < UNITS; ++u) {
        if (busy(u, static_cast<int>(n))) {
            // The second busy unit settles the answer, so the rest need not be asked. UNITS can
            // stand for "several" because no unit has that number.
            if (found >= 0) {
                return UNITS;
            }
            found = u;
        }
    }
    return found;
}

// STS, the mode word: the mode's name and what drives it.
void stream_mode_word(uint32_t n) {
    // A mode beyond the last known one is handled as 0. The stream number is not checked here;
    // stream_status does that before it calls.
    const uint8_t mode = stream_mode[n] <= MODE_LRT ? stream_mode[n] : 0;
    // The low three bits of the timeset give a letter from A to H: timeset 2 is "C".
    const char set_letter = static_cast<char>('A' + (phase_requests_timeset() & 7));
    switch (mode) {
        case MODE_FT:
            if (((fixed_time_ram.ftcm_streams >> n) & 1) != 0) {
                handset_put_string("FT-SET");
                handset_put_char(set_letter);
            } else {
                handset_put_string("FIXTIME");
            }
            return;
        case MODE_VA:
            handset_put_string("VA-SET");
            handset_put_char(set_letter);
            return;
        case MODE_CLF:
            // With a plan running and the stream in a group the plan and group are shown, plan 3
            // and group 1 as "CL3,1". Group 255 means that the stream belongs to none, and then
            // the bare name appears.
            if (clf_ram.plan_running != 0 && clf_ram.group[n] != 255) {
                handset_put_string("CL");
                handset_put_decimal(clf_ram.cpl);
                handset_put_char(',');
                handset_put_decimal(clf_ram.group[n]);
            } else {
                handset_put_string("CLF");
            }
            return;
        case MODE_MAN:
            handset_put_string("MANUAL ");
            return;
        case MODE_HC:
            handset_put_string("HURRY");
            put_unit(unit_for_stream(hurry_active_for_stream, n));
            return;
        case MODE_UTC: {
            // The force bits cover the whole controller, so they are cut down to this stream's
            // stages first. Exactly one left shows as "UTC-F" and its number; none or several show
            // "UTC", because no single stage could be named.
            const int forced = single_stage(fr_word(FR_UTC_STAGE_FORCE) & STGGRP[n]);
            handset_put_string(forced >= 0 ? "UTC-F" : "UTC");
            if (forced >= 0) {
                handset_put_decimal(static_cast<uint32_t>(forced));
            }
            return;
        }
        case MODE_PT:
            handset_put_string("PARTIME");
            return;
        case MODE_SUP:
            handset_put_string("STARTUP");
            return;
        case MODE_FVP:
        case MODE_PVA: {
            handset_put_string(mode == MODE_FVP ? "FVP" : "VAP");
            const char* suffix = pedestrian_mode_suffix(static_cast<int>(n));
            // A suffix tells what the pedestrian stream is doing. Without one the timeset letter
            // is shown instead: timeset 1 in mode FVP gives "FVP-MBX".
            if (suffix != nullptr) {
                handset_put_string(suffix);
            } else {
                handset_put_string("-M");
                handset_put_char(set_letter);
                handset_put_char('X');
            }
            return;
        }
        case MODE_STP:
            handset_put_string("STEP-ON");
            return;
        case MODE_EV:
        case MODE_PRI:
            handset_put_string(mode == MODE_EV ? "EM/VEH" : "PRIVEH");
            put_unit(unit_for_stream(priority_unit_on_stream, n));
            return;
        case MODE_MOVA: {
            handset_put_string("MOVA");
            const int forced = single_stage(mova_force_stages & STGGRP[n]);
            if (forced >= 0) {
                handset_put_char('F');
                handset_put_decimal(static_cast<uint32_t>(forced));
            }
            return;
        }
        case MODE_LRT: {
            handset_put_string("LRT");
            int found = -1;
            // Works like unit_for_stream but over the sixteen light rail units. LRT_UNITS stands
            // for several and also ends the loop.
            for (int u = 0; u < LRT_UNITS && found != LRT_UNITS; ++u) {
                if (lrt_unit_active_on_stream(u, static_cast<int>(n))) {
                    found = found < 0 ? u : LRT_UNITS;
                }
            }
            if (found == LRT_UNITS) {
                handset_put_char('+');
            } else if (found >= 0) {
                handset_put_decimal(static_cast<uint32_t>(found));
            }
            return;
        }
        default:
            handset_put_string("MODE");
            handset_put_decimal(mode);
            return;
    }
}

// STS, the three characters of state after the stage.
const char* stream_state_text(uint32_t n, bool stage_at_row) {
    // The text depends on two situations. With a stage at row only the minimum and maximum words
    // matter; between stages the tests below run in order of rank and the first that fits is
    // shown, so moving one changes what the user sees when several apply. Each text has three
    // characters, blanks included, so that the field keeps its width.
    const uint32_t phases = FAZGRP[n];
    const uint32_t row = eng_word32(33);
    if (stage_at_row) {
        const uint32_t p = phases & row;
        // The minimum outranks the maximum. Both are looked at only for phases of this stream that
        // are at row.
        if ((p & eng_word32(37)) != 0) {
            return "MIN";
        }
        if ((p & eng_word32(38)) != 0 && stream_mode[n] != MODE_FVP) {
            return "MAX";
        }
        return "   ";
    }
    // Running delays are sorted by whether their phase is at row, because the two cases rank
    // differently although both show "DFZ": a delay at row comes ahead of the clearance words, one
    // off row behind them.
    bool delay_at_row = false;
    bool delay_off_row = false;
    for (uint32_t ph = 0; ph < PHASES; ++ph) {
        if (((phases >> ph) & 1) != 0 && timer_runs(DELAY_TIMER, ph)) {
            (((row >> ph) & 1) != 0 ? delay_at_row : delay_off_row) = true;
        }
    }
    // Word 20 has one byte per stream, so its size is compared with the stream number before the
    // byte is read.
    if (eng_word_get(20).size > n && eng_word_get(20).address[n] != 0) {
        return "A/R";
    }
    if ((phases & eng_word32(211)) != 0) {
        return "RLM";
    }
    if (delay_at_row) {
        return "DFZ";
    }
    static const struct {
        uint16_t eng;
        const char* text;
    } CLEARANCE_WORDS[] = {{260, "PBT"}, {261, "CMX"}, {262, "CDY"}, {263, "CRD"}, {264, "PAR"}};
    // The order of the table is the rank: with phases of the stream in both 261 and 263 the
    // display says "CMX".
    for (const auto& c : CLEARANCE_WORDS) {
        if ((phases & eng_word32(c.eng)) != 0) {
            return c.text;
        }
    }
    if (delay_off_row) {
        return "DFZ";
    }
    if ((phases & eng_word32(313)) != 0) {
        return "IGD";
    }
    return "   ";
}

// STS: the stream's mode word, its stage (with the stage it is leaving while it moves) and its
// state.
void stream_status(uint32_t n) {
    if (n >= STREAM_COUNT) {
        return;
    }
    // The 14-column display needs one more column, so the text starts one place further left, over
    // the last character already written. The test of the position keeps the subtraction from
    // wrapping below 0.
    if (width() == 14 && handset_ws.display_position > 0) {
        handset_ws.display_position = static_cast<uint8_t>(handset_ws.display_position - 1);
    }
    stream_mode_word(n);
    const uint8_t current = stream_current_stage[n];
    // A stage number above the last configured stage means that no stage of the stream is at row.
    const bool stage_at_row = stream_stage_at_row[n] <= LSTSTG;
    // The narrow form has room for the current stage alone, set right in two columns; the stage
    // being left is not shown.
    if (width() < 20) {
        if (current < 10) {
            handset_put_char(' ');
        }
        handset_put_decimal(current);
    } else {
        handset_put_string(" S");
        // The stage padded to its field by count: the line scrolls when it reaches the width.
        char stage[12];
        const uint8_t before = primary_reply_ram.from_stage[n];
        int length = 0;
        // Both stages appear only during a real move: not in start-up, and not when the two are
        // the same. A move from 3 to 4 reads "3-4".
        if (!stage_at_row && stream_mode[n] != MODE_SUP && before != current) {
            length = std::snprintf(stage, sizeof stage, "%u-%u", before, current);
        } else {
            length = std::snprintf(stage, sizeof stage, "%u", current);
        }
        handset_put_string(stage);
        // The field is six characters wide when stage numbers can have two digits, otherwise five
        // at 20 columns and four at other widths. With stages up to 7 on 25 columns, "2" gets
        // three blanks and "1-2" gets one, so the state text stays in its place.
        for (int k = length; k < (LSTSTG > 9 ? 6 : width() == 20 ? 5 : 4); ++k) {
            handset_put_char(' ');
        }
    }
    handset_put_string(stream_state_text(n, stage_at_row));
}

// FZC: the lamps lit as "RAG" with "_" for a dark colour.
void phase_lamps(uint32_t n) {
    const uint8_t code = output_code(n);
    // A flashing lamp counts as lit here. Red and amber together give 1 + 2 = 3 and so offset 9,
    // which is "RA_", or "Rw_" for a phase with a wait indicator.
    const int lit = ((code & (P2A_CODE_RED | P2A_CODE_RED_FLASH)) != 0 ? 1 : 0) |
                    ((code & (P2A_CODE_AMBER | P2A_CODE_AMBER_FLASH)) != 0 ? 2 : 0) |
                    ((code & (P2A_CODE_GREEN | P2A_CODE_GREEN_FLASH)) != 0 ? 4 : 0);
    handset_put_chars((has_wait(n) ? WAIT_TEXTS : LAMP_TEXTS) + 3 * lit, 3);
}

void phase_state(uint32_t n, uint8_t flags) {
    const bool demand = eng_bit(160, n);
    const bool ext_plus = eng_bit(30, n);
    const bool min = eng_bit(37, n);
    const bool ext_minus = eng_bit(42, n);
    const bool max = eng_bit(38, n);
    const bool delay = timer_runs(DELAY_TIMER, n);
    const bool sequence = timer_runs(SEQUENCE_TIMER, n);
    const bool at_row = eng_bit(33, n);
    const bool rlm = eng_bit(215, n);
    // The plain form gives one word, the first that applies in the order written, so a phase at
    // row in its minimum reads "MIN" even if an extension runs as well. Every word is padded to
    // five characters.
    if (web(flags)) {
        const char* word = "---  ";
        if (at_row) {
            word = min         ? "MIN  "
                   : delay     ? "DLY  "
                   : ext_plus  ? "EXT+ "
                   : ext_minus ? "EXT- "
                   : max       ? "MAX  "
                               : word;
        } else {
            word = rlm ? "RLMI " : sequence ? "SEQ  " : delay ? "DLY  " : demand ? "DEM  " : word;
        }
        handset_put_string(word);
        return;
    }
    if (width() < 20) {
        // The narrow form packs the seven states into one byte, from demand as 1 up to the
        // sequence timer as 64: a demand with a running delay is 1 + 32 = 33. A phase at row and
        // one off row are not told apart here.
        handset_put_bits(
            static_cast<uint8_t>((demand ? 1 : 0) | (ext_plus ? 2 : 0) | (min ? 4 : 0) | (ext_minus ? 8 : 0) |
                                 (max ? 16 : 0) | (delay ? 32 : 0) | (sequence ? 64 : 0)),
            false);
        return;
    }
    // The wide form has fixed fields of 4, 5, 4 and 3 characters in both branches, with dashes for
    // what is not set, so columns do not jump as the phase changes. The two extension states share
    // a field, in which "EXT+" wins.
    if (at_row) {
        handset_put_string(min ? "MIN " : "--- ");
        handset_put_string(ext_plus ? "EXT+ " : ext_minus ? "EXT- " : "---- ");
        handset_put_string(max ? "MAX " : "--- ");
    } else {
        handset_put_string(demand ? "DEM " : "--- ");
        handset_put_string(rlm ? "RLMI " : "---- ");
        handset_put_string(sequence ? "SEQ " : "--- ");
    }
    handset_put_string(delay ? "DLY" : "---");
}

// Priority units and their phases.
uint32_t demand_words() {
    return eng_word32(100) | eng_word32(101);
}

uint32_t unit_word(const uint8_t* words, uint32_t unit) {
    // Unit words are four bytes each, lowest byte first, so unit 3 is bytes 12 to 15. A unit
    // beyond the last gives an empty phase set.
    if (unit >= PRIORITY_UNIT_COUNT) {
        return 0;
    }
    const uint8_t* b = words + 4 * unit;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// PSS: 2 forced demand, 1 demand accepted, 0 neither.
void priority_phase_setting(uint32_t phase, uint32_t unit) {
    // A phase out of range gives an empty mask, which matches nothing and shows 0, and it avoids a
    // shift by 32 or more.
    const uint32_t bit = phase < PHASES ? 1u << phase : 0;
    handset_put_decimal((unit_word(FORCDM, unit) & bit) != 0   ? 2
                        : (unit_word(PDMDOK, unit) & bit) != 0 ? 1
                                                               : 0);
}

// PST and PFN: the influence of group N in the set that plan N2 uses.
void plan_influence(const uint8_t* table, uint32_t group, uint32_t plan) {
    const uint32_t set = plan < sizeof PLNINF ? PLNINF[plan] : 0;
    // The tables hold 32 groups per set: set 2, group 5 is entry 69. The group is checked below,
    // since 32 or more would reach into the next set.
    const uint32_t at = set * 32 + group;
    // The size of INFTYPE bounds the access whichever table is passed, so INFSTAGE must not be the
    // smaller one.
    handset_put_decimal(group < 32 && at < sizeof INFTYPE ? table[at] : 0);
}

// MOX: what drives the stream's mode.
void put_units(bool (*busy)(int, int), uint32_t n, int units) {
    bool any = false;
    for (int u = 0; u < units; ++u) {
        if (busy(u, static_cast<int>(n))) {
            if (any) {
                handset_put_char(',');
            }
            any = true;
            handset_put_decimal(static_cast<uint32_t>(u));
        }
    }
    if (!any) {
        handset_put_char('-');
    }
}

void mode_driver(uint32_t n) {
    if (n >= STREAM_COUNT) {
        handset_put_char('-');
        return;
    }
    switch (stream_mode[n]) {
        case MODE_FT:
            // Streams fixed by FTCM are tested first, so "LFT" shows only for a fixed-time stream
            // that is not among them.
            if (((fixed_time_ram.ftcm_streams >> n) & 1) != 0) {
                handset_put_string("FTCM");
            } else if (lft_configured()) {
                handset_put_string("LFT");
            } else {
                handset_put_char('-');
            }
            return;
        case MODE_CLF:
            if (clf_ram.group[n] == 255) {
                handset_put_char('-');
                return;
            }
            handset_put_decimal(clf_ram.cpl);
            handset_put_char(',');
            handset_put_decimal(clf_ram.group[n]);
            return;
        case MODE_HC:
            put_units(hurry_active_for_stream, n, UNITS);
            return;
        case MODE_EV:
        case MODE_PRI:
            put_units(priority_unit_on_stream, n, PRIORITY_UNIT_COUNT);
            return;
        case MODE_UTC:
            handset_put_char('0');  // the one UTC interface
            return;
        case MODE_MOVA:
            handset_put_decimal(n);  // MOVA channel n serves stream n
            return;
        case MODE_FVP:
        case MODE_PVA: {
            const char* suffix = pedestrian_mode_suffix(static_cast<int>(n));
            // "-PV ", "-PV1", "-CLF": what holds the vehicle phase, without the dash.
            if (suffix == nullptr) {
                handset_put_char('-');
                return;
            }
            // Starting one character on drops the dash and stopping at a blank drops the padding,
            // so "-PV " shows as "PV". This needs a suffix of at least one character.
            for (const char* c = suffix + 1; *c != '\0' && *c != ' '; ++c) {
                handset_put_char(*c);
            }
            return;
        }
        default:
            handset_put_char('-');
            return;
    }
}

// STA: thirteen characters over the whole display.
void put_hex4(uint32_t v) {
    constexpr char HEX[] = "0123456789ABCDEF";
    // Writes the low 16 bits from the highest digit down and keeps leading zeros: 0x12 gives
    // "0012". Bits above 15 are dropped.
    for (int shift = 12; shift >= 0; shift -= 4) {
        handset_put_char(HEX[(v >> shift) & 0xF]);
    }
}

void controller_summary() {
    // Goes back to column 0 and overwrites the mnemonic, as the summary needs the room.
    handset_ws.display_position = 0;
    uint32_t green = 0;
    uint32_t indication = 0;
    const uint32_t configured = NUMFAZ < 16 ? NUMFAZ : 16;
    for (uint32_t p = 0; p < 16; ++p) {
        const uint8_t code = output_code(p);
        // Only a steady green counts; a green that flashes leaves the bit clear. Phases 0 and 2 at
        // green make the first four digits "0005".
        if ((code & P2A_CODE_GREEN) != 0 && (code & P2A_CODE_GREEN_FLASH) == 0) {
            green |= 1u << p;
        }
        if (p >= configured) {
            continue;
        }
        const bool pedestrian = FAZTYP[p] == 1 || FAZTYP[p] == 4;
        // The second word means different things by phase type: for a pedestrian phase its amber
        // output is lit, steady or flashing, and for other phases there is a demand.
        const bool on = pedestrian ? (code & (P2A_CODE_AMBER | P2A_CODE_AMBER_FLASH)) != 0
                                   : ((demand_words() >> p) & 1) != 0;
        indication |= on ? 1u << p : 0;
    }
    put_hex4(green);
    put_hex4(indication);
    const eng_word w169 = eng_word_get(169);
    const uint8_t v = w169.address[0];
    handset_put_char(v == 1 ? '1' : '0');
    handset_put_hex(static_cast<uint8_t>(eng_word32(119)), true);
    const uint8_t mode = stream_mode[0];
    // One character holds the mode of stream 0: 0 to 9 as a digit, then letters, so 10 is "A" and
    // 12 is "C". The remainder keeps larger numbers within the alphabet.
    handset_put_char(mode < 10 ? static_cast<char>('0' + mode) : static_cast<char>('A' + (mode - 10) % 26));
}

// Speed assessors.
constexpr int ASSESSORS = 32;

bool assessment_facility() {
    return (FACTAB[25] & 0x01) != 0;
}

uint8_t assessor_line(uint32_t assessor, int loop) {
    // The map has two entries per assessor, one for each loop: assessor 3 with loop 1 is entry 7.
    // An assessor beyond the map gets 255.
    const uint32_t at = 2 * assessor + static_cast<uint32_t>(loop);
    return at < sizeof Assessor_Inputs_Map ? Assessor_Inputs_Map[at] : 255;
}

void assessor_setting(uint32_t n, uint8_t flags) {
    const uint8_t setting = n < ASSESSORS ? SATALL[n] : 0;
    // The overall setting outranks the assessor's own: 0 shows every assessor as 0 and 1 shows
    // every one as 4. Any other value lets the individual setting through.
    const uint8_t shown = SDSALL == 0 ? 0 : SDSALL == 1 ? 4 : setting;
    handset_put_decimal(shown);
    if (width() < 20 || web(flags) || n >= ASSESSORS) {
        return;
    }
    // Names the first phase mapped to the assessor and then returns; further phases are not
    // listed, and without a mapped phase the line ends after the number.
    for (uint32_t p = 0; p < PHASES && p < NUMFAZ; ++p) {
        if (((CPHMAP[n] >> p) & 1) == 0) {
            continue;
        }
        handset_put_string(" (");
        handset_put_phase_letter(p);
        static const char* const KINDS[] = {")", ",Doub)", ",TInn)", ",TOut)", ",SA)"};
        // A setting above 4 has no text and falls back to the plain closing bracket of entry 0.
        handset_put_string(KINDS[shown <= 4 ? shown : 0]);
        return;
    }
}

void assessment_setting(uint8_t flags) {
    handset_put_decimal(SDSALL);
    if (web(flags)) {
        return;
    }
    handset_put_char('-');
    // With the setting at 0 the line reads "0-None" and says nothing about internal or external,
    // since that has no meaning while the facility is off.
    handset_put_string(SDSALL == 1 ? "SA" : SDSALL != 0 ? "SDE" : "None");
    if (SDSALL != 0) {
        handset_put_string(assessment_facility() ? " INT" : " EXT");
    }
}

// SPE, SPX: "Disabled" or "External" when there is nothing to show.
bool assessor_unavailable() {
    // The reason is written here, so a caller that gets true must return without writing more.
    // Being disabled is tested first and hides the question of where the assessment runs.
    if (SDSALL == 0) {
        handset_put_string("Disabled");
        return true;
    }
    if (!assessment_facility()) {
        handset_put_string("External");
        return true;
    }
    return false;
}

uint16_t assessor_speed(uint32_t n, bool second) {
    // Both speeds start at 0, which is what an assessor out of range shows.
    uint16_t first = 0;
    uint16_t other = 0;
    if (n < ASSESSORS) {
        sdesa_speed(static_cast<int>(n), &first, &other);
    }
    const uint16_t v = second ? other : first;
    // Limited to 255 so that the value never takes more than three digits.
    return v > 255 ? 255 : v;
}

void assessor_extension(uint32_t n) {
    // A blank stands in for the missing "E", which keeps the speeds behind it in the same columns.
    handset_put_char(n < ASSESSORS && sdesa_extension_count(static_cast<int>(n)) != 0 ? 'E' : ' ');
}

void assessor_state(uint32_t n) {
    if (assessor_unavailable()) {
        return;
    }
    const bool a = input_active(assessor_line(n, 0));
    const bool b = input_active(assessor_line(n, 1));
    // The mark shows which loops are active: both give "-O-", the first alone "O--", the second
    // alone "--O".
    handset_put_string(a && b ? "-O-" : a ? "O--" : b ? "--O" : "---");
    handset_put_char(' ');
    assessor_extension(n);
    handset_put_char(' ');
    handset_put_decimal(assessor_speed(n, false));
    handset_put_char(' ');
    handset_put_decimal(assessor_speed(n, true));
}

// FZQ: why phase N waits.
void phase_hold_reason(uint32_t n) {
    const uint32_t bit = n < PHASES ? 1u << n : 0;
    // The first entry that holds the phase is shown, so the order is the rank. Here "RLM" comes
    // last, whereas stream_state_text tests it ahead of the clearance words.
    static const struct {
        uint16_t eng;
        const char* text;
    } CLEARANCES[] = {{260, "PBT"}, {261, "CMX"}, {262, "CDY"}, {263, "CRD"}, {264, "PAR"}, {211, "RLM"}};
    for (const auto& c : CLEARANCES) {
        if ((eng_word32(c.eng) & bit) != 0) {
            handset_put_string(c.text);
            return;
        }
    }
    if (timer_runs(SEQUENCE_TIMER, n)) {
        handset_put_string("SEQ");
        return;
    }
    // A phase out of range takes STREAM_COUNT as its stream, so that the size test below turns it
    // away instead of reading the byte of some valid stream.
    const uint32_t stream = n < CFG_MAX_PHASES ? STREAM_FOR_FAZ[n] : STREAM_COUNT;
    const eng_word w20 = eng_word_get(20);
    if (stream < w20.size && w20.address[stream] != 0) {
        handset_put_string("A/R");
        return;
    }
    handset_put_char('-');
}

// FLT: the time of the last new bit of each fault.
bool fault_time_empty(uint32_t n) {
    // Bit 7 of a record's first byte marks that a time was stored; the other seven bits are the
    // week that fault_time shows.
    return n >= FLF_COUNT || (FLFTIM[n * FLFTIM_RECORD] & 0x80) == 0;
}

void put_two_digits(uint8_t v) {
    // Two digits in every case: 7 gives "07", and of 123 the last two digits remain.
    handset_put_char(static_cast<char>('0' + (v / 10) % 10));
    handset_put_char(static_cast<char>('0' + v % 10));
}

void fault_time(uint32_t n) {
    // From 17 columns on, the display is a list that skips faults without a time. A narrower one
    // has no room for the fault number, so it writes from column 0 and answers for the chosen
    // fault alone, with "NOT SET" when there is no time.
    if (width() >= 17) {
        if (!handset_browse(fault_time_empty)) {
            return;
        }
        n = handset_ws.first.n;
        handset_put_decimal(n);
        handset_put_char(':');
    } else {
        handset_ws.display_position = 0;
        if (fault_time_empty(n)) {
            handset_put_string("NOT SET");
            return;
        }
    }
    const uint8_t* rec = FLFTIM + n * FLFTIM_RECORD;
    handset_put_char('W');
    put_two_digits(rec[0] & 0x7F);
    handset_put_char(' ');
    // The fault monitor stamps the calendar weekday (0 Sunday); the names start from Saturday.
    const uint8_t day = rec[1] < 7 ? rec[1] : 0;
    if (width() < 20) {
        handset_put_char('D');
        handset_put_decimal(day);
    } else {
        // One day is added to get from a week that starts on Sunday to names that start on
        // Saturday: Sunday 0 becomes 1, and Saturday 6 becomes 7 and wraps to 0.
        handset_put_day_name(static_cast<uint8_t>((day + 1) % 7));
    }
    handset_put_char(' ');
    const char separator = width() >= 20 ? ':' : 0;
    handset_put_time(rec[2], separator, rec[3], separator, rec[4]);
}

// MFQ: the mains frequency from the period the primary measured, in microseconds.
void mains_frequency(uint8_t flags) {
    const uint8_t* s = primary_reply_ram.status + ST_MAINS_PERIOD;
    const uint32_t period = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8;
    // A period of 0 means that there is no measurement yet to show, and it would also be a
    // division by zero below.
    if (period == 0) {
        handset_put_char('-');
        return;
    }
    // Ten million divided by the period in microseconds is the frequency in tenths of a hertz, and
    // adding half the period rounds it. 20000 gives 500, shown as 50.0, and 19960 gives 501, shown
    // as 50.1.
    handset_put_fixed((10000000 + period / 2) / period, 1, ' ', 1);
    if (!web(flags)) {
        handset_put_string("Hz");
    }
}

// RLM: the red-lamp-monitored lamps of the stream that the sensor walk finds.
void red_lamps_monitored(uint32_t n) {
    if (n >= CFG_MAX_STREAMS || STRTYP[n] == 0) {
        handset_put_char('0');
        return;
    }
    uint32_t count = 0;
    // Sensors are numbered from 1. One whose phase is not below PHASES is passed over, which also
    // keeps the shift in range.
    for (int sensor = 1; sensor <= LMU_SENSORS; ++sensor) {
        const uint8_t phase = lmu_sensor_phase(sensor);
        if (phase < PHASES && ((FAZGRP[n] >> phase) & 1) != 0 && lmu_sensor_rlm_type(sensor, 0)) {
            ++count;
        }
    }
    handset_put_decimal(count);
}

// SLL: a simulated lamp load.
void simulated_load(uint8_t load) {
    // For voltage type 2 the load is a number of tenths without a unit, so 35 shows as 3.5. Other
    // types show it in watts.
    if (LMU_voltage_type == 2) {
        handset_put_fixed(load, 1, ' ', 1);
        return;
    }
    handset_put_decimal(load);
    handset_put_char('W');
    if (LMU_voltage_type > 2 && width() >= 20) {
        handset_put_string(" (");
        // The figure in brackets is a fifth of the load, taken as tenths and cut off, not rounded:
        // 40 W gives 0.8 and so does 44 W.
        handset_put_fixed(load / 5u, 1, ' ', 1);
        handset_put_char(')');
    }
}

// ---- Light rail units ---------------------------------------------------------------------------

bool lrt_step_has_phase(uint8_t type) {
    return type == 1 || type == 2 || (type >= 4 && type <= 6) || type == 10 || type == 12;
}

// An influence step: its type number (types 7-9 and beyond 12 show none), then a blank and its
// phase letter for the types that carry a phase, "NA" for the others.
void lrt_step_type(uint8_t type) {
    if (type <= 6 || (type >= 10 && type <= 12)) {
        handset_put_decimal(type);
    }
}

void lrt_step_phase(uint8_t type, uint8_t phase) {
    if (lrt_step_has_phase(type) && phase < NUMFAZ) {
        handset_put_phase_letter(phase);
    } else {
        handset_put_string("NA");
    }
}

void lrt_step(const uint8_t* steps, int unit, int step) {
    const uint8_t type =
        steps[lrt_step_type_offset(static_cast<uint32_t>(unit), static_cast<uint32_t>(step))];
    // The blank is written only between a type number and its phase, so a type 4 step reads "4 "
    // and the letter, but a type 3 step reads "3NA". A type 4 step whose phase is not configured
    // reads "4 NA".
    lrt_step_type(type);
    if (lrt_step_has_phase(type)) {
        handset_put_char(' ');
    }
    lrt_step_phase(type,
                   steps[lrt_step_phase_offset(static_cast<uint32_t>(unit), static_cast<uint32_t>(step))]);
}

// LPS, LAS: the PREPARE and ADVANCE delays and influence steps of a unit.
void lrt_activity(uint32_t u) {
    // The four arrays run in parallel: entry 0 is PREPARE and entry 1 ADVANCE, and the same index
    // selects the current step in lrt_ram. A unit with nothing running shows "-,-". The unit
    // number must already be checked, as lrt_status_display does.
    const uint8_t delays[2] = {TIMER_LRT_PREPARE_DELAY, TIMER_LRT_ADVANCE_DELAY};
    const uint8_t steps[2] = {TIMER_LRT_PREPARE_STEP, TIMER_LRT_ADVANCE_STEP};
    const uint8_t* const tables[2] = {cfg_LRT_LPI, cfg_LRT_LPA};
    const char* const names[2] = {"PR", "AD"};
    for (int k = 0; k < 2; ++k) {
        if (k == 1) {
            handset_put_char(',');
        }
        bool any = false;
        if (timer_runs(delays[k], u)) {
            handset_put_string(names[k]);
            handset_put_decimal(timer_remaining(delays[k], static_cast<uint8_t>(u)));
            handset_put_char(' ');
            any = true;
        }
        if (timer_runs(steps[k], u)) {
            lrt_step(tables[k], static_cast<int>(u), lrt_ram.step[u][k]);
            handset_put_char(' ');
            handset_put_decimal(timer_remaining(steps[k], static_cast<uint8_t>(u)));
            any = true;
        }
        if (!any) {
            handset_put_char('-');
        }
    }
}

// LUS, LDS: the unit's accepted events, (LUS) its inhibits and current steps, its running timers
// and its inhibit counts.
void lrt_unit_flags(uint32_t u, bool with_inhibits_and_steps) {
    const char letters[4] = {'P', 'A', 'S', 'C'};
    for (int e = 0; e < 4; ++e) {
        // An accepted event is hidden while the same event of the unit is marked as faulty.
        const bool on =
            (lrt_ram.accepted[e] & (1u << u)) != 0 && (lrt_fault_data.fault_events[e] & (1u << u)) == 0;
        handset_put_char(on ? letters[e] : '-');
    }
    if (with_inhibits_and_steps) {
        const char* const inhibits[3] = {",FIFO", ",LOI", ",LFI"};
        for (int k = 0; k < 3; ++k) {
            if (lrt_ram.inhibit[u][k] != 0) {
                handset_put_string(inhibits[k]);
            }
        }
        const uint8_t step_timers[2] = {TIMER_LRT_PREPARE_STEP, TIMER_LRT_ADVANCE_STEP};
        const uint8_t* const tables[2] = {cfg_LRT_LPI, cfg_LRT_LPA};
        for (int k = 0; k < 2; ++k) {
            if (timer_runs(step_timers[k], u)) {
                handset_put_char(',');
                lrt_step(tables[k], static_cast<int>(u), lrt_ram.step[u][k]);
                handset_put_char(' ');
                handset_put_decimal(timer_remaining(step_timers[k], static_cast<uint8_t>(u)));
            }
        }
    }
    struct labelled {
        const char* label;
        uint8_t type;
        uint32_t index;
    };
    // These timers are kept per unit, except for the maximum green, which belongs to the unit's
    // phase and is therefore looked up by phase number. The texts appear in the order of this
    // table.
    const labelled timers[9] = {
        {",PR", TIMER_LRT_PREPARE_DELAY, u},           {",AD", TIMER_LRT_ADVANCE_DELAY, u},
        {",SP", TIMER_LRT_STOPLINE_PRESENCE_DELAY, u}, {",SC", TIMER_LRT_STOPLINE_CLEARED_DELAY, u},
        {",SI", TIMER_LRT_STOPLINE_INFLUENCE, u},      {",CE", TIMER_LRT_CANCEL_DELAY, u},
        {",CT", TIMER_LRT_CANCEL_TIMEOUT, u},          {",MX", TIMER_MAX_GREEN, cfg_LRT_phase[u]},
        {",OW", TIMER_LRT_OVERLAP_WINDOW, u}};
    for (const labelled& t : timers) {
        // The phase number comes from configuration, so the index is checked before it is used.
        if (t.index < 32 && timer_runs(t.type, t.index)) {
            handset_put_string(t.label);
            handset_put_decimal(timer_remaining(t.type, static_cast<uint8_t>(t.index)));
        }
    }
    if (lrt_ram.overlap_period[u] != 0) {
        handset_put_string(",OI");
        // The count takes four columns filled with blanks: 25 gives ",OI  25".
        handset_put_decimal_width(lrt_ram.overlap_period[u], 4, ' ');
    }
    if (lrt_ram.follow_period[u] != 0) {
        handset_put_string(",FI");
        handset_put_decimal_width(lrt_ram.follow_period[u], 4, ' ');
    }
}

// The light-rail displays; false for any other opcode.
bool lrt_status_display(uint8_t opcode, uint32_t n, uint32_t n2) {
    if (opcode == 151) {  // TTC
        handset_put_decimal(static_cast<uint32_t>(lrt_current_timeset()));
        return true;
    }
    // For these four opcodes the first index is the step and the second the unit; for the others
    // the first index is the unit.
    const bool stepped = opcode >= 141 && opcode <= 144;
    const uint32_t u = stepped ? n2 : n;
    // The gap in the ranges matters: 146 belongs to the timer display in handset_status_display
    // and would never get there if it were claimed here.
    if (!((opcode >= 137 && opcode <= 144) || (opcode >= 147 && opcode <= 150))) {
        return false;
    }
    // There are six steps per unit, 0 to 5. An index out of range still counts as served, with "-"
    // shown, so that the caller does not look for another display.
    if (u >= LRT_UNITS || (stepped && n >= 6)) {
        handset_put_char('-');
        return true;
    }
    switch (opcode) {
        case 137:  // LPS
        case 138:  // LAS
            lrt_activity(u);
            break;
        case 139:  // LUS
        case 140:  // LDS
            lrt_unit_flags(u, opcode == 139);
            break;
        case 141:  // LPQ
        case 142:  // LAQ
            lrt_step_type((opcode == 141 ? cfg_LRT_LPI : cfg_LRT_LPA)[lrt_step_type_offset(u, n)]);
            break;
        case 143:    // LPR
        case 144: {  // LAR
            const uint8_t* steps = opcode == 143 ? cfg_LRT_LPI : cfg_LRT_LPA;
            lrt_step_phase(steps[lrt_step_type_offset(u, n)], steps[lrt_step_phase_offset(u, n)]);
            break;
        }
        case 147:  // LIS
            // The flags add up to one number: the first inhibit set and a follow period left give
            // 1 + 4 = 5.
            handset_put_decimal(static_cast<uint32_t>((lrt_ram.inhibit[u][0] != 0 ? 1 : 0) |
                                                      (lrt_ram.inhibit[u][1] != 0 ? 2 : 0) |
                                                      (lrt_ram.follow_period[u] != 0 ? 4 : 0)));
            break;
        case 148:  // LFP
        case 149:  // LOP
            handset_put_decimal_width(opcode == 148 ? lrt_ram.follow_period[u] : lrt_ram.overlap_period[u], 4,
                                      0);
            break;
        default:  // LUP
            handset_put_phase_letter(cfg_LRT_phase[u]);
            break;
    }
    return true;
}

// ---- Priority units -----------------------------------------------------------------------------

constexpr uint8_t TIMER_MIN_GREEN = 0;

// Asks for 32 timers of a type at once and gets one bit per timer. For types kept per phase the
// result is a phase set that can be masked directly with others.
uint32_t timers_running(uint8_t type) {
    return timer_flag_mask(type, 0xFFFFFFFFu, TIMER_RUNNING);
}

int priority_unit_count() {
    // The configured number is limited to the size of the unit arrays, so the loops over units
    // cannot run past them.
    return NUMPRI < PRIORITY_UNIT_COUNT ? NUMPRI : PRIORITY_UNIT_COUNT;
}

// The phases of the priority units that meet a test of the unit.
template <typename Test>
uint32_t unit_phases(Test test) {
    // Joins the phases of the units that pass the test, so one bit in the result may come from
    // several units.
    uint32_t phases = 0;
    for (int u = 0; u < priority_unit_count(); ++u) {
        if (test(u)) {
            phases |= PHZPRI[u];
        }
    }
    return phases;
}

bool unit_timer_runs(uint8_t type, int u) {
    return timer_runs(type, static_cast<uint32_t>(u));
}

bool unit_demand_latched(int u) {
    return priority_units_ram.latched[u] != 0 || priority_units_ram.revertive[u] != 0;
}

uint32_t demanded_or_held() {
    return phase_requests_ram.phase_stage_demands[0] | phase_requests_ram.extension_held_phases;
}

// PVS: stage N and its phases.
uint8_t priority_stage_bits(uint32_t n) {
    // Both limits are needed: the first is fixed, the second depends on the configured number of
    // stages.
    if (n >= 32 || n >= NUMSTG) {
        return 0;
    }
    const priority_units_ram_T& r = priority_units_ram;
    const uint32_t p = FZINST[n];
    const auto demanding = [&](int u) { return r.demanding[u] != 0; };
    uint8_t b = 0;
    b |= (timers_running(TIMER_MIN_GREEN) & p) != 0 ? 0x01 : 0;
    b |= (demanded_or_held() & p) != 0 ? 0x02 : 0;
    b |= (unit_phases([&](int u) { return demanding(u) || r.extending[u] != 0; }) & p) != 0 ? 0x04 : 0;
    b |= (timers_running(TIMER_MAX_GREEN) & p) != 0 ? 0x08 : 0;
    b |= (unit_phases([](int u) { return unit_timer_runs(TIMER_PRIORITY_MAXIMUM, u); }) & p) != 0 ? 0x20 : 0;
    b |= (timers_running(TIMER_COMPENSATION) & p) != 0 ? 0x40 : 0;
    // Set when priority is demanded for phases outside the stage. It can be set along with 0x04: a
    // demanding unit with phases 0x0C against a stage with phase 0x04 gives 0x84.
    b |= (unit_phases(demanding) & ~p) != 0 ? 0x80 : 0;
    return b;
}

// PVU: priority unit N and its phases.
uint8_t priority_unit_bits(uint32_t n) {
    if (n >= static_cast<uint32_t>(priority_unit_count())) {
        return 0;
    }
    const priority_units_ram_T& r = priority_units_ram;
    const int u = static_cast<int>(n);
    const uint32_t p = PHZPRI[u];
    uint8_t b = 0;
    b |= (timers_running(TIMER_MIN_GREEN) & p) != 0 ? 0x01 : 0;
    b |= (demanded_or_held() & p) != 0 ? 0x02 : 0;
    b |= unit_demand_latched(u) ? 0x04 : 0;
    b |= unit_timer_runs(TIMER_PRIORITY_EXTENSION, u) ? 0x08 : 0;
    b |= (phase_requests_ram.max_out_phases & p) != 0 ? 0x10 : 0;
    b |= unit_timer_runs(TIMER_PRIORITY_MAXIMUM, u) ? 0x20 : 0;
    b |= unit_timer_runs(TIMER_PRIORITY_INHIBIT, u) ? 0x40 : 0;
    for (int v = 0; v < priority_unit_count(); ++v) {
        // Reports a demand from some other unit; the unit asked for is left out, so its own demand
        // cannot set the bit.
        b |= v != u && r.demanding[v] != 0 ? 0x80 : 0;
    }
    return b;
}

// PVP: phase N.
uint8_t priority_phase_bits(uint32_t n) {
    if (n >= 32 || n >= NUMFAZ) {
        return 0;
    }
    const priority_units_ram_T& r = priority_units_ram;
    const uint32_t p = 1u << n;
    uint8_t inhibited = 0;
    for (int u = 0; u < priority_unit_count(); ++u) {
        if (unit_timer_runs(TIMER_PRIORITY_INHIBIT, u)) {
            // An inhibit timer belongs to the unit that causes the inhibit, and INHUNT names the
            // units it acts on, one bit each. With the timer of unit 0 running and INHUNT[0] at
            // 0x06, units 1 and 2 are inhibited.
            inhibited |= INHUNT[u];
        }
    }
    uint8_t b = 0;
    b |= (demanded_or_held() & p) != 0 ? 0x01 : 0;
    b |= (unit_phases([&](int u) { return unit_demand_latched(u) || r.extending[u] != 0; }) & p) != 0 ? 0x02
                                                                                                      : 0;
    b |= (timers_running(TIMER_MAX_GREEN) & p) != 0 ? 0x04 : 0;
    b |= (timers_running(TIMER_COMPENSATION) & p) != 0 ? 0x08 : 0;
    b |= (unit_phases([](int u) { return unit_timer_runs(TIMER_PRIORITY_MAXIMUM, u); }) & p) != 0 ? 0x10 : 0;
    b |= r.compensation_seconds[n] != 0 ? 0x20 : 0;
    b |= (unit_phases([&](int u) { return (inhibited & (1u << u)) != 0; }) & p) != 0 ? 0x40 : 0;
    // Set for a latched demand on phases other than this one. A unit that serves this phase and
    // another sets both 0x02 and 0x80.
    b |= (unit_phases(unit_demand_latched) & ~p) != 0 ? 0x80 : 0;
    return b;
}

}  // namespace

// Browsing displays skip the entries that hold nothing in the direction of the last index step;
// false (with "END OF LOG" shown) when none is left. The display restarts behind the mnemonic and
// a blank.
bool handset_browse(bool (*empty)(uint32_t)) {
    // A reference, because the search moves the index field itself; that is how callers learn
    // which entry was found and where the next step starts.
    hc_index_field& f = handset_ws.first;
    // After a step down the search goes down first and, if it reaches the lowest index without a
    // hit, turns and goes up. With entries at 3 and 7, stepping from 3 to 2 runs down to 0 and
    // comes back to 3, so the user stays on the first entry and gets no end message.
    if (handset_ws.browse_direction != 0) {
        while (empty(f.n) && f.n > f.min) {
            f.n = static_cast<uint16_t>(f.n - 1);
        }
    }
    while (empty(f.n) && f.n < f.max) {
        f.n = static_cast<uint16_t>(f.n + 1);
    }
    handset_ws.display_position = 4;
    // Still empty here means that the upward search reached the highest index; the index stays
    // there.
    if (empty(f.n)) {
        handset_put_string(END_OF_LOG);
        return false;
    }
    return true;
}

bool handset_status_display(uint8_t opcode, uint8_t flags) {
    const uint32_t n = handset_ws.first.n;
    const uint32_t n2 = handset_ws.second.n;
    // These two get the first try and the switch sees only what both turn down, so an opcode
    // claimed by either never reaches a case below.
    if (lmu_status_display(opcode, flags) || lrt_status_display(opcode, n, n2)) {
        return true;
    }
    switch (opcode) {
        case 11:  // SPH
            phase_state(n, flags);
            return true;
        case 14:  // DET
            detector_state(HSFI0, HSFI1, sizeof HSFI0, n);
            return true;
        case 27:  // KRW
            channel_wiring_check(n, flags);
            return true;
        case 34:  // DFA
            detector_state(DFA0ALL, DFA1ALL, sizeof DFA0ALL, n);
            return true;
        case 103:  // DSF
            detector_faults(n, flags);
            return true;
        case 45:  // FFS
            fault_flags(n);
            return true;
        case 46:  // FDS
            fault_data(n);
            return true;
        case 95:  // IOR
            io_lines_of_position(n);
            return true;
        case 114:  // IOD
        case 115:  // IOE
        case 117:  // IOI
            // The three opcodes show one field each of the same answer, with 114, 115 and 117
            // giving the fields 0, 1 and 2.
            io_info(n, opcode == 114 ? 0 : opcode == 115 ? 1 : 2);
            return true;
        case 119:  // IOC
            handset_put_decimal_width(ioport_count(static_cast<int>(n)), 5, 0);
            return true;
        case 121:  // FZH
            phase_aspects(n);
            return true;
        case 136:  // FZC
            phase_lamps(n);
            return true;
        case 153:  // ZPT
            phase_kind(n);
            return true;
        case 154:  // ZIO
            handset_put_char(input_active(n) ? '1' : '0');
            handset_put_char(',');
            handset_put_decimal_width(ioport_count(static_cast<int>(n)), 5, 0);
            handset_put_char(',');
            return true;
        case 156:  // ZST
            stream_kind(n);
            return true;
        case 3:  // RBS: the count-down, signed
            remote_reboot_signed(remote_reboot_ram.countdown);
            return true;
        case 92:  // RBC
            remote_reboot_display(flags);
            return true;
        case 23:  // PVS
            handset_put_bits(priority_stage_bits(n), false);
            return true;
        case 24:  // PVU
            handset_put_bits(priority_unit_bits(n), false);
            return true;
        case 25:  // PVP
            handset_put_bits(priority_phase_bits(n), false);
            return true;
        case 26:  // PUT
            // Unit types follow from the numbering: units below NUMBUS are of type 1, those from
            // there on of type 2.
            handset_put_decimal(n < NUMBUS ? 1 : 2);
            return true;
        case 53:  // STS
            stream_status(n);
            return true;
        case 49:  // MOD
            handset_put_decimal(n < sizeof stream_mode ? stream_mode[n] : 0);
            return true;
        case 113:  // ION
            handset_put_io_name(0, n, 0);
            return true;
        case 116:  // IOY
            handset_put_decimal(n < sizeof IOA_IOMAP ? IOA_IOMAP[n] : 0);
            return true;
        case 118:  // IOV
            handset_put_char(input_active(n) ? '1' : '0');
            return true;
        case 130:
        case 131:
        case 132:
            // Opcode 131 less 130 is entry 1, which is timer type 2. The index is held at 255
            // because it is passed as one byte: 256 would wrap to 0 and show the timer of phase 0.
            put_seconds_or_dash(
                timer_remaining(PHASE_TIMER_TYPES[opcode - 130], static_cast<uint8_t>(n < 256 ? n : 255)));
            return true;
        case 146: {  // TMR
            // The type must be checked before TMRMAP is read, as the entry behind it is used too.
            // The limit of 256 on the index comes from the byte that timer_remaining takes.
            if (n2 >= TIMER_TYPE_COUNT || n >= 256) {
                handset_put_char('-');
                return true;
            }
            const int global = TMRMAP[n2] + static_cast<int>(n);
            if (global >= TMRMAP[n2 + 1]) {
                handset_put_char('-');
                return true;
            }
            const uint8_t f = timer_flags[global];
            const uint8_t left = timer_remaining(static_cast<uint8_t>(n2), static_cast<uint8_t>(n));
            // A running timer shows its time unless that is 0. A held one shows its time even at
            // 0, so a held timer can be told from an idle one, which shows "-".
            if ((f & TIMER_RUNNING) != 0 && left != 0) {
                handset_put_decimal(left);
            } else if ((f & TIMER_HELD) != 0) {
                handset_put_decimal(left);
            } else {
                handset_put_char('-');
            }
            return true;
        }
        case 29:  // RLM
            red_lamps_monitored(n);
            return true;
        case 43:  // SAT
            assessor_setting(n, flags);
            return true;
        case 44:  // STA
            controller_summary();
            return true;
        case 54:  // FLT
            fault_time(n);
            return true;
        case 61:  // MFQ
            mains_frequency(flags);
            return true;
        case 69:  // MOX
            mode_driver(n);
            return true;
        case 93:  // SPE
            assessor_state(n);
            return true;
        case 94:  // SDS
            assessment_setting(flags);
            return true;
        case 109:  // SLL
            simulated_load(hc_value_byte(hc_element_index()));
            return true;
        case 110:  // PSS
            priority_phase_setting(n, n2);
            return true;
        case 111:  // PST
            plan_influence(INFSTAGE, n, n2);
            return true;
        case 112:  // PFN
            plan_influence(INFTYPE, n, n2);
            return true;
        case 125:  // SPA
        case 126:  // SPB
            // Subtracting 125 gives the loop, 0 or 1, whose input line is then looked up and its
            // count shown.
            handset_put_decimal_width(ioport_count(assessor_line(n, opcode - 125)), 5, 0);
            return true;
        case 127:  // SPX
            // When the assessor is not available the reason is already on the line, so nothing may
            // follow it.
            if (!assessor_unavailable()) {
                assessor_extension(n);
            }
            return true;
        case 128:  // SPM
        case 129:  // SPK
            handset_put_decimal(assessor_speed(n, opcode == 129));
            return true;
        case 133:  // FZQ
            phase_hold_reason(n);
            return true;
        default:
            // Tells the caller that the opcode has no status display here; nothing has been
            // written for it by this switch.
            return false;
    }
}
