// The serial terminal service on an emulated serial line on the running example junction: the
// line carries a terminal's bytes to the controller's set-baud, read and write operations, intact
// only while both ends run at one rate.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/serial_terminal.h"
#include "ConApp/Handset/terminal.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

// A serial line between a terminal and the controller's port. At different rates every byte
// arrives as a NUL (a framing error); a seven-bit terminal adds even parity in bit 7, which a
// seven-bit port strips.
struct SerialLine {
    uint32_t terminal_rate = 19200;
    bool terminal_seven_bits = false;
    uint32_t port_rate = 0;
    uint8_t port_code = 0;
    std::vector<uint32_t> rates_set;
    std::deque<uint8_t> to_port;
    std::string to_terminal;

    void type(const std::string& text) {
        for (char c : text) {
            uint8_t b = static_cast<uint8_t>(c);
            if (terminal_seven_bits && (__builtin_popcount(b) & 1) != 0) {
                b = static_cast<uint8_t>(b | 0x80);
            }
            to_port.push_back(b);
        }
    }
    std::string take() {
        std::string out;
        out.swap(to_terminal);
        return out;
    }
};
SerialLine line;

void line_set_baud(uint32_t baud, uint8_t code) {
    line.port_rate = baud;
    line.port_code = code;
    line.rates_set.push_back(baud);
}

int line_read(uint8_t* buffer, int maximum) {
    int n = 0;
    while (n < maximum && !line.to_port.empty()) {
        uint8_t b = line.to_port.front();
        line.to_port.pop_front();
        if (line.port_rate != line.terminal_rate) {
            b = 0;
        } else if (line.port_code == 126) {
            b = static_cast<uint8_t>(b & 0x7F);
        }
        buffer[n++] = b;
    }
    return n;
}

int line_write(const uint8_t* buffer, int count) {
    for (int i = 0; i < count; ++i) {
        line.to_terminal += line.port_rate == line.terminal_rate ? static_cast<char>(buffer[i]) : '?';
    }
    return count;
}

class SerialTerminalTest : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        line = SerialLine{};
    }

    // The example junction running, the serial line registered and its cable connected.
    void start_with_line(uint32_t terminal_rate) {
        load_and_start("example", "PME_CODE 123");
        ASSERT_FALSE(HasFatalFailure());
        line.terminal_rate = terminal_rate;
        terminal_interface_T ops{};
        ops.set_baud = line_set_baud;
        ops.read = line_read;
        ops.write = line_write;
        EXPECT_EQ(app_terminal_is_connected(&ops), 0) << "the local handset stays as it was";
        serial_terminal_server_set(true);
        step(1);
        line.take();
    }

    // Presses Enter until the port has found the rate (at most a few tries).
    void settle() {
        for (int k = 0; k < 6 && count_log_lines_containing("handset auto-baud completed") == 0; ++k) {
            line.type("\r");
            step(1);
        }
        ASSERT_EQ(count_log_lines_containing("handset auto-baud completed"), 1);
    }

    // Types on the terminal, runs one call and returns what the terminal received.
    std::string send(const std::string& text) {
        line.type(text);
        step(1);
        return line.take();
    }
};

}  // namespace

// The port starts at 19200 baud; a terminal at 1200 baud sends garbage until the port has tried
// 9600 and 1200; then the banner comes once, the prompt, and commands are served.
TEST_F(SerialTerminalTest, AutoBaudFindsTheTerminalsRateAndSendsTheBanner) {
    start_with_line(1200);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count_log_lines_containing("Local RS232 handset server connected"), 1);
    settle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(line.rates_set, (std::vector<uint32_t>{19200, 9600, 1200}));
    EXPECT_EQ(line.port_code, 128);
    EXPECT_EQ(count_log_lines_containing("handset auto-baud completed: 1200 baud, 80 data"), 1);
    EXPECT_EQ(line.take(), "\r\nDORVAN\r\n\r\n>\r\n");
    EXPECT_EQ(send("MAX A\r"), "\r\nMAX A:30\r");
    EXPECT_GE(count_log_lines_containing("6 handset chars read"), 1);
    // Comments are dropped up to "/" (or a carriage return); escape "[" "A" recalls the last line.
    EXPECT_EQ(send("; a note/MAX B\r"), "\r\nMAX B:30\r");
    EXPECT_EQ(send("/"), "\r\n>\r\n");
    EXPECT_EQ(send("\x1b[A"), "\r\nMAX B") << "the history line, as if typed";
    EXPECT_EQ(send("\r"), "\r\nMAX B:30\r");
    // The local handset's session is a separate one.
    EXPECT_EQ(count_log_lines_containing("Handset session lock fail"), 0);
    serial_terminal_server_set(false);
    EXPECT_EQ(count_log_lines_containing("Local RS232 handset server disconnected"), 1);
    EXPECT_EQ(send("MAX A\r"), "");
}

// A terminal sends faster than the controller serves: a command typed behind another in one batch
// runs in the next pass, not lost.
TEST_F(SerialTerminalTest, ACommandTypedBehindAnotherRunsInTheNextPass) {
    start_with_line(19200);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    ASSERT_FALSE(HasFatalFailure());
    line.take();
    EXPECT_EQ(send("MAX A\rMAX B\r"), "\r\nMAX A:30\r");
    EXPECT_EQ(send(""), "\r\nMAX B:30\r");
    EXPECT_EQ(send(""), "");
}

// A seven-bit terminal with even parity: the characters tell the port to take seven bits.
TEST_F(SerialTerminalTest, AutoBaudTakesSevenBitCharacters) {
    start_with_line(19200);
    ASSERT_FALSE(HasFatalFailure());
    line.terminal_seven_bits = true;
    line.type("A\r");
    step(1);
    EXPECT_EQ(line.port_code, 126);
    settle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count_log_lines_containing("handset auto-baud completed: 19200 baud, 7e data"), 1);
    line.take();
    EXPECT_EQ(send("MAX A\r"), "\r\nMAX A:30\r");
}

// "$" sets the full-screen mode: the screen is cleared and drawn with the phase status block; a
// pass with nothing new sends nothing; a command's reply changes only the rows it touches.
TEST_F(SerialTerminalTest, FullScreenDrawsThePhaseStatusBlockAndSendsOnlyChanges) {
    start_with_line(19200);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    ASSERT_FALSE(HasFatalFailure());
    step(2);
    line.take();
    const std::string first = send("$");
    EXPECT_EQ(count_log_lines_containing("Full screen mode set to 1"), 1);
    EXPECT_EQ(first.rfind("\x1b[2J", 0), 0u) << "cleared first";
    EXPECT_NE(
        first.find("\x1b[1;1HA B C D E F G H I J K L M N O P Q R S T U V W X Y Z A2B2C2D2E2F2AR S1 S2 NRM"),
        std::string::npos);
    EXPECT_NE(first.find("S3 S4 S5 MAN"), std::string::npos);
    EXPECT_NE(first.find("SIGNALS OFF DIM"), std::string::npos);
    EXPECT_NE(first.find("\x1b[10;1H" + std::string(80, '=')), std::string::npos);
    // Phase A is green at rest: its column of the green row.
    EXPECT_NE(first.find("\x1b[4;1HG"), std::string::npos) << "A green";
    EXPECT_EQ(send(""), "") << "nothing changed";
    const std::string reply = send("MAX A\r");
    EXPECT_NE(reply.find("MAX A:30"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("\x1b[1;"), std::string::npos) << "the header row is not sent again";
    EXPECT_EQ(reply.find("\x1b[2J"), std::string::npos);
    send("$");
    EXPECT_EQ(count_log_lines_containing("Full screen mode set to 0"), 1);
}

// A '"' typed first shows the recall list: on a line terminal the ten slots at once, each with the
// keys that replay it; a slot restored damaged shows its unprintable bytes as "?".
TEST_F(SerialTerminalTest, RecallListShowsTheSlotsWithTheKeysThatReplayThem) {
    start_with_line(19200);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    ASSERT_FALSE(HasFatalFailure());
    line.take();
    EXPECT_EQ(send("MAX B\r"), "\r\nMAX B:30\r");
    // ".." and a digit, in one batch, store the last command in that slot and replay it.
    EXPECT_EQ(send("..3"), "\r\nMAX B:30\r");
    send("/");
    std::memcpy(RECALLBUF + 7 * HANDSET_RECALL_LENGTH,
                "MAX\x01"
                "C\r",
                6);
    EXPECT_EQ(send("\""), "\r\n.0\r\n.1\r\n.2\r\n.3 MAX B\r\n.4\r\n.5\r\n.6\r\n.7 MAX?C\r\n.8\r\n.9\r\n");
    // The list names the keys: "." and 3 replay the slot.
    send("/");
    send(".");
    EXPECT_EQ(send("3"), "\r\nMAX B:30\r");
}

// On the full screen '"' puts the recall list in place of the phase status block, slots 0-4 on
// the left and 5-9 on the right; a second '"' brings the status block back.
TEST_F(SerialTerminalTest, RecallListTakesThePlaceOfTheStatusBlockOnTheFullScreen) {
    start_with_line(19200);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    ASSERT_FALSE(HasFatalFailure());
    send("MAX A\r");
    send("..");
    send("8");
    send("/");
    send("$");
    const std::string list = send("\"");
    // Row 4 is sent whole from its first column: slot 3, then slot 8 from column 41.
    const size_t row4 = list.find("\x1b[4;1H.3 ");
    ASSERT_NE(row4, std::string::npos) << list;
    EXPECT_EQ(list.substr(row4 + 6 + 40, 9), ".8 MAX A ") << list;
    EXPECT_NE(list.find("\x1b[1;1H.0 "), std::string::npos) << list;
    EXPECT_EQ(list.find("AR S1 S2 NRM"), std::string::npos) << "the status block is gone";
    EXPECT_EQ(list.find("\x1b[10;"), std::string::npos) << "the separator stays";
    EXPECT_EQ(list.find("\x1b[2J"), std::string::npos) << "only the changed rows are sent";
    EXPECT_EQ(send(""), "") << "nothing changed";
    send(".");
    EXPECT_NE(send("8").find("MAX A:30"), std::string::npos);
    const std::string status = send("\"");
    EXPECT_NE(status.find("A B C D E F"), std::string::npos) << status;
    EXPECT_NE(status.find("AR S1 S2 NRM"), std::string::npos) << status;
}

// A serial session without input for 21 minutes is ended with a warning; typing again starts a
// new one. End-of-transmission ends it at once.
TEST_F(SerialTerminalTest, InactivityEndsTheSerialSessionAfterTwentyOneMinutes) {
    start_with_line(19200);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    ASSERT_FALSE(HasFatalFailure());
    line.take();
    const char* const warning = "RS232 handset session over serial link disconnected due to inactivity";
    run_calls(6290);
    EXPECT_EQ(count_log_lines_containing(warning), 0) << "not before 21 minutes";
    EXPECT_TRUE(handset_port.serial_active);
    run_calls(20);
    EXPECT_EQ(count_log_lines_containing(warning), 1);
    EXPECT_FALSE(handset_port.serial_active);
    line.take();
    EXPECT_EQ(send("MAX A\r"), "\r\nMAX A:30\r") << "a new session serves the line typed";
    EXPECT_TRUE(handset_port.serial_active);
    EXPECT_EQ(send("\x04"), "");
    EXPECT_FALSE(handset_port.serial_active);
}
