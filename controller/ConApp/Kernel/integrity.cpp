#include "ConApp/Kernel/integrity.h"

#include <array>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Config/item_bytes.h"
#include "ConApp/Config/item_dictionary.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/nvram.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lmu_events.h"

uint32_t JNC_checksum = 0;
uint8_t junction_fault_found = 0;
uint8_t timing_fault_found = 0;
uint8_t watchdog_faults_found = 0;
uint8_t handset_twd_value = 0;

namespace {

constexpr uint32_t ITEM_BUFFER_SIZE = MAX_BYTES_IN_CONFIGURATION_DATA_ITEM + 6;
constexpr uint8_t HANDSET_REQUESTER_ID = 1;
constexpr uint8_t RFL_CLEARS_FAULTS = 2;
constexpr uint16_t LAST_ITEM = 973;
constexpr uint8_t EXPECTED_20MS_ROUTINE_COUNT = 3;  // the counted entries of one 20 ms routine

config_identity SInt_config_id{};

// One upload buffer for the checksum passes; they never run at the same time.
uint8_t item_buffer[ITEM_BUFFER_SIZE];

struct step_state_T {
    const uint8_t* position;
    uint32_t running;
};
step_state_T file_step{};

struct background_T {
    uint16_t next_item;
    uint32_t split_position;  // bytes of the current item already taken
    uint32_t junction_state;
    uint32_t timing_state;
    uint8_t junction_done;
    uint8_t timing_done;
    uint8_t restart;        // a restart was asked for (start, timing update)
    uint8_t pass_complete;  // the last call finished a pass
    uint8_t junction_reported;
    uint8_t timing_reported;
    uint8_t watchdog_logged;
    uint8_t last_twd;
    uint8_t timing_update_request;
    uint8_t status;
    uint8_t junction_buffer[BACKGROUND_STEP_BYTES];
    uint8_t timing_buffer[BACKGROUND_STEP_BYTES];
};
background_T bg{};

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Uploads a whole item into the checksum buffer; the result code, with the item's flags and
// data length.
uint8_t upload_whole_item(uint16_t item, uint16_t* flags, uint32_t* length) {
    udi_request r;
    udi_request_init(&r);
    r.command = UDI_UPLOAD;
    r.access = ACCESS_FILE;  // every byte of the variable
    r.offset = 0;
    r.length = 0;
    r.upload = item_buffer;
    r.upload_size = ITEM_BUFFER_SIZE;
    updl_item_dispatch(&r, item);
    *flags = r.type_flags;
    *length = r.result == UDI_OK ? (static_cast<uint32_t>(item_buffer[4]) | (item_buffer[5] << 8)) : 0;
    return r.result;
}

// One item of the background pass: its bytes in the upload's order, read from its variable in
// place. A value-masked item uploads each byte followed by a 255 mask byte.
struct pass_item_T {
    const uint8_t* readable;
    uint8_t value_mask;
};

// Bytes [position, position + n) of the item's upload data.
void pass_item_copy(const pass_item_T& item, uint32_t position, uint32_t n, uint8_t* to) {
    if (item.value_mask == 0) {
        item_bytes::copy(to, item.readable + position, n);
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = position + k;
        to[k] = (at & 1) != 0 ? 255 : item.readable[at / 2];
    }
}

// What the background pass does with an item number, from its dictionary row (the dictionary is
// constant, so this is worked out once): the pass passes over an item without a row served by the
// tables, takes a row too large for the checksum buffer through the upload (which refuses it and
// says why), and takes the bytes of every other item, adding them to the junction or timing sum
// by its class (junction first) or to none.
enum walk_kind_T : uint8_t { WALK_NONE, WALK_UPLOAD, WALK_JUNCTION, WALK_TIMING, WALK_UNCLASSED };

struct walk_entry_T {
    pass_item_T item;
    uint32_t length;  // the upload's data bytes
    walk_kind_T kind;
    uint16_t after;  // for an item passed over, the next item that is not (LAST_ITEM + 1 for none)
};

using walk_table_T = std::array<walk_entry_T, LAST_ITEM + 1>;

walk_table_T walk_table_build() {
    walk_table_T table{};
    for (uint16_t item = 1; item <= LAST_ITEM; ++item) {
        walk_entry_T& e = table[item];
        const config_item_row* row = config_item_find(item);
        if (row == nullptr) {
            continue;
        }
        const uint8_t value_mask = (row->flags & ITEM_VALUE_MASK) != 0 ? 1 : 0;
        const uint32_t upload_length = value_mask != 0 ? 2 * row->size : row->size;
        if (upload_length + 6 > ITEM_BUFFER_SIZE) {
            e.kind = WALK_UPLOAD;
        } else if (config_item_in_tables(item)) {
            e.item = {row->readable, value_mask};
            e.length = upload_length;
            e.kind = (row->flags & ITEM_JUNCTION) != 0 ? WALK_JUNCTION
                     : (row->flags & ITEM_TIMING) != 0 ? WALK_TIMING
                                                       : WALK_UNCLASSED;
        }
    }
    uint16_t after = LAST_ITEM + 1;
    for (uint16_t item = LAST_ITEM; item >= 1; --item) {
        table[item].after = after;
        if (table[item].kind != WALK_NONE) {
            after = item;
        }
    }
    return table;
}

// One sum of the background pass over the bytes taken in a step: short pieces are gathered in the
// sum's buffer and summed together, long ones are summed where they lie. The byte checksum gives
// the same value for bytes fed in any pieces, in their order.
struct pass_sum_T {
    uint8_t* buffer;
    uint32_t held;
    uint32_t state;
};

constexpr uint32_t SUMMED_IN_PLACE_FROM = 1024;

void pass_sum_add(pass_sum_T& sum, const pass_item_T& item, uint32_t position, uint32_t n) {
    if (item.value_mask == 0 && n >= SUMMED_IN_PLACE_FROM) {
        if (sum.held != 0) {
            sum.state = fletcher_checksum(sum.buffer, sum.held, sum.state, FLETCHER_RUNNING);
            sum.held = 0;
        }
        sum.state = fletcher_checksum(item.readable + position, n, sum.state, FLETCHER_RUNNING);
        return;
    }
    pass_item_copy(item, position, n, sum.buffer + sum.held);
    sum.held += n;
}

}  // namespace

uint32_t file_checksum(const uint8_t* start, const uint8_t* end) {
    uint8_t first = 1;
    uint32_t sum = 0;
    do {
        sum = config_checksum_step(start, end, &first, FILE_CHECKSUM_STEP);
    } while (first == 0);
    return sum;
}

const firmware_identity_ops_T firmware_identity_ops = {
    [](char* out5) {
        std::memcpy(out5, "73184", 5);
        return 0;
    },
    [](uint8_t* out) {
        *out = 11;
        return 0;
    },
    [](uint8_t* out) {
        *out = 0;
        return 0;
    },
};

const firmware_identity_ops_T firmware_identity_ops_unset = {
    [](char* out5) {
        std::memcpy(out5, "XXXXX", 5);
        return 0;
    },
    [](uint8_t* out) {
        *out = 0;
        return 0;
    },
    [](uint8_t* out) {
        *out = 0;
        return 0;
    },
};

uint32_t config_checksum_step(const uint8_t* data, const uint8_t* end, uint8_t* first_call, uint32_t step) {
    if (*first_call != 0) {
        *first_call = 0;
        file_step.running = 0;
        file_step.position = data;
    }
    const uint8_t* from = file_step.position;
    const uint32_t left = static_cast<uint32_t>(end - from);
    if (step >= left) {
        file_step.running = fletcher_checksum(from, left, file_step.running, FLETCHER_FINAL);
        file_step.position = end;
        *first_call = 1;
    } else {
        file_step.running = fletcher_checksum(from, step, file_step.running, FLETCHER_RUNNING);
        file_step.position = from + step;
    }
    return file_step.running;
}

int config_image_verify(uint8_t* image, uint32_t* checksum) {
    int failed = 0;
    const uint32_t n = get_u32(image);
    if (n <= 6) {
        log_error(CtlrIntegrity, "Config size too small");
        failed = 1;
    }
    const uint8_t* start = image + 8;
    const uint8_t* end = start + n;
    if (get_u32(image + 4) == 0xFFFFFFFF) {
        log_info(CtlrIntegrity, "Computing checksum");
        header_u32_put(image + 4, file_checksum(start, end));
    }
    const uint32_t field = get_u32(image + 4);
    const uint32_t actual = file_checksum(start, end);
    *checksum = actual;
    if (actual != field) {
        // The image's bounds are given as offsets within it, so the line reads the same every run.
        log_error(CtlrIntegrity,
                  "Config checksum incorrect, expected 0x%08x, actual 0x%08x, start 0x%08x, end 0x%08x",
                  field, actual, 8u, 8u + n);
        return 1;
    }
    return failed;
}

uint32_t config_class_checksum(uint8_t class_mask, int) {
    uint32_t state = 0;
    for (uint16_t item = 1; item <= LAST_ITEM; ++item) {
        uint16_t flags = 0;
        uint32_t length = 0;
        if (upload_whole_item(item, &flags, &length) == UDI_OK && (flags & class_mask) != 0) {
            state = fletcher_checksum(item_buffer + 6, length, state, FLETCHER_RUNNING);
        }
    }
    return fletcher_checksum(nullptr, 0, state, FLETCHER_FINAL);
}

int config_items_checksum_step(uint32_t* timing, int restart, uint32_t* junction) {
    if (restart != 0) {
        bg.next_item = 1;
        bg.split_position = 0;
        bg.junction_state = 0;
        bg.timing_state = 0;
        bg.junction_done = 0;
        bg.timing_done = 0;
    }
    static const walk_table_T walk_table = walk_table_build();
    // The walk's position is kept in locals and stored once: the sums of the pass would otherwise
    // have it read back from memory for every item.
    uint16_t next_item = bg.next_item;
    uint32_t split_position = bg.split_position;
    uint32_t taken = 0;
    pass_sum_T junction_sum{bg.junction_buffer, 0, bg.junction_state};
    pass_sum_T timing_sum{bg.timing_buffer, 0, bg.timing_state};
    while (next_item <= LAST_ITEM && taken < BACKGROUND_STEP_BYTES) {
        const walk_entry_T& entry = walk_table[next_item];
        walk_kind_T kind = entry.kind;
        pass_item_T item = entry.item;
        uint32_t length = entry.length;
        if (kind == WALK_UPLOAD) {
            uint16_t flags = 0;
            const uint8_t result = upload_whole_item(next_item, &flags, &length);
            const bool in_class = (flags & (ITEM_JUNCTION | ITEM_TIMING)) != 0;
            if (LMPOVER == 0 && in_class) {
                if (length > MAX_BYTES_IN_CONFIGURATION_DATA_ITEM) {
                    const config_item_row* row = config_item_find(next_item);
                    log_error(CtlrIntegrity,
                              "Config item %d:%s length %d is larger than %d "
                              "(MAX_BYTES_IN_CONFIGURATION_DATA_ITEM)",
                              next_item, row != nullptr ? row->mnemonic : "?", static_cast<int>(length),
                              static_cast<int>(MAX_BYTES_IN_CONFIGURATION_DATA_ITEM));
                    LMPOVER = 1;
                } else if (result != UDI_OK) {
                    log_error(CtlrIntegrity, "Config item %d can't be read for checksum check!", next_item);
                    LMPOVER = 1;
                }
            }
            if (result == UDI_OK) {
                // An upload that took the item left its bytes in the checksum buffer.
                item = {item_buffer + 6, 0};
                kind = (flags & ITEM_JUNCTION) != 0 ? WALK_JUNCTION
                       : (flags & ITEM_TIMING) != 0 ? WALK_TIMING
                                                    : WALK_UNCLASSED;
            } else {
                kind = WALK_NONE;
            }
        } else if (kind == WALK_NONE) {
            // Items passed over take none of the step's bytes: a run of them is passed at once.
            next_item = entry.after;
            split_position = 0;
            continue;
        } else {
            lmu_derived_item_build(next_item);
        }
        if (kind == WALK_NONE) {
            next_item = static_cast<uint16_t>(next_item + 1);
            split_position = 0;
            continue;
        }
        const uint32_t position = split_position < length ? split_position : length;
        const uint32_t n = length - position;
        const uint32_t take = n < BACKGROUND_STEP_BYTES - taken ? n : BACKGROUND_STEP_BYTES - taken;
        if (kind == WALK_JUNCTION) {
            pass_sum_add(junction_sum, item, position, take);
        } else if (kind == WALK_TIMING) {
            pass_sum_add(timing_sum, item, position, take);
        }
        taken += take;
        if (take < n) {
            split_position = position + take;
        } else {
            split_position = 0;
            next_item = static_cast<uint16_t>(next_item + 1);
        }
    }
    bg.next_item = next_item;
    bg.split_position = split_position;
    const bool complete = bg.next_item > LAST_ITEM;
    const int mode = complete ? FLETCHER_FINAL : FLETCHER_RUNNING;
    bg.junction_state = fletcher_checksum(junction_sum.buffer, junction_sum.held, junction_sum.state, mode);
    bg.timing_state = fletcher_checksum(timing_sum.buffer, timing_sum.held, timing_sum.state, mode);
    if (complete) {
        *junction = bg.junction_state;
        *timing = bg.timing_state;
        bg.junction_done = 1;
        bg.timing_done = 1;
    }
    return bg.junction_done != 0 && bg.timing_done != 0 ? 1 : 0;
}

uint32_t config_checksum_supervise() {
    if (bg.timing_update_request != 0) {
        bg.timing_update_request = 0;
        const uint32_t fresh = config_class_checksum(ITEM_TIMING, 0);
        // The requesters' changes are now part of the timing checksum.
        timing_update_flags = 0;
        if (fresh != SAY_checksum) {
            SAY_checksum = fresh;
            log_info(CtlrIntegrity, "Timing Config Checksum updated (%08X)", fresh);
        }
        bg.restart = 1;
        WD200C += 1;
        return fresh;
    }
    if (bg.restart != 0) {
        log_info(CtlrIntegrity, "Config checksum calculations restarted");
    }
    uint32_t timing = 0;
    uint32_t junction = 0;
    const int complete =
        config_items_checksum_step(&timing, bg.restart != 0 || bg.pass_complete != 0 ? 1 : 0, &junction);
    bg.restart = 0;
    bg.pass_complete = 0;
    uint32_t result = junction;
    if (complete != 0) {
        // The next call starts the next pass; only a restart that was asked for is logged, so a
        // healthy controller does not log every pass.
        bg.pass_complete = 1;
        if (junction_fault_found == 0 && junction != JNC_checksum) {
            log_error(CtlrIntegrity, "Junction Config Checksum = %08X; Calculated = %08X", JNC_checksum,
                      junction);
            junction_fault_found = 1;
        }
        if (timing_fault_found == 0 && timing != SAY_checksum) {
            log_error(CtlrIntegrity, "Timing Config Checksum = %08X; Calculated = %08X", SAY_checksum,
                      timing);
            timing_fault_found = 1;
        }
    }
    if (junction_fault_found != 0 && bg.junction_reported == 0) {
        fault_indication_set(0, 1);
        log_error(CtlrIntegrity, "Junction checksum failure logged; requesting shutdown...");
        LMPOVER = 1;
        bg.junction_reported = 1;
        result = 0;
    }
    if (timing_fault_found != 0 && bg.timing_reported == 0) {
        fault_indication_set(1, 1);
        log_error(CtlrIntegrity, "Timing checksum failure logged; requesting shutdown...");
        LMPOVER = 1;
        bg.timing_reported = 1;
        result = 0;
    }
    WD200C += 1;
    return result;
}

void config_checksum_restart_request() {
    bg.restart = 1;
}

void timing_checksum_update_request() {
    if (timing_fault_found != 0) {
        log_info(CtlrIntegrity,
                 "Discarded handset request to update timing checksum. Checksum fault is present.");
        return;
    }
    if (bg.timing_update_request == 0) {
        log_info(CtlrIntegrity, "Request to update timing checksum received from handset (id 0x%02X)",
                 HANDSET_REQUESTER_ID);
    }
    bg.timing_update_request = 1;
}

uint32_t safety_data_checksum_compute() {
    uint32_t state = SAFETY_CHECKSUM_SEED;
    for (uint16_t item : safety_region_items) {
        const config_item_row* row = config_item_find(item);
        state = fletcher_checksum(row->readable, row->size, state, FLETCHER_RUNNING);
    }
    return fletcher_checksum(nullptr, 0, state, FLETCHER_FINAL);
}

void integrity_init() {
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "junction_fault_found", &junction_fault_found, sizeof junction_fault_found);
    nvram_register_item(&kept, 0, "timing_fault_found", &timing_fault_found, sizeof timing_fault_found);
    nvram_register_item(&kept, 0, "watchdog_faults_found", &watchdog_faults_found,
                        sizeof watchdog_faults_found);
    nvram_register_item(&kept, 0, "SInt_config_id", &SInt_config_id, sizeof SInt_config_id);
    if (kept != 0 && nv_config_id_matches(&SInt_config_id) != 0) {
        const bool rfl2 = RESLOG == RFL_CLEARS_FAULTS;
        if (junction_fault_found != 0) {
            if (rfl2) {
                log_notice(CtlrIntegrity, "RFL:2 cleared Junction Config Checksum Failure");
                junction_fault_found = 0;
            } else {
                log_error(CtlrIntegrity, "Restored Fault - Junction Config Checksum Failure");
            }
        }
        if (timing_fault_found != 0) {
            if (rfl2) {
                log_notice(CtlrIntegrity, "RFL:2 cleared Timing Config Checksum Failure");
                timing_fault_found = 0;
            } else {
                log_error(CtlrIntegrity, "Restored Fault - Timing Config Checksum Failure");
            }
        }
        if (watchdog_faults_found != 0) {
            if (rfl2) {
                log_notice(CtlrIntegrity, "RFL:2 cleared Watchdog Faults (0x%02X)", watchdog_faults_found);
                watchdog_faults_found = 0;
            } else {
                log_error(CtlrIntegrity, "Restored Fault - Watchdog Faults (0x%02X)", watchdog_faults_found);
            }
        }
    } else {
        nv_data_initialised_report(CtlrIntegrity);
        nv_config_id_get(&SInt_config_id);
        junction_fault_found = 0;
        timing_fault_found = 0;
        watchdog_faults_found = 0;
    }
    bg.watchdog_logged = 0;
    bg.last_twd = 0;
    bg.junction_reported = 0;
    bg.timing_reported = 0;
    bg.restart = 1;
    bg.status = 0;
}

void watchdog_20ms_check() {
    if (executive_ram.routine_20ms_count != EXPECTED_20MS_ROUTINE_COUNT) {
        executive_ram.wd20_count_error = 1;
    }
    executive_ram.routine_20ms_count = 0;
}

void watchdog_counts_check() {
    if (handset_twd_value != bg.last_twd) {
        log_notice(CtlrIntegrity, "Watchdog - handset command TWD=%d requested", handset_twd_value);
        bg.last_twd = handset_twd_value;
    }
    if (executive_ram.wd20_count_error != 0) {
        watchdog_faults_found |= WATCHDOG_20MS_COUNT;
        if ((bg.watchdog_logged & WATCHDOG_20MS_COUNT) == 0) {
            log_error(CtlrIntegrity, "Watchdog error: 20ms routine count");
        }
    }
    if (WD200C != COR200) {
        if ((watchdog_faults_found & WATCHDOG_200MS_COUNT) == 0) {
            log_error(CtlrIntegrity, "200ms routine count error: WD200C = %d COR200 = %d", WD200C, COR200);
        }
        watchdog_faults_found |= WATCHDOG_200MS_COUNT;
        if ((bg.watchdog_logged & WATCHDOG_200MS_COUNT) == 0) {
            log_error(CtlrIntegrity, "Watchdog error: 200ms routine count");
        }
    }
    if (zxo_error_logged != 0) {
        watchdog_faults_found |= WATCHDOG_ZXO_COUNT;
    }
    const uint8_t fresh = watchdog_faults_found & static_cast<uint8_t>(~bg.watchdog_logged);
    if (fresh != 0) {
        fault_indication_set(2, 1);
        log_error(CtlrIntegrity, "Watchdog fault logged (%02X); requesting shutdown...",
                  watchdog_faults_found);
        LMPOVER = 1;
        bg.watchdog_logged |= watchdog_faults_found;
    }
    WD200C = 0;
    executive_ram.wd20_count_error = 0;
}

int32_t div_round(int32_t a, int32_t b) {
    const int64_t ma = a < 0 ? -static_cast<int64_t>(a) : a;
    const int64_t mb = b < 0 ? -static_cast<int64_t>(b) : b;
    const int64_t q = (ma + mb / 2) / mb;
    return static_cast<int32_t>((a < 0) != (b < 0) ? -q : q);
}

uint32_t sum16_bytes(const uint8_t* data, uint32_t length) {
    uint16_t even = 0;
    uint16_t odd = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (i % 2 == 0) {
            even = static_cast<uint16_t>(even + data[i]);
        } else {
            odd = static_cast<uint16_t>(odd + data[i]);
        }
    }
    return static_cast<uint32_t>(even) + odd;
}

bool is_two(int a) {
    return a == 2;
}

bool is_above_two(int a) {
    return a > 2;
}

// Clears and reads back each byte; a byte that does not read back 0 after 20 tries is logged and
// given up after 20 such rounds, so a fault cannot hang the firmware.
void powerup_ram_clear(uint8_t* start, uint8_t* end) {
    constexpr int TRIES = 20;
    constexpr int ROUNDS = 20;
    for (volatile uint8_t* p = start; p < end; ++p) {
        for (int round = 0; round < ROUNDS; ++round) {
            int tries = 0;
            do {
                *p = 0;
            } while (*p != 0 && ++tries < TRIES);
            if (*p == 0) {
                break;
            }
            log_error(CtlrIntegrity, "powerup_ram_clear() failed!");
        }
    }
}

uint32_t header_u32_get(const uint8_t* at) {
    return get_u32(at);
}

void header_u32_put(uint8_t* at, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        at[k] = static_cast<uint8_t>((value >> (8 * k)) & 0xFF);
    }
}

uint8_t integrity_status_get() {
    return bg.status;
}
