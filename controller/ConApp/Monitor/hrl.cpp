/*
 * Keeps the rolling fault log as a ring of four-byte entries, a kind and three values, and renders
 * the same records as text for the firmware log. fault_log_update compares the latched fault
 * history with the copies last logged, builds a group of records for a changed fault and hands it
 * to HRL_INSERT, which frees room and appends the group with its stamp. Groups lie back to front,
 * so reading from newest to oldest gives date, time, then the records in order. hrl_init must run
 * first: it restores the ring and repairs the indices, sum and blank gap that appending relies on.
 */
#include "ConApp/Monitor/hrl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/display_format.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/lmu_learning.h"

// HRL.sum is the 16-bit wrapping sum of all entry bytes. Whoever changes an entry must adjust it
// too, as entry_erase, entry_append and tidy_entries do.
HRL_T HRL{};
// Bitwise complements of HRL.oldest and HRL.newest, kept as a second copy from which
// repair_indices can recover them. 0xFFFF is the complement of index 0, so it matches an empty
// log.
uint16_t HRL_oldest_ptr_inv = 0xFFFF;
uint16_t HRL_newest_ptr_inv = 0xFFFF;
// The entry being displayed. entry_erase replaces it with HRL_DISPLAY_DELETED when that entry
// goes, and HRL_INSERT moves it along when it stood on the newest entry.
uint16_t HRL_display_index = 0;
uint8_t hrl_lamp_fault_logged = 0;

void controller_local_time(std::tm* out) {
    // A TPT of zero counts as no time of its own, and the host's clock is used instead.
    host_hooks.local_time(TPT != 0 ? static_cast<int64_t>(TPT) : host_hooks.pc_time(), out);
}

namespace {

using record_T = uint8_t[HRL_ENTRY_SIZE];

constexpr int N = HRL_ENTRY_COUNT;
// The scan runs five entries beyond a full turn, so that a four-entry pattern lying across the
// start index is still seen whole.
constexpr int SCAN_LENGTH = N + 5;
constexpr int MAX_GROUP = 40;  // records of one fault_log_update group
constexpr int MAX_LISTED = 9;  // listed correspondence or output records before "plus others"
constexpr int LINE_SIZE = LOG_TEXT_MAX + 1;

int ring(int i) {
    // The second addition and modulo bring negative indices into range: -1 becomes N - 1, where a
    // plain % would leave -1. Callers can therefore pass index - 1 or index + 1 unchecked.
    return ((i % N) + N) % N;
}

// An entry is blank when all four bytes are zero. Blank entries mark the gap between newest and
// oldest, so a stored record must not be all zero.
bool entry_empty(int i) {
    const uint8_t* e = HRL.entry[ring(i)];
    return e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0;
}

bool valid_date(const uint8_t* e) {
    return e[0] == HRL_DATE && e[1] >= 1 && e[1] <= 31 && e[2] >= 1 && e[2] <= 12 && e[3] <= 99;
}

bool valid_time(const uint8_t* e) {
    return e[0] == HRL_TIME && e[1] <= 23 && e[2] <= 59 && e[3] <= 59;
}

uint16_t entry_sum(const uint8_t* e) {
    return static_cast<uint16_t>(e[0] + e[1] + e[2] + e[3]);
}

uint16_t free_entries() {
    // Blank entries between newest and oldest, going forward. With oldest 10 and newest 4, entries
    // 5 to 9 give 5; with oldest 4 and newest 10, seven are in use and N - 7 remain. Equal indices
    // stand for an empty log or a single entry and give N - 1.
    const int o = HRL.oldest;
    const int n = HRL.newest;
    return static_cast<uint16_t>(o > n ? o - n - 1 : o - n + N - 1);
}

void set_oldest(int i) {
    // The index and its complement are written together; changing HRL.oldest alone would leave a
    // stale copy for the next start-up repair.
    HRL.oldest = static_cast<uint16_t>(ring(i));
    HRL_oldest_ptr_inv = static_cast<uint16_t>(~HRL.oldest);
}

void set_newest(int i) {
    HRL.newest = static_cast<uint16_t>(ring(i));
    HRL_newest_ptr_inv = static_cast<uint16_t>(~HRL.newest);
}

// Removes one entry from the sum and zeroes it.
void entry_erase(int i) {
    uint8_t* e = HRL.entry[ring(i)];
    // The sum must be reduced before the bytes are zeroed, as entry_sum reads them.
    HRL.sum = static_cast<uint16_t>(HRL.sum - entry_sum(e));
    std::memset(e, 0, HRL_ENTRY_SIZE);
    if (HRL_display_index == ring(i)) {
        HRL_display_index = HRL_DISPLAY_DELETED;
    }
}

void entry_append(const uint8_t* rec) {
    // The slot after newest must already be blank: nothing is subtracted for its former content,
    // so overwriting a used entry would put the sum out.
    set_newest(HRL.newest + 1);
    std::memcpy(HRL.entry[HRL.newest], rec, HRL_ENTRY_SIZE);
    HRL.sum = static_cast<uint16_t>(HRL.sum + entry_sum(rec));
}

// Drops the oldest groups whole until count + 6 entries are free: the free count is checked again
// only after a date entry (the last entry of a group) has gone.
void make_room(int count) {
    // The spare covers the time and date entries and leaves blanks between newest and oldest,
    // which indices_valid looks for at start-up. Three records ask for 9 free entries and take 5
    // with their stamp, so at least 4 stay blank.
    const int needed = count + HRL_INSERT_SPARE;
    int deleted = 0;
    bool whole_groups = true;
    while (free_entries() < needed) {
        bool was_date = false;
        do {
            // The kind is read before the entry is zeroed. A group ends with its date, so going on
            // until a date has gone avoids leaving records that have lost their stamp.
            was_date = HRL.entry[HRL.oldest][0] == HRL_DATE;
            entry_erase(HRL.oldest);
            set_oldest(HRL.oldest + 1);
            ++deleted;
            if (whole_groups && deleted > N) {
                // No date entry ends a group: the log is damaged. Mark it and free entry by entry.
                log_error(CtlrLog, "Internal Fault: HRL_INSERT() can't find old date entry to delete!");
                // The inverted sum no longer matches the entries, and hrl_init computes it again
                // at the next start. Clearing whole_groups also ends the inner loop after each
                // entry, so the outer loop can stop as soon as enough are free.
                HRL.sum = static_cast<uint16_t>(~HRL.sum);
                whole_groups = false;
            }
        } while (whole_groups && !was_date);
    }
}

// ---- Rendering ----------------------------------------------------------------------------

struct text_T {
    // An output buffer being filled: len is the text length so far and stays below size, which
    // leaves room for the terminator.
    char* out;
    size_t size;
    size_t len;
};

void put(text_T& t, const char* format, ...) FW_PRINTF_FORMAT(2, 3);
void put(text_T& t, const char* format, ...) {
    // Once only the terminator fits, further text is dropped silently.
    if (t.len + 1 >= t.size) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(t.out + t.len, t.size - t.len, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length it wanted, not what it wrote, so len is pulled back to the
        // last usable position after a cut. Otherwise the next call would write beyond the buffer.
        t.len += static_cast<size_t>(n);
        if (t.len >= t.size) {
            t.len = t.size - 1;
        }
    }
}

// Indexed by the event code in the record's first value; a null entry makes render_record fall
// back to the generic form.
const char* const EVENT_TEXT[16] = {nullptr,
                                    nullptr,
                                    "Power On",
                                    "Power Off",
                                    nullptr,
                                    nullptr,
                                    "Lamp Monitor Reset",
                                    "Self Test",
                                    "Lamp Monitor learnt dim",
                                    "Lamp Monitor learnt bright",
                                    "Lamp Monitor KML timeout",
                                    "Lamp Monitor learnt all",
                                    nullptr,
                                    "Door Open",
                                    "Door Closed",
                                    "Plus Others"};

// Used as printf formats with the record's third value. The first two consume it; the rest have no
// conversion and ignore it.
const char* const DFM_EVENT[7] = {
    "inactive for %d hour(s)", "active for %d minute(s)", "changed",         "clear",
    "kerbside fault",          "kerbside passed",         "kerbside cleared"};

const char* const COLOUR_NAME[3] = {"Red", "Amber", "Green"};
const char* const CORR_FAULT[3] = {"stuck on", "not on", "CH1/2"};
// Indexed by LSS_Colour, with entry 0 for an unknown colour. Each text carries the bracket that
// the LSLS rendering opens.
const char* const LSLS_COLOUR[4] = {"?)", "green)", "red)", "amber)"};

}  // namespace

const char* hrl_aspect_name(int code) {
    // The range check comes first so that handset_aspect_text is not called with a code outside 0
    // to 34.
    return code >= 0 && code <= 34 ? handset_aspect_text(code) : "?";
}

namespace {

bool lamp_well_formed(uint8_t lamp, uint8_t aspect) {
    // A lamp is either a phase number, 0 to 31 with an aspect of 1 to 34, or a sensor with the top
    // bit set. Sensor bytes 129 to 224 also need an aspect of at most 6: 0x85 with aspect 3 is
    // accepted as sensor 5, while 40 is refused.
    const bool addressed = (lamp & 0x80) != 0 || (lamp <= 31 && aspect >= 1 && aspect <= 34);
    return addressed && lamp < 225 && (lamp < 129 || aspect <= 6);
}

void put_lamp_name(text_T& t, uint8_t lamp, uint8_t aspect) {
    char letters[4];
    // lamp_well_formed must have accepted the pair beforehand; whatever is not a phase is printed
    // as a sensor, with the top bit removed.
    if (lamp < 32 && aspect >= 1 && aspect <= 34) {
        put(t, "Phase %s Colour %s", phase_letters(lamp, letters), handset_aspect_text(aspect));
    } else {
        put(t, "Sensor %d Aspect Pattern %d", lamp & 0x7F, aspect);
    }
}

// The RLM state change text: 0 when the change has none.
const char* rlm_state_text(uint8_t n, uint8_t o) {
    // Folds the new state into bits 0-1 and the old into bits 2-3, with state 2 treated as 3.
    // Going from 1 to 3 gives 3 | 4 = 7, "RLM2 set"; going from 3 to 1 gives 1 | 12 = 13, "RLM2
    // clear". Unchanged states match no case and give an empty string.
    const int code = ((n & 1) ? 1 : 0) | ((n & 2) ? 3 : 0) | ((o & 1) ? 4 : 0) | ((o & 2) ? 12 : 0);
    switch (code) {
        case 1:
            return "RLM1 set";
        case 3:
        case 7:
            return "RLM2 set";
        case 4:
            return "RLM1 clear";
        case 12:
            return "RLM clear";
        case 13:
            return "RLM2 clear";
        default:
            return "";
    }
}

// Renders one record; false when it is not well-formed (the caller renders it generically).
bool render_record(text_T& t, const uint8_t* e, char* level) {
    // Two letter buffers are needed because the correspondence range names two phases in one call.
    // The level is written only by some kinds, so for the others the caller's value stays as it
    // was.
    char letters[4];
    char letters2[4];
    const uint8_t a = e[1];
    const uint8_t b = e[2];
    const uint8_t c = e[3];
    switch (e[0]) {
        case HRL_DATE:
            if (!valid_date(e)) {
                return false;
            }
            put(t, "%02d-%02d-%02d", a, b, c);
            return true;
        case HRL_TIME:
            if (!valid_time(e)) {
                return false;
            }
            put(t, "%02d:%02d:%02d", a, b, c);
            return true;
        case HRL_EVENT:
            if (b != 0 || c != 0) {
                return false;
            }
            if (a < 16 && EVENT_TEXT[a] != nullptr) {
                put(t, "%s", EVENT_TEXT[a]);
                if (a == 6 || a == 7 || a == 13 || a == 14 || a == 15) {
                    *level = 'N';
                } else if (a == 2 || a == 3 || (a >= 8 && a <= 11)) {
                    *level = 'I';
                }
                return true;
            }
            *level = 'E';
            return false;
        case HRL_FLF: {
            if (a >= FLF_COUNT) {
                return false;
            }
            const char* m = flf_mnemonic(a);
            put(t, "%s%sFLF %d:%d", m, *m != '\0' ? " " : "", a, b);
            // The second value is the new flag and the third the old one. A change between two
            // non-zero values, such as 1 to 3, gets neither word, and a clearance lowers the level
            // to N.
            if (c == 0 && b != 0) {
                put(t, " (Set)");
            } else if (b == 0 && c != 0) {
                put(t, " (Cleared)");
                *level = 'N';
            }
            return true;
        }
        case HRL_FLD_BITS: {
            if (a >= FLDATA_SIZE) {
                return false;
            }
            char bits[9];
            for (int i = 0; i < 8; ++i) {
                // The most significant bit is printed first: 0x05 gives 00000101. The old value in
                // the third byte is stored but not printed.
                bits[i] = (b & (0x80 >> i)) != 0 ? '1' : '0';
            }
            bits[8] = '\0';
            put(t, "FLD %d:%s", a, bits);
            return true;
        }
        case HRL_FLD_VALUE:
            if (a >= FLDATA_SIZE) {
                return false;
            }
            put(t, "FLD %d:%d", a, b);
            return true;
        case HRL_CORRESPONDENCE:
            if (a <= 2 && b <= 31 && c <= 2) {
                put(t, "%s/%s %s", phase_letters(b, letters), COLOUR_NAME[c], CORR_FAULT[a]);
            } else if (a == 3 && b <= 3 && c <= 1) {
                // Each card has eight phases in two groups of four: card 1, group 1 starts at 8 +
                // 4 = 12 and names phases 12 to 15.
                const int first = 8 * b + 4 * c;
                put(t, "%s-%s not on", phase_letters(first, letters), phase_letters(first + 3, letters2));
            } else if (a >= 4 && a <= 6 && b == 0 && c == 0) {
                put(t, "%s", a == 4 ? "(all off)" : a == 5 ? "(multiple)" : "plus others");
            } else {
                return false;
            }
            return true;
        case HRL_DFM: {
            if (a > 6 || b >= 248 || (a >= 2 && c != 0)) {
                return false;
            }
            char mnemonic[9];
            // Table entries are eight bytes wide and may fill all of them, so the copy gets its
            // own terminator. The limit of 248 lines on b keeps the index within 31 ports of
            // eight.
            std::memcpy(mnemonic, IO_MNEMONIC_TABLE + b * 8, 8);
            mnemonic[8] = '\0';
            char event[40];
            std::snprintf(event, sizeof event, DFM_EVENT[a], c);
            if (mnemonic[0] != '\0') {
                put(t, "DFM L%d-%s %s", b, mnemonic, event);
            } else {
                put(t, "DFM L%d %s", b, event);
            }
            if (a == 2 || a == 3 || a == 5 || a == 6) {
                *level = 'N';
            }
            return true;
        }
        case HRL_LAMP_LOAD:
            if (!lamp_well_formed(a, b)) {
                return false;
            }
            put_lamp_name(t, a, b);
            put(t, " %dW", c);
            if (c == 0) {
                *level = 'N';
            }
            return true;
        case HRL_RLM: {
            if (a > 31 || b > 3 || c > 3 || b == c) {
                return false;
            }
            put(t, "%s/%s", phase_letters(a, letters), rlm_state_text(b, c));
            *level = 'I';
            return true;
        }
        case HRL_CFT: {
            // Three bytes form a mask of 24 phases, lowest byte first: 5, 1, 0 gives 0x000105,
            // which names phases 0, 2 and 8 joined by plus signs.
            const uint32_t mask = a | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16);
            bool first = true;
            for (int p = 0; p < 24; ++p) {
                if ((mask & (1u << p)) != 0) {
                    put(t, "%s%s", first ? "" : "+", phase_letters(p, letters));
                    first = false;
                }
            }
            return true;
        }
        case HRL_ERROR:
            put(t, "ERROR:BA%02X%02X%02X", a, b, c);
            return true;
        case HRL_UTC:
            if (c != 0) {
                return false;
            }
            // The second value counts tens of seconds and the format adds the final zero: 12
            // prints as 120 seconds. Above 90, that is 900 seconds, the fixed text is used.
            if (b > 90) {
                put(t, "UTC F%d active more than 15 minutes", a);
            } else {
                put(t, "UTC F%d active for %d0 seconds", a, b);
            }
            return true;
        case HRL_LSLS: {
            if (b < 1 || b > 6 || c < 1 || c > 32) {
                return false;
            }
            // Card and output are stored from 1, the channel tables from 0: card 2, output 5 is
            // channel 36. LSS_Phase holds the phase number plus one, and 0 means no phase is known
            // for the channel.
            const int channel = (b - 1) * 32 + (c - 1);
            put(t, "LSLS%d/%d(", b, c);
            const uint8_t phase = LSS_Phase[channel];
            if (phase == 0) {
                put(t, "?/");
            } else {
                put(t, "%s%s", phase_letters(phase - 1, letters), phase - 1 < 26 ? "/" : "");
            }
            const uint8_t colour = LSS_Colour[channel];
            put(t, "%s", LSLS_COLOUR[colour <= 3 ? colour : 0]);
            return true;
        }
        case HRL_VOLTAGE:
            put(t, "%d-%dV(%d)", a, b, c);
            *level = 'I';
            return true;
        case HRL_UNEXPECTED_LOAD:
            if (!lamp_well_formed(a, b)) {
                return false;
            }
            put(t, "Unexpected load increase of %dW on ", c);
            put_lamp_name(t, a, b);
            return true;
        default:
            return false;
    }
}

void render_one(text_T& t, const uint8_t* e, char* level) {
    const size_t start = t.len;
    // A record may have put out some text before it is refused, so the buffer is wound back to
    // where it began and the raw bytes are printed in hex instead.
    if (!render_record(t, e, level)) {
        t.len = start;
        t.out[start] = '\0';
        put(t, "{%02x:%02x%02x%02x}", e[0], e[1], e[2], e[3]);
    }
}

// ---- Start-up repair ----------------------------------------------------------------------

bool indices_valid(uint16_t oldest, uint16_t newest) {
    // Trusts the indices only when both ends of the used range are bounded by a blank entry. Equal
    // indices are refused, so a cleared log does not pass either.
    if (oldest >= N || newest >= N || oldest == newest) {
        return false;
    }
    return !entry_empty(oldest) && entry_empty(oldest - 1) && !entry_empty(newest) && entry_empty(newest + 1);
}

// Finds the newest entry by scanning for the end of the last group; -1 when none is found.
int scan_for_newest(int start) {
    int best = -1;
    int best_score = 0;
    int after_data = -1;
    // Looks for time, date, blank, blank at p - 3 to p and scores how many of the four hold, with
    // at least one stamp and one blank required. A perfect end of log scores 4; a damaged date
    // before two blanks still scores 3 if its time is readable.
    for (int i = 0; i < SCAN_LENGTH; ++i) {
        const int p = start + i;
        // The fallback remembers the last used entry that is followed by a blank, for a log in
        // which no stamp near a gap can be read.
        if (i >= 1 && entry_empty(p) && !entry_empty(p - 1)) {
            after_data = ring(p - 1);
        }
        if (i < 3) {
            continue;
        }
        const int empties = (entry_empty(p) ? 1 : 0) + (entry_empty(p - 1) ? 1 : 0);
        const int stamps =
            (valid_date(HRL.entry[ring(p - 2)]) ? 1 : 0) + (valid_time(HRL.entry[ring(p - 3)]) ? 1 : 0);
        if (empties == 0 || stamps == 0) {
            continue;
        }
        // On equal scores the later position wins. As the scan wraps past its start, a group
        // ending exactly at the start index is met near the end and is so preferred over earlier
        // finds.
        if (empties + stamps >= best_score) {
            best_score = empties + stamps;
            best = ring(p - 2);
        }
    }
    return best >= 0 ? best : after_data;
}

void hrl_clear() {
    std::memset(&HRL, 0, sizeof HRL);
    HRL_oldest_ptr_inv = 0xFFFF;
    HRL_newest_ptr_inv = 0xFFFF;
    // Forgetting what was logged makes the next fault_log_update see the non-zero history flags as
    // changes and write them to the new log.
    std::memset(HRL_FLF_OLD, 0, sizeof HRL_FLF_OLD);
    std::memset(HRL_FLD_OLD, 0, sizeof HRL_FLD_OLD);
}

bool any_valid_date() {
    for (const auto& e : HRL.entry) {
        if (valid_date(e)) {
            return true;
        }
    }
    return false;
}

// Repairs the header; false when the log cannot be read and must be cleared.
bool repair_indices() {
    // Tries the cheapest source first: the stored indices, then their complements, then a scan of
    // the entries. The complements replace the indices only if they pass the same test.
    if (indices_valid(HRL.oldest, HRL.newest)) {
        return true;
    }
    const uint16_t inv_oldest = static_cast<uint16_t>(~HRL_oldest_ptr_inv);
    const uint16_t inv_newest = static_cast<uint16_t>(~HRL_newest_ptr_inv);
    if (indices_valid(inv_oldest, inv_newest)) {
        HRL.oldest = inv_oldest;
        HRL.newest = inv_newest;
        return true;
    }
    const int start = HRL.newest < N ? HRL.newest : 0;
    int newest = scan_for_newest(start);
    if (newest < 0) {
        // With no used entry followed by a blank there is no gap to go by, so the stored indices
        // are accepted only if both agree with their complements.
        if (HRL.oldest < N && HRL.newest < N && HRL.oldest == inv_oldest && HRL.newest == inv_newest) {
            return true;
        }
        return false;
    }
    // The oldest entry is the first used one after the gap that follows newest. The bounded loop
    // stops on reaching newest again, when nothing else is in use.
    int oldest = newest + 1;
    for (int i = 0; i < N && entry_empty(oldest) && ring(oldest) != newest; ++i) {
        ++oldest;
    }
    set_newest(newest);
    set_oldest(oldest);
    return true;
}

// Inside the live range, marks entries that cannot be read; outside it, clears everything.
void tidy_entries() {
    // Needs both indices within the ring and a correct sum, because the sum is adjusted here by
    // differences and not computed afresh.
    bool live[N]{};
    for (int i = HRL.oldest, k = 0; k < N; ++k, i = ring(i + 1)) {
        live[i] = true;
        uint8_t* e = HRL.entry[i];
        if (e[0] == 0) {
            const uint16_t before = entry_sum(e);
            // A zero kind inside the used range could be taken for the gap, so the entry gets a
            // non-zero marker: one for a wholly blank entry, another when its values remain.
            e[0] = entry_empty(i) ? HRL_INVALID_ZERO : HRL_INVALID_KIND;
            HRL.sum = static_cast<uint16_t>(HRL.sum - before + entry_sum(e));
        }
        if (i == HRL.newest) {
            break;
        }
    }
    for (int i = 0; i < N; ++i) {
        // Leftovers outside the range must go: entry_append expects blank slots, and the next
        // start-up looks for blanks at both ends.
        if (!live[i] && !entry_empty(i)) {
            entry_erase(i);
        }
    }
}

// ---- Fault log updates --------------------------------------------------------------------

struct group_T {
    // Records in reading order, the fault's flag record first. add ignores anything beyond
    // MAX_GROUP.
    record_T rec[MAX_GROUP];
    int count;
};

void add(group_T& g, uint8_t kind, uint8_t a, uint8_t b, uint8_t c) {
    if (g.count < MAX_GROUP) {
        g.rec[g.count][0] = kind;
        g.rec[g.count][1] = a;
        g.rec[g.count][2] = b;
        g.rec[g.count][3] = c;
        ++g.count;
    }
}

void insert(const group_T& g) {
    if (g.count > 0) {
        HRL_INSERT(CtlrLog, g.count, g.rec);
    }
}

// The controller type: the interface type the primary reports in its status record (1, 2 the
// phase-driver processor, 3, 4 the extra-low-voltage lamp-switch cards), 0 until it has.
uint8_t controller_type() {
    return prim_interface_type;
}

constexpr int FLD_RECORD_LIMIT = 32;

void log_data_records(group_T& g, uint8_t kind, int first, int last, const uint8_t* data) {
    // The limit counts the flag record already in the group, so at most 31 data records follow it.
    // For bit data, a byte that is zero now and was zero when last logged is left out; value data
    // is written even when zero.
    for (int d = first; d <= last && g.count < FLD_RECORD_LIMIT; ++d) {
        if (kind == HRL_FLD_BITS && data[d] == 0 && HRL_FLD_OLD[d] == 0) {
            continue;
        }
        add(g, kind, static_cast<uint8_t>(d), data[d], HRL_FLD_OLD[d]);
    }
}

// Correspondence faults: per phase and colour the commanded bit and the two channel bits.
void log_correspondence(group_T& g, int first, const uint8_t* data, bool flag_changed) {
    // The data is 36 bytes: nine per card of eight phases, three per colour, holding the commanded
    // bits and then the two channels. Phase 13 in colour 1 is bit 5 of the three bytes from first
    // + 9 + 3. Each disagreement is listed up to MAX_LISTED, then the list is shortened where one
    // record can say the same.
    bool other = false;
    bool any_channel = false;
    bool any_commanded = false;
    bool overflow = false;
    int listed = 0;
    bool not_on[4][2]{};
    bool channel_on[4][2]{};
    for (int phase = 0; phase < 32; ++phase) {
        const int card = phase / 8;
        const int grp = (phase % 8) / 4;
        const uint8_t bit = static_cast<uint8_t>(1u << (phase % 8));
        for (int colour = 0; colour < 3; ++colour) {
            const int base = first + 9 * card + 3 * colour;
            const bool cmd = (data[base] & bit) != 0;
            const bool ch1 = (data[base + 1] & bit) != 0;
            const bool ch2 = (data[base + 2] & bit) != 0;
            any_commanded = any_commanded || cmd;
            if (ch1 || ch2) {
                any_channel = true;
                channel_on[card][grp] = true;
            }
            if (cmd == ch1 && ch1 == ch2) {
                continue;
            }
            // Type 2 means the two channels differ. When they agree but contradict the command,
            // both on is type 0 and both off is type 1.
            const uint8_t type = ch1 != ch2 ? 2 : (ch1 ? 0 : 1);
            if (type == 1) {
                not_on[card][grp] = true;
            } else {
                other = true;
            }
            if (listed < MAX_LISTED) {
                add(g, HRL_CORRESPONDENCE, type, static_cast<uint8_t>(phase), static_cast<uint8_t>(colour));
                ++listed;
            } else {
                overflow = true;
            }
        }
    }
    if (overflow) {
        add(g, HRL_CORRESPONDENCE, 6, 0, 0);
    }
    // Nothing is lit although something is commanded: one "all off" record replaces the list.
    // Setting the count to 1 keeps the flag record at the front.
    if (!other && listed > 0 && !any_channel && any_commanded) {
        g.count = 1;
        add(g, HRL_CORRESPONDENCE, 4, 0, 0);
        return;
    }
    // When every fault is of the "not on" type, faults confined to one group of four phases with
    // no channel on there become a single record naming that range. Controller types 3 and 4 keep
    // the separate records.
    if (!other && controller_type() != 3 && controller_type() != 4) {
        const int cards = num_ls_cards < 4 ? num_ls_cards : 4;
        int found = 0;
        int fc = 0;
        int fg = 0;
        for (int c = 0; c < cards; ++c) {
            for (int grp = 0; grp < 2; ++grp) {
                if (not_on[c][grp]) {
                    ++found;
                    fc = c;
                    fg = grp;
                }
            }
        }
        if (found == 1 && !channel_on[fc][fg]) {
            g.count = 1;
            add(g, HRL_CORRESPONDENCE, 3, static_cast<uint8_t>(fc), static_cast<uint8_t>(fg));
        }
    }
    // Only the flag record is left, the flag is still set and has not changed: there is nothing to
    // tell, and an empty group is ignored by insert.
    if (g.count == 1 && !flag_changed && g.rec[0][2] != 0) {
        g.count = 0;
    }
}

void log_rlm_phases(const char* format, uint32_t mask, bool error) {
    if (mask == 0) {
        return;
    }
    char letters[40];
    mask_to_letters(letters, mask, NUMFAZ < 32 ? NUMFAZ : 32);
    if (error) {
        log_error(CtlrLog, format, letters);
    } else {
        log_notice(CtlrLog, format, letters);
    }
}

void log_rlm(int first, const uint8_t* data, const group_T& flf) {
    // The flag record goes in as a group of its own. The phase changes follow in a second group,
    // which shares the stamp when both fall in the same second.
    insert(flf);
    group_T g{};
    uint32_t went[2][2]{};  // [bit][0 cleared, 1 set]
    for (int phase = 0; phase < 32; ++phase) {
        // Each byte holds four phases of two bits: phase 5 is in bits 2-3 of the second byte. The
        // stored record raises state 2 to 3, while the masks in went follow the raw bits, one text
        // line for each kind of change.
        const int shift = 2 * (phase % 4);
        const uint8_t n = static_cast<uint8_t>((data[first + phase / 4] >> shift) & 0x03);
        const uint8_t o = static_cast<uint8_t>((HRL_FLD_OLD[first + phase / 4] >> shift) & 0x03);
        if (n == o) {
            continue;
        }
        add(g, HRL_RLM, static_cast<uint8_t>(phase), n == 2 ? 3 : n, o == 2 ? 3 : o);
        for (int b = 0; b < 2; ++b) {
            const bool nb = (n >> b) & 1;
            const bool ob = (o >> b) & 1;
            if (nb != ob) {
                went[b][nb ? 1 : 0] |= 1u << phase;
            }
        }
    }
    insert(g);
    const bool last_lamp = (FACTAB[30] & 0x02) != 0;
    log_rlm_phases("Phase %s First Red Fault Cleared (RLM-RF1)", went[0][0], false);
    log_rlm_phases(last_lamp ? "Phase %s Last Lamp Fault Cleared (RLM-RF2)"
                             : "Phase %s Second Red Fault Cleared (RLM-RF2)",
                   went[1][0], false);
    log_rlm_phases("Phase %s First Red Fault Set (RLM-RF1)", went[0][1], true);
    log_rlm_phases(
        last_lamp ? "Phase %s Last Lamp Fault Set (RLM-RF2)" : "Phase %s Second Red Fault Set (RLM-RF2)",
        went[1][1], true);
}

void log_outputs(group_T& g, int first, int last, const uint8_t* data, uint8_t flag) {
    int listed = 0;
    for (int d = first; d <= last; ++d) {
        // Only bits set since the last logging are written; bits that went off give no record.
        const uint8_t fresh = static_cast<uint8_t>(data[d] & ~HRL_FLD_OLD[d]);
        for (int bit = 0; bit < 8; ++bit) {
            if ((fresh & (1u << bit)) == 0) {
                continue;
            }
            if (listed == MAX_LISTED) {
                add(g, HRL_EVENT, HRL_EV_PLUS_OTHERS, 0, 0);
                return;
            }
            const int offset = d - first;
            // Four data bytes serve one card of 32 outputs, both numbered from 1: bit 3 of the
            // byte at offset 5 is card 2, output 8 + 3 + 1 = 12.
            add(g, HRL_LSLS, flag, static_cast<uint8_t>(offset / 4 + 1),
                static_cast<uint8_t>((offset % 4) * 8 + bit + 1));
            ++listed;
        }
    }
}

void log_fault(int f, const uint8_t* flags, const uint8_t* data) {
    const flf_row_T& row = flf_table[f];
    const uint8_t now = flags[f];
    const uint8_t old = HRL_FLF_OLD[f];
    const bool cleared = now == 0 && old != 0;
    const int first = row.data_first;
    // Clamping keeps the ranges inside FLDATA. Rows without data have first above last and so skip
    // the data handling and the copy below.
    const int last = row.data_last < FLDATA_SIZE ? row.data_last : FLDATA_SIZE - 1;
    const bool ranged = first <= last;
    group_T g{};
    add(g, HRL_FLF, static_cast<uint8_t>(f), now, old);
    switch (row.record_kind) {
        case HRL_FLF:
        case HRL_FLD_BITS:
        case HRL_FLD_VALUE:
            if (!cleared && row.record_kind != HRL_FLF && ranged) {
                log_data_records(g, row.record_kind, first, last, data);
            }
            insert(g);
            break;
        case HRL_CORRESPONDENCE:
            if (!cleared && ranged && last - first + 1 >= 36) {
                log_correspondence(g, first, data, now != old);
            }
            insert(g);
            break;
        // Nothing is inserted for these kinds here, but the copies below are still updated;
        // fault_log_update writes the lamp records itself.
        case HRL_DFM:
        case HRL_LAMP_LOAD:
            break;
        // Unlike the other kinds with data, this one also goes through its data when the flag
        // clears, so that the phases' return is recorded.
        case HRL_RLM:
            if (ranged && last - first + 1 >= 8) {
                log_rlm(first, data, g);
            } else {
                insert(g);
            }
            break;
        case HRL_CFT:
            if (!cleared) {
                if (FLDATA[53] != 0) {
                    log_data_records(g, HRL_FLD_BITS, 50, 53, data);
                } else {
                    add(g, HRL_CFT, FLDATA[50], FLDATA[51], FLDATA[52]);
                }
            }
            insert(g);
            break;
        case HRL_LSLS:
            if (!cleared && ranged) {
                log_outputs(g, first, last, data, now);
            }
            insert(g);
            break;
        default:
            insert(g);
            break;
    }
    // Marks the fault as logged, which lets the loop in fault_log_update move on even when no
    // record was written. It must come last, since the record builders above compare with the old
    // values.
    HRL_FLF_OLD[f] = now;
    if (ranged) {
        std::memcpy(HRL_FLD_OLD + first, data + first, static_cast<size_t>(last - first + 1));
    }
}

// The first index below n at which a and b differ, or -1. They nearly always agree, which one
// memcmp tells; only then are the bytes looked at one by one.
int first_difference(const void* a, const void* b, int n) {
    if (std::memcmp(a, b, static_cast<size_t>(n)) == 0) {
        return -1;
    }
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    int i = 0;
    // Needs no bound: memcmp has already shown that a difference exists below n.
    while (x[i] == y[i]) {
        ++i;
    }
    return i;
}

int owner_of_data(int d) {
    // With overlapping ranges the lowest fault number wins. A row whose first index exceeds its
    // last can never match.
    for (int f = 0; f < FLF_COUNT; ++f) {
        if (flf_table[f].data_first <= d && d <= flf_table[f].data_last) {
            return f;
        }
    }
    return -1;
}

}  // namespace

void hrl_entry_text(char* out, size_t size, int count, const uint8_t records[][HRL_ENTRY_SIZE], char* level) {
    if (size == 0) {
        return;
    }
    out[0] = '\0';
    text_T t{out, size, 0};
    // The level starts at E and the last record that sets one decides: a power-on record alone
    // gives I, followed by a self-test record N.
    char line_level = 'E';
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            put(t, ", ");
        }
        render_one(t, records[i], &line_level);
    }
    if (level != nullptr) {
        *level = line_level;
    }
}

void HRL_INSERT(int category, int count, const uint8_t records[][HRL_ENTRY_SIZE]) {
    if (count <= 0 || count > HRL_MAX_RECORDS || records == nullptr) {
        return;
    }
    char line[LINE_SIZE];
    char level = 'E';
    // One byte is held back from the renderer so that the newline still fits before the
    // terminator.
    hrl_entry_text(line, sizeof line - 1, count, records, &level);
    if (line[0] != '\0') {
        const size_t len = std::strlen(line);
        line[len] = '\n';
        line[len + 1] = '\0';
        log_write(level, category, line);
    }

    // Must be noted before the log changes, because removing a shared stamp below erases the
    // newest entry and would mark the display position as deleted.
    const bool display_at_newest = HRL_display_index == HRL.newest;
    make_room(count);

    std::tm now{};
    controller_local_time(&now);
    const uint8_t date[HRL_ENTRY_SIZE] = {HRL_DATE, static_cast<uint8_t>(now.tm_mday),
                                          static_cast<uint8_t>(now.tm_mon + 1),
                                          static_cast<uint8_t>(now.tm_year % 100)};
    const uint8_t time[HRL_ENTRY_SIZE] = {HRL_TIME, static_cast<uint8_t>(now.tm_hour),
                                          static_cast<uint8_t>(now.tm_min), static_cast<uint8_t>(now.tm_sec)};

    // Records of the same second share one stamp.
    const int n = HRL.newest;
    // The old stamp is removed and written again after the new records. With a record at 0, time
    // at 1 and date at 2, another record in that second goes to 1 and the stamp to 2 and 3. The
    // test against oldest makes sure that at least one record remains beneath the stamp.
    if (HRL.oldest != n && std::memcmp(HRL.entry[n], date, HRL_ENTRY_SIZE) == 0 &&
        ring(n - 1) != HRL.oldest && std::memcmp(HRL.entry[ring(n - 1)], time, HRL_ENTRY_SIZE) == 0) {
        entry_erase(n);
        entry_erase(n - 1);
        set_newest(n - 2);
    } else if (HRL.oldest == n) {
        // Equal indices mean an empty log. Newest steps back by one so that the first append lands
        // exactly on oldest.
        entry_erase(n);
        set_newest(n - 1);
    }
    // Appended from last to first, with time and date on top, so that a reader walking back from
    // newest meets the date, the time and then record 0.
    for (int i = count - 1; i >= 0; --i) {
        entry_append(records[i]);
    }
    entry_append(time);
    entry_append(date);
    if (display_at_newest) {
        HRL_display_index = HRL.newest;
    }
}

void hrl_init() {
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "HRL", &HRL, sizeof HRL);
    nvram_register_item(&kept, 0, "HRL_oldest_ptr_inv", &HRL_oldest_ptr_inv, sizeof HRL_oldest_ptr_inv);
    nvram_register_item(&kept, 0, "HRL_newest_ptr_inv", &HRL_newest_ptr_inv, sizeof HRL_newest_ptr_inv);
    if (kept == 0) {
        nv_data_initialised_report(CtlrLog);
    }

    // Without one readable date no group could be shown with its day, so the log is cleared even
    // if its indices look right.
    if (!any_valid_date() || !repair_indices()) {
        hrl_clear();
    }
    // The sum has to be right before tidy_entries, which only adds and subtracts differences.
    uint16_t sum = 0;
    for (const auto& e : HRL.entry) {
        sum = static_cast<uint16_t>(sum + entry_sum(e));
    }
    if (sum != HRL.sum) {
        HRL.sum = sum;
    }
    // After a clear there is no valid date, which keeps tidy_entries away. It would otherwise take
    // blank entry 0 for a used one and mark it as invalid.
    if (HRL.oldest < N && HRL.newest < N && any_valid_date()) {
        tidy_entries();
    }
}

void log_power_on() {
    const uint8_t records[2][HRL_ENTRY_SIZE] = {{HRL_EVENT, HRL_EV_POWER_ON, 0, 0},
                                                {HRL_EVENT, HRL_EV_SELF_TEST, 0, 0}};
    // The self-test record is second in the array, so a count of 1 leaves it out.
    HRL_INSERT(CtlrLog, app_is_in_selftest() ? 2 : 1, records);
}

void fault_log_update() {
    uint8_t flags[FLF_COUNT];
    uint8_t data[FLDATA_SIZE];
    // The lock is held just for copying, so flags and data belong together and the slower
    // rendering and inserting work on a snapshot.
    platform_lock_data();
    std::memcpy(flags, FLFLGS_H, sizeof flags);
    std::memcpy(data, FLDATA_H, sizeof data);
    platform_unlock_data();
    // The loop below settles FLF 55 along with the other faults. Its old value is kept and put
    // back afterwards, so that the lamp section can still detect the change and show the old flag
    // in its records.
    const uint8_t lamp_logged = HRL_FLF_OLD[FLF_LAMP];

    // Each pass settles at least one differing byte, so the loop ends.
    for (int pass = 0; pass < FLF_COUNT + FLDATA_SIZE; ++pass) {
        int f = first_difference(flags, HRL_FLF_OLD, FLF_COUNT);
        // Flags are settled before data. A data byte that differs then belongs to a fault whose
        // flag is unchanged, or to no fault at all, in which case it is logged by itself as bits.
        if (f < 0) {
            const int d = first_difference(data, HRL_FLD_OLD, FLDATA_SIZE);
            if (d < 0) {
                break;
            }
            f = owner_of_data(d);
            if (f < 0) {
                const uint8_t rec[1][HRL_ENTRY_SIZE] = {
                    {HRL_FLD_BITS, static_cast<uint8_t>(d), data[d], HRL_FLD_OLD[d]}};
                HRL_INSERT(CtlrLog, 1, rec);
                HRL_FLD_OLD[d] = data[d];
                continue;
            }
        }
        log_fault(f, flags, data);
    }
    HRL_FLF_OLD[FLF_LAMP] = lamp_logged;

    // Lamp faults: each changed aspect of the lamp monitor's fault log is written with the fault
    // record, at most three blocks a tick; FLF 55 alone when only the flag changed.
    bool lamp_written = false;
    int blocks = 0;
    // The rows before the first differing byte of the whole log are passed over as unchanged.
    static_assert(sizeof LMPMON_fault_log_data == sizeof LMPMON_fault_log_data_prev,
                  "one block a sensor row");
    const int changed = first_difference(LMPMON_fault_log_data, LMPMON_fault_log_data_prev,
                                         static_cast<int>(sizeof LMPMON_fault_log_data));
    // The byte offset divided by the row size gives the first row that differs; with no difference
    // the start equals the row count and the loop is skipped.
    const int first_row = changed < 0 ? LMU_SENSOR_ROWS : changed / static_cast<int>(sizeof(lmu_fault_log_T));
    // Rows left over by the limit of three still differ from their logged copy, so later calls
    // pick them up.
    for (int s = first_row; s < LMU_SENSOR_ROWS && blocks < 3; ++s) {
        lmu_fault_log_T& now = lmu_fault_log(s);
        lmu_fault_log_T& logged = LMPMON_fault_log_data_prev[s];
        if (std::memcmp(&now, &logged, sizeof now) == 0) {
            continue;
        }
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            if (now.load_drop[a] == logged.load_drop[a]) {
                continue;
            }
            uint8_t lamp = 0;
            uint8_t aspect = 0;
            lmu_sensor_aspect_info(s, a, &lamp, &aspect);
            const uint8_t rec[2][HRL_ENTRY_SIZE] = {
                {HRL_FLF, FLF_LAMP, flags[FLF_LAMP], HRL_FLF_OLD[FLF_LAMP]},
                {HRL_LAMP_LOAD, lamp, aspect, now.load_drop[a]}};
            HRL_INSERT(CtlrLampMonitor, 2, rec);
            lamp_written = true;
        }
        // The whole row is copied after its aspects are written, so a change outside load_drop
        // also counts as settled and uses up one of the three blocks.
        logged = now;
        blocks += 1;
    }
    if (!lamp_written && flags[FLF_LAMP] != HRL_FLF_OLD[FLF_LAMP]) {
        const uint8_t rec[1][HRL_ENTRY_SIZE] = {{HRL_FLF, FLF_LAMP, flags[FLF_LAMP], HRL_FLF_OLD[FLF_LAMP]}};
        HRL_INSERT(CtlrLog, 1, rec);
    }
    // Updated only now, so that all lamp records of this call carry the same old flag value.
    if (flags[FLF_LAMP] != HRL_FLF_OLD[FLF_LAMP]) {
        HRL_FLF_OLD[FLF_LAMP] = flags[FLF_LAMP];
        hrl_lamp_fault_logged = 1;
    }
    // Unexpected load increases the lamp monitor flagged.
    if (lmu_take_increases_flag()) {
        for (int s = 0; s < LMU_SENSOR_ROWS; ++s) {
            for (int a = 0; a < LMU_ASPECTS; ++a) {
                const uint8_t watts = lmu_take_increase(s, a);
                // Zero watts means there is no increase to log for this aspect.
                if (watts == 0) {
                    continue;
                }
                uint8_t lamp = 0;
                uint8_t aspect = 0;
                lmu_sensor_aspect_info(s, a, &lamp, &aspect);
                const uint8_t rec[1][HRL_ENTRY_SIZE] = {{HRL_UNEXPECTED_LOAD, lamp, aspect, watts}};
                HRL_INSERT(CtlrLampMonitor, 1, rec);
            }
        }
    }
    lamp_supply_period_update(lamp_written);
}
