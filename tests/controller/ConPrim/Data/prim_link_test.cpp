// The primary's end of the link: its download handler's results, the time table, the SPI frames
// and the control frame check, and the firmware version answer.
#include "ConPrim/Data/prim_link.h"

#include <cstring>
#include <string>
#include <vector>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/efc_framing.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/System/prim_executive.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    uint16_t item;
    uint16_t offset;
    Bytes data;
    uint16_t length;  // the length field; the data's size unless given
};

Record rec(uint16_t item, uint16_t offset, Bytes data) {
    const auto n = static_cast<uint16_t>(data.size());
    return {item, offset, std::move(data), n};
}

// A download message {length, type 1, reserved, records, sum} handed to the primary's handler.
uint8_t download(const std::vector<Record>& records, uint8_t kind, uint8_t* reply_type = nullptr) {
    static uint8_t message[5127];
    std::memset(message, 0, sizeof message);
    int at = UPDL_RECORDS_OFFSET;
    for (const auto& r : records) {
        const uint16_t fields[3] = {r.item, r.offset, r.length};
        for (int k = 0; k < 3; ++k) {
            message[at++] = static_cast<uint8_t>(fields[k]);
            message[at++] = static_cast<uint8_t>(fields[k] >> 8);
        }
        std::memcpy(message + at, r.data.data(), r.data.size());
        at += static_cast<int>(r.data.size());
    }
    const int length = at - 2;
    message[0] = static_cast<uint8_t>(length);
    message[1] = static_cast<uint8_t>(length >> 8);
    message[2] = UDI_LOAD;
    updl_msg_checksum(message, 1);
    udi_request r{};
    udi_request_init(&r);
    r.interlock = kind;
    updl_prim_process_message(&r, message);
    if (reply_type != nullptr) {
        *reply_type = message[2];
    }
    return r.result;
}

class PrimLinkTest : public FirmwareTest {
  protected:
    static void start_example() {
        ASSERT_TRUE(config_load(example_config_path().c_str()));
        start_like_host();
        run_calls(14);
        ASSERT_EQ(cm_state, CM_RECEIVED);
    }
};

constexpr uint16_t EXIGTM = 50;  // timing, per phase, 0-50
constexpr uint16_t DBG_ITEM = 245;

TEST_F(PrimLinkTest, DownloadResultCodes) {
    start_example();
    // An intergreen that the time table has, to refuse turning it into "none".
    int with_entry = -1;
    for (int i = 0; i < PRIM_PHASES && with_entry < 0; ++i) {
        for (int j = 0; j < PRIM_PHASES && with_entry < 0; ++j) {
            if (i != j && prim_time_table[j][i] != 255) {
                with_entry = i * PRIM_PHASES + j;
            }
        }
    }
    ASSERT_GE(with_entry, 0) << "the example has intergreens";
    const uint8_t own_intergreen =
        prim_item_byte(PRIM_ITEM_HS_INTERGREENS, static_cast<uint32_t>(with_entry));

    struct Case {
        const char* name;
        std::vector<Record> records;
        uint8_t busy_before;
        uint8_t result;
    };
    const std::vector<Case> cases = {
        {"timing value inside its range", {rec(EXIGTM, 0, {12})}, 0, UDI_OK},
        {"unknown item", {rec(5, 0, {1})}, 0, UDI_NOT_IN_DICTIONARY},
        {"changing a junction item at level 3", {rec(PRIM_ITEM_RANGE_LBT, 0, {7})}, 0, UDI_NO_ACCESS},
        {"read-only item of the primary", {rec(899, 0, {1})}, 0, UDI_NO_ACCESS},
        {"offset outside the item", {rec(DBG_ITEM, 16, {1})}, 0, UDI_BAD_LENGTH},
        {"length past the item", {rec(DBG_ITEM, 15, {1, 2})}, 0, UDI_BAD_LENGTH},
        {"more than the configured phases", {rec(EXIGTM, 0, Bytes(4, 1))}, 0, UDI_BAD_LENGTH},
        {"timing value out of range", {rec(EXIGTM, 0, {51})}, 0, UDI_OUT_OF_RANGE},
        {"intergreen made none where the table has one",
         {rec(PRIM_ITEM_HS_INTERGREENS, static_cast<uint16_t>(with_entry), {255})},
         0,
         UDI_OUT_OF_RANGE},
        {"the other kind of download in progress", {rec(EXIGTM, 0, {13})}, CM_BUSY_PACKETS, UDI_BUSY},
        {"a later record fails: nothing stored",
         {rec(EXIGTM, 0, {14}), rec(5, 0, {1})},
         0,
         UDI_NOT_IN_DICTIONARY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cm_checksum_busy = c.busy_before;
        uint8_t reply_type = 0;
        EXPECT_EQ(download(c.records, CM_BUSY_TRANSFER, &reply_type), c.result);
        // The reply carries the result, except for 9 (the sender repeats the same message).
        EXPECT_EQ(reply_type, c.result == UDI_BUSY ? UDI_LOAD : c.result);
        EXPECT_EQ(cm_checksum_busy, c.busy_before) << "the transfer's busy bit is released";
    }
    EXPECT_EQ(prim_item_byte(EXIGTM, 0), 12);
    EXPECT_EQ(prim_item_byte(PRIM_ITEM_HS_INTERGREENS, static_cast<uint32_t>(with_entry)), own_intergreen);
    EXPECT_EQ(count_log_lines_containing("E: PROCCMND_RANGE_CHECK_P() rejected item=50; error=14"), 1);
    EXPECT_EQ(count_log_lines_containing("E: PROCCMND_RANGE_CHECK_P() rejected item=418; error=14"), 1);
}

TEST_F(PrimLinkTest, BadSumIsRefused) {
    start_example();
    uint8_t message[32] = {9, 0, UDI_LOAD, 0, 0, EXIGTM, 0, 0, 0, 1, 0, 3, 0, 0};
    updl_msg_checksum(message, 1);
    message[11] = 4;  // changed after the sum
    udi_request r{};
    udi_request_init(&r);
    r.interlock = CM_BUSY_TRANSFER;
    updl_prim_process_message(&r, message);
    EXPECT_EQ(r.result, UDI_BAD_CHECKSUM);
}

TEST_F(PrimLinkTest, TimeTableFollowsTheIntergreens) {
    start_example();
    uint32_t size = 0;
    const uint8_t* intergreens = prim_item_data(PRIM_ITEM_HS_INTERGREENS, &size);
    ASSERT_NE(intergreens, nullptr);
    ASSERT_EQ(size, 1024u);
    for (int i = 0; i < PRIM_PHASES; ++i) {
        for (int j = 0; j < PRIM_PHASES; ++j) {
            const uint8_t ig = intergreens[i * PRIM_PHASES + j];
            // 199 less the intergreen past the gaining phase's starting time, or none from 200 on.
            const int past_start = ig - LAMSEQ_starting_time(j);
            EXPECT_EQ(prim_time_table[j][i], ig >= 200 ? 255 : 199 - (past_start > 0 ? past_start : 0))
                << i << "->" << j;
        }
    }
}

TEST_F(PrimLinkTest, StatusRecordGoesOutBeforeTheTimingData) {
    set_clock_from_pc();
    init_prim();
    ASSERT_EQ(cm_state, CM_WAITING);
    efc_spi_exchange();
    ASSERT_EQ(spi_exchange_buffer.count, EFC_SPI_FRAME_SIZE);
    const uint8_t* f = spi_exchange_buffer.data;
    EXPECT_EQ(f[0], EFC_START_BYTE);
    EXPECT_EQ(f[1] | f[2] << 8, PRIM_STATUS_RECORD_SIZE + 4);
    EXPECT_EQ(f[3], PRIM_STATUS_RECORD_TYPE);
    EXPECT_TRUE(efc_frame_sum_ok(f + 3, PRIM_STATUS_RECORD_SIZE + 4));
    EXPECT_EQ(f[EFC_HEADER_SIZE + ST_PRIM_200MS_COUNT], prim_200ms_count);
}

TEST_F(PrimLinkTest, ControlFramesAreChecked) {
    set_clock_from_pc();
    init_prim();
    struct Case {
        const char* name;
        int payload;
        uint8_t type;
        bool corrupt;
        const char* line;
    };
    const Case cases[] = {
        {"length field 57", PC_MSG_SIZE + 1, PC_MSG_RECORD_TYPE, false, "E: EFCCTL: bad length"},
        {"wrong type", PC_MSG_SIZE, 0x68, false, "E: EFCCTL: bad type"},
        {"bad checksum", PC_MSG_SIZE, PC_MSG_RECORD_TYPE, true, "E: EFCCTL: bad checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        efc_spi_exchange();  // the primary's frame goes into the transfer area
        // The application takes it and leaves its control frame.
        Bytes frame(static_cast<size_t>(c.payload) + EFC_FRAME_EXTRA, 0);
        efc_frame_complete(frame.data(), c.type, 0, c.payload);
        if (c.corrupt) {
            frame[EFC_HEADER_SIZE] ^= 1;
        }
        std::memcpy(spi_exchange_buffer.data, frame.data(), frame.size());
        spi_exchange_buffer.count = static_cast<int32_t>(frame.size());
        efc_spi_transfer_complete();
        EXPECT_EQ(spi_exchange_buffer.count, 0);
        efc_spi_exchange();  // takes the control frame
        EXPECT_EQ(count_log_lines_containing(c.line), 1);
        spi_exchange_buffer.count = 0;
        efc_spi_transfer_complete();
    }
}

TEST_F(PrimLinkTest, TransferCountsOutsideTheFrameDoNothing) {
    set_clock_from_pc();
    init_prim();
    efc_spi_exchange();
    spi_exchange_buffer.count = EFC_SPI_FRAME_SIZE + 1;
    efc_spi_transfer_complete();
    EXPECT_EQ(spi_exchange_buffer.count, EFC_SPI_FRAME_SIZE + 1);
    efc_spi_exchange();  // still pending: the first time only a grace step
    EXPECT_EQ(efc_spi_missed_count, 0u);
    efc_spi_exchange();
    EXPECT_EQ(efc_spi_missed_count, 1u);
}

TEST_F(PrimLinkTest, FirmwareVersionBySubAddress) {
    set_clock_from_pc();
    init_prim();
    struct Case {
        uint8_t sub_address;
        Bytes payload;
    };
    const Case cases[] = {
        {1, {1, 0, 0, 0, '5', '8', '2', '7', '1'}},
        {2, {1, 0, 0, 0, '5', '8', '2', '7', '2'}},
        {7, {0x00, 0x07, 0x0C, 0x00, '5', '8', '2', '1', '3'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.sub_address));
        firmware_version_request(nullptr, 0, c.sub_address);
        ASSERT_EQ(efc_link_buffer.count, 9 + EFC_FRAME_EXTRA);
        EXPECT_EQ(efc_link_buffer.data[3], 41);
        EXPECT_EQ(efc_link_buffer.data[6], c.sub_address);
        EXPECT_EQ(Bytes(efc_link_buffer.data + 7, efc_link_buffer.data + 16), c.payload);
    }
    const uint8_t extra = 1;
    efc_link_buffer.count = 0;
    firmware_version_request(&extra, 1, 0);
    EXPECT_EQ(efc_link_buffer.count, 0);
    EXPECT_EQ(count_log_lines_containing("E: Bad request for firmware version received"), 1);
}

}  // namespace

namespace {

// Sends one packet of a UPDL message to the primary's handler; the answer is on the wire.
struct Answer {
    uint8_t type;
    uint8_t counter;
    Bytes payload;
};
Answer packet(uint8_t counter, const Bytes& payload) {
    efc_link_buffer.count = 0;
    updl_packet_received(payload.data(), static_cast<int>(payload.size()), counter);
    const int n = efc_link_buffer.count;
    if (n < EFC_FRAME_EXTRA) {
        return {0, 0, {}};
    }
    return {efc_link_buffer.data[3], efc_link_buffer.data[6],
            Bytes(efc_link_buffer.data + EFC_HEADER_SIZE, efc_link_buffer.data + n - 2)};
}

Bytes message_of(uint8_t type, const Bytes& records) {
    Bytes m(records.size() + 7, 0);
    const size_t length = records.size() + 3;
    m[0] = static_cast<uint8_t>(length);
    m[1] = static_cast<uint8_t>(length >> 8);
    m[2] = type;
    std::copy(records.begin(), records.end(), m.begin() + UPDL_RECORDS_OFFSET);
    updl_msg_checksum(m.data(), 1);
    return m;
}

TEST_F(PrimLinkTest, PacketsAnnouncingTooMuchAreRefused) {
    set_clock_from_pc();
    init_prim();
    // 5124 bytes announced: 5128 in all, one more than the buffer holds.
    const Answer a = packet(0, {0x04, 0x14, UDI_LOAD, 0, 0, 0, 0});
    EXPECT_EQ(a.type, 1);
    EXPECT_EQ(a.counter, 255);
    EXPECT_TRUE(a.payload.empty());
    EXPECT_EQ(packet(0, {9, 0, UDI_LOAD}).counter, 255) << "a first packet under 7 bytes";
    EXPECT_EQ(packet(3, {1, 2, 3}).counter, 255) << "a packet out of turn";
}

TEST_F(PrimLinkTest, DownloadInPacketsIsAcknowledgedThenAnswered) {
    start_example();
    const Bytes m = message_of(UDI_LOAD, {EXIGTM, 0, 0, 0, 1, 0, 9});
    ASSERT_EQ(m.size(), 14u);
    const Answer first = packet(0, Bytes(m.begin(), m.begin() + 7));
    EXPECT_EQ(first.counter, 0);
    EXPECT_TRUE(first.payload.empty());
    const Answer last = packet(1, Bytes(m.begin() + 7, m.end()));
    EXPECT_EQ(last.counter, 1);
    EXPECT_EQ(last.payload, (Bytes{3, 0, UDI_OK, 0, 0, UDI_OK, 0}));
    EXPECT_EQ(prim_item_byte(EXIGTM, 0), 9);
    const Answer again = packet(1, Bytes(m.begin() + 7, m.end()));
    EXPECT_EQ(again.counter, 1) << "a repeated packet is acknowledged again";
    EXPECT_TRUE(again.payload.empty());
}

TEST_F(PrimLinkTest, UploadInPacketsSendsTheReply) {
    start_example();
    const Bytes m = message_of(UDI_UPLOAD, {DBG_ITEM, 0, 0, 0, 16, 0});
    const Answer a = packet(0, m);
    ASSERT_EQ(a.payload.size(), 2u + 3 + 6 + 16 + 2);
    EXPECT_EQ(a.payload[2], UDI_UPLOAD_REPLY);
    EXPECT_EQ(a.payload[5], DBG_ITEM);
    EXPECT_TRUE(updl_msg_checksum(Bytes(a.payload).data(), 0));
}

}  // namespace
