// The link between the processors on the example junction: start-up, a healthy run, the request
// image and its frame, timing changes reaching the primary, and replies that must not be used.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/timing_transfer.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

using Bytes = std::vector<uint8_t>;

class LinkTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
    }
    // The host's start and calls up to the 25th executive call.
    static void start_and_run_to_call_25() {
        start_like_host();
        run_calls(25 - 11);
    }
    static size_t log_size() { return read_log().size(); }
    static std::vector<std::string> lines_since(size_t from) {
        const auto all = read_log();
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }
};

// Puts one record on the message wire as the primary would.
void put_on_wire(uint8_t type, const Bytes& payload) {
    ASSERT_LE(payload.size() + EFC_FRAME_EXTRA, static_cast<size_t>(EFC_LINK_BUFFER_SIZE));
    std::copy(payload.begin(), payload.end(), efc_link_buffer.data + EFC_HEADER_SIZE);
    efc_link_buffer.count =
        efc_frame_complete(efc_link_buffer.data, type, 0, static_cast<int>(payload.size()));
}

TEST_F(LinkTest, StartUpLinesComeInOrderOnTheirCalls) {
    const std::vector<std::pair<std::string, int>> expected = {
        {"I(CtlrPhaseDriver): Set up config data for primary, Length=17444, checksum=", 0},
        {"I(CtlrPhaseDriver): TransferTimingConfigToPrimary() - Download of group 907 to Primary Ok "
         "(power-up)",
         17},
        // The primary logs the arrival while it processes the download, before the transfer logs the
        // download's result.
        {"I(PrimarySim): Diag port: 'N: All timing data received from EFC'", 17},
        {"I(CtlrPhaseDriver): TransferTimingConfigToPrimary() - Download of group 895 to Primary Ok "
         "(power-up)",
         17},
        {"I(CtlrModuleAct): Controller software start-up complete", 20},
    };
    // The call on which each line appeared (0: before the first call, at the load).
    std::vector<std::pair<std::string, int>> seen;
    auto collect = [&](size_t from, int call) {
        for (const auto& line : lines_since(from)) {
            for (const auto& e : expected) {
                if (line.find(e.first) != std::string::npos) {
                    seen.emplace_back(e.first, call);
                }
            }
        }
    };
    collect(0, 0);
    set_clock_from_pc();
    for (int call = 1; call <= 25; ++call) {
        const size_t from = log_size();
        firmware_run_200ms(call == 1 ? 1 : 0);
        collect(from, call);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(cm_state, CM_RECEIVED);
    EXPECT_TRUE(AppStarted());
    EXPECT_EQ(prim_last_200ms_step_count, 15);
    for (int f = 0; f < FLF_COUNT; ++f) {
        EXPECT_EQ(FLFLGS[f], 0) << "FLF " << f;
        EXPECT_EQ(FLFLGS_H[f], 0) << "FLF " << f;
    }
    EXPECT_EQ(primary_reply_ram.block[P2A_CM_STATE], CM_RECEIVED);
}

TEST_F(LinkTest, HealthyRunLogsNoWarningOrError) {
    start_and_run_to_call_25();
    const size_t from = log_size();
    run_calls(300);
    for (const auto& line : lines_since(from)) {
        EXPECT_EQ(line.find(" W("), std::string::npos) << line;
        EXPECT_EQ(line.find(" E("), std::string::npos) << line;
    }
    EXPECT_EQ(app_reboot_requested(), 0u);
    EXPECT_EQ(count_log_lines_containing("on SPI has stopped"), 0);
    EXPECT_EQ(count_log_lines_containing("Watchdog ZXO routine count"), 0);
    EXPECT_EQ(count_log_lines_containing("a2p->primary_200ms_count"), 0);
    // Every request was taken: the primary's last period was one of the application's.
    EXPECT_EQ(prim_last_200ms_step_count, 15);
}

TEST_F(LinkTest, RequestImageAndItsFrameByteByByte) {
    start_and_run_to_call_25();
    // A fixed state: the primary's count as last reported, a time that is not the relay test's.
    primary_200ms_count = 0x5A;
    controller_clock.hour = 12;
    ASSERT_EQ(a2p_send(), 0);

    Bytes expected(A2P_SIZE, 0);
    const std::map<int, uint8_t> set_bytes = {
        {8, 0x01},                                           // A's start-up demand is waiting
        {12, 0x07},                                          // no on-crossing detector: full clearances
        {100, 0x90}, {101, 0xA5}, {102, 0x73}, {103, 0x98},  // safety_data_checksum 0x9873A590
        {108, 14},                                           // the movement implementation's word
        {132, 0x00}, {133, 0x80},                            // LV calibration 1.0 (Q15)
        {145, 8},                                            // stream 0 in start-up
        {193, 1},                                            // panel lamps enabled (LED_mode 0)
        {210, 1},                                            // sequencing enabled
        {211, 1},                                            // sequence flag
        {220, 9},                                            // recovery done: the primary was not in control
        {224, 1},    {225, 1},  // emulated clock source, SYNSRC 0: mains for both
        {226, 0x5A},            // the primary's count as last reported, no +1
    };
    for (const auto& [offset, value] : set_bytes) {
        expected[offset] = value;
    }
    for (int i = 0; i < A2P_SIZE; ++i) {
        EXPECT_EQ(a2p_T[i], expected[i]) << "byte " << i;
    }

    ASSERT_EQ(efc_link_buffer.count, 243);
    const uint8_t header[] = {0xBB, 0xEE, 0x00, 0x14, 0x00, 0x00, 0x00};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(efc_link_buffer.data[i], header[i]) << "header byte " << i;
    }
    EXPECT_EQ(std::memcmp(efc_link_buffer.data + 7, expected.data(), A2P_SIZE), 0);
    uint32_t sum = 0x14;
    for (uint8_t b : expected) {
        sum += b;
    }
    EXPECT_EQ(efc_link_buffer.data[241], static_cast<uint8_t>(sum));
    EXPECT_EQ(efc_link_buffer.data[242], static_cast<uint8_t>(sum >> 8));
}

TEST_F(LinkTest, TimingChangeThroughItemAccessReachesThePrimary) {
    start_and_run_to_call_25();
    constexpr uint16_t EXIGTM_ITEM = 50;
    const uint8_t before = prim_item_byte(EXIGTM_ITEM, 0);
    const uint8_t wanted = static_cast<uint8_t>(before == 10 ? 11 : 10);
    // A store of EXIGTM[0] as the handset makes it: {length, type 1, reserved, record, sum}.
    uint8_t message[64]{};
    const uint8_t record[] = {EXIGTM_ITEM, 0, 0, 0, 1, 0, wanted};
    message[0] = 3 + sizeof record;
    message[2] = UDI_LOAD;
    std::memcpy(message + UPDL_RECORDS_OFFSET, record, sizeof record);
    updl_msg_checksum(message, 1);
    udi_request r{};
    udi_request_init(&r);
    r.access = ACCESS_LEVEL3;
    r.interlock = INTERLOCK_HANDSET;
    updl_process_request(&r, message);
    ASSERT_EQ(r.result, UDI_OK);

    run_calls(1);
    EXPECT_EQ(prim_item_byte(EXIGTM_ITEM, 0), wanted);
    EXPECT_EQ(count_log_lines_containing(
                  "I(CtlrPhaseDriver): TransferTimingConfigToPrimary() - Update to Primary Ok (group 895)"),
              1);
    EXPECT_EQ(count_log_lines_containing("I(PrimarySim): Diag port: 'N: Config data updated by Application'"),
              2);
    run_calls(5);  // nothing changed since: no further download
    EXPECT_EQ(count_log_lines_containing("Update to Primary Ok"), 1);
}

// The transfer's message holds the last upload of the timing group on zeros, as a fresh upload
// into a cleared buffer gives it, also after the reply has shrunk (fewer phases) and after a
// download has written the primary's reply over its head.
TEST_F(LinkTest, TheTransferMessageHoldsTheLastUploadOnZeros) {
    const auto fresh_upload = [] {
        std::vector<uint8_t> m(UPDL_BUFFER_SIZE, 0);
        m[0] = 9;
        m[2] = UDI_UPLOAD;
        m[UPDL_RECORDS_OFFSET] = static_cast<uint8_t>(GROUP_TIMING);
        m[UPDL_RECORDS_OFFSET + 1] = static_cast<uint8_t>(GROUP_TIMING >> 8);
        updl_msg_checksum(m.data(), 1);
        udi_request r;
        udi_request_init(&r);
        r.command = UDI_UPLOAD;
        r.upload_size = UPDL_BUFFER_SIZE;
        updl_process_request(&r, m.data());
        return m;
    };
    const timing_transfer_ram_T& t = timing_transfer_ram;
    const auto check = [&](const char* when) {
        const std::vector<uint8_t> want = fresh_upload();
        EXPECT_EQ(std::vector<uint8_t>(t.last_upload, t.last_upload + UPDL_BUFFER_SIZE), want) << when;
        // Past the reply, the message is clear whatever was written over its head.
        const size_t end = 4u + (want[0] | want[1] << 8);
        EXPECT_EQ(std::vector<uint8_t>(t.message + end, t.message + UPDL_BUFFER_SIZE),
                  std::vector<uint8_t>(UPDL_BUFFER_SIZE - end, 0))
            << when;
    };
    start_and_run_to_call_25();
    check("after the start");
    const uint8_t phases = NUMFAZ;
    NUMFAZ = static_cast<uint8_t>(phases - 2);  // the phase items' replies are shorter
    TransferTimingConfigToPrimary(0);
    check("shorter");
    TransferTimingConfigToPrimary(0);
    check("shorter again");
    NUMFAZ = phases;
    TransferTimingConfigToPrimary(0);
    check("longer");
    TransferTimingConfigToPrimary(0);
    check("longer again");
}

TEST_F(LinkTest, RepliesOfTheWrongTypeOrLengthAreNotUsed) {
    start_and_run_to_call_25();
    struct Case {
        const char* name;
        uint8_t type;
        size_t length;
        const char* line;
        bool used;
    };
    const Case cases[] = {
        {"wrong type", 22, P2A_PAYLOAD_SIZE, "E(CtlrPhaseDriver): Received message 22, expected message 21",
         false},
        {"short", 21, 500, "E(CtlrPhaseDriver): Received 500 bytes from primary, too short", false},
        {"long", 21, 1010, "E(CtlrPhaseDriver): Received 1010 bytes from primary, too long", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        primary_reply_image_clear();
        Bytes payload(c.length, 0x77);
        put_on_wire(c.type, payload);
        p2a_process();
        EXPECT_EQ(count_log_lines_containing(c.line), 1);
        // Block byte 980 lies inside every payload: it tells whether the reply was taken.
        EXPECT_EQ(primary_reply_ram.block[P2A_LMU_INDICATION], c.used ? 0x77 : 0);
        if (c.used) {
            // 1007 bytes are kept: the block ends with the last of them, nothing is written past it.
            EXPECT_EQ(primary_reply_ram.block[P2A_BLOCK_SIZE - 1], 0x77);
        }
    }
}

TEST_F(LinkTest, ShortRecordsOfTheStatusPathAreNotUsed) {
    start_and_run_to_call_25();
    const uint8_t count = primary_200ms_count;
    Bytes status(PRIM_STATUS_RECORD_SIZE - 1, 0x33);
    primary_status_record_process(status.data(), static_cast<int>(status.size()));
    EXPECT_EQ(primary_200ms_count, count);
    EXPECT_EQ(
        count_log_lines_containing("E(CtlrPhaseDriver): Status record of 181 bytes from primary, too short"),
        1);
    Bytes php(PHP_DATA_SIZE - 1, 0x44);
    const uint8_t php_status = primary_reply_ram.php_data[0];  // the phase-driver processor's data
    php_data_store(php.data(), static_cast<int>(php.size()));
    EXPECT_EQ(primary_reply_ram.php_data[0], php_status);
    EXPECT_NE(primary_reply_ram.php_data[0], 0x44);
    Bytes card(LSLS_BLOCK_SIZE - 1, 0x55);
    lsls_card_block_store(card.data(), 2, static_cast<int>(card.size()));
    EXPECT_EQ(primary_reply_ram.lsls_blocks[2][0], 0);
    lsls_card_block_store(card.data(), 6, static_cast<int>(card.size()));  // no card 6: ignored
    EXPECT_EQ(count_log_lines_containing("too short"), 3);
}

TEST_F(LinkTest, RequestBitIsClearedOnceThePrimaryAcknowledgesIt) {
    start_and_run_to_call_25();
    prim_status_record[ST_FAILURE_COUNTERS] = 7;
    pc_msg_request(REQ_CLEAR_FAILURE_COUNTERS);
    run_calls(2);
    EXPECT_EQ(pc_msg[PC_REQUEST_BITS] & REQ_CLEAR_FAILURE_COUNTERS, 0);
    EXPECT_EQ(prim_status_record[ST_FAILURE_COUNTERS], 0);
    run_calls(2);
    EXPECT_EQ(prim_status_record[ST_REQUEST_ACK], 0);  // the bit fell: the primary's mark goes
}

}  // namespace

// The primary's conflict report: the conflict mask, then its three colour words interleaved byte
// by byte.
TEST_F(LinkTest, ConflictReportIsReadWithItsInterleavedColourWords) {
    start_and_run_to_call_25();
    Bytes payload(P2A_PAYLOAD_SIZE, 0);
    uint8_t* report = payload.data() + (P2A_FLF5 - EFC_HEADER_SIZE);
    report[0] = 0x03;                                                    // A and B conflict
    const uint32_t colour[3] = {0x00000002u, 0x00000000u, 0x00010001u};  // B red, A and Q green
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 4; ++i) {
            report[4 + 3 * i + k] = static_cast<uint8_t>(colour[k] >> (8 * i));
        }
    }
    put_on_wire(P2A_TYPE, payload);
    p2a_process();
    EXPECT_EQ(count_log_lines_containing(
                  "Phases AB------------------------------ Conflict (FLF 5:255 Reported by Primary)"),
              1);
    EXPECT_EQ(count_log_lines_containing("Phase -B------------------------------ at Red on conflict"), 1);
    EXPECT_EQ(count_log_lines_containing("at Amber on conflict"), 0);
    EXPECT_EQ(count_log_lines_containing("Phase A---------------Q--------------- at Green on conflict"), 1);
    EXPECT_EQ(FLFLGS[5], 255);
}
