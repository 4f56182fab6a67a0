#include "ConApp/Links/esp_link.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/serial_terminal.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/lmu_trace.h"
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
constexpr uint32_t ESP_BAUD = 19200;
constexpr uint8_t DATA_EIGHT_BITS = 128;
constexpr uint8_t FORCE_TIMEOUT_PERIODS = 15;
constexpr int FRAME_HEAD = 3;  // start byte and length
constexpr int LENGTH_MIN = 4;
constexpr int LENGTH_MAX = 1028;
constexpr int COUNT_AT = 6;
constexpr int DATA_AT = 7;
constexpr uint8_t TYPE_POLL = 0;
constexpr uint8_t TYPE_UD = 1;
constexpr uint8_t TYPE_HANDSET = 4;
constexpr uint8_t TYPE_IO_IMAGE = 5;
constexpr uint8_t TYPE_STATUS_REPORTS = 6;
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
constexpr uint8_t REPORT_NONE = 0;
constexpr uint8_t REPORT_LAMP = 1;
constexpr uint8_t REPORT_DETECTOR = 2;
constexpr int DETECTOR_REPORT_SIZE = 6;

bool mova_unit(int unit) {
    return unit >= 1 && unit < ESP_UNITS;
}

esp_unit_T& unit_of(int unit) {
    return esp_ram.units[mova_unit(unit) ? unit : 0];
}

// The count that follows count in the handset and status-report sequences (255 is followed by 2).
uint8_t next_count(uint8_t count) {
    return static_cast<uint8_t>(count == 255 ? 2 : count + 1);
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

// The link closed (or not yet open): the receiver, the handset buffers, the seen inputs and the
// force image start again, and the serial terminal service loses its line.
void link_reset() {
    esp_ram_T& r = esp_ram;
    r.link_up = 0;
    r.cable_checks = 0;
    r.rx_state = RX_WAITING;
    r.rx_count = 0;
    r.hs_rx_count = 0;
    r.hs_tx_write = 0;
    r.hs_tx_sent = 0;
    r.hs_tx_acked = 0;
    r.hs_count = 1;
    std::memset(r.seen_inputs, 0, sizeof r.seen_inputs);
    take_force_image();
    esp_ud_init();
    serial_terminal_server_set(false);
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
            fr_set_word(FR_OTU_CONTROL_HIGH, le32(bytes));
        }
        r.force_timeout = FORCE_TIMEOUT_PERIODS;
    }
    uint8_t reply[UNIT_BITS_REPLY];
    put32(reply, r.units[0].pair[0]);
    put32(reply + 4, r.units[0].pair[1]);
    reply[8] = r.units[0].output_byte;
    put32(reply + 9, fr_word(FR_OTU_REPLY_HIGH));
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

// Handset characters: the data are kept for the handset's read; the count byte acknowledges the
// transmit buffer. A count equal to the last marks what the last reply carried as received (when
// that was everything, the buffer starts again at its beginning) and the count moves on; a count
// of 0 restarts the sequence at 1; any other count gets the same part again. The reply carries the
// next part from the acknowledged position.
void handset_frame(const uint8_t* data, int length, uint8_t count) {
    esp_ram_T& r = esp_ram;
    const int room = ESP_HANDSET_RECEIVE - r.hs_rx_count;
    const int kept = length < room ? length : room;
    if (kept > 0) {
        std::memcpy(r.hs_rx + r.hs_rx_count, data, static_cast<size_t>(kept));
        r.hs_rx_count += kept;
    }
    if (count == 0) {
        r.hs_count = 1;
        r.hs_tx_sent = r.hs_tx_acked;
    } else if (count == r.hs_count) {
        r.hs_tx_acked = r.hs_tx_sent;
        if (r.hs_tx_acked >= r.hs_tx_write) {
            r.hs_tx_write = 0;
            r.hs_tx_sent = 0;
            r.hs_tx_acked = 0;
        }
        r.hs_count = next_count(r.hs_count);
    }
    const int left = r.hs_tx_write - r.hs_tx_acked;
    const int n = left < ESP_HANDSET_CHUNK ? left : ESP_HANDSET_CHUNK;
    uint8_t reply[ESP_HANDSET_CHUNK];
    std::memcpy(reply, r.hs_tx + r.hs_tx_acked, static_cast<size_t>(n));
    r.hs_tx_sent = r.hs_tx_acked + n;
    send_reply(r.hs_count, reply, n);
}

// Status reports: the request's data reset the detector-status snapshot and the lamp reports
// (byte 0), the lamp reports (byte 1), or acknowledge a line's detector status (bytes 2 and 3).
// The count byte equal to the last acknowledges the pending report; a report not acknowledged is
// sent again; otherwise the next one is taken, lamp monitoring and detector status in turn.
void status_reports(const uint8_t* data, int length, uint8_t count) {
    esp_ram_T& r = esp_ram;
    if (length >= 1 && data[0] != 0) {
        rms_dsf_reset();
        lmu_rms_report_resend();
    }
    if (length >= 2 && data[1] != 0) {
        lmu_rms_report_resend();
    }
    if (length >= 4) {
        rms_dsf_ack_request(data[2], data[3]);
    }
    if (r.report_pending != REPORT_NONE && count == r.report_count) {
        if (r.report_pending == REPORT_LAMP) {
            lmu_rms_report_ack(r.report);
        } else {
            rms_dsf_report_taken(r.report);
        }
        r.report_pending = REPORT_NONE;
        r.report_count = next_count(r.report_count);
    }
    if (r.report_pending == REPORT_NONE) {
        for (int tries = 0; tries < 2 && r.report_pending == REPORT_NONE; ++tries) {
            std::memset(r.report, 0, sizeof r.report);
            const bool lamp = r.report_next_lamp != 0;
            r.report_next_lamp = lamp ? 0 : 1;
            if (lamp) {
                lmu_rms_report_next(r.report);
                if (r.report[0] != 0) {
                    r.report_pending = REPORT_LAMP;
                }
            } else if (rms_dsf_next_report(r.report)) {
                r.report_pending = REPORT_DETECTOR;
            }
        }
    }
    const int n = r.report_pending == REPORT_LAMP       ? LMU_RMS_REPORT_SIZE
                  : r.report_pending == REPORT_DETECTOR ? DETECTOR_REPORT_SIZE
                                                        : 0;
    send_reply(r.report_count, r.report, n);
}

// One checked frame, by type; the other types are only counted. The request's data are copied out
// of the frame first, as the reply is built in its place.
void dispatch(int length) {
    esp_ram_T& r = esp_ram;
    const uint8_t type = r.rx[3];
    const uint8_t count = r.rx[COUNT_AT];
    r.good_frames[type < ESP_MESSAGE_TYPES ? type : ESP_MESSAGE_TYPES] += 1;
    const int data_length = length - LENGTH_MIN;
    uint8_t data[LENGTH_MAX];
    std::memcpy(data, r.rx + DATA_AT, static_cast<size_t>(data_length));
    switch (type) {
        case TYPE_POLL:
            send_reply(count, nullptr, 0);
            break;
        case TYPE_UD:
            esp_ud_frame(count, data, data_length);
            break;
        case TYPE_HANDSET:
            handset_frame(data, data_length, count);
            break;
        case TYPE_IO_IMAGE:
            io_image(data, data_length, count);
            break;
        case TYPE_STATUS_REPORTS:
            status_reports(data, data_length, count);
            break;
        case TYPE_UNIT_BITS:
            unit_bits(data, data_length, count);
            break;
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
        std::memset(&r, 0, sizeof r);
        r.report_count = 1;
        r.report_next_lamp = 1;
    }
    link_reset();
}

void esp_link_tick() {
    esp_ram_T& r = esp_ram;
    if (esp_port.status() == ESP_CABLE_PRESENT) {
        if (r.link_up == 0 && ++r.cable_checks >= CABLE_CHECKS_TO_OPEN) {
            r.link_up = 255;
            terminal_interface.set_baud(ESP_BAUD, DATA_EIGHT_BITS);
            serial_terminal_server_set(true);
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
        fr_set_word(FR_OTU_CONTROL_HIGH, 0);
        log_notice(CtlrESPort, "Timeout Expired - Force Bits cleared");
    }
    if (r.link_up != 0) {
        esp_receive();
    }
}

int esp_handset_chars_read(uint8_t* buffer, int capacity) {
    esp_ram_T& r = esp_ram;
    if (buffer == nullptr || capacity <= 0) {
        return 0;
    }
    if (r.link_up == 0) {
        return terminal_interface.read(buffer, capacity);
    }
    const int n = r.hs_rx_count < capacity ? r.hs_rx_count : capacity;
    if (n > 0) {
        std::memcpy(buffer, r.hs_rx, static_cast<size_t>(n));
        std::memmove(r.hs_rx, r.hs_rx + n, static_cast<size_t>(r.hs_rx_count - n));
        r.hs_rx_count -= n;
        log_info(CtlrESPort, "ESP read %d handset chars", n);
    }
    return n;
}

void esp_handset_chars_store(const uint8_t* text, int length) {
    esp_ram_T& r = esp_ram;
    if (text == nullptr || length <= 0) {
        return;
    }
    if (r.link_up != 0) {
        const int room = ESP_HANDSET_TRANSMIT - r.hs_tx_write;
        const int n = length < room ? length : room;
        std::memcpy(r.hs_tx + r.hs_tx_write, text, static_cast<size_t>(n));
        r.hs_tx_write += n;
        return;
    }
    // The held rest goes first; new text waits behind it while any of it is left.
    if (r.tx_hold_count > 0) {
        const int sent = esp_chars_send(r.tx_hold, r.tx_hold_count);
        r.tx_hold_count -= sent;
        std::memmove(r.tx_hold, r.tx_hold + sent, static_cast<size_t>(r.tx_hold_count));
    }
    int sent = 0;
    if (r.tx_hold_count > 0) {
        if (r.tx_hold_count + length > ESP_TX_HOLD) {
            log_error(
                CtlrESPort,
                "Internal Fault: Attempting to store %d bytes in non-empty Tx holding buffer of size %d/%d "
                "bytes",
                length, r.tx_hold_count, ESP_TX_HOLD);
        }
    } else {
        sent = esp_chars_send(text, length);
        if (length - sent > ESP_TX_HOLD) {
            log_error(CtlrESPort,
                      "Internal Fault: Attempting to store %d bytes in Tx holding buffer of size %d bytes",
                      length - sent, ESP_TX_HOLD);
        }
    }
    const int room = ESP_TX_HOLD - r.tx_hold_count;
    const int rest = length - sent;
    const int kept = rest < room ? rest : room;
    std::memcpy(r.tx_hold + r.tx_hold_count, text + sent, static_cast<size_t>(kept));
    r.tx_hold_count += kept;
}

bool esp_tx_idle() {
    const esp_ram_T& r = esp_ram;
    return r.link_up != 0 ? r.hs_tx_acked >= r.hs_tx_write : r.tx_hold_count == 0;
}

int esp_chars_send(const uint8_t* text, int length) {
    int sent = terminal_interface.write(text, length);
    sent = sent < 0 ? 0 : (sent > length ? length : sent);
    if (sent < length) {
        log_warning(CtlrESPort, "ESP_Chars_Send(%d) only sent %d characters!", length, sent);
    }
    return sent;
}

void esp_send_msg(uint8_t count, const uint8_t* payload, int length) {
    send_reply(count, payload, length);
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
    return mova_unit(unit) ? mova_confirmed_stages() & STGGRP[unit - 1] : fr_word(FR_OTU_REPLY_HIGH);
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
    const uint32_t word = fr_word(FR_OTU_CONTROL_HIGH);
    fr_set_word(FR_OTU_CONTROL_HIGH, on ? word | mask : word & ~mask);
}

uint32_t esp_unit_word_get(int unit) {
    return fr_word(mova_unit(unit) ? FR_MOVA_CONTROL_WORDS + 4 * (unit - 1) : FR_OTU_CONTROL_HIGH);
}
