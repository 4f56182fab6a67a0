/*
 * Takes a configuration file into the item variables and proves that it arrived. A load first
 * clears the items and applies the defaults, then reads the file twice: once to check it, once to
 * store its records. The stored records are read back and summed against the checksum in the
 * file's header, and items the file left out are checked to hold their defaults still. Both passes
 * share one image buffer, one upload buffer and one request, so nothing here can run concurrently
 * or be re-entered. Timing changes kept over a restart take the same path: they are written out as
 * a small configuration file and loaded on top of the configuration.
 */
#include "ConApp/Config/config_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Config/item_dictionary.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Links/timing_transfer.h"
#include "ConApp/Traffic/mova.h"

// One entry per record stored, in the order of the file. config_verify_loaded_items depends on
// that order, as it rebuilds a running checksum over the records.
loaded_item_info loaded_items_info[LOADED_ITEMS_MAX]{};
// Set back to 0 when defaults are applied, not at the start of each file load, so the timing
// changes loaded later add their entries after those of the main configuration.
uint16_t loaded_items_count = 0;
char app_identity_text[10]{};

namespace {

// Both results are non-zero, so a caller has to compare with LOAD_OK; using the value as a truth
// value would take a failure for success.
constexpr uint8_t LOAD_OK = 2;
constexpr uint8_t LOAD_FAILED = 255;
constexpr int MODE_VERIFY = 1;
constexpr int MODE_LOAD = 2;
// Four bytes of length, then four of checksum. The length counts only the item area behind these 8
// bytes, so a file with length 112 takes 120 bytes.
constexpr uint32_t HEADER = 8;
// Item number, offset and data length, 16 bits each with the low byte first, ahead of the data of
// every record.
constexpr uint32_t RECORD_HEADER = 6;
// The upload writes a record header before the data, so the data asked for must be 6 bytes shorter
// than the buffer.
constexpr uint32_t DEFAULTS_CHECK_LENGTH = CONFIG_UPLOAD_BUFFER_SIZE - RECORD_HEADER;
constexpr int SEEN_BITS = 1056;

// The largest item area the table allows: every junction and timing item whole with its record
// header, and a quarter more.
constexpr uint32_t table_max_area() {
    // Worked out at compile time because it sizes a static buffer. Rows with neither of the 0xC0
    // flag bits add nothing; a sum of 1000 gives 1250.
    uint32_t a = 0;
#define CFG_ITEM(number, mnemonic, variable, offset, size, rule, factor, flags, range) \
    a += ((flags)&0xC0) != 0 ? (size) + 6 : 0;
#include "ConApp/Config/config_item_table.def"
    return a + a / 4;
}
constexpr uint32_t IMAGE_BUFFER_SIZE = table_max_area() + HEADER;

// The file image: read once per load, so one buffer of the largest allowed size serves.
uint8_t image_buffer[IMAGE_BUFFER_SIZE];
// Holds one record at a time, either read back from an item or made from its defaults. Every
// upload overwrites it, so whatever is needed from it must be used before the next request.
uint8_t upload_buffer[CONFIG_UPLOAD_BUFFER_SIZE];
// One bit per item number that a file has set. config_defaults_check passes over these items, as
// they need not hold their defaults any more.
uint8_t loaded_mask[LOADED_ITEMS_MAX / 8];
// Shared by all the item accesses here. During a file walk its consumed field is the position in
// the item area, so nothing may initialise it again between two records.
udi_request request;
// Filled at the start of config_load. The identity check and the version stamp of the timing
// changes read it, so they need config_load to have run first.
firmware_identity running_identity{};
char cpic_text[13];

// The firmware that last stored the non-volatile data. The identity is five characters without a
// terminator, which is why it is compared with a length of 5 and printed with %.5s.
struct backup_PIC_T {
    char identity[5];
    uint8_t issue;
    uint8_t draft;
};
backup_PIC_T backup_PIC{};
config_identity Config_config_id{};

uint32_t get_u32(const uint8_t* p) {
    return header_u32_get(p);
}

// Why a file's length field gave nothing to load, after the first read of the file took got of
// its 4 bytes (read_error: the error of that read, 0 when none): the read error, a file too short
// to hold the field, a file larger than any configuration, or a field of 0.
void length_field_cause(std::FILE* f, size_t got, int read_error, uint32_t max_n, char* out, size_t size) {
    // Tested before the byte count, because a failed read also leaves fewer than 4 bytes and would
    // otherwise be reported as an empty or short file.
    if (read_error != 0) {
        std::snprintf(out, size, "The file could not be read: %s.", std::strerror(read_error));
        return;
    }
    if (got == 0) {
        std::snprintf(out, size, "The file is empty.");
        return;
    }
    if (got < 4) {
        std::snprintf(out, size, "The file holds only %u byte%s.", static_cast<unsigned>(got),
                      got == 1 ? "" : "s");
        return;
    }
    // The smaller of the two limits that config_file_process applies, plus the header, so that it
    // can be compared with a whole file's size.
    const uint32_t largest =
        (max_n < IMAGE_BUFFER_SIZE - HEADER ? max_n : IMAGE_BUFFER_SIZE - HEADER) + HEADER;
    // A failed seek or tell gives -1, which is not above the limit, so the cause falls through to
    // the zero length field. The file position is lost here; the caller only closes the file
    // afterwards.
    const long end = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (end > static_cast<long>(largest)) {
        std::snprintf(out, size, "The file is larger than the %u bytes a configuration file can hold.",
                      largest);
        return;
    }
    std::snprintf(out, size, "Its length field holds 0.");
}

// Low byte first: the bytes 0x34 0x12 give 0x1234.
uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A bit number outside the mask reads as not set, and bit_set ignores it, so an item number taken
// from a file cannot reach beyond the array.
bool bit_get(const uint8_t* mask, uint32_t bit, uint32_t bits) {
    return bit < bits && (mask[bit / 8] & (1u << (bit % 8))) != 0;
}

void bit_set(uint8_t* mask, uint32_t bit, uint32_t bits) {
    if (bit < bits) {
        mask[bit / 8] = static_cast<uint8_t>(mask[bit / 8] | (1u << (bit % 8)));
    }
}

// Gives a printable text for unknown items too, as the result goes straight to a %s in the log.
const char* mnemonic_of(uint16_t item) {
    const config_item_row* row = config_item_find(item);
    return row != nullptr ? row->mnemonic : "?";
}

struct count_limit {
    const uint8_t* value;
    uint16_t item;
    uint8_t limit;
};

// Counts that other items' lengths and the modules' loops are bounded by; a file that sets one
// beyond what the firmware's tables hold is refused.
bool config_counts_check() {
    // The NUM rows are counts and may equal the table size; the LST rows and the LRT range are
    // last indexes and must stay one below it. With 32 phases NUMFAZ may be 32 but LSTFAZ at most
    // 31.
    const count_limit limits[] = {
        {&NUMFAZ, 518, CFG_MAX_PHASES},
        {&LSTFAZ, 519, CFG_MAX_PHASES - 1},
        {&NUMSTG, 541, CFG_MAX_STAGES},
        {&LSTSTG, 542, CFG_MAX_STAGES - 1},
        {&NUMGRP, 543, CFG_MAX_STREAMS},
        {&LSTGRP, 544, CFG_MAX_STREAMS - 1},
        {&NUMPRT, 514, CFG_MAX_PORTS},
        {&NUMPRI, 715, CFG_MAX_PRIORITY_UNITS},
        {&NUMBUS, 713, CFG_MAX_PRIORITY_UNITS},
        {&LSTBUS, 714, CFG_MAX_PRIORITY_UNITS - 1},
        {&LSTEV, 716, CFG_MAX_PRIORITY_UNITS - 1},
        {&NUMHRY, 697, CFG_MAX_HURRY_UNITS},
        {&NUMCCU, 569, CFG_MAX_CALL_CANCEL_UNITS},
        {&LSTCCU, 568, CFG_MAX_CALL_CANCEL_UNITS - 1},
        {&cfg_LRT_range[0], 926, CFG_MAX_LRT_UNITS - 1},
        {&cfg_LRT_range[1], 926, CFG_MAX_LRT_UNITS - 1},
        {&num_ls_cards, 809, 6},
    };
    for (const auto& c : limits) {
        // Reads the variables themselves, so it is meaningful only once the file's records have
        // been stored. The first value over its limit ends the check and fails the load.
        if (*c.value > c.limit) {
            log_error(CtlrConfig, "Quarn Config: Item %u:%s value %u exceeds its limit of %u", c.item,
                      mnemonic_of(c.item), *c.value, c.limit);
            return false;
        }
    }
    return true;
}

// Compares the identities kept in non-volatile memory with those running now, and passes on
// whether the configuration or the firmware is new. config_load calls it after a failed load as
// well, with loaded false.
void identity_records_settle(bool loaded) {
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "backup_PIC", &backup_PIC, sizeof backup_PIC);
    // The configuration now in memory becomes the registry's running identity: the modules compare
    // their records with it from their next initialisation on.
    nv_config_id_set_running(initialise_cfg_checksum, reinterpret_cast<const char*>(CPIC));
    // Fetched after the running identity has been set, so it describes the configuration just
    // loaded; it replaces the kept record at the end.
    config_identity now{};
    nv_config_id_get(&now);
    uint8_t config_new = 0;
    uint8_t firmware_new = 0;
    uint8_t identity_missing = 0;
    if (kept != 0) {
        if (std::memcmp(backup_PIC.identity, running_identity.identity, 5) == 0 &&
            backup_PIC.issue == running_identity.issue && backup_PIC.draft == running_identity.draft) {
            log_info(CtlrConfig, "Non-volatile data backed-up by same firmware version.");
            firmware_new = 0;
        } else {
            log_notice(CtlrConfig,
                       "Non-volatile data stored by firmware %.5s Issue %d.%d (now running %.5s Issue %d.%d)",
                       backup_PIC.identity, backup_PIC.issue, backup_PIC.draft, running_identity.identity,
                       running_identity.issue, running_identity.draft);
            firmware_new = 1;
        }
        uint8_t id_kept = 1;
        nvram_register_item(&id_kept, 0, "Config_config_id", &Config_config_id, sizeof Config_config_id);
        // Matching identities are not enough: after a failed load the configuration counts as new,
        // since the variables may hold only defaults or part of a file.
        if (id_kept != 0 && loaded && nv_config_id_matches(&Config_config_id) != 0) {
            config_new = 0;
        } else if (id_kept != 0) {
            config_new = 1;
            log_notice(CtlrConfig, "Quarn Config: Changed from CIC:%.12s",
                       reinterpret_cast<const char*>(Config_config_id.bytes + 4));
        } else {
            log_error(CtlrConfig,
                      "Previous configuration identity not found; continuing assuming new Quarn config...");
            identity_missing = 1;
            config_new = 1;
        }
    } else {
        log_error(CtlrConfig,
                  "Previous firmware version info not found; continuing assuming new Quarn config...");
        identity_missing = 1;
        firmware_new = 1;
        config_new = 1;
    }
    // The kept records may be overwritten only after the comparisons above. Done earlier, the old
    // identity would be gone and every start would look unchanged.
    std::memcpy(backup_PIC.identity, running_identity.identity, 5);
    backup_PIC.issue = running_identity.issue;
    backup_PIC.draft = running_identity.draft;
    Config_config_id = now;
    // The modules see these flags at their first initialisation after the load.
    nv_identity_flags_set(config_new, firmware_new, identity_missing);
}

// Starts the shared request afresh with upload_buffer as its destination. It suits single
// accesses, not the file walk, which needs its position kept from one record to the next.
void request_for(uint8_t command, uint16_t access, uint16_t offset, uint16_t length) {
    udi_request_init(&request);
    request.command = command;
    request.access = access;
    request.offset = offset;
    request.length = length;
    request.upload = upload_buffer;
    request.upload_size = CONFIG_UPLOAD_BUFFER_SIZE;
}

// Every byte of every junction and timing item back to zero, as at power-up, so that the defaults
// and then the file set the whole configuration: an item the file leaves out, or the bytes of an
// item beyond the file's counts, never keep the values of a configuration loaded before. The
// items of neither class (the modules' working values and power-up data) are left to their
// modules.
void configuration_items_clear() {
    for (int i = 0; i < config_item_row_count; ++i) {
        const config_item_row& row = config_item_rows[i];
        // Rows without a variable have nothing to clear, so the null test must come before the
        // memset.
        if ((row.flags & (ITEM_JUNCTION | ITEM_TIMING)) != 0 && row.variable != nullptr) {
            std::memset(row.variable, 0, row.size);
        }
    }
}

// The defaults check of one item: 2 passed, 255 failed.
uint8_t default_check_item(uint16_t item) {
    request_for(UDI_UPLOAD, ACCESS_FILE, 0, static_cast<uint16_t>(DEFAULTS_CHECK_LENGTH));
    updl_item_dispatch(&request, item);
    const uint8_t low = static_cast<uint8_t>(request.type_flags & 0xFF);
    // An item that cannot be uploaded, is a value or read-only item, or has neither class bit
    // (flags of 63 or less) passes without a comparison: it has no stored default to hold it to.
    if (request.result != UDI_OK || (low & (ITEM_VALUE_MASK | ITEM_READ_ONLY)) != 0 || low <= 63) {
        return LOAD_OK;
    }
    const char* name = request.item_name;
    const uint16_t got_item = get_u16(upload_buffer);
    const uint16_t got_offset = get_u16(upload_buffer + 2);
    const uint32_t length = get_u16(upload_buffer + 4);
    if (got_item != item) {
        log_error(CtlrConfig, "Quarn Config: Failed to verify default contents for item %d:%s, item %d read",
                  item, name, got_item);
        return LOAD_FAILED;
    }
    if (got_offset != 0) {
        log_error(
            CtlrConfig,
            "Quarn Config: Failed to verify default contents for item id %d:%s, non-zero offset %d read",
            item, name, got_offset);
        return LOAD_FAILED;
    }
    const uint8_t* data = upload_buffer + RECORD_HEADER;
    uint32_t start = 0;
    uint32_t count = 0;
    bool per_byte = false;
    uint16_t fill = 0;
    // Index of the item's entry in the defaults table. An entry is the item number, start, count
    // and flags, then either one word per byte or a single fill word. Without an entry count stays
    // 0, so every byte is expected to be zero.
    const uint16_t at = dl_lookup[item];
    if (at != DL_NO_DEFAULT && at + 4u < dl_cnf_items_words) {
        start = dl_cnf_items[at + 1];
        count = dl_cnf_items[at + 2];
        per_byte = (dl_cnf_items[at + 3] & DL_PER_BYTE) != 0;
        fill = dl_cnf_items[at + 4];
        log_info(CtlrConfig, "Quarn Config: Item %u:%s - Checking default values in %u byte(s)", item, name,
                 count);
        if (per_byte && start + count < length) {
            log_info(CtlrConfig,
                     "Quarn Config: Item %u:%s - Checking remaining %u byte(s) of %u are still zero", item,
                     name, length - start - count, length);
        }
    } else {
        log_info(CtlrConfig, "Quarn Config: Item %u:%s - Checking all %u byte(s) still zero", item, name,
                 length);
    }
    // Bytes outside the entry's range must still be zero. With start 2, count 3, fill 7 and length
    // 6 the expected bytes are 0 0 7 7 7 0.
    for (uint32_t k = 0; k < length; ++k) {
        uint32_t expected = 0;
        if (count != 0 && k >= start && k < start + count) {
            // A per-byte value is taken from the word as far into the entry's values as k is
            // beyond start. An index past the end of the table yields 0 instead of being read.
            expected =
                per_byte ? (at + 4u + (k - start) < dl_cnf_items_words ? dl_cnf_items[at + 4 + k - start] : 0)
                         : fill;
        }
        if (data[k] != expected) {
            log_error(CtlrConfig, "Quarn Config: Default for item %u:%s at offset %u, expected:%u, actual:%u",
                      item, name, k, expected, data[k]);
            return LOAD_FAILED;
        }
    }
    return LOAD_OK;
}

}  // namespace

// The same sum as table_max_area, but taken at run time from the item dictionary. A file has to
// satisfy both this limit and the size of the image buffer.
uint32_t config_file_max_length() {
    uint32_t sum = 0;
    uint32_t count = 0;
    updl_sum_max_lengths(ITEM_JUNCTION | ITEM_TIMING, &sum, &count);
    const uint32_t a = sum + RECORD_HEADER * count;
    return a + a / 4;
}

// Runs the whole start-up load in a fixed order: defaults, check of the file, load, read-back,
// identity records. Each step runs only while the ones before it succeeded, except the identity
// records, which are settled in either case.
bool config_load(const char* path) {
    firmware_identity_ops.get_identity(running_identity.identity);
    firmware_identity_ops.get_issue(&running_identity.issue);
    firmware_identity_ops.get_draft(&running_identity.draft);
    char issue_text[4];
    const int issue = running_identity.issue % 100;
    // The issue always takes two characters: 5 becomes "5 " and 12 stays "12". The remainder by
    // 100 keeps it within the 4-byte buffer, and the fixed width keeps the texts below at a known
    // length.
    std::snprintf(issue_text, sizeof issue_text, issue < 10 ? "%d " : "%d", issue);
    char text[32];
    std::snprintf(text, sizeof text, "%-5.5s ISS %s", running_identity.identity, issue_text);
    std::memset(PPIC, 0, sizeof PPIC);
    // Copies at most the size of PPIC, so a text that fills it has no terminator. Shorter texts
    // are followed by the zeros just set.
    std::memcpy(PPIC, text, std::strlen(text) < sizeof PPIC ? std::strlen(text) : sizeof PPIC);
    std::snprintf(text, sizeof text, "%-5.5s - %s", running_identity.identity, issue_text);
    // Exactly 10 characters: five of identity, three of " - " and two of issue, as in "QF310 - 5
    // ". They fill the array, so it is not a terminated string and must be printed with a length.
    std::memcpy(app_identity_text, text, sizeof app_identity_text);
    log_notice(CtlrConfig, "Emulation of software package 418/2/%-5.5s/000 version %d.%d",
               running_identity.identity, running_identity.issue, running_identity.draft);

    bool ok = true;
    // The defaults come before the file because they clear the items and the list of loaded
    // records; applied afterwards they would wipe out what the file had set. The group check
    // borrows upload_buffer as well.
    if (!config_defaults_apply() || !group_check_ok(upload_buffer, CONFIG_UPLOAD_BUFFER_SIZE)) {
        log_error(CtlrConfig, "Quarn Config loading aborted. Initial internal checks have failed.");
        ok = false;
    }
    uint32_t checksum = 0;
    if (ok) {
        // The whole file is checked before its first record is loaded, so a file that fails the
        // check leaves the defaults in place rather than a mixture.
        ok = config_file_verify(path) && config_file_load(&checksum, path);
    }
    if (ok) {
        // Sums the items as they now stand in memory. A difference from the header's checksum
        // means that some value was not stored as the file gave it, even though each access
        // reported success.
        const uint32_t readback = config_verify_loaded_items();
        if (readback != initialise_cfg_checksum) {
            log_error(
                CtlrConfig,
                "Quarn Config: Checksum of all loaded items (0x%08X) doesn't match Quarn checksum (0x%08X)",
                readback, initialise_cfg_checksum);
            ok = false;
        } else {
            log_info(CtlrConfig, "Quarn Config: Checksum of all loaded items matches Quarn checksum (0x%08X)",
                     initialise_cfg_checksum);
        }
    }
    if (ok) {
        log_notice(CtlrConfig, "Successfully loaded Quarn config CIC:%.12s",
                   reinterpret_cast<const char*>(CPIC));
    }
    // Must follow the load, as the running identity is made from the checksum and the CPIC text
    // that the load has set.
    identity_records_settle(ok);
    if (ok) {
        primary_config_image_build();
    }
    return ok;
}

bool config_file_verify(const char* path) {
    uint32_t unused = 0;
    return config_file_process(path, MODE_VERIFY, &unused);
}

bool config_file_load(uint32_t* checksum, const char* path) {
    return config_file_process(path, MODE_LOAD, checksum);
}

// Both passes come through here and each reads the file anew into image_buffer, replacing what was
// there. A null path is handled like a file that does not open. The checksum is written only in
// load mode.
bool config_file_process(const char* path, int mode, uint32_t* checksum) {
    log_info(CtlrConfig, mode == MODE_VERIFY ? "Quarn Config: Verifying file" : "Quarn Config: Loading file");
    bool ok = false;
    std::FILE* f = path != nullptr ? host_hooks.open_file(path, "rb") : nullptr;
    if (f == nullptr) {
        log_error(CtlrConfig, "Quarn Config: Can't open file!");
    } else {
        const uint32_t max_n = config_file_max_length();
        uint8_t head[4];
        // Cleared so that an error left by some earlier call is not reported as the cause. If the
        // read fails without setting errno, EIO stands in for it.
        errno = 0;
        const size_t got = std::fread(head, 1, 4, f);
        const int read_error = std::ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
        // A short read is turned into length 0, so it shares the branch that looks for the cause.
        const uint32_t n = got == 4 ? get_u32(head) : 0;
        if (n == 0) {
            char cause[128];
            length_field_cause(f, got, read_error, max_n, cause, sizeof cause);
            log_error(CtlrConfig, "Quarn Config: Can't read length field from file! %s", cause);
        } else {
            log_info(CtlrConfig, "Quarn Config: Length field contains 0x%08X (%d bytes)", n,
                     static_cast<int>(n));
            // The order of the tests matters: n + HEADER can wrap, as 0xFFFFFFFC + 8 gives 4, but
            // such an n is already caught by the comparison with max_n. The second test keeps the
            // read below inside image_buffer.
            if (n > max_n || n + HEADER > IMAGE_BUFFER_SIZE) {
                log_warning(CtlrConfig, "Quarn Config: Length exceeds calculated maximum! (%u>%d)", n,
                            static_cast<int>(max_n));
                log_error(CtlrConfig, "Quarn Config: File of incorrect format?");
            } else if (std::fseek(f, 0, SEEK_SET) != 0 ||
                       std::fread(image_buffer, 1, n + HEADER, f) != n + HEADER) {
                // Reached when fewer than n + 8 bytes can be read from the start of the file.
                // Bytes after that length are not read, so a longer file is accepted.
                log_error(CtlrConfig,
                          "Quarn Config: Failed to read the required %d bytes from file; is file corrupt?",
                          static_cast<int>(n + HEADER));
            } else if (mode == MODE_VERIFY) {
                ok = config_image_check(image_buffer);
            } else {
                ok = config_image_load(checksum, image_buffer) == LOAD_OK;
            }
        }
        std::fclose(f);
    }
    if (mode == MODE_VERIFY) {
        if (ok) {
            log_info(CtlrConfig, "Quarn Config: Verify Successful.");
        } else {
            log_error(CtlrConfig, "Quarn Config: Verify failed!");
        }
    } else if (ok) {
        log_info(CtlrConfig, "Quarn Config: Load Successful");
    } else {
        log_error(CtlrConfig, "Quarn Config: Load failed!");
    }
    return ok;
}

// Checks the image in three steps: its checksum, the firmware it asks for, then a walk over all
// its records with the range-check command. The walk relies on the earlier steps for a plausible
// length and a first record.
bool config_image_check(uint8_t* image) {
    uint32_t checksum = 0;
    if (config_image_verify(image, &checksum) != 0) {
        return false;
    }
    firmware_identity configured{};
    // A first record that the item area cannot hold whole counts as no identity record.
    static const uint8_t no_record[12] = {};
    // The identity check reads 12 bytes: a 6-byte record header, five characters of identity and
    // the issue. The length is tested first so that a very short item area is not read past its
    // end.
    const uint8_t* first = get_u32(image) >= RECORD_HEADER + 6 ? image + HEADER : no_record;
    if (!config_firmware_id_check(first, &configured, running_identity)) {
        return false;
    }
    return config_items_load(image, UDI_RANGE_CHECK) == LOAD_OK;
}

// Checks the image again before storing anything, because it comes from a second read of the file.
// If a later step fails, the values stored so far remain in the variables; nothing is rolled back
// here.
uint8_t config_image_load(uint32_t* checksum, uint8_t* image) {
    if (!config_image_check(image)) {
        return LOAD_FAILED;
    }
    *checksum = get_u32(image + 4);
    // Stored before the checksums below, which take it in.
    initialise_cfg_checksum = *checksum;
    // The counts are checked straight after the load, since the loops below run up to NUMGRP and
    // NUMFAZ and would leave their tables if those were too large.
    if (config_items_load(image, UDI_LOAD) != LOAD_OK || !config_counts_check()) {
        return LOAD_FAILED;
    }
    // Every phase's stream comes from FAZGRP: a phase of stream 0, or one beyond NUMFAZ, gets 0,
    // whatever the file carried for it, so no reader indexes a stream that does not exist.
    std::memset(STREAM_FOR_FAZ, 0, sizeof STREAM_FOR_FAZ);
    // Each bit of FAZGRP[s] is a phase of stream s: 0x0C in FAZGRP[1] puts phases 2 and 3 in
    // stream 1. Stream 0 needs no pass, as 0 is already set, and a phase named by several streams
    // goes to the highest. NUMFAZ is at most 32 here, which keeps the shift within its 32 bits.
    for (uint32_t s = 1; s < NUMGRP; ++s) {
        for (uint32_t p = 0; p < NUMFAZ; ++p) {
            if ((FAZGRP[s] & (1u << p)) != 0) {
                STREAM_FOR_FAZ[p] = static_cast<uint8_t>(s);
            }
        }
    }
    imu_config_build();
    jnc_say_checksums_compute();
    // Comes last because it depends on the marks the load has left in loaded_mask. Its result is
    // the result of the load.
    return config_defaults_check();
}

bool config_firmware_id_check(const uint8_t* first_record, firmware_identity* configured,
                              const firmware_identity& running) {
    // The identity has to be the first record: item 1, from offset 0, with at least 6 bytes. With
    // anything else there, the configuration is taken to need QF310 and is refused with a warning
    // to the host.
    if (get_u16(first_record) != 1 || get_u16(first_record + 2) != 0 || get_u16(first_record + 4) < 6) {
        std::memcpy(configured->identity, "QF310", 5);
        configured->issue = 0;
        configured->draft = 0;
        host_hooks.config_warning("This configuration appears to require QF310 firmware.",
                                  "Configuration and Firmware are not compatible");
        log_error(CtlrConfig, "Quarn Config: Config appears to require QF310 firmware");
        return false;
    }
    std::memcpy(configured->identity, first_record + RECORD_HEADER, 5);
    configured->issue = first_record[RECORD_HEADER + 5];
    configured->draft = 0;
    // Running issue 4 without a draft accepts configurations for issues up to 4. With draft 2 of
    // issue 4 it also accepts issue 5, as if the draft were already the next issue.
    const uint32_t allowed = running.issue + (running.draft != 0 ? 1u : 0u);
    if (std::memcmp(configured->identity, running.identity, 5) == 0 && configured->issue <= allowed) {
        return true;
    }
    log_error(CtlrConfig,
              "Quarn Config: Config requests firmware version %.5s issue %u but running %.5s issue %u.%u",
              configured->identity, configured->issue, running.identity, running.issue, running.draft);
    return false;
}

// Walks the records of an image and hands each to the item dispatcher, with either the range-check
// or the load command. The first bad record ends the walk; in load mode the records before it stay
// stored.
uint8_t config_items_load(uint8_t* image, uint8_t command) {
    udi_request_init(&request);
    // Belongs to one walk only, so the check pass does not make every record of the load pass look
    // like a duplicate.
    uint8_t seen[SEEN_BITS / 8]{};
    const uint32_t n = get_u32(image);
    const uint8_t* items = image + HEADER;
    if (n == 0) {
        return LOAD_OK;
    }
    uint8_t result = LOAD_OK;
    request.data = items;
    // From here on the dispatcher moves this forward past each record it accepts, and the loop
    // reads it as the offset of the next one.
    request.consumed = 0;
    while (result != LOAD_FAILED && request.consumed < n) {
        const uint32_t at = request.consumed;
        const uint8_t* rec = items + at;
        // The remaining length cannot wrap, as the loop runs only while consumed is below n. It
        // has to be tested before the header's six bytes are read.
        if (n - at < RECORD_HEADER) {
            log_error(CtlrConfig, "Quarn Config: Unexpected end of file (needed %u bytes from %u byte file)",
                      at + RECORD_HEADER, n);
            return LOAD_FAILED;
        }
        const uint16_t item = get_u16(rec);
        const uint16_t offset = get_u16(rec + 2);
        const uint16_t length = get_u16(rec + 4);
        // Both the dispatcher and the later checks rely on the record lying whole within the item
        // area. With 20 bytes left, a record may carry at most 14 bytes of data.
        if (n - at < RECORD_HEADER + length) {
            log_error(CtlrConfig, "Quarn Config: Unexpected end of file (needed %u bytes from %u byte file)",
                      at + RECORD_HEADER + length, n);
            return LOAD_FAILED;
        }
        request.command = command;
        request.access = ACCESS_FILE;
        request.offset = offset;
        request.length = length;
        request.data = rec;
        // An item may be split over several records, so only a second record at offset 0 is a
        // duplicate: offsets 0 and 200 are accepted, 0 and 0 are not.
        if (bit_get(seen, item, SEEN_BITS) && offset == 0) {
            log_error(CtlrConfig, "Quarn Config: Duplicate item %u", item);
            return LOAD_FAILED;
        }
        updl_item_dispatch(&request, item);
        if (request.result == UDI_NOT_IN_DICTIONARY) {
            log_error(CtlrConfig, "Quarn Config: Unknown item %u", item);
            return LOAD_FAILED;
        }
        if (request.result != UDI_OK) {
            log_error(CtlrConfig, "Quarn Config: Invalid item %u:%s (Error code %d)", item, mnemonic_of(item),
                      request.result);
            return LOAD_FAILED;
        }
        // A record whose access consumed nothing would stall the walk.
        if (request.consumed <= at) {
            log_error(CtlrConfig, "Quarn Config: Invalid item %u:%s (Error code %d)", item, mnemonic_of(item),
                      UDI_INTERNAL_FAULT);
            return LOAD_FAILED;
        }
        // Marked only after the access has succeeded, so the mask names items whose record was
        // really accepted.
        bit_set(seen, item, SEEN_BITS);
        if (command == UDI_LOAD) {
            bit_set(loaded_mask, item, LOADED_ITEMS_MAX);
            // Stored before the count is tested: the entry that makes the count reach
            // LOADED_ITEMS_MAX still fits the array but fails the load. The count then returns to
            // 0, so a later load cannot write past the end.
            loaded_items_info[loaded_items_count] = {item, offset, length};
            loaded_items_count = static_cast<uint16_t>(loaded_items_count + 1);
            if (loaded_items_count >= LOADED_ITEMS_MAX) {
                loaded_items_count = 0;
                log_error(CtlrConfig,
                          "Quarn Config: size of loaded_items_info[%u] exceeded - too many items?",
                          LOADED_ITEMS_MAX);
                result = LOAD_FAILED;
            }
        }
    }
    return result;
}

// Uploads every recorded piece again and sums header and data in file order. If memory holds what
// the file carried, these are the same bytes as the file's item area, so the result can be
// compared with the header's checksum. Without records it returns 0.
uint32_t config_verify_loaded_items() {
    uint32_t state = 0;
    for (uint32_t i = 0; i < loaded_items_count; ++i) {
        const loaded_item_info& e = loaded_items_info[i];
        request_for(UDI_UPLOAD, ACCESS_FILE, e.offset, e.length);
        updl_item_dispatch(&request, e.item);
        // The upload must return the very record that was asked for; the headers go into the sum
        // too, so a different offset or length would change it.
        const uint16_t got_item = get_u16(upload_buffer);
        const uint16_t got_offset = get_u16(upload_buffer + 2);
        const uint16_t got_length = get_u16(upload_buffer + 4);
        if (request.result != UDI_OK || got_item != e.item || got_offset != e.offset ||
            got_length != e.length) {
            log_error(CtlrConfig,
                      "Quarn Config: Failed to verify item %u, offset %u, length %u (error code %d), found "
                      "item %u, "
                      "offset %u, length %u",
                      e.item, e.offset, e.length, request.result, got_item, got_offset, got_length);
            return ~state;
        }
        log_info(CtlrConfig, "Quarn Config: Item %u:%s - Checking %d bytes loaded from Quarn", e.item,
                 request.item_name, e.length);
        // The checksum is carried from record to record in state and closed only with the last
        // one; closing it earlier would give a different sum.
        const bool last = i + 1 == loaded_items_count;
        state = fletcher_checksum(upload_buffer, RECORD_HEADER + got_length, state,
                                  last ? FLETCHER_FINAL : FLETCHER_RUNNING);
    }
    return state;
}

// Brings all junction and timing items to their defaults and forgets earlier loads. Defaults go
// through the same load command as a file's records, so they are stored by the same item rules.
bool config_defaults_apply() {
    log_info(CtlrConfig, "Config Defaults: Starting...");
    loaded_items_count = 0;
    std::memset(loaded_mask, 0, sizeof loaded_mask);
    std::memset(loaded_items_info, 0, sizeof loaded_items_info);
    // The walk below steps through the table by the counts found in it, so the table has to be
    // checked first.
    if (!dl_tables_check()) {
        log_error(CtlrConfig, "Config Defaults: Failed!");
        return false;
    }
    configuration_items_clear();
    uint32_t at = 0;
    // Needs a whole entry of at least five words; an item number of 0 ends the table.
    while (at + 4 < dl_cnf_items_words && dl_cnf_items[at] != 0) {
        const uint16_t item = dl_cnf_items[at];
        // Has the dispatcher write the item's defaults into upload_buffer as a complete record,
        // which the second request then loads from that same buffer.
        request_for(UDI_GET_DEFAULTS, ACCESS_FILE, 0, 0);
        updl_item_dispatch(&request, item);
        if (request.result != UDI_OK) {
            log_error(CtlrConfig,
                      "Config Defaults: Can't get default values for config item %u:%s (error code %u)", item,
                      mnemonic_of(item), request.result);
            return false;
        }
        const uint16_t length = get_u16(upload_buffer + 4);
        udi_request_init(&request);
        request.command = UDI_LOAD;
        request.access = ACCESS_FILE;
        request.offset = 0;
        request.length = length;
        request.data = upload_buffer;
        updl_item_dispatch(&request, item);
        if (request.result != UDI_OK) {
            log_error(CtlrConfig, "Config Defaults: Failed to default config item %u:%s (error code %u)",
                      item, mnemonic_of(item), request.result);
            return false;
        }
        // Moves on by the four leading words and the values: a per-byte entry with count 3 takes 7
        // words, a fill entry 5 whatever its count.
        at += 4 + ((dl_cnf_items[at + 3] & DL_PER_BYTE) != 0 ? dl_cnf_items[at + 2] : 1u);
    }
    // Taken once all the defaults are in place. A difference from the stored value fails the
    // defaults, and config_load then does not open the file.
    const uint32_t computed = safety_data_checksum_compute();
    if (computed == safety_data_checksum) {
        log_info(CtlrConfig, "Config Defaults: Safety data checksum 0x%08X is correct.", computed);
        log_info(CtlrConfig, "Config Defaults: Complete");
        return true;
    }
    log_error(CtlrConfig, "Config Defaults: Safety data checksum is 0x%08X but 0x%08X calculated!",
              safety_data_checksum, computed);
    log_error(CtlrConfig, "Config Defaults: Failed!");
    return false;
}

// Confirms that items the file did not set are unchanged, which also catches an item altered while
// another was loaded. Stops at the first difference.
uint8_t config_defaults_check() {
    for (uint16_t item = 1; item <= 973; ++item) {
        if (item >= 480 && item <= 511) {
            continue;
        }
        if (item == 56 || item == 340 || item == 654 || item == 897) {
            log_info(CtlrConfig, "Quarn Config: Item %u - Default check not performed on ignored item", item);
            continue;
        }
        // An item counts as loaded once any record has set part of it, and is then passed over
        // whole.
        if (bit_get(loaded_mask, item, LOADED_ITEMS_MAX)) {
            log_info(CtlrConfig, "Quarn Config: Item %u - Default check not performed on loaded item", item);
            continue;
        }
        if (default_check_item(item) != LOAD_OK) {
            return LOAD_FAILED;
        }
    }
    return LOAD_OK;
}

// Sums the items as they stand at the call, so it has to be called again whenever a load has
// changed them, as timing_changes_save does.
void jnc_say_checksums_compute() {
    SAY_checksum = config_class_checksum(ITEM_TIMING, 0);
    JNC_checksum = config_class_checksum(ITEM_JUNCTION, 0);
    log_info(CtlrConfig, "JNC_checksum = 0x%08X, SAY_checksum = 0x%08X", JNC_checksum, SAY_checksum);
}

// Copies CPIC up to its first space or zero byte and adds a terminator. The text lives in one
// static buffer, so the next call overwrites it.
const char* config_cpic_text() {
    size_t n = 0;
    while (n < sizeof CPIC && CPIC[n] != ' ' && CPIC[n] != 0) {
        cpic_text[n] = static_cast<char>(CPIC[n]);
        ++n;
    }
    cpic_text[n] = '\0';
    return cpic_text;
}

// ---- Timing changes kept over a restart ----

uint8_t timing_changes_buffer[TIMING_CHANGES_ROOM]{};
// Bytes of the buffer in use, head included. 0 means not set up yet, and timing_changes_save then
// works it out first.
uint32_t timing_changes_size = 0;

namespace {

// The configuration the kept changes belong to. Changes made for another configuration are
// discarded instead of being applied.
config_identity timing_changes_config_id{};

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t changes_u16(uint32_t at) {
    return static_cast<uint16_t>(timing_changes_buffer[at] | (timing_changes_buffer[at + 1] << 8));
}

// The changes as a configuration file: the configuration's CID record first (the loader wants
// it), then the kept records. False when the file cannot be written.
bool changes_file_write(uint32_t records_length, uint32_t* length, uint32_t* with_headers,
                        uint32_t* checksum) {
    // Item 1, offset 0, length 6: the record config_firmware_id_check insists on finding first. It
    // is copied from the loaded CID, so the changes ask for the same firmware as the
    // configuration.
    uint8_t cid[RECORD_HEADER + 6];
    put_u16(cid, 1);
    put_u16(cid + 2, 0);
    put_u16(cid + 4, 6);
    std::memcpy(cid + RECORD_HEADER, CID, 6);
    // With 100 bytes of kept records n is 112 and the file 120 bytes long. The size is tested
    // before anything is copied into image_buffer.
    const uint32_t n = sizeof cid + records_length;
    if (n + HEADER > IMAGE_BUFFER_SIZE) {
        return false;
    }
    header_u32_put(image_buffer, n);
    std::memcpy(image_buffer + HEADER, cid, sizeof cid);
    std::memcpy(image_buffer + HEADER + sizeof cid, timing_changes_buffer + TIMING_CHANGES_HEAD,
                records_length);
    *checksum = file_checksum(image_buffer + HEADER, image_buffer + HEADER + n);
    // Has to be in place before the second sum, which covers the header as well as the items.
    header_u32_put(image_buffer + 4, *checksum);
    *with_headers = file_checksum(image_buffer, image_buffer + HEADER + n);
    *length = n;
    std::FILE* f = host_hooks.open_file(TIMING_CHANGES_FILE, "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(image_buffer, 1, n + HEADER, f) == n + HEADER;
    // Closes the file even after a short write, and counts a failed close as a failure, since
    // buffered data may reach the file only then.
    return std::fclose(f) == 0 && written;
}

}  // namespace

// Takes no memory: it works out how much of the fixed buffer is needed for every timing item at
// full length with its record header, plus the head. Too large a need leaves the size at 0.
bool timing_changes_allocate() {
    uint32_t sum = 0;
    uint32_t count = 0;
    updl_sum_max_lengths(static_cast<uint8_t>(ITEM_TIMING), &sum, &count);
    const uint32_t size = sum + RECORD_HEADER * count + TIMING_CHANGES_HEAD;
    if (size > TIMING_CHANGES_ROOM) {
        log_error(CtlrConfig, "Unable to allocate memory for timing configuration changes.");
        timing_changes_size = 0;
        return false;
    }
    timing_changes_size = size;
    return true;
}

// Empties the buffer and stamps it with the running firmware. The head holds the records' length
// at byte 0, the expected SAY_checksum at byte 4, issue and draft at bytes 8 and 9, and at byte 10
// a 16-bit value that is 0 when there are no changes. The size in use is left alone.
void timing_changes_reset() {
    std::memset(timing_changes_buffer, 0, sizeof timing_changes_buffer);
    timing_changes_buffer[8] = running_identity.issue;
    timing_changes_buffer[9] = running_identity.draft;
}

void timing_changes_release() {
    timing_changes_reset();
    timing_changes_size = 0;
}

// Applies the timing changes kept in non-volatile memory to the configuration already loaded,
// through a file and the ordinary loader. Having nothing to apply, or changes of another
// configuration, counts as success.
bool timing_changes_save() {
    if (timing_changes_size == 0 && !timing_changes_allocate()) {
        return false;
    }
    // Carried through both registrations and tested once after them: the changes are used only if
    // the buffer and its configuration identity were both kept.
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "timing_configuration_data_changes", timing_changes_buffer,
                        timing_changes_size);
    nvram_register_item(&kept, 0, "CONFIG_config_id", &timing_changes_config_id,
                        sizeof timing_changes_config_id);
    if (kept == 0 || nv_config_id_matches(&timing_changes_config_id) == 0) {
        nv_data_initialised_report(CtlrConfig);
        // Takes on the current identity before emptying the buffer, so that changes stored from
        // now on belong to this configuration.
        nv_config_id_get(&timing_changes_config_id);
        log_warning(CtlrConfig, "Discarding timing configuration changes");
        timing_changes_reset();
        return true;
    }
    log_notice(CtlrConfig, "Loading timing configuration changes (if any)...");
    // This length comes from kept memory, so it is compared with the room behind the head before
    // the records are copied.
    const uint32_t records_length = header_u32_get(timing_changes_buffer);
    if (changes_u16(10) == 0 || records_length == 0) {
        log_warning(CtlrConfig, "No Timing Configuration Data Changes Detected.");
        return true;
    }
    uint32_t length = 0;
    uint32_t with_headers = 0;
    uint32_t checksum = 0;
    if (records_length > timing_changes_size - TIMING_CHANGES_HEAD ||
        !changes_file_write(records_length, &length, &with_headers, &checksum)) {
        log_error(CtlrConfig, "Unable to open file to store timing configuration data.");
        return false;
    }
    log_info(CtlrConfig, "Length = %d, Checksum (including headers) = 0x%08X, Checksum = 0x%08X",
             static_cast<int>(length), with_headers, checksum);
    log_info(CtlrConfig, "Verifying timing configuration changes...");
    // The load takes the file's checksum as the configuration's; the configuration keeps its own.
    const uint32_t file_header_checksum = initialise_cfg_checksum;
    uint32_t loaded = 0;
    // The defaults are not applied again, so loaded_mask still marks the main configuration's
    // items, and the defaults check at the end of this load passes over them and the changed items
    // alike.
    const bool ok = config_file_verify(TIMING_CHANGES_FILE) && config_file_load(&loaded, TIMING_CHANGES_FILE);
    // Put back whether or not the load succeeded, and the class checksums are computed again in
    // both cases, because a load that failed midway may already have changed some items.
    initialise_cfg_checksum = file_header_checksum;
    jnc_say_checksums_compute();
    config_checksum_restart_request();
    if (!ok) {
        return false;
    }
    // The checksum stored with the changes covers the timing items as they should be once the
    // changes are applied, so it is compared with the freshly computed SAY_checksum.
    const uint32_t expected = header_u32_get(timing_changes_buffer + 4);
    if (SAY_checksum == expected) {
        log_notice(CtlrConfig, "Successfully loaded timing configuration changes");
        return true;
    }
    log_error(CtlrConfig, "Updated timing configuration data checksum mismatch, computed %04X, expected %04X",
              SAY_checksum, expected);
    // A mismatch is a failure only if the same issue and draft stored the changes. Under another
    // firmware version the changes are accepted in spite of it.
    if (timing_changes_buffer[8] == running_identity.issue &&
        timing_changes_buffer[9] == running_identity.draft) {
        log_error(CtlrConfig,
                  "Updated timing configuration data checksum mismatch. Firmware version still %d.%d",
                  running_identity.issue, running_identity.draft);
        return false;
    }
    log_notice(CtlrConfig, "Successfully loaded timing configuration changes (after firmware upgrade).");
    return true;
}
