#include "ConPrim/Sim/lsls_sim.h"

#include <cstring>

#include "ConApp/Kernel/checksum.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_watchdogs.h"

namespace {

constexpr uint16_t ITEM_DBG = 245;
constexpr uint16_t ITEM_LMU_voltage_type = 778;
constexpr int DBG_SIM_BYTE = 4;
constexpr uint8_t DBG_SIM_DISABLED = 0x20;
constexpr int IMAGE_FACTAB_26 = 16692;
constexpr int IMAGE_PHS_config1 = 12;
constexpr int IMAGE_PHS_config2 = 4652;
constexpr int PHS_CARD_COUNT = 4;
constexpr int CHANNELS = LSLS_CARDS * LSLS_CARD_CHANNELS;
constexpr uint32_t RUN_TIME_MAX_MS = 900000;
constexpr uint16_t MAINS_PERIOD_US = 20000;
constexpr uint8_t DOWNLOAD_REFUSED = 38;  // a card's answer to a download it does not take
constexpr uint8_t ZXO_GOOD_STEPS = 26;
constexpr uint16_t SUPPLY_BRIGHT = 4800;  // hundredths of a volt
constexpr uint16_t SUPPLY_DIM = 2750;
constexpr uint16_t SUPPLY_LIGHTS = 960;
constexpr uint8_t RECORD_NO_REPLY = 255;
constexpr uint8_t RECORD_VALID = 1;
constexpr uint8_t FAULT_CORRESPONDENCE = 20;
constexpr uint8_t FAULT_CONFLICT = 22;
constexpr int SLOT_SIZE = 136;
constexpr int RING = 4;
constexpr uint8_t LSS_GREEN = 1;
constexpr uint8_t LSS_RED = 2;
constexpr uint8_t LSS_AMBER = 3;
constexpr int IMAGE_LSS_Sensor = 17077;
constexpr int SENSOR_ENTRIES = (LSLS_STATUS_SIZE - LSLS_ST_SENSOR_ENTRIES) / 2;
constexpr uint16_t GENERIC_LAMP_100mW = 150;  // a lamp of no lamp type: 15 W
// The steps a card holds its channels after the last drive request; then they go off.
constexpr uint8_t DRIVE_HOLD_STEPS = 5;

enum safety_state_T : uint8_t { SAFETY_IDLE = 0, SAFETY_RUNNING = 1, SAFETY_HALTED = 2 };

struct drive_record_T {
    uint8_t sequence;
    uint32_t measurement_pulse;
    uint32_t words[LSLS_CARDS];
    uint16_t supply[LSLS_CARDS];
};

struct bus_record_T {
    uint8_t mark;  // RECORD_VALID, RECORD_NO_REPLY or 0
    uint8_t sequence;
    uint32_t word1;
    uint32_t word2;
};

struct lsls_sim_T {
    uint32_t run_time_ms;
    uint8_t configured;
    uint8_t no_comms;
    uint8_t received[LSLS_CARDS][LSLS_CONFIG_BLOCK_SIZE];
    int receive_count[LSLS_CARDS];
    uint8_t ring[RING][SLOT_SIZE];
    uint8_t ring_index;
    uint8_t ring_used;
    drive_record_T records[2];
    uint8_t record_index;  // the record of the last drive request
    uint8_t have_drive;
    uint8_t state;
    uint8_t status[LSLS_SEC_STATUS_SIZE];
    bus_record_T bus[LSLS_CARDS];
    uint16_t correspondence;
    uint16_t conflict;
    uint8_t restart;
    uint8_t drive_or_status;
    uint8_t zxo_good_count;
    uint8_t disabled;
    uint8_t steps_without_drive;
};
lsls_sim_T sim{};

// Hardware failures: the simulated world, kept over the interface's start-up.
uint16_t failures = 0;

// The lamp faults the user made, per colour (0 red, 1 amber, 2 green) a bit per phase: lamps forced
// on and lamps failed. They are faults of the lamps, not of the cards or the safety processor, so
// the simulation's start keeps them. The cards' channels carry them as their configuration wires
// the phases' lamps: the channel masks below are worked out again from the 'cm' image whenever a
// fault changes and every step while there is one, so a fault made before the image is in reaches
// its channels once it is.
struct phase_faults_T {
    uint32_t forced_on[3];
    uint32_t failed[3];
};
phase_faults_T phase_faults{};
struct channel_faults_T {
    uint32_t forced_on[LSLS_CARDS];
    uint32_t failed[LSLS_CARDS];
};
channel_faults_T channel_faults{};

bool any_phase_fault() {
    uint32_t any = 0;
    for (int c = 0; c < 3; ++c) {
        any |= phase_faults.forced_on[c] | phase_faults.failed[c];
    }
    return any != 0;
}

// The channels of the cards that carry the faulted lamps: a channel of phase p (LSS_Phase p + 1)
// and a colour (LSS_Colour) has the faults of that phase and colour.
void map_faults_to_channels() {
    channel_faults = channel_faults_T{};
    if (!any_phase_fault()) {
        return;
    }
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const uint8_t phase_plus_one = cm::byte_at(cm::LSS_Phase, ch, CHANNELS);
        if (phase_plus_one == 0 || phase_plus_one > 32) {
            continue;
        }
        const uint8_t code = cm::byte_at(cm::LSS_Colour, ch, CHANNELS);
        const int colour = code == LSS_RED ? 0 : code == LSS_AMBER ? 1 : code == LSS_GREEN ? 2 : -1;
        if (colour < 0) {
            continue;
        }
        const uint32_t phase = 1u << (phase_plus_one - 1);
        const uint32_t b = 1u << (ch % LSLS_CARD_CHANNELS);
        const int card = ch / LSLS_CARD_CHANNELS;
        if ((phase_faults.forced_on[colour] & phase) != 0) {
            channel_faults.forced_on[card] |= b;
        }
        if ((phase_faults.failed[colour] & phase) != 0) {
            channel_faults.failed[card] |= b;
        }
    }
}

// The count of distinct sensor indexes in each card's received block, as a card keeps it with
// its configuration: only the bus writes the block (a download block, the cards' reset), and each
// write counts again, so a status reply reads the count of the block as it is.
uint8_t sensor_counts[LSLS_CARDS] = {};
// Likewise the channels of each card whose sensor index in the block has a sensor entry of the
// status reply (1 to SENSOR_ENTRIES): the only channels whose lamps a reply's currents count.
uint32_t sensor_channels[LSLS_CARDS] = {};

uint16_t add_saturating(uint16_t counter, uint8_t amount) {
    const uint32_t sum = static_cast<uint32_t>(counter) + amount;
    return sum > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(sum);
}

uint16_t leak(uint16_t counter, uint8_t amount) {
    return counter > amount ? static_cast<uint16_t>(counter - amount) : 0;
}

uint8_t config2(int i) {
    return cm::byte(IMAGE_PHS_config2 + i);
}

uint16_t config2_16(int i) {
    return static_cast<uint16_t>(config2(i) | config2(i + 1) << 8);
}

uint8_t card_count() {
    const uint8_t n = prim_in_selftest() ? LSLS_CARDS : cm::byte(IMAGE_PHS_config1 + PHS_CARD_COUNT);
    return n > LSLS_CARDS ? LSLS_CARDS : n;
}

// A field of 8 (eight channels) for each of the first 'cards' cards (0-6), at once.
constexpr uint32_t card_fields(int cards) {
    return 0x888888u >> (4 * (LSLS_CARDS - cards));
}
constexpr bool card_fields_exact() {
    for (int cards = 0; cards <= LSLS_CARDS; ++cards) {
        uint32_t w = 0;
        for (int n = 0; n < cards; ++n) {
            w |= 8u << (4 * n);
        }
        if (card_fields(cards) != w) {
            return false;
        }
    }
    return true;
}
static_assert(card_fields_exact());

// The channel count of each card (four times its 4-bit field).
uint32_t card_word() {
    if ((cm::byte(IMAGE_FACTAB_26) & 0x03) == 2) {
        return 8;
    }
    if (prim_item_byte(ITEM_LMU_voltage_type, 0) != 2) {
        return 0;
    }
    return card_fields(card_count());
}

int channel_count(uint32_t word, int card) {
    return card >= 1 && card <= LSLS_CARDS ? static_cast<int>(4 * ((word >> (4 * (card - 1))) & 0xF)) : 0;
}

uint32_t channel_count_mask(int channels) {
    return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

void reset_cards() {
    sim.state = SAFETY_IDLE;
    sim.configured = 0;
    sim.no_comms = 0;
    std::memset(sim.records, 0, sizeof sim.records);
    sim.record_index = 0;
    sim.have_drive = 0;
    std::memset(sim.received, 0, sizeof sim.received);
    std::memset(sensor_counts, 0, sizeof sensor_counts);
    std::memset(sensor_channels, 0, sizeof sensor_channels);
    std::memset(sim.receive_count, 0, sizeof sim.receive_count);
    sim.restart = 0;
    sim.status[LSLS_SEC_ZXO_LOST] = 0;
    php_put_be16(sim.status + LSLS_SEC_MAINS_PERIOD, MAINS_PERIOD_US);
}

// Builds a reply frame on the bus: 'U', L, reply control byte, code, n payload bytes of 0, CRC
// marker; returns the payload, for the caller to fill.
uint8_t* reply_frame(int card, uint8_t code, int n, bool marker = true) {
    uint8_t* f = lsls_bus.frame;
    const int length = n + 2;
    // Every frame on the bus (a request, a reply) is written from byte 0 up to its length over
    // bytes that are 0 from there on, so clearing up to the longer of the frame on the bus and
    // this one clears all that clearing the whole frame would.
    const int on_bus = lsls_bus.length < 0 ? LSLS_FRAME_MAX : lsls_bus.length;
    const int used = on_bus > length + LSLS_FRAME_EXTRA ? on_bus : length + LSLS_FRAME_EXTRA;
    std::memset(f, 0, static_cast<size_t>(used < LSLS_FRAME_MAX ? used : LSLS_FRAME_MAX));
    f[0] = LSLS_START_BYTE;
    f[1] = static_cast<uint8_t>(length);
    f[2] = static_cast<uint8_t>(LSLS_REPLY_BIT | card);
    f[3] = code;
    const uint16_t crc = marker ? LSLS_CRC_MARKER : 0;
    f[2 + length] = static_cast<uint8_t>(crc >> 8);
    f[3 + length] = static_cast<uint8_t>(crc);
    lsls_bus.length = length + LSLS_FRAME_EXTRA;
    lsls_bus.reply_ready = 1;
    lsls_bus.reply_card = static_cast<uint8_t>(card);
    return f + 4;
}

void reply(int card, uint8_t code, const uint8_t* payload, int n) {
    std::memcpy(reply_frame(card, code, n), payload, static_cast<size_t>(n));
}

void acknowledge(int card, uint8_t result, const uint8_t bytes[4]) {
    const uint8_t payload[5] = {result, bytes[0], bytes[1], bytes[2], bytes[3]};
    reply(card, LSLS_ACKNOWLEDGE, payload, 5);
}

// The count of distinct sensor indexes (1-96) in the card's configured sensor map, the indexes
// seen kept as bits. Most of the map is 0 (no sensor): a group of eight bytes, looked at as one
// word, is skipped when all are 0 (the last group's word reaches past the map into the block,
// which can only keep it from being skipped).
constexpr int SENSOR_MAP_SIZE = LSLS_CARD_CHANNELS + 4;  // 32 channels, four own measurements
constexpr int SENSOR_MAP_GROUP = 8;
static_assert(LSLS_CONFIG_SENSOR_MAP + SENSOR_MAP_SIZE + SENSOR_MAP_GROUP <= LSLS_CONFIG_BLOCK_SIZE);
uint8_t sensor_indexes(int card) {
    const uint8_t* map = sim.received[card - 1] + LSLS_CONFIG_SENSOR_MAP;
    uint64_t seen[2] = {};
    uint8_t n = 0;
    for (int g = 0; g < SENSOR_MAP_SIZE; g += SENSOR_MAP_GROUP) {
        const int end = g + SENSOR_MAP_GROUP < SENSOR_MAP_SIZE ? g + SENSOR_MAP_GROUP : SENSOR_MAP_SIZE;
        uint64_t group = 0;
        std::memcpy(&group, map + g, sizeof group);
        for (int i = g; group != 0 && i < end; ++i) {
            const uint8_t v = map[i];
            const uint64_t bit = 1ull << (v % 64);
            if (v >= 1 && v <= 96 && (seen[v / 64] & bit) == 0) {
                seen[v / 64] |= bit;
                n += 1;
            }
        }
    }
    return n;
}

// The channels of the card's configured sensor map with a sensor entry in the status reply.
uint32_t sensor_entry_channels(int card) {
    const uint8_t* map = sim.received[card - 1] + LSLS_CONFIG_SENSOR_MAP;
    uint32_t channels = 0;
    for (int k = 0; k < LSLS_CARD_CHANNELS; ++k) {
        channels |= map[k] >= 1 && map[k] <= SENSOR_ENTRIES ? 1u << k : 0;
    }
    return channels;
}

// The current of a lit channel's lamps less its head's failed lamps: the channel's phase and
// colour (LSS_Colour codes 2 red, 3 amber, 1 green) name the head's lamps.
uint16_t working_lamps_mA(int ch, uint16_t mA) {
    const int phase = cm::byte_at(cm::LSS_Phase, ch, CHANNELS) - 1;
    const uint8_t code = cm::byte_at(cm::LSS_Colour, ch, CHANNELS);
    const int colour = code == LSS_RED ? 0 : code == LSS_AMBER ? 1 : code == LSS_GREEN ? 2 : -1;
    return SIM_lamps_left_mA(mA, phase, colour);
}

// The card's sensor entries (all 0 on entry): for each compact sensor index of its configuration
// (in index order), the current its lit channels draw, each channel the lamp fitted on its sensor
// at the card's supply less the lamps failed on its head, at most 65535 mA. The card's own
// measurements (the indexes after its channels) read 0. The currents are not negative, so adding
// them with the limit at each step gives the limited sum.
void sensor_currents(int card, uint32_t lit, uint16_t supply_10mV, uint8_t* entries) {
    const uint8_t* map = sim.received[card - 1] + LSLS_CONFIG_SENSOR_MAP;
    uint16_t last_load = 0;  // no lamp has load 0 here (a generic lamp has its own)
    uint16_t last_mA = 0;
    // The lit channels with a sensor entry, lowest first.
    for (uint32_t left = lit & sensor_channels[card - 1]; left != 0; left &= left - 1) {
        const int k = __builtin_ctz(left);
        const int index = map[k];
        const int ch = (card - 1) * LSLS_CARD_CHANNELS + k;
        const uint16_t fitted = SIM_lamp_load_100mW(cm::byte_at(IMAGE_LSS_Sensor, ch, CHANNELS), true);
        const uint16_t load = fitted != 0 ? fitted : GENERIC_LAMP_100mW;
        // The lit lamps of a card are mostly of one load: its current is taken once.
        if (load != last_load) {
            last_load = load;
            last_mA = SIM_lamp_current_mA(load, supply_10mV);
        }
        // A channel lights the lamps of one colour of its phase's head; the head's failed lamps
        // (the simulated junction's) draw nothing.
        const uint16_t mA = sim_lamps_failed.phases == 0 ? last_mA : working_lamps_mA(ch, last_mA);
        uint8_t* entry = entries + 2 * (index - 1);
        const uint32_t sum = php_be16(entry) + mA;
        php_put_be16(entry, static_cast<uint16_t>(sum > UINT16_MAX ? UINT16_MAX : sum));
    }
}

// A card answers with the lamps of the drive before the last one, the record whose
// measurement-pulse flag the last drive request wrote.
const drive_record_T* answered_record() {
    return sim.have_drive >= 2 ? &sim.records[sim.record_index ^ 1] : nullptr;
}

void feedback(int card, uint32_t word, uint32_t* w1, uint32_t* w2) {
    const drive_record_T* r = answered_record();
    const int i = card - 1;
    *w1 = 0;
    *w2 = 0;
    if (r != nullptr && r->supply[i] >= SUPPLY_LIGHTS) {
        *w2 = r->words[i] & ~channel_faults.failed[i];
        const bool measures = card != 1 || (failures & LSLS_SIM_CARD_1_NO_MEASUREMENT) == 0;
        *w1 = r->measurement_pulse != 0 && measures ? 0xFFFFFFFFu : *w2;
    }
    const uint32_t mask = channel_count_mask(channel_count(word, card));
    *w1 = (*w1 | channel_faults.forced_on[i]) & mask;
    *w2 = (*w2 | channel_faults.forced_on[i]) & mask;
}

// The flags a card sets in its replies for the failures made to happen on it.
bool reports_power_low(int card) {
    return card == 1 && (failures & LSLS_SIM_CARD_1_POWER_LOW) != 0;
}

bool communicates(int card) {
    const bool sync_lost = card == 1 && (failures & LSLS_SIM_CARD_1_SYNC_LOST) != 0;
    return (sim.no_comms & (1u << (card - 1))) == 0 && !sync_lost;
}

void card_status(int card, uint32_t word) {
    const int i = card - 1;
    // The status is written into the reply frame (nothing below reads the bus).
    if ((sim.configured & (1u << i)) == 0) {
        reply_frame(card, LSLS_CARD_STATUS, LSLS_STATUS_SIZE, false);
        return;
    }
    uint8_t* payload = reply_frame(card, LSLS_CARD_STATUS, LSLS_STATUS_SIZE);
    const drive_record_T* r = answered_record();
    uint32_t w1 = 0;
    uint32_t w2 = 0;
    feedback(card, word, &w1, &w2);
    payload[LSLS_ST_FLAGS] = static_cast<uint8_t>(
        (communicates(card) ? LSLS_ST_COMMS_GOOD : 0) | (reports_power_low(card) ? LSLS_ST_POWER_LOW : 0) |
        ((php_be16(php_dpr.reply + PHP_REP_INPUT_WORDS) & PHP_SUPPLY_SOLAR_CELL) != 0 ? LSLS_ST_SOLAR_CELL
                                                                                      : 0));
    payload[LSLS_ST_SEQUENCE] = r != nullptr ? r->sequence : 0;
    php_put_be16(payload + LSLS_ST_SUPPLY, r != nullptr ? r->supply[i] : 0);
    php_put_be16(payload + LSLS_ST_MAINS_PERIOD, MAINS_PERIOD_US);
    php_put_be32(payload + LSLS_ST_FEEDBACK_1, w1);
    php_put_be32(payload + LSLS_ST_FEEDBACK_2, w2);
    payload[LSLS_ST_SENSOR_COUNT] = sensor_counts[i];
    sensor_currents(card, w2, r != nullptr ? r->supply[i] : 0, payload + LSLS_ST_SENSOR_ENTRIES);
    bus_record_T& b = sim.bus[i];
    b.mark = RECORD_VALID;
    b.sequence = payload[LSLS_ST_SEQUENCE];
    b.word1 = w1;
    b.word2 = w2;
}

// The supply the cards read: with both supply relays on, the lamp supply (dimmed or bright, or
// sagging on the low-supply failure); otherwise card 1 alone reads the bright supply when the
// configuration feeds it past the relays (the hardware fail flash's wiring), or its wiring does. Read once
// for all cards of a drive.
struct card_supply_T {
    uint16_t card_1;
    uint16_t other_cards;
};

card_supply_T supply_readings() {
    // The supply reaches the cards through the contacts of relays 1 and 2 (closed as driven, or
    // stuck closed).
    const bool relays =
        RELAY_Sim_contact_closed(RELAY_SIM_RELAY_1) && RELAY_Sim_contact_closed(RELAY_SIM_RELAY_2);
    if (relays) {
        const uint16_t v = RELAY_Sim_dimmed() ? SUPPLY_DIM : SUPPLY_BRIGHT;
        const uint16_t reading =
            (failures & LSLS_SIM_LOW_SUPPLY) != 0 && v > LSLS_SIM_LOW_10mV ? LSLS_SIM_LOW_10mV : v;
        return card_supply_T{(failures & LSLS_SIM_CARD_1_NO_SUPPLY) != 0 ? uint16_t{0} : reading, reading};
    }
    const bool past_relays =
        (cm::byte(cm::FACTAB_20) & 0x02) != 0 || (failures & LSLS_SIM_CARD_1_PAST_RELAYS) != 0;
    return card_supply_T{past_relays ? SUPPLY_BRIGHT : uint16_t{0}, 0};
}

void take_drive(const uint8_t* f, int length) {
    const uint8_t* p = f + 4;
    if (p[0] != LSLS_DRIVE_COMMAND) {
        return;
    }
    sim.drive_or_status = 1;
    sim.steps_without_drive = 0;
    if (sim.state == SAFETY_IDLE) {
        sim.state = SAFETY_RUNNING;
    }
    sim.ring_index = static_cast<uint8_t>((sim.ring_index + 1) % RING);
    // The slot holds the frame, 0 after it.
    const int kept = length < SLOT_SIZE ? length : SLOT_SIZE;
    std::memcpy(sim.ring[sim.ring_index], f, static_cast<size_t>(kept));
    std::memset(sim.ring[sim.ring_index] + kept, 0, static_cast<size_t>(SLOT_SIZE - kept));
    sim.ring_used = static_cast<uint8_t>(sim.ring_used < RING ? sim.ring_used + 1 : RING);
    const uint8_t previous = sim.record_index;
    const uint8_t next = sim.have_drive != 0 ? static_cast<uint8_t>(previous ^ 1) : previous;
    drive_record_T& r = sim.records[next];
    r.sequence = p[LSLS_DRIVE_SEQUENCE];
    const card_supply_T supply = supply_readings();
    for (int n = 0; n < LSLS_CARDS; ++n) {
        r.words[n] = (p[1] & LSLS_DRIVE_MAIN_RELAY_OFF) != 0 ? 0 : php_be32(p + LSLS_DRIVE_WORDS + 4 * n);
        r.supply[n] = n == 0 ? supply.card_1 : supply.other_cards;
    }
    r.measurement_pulse = 0;
    if (sim.have_drive != 0) {
        sim.records[previous].measurement_pulse = phdrv_measure_flag;
    }
    sim.record_index = next;
    sim.have_drive = static_cast<uint8_t>(sim.have_drive < 2 ? sim.have_drive + 1 : 2);
}

// The channel count word of the cards that answer a message: none while they restart.
uint32_t message_word(bool restarting) {
    if (restarting) {
        return 0;
    }
    uint32_t word = card_word();
    if ((failures & LSLS_SIM_CARDS_SILENT) != 0) {
        return 0;
    }
    if ((failures & LSLS_SIM_CARD_1_SILENT) != 0) {
        word &= ~0xFu;
    }
    return word;
}

void take_request(bool restarting) {
    if (lsls_bus.request_pending == 0) {
        return;
    }
    lsls_bus.request_pending = 0;
    sim.drive_or_status = 0;
    const uint8_t* f = lsls_bus.frame;
    const int L = f[1];
    if (f[0] != LSLS_START_BYTE || L < 2 || L + LSLS_FRAME_EXTRA > LSLS_FRAME_MAX) {
        return;
    }
    const int card = f[2] & 0x0F;
    const uint8_t code = f[3];
    const uint8_t* p = f + 4;
    if (card == 0) {
        if (code == LSLS_DRIVE) {
            take_drive(f, L + LSLS_FRAME_EXTRA);
        }
        return;
    }
    // Only a request to a card needs the cards' channel counts.
    const uint32_t word = message_word(restarting);
    if (card > LSLS_CARDS || channel_count(word, card) == 0) {
        return;
    }
    const int i = card - 1;
    const uint8_t marker = lsls_crc_marker_byte();
    const uint8_t markers[4] = {marker, marker, marker, marker};
    static constexpr uint8_t zeros[4] = {};
    switch (code) {
        case LSLS_DOWNLOAD_START:
            sim.receive_count[i] = 0;
            acknowledge(card, (sim.configured & (1u << i)) != 0 ? 32 : 2, zeros);
            return;
        case LSLS_DOWNLOAD_END:
            if (card == 1 && (failures & LSLS_SIM_CARD_1_REFUSES) != 0 && prim_in_selftest()) {
                acknowledge(card, DOWNLOAD_REFUSED, markers);
                return;
            }
            if (L >= 3 && p[0] == 1) {
                sim.configured |= static_cast<uint8_t>(1u << i);
            }
            acknowledge(card, 3, markers);
            return;
        case LSLS_DOWNLOAD_BLOCK: {
            int n = L - 4;
            int& count = sim.receive_count[i];
            n = n < 0 ? 0 : n;
            n = count + n > LSLS_CONFIG_BLOCK_SIZE ? LSLS_CONFIG_BLOCK_SIZE - count : n;
            std::memcpy(sim.received[i] + count, p + 2, static_cast<size_t>(n));
            sensor_counts[i] = sensor_indexes(card);
            sensor_channels[i] = sensor_entry_channels(card);
            count += n;
            if (n > 0 && count == LSLS_CONFIG_BLOCK_SIZE) {
                const uint8_t* b = sim.received[i];
                const uint32_t stored = static_cast<uint32_t>(b[488]) | static_cast<uint32_t>(b[489]) << 8 |
                                        static_cast<uint32_t>(b[490]) << 16 |
                                        static_cast<uint32_t>(b[491]) << 24;
                if (stored != 0 &&
                    stored != fletcher_checksum(b, LSLS_CONFIG_BLOCK_CHECKSUM, 0, FLETCHER_FINAL)) {
                    fatal_stop_prim("Bad checksum in LSLS config!");
                    return;
                }
            }
            const uint8_t tail[4] = {0, 0, 0, L >= 4 ? p[1] : static_cast<uint8_t>(0)};
            acknowledge(card, 35, tail);
            return;
        }
        case LSLS_STATUS_REQUEST:
            if (L < 3) {
                return;
            }
            if (p[0] == LSLS_SELECT_IDENTITY) {
                uint8_t payload[17] = {};
                uint8_t flags = (sim.configured & (1u << i)) != 0 ? LSLS_ID_CONFIGURED : 0;
                flags |= communicates(card) ? LSLS_ID_COMMS_GOOD : 0;
                flags |= reports_power_low(card) ? LSLS_ID_POWER_LOW : 0;
                if (card == 1 && (cm::byte(IMAGE_FACTAB_26) & 0x03) == 2) {
                    flags |= 7u << 1;
                }
                payload[1] = flags;
                payload[2] = 1;
                payload[3] = 1;
                payload[4] = 1;
                std::memset(payload + 6, marker, 4);
                payload[10] = 1;
                payload[11] = 1;
                std::memcpy(payload + 12, "[SIM]", 5);
                reply(card, LSLS_IDENTITY, payload, sizeof payload);
            } else if (p[0] == LSLS_SELECT_STATUS) {
                sim.drive_or_status = 1;
                card_status(card, word);
            }
            return;
        default:
            return;
    }
}

// The correspondence and conflict checks of the safety processor, every step while it runs.
void fault_report(uint8_t code, const uint8_t* data, int n) {
    uint8_t* r = sim.status + LSLS_SEC_FAULT_RECORD;
    std::memset(r, 0, LSLS_SEC_FAULT_RECORD_SIZE);
    r[0] = code;
    std::memcpy(r + 1, data, static_cast<size_t>(n > 20 ? 20 : n));
    r[LSLS_SEC_FAULT_RECORD_SIZE - 1] = php_fault_record_check_byte(r);
    sim.state = SAFETY_HALTED;
}

const uint8_t* ring_drive(uint8_t sequence, bool newest) {
    if (sim.ring_used == 0) {
        return nullptr;
    }
    if (!newest) {
        for (int k = 0; k < RING; ++k) {
            const uint8_t* slot = sim.ring[k];
            if (slot[0] == LSLS_START_BYTE && slot[4 + LSLS_DRIVE_SEQUENCE] == sequence) {
                return slot;
            }
        }
    }
    return sim.ring[sim.ring_index];
}

void checks() {
    uint32_t w1[LSLS_CARDS];
    uint32_t w2[LSLS_CARDS];
    uint32_t expected[LSLS_CARDS];
    for (int n = 0; n < LSLS_CARDS; ++n) {
        bus_record_T& b = sim.bus[n];
        const uint8_t* drive = nullptr;
        if (b.mark == RECORD_NO_REPLY) {
            b = bus_record_T{};
            drive = ring_drive(0, true);
        } else if (b.mark == RECORD_VALID && b.sequence != 0) {
            drive = ring_drive(b.sequence, false);
        }
        expected[n] = 0;
        if (drive != nullptr && (drive[5] & LSLS_DRIVE_LAMP_SUPPLY) != 0) {
            expected[n] = php_be32(drive + 4 + LSLS_DRIVE_WORDS + 4 * n);
        }
        w1[n] = b.word1;
        w2[n] = b.word2;
    }
    uint32_t mismatch = 0;
    int card = 0;
    for (int n = 0; n < LSLS_CARDS && mismatch == 0; ++n) {
        mismatch = PHS_IF_channel_mask(n) & ((expected[n] ^ w1[n]) | (w2[n] ^ w1[n]));
        card = n + 1;
    }
    sim.correspondence =
        mismatch != 0 ? add_saturating(sim.correspondence, config2(6)) : leak(sim.correspondence, config2(7));
    if (sim.correspondence > config2_16(4)) {
        const uint8_t data[9] = {static_cast<uint8_t>(mismatch >> 24),
                                 static_cast<uint8_t>(mismatch >> 16),
                                 static_cast<uint8_t>(mismatch >> 8),
                                 static_cast<uint8_t>(mismatch),
                                 static_cast<uint8_t>(card),
                                 static_cast<uint8_t>(sim.correspondence),
                                 config2(4),
                                 config2(6),
                                 config2(7)};
        fault_report(FAULT_CORRESPONDENCE, data, sizeof data);
        return;
    }
    uint32_t lit[LSLS_CARDS];
    uint32_t lit_cards = 0;  // bit n: card n has something lit
    for (int n = 0; n < LSLS_CARDS; ++n) {
        lit[n] = w1[n] | w2[n];
        lit_cards |= lit[n] != 0 ? 1u << n : 0;
    }
    bool found = false;
    int fa = 0;
    int fc = 0;
    int fb = 0;
    static_assert(LSLS_CARD_CHANNELS == 32, "a card's channels are the bits of one word");
    // A card with nothing lit has no channel to test and nothing to conflict with: the cards
    // with something lit are visited in ascending order, as are their lit channels.
    for (uint32_t cards_a = lit_cards; cards_a != 0 && !found; cards_a &= cards_a - 1) {
        const int a = __builtin_ctz(cards_a);
        // The lit channels of card a in ascending order (the lowest set bit first).
        for (uint32_t channels = lit[a]; channels != 0 && !found; channels &= channels - 1) {
            const int c = __builtin_ctz(channels);
            for (uint32_t cards_b = cards_a; cards_b != 0 && !found; cards_b &= cards_b - 1) {
                const int b = __builtin_ctz(cards_b);
                if ((PHS_IF_conflict_entry(a, c, b) & lit[b]) != 0) {
                    found = true;
                    fa = a;
                    fc = c;
                    fb = b;
                }
            }
        }
    }
    sim.conflict = found ? add_saturating(sim.conflict, config2(2)) : leak(sim.conflict, config2(3));
    if (sim.conflict > config2_16(0)) {
        const uint32_t entry = PHS_IF_conflict_entry(fa, fc, fb);
        const int index = (fa * LSLS_CARD_CHANNELS + fc) * LSLS_CARDS + fb;
        uint8_t data[17] = {static_cast<uint8_t>(fa), static_cast<uint8_t>(fc), static_cast<uint8_t>(fb),
                            static_cast<uint8_t>(index)};
        php_put_be32(data + 4, entry);
        php_put_be32(data + 8, lit[fb]);
        data[12] = 1;
        data[13] = static_cast<uint8_t>(sim.conflict);
        data[14] = config2(0);
        data[15] = config2(2);
        data[16] = config2(3);
        fault_report(FAULT_CONFLICT, data, sizeof data);
    }
}

// Drive data that stop (the interface identifies or configures the cards again) switch the cards'
// channels off after a few steps, as the cards' own watchdog does: nothing is lit, and the safety
// processor, which sees no drive on the bus, expects nothing lit.
void drive_hold() {
    if (sim.have_drive == 0 || ++sim.steps_without_drive <= DRIVE_HOLD_STEPS) {
        return;
    }
    std::memset(sim.records, 0, sizeof sim.records);
    sim.record_index = 0;
    sim.have_drive = 0;
    sim.ring_used = 0;
    std::memset(sim.ring, 0, sizeof sim.ring);
}

void mark_records() {
    for (bus_record_T& b : sim.bus) {
        b.mark = RECORD_NO_REPLY;
    }
}

}  // namespace

void LSLS_Sim_init() {
    sim = lsls_sim_T{};
    std::memset(sensor_counts, 0, sizeof sensor_counts);
    std::memset(sensor_channels, 0, sizeof sensor_channels);
    sim.status[0] = 1;
    sim.status[5] = 1;
    php_put_be16(sim.status + LSLS_SEC_MAINS_PERIOD, MAINS_PERIOD_US);
    sim.ring_index = RING - 1;
}

void LSLS_Sim_message(bool time_flag) {
    if (sim.run_time_ms == 0) {
        reset_cards();
    }
    if (time_flag && sim.run_time_ms < RUN_TIME_MAX_MS) {
        sim.run_time_ms += 20;
    }
    bool restarting = false;
    if (sim.restart != 0) {
        sim.restart = static_cast<uint8_t>(sim.restart + 1);
        if (sim.restart > card_count() * 5 + 5) {
            if (sim.restart <= 24) {
                restarting = true;
                sim.configured = 0;
            } else {
                sim.restart = 0;
            }
        }
    }
    const uint8_t before = sim.drive_or_status;
    take_request(restarting);
    if (before != sim.drive_or_status && sim.drive_or_status == 0) {
        sim.restart = 1;
    }
    if (sim.drive_or_status != 0) {
        sim.restart = 0;
    }
}

void LSLS_Sim_tick() {
    if (any_phase_fault()) {
        map_faults_to_channels();
    }
    if (sim.state == SAFETY_HALTED || (failures & LSLS_SIM_SEC_STOPPED) != 0) {
        return;
    }
    if (sim.state == SAFETY_IDLE) {
        mark_records();
        // Only a drive writes the ring, and it counts the slot used: an unused ring is still 0.
        if (sim.ring_used != 0) {
            sim.ring_used = 0;
            std::memset(sim.ring, 0, sizeof sim.ring);
        }
    } else {
        drive_hold();
        checks();
        mark_records();
        if (sim.state == SAFETY_HALTED) {
            PHS_IF_take_sec_status(sim.status);
            return;
        }
    }
    const bool disabled = (prim_item_byte(ITEM_DBG, DBG_SIM_BYTE) & DBG_SIM_DISABLED) != 0;
    const bool zxo_lost = disabled || (failures & LSLS_SIM_NO_ZERO_CROSSINGS) != 0;
    sim.status[LSLS_SEC_ZXO_LOST] = zxo_lost ? 255 : 0;
    sim.no_comms = disabled ? static_cast<uint8_t>((1u << LSLS_CARDS) - 1) : 0;
    if (php_hunt != 0) {
        sim.zxo_good_count = 0;
    }
    if (zxo_lost && sim.zxo_good_count > 0) {
        sim.zxo_good_count -= 1;
    } else if (!zxo_lost && sim.zxo_good_count < ZXO_GOOD_STEPS) {
        sim.zxo_good_count += 1;
    }
    sim.status[LSLS_SEC_ZXO_GOOD] = sim.zxo_good_count >= ZXO_GOOD_STEPS ? 255 : 0;
    sim.status[LSLS_SEC_WATCHDOG] = static_cast<uint8_t>(sim.status[LSLS_SEC_WATCHDOG] + 1);
    PHS_IF_take_sec_status(sim.status);
}

void LSLS_Sim_set_lamp_fault(uint8_t output, uint8_t colour, uint8_t kind, uint8_t set) {
    if (output > 31 || colour > 3) {
        return;
    }
    // Colour 3 is red as well.
    uint32_t& mask = kind != 0 ? phase_faults.forced_on[colour % 3] : phase_faults.failed[colour % 3];
    const uint32_t b = 1u << output;
    mask = set != 0 ? mask | b : mask & ~b;
    map_faults_to_channels();
}

void LSLS_Sim_clear_lamp_faults() {
    phase_faults = phase_faults_T{};
    channel_faults = channel_faults_T{};
}

void LSLS_Sim_drive_request_seen() {
    sim.status[33] = static_cast<uint8_t>(sim.status[33] + 1);
    sim.status[35] = static_cast<uint8_t>(sim.status[35] + 1);
}

void LSLS_Sim_status_reply_taken() {
    sim.status[34] = static_cast<uint8_t>(sim.status[34] + 1);
}

void LSLS_Sim_zero_run_time() {
    sim.run_time_ms = 0;
}

void LSLS_Sim_set_failure(uint16_t failure, uint8_t set) {
    failures = static_cast<uint16_t>(set != 0 ? failures | failure : failures & ~failure);
}

uint32_t LSLS_Sim_lamps_lit(int colour) {
    if (colour < 0 || colour > 2 || sim.state == SAFETY_HALTED) {
        return 0;
    }
    static constexpr uint8_t code_of[3] = {LSS_RED, LSS_AMBER, LSS_GREEN};
    uint32_t phases = 0;
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const uint8_t phase_plus_one = cm::byte_at(cm::LSS_Phase, ch, CHANNELS);
        if (phase_plus_one == 0 || phase_plus_one > 32 ||
            cm::byte_at(cm::LSS_Colour, ch, CHANNELS) != code_of[colour]) {
            continue;
        }
        uint32_t w1 = 0;
        uint32_t w2 = 0;
        feedback(ch / LSLS_CARD_CHANNELS + 1, card_word(), &w1, &w2);
        if ((w2 & (1u << (ch % LSLS_CARD_CHANNELS))) != 0) {
            phases |= 1u << (phase_plus_one - 1);
        }
    }
    return phases;
}

bool LSLS_Sim_halted() {
    return sim.state == SAFETY_HALTED;
}
