#include "ConPrim/PhDrv/lsls_interface.h"

#include <bit>
#include <cstring>

#include "ConApp/Kernel/checksum.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lsls_channels.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "ConPrim/System/self_test.h"

lsls_bus_T lsls_bus{};
uint8_t lsls_zxo_state = 0;
uint8_t lsls_zxo_lost = 0;
uint8_t lsls_zxo_good = 0;
uint16_t lsls_mains_period = 0;

namespace {

constexpr int IMAGE_ELV_FLAG = 17285;
constexpr int IMAGE_FACTAB_26 = 16692;
constexpr int IMAGE_PHS_config1 = LSLS_IMAGE_PHS_config1;
constexpr int IMAGE_LSS_Sensor = 17077;
constexpr int IMAGE_LSLS_config1 = 17269;
constexpr int IMAGE_electronic_load_info = 17277;
constexpr int IMAGE_zxo_lost_hunt = 7104;
constexpr int IMAGE_zxo_lost_fault = 7105;
constexpr int IMAGE_INCSIZ = 7101;
constexpr int IMAGE_DECSIZ = 7102;
constexpr int IMAGE_conflict_fail_limit = 6886;  // pbus_cnf_conflict_fail_limit, 16-bit
constexpr int PHS_CARD_COUNT = 4;                // PHS_config1 byte
constexpr int CHANNELS = LSLS_CARDS * LSLS_CARD_CHANNELS;
constexpr uint16_t ITEM_cfg_KLT = 461;
constexpr uint16_t ITEM_cfg_current_measurement_type = 476;
constexpr uint16_t ITEM_low_supply_off_cycles = 428;
constexpr uint16_t ITEM_low_supply_on_time = 429;
constexpr uint16_t ITEM_cfg_ELV_supply_bands = 473;
constexpr uint16_t ITEM_cfg_ELV_supply_hyst = 474;
constexpr uint8_t LOW_SUPPLY_ABOVE = 0x80;
constexpr uint16_t ITEM_DBG = 245;
constexpr int DBG_STUCK_PERIOD = 5;
constexpr int DBG_FLASH_BYTE = 7;
constexpr uint8_t SELFTEST_DOWNLOAD_REFUSED = 38;
constexpr uint8_t DBG_INVERT_FLASH_AROUND_REBUILD = 0x04;
constexpr uint8_t DBG_INVERT_FLASH_AROUND_CALLS = 0x08;
constexpr uint8_t STUCK_PERIOD = 44;
constexpr uint8_t STUCK_STOPPED = 255;
constexpr uint8_t STUCK_CONFIRMED = 10;
constexpr uint8_t STUCK_PULSE_CLEARANCE = 10;
constexpr uint8_t STUCK_REPLY_DRIVES = 4;  // the drive messages a card's reply may lag
constexpr uint8_t FLF33_CHANNEL_STUCK = 2;
constexpr int ST_SUPERVISED_COUNT = 132;  // the drive supervision's correspondence counter
constexpr uint8_t INTERFACE_PHP = 2;
constexpr uint8_t INTERFACE_LSLS = 3;
constexpr uint8_t INTERFACE_LSLS_MX450 = 4;
constexpr uint8_t DRIVE_READY = 255;
constexpr uint8_t LSS_GREEN = 1;
constexpr uint8_t LSS_RED = 2;
constexpr uint8_t LSS_AMBER = 3;
constexpr int RECORD_SIZE = 112;
constexpr int RECORD_CARD_DATA_MARK = 25;
constexpr int RECORD_CARD_DATA = 26;
constexpr int BLOCK_BYTES = 128;
constexpr int BLOCKS = (LSLS_CONFIG_BLOCK_SIZE + BLOCK_BYTES - 1) / BLOCK_BYTES;
constexpr uint8_t DRIVE_SEQUENCE_LAST = 249;
constexpr uint8_t SETTLE_ROUNDS = 50;
constexpr uint8_t SETTLE_AGAIN = 10;
constexpr int DRIVE_HISTORY = 4;
constexpr uint8_t MODE_LAMPS_OFF = 2;
constexpr uint8_t MODE_CONFIG_FAULT = 4;
constexpr uint8_t FLF_CONFLICT_CONFIG = 1;
constexpr uint8_t FLF_LSLS_CHANNELS = 33;
constexpr uint8_t FLF_MAJOR_FAULT = 42;
constexpr uint8_t FLF_NOT_ANSWERING = 43;
constexpr uint8_t CARD_TROUBLE_LIMIT = 5;
constexpr uint8_t COUNT_ABOVE = 2;

// Expected reply lengths (L) of the requests.
constexpr int LENGTH_ACKNOWLEDGE = 7;
constexpr int LENGTH_IDENTITY = 19;
constexpr int LENGTH_CARD_DATA = 31;
constexpr int LENGTH_CARD_STATUS = 94;
constexpr int LENGTH_START = 426;

enum mode_T : uint8_t {
    MODE_IDLE = 0,
    MODE_IDENTIFY = 1,
    MODE_CARD_DATA = 2,
    MODE_DOWNLOAD = 3,
    MODE_RUNNING = 4,
    MODE_SETTLE = 5,
    MODE_RECONFIGURE = 6,
    MODE_RECOVERY = 7,
    MODE_POWER_DOWN = 8,
};

enum round_T : uint8_t { ROUND_RUNNING = 0, ROUND_ALL_ANSWERED = 1, ROUND_SOME_MISSING = 2 };

struct drive_message_T {
    uint8_t command;
    uint8_t flags;
    uint8_t sequence;
    uint32_t words[LSLS_CARDS];
    // The cards (bit n: card n + 1) whose lamp supply was on while this drive was sent: relays 1
    // and 2 closed, or card 1 alone fed past them by the hardware fail flash. On the measurement
    // pulse a card with its supply lights all its channels in the reply to this drive.
    uint8_t supplied;
};

struct card_T {
    uint8_t identified;
    uint8_t record[RECORD_SIZE];
    uint8_t status[LSLS_STATUS_SIZE];
    uint8_t has_status;
    uint8_t configured_block_checksum[4];
    uint32_t configured_measurements;
};

struct download_T {
    uint8_t pending;  // a request is built and waits to be sent
    uint8_t awaiting;
    uint8_t waited_once;
    uint8_t code;   // of the request sent last
    uint8_t block;  // the next block to send
    uint8_t frame[LSLS_FRAME_MAX];
    int length;
    uint8_t data[LSLS_CONFIG_BLOCK_SIZE];
};

// The channel-by-channel stuck check: one driven, lit channel at a time is left out of a drive
// message, and the card's reply for that message must show it unlit.
struct stuck_T {
    uint8_t card;                 // 0-5
    int8_t channel;               // the channel under test, -1 none
    uint8_t armed;                // leave it out of the next drive message
    uint8_t sequence;             // the drive message it was left out of, 0 none
    uint8_t drives_waited;        // drive messages since, while its reply is awaited
    uint8_t period;               // readings since the last test
    uint8_t confirm;              // replies that showed it lit
    uint32_t proven[LSLS_CARDS];  // channels proven in this pass
};

struct lsls_if_T {
    uint8_t mode;
    uint8_t entered;  // the mode's entry has run
    uint8_t card;     // 1-6
    uint8_t card_count;
    uint8_t card_mask;
    uint8_t calls;
    int expected_length;
    uint8_t expected_card;
    uint8_t reply_expected;
    uint8_t sequence[LSLS_CARDS + 1];
    card_T cards[LSLS_CARDS];
    uint8_t round_result;
    uint8_t rounds;
    uint8_t unconfigured;
    uint8_t major_fault_cards;
    uint8_t recovery_flags;
    uint8_t persistence;
    uint8_t second_count;
    uint8_t third_count;
    uint16_t settle;
    uint8_t running_reached;
    uint8_t started;
    uint8_t drive_sent;
    uint8_t drive_sequence;
    drive_message_T drives[DRIVE_HISTORY];
    uint8_t drive_index;
    uint32_t channel_words[LSLS_CARDS];
    uint32_t drive_words_seen[3];
    download_T download;
    uint8_t sec_status[LSLS_SEC_STATUS_SIZE];
    uint8_t sec_fault_pending;
    uint8_t trouble_count;
    uint16_t stuck_count;
    // Low supply: per card the count of readings out of band, the recovery count and the supply
    // re-check count (0 while it is not running).
    uint8_t low_count[LSLS_CARDS];
    uint16_t low_recovery;
    uint16_t recheck;
    stuck_T stuck;
};
lsls_if_T ram{};

constexpr uint16_t crc_table_entry(uint8_t index) {
    uint16_t crc = 0;
    uint16_t c = static_cast<uint16_t>(index << 8);
    for (int bit = 0; bit < 8; ++bit) {
        crc = ((crc ^ c) & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                        : static_cast<uint16_t>(crc << 1);
        c = static_cast<uint16_t>(c << 1);
    }
    return crc;
}

// The byte table, and the tables of a byte followed by one to seven zero bytes: the step is
// linear in the crc and the byte, so two byte steps over the word x = crc ^ (b0 | b1 << 8) are
// after[1][x & 0xFF] ^ after[0][x >> 8], and n steps are after[n - 1][x & 0xFF] ^
// after[n - 2][x >> 8] with after[n - 1 - i][bi] added for each further byte bi.
constexpr int CRC_TABLES = 8;
struct crc_table_T {
    uint16_t after[CRC_TABLES][256];
};

constexpr crc_table_T make_crc_table() {
    crc_table_T t{};
    for (int i = 0; i < 256; ++i) {
        t.after[0][i] = crc_table_entry(static_cast<uint8_t>(i));
    }
    for (int k = 1; k < CRC_TABLES; ++k) {
        for (int i = 0; i < 256; ++i) {
            const uint16_t before = t.after[k - 1][i];
            t.after[k][i] = static_cast<uint16_t>((before >> 8) ^ t.after[0][before & 0xFF]);
        }
    }
    return t;
}

// A 16-bit little-endian value of an item at a byte offset.
uint16_t item16(uint16_t item, uint32_t offset) {
    return prim_item_le16(item, offset);
}

uint32_t le32(const uint8_t* p) {
    return prim_le32(p);
}

void put_le32(uint8_t* p, uint32_t v) {
    prim_put_le32(p, v);
}

uint32_t status32(int offset) {
    return le32(prim_status_record + offset);
}

void put_status32(int offset, uint32_t v) {
    put_le32(prim_status_record + offset, v);
}

uint16_t get_status16(int offset) {
    return static_cast<uint16_t>(prim_status_record[offset] | prim_status_record[offset + 1] << 8);
}

void put_status16(int offset, uint32_t v) {
    prim_status_record[offset] = static_cast<uint8_t>(v);
    prim_status_record[offset + 1] = static_cast<uint8_t>(v >> 8);
}

bool shut_down() {
    return prim_status_record[ST_SHUTDOWN_FLAGS] != 0;
}

bool lsls_type() {
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    return type == INTERFACE_LSLS || type == INTERFACE_LSLS_MX450;
}

uint8_t& power_low_cards() {
    return prim_status_record[ST_LSLS_CARD_MASKS];
}

uint8_t& comms_trouble_cards() {
    return prim_status_record[ST_LSLS_CARD_MASKS + 1];
}

uint8_t& unanswered_cards() {
    return prim_status_record[ST_LSLS_CARD_MASKS + 2];
}

uint8_t card_bit(int card) {
    return static_cast<uint8_t>(1u << (card - 1));
}

void enter(uint8_t mode) {
    ram.mode = mode;
    ram.entered = 0;
}

// True when a request of n payload bytes to a card (0 all) can be sent.
bool request_fits(uint8_t card, int n) {
    return card <= LSLS_CARDS && n >= 0 && n + 2 + LSLS_FRAME_EXTRA <= LSLS_FRAME_MAX;
}

// Where a request's payload goes in the bus frame.
uint8_t* request_payload() {
    return lsls_bus.frame + 4;
}

// Puts a request to a card (0 all) on the bus, its n payload bytes already in place (a request
// that fits).
void send_built(uint8_t card, uint8_t code, int n, int expected_length) {
    uint8_t* f = lsls_bus.frame;
    const int length = n + 2;
    ram.sequence[card] = static_cast<uint8_t>((ram.sequence[card] + 1) & 3);
    f[0] = LSLS_START_BYTE;
    f[1] = static_cast<uint8_t>(length);
    f[2] = static_cast<uint8_t>(ram.sequence[card] << 6 | card);
    f[3] = code;
    const uint16_t crc = lsls_crc16(f + LSLS_FRAME_HEADER, length);
    f[2 + length] = static_cast<uint8_t>(crc >> 8);
    f[3 + length] = static_cast<uint8_t>(crc);
    lsls_bus.length = length + LSLS_FRAME_EXTRA;
    lsls_bus.request_pending = 1;
    lsls_bus.reply_ready = 0;
    ram.expected_length = expected_length;
    ram.expected_card = card;
    ram.reply_expected = expected_length > 0 ? 1 : 0;
}

// Builds a request to a card (0 all) and puts it on the bus.
void send(uint8_t card, uint8_t code, const uint8_t* payload, int n, int expected_length) {
    if (!request_fits(card, n)) {
        return;
    }
    if (n > 0) {
        std::memcpy(request_payload(), payload, static_cast<size_t>(n));
    }
    send_built(card, code, n, expected_length);
}

void status_request(uint8_t card, uint8_t selector) {
    static constexpr int lengths[5] = {LENGTH_IDENTITY, LENGTH_CARD_STATUS, LENGTH_ACKNOWLEDGE, 0,
                                       LENGTH_CARD_DATA};
    if (!request_fits(card, 1)) {
        return;
    }
    request_payload()[0] = selector;
    send_built(card, LSLS_STATUS_REQUEST, 1, selector < 5 ? lengths[selector] : 0);
}

// The card's measurement-type mask and its configuration block.
void build_config_block(int card, uint8_t* block) {
    std::memset(block, 0, LSLS_CONFIG_BLOCK_SIZE);
    for (int i = 0; i < 8; ++i) {
        block[2 + i] = cm::byte(IMAGE_LSLS_config1 + i);
        block[40 + i] = cm::byte(IMAGE_electronic_load_info + i);
    }
    for (int k = 0; k < LSLS_CARD_CHANNELS; ++k) {
        block[68 + k] = cm::byte_at(cm::LSS_Colour, card * LSLS_CARD_CHANNELS + k, CHANNELS);
    }
    uint8_t seen[LSLS_CARD_CHANNELS] = {};
    uint8_t next = 0;
    for (int k = 0; k < LSLS_CARD_CHANNELS; ++k) {
        const uint8_t s = cm::byte_at(IMAGE_LSS_Sensor, card * LSLS_CARD_CHANNELS + k, CHANNELS);
        if (s == 0 || s > 96) {
            continue;
        }
        uint8_t index = 0;
        for (int j = 0; j < k && index == 0; ++j) {
            if (cm::byte_at(IMAGE_LSS_Sensor, card * LSLS_CARD_CHANNELS + j, CHANNELS) == s) {
                index = seen[j];
            }
        }
        if (index == 0) {
            index = ++next;
        }
        seen[k] = index;
        block[LSLS_CONFIG_SENSOR_MAP + k] = index;
    }
    for (int m = 0; m < 4; ++m) {
        block[LSLS_CONFIG_SENSOR_MAP + LSLS_CARD_CHANNELS + m] = ++next;
    }
    put_le32(block + 428, get_requested_LSLS_measurement_type(card));
    put_le32(block + LSLS_CONFIG_BLOCK_CHECKSUM,
             fletcher_checksum(block, LSLS_CONFIG_BLOCK_CHECKSUM, 0, FLETCHER_FINAL));
}

bool checksum_byte_matches(uint8_t stored, uint8_t expected) {
    return stored == expected || stored == lsls_crc_marker_byte();
}

void download_send(uint8_t code, const uint8_t* payload, int n) {
    download_T& d = ram.download;
    uint8_t* f = d.frame;
    if (n > 0) {
        std::memcpy(f, payload, static_cast<size_t>(n));
    }
    d.length = n;
    d.code = code;
    d.pending = 1;
}

void download_start() {
    const uint8_t payload[3] = {2, 0, BLOCKS};
    download_send(LSLS_DOWNLOAD_START, payload, 3);
    ram.download.block = 0;
}

void download_block() {
    download_T& d = ram.download;
    uint8_t payload[2 + BLOCK_BYTES] = {0, d.block};
    const int offset = d.block * BLOCK_BYTES;
    const int n =
        LSLS_CONFIG_BLOCK_SIZE - offset < BLOCK_BYTES ? LSLS_CONFIG_BLOCK_SIZE - offset : BLOCK_BYTES;
    std::memcpy(payload + 2, d.data + offset, static_cast<size_t>(n));
    download_send(LSLS_DOWNLOAD_BLOCK, payload, 2 + BLOCK_BYTES);
}

void download_end(uint8_t how) {
    const uint8_t payload[1] = {how};
    download_send(LSLS_DOWNLOAD_END, payload, 1);
}

// The download step of modes 3 and 6: true when every card is done.
bool download_step() {
    download_T& d = ram.download;
    if (d.awaiting != 0) {
        // A request whose acknowledgement did not come: waited out once, then the download restarts.
        if (d.waited_once == 0) {
            d.waited_once = 1;
            return false;
        }
        download_start();
    }
    if (d.pending != 0) {
        d.pending = 0;
        d.awaiting = 1;
        d.waited_once = 0;
        send(ram.card, d.code, d.frame, d.length, LENGTH_ACKNOWLEDGE);
        return false;
    }
    for (; ram.card <= ram.card_count; ++ram.card) {
        card_T& c = ram.cards[ram.card - 1];
        if (c.identified == 0) {
            continue;
        }
        build_config_block(ram.card - 1, d.data);
        if ((c.record[1] & LSLS_ID_CONFIGURED) != 0) {
            bool same = true;
            for (int i = 0; i < 4; ++i) {
                same = same && checksum_byte_matches(c.record[6 + i], d.data[LSLS_CONFIG_BLOCK_CHECKSUM + i]);
            }
            if (same) {
                c.configured_measurements = le32(d.data + 428);
                continue;
            }
            p2a_block[P2A_LSPF] = 255;
            prim_diag('N', "LSLS%d: Supply Checksum is different to the current configuration", ram.card);
            return false;
        }
        std::memcpy(c.configured_block_checksum, d.data + LSLS_CONFIG_BLOCK_CHECKSUM, 4);
        c.configured_measurements = le32(d.data + 428);
        download_start();
        d.pending = 0;
        d.awaiting = 1;
        d.waited_once = 0;
        send(ram.card, d.code, d.frame, d.length, LENGTH_ACKNOWLEDGE);
        return false;
    }
    return true;
}

void rebuild_card_bytes() {
    uint8_t power_low = 0;
    uint8_t comms = 0;
    uint8_t unanswered = 0;
    ram.unconfigured = 0;
    for (int n = 1; n <= ram.card_count; ++n) {
        const card_T& c = ram.cards[n - 1];
        if (c.identified == 0) {
            unanswered |= card_bit(n);
            continue;
        }
        if ((c.record[1] & LSLS_ID_CONFIGURED) == 0) {
            ram.unconfigured |= card_bit(n);
        }
        if ((c.record[1] & LSLS_ID_POWER_LOW) != 0) {
            power_low |= card_bit(n);
        }
        if ((c.record[1] & LSLS_ID_COMMS_GOOD) == 0) {
            comms |= card_bit(n);
        }
    }
    power_low_cards() = power_low;
    comms_trouble_cards() = comms;
    unanswered_cards() = unanswered;
    ram.round_result = unanswered == 0 ? ROUND_ALL_ANSWERED : ROUND_SOME_MISSING;
}

// One identification call: a status request to the next card; true when a round completed.
bool identification_round() {
    bool completed = false;
    if (ram.card > ram.card_count) {
        rebuild_card_bytes();
        ram.card = 1;
        completed = true;
    }
    if (ram.round_result != ROUND_RUNNING && !completed) {
        ram.round_result = ROUND_RUNNING;
    }
    return completed;
}

void identify_next() {
    card_T& c = ram.cards[ram.card - 1];
    c.identified = 0;
    status_request(ram.card, LSLS_SELECT_IDENTITY);
    ram.card += 1;
}

void recovery_flag_update() {
    const uint8_t trouble = static_cast<uint8_t>(power_low_cards() | comms_trouble_cards());
    if (trouble != 0 || trouble != unanswered_cards()) {
        ram.recovery_flags = static_cast<uint8_t>(trouble | unanswered_cards());
    } else if (ram.settle > 0) {
        ram.settle -= 1;
    } else {
        ram.recovery_flags = 0;
    }
}

void round_step() {
    if (ram.card > ram.card_count) {
        ram.card = 0;
        drive_message_T& m = ram.drives[ram.drive_index];
        // The drive message is built in place in the bus frame.
        static_assert(LSLS_DRIVE_WORDS + 4 * LSLS_CARDS == LSLS_DRIVE_PAYLOAD, "the drive message");
        uint8_t* payload = request_payload();
        std::memset(payload, 0, LSLS_DRIVE_WORDS);
        payload[0] = LSLS_DRIVE_COMMAND;
        uint8_t flags = 0;
        flags |= prim_a2p[A2P_PANEL_BYTE] == 0 ? LSLS_DRIVE_PANEL_OFF : 0;
        flags |= prim_status_record[ST_LAMPS_ON] != 0 ? LSLS_DRIVE_LAMP_SUPPLY : 0;
        flags |= prim_a2p[A2P_DIM_REQUEST] != 0 ? LSLS_DRIVE_DIMMED : 0;
        flags |= lamp_supply_outputs.main_relay == 0 ? LSLS_DRIVE_MAIN_RELAY_OFF : 0;
        payload[1] = flags;
        payload[LSLS_DRIVE_SEQUENCE] = ram.drive_sequence;
        m.command = LSLS_DRIVE_COMMAND;
        m.flags = flags;
        m.sequence = ram.drive_sequence;
        m.supplied = lamp_supply_relay_on(1) && lamp_supply_relay_on(2) ? ram.card_mask
                     : (cm::byte(cm::FACTAB_20) & 0x02) != 0            ? uint8_t{0x01}
                                                                        : uint8_t{0};
        stuck_T& st = ram.stuck;
        if (st.sequence != 0 && ++st.drives_waited > STUCK_REPLY_DRIVES) {
            st.sequence = 0;  // its reply never came: the channel is tried again
        }
        for (int n = 0; n < LSLS_CARDS; ++n) {
            uint32_t w = ram.channel_words[n];
            if (st.armed != 0 && n == st.card && st.channel >= 0) {
                w &= ~(1u << st.channel);
            }
            m.words[n] = w;
            php_put_be32(payload + LSLS_DRIVE_WORDS + 4 * n, w);
        }
        if (st.armed != 0) {
            st.armed = 0;
            st.sequence = ram.drive_sequence;
            st.drives_waited = 0;
        }
        ram.drive_index = static_cast<uint8_t>((ram.drive_index + 1) % DRIVE_HISTORY);
        ram.drive_sequence = ram.drive_sequence >= DRIVE_SEQUENCE_LAST ? 1 : ram.drive_sequence + 1;
        send_built(0, LSLS_DRIVE, LSLS_DRIVE_PAYLOAD, 0);
        LSLS_Sim_drive_request_seen();
        ram.drive_sent = 1;
    } else {
        status_request(ram.card, LSLS_SELECT_STATUS);
    }
}

// The self-test's display text of the interface, for the first card of a set (bit n: card n + 1).
char selftest_display[LSLS_SELFTEST_TEXT_SIZE] = {};

void show_selftest_text(uint8_t kind, uint8_t cards) {
    int card = 1;
    while (card < LSLS_CARDS && (cards & card_bit(card)) == 0) {
        ++card;
    }
    PHS_IF_selftest_text(kind, card, selftest_display);
}

// Supervision of the running cards, on the reply-received event; true when no card reported a
// major fault.
bool supervision() {
    if (power_low_cards() == 0x80) {
        power_low_cards() = 0;
    }
    if (comms_trouble_cards() == 0x40) {
        comms_trouble_cards() = 0;
    }
    if (ram.major_fault_cards != 0) {
        if (prim_in_selftest()) {
            show_selftest_text(LSLS_TEXT_MAJOR_FAULT, ram.major_fault_cards);
        } else {
            p2a_block[P2A_FLF42] |= ram.major_fault_cards;
            FailureModePrimLog(MODE_LAMPS_OFF, FLF_MAJOR_FAULT, ram.major_fault_cards);
        }
    }
    if (comms_trouble_cards() != 0 || comms_trouble_cards() != power_low_cards()) {
        ram.persistence = static_cast<uint8_t>(ram.persistence + (ram.persistence < 255));
        if (ram.persistence > cm::byte(IMAGE_zxo_lost_hunt)) {
            ram.recovery_flags = static_cast<uint8_t>((power_low_cards() | comms_trouble_cards()) & 0x3F);
        }
    } else if (ram.persistence == 0) {
        ram.recovery_flags = 0;
    } else {
        ram.persistence -= 1;
    }
    if (ram.recovery_flags != 0) {
        ram.second_count = static_cast<uint8_t>(ram.second_count + (ram.second_count < 255));
        if (ram.second_count > COUNT_ABOVE && prim_in_selftest()) {
            show_selftest_text(LSLS_TEXT_POWER_LOW, ram.recovery_flags);
        } else if (ram.second_count > COUNT_ABOVE) {
            const bool power_only = power_low_cards() != 0 && comms_trouble_cards() == 0;
            enter(MODE_RECOVERY);
            PHDRV_clear_readings();
            if (power_only && lsls_zxo_good != 0) {
                ram.recheck = 1;
            }
            return ram.major_fault_cards == 0;
        }
    } else if (ram.second_count > 0) {
        ram.second_count -= 1;
    }
    if (unanswered_cards() != 0 && lsls_zxo_good != 0 && ram.persistence == 0) {
        ram.third_count = static_cast<uint8_t>(ram.third_count + (ram.third_count < 255));
        if (ram.third_count > COUNT_ABOVE && prim_in_selftest()) {
            show_selftest_text(LSLS_TEXT_COMMS_FAIL, unanswered_cards());
        } else if (ram.third_count > COUNT_ABOVE) {
            p2a_block[P2A_FLF43] = unanswered_cards();
            FailureModePrimLog(MODE_LAMPS_OFF, FLF_NOT_ANSWERING, unanswered_cards());
        }
    } else if (ram.third_count > 0) {
        ram.third_count -= 1;
    }
    return ram.major_fault_cards == 0;
}

// The channels of card n (bit k: channel k) that drive a lamp: a phase 1-32 and a lamp's colour
// code.
static_assert(cm::LSS_Phase + CHANNELS <= CM_IMAGE_SIZE && cm::LSS_Colour + CHANNELS <= CM_IMAGE_SIZE,
              "channel tables in the image");

// True when card n (0-5) has a phase on some channel: a card with none (one not fitted) has no
// lamp channel.
inline bool has_phases(int n) {
    const uint8_t* phase = cm_config_image + cm::LSS_Phase + n * LSLS_CARD_CHANNELS;
    return (prim_le64(phase) | prim_le64(phase + 8) | prim_le64(phase + 16) | prim_le64(phase + 24)) != 0;
}

// The lamp channels of card n (0-5) that has phases.
uint32_t fitted_lamp_channels(int n) {
    static_assert(LSLS_CARD_CHANNELS == lsls_channels::CHANNELS && LSS_GREEN == 1 && LSS_AMBER == 3,
                  "a card's 32 channels, the lamp colour codes 1-3");
    return lsls_channels::lamps(cm_config_image + cm::LSS_Phase + n * LSLS_CARD_CHANNELS,
                                cm_config_image + cm::LSS_Colour + n * LSLS_CARD_CHANNELS);
}

uint32_t lamp_channels(int n) {
    if (n < 0 || n >= LSLS_CARDS || !has_phases(n)) {
        return 0;
    }
    return fitted_lamp_channels(n);
}

// The colour row of the drive words (0 red, 1 amber, 2 green) of every colour code: one load
// instead of a chain of compares whose branches the mixed colours of a card mispredict.
struct colour_rows_T {
    uint8_t of[256];
};
constexpr colour_rows_T make_colour_rows() {
    colour_rows_T rows{};
    for (int code = 0; code < 256; ++code) {
        rows.of[code] = code == LSS_RED ? 0 : (code == LSS_AMBER ? 1 : 2);
    }
    return rows;
}
constexpr colour_rows_T COLOUR_ROWS = make_colour_rows();

// The colour codes and phases of card n's channels, in place in the image, for a loop over the
// card's lamp channels (each with a phase 1-32).
struct card_channels_T {
    const uint8_t* codes;
    const uint8_t* phases;

    explicit card_channels_T(int n)
        : codes(cm_config_image + cm::LSS_Colour + n * LSLS_CARD_CHANNELS),
          phases(cm_config_image + cm::LSS_Phase + n * LSLS_CARD_CHANNELS) {}
    // Channel k's colour row of the drive words and its phase bit.
    int colour(int k) const { return COLOUR_ROWS.of[codes[k]]; }
    uint32_t phase_bit(int k) const { return 1u << (phases[k] - 1); }
};

// The lamp channels of card n (bit k: channel k) whose lamp is on in the lamp words (red, amber,
// green), and with covered (if given) the lamps the channels drive, by colour row.
uint32_t lamps_on(int n, uint32_t lamps, const uint32_t words[3], uint32_t* covered) {
    const card_channels_T card(n);
    uint32_t on = 0;
    for (; lamps != 0; lamps &= lamps - 1) {
        const int k = std::countr_zero(lamps);
        const int colour = card.colour(k);
        const int phase = card.phases[k] - 1;
        if (covered != nullptr) {
            covered[colour] |= 1u << phase;
        }
        on |= ((words[colour] >> phase) & 1u) << k;
    }
    return on;
}

// The same for two sets of lamp words at once: the lamp channels of card n on in words_a (the
// result) and in words_b (on_b), and the lamps the channels drive added to covered.
uint32_t lamps_on_twice(int n, uint32_t lamps, const uint32_t words_a[3], const uint32_t words_b[3],
                        uint32_t* on_b, uint32_t covered[3]) {
    const card_channels_T card(n);
    uint32_t on_a = 0;
    uint32_t on = 0;
    for (; lamps != 0; lamps &= lamps - 1) {
        const int k = std::countr_zero(lamps);
        const int colour = card.colour(k);
        const int phase = card.phases[k] - 1;
        covered[colour] |= 1u << phase;
        on_a |= ((words_a[colour] >> phase) & 1u) << k;
        on |= ((words_b[colour] >> phase) & 1u) << k;
    }
    *on_b = on;
    return on_a;
}

// What the send step works out for the reading of the same poll: the cards' lamp channels and,
// of the lamp words (status 0, 4, 8) it saw, the lamps each card is expected to show and the
// lamps the cards' channels drive. Nothing in a poll writes the configuration, so the reading
// takes them as they are whenever it meets the same lamp words; outside a poll nothing is kept.
struct poll_lamps_T {
    uint8_t active;  // inside PHS_IF_poll
    uint8_t known;   // the send step filled the fields below in this poll
    uint8_t cards;   // the card count they are of
    uint32_t words[3];
    uint32_t lamps[LSLS_CARDS];
    uint32_t expected[LSLS_CARDS];
    uint32_t covered[3];
};
poll_lamps_T poll_lamps{};

// Adds the lamps of card n's channels (bit k: channel k) to their colour rows.
void add_channel_lamps(int n, uint32_t channels, uint32_t rows[3]) {
    const card_channels_T card(n);
    for (; channels != 0; channels &= channels - 1) {
        const int k = std::countr_zero(channels);
        rows[card.colour(k)] |= card.phase_bit(k);
    }
}

// The channel words of the cards from the primary's drive words (status 36, 40, 44).
void rebuild_channel_words() {
    prim_monitored_routine_ran(MONITORED_ACTUAL_LAMP_STATES);
    const uint32_t drive[3] = {status32(36), status32(40), status32(44)};
    if (poll_lamps.active == 0) {
        for (int n = 0; n < LSLS_CARDS; ++n) {
            // A card with no phase has no lamp channel, so none of its channels is on.
            ram.channel_words[n] = lamps_on(n, lamp_channels(n), drive, nullptr);
        }
        return;
    }
    // In a poll the same walk over the channels also gives the reading its expected lamps.
    poll_lamps_T& p = poll_lamps;
    static_assert(ST_AMBER_ON == ST_RED_ON + 4 && ST_GREEN_ON == ST_RED_ON + 8,
                  "the lamp words in colour order");
    for (int c = 0; c < 3; ++c) {
        p.words[c] = status32(ST_RED_ON + 4 * c);
        p.covered[c] = 0;
    }
    p.cards = ram.card_count;
    // The lamp words are those of the drive two sends before, mostly the same as the drive: then
    // one set of lamps serves both.
    const bool same = p.words[0] == drive[0] && p.words[1] == drive[1] && p.words[2] == drive[2];
    // A card with no phase (one not fitted) has no lamp channel: its words are 0, and only the
    // cards with phases are walked.
    uint32_t fitted = 0;
    for (int n = 0; n < LSLS_CARDS; ++n) {
        fitted |= has_phases(n) ? 1u << n : 0u;
    }
    std::memset(ram.channel_words, 0, sizeof ram.channel_words);
    std::memset(p.lamps, 0, sizeof p.lamps);
    std::memset(p.expected, 0, sizeof p.expected);
    for (; fitted != 0; fitted &= fitted - 1) {
        const int n = std::countr_zero(fitted);
        const uint32_t lamps = fitted_lamp_channels(n);
        p.lamps[n] = lamps;
        if (n >= p.cards) {
            ram.channel_words[n] = lamps_on(n, lamps, drive, nullptr);
        } else if (same) {
            ram.channel_words[n] = lamps_on(n, lamps, drive, p.covered);
            p.expected[n] = ram.channel_words[n];
        } else {
            ram.channel_words[n] = lamps_on_twice(n, lamps, drive, p.words, &p.expected[n], p.covered);
        }
    }
    p.known = 1;
}

// The send step, on the reply-received event.
void send_step() {
    if (ram.started == 0) {
        ram.started = 1;
        return;
    }
    if (ram.sec_fault_pending != 0) {
        ram.sec_fault_pending = 0;
        PHDRV_fault_record(ram.sec_status + LSLS_SEC_FAULT_RECORD);
        return;
    }
    lsls_zxo_lost = ram.sec_status[LSLS_SEC_ZXO_LOST];
    lsls_zxo_good = ram.sec_status[LSLS_SEC_ZXO_GOOD];
    lsls_mains_period = php_be16(ram.sec_status + LSLS_SEC_MAINS_PERIOD);
    const uint8_t m = ram.mode;
    lsls_zxo_state = m == MODE_IDENTIFY || m == MODE_DOWNLOAD || m == MODE_SETTLE
                         ? 2
                         : (m == MODE_RUNNING || m == MODE_RECONFIGURE || m == MODE_RECOVERY ? 4 : 5);
    if (!shut_down() && prim_signals_go != 0) {
        PHDRVP_check_new_greens();
        const bool invert = (prim_item_byte(ITEM_DBG, DBG_FLASH_BYTE) & DBG_INVERT_FLASH_AROUND_REBUILD) != 0;
        prim_flash_phase_bit ^= invert ? 1 : 0;
        rebuild_channel_words();
        prim_flash_phase_bit ^= invert ? 1 : 0;
    }
}

void take_card_status(int card, const uint8_t* payload) {
    card_T& c = ram.cards[card - 1];
    unanswered_cards() = static_cast<uint8_t>(unanswered_cards() & ~card_bit(card));
    LSLS_Sim_status_reply_taken();
    std::memcpy(c.status, payload, LSLS_STATUS_SIZE);
    c.has_status = 1;
    lamp_supply_card_readings[2 * (card - 1)] = payload[LSLS_ST_SUPPLY];
    lamp_supply_card_readings[2 * (card - 1) + 1] = payload[LSLS_ST_SUPPLY + 1];
    const uint8_t flags = payload[LSLS_ST_FLAGS];
    if ((flags & LSLS_ST_MAJOR_FAULT) != 0 && (ram.major_fault_cards & card_bit(card)) == 0) {
        ram.major_fault_cards |= card_bit(card);
        prim_diag('N', "Major Fault has been reported");
    }
    if ((flags & LSLS_ST_POWER_LOW) != 0) {
        power_low_cards() |= static_cast<uint8_t>(card_bit(card) | 0x80);
    } else {
        power_low_cards() = static_cast<uint8_t>(power_low_cards() & ~card_bit(card));
    }
    if ((flags & LSLS_ST_COMMS_GOOD) == 0) {
        comms_trouble_cards() |= static_cast<uint8_t>(card_bit(card) | 0x40);
    } else {
        comms_trouble_cards() = static_cast<uint8_t>(comms_trouble_cards() & ~card_bit(card));
    }
    efc_add_lsls_data(static_cast<uint8_t>(card - 1), payload, LSLS_STATUS_SIZE);
}

void acknowledgement(int card, const uint8_t* payload) {
    download_T& d = ram.download;
    d.awaiting = 0;
    const uint8_t result = payload[0];
    switch (d.code) {
        case LSLS_DOWNLOAD_START:
            if (result == 0) {
                fatal_stop_prim("\rDL NOT STARTED");
            } else if (result == 2) {
                d.block = 0;
                download_block();
            } else if (result == 32) {
                ram.cards[card - 1].record[1] |= LSLS_ID_CONFIGURED;
                ram.card += 1;
            } else if (result != 33) {
                fatal_stop_prim("\rBAD REPLY TO SD MSG");
            }
            return;
        case LSLS_DOWNLOAD_END: {
            bool same = result == 3;
            for (int i = 0; i < 4 && same; ++i) {
                same =
                    checksum_byte_matches(payload[1 + i], ram.cards[card - 1].configured_block_checksum[i]);
            }
            if (same) {
                ram.cards[card - 1].record[1] |= LSLS_ID_CONFIGURED;
                ram.card += 1;
            } else if (prim_in_selftest() && result == SELFTEST_DOWNLOAD_REFUSED) {
                // The self-test's failure: the card stays unconfigured and the download goes on
                // with the next card, rather than asking the refusing card again and again.
                char text[LSLS_SELFTEST_TEXT_SIZE];
                selftest_fail(PHS_IF_selftest_text(LSLS_TEXT_DOWNLOAD_FAIL, card, text));
                ram.card += 1;
            } else {
                download_start();
            }
            return;
        }
        case LSLS_DOWNLOAD_BLOCK:
            if (result == 35 && payload[4] == d.block) {
                d.block = static_cast<uint8_t>(d.block + 1);
                if (d.block < BLOCKS) {
                    download_block();
                } else {
                    download_end(1);
                }
            } else {
                download_end(2);
            }
            return;
        default:
            return;
    }
}

void reply_handler(int card, uint8_t code, const uint8_t* payload, int n) {
    if (card < 1 || card > LSLS_CARDS) {
        return;
    }
    card_T& c = ram.cards[card - 1];
    switch (code) {
        case LSLS_IDENTITY:
            std::memcpy(c.record, payload, static_cast<size_t>(n < 17 ? n : 17));
            if ((c.record[1] & LSLS_ID_NOT_IDENTIFIED) == 0 && (c.record[10] == 1 || c.record[10] == 2)) {
                c.identified = 1;
            }
            return;
        case LSLS_CARD_DATA:
            std::memcpy(
                c.record + RECORD_CARD_DATA, payload,
                static_cast<size_t>(n < RECORD_SIZE - RECORD_CARD_DATA ? n : RECORD_SIZE - RECORD_CARD_DATA));
            c.record[RECORD_CARD_DATA_MARK] = 1;
            return;
        case LSLS_ACKNOWLEDGE:
            acknowledgement(card, payload);
            return;
        case LSLS_CARD_STATUS:
            if (n >= LSLS_STATUS_SIZE) {
                take_card_status(card, payload);
            }
            return;
        case LSLS_FAULT_REPORT:
            prim_diag('E', "Fault Code %d, Data %d%d%d%d received from LSLS %d", payload[0], payload[1],
                      payload[2], payload[3], payload[4], card - 1);
            return;
        default:
            prim_diag('E', "Unrecognised message received from LSLS");
            return;
    }
}

// Takes the bus's reply, if any, and checks it.
void take_reply() {
    const bool expected = ram.reply_expected != 0;
    ram.reply_expected = 0;
    if (lsls_bus.reply_ready == 0) {
        if (expected && ram.expected_card >= 1 && ram.expected_card <= LSLS_CARDS) {
            unanswered_cards() |= card_bit(ram.expected_card);
            ram.cards[ram.expected_card - 1].identified = 0;
        }
        return;
    }
    lsls_bus.reply_ready = 0;
    const uint8_t* f = lsls_bus.frame;
    const int L = f[1];
    const bool framed = f[0] == LSLS_START_BYTE && lsls_bus.length >= L + LSLS_FRAME_EXTRA &&
                        L + LSLS_FRAME_EXTRA <= LSLS_FRAME_MAX && L == ram.expected_length &&
                        (f[2] & LSLS_REPLY_BIT) != 0 && (f[2] & 0x0F) == ram.expected_card;
    bool accepted = false;
    if (framed) {
        const uint16_t crc = static_cast<uint16_t>(f[2 + L] << 8 | f[3 + L]);
        // The marker first: a reply that carries it needs no CRC computed.
        accepted = crc == LSLS_CRC_MARKER || crc == lsls_crc16(f + LSLS_FRAME_HEADER, L);
    }
    if (!accepted) {
        if (expected && ram.expected_card >= 1 && ram.expected_card <= LSLS_CARDS) {
            unanswered_cards() |= card_bit(ram.expected_card);
            ram.cards[ram.expected_card - 1].identified = 0;
        }
        return;
    }
    lsls_bus.reply_card = static_cast<uint8_t>(f[2] & 0x0F);
    reply_handler(f[2] & 0x0F, f[3], f + 4, L - 2);
}

void mode_step(uint8_t event) {
    const bool first_calls = ram.calls <= ram.card_count;
    switch (ram.mode) {
        case MODE_IDLE:
            if (event == PHS_IF_EVENT_START) {
                for (card_T& c : ram.cards) {
                    c = card_T{};
                    std::memcpy(c.record + 12, "?????", 5);
                }
                ram.expected_length = LENGTH_START;
                ram.drive_sequence = 1;
                unanswered_cards() = ram.card_mask;
                ram.card = 1;
                ram.round_result = ROUND_RUNNING;
                ram.rounds = 0;
                enter(MODE_IDENTIFY);
            }
            return;
        case MODE_IDENTIFY:
            if (!first_calls) {
                return;
            }
            if (identification_round()) {
                if (ram.round_result == ROUND_ALL_ANSWERED && cm_state == CM_RECEIVED) {
                    ram.card = 1;
                    enter(MODE_CARD_DATA);
                    return;
                }
                if (ram.round_result == ROUND_SOME_MISSING) {
                    ram.rounds = static_cast<uint8_t>(ram.rounds + (ram.rounds < 255));
                }
            }
            identify_next();
            return;
        case MODE_CARD_DATA:
            for (; ram.card <= ram.card_count; ++ram.card) {
                if (ram.cards[ram.card - 1].record[11] > 1 &&
                    ram.cards[ram.card - 1].record[RECORD_CARD_DATA_MARK] == 0) {
                    status_request(ram.card, LSLS_SELECT_CARD_DATA);
                    ram.card += 1;
                    return;
                }
            }
            ram.card = 1;
            ram.download = download_T{};
            enter(MODE_DOWNLOAD);
            return;
        case MODE_DOWNLOAD:
            if (download_step()) {
                ram.card = 1;
                enter(MODE_SETTLE);
            }
            return;
        case MODE_SETTLE:
            if (ram.entered == 0) {
                ram.entered = 1;
                ram.settle = SETTLE_ROUNDS;
                ram.card = 1;
            }
            if (!first_calls) {
                return;
            }
            if (identification_round()) {
                if (ram.settle > 0) {
                    ram.settle -= 1;
                }
                if (ram.settle == 0) {
                    if ((unanswered_cards() | power_low_cards()) == 0) {
                        ram.card = 1;
                        enter(MODE_RUNNING);
                        return;
                    }
                    ram.settle = SETTLE_AGAIN;
                }
            }
            identify_next();
            return;
        case MODE_RUNNING:
            if (ram.entered == 0) {
                ram.entered = 1;
                ram.second_count = 0;
                ram.third_count = 0;
                ram.persistence = 0;
                ram.running_reached = 1;
                ram.card = 1;
            }
            if (ram.calls > ram.card_count + 1) {
                return;
            }
            if (prim_signals_go == 1) {
                prim_signals_go = 2;
            } else if (prim_signals_go == 0) {
                return;
            }
            if (event == PHS_IF_EVENT_REPLY) {
                ram.drive_sent = 0;
                if (supervision() && ram.mode == MODE_RUNNING) {
                    unanswered_cards() = ram.card_mask;
                    ram.card = 1;
                    round_step();
                }
            } else if (ram.drive_sent == 0) {
                ram.card += 1;
                round_step();
            }
            return;
        case MODE_RECONFIGURE:
            // The cards that lost their configuration get it again, then settle.
            if (ram.entered == 0) {
                ram.entered = 1;
                ram.card = 1;
                ram.download = download_T{};
            }
            if (download_step()) {
                ram.card = 1;
                enter(MODE_SETTLE);
            }
            return;
        case MODE_RECOVERY:
            if (ram.entered == 0) {
                ram.entered = 1;
                ram.card = 1;
                prim_diag('N', "Recovery Sequence Starting");
                const uint32_t on_time =
                    cm_state == CM_RECEIVED ? prim_item_byte(ITEM_low_supply_on_time, 0) : 4;
                const uint8_t rate = p2a_block[P2A_MAINS_CODE] == 6 ? 6 : 5;
                ram.settle = static_cast<uint16_t>(on_time * rate * 10);
            }
            if (!first_calls) {
                return;
            }
            if (identification_round()) {
                recovery_flag_update();
                if (ram.unconfigured != 0) {
                    enter(MODE_RECONFIGURE);
                    return;
                }
                if ((power_low_cards() | comms_trouble_cards() | unanswered_cards() | ram.recovery_flags) ==
                    0) {
                    ram.card = 1;
                    enter(MODE_RUNNING);
                    return;
                }
            }
            identify_next();
            return;
        case MODE_POWER_DOWN:
            if (ram.entered == 0) {
                ram.entered = 1;
                if (ram.major_fault_cards != 0) {
                    prim_diag('N', "Sending a RQ SERVICE DATA Message");
                    for (int n = 1; n <= ram.card_count; ++n) {
                        if ((ram.major_fault_cards & card_bit(n)) != 0) {
                            status_request(static_cast<uint8_t>(n), LSLS_SELECT_SERVICE);
                            break;
                        }
                    }
                }
            }
            return;
        default:
            SOFT_ERROR_prim(0xBAD00304u, "PHS_INF_MODE_ERROR", "PHS_IF", 2474);
            return;
    }
}

// Made by the compiler: a call has no first-use test.
constexpr crc_table_T CRC_TABLE = make_crc_table();

}  // namespace

uint16_t lsls_crc16(const uint8_t* data, int length) {
    const crc_table_T& table = CRC_TABLE;
    uint16_t crc = 0;
    if (data == nullptr) {
        return crc;
    }
    const auto& t = table.after;
    int i = 0;
    for (; i + 7 < length; i += 8) {
        const uint8_t* d = data + i;
        if (prim_le64(d) == 0) {
            // Eight zero bytes: every table gives 0 for a zero byte, so only the crc moves on.
            crc = static_cast<uint16_t>(t[7][crc & 0xFF] ^ t[6][crc >> 8]);
            continue;
        }
        const uint16_t x = static_cast<uint16_t>(crc ^ d[0] ^ d[1] << 8);
        crc = static_cast<uint16_t>(t[7][x & 0xFF] ^ t[6][x >> 8] ^ t[5][d[2]] ^ t[4][d[3]] ^ t[3][d[4]] ^
                                    t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i + 3 < length; i += 4) {
        const uint16_t x = static_cast<uint16_t>(crc ^ data[i] ^ data[i + 1] << 8);
        crc = static_cast<uint16_t>(t[3][x & 0xFF] ^ t[2][x >> 8] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]]);
    }
    for (; i + 1 < length; i += 2) {
        const uint16_t x = static_cast<uint16_t>(crc ^ data[i] ^ data[i + 1] << 8);
        crc = static_cast<uint16_t>(t[1][x & 0xFF] ^ t[0][x >> 8]);
    }
    if (i < length) {
        crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}

uint8_t lsls_crc_marker_byte() {
    return static_cast<uint8_t>(LSLS_CRC_MARKER);
}

void PHS_IF_init() {
    uint8_t type = INTERFACE_PHP;
    if (cm::byte(IMAGE_ELV_FLAG) != 0) {
        type = (cm::byte(IMAGE_FACTAB_26) & 0x03) == 2 ? INTERFACE_LSLS_MX450 : INTERFACE_LSLS;
    }
    prim_status_record[ST_INTERFACE_TYPE] = type;
    ram = lsls_if_T{};
    ram.stuck.channel = -1;
    poll_lamps = poll_lamps_T{};
    lsls_bus = lsls_bus_T{};
    // The text a failed card left for the self-test is the last run's: the new run starts with none.
    selftest_display[0] = '\0';
    if (type != INTERFACE_PHP) {
        prim_status_record[ST_LOW_SUPPLY_CONFIRMED] = 0;
    }
    lsls_zxo_state = 0;
    lsls_zxo_lost = 0;
    lsls_zxo_good = 0;
    lsls_mains_period = 0;
    uint8_t count = prim_in_selftest() ? LSLS_CARDS : cm::byte(IMAGE_PHS_config1 + PHS_CARD_COUNT);
    count = count > LSLS_CARDS ? LSLS_CARDS : count;
    ram.card_count = count;
    ram.card_mask = static_cast<uint8_t>((1u << count) - 1);
    LSLS_Sim_init();
    PHS_IF_state_machine(PHS_IF_EVENT_START);
}

void PHS_IF_poll() {
    if (!lsls_type()) {
        return;
    }
    // The interface service of the mains cycle: the zero-crossing check adds its steps to this.
    phdrv_sub_step = 5;
    ram.calls = 0;
    poll_lamps.active = 1;
    poll_lamps.known = 0;
    const uint8_t m = ram.mode;
    // A debug switch inverts the flash phase bit for the state machine's calls.
    const uint8_t invert =
        (prim_item_byte(ITEM_DBG, DBG_FLASH_BYTE) & DBG_INVERT_FLASH_AROUND_CALLS) != 0 ? 1 : 0;
    const auto state_machine = [invert](uint8_t event) {
        prim_flash_phase_bit ^= invert;
        PHS_IF_state_machine(event);
        prim_flash_phase_bit ^= invert;
    };
    if (m == MODE_IDLE || m == MODE_DOWNLOAD || m == MODE_RECONFIGURE || m == MODE_POWER_DOWN) {
        LSLS_Sim_message(true);
        state_machine(PHS_IF_EVENT_NONE);
    } else {
        for (int i = 0; i <= ram.card_count; ++i) {
            state_machine(i == 0 ? PHS_IF_EVENT_REPLY : PHS_IF_EVENT_NONE);
            LSLS_Sim_message(i == 0);
        }
    }
    PHDRV_reading();
    poll_lamps.active = 0;
    poll_lamps.known = 0;
}

void PHS_IF_state_machine(uint8_t event) {
    ram.calls = static_cast<uint8_t>(ram.calls + 1);
    if (event == PHS_IF_EVENT_REPLY && lsls_type()) {
        prim_status_record[ST_GO_PULSE] = PHDRV_go_pulse() ? 1 : 0;
        send_step();
        ram.calls = 1;
    }
    if (ram.mode == MODE_IDLE) {
        LSLS_Sim_zero_run_time();
    }
    if (lamp_supply_power_down == 1) {
        enter(MODE_POWER_DOWN);
        lamp_supply_power_down = 2;
        PHDRV_clear_readings();
        return;
    }
    if (ram.sec_fault_pending != 0 && event != PHS_IF_EVENT_START && !prim_in_selftest()) {
        ram.sec_fault_pending = 0;
        PHDRV_fault_record(ram.sec_status + LSLS_SEC_FAULT_RECORD);
        return;
    }
    if (event != PHS_IF_EVENT_START) {
        take_reply();
    }
    mode_step(event);
    prim_status_record[ST_DRIVE_READY] =
        ram.mode == MODE_RUNNING && ram.recovery_flags == 0 && sec_alive() ? DRIVE_READY : 0;
}

void PHS_IF_lamp_feedback(bool measurement_pulse) {
    static_assert(ST_AMBER_ON == ST_RED_ON + 4 && ST_GREEN_ON == ST_RED_ON + 8,
                  "the lamp words in colour order");
    const uint32_t e[3] = {status32(ST_RED_ON), status32(ST_AMBER_ON), status32(ST_GREEN_ON)};
    // A channel whose feedback differs from its lamp as driven turns that lamp's bit over; every
    // differing channel of the same lamp turns it to the same value, so the bits that differ are
    // gathered and turned over once. The channels that differ are found for a whole card at once
    // (its feedback against its channels' lamps as driven); only they are visited again.
    uint32_t differ1[3] = {};
    uint32_t differ2[3] = {};
    uint32_t covered[3] = {};
    // The send step of this poll may have worked out the expected lamps of these lamp words.
    const poll_lamps_T& p = poll_lamps;
    const bool kept = p.known != 0 && p.cards == ram.card_count && p.words[0] == e[0] && p.words[1] == e[1] &&
                      p.words[2] == e[2];
    if (kept) {
        std::memcpy(covered, p.covered, sizeof covered);
    }
    for (int n = 0; n < ram.card_count; ++n) {
        const card_T& c = ram.cards[n];
        const uint32_t w1 =
            php_be32(c.status + (measurement_pulse ? LSLS_ST_FEEDBACK_2 : LSLS_ST_FEEDBACK_1));
        const uint32_t w2 = php_be32(c.status + LSLS_ST_FEEDBACK_2);
        const uint32_t lamps = kept ? p.lamps[n] : lamp_channels(n);
        const uint32_t expected = kept ? p.expected[n] : lamps_on(n, lamps, e, covered);
        add_channel_lamps(n, (w1 ^ expected) & lamps, differ1);
        add_channel_lamps(n, (w2 ^ expected) & lamps, differ2);
    }
    const uint32_t s1[3] = {e[0] ^ differ1[0], e[1] ^ differ1[1], e[2] ^ differ1[2]};
    const uint32_t s2[3] = {e[0] ^ differ2[0], e[1] ^ differ2[1], e[2] ^ differ2[2]};
    for (int c = 0; c < 3; ++c) {
        put_status32(48 + 4 * c, s1[c] & covered[c]);
        put_status32(60 + 4 * c, s2[c] & covered[c]);
    }
    prim_monitored_routine_ran(MONITORED_LAMP_STATES);
}

void PHS_IF_supply() {
    const int last = ram.card_count - 1;
    uint32_t reading = 0;
    if (last >= 0 && (unanswered_cards() & card_bit(last + 1)) == 0) {
        reading = php_be16(ram.cards[last].status + LSLS_ST_SUPPLY);
    }
    put_status16(122, reading);
    put_status16(120, (reading + 50) / 100);
    put_status16(124, (reading + 10) / 20);
    prim_status_record[150] = (ram.cards[0].status[LSLS_ST_FLAGS] & LSLS_ST_SOLAR_CELL) == 0 ? 255 : 0;
}

// The cards' supply against its bands, once per reading: a card whose supply stays out of band
// (the dim band while dimmed; 0.2 V units) for low_supply.off_cycles readings confirms a low
// supply (its bit in status byte 157, bit 7 too when above the band), which darkens the lamps as a
// very low supply until every card has been back in band for low_supply.on_time seconds. While it
// is confirmed, and during the re-check after a recovery for low power, the bands are narrowed by
// the hysteresis (dim, bright), so a supply at the edge does not come and go. With the lamp supply
// off there is nothing to measure: the counts restart and a confirmed low supply ends after
// low_supply.on_time seconds, so the lamps try again, as on a mains-voltage controller.
void PHS_IF_low_supply() {
    prim_monitored_routine_ran(MONITORED_LOW_LAMP_SUPPLY);
    uint8_t& confirmed = prim_status_record[ST_LOW_SUPPLY_CONFIRMED];
    // The readings of low_supply.on_time, taken only where a count is compared with it (the item
    // and the mains frequency do not change within the call).
    const auto on_calls = [] {
        return prim_item_byte(ITEM_low_supply_on_time, 0) * BKP_load_mains_frequency() * 10u;
    };
    bool any_out = false;
    if (!lamp_supply_on()) {
        std::memset(ram.low_count, 0, sizeof ram.low_count);
        ram.recheck = 0;
    } else {
        if (lsls_zxo_lost != 0 || !prim_cm_received("PHS_IF", 4266)) {
            return;
        }
        if (ram.recheck != 0) {
            ram.recheck = static_cast<uint16_t>(ram.recheck + 1);
            if (ram.recheck > on_calls()) {
                ram.recheck = 0;
            }
        }
        const bool dimmed = lamps_dimmed();
        const int band = dimmed ? 0 : 4;
        const uint32_t low = item16(ITEM_cfg_ELV_supply_bands, band);
        const uint32_t high = item16(ITEM_cfg_ELV_supply_bands, band + 2);
        const uint32_t hyst =
            confirmed != 0 || ram.recheck != 0 ? prim_item_byte(ITEM_cfg_ELV_supply_hyst, dimmed ? 0 : 1) : 0;
        const uint8_t off_cycles = prim_item_byte(ITEM_low_supply_off_cycles, 0);
        for (int n = 0; n < ram.card_count; ++n) {
            const uint32_t reading = (php_be16(ram.cards[n].status + LSLS_ST_SUPPLY) + 10u) / 20u;
            const bool above = reading > (high > hyst ? high - hyst : 0);
            const bool out = reading < low + hyst || above;
            any_out = any_out || out;
            if (!out) {
                ram.low_count[n] = ram.low_count[n] > 0 ? static_cast<uint8_t>(ram.low_count[n] - 1) : 0;
                continue;
            }
            ram.low_count[n] = static_cast<uint8_t>(ram.low_count[n] + (ram.low_count[n] < 255));
            if (ram.low_count[n] >= off_cycles) {
                confirmed =
                    static_cast<uint8_t>(confirmed | card_bit(n + 1) | (above ? LOW_SUPPLY_ABOVE : 0));
                ram.low_count[n] = 0;
                ram.low_recovery = 0;
            }
        }
    }
    prim_low_supply_confirmed = confirmed != 0 ? 1 : 0;
    if (confirmed == 0) {
        prim_very_low_supply = 0;
        return;
    }
    if (!any_out) {
        ram.low_recovery = static_cast<uint16_t>(ram.low_recovery + 1);
    } else if (ram.low_recovery > 0) {
        ram.low_recovery = static_cast<uint16_t>(ram.low_recovery - 1);
    }
    if (ram.low_recovery > on_calls()) {
        confirmed = 0;
        prim_low_supply_confirmed = 0;
        prim_very_low_supply = 0;
        ram.low_recovery = 0;
        return;
    }
    prim_very_low_supply = 1;
}

namespace {

// The channels a card reports it has (identity byte 10: 1 all 32, 2 the count in byte 17).
uint32_t reported_channels(const card_T& c) {
    const int count =
        c.record[LSLS_ID_CHANNEL_FORM] == 2 ? c.record[LSLS_ID_CHANNEL_COUNT] : LSLS_CARD_CHANNELS;
    return count >= LSLS_CARD_CHANNELS ? 0xFFFFFFFFu : (1u << count) - 1;
}

}  // namespace

bool PHS_IF_card_check(bool measurement_pulse) {
    bool mismatch = false;
    for (int n = 0; n < ram.card_count; ++n) {
        const card_T& c = ram.cards[n];
        // The reply is compared with the drive it answers (its sequence count), not with the lamp
        // supply as it is now: a supply switched between that drive and this reading changes
        // nothing the card could have seen.
        uint32_t expected = 0;
        bool supplied = false;
        for (const drive_message_T& m : ram.drives) {
            if (m.sequence != 0 && m.sequence == c.status[LSLS_ST_SEQUENCE]) {
                const bool lit =
                    (m.flags & LSLS_DRIVE_LAMP_SUPPLY) != 0 && (m.flags & LSLS_DRIVE_MAIN_RELAY_OFF) == 0;
                expected = lit ? m.words[n] : 0;
                supplied = (m.supplied & (1u << n)) != 0;
            }
        }
        const uint32_t expected1 = measurement_pulse && supplied ? 0xFFFFFFFFu : expected;
        uint32_t mask = PHS_IF_channel_mask(n);
        if (measurement_pulse && PHS_IF_single_card()) {
            mask &= reported_channels(c);
        }
        const uint32_t w1 = php_be32(c.status + LSLS_ST_FEEDBACK_1);
        const uint32_t w2 = php_be32(c.status + LSLS_ST_FEEDBACK_2);
        mismatch = mismatch || ((expected1 ^ w1) & mask) != 0 || ((expected ^ w2) & mask) != 0;
    }
    return mismatch;
}

namespace {

// The next channel of the stuck check: on the current card, the next driven channel the card
// reports lit that is not yet proven in this pass; the check moves card by card, and a new pass
// starts when every card is done.
void stuck_next_channel() {
    stuck_T& st = ram.stuck;
    for (int tried = 0; tried <= ram.card_count; ++tried) {
        const int n = st.card < ram.card_count ? st.card : 0;
        const uint32_t lit = php_be32(ram.cards[n].status + LSLS_ST_FEEDBACK_2);
        const uint32_t open = ram.channel_words[n] & lit & PHS_IF_channel_mask(n) & ~st.proven[n];
        for (int k = st.channel + 1; k < LSLS_CARD_CHANNELS && open != 0; ++k) {
            if ((open & (1u << k)) != 0) {
                st.card = static_cast<uint8_t>(n);
                st.channel = static_cast<int8_t>(k);
                st.armed = 1;
                return;
            }
        }
        st.channel = -1;
        st.card = static_cast<uint8_t>(n + 1 < ram.card_count ? n + 1 : 0);
        if (st.card == 0) {
            std::memset(st.proven, 0, sizeof st.proven);
        }
    }
}

void stuck_channel_check() {
    stuck_T& st = ram.stuck;
    const uint8_t dbg = prim_item_byte(ITEM_DBG, DBG_STUCK_PERIOD);
    if (dbg == STUCK_STOPPED || ram.card_count == 0) {
        PHS_IF_stuck_check_restart();
        return;
    }
    const uint8_t period = dbg == 0 ? STUCK_PERIOD : dbg;
    if (st.sequence != 0) {
        const card_T& c = ram.cards[st.card];
        if (c.status[LSLS_ST_SEQUENCE] != st.sequence || st.channel < 0) {
            return;
        }
        st.sequence = 0;
        const uint32_t bit = 1u << st.channel;
        if ((php_be32(c.status + LSLS_ST_FEEDBACK_2) & bit) != 0) {
            st.confirm = static_cast<uint8_t>(st.confirm + (st.confirm < 255));
            if (st.confirm >= STUCK_CONFIRMED) {
                p2a_block[P2A_FLF33] = FLF33_CHANNEL_STUCK;
                for (int n = 0; n < LSLS_CARDS; ++n) {
                    put_le32(p2a_block + P2A_FLF33 + 1 + 4 * n, n == st.card ? bit : 0);
                }
                FailureModePrimLog(MODE_LAMPS_OFF, FLF_LSLS_CHANNELS, FLF33_CHANNEL_STUCK);
            }
            return;  // the channel is tried again after the period
        }
        if (st.confirm > 0) {
            st.confirm -= 1;
            return;
        }
        st.proven[st.card] |= bit;
        return;
    }
    if (st.armed != 0) {
        return;
    }
    st.period = static_cast<uint8_t>(st.period + (st.period < 255));
    if (st.period < period || PHDRV_go_countdown() <= STUCK_PULSE_CLEARANCE ||
        get_status16(ST_SUPERVISED_COUNT) != 0) {
        return;
    }
    st.period = 0;
    if (st.channel >= 0 && (st.proven[st.card] & (1u << st.channel)) == 0 && st.confirm > 0) {
        st.armed = 1;  // a channel that showed lit is tested again
        return;
    }
    st.confirm = 0;
    stuck_next_channel();
}

}  // namespace

void PHS_IF_stuck_check_restart() {
    ram.stuck = stuck_T{};
    ram.stuck.channel = -1;
}

uint32_t PHS_IF_stuck_proven(int card) {
    return card >= 0 && card < LSLS_CARDS ? ram.stuck.proven[card] : 0;
}

int PHS_IF_stuck_channel() {
    return ram.stuck.channel < 0 ? -1 : ram.stuck.card * LSLS_CARD_CHANNELS + ram.stuck.channel;
}

void PHS_IF_stuck_checks() {
    uint32_t faults[LSLS_CARDS] = {};
    uint32_t any = 0;
    for (int n = 0; n < ram.card_count; ++n) {
        faults[n] = php_be32(ram.cards[n].status + LSLS_ST_CHANNEL_FAULTS);
        any |= faults[n];
    }
    const uint32_t inc = cm::byte(IMAGE_INCSIZ);
    const uint32_t dec = cm::byte(IMAGE_DECSIZ);
    if (any != 0) {
        const uint32_t sum = ram.stuck_count + inc;
        ram.stuck_count = static_cast<uint16_t>(sum > UINT16_MAX ? UINT16_MAX : sum);
        if (ram.stuck_count > cm::byte(IMAGE_conflict_fail_limit + 1)) {
            p2a_block[P2A_FLF33] = 1;
            for (int n = 0; n < LSLS_CARDS; ++n) {
                put_le32(p2a_block + P2A_FLF33 + 1 + 4 * n, faults[n]);
            }
            FailureModePrimLog(MODE_LAMPS_OFF, FLF_LSLS_CHANNELS, 1);
        }
    } else {
        ram.stuck_count = static_cast<uint16_t>(ram.stuck_count > dec ? ram.stuck_count - dec : 0);
    }
    stuck_channel_check();
}

void PHS_IF_config_safety_check() {
    const uint32_t yellow = cm::word(cm::Yellow_conflicts);
    for (int a = 0; a < LSLS_CARDS; ++a) {
        for (int c = 0; c < LSLS_CARD_CHANNELS; ++c) {
            const int ch = a * LSLS_CARD_CHANNELS + c;
            const uint8_t pc = cm::byte_at(cm::LSS_Phase, ch, CHANNELS);
            const uint8_t colour_c = cm::byte_at(cm::LSS_Colour, ch, CHANNELS);
            const bool green_c = colour_c == LSS_GREEN;
            const bool counts = pc >= 1 && pc <= 32 &&
                                (green_c || (colour_c == LSS_AMBER && (yellow & (1u << (pc - 1))) != 0));
            for (int b = 0; b < LSLS_CARDS; ++b) {
                uint32_t computed = 0;
                if (counts) {
                    const uint32_t conflicts = cm::word_at(cm::FAZCON, pc - 1, 32);
                    for (int k = 0; k < LSLS_CARD_CHANNELS; ++k) {
                        const int chb = b * LSLS_CARD_CHANNELS + k;
                        const uint8_t pb = cm::byte_at(cm::LSS_Phase, chb, CHANNELS);
                        const uint8_t colour_b = cm::byte_at(cm::LSS_Colour, chb, CHANNELS);
                        if (pb < 1 || pb > 32 || (conflicts & (1u << (pb - 1))) == 0) {
                            continue;
                        }
                        if (colour_b == LSS_GREEN ||
                            (green_c && colour_b == LSS_AMBER && (yellow & (1u << (pb - 1))) != 0)) {
                            computed |= 1u << k;
                        }
                    }
                }
                const uint32_t differ = computed ^ PHS_IF_conflict_entry(a, c, b);
                if (differ != 0) {
                    p2a_block[P2A_FLF33] = 4;
                    put_le32(p2a_block + P2A_FLF33 + 1 + 4 * b, differ);
                    FailureModePrimLog(MODE_LAMPS_OFF, FLF_LSLS_CHANNELS, 4);
                    p2a_block[P2A_FLF1] = 255;
                    FailureModePrimLog(MODE_CONFIG_FAULT, FLF_CONFLICT_CONFIG, 255);
                    return;
                }
            }
        }
    }
    prim_diag('N', "Config Safety Data Ok [ELV]");
}

void PHS_IF_card_check_200ms() {
    if (!lsls_type()) {
        return;
    }
    // A lamp type whose current measurement changed since the cards were configured needs the
    // cards configured again, which only a power-up does.
    if (ram.mode == MODE_RUNNING && cm_state == CM_RECEIVED) {
        bool changed = false;
        for (int n = 0; n < ram.card_count; ++n) {
            changed =
                changed || get_requested_LSLS_measurement_type(n) != ram.cards[n].configured_measurements;
        }
        p2a_block[P2A_LSLS_TYPE_CHANGED] = changed ? 1 : 0;
    }
    if (prim_status_record[ST_DRIVE_READY] != 0 || lsls_zxo_good == 0 || prim_low_supply_confirmed != 0 ||
        shut_down()) {
        p2a_block[P2A_LSPF] = 0;
        ram.trouble_count = 0;
        return;
    }
    uint8_t trouble = static_cast<uint8_t>(power_low_cards() | comms_trouble_cards() | unanswered_cards());
    uint8_t limit = CARD_TROUBLE_LIMIT;
    if (ram.running_reached != 0) {
        trouble |= ram.unconfigured;
        limit = static_cast<uint8_t>(cm::byte(IMAGE_zxo_lost_fault) / 10);
    }
    if (trouble != 0) {
        ram.trouble_count = static_cast<uint8_t>(ram.trouble_count + (ram.trouble_count < 255));
    } else if (ram.trouble_count > 0) {
        ram.trouble_count -= 1;
    }
    if (ram.trouble_count > limit) {
        p2a_block[P2A_LSPF] = trouble;
    }
}

uint32_t get_requested_LSLS_measurement_type(int card) {
    if (card < 0 || card >= LSLS_CARDS) {
        assert_failed_prim("PHS_IF", __LINE__,
                           "Out of range parameter passed to get_requested_LSLS_measurement_type()");
        return 0;
    }
    if (cm_state != CM_RECEIVED) {
        assert_failed_prim("PHS_IF", __LINE__,
                           "Attempt to use 'cm' data before it has been received from App!");
        return 0;
    }
    // The sensor each channel names, read in place in the image; a channel that names none (0)
    // measures nothing, so eight of them are passed over at once.
    static_assert(IMAGE_LSS_Sensor + CHANNELS <= CM_IMAGE_SIZE, "sensor table in the image");
    const uint8_t* sensor_of = cm_config_image + IMAGE_LSS_Sensor + card * LSLS_CARD_CHANNELS;
    uint32_t mask = 0;
    for (int g = 0; g < LSLS_CARD_CHANNELS; g += 8) {
        if (prim_le64(sensor_of + g) == 0) {
            continue;
        }
        for (int k = g; k < g + 8; ++k) {
            const uint8_t s = sensor_of[k];
            if (s < 1 || s > 96) {
                continue;
            }
            const uint8_t type = prim_item_byte(ITEM_cfg_KLT, s);
            if (type < 32 && prim_item_byte(ITEM_cfg_current_measurement_type, type) != 0) {
                mask |= 1u << k;
            }
        }
    }
    return mask;
}

uint8_t PHS_IF_mode() {
    return ram.mode;
}

uint8_t PHS_IF_card_count() {
    return ram.card_count;
}

const char* PHS_IF_selftest_text(uint8_t kind, int card, char* buffer) {
    static const char* const texts[] = {"\rLSLS# POWER LOW", "\rLSLS# MAJOR FAULT", "\rLSLS# COMMS FAIL",
                                        "\rLS# DOWNLOAD FAIL"};
    const char* text = kind < sizeof texts / sizeof texts[0] ? texts[kind] : "";
    int i = 0;
    for (; text[i] != '\0' && i < LSLS_SELFTEST_TEXT_SIZE - 1; ++i) {
        buffer[i] =
            text[i] == '#' ? static_cast<char>('0' + (card >= 1 && card <= LSLS_CARDS ? card : 0)) : text[i];
    }
    buffer[i] = '\0';
    return buffer;
}

const char* PHS_IF_selftest_display() {
    return selftest_display;
}

bool PHS_IF_single_card() {
    if (!prim_in_selftest()) {
        return prim_a2p[A2P_SINGLE_CARD] != 0;
    }
    const uint8_t variant = static_cast<uint8_t>((ram.cards[0].record[1] >> 1) & 0x07);
    if (ram.card_count != 1 || variant < 1 || variant > 6) {
        return false;
    }
    prim_status_record[ST_INTERFACE_TYPE] = INTERFACE_LSLS_MX450;
    return true;
}

bool PHS_IF_lamp_switch_cards() {
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    return type != 1 && type != INTERFACE_PHP;
}

const uint8_t* PHS_IF_card_status(int card) {
    if (card < 0 || card >= ram.card_count || ram.cards[card].has_status == 0 ||
        (unanswered_cards() & (1u << card)) != 0) {
        return nullptr;
    }
    return ram.cards[card].status;
}

uint32_t PHS_IF_lamps_wired(int colour) {
    if (colour < 0 || colour > 2) {
        return 0;
    }
    uint32_t rows[3] = {};
    for (int n = 0; n < ram.card_count; ++n) {
        add_channel_lamps(n, lamp_channels(n), rows);
    }
    return rows[colour];
}

const uint8_t* PHS_IF_card_identity(int card) {
    if (card < 0 || card >= ram.card_count || !lsls_type() ||
        (ram.cards[card].record[1] & LSLS_ID_NOT_IDENTIFIED) != 0 || ram.cards[card].identified == 0 ||
        (unanswered_cards() & (1u << card)) != 0) {
        return nullptr;
    }
    return ram.cards[card].record;
}

const uint8_t* PHS_IF_sec_status() {
    return ram.sec_status;
}

void PHS_IF_take_sec_status(const uint8_t* payload) {
    if (payload == nullptr) {
        return;
    }
    const bool new_record =
        payload[LSLS_SEC_FAULT_RECORD] != 0 &&
        std::memcmp(payload + LSLS_SEC_FAULT_RECORD, ram.sec_status + LSLS_SEC_FAULT_RECORD,
                    LSLS_SEC_FAULT_RECORD_SIZE) != 0;
    std::memcpy(ram.sec_status, payload, LSLS_SEC_STATUS_SIZE);
    if (new_record) {
        ram.sec_fault_pending = 1;
    }
}
