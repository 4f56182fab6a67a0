/*
 * Checks how items are range checked, downloaded and uploaded once the example junction is loaded.
 * Requests go either straight to updl_item_dispatch for one item, or as a complete message through
 * updl_process_request, which writes its reply over the request in the same buffer. The tests
 * share the loaded variables, timing_update_flags and the log, so some set or clear the flags
 * first. The last two tests rebuild upload replies independently, one by walking the records
 * through the dispatch and one from the item rows, and compare them byte for byte.
 */
#include "ConApp/Config/item_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Config/item_dictionary.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

class ItemAccessTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        // A failed load here is fatal, so the test body is skipped instead of running against an
        // empty configuration.
        ASSERT_TRUE(config_load(example_config_path().c_str()));
    }
};

// One record {item, offset, length, data} for a load or range check.
std::vector<uint8_t> record_bytes(uint16_t item, uint16_t offset, std::vector<uint8_t> data) {
    // Sized once and filled in place: growing a six-byte vector by insert draws a false
    // array-bounds warning from g++ 12 at -O2 and above.
    std::vector<uint8_t> r(6 + data.size(), 0);
    r[0] = static_cast<uint8_t>(item);
    r[1] = static_cast<uint8_t>(item >> 8);
    r[2] = static_cast<uint8_t>(offset);
    r[3] = static_cast<uint8_t>(offset >> 8);
    // Only the low byte of the length is written and the high byte stays 0, so the data must not
    // be longer than 255 bytes.
    r[4] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), r.begin() + 6);
    return r;
}

// Offers a value to one item as the handset would and returns the result code. The offset and
// length are given twice, in the request's fields and in the record that data points to, and must
// agree. The record is a local that lives until the dispatch returns.
uint8_t range_check(uint16_t item, uint16_t access, uint16_t offset, std::vector<uint8_t> data) {
    const auto rec = record_bytes(item, offset, data);
    udi_request r;
    udi_request_init(&r);
    r.command = UDI_RANGE_CHECK;
    r.access = access;
    r.interlock = INTERLOCK_HANDSET;
    r.offset = offset;
    r.length = static_cast<uint16_t>(data.size());
    r.data = rec.data();
    updl_item_dispatch(&r, item);
    return r.result;
}

// A UPDL message of the given type and records, with its sum, in a 5127-byte buffer.
std::vector<uint8_t> message(uint8_t type, const std::vector<uint8_t>& records, size_t buffer = 5127) {
    return updl_message(type, records, buffer);
}

// Processes an upload-type message as a timing-access requester with a 5127-byte reply buffer.
void timing_upload(std::vector<uint8_t>* m) {
    udi_request r;
    udi_request_init(&r);
    r.access = ACCESS_TIMING;
    // The reply replaces the request in m, so the vector must be at least this large. Afterwards
    // m[2] holds the reply type or an error code instead of the request type.
    r.upload_size = 5127;
    updl_process_request(&r, m->data());
}

uint16_t u16_at(const std::vector<uint8_t>& m, size_t at) {
    // The low byte comes first: FC 01 reads as 508.
    return static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
}

}  // namespace

TEST_F(ItemAccessTest, NumbersOutsideTheDictionaryGiveResult18) {
    // The numbers lie on and around the gaps: 0 and 42, both ends and inside of 480 to 511, the
    // first number after the last item, and the largest that 16 bits can hold.
    for (uint16_t item : {0, 42, 480, 495, 511, 974, 1000, 65535}) {
        // A new request for each number, so a result left by the previous one cannot satisfy the
        // check.
        udi_request r;
        udi_request_init(&r);
        r.command = UDI_GET_TYPE_INFO;
        updl_item_dispatch(&r, item);
        EXPECT_EQ(r.result, UDI_NOT_IN_DICTIONARY) << item;
    }
    EXPECT_EQ(config_item_row_count, 603);
}

TEST_F(ItemAccessTest, LevelThreeItemNeedsLevelThreeAccess) {
    EXPECT_EQ(range_check(50, ACCESS_TIMING, 0, {3}), UDI_NO_ACCESS);  // EXIGTM
    EXPECT_EQ(
        count_log_lines_containing("Range Check of Item:50,EXIGTM - No access to change a level 3 item"), 1);
    // Cleared so that an update flag left standing cannot decide the second check. The access code
    // is then the only difference between the two.
    timing_update_flags = 0;
    EXPECT_EQ(range_check(50, ACCESS_LEVEL3, 0, {3}), UDI_OK);
}

TEST_F(ItemAccessTest, RangeChecksOfValues) {
    struct row {
        const char* name;
        uint16_t item;
        std::vector<uint8_t> data;
        uint8_t result;
    };
    // The example has 3 phases, so 4 bytes for item 260, which holds one per phase, are too many
    // although each value might be allowed. Item 518 is refused even with level 3 access, because
    // access is judged by the kind of item as well as by its level.
    const row rows[] = {
        {"within a constant range", 236, {2}, UDI_OK},
        {"above a constant range", 236, {3}, UDI_OUT_OF_RANGE},
        {"junction item from the handset", 518, {4}, UDI_NO_ACCESS},
        {"length beyond the phases configured", 260, std::vector<uint8_t>(4, 10), UDI_BAD_LENGTH},
        {"intergreen from none to a time", 418, {5}, UDI_OUT_OF_RANGE},
    };
    for (const auto& r : rows) {
        // Each row starts with no update in progress, so the rows do not depend on their order.
        timing_update_flags = 0;
        EXPECT_EQ(range_check(r.item, ACCESS_LEVEL3, 0, r.data), r.result) << r.name;
    }
}

TEST_F(ItemAccessTest, ByteOf255PassesWithFlagOne) {
    // TIMSET takes 255 in every byte (flag 0x01) although its list limits the second to 59.
    EXPECT_EQ(range_check(256, ACCESS_TIMING, 0, {255}), UDI_OK);
    EXPECT_EQ(range_check(256, ACCESS_TIMING, 0, {60}), UDI_OUT_OF_RANGE);
}

TEST_F(ItemAccessTest, DownloadWhileAnotherRequesterUpdatesIsBusyAndUnanswered) {
    // The flag that this request carries is already set before it arrives. The download is then
    // refused as busy, which shows only in the request's result: the message keeps every byte as
    // sent, so it holds no reply.
    timing_update_flags = INTERLOCK_ESP;
    auto m = message(UDI_LOAD, record_bytes(260, 0, {20}));
    const auto sent = m;
    udi_request r;
    udi_request_init(&r);
    r.access = ACCESS_TIMING;
    r.interlock = INTERLOCK_ESP;
    updl_process_request(&r, m.data());
    EXPECT_EQ(r.result, UDI_BUSY);
    EXPECT_EQ(m, sent);
}

TEST_F(ItemAccessTest, ValueMaskDownloadChangesOnlyMaskedBits) {
    LKMALL[0] = 0xF0;
    LKMALL[1] = 0x0F;
    // The data are pairs of value and mask. Byte 0 keeps the high half of 0xF0 and takes 5 in the
    // low half, giving 0xF5. Byte 1 keeps the low half of 0x0F and takes A in the high half,
    // giving 0xAF.
    auto m = message(UDI_LOAD, record_bytes(40, 0, {0x05, 0x0F, 0xA0, 0xF0}));
    udi_request r;
    udi_request_init(&r);
    r.access = ACCESS_TIMING;
    r.interlock = INTERLOCK_HANDSET;
    updl_process_request(&r, m.data());
    EXPECT_EQ(m[2], UDI_OK);
    EXPECT_EQ(LKMALL[0], 0xF5);
    EXPECT_EQ(LKMALL[1], 0xAF);
    EXPECT_EQ(timing_update_flags, INTERLOCK_HANDSET);  // kept until the timing checksum is recomputed
}

TEST_F(ItemAccessTest, UploadAtOffsetWithZeroLengthIsRefused) {
    // A length of 0 asks for the whole item, which is accepted only from offset 0. A part of an
    // item must state its length, as the records of group 508 do.
    auto m = message(UDI_UPLOAD, record_bytes(177, 10, {}));
    timing_upload(&m);
    EXPECT_EQ(m[2], UDI_BAD_LENGTH);
    EXPECT_EQ(count_log_lines_containing(
                  "Upload Item 177:FLFLGS_H - a non zero offset of 10 with zero length is not supported"),
              1);
}

// The time-of-day reading is built from the controller clock when it is read, so two uploads a
// clock change apart give the two times: bytes 0, weekday, hour, minute, second, 0, day, month, year.
TEST_F(ItemAccessTest, TimeOfDayReadingUploadsTheControllerClock) {
    struct clock_case {
        // The clock's fields run weekday, hour, minute, second, day, month, year. The second case
        // has zeros in the hour, minute and year, so a zero there must be passed on as a real
        // value.
        controller_clock_T clock;
        std::vector<uint8_t> reading;
    };
    const clock_case cases[] = {
        {{3, 14, 25, 36, 17, 12, 26}, {0, 3, 14, 25, 36, 0, 17, 12, 26}},
        {{6, 0, 0, 59, 1, 1, 0}, {0, 6, 0, 0, 59, 0, 1, 1, 0}},
    };
    for (const clock_case& c : cases) {
        controller_clock = c.clock;
        auto m = message(UDI_UPLOAD, record_bytes(458, 0, {}));
        timing_upload(&m);
        ASSERT_EQ(m[2], UDI_UPLOAD_REPLY);
        // The first record of a reply begins at byte 5: item at 5, offset at 7, length at 9 and
        // data from 11. The 9 data bytes therefore end just before byte 20.
        ASSERT_EQ(u16_at(m, 5), 458);
        ASSERT_EQ(u16_at(m, 9), 9);
        EXPECT_EQ(std::vector<uint8_t>(m.begin() + 11, m.begin() + 20), c.reading);
    }
}

TEST_F(ItemAccessTest, GroupUploadReturnsItsRecords) {
    auto m = message(UDI_UPLOAD, {0xFC, 0x01, 0, 0, 0, 0});  // group 508
    timing_upload(&m);
    ASSERT_EQ(m[2], UDI_UPLOAD_REPLY);
    ASSERT_TRUE(updl_msg_checksum(m.data(), 0));
    std::vector<std::vector<uint16_t>> headers;
    size_t at = 5;
    // The length field does not count itself, but does count the 3 bytes before the first record.
    // A reply with one record of 9 data bytes states 3 + 6 + 9 = 18, and its records end at 2 + 18
    // = 20.
    while (at < 2u + u16_at(m, 0)) {
        headers.push_back({u16_at(m, at), u16_at(m, at + 2), u16_at(m, at + 4)});
        at += 6 + u16_at(m, at + 4);
    }
    std::vector<std::vector<uint16_t>> want = {{348, 0, 12}, {411, 0, 6}};
    // Item 412 is sent in eight pieces of 400 bytes, at offsets 0 to 2800, so the group carries
    // 3200 bytes of it.
    for (uint16_t k = 0; k < 8; ++k) {
        want.push_back({412, static_cast<uint16_t>(400 * k), 400});
    }
    EXPECT_EQ(headers, want);
}

TEST_F(ItemAccessTest, GroupsFitTheirBuffers) {
    uint8_t buffer[12000];
    EXPECT_TRUE(group_check_ok(buffer, sizeof buffer));
    // The log is searched as well, so a failure that is logged while the result is still true does
    // not go unseen.
    EXPECT_EQ(count_log_lines_containing("Internal Check Failed"), 0);
    EXPECT_TRUE(dl_tables_check());
}

TEST_F(ItemAccessTest, ShortUpdlLengthIsRefusedBeforeTheSum) {
    // The stated length of 2 is less than the 3 bytes that come before any record. The closing
    // zeros are not a computed sum, so the result shows that the length is judged first.
    std::vector<uint8_t> m = {2, 0, UDI_UPLOAD, 0, 0, 0, 0};
    udi_request r;
    udi_request_init(&r);
    r.upload_size = static_cast<uint32_t>(m.size());
    updl_process_request(&r, m.data());
    EXPECT_EQ(m[2], UDI_BAD_LENGTH);
}

// Uploads of whole groups and of mixed record lists, at each access code and with buffers that run
// out part way, give the reply bytes and request fields of the general walk: each record through
// the item dispatch in turn.
TEST_F(ItemAccessTest, UploadsGiveWhatTheGeneralItemWalkGives) {
    // Builds a record header without data, which is all an upload request needs. Unlike
    // record_bytes, it writes both length bytes, so the 512 used below is possible.
    const auto rec = [](uint16_t item, uint16_t offset, uint16_t length) {
        return std::vector<uint8_t>{static_cast<uint8_t>(item),   static_cast<uint8_t>(item >> 8),
                                    static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    };
    const auto joined = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    std::vector<std::vector<uint8_t>> lists;
    for (uint16_t group : {500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 895, 907, 922, 957}) {
        lists.push_back(rec(group, 0, 0));
    }
    lists.push_back(joined({rec(41, 0, 0), rec(418, 512, 512), rec(46, 0, 0), rec(419, 0, 0)}));
    lists.push_back(joined({rec(41, 0, 0), rec(480, 0, 0), rec(46, 0, 0)}));  // 480: no table
    lists.push_back(joined({rec(958, 0, 0), rec(177, 10, 0), rec(959, 0, 0)}));
    lists.push_back(joined({rec(41, 0, 0), rec(0, 0, 0)}));
    lists.push_back(joined({rec(41, 0, 0), {0x2E, 0x00, 0, 0}}));  // a record cut short
    // Counts the requests that succeed among 19 lists x 6 access codes x 3 sizes = 342. Without
    // it, the comparison could pass with nothing but refusals.
    int compared = 0;
    for (const auto& records : lists) {
        for (uint16_t access :
             {ACCESS_FILE, ACCESS_LEVEL3, ACCESS_TIMING, ACCESS_HANDSET, uint16_t{0}, uint16_t{0x20}}) {
            for (uint32_t size : {5127u, 700u, 40u}) {
                std::vector<uint8_t> m = message(UDI_UPLOAD, records);
                // Copied before processing, because the reply overwrites m. Both buffers start out
                // equal, so the later comparison also covers the bytes after the reply, which
                // neither side may change differently.
                std::vector<uint8_t> want = m;
                udi_request r;
                udi_request_init(&r);
                r.access = access;
                r.upload_size = size;
                updl_process_request(&r, m.data());

                // The general walk over the same records, as the request's processing sets it up.
                uint8_t walked[UPLOAD_BUF_SIZE];
                uint32_t n = static_cast<uint32_t>(records.size());
                std::memcpy(walked, records.data(), n);
                // If the first record names a group, walked is filled with that group's records
                // and their total length in bytes is returned. Otherwise the result is not
                // positive and the copied records are walked as they stand.
                const int group_length = group_records_get(u16_at(records, 0), walked);
                n = group_length > 0 ? static_cast<uint32_t>(group_length) : n;
                udi_request e;
                udi_request_init(&e);
                e.access = access;
                e.command = UDI_UPLOAD;
                // Records start at byte 5 with 3 bytes already counted, and 4 bytes of the buffer
                // are held back during the walk: a size of 40 gives a limit of 36. Other starting
                // values would make the two sides run out at different records.
                e.upload = want.data() + 5;
                e.upload_used = 3;
                e.upload_size = size - 4;
                updl_records_pass(&e, walked, n, updl_item_dispatch);
                // The full size is put back before the reply is written, since the reduced one
                // applies to the walk alone.
                e.upload_size = size;
                updl_reply_write(want.data(), &e, e.result == UDI_OK);

                SCOPED_TRACE(testing::Message()
                             << "item " << u16_at(records, 0) << " records " << records.size() << " access "
                             << access << " size " << size);
                EXPECT_EQ(m, want);
                EXPECT_EQ(r.result, e.result);
                EXPECT_EQ(r.consumed, e.consumed);
                // The two requests write to different buffers, so their positions are compared as
                // distances from the start.
                EXPECT_EQ(r.upload - m.data(), e.upload - want.data());
                EXPECT_EQ(r.upload_used, e.upload_used);
                EXPECT_EQ(r.offset, e.offset);
                EXPECT_EQ(r.length, e.length);
                EXPECT_EQ(r.type_flags, e.type_flags);
                EXPECT_EQ(r.item_name, e.item_name);
                EXPECT_EQ(r.total_max_length, e.total_max_length);
                EXPECT_EQ(r.total_size, e.total_size);
                compared += r.result == UDI_OK ? 1 : 0;
            }
        }
    }
    EXPECT_GT(compared, 50);  // most of the uploads succeed, so the whole-item path is compared
}

// A group's reply holds, for each of its records {item, offset, length}, the item's bytes from the
// offset as its variable holds them: as many as the record asks for (all for 0), within the item's
// maximum length, with a mask byte of 255 after each byte of a value-masked item. The groups' items
// are of every length.
TEST_F(ItemAccessTest, GroupRepliesHoldTheItemsBytes) {
    for (uint16_t group : {500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 895, 907, 922, 957}) {
        auto m =
            message(UDI_UPLOAD, {static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8), 0, 0, 0, 0});
        udi_request r;
        udi_request_init(&r);
        r.access = ACCESS_LEVEL3;
        r.upload_size = 5127;
        updl_process_request(&r, m.data());
        ASSERT_EQ(m[2], UDI_UPLOAD_REPLY) << "group " << group;
        uint8_t list[UPLOAD_BUF_SIZE];
        // Each record in the list is a bare 6-byte header, so the byte length divided by 6 gives
        // their number.
        const int records = group_records_get(group, list) / 6;
        ASSERT_GT(records, 3);
        size_t at = 5;
        for (int i = 0; i < records; ++i) {
            const std::vector<uint8_t> asked(list + 6 * i, list + 6 * i + 6);
            const uint16_t item = u16_at(asked, 0);
            const uint16_t offset = u16_at(asked, 2);
            const config_item_row* row = config_item_find(item);
            ASSERT_NE(row, nullptr) << "item " << item;
            const uint32_t limit = config_item_max_length(*row);
            // An offset past the end gives 0, because the unsigned subtraction would otherwise
            // wrap to a huge number. With a limit of 12 and an offset of 4 there is room for 8: a
            // request for 20 or for 0 gives 8, and one for 5 gives 5.
            const uint32_t room = offset > limit ? 0 : limit - offset;
            const uint32_t bytes = u16_at(asked, 4) == 0 || u16_at(asked, 4) > room ? room : u16_at(asked, 4);
            const bool masked = (row->flags & ITEM_VALUE_MASK) != 0;
            std::vector<uint8_t> want = {asked[0], asked[1], asked[2], asked[3]};
            // The reply's length counts the mask bytes too, so 3 bytes of a masked item are
            // announced as 6.
            const uint32_t length = masked ? 2 * bytes : bytes;
            want.push_back(static_cast<uint8_t>(length));
            want.push_back(static_cast<uint8_t>(length >> 8));
            // The index runs from the start of the variable, so it begins at the record's offset
            // and not at 0.
            for (uint32_t k = offset; k < offset + bytes; ++k) {
                want.push_back(row->readable[k]);
                if (masked) {
                    want.push_back(255);
                }
            }
            // Stops the test before the iterators below could be formed past the end of the
            // message.
            ASSERT_LE(at + want.size(), m.size());
            EXPECT_EQ(std::vector<uint8_t>(m.begin() + static_cast<long>(at),
                                           m.begin() + static_cast<long>(at + want.size())),
                      want)
                << "group " << group << " item " << item;
            // Moves on by the expected size, not the one in the reply, so an error in one record
            // cannot shift the reading to match itself.
            at += want.size();
        }
        // The records must end exactly where the stated length does, so an extra or missing record
        // fails here even if those compared were right.
        EXPECT_EQ(at, 2u + u16_at(m, 0)) << "group " << group;
    }
}
