#include "ConApp/Links/efc_framing.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/firmware_fixture.h"

using namespace fwtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using bytes = std::vector<uint8_t>;

// An independent plain byte sum, to check the framing's checksum against.
uint16_t plain_sum(const uint8_t* p, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += p[i];
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

bytes record(uint8_t type, uint8_t sub_address, const bytes& payload) {
    bytes r(payload.size() + EFC_FRAME_EXTRA);
    std::copy(payload.begin(), payload.end(), r.begin() + EFC_HEADER_SIZE);
    efc_frame_complete(r.data(), type, sub_address, static_cast<int>(payload.size()));
    return r;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Puts bytes on the wire as the other processor would (one delivery).
void deliver(const bytes& wire) {
    ASSERT_LE(wire.size(), static_cast<size_t>(EFC_LINK_BUFFER_SIZE));
    std::copy(wire.begin(), wire.end(), efc_link_buffer.data);
    efc_link_buffer.count = static_cast<int32_t>(wire.size());
}

bytes filled(size_t n, uint8_t value) {
    return bytes(n, value);
}

}  // namespace

class EfcFramingTest : public FirmwareTest {};

TEST_F(EfcFramingTest, Sum16IsThePlainByteSum) {
    struct Case {
        const char* name;
        bytes data;
        uint16_t expected;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"abc", {'a', 'b', 'c'}, 0x0126},
        {"odd tail byte", {0x01, 0x02, 0x03, 0x04, 0xFF}, 0x0109},
        {"wraps modulo 65536", filled(300, 0xFF), static_cast<uint16_t>((300 * 255) % 65536)},
        {"several chunks of words and a tail", filled(6003, 0xFF),
         static_cast<uint16_t>((6003 * 255) % 65536)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(efc_sum16(c.data.data(), static_cast<int>(c.data.size())), c.expected);
    }
    // Varied bytes at every length up to past a chunk, against adding them one by one.
    bytes varied(1100);
    for (size_t i = 0; i < varied.size(); ++i) {
        varied[i] = static_cast<uint8_t>(i * 167 + 13);
    }
    uint16_t one_by_one = 0;
    for (size_t n = 0; n <= varied.size(); ++n) {
        ASSERT_EQ(efc_sum16(varied.data(), static_cast<int>(n)), one_by_one) << n << " bytes";
        if (n < varied.size()) {
            one_by_one = static_cast<uint16_t>(one_by_one + varied[n]);
        }
    }
}

// A frame completed with its payload's sum given is the frame whose sum is read from its bytes,
// for type and sub-address bytes that carry out of the low byte and sums that wrap.
TEST_F(EfcFramingTest, FrameCompletedWithAGivenPayloadSumIsTheSameFrame) {
    for (const bytes& payload : {bytes{}, bytes{0x12}, filled(300, 0xFF), filled(1000, 0xA7)}) {
        for (uint8_t type : {0x00, 0x14, 0xFF}) {
            for (uint8_t sub_address : {0x00, 0x03, 0xFF}) {
                const int n = static_cast<int>(payload.size());
                bytes given(payload.size() + EFC_FRAME_EXTRA);
                std::copy(payload.begin(), payload.end(), given.begin() + EFC_HEADER_SIZE);
                EXPECT_EQ(efc_frame_complete_summed(given.data(), type, sub_address, n,
                                                    plain_sum(payload.data(), n)),
                          n + EFC_FRAME_EXTRA);
                EXPECT_EQ(given, record(type, sub_address, payload))
                    << n << " bytes, type " << int{type} << ", sub-address " << int{sub_address};
                EXPECT_TRUE(efc_frame_sum_ok(given.data() + 3, n + 4));
            }
        }
    }
}

TEST_F(EfcFramingTest, RequestPayloadFramesTo243BytesWithTheSumOfTypeToPayload) {
    bytes payload(234);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ASSERT_EQ(efc_send_message(0x14, 0, payload.data(), 234), 1);
    ASSERT_EQ(efc_link_buffer.count, 243);
    const uint8_t* f = efc_link_buffer.data;
    EXPECT_THAT(bytes(f, f + 7), ElementsAre(0xBB, 0xEE, 0x00, 0x14, 0x00, 0x00, 0x00));
    EXPECT_EQ(std::memcmp(f + 7, payload.data(), 234), 0);
    const uint16_t sum = plain_sum(f + 3, 238);
    EXPECT_EQ(f[241], sum & 0xFF);
    EXPECT_EQ(f[242], sum >> 8);
    EXPECT_TRUE(efc_frame_sum_ok(f + 3, 238));
    efc_link_buffer.data[100] ^= 0x01;
    EXPECT_FALSE(efc_frame_sum_ok(f + 3, 238));
}

TEST_F(EfcFramingTest, SendLengthLimits) {
    struct Case {
        const char* name;
        bool buffer_send;  // EFC_send_buffer with a record length, else efc_send_message with a payload
        int length;
        int result;
        const char* log;
    };
    const Case cases[] = {
        {"largest message payload", false, 249, 1, nullptr},
        {"message payload too big", false, 250, 0, "EFC tx msg too big"},
        {"empty message payload", false, 0, 1, nullptr},
        {"buffer shorter than a header", true, 8, 0, "Bad length in EFC_send_buffer"},
        {"shortest buffer record", true, 9, 1, nullptr},
        {"reply block", true, 1014, 1, nullptr},
        {"buffer record filling the link buffer", true, 6000, 1, nullptr},
        {"buffer record longer than the link buffer", true, 6001, 0, "Bad length in EFC_send_buffer"},
        {"buffer record beyond the length field", true, 65541, 0, "Bad length in EFC_send_buffer"},
    };
    static uint8_t buffer[70000];
    static int done_calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = c.log != nullptr ? count_log_lines_containing(c.log) : 0;
        efc_link_buffer.count = 1234;
        done_calls = 0;
        std::memset(buffer, 0x5A, sizeof buffer);
        int result = 0;
        if (c.buffer_send) {
            result = EFC_send_buffer(0x15, 3, buffer, c.length, [] { ++done_calls; });
        } else {
            result = efc_send_message(0x15, 3, buffer, c.length);
        }
        EXPECT_EQ(result, c.result);
        if (c.result == 1) {
            const int record_length = c.buffer_send ? c.length : c.length + EFC_FRAME_EXTRA;
            EXPECT_EQ(efc_link_buffer.count, record_length);
            EXPECT_EQ(efc_link_buffer.data[0], 0xBB);
            EXPECT_EQ(efc_link_buffer.data[1] | (efc_link_buffer.data[2] << 8), record_length - 5);
            EXPECT_EQ(efc_link_buffer.data[6], 3);
            EXPECT_TRUE(efc_frame_sum_ok(efc_link_buffer.data + 3, record_length - 5));
        } else {
            EXPECT_EQ(efc_link_buffer.count, 1234);
            EXPECT_EQ(count_log_lines_containing(c.log), before + 1);
        }
        if (c.buffer_send) {
            EXPECT_EQ(done_calls, c.result);
        }
    }
    EXPECT_NE(find_log_line("I(PrimarySim): Diag port: 'I: EFC tx msg too big'"), -1);
}

TEST_F(EfcFramingTest, SecondSendReplacesTheFirst) {
    const uint8_t first[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t second[] = {9};
    ASSERT_EQ(efc_send_message(0x14, 0, first, sizeof first), 1);
    ASSERT_EQ(efc_send_message(0x28, 2, second, sizeof second), 1);
    uint8_t out[EFC_DISPATCH_RECORD_SIZE];
    ASSERT_EQ(efc_receive(out, sizeof out), 10);
    EXPECT_EQ(out[3], 0x28);
    EXPECT_EQ(out[7], 9);
    EXPECT_EQ(efc_receive(out, sizeof out), 0);
}

// Each step delivers bytes (possibly none), receives once with a capacity and expects a record
// length and, for a record, its type.
struct RingStep {
    bytes wire;
    int capacity;
    int length;
    int type;
};
struct RingCase {
    const char* name;
    std::vector<RingStep> steps;
    std::vector<std::pair<const char*, int>> log_counts;
};

TEST_F(EfcFramingTest, ReceiveRingTakesCheckedRecordsAndResynchronises) {
    const bytes small = record(0x14, 1, {0x10, 0x20, 0x30});
    const bytes large = record(0x1E, 0, filled(234, 0x11));
    bytes bad_sum = record(0x28, 0, {0x01, 0x02});
    bad_sum[bad_sum.size() - 1] ^= 0x40;
    const bytes too_big_header = {0xBB, 0x2C, 0x01, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00};  // L = 300
    const bytes no_type_header = {0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // L = 0
    const bytes head(large.begin(), large.begin() + 100);
    const bytes tail(large.begin() + 100, large.end());
    // A request-sized record with start bytes in its payload, spoiled on the wire: a payload byte
    // flipped (its sum fails), or cut. Two of the start bytes claim 241-byte records, one needs the
    // bytes after the record for its length field.
    bytes spoiled = record(0x14, 0, filled(234, 0x00));
    spoiled[100] = 0xBB;
    spoiled[101] = 0xEC;  // L = 236: a record of 241 bytes
    spoiled[spoiled.size() - 8] = 0xBB;
    spoiled[spoiled.size() - 7] = 0xEC;
    spoiled[spoiled.size() - 3] = 0xBB;
    efc_frame_complete(spoiled.data(), 0x14, 0, 234);
    spoiled[50] ^= 0xFF;
    const bytes spoiled_cut(spoiled.begin(), spoiled.begin() + 120);
    const bytes request = record(0x14, 0, filled(234, 0x07));
    // The last bytes of a spoiled record: a start byte claiming the longest record the dispatch
    // takes (249 bytes), which the next request does not complete.
    const bytes waiting_start = {0xBB, 0xF4, 0x00};
    // A request whose payload holds three empty records (BB 04 00 and six zero bytes: each a whole
    // record of the right sum): whole, with its sum made wrong, and cut in the third empty record.
    bytes with_empty_records = record(0x14, 0, filled(234, 0x07));
    for (int r = 0; r < 3; ++r) {
        std::fill(with_empty_records.begin() + 107 + 9 * r, with_empty_records.begin() + 116 + 9 * r, 0x00);
        with_empty_records[107 + 9 * r] = 0xBB;
        with_empty_records[108 + 9 * r] = 0x04;
    }
    efc_frame_complete(with_empty_records.data(), 0x14, 0, 234);
    bytes empty_records_bad_sum = with_empty_records;
    empty_records_bad_sum[241] ^= 0x01;
    const bytes empty_records_cut(with_empty_records.begin(), with_empty_records.begin() + 107 + 9 * 2 + 5);
    // A record with a type flipped (it begins no record) whose last bytes and the start of the next
    // frame make a whole record of the right sum: BB 04 00 00, the frame's sum 32 01, then BB EE 00
    // of the request (the sum 00 + 32 + 01 + BB is EE 00).
    bytes over_next_start = record(0x28, 0, {0x4B, 0xBB, 0x04, 0x00, 0x00});
    ASSERT_EQ(over_next_start[12], 0x32);
    ASSERT_EQ(over_next_start[13], 0x01);
    ASSERT_EQ(request[1], 0xEE);
    over_next_start[3] ^= 0xFF;
    const bytes over_whole = concat({over_next_start, bytes(request.begin(), request.begin() + 3)});
    ASSERT_TRUE(efc_frame_sum_ok(over_whole.data() + 8 + 3, 4)) << "the record over the next start";
    // A record of 273 bytes whose last 9 bytes are a whole empty record of the right sum: its own
    // sum wraps past 65536 to that of the empty one (both 0), so both end at the same byte.
    bytes around_payload = filled(264, 0xFF);
    around_payload[256] = 0x2D;
    std::fill(around_payload.begin() + 257, around_payload.end(), 0x00);
    around_payload[257] = 0xBB;
    around_payload[258] = 0x04;
    const bytes around = record(0x14, 0, around_payload);
    ASSERT_EQ(around.size(), 273u);
    ASSERT_TRUE(efc_frame_sum_ok(around.data() + 264 + 3, 4)) << "the record inside";
    // 499 bytes: a record whose start is pushed out of the ring, filler, then a whole record.
    const bytes overlong = concat({small, filled(499 - small.size() - large.size(), 0x00), large});

    const std::vector<RingCase> cases = {
        {"garbage before the start byte",
         {{concat({{0x01, 0x02, 0x03}, small}), 249, 12, 0x14}},
         {{"Discarded data from EFC", 1}}},
        {"garbage after a record waits for the next receive",
         {{concat({small, {0x01, 0x02}}), 249, 12, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 1}}},
        {"half a record waits for its tail", {{head, 249, 0, 0}, {tail, 249, 243, 0x1E}}, {}},
        // The link keeps the newest send: of whole records in the ring, the one that arrived last
        // is taken and the older ones dropped, whichever is the longer.
        {"two records in one delivery: the newer is taken, the older dropped",
         {{concat({small, large}), 249, 243, 0x1E}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"two records in the other order: the newer is taken, the older dropped",
         {{concat({large, small}), 249, 12, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"a good record split in two, its rest in front of the next record: the next is taken",
         {{head, 249, 0, 0}, {concat({tail, request}), 249, 243, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"the start of a record behind the one taken waits for its rest",
         {{concat({small, head}), 249, 12, 0x14}, {tail, 249, 243, 0x1E}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"whole records in a frame's payload are part of the frame",
         {{with_empty_records, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"whole records in a frame's payload are part of the frame behind a waiting start",
         {{waiting_start, 249, 0, 0}, {with_empty_records, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"the whole records left of a frame with a bad sum are older than the next frame",
         {{empty_records_bad_sum, 249, 9, 0x00}, {request, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {}},
        {"the whole records left of a cut frame are older than the next frame",
         {{empty_records_cut, 249, 9, 0x00}, {request, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {}},
        {"a record inside one frame and the next takes neither the next frame's start nor its place",
         {{over_next_start, 249, 0, 0}, {request, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {}},
        {"of two records ending at the same byte the one around the other is taken",
         {{concat({{0x01, 0x02}, around}), 300, 273, 0x14}, {{}, 300, 0, 0}},
         {{"Discarded data from EFC", 1}}},
        {"bad checksum is dropped silently and the next start byte is tried in the same receive",
         {{concat({bad_sum, small}), 249, 12, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}, {"EFC msg too big", 0}}},
        {"record too big for the destination is skipped in the same receive",
         {{concat({too_big_header, small}), 249, 12, 0x14}, {{}, 249, 0, 0}},
         {{"EFC msg too big", 1}, {"Discarded data from EFC", 0}}},
        {"several starts too big for the destination are told once a receive",
         {{concat({too_big_header, too_big_header, small}), 249, 12, 0x14}},
         {{"EFC msg too big", 1}}},
        // What is left of a spoiled record holds back none of the records behind it.
        {"the rest of a record with a bad sum holds back no record behind it",
         {{spoiled, 249, 0, 0}, {request, 249, 243, 0x14}, {request, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"the rest of a cut record holds back no record behind it",
         {{spoiled_cut, 249, 0, 0}, {request, 249, 243, 0x14}, {request, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {}},
        {"a start waiting for its tail gives way to a whole record behind it",
         {{waiting_start, 249, 0, 0}, {request, 249, 243, 0x14}, {request, 249, 243, 0x14}, {{}, 249, 0, 0}},
         {}},
        {"a record that fits a larger destination",
         {{record(0x14, 0, filled(241, 0x22)), 300, 250, 0x14}},
         {{"EFC msg too big", 0}}},
        {"a length too short for a type is not a record",
         {{concat({no_type_header, small}), 249, 12, 0x14}, {{}, 249, 0, 0}},
         {{"Discarded data from EFC", 0}}},
        {"a delivery longer than the ring keeps its newest bytes",
         {{overlong, 249, 243, 0x1E}},
         {{"EFC rx overflow", 1}, {"Discarded data from EFC", 1}}},
        {"empty wire", {{{}, 249, 0, 0}}, {{"Discarded data from EFC", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start each case from an empty ring: drain what earlier cases left.
        efc_link_buffer.count = 0;
        deliver(filled(EFC_RECEIVE_RING_SIZE, 0x00));
        uint8_t drain[EFC_DISPATCH_RECORD_SIZE];
        efc_receive(drain, sizeof drain);
        std::vector<std::pair<std::string, int>> before;
        for (const auto& [text, n] : c.log_counts) {
            before.emplace_back(text, count_log_lines_containing(text));
        }
        int step_number = 0;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(step_number++);
            deliver(s.wire);
            uint8_t out[512];
            std::memset(out, 0, sizeof out);
            EXPECT_EQ(efc_receive(out, s.capacity), s.length);
            EXPECT_EQ(efc_link_buffer.count, 0);
            if (s.length != 0) {
                EXPECT_EQ(out[0], 0xBB);
                EXPECT_EQ(out[3], s.type);
                EXPECT_TRUE(efc_frame_sum_ok(out + 3, s.length - 5));
            }
        }
        for (size_t i = 0; i < c.log_counts.size(); ++i) {
            EXPECT_EQ(count_log_lines_containing(before[i].first) - before[i].second, c.log_counts[i].second)
                << before[i].first;
        }
    }
}

TEST_F(EfcFramingTest, ReceiveTakesAtMost499BytesOfALongDelivery) {
    const bytes large = record(0x15, 0, filled(234, 0x33));
    // A 1014-byte delivery whose record straddles byte 499: only the first 499 bytes are taken,
    // the rest of the wire is lost, and the record waits for bytes that were thrown away.
    const bytes wire = concat({filled(300, 0x00), large, filled(1014 - 300 - large.size(), 0x44)});
    deliver(wire);
    uint8_t out[EFC_DISPATCH_RECORD_SIZE];
    EXPECT_EQ(efc_receive(out, sizeof out), 0);
    EXPECT_EQ(efc_link_buffer.count, 0);
    EXPECT_EQ(count_log_lines_containing("EFC rx overflow"), 1);
    EXPECT_EQ(efc_receive(out, sizeof out), 0);
    // Only the part of the record beyond byte 499 completes it.
    deliver(bytes(large.begin() + (499 - 300), large.end()));
    EXPECT_EQ(efc_receive(out, sizeof out), 243);
    EXPECT_EQ(out[3], 0x15);
}

TEST_F(EfcFramingTest, NegativeLinkCountDeliversNothing) {
    efc_link_buffer.count = -5;
    uint8_t out[EFC_DISPATCH_RECORD_SIZE];
    EXPECT_EQ(efc_receive(out, sizeof out), 0);
    EXPECT_EQ(efc_link_buffer.count, 0);
}

namespace {

struct Call {
    int handler;
    int length;
    int sub_address;
    bool test_request_seen;  // the fixed table's handler had already run
};
std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
}
void record_call(int handler, int length, uint8_t sub_address) {
    calls().push_back({handler, length, sub_address, find_log_line("Request for test received") != -1});
}
void h1(const uint8_t*, int length, uint8_t sub) {
    record_call(1, length, sub);
}
void h2(const uint8_t*, int length, uint8_t sub) {
    record_call(2, length, sub);
}
void h3(const uint8_t*, int length, uint8_t sub) {
    record_call(3, length, sub);
}
void h4(const uint8_t*, int length, uint8_t sub) {
    record_call(4, length, sub);
}
const efc_message_row_T test_table[] = {
    {0x14, h1}, {0x14, h2}, {0x2A, h3}, {0x1E, nullptr}, {0x1E, h4},
};

}  // namespace

TEST_F(EfcFramingTest, DispatchCallsTheFixedTableThenTheFirstMatchingRegisteredRow) {
    efc_set_message_table(test_table, 5);
    struct Case {
        const char* name;
        bytes wire;
        std::vector<int> handlers;
        bool unrecognised;
    };
    const Case cases[] = {
        {"first of two matching rows", record(0x14, 7, filled(234, 1)), {1}, false},
        {"fixed table before the registered table", record(0x2A, 0, {0x00}), {3}, false},
        {"a row without a handler is passed over", record(0x1E, 2, {}), {4}, false},
        {"no row", record(0x63, 0, {1, 2}), {}, true},
        {"payload too big for the dispatch path", record(0x14, 0, filled(241, 0)), {}, false},
        {"largest payload of the dispatch path", record(0x14, 0, filled(240, 0)), {1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        const int unrecognised_before = count_log_lines_containing("EFC unrecognised message");
        deliver(c.wire);
        efc_poll();
        std::vector<int> got;
        for (const auto& call : calls()) {
            got.push_back(call.handler);
            EXPECT_EQ(call.length, static_cast<int>(c.wire.size()) - 9);
            EXPECT_EQ(call.sub_address, c.wire[6]);
        }
        EXPECT_THAT(got, ElementsAreArray(c.handlers));
        EXPECT_EQ(count_log_lines_containing("EFC unrecognised message") - unrecognised_before,
                  c.unrecognised ? 1 : 0);
    }
    EXPECT_EQ(count_log_lines_containing("EFC msg too big"), 1);
}

TEST_F(EfcFramingTest, FixedTableHandlerRunsBeforeTheRegisteredOne) {
    efc_set_message_table(test_table, 5);
    deliver(record(0x2A, 0, {0x00}));
    efc_poll();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].handler, 3);
    EXPECT_TRUE(calls()[0].test_request_seen);
}

TEST_F(EfcFramingTest, InitTakesThePrimarysTable) {
    efc_set_message_table(test_table, 5);
    efc_init();
    calls().clear();
    // The primary answers the firmware version request (type 40) with type 41 on the wire.
    deliver(record(0x28, 0, {}));
    efc_poll();
    EXPECT_TRUE(calls().empty());
    ASSERT_GT(efc_link_buffer.count, 3);
    EXPECT_EQ(efc_link_buffer.data[3], 41);
    // A type outside the table is not recognised.
    deliver(record(0x2B, 0, {1}));
    efc_poll();
    EXPECT_EQ(count_log_lines_containing("I(PrimarySim): Diag port: 'I: EFC unrecognised message'"), 1);
}

TEST_F(EfcFramingTest, TestRequestSetsTestModeWhichBlocksBothSends) {
    const uint8_t payload[] = {0xAB};
    // Test mode on, test number 5.
    deliver(record(0x2A, 0, {static_cast<uint8_t>(0x01 | (5 << 1))}));
    efc_poll();
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: Request for test received'"), 1);
    EXPECT_EQ(efc_get_test_number(), 5);

    efc_link_buffer.count = 0;
    EXPECT_EQ(efc_send_message(0x14, 0, payload, 1), 0);
    EXPECT_EQ(efc_link_buffer.count, 0);
    uint8_t buffer[10] = {};
    buffer[7] = 0xAB;
    static int done_calls = 0;
    EXPECT_EQ(EFC_send_buffer(0x15, 1, buffer, 10, [] { ++done_calls; }), 0);
    EXPECT_EQ(done_calls, 1);
    EXPECT_EQ(efc_link_buffer.count, 0);
    EXPECT_EQ(buffer[0], 0xBB);  // the caller's record is completed all the same
    EXPECT_TRUE(efc_frame_sum_ok(buffer + 3, 5));

    // A request of the wrong length changes nothing.
    deliver(record(0x2A, 0, {0x00, 0x00}));
    efc_poll();
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: Bad request for test received'"), 1);
    EXPECT_EQ(efc_get_test_number(), 5);
    EXPECT_EQ(efc_send_message(0x14, 0, payload, 1), 0);

    // Start-up clears test mode and keeps the number.
    efc_init();
    EXPECT_EQ(efc_send_message(0x14, 0, payload, 1), 1);
    EXPECT_EQ(efc_get_test_number(), 5);

    // Bit 0 clear: test mode off, number from bits 1-3.
    deliver(record(0x2A, 0, {0x0E | 0x10}));
    efc_poll();
    EXPECT_EQ(efc_get_test_number(), 7);
    EXPECT_EQ(efc_send_message(0x14, 0, payload, 1), 1);
}
