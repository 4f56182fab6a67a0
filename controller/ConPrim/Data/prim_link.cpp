/*
 * Carries the primary's traffic with the application over two paths. On the SPI path, records
 * collect in one transmit frame; efc_spi_exchange closes it with the status record, swaps frames
 * and hands it over through spi_exchange_buffer, and efc_spi_transfer_complete collects the
 * answer, which the next exchange decodes. On the message path, efc_message_table lists a handler
 * for each message type, and the handlers' sends share one send_busy flag. The UPDL handler there
 * keeps its state between packets in updl_packets. Apart from both paths, prim_time_table is
 * worked out from the intergreens and the lamp starting times.
 */
#include "ConPrim/Data/prim_link.h"

#include <cstring>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/msg_pairs_layout.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/prim_lamp_monitoring.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"

// Serves both directions. A count above 0 means data is waiting: efc_spi_exchange fills the area
// only at 0 or less, and efc_spi_transfer_complete sets it back to 0 once the data is copied.
spi_exchange_buffer_T spi_exchange_buffer{};
uint8_t prim_status_record[PRIM_STATUS_RECORD_SIZE]{};
uint8_t p2a_block[P2A_BLOCK_SIZE]{};
uint8_t cm_config_image[CM_IMAGE_SIZE]{};
uint8_t cm_state = CM_WAITING;
uint8_t prim_time_table[PRIM_PHASES][PRIM_PHASES]{};
// Has no cap of its own; only the copy in the status record stops at 255. A value other than 0
// also mutes the log line in efc_add_record.
uint32_t efc_spi_missed_count = 0;

namespace {

constexpr int PC_MSG_LENGTH_FIELD = PC_MSG_SIZE + 4;
// Counts loop passes, not milliseconds, so the longest wait depends on the processor's speed.
constexpr int SEND_WAIT_POLLS = 200000;
constexpr uint8_t MAINS_50HZ = 5;

// The application's requests that came in the self-test, which takes none: the first of a start
// is logged, the rest only counted, so that a self-test of hours does not fill the log with one
// line every 200 ms.
struct selftest_requests_T {
    uint8_t logged;
    uint32_t ignored;
};
selftest_requests_T selftest_requests{};

// Two transmit and two receive frames: the primary fills one transmit frame while the other is
// on the wire.
struct spi_link_T {
    uint8_t tx[2][EFC_SPI_FRAME_SIZE];
    uint8_t rx[2][EFC_SPI_FRAME_SIZE];
    // The transmit frame now being filled, 0 or 1. After the swap in efc_spi_exchange the frame on
    // the wire is the other one.
    uint8_t index;
    int fill;
    // The bytes of each transmit frame written since it was last cleared: the rest is still 0.
    int written[2];
    // Set when an exchange starts and cleared by efc_spi_rx_done; still set at the next exchange,
    // it means the completion is late.
    uint8_t pending;
    uint8_t grace;
    uint8_t received;  // a completion left a control frame in rx[rx_index]
    uint8_t rx_index;
    int rx_length;
};
spi_link_T spi{};

// Set before each send from a handler, cleared by the send-completion callback.
volatile uint8_t send_busy = 0;
// The reply is sent from this copy, so a change to p2a_block during the send cannot alter bytes
// already covered by the frame.
uint8_t send_buffer[P2A_BLOCK_SIZE];

uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void efc_send_done() {
    send_busy = 0;
}

// Waits for the completion callback; the sends complete inside the call, so the wait ends at once.
void wait_for_send(const char* where) {
    int polls = 0;
    while (send_busy != 0 && polls < SEND_WAIT_POLLS) {
        ++polls;
    }
    if (send_busy != 0) {
        prim_diag('E', "Send in %s taking too long", where);
        send_busy = 0;
    }
}

// Sends a short message from a handler (payload of at most EFC_MAX_PAYLOAD bytes).
void send_message(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length, const char* where) {
    // Set before the call because the completion callback can run inside it. Set afterwards, it
    // would overwrite the callback's 0 and cost the full poll wait.
    send_busy = 1;
    if (efc_send_message(type, sub_address, payload, length) != 0) {
        // A refused send gets no wait: the flag is cleared here as if the send had completed.
        efc_send_done();
    }
    wait_for_send(where);
}

void efc_spi_rx_done(int received, int error) {
    (void)error;
    spi.received = received != 0 ? 1 : 0;
    // The index was swapped when the exchange started, so this clears the frame to be filled next,
    // not the one just sent. Records belong between this completion and the next exchange; any
    // added before it are wiped here.
    std::memset(spi.tx[spi.index], 0, static_cast<size_t>(spi.written[spi.index]));
    spi.written[spi.index] = 0;
    spi.fill = 0;
    spi.pending = 0;
    spi.grace = 0;
}

// The application's control frame of the last transfer.
void EFCCTL_receive() {
    // Every path makes exactly one pc_msg_received call, with nullptr when no good frame came, so
    // the receiver also learns of each gap.
    if (spi.received == 0) {
        pc_msg_received(nullptr, 0);
        return;
    }
    // Cleared before the checks, so a frame is used at most once, even a bad one.
    spi.received = 0;
    const uint8_t* frame = spi.rx[spi.rx_index];
    if (spi.rx_length < EFC_FRAME_EXTRA || frame[0] != EFC_START_BYTE) {
        pc_msg_received(nullptr, 0);
        return;
    }
    const int length_field = get_u16(frame + 1);
    // The length must equal the one accepted value before it is used. The later test against
    // rx_length then keeps the checksum within the bytes that arrived.
    if (length_field != PC_MSG_LENGTH_FIELD) {
        prim_diag('E', "EFCCTL: bad length");
    } else if (frame[3] != PC_MSG_RECORD_TYPE) {
        prim_diag('E', "EFCCTL: bad type");
    } else if (length_field + 5 > spi.rx_length || !efc_frame_sum_ok(frame + 3, length_field)) {
        prim_diag('E', "EFCCTL: bad checksum");
    } else {
        pc_msg_received(frame + EFC_HEADER_SIZE, PC_MSG_SIZE);
        return;
    }
    pc_msg_received(nullptr, 0);
}

// The primary's own fields of the reply block before each send.
void p2a_block_refresh() {
    put_u32(p2a_block + P2A_TPT, TPT);
    put_u32(p2a_block + P2A_TPT + 4, 0);
    const uint8_t mains = BKP_load_mains_frequency();
    // A loaded value of 0 is replaced by the 50 Hz code, so the application does not get 0 here.
    p2a_block[P2A_MAINS_CODE] = mains != 0 ? mains : MAINS_50HZ;
    p2a_block[P2A_CLOCK_DATA_LOST] = prim_clock_report.data_lost;
    p2a_block[P2A_CLOCK_SET] = prim_clock_report.clock_set;
    p2a_block[P2A_CLOCK_INITIALISED] = prim_clock_report.initialised;
    p2a_block[P2A_CLOCK_STOPPED] = prim_clock_report.stopped;
    p2a_block[P2A_CM_STATE] = cm_state;
}

// The primary's own fields of the status record before each exchange.
void status_record_refresh() {
    prim_status_record[ST_PRIM_200MS_COUNT] = prim_200ms_count;
    const uint32_t missed = efc_spi_missed_count;
    // Held at 255 instead of wrapping: 300 missed completions are sent as 255, not 44.
    prim_status_record[ST_MISSED_COMPLETIONS] = static_cast<uint8_t>(missed > 255 ? 255 : missed);
}

// Message 30, the application's flash times: taken when its changed flag is set, else both 400 ms;
// answered with message 31.
void prim_msg30_handler(const uint8_t* payload, int length, uint8_t sub_address) {
    uint16_t on = FLASH_DEFAULT_MS;
    uint16_t off = FLASH_DEFAULT_MS;
    // The length is tested before the flag is read, so a short or empty message falls back to the
    // defaults and is still answered.
    if (payload != nullptr && length >= MSG30_SIZE && payload[MSG30_CHANGED] != 0) {
        on = get_u16(payload + MSG30_ON_MS);
        off = get_u16(payload + MSG30_OFF_MS);
    }
    uint8_t reply[MSG31_SIZE];
    reply[MSG31_ON_MS] = static_cast<uint8_t>(on);
    reply[MSG31_ON_MS + 1] = static_cast<uint8_t>(on >> 8);
    reply[MSG31_OFF_MS] = static_cast<uint8_t>(off);
    reply[MSG31_OFF_MS + 1] = static_cast<uint8_t>(off >> 8);
    reply[MSG31_VALUE] = static_cast<uint8_t>(MSG31_VALUE_SENT);
    reply[MSG31_VALUE + 1] = static_cast<uint8_t>(MSG31_VALUE_SENT >> 8);
    std::memcpy(reply + MSG31_BYTES, MSG31_BYTES_SENT, sizeof MSG31_BYTES_SENT);
    send_message(MSG31_TYPE, sub_address, reply, sizeof reply, "prim_msg30_handler");
}

// Message 50, the SEC processor's request: there is no SEC processor, so message 51 carries zeros.
void sec_msg50_handler(const uint8_t*, int, uint8_t sub_address) {
    const uint8_t reply[MSG51_SIZE]{};
    send_message(MSG51_TYPE, sub_address, reply, sizeof reply, "sec_msg50_handler");
}

const efc_message_row_T efc_message_table[] = {
    {0x01, updl_packet_received},    {0x14, process_application_request}, {MSG30_TYPE, prim_msg30_handler},
    {MSG50_TYPE, sec_msg50_handler}, {0x28, firmware_version_request},    {0x18, heart_key_result_received},
    {0x1A, heart_key_request},
};
constexpr int MESSAGE_TABLE_ROWS = sizeof efc_message_table / sizeof efc_message_table[0];
// Adding or removing a row stops the build until this number is changed with it.
static_assert(MESSAGE_TABLE_ROWS == 7);

// The UPDL packet protocol over the message path: a message arrives in packets numbered by the
// sub-address, each acknowledged, and its reply goes back in chunks.
constexpr uint32_t UPDL_PACKET_BUFFER_SIZE = 5127;
constexpr int UPDL_FIRST_PACKET_MIN = 7;
constexpr uint8_t UPDL_NAK = 255;
constexpr uint32_t UPDL_REPLY_CHUNK = 200;
constexpr int UPDL_REPLY_MAX = 208;
constexpr uint8_t UPDL_TYPE = 0x01;

struct updl_packets_T {
    // The counter of the next new packet; one less than this is taken as a repeat of the last
    // packet.
    uint8_t expected;
    uint32_t assembled;
    uint32_t total;
    uint8_t request_type;
    // The whole message has been handed to updl_prim_process_message. From then on, incoming
    // packets only ask for progress or reply data, and their payload is not stored.
    bool processed;
    // A load was accepted but its checksum is still running, so the final result is held back.
    bool waiting;
    uint32_t reply_left;
    uint32_t reply_chunk;
    udi_request request;
    uint8_t buffer[UPDL_PACKET_BUFFER_SIZE];
};
updl_packets_T updl_packets{};

void send_updl_acknowledge(uint8_t counter) {
    send_message(UPDL_TYPE, counter, nullptr, 0, "send_updl_acknowledge");
}

void send_updl_reply(uint8_t result, uint8_t counter, const uint8_t* data, int length) {
    if (result != UDI_OK && result != UDI_UPLOAD_REPLY) {
        prim_diag('I', "send_updl_reply(error=%d,cnt=%d,len=%d)", result, counter, length);
    }
    if (data != nullptr) {
        // Replies cut to UPDL_REPLY_CHUNK bytes stay below this limit. A longer one is logged and
        // dropped without any answer.
        if (length >= UPDL_REPLY_MAX) {
            prim_diag('E', "send_updl_reply() length too large!");
            return;
        }
        send_message(UPDL_TYPE, counter, data, length, "send_updl_reply");
        return;
    }
    // A reply without data is the short result message, in the shared UPDL layout.
    uint8_t reply[7]{};
    udi_request r{};
    r.result = result;
    updl_reply_write(reply, &r, false);
    send_message(UPDL_TYPE, counter, reply, sizeof reply, "send_updl_reply");
}

}  // namespace

void efc_spi_link_reset() {
    // Zeroing the whole state also puts both transmit frames back to all zeros, which the written
    // counts of 0 rely on.
    std::memset(&spi, 0, sizeof spi);
    spi_exchange_buffer.count = 0;
    efc_spi_missed_count = 0;
    selftest_requests = selftest_requests_T{};
}

uint32_t prim_selftest_requests_ignored() {
    return selftest_requests.ignored;
}

// Hands out the table itself, not a copy; it is static, so the pointer stays valid.
void efc_get_message_table(uint8_t* zero, const efc_message_row_T** table, int* count) {
    *zero = 0;
    *table = efc_message_table;
    *count = MESSAGE_TABLE_ROWS;
}

void efc_spi_exchange() {
    status_record_refresh();
    // While a test holds the link, nothing is sent and the frame is not swapped, so added records
    // pile up until it is full. Raising the missed count to 1 keeps efc_add_record from logging
    // each refusal.
    if (link_stopped_by_test()) {
        if (efc_spi_missed_count == 0) {
            efc_spi_missed_count = 1;
        }
        return;
    }
    if (spi.pending != 0) {
        // One late completion is forgiven. If exchange 1 never completes, exchange 2 is skipped,
        // exchange 3 counts one miss and starts again, and each later one adds another miss until
        // a completion clears the flags.
        if (spi.grace == 0) {
            spi.grace = 1;
            return;
        }
        efc_spi_missed_count += 1;
    }
    spi.pending = 1;
    lampmon_sample_out(prim_status_record);
    // The status record goes in last, behind the records other modules added, so those must leave
    // room for it.
    efc_add_record(PRIM_STATUS_RECORD_SIZE + EFC_FRAME_EXTRA, PRIM_STATUS_RECORD_TYPE, 0, prim_status_record);
    const uint8_t sent = spi.index;
    // Swapped before the receive step, so a record added while the control frame is handled lands
    // in the new frame and not in the one about to be sent.
    spi.index ^= 1;
    spi.fill = 0;
    // Decodes what the previous transfer brought, so a control frame takes effect one exchange
    // after it arrived.
    EFCCTL_receive();
    // The transfer: refused while the area still holds data the application has not taken.
    if (spi_exchange_buffer.count <= 0) {
        std::memcpy(spi_exchange_buffer.data, spi.tx[sent], EFC_SPI_FRAME_SIZE);
        spi_exchange_buffer.count = EFC_SPI_FRAME_SIZE;
    }
}

void efc_spi_transfer_complete() {
    const int n = spi_exchange_buffer.count;
    // An unusable length completes nothing: pending stays set, and the next exchanges treat the
    // transfer as late.
    if (n <= 0 || n > EFC_SPI_FRAME_SIZE) {
        spi_exchange_buffer.count = n > 0 ? n : 0;
        return;
    }
    // The answer goes into the receive frame paired with the transmit frame now being filled;
    // rx_index remembers it because the index is swapped again before the frame is decoded.
    spi.rx_index = spi.index;
    std::memcpy(spi.rx[spi.rx_index], spi_exchange_buffer.data, static_cast<size_t>(n));
    spi.rx_length = n;
    spi_exchange_buffer.count = 0;
    efc_spi_rx_done(1, 0);
}

int efc_add_record(int length, uint8_t type, uint8_t sub_address, const uint8_t* payload) {
    // The length passed in counts the whole frame, header and checksum included. A record is added
    // complete or not at all, and 0 is returned when it does not fit.
    const int payload_length = length - EFC_FRAME_EXTRA;
    if (payload_length < 0 || spi.fill + length > EFC_SPI_FRAME_SIZE ||
        (payload == nullptr && payload_length > 0)) {
        if (efc_spi_missed_count == 0) {
            prim_diag('E', "Unable to add message to EFC SPI tx buffer");
        }
        return 0;
    }
    uint8_t* frame = spi.tx[spi.index] + spi.fill;
    if (payload_length > 0) {
        // The payload must be in place before efc_frame_complete, which is given only the frame
        // and so finds the payload there.
        std::memcpy(frame + EFC_HEADER_SIZE, payload, static_cast<size_t>(payload_length));
    }
    spi.fill += efc_frame_complete(frame, type, sub_address, payload_length);
    // Keeps the furthest byte written, not the last fill. After a missed completion the frame is
    // filled again from 0 without being cleared, and a shorter second filling would otherwise
    // leave old bytes behind the new ones.
    spi.written[spi.index] = spi.fill > spi.written[spi.index] ? spi.fill : spi.written[spi.index];
    return 1;
}

int efc_add_lsls_data(uint8_t card, const uint8_t* payload, int length) {
    if (card > LSLS_CARD_MAX || length < 0 || length > LSLS_RECORD_MAX) {
        prim_diag('E', "EFC SPI data from LSLS not added");
        return 0;
    }
    // Here the length is the payload alone, so the frame overhead is added for efc_add_record. The
    // card number travels as the sub-address.
    return efc_add_record(length + EFC_FRAME_EXTRA, PRIM_LSLS_RECORD_TYPE, card, payload);
}

int efc_add_php_data(const uint8_t* payload, int length) {
    if (length < 0 || length > PHP_RECORD_MAX) {
        prim_diag('E', "EFC SPI data from PHP not added");
        return 0;
    }
    return efc_add_record(length + EFC_FRAME_EXTRA, PRIM_PHP_RECORD_TYPE, 0, payload);
}

void process_application_request(const uint8_t* payload, int length, uint8_t) {
    if (prim_in_selftest()) {
        if (selftest_requests.logged == 0) {
            prim_diag('E', "a2p rxd in SelfTest!");
            selftest_requests.logged = 1;
        }
        selftest_requests.ignored += 1;
        return;
    }
    // Runs before the reply block is built, so the answer carries the state after this request,
    // not the one before it.
    routine_200ms_prim(1, payload, length);
    // Tested again after the routine, because the link may have been stopped during it; then no
    // reply is sent.
    if (link_stopped_by_test()) {
        return;
    }
    p2a_block_refresh();
    std::memcpy(send_buffer, p2a_block, sizeof send_buffer);
    send_busy = 1;
    EFC_send_buffer(P2A_TYPE, 0, send_buffer, P2A_BLOCK_SIZE, efc_send_done);
    wait_for_send("process_application_request");
}

void firmware_version_request(const uint8_t*, int length, uint8_t sub_address) {
    if (length != 0) {
        prim_diag('E', "Bad request for firmware version received");
        return;
    }
    prim_diag('I', "Request for firmware version received");
    uint8_t reply[9] = {0x00, 0x07, 0x0C, 0x00, '5', '8', '2', '1', '3'};
    // Only sub-addresses 1 and 2 get the second reply, whose last character is the sub-address
    // itself: 2 gives '2'. Any other sub-address gets the first.
    if (sub_address == 1 || sub_address == 2) {
        const uint8_t v[9] = {1, 0, 0, 0, '5', '8', '2', '7', static_cast<uint8_t>('0' + sub_address)};
        std::memcpy(reply, v, sizeof reply);
    }
    send_message(41, sub_address, reply, sizeof reply, "firmware_version_request");
}

void heart_key_request(const uint8_t*, int, uint8_t sub_address) {
    prim_diag('N', "Processing Heart key request");
    constexpr uint32_t PRESS_WINDOW_MS = 3000;
    uint8_t result = heart_key_result();
    // A new key goes out only while the result is 0 and the button check passes; otherwise the
    // standing result is sent, so the sender gets an answer either way.
    if (result == 0 && l3_pb_held_ms(PRESS_WINDOW_MS) != 0) {
        send_message(24, sub_address, heart_key_create(), HEART_KEY_SIZE, "heart_key_request");
        return;
    }
    send_message(25, sub_address, &result, 1, "heart_key_request");
}

void heart_key_result_received(const uint8_t* payload, int length, uint8_t sub_address) {
    // Once the application has started the new answer is not accepted, but the standing result is
    // still reported below.
    if (AppStarted()) {
        prim_diag('E', "Heart - App already started");
    } else {
        heart_key_accept(payload, length);
    }
    uint8_t result = heart_key_result();
    if (result == 1) {
        prim_diag('I', "Heart Key result: good");
    } else {
        prim_diag('N', "Heart Key result: bad");
    }
    send_message(25, sub_address, &result, 1, "heart_key_result_received");
}

void updl_packet_received(const uint8_t* payload, int length, uint8_t counter) {
    updl_packets_T& u = updl_packets;
    if (length < 0 || (length > 0 && payload == nullptr)) {
        return;
    }
    bool repeat = false;
    if (counter == 0) {
        // The first two bytes give the length without 4 bytes of overhead: a field of 500 means
        // 504 bytes in all. The largest field that fits the buffer is 5123.
        const uint32_t total = length >= UPDL_FIRST_PACKET_MIN ? get_u16(payload) + 4u : 0;
        if (length < UPDL_FIRST_PACKET_MIN || total > UPDL_PACKET_BUFFER_SIZE) {
            send_updl_acknowledge(UPDL_NAK);
            return;
        }
        // Counter 0 drops whatever was in progress, even an unfinished reply. A repeated first
        // packet therefore starts the message again and is not appended twice.
        u = updl_packets_T{};
        u.total = total;
        u.request_type = payload[2];
    } else {
        // A repeat is let through without being stored again, which covers a lost acknowledge. Any
        // other counter, or a packet with no message begun, is refused.
        repeat = counter + 1 == u.expected;
        if ((counter != u.expected && !repeat) || u.assembled == 0) {
            send_updl_acknowledge(UPDL_NAK);
            return;
        }
    }
    if (!u.processed) {
        bool fits = true;
        if (!repeat) {
            // An empty packet, or one that would run past the announced total, is not stored, so
            // assembled never exceeds total.
            fits = length > 0 && u.assembled + static_cast<uint32_t>(length) <= u.total;
            if (fits) {
                std::memcpy(u.buffer + u.assembled, payload, static_cast<size_t>(length));
                u.assembled += static_cast<uint32_t>(length);
            }
            u.expected = static_cast<uint8_t>(counter + 1);
        }
        if (u.assembled < u.total) {
            send_updl_acknowledge(fits ? counter : UPDL_NAK);
            return;
        }
        u.processed = true;
        udi_request_init(&u.request);
        u.request.interlock = CM_BUSY_PACKETS;
        u.request.upload_size = UPDL_PACKET_BUFFER_SIZE;
        // The request is worked on in place: the packet buffer holds the message before the call
        // and the reply data after it.
        updl_prim_process_message(&u.request, u.buffer);
        const uint8_t result = u.request.result;
        if (result == UDI_BUSY) {
            // The message is kept: the sender repeats its last packet and it is processed again.
            u.processed = false;
            send_updl_acknowledge(counter);
            return;
        }
        // The length field is read again here because the buffer now holds the reply. Control then
        // runs on to the chunk code, so the first chunk answers this same packet.
        if (result == UDI_OK && u.request_type != UDI_LOAD) {
            u.reply_left = get_u16(u.buffer) + 4u;
            // A load that succeeded is not reported while its checksum runs; packets are only
            // acknowledged until the packet path's busy bit clears.
            u.reply_chunk = 0;
        } else if (result == UDI_OK && (cm_checksum_busy & CM_BUSY_PACKETS) != 0) {
            u.waiting = true;
            send_updl_acknowledge(counter);
            return;
        } else {
            send_updl_reply(result, counter, nullptr, 0);
            return;
        }
    } else if (u.waiting) {
        // The counter moves on with each polling packet, so the sender can keep counting while it
        // waits for the result.
        u.expected = static_cast<uint8_t>(counter + 1);
        if ((cm_checksum_busy & CM_BUSY_PACKETS) != 0) {
            send_updl_acknowledge(counter);
            return;
        }
        u.waiting = false;
        send_updl_reply(UDI_OK, counter, nullptr, 0);
        return;
    }
    // Upload reply data: one chunk per received packet.
    if (u.reply_left == 0) {
        send_updl_acknowledge(counter);
        return;
    }
    // A reply of 450 bytes goes out as 200, 200 and 50, taken from buffer offsets 0, 200 and 400.
    const uint32_t chunk = u.reply_left < UPDL_REPLY_CHUNK ? u.reply_left : UPDL_REPLY_CHUNK;
    send_updl_reply(UDI_UPLOAD_REPLY, counter, u.buffer + u.reply_chunk * UPDL_REPLY_CHUNK,
                    static_cast<int>(chunk));
    u.reply_left -= chunk;
    u.reply_chunk += 1;
    u.expected = static_cast<uint8_t>(counter + 1);
}

void updl_link_reset() {
    // Drops any data waiting in the link buffer together with the half-received message, so the
    // next packet must have counter 0.
    efc_link_buffer.count = 0;
    updl_packets = updl_packets_T{};
}

void prim_time_table_build() {
    uint32_t size = 0;
    // A missing or short item is no failure: each pair without data reads as 255 and is stored as
    // no intergreen.
    const uint8_t* intergreens = prim_item_data(PRIM_ITEM_HS_INTERGREENS, &size);
    constexpr uint8_t NO_INTERGREEN_FROM = 200;  // 200 and above: no intergreen
    constexpr uint8_t LATEST = 199;
    for (int j = 0; j < PRIM_PHASES; ++j) {
        const int start = LAMSEQ_starting_time(j);
        for (int i = 0; i < PRIM_PHASES; ++i) {
            // The item is read as row i, column j but stored as [j][i], so one row of the table
            // holds all the entries that share phase j's starting time.
            const uint32_t index = static_cast<uint32_t>(i * PRIM_PHASES + j);
            const uint8_t intergreen = intergreens != nullptr && index < size ? intergreens[index] : 255;
            if (intergreen >= NO_INTERGREEN_FROM) {
                prim_time_table[j][i] = 255;
                continue;
            }
            // Only the part of the intergreen beyond the starting time counts, and never less than
            // 0. Intergreen 60 with start 20 leaves 40 and stores 159; intergreen 10 with start 20
            // leaves 0 and stores 199. A longer wait thus gives a smaller value, and 255 stays
            // free for no intergreen.
            const int past = intergreen - start > 0 ? intergreen - start : 0;
            prim_time_table[j][i] = static_cast<uint8_t>(LATEST - past);
        }
    }
}
