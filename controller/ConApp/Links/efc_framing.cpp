#include "ConApp/Links/efc_framing.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ConApp/Kernel/checksum.h"
#include "ConApp/Kernel/firmware_log.h"

efc_link_buffer_T efc_link_buffer{};

namespace {

constexpr int SEND_FRAME_SIZE = EFC_MAX_PAYLOAD + EFC_FRAME_EXTRA;  // 258
constexpr int LENGTH_FIELD_EXTRA = 5;  // start byte, length field and checksum around the L bytes
constexpr int MIN_LENGTH_FIELD = 4;    // type, two reserved bytes and sub-address

// Receive ring: the oldest received byte is always at position 0.
uint8_t receive_ring[EFC_RECEIVE_RING_SIZE];
int receive_ring_count = 0;

uint8_t test_mode = 0;
uint8_t test_number = 0;

const efc_message_row_T* registered_table = nullptr;
int registered_count = 0;

void test_request_received(const uint8_t* payload, int length, uint8_t sub_address);

const efc_message_row_T fixed_table[] = {
    {EFC_TEST_REQUEST_TYPE, test_request_received},
};
constexpr int FIXED_TABLE_COUNT = sizeof fixed_table / sizeof fixed_table[0];

void diag(const char* text) {
    log_info(PrimarySim, "Diag port: 'I: %s'", text);
}

void test_request_received(const uint8_t* payload, int length, uint8_t) {
    if (length != 1) {
        diag("Bad request for test received");
        return;
    }
    diag("Request for test received");
    test_mode = payload[0] & 0x01;
    test_number = static_cast<uint8_t>((payload[0] >> 1) & 0x07);
}

void write_link_buffer(const uint8_t* record, int length) {
    std::memcpy(efc_link_buffer.data, record, static_cast<size_t>(length));
    efc_link_buffer.count = length;
}

void ring_drop(int n) {
    if (n <= 0) {
        return;
    }
    if (n >= receive_ring_count) {
        receive_ring_count = 0;
        return;
    }
    std::memmove(receive_ring, receive_ring + n, static_cast<size_t>(receive_ring_count - n));
    receive_ring_count -= n;
}

// Drops everything before the next start byte (all of the ring when there is none).
int ring_resynchronise() {
    int skip = 0;
    while (skip < receive_ring_count && receive_ring[skip] != EFC_START_BYTE) {
        ++skip;
    }
    ring_drop(skip);
    return skip;
}

// Drops the start byte of a record that cannot be taken and looks for the next one.
void ring_skip_record_start() {
    ring_drop(1);
    ring_resynchronise();
}

// What the bytes from a start byte hold: a whole record of the right sum that fits the
// destination (its length set), too few bytes so far, a record too long for the destination, or
// a start byte that begins no record (a length too short for a type, or a wrong sum).
enum class record_check { whole, incomplete, too_big, not_a_record };

record_check check_record(const uint8_t* bytes, int held, int capacity, int* record_length) {
    if (held < EFC_FRAME_EXTRA) {
        return record_check::incomplete;
    }
    const int length_field = bytes[1] | (bytes[2] << 8);
    *record_length = length_field + LENGTH_FIELD_EXTRA;
    if (*record_length > capacity) {
        return record_check::too_big;
    }
    if (length_field < MIN_LENGTH_FIELD) {
        // Too short to hold a type and a sub-address: not a record.
        return record_check::not_a_record;
    }
    if (held < *record_length) {
        return record_check::incomplete;
    }
    return efc_frame_sum_ok(bytes + 3, length_field) ? record_check::whole : record_check::not_a_record;
}

// Drops the start bytes at the front of the ring that begin no record or a record too long for
// the destination (that one told once a receive, however many such starts the bytes hold), up to
// one that begins a whole record or still waits for the rest of its record.
void ring_drop_leading_non_records(int capacity) {
    bool too_big_told = false;
    while (receive_ring_count > 0) {
        int record_length = 0;
        switch (check_record(receive_ring, receive_ring_count, capacity, &record_length)) {
            case record_check::whole:
            case record_check::incomplete:
                return;
            case record_check::too_big:
                if (!too_big_told) {
                    diag("EFC msg too big");
                    too_big_told = true;
                }
                ring_skip_record_start();
                break;
            case record_check::not_a_record:
                ring_skip_record_start();
                break;
        }
    }
}

// Where the newest whole record of the ring begins (its length in *record_length), or -1 when the
// ring holds none: of the whole records of the right sum that fit the destination, the one whose
// last byte arrived last. Of two that end at the same byte the one that begins first is taken: the
// other lies in its payload.
int newest_whole_record(int capacity, int* record_length) {
    int newest = -1;
    int newest_end = 0;
    for (int at = 0; at < receive_ring_count; ++at) {
        int length = 0;
        if (receive_ring[at] == EFC_START_BYTE &&
            check_record(receive_ring + at, receive_ring_count - at, capacity, &length) ==
                record_check::whole &&
            at + length > newest_end) {
            newest = at;
            newest_end = at + length;
            *record_length = length;
        }
    }
    return newest;
}

// Takes the newest whole record out of the ring, with every byte before its end. The link keeps
// only the newest send, so the record that arrived last is the one the sender means now: an older
// record still in the ring (the first part of a frame whose rest came in front of the next frame,
// a record of the right sum inside the payload of a spoiled frame) is dropped, never taken in its
// place, or the current record would wait a receive, and every record after it too (one is taken
// per receive). A whole record inside a frame's payload ends before the frame does, so the frame
// is taken. A start byte that still waits for the rest of its record gives way to a whole record
// behind it (the bytes of a record arrive in their order); one behind the newest whole record
// stays for the next receive. The start bytes at the front that begin no record are dropped
// first, with their messages.
int ring_extract(uint8_t* destination, int capacity) {
    if (ring_resynchronise() != 0) {
        diag("Discarded data from EFC");
    }
    ring_drop_leading_non_records(capacity);
    int record_length = 0;
    const int newest = newest_whole_record(capacity, &record_length);
    if (newest < 0) {
        return 0;  // wait for the rest
    }
    std::memcpy(destination, receive_ring + newest, static_cast<size_t>(record_length));
    ring_drop(newest + record_length);
    return record_length;
}

// Calls the first row of the table whose type matches and whose handler is set; true when one was.
bool dispatch(const efc_message_row_T* table, int count, uint32_t type, const uint8_t* record, int length) {
    for (int i = 0; i < count; ++i) {
        if (table[i].type == type && table[i].handler != nullptr) {
            table[i].handler(record + EFC_HEADER_SIZE, length - EFC_FRAME_EXTRA, record[6]);
            return true;
        }
    }
    return false;
}

// With the ring empty, a delivery that is one whole record of the right sum that fits, and nothing
// more, is taken from the link buffer itself: the same record, leaving the ring empty, as when the
// delivery is appended to the ring first and the record extracted from it (no other whole record
// can end later, and one that ends with it lies inside it). Any other delivery returns -1 and goes
// through the ring.
int take_from_delivery(const uint8_t* incoming, int n, uint8_t* destination, int capacity) {
    int record_length = 0;
    if (receive_ring_count != 0 || n > EFC_RECEIVE_RING_SIZE || n < 1 || incoming[0] != EFC_START_BYTE ||
        check_record(incoming, n, capacity, &record_length) != record_check::whole || record_length != n) {
        return -1;
    }
    std::memcpy(destination, incoming, static_cast<size_t>(record_length));
    return record_length;
}

}  // namespace

void efc_init() {
    test_mode = 0;
    uint8_t zero = 0;
    const efc_message_row_T* table = nullptr;
    int count = 0;
    efc_get_message_table(&zero, &table, &count);
    efc_set_message_table(table, count);
}

void efc_set_message_table(const efc_message_row_T* table, int count) {
    if (table == nullptr || count < 0) {
        table = nullptr;
        count = 0;
    }
    registered_table = table;
    registered_count = count;
}

int efc_send_message(uint8_t type, uint8_t sub_address, const uint8_t* payload, int payload_length) {
    if (payload_length > EFC_MAX_PAYLOAD) {
        diag("EFC tx msg too big");
        return 0;
    }
    if (payload_length < 0 || (payload_length > 0 && payload == nullptr)) {
        return 0;
    }
    uint8_t frame[SEND_FRAME_SIZE];
    if (payload_length > 0) {
        std::memcpy(frame + EFC_HEADER_SIZE, payload, static_cast<size_t>(payload_length));
    }
    const int length = efc_frame_complete(frame, type, sub_address, payload_length);
    if (test_mode != 0) {
        return 0;
    }
    write_link_buffer(frame, length);
    return 1;
}

int EFC_send_buffer(uint8_t type, uint8_t sub_address, uint8_t* buffer, int length, void (*done)()) {
    // The link buffer holds 6000 bytes: a longer record is refused like a bad length rather than
    // written past its end.
    if (length < EFC_FRAME_EXTRA || length > EFC_SEND_BUFFER_MAX_LENGTH || length > EFC_LINK_BUFFER_SIZE ||
        buffer == nullptr) {
        diag("Bad length in EFC_send_buffer");
        return 0;
    }
    efc_frame_complete(buffer, type, sub_address, length - EFC_FRAME_EXTRA);
    if (test_mode != 0) {
        if (done != nullptr) {
            done();
        }
        return 0;
    }
    write_link_buffer(buffer, length);
    if (done != nullptr) {
        done();
    }
    return 1;
}

int efc_receive(uint8_t* destination, int capacity) {
    // The count comes from the other processor's side of the wire: bounded to what the buffer holds.
    int n = efc_link_buffer.count;
    if (n < 0) {
        n = 0;
    }
    if (n > EFC_RECEIVE_TAKE_MAX) {
        n = EFC_RECEIVE_TAKE_MAX;
    }
    efc_link_buffer.count = 0;

    const uint8_t* incoming = efc_link_buffer.data;
    if (destination != nullptr && capacity > 0) {
        const int taken = take_from_delivery(incoming, n, destination, capacity);
        if (taken >= 0) {
            return taken;
        }
    }
    if (receive_ring_count + n > EFC_RECEIVE_RING_SIZE) {
        diag("EFC rx overflow");
        const int excess = receive_ring_count + n - EFC_RECEIVE_RING_SIZE;
        if (excess >= receive_ring_count) {
            // The delivery alone fills the ring: keep only its newest bytes.
            incoming += excess - receive_ring_count;
            n -= excess - receive_ring_count;
            receive_ring_count = 0;
        } else {
            ring_drop(excess);
        }
    }
    if (n > 0) {
        std::memcpy(receive_ring + receive_ring_count, incoming, static_cast<size_t>(n));
        receive_ring_count += n;
    }

    if (receive_ring_count == 0 || destination == nullptr || capacity <= 0) {
        return 0;
    }
    return ring_extract(destination, capacity);
}

void efc_poll() {
    static uint8_t record[EFC_DISPATCH_RECORD_SIZE];
    const int length = efc_receive(record, EFC_DISPATCH_RECORD_SIZE);
    if (length == 0) {
        return;
    }
    if (efc_message_valid(record, length) == 0) {
        diag("EFC invalid message");
        return;
    }
    const uint32_t type = record[3];
    const bool fixed = dispatch(fixed_table, FIXED_TABLE_COUNT, type, record, length);
    const bool registered = dispatch(registered_table, registered_count, type, record, length);
    if (!fixed && !registered) {
        diag("EFC unrecognised message");
    }
}

uint8_t efc_get_test_number() {
    return test_number;
}

uint16_t efc_sum16(const uint8_t* bytes, int count) {
    // The plain byte sum modulo 65536, as both processors compute it.
    using namespace fletcher_detail;
    uint32_t sum = 0;
    int i = 0;
#if FLETCHER_VECTOR_SUMS
    if constexpr (std::endian::native == std::endian::little) {
        // Sixteen bytes at a time. The last bytes are taken as one vector with zeros in place of
        // the bytes already added (the vector that ends with the last byte, masked) or, when all
        // are fewer than a vector, after them.
        constexpr int V = static_cast<int>(VECTOR_BYTES);
        static constexpr uint8_t keep_last[2 * V] = {
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#if defined(__SSE2__)
        // Where the processor has it, the sum of absolute differences from zero adds each half's
        // eight bytes into a 64-bit lane in one step, which no count of vectors here can carry
        // out of.
        __m128i halves = _mm_setzero_si128();
        const auto add_word = [&](u16x8 word) {
            halves =
                _mm_add_epi64(halves, _mm_sad_epu8(reinterpret_cast<__m128i>(word), _mm_setzero_si128()));
        };
#else
        // Otherwise a vector's 16-bit lane is an even byte plus 256 times the odd byte after it,
        // so modulo 2^16 the lanes' sum less 255 times the sum of their odd bytes is the sum of
        // all their bytes (for any count of vectors).
        u16x8 words{};
        u16x8 odd{};
        const auto add_word = [&](u16x8 word) {
            words += word;
            odd += word >> 8;
        };
#endif
        const auto add = [&](const uint8_t* at) {
            u16x8 word;
            std::memcpy(&word, at, sizeof word);
            add_word(word);
        };
        for (; i + 4 * V <= count; i += 4 * V) {
            add(bytes + i);
            add(bytes + i + V);
            add(bytes + i + 2 * V);
            add(bytes + i + 3 * V);
        }
        if (i + 2 * V <= count) {
            add(bytes + i);
            add(bytes + i + V);
            i += 2 * V;
        }
        if (i + V <= count) {
            add(bytes + i);
            i += V;
        }
        if (i < count && count >= V) {
            u16x8 word;
            u16x8 mask;
            std::memcpy(&word, bytes + count - V, sizeof word);
            std::memcpy(&mask, keep_last + (count - i), sizeof mask);
            add_word(word & mask);
        } else if (i < count) {
            uint8_t last[V] = {};
            std::memcpy(last, bytes + i, static_cast<size_t>(count - i));
            add(last);
        }
#if defined(__SSE2__)
        sum = static_cast<uint32_t>(_mm_cvtsi128_si64(halves)) +
              static_cast<uint32_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
#else
        const u16x8 lanes = words - odd * 255;
        for (int k = 0; k < 8; ++k) {
            sum += lanes[k];
        }
#endif
        return static_cast<uint16_t>(sum);
    }
#endif
    // Eight bytes at a time: the even and the odd bytes of a word go into the same four 16-bit
    // lanes, which a chunk of up to 128 words cannot carry past 2^16 (at most 2 x 255 x 128); the
    // lanes are then added.
    constexpr int CHUNK = 128;
    while (i + 8 <= count) {
        const int words = (count - i) / 8 < CHUNK ? (count - i) / 8 : CHUNK;
        uint64_t lanes = 0;
        for (int q = 0; q < words; ++q) {
            const uint64_t word = word_at(bytes + i + 8 * q);
            lanes += (word & LANES) + ((word >> 8) & LANES);
        }
        sum += lane_sum(lanes);
        i += 8 * words;
    }
    for (; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<uint16_t>(sum);
}

bool efc_frame_sum_ok(const uint8_t* bytes, int length) {
    if (length < 0) {
        return false;
    }
    const uint16_t stored = static_cast<uint16_t>(bytes[length] | (bytes[length + 1] << 8));
    return stored == efc_sum16(bytes, length);
}

int efc_frame_complete(uint8_t* frame, uint8_t type, uint8_t sub_address, int payload_length) {
    return efc_frame_complete_summed(frame, type, sub_address, payload_length,
                                     efc_sum16(frame + EFC_HEADER_SIZE, payload_length));
}

int efc_frame_complete_summed(uint8_t* frame, uint8_t type, uint8_t sub_address, int payload_length,
                              uint16_t payload_sum) {
    const int length = payload_length + 4;
    frame[0] = EFC_START_BYTE;
    frame[1] = static_cast<uint8_t>(length & 0xFF);
    frame[2] = static_cast<uint8_t>((length >> 8) & 0xFF);
    frame[3] = type;
    frame[4] = 0;
    frame[5] = 0;
    frame[6] = sub_address;
    // The sum runs from the type byte: the type, two zero bytes, the sub-address, the payload.
    const uint16_t sum = static_cast<uint16_t>(type + sub_address + payload_sum);
    frame[EFC_HEADER_SIZE + payload_length] = static_cast<uint8_t>(sum & 0xFF);
    frame[EFC_HEADER_SIZE + payload_length + 1] = static_cast<uint8_t>(sum >> 8);
    return payload_length + EFC_FRAME_EXTRA;
}

int efc_spare_operation() {
    return 0;
}

int efc_message_valid(const uint8_t*, int) {
    return 1;
}
