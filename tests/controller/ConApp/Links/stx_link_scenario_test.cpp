// The application's small links on the running example junction: the message pairs 30/31 and 50/51
// answered by the primary over the real message path, the remote reboot that the handset's RBC
// starts from a shutdown and that reaches the primary through the request, and the STX link's text
// frames through its serial port stand-in.
#include <string>
#include <vector>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

struct FlashReply {
    int calls = 0;
    uint16_t on = 0, off = 0, value = 0;
    uint8_t a = 0, b = 0, c = 0;
} flash;

struct SecReply {
    int calls = 0;
    uint16_t word = 0xFFFF;
    uint8_t a = 0xFF, b = 0xFF, c = 0xFF;
} sec;

class LinksTest : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        host_hooks.flash_times_reply = [](uint16_t on, uint16_t off, uint16_t value, uint8_t a, uint8_t b,
                                          uint8_t c) { flash = {flash.calls + 1, on, off, value, a, b, c}; };
        host_hooks.sec_reply = [](uint16_t word, uint8_t a, uint8_t b, uint8_t c) {
            sec = {sec.calls + 1, word, a, b, c};
        };
    }
    // The application's half sends, the primary's dispatcher answers and the application's half
    // takes the reply; the receive's result.
    static int round_trip(int (*send)(), int (*receive)()) {
        EXPECT_EQ(send(), 1);
        efc_poll();
        return receive();
    }
};

// Between two cycles the message path is free: the application's half sends, the primary's
// dispatcher answers, the application's half takes the reply.
TEST_F(LinksTest, MessagePairsRoundTripThroughThePrimary) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", "ONFLSH 30\nOFFFLSH 20\n"));
    step(5);

    // The first message after a start carries the changed flag: the primary takes the times.
    ASSERT_EQ(round_trip(prim_msg30_send, prim_msg31_receive), 1);
    EXPECT_EQ(flash.calls, 1);
    EXPECT_EQ(flash.on, 600);
    EXPECT_EQ(flash.off, 400);
    EXPECT_EQ(flash.value, 2);
    EXPECT_EQ(flash.a, 1);
    EXPECT_EQ(flash.b, 4);
    EXPECT_EQ(flash.c, 3);

    // Unchanged times: the primary answers with its own 400 ms.
    step(1);
    ASSERT_EQ(round_trip(prim_msg30_send, prim_msg31_receive), 1);
    EXPECT_EQ(flash.on, 400);
    EXPECT_EQ(flash.off, 400);

    step(1);
    ASSERT_EQ(round_trip(sec_request50_send, sec_reply51_receive), 1);
    EXPECT_EQ(sec.calls, 1);
    EXPECT_EQ(sec.word, 0);
    EXPECT_EQ(sec.a + sec.b + sec.c, 0);

    // A reply of the other pair is not taken, and says so.
    step(1);
    EXPECT_EQ(round_trip(sec_request50_send, prim_msg31_receive), 0);
    EXPECT_EQ(count_log_lines_containing("Received message 51, expected message 31"), 1);
    EXPECT_EQ(flash.calls, 2);

    // The junction runs on.
    step(50);
    EXPECT_EQ(joined(traffic_violations()), "");
}

constexpr const char* ACCESS_CODE = "PME_CODE 5\n";

TEST_F(LinksTest, RemoteRebootIsRefusedWithoutShutdown) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", ACCESS_CODE));
    step(5);
    ASSERT_EQ(type_handset("PME=5\r"), "\r\nPME:0\r");  // write access for the session
    EXPECT_EQ(type_handset("RBC=7\r"), "\r\nRBC=7*I\r\n");
    EXPECT_EQ(remote_reboot_ram.code, 0);
    EXPECT_EQ(type_handset("RBC\r"), "\r\nRBC:0 !Shutdown\r");
    step(60);
    EXPECT_EQ(app_reboot_requested(), 0u);
    EXPECT_EQ(count_log_lines_containing("Remote Reboot"), 0);
}

// A shutdown (a stalled routine turns the lamps off), RFL=1 asks for the reset at the next start,
// and RBC with a code counts 10 s down, hands the code to the primary at 1 s and then asks for the
// reboot; clearing the code during the count-down stops it.
TEST_F(LinksTest, RemoteRebootFromShutdownReachesThePrimaryAndRequestsTheReboot) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", ACCESS_CODE));
    step(20);
    app_stalled_routines = APP_STALL_200MS_MODULE;
    step(1);
    app_stalled_routines = 0;
    ASSERT_EQ(LMPOVER, 1);
    step(5);
    ASSERT_EQ(type_handset("PME=5\r"), "\r\nPME:0\r");
    EXPECT_EQ(type_handset("RBC=9\r"), "\r\nRBC=9*I\r\n") << "RFL:2 not asked for";
    EXPECT_EQ(type_handset("RBC\r"), "\r\nRBC:0 !RFL:2\r");
    type_handset("RFL=1\r");
    step(2);
    ASSERT_EQ(RESLOG, RFL_AT_START);
    EXPECT_EQ(type_handset("RBC\r"), "\r\nRBC:0 Ready\r");

    // Cleared during the count-down: stopped.
    type_handset("RBC=9\r");
    EXPECT_EQ(count_log_lines_containing("Remote Reboot: Code 9 accepted. Count down started..."), 1);
    step(10);
    EXPECT_EQ(type_handset("RBC\r"), "\r\nRBC:9 8s\r");
    type_handset("RBC=0\r");
    step(1);
    EXPECT_EQ(count_log_lines_containing("Remote Reboot: Count down stopped at"), 1);
    EXPECT_EQ(remote_reboot_ram.countdown, -1);

    type_handset("RBC=7\r");
    ASSERT_EQ(count_log_lines_containing("Remote Reboot: Code 7 accepted. Count down started..."), 1);
    int sent_at = -1;
    int requested_at = -1;
    for (int i = 0; i < 60 && requested_at < 0; ++i) {
        step(1);
        if (sent_at < 0 && count_log_lines_containing("Remote Reboot: Sending code 7 to Primary") == 1) {
            sent_at = i;
        }
        if (app_reboot_requested() != 0) {
            requested_at = i;
        }
    }
    ASSERT_GE(sent_at, 0);
    ASSERT_GE(requested_at, 0);
    EXPECT_EQ(requested_at - sent_at, 4);  // 5 x 200 ms from the hand-over to the request
    EXPECT_EQ(count_log_lines_containing("Remote Reboot - reboot requested"), 1);
    EXPECT_EQ(prim_a2p[A2P_REMOTE_REBOOT], 7);
    EXPECT_EQ(count_log_lines_containing("Remote reboot request received."), 1);
    step(1);
    EXPECT_EQ(type_handset("RBC\r"), "\r\nRBC:7 Rebooting\r");
}

// The STX port stand-in: the test plays the outstation.
std::vector<uint8_t> stx_in;
std::string stx_out;

std::string frame(uint8_t start, uint8_t type, const std::vector<uint8_t>& data) {
    static const char* digits = "0123456789ABCDEF";
    std::vector<uint8_t> body{type};
    body.insert(body.end(), data.begin(), data.end());
    const uint16_t crc = stx_crc16(body.data(), static_cast<int>(body.size()));
    std::string f(1, static_cast<char>(start));
    f += static_cast<char>(type);
    for (uint8_t b : data) {
        f += digits[b >> 4];
        f += digits[b & 15];
    }
    for (uint8_t b : {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}) {
        f += digits[b >> 4];
        f += digits[b & 15];
    }
    return f + '\x03';
}

class StxTest : public LinksTest {
  protected:
    void SetUp() override {
        LinksTest::SetUp();
        stx_port.read = [](uint8_t* buffer, int capacity) {
            int n = 0;
            while (n < capacity && !stx_in.empty()) {
                buffer[n++] = stx_in.front();
                stx_in.erase(stx_in.begin());
            }
            return n;
        };
        stx_port.write = [](const uint8_t* bytes, int length) {
            stx_out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        };
    }
    void TearDown() override {
        stx_port_reset();
        LinksTest::TearDown();
    }
    std::string exchange(const std::string& text) {
        stx_in.assign(text.begin(), text.end());
        stx_out.clear();
        step(1);
        return stx_out;
    }
};

TEST(StxCrc, ModbusRulesSwappedHighByteFirst) {
    const uint8_t type = 0x10;
    // The Modbus CRC of 0x10 is 0x8CBE (sent low byte 0xBE first); swapped so 0xBE goes first.
    EXPECT_EQ(stx_crc16(&type, 1), 0xBE8C);
    EXPECT_EQ(stx_crc16(&type, 0), 0xFFFF);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(stx_crc16(check, 9), 0x374B);  // the standard check value 0x4B37, swapped
}

TEST_F(StxTest, FramesAreAnsweredAndBadOnesRefused) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(5);
    flag_record[448] = 0x11;
    flag_record[449] = 0x22;
    flag_record[450] = 0x33;
    flag_record[451] = 0x44;
    // A frame with one digit of its checksum changed.
    const auto bad_crc = [](std::string f) {
        f[2] = f[2] == '0' ? '1' : '0';
        return f;
    };
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    } const cases[] = {
        {"read the word at 448", "noise" + frame(0x02, 37, {}), frame(0x01, 37, {0x11, 0x22, 0x33, 0x44})},
        {"store two bytes", frame(0x02, 34, {0xAB, 0xCD}), frame(0x01, 34, {0xAB, 0xCD})},
        {"unknown type", frame(0x02, 40, {}), frame(0x01, 0x50, {2})},
        {"bad CRC", bad_crc(frame(0x02, 37, {})), frame(0x01, 0x50, {1})},
        {"clock outside the calendar", frame(0x02, 21, {0, 0, 0x20 | 25, 1, 1, 26}), frame(0x01, 0x50, {1})},
        {"lower-case digits",
         "\x02"
         "%"
         "abcd\x03",
         frame(0x01, 0x50, {1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(c.request), c.reply);
    }
    EXPECT_EQ(flag_record[455], 0xAB);
    EXPECT_EQ(flag_record[456], 0xCD);
    // A frame split over two periods is answered when its end arrives.
    const std::string f = frame(0x02, 20, {});
    EXPECT_EQ(exchange(f.substr(0, 3)), "");
    EXPECT_EQ(exchange(f.substr(3)), frame(0x01, 20, {2, flag_record[459]}));
}

TEST_F(StxTest, ClockSetFromTheOutstationReachesTheControllerClock) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(5);
    // Tuesday (code 3), 14:25:30 on 9 March 2027.
    const std::vector<uint8_t> time = {30, 25, 3 << 5 | 14, 9, 3, 27};
    EXPECT_EQ(exchange(frame(0x02, 21, time)), frame(0x01, 21, time));
    step(10);
    std::string reply = exchange(frame(0x02, 18, {}));
    ASSERT_GE(reply.size(), 14u);
    EXPECT_EQ(reply.substr(4, 10), frame(0x01, 18, {0, 25, 3 << 5 | 14, 9, 3, 27}).substr(4, 10));
}

}  // namespace
