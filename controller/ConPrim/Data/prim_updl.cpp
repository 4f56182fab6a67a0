/*
 * Checks, stores and uploads timing items held in one block, prim_cm_timing, as told by
 * checksummed messages of records. prim_cm_timing_clear must run first, since it places the items
 * in the block; until then no item number is found. A load walks its records twice through
 * prim_item_dispatch, once to check and once to store, so a refused record leaves the data as it
 * was. A load of timing items claims its interlock bit in cm_checksum_busy during the check; on
 * success the time table, the checksum and the 'cm' state follow the new data before the bit is
 * released and the reply written.
 */
#include "ConPrim/Data/prim_updl.h"

#include <cstring>

#include "ConApp/Kernel/checksum.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_watchdogs.h"

// The item pointers in items and prim_item_refs point into this object, so it is cleared in place
// and its data must not be moved.
prim_cm_timing_T prim_cm_timing{};
// One bit for each holder of the checksum interlock. range_check sets the request's bit for a
// timing item and refuses with UDI_BUSY while another bit is set, so two sources cannot change the
// timing data at once.
uint8_t cm_checksum_busy = 0;
// Direct access by item number, filled by layout_items; the entry of a number that is not kept is
// all zero.
prim_item_ref_T prim_item_refs[PRIM_ITEM_NUMBER_LIMIT]{};

namespace {

// The primary's item table, expanded from the item table both processors are built from, so an
// item's size, maximum-length rule, flags and range are the same data on both sides. A range
// given by a range item names that item; the primary reads it from its own copy.
enum prim_range_kind : uint8_t {
    PRIM_RANGE_NONE,
    PRIM_RANGE_CONST,
    PRIM_RANGE_ITEM,
    // This kind and PRIM_RANGE_LIST carry no limits: byte_ok chooses those rules by the item's
    // flags, and range_pair finds no pair for them.
    PRIM_RANGE_COMPLEX,
    PRIM_RANGE_LIST
};
struct prim_range {
    prim_range_kind kind;
    const char* item;  // PRIM_RANGE_ITEM: the range item's mnemonic
    uint8_t maximum;   // PRIM_RANGE_CONST
    uint8_t minimum;
};
struct item_def {
    uint16_t number;
    const char* mnemonic;
    uint32_t size;
    max_length_rule rule;
    uint16_t factor;
    uint16_t flags;
    prim_range range;
};

#define RANGE_NONE                     \
    prim_range {                       \
        PRIM_RANGE_NONE, nullptr, 0, 0 \
    }
#define RANGE_CONST(max, min)               \
    prim_range {                            \
        PRIM_RANGE_CONST, nullptr, max, min \
    }
// The name is kept as text because the range item's number is looked up by mnemonic, which lets
// the static_assert below refuse a misspelt range item at compile time.
#define RANGE_ITEM(var)             \
    prim_range {                    \
        PRIM_RANGE_ITEM, #var, 0, 0 \
    }
#define RANGE_COMPLEX(marker)             \
    prim_range {                          \
        PRIM_RANGE_COMPLEX, nullptr, 0, 0 \
    }
#define RANGE_LIST(list)               \
    prim_range {                       \
        PRIM_RANGE_LIST, nullptr, 0, 0 \
    }
// The table's variable and offset columns are dropped here, because layout_items gives the kept
// items their own places in prim_cm_timing.
constexpr item_def item_table[] = {
#define CFG_ITEM(number, mnemonic, variable, offset, size, rule, factor, flags, range) \
    {number, mnemonic, size, rule, factor, flags, range},
#include "ConApp/Config/config_item_table.def"
};
#undef RANGE_NONE
#undef RANGE_CONST
#undef RANGE_ITEM
#undef RANGE_COMPLEX
#undef RANGE_LIST
constexpr int ITEM_TABLE_COUNT = sizeof item_table / sizeof item_table[0];

constexpr bool same_text(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Being constexpr, the look-ups can run inside static_assert as well as at run time. They search
// linearly, so run-time requests go through find_item instead.
constexpr const item_def* def_of(uint16_t number) {
    for (const item_def& def : item_table) {
        if (def.number == number) {
            return &def;
        }
    }
    return nullptr;
}

// The number of the item with this mnemonic (0 when there is none).
constexpr uint16_t item_named(const char* mnemonic) {
    for (const item_def& def : item_table) {
        if (same_text(def.mnemonic, mnemonic)) {
            return def.number;
        }
    }
    return 0;
}

// The application's items that the primary keeps, in its item table order.
constexpr uint16_t copied_items[] = {
    41,  46,  50,  54,  56,  74,  166, 244, 245, 246, 313, 321, 322, 330, 331, 336, 337, 338,
    340, 354, 364, 368, 387, 394, 395, 396, 397, 398, 399, 400, 418, 426, 427, 428, 429, 430,
    431, 436, 437, 438, 446, 449, 461, 473, 474, 476, 607, 608, 613, 614, 615, 620, 621, 622,
    623, 634, 637, 640, 763, 764, 765, 773, 775, 778, 802, 803, 804, 805, 842, 843, 844, 905,
    906, 921, 958, 959, 960, 961, 962, 963, 964, 965, 966, 967, 968, 969, 970,
};
constexpr int COPIED_COUNT = sizeof copied_items / sizeof copied_items[0];
static_assert(COPIED_COUNT == 87);

// Every kept item is in the item table, and every range item it names is an item.
constexpr bool copied_items_described() {
    for (uint16_t number : copied_items) {
        const item_def* def = def_of(number);
        if (def == nullptr || (def->range.kind == PRIM_RANGE_ITEM && item_named(def->range.item) == 0)) {
            return false;
        }
    }
    return ITEM_TABLE_COUNT > 0;
}
static_assert(copied_items_described(), "the primary's items are items of the item table");

// The primary's own read-only items: 899-904 of 112 bytes each, and 971, the timing checksum.
constexpr uint16_t OWN_FIRST = 899;
constexpr uint16_t OWN_LAST = 904;
constexpr uint32_t OWN_SIZE = 112;
constexpr uint16_t OWN_CHECKSUM_ITEM = 971;
// 87 copied items, 6 own items and the checksum make 94, so layout_items cannot run past the end
// of items.
static_assert(COPIED_COUNT + (OWN_LAST - OWN_FIRST + 1) + 1 == PRIM_ITEM_COUNT);

// Range items that the primary holds in its 'cm' configuration image rather than its timing copy.
struct image_range {
    uint16_t item;
    int offset;
};
// Consulted by range_pair only after the timing copy has no such item. The maximum is the byte at
// the offset and the minimum the byte after it.
constexpr image_range image_ranges[] = {
    {item_named("IGDRNG"), cm::IGDRNG},
    {item_named("STGRNG"), cm::STGRNG},
};

constexpr uint32_t RECORD_HEADER = 6;
constexpr uint32_t UPDL_PRIM_MESSAGE_MAX = 5127;
constexpr uint32_t UPLOAD_LIMIT = 64;  // an upload or type-information message is shorter
// The flag bits that restrict a change. permitted gives the ones an access level lifts; no level
// lifts 0x10, so a change to an item with that flag is refused for all of them.
constexpr uint16_t PRIM_MATTERED_FLAGS = 0xD2;
// An intergreen byte of this value or more means that there is no intergreen for the pair of
// phases.
constexpr uint8_t NO_INTERGREEN_FROM = 200;
constexpr uint16_t ITEM_MINTME = 41;
constexpr uint16_t ITEM_MAXMINGR = 620;
constexpr uint16_t ITEM_MINMINGR = 621;
constexpr uint16_t ITEM_MAXIG = 622;
constexpr uint16_t ITEM_MINIG = 623;
constexpr uint16_t ITEM_PITTME = 436;
constexpr uint16_t ITEM_PITRNG = 637;

struct prim_item_T {
    uint16_t number;
    uint8_t* variable;
    uint32_t size;
    const item_def* def;  // nullptr for the primary's own items
    uint16_t flags;
    uint16_t range_item;  // the item whose two bytes (maximum, minimum) bound this one; 0: none
};
prim_item_T items[PRIM_ITEM_COUNT];
int item_count = 0;

// Item number to its place in items (NO_ITEM: not kept): a look-up costs one index rather than a
// search of the table.
constexpr uint8_t NO_ITEM = 0xFF;
static_assert(PRIM_ITEM_COUNT < NO_ITEM && OWN_CHECKSUM_ITEM < PRIM_ITEM_NUMBER_LIMIT);
uint8_t item_place[PRIM_ITEM_NUMBER_LIMIT];

// A store in this message touched an item of the time table.
bool marked_stored = false;

// Low byte first: bytes 0x34, 0x12 give 0x1234.
uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Lays the items out in the timing data: items over the same variable (the same mnemonic) share
// one copy.
void layout_items() {
    uint32_t next = 0;
    item_count = 0;
    // NO_ITEM is above any possible item_count, so find_item rejects a number that is not kept
    // with the same comparison that guards the index.
    std::memset(item_place, NO_ITEM, sizeof item_place);
    std::memset(prim_item_refs, 0, sizeof prim_item_refs);
    for (uint16_t number : copied_items) {
        const item_def* def = def_of(number);
        if (def == nullptr || next + def->size > CM_TIMING_SIZE) {
            continue;
        }
        uint8_t* variable = nullptr;
        // The size must match as well as the mnemonic; two items that share a name but differ in
        // size get separate copies, so neither can reach past its own bytes.
        for (int i = 0; i < item_count; ++i) {
            if (items[i].def != nullptr && same_text(items[i].def->mnemonic, def->mnemonic) &&
                items[i].size == def->size) {
                variable = items[i].variable;
            }
        }
        if (variable == nullptr) {
            variable = prim_cm_timing.data + next;
            next += def->size;
        }
        const uint16_t range_item = def->range.kind == PRIM_RANGE_ITEM ? item_named(def->range.item) : 0;
        items[item_count++] = {number, variable, def->size, def, def->flags, range_item};
    }
    for (uint16_t number = OWN_FIRST; number <= OWN_LAST && next + OWN_SIZE <= CM_TIMING_SIZE; ++number) {
        items[item_count++] = {number, prim_cm_timing.data + next, OWN_SIZE, nullptr, ITEM_READ_ONLY, 0};
        next += OWN_SIZE;
    }
    // This item lies in the checksum field, outside the summed data, so storing a new checksum
    // does not change the value it was calculated from.
    items[item_count++] = {OWN_CHECKSUM_ITEM, prim_cm_timing.checksum, sizeof prim_cm_timing.checksum,
                           nullptr,           ITEM_READ_ONLY,          0};
    // The first item of a number is the one found.
    for (int i = item_count - 1; i >= 0; --i) {
        item_place[items[i].number] = static_cast<uint8_t>(i);
        prim_item_refs[items[i].number] = {items[i].variable, items[i].size};
    }
}

const prim_item_T* find_item(uint16_t number) {
    if (number >= PRIM_ITEM_NUMBER_LIMIT || item_place[number] >= item_count) {
        return nullptr;
    }
    return &items[item_place[number]];
}

// The item's maximum length from the primary's own counts of the 'cm' image (never above its
// size). A length rule over a count the primary does not hold allows the whole item.
uint32_t max_length(const prim_item_T& item) {
    if (item.def == nullptr) {
        return item.size;
    }
    uint32_t n = item.size;
    switch (item.def->rule) {
        case ML_PHASE:
            n = static_cast<uint32_t>(cm_numfaz()) * item.def->factor;
            break;
        case ML_STREAM:
            n = static_cast<uint32_t>(cm_numgrp()) * item.def->factor;
            break;
        case ML_STAGE:
            n = static_cast<uint32_t>(cm_numstg()) * item.def->factor;
            break;
        case ML_PHASE_SQUARED:
            // The rows stay 32 bytes wide whatever the phase count, so 8 phases take 8 * 32 = 256
            // bytes, not 64.
            n = static_cast<uint32_t>(cm_numfaz()) * PRIM_PHASES;
            break;
        default:
            break;
    }
    return n < item.size ? n : item.size;
}

// The (maximum, minimum) pair that bounds the item's bytes, into pair; false when it has none the
// primary holds.
bool range_pair(const prim_item_T& item, uint8_t* pair) {
    if (item.def == nullptr) {
        return false;
    }
    if (item.def->range.kind == PRIM_RANGE_CONST) {
        pair[0] = item.def->range.maximum;
        pair[1] = item.def->range.minimum;
        return true;
    }
    if (item.range_item == 0) {
        return false;
    }
    uint32_t size = 0;
    const uint8_t* kept = prim_item_data(item.range_item, &size);
    if (kept != nullptr && size >= 2) {
        pair[0] = kept[0];
        pair[1] = kept[1];
        return true;
    }
    for (const image_range& r : image_ranges) {
        if (r.item == item.range_item) {
            pair[0] = cm::byte(r.offset);
            pair[1] = cm::byte(r.offset + 1);
            return true;
        }
    }
    return false;
}

// The flag bits of PRIM_MATTERED_FLAGS that the access level lifts. An item with flag 0x40 gives
// 0x40 & 0xD2 & ~0x82 = 0x40 at ACCESS_LEVEL3, so a change is refused; with ACCESS_FILE the result
// is 0 and it passes. An unlisted access level lifts nothing.
uint16_t permitted(uint16_t access) {
    switch (access) {
        case ACCESS_FILE:
            return 0xC2;
        case ACCESS_LEVEL3:
            return 0x82;
        case ACCESS_TIMING:
            return 0x80;
        default:
            return 0;
    }
}

// Moves past one record: with 10 data bytes, data and consumed both grow by 16. It is called only
// on success, so after a failure both still stand at the refused record.
void advance(udi_request* r, uint32_t data_length) {
    r->data += RECORD_HEADER + data_length;
    r->consumed += RECORD_HEADER + data_length;
}

// A pair of 0, 0 means no limits. With maximum 60 and minimum 5, the values 5 and 60 pass and 4
// fails; 255 passes too when the item has ITEM_ACCEPT_255.
bool in_pair(uint8_t value, uint8_t maximum, uint8_t minimum, uint16_t flags) {
    if (maximum == 0 && minimum == 0) {
        return true;
    }
    if ((flags & ITEM_ACCEPT_255) != 0 && value == 255) {
        return true;
    }
    return value >= minimum && value <= maximum;
}

// The item's own rule for a changed byte (flag 0x04).
bool complex_ok(const prim_item_T& item, uint32_t index, uint8_t value) {
    switch (item.number) {
        case ITEM_MINTME:
            return value >= prim_item_byte(ITEM_MINMINGR, index) &&
                   value <= prim_item_byte(ITEM_MAXMINGR, index);
        // The index is from * 32 + to: index 35 is from phase 1 to phase 3 and reads
        // prim_time_table[3][1]. A change may alter the length of an existing intergreen but can
        // neither add nor remove one, so the table must match the stored intergreens.
        case PRIM_ITEM_HS_INTERGREENS: {
            const uint32_t from = index / PRIM_PHASES;
            const uint32_t to = index % PRIM_PHASES;
            const bool has_entry = prim_time_table[to][from] != 255;
            if (value >= NO_INTERGREEN_FROM) {
                return !has_entry;
            }
            return has_entry && value >= prim_item_byte(ITEM_MINIG, index) &&
                   value <= prim_item_byte(ITEM_MAXIG, 0) &&
                   value >= LAMSEQ_starting_time(static_cast<int>(from));
        }
        case ITEM_PITTME: {
            // Four pairs, one for each timer of a stream: the pair of the index modulo 4.
            uint32_t size = 0;
            const uint8_t* pairs = prim_item_data(ITEM_PITRNG, &size);
            // Index 6 is timer 2, so its maximum is byte 4 of the pairs and its minimum byte 5.
            // Without a complete pair the value is accepted.
            const uint32_t at = 2 * (index % 4);
            return pairs == nullptr || at + 1 >= size || in_pair(value, pairs[at], pairs[at + 1], item.flags);
        }
        default:
            return true;
    }
}

// The flags are tried in a fixed order: an item with ITEM_RANGE_LIST is accepted here even if it
// also has ITEM_COMPLEX, and the pair is used only when neither is set.
bool byte_ok(const prim_item_T& item, uint32_t index, uint8_t value) {
    const uint16_t flags = item.flags;
    if ((flags & ITEM_RANGE_LIST) != 0) {
        // The lists are checked by the application's item access before any download.
        return true;
    }
    if ((flags & ITEM_COMPLEX) != 0) {
        return complex_ok(item, index, value);
    }
    uint8_t pair[2];
    if (!range_pair(item, pair)) {
        return true;
    }
    return in_pair(value, pair[0], pair[1], flags);
}

// A request that must not happen: the soft error stops the controller (the result stands should
// the host's fatal hook return).
void updl_soft_error(udi_request* r, uint32_t code, const char* identifier, int line) {
    r->result = UDI_INTERNAL_FAULT;
    SOFT_ERROR_prim(code, identifier, "UPDL_prim", line);
}

void range_check(udi_request* r, const prim_item_T& item) {
    const uint32_t offset = r->offset;
    const uint32_t length = r->length;
    // The configured maximum applies only to a record that starts at offset 0; one that starts
    // further in is held to the full size.
    if (offset >= item.size || offset + length > item.size || (offset == 0 && length > max_length(item))) {
        r->result = UDI_BAD_LENGTH;
        return;
    }
    // The timing group carries some junction items: one that the record leaves as it is does not
    // need their access level, a change does.
    const bool changes = std::memcmp(item.variable + offset, r->data + RECORD_HEADER, length) != 0;
    if (changes && (item.flags & PRIM_MATTERED_FLAGS & ~permitted(r->access)) != 0) {
        r->result = UDI_NO_ACCESS;
        return;
    }
    // The bit is claimed before the bytes are checked, so a later refusal leaves it set;
    // updl_prim_process_message releases it at the end of the message.
    if ((item.flags & ITEM_TIMING) != 0) {
        if (r->interlock == 0) {
            updl_soft_error(r, 0xBAD0070Bu, "UPDL_NO_CRC_CALC_ACTIVE_FLAG", 757);
            return;
        }
        if ((cm_checksum_busy & ~r->interlock) != 0) {
            r->result = UDI_BUSY;
            return;
        }
        cm_checksum_busy |= r->interlock;
    }
    // ACCESS_FILE skips the byte rules, but the length, access and interlock checks above still
    // apply to it.
    if (r->access != ACCESS_FILE) {
        const uint8_t* proposed = r->data + RECORD_HEADER;
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t index = offset + i;
            // Only bytes that differ from the stored ones are tested, so a value already outside
            // its range does not block a record that repeats it.
            if (proposed[i] != item.variable[index] && !byte_ok(item, index, proposed[i])) {
                prim_diag('E', "PROCCMND_RANGE_CHECK_P() rejected item=%d; error=%d", item.number,
                          UDI_OUT_OF_RANGE);
                r->result = UDI_OUT_OF_RANGE;
                return;
            }
        }
    }
    advance(r, length);
}

void store(udi_request* r, const prim_item_T& item) {
    const uint32_t offset = r->offset;
    const uint32_t length = r->length;
    if (offset + length > item.size) {
        updl_soft_error(r, 0xBAD00705u, "UPDL_DOWNLOAD_TOO_BIG", 1014);
        return;
    }
    const uint8_t* data = r->data + RECORD_HEADER;
    if ((item.flags & ITEM_VALUE_MASK) != 0) {
        for (uint32_t k = 0; k + 1 < length && offset + k / 2 < item.size; k += 2) {
            uint8_t& v = item.variable[offset + k / 2];
            // The data comes as value and mask pairs, and only the bits set in the mask change.
            // Stored 0xF0 with value 0x0F and mask 0x3C gives 0xC0 | 0x0C = 0xCC.
            v = static_cast<uint8_t>((v & ~data[k + 1]) | (data[k] & data[k + 1]));
        }
    } else {
        std::memcpy(item.variable + offset, data, length);
    }
    // The time table is derived from these two items. The rebuild waits for the end of the
    // message, so it sees all of the new values together.
    if (item.number == PRIM_ITEM_STRTME || item.number == PRIM_ITEM_HS_INTERGREENS) {
        marked_stored = true;
    }
    advance(r, length);
}

void upload(udi_request* r, const prim_item_T& item) {
    const uint32_t offset = r->offset;
    const bool type_info = r->command == UDI_GET_TYPE_INFO;
    const uint32_t limit = max_length(item);
    const uint32_t room = offset > limit ? 0 : limit - offset;
    const uint32_t asked = r->length;
    // A length of 0, or one past the end, asks for all that remains: with a limit of 12 and offset
    // 4, both 0 and 20 give 8 bytes. Type information is always the two flag bytes.
    const uint32_t reply = type_info ? 2 : (asked == 0 || asked > room ? room : asked);
    const bool value_mask = !type_info && (item.flags & ITEM_VALUE_MASK) != 0;
    // A masked item is sent as value and mask pairs with the mask 0xFF, the form in which store
    // takes them, so 8 stored bytes take 16 in the reply.
    const uint32_t reply_bytes = value_mask ? 2 * reply : reply;
    if (r->upload_used + RECORD_HEADER + reply_bytes > r->upload_size) {
        r->result = UDI_BAD_LENGTH;
        return;
    }
    uint8_t* out = r->upload;
    put_u16(out, item.number);
    put_u16(out + 2, offset);
    put_u16(out + 4, reply_bytes);
    if (type_info) {
        put_u16(out + RECORD_HEADER, item.flags);
    } else if (value_mask) {
        for (uint32_t k = 0; k < reply; ++k) {
            out[RECORD_HEADER + 2 * k] = item.variable[offset + k];
            out[RECORD_HEADER + 2 * k + 1] = 0xFF;
        }
    } else {
        std::memcpy(out + RECORD_HEADER, item.variable + offset, reply);
    }
    r->upload += RECORD_HEADER + reply_bytes;
    r->upload_used += RECORD_HEADER + reply_bytes;
    // Only the header is consumed, because an upload request's record carries no data.
    r->consumed += RECORD_HEADER;
}

void prim_item_dispatch(udi_request* r, uint16_t number) {
    const prim_item_T* item = find_item(number);
    if (item == nullptr) {
        r->result = UDI_NOT_IN_DICTIONARY;
        return;
    }
    r->result = UDI_OK;
    r->type_flags = item->flags;
    // The request is built by the primary's own message processing: anything it should never hold
    // stops the controller.
    if (r->access != 0 && r->access != ACCESS_LEVEL3 && r->access != ACCESS_FILE &&
        r->access != ACCESS_TIMING) {
        updl_soft_error(r, 0xBAD00701u, "UPDL_BAD_ACCESS_LEVEL", 561);
        return;
    }
    // Tested before the handlers run, because they add and compare these two fields without
    // looking for the unset mark.
    if (r->offset == UDI_NOT_SET || r->length == UDI_NOT_SET) {
        updl_soft_error(r, 0xBAD00704u, "UPDL_UDi_SIZE_NOT_SETUP", 584);
        return;
    }
    const bool reads_data = r->command == UDI_RANGE_CHECK || r->command == UDI_LOAD;
    if (reads_data && r->data == nullptr) {
        updl_soft_error(r, 0xBAD00703u, "UPDL_UDi_POINTERS_NOT_SETUP", 613);
        return;
    }
    if ((r->command == UDI_UPLOAD || r->command == UDI_GET_TYPE_INFO) && r->upload == nullptr) {
        updl_soft_error(r, 0xBAD00703u, "UPDL_UDi_POINTERS_NOT_SETUP", r->command == UDI_UPLOAD ? 635 : 653);
        return;
    }
    switch (r->command) {
        case UDI_RANGE_CHECK:
            range_check(r, *item);
            return;
        case UDI_LOAD:
            store(r, *item);
            return;
        case UDI_UPLOAD:
        case UDI_GET_TYPE_INFO:
            upload(r, *item);
            return;
        default:
            updl_soft_error(r, 0xBAD00702u, "UPDL_PROCCMND_UNKNOWN_COMMAND", 665);
            return;
    }
}

void config_data_updated() {
    const uint32_t checksum = prim_cm_timing_checksum();
    uint8_t* stored = prim_cm_timing.checksum;
    // The upper half is widened before the shift, so a checksum with its top bit set is not
    // shifted into the sign of an int. It is kept low byte first: 0x12345678 is stored as 78 56 34
    // 12.
    const uint32_t old = static_cast<uint32_t>(get_u16(stored)) | static_cast<uint32_t>(get_u16(stored + 2))
                                                                      << 16;
    if (checksum != old) {
        prim_diag('N', "Config data updated by Application");
        put_u16(stored, checksum);
        put_u16(stored + 2, checksum >> 16);
    }
    // Called even when the checksum is unchanged.
    config_checksum_restart();
}

}  // namespace

// Also zeroes the bytes that no item uses; the checksum covers the whole block, so they must have
// a known value.
void prim_cm_timing_clear() {
    std::memset(&prim_cm_timing, 0, sizeof prim_cm_timing);
    cm_checksum_busy = 0;
    layout_items();
}

// Returns a pointer to the live data, not a copy. For a number that is not kept the result is null
// and size is left untouched, so callers that read size set it beforehand.
uint8_t* prim_item_data(uint16_t number, uint32_t* size) {
    const prim_item_T* item = find_item(number);
    if (item == nullptr) {
        return nullptr;
    }
    if (size != nullptr) {
        *size = item->size;
    }
    return item->variable;
}

uint32_t prim_cm_timing_checksum() {
    return fletcher_checksum(prim_cm_timing.data, CM_TIMING_SIZE, 0, FLETCHER_FINAL);
}

void updl_prim_process_message(udi_request* request, uint8_t* message) {
    udi_request* r = request;
    const uint32_t length = get_u16(message);
    const uint8_t bit = r->interlock;
    bool upload_reply = false;
    bool stored = false;
    // The length counts 3 bytes besides the records, so the lower limit keeps length - 3 from
    // wrapping round. The upper limit allows a length of up to 5123.
    if (length < 3 || length + 4 > UPDL_PRIM_MESSAGE_MAX) {
        r->result = UDI_BAD_LENGTH;
    } else if (!updl_msg_checksum(message, 0)) {
        r->result = UDI_BAD_CHECKSUM;
    } else {
        const uint8_t type = message[2];
        const uint32_t records_length = length - 3;
        const uint8_t* records = message + UPDL_RECORDS_OFFSET;
        if (type == UDI_LOAD) {
            if ((cm_checksum_busy & bit) != 0) {
                r->result = UDI_BUSY;
            } else {
                // Until the timing data is in, or while the primary is in control, loads run as
                // ACCESS_FILE and skip the byte rules; otherwise ACCESS_LEVEL3 checks changed
                // bytes.
                const bool primary_rules =
                    cm_state != CM_RECEIVED || (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0;
                r->access = primary_rules ? ACCESS_FILE : ACCESS_LEVEL3;
                marked_stored = false;
                r->command = UDI_RANGE_CHECK;
                updl_records_pass(r, records, records_length, prim_item_dispatch);
                if (r->result == UDI_OK) {
                    r->command = UDI_LOAD;
                    updl_records_pass(r, records, records_length, prim_item_dispatch);
                    stored = true;
                }
            }
        } else if (type == UDI_UPLOAD || type == UDI_GET_TYPE_INFO) {
            if (length >= UPLOAD_LIMIT) {
                r->result = UDI_BAD_LENGTH;
            } else {
                uint8_t asked[UPLOAD_LIMIT];
                // The reply is written over the request in the same message buffer, so the records
                // are copied out first. The length is below 64, so at most 60 bytes are copied.
                std::memcpy(asked, records, records_length);
                r->command = type;
                r->upload = message + UPDL_RECORDS_OFFSET;
                // Starts at the 3 bytes that a message length counts besides its records, so the
                // space check in upload includes them.
                r->upload_used = 3;
                updl_records_pass(r, asked, records_length, prim_item_dispatch);
                upload_reply = r->result == UDI_OK;
            }
        } else {
            r->result = UDI_INTERNAL_FAULT;
        }
    }

    if (stored && r->result == UDI_OK && (cm_checksum_busy & bit) != 0) {
        // The time table comes first, and the interlock is held until the new checksum is stored.
        if (marked_stored) {
            prim_time_table_build();
        }
        config_data_updated();
        cm_checksum_busy = 0;
        uint32_t size = 0;
        const uint8_t* lbt = prim_item_data(PRIM_ITEM_RANGE_LBT, &size);
        bool lbt_set = false;
        for (uint32_t i = 0; lbt != nullptr && i < size; ++i) {
            lbt_set = lbt_set || lbt[i] != 0;
        }
        // The state moves on once only: it takes a load that stored starting times or intergreens,
        // and at least one non-zero byte in the PRIM_ITEM_RANGE_LBT item.
        if (marked_stored && lbt_set && cm_state != CM_RECEIVED) {
            cm_state = CM_RECEIVED;
            prim_diag('N', "All timing data received from EFC");
        }
    } else if (r->result != UDI_BUSY) {
        // Only this request's bit is released; a claim by another holder stays.
        cm_checksum_busy = static_cast<uint8_t>(cm_checksum_busy & ~bit);
    }
    // A busy result writes no reply and leaves the message buffer as it was; the caller sees
    // UDI_BUSY in the request.
    if (r->result != UDI_BUSY) {
        updl_reply_write(message, r, upload_reply);
    }
}
