/*
 * Answers requests that arrive as hexadecimal text frames on a serial port, exchanges small typed
 * records with the primary over the application's message channel, and runs the count-down to a
 * remote reboot. A receive tick gathers bytes in stx_ram until a start and an end are found; the
 * frame is then decoded and checked, carried out against the flag record, clock or log request,
 * and answered through one reply builder. The message 30 and 31 functions share a memory of flash
 * times, so that a difference the primary reports marks the next send as changed. The reboot tick
 * compares the present code with the one it saw last, so it must run at a steady 200 ms for its
 * counts to mean time.
 */
#include "ConApp/Links/stx_link.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/msg_pairs_layout.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"

stx_ram_T stx_ram{};
remote_reboot_ram_T remote_reboot_ram{0, 0, -1};

namespace {

// Stands in until a real port is installed, so the function pointers in stx_port can be called
// without a null test; the receive tick then sees no bytes.
int no_bytes(uint8_t*, int) {
    return 0;
}

void drop_bytes(const uint8_t*, int) {}

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t REPLY_START = 0x01;
constexpr uint8_t BAD_REPLY_TYPE = 0x50;
constexpr uint8_t BAD_FRAME = 1;
constexpr uint8_t BAD_TYPE = 2;
constexpr int FRAME_OVERHEAD = 7;  // start, type, four CRC characters, end
// Half of what the receive buffer leaves beside the overhead: (64 - 7) / 2 = 28 data bytes, whose
// frame takes 7 + 56 = 63 characters.
constexpr int MAX_DATA = (STX_RECEIVE_SIZE - FRAME_OVERHEAD) / 2;
// Sized by message 17, which returns 32 phase bytes; its frame is 7 + 64 = 71 characters.
// send_reply does not check its length, so a longer reply needs this raised first.
constexpr int MAX_REPLY_DATA = 32;

// Flag-record bytes that the outstation reads and writes.
constexpr int FR_STX_WORD_448 = 448;
// Messages 35, 34 and 33 write three, two and one bytes here: 452 to 454, 455 to 456 and 457. The
// ranges adjoin without overlapping.
constexpr int FR_STX_BYTES_452 = 452;
constexpr int FR_STX_BYTES_455 = 455;
constexpr int FR_STX_BYTE_457 = 457;
constexpr int FR_STX_BYTE_458 = 458;
constexpr int FR_STX_BYTE_459 = 459;
constexpr int FR_STX_WORDS_460 = 460;
constexpr int FR_STX_BYTE_198 = 198;
constexpr uint8_t STX_RESET_LOG = 0x10;
constexpr uint8_t STX_SET_198 = 0x20;

// The flash times last sent in message 30 and whether they changed since.
struct msg30_memory_T {
    uint16_t on_ms;
    uint16_t off_ms;
    uint8_t changed;
};
// Starts as changed, so the first message 30 that goes out carries the flag even when the
// configured times equal the defaults.
msg30_memory_T msg30{FLASH_DEFAULT_MS, FLASH_DEFAULT_MS, 1};

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Built on the first call and kept. Each entry is the effect of one byte shifted out low bit first
// with the reflected polynomial 0xA001; entry 1, for example, is 0xC0C1.
const uint16_t* crc_table() {
    static uint16_t table[256];
    static bool built = false;
    if (!built) {
        for (int n = 0; n < 256; ++n) {
            uint16_t c = static_cast<uint16_t>(n);
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? static_cast<uint16_t>(c >> 1 ^ 0xA001) : static_cast<uint16_t>(c >> 1);
            }
            table[n] = c;
        }
        built = true;
    }
    return table;
}

// Lower-case letters give -1, so a frame that uses them is refused.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Two hexadecimal characters, high nibble first; -1 when either is not an upper-case digit.
int hex_pair(const uint8_t* p) {
    const int high = hex_value(p[0]);
    const int low = hex_value(p[1]);
    // The sign test comes before the shift, so a bad digit cannot be merged into a value. The
    // characters '4' and 'F' give 4 x 16 + 15 = 79.
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

void put_hex(uint8_t*& out, uint8_t v) {
    static const char digits[] = "0123456789ABCDEF";
    *out++ = static_cast<uint8_t>(digits[v >> 4]);
    *out++ = static_cast<uint8_t>(digits[v & 0x0F]);
}

// The CRC is taken over the type and the raw data bytes, not over the hexadecimal characters sent;
// take_frame checks requests by the same rule. The type itself travels as one plain byte.
void send_reply(uint8_t type, const uint8_t* data, int length) {
    uint8_t body[1 + MAX_REPLY_DATA];
    body[0] = type;
    std::memcpy(body + 1, data, static_cast<size_t>(length));
    const uint16_t crc = stx_crc16(body, length + 1);
    uint8_t frame[FRAME_OVERHEAD + 2 * MAX_REPLY_DATA];
    uint8_t* out = frame;
    *out++ = REPLY_START;
    *out++ = type;
    for (int i = 0; i < length; ++i) {
        put_hex(out, data[i]);
    }
    // stx_crc16 has already swapped the two bytes, so the low byte of the Modbus CRC is the one
    // that leaves first.
    put_hex(out, static_cast<uint8_t>(crc >> 8));
    put_hex(out, static_cast<uint8_t>(crc));
    *out++ = ETX;
    const int n = static_cast<int>(out - frame);
    stx_port.write(frame, n);
    stx_ram.sent += static_cast<uint32_t>(n);
}

void send_error(uint8_t code) {
    send_reply(BAD_REPLY_TYPE, &code, 1);
}

// The clock as the outstation reads and sets it: second, minute, weekday code x 32 + hour, day,
// month, year.
void clock_bytes(uint8_t* out) {
    const controller_clock_T& c = controller_clock;
    out[0] = c.second;
    out[1] = c.minute;
    // Weekday code 3 at 14 hours gives 3 x 32 + 14 = 110. The mask keeps the hour from spilling
    // into the weekday bits; set_clock splits the byte the same way.
    out[2] = static_cast<uint8_t>(c.weekday << 5 | (c.hour & 0x1F));
    out[3] = c.day;
    out[4] = c.month;
    out[5] = c.year;
}

// Message 21: a time outside the calendar is refused as a bad frame.
bool set_clock(const uint8_t* d) {
    const int weekday = d[2] >> 5;
    const int hour = d[2] & 0x1F;
    // The packed byte can carry weekday 7 and hours 24 to 31, so both need a limit here although
    // their bit fields are narrow. Nothing is written before all the tests pass.
    if (d[0] > 59 || d[1] > 59 || hour > 23 || weekday > 6 || d[3] < 1 || d[3] > 31 || d[4] < 1 ||
        d[4] > 12 || d[5] > 99) {
        return false;
    }
    // TIMSET has its own order (weekday, hour, minute, second, day, month, year), which is not the
    // order of the message.
    TIMSET[0] = static_cast<uint8_t>(weekday);
    TIMSET[1] = static_cast<uint8_t>(hour);
    TIMSET[2] = d[1];
    TIMSET[3] = d[0];
    TIMSET[4] = d[3];
    TIMSET[5] = d[4];
    TIMSET[6] = d[5];
    // Raised last, when the seven bytes of TIMSET are complete.
    CLKLOD = 1;
    return true;
}

// One phase's state for message 17: the primary's phase byte bits in the order the outstation reads
// them, and 0x40 for a pedestrian phase type.
uint8_t phase_state(int phase) {
    // The position in this table is the bit number in the reply; 0x80 and 0x08 are not passed on.
    // A phase byte of 0x44 sets bits 0 and 3 and gives 0x09.
    static const uint8_t from[6] = {0x40, 0x20, 0x10, 0x04, 0x02, 0x01};
    const uint8_t b = flag_record[FR_PHASE_BYTES + phase];
    uint8_t out = 0;
    for (int k = 0; k < 6; ++k) {
        if ((b & from[k]) != 0) {
            out |= static_cast<uint8_t>(1u << k);
        }
    }
    // Message 17 asks for 32 phases whatever the configuration holds, so the index is limited
    // before FAZTYP is read. Bit 6 is free for the type because the table fills bits 0 to 5.
    if (phase < CFG_MAX_PHASES && (FAZTYP[phase] == 1 || FAZTYP[phase] == 4)) {
        out |= 0x40;
    }
    return out;
}

// The branches fill reply and n and leave the switch for the common send at the end. A refused
// request sends its error and returns at once, so a request gets one answer. Data beyond what a
// message needs is ignored.
void process_frame(uint8_t type, const uint8_t* data, int length) {
    uint8_t reply[MAX_REPLY_DATA]{};
    int n = 0;
    // Sends the error itself when data is short, so the caller has only to return.
    auto needs = [&](int count) {
        if (length < count) {
            send_error(BAD_FRAME);
            return false;
        }
        return true;
    };
    switch (type) {
        case 16:
            std::memcpy(reply, flag_record + FR_STX_WORDS_460, 8);
            n = 8;
            break;
        case 17:
            // The reply has a fixed size, one byte a phase, so a phase's number is its position.
            for (int p = 0; p < 32; ++p) {
                reply[p] = phase_state(p);
            }
            n = 32;
            break;
        case 18:
            clock_bytes(reply);
            n = 6;
            break;
        case 19:
        case 36:
            // Two words and a half-word that the application keeps for the outstation: none here.
            n = 10;
            break;
        case 20:
            reply[0] = 2;
            reply[1] = flag_record[FR_STX_BYTE_459];
            n = 2;
            break;
        case 21:
            if (!needs(6)) {
                return;
            }
            if (!set_clock(data)) {
                send_error(BAD_FRAME);
                return;
            }
            // The accepted bytes are echoed rather than read from controller_clock, since
            // set_clock has only filled TIMSET and raised the load flag.
            std::memcpy(reply, data, 6);
            n = 6;
            break;
        case 32:
            if (!needs(1)) {
                return;
            }
            // The whole byte is kept before its bits are acted on, and the two bits are
            // independent: 0x30 both requests the log reset and copies 0x30, not just the bit, to
            // byte 198.
            flag_record[FR_STX_BYTE_458] = data[0];
            if ((data[0] & STX_RESET_LOG) != 0) {
                RESLOG = RFL_NOW;
            }
            if ((data[0] & STX_SET_198) != 0) {
                flag_record[FR_STX_BYTE_198] = data[0];
            }
            reply[0] = data[0];
            n = 1;
            break;
        case 33:
        case 34:
        case 35: {
            // The type gives the byte count, and the count picks the offset: type 34 gives 2, so
            // two bytes go to 455 and 456. A new type in this group needs its own entry in
            // offsets.
            const int count = type - 32;
            static const int offsets[3] = {FR_STX_BYTE_457, FR_STX_BYTES_455, FR_STX_BYTES_452};
            if (!needs(count)) {
                return;
            }
            std::memcpy(flag_record + offsets[count - 1], data, static_cast<size_t>(count));
            std::memcpy(reply, data, static_cast<size_t>(count));
            n = count;
            break;
        }
        case 37:
            std::memcpy(reply, flag_record + FR_STX_WORD_448, 4);
            n = 4;
            break;
        default:
            send_error(BAD_TYPE);
            return;
    }
    send_reply(type, reply, n);
}

// A complete frame from STX to ETX: type, data as hexadecimal pairs, CRC, end.
void take_frame(const uint8_t* f, int length) {
    // An odd number of characters between type and CRC rounds down and is refused later: a length
    // of 10 gives one data byte and expects the end at index 8, while it stands at index 9.
    const int data_bytes = length >= FRAME_OVERHEAD + 2 ? (length - FRAME_OVERHEAD) / 2 : 0;
    stx_ram.data_bytes = data_bytes;
    uint8_t body[1 + MAX_DATA];
    body[0] = f[1];
    // Both limits are tested before any character is decoded: the first keeps the CRC reads inside
    // the frame, the second keeps the data inside body.
    bool good = length >= FRAME_OVERHEAD && data_bytes <= MAX_DATA;
    for (int i = 0; good && i < data_bytes; ++i) {
        const int v = hex_pair(f + 2 + 2 * i);
        good = v >= 0;
        // A failed pair stores a meaningless byte here, but good is already false, so the loop
        // ends and body is not used.
        body[1 + i] = static_cast<uint8_t>(v);
    }
    if (good) {
        const int at = 2 + 2 * data_bytes;
        const int high = hex_pair(f + at);
        const int low = hex_pair(f + at + 2);
        good = high >= 0 && low >= 0 && f[at + 4] == ETX &&
               static_cast<uint16_t>(high << 8 | low) == stx_crc16(body, data_bytes + 1);
    }
    if (!good) {
        send_error(BAD_FRAME);
        return;
    }
    process_frame(body[0], body + 1, data_bytes);
}

// The record on the application's message channel when it is the expected reply of at least size
// bytes; another type is logged in the pair's category.
const uint8_t* take_reply(uint8_t expected, int size, int category) {
    // Returns null in three cases: nothing received, another type, or a payload that is absent or
    // too short. Only the wrong type is logged. The sub-address is not examined.
    const uint8_t* payload = nullptr;
    uint8_t type = 0;
    uint8_t sub_address = 0;
    int length = 0;
    if (app_channel_receive(&payload, &type, &sub_address, &length) != 0) {
        return nullptr;
    }
    if (type != expected) {
        log_error(category, "Received message %d, expected message %d", type, expected);
        return nullptr;
    }
    return payload != nullptr && length >= size ? payload : nullptr;
}

}  // namespace

stx_port_ops_T stx_port = {no_bytes, drop_bytes};

void stx_port_reset() {
    stx_port = {no_bytes, drop_bytes};
}

void stx_link_init() {
    stx_ram = {};
    remote_reboot_ram = {0, 0, -1};
}

void stx_link_stop() {
    // The initialisation must come first because it sets link to 0, which means enabled. It also
    // drops a running reboot count-down.
    stx_link_init();
    stx_ram.link = 255;
}

bool stx_link_enabled() {
    return stx_ram.link == 0;
}

uint16_t stx_crc16(const uint8_t* bytes, int length) {
    if (length <= 0) {
        return 0xFFFF;
    }
    const uint16_t* table = crc_table();
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        // The low byte of the CRC picks the table entry, as the reflected form requires.
        crc = static_cast<uint16_t>(crc >> 8 ^ table[(crc ^ bytes[i]) & 0xFF]);
    }
    // The swap turns the well-known Modbus check value 0x4B37, for the characters 123456789, into
    // 0x374B.
    return static_cast<uint16_t>(crc << 8 | crc >> 8);
}

// Handles at most one frame a call. Without an end the state stays at collecting and the buffer
// waits for the next call; after a frame, bytes behind its end are discarded with the buffer.
void stx_receive_tick() {
    stx_ram_T& r = stx_ram;
    uint8_t incoming[STX_RECEIVE_SIZE];
    int n = stx_port.read(incoming, STX_RECEIVE_SIZE);
    // The count comes from whatever port is installed, so it is held to 0 to 64 before it is used
    // as a copy length.
    n = n < 0 ? 0 : (n > STX_RECEIVE_SIZE ? STX_RECEIVE_SIZE : n);
    r.received += static_cast<uint32_t>(n);
    if (r.state == 0) {
        int last = -1;
        for (int i = 0; i < n; ++i) {
            // The last start in the read wins, so what stood before it, noise or an earlier frame,
            // is dropped.
            if (incoming[i] == STX) {
                last = i;
            }
        }
        if (last < 0) {
            return;
        }
        r.count = 0;
        // Brings the start to index 0. The regions can overlap, hence memmove rather than memcpy.
        std::memmove(incoming, incoming + last, static_cast<size_t>(n - last));
        n -= last;
        r.state = 1;
    }
    // Tested before the copy: 40 bytes held and 30 arriving make 70, which would run past the
    // 64-byte buffer.
    if (r.count + n > STX_RECEIVE_SIZE) {
        // Longer than any frame of the link: dropped, and the receiver waits for the next start.
        r.state = 0;
        r.count = 0;
        return;
    }
    std::memcpy(r.buffer + r.count, incoming, static_cast<size_t>(n));
    r.count += n;
    int start = -1;
    int end = -1;
    // Scans from the beginning again on each call, since the frame may have come in pieces. A
    // later start replaces an earlier one, so a frame cut short and sent again is found. The end
    // must stand at least two places after the start, which lets the type byte have the value
    // 0x03.
    for (int i = 0; i < r.count && end < 0; ++i) {
        if (r.buffer[i] == STX) {
            start = i;
        } else if (r.buffer[i] == ETX && start >= 0 && i >= start + 2) {
            end = i;
        }
    }
    if (end < 0) {
        return;
    }
    r.stx_position = start;
    r.etx_position = end;
    r.state = 2;
    take_frame(r.buffer + start, end - start + 1);
    r.state = 0;
    r.count = 0;
}

void prim_msg30_init() {
    msg30 = {FLASH_DEFAULT_MS, FLASH_DEFAULT_MS, 1};
}

int prim_msg30_send() {
    // The configured times count in steps of 20 ms: 25 becomes 500 ms.
    const auto on = static_cast<uint16_t>(ONFLSH * 20);
    const auto off = static_cast<uint16_t>(OFFFLSH * 20);
    // The flag is only set here and is cleared by a successful send, so a change whose message
    // failed is still reported by the next one.
    if (on != msg30.on_ms || off != msg30.off_ms) {
        msg30.changed = 1;
    }
    uint8_t m[MSG30_SIZE];
    put16(m + MSG30_ON_MS, on);
    put16(m + MSG30_OFF_MS, off);
    m[MSG30_CHANGED] = msg30.changed;
    if (app_channel_send(MSG30_TYPE, 0, m, MSG30_SIZE) != 0) {
        return 0;
    }
    msg30 = {on, off, 0};
    return 1;
}

int prim_msg31_receive() {
    const uint8_t* payload = take_reply(MSG31_TYPE, MSG31_SIZE, CtlrFF_Interface);
    if (payload == nullptr) {
        return 0;
    }
    const uint16_t on = le16(payload + MSG31_ON_MS);
    const uint16_t off = le16(payload + MSG31_OFF_MS);
    // Remembering the primary's differing times makes the next send report a change. With 500 ms
    // configured and 400 ms reported, prim_msg30_send finds 500 against 400 and sets the flag.
    if (on != ONFLSH * 20 || off != OFFFLSH * 20) {
        msg30.on_ms = on;
        msg30.off_ms = off;
    }
    if (host_hooks.flash_times_reply != nullptr) {
        host_hooks.flash_times_reply(on, off, le16(payload + MSG31_VALUE), payload[MSG31_BYTES],
                                     payload[MSG31_BYTES + 1], payload[MSG31_BYTES + 2]);
    }
    return 1;
}

int sec_request50_send() {
    return app_channel_send(MSG50_TYPE, 0, nullptr, 0) == 0 ? 1 : 0;
}

int sec_reply51_receive() {
    const uint8_t* payload = take_reply(MSG51_TYPE, MSG51_SIZE, CtlrSEC_Interface);
    if (payload == nullptr) {
        return 0;
    }
    if (host_hooks.sec_reply != nullptr) {
        host_hooks.sec_reply(le16(payload + MSG51_WORD), payload[MSG51_BYTES], payload[MSG51_BYTES + 1],
                             payload[MSG51_BYTES + 2]);
    }
    return 1;
}

int remote_reboot_status() {
    const remote_reboot_ram_T& r = remote_reboot_ram;
    // The order of the tests decides the answer: the conditions that forbid a reboot come before
    // the code is looked at, so they also show while a count-down runs.
    if (LMPOVER == 0 && FALMOD == 0) {
        return -2;
    }
    if ((primary_shutdown_flags() & SHUTDOWN_WATCHDOG_EXPIRE) != 0) {
        return -3;
    }
    if (RESLOG < RFL_AT_START) {
        return -5;
    }
    if (r.code == 0) {
        return (FLDATA_H[4] & 0x03) != 0 ? -4 : -1;
    }
    if (r.countdown > 0) {
        // Turns 200 ms ticks into seconds, rounded up: 50 gives 10, 45 gives 9 and 1 still gives
        // 1, so 0 appears only at the end.
        return (r.countdown + 4) / 5;
    }
    return r.countdown == 0 ? 0 : -1;
}

bool remote_reboot_code_ok() {
    // Lists the refusals rather than the good answers: -1 and the seconds left must pass, or a new
    // code would be rejected before its count-down starts.
    const int s = remote_reboot_status();
    return s != -5 && s != -3 && s != -2;
}

void remote_reboot_tick() {
    remote_reboot_ram_T& r = remote_reboot_ram;
    // Tested on each tick, not just at the start, so a code already accepted is withdrawn if the
    // conditions for a reboot cease.
    if (r.code != 0 && !remote_reboot_code_ok()) {
        log_notice(CtlrHandset, "Remote Reboot: Code %d rejected.", r.code);
        r.code = 0;
    } else if (r.code != 0 && r.last_code == 0) {
        log_notice(CtlrHandset, "Remote Reboot: Code %d accepted. Count down started...", r.code);
        // 50 ticks of 200 ms are ten seconds. Only a step from no code to a code starts the count;
        // replacing one code by another leaves it running.
        r.countdown = 50;
    }
    r.last_code = r.code;
    if (r.code != 0) {
        // Reached 45 ticks, or 9 s, after acceptance. The primary thus has the code four ticks,
        // 0.8 s, before the reboot request at count 1.
        if (r.countdown == 5) {
            a2p_T[A2P_REMOTE_REBOOT] = r.code;
            log_notice(CtlrHandset, "Remote Reboot: Sending code %d to Primary", r.code);
        }
    } else {
        if (r.countdown > 0) {
            log_notice(CtlrHandset, "Remote Reboot: Count down stopped at %d x 200mS",
                       static_cast<int>(r.countdown));
        }
        // Runs on each tick without a code, so withdrawing the code both idles the count-down and
        // takes the request back from the primary.
        r.countdown = -1;
        a2p_T[A2P_REMOTE_REBOOT] = 0;
    }
    if (r.countdown > 0) {
        if (r.countdown == 1 && r.code != 0) {
            log_notice(CtlrHandset, "Remote Reboot - reboot requested");
            app_request_reboot();
        }
        // Stops at 0 and stays there while the code remains, which remote_reboot_status reports as
        // 0.
        r.countdown -= 1;
    }
}

int prim_record7_store(int n, const uint8_t identity[5], uint16_t value) {
    // A null identity is skipped like a record outside the table, and the offset is still
    // returned. The seven bytes have no terminator; a value of 0x0312 is stored as 0x03, 0x12.
    if (n >= 0 && n < HANDSET_IDENTITY_COUNT && identity != nullptr) {
        uint8_t* record = handset_identity_records[n];
        std::memcpy(record, identity, 5);
        record[5] = static_cast<uint8_t>(value >> 8);
        record[6] = static_cast<uint8_t>(value);
    }
    return 7 * n;
}
