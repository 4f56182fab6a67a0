/*
 * Checks, stores and reads back configuration items on behalf of a request whose records each name
 * an item, an offset and a length. updl_process_request takes a whole message, walks its records
 * and writes the reply over the same message, while updl_item_access carries out one command on
 * one item. A load walks the records twice, first checking and then storing, so the checks must
 * come before the store. The request carries the read position, the write position and the result
 * from record to record, and a record that fails leaves those positions where they were. Timing
 * changes also share timing_update_flags, which keeps two sources from changing timings at once.
 * The group lists and the defaults lookup at the end supply ready-made record lists and default
 * values, with start-up style checks on both.
 */
#include "ConApp/Config/item_access.h"

#include <array>
#include <bit>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_bytes.h"
#include "ConApp/Config/item_dictionary.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/lmu_events.h"

// One bit or more per source that is changing timing items. range_check sets the request's
// interlock bits here, and updl_process_request clears them again unless the load succeeded, so
// after a successful load they are still set when it goes on to write the reply.
uint8_t timing_update_flags = 0;
// While this is not zero, updl_item_access refuses to load with file access; the range check alone
// is still allowed.
uint8_t prim_signals_on = 0;
// Compared with PME_CODE when a request asks for level 3 access through the dummy item, see
// CX_L3_ACCESS_REQ_DUMMY.
uint8_t handset_access_code_byte = 0;

// Each byte is a mask of the bits that CX_FACTAB lets a configuration set at the same index. Entry
// 5 is 3, so a value of 2 passes and a value of 4 is refused. Entries without an initialiser are
// zero, so there every bit is refused.
const uint8_t firmware_facilities[60] = {129, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 7,
                                         3,   1, 1, 3, 7, 0, 1, 1, 1, 0, 0, 0, 1, 2, 3, 1, 3};

namespace {

// The item flags that can block a change. A flag in this mask blocks unless permitted_flags
// returns it for the request's access; bit 0x10 is in none of those sets, so it blocks every
// access.
constexpr uint16_t DENIABLE_FLAGS = 0x4D2;
constexpr uint8_t LEVEL3_REQUEST_VALUE = 33;
// The press timer must read 1 to 99 inclusive for a level 3 request to count; 0 does not count as
// a press.
constexpr uint32_t L3_PRESS_RECENT = 99;
// The tests use "greater than", so 199 is still a time and 200 to 255 all mean that there is no
// intergreen.
constexpr uint8_t NO_INTERGREEN_FROM = 199;
// Item, offset and length, two bytes each, stand before the bytes of every record, in requests and
// replies alike.
constexpr uint32_t RECORD_HEADER = 6;
// Limits the whole message including its frame of 4 bytes, so the largest accepted L field is
// 5123.
constexpr uint32_t UPDL_MESSAGE_MAX = 5127;
constexpr uint32_t PRIMARY_BUFFER = 5127;
// The L field and the trailing sum share the reply buffer with the reply records.
constexpr uint32_t MESSAGE_FRAME_BYTES = 4;

// Puts the value together byte by byte, low byte first, so it works at odd addresses and on a host
// of either byte order.
uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Only the low 16 bits are written: 70000 would go out as 4464. Callers must keep lengths and
// offsets below 65536.
void put_u16(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        // One store: every reply record's header is written with it.
        const uint16_t word = static_cast<uint16_t>(v);
        // memcpy rather than a pointer cast, because record headers can fall on odd addresses.
        std::memcpy(p, &word, sizeof word);
    } else {
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
}

// The mnemonic without the cast pieces a configuration tool may put before it.
const char* strip_mnemonic(const char* name) {
    // The loop goes on until a full pass removes nothing, so the pieces may come in any order and
    // repeat. "(void *)&ABC" loses "(", "void", " ", "*)" and "&" and comes out as "ABC". The
    // result points into the text passed in, so it lives as long as that text.
    static const char* const pieces[] = {"(", "void", "utiny", " ", "*)", "&"};
    // A name that begins with none of the pieces' first characters is already plain (most are).
    switch (name[0]) {
        // A new entry in pieces needs its first character here too, or names that begin with it
        // return unstripped.
        case '(':
        case 'v':
        case 'u':
        case ' ':
        case '*':
        case '&':
            break;
        default:
            return name;
    }
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (const char* piece : pieces) {
            const size_t n = std::strlen(piece);
            if (std::strncmp(name, piece, n) == 0) {
                name += n;
                stripped = true;
            }
        }
    }
    return name;
}

// Gives the blocking flags that an access code may override. An unknown code, or zero, overrides
// none, so it can change only items that carry no blocking flag at all.
uint16_t permitted_flags(uint16_t access) {
    switch (access) {
        case ACCESS_TIMING:
            return 0x80;
        case ACCESS_LEVEL3:
            return 0x82;
        case ACCESS_FILE:
            return 0x4C2;
        case ACCESS_HANDSET:
            return 0x482;
        default:
            return 0;
    }
}

// Moves the read pointer and the consumed count together; the record walk finds the next record
// from them, so they must never be moved apart. record_length is in message bytes, with the mask
// bytes counted.
void advance_record(udi_request* r, uint32_t record_length) {
    r->data += RECORD_HEADER + record_length;
    r->consumed += RECORD_HEADER + record_length;
}

// Starting time of a phase: byte 2 of its lamp-sequence row, plus its start time when byte 1 of the
// row says so, capped at 255.
uint32_t phase_starting_time(uint32_t phase) {
    if (phase >= CFG_MAX_PHASES) {
        return 0;
    }
    // A sequence number of 8 or more falls back to row 0, which keeps the row's start at or below
    // 7 x 616 = 4312.
    const uint32_t row = fazseq[phase] < 8 ? fazseq[phase] : 0;
    const uint8_t* seq = lmpseq + row * 616;
    uint32_t t = seq[2];
    if (seq[1] != 0) {
        t += STRTME[phase];
    }
    return t < 255 ? t : 255;
}

// What each check needs for its log texts, gathered so that the helpers share one short signature.
// The request is not const because the level 3 check raises its access code.
struct check_context {
    uint16_t item;
    const char* name;
    udi_request* request;
};

// The pair holds the maximum first and the minimum second. With {60, 5} the values 5 to 60 pass
// and 4 is refused. A pair of two zeros means no limits, and 255 passes outside the range when the
// item is flagged for it and the maximum is above the minimum.
bool plain_check(const check_context& c, uint32_t index, uint8_t value, const uint8_t* pair, uint16_t flags) {
    const uint8_t max = pair[0];
    const uint8_t min = pair[1];
    if (max == 0 && min == 0) {
        return true;
    }
    if (value == 255 && (flags & ITEM_ACCEPT_255) != 0 && max > min) {
        return true;
    }
    if (value < min || value > max) {
        log_error(CtlrUPDL, "Out of Range Item:%d,%s - Index = %d, Value = %d, Range = %d to %d", c.item,
                  c.name, static_cast<int>(index), value, min, max);
        return false;
    }
    return true;
}

// Returns false in every case, so a check can log and refuse in one return statement.
bool complex_out_of_range(const check_context& c, uint32_t index, uint32_t value, uint32_t min,
                          uint32_t max) {
    log_error(CtlrUPDL,
              "Range Check on Item:%d,%s - Out of Range, Index = %d, Value = %d, Range = %d to %d secs",
              c.item, c.name, static_cast<int>(index), static_cast<int>(value), static_cast<int>(min),
              static_cast<int>(max));
    return false;
}

// Both ends are included. If min is above max, no value passes.
bool within(uint32_t v, uint32_t min, uint32_t max) {
    return v >= min && v <= max;
}

// One byte of a complex check; index is the byte's position in the item.
bool complex_byte_check(const check_context& c, complex_check check, uint32_t index, uint8_t value,
                        const uint8_t* current) {
    // value_checks calls this just for bytes that differ from the stored ones, so a stored byte
    // that is already out of range does not block a record that repeats it.
    switch (check) {
        case CX_MINTME:
            // A position past the phase limit has no entry in the minimum and maximum tables, so
            // it passes without a lookup that would run off their ends.
            if (index >= CFG_MAX_PHASES) {
                return true;
            }
            if (!within(value, MINMINGR[index], MAXMINGR[index])) {
                return complex_out_of_range(c, index, value, MINMINGR[index], MAXMINGR[index]);
            }
            return true;
        case CX_HS_INTERGREENS: {
            const uint8_t now = current[index];
            const bool none_now = now > NO_INTERGREEN_FROM;
            const bool none_new = value > NO_INTERGREEN_FROM;
            // A change may alter an existing intergreen but not create or remove one. With 255
            // stored, a proposed 7 is refused, while 200 is accepted because both mean none.
            if (none_now != none_new) {
                log_error(CtlrUPDL,
                          "Range Check on Item:%d,%s - Index = %d, Proposed Intergreen = %d secs, Current "
                          "Intergreen = %d secs",
                          c.item, c.name, static_cast<int>(index), value, now);
                return false;
            }
            if (none_new) {
                return true;
            }
            // The lower limit is held per position, the upper limit is one value for the whole
            // table.
            if (!within(value, MINIG[index], MAXIG)) {
                return complex_out_of_range(c, index, value, MINIG[index], MAXIG);
            }
            // The table has CNFFAZ bytes per phase, so the division gives the row's phase: with 32
            // bytes per row, index 70 belongs to phase 2. An intergreen shorter than that phase's
            // starting time is refused even when it is within the limits above.
            const uint32_t start = phase_starting_time(index / CNFFAZ);
            if (value < start) {
                log_error(
                    CtlrUPDL,
                    "Range Check on Item:%d,%s - Index = %d, Proposed Intergreen = %d secs is less than "
                    "Start Time = %d secs",
                    c.item, c.name, static_cast<int>(index), value, static_cast<int>(start));
                return false;
            }
            return true;
        }
        case CX_PITTME: {
            // Four {maximum, minimum} pairs repeat over the item. Index 6 takes pair 2, which is
            // PITRNG[4] as the maximum and PITRNG[5] as the minimum.
            const uint8_t* pair = PITRNG + 2 * (index % 4);
            if (!within(value, pair[1], pair[0])) {
                return complex_out_of_range(c, index, value, pair[1], pair[0]);
            }
            return true;
        }
        case CX_PELTME:
            if (index >= sizeof CDTMIN) {
                return true;
            }
            if (!within(value, CDTMIN[index], CDTMAX[index])) {
                return complex_out_of_range(c, index, value, CDTMIN[index], CDTMAX[index]);
            }
            return true;
        case CX_L3_ACCESS_REQ_DUMMY:
            // This case never refuses; it may raise the request from timing to level 3 access. The
            // change stays in the request, so later records of the same walk, and the load pass
            // after it, are judged with the new code. A request that already has another access
            // code is left alone.
            if (value == LEVEL3_REQUEST_VALUE && handset_access_code_byte == PME_CODE &&
                l3_press_timer >= 1 && l3_press_timer <= L3_PRESS_RECENT &&
                c.request->access == ACCESS_TIMING) {
                c.request->access = ACCESS_LEVEL3;
            }
            return true;
        case CX_CONCOM:
            // An unchanged byte never gets here, so arriving with index 0 is itself the mismatch
            // and no comparison is needed. The bytes after the first are not part of the
            // compatibility number and pass.
            if (index == 0) {
                log_error(
                    CtlrUPDL,
                    "Range Check on Item:%d,%s - Config Compatibility No. %d does not match Firmware No. %d",
                    c.item, c.name, value, FIRMWARE_CONCOM);
                return false;
            }
            return true;
        case CX_FACTAB:
            // Refuses when any requested bit is missing from the firmware's mask. With a mask of
            // 3, a value of 5 fails because 5 & ~3 leaves 4.
            if (index < sizeof firmware_facilities && (value & ~firmware_facilities[index]) != 0) {
                log_error(
                    CtlrUPDL,
                    "Range Check on Item:%d,%s, Facility FAC %d:%d requested but FAC %d:%d available in "
                    "firmware",
                    c.item, c.name, static_cast<int>(index), value, static_cast<int>(index),
                    firmware_facilities[index]);
                return false;
            }
            return true;
        default:
            // A check kind without a case refuses the byte, so an entry added to the dictionary
            // but not here shows up as a failed load with this text.
            log_error(CtlrUPDL, "Range Check on Item:%d,%s - Internal Fault, Unknown complex range check",
                      c.item, c.name);
            return false;
    }
}

// Offsets: (seconds, minutes) pairs; every changed pair is checked whole.
bool offtme_check(const check_context& c, const uint8_t* proposed, uint32_t offset, uint32_t length,
                  const uint8_t* current) {
    // An odd offset would take the minutes of one pair as the seconds of the next. The 1024-byte
    // windows of range_check are even, so they never split a pair.
    if (offset % 2 != 0 || length % 2 != 0) {
        log_error(CtlrUPDL, "Range Check on Item:%d,%s - Not Received Byte Pairs, Offset = %d, Length = %d",
                  c.item, c.name, static_cast<int>(offset), static_cast<int>(length));
        return false;
    }
    for (uint32_t k = 0; k < length; k += 2) {
        const uint8_t seconds = proposed[k];
        const uint8_t minutes = proposed[k + 1];
        if (seconds == current[offset + k] && minutes == current[offset + k + 1]) {
            continue;
        }
        // The logged index is the number of the pair, not of the byte: bytes 6 and 7 are reported
        // as index 3.
        const uint32_t index = (offset + k) / 2;
        if (!within(seconds, OFFSECRNG[1], OFFSECRNG[0])) {
            return complex_out_of_range(c, index, seconds, OFFSECRNG[1], OFFSECRNG[0]);
        }
        // With OFMIRG at zero the minutes must be zero, and the combined limits below are not
        // applied; the seconds range above is then the whole check.
        if (OFMIRG == 0) {
            if (minutes != 0) {
                log_error(
                    CtlrUPDL,
                    "Range Check on Item:%d,%s - Out of Range, Index = %d, Value = %d, Range = %d to %d mins",
                    c.item, c.name, static_cast<int>(index), minutes, 0, 0);
                return false;
            }
            continue;
        }
        // The item stores seconds before minutes, but MINOFF and MAXOFF hold minutes first. A pair
        // of 30 seconds and 1 minute gives 90; with limits {0, 10} and {2, 0} the allowed span is
        // 10 to 120, so it passes.
        const uint32_t total = minutes * 60u + seconds;
        const uint32_t low = MINOFF[0] * 60u + MINOFF[1];
        const uint32_t high = MAXOFF[0] * 60u + MAXOFF[1];
        if (!within(total, low, high)) {
            return complex_out_of_range(c, index, total, low, high);
        }
    }
    return true;
}

// The value checks over the proposed bytes of a record (already merged for value/mask items).
bool value_checks(const check_context& c, const uint8_t* proposed, uint32_t offset, uint32_t length,
                  const uint8_t* current, uint16_t flags, const range_descriptor& range) {
    // Offsets are judged as pairs, so they leave before the loop below, which looks at one byte at
    // a time.
    if (range.kind == RANGE_KIND_COMPLEX && range.check == CX_OFFTME) {
        return offtme_check(c, proposed, offset, length, current);
    }
    const uint8_t* list = range.pair;
    for (uint32_t k = 0; k < length; ++k) {
        const uint32_t index = offset + k;
        const uint8_t value = proposed[k];
        // A range list gives successive bytes successive pairs and starts again at its {0, 0} end
        // mark. With {10, 1}, {20, 5}, {0, 0} the third byte is again held to 1 to 10. The list
        // moves on for unchanged bytes as well, otherwise the later bytes would be held to the
        // wrong pair.
        if (range.kind == RANGE_KIND_LIST && (flags & ITEM_RANGE_LIST) != 0) {
            if (list[0] == 0 && list[1] == 0) {
                list = range.pair;
            }
            const uint8_t* pair = list;
            list += 2;
            if (value != current[index] && !plain_check(c, index, value, pair, flags)) {
                return false;
            }
            continue;
        }
        // Unchanged bytes are not checked, so a whole item can be sent back with one byte altered
        // and only that byte has to pass.
        if (value == current[index]) {
            continue;
        }
        if (range.kind == RANGE_KIND_PAIR) {
            if (!plain_check(c, index, value, range.pair, flags)) {
                return false;
            }
        } else if (range.kind == RANGE_KIND_COMPLEX) {
            if (!complex_byte_check(c, range.check, index, value, current)) {
                return false;
            }
        }
    }
    return true;
}

// Tests one record without storing anything, in the order access, blocking flags, size, timing
// interlock, values. The first failure sets the result and returns with the read position unmoved;
// success moves the request past the record. wl is counted in item bytes, so for a value/mask item
// the record holds twice as many.
void range_check(uint16_t item, udi_request* r, const char* name, const uint8_t* current, uint32_t size,
                 uint32_t max_length, uint16_t flags, uint32_t wl, const range_descriptor& range) {
    if (r->access == 0) {
        log_error(CtlrUPDL, "Range Check of Item:%d,%s - Internal Fault, No access code specified", item,
                  name);
        r->result = UDI_NO_ACCESS;
        return;
    }
    // What remains is each blocking flag the item has and the access cannot override. An item with
    // flags 0x82 under timing access leaves 0x02 and is refused; under level 3 access it leaves 0.
    const uint16_t denied = flags & DENIABLE_FLAGS & static_cast<uint16_t>(~permitted_flags(r->access));
    // Several of the texts below can be logged for one item. The refusal rests on denied itself,
    // so a flag without a text still blocks the change.
    if (denied != 0) {
        if ((denied & ITEM_UPDL_READ_ONLY) != 0) {
            log_error(CtlrUPDL, "Range Check of Item:%d,%s - Item is read only via UPDL", item, name);
        }
        if ((denied & ITEM_LEVEL3) != 0) {
            log_error(CtlrUPDL, "Range Check of Item:%d,%s - No access to change a level 3 item", item, name);
        }
        if ((denied & ITEM_JUNCTION) != 0) {
            log_error(CtlrUPDL, "Range Check of Item:%d,%s - No access to change a junction item", item,
                      name);
        }
        if ((denied & ITEM_READ_ONLY) != 0) {
            log_error(CtlrUPDL, "Range Check of Item:%d,%s - Cannot change a read only item", item, name);
        }
        r->result = UDI_NO_ACCESS;
        return;
    }
    const uint32_t offset = r->offset;
    // Testing offset and wl against the size before the sum keeps each term small. An offset equal
    // to the size is refused even for a record of zero length.
    if (offset >= size || wl > size || offset + wl > size) {
        log_error(CtlrUPDL, "Range Check of Item:%d,%s - Offset %d and Length %d exceed %d byte object size",
                  item, name, static_cast<int>(offset), static_cast<int>(wl), static_cast<int>(size));
        r->result = UDI_BAD_LENGTH;
        return;
    }
    // With file access updl_item_access has already raised max_length to the object size, so this
    // can refuse only the other access codes, which are held to the length the configuration uses.
    if (offset == 0 && wl > max_length) {
        log_error(CtlrUPDL,
                  "Range Check of Item:%d,%s - Length %d (Offset 0) exceeds configured length of %d bytes",
                  item, name, static_cast<int>(wl), static_cast<int>(max_length));
        r->result = UDI_BAD_LENGTH;
        return;
    }
    const bool from_file = r->access == ACCESS_FILE;
    // File loads and records without bytes take no part in the interlock.
    if ((flags & ITEM_TIMING) != 0 && wl != 0 && !from_file) {
        if (r->interlock == 0) {
            log_error(CtlrUPDL, "Range Check of Item:%d,%s - Internal Fault, UDi CRCchg field not set!", item,
                      name);
            r->result = UDI_INTERNAL_FAULT;
            return;
        }
        // Only bits of other sources make the item busy. If the flags are 0x02 and this request
        // has 0x01, the result is busy. If they are 0x01 the check goes on, which the second
        // timing record of one request relies on, as the first has already set that bit.
        if ((timing_update_flags & static_cast<uint8_t>(~r->interlock)) != 0) {
            log_notice(CtlrUPDL, "Range Check of Item:%d,%s - Cannot change data, update already in progress",
                       item, name);
            r->result = UDI_BUSY;
            return;
        }
        // Claimed before the values are looked at, so the bits are set even if the record then
        // fails; updl_process_request releases them in that case.
        timing_update_flags |= r->interlock;
    }
    // Records from a file skip the value checks except for these two, which compare the
    // configuration with what the firmware itself supports.
    const bool always_checked =
        range.kind == RANGE_KIND_COMPLEX && (range.check == CX_CONCOM || range.check == CX_FACTAB);
    if (wl != 0 && (always_checked || !from_file)) {
        uint8_t proposed[1024];
        const uint8_t* data = r->data + RECORD_HEADER;
        const check_context c{item, name, r};
        // Checked in windows so a long item needs no long buffer.
        for (uint32_t done = 0; done < wl; done += sizeof proposed) {
            // The last window may be shorter: 1500 bytes are checked as 1024 and then 476.
            // value_checks receives the window's own offset, so logged indexes still count from
            // the start of the item.
            const uint32_t n = wl - done < sizeof proposed ? wl - done : sizeof proposed;
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t i = done + k;
                if ((flags & ITEM_VALUE_MASK) != 0) {
                    const uint8_t v = data[2 * i];
                    const uint8_t m = data[2 * i + 1];
                    // Judges the byte as it would be after the load, not the raw value. With 0xF0
                    // stored, value 0x0F and mask 0x3C, the bits kept are 0xC0 and the bits set
                    // are 0x0C, giving 0xCC.
                    proposed[k] = static_cast<uint8_t>((current[offset + i] & ~m) | (v & m));
                } else {
                    proposed[k] = data[i];
                }
            }
            if (!value_checks(c, proposed, offset + done, n, current, flags, range)) {
                r->result = UDI_OUT_OF_RANGE;
                return;
            }
        }
    }
    // A value/mask record takes two message bytes per item byte: with wl at 3 the request moves on
    // by 6 + 6 = 12.
    advance_record(r, (flags & ITEM_VALUE_MASK) != 0 ? 2 * wl : wl);
}

// Stores one record's bytes in the item. Access, limits and interlock are not looked at again
// here, so the caller must have run the range check over the same records first; the size is
// tested once more because a write past the object would damage its neighbours.
void load(uint16_t item, udi_request* r, const char* name, uint8_t* variable, uint32_t size, uint16_t flags,
          uint32_t wl) {
    const uint32_t offset = r->offset;
    if (offset + wl > size) {
        log_error(CtlrUPDL,
                  "Loading of configuration item %d:%s (offset %d, length %d) larger than %d byte object",
                  item, name, static_cast<int>(offset), static_cast<int>(wl), static_cast<int>(size));
        r->result = UDI_BAD_LENGTH;
        return;
    }
    // An item without a writable variable can be uploaded but not loaded, whatever its flags say.
    if (variable == nullptr) {
        log_error(CtlrUPDL, "Range Check of Item:%d,%s - Cannot change a read only item", item, name);
        r->result = UDI_NO_ACCESS;
        return;
    }
    const uint8_t* data = r->data + RECORD_HEADER;
    const bool value_mask = (flags & ITEM_VALUE_MASK) != 0;
    // A record without bytes stores nothing, yet it is logged and stepped over like the others, so
    // the walk goes on.
    if (wl != 0) {
        if (value_mask) {
            for (uint32_t i = 0; i < wl; ++i) {
                const uint8_t v = data[2 * i];
                const uint8_t m = data[2 * i + 1];
                variable[offset + i] = static_cast<uint8_t>((variable[offset + i] & ~m) | (v & m));
            }
        } else {
            // memmove rather than memcpy, so a source that overlaps the item is still copied
            // correctly.
            std::memmove(variable + offset, data, wl);
        }
    }
    if (offset == 0 && wl == size) {
        log_info(CtlrUPDL, "Loaded Item %d:%s (all %d bytes)", item, name, static_cast<int>(size));
    } else {
        log_info(CtlrUPDL, "Loaded Item %d:%s (offset %d, length %d of %d)", item, name,
                 static_cast<int>(offset), static_cast<int>(wl), static_cast<int>(size));
    }
    advance_record(r, value_mask ? 2 * wl : wl);
}

// The item's defaults applied to a reply window [offset, offset + length).
bool defaults_fill(uint16_t item, const char* name, uint8_t* out, uint32_t offset, uint32_t length,
                   bool per_byte_values) {
    // Bytes the defaults table does not mention are zero, so the window is cleared before any
    // default is laid over it.
    std::memset(out, 0, length);
    const uint16_t at = dl_lookup[item];
    if (at == DL_NO_DEFAULT) {
        return true;
    }
    // Guards against a lookup position that runs off the table or points at another item's entry.
    // dl_lookup can be changed at run time, so the item number stored in the entry is compared
    // before its values are used.
    if (at + 4u >= dl_cnf_items_words || dl_cnf_items[at] != item) {
        log_error(CtlrUPDL, "Get Defaults for Item %d:%s - lookup table wrong for this item", item, name);
        return false;
    }
    // An entry is the item, the start, the count, the flags and then the value or values. With
    // start 2, count 3 and the single value 7, a six-byte item reads 0 0 7 7 7 0; with one value
    // per byte, 4 5 6, it reads 0 0 4 5 6 0.
    const uint32_t start = dl_cnf_items[at + 1];
    const uint32_t count = dl_cnf_items[at + 2];
    const bool per_byte = (dl_cnf_items[at + 3] & DL_PER_BYTE) != 0;
    // The window stays zero, and still counts as a success, when the caller does not want per-byte
    // values or when the entry's values would run past the end of the table.
    if (per_byte && (!per_byte_values || at + 4u + count > dl_cnf_items_words)) {
        return true;
    }
    for (uint32_t k = 0; k < length; ++k) {
        const uint32_t pos = offset + k;
        if (pos >= start && pos < start + count) {
            out[k] =
                static_cast<uint8_t>(per_byte ? dl_cnf_items[at + 4 + pos - start] : dl_cnf_items[at + 4]);
        }
    }
    return true;
}

// A reply record's header: item, offset and the length of the bytes that follow.
void reply_header_write(uint8_t* out, uint16_t item, uint32_t offset, uint32_t reply_bytes) {
    put_u16(out, item);
    put_u16(out + 2, offset);
    put_u16(out + 4, reply_bytes);
}

// item_bytes_write's other cases: an item with a value mask gives each byte with a mask byte of
// 255; a long item is copied whole.
void item_bytes_write_other(uint8_t* data, const uint8_t* bytes, uint32_t reply, bool value_mask) {
    if (value_mask) {
        for (uint32_t k = 0; k < reply; ++k) {
            // A mask of 255 marks every bit as given, so the reply has the layout of a load record
            // that replaces the whole byte.
            data[2 * k] = bytes[k];
            data[2 * k + 1] = 255;
        }
    } else {
        std::memcpy(data, bytes, reply);
    }
}

// An upload's bytes of an item. Most items are short and without a value mask: those are copied
// where this is called, without a call.
inline void item_bytes_write(uint8_t* data, const uint8_t* bytes, uint32_t reply, bool value_mask) {
    if (!value_mask && reply <= 16) {
        item_bytes::short_copy(data, bytes, reply);
    } else {
        item_bytes_write_other(data, bytes, reply, value_mask);
    }
}

// One of the four upload commands, given as a constant so that each command's path is compiled
// with its own tests of the command folded away.
template <uint8_t command>
void upload_as(uint16_t item, udi_request* r, const char* name, const uint8_t* readable, uint32_t size,
               uint32_t max_length, uint16_t flags, uint32_t wl) {
    const uint32_t offset = r->offset;
    // A length of zero asks for everything, which has no meaning from the middle of an item, so
    // uploads and maximum lengths with an offset need an explicit length. Defaults and type
    // information are given for the whole item only.
    if (offset != 0) {
        const char* refusal = nullptr;
        if (command == UDI_GET_DEFAULTS) {
            refusal = "Get Defaults for Item %d:%s - a non zero offset of %d is not supported";
        } else if (command == UDI_GET_TYPE_INFO) {
            refusal = "Get Type Info for Item %d:%s - a non zero offset of %d is not supported";
        } else if (wl == 0 && command == UDI_UPLOAD) {
            refusal = "Upload Item %d:%s - a non zero offset of %d with zero length is not supported";
        } else if (wl == 0 && command == UDI_GET_MAX_LENGTH) {
            refusal =
                "Get Max Length for Item %d:%s - a non zero offset of %d with zero length is not supported";
        }
        if (refusal != nullptr) {
            log_error(CtlrUPDL, refusal, item, name, static_cast<int>(offset));
            r->result = UDI_BAD_LENGTH;
            return;
        }
    }
    // Maximum length replies cover the whole object. The other commands stop at the configured
    // length, which updl_item_access has already raised to the object size for file access.
    const uint32_t limit = command == UDI_GET_MAX_LENGTH ? size : max_length;
    // An offset past the limit gives no room; without the test the unsigned subtraction would wrap
    // to a huge number.
    const uint32_t room = offset > limit ? 0 : limit - offset;
    // A request for too much is shortened, not refused. With a limit of 100 and an offset of 90,
    // asking for 20 bytes returns 10, and the header carries the shorter length.
    uint32_t reply = wl == 0 || wl > room ? room : wl;
    if (command == UDI_GET_TYPE_INFO) {
        // The limit goes back in the request's length field while the reply record holds just the
        // two bytes of flags. updl_sum_max_lengths adds up this field.
        r->length = static_cast<uint16_t>(limit);
        reply = 2;
    }
    // Mask bytes are added for a plain upload only; defaults and maximum lengths are given one
    // byte per item byte.
    const bool value_mask = (flags & ITEM_VALUE_MASK) != 0 && command == UDI_UPLOAD;
    const uint32_t reply_bytes = value_mask ? 2 * reply : reply;
    if (r->upload_size != 0) {
        // Tested before the header is written, so a reply that does not fit leaves the buffer
        // untouched.
        if (r->upload_used + reply_bytes + RECORD_HEADER > r->upload_size) {
            log_error(CtlrUPDL, "Upload of Item %d:%s - Upload reply of %d bytes will exceed %d byte buffer",
                      item, name, static_cast<int>(reply_bytes), static_cast<int>(r->upload_size));
            r->result = UDI_BAD_LENGTH;
            return;
        }
        // A partial request can fit although the whole item would not. This is logged and the
        // upload goes on.
        if (offset == 0 && command != UDI_GET_TYPE_INFO &&
            r->upload_used + limit + RECORD_HEADER > r->upload_size) {
            if (wl != 0) {
                log_info(
                    CtlrUPDL,
                    "Caution: %u bytes requested, but full upload of Item %d:%s (max length %u) would exceed "
                    "%d byte buffer",
                    wl, item, name, limit, static_cast<int>(r->upload_size));
            } else {
                log_notice(CtlrUPDL,
                           "Warning: Upload of Item %d:%s - Item max length %u would exceed %d byte buffer",
                           item, name, limit, static_cast<int>(r->upload_size));
            }
        }
    } else {
        log_notice(CtlrUPDL, "Warning: Upload of Item %d:%s - buffer size not given!", item, name);
    }
    uint8_t* out = r->upload;
    reply_header_write(out, item, offset, reply_bytes);
    uint8_t* data = out + RECORD_HEADER;
    switch (command) {
        case UDI_UPLOAD:
            item_bytes_write(data, readable + offset, reply, value_mask);
            break;
        case UDI_GET_DEFAULTS:
        case UDI_GET_MAX_LENGTH:
            if (!defaults_fill(item, name, data, offset, reply, command == UDI_GET_DEFAULTS || offset == 0)) {
                // The header is already in the buffer here, but the write position has not moved,
                // so it does not become part of the reply.
                r->result = UDI_BAD_LENGTH;
                return;
            }
            break;
        default:  // type info
            put_u16(data, flags);
            break;
    }
    // Uploads may run without a data pointer, since updl_item_access asks for one just for loads
    // and range checks. The consumed count moves in both cases.
    if (r->data != nullptr) {
        r->data += RECORD_HEADER;
    }
    r->consumed += RECORD_HEADER;
    // The write pointer and the used count must move by the same amount: the next record is
    // written at one and bounded by the other.
    r->upload += RECORD_HEADER + reply_bytes;
    r->upload_used += RECORD_HEADER + reply_bytes;
}

// The request's command is one of the four upload commands.
void upload(uint16_t item, udi_request* r, const char* name, const uint8_t* readable, uint32_t size,
            uint32_t max_length, uint16_t flags, uint32_t wl) {
    // The default case serves UDI_GET_MAX_LENGTH. It is not a catch for unknown commands, which
    // updl_item_access has already refused.
    switch (r->command) {
        case UDI_UPLOAD:
            upload_as<UDI_UPLOAD>(item, r, name, readable, size, max_length, flags, wl);
            return;
        case UDI_GET_DEFAULTS:
            upload_as<UDI_GET_DEFAULTS>(item, r, name, readable, size, max_length, flags, wl);
            return;
        case UDI_GET_TYPE_INFO:
            upload_as<UDI_GET_TYPE_INFO>(item, r, name, readable, size, max_length, flags, wl);
            return;
        default:
            upload_as<UDI_GET_MAX_LENGTH>(item, r, name, readable, size, max_length, flags, wl);
            return;
    }
}

// Offset 0 with length 0 stands for the whole item. Other records ask for a part, and upload_as
// shortens a length that goes past the item's end.
struct group_record {
    uint16_t item;
    uint16_t offset;
    uint16_t length;
};

#define WHOLE(item) \
    { item, 0, 0 }
// Covers bytes 0 to 511 and 512 to 1023 in two records. If the item's limit is 600, the second
// record returns 88 bytes; if it is below 512, it returns a header with no bytes.
#define TWO_HALVES(item) \
    {item, 0, 512}, {    \
        item, 512, 512   \
    }
// The first record of groups 500 to 509 and 922, so their replies begin with this item; groups
// 895, 907 and 957 do not have it. Replies follow the order of the list, so moving an entry
// changes the layout of the reply.
constexpr uint16_t CPIC_VIEW = 348;

constexpr group_record group_500[] = {
    WHOLE(CPIC_VIEW), WHOLE(43),  WHOLE(260), WHOLE(261), WHOLE(262), WHOLE(263), WHOLE(390), WHOLE(391),
    WHOLE(392),       WHOLE(393), WHOLE(47),  WHOLE(55),  WHOLE(56),  WHOLE(336), WHOLE(337), WHOLE(330),
    WHOLE(331),       WHOLE(81),  WHOLE(82),  WHOLE(83),  WHOLE(371), WHOLE(372), WHOLE(87),  WHOLE(88),
    WHOLE(321),       WHOLE(322), WHOLE(340), WHOLE(341), WHOLE(342), WHOLE(343), WHOLE(460), WHOLE(346),
    WHOLE(377),       WHOLE(378), WHOLE(365), WHOLE(314), WHOLE(315), WHOLE(316), WHOLE(433), WHOLE(432),
    WHOLE(461),       WHOLE(479), WHOLE(973)};
constexpr group_record group_501[] = {
    WHOLE(CPIC_VIEW), WHOLE(41),  WHOLE(46),       TWO_HALVES(418), WHOLE(313), WHOLE(50),
    WHOLE(51),        WHOLE(54),  TWO_HALVES(419), TWO_HALVES(387), WHOLE(338), WHOLE(394),
    WHOLE(395),       WHOLE(396), WHOLE(397),      WHOLE(398),      WHOLE(399), WHOLE(400),
    WHOLE(455),       WHOLE(459), WHOLE(246),      WHOLE(244)};
constexpr group_record group_502[] = {WHOLE(CPIC_VIEW), WHOLE(91),  WHOLE(92),  WHOLE(93),  WHOLE(94),
                                      WHOLE(95),        WHOLE(96),  WHOLE(420), WHOLE(421), TWO_HALVES(99),
                                      WHOLE(332),       WHOLE(333), WHOLE(334), WHOLE(335), WHOLE(101),
                                      WHOLE(383),       WHOLE(317), WHOLE(318)};
constexpr group_record group_503[] = {
    WHOLE(CPIC_VIEW), WHOLE(349), WHOLE(350), WHOLE(351), WHOLE(174), WHOLE(166), WHOLE(373),
    WHOLE(175),       WHOLE(374), WHOLE(375), WHOLE(208), WHOLE(209), WHOLE(237), WHOLE(239),
    WHOLE(352),       WHOLE(353), WHOLE(423), WHOLE(425), WHOLE(426), WHOLE(427), WHOLE(428),
    WHOLE(429),       WHOLE(430), WHOLE(431), WHOLE(434), WHOLE(389), WHOLE(417), WHOLE(424),
    WHOLE(444),       WHOLE(449), WHOLE(240), WHOLE(241), WHOLE(242), WHOLE(243)};
constexpr group_record group_504[] = {WHOLE(CPIC_VIEW), WHOLE(177), WHOLE(178), WHOLE(462), WHOLE(401)};
constexpr group_record group_505[] = {WHOLE(CPIC_VIEW), WHOLE(312), WHOLE(325), WHOLE(127),
                                      WHOLE(379),       WHOLE(380), WHOLE(326), WHOLE(327),
                                      WHOLE(328),       WHOLE(247), WHOLE(248), WHOLE(236)};
constexpr group_record group_506[] = {WHOLE(CPIC_VIEW), WHOLE(111), WHOLE(402), WHOLE(354), WHOLE(355),
                                      WHOLE(450),       WHOLE(451), WHOLE(413), WHOLE(414), WHOLE(415)};
constexpr group_record group_507[] = {
    WHOLE(CPIC_VIEW), WHOLE(74),  WHOLE(436), WHOLE(35),  WHOLE(36),  WHOLE(37),  WHOLE(38),
    WHOLE(39),        WHOLE(376), WHOLE(356), WHOLE(361), WHOLE(362), WHOLE(364), WHOLE(368),
    WHOLE(445),       WHOLE(448), WHOLE(447), WHOLE(435), WHOLE(437), WHOLE(438), WHOLE(442),
    WHOLE(446),       WHOLE(452), WHOLE(453), WHOLE(454), WHOLE(385)};
// Item 412 is read in eight steps of 400 bytes, which covers offsets 0 to 3199.
constexpr group_record group_508[] = {WHOLE(CPIC_VIEW), WHOLE(411),       {412, 0, 400},    {412, 400, 400},
                                      {412, 800, 400},  {412, 1200, 400}, {412, 1600, 400}, {412, 2000, 400},
                                      {412, 2400, 400}, {412, 2800, 400}};
constexpr group_record group_509[] = {WHOLE(CPIC_VIEW), WHOLE(1),   WHOLE(176), WHOLE(381),
                                      WHOLE(382),       WHOLE(384), WHOLE(422), WHOLE(235)};
// Together with group 907 this one is also held to PRIMARY_BUFFER in group_check_ok, so an entry
// added here can make that check fail.
constexpr group_record group_895[] = {
    WHOLE(41),  WHOLE(46),  WHOLE(50),  WHOLE(54),  WHOLE(56),  WHOLE(74),  WHOLE(166), WHOLE(244),
    WHOLE(245), WHOLE(246), WHOLE(313), WHOLE(321), WHOLE(322), WHOLE(330), WHOLE(331), WHOLE(336),
    WHOLE(337), WHOLE(338), WHOLE(340), WHOLE(354), WHOLE(364), WHOLE(368), WHOLE(387), WHOLE(394),
    WHOLE(395), WHOLE(396), WHOLE(397), WHOLE(398), WHOLE(399), WHOLE(400), WHOLE(418), WHOLE(426),
    WHOLE(427), WHOLE(428), WHOLE(429), WHOLE(430), WHOLE(431), WHOLE(436), WHOLE(437), WHOLE(438),
    WHOLE(446), WHOLE(449), WHOLE(461), WHOLE(778), WHOLE(805), WHOLE(905), WHOLE(906), WHOLE(958),
    WHOLE(959), WHOLE(960), WHOLE(961), WHOLE(962), WHOLE(963), WHOLE(964), WHOLE(965), WHOLE(966),
    WHOLE(967), WHOLE(968), WHOLE(969), WHOLE(970)};
constexpr group_record group_907[] = {WHOLE(473), WHOLE(474), WHOLE(476), WHOLE(607), WHOLE(608), WHOLE(613),
                                      WHOLE(614), WHOLE(615), WHOLE(620), WHOLE(621), WHOLE(622), WHOLE(623),
                                      WHOLE(634), WHOLE(637), WHOLE(640), WHOLE(763), WHOLE(764), WHOLE(765),
                                      WHOLE(773), WHOLE(775), WHOLE(802), WHOLE(803), WHOLE(804), WHOLE(842),
                                      WHOLE(843), WHOLE(844), WHOLE(921)};
constexpr group_record group_922[] = {
    WHOLE(CPIC_VIEW), WHOLE(931), WHOLE(932), WHOLE(933), WHOLE(934), WHOLE(935), WHOLE(936), WHOLE(937),
    WHOLE(938),       WHOLE(939), WHOLE(940), WHOLE(942), WHOLE(943), WHOLE(945), WHOLE(946), WHOLE(947),
    WHOLE(948),       WHOLE(949), WHOLE(950), WHOLE(951), WHOLE(952), WHOLE(953), WHOLE(954)};
constexpr group_record group_957[] = {WHOLE(958), WHOLE(959), WHOLE(960), WHOLE(961), WHOLE(962),
                                      WHOLE(963), WHOLE(964), WHOLE(965), WHOLE(966), WHOLE(967),
                                      WHOLE(968), WHOLE(969), WHOLE(970)};
#undef WHOLE
#undef TWO_HALVES

// A group's record list as the request carries it (u16 item, u16 offset, u16 length each), made
// at build time.
template <size_t N>
constexpr std::array<uint8_t, 6 * N> record_list(const group_record (&records)[N]) {
    // Low byte first, as in a message, so the same walk can read a built-in list or received
    // records. {412, 400, 400} becomes 9C 01 90 01 90 01 in hexadecimal.
    std::array<uint8_t, 6 * N> bytes{};
    for (size_t i = 0; i < N; ++i) {
        const uint16_t fields[3] = {records[i].item, records[i].offset, records[i].length};
        for (size_t f = 0; f < 3; ++f) {
            bytes[6 * i + 2 * f] = static_cast<uint8_t>(fields[f] & 0xFF);
            bytes[6 * i + 2 * f + 1] = static_cast<uint8_t>(fields[f] >> 8);
        }
    }
    return bytes;
}
// Gives each group one constant array that lasts for the whole run, so the pointers kept in groups
// stay valid.
template <const auto& records>
constexpr auto record_list_of = record_list(records);

struct group_entry {
    uint16_t number;
    int count;
    const uint8_t* record_list;  // 6 x count bytes
};

// Takes the number, the count and the list from one argument, so a group's number cannot be paired
// with another group's table.
#define GROUP(n) \
    { n, static_cast<int>(sizeof group_##n / sizeof group_##n[0]), record_list_of<group_##n>.data() }
// group_rows_build and group_rows both count records along this array, so they stay in step
// whatever its order. A group added here must also be added to the list in group_check_ok.
constexpr group_entry groups[] = {GROUP(500), GROUP(501), GROUP(502), GROUP(503), GROUP(504),
                                  GROUP(505), GROUP(506), GROUP(507), GROUP(508), GROUP(509),
                                  GROUP(895), GROUP(907), GROUP(922), GROUP(957)};
#undef GROUP

// These sums are 6 bytes times the number of records, here 43 records. Adding or dropping a record
// in one of these groups stops the build until the number is changed with it.
static_assert(sizeof group_500 / sizeof group_500[0] * 6 == 258, "group 500 record list");
static_assert(sizeof group_501 / sizeof group_501[0] * 6 == 150, "group 501 record list");
static_assert(sizeof group_502 / sizeof group_502[0] * 6 == 114, "group 502 record list");
static_assert(sizeof group_503 / sizeof group_503[0] * 6 == 204, "group 503 record list");
static_assert(sizeof group_507 / sizeof group_507[0] * 6 == 156, "group 507 record list");
static_assert(sizeof group_895 / sizeof group_895[0] * 6 == 360, "group 895 record list");
static_assert(sizeof group_907 / sizeof group_907[0] * 6 == 162, "group 907 record list");
static_assert(sizeof group_922 / sizeof group_922[0] * 6 == 138, "group 922 record list");

// Returns a pointer into groups, which group_rows depends on, or nullptr when the number is not a
// group.
const group_entry* group_find(uint16_t number) {
    for (const auto& g : groups) {
        if (g.number == number) {
            return &g;
        }
    }
    return nullptr;
}

// The general walk, which hands each record to updl_item_dispatch. Loads, range checks and the
// upload commands other than UDI_UPLOAD go through it.
void records_pass(udi_request* r, const uint8_t* records, uint32_t length) {
    updl_records_pass(r, records, length, updl_item_dispatch);
}

// A record {item, 0, 0}: its offset and length, the four bytes after the item, are all zero.
bool whole_item_record(const uint8_t* record) {
    uint32_t offset_and_length;
    std::memcpy(&offset_and_length, record + 2, sizeof offset_and_length);
    return offset_and_length == 0;
}

bool access_code_valid(uint16_t access) {
    // Zero is let through so that a request without an access code can still upload; range_check
    // refuses it before any change.
    return access == 0 || access == ACCESS_LEVEL3 || access == ACCESS_FILE || access == ACCESS_TIMING ||
           access == ACCESS_HANDSET;
}

// The row a record of a whole item ({item, 0, 0}) is answered from without the general dispatch,
// nullptr for every other record.
const config_item_row* whole_item_row(const uint8_t* record) {
    // Partial records, such as the halves made by TWO_HALVES, get nullptr and so take the general
    // path, which handles offsets and lengths.
    if (!whole_item_record(record)) {
        return nullptr;
    }
    const uint16_t item = get_u16(record);
    return config_item_in_tables(item) ? config_item_find(item) : nullptr;
}

// The whole-item rows of every group's record list, a row (or nullptr) per record, in the groups'
// order: the lists and the dictionary are constant, so they are looked up once.
constexpr size_t group_records_total() {
    size_t n = 0;
    for (const auto& g : groups) {
        n += static_cast<size_t>(g.count);
    }
    return n;
}
using group_rows_T = std::array<const config_item_row*, group_records_total()>;

group_rows_T group_rows_build() {
    group_rows_T rows{};
    size_t at = 0;
    for (const auto& g : groups) {
        for (int i = 0; i < g.count; ++i) {
            rows[at++] = whole_item_row(g.record_list + 6 * i);
        }
    }
    return rows;
}

// The rows of a group's list.
const config_item_row* const* group_rows(const group_entry* group) {
    // Built on the first call and kept from then on. Being a local static, it is initialised once
    // even if two threads arrive together.
    static const group_rows_T rows = group_rows_build();
    size_t at = 0;
    // Adds up the records of the groups in front, so the group must be an element of groups
    // itself; a pointer to a copy would never match and the loop would run off the end.
    for (const group_entry* g = groups; g != group; ++g) {
        at += static_cast<size_t>(g->count);
    }
    return rows.data() + at;
}

// An upload request's records, taken as records_pass takes them. A record of a whole item
// ({item, 0, 0}) with a row, whose reply fits in the buffer, is answered here with the walk's counts
// in locals: the general path takes such a record without a refusal or a text, to the same reply
// bytes and request fields. Whole groups of whole items are the common upload (the timing group is
// uploaded every cycle); their rows are given (`rows`, one per 6-byte record, when GIVEN), other
// records' rows are looked up here. Every other record goes through the general dispatch.
template <bool GIVEN>
void upload_records_pass_as(udi_request* r, const uint8_t* records, uint32_t length,
                            const config_item_row* const* rows) {
    r->data = records;
    r->consumed = 0;
    r->result = UDI_OK;
    // File access uploads the full object size and other codes the configured maximum, the same
    // choice that updl_item_access makes.
    const bool file_access = r->access == ACCESS_FILE;
    const uint32_t upload_size = r->upload_size;
    uint32_t consumed = 0;
    uint8_t* upload = r->upload;
    uint32_t used = r->upload_used;
    uint32_t total_max_length = r->total_max_length;
    uint32_t total_size = r->total_size;
    // The fields that the general path sets from each record are left as its last record sets
    // them: they are set once, from the last record answered here.
    const config_item_row* last_row = nullptr;
    uint32_t last_record = 0;
    // Brings the request up to date from the local counts. It must run before anything else reads
    // or changes the request, and at the end of the walk. Clearing last_row keeps a later call
    // from overwriting the item fields that a general record has set in between.
    const auto counts_store = [&] {
        r->consumed = consumed;
        r->upload = upload;
        r->upload_used = used;
        r->total_max_length = total_max_length;
        r->total_size = total_size;
        if (last_row != nullptr) {
            r->item_name = strip_mnemonic(last_row->mnemonic);
            r->type_flags = last_row->flags;
            r->offset = 0;
            r->length = 0;
            r->data = records + last_record + RECORD_HEADER;
            last_row = nullptr;
        }
    };
    // Every upload record is 6 bytes: the given row of the record at `consumed` is the next one.
    const config_item_row* const* next_row = rows;
    while (consumed < length) {
        const config_item_row* row = nullptr;
        if (GIVEN) {
            // Read without a length test, because given rows belong to built-in lists whose length
            // is a whole number of 6-byte records.
            row = *next_row;
        } else if (length - consumed >= RECORD_HEADER) {
            row = whole_item_row(records + consumed);
        }
        if (row != nullptr) {
            const uint32_t max_length = config_item_max_length(*row);
            const uint32_t reply = file_access ? row->size : max_length;
            const bool value_mask = (row->flags & ITEM_VALUE_MASK) != 0;
            const uint32_t reply_bytes = value_mask ? 2 * reply : reply;
            // A reply that does not fit is left to the general path below, which logs the refusal
            // and sets the result, so the error handling stays in one place.
            if (used + reply_bytes + RECORD_HEADER <= upload_size) {
                // Built after the maximum length is known: that comes from the configuration's
                // counts, which the built items do not change.
                config_item_read_build(row->number);
                last_row = row;
                last_record = consumed;
                total_max_length += max_length;
                total_size += row->size;
                reply_header_write(upload, row->number, 0, reply_bytes);
                item_bytes_write(upload + RECORD_HEADER, row->readable, reply, value_mask);
                consumed += RECORD_HEADER;
                upload += RECORD_HEADER + reply_bytes;
                used += RECORD_HEADER + reply_bytes;
                if (GIVEN) {
                    ++next_row;  // without given rows it stays null
                }
                continue;
            }
        }
        // The general walk's step for this record.
        counts_store();
        const uint8_t* rec = records + consumed;
        // One to five bytes left over cannot be a record, so the walk ends with a bad length;
        // records already answered stay counted.
        if (length - consumed < RECORD_HEADER) {
            r->result = UDI_BAD_LENGTH;
            return;
        }
        r->offset = get_u16(rec + 2);
        r->length = get_u16(rec + 4);
        r->data = rec;
        updl_item_dispatch(r, get_u16(rec));
        // Stops at the first failed record. The request keeps the counts as the dispatch left
        // them.
        if (r->result != UDI_OK) {
            return;
        }
        // The dispatch has moved the positions in the request, so the locals are read again before
        // the next record is answered here.
        consumed = r->consumed;
        upload = r->upload;
        used = r->upload_used;
        total_max_length = r->total_max_length;
        total_size = r->total_size;
        if (GIVEN) {
            // Found again from the bytes consumed: 18 bytes are three records, so the next row is
            // rows[3].
            next_row = rows + consumed / RECORD_HEADER;
        }
    }
    counts_store();
}

void upload_records_pass(udi_request* r, const uint8_t* records, uint32_t length,
                         const config_item_row* const* rows) {
    // The shortcut answers records without the general path's checks on the request, so a request
    // that would fail one of those must take the general walk and get its error there.
    if (r->command != UDI_UPLOAD || !access_code_valid(r->access) || r->upload == nullptr ||
        r->upload_size == 0) {
        records_pass(r, records, length);
    } else if (rows != nullptr) {
        upload_records_pass_as<true>(r, records, length, rows);
    } else {
        upload_records_pass_as<false>(r, records, length, nullptr);
    }
}

}  // namespace

// Carries out the request's command on one item. It tests the request's own fields first, then
// hands over to load, range_check or upload, and these move the positions when they succeed. The
// result is reset on entry, so a caller that walks several records has to look at it after each
// one.
void updl_item_access(const config_item_row& row, udi_request* request, uint32_t max_length) {
    const uint16_t item = row.number;
    uint8_t* const variable = row.variable;
    const uint8_t* const readable = row.readable;
    const uint32_t size = row.size;
    const uint16_t flags = row.flags;
    const range_descriptor& range = row.range;
    udi_request* r = request;
    r->result = UDI_OK;
    const char* name = strip_mnemonic(row.mnemonic);
    r->item_name = name;
    // Added before any test, so a refused record is counted in the totals too, and with the
    // configured length even for file access.
    r->total_max_length += max_length;
    r->total_size += size;

    if (!access_code_valid(r->access)) {
        log_error(CtlrUPDL, "Internal Fault: Invalid access code value of %d (Item %d,%s)", r->access, item,
                  name);
        r->result = UDI_NO_ACCESS;
        return;
    }
    // Uploads take their item, offset and length from the request's fields and need no record
    // bytes.
    const bool takes_data = r->command == UDI_LOAD || r->command == UDI_RANGE_CHECK;
    if (takes_data && r->data == nullptr) {
        log_error(CtlrUPDL, "Internal Fault: UDi ReqPtr not set! (Item %d,%s)", item, name);
        r->result = UDI_INTERNAL_FAULT;
        return;
    }
    // UDI_NOT_SET marks a field the caller did not fill in. Without this test it would be taken as
    // a very large length or offset.
    if (r->length == UDI_NOT_SET) {
        log_error(CtlrUPDL, "Internal Fault: UDi length field not set! (Item %d,%s)", item, name);
        r->result = UDI_BAD_LENGTH;
        return;
    }
    if (r->offset == UDI_NOT_SET) {
        log_error(CtlrUPDL, "Internal Fault: UDi offset field not set! (Item %d,%s)", item, name);
        r->result = UDI_BAD_LENGTH;
        return;
    }
    // A file may carry every byte of an object, not just the part the present configuration uses.
    // This comes after the total above, which counts the configured length.
    if (r->access == ACCESS_FILE) {
        max_length = size;
    }
    r->type_flags = flags;
    // Value/mask items send two bytes for each item byte, so a record length of 10 covers 5 bytes
    // of the item. From here on lengths are in item bytes.
    const uint32_t wl = (flags & ITEM_VALUE_MASK) != 0 ? r->length / 2u : r->length;

    switch (r->command) {
        case UDI_LOAD:
            // Junction data must not change under a running junction, so a file load is refused
            // while the signals are on. A range check with file access is not affected.
            if (r->access == ACCESS_FILE && prim_signals_on != 0) {
                log_error(
                    CtlrUPDL,
                    "Internal Fault: Loading item %d,%s with junction data access requested while Signals ON",
                    item, name);
                r->result = UDI_NO_ACCESS;
                return;
            }
            load(item, r, name, variable, size, flags, wl);
            return;
        case UDI_RANGE_CHECK:
            range_check(item, r, name, readable, size, max_length, flags, wl, range);
            // The other refusals have logged their own reason; this adds the item to a failed
            // value check.
            if (r->result == UDI_OUT_OF_RANGE) {
                log_error(CtlrUPDL, "Loading of config item %d:%s - Range check failed", item, name);
            }
            return;
        case UDI_UPLOAD:
        case UDI_GET_DEFAULTS:
        case UDI_GET_TYPE_INFO:
        case UDI_GET_MAX_LENGTH:
            if (r->upload == nullptr) {
                log_error(CtlrUPDL, "Internal Fault: UDi UplPtr not set! (Item %d,%s)", item, name);
                r->result = UDI_INTERNAL_FAULT;
                return;
            }
            upload(item, r, name, readable, size, max_length, flags, wl);
            return;
        default:
            log_error(CtlrUPDL, "Internal Fault: Unknown command code %d (Item %d,%s)", r->command, item,
                      name);
            r->result = UDI_INTERNAL_FAULT;
            return;
    }
}

// Runs one message from its checks to its reply, in the caller's buffer. The message is the L
// field, the type, two more bytes, the records and a two-byte sum, and L counts all but itself and
// the sum. One record therefore gives L = 3 + 6 = 9 in a message of 13 bytes. For uploads the
// caller must set upload_size to the size of the whole buffer.
void updl_process_request(udi_request* request, uint8_t* message) {
    udi_request* r = request;
    const uint32_t length = get_u16(message);
    bool reply = true;
    bool loaded = false;
    bool upload_reply = false;
    // A length that cannot hold the type and reserved bytes, or that runs past the largest message,
    // is refused before the sum is read.
    if (length < 3 || length + MESSAGE_FRAME_BYTES > UPDL_MESSAGE_MAX) {
        r->result = UDI_BAD_LENGTH;
    } else if (!updl_msg_checksum(message, 0)) {
        r->result = UDI_BAD_CHECKSUM;
    } else {
        const uint8_t type = message[2];
        const uint32_t records_length = length - 3;
        if (type == UDI_LOAD) {
            // The source's own bits are still set from an earlier load, so that change is not
            // finished. No reply is written and the bits stay set; the caller sees only the busy
            // result.
            if ((timing_update_flags & r->interlock) != 0) {
                r->result = UDI_BUSY;
                reply = false;
            } else {
                // All records are checked before the first is stored, so a bad value in the last
                // record leaves every item as it was. The load pass walks the same bytes again and
                // relies on them being unchanged.
                r->command = UDI_RANGE_CHECK;
                records_pass(r, message + UPDL_RECORDS_OFFSET, records_length);
                if (r->result == UDI_OK) {
                    r->command = UDI_LOAD;
                    records_pass(r, message + UPDL_RECORDS_OFFSET, records_length);
                    loaded = r->result == UDI_OK;
                }
            }
        } else if (type == UDI_UPLOAD || type == UDI_GET_DEFAULTS || type == UDI_GET_TYPE_INFO ||
                   type == UDI_GET_MAX_LENGTH) {
            uint8_t records[UPLOAD_BUF_SIZE];
            if (records_length > UPLOAD_BUF_SIZE) {
                log_error(CtlrUPDL, "Upload request of %d bytes exceeds %d byte buffer",
                          static_cast<int>(records_length), UPLOAD_BUF_SIZE);
                r->result = UDI_BAD_LENGTH;
            } else if (r->upload_size <= MESSAGE_FRAME_BYTES) {
                // The reply is written over the message: without its size nothing bounds it.
                r->result = UDI_INTERNAL_FAULT;
            } else {
                // A group's records are read from its list; other records are copied out first, as
                // the reply is written over them.
                const group_entry* group =
                    records_length >= 2 ? group_find(get_u16(message + UPDL_RECORDS_OFFSET)) : nullptr;
                const uint8_t* walked = records;
                uint32_t n = records_length;
                const config_item_row* const* rows = nullptr;
                if (group != nullptr && group->count > 0) {
                    walked = group->record_list;
                    n = 6 * static_cast<uint32_t>(group->count);
                    rows = group_rows(group);
                } else {
                    std::memcpy(records, message + UPDL_RECORDS_OFFSET, n);
                }
                r->command = type;
                r->upload = message + UPDL_RECORDS_OFFSET;
                // The type and the two bytes after it stand between L and the first record and
                // count as used, so upload_used runs in the same terms as the L field.
                r->upload_used = 3;
                const uint32_t size = r->upload_size;
                // Holds back 2 bytes for L and 2 for the sum. In a buffer of 100 the count may
                // reach 96, of which 93 are records. The caller's value is put back after the
                // walk.
                r->upload_size = size - MESSAGE_FRAME_BYTES;
                upload_records_pass(r, walked, n, rows);
                r->upload_size = size;
                upload_reply = r->result == UDI_OK;
            }
        } else {
            r->result = UDI_INTERNAL_FAULT;
        }
    }
    if (!reply) {
        return;
    }
    // Every outcome but a completed load gives the interlock bits back, including a load whose
    // check claimed them and then failed. A request with an interlock of zero changes nothing
    // here.
    if (!loaded) {
        timing_update_flags &= static_cast<uint8_t>(~r->interlock);
    }
    updl_reply_write(message, r, upload_reply);
}

// Copies a group's record list and returns its length in bytes, or 0 for a number that is not a
// group, leaving out untouched. The caller must provide room for the whole list; the longest is
// group 895 with 60 records, 360 bytes.
int group_records_get(uint16_t group, uint8_t* out) {
    const group_entry* g = group_find(group);
    if (g == nullptr) {
        return 0;
    }
    std::memcpy(out, g->record_list, 6 * static_cast<size_t>(g->count));
    return 6 * g->count;
}

// Asks for the type information of each item number from 1 to 973 and adds up the lengths of the
// items whose low eight flag bits meet class_mask. A number whose request does not succeed is
// passed over, so gaps in the numbering do no harm.
void updl_sum_max_lengths(uint8_t class_mask, uint32_t* sum, uint32_t* count) {
    *sum = 0;
    *count = 0;
    udi_request r;
    // Just large enough for a type information reply: the header and two bytes of flags.
    uint8_t reply[RECORD_HEADER + 2];
    for (uint16_t item = 1; item <= 973; ++item) {
        // Set up afresh each time, because an answered record moves the write position and the
        // used count, and the next reply would no longer fit.
        udi_request_init(&r);
        r.command = UDI_GET_TYPE_INFO;
        r.access = ACCESS_FILE;  // the file may carry every byte of an item
        r.offset = 0;
        r.length = 0;
        r.upload = reply;
        r.upload_size = sizeof reply;
        updl_item_dispatch(&r, item);
        if (r.result == UDI_OK && (r.type_flags & 0xFF & class_mask) != 0) {
            *sum += r.length;
            *count += 1;
        }
    }
}

// Sends a maximum length request for each group through updl_process_request, as a real message
// would arrive, to see that the reply fits. The buffer holds the request and then the reply over
// it. A failure does not end the loop, so one run logs every group that has a problem.
bool group_check_ok(uint8_t* buffer, uint32_t buffer_size) {
    static const uint16_t checked[] = {500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 895, 907, 922, 957};
    bool ok = true;
    // Catches a group that was added to groups but not to the list above, which would otherwise go
    // untested.
    for (const auto& g : groups) {
        bool listed = false;
        for (uint16_t n : checked) {
            listed = listed || n == g.number;
        }
        if (!listed) {
            log_error(CtlrUPDL, "Internal Check Failed: Group %d missing from list in group_check_ok()",
                      g.number);
            ok = false;
        }
    }
    for (uint16_t group : checked) {
        udi_request r;
        udi_request_init(&r);
        r.access = ACCESS_FILE;
        r.upload_size = buffer_size;
        // Nine bytes follow the L field: the type, two zero bytes and one six-byte record with the
        // group number as its item.
        put_u16(buffer, 9);
        buffer[2] = UDI_GET_MAX_LENGTH;
        buffer[3] = 0;
        buffer[4] = 0;
        put_u16(buffer + 5, group);
        put_u16(buffer + 7, 0);
        put_u16(buffer + 9, 0);
        // Called with 1 to complete the message, since updl_process_request refuses it if the sum
        // does not verify.
        updl_msg_checksum(buffer, 1);
        updl_process_request(&r, buffer);
        const uint32_t reply_length = get_u16(buffer);
        // The reply has replaced the request in the buffer, so these fields now describe the
        // reply. Any other type, or a length of 2 or less, means that the group was not uploaded.
        if (buffer[2] != UDI_UPLOAD_REPLY || reply_length <= 2) {
            log_error(CtlrUPDL, "Internal Check Failed: Failed to upload info on Group %d (result=%d)", group,
                      r.result);
            ok = false;
            continue;
        }
        log_info(CtlrUPDL,
                 "Internal Check Passed: Group %d with max length %u fits in UPDL buffer size of %u", group,
                 reply_length, buffer_size);
        // These two groups must also fit the Primary's buffer, which may be smaller than the one
        // passed in.
        if (group == 895 || group == 907) {
            if (reply_length > PRIMARY_BUFFER) {
                log_error(CtlrUPDL, "Internal Check Failed: Group %d too large for Primary (length %u > %u)",
                          group, reply_length, PRIMARY_BUFFER);
                ok = false;
            } else {
                log_info(
                    CtlrUPDL,
                    "Internal Check Passed: Group %d with max length %u fits in Primary's buffer size of %u",
                    group, reply_length, PRIMARY_BUFFER);
            }
        }
    }
    return ok;
}

uint8_t lmu_voltage_type_get() {
    return LMU_voltage_type;
}

// Compares dl_lookup with the reference made at build time, after rebuilding it if the walk over
// the defaults table asked for that. A rebuild by itself does not fail the check; the result
// depends on the comparison and on the sizes of the group lists.
bool dl_tables_check() {
    bool rebuild = false;
    uint32_t at = 0;
    uint16_t previous = 0;
    bool ended = false;
    for (uint16_t item = 0; item < ITEM_NUMBER_LIMIT && !rebuild; ++item) {
        if (ended || at + 4 >= dl_cnf_items_words) {
            continue;
        }
        const uint16_t next = dl_cnf_items[at];
        if (next == 0) {
            ended = true;
            if (at + 1 != dl_cnf_items_words) {
                log_notice(CtlrConfig,
                           "Config Defaults: Item id is zero at dl_cnf_items[%d] but end not reached",
                           static_cast<int>(at));
                rebuild = true;
            }
            continue;
        }
        if (next < previous) {
            log_notice(CtlrConfig, "Config Defaults: Item %d at dl_cnf_items[%d] is below previous Item %d",
                       next, static_cast<int>(at), previous);
            rebuild = true;
            continue;
        }
        if (next == item) {
            previous = next;
            // An entry has four words in front of its values, then count values if flagged per
            // byte and a single one otherwise. With a count of 3 that is 7 words or 5.
            at += 4 + ((dl_cnf_items[at + 3] & DL_PER_BYTE) != 0 ? dl_cnf_items[at + 2] : 1u);
        }
    }
    if (!rebuild && !ended) {
        log_notice(CtlrConfig,
                   "Config Defaults: All %d items checked but only reached dl_cnf_items[%d of %d]",
                   ITEM_NUMBER_LIMIT - 1, static_cast<int>(at), static_cast<int>(dl_cnf_items_words));
        rebuild = true;
    }
    if (rebuild) {
        log_notice(CtlrConfig, "Config Defaults: Calling dl_lookup_create() to rebuild dl_lookup[]");
        dl_lookup_create();
    }
    bool ok = true;
    for (uint16_t item = 0; item < ITEM_NUMBER_LIMIT; ++item) {
        const uint16_t want = dl_lookup_built[item];
        const uint16_t have = dl_lookup[item];
        // The three branches tell apart a missing position, a wrong position and a position for an
        // item that has no default. All differences are logged before the function returns.
        if (want != DL_NO_DEFAULT && have == DL_NO_DEFAULT) {
            log_error(CtlrConfig,
                      "Config Defaults: dl_lookup[Item %d] indicated no default, but item %d found at "
                      "dl_cnf_items[%d]",
                      item, item, want);
            ok = false;
        } else if (want != DL_NO_DEFAULT && have != want) {
            log_error(
                CtlrConfig,
                "Config Defaults: dl_lookup[Item %d]=%d does not match item %d location at dl_cnf_items[%d]",
                item, have, item, want);
            ok = false;
        } else if (want == DL_NO_DEFAULT && have != DL_NO_DEFAULT) {
            log_error(CtlrConfig, "Config Defaults: Item %d has no default, but dl_lookup[%d]=%d", item, item,
                      have);
            ok = false;
        }
    }
    for (const auto& g : groups) {
        const int bytes = 6 * g.count;
        // The longest list is 60 records of 6 bytes, 360 in all, so that is the least
        // UPLOAD_BUF_SIZE with which this passes.
        if (bytes <= UPLOAD_BUF_SIZE) {
            log_info(CtlrUPDL, "Internal Check Passed: Group %d (%d bytes) <= UPLOAD_BUF_SIZE (%d bytes)",
                     g.number, bytes, UPLOAD_BUF_SIZE);
        } else {
            log_error(
                CtlrUPDL,
                "Internal Check Failed: Group %d (%d bytes) increased? UPLOAD_BUF_SIZE (%d bytes) too small!",
                g.number, bytes, UPLOAD_BUF_SIZE);
            ok = false;
        }
    }
    return ok;
}

// Rebuilds the lookup from the defaults table in memory (the built-in one is made from the same
// table at build time, so this only repairs a lookup that was changed at run time).
void dl_lookup_create() {
    // Cleared first, so an item without an entry does not keep an old position.
    for (auto& e : dl_lookup) {
        e = DL_NO_DEFAULT;
    }
    uint32_t at = 0;
    // Ends at an item number of zero, or when fewer than five words are left, the least an entry
    // can take.
    while (at + 4 < dl_cnf_items_words && dl_cnf_items[at] != 0) {
        const uint16_t item = dl_cnf_items[at];
        // Keeps the write inside dl_lookup. An entry with a larger number is still stepped over,
        // so those behind it are found. If an item appears twice, the later entry wins.
        if (item < ITEM_NUMBER_LIMIT) {
            dl_lookup[item] = static_cast<uint16_t>(at);
        }
        // The step must follow the same layout that defaults_fill reads; if they differ, every
        // position after the first per-byte entry is wrong.
        at += 4 + ((dl_cnf_items[at + 3] & DL_PER_BYTE) != 0 ? dl_cnf_items[at + 2] : 1u);
    }
}
