// The ESP link on the running example junction: the per-unit words (the serial UTC unit 0, and any
// number that is not a MOVA unit, and the MOVA units 1-4 keep their own words; unit 0's output
// byte releases its bit 0 only while the controller runs its signals normally), and the link over
// an emulated serial line with the ESP cable: its opening, its receiver and the messages it
// answers: the unit bits controlling the junction through the serial UTC bytes, the handset
// characters of a serial terminal session, the remote-monitor status reports of the lamp and
// detector monitoring, and configuration uploads and downloads.
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Handset/serial_terminal.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

class EspLinkTest : public ScenarioTest {};

// The far end of an emulated serial line with the ESP cable: what it sends waits in `to_controller`,
// what the controller writes lands in `from_controller`.
struct SerialLine {
    bool cable = true;
    std::deque<uint8_t> to_controller;
    std::vector<uint8_t> from_controller;
};
SerialLine line;

void plug_in_the_line() {
    line = SerialLine{};
    esp_port.status = [] { return static_cast<uint8_t>(line.cable ? ESP_CABLE_PRESENT : 0); };
    esp_port.read = [](uint8_t* buffer, int capacity) {
        int n = 0;
        while (n < capacity && !line.to_controller.empty()) {
            buffer[n++] = line.to_controller.front();
            line.to_controller.pop_front();
        }
        return n;
    };
    esp_port.write = [](const uint8_t* bytes, int length) {
        line.from_controller.insert(line.from_controller.end(), bytes, bytes + length);
    };
}

// An ESP frame as the outstation sends it: 0xBB, length (data + 4), type, two zero bytes, count,
// data, and the 16-bit sum of the length bytes from the type byte.
std::vector<uint8_t> esp_frame(uint8_t type, uint8_t count, const std::vector<uint8_t>& data) {
    const int length = static_cast<int>(data.size()) + 4;
    std::vector<uint8_t> f;
    f.reserve(data.size() + 9);
    for (uint8_t b : {uint8_t{0xBB}, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), type,
                      uint8_t{0}, uint8_t{0}, count}) {
        f.push_back(b);
    }
    for (uint8_t b : data) {
        f.push_back(b);
    }
    uint16_t sum = 0;
    for (size_t i = 3; i < f.size(); ++i) {
        sum = static_cast<uint16_t>(sum + f[i]);
    }
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(static_cast<uint8_t>(sum >> 8));
    return f;
}

void send(const std::vector<uint8_t>& bytes) {
    line.to_controller.insert(line.to_controller.end(), bytes.begin(), bytes.end());
}

// The controller's replies, each checked as a frame; a malformed one fails the test.
struct Reply {
    uint8_t type;
    uint8_t count;
    std::vector<uint8_t> data;
};
std::vector<Reply> replies() {
    std::vector<Reply> out;
    const std::vector<uint8_t>& b = line.from_controller;
    size_t i = 0;
    while (i + 9 <= b.size()) {
        EXPECT_EQ(b[i], 0xBB);
        const int length = b[i + 1] | b[i + 2] << 8;
        if (i + length + 5 > b.size()) {
            ADD_FAILURE() << "reply cut short";
            break;
        }
        uint16_t sum = 0;
        for (int k = 0; k < length; ++k) {
            sum = static_cast<uint16_t>(sum + b[i + 3 + k]);
        }
        EXPECT_EQ(sum, b[i + 3 + length] | b[i + 4 + length] << 8) << "reply checksum";
        out.push_back(
            {b[i + 3], b[i + 6], std::vector<uint8_t>(b.begin() + i + 7, b.begin() + i + 3 + length)});
        i += length + 5;
    }
    EXPECT_EQ(i, b.size()) << "bytes after the last reply";
    line.from_controller.clear();
    return out;
}

const std::string ESP_ENABLED = "FACTAB@31 1\n";

// One controller call of the running test.
std::function<void()> run_call;

class EspLineTest : public EspLinkTest {
  protected:
    void SetUp() override {
        EspLinkTest::SetUp();
        plug_in_the_line();
        run_call = [this] { step(); };
    }
    void TearDown() override {
        run_call = nullptr;
        esp_port_reset();
        EspLinkTest::TearDown();
    }
    // Loaded, started and the link opened (the cable seen by three supervisions).
    void open_link(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", ESP_ENABLED + extra));
        ASSERT_TRUE(step_until([] { return esp_ram.link_up == 255; }, 5));
        replies();
    }
};

TEST_F(EspLineTest, TheLinkOpensOnTheCableAndAnswersAPoll) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", ESP_ENABLED));
    EXPECT_EQ(esp_ram.link_up, 255) << "the cable was seen during the start";
    send(esp_frame(0, 5, {}));
    step();
    const auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 0);
    EXPECT_EQ(r[0].count, 5);
    EXPECT_TRUE(r[0].data.empty());
    EXPECT_EQ(esp_ram.good_frames[0], 1u);
}

TEST_F(EspLineTest, WithoutTheFacilityOrTheCableNothingIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example"));
    send(esp_frame(0, 5, {}));
    step(5);
    EXPECT_EQ(esp_ram.link_up, 0);
    EXPECT_TRUE(line.from_controller.empty());
    esp_port_reset();
    plug_in_the_line();
    line.cable = false;
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", ESP_ENABLED));
    send(esp_frame(0, 5, {}));
    step(5);
    EXPECT_EQ(esp_ram.link_up, 0);
    EXPECT_TRUE(line.from_controller.empty());
}

// The unit bits: the force flag and force bytes become unit 0's control word, the reply carries
// unit 0's detector pair, output byte and status word; without a new frame for 15 periods the
// force bits are cleared.
TEST_F(EspLineTest, UnitBitsSetTheSerialUtcControlWordUntilTheyTimeOut) {
    ASSERT_NO_FATAL_FAILURE(open_link());
    send(esp_frame(7, 9, {0x01, 0x10, 0x00, 0x00, 0x80}));
    step();
    EXPECT_EQ(esp_unit_word_get(0), 0x80000010u);
    EXPECT_EQ(esp_ram.force_flag, 0x01);
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, 7);
    EXPECT_EQ(r[0].count, 9);
    ASSERT_EQ(r[0].data.size(), 13u);
    uint32_t pair[2];
    esp_unit_pair_get(0, pair);
    EXPECT_EQ(
        r[0].data[0] | r[0].data[1] << 8 | r[0].data[2] << 16 | static_cast<uint32_t>(r[0].data[3]) << 24,
        pair[0]);
    EXPECT_EQ(r[0].data[8], esp_unit_output_byte_get(0));
    EXPECT_EQ(r[0].data[8] & 0x01, 0x01) << "the signals run normally";
    // Missing force bytes are 0; a flag without bit 0 keeps the word.
    send(esp_frame(7, 10, {0x01, 0x22}));
    step();
    EXPECT_EQ(esp_unit_word_get(0), 0x22u);
    send(esp_frame(7, 11, {0x00}));
    step();
    EXPECT_EQ(esp_unit_word_get(0), 0x22u);
    EXPECT_EQ(replies().size(), 2u);
    const int before = count_log_lines_containing("Timeout Expired - Force Bits cleared");
    step(14);
    EXPECT_EQ(esp_unit_word_get(0), 0x22u);
    step();
    EXPECT_EQ(esp_unit_word_get(0), 0u);
    EXPECT_EQ(esp_ram.force_flag, 0);
    EXPECT_EQ(count_log_lines_containing("N(CtlrESPort): Timeout Expired - Force Bits cleared") - before, 1);
}

uint32_t le32_at(const std::vector<uint8_t>& d, int at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// The I/O image of the running junction: the input bits seen since the last poll (a pulse shorter
// than the poll period is not lost, and the next poll starts again), the lamps the primary reports
// and each stream's stage and mode; the request's first two bytes become the control word.
TEST_F(EspLineTest, TheIoImageReportsTheRunningJunction) {
    ASSERT_NO_FATAL_FAILURE(open_link());
    ASSERT_GE(NUMPRT, 1);
    ASSERT_LE(NUMPRT, 12);
    ASSERT_EQ(OPPRT & 0x1, 0u) << "port 0 is an input port";
    step(10);
    set_input(1, true);  // B's detector, briefly
    step();
    set_input(1, false);
    step(2);
    send(esp_frame(5, 50, {0x34, 0x12}));
    step();
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].data.size(), 51u);
    const std::vector<uint8_t>& d = r[0].data;
    EXPECT_EQ(d[0] & 0x02, 0x02) << "B's detector was seen";
    EXPECT_EQ(esp_ram.io_control_word, 0x1234);
    EXPECT_EQ(d[12] | d[13] << 8, static_cast<int>(OPPRT & 0xFFFF));
    EXPECT_EQ(d[15] & 0x01, 0x01) << "lamps on";
    EXPECT_EQ(le32_at(d, 16) & 0x7, 0x6u) << "B and C at red";
    EXPECT_EQ(le32_at(d, 24) & 0x7, 0x1u) << "A at green";
    EXPECT_EQ(le32_at(d, 28) & 0x1, 0x1u);
    EXPECT_EQ(d[33], stream_stage_at_row[0]);
    EXPECT_EQ(d[41], stream_mode[0]);
    EXPECT_EQ(d[42], 0) << "no stream 1";
    step();
    send(esp_frame(5, 51, {}));
    step();
    r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data[0] & 0x02, 0) << "seen afresh since the last poll";
    EXPECT_EQ(esp_ram.io_control_word, 0x1234) << "a request without data keeps the word";
}

// A bad frame is logged and the line is resynchronised: its bytes and whatever follows in the
// same burst are dropped, and the next frame after a quiet call is answered.
TEST_F(EspLineTest, BadFramesAreLoggedAndTheReceiverResynchronises) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* line;
    };
    std::vector<uint8_t> bad_sum = esp_frame(0, 3, {1, 2});
    bad_sum.back() ^= 0x01;
    std::vector<uint8_t> too_long = {0xBB, 0x05, 0x04, 0, 0, 0, 1};  // length 1029
    const Case cases[] = {
        {"bad start byte", {0x55, 0x04, 0x00, 0, 0, 0, 1, 1, 0}, "W(CtlrESPort): Bad SOM (0x55)"},
        {"length 1029", too_long, "W(CtlrESPort): Bad length (1029)"},
        {"length 3", {0xBB, 0x03, 0x00, 0, 0, 0, 1}, "W(CtlrESPort): Bad length (3)"},
        {"bad checksum", bad_sum, "W(CtlrESPort): Bad csum"},
    };
    ASSERT_NO_FATAL_FAILURE(open_link());
    uint8_t count = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = count_log_lines_containing(c.line);
        const uint32_t bad_before = esp_ram.bad_frames;
        send(c.bytes);
        send(esp_frame(0, count, {}));  // in the same burst: dropped with it
        step();
        EXPECT_EQ(count_log_lines_containing(c.line) - before, 1);
        EXPECT_EQ(esp_ram.bad_frames, bad_before + 1);
        EXPECT_TRUE(replies().empty());
        step();  // the line is quiet: the receiver waits for a frame again
        send(esp_frame(0, ++count, {}));
        step();
        const auto r = replies();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].count, count);
    }
}

// A frame split over calls is completed by the next call; one that stops half way is dropped
// ("Msg stopped") and the next frame is taken.
TEST_F(EspLineTest, AFrameSplitOverCallsIsTakenAndOneThatStopsIsDropped) {
    ASSERT_NO_FATAL_FAILURE(open_link());
    const std::vector<uint8_t> poll = esp_frame(0, 31, {});
    send({poll.begin(), poll.begin() + 2});
    step();
    send({poll.begin() + 2, poll.begin() + 5});
    step();
    EXPECT_TRUE(replies().empty());
    send({poll.begin() + 5, poll.end()});
    step();
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].count, 31);

    send({poll.begin(), poll.begin() + 4});
    step();
    step();  // nothing more: the frame stopped
    EXPECT_EQ(count_log_lines_containing("W(CtlrESPort): Msg stopped"), 1);
    send(esp_frame(0, 32, {}));
    send(esp_frame(7, 33, {0x01, 0x01}));
    step();
    r = replies();
    ASSERT_EQ(r.size(), 2u) << "two frames in one call both answered";
    EXPECT_EQ(r[0].count, 32);
    EXPECT_EQ(r[1].count, 33);
}

// Losing the cable re-initialises the link: frames are no longer answered until it has been seen
// again three times.
TEST_F(EspLineTest, LosingTheCableReinitialisesTheLink) {
    ASSERT_NO_FATAL_FAILURE(open_link());
    line.cable = false;
    step();
    EXPECT_EQ(esp_ram.link_up, 0);
    EXPECT_EQ(count_log_lines_containing("N(CtlrESPort): Initialising ESP on link start/stop"), 1);
    send(esp_frame(0, 40, {}));
    step();
    EXPECT_TRUE(replies().empty());
    line.to_controller.clear();
    line.cable = true;
    step(2);
    EXPECT_EQ(esp_ram.link_up, 0);
    step();
    EXPECT_EQ(esp_ram.link_up, 255);
    send(esp_frame(0, 41, {}));
    step();
    EXPECT_EQ(replies().size(), 1u);
}

TEST_F(EspLinkTest, EachUnitNumberAddressesItsOwnWords) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(2);
    struct Case {
        int unit;
        int stored_in;  // the unit whose words change
    } const cases[] = {{0, 0}, {9, 0}, {-1, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        esp_init(true);
        // Unit 0's control word is the serial UTC control bytes, the MOVA units' flag bytes and
        // control words are the flag record's.
        fr_set_word(FR_OTU_CONTROL_HIGH, 0);
        for (int u = 1; u < ESP_UNITS; ++u) {
            flag_record[FR_MOVA_UNIT_FLAGS + u - 1] = 0;
            fr_set_word(FR_MOVA_CONTROL_WORDS + 4 * (u - 1), 0);
        }
        const uint8_t pair[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        esp_unit_pair_put(c.unit, pair);
        esp_unit_bit_set(c.unit, 31, true);
        esp_unit_bit_set(c.unit, 32, true);  // no such bit: ignored
        esp_unit_flag_set(c.unit, true);
        for (int u = 0; u < ESP_UNITS; ++u) {
            const bool here = u == c.stored_in;
            uint32_t words[2];
            esp_unit_pair_get(u, words);
            EXPECT_EQ(words[0], here ? 0x04030201u : 0u) << u;
            EXPECT_EQ(words[1], here ? 0x08070605u : 0u) << u;
            EXPECT_EQ(esp_unit_word_get(u), here ? 0x80000000u : 0u) << u;
            // The MOVA units' flags live in the flag record, where the MOVA interface reads them.
            const uint8_t flags = u == 0 ? esp_ram.units[0].flags : flag_record[FR_MOVA_UNIT_FLAGS + u - 1];
            EXPECT_EQ(flags, here ? 1 : 0) << u;
        }
    }
}

TEST_F(EspLinkTest, UnitZeroOutputIsReleasedOnlyWhileTheSignalsRunNormally) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(20);
    EXPECT_EQ(esp_unit_output_byte_get(0) & 0x01, 0x01);
    // The link's force image is empty while the link is down: the inputs pass unchanged.
    set_input(1, true);
    step(2);
    EXPECT_NE(flag_record[FR_PORT_ACTIVE_BITS] & 0x02, 0);
    app_stalled_routines = APP_STALL_200MS_MODULE;
    step(1);
    app_stalled_routines = 0;
    ASSERT_EQ(LMPOVER, 1);
    step(2);
    EXPECT_EQ(esp_unit_output_byte_get(0) & 0x01, 0);
}

// With the signals switched off the controller status says the signals are out, and unit 0's
// output is withheld until they are on again.
TEST_F(EspLinkTest, UnitZeroOutputIsWithheldWhileTheSignalsAreOff) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(20);
    ASSERT_EQ(esp_unit_output_byte_get(0) & 0x01, 0x01);
    manual_panel_set_option(0);
    ASSERT_TRUE(step_until([] { return (esp_unit_output_byte_get(0) & 0x01) == 0; }, 5 * 3));
    EXPECT_FALSE(last().lamp_supply_on);
    manual_panel_set_option(1);
    ASSERT_TRUE(step_until([] { return (esp_unit_output_byte_get(0) & 0x01) != 0; }, 5 * 30));
    EXPECT_TRUE(last().lamp_supply_on);
}

// One exchange of the far end: sends a frame, runs one call and returns the one reply.
Reply exchange(uint8_t type, uint8_t count, const std::vector<uint8_t>& data) {
    send(esp_frame(type, count, data));
    run_call();
    auto r = replies();
    if (r.size() != 1) {
        ADD_FAILURE() << "expected one reply, got " << r.size();
        return {};
    }
    EXPECT_EQ(r[0].type, type);
    return r[0];
}

// UTC on the example: serial UTC control bits 0-2 (flag record 603) force stages 0-2, serial reply
// bits 0-2 (608) are their GN bits (clear while the stage is at right of way), and UTC above VA.
const std::string UTC_VARIANT =
    "UTCTYP 1\nUTCFOB u16:0x1 u16:603 u16:0x2 u16:603 u16:0x4 u16:603\nUTNDDF u32:0x7\n"
    "UTCGNS u16:608 u16:0x7\nCNFMDE@6 0\nMDEPRI 8 6 2 15*29\n";

// The outstation's force bytes are the serial UTC control bits: forcing stage 1 takes the stream
// into UTC and to stage 1, the replies carry the GN bits of the serial UTC reply bytes as the heads
// change, and when the forces stop arriving they are cleared and the stream returns to VA.
TEST_F(EspLineTest, UnitBitsForceTheJunctionThroughTheSerialUtcBytes) {
    ASSERT_NO_FATAL_FAILURE(open_link(UTC_VARIANT));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 150));
    uint8_t count = 1;
    bool at_stage1 = false;
    for (int k = 0; k < 150 && !at_stage1; ++k) {
        const Reply r = exchange(7, count++, {0x01, 0x02, 0x00, 0x00, 0x00});
        ASSERT_EQ(r.data.size(), 13u);
        EXPECT_EQ(flag_record[FR_OTU_CONTROL_HIGH], 0x02) << "the serial UTC control byte";
        EXPECT_EQ(esp_unit_word_get(0), 0x2u);
        // The reply's status word is the serial UTC reply bytes as they stood at the frame.
        const uint32_t gn = le32_at(r.data, 9) & 0x7;
        at_stage1 = stream_mode[0] == MODE_UTC && gn == 0x5;
        if (at_stage1) {
            EXPECT_EQ(fr_word(FR_STAGES_AT_ROW) & 0x7, 0x2u);
            EXPECT_TRUE(lamp_output_bit(1, 2)) << "B shows green";
        }
    }
    ASSERT_TRUE(at_stage1) << "stage 1 reached under UTC, its GN bit clear";
    // No more frames: 15 periods later the force bits are cleared and local control resumes.
    EXPECT_TRUE(step_until([] { return flag_record[FR_OTU_CONTROL_HIGH] == 0; }, 16));
    EXPECT_EQ(count_log_lines_containing("Timeout Expired - Force Bits cleared"), 1);
    EXPECT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 50));
    const Reply r = exchange(7, count++, {0x00});
    ASSERT_EQ(r.data.size(), 13u);
    EXPECT_EQ(le32_at(r.data, 9), fr_word(FR_OTU_REPLY_HIGH));
}

// The far end of the handset character channel: every frame carries the count of the last reply
// taken (which acknowledges its text) and the typed characters; a reply with a new count brings
// new text.
struct HandsetFarEnd {
    uint8_t taken = 0;  // 0 restarts the sequence
    std::string received;
    Reply last;
    std::string type(const std::string& typed) {
        last = exchange(4, taken, std::vector<uint8_t>(typed.begin(), typed.end()));
        std::string text(last.data.begin(), last.data.end());
        if (last.count != taken) {
            taken = last.count;
            received += text;
            return text;
        }
        return {};
    }
    // Frames without characters until the controller has nothing more to send.
    std::string collect() {
        std::string text;
        for (int k = 0; k < 10; ++k) {
            const std::string part = type("");
            if (part.empty() && last.data.empty()) {
                break;
            }
            text += part;
        }
        return text;
    }
};

// The link's handset characters feed the serial terminal session: its banner and prompt, and a
// command typed over the link is answered over the link.
TEST_F(EspLineTest, HandsetCharactersServeASerialTerminalSession) {
    ASSERT_NO_FATAL_FAILURE(open_link());
    EXPECT_TRUE(serial_terminal_server_connected()) << "the open link connects the service";
    HandsetFarEnd far;
    far.type("\r");
    EXPECT_EQ(far.last.count, 1) << "a count of 0 restarts the sequence at 1";
    EXPECT_EQ(far.collect(), "\r\nDORVAN\r\n\r\n>\r\n");
    EXPECT_GE(count_log_lines_containing("ESP read 1 handset chars"), 1);
    far.type("MAX A\r");
    EXPECT_EQ(far.collect(), "\r\nMAX A:30\r");
    EXPECT_EQ(count_log_lines_containing("I(CtlrESPort): ESP read 6 handset chars"), 1);
    EXPECT_TRUE(esp_tx_idle());

    // A reply that did not arrive: a count other than the last one gets the same text again, with
    // the same count; taking it moves on.
    far.type("MAX B\r");
    step();
    const Reply first = exchange(4, far.taken, {});
    ASSERT_FALSE(first.data.empty());
    EXPECT_FALSE(esp_tx_idle());
    const Reply again = exchange(4, static_cast<uint8_t>(far.taken + 7), {});
    EXPECT_EQ(again.count, first.count);
    EXPECT_EQ(again.data, first.data);
    const Reply next = exchange(4, first.count, {});
    EXPECT_NE(next.count, first.count);
    EXPECT_TRUE(next.data.empty());
    EXPECT_EQ(std::string(first.data.begin(), first.data.end()), "\r\nMAX B:30\r");
    EXPECT_TRUE(esp_tx_idle());

    // The line goes: the session's server is disconnected.
    const int before = count_log_lines_containing("Local RS232 handset server disconnected");
    line.cable = false;
    step();
    EXPECT_FALSE(serial_terminal_server_connected());
    EXPECT_EQ(count_log_lines_containing("Local RS232 handset server disconnected") - before, 1);
}

// A plain port that takes at most `room` bytes a write.
int port_room = 0;
std::string port_written;
int short_write(const uint8_t* buffer, int count) {
    const int n = count < port_room ? count : port_room;
    port_written.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    return n;
}

// With the link down the handset's output goes straight to the terminal's write; what a partial
// write leaves is sent first next time; what the holding buffer cannot take is reported.
TEST_F(EspLinkTest, WithTheLinkDownAPartialWriteKeepsTheRestForTheNextCall) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    terminal_interface_T ops{};
    ops.write = short_write;
    app_terminal_is_connected(&ops);
    port_written.clear();
    auto store = [](const std::string& text) {
        esp_handset_chars_store(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    };
    port_room = 4;
    store("hello world");
    EXPECT_EQ(port_written, "hell");
    EXPECT_EQ(count_log_lines_containing("ESP_Chars_Send(11) only sent 4 characters!"), 1);
    EXPECT_FALSE(esp_tx_idle());
    store("!");
    EXPECT_EQ(port_written, "hello wo") << "the held rest goes first";
    port_room = 100;
    store("?");
    EXPECT_EQ(port_written, "hello world!?");
    EXPECT_TRUE(esp_tx_idle());

    port_room = 0;
    store(std::string(1100, 'x'));
    EXPECT_EQ(count_log_lines_containing("E(CtlrESPort): Internal Fault: Attempting to store 1100 bytes in "
                                         "Tx holding buffer of size 1000 bytes"),
              1);
    store("yz");
    EXPECT_EQ(count_log_lines_containing(
                  "E(CtlrESPort): Internal Fault: Attempting to store 2 bytes in non-empty Tx "
                  "holding buffer of size 1000/1000 bytes"),
              1);
    port_room = 2000;
    store("");
    store("end");
    EXPECT_EQ(port_written, "hello world!?" + std::string(1000, 'x') + "end");
    terminal_interface_defaults();
}

// Lamp monitoring (a lamp-monitor reset is reported from the start) and detector B watched: stuck
// active for a minute it is faulty.
const std::string MONITORING = R"(
LMU_enable 1
LMU_phase_type 255 1 1 3 255*93
LMU_aspect_drives 255 0 1 2 255*93
373 0xFD 0xFF*30
DFMGRP 8 0 8*246
DFMATME 1 255*31
DFMITME 255*32
)";

// Status reports: a report is sent until the far end's count acknowledges it; lamp monitoring
// and detector status take turns; a reset request reports the detector status again.
TEST_F(EspLineTest, StatusReportsCarryTheLampAndDetectorReportsUntilTaken) {
    ASSERT_NO_FATAL_FAILURE(open_link(MONITORING));
    const std::vector<uint8_t> lamp_reset = {255, 0, 0, 'v', 6, 0, 0, 0, 0, 0};
    Reply r = exchange(6, 0, {});
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.data, lamp_reset);
    r = exchange(6, 0, {});
    EXPECT_EQ(r.count, 1) << "not acknowledged: sent again";
    EXPECT_EQ(r.data, lamp_reset);
    r = exchange(6, 1, {});
    EXPECT_EQ(count_log_lines_containing("Non-volatile save requested (RMS_LMU_Fault_Ackd)"), 1);
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(r.data.empty()) << "nothing more to report";

    set_input(1, true);  // B's detector stuck
    ASSERT_TRUE(step_until([] { return FLFLGS[12] != 0; }, 2 * 300));
    const std::vector<uint8_t> stuck_b = {255, 0, 0, 'R', 8, 1};
    r = exchange(6, 0, {});
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.data, stuck_b);
    r = exchange(6, 2, {});
    EXPECT_EQ(r.count, 3);
    EXPECT_TRUE(r.data.empty());
    // Data byte 0 resets the detector-status snapshot (and the lamp reports): B is reported again.
    r = exchange(6, 3, {1});
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.data, stuck_b);
}

// UPDL over the link: an upload reply in chunks of 32 bytes, a download in two frames whose reply
// waits for the checksum update, a repeated frame answered with the last reply again.
TEST_F(EspLineTest, UpdlUploadsAndDownloadsOverTheLink) {
    ASSERT_NO_FATAL_FAILURE(open_link());
    constexpr uint8_t MINTME_ITEM = 41;
    const std::vector<uint8_t> one = {MINTME_ITEM, 0, 0, 0, 3, 0};
    Reply r = exchange(1, 0, updl_message(UDI_UPLOAD, one));
    ASSERT_EQ(r.data.size(), 16u);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.data[2], UDI_UPLOAD_REPLY);
    EXPECT_EQ(r.data[11], MINTME[0]);
    EXPECT_EQ(r.data[13], MINTME[2]);
    EXPECT_EQ(count_log_lines_containing("UD Upload Data Reply- 16 bytes (items inc 41)"), 1);

    std::vector<uint8_t> four;
    for (int i = 0; i < 4; ++i) {
        four.insert(four.end(), one.begin(), one.end());
    }
    r = exchange(1, 0, updl_message(UDI_UPLOAD, four));
    ASSERT_EQ(r.data.size(), 32u);
    std::vector<uint8_t> reply = r.data;
    r = exchange(1, 1, {});
    EXPECT_EQ(r.count, 1);
    ASSERT_EQ(r.data.size(), 11u);
    EXPECT_EQ(count_log_lines_containing("UD Reply- 11 bytes (starting at 32)"), 1);
    reply.insert(reply.end(), r.data.begin(), r.data.end());
    EXPECT_EQ(reply[0] | reply[1] << 8, 39);
    EXPECT_TRUE(updl_msg_checksum(reply.data(), 0)) << "the chunks make the whole reply";
    const Reply repeated = exchange(1, 1, {});
    EXPECT_EQ(repeated.data, r.data) << "the same count: the last reply again";

    // A download of MAXTME for B in two frames.
    constexpr uint16_t MAXTME_ITEM = 260;
    const std::vector<uint8_t> load =
        updl_message(UDI_LOAD, {MAXTME_ITEM & 0xFF, MAXTME_ITEM >> 8, 1, 0, 1, 0, 40});
    ASSERT_EQ(load.size(), 14u);
    r = exchange(1, 0, {load.begin(), load.begin() + 8});
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.data.empty()) << "acknowledged";
    uint8_t count = 1;
    r = exchange(1, count, {load.begin() + 8, load.end()});
    EXPECT_EQ(MAXTME[1], 40);
    for (int k = 0; k < 50 && r.data.empty(); ++k) {
        EXPECT_EQ(r.count, count);
        r = exchange(1, ++count, {});
    }
    ASSERT_EQ(r.data.size(), 7u) << "the download reply";
    EXPECT_EQ(r.data[2], UDI_OK);
    EXPECT_GE(count_log_lines_containing("UPDL CRC updating"), 1);
    EXPECT_EQ(count_log_lines_containing("UD download reply, 11"), 1);
    EXPECT_GE(find_log_line("Timing Config Checksum updated"), 0);
    EXPECT_EQ(FALMOD, 0) << "the changed timing is under the checksum";
}

// UD errors: the error reply (count 255) and the line that says why; the next message is taken.
TEST_F(EspLineTest, UpdlErrorsGetTheErrorReply) {
    ASSERT_NO_FATAL_FAILURE(open_link());
    const std::vector<uint8_t> message = updl_message(UDI_UPLOAD, {41, 0, 0, 0, 3, 0});
    std::vector<uint8_t> overlong = message;
    overlong.resize(20);
    struct Frame {
        uint8_t count;
        std::vector<uint8_t> data;
    };
    struct Case {
        const char* line;
        std::vector<Frame> frames;  // the last one gets the error reply
    } const cases[] = {
        {"UD error - expecting more data", {{0, {1, 2, 3, 4, 5, 6}}}},
        {"UD error - message counter invalid", {{5, {}}}},
        {"UD error - too much data, length field 13, received 20, max 131072", {{0, overlong}}},
        {"UD error - message empty", {{0, {message.begin(), message.begin() + 7}}, {1, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Reply r;
        for (const Frame& f : c.frames) {
            r = exchange(1, f.count, f.data);
        }
        EXPECT_EQ(r.count, 255);
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(count_log_lines_containing(std::string("W(CtlrESPort): ") + c.line), 1);
        r = exchange(1, 0, message);
        EXPECT_EQ(r.data.size(), 16u) << "the next message is served";
    }
}

}  // namespace
