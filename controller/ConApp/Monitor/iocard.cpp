#include "ConApp/Monitor/iocard.h"

#include <bit>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/byte_lanes.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/unidirectional.h"

uint8_t io_port_image[IO_PORT_COUNT]{};

iocard_ram_T iocard_ram;

uint8_t (&physical_port_image)[IO_PORT_COUNT] = iocard_ram.physical_port_image;
uint8_t (&port_seen_high)[IO_PORT_COUNT] = iocard_ram.port_seen_high;
uint8_t (&port_seen_low)[IO_PORT_COUNT] = iocard_ram.port_seen_low;
uint8_t (&port_force_on)[IO_PORT_COUNT] = iocard_ram.port_force_on;
uint8_t (&port_enable)[IO_PORT_COUNT] = iocard_ram.port_enable;
uint8_t (&dfm_force_on)[IO_PORT_COUNT] = iocard_ram.dfm_force_on;
uint8_t (&dfm_enable)[IO_PORT_COUNT] = iocard_ram.dfm_enable;
uint8_t (&line_seen_active_prev)[IO_PORT_COUNT] = iocard_ram.line_seen_active_prev;
uint8_t (&line_seen_inactive_prev)[IO_PORT_COUNT] = iocard_ram.line_seen_inactive_prev;
uint8_t (&line_activity)[IO_PORT_COUNT] = iocard_ram.line_activity;
uint8_t (&card_affected_lines)[IO_PORT_COUNT] = iocard_ram.card_affected_lines;
uint8_t& line_new_activity = iocard_ram.line_new_activity;
uint16_t& iocard_tick_count = iocard_ram.iocard_tick_count;
uint16_t (&line_activation_count)[IO_LINE_COUNT] = iocard_ram.line_activation_count;
uint8_t& fault_indicator = iocard_ram.fault_indicator;
uint8_t (&card_image)[IO_CARD_COUNT][IO_CARD_BYTES] = iocard_ram.card_image;
uint8_t (&card_presence_count)[IO_CARD_COUNT] = iocard_ram.card_presence_count;
uint16_t& card_present_mask = iocard_ram.card_present_mask;
uint8_t (&iocard_position_status)[IO_POSITION_COUNT] = iocard_ram.iocard_position_status;
uint8_t (&link_input_state)[IO_STREAM_COUNT] = iocard_ram.link_input_state;
uint8_t (&link_input_edge)[IO_STREAM_COUNT] = iocard_ram.link_input_edge;
uint16_t (&link_input_history)[IO_STREAM_COUNT] = iocard_ram.link_input_history;
uint8_t (&mpa_status)[MPA_ENTRY_COUNT] = iocard_ram.mpa_status;
uint8_t& io_test_port = iocard_ram.io_test_port;
uint8_t& io_test_byte = iocard_ram.io_test_byte;
uint8_t& kst_pulse_count = iocard_ram.kst_pulse_count;

uint8_t* const port_inactive_seen = flag_record + FR_PORT_INACTIVE_SEEN;
uint8_t* const port_active_bits = flag_record + FR_PORT_ACTIVE_BITS;
uint8_t* const port_current_bits = flag_record + FR_PORT_CURRENT_BITS;
uint8_t* const output_port_bytes = flag_record + FR_OUTPUT_PORT_BYTES;
uint8_t* const mapped_line_mask = flag_record + FR_MAPPED_LINE_MASK;

namespace {

constexpr uint8_t READY_CALLS_BEFORE_START = 5;
constexpr uint8_t READY_COUNT_TO_RUN = 5;
constexpr uint16_t ACTIVATION_WINDOW_TICKS = 3000;
constexpr uint8_t NO_TYPE_CHECK = 255;
// The card type the extra-low-voltage IO/PSU card of a single-card controller reports: kind 1 with
// bit 3, the extra-low-voltage variant, set.
constexpr uint8_t ELV_IOPSU_TYPE = 9;
constexpr bool is_elv_iopsu(uint8_t type) {
    return (type & 0x07) == 1 && (type & 0x08) != 0;
}
constexpr uint8_t MPA_NO_SOURCE = 48;
constexpr uint8_t MPA_UNASSIGNED = 128;
constexpr uint8_t LINK_INACTIVE = 0;
constexpr uint8_t LINK_ACTIVE = 4;
constexpr uint8_t LINK_NO_LINE = 128;
constexpr uint8_t LINK_EDGE_RISING = 2;
constexpr uint8_t LINK_EDGE_FALLING = 1;

enum position_status : uint8_t { POSITION_USABLE = 0, POSITION_CARD_ABSENT = 1, POSITION_CARD_FAULTY = 2 };

// The position rule: card positions 26-115 (six bytes per card), on-board groups 1-3 at 3-14 and
// group 4 at 21-24; every other position is unused.
constexpr iomap_row_T position_row(int position) {
    if (position >= 26 && position < IO_POSITION_COUNT) {
        return {static_cast<uint8_t>((position - 26) / IO_CARD_BYTES + 1),
                static_cast<uint8_t>((position - 26) % IO_CARD_BYTES), 0, 0};
    }
    if (position >= 3 && position <= 14) {
        return {0, 0, static_cast<uint8_t>((position - 3) / 4 + 1), static_cast<uint8_t>((position - 3) % 4)};
    }
    if (position >= 21 && position <= 24) {
        return {0, 0, 4, static_cast<uint8_t>(position - 21)};
    }
    return {0, 0, 0, 0};
}

struct iomap_table_T {
    iomap_row_T rows[IO_POSITION_COUNT];
};

constexpr iomap_table_T build_iomap_table() {
    iomap_table_T table{};
    for (int p = 0; p < IO_POSITION_COUNT; ++p) {
        table.rows[p] = position_row(p);
    }
    return table;
}

constexpr iomap_table_T IOMAP_TABLE = build_iomap_table();

constexpr int FIRST_CARD_POSITION = 26;

// The position rule gives card 0 (none) to the positions before the first card position and
// IO_CARD_BYTES positions in a row to each card from there.
constexpr bool cards_own_their_positions_in_a_row() {
    for (int p = 0; p < IO_POSITION_COUNT; ++p) {
        const int card = p < FIRST_CARD_POSITION ? 0 : (p - FIRST_CARD_POSITION) / IO_CARD_BYTES + 1;
        if (IOMAP_TABLE.rows[p].card != card) {
            return false;
        }
    }
    return FIRST_CARD_POSITION + IO_CARD_COUNT * IO_CARD_BYTES == IO_POSITION_COUNT;
}
static_assert(cards_own_their_positions_in_a_row(), "the status of the positions is set card by card");

// Installed card operations.
bool default_system_ready() {
    if (iocard_ram.ready_countdown != 0) {
        iocard_ram.ready_countdown = static_cast<uint8_t>(iocard_ram.ready_countdown - 1);
        return false;
    }
    return true;
}

uint8_t default_card_type(uint8_t card) {
    if (card == 0 && elv_single_card_configured()) {
        return ELV_IOPSU_TYPE;
    }
    return card < IO_CARD_COUNT ? serial_io_card_type[card + 1] : NO_TYPE_CHECK;
}

bool default_card_fitted(uint8_t card) {
    return card < IO_CARD_COUNT && ((IOBMSK >> (card + 1)) & 1) != 0;
}

uint8_t default_card_count() {
    return 16;
}

uint8_t default_zero() {
    return 0;
}

uint8_t default_read_input(uint8_t, uint8_t) {
    return 0;
}

void default_write_output(uint8_t, uint8_t, uint8_t) {}

void default_fitted_mask_changed(uint16_t) {}

void default_card_identity(uint8_t, char out[5]) {
    std::memcpy(out, "[SIM]", 5);
}

uint8_t default_card_query_a(uint8_t) {
    return 1;
}

uint8_t default_card_query_b(uint8_t) {
    return 0;
}

void default_system_running(uint8_t) {}

int port_count() {
    return NUMPRT < IO_PORT_COUNT ? NUMPRT : IO_PORT_COUNT;
}

bool port_is_output(int port) {
    return ((OPPRT >> port) & 1u) != 0;
}

bool line_bit(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1) != 0;
}

void line_bit_put(uint8_t* bits, int line, bool value) {
    const uint8_t mask = static_cast<uint8_t>(1u << (line % 8));
    if (value) {
        bits[line / 8] = static_cast<uint8_t>(bits[line / 8] | mask);
    } else {
        bits[line / 8] = static_cast<uint8_t>(bits[line / 8] & ~mask);
    }
}

uint8_t inv8(uint8_t v) {
    return static_cast<uint8_t>(~v);
}

// The ports below port_count() as bits, and those of them that are outputs.
uint32_t port_mask() {
    return (1u << port_count()) - 1u;
}

uint32_t output_port_mask() {
    return OPPRT & port_mask();
}

// Byte p of to takes byte p of from for each port p of ports (its bit p), eight ports a step as
// the lanes of a word; to and from are port arrays, and to is the firmware's own (its other
// bytes are written back as they were).
void ports_copy(uint8_t* to, const uint8_t* from, uint32_t ports) {
    int p = 0;
    for (; p + 8 <= IO_PORT_COUNT && (ports >> p) != 0; p += 8) {
        const uint64_t taken = byte_lanes::from_bits(static_cast<uint8_t>(ports >> p));
        if (taken != 0) {
            const uint64_t kept = byte_lanes::load(to + p) & ~taken;
            byte_lanes::store(to + p, kept | (byte_lanes::load(from + p) & taken));
        }
    }
    for (uint32_t rest = p < 32 ? ports >> p : 0; rest != 0; rest &= rest - 1u) {
        const int q = p + std::countr_zero(rest);
        to[q] = from[q];
    }
}

// Calls op(port) for each set bit of ports, lowest first (the order of a plain port loop).
template <typename Op>
void for_each_port(uint32_t ports, Op op) {
    while (ports != 0) {
        op(std::countr_zero(ports));
        ports &= ports - 1u;
    }
}

// The eight logical lines of a port map onto the same eight physical lines, in order.
bool port_maps_to_itself(int port) {
    // Line numbers stay below 248, so adding the first to each lane never carries.
    const int first = port * 8;
    return byte_lanes::load(IOA_IOMAP + first) ==
           0x0706050403020100ull + byte_lanes::each(static_cast<uint8_t>(first));
}

uint16_t stored_fault_mask() {
    return static_cast<uint16_t>((FLDATA[FLDATA_CARD_FAULT_HIGH] << 8) | FLDATA[FLDATA_CARD_FAULT_LOW]);
}

// The fault monitor's "some fault present" state: any history flag set.
bool fault_history_present() {
    // The flags are nearly always all clear: one pass over all of them, without a branch a byte.
    uint8_t any = 0;
    for (uint8_t flag : FLFLGS_H) {
        any = static_cast<uint8_t>(any | flag);
    }
    return any != 0;
}

// The physical position of a physical line's port; positions of 116 or more carry no card.
int position_of_line(int physical_line) {
    return IOMAP[physical_line / 8];
}

uint8_t position_status_of_line(int physical_line) {
    const int position = position_of_line(physical_line);
    return position < IO_POSITION_COUNT ? iocard_ram.iocard_position_status[position]
                                        : uint8_t{POSITION_USABLE};
}

bool type_accepted(uint8_t actual, uint8_t required) {
    const uint8_t kind = actual & 0x07;
    if (is_elv_iopsu(actual)) {
        return required == 0;
    }
    return (required == 0 && (kind == 0 || kind == 1 || kind == 4)) || required == kind;
}

void mapped_line_mask_build() {
    static_assert(FR_PORT_VIEW_SIZE == IO_PORT_COUNT, "one mask byte a port");
    // A port's eight lines at once: a line is mapped when its entry is below 248, that is when
    // not all of the entry's bits 3-7 are set.
    static_assert(IO_LINE_COUNT == 0xF8, "entries of 248 and more have bits 3-7 set");
    for (int i = 0; i < IO_PORT_COUNT; ++i) {
        mapped_line_mask[i] =
            byte_lanes::nonzero(~byte_lanes::load(IOA_IOMAP + i * 8) & byte_lanes::each(0xF8));
    }
}

// Every card's presence count is 0.
bool no_card_counted(const iocard_ram_T& r) {
    static_assert(IO_CARD_COUNT == 15, "the presence counts are two overlapping words");
    return (byte_lanes::load(r.card_presence_count) | byte_lanes::load(r.card_presence_count + 7)) == 0;
}

// Presence and type of each card, then the system-ready step; gives the card-fault mask to apply.
uint16_t presence_and_type_check() {
    iocard_ram_T& r = iocard_ram;
    // No card present and none counting: no card becomes present, none is type-checked and none
    // is logged, so the cards need not be looked at one by one.
    const bool none_counted = no_card_counted(r);
    const int cards = r.card_present_mask != 0 || !none_counted ? IO_CARD_COUNT : 0;
    for (uint8_t i = 0; i < cards; ++i) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        const bool was_present = (r.card_present_mask & bit) != 0;
        if (was_present && r.card_presence_count[i] == 0) {
            r.card_present_mask = static_cast<uint16_t>(r.card_present_mask & ~bit);
        } else if (!was_present && r.card_presence_count[i] >= IO_CARD_PRESENT_COUNT) {
            r.card_present_mask = static_cast<uint16_t>(r.card_present_mask | bit);
        }
        const uint8_t required = serial_io_card_type[i + 1];
        if ((r.card_present_mask & bit) != 0 && iocard_hw_table.card_present(i) &&
            required != NO_TYPE_CHECK) {
            const uint8_t actual = iocard_hw_table.card_type(i);
            char identity[5];
            iocard_hw_table.card_identity(i, identity);
            if (!type_accepted(actual, required) && (DBG[3] & 0x01) == 0) {
                r.card_present_mask = static_cast<uint16_t>(r.card_present_mask & ~bit);
                if ((r.type_reported_mask & bit) == 0) {
                    r.type_reported_mask = static_cast<uint16_t>(r.type_reported_mask | bit);
                    log_error(CtlrIO, "I/O Card #%d is type %d (%s); needed type %d (%s).", i + 1, actual,
                              iocard_type_name(actual), required, iocard_type_name(required));
                }
            }
        }
        const bool now_present = (r.card_present_mask & bit) != 0;
        if (now_present != was_present) {
            if (now_present) {
                log_info(CtlrIO, "I/O Card #%d found", i + 1);
            } else {
                log_warning(CtlrIO, "I/O Card #%d missing", i + 1);
            }
        }
    }

    if (iocard_hw_table.system_ready()) {
        if (r.ready_count < 255) {
            r.ready_count = static_cast<uint8_t>(r.ready_count + 1);
        }
        if (r.ready_count >= READY_COUNT_TO_RUN) {
            if (r.started_once == 0) {
                log_notice(CtlrIO, "I/O Card system started");
            } else if (r.running == 0) {
                log_notice(CtlrIO, "I/O Card system resumes");
            }
            r.started_once = 1;
            r.running = 1;
            iocard_hw_table.system_running(r.running);
            return static_cast<uint16_t>(~(r.card_present_mask << 1));
        }
    } else {
        if (r.ready_count != 0) {
            log_notice(CtlrIO, "I/O Card system suspended.");
        }
        r.ready_count = 0;
        r.running = 0;
    }
    iocard_hw_table.system_running(r.running);
    return stored_fault_mask();
}

void iocard_fault_update(uint16_t mask) {
    iocard_ram_T& r = iocard_ram;
    if (IOBMSK != r.last_fitted_mask) {
        iocard_hw_table.fitted_mask_changed(IOBMSK);
        r.last_fitted_mask = IOBMSK;
    }
    mask = static_cast<uint16_t>(mask & IOBMSK);
    const uint16_t old = stored_fault_mask();
    for (int n = 0; n < 16 && mask != old; ++n) {
        const uint16_t bit = static_cast<uint16_t>(1u << n);
        if ((mask & bit) != 0 && (old & bit) == 0) {
            log_error(CtlrIO, "I/O Card #%d failed (FLF 13:255 IOB)", n);
        } else if ((mask & bit) == 0 && (old & bit) != 0) {
            log_notice(CtlrIO, "I/O Card #%d fault cleared (FLF 13:0 IOB)", n);
        }
    }
    FLDATA[FLDATA_CARD_FAULT_HIGH] = FLDATA_H[FLDATA_CARD_FAULT_HIGH] = static_cast<uint8_t>(mask >> 8);
    FLDATA[FLDATA_CARD_FAULT_LOW] = FLDATA_H[FLDATA_CARD_FAULT_LOW] = static_cast<uint8_t>(mask & 0xFF);
    FLFLGS[FLF_IOB] = FLFLGS_H[FLF_IOB] = mask != 0 ? 255 : 0;
}

void iocard_position_status_build() {
    iocard_ram_T& r = iocard_ram;
    const unsigned faults = stored_fault_mask();
    // Positions before the first card position have no card; each card owns six in a row. A
    // present card's positions are usable; an absent card's are faulty when its fault bit is set:
    // (not present) x (1 + fault) gives 0, 1 or 2 without a branch a card.
    static_assert(POSITION_USABLE == 0 && POSITION_CARD_ABSENT == 1 && POSITION_CARD_FAULTY == 2,
                  "the status is counted from the card's bits");
    std::memset(r.iocard_position_status, POSITION_USABLE, FIRST_CARD_POSITION);
    for (int card = 1; card <= IO_CARD_COUNT; ++card) {
        const unsigned absent = ((static_cast<unsigned>(r.card_present_mask) >> (card - 1)) & 1u) ^ 1u;
        const unsigned fault = (faults >> card) & 1u;
        std::memset(r.iocard_position_status + FIRST_CARD_POSITION + (card - 1) * IO_CARD_BYTES,
                    static_cast<int>(absent * (1u + fault)), IO_CARD_BYTES);
    }
}

// A handset request to toggle input lines for a test, dropped when one of its lines changed by
// itself during the period; a request for an output port waits.
void io_test_toggle() {
    iocard_ram_T& r = iocard_ram;
    if (r.io_test_byte == 0) {
        return;
    }
    const int port = r.io_test_port;
    if (port >= IO_PORT_COUNT) {
        r.io_test_byte = 0;
        return;
    }
    if (port_is_output(port)) {
        return;
    }
    const uint8_t mask = r.io_test_byte;
    if ((r.port_seen_high[port] & r.port_seen_low[port] & mask) == 0) {
        r.physical_port_image[port] ^= mask;
        r.port_seen_low[port] ^= mask;
        r.port_seen_high[port] ^= mask;
    }
    r.io_test_byte = 0;
}

struct line_preparation_T {
    uint8_t valid[IO_PORT_COUNT];
    uint8_t forced_active[IO_PORT_COUNT];
    uint8_t card_affected[IO_PORT_COUNT];
    uint8_t seen_low[IO_PORT_COUNT];
    uint8_t seen_high[IO_PORT_COUNT];
    uint8_t current[IO_PORT_COUNT];
};

// What logical line k reads this tick: its physical line's latches, or forced active or
// inactive when it has no physical line or sits on a missing or faulty card.
void prepare_logical_line(line_preparation_T& prep, int k) {
    const iocard_ram_T& r = iocard_ram;
    const int h = IOA_IOMAP[k];
    if (h == IO_LINE_ALWAYS_ACTIVE) {
        line_bit_put(prep.forced_active, k, true);
        return;
    }
    if (h >= IO_LINE_COUNT) {
        line_bit_put(prep.valid, k, false);
        return;
    }
    switch (position_status_of_line(h)) {
        case POSITION_CARD_FAULTY:
            line_bit_put(prep.card_affected, k, true);
            if (line_bit(DFA1ALL, k)) {
                line_bit_put(prep.forced_active, k, true);
            } else if (!line_bit(DFA0ALL, k)) {
                line_bit_put(prep.valid, k, false);
            } else if (line_bit(INVIOPALL, k) ||
                       (!line_bit(NODFMALL, k) && card_force_active_check(static_cast<uint8_t>(h)))) {
                line_bit_put(prep.forced_active, k, true);
            } else {
                line_bit_put(prep.valid, k, false);
            }
            break;
        case POSITION_CARD_ABSENT:
            line_bit_put(prep.card_affected, k, true);
            line_bit_put(prep.valid, k, false);
            break;
        default:
            if (r.running == 0) {
                line_bit_put(prep.card_affected, k, true);
            }
            if (h != k) {
                line_bit_put(prep.seen_low, k, line_bit(r.port_seen_low, h));
                line_bit_put(prep.seen_high, k, line_bit(r.port_seen_high, h));
                line_bit_put(prep.current, k, line_bit(r.physical_port_image, h));
            }
            break;
    }
}

// What each logical line reads this tick (prepare_logical_line).
void prepare_logical_lines(line_preparation_T& prep) {
    iocard_ram_T& r = iocard_ram;
    std::memset(prep.valid, 0xFF, sizeof prep.valid);
    std::memset(prep.forced_active, 0, sizeof prep.forced_active);
    std::memset(prep.card_affected, 0, sizeof prep.card_affected);
    platform_lock_data();
    io_test_toggle();
    std::memcpy(prep.seen_low, r.port_seen_low, sizeof prep.seen_low);
    std::memcpy(prep.seen_high, r.port_seen_high, sizeof prep.seen_high);
    std::memcpy(prep.current, r.physical_port_image, sizeof prep.current);
    const int ports = port_count();
    for (int port = 0; port < ports; ++port) {
        // Nearly every port maps onto itself on a usable card: its lines keep their own latches
        // and are valid, so only a stopped card system leaves a mark.
        if (port_maps_to_itself(port) && position_status_of_line(port * 8) == POSITION_USABLE) {
            if (r.running == 0) {
                prep.card_affected[port] = 0xFF;
            }
            continue;
        }
        for (int k = port * 8; k < port * 8 + 8; ++k) {
            prepare_logical_line(prep, k);
        }
    }
    std::memset(r.port_seen_low, 0, sizeof r.port_seen_low);
    std::memset(r.port_seen_high, 0, sizeof r.port_seen_high);
    platform_unlock_data();
}

// What a port's views are worked out from, and the views: W is one port's byte (uint8_t) or the
// bytes of eight ports as the lanes of a word (uint64_t). Every formula is bytewise (AND, OR,
// XOR, NOT), so each lane of a word is its port's byte, and both forms give the same views.
template <typename W>
struct port_view_terms {
    W inv, A, B, F, E, P1, P2, S0, S1, L, H, current;  // as loaded
    W X, Y, Z;                                         // seen inactive, seen active, current
    W inactive_seen, active_bits, current_bits;        // the views
};

template <typename W>
W not_of(W v) {
    return static_cast<W>(~v);
}

template <typename W, typename Load>
port_view_terms<W> port_view_formulas(int i, const line_preparation_T& prep, Load load) {
    const iocard_ram_T& r = iocard_ram;
    port_view_terms<W> t{};
    t.inv = load(INVIOPALL + i);
    t.A = load(prep.valid + i);
    t.B = load(prep.forced_active + i);
    t.F = load(r.port_force_on + i);
    t.E = load(r.port_enable + i);
    t.P1 = load(r.dfm_force_on + i);
    t.P2 = load(r.dfm_enable + i);
    t.S0 = load(HSFI0 + i);
    t.S1 = load(HSFI1 + i);
    t.L = load(prep.seen_low + i);
    t.H = load(prep.seen_high + i);
    t.current = load(prep.current + i);
    const W both = t.H & t.L;
    t.X = static_cast<W>((((t.L ^ t.inv) | both) & not_of(t.B)) | not_of(t.A));
    t.Y = static_cast<W>((((t.H ^ t.inv) | both) & t.A) | t.B);
    t.Z = static_cast<W>(((t.current ^ t.inv) & t.A) | t.B);
    t.inactive_seen = static_cast<W>(
        (((((not_of(t.F) & t.X) | not_of(t.E)) & not_of(t.P1)) | not_of(t.P2)) & not_of(t.S1)) |
        not_of(t.S0));
    t.active_bits = static_cast<W>((((((t.E & t.Y) | t.F) & t.P2) | t.P1) & t.S0) | t.S1);
    t.current_bits = static_cast<W>((((((t.F | t.Z) & t.E) | t.P1) & t.P2) | t.S1) & t.S0);
    return t;
}

// The line activity from the terms and the latches of the last tick: it holds the old one's bits.
template <typename W, typename Load>
W line_activity_formula(int i, const port_view_terms<W>& t, W active_prev, W inactive_prev, W old,
                        Load load) {
    return static_cast<W>(((active_prev | t.Y) & (inactive_prev | t.X)) | not_of(load(mapped_line_mask + i)) |
                          not_of(t.S0) | t.S1 | load(NODFMALL + i) | old);
}

void input_port_views(int i, const line_preparation_T& prep) {
    iocard_ram_T& r = iocard_ram;
    const auto byte = [](const uint8_t* p) { return *p; };
    const port_view_terms<uint8_t> t = port_view_formulas<uint8_t>(i, prep, byte);
    if (r.started_once != 0) {
        const uint8_t old = r.line_activity[i];
        const uint8_t act =
            line_activity_formula(i, t, r.line_seen_active_prev[i], r.line_seen_inactive_prev[i], old, byte);
        if (act > old) {
            r.line_new_activity = 255;
        }
        r.line_activity[i] = act;
    }
    r.line_seen_inactive_prev[i] = t.X;
    r.line_seen_active_prev[i] = t.Y;
    port_inactive_seen[i] = t.inactive_seen;
    port_active_bits[i] = t.active_bits;
    port_current_bits[i] = t.current_bits;
}

// The views of ports i to i + 7 at once, as the lanes of words (see port_view_terms). An output
// port's lanes take its output byte and leave the input ports' latches (line activity, lines
// seen) as they are.
void port_views_update_8(int i, const line_preparation_T& prep) {
    using byte_lanes::load;
    using byte_lanes::store;
    iocard_ram_T& r = iocard_ram;
    const uint64_t output = byte_lanes::from_bits(static_cast<uint8_t>(OPPRT >> i));
    const uint64_t input = ~output;
    const port_view_terms<uint64_t> t = port_view_formulas<uint64_t>(i, prep, load);
    const uint64_t inactive_prev = load(r.line_seen_inactive_prev + i);
    const uint64_t active_prev = load(r.line_seen_active_prev + i);
    if (r.started_once != 0) {
        const uint64_t old = load(r.line_activity + i);
        const uint64_t act = line_activity_formula(i, t, active_prev, inactive_prev, old, load);
        // The activity holds the old one's bits: it is above it where it differs.
        if (((act ^ old) & input) != 0) {
            r.line_new_activity = 255;
        }
        store(r.line_activity + i, (act & input) | (old & output));
    }
    store(r.line_seen_inactive_prev + i, (t.X & input) | (inactive_prev & output));
    store(r.line_seen_active_prev + i, (t.Y & input) | (active_prev & output));

    const uint64_t bytes = load(output_port_bytes + i) & output;
    const uint64_t active_bits = (t.active_bits & input) | bytes;
    store(port_inactive_seen + i, (t.inactive_seen & input) | bytes);
    store(port_active_bits + i, active_bits);
    store(port_current_bits + i, (t.current_bits & input) | bytes);

    const uint64_t affected = load(prep.card_affected + i);
    store(r.card_affected_lines + i,
          affected | (load(r.card_affected_prev + i) & load(r.card_affected_lines + i)));
    store(r.card_affected_prev + i, affected);
    const uint64_t rising = active_bits & ~load(r.active_bits_prev + i);
    for (unsigned lanes = byte_lanes::nonzero(rising); lanes != 0; lanes &= lanes - 1u) {
        const int k = std::countr_zero(lanes);
        for_each_port(static_cast<uint8_t>(rising >> (8 * k)), [&](int b) {
            uint16_t& count = r.line_activation_count[(i + k) * 8 + b];
            count = static_cast<uint16_t>(count + 1);
        });
    }
    store(r.active_bits_prev + i, active_bits);
}

void port_views_update(const line_preparation_T& prep) {
    iocard_ram_T& r = iocard_ram;
    const int ports = port_count();
    int i = 0;
    for (; i + 8 <= ports; i += 8) {
        port_views_update_8(i, prep);
    }
    for (; i < ports; ++i) {
        if (port_is_output(i)) {
            port_inactive_seen[i] = port_active_bits[i] = port_current_bits[i] = output_port_bytes[i];
        } else {
            input_port_views(i, prep);
        }
        // A line stays card-affected for one tick after its card recovers.
        r.card_affected_lines[i] = static_cast<uint8_t>(prep.card_affected[i] |
                                                        (r.card_affected_prev[i] & r.card_affected_lines[i]));
        r.card_affected_prev[i] = prep.card_affected[i];

        const uint8_t rising = static_cast<uint8_t>(port_active_bits[i] & inv8(r.active_bits_prev[i]));
        for_each_port(rising, [&](int b) {
            uint16_t& count = r.line_activation_count[i * 8 + b];
            count = static_cast<uint16_t>(count + 1);
        });
        r.active_bits_prev[i] = port_active_bits[i];
    }
}

// The four manual-panel assignments: each takes its source bit from the manual-panel condition
// bits (entry 1 from its own status byte, which phase linking writes).
void mpa_assignments_tick() {
    iocard_ram_T& r = iocard_ram;
    for (int e = MPA_ENTRY_COUNT - 1; e >= 0; --e) {
        const uint8_t n = MPAALL[e];
        if (n >= MPA_NO_SOURCE) {
            r.mpa_status[e] = MPA_UNASSIGNED;
            continue;
        }
        uint8_t source = 0;
        if (e == 1) {
            r.mpa_status[1] = static_cast<uint8_t>(r.mpa_status[1] & 0x7F);
            source = r.mpa_status[1] & 0x01;
        } else if (n / 8 < static_cast<int>(sizeof MANCND)) {
            source = static_cast<uint8_t>((MANCND[n / 8] >> (n % 8)) & 1);
        }
        // The panel's indicator of the assignment shows its source (on both panels' indicator
        // bits, which reach as far as bit 23).
        if (n / 8 < static_cast<int>(sizeof panel_indications)) {
            const auto bit = static_cast<uint8_t>(1u << (n % 8));
            uint8_t* const indicators[2] = {panel_indications, manpan_ram.ped_panel_indications};
            for (uint8_t* ind : indicators) {
                ind[n / 8] = static_cast<uint8_t>(source != 0 ? ind[n / 8] | bit : ind[n / 8] & ~bit);
            }
        }
        if (e != 1) {
            r.mpa_status[e] = source;
        }
    }
}

}  // namespace

const iomap_row_T (&IOMAP_LookUp_rows)[IO_POSITION_COUNT] = IOMAP_TABLE.rows;

iocard_hw_table_T iocard_hw_table = {
    "Default",
    default_system_ready,
    default_card_type,
    default_card_fitted,
    default_card_fitted,
    default_card_count,
    default_zero,
    default_read_input,
    default_write_output,
    default_fitted_mask_changed,
    default_card_identity,
    default_card_query_a,
    default_card_query_b,
    default_system_running,
};

void iocard_set_hw_table(const iocard_hw_table_T* table) {
    if (table == nullptr) {
        return;
    }
    iocard_hw_table_T& t = iocard_hw_table;
    // clang-format off
    if (table->name != nullptr) t.name = table->name;
    if (table->system_ready != nullptr) t.system_ready = table->system_ready;
    if (table->card_type != nullptr) t.card_type = table->card_type;
    if (table->card_fitted != nullptr) t.card_fitted = table->card_fitted;
    if (table->card_present != nullptr) t.card_present = table->card_present;
    if (table->card_count != nullptr) t.card_count = table->card_count;
    if (table->spare_query != nullptr) t.spare_query = table->spare_query;
    if (table->read_input != nullptr) t.read_input = table->read_input;
    if (table->write_output != nullptr) t.write_output = table->write_output;
    if (table->fitted_mask_changed != nullptr) t.fitted_mask_changed = table->fitted_mask_changed;
    if (table->card_identity != nullptr) t.card_identity = table->card_identity;
    if (table->card_query_a != nullptr) t.card_query_a = table->card_query_a;
    if (table->card_query_b != nullptr) t.card_query_b = table->card_query_b;
    if (table->system_running != nullptr) t.system_running = table->system_running;
    // clang-format on
}

int iomap_lookup_check(const iomap_row_T* rows) {
    int wrong = 0;
    for (int p = 0; p < IO_POSITION_COUNT; ++p) {
        const iomap_row_T expected = position_row(p);
        if (rows[p].card != expected.card || rows[p].byte != expected.byte ||
            rows[p].group != expected.group) {
            log_error(CtlrIO, "Internal Fault: IOMAP_LookUp[Port %d] information is incorrect!", p);
            ++wrong;
        }
    }
    return wrong;
}

void iocard_init() {
    iocard_ram_T& r = iocard_ram;
    std::memset(r.port_enable, 0xFF, sizeof r.port_enable);
    // Detector fault monitoring forces nothing until it has computed its own outputs.
    std::memset(r.dfm_enable, 0xFF, sizeof r.dfm_enable);
    r.card_present_mask = 0;
    r.ready_count = 0;
    std::memset(r.card_presence_count, 0, sizeof r.card_presence_count);
    r.type_reported_mask = 0;
    r.ready_countdown = READY_CALLS_BEFORE_START;
    r.started_once = 0;
    r.running = 0;
    iomap_lookup_check(IOMAP_LookUp_rows);
    std::memset(r.line_activation_count, 0, sizeof r.line_activation_count);
    std::memset(r.active_bits_prev, 0, sizeof r.active_bits_prev);
    r.activation_window = 0;
    const uint16_t restored = stored_fault_mask();
    for (int n = 0; n < 16; ++n) {
        if (((restored >> n) & 1) != 0) {
            log_error(CtlrIO, "I/O Card #%d faulty (fault recovered at power-up)", n);
        }
    }
    r.last_fitted_mask = 0xFFFF;
}

void IOMAP_LookUp() {
    iocard_init();
}

void io_image_fast_tick() {
    iocard_ram_T& r = iocard_ram;
    const int ports = port_count();

    // Kerbside test pulse on its output line.
    const uint8_t kst_line = KSTCFG[0];
    if (kst_line < IO_LINE_COUNT) {
        line_bit_put(output_port_bytes, kst_line, r.kst_pulse_count != 0);
        if (r.kst_pulse_count != 0) {
            r.kst_pulse_count = static_cast<uint8_t>(r.kst_pulse_count - 1);
        }
    }

    // Card polling: a fitted card counts up to present, a removed one down to absent. The default
    // operations tell a card fitted from IOBMSK and read zeros; they are called no more.
    const bool default_polling = iocard_hw_table.card_fitted == default_card_fitted &&
                                 iocard_hw_table.read_input == default_read_input;
    const bool none_counted = no_card_counted(r);
    if (default_polling && (IOBMSK >> 1) == 0 && none_counted) {
        // No card fitted and none still counting down: each stays absent and reads nothing. The
        // fifteen clears are one store each when the loop is laid out whole.
#pragma GCC unroll 15
        for (auto& image : r.card_image) {
            std::memset(image, 0, 4);
        }
    } else if (default_polling) {
        const unsigned fitted = static_cast<unsigned>(IOBMSK) >> 1;
        for (uint8_t i = 0; i < IO_CARD_COUNT; ++i) {
            const bool is_fitted = ((fitted >> i) & 1u) != 0;
            uint8_t count = r.card_presence_count[i];
            if (is_fitted) {
                count = static_cast<uint8_t>(count < IO_CARD_PRESENT_COUNT ? count + 1 : count);
            } else {
                count = static_cast<uint8_t>(count != 0 ? count - 1 : 0);
            }
            r.card_presence_count[i] = count;
            if (is_fitted || count == 0) {
                std::memset(r.card_image[i], 0, 4);  // read as zeros, or cleared once absent
            }
        }
    } else {
        for (uint8_t i = 0; i < IO_CARD_COUNT; ++i) {
            if (iocard_hw_table.card_fitted(i)) {
                if (r.card_presence_count[i] < IO_CARD_PRESENT_COUNT) {
                    r.card_presence_count[i] = static_cast<uint8_t>(r.card_presence_count[i] + 1);
                }
                for (uint8_t b = 0; b < 4; ++b) {
                    r.card_image[i][b] = iocard_hw_table.read_input(i, b);
                }
            } else {
                if (r.card_presence_count[i] != 0) {
                    r.card_presence_count[i] = static_cast<uint8_t>(r.card_presence_count[i] - 1);
                }
                if (r.card_presence_count[i] == 0) {
                    std::memset(r.card_image[i], 0, 4);
                }
            }
        }
    }

    const uint32_t outputs = output_port_mask();
    ports_copy(r.physical_port_image, io_port_image, port_mask() & ~outputs);

    ud_fast_tick();

    // Logical output lines onto their physical lines (ports in order, as a later port's line may
    // land on an earlier port's byte).
    for_each_port(outputs, [&](int i) {
        const uint8_t v = static_cast<uint8_t>(
            (((((output_port_bytes[i] ^ INVIOPALL[i]) | r.port_force_on[i]) & r.port_enable[i]) | HSFI1[i]) &
             HSFI0[i]));
        if (port_maps_to_itself(i)) {
            r.physical_port_image[i] = v;
            return;
        }
        for (int j = 0; j < 8; ++j) {
            const int h = IOA_IOMAP[i * 8 + j];
            if (h < IO_LINE_COUNT) {
                line_bit_put(r.physical_port_image, h, ((v >> j) & 1) != 0);
            }
        }
    });

    const bool outputs_off = REQFAL != 0 || LMPOVER != 0;
    for_each_port(outputs, [&](int p) { io_port_image[p] = outputs_off ? 0 : r.physical_port_image[p]; });
    // The lines seen high and low, eight ports a step while eight remain: OR and NOT work on
    // each byte of a word alone, so the word's byte order does not matter. The last ports are
    // taken as the word that ends with them: ORing its first bytes again changes nothing.
    const auto seen_step = [&](int from) {
        uint64_t image = 0;
        uint64_t high = 0;
        uint64_t low = 0;
        std::memcpy(&image, r.physical_port_image + from, sizeof image);
        std::memcpy(&high, r.port_seen_high + from, sizeof high);
        std::memcpy(&low, r.port_seen_low + from, sizeof low);
        high |= image;
        low |= ~image;
        std::memcpy(r.port_seen_high + from, &high, sizeof high);
        std::memcpy(r.port_seen_low + from, &low, sizeof low);
    };
    int p = 0;
    for (; p + 8 <= ports; p += 8) {
        seen_step(p);
    }
    if (p < ports && ports >= 8) {
        seen_step(ports - 8);
        p = ports;
    }
    for (; p < ports; ++p) {
        r.port_seen_high[p] |= r.physical_port_image[p];
        r.port_seen_low[p] |= inv8(r.physical_port_image[p]);
    }

    // The default output operation does nothing.
    if (iocard_hw_table.write_output != default_write_output) {
        for (uint8_t i = 0; i < IO_CARD_COUNT; ++i) {
            iocard_hw_table.write_output(i, 0, LMPOVER != 0 ? 0 : r.card_image[i][4]);
            iocard_hw_table.write_output(i, 1, LMPOVER != 0 ? 0 : r.card_image[i][5]);
        }
    }

    r.fault_indicator = fault_history_present() ? 1 : 0;
    app_20ms_routine_count += 1;
}

void input_filter_tick() {
    iocard_ram_T& r = iocard_ram;
    const int last = LSTGRP < IO_STREAM_COUNT ? LSTGRP : IO_STREAM_COUNT - 1;
    for (int s = 0; s <= last; ++s) {
        if (STRTYP[s] == 0) {
            continue;
        }
        const uint8_t line = PV1INP[s];
        const uint8_t h = line < IO_LINE_COUNT ? IOA_IOMAP[line] : 255;
        if (h >= IO_LINE_COUNT) {
            r.link_input_state[s] = LINK_NO_LINE;
            continue;
        }
        const bool unfiltered = LKITME[s] == 0 && LKATME[s] == 0;
        uint16_t& history = r.link_input_history[s];
        if (line_bit(r.physical_port_image, h)) {
            if (unfiltered) {
                r.link_input_state[s] = LINK_ACTIVE;
                continue;
            }
            if (history == 0xFFFF) {
                r.link_input_state[s] = LINK_ACTIVE;
            }
            if ((history & 1) == 0) {
                r.link_input_edge[s] = LINK_EDGE_RISING;
            }
            history = static_cast<uint16_t>((history << 1) | 1);
        } else {
            if (unfiltered) {
                r.link_input_state[s] = LINK_INACTIVE;
                continue;
            }
            if (history == 0) {
                r.link_input_state[s] = LINK_INACTIVE;
            }
            if ((history & 1) != 0) {
                r.link_input_edge[s] = LINK_EDGE_FALLING;
            }
            history = static_cast<uint16_t>(history << 1);
        }
    }
    app_20ms_routine_count += 1;
}

void iocard_tick() {
    iocard_ram_T& r = iocard_ram;
    mapped_line_mask_build();
    iocard_fault_update(presence_and_type_check());
    iocard_position_status_build();

    line_preparation_T prep;
    prepare_logical_lines(prep);
    port_views_update(prep);

    if (r.activation_window > ACTIVATION_WINDOW_TICKS) {
        std::memset(r.line_activation_count, 0, sizeof r.line_activation_count);
        r.activation_window = 0;
    }
    r.activation_window = static_cast<uint16_t>(r.activation_window + 1);

    if (r.started_once != 0) {
        r.iocard_tick_count = static_cast<uint16_t>(r.iocard_tick_count + 1);
    }
    mpa_assignments_tick();
    WD200C += 1;
}

void io_outputs_off() {
    const int ports = port_count();
    for (int p = 0; p < ports; ++p) {
        if (port_is_output(p)) {
            io_port_image[p] = 0;
        }
    }
}

bool card_force_active_check(uint8_t physical_line) {
    if (physical_line >= IO_LINE_COUNT) {
        return false;
    }
    const int position = position_of_line(physical_line);
    if (position >= IO_POSITION_COUNT) {
        return false;
    }
    const uint8_t card = IOMAP_LookUp_rows[position].card;
    if (card == 0) {
        return false;
    }
    const uint8_t type = serial_io_card_type[card];
    return type < 8 && (cfg_force_inputs_active_on_card_type[type] & 0x01) != 0;
}

uint8_t elv_iopsu_check() {
    // The controller type: the interface type of the primary's status record (0 before it has
    // reported one), kept as ENG 302 byte 0.
    const uint8_t controller_type = prim_interface_type;
    const bool elv_controller = controller_type == 0 || controller_type == 3 || controller_type == 4;
    iocard_ram.elv_iopsu = elv_controller && is_elv_iopsu(iocard_hw_table.card_type(0)) ? 1 : 0;
    return iocard_ram.elv_iopsu;
}

bool elv_single_card_configured() {
    return (FACTAB[26] & 0x03) == 0x02;
}

const char* iocard_type_name(uint8_t type) {
    if (is_elv_iopsu(type)) {
        return "MX450ELV IO/PSU";
    }
    switch (type) {
        case 0:
            return "Serial I/O 24/4";
        case 1:
            return "Serial I/O 24/16";
        case 2:
            return "Detector Backplane";
        case 4:
            return "Tevlin Standard Interface Card";
        default:
            return "Unknown Type";
    }
}

bool ioport_info(int line, uint8_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (line < 0 || line >= IO_LINE_COUNT) {
        return false;
    }
    const int h = IOA_IOMAP[line];
    if (h >= IO_LINE_COUNT) {
        return false;
    }
    const int position = position_of_line(h);
    if (position >= IO_POSITION_COUNT) {
        return false;
    }
    const iomap_row_T& row = IOMAP_LookUp_rows[position];
    const int bit = h % 8;
    if (row.card != 0) {
        out[0] = row.card;
        out[1] = static_cast<uint8_t>(row.byte < 4 ? row.byte * 8 + bit : (row.byte - 4) * 8 + bit);
        out[2] = row.byte < 4 ? 0 : 1;
    } else {
        out[0] = row.group;
        out[1] = static_cast<uint8_t>(row.index < 2 ? row.index * 8 + bit : (row.index - 2) * 8 + bit);
        out[2] = row.index < 2 ? 0 : 1;
    }
    return true;
}

uint8_t ioport_card(int line) {
    uint8_t out[3];
    ioport_info(line, out);
    return out[0];
}

uint8_t ioport_bit(int line) {
    uint8_t out[3];
    ioport_info(line, out);
    return out[1];
}

uint8_t ioport_group(int line) {
    uint8_t out[3];
    ioport_info(line, out);
    return out[2];
}

uint16_t ioport_count(int line) {
    return line >= 0 && line < IO_LINE_COUNT ? iocard_ram.line_activation_count[line] : 0;
}

const char* io_mnemonic_of_line(int line, int* length) {
    *length = 0;
    if (line < 0 || line >= IO_LINE_COUNT) {
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(IO_MNEMONIC_TABLE) + line * 8;
    int n = 0;
    while (n < 8 && text[n] != '\0') {
        ++n;
    }
    *length = n;
    return n != 0 ? text : nullptr;
}

int input_line_state(int line) {
    if (line < 0 || line >= IO_LINE_COUNT) {
        return -2;
    }
    if (LMPOVER != 0 || in_failure_mode() != 0) {
        return -3;
    }
    return line_bit(port_active_bits, line) ? 1 : 0;
}

int line_dfm_info(int line, uint8_t* fault_bits) {
    if (line < 0 || line >= IO_LINE_COUNT || line >= static_cast<int>(sizeof DFMGRP) ||
        line / 8 >= IO_PORT_COUNT) {
        return -2;
    }
    if (fault_bits != nullptr) {
        const uint8_t bit = static_cast<uint8_t>(1u << (line % 8));
        *fault_bits = static_cast<uint8_t>(((DFMDSF[line / 8] & bit) != 0 ? 1 : 0) |
                                           ((DFMDSF[IO_PORT_COUNT + line / 8] & bit) != 0 ? 2 : 0));
    }
    return DFMGRP[line] < 8 ? 1 : 0;
}

int line_is_input(int line) {
    return line >= 0 && line < IO_LINE_COUNT && !port_is_output(line / 8) ? 1 : 0;
}
