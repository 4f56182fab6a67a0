#include "ConApp/Links/esp_link.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/utc.h"

esp_ram_T esp_ram{};

namespace {

uint8_t no_cable() {
    return 0;
}

int no_bytes(uint8_t*, int) {
    return 0;
}

void drop_bytes(const uint8_t*, int) {}

constexpr int CABLE_CHECKS_TO_OPEN = 3;
constexpr uint8_t FORCE_TIMEOUT_PERIODS = 15;
constexpr int FRAME_HEAD = 3;  // start byte and length
constexpr int LENGTH_MIN = 4;
constexpr int LENGTH_MAX = 1028;
constexpr int COUNT_AT = 6;
constexpr int DATA_AT = 7;
constexpr uint8_t TYPE_POLL = 0;
constexpr uint8_t TYPE_IO_IMAGE = 5;
constexpr uint8_t TYPE_UNIT_BITS = 7;
constexpr int IO_SHORT_PORTS = 12;
constexpr int IO_SHORT_REPLY = 51;
constexpr int IO_LONG_HEAD = 54;
constexpr int FORCE_BYTES = 4;
constexpr int UNIT_BITS_REPLY = 13;  // unit 0's detector pair, its status byte and status word
constexpr uint8_t RX_WAITING = 0;
constexpr uint8_t RX_INSIDE = 1;
constexpr uint8_t RX_RESYNC = 255;

constexpr uint8_t OUTPUT_RELEASED = 0x01;
constexpr uint8_t STATUS_SIGNALS_OUT = 0x01;  // controller status bit 0: the signals are out

bool mova_unit(int unit) {
    return unit >= 1 && unit < ESP_UNITS;
}

esp_unit_T& unit_of(int unit) {
    return esp_ram.units[mova_unit(unit) ? unit : 0];
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The force image: the bits the link forces on, their values and the bits it releases. Only frames
// of an open link fill it; while the link is down, and after the force pair was read, it is taken
// afresh, and nothing is forced.
void take_force_image() {
    esp_ram_T& r = esp_ram;
    std::memset(r.force_mask, 0, sizeof r.force_mask);
    std::memset(r.force_value, 0, sizeof r.force_value);
    std::memset(r.force_clear, 0, sizeof r.force_clear);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The link closed (or not yet open): the receiver and the force image start again.
void link_reset() {
    esp_ram_T& r = esp_ram;
    r.link_up = 0;
    r.cable_checks = 0;
    r.rx_state = RX_WAITING;
    r.rx_count = 0;
    take_force_image();
}

// A reply built in place in the received frame: the type stays, the count byte and the payload
// are replaced.
void send_reply(uint8_t count, const uint8_t* payload, int length) {
    uint8_t* frame = esp_ram.rx;
    if (length > 0) {
        std::memmove(frame + DATA_AT, payload, static_cast<size_t>(length));
    }
    const int n = efc_frame_complete(frame, frame[3], count, length);
    esp_port.write(frame, n);
}

// Unit bits: the force flag byte, with bit 0 the force bytes (unit 0's control word) after it;
// the reply carries unit 0's detector pair, status byte and status word. In failure mode or in the
// self-test the reply is empty and nothing is taken.
void unit_bits(const uint8_t* data, int length, uint8_t count) {
    esp_ram_T& r = esp_ram;
    if (REQFAL != 0 || FALMOD != 0 || app_is_in_selftest()) {
        send_reply(count, nullptr, 0);
        return;
    }
    if (length >= 1) {
        r.force_flag = data[0];
        if ((data[0] & 0x01) != 0) {
            uint8_t bytes[FORCE_BYTES]{};
            for (int i = 0; i < FORCE_BYTES && 1 + i < length; ++i) {
                bytes[i] = data[1 + i];
            }
            r.units[0].control = le32(bytes);
        }
        r.force_timeout = FORCE_TIMEOUT_PERIODS;
    }
    uint8_t reply[UNIT_BITS_REPLY];
    put32(reply, r.units[0].pair[0]);
    put32(reply + 4, r.units[0].pair[1]);
    reply[8] = r.units[0].output_byte;
    put32(reply + 9, r.units[0].status);
    send_reply(count, reply, UNIT_BITS_REPLY);
}

uint32_t status_word(int offset) {
    return le32(primary_reply_ram.status + offset);
}

// The I/O image: a request of more than one data byte sets the control word. The reply holds the
// port bytes (the output byte of an output port, else the input bits seen since the last poll,
// which start again), the output-port mask, the supply reading, the lamp words, and the stage and
// mode of every stream; with more than 12 ports the long form adds the other ports.
void io_image(const uint8_t* data, int length, uint8_t count) {
    esp_ram_T& r = esp_ram;
    if (length > 1) {
        r.io_control_word = static_cast<uint16_t>(data[0] | data[1] << 8);
    }
    const int ports = NUMPRT < ESP_PORTS ? NUMPRT : ESP_PORTS;
    const bool long_form = ports > IO_SHORT_PORTS;
    uint8_t reply[IO_LONG_HEAD + ESP_PORTS]{};
    auto port_byte = [&](int p) -> uint8_t {
        if (((OPPRT >> p) & 1) != 0) {
            return flag_record[FR_OUTPUT_PORT_BYTES + p];
        }
        const uint8_t seen = r.seen_inputs[p];
        r.seen_inputs[p] = 0;
        return seen;
    };
    for (int p = 0; p < IO_SHORT_PORTS; ++p) {
        reply[p] = p < ports ? port_byte(p) : 0;
    }
    reply[12] = static_cast<uint8_t>(OPPRT);
    reply[13] = static_cast<uint8_t>(OPPRT >> 8);
    const uint8_t* st = primary_reply_ram.status;
    const uint16_t volts = static_cast<uint16_t>(st[124] | st[125] << 8);
    reply[14] = volts > 255 ? 255 : static_cast<uint8_t>(volts);
    reply[15] = static_cast<uint8_t>((st[ST_LAMPS_ON] != 0 ? 0x01 : 0) | (LMU_voltage_type == 2 ? 0x04 : 0));
    put32(reply + 16, status_word(ST_RED_ON));
    put32(reply + 20, status_word(ST_AMBER_ON));
    put32(reply + 24, status_word(ST_GREEN_ON));
    const uint32_t second = status_word(ST_GREEN_SECOND);
    put32(reply + 28, (status_word(ST_GREEN_ON) & ~second) | (fr_word(FR_PHASES_AT_ROW) & second));
    for (int s = 0; s < 8; ++s) {
        const bool configured = s < NUMGRP;
        reply[33 + s] = configured ? stream_stage_at_row[s] : 0;
        reply[41 + s] = configured ? stream_mode[s] : 0;
    }
    int n = IO_SHORT_REPLY;
    if (long_form) {
        reply[51] = static_cast<uint8_t>(OPPRT >> 16);
        reply[52] = static_cast<uint8_t>(OPPRT >> 24);
        reply[53] = static_cast<uint8_t>(ports - IO_SHORT_PORTS);
        for (int p = IO_SHORT_PORTS; p < ports; ++p) {
            reply[IO_LONG_HEAD + p - IO_SHORT_PORTS] = port_byte(p);
        }
        n = IO_LONG_HEAD + ports - IO_SHORT_PORTS;
    }
    send_reply(count, reply, n);
}

// One checked frame. The poll gets an empty reply, the I/O image and the unit bits their replies;
// the other types (UPDL, handset characters, status reports) are counted and not answered.
void dispatch(int length) {
    esp_ram_T& r = esp_ram;
    const uint8_t type = r.rx[3];
    const uint8_t count = r.rx[COUNT_AT];
    r.good_frames[type < ESP_MESSAGE_TYPES ? type : ESP_MESSAGE_TYPES] += 1;
    const int data_length = length - LENGTH_MIN;
    switch (type) {
        case TYPE_POLL:
            send_reply(count, nullptr, 0);
            break;
        case TYPE_IO_IMAGE:
        case TYPE_UNIT_BITS: {
            uint8_t data[LENGTH_MAX];
            std::memcpy(data, r.rx + DATA_AT, static_cast<size_t>(data_length));
            if (type == TYPE_IO_IMAGE) {
                io_image(data, data_length, count);
            } else {
                unit_bits(data, data_length, count);
            }
            break;
        }
        default:
            break;
    }
}

// Reads up to want more bytes of the frame being received; the number read.
int read_more(int want) {
    esp_ram_T& r = esp_ram;
    const int room = ESP_RECEIVE_SIZE - r.rx_count;
    want = want < room ? want : room;
    if (want <= 0) {
        return 0;
    }
    int n = esp_port.read(r.rx + r.rx_count, want);
    n = n < 0 ? 0 : (n > want ? want : n);
    r.rx_count += n;
    return n;
}

void bad_frame() {
    esp_ram.bad_frames += 1;
    esp_ram.rx_state = RX_RESYNC;
}

// The receiver: whole frames are checked and dispatched, one after another, while bytes come; a
// frame split over calls is completed by the next; a bad start byte, length or checksum drops the
// bytes that follow until the line is quiet.
void esp_receive() {
    esp_ram_T& r = esp_ram;
    for (int frames = 0; frames < 16; ++frames) {
        if (r.rx_state == RX_RESYNC) {
            uint8_t discard[ESP_RECEIVE_SIZE];
            int n = esp_port.read(discard, ESP_RECEIVE_SIZE);
            if (n > 0) {
                return;
            }
            r.rx_state = RX_WAITING;
            r.rx_count = 0;
            return;
        }
        const bool continuing = r.rx_state == RX_INSIDE;
        if (!continuing) {
            r.rx_count = 0;
        }
        int got = 0;
        if (r.rx_count < FRAME_HEAD) {
            got += read_more(FRAME_HEAD - r.rx_count);
            if (r.rx_count >= 1 && r.rx[0] != EFC_START_BYTE) {
                log_warning(CtlrESPort, "Bad SOM (0x%02X)", r.rx[0]);
                bad_frame();
                continue;
            }
            if (r.rx_count < FRAME_HEAD) {
                if (got == 0 && continuing) {
                    log_warning(CtlrESPort, "Msg stopped");
                    r.rx_state = RX_WAITING;
                    return;
                }
                r.rx_state = r.rx_count > 0 ? RX_INSIDE : RX_WAITING;
                return;
            }
        }
        const int length = r.rx[1] | r.rx[2] << 8;
        if (length < LENGTH_MIN || length > LENGTH_MAX) {
            log_warning(CtlrESPort, "Bad length (%d)", length);
            bad_frame();
            continue;
        }
        const int total = length + 5;
        got += read_more(total - r.rx_count);
        if (r.rx_count < total) {
            if (got == 0 && continuing) {
                log_warning(CtlrESPort, "Msg stopped");
                r.rx_state = RX_WAITING;
                return;
            }
            r.rx_state = RX_INSIDE;
            return;
        }
        if (!efc_frame_sum_ok(r.rx + 3, length)) {
            log_warning(CtlrESPort, "Bad csum");
            bad_frame();
            continue;
        }
        r.rx_state = RX_WAITING;
        dispatch(length);
        r.rx_count = 0;
    }
}

}  // namespace

esp_port_ops_T esp_port = {no_cable, no_bytes, drop_bytes};

void esp_port_reset() {
    esp_port = {no_cable, no_bytes, drop_bytes};
}

void esp_init(bool full) {
    esp_ram_T& r = esp_ram;
    if (full) {
        r = {};
    }
    link_reset();
}

void esp_link_tick() {
    esp_ram_T& r = esp_ram;
    if (esp_port.status() == ESP_CABLE_PRESENT) {
        if (r.link_up == 0 && ++r.cable_checks >= CABLE_CHECKS_TO_OPEN) {
            r.link_up = 255;
        }
    } else if (r.link_up != 0 || r.cable_checks != 0) {
        if (r.link_up != 0) {
            log_notice(CtlrESPort, "Initialising ESP on link start/stop");
        }
        link_reset();
    }
    for (int p = 0; p < ESP_PORTS; ++p) {
        r.seen_inputs[p] |= flag_record[FR_PORT_ACTIVE_BITS + p];
    }
    if (r.force_timeout != 0 && --r.force_timeout == 0) {
        r.force_flag = 0;
        r.units[0].control = 0;
        log_notice(CtlrESPort, "Timeout Expired - Force Bits cleared");
    }
    if (r.link_up != 0) {
        esp_receive();
    }
}

bool esp_enabled() {
    return (FACTAB[31] & 0x01) != 0;
}

void esp_io_image_update() {
    esp_ram_T& r = esp_ram;
    if (r.link_up == 0) {
        take_force_image();
    }
    uint8_t* ports = flag_record + FR_PORT_ACTIVE_BITS;
    for (int p = 0; p < ESP_PORTS; ++p) {
        ports[p] =
            static_cast<uint8_t>(((ports[p] & ~r.force_mask[p]) | r.force_value[p]) & ~r.force_clear[p]);
    }
    // Unit 0's output byte bit 0: released while the controller runs its signals normally.
    esp_unit_T& u = r.units[0];
    const bool blocked =
        (controller_status_byte(-1) & STATUS_SIGNALS_OUT) != 0 || REQFAL != 0 || FALMOD != 0 || LMPOVER != 0;
    u.output_byte =
        static_cast<uint8_t>(blocked ? u.output_byte & ~OUTPUT_RELEASED : u.output_byte | OUTPUT_RELEASED);
}

void esp_unit_pair_put(int unit, const uint8_t* pair) {
    if (pair == nullptr) {
        return;
    }
    esp_unit_T& u = unit_of(unit);
    u.pair[0] = le32(pair);
    u.pair[1] = le32(pair + 4);
}

void esp_unit_pair_get(int unit, uint32_t out[2]) {
    const esp_unit_T& u = unit_of(unit);
    out[0] = u.pair[0];
    out[1] = u.pair[1];
    if (&u == &esp_ram.units[0]) {
        esp_ram.force_flag = 0;
        take_force_image();
    }
}

// The MOVA units' flag byte and control word are the flag record's (a flag of 0 makes the control
// word invalid), their output byte is the MOVA channel's, and their status word carries the stages
// the controller confirms green to the unit's stream.
uint8_t esp_unit_output_byte_get(int unit) {
    return mova_unit(unit) ? flag_record[FR_MOVA_CHANNEL_OUTPUTS + unit - 1] : esp_ram.units[0].output_byte;
}

uint32_t esp_unit_status_get(int unit) {
    return mova_unit(unit) ? mova_confirmed_stages() & STGGRP[unit - 1] : esp_ram.units[0].status;
}

void esp_unit_flag_set(int unit, bool on) {
    uint8_t& flag = mova_unit(unit) ? flag_record[FR_MOVA_UNIT_FLAGS + unit - 1] : esp_ram.units[0].flags;
    flag = static_cast<uint8_t>(on ? flag | 0x01 : flag & ~0x01);
}

void esp_unit_bit_set(int unit, int bit, bool on) {
    if (bit < 0 || bit > 31) {
        return;
    }
    const uint32_t mask = 1u << bit;
    if (mova_unit(unit)) {
        const int offset = FR_MOVA_CONTROL_WORDS + 4 * (unit - 1);
        const uint32_t word = fr_word(offset);
        fr_set_word(offset, on ? word | mask : word & ~mask);
        return;
    }
    uint32_t& word = esp_ram.units[0].control;
    word = on ? word | mask : word & ~mask;
}

uint32_t esp_unit_word_get(int unit) {
    return mova_unit(unit) ? fr_word(FR_MOVA_CONTROL_WORDS + 4 * (unit - 1)) : esp_ram.units[0].control;
}
