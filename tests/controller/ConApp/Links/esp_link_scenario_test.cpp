// The ESP link on the running example junction: the per-unit words (the serial UTC unit 0, and any
// number that is not a MOVA unit, and the MOVA units 1-4 keep their own words; unit 0's output
// byte releases its bit 0 only while the controller runs its signals normally), and the link over
// an emulated serial line with the ESP cable: its opening, its receiver and the messages it
// answers.
#include <deque>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/esp_link.h"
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

constexpr const char* ESP_ENABLED = "FACTAB@31 1\n";

class EspLineTest : public EspLinkTest {
  protected:
    void SetUp() override {
        EspLinkTest::SetUp();
        plug_in_the_line();
    }
    void TearDown() override {
        esp_port_reset();
        EspLinkTest::TearDown();
    }
    // Loaded, started and the link opened (the cable seen by three supervisions).
    void open_link() {
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", ESP_ENABLED));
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

}  // namespace
