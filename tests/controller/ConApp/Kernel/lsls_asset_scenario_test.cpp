// The read of the lamp-switch cards' asset data on the lamp-switch example, both firmwares running:
// the platform asks for it after every 200 ms call (nothing in the firmware does), the interface
// type and the cards' presence come from the primary over the status link, and each card's item
// is asked for through the request channel. The read happens once when the cards are present and
// again each time they return; its state follows the presence byte. The emulated request
// channel writes no reply, so what a caller sees there is the bad-item line; a channel that the
// primary's own item access answers shows the good path.
#include <cstring>
#include <string>
#include <vector>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/updl_layout.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

uint16_t u16_at(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// What the request channel was asked: the record's item, offset and length, the request's length
// and the reply buffer's size.
struct asked_T {
    uint16_t item, offset, length;
    int request_length, reply_size;
};
std::vector<asked_T> asked;
request_channel_T answering = nullptr;  // the channel behind the recording one

int recording_channel(const uint8_t* request, int length, uint8_t* reply, int reply_size) {
    const uint8_t* record = request + UPDL_RECORDS_OFFSET;
    asked.push_back({u16_at(record), u16_at(record + 2), u16_at(record + 4), length, reply_size});
    return answering(request, length, reply, reply_size);
}

// The primary's item access answers the request in the reply buffer.
int primary_answers(const uint8_t* request, int length, uint8_t* reply, int reply_size) {
    std::memcpy(reply, request, static_cast<size_t>(length));
    udi_request r{};
    udi_request_init(&r);
    r.upload_size = static_cast<uint32_t>(reply_size);
    updl_prim_process_message(&r, reply);
    return 0;
}

// The primary answers, but for the next card's item.
int primary_answers_next_item(const uint8_t* request, int, uint8_t* reply, int reply_size) {
    uint8_t wrong[UPDL_UPLOAD_REQUEST_SIZE];
    const uint8_t* record = request + UPDL_RECORDS_OFFSET;
    updl_upload_request_write(wrong, static_cast<uint16_t>(u16_at(record) + 1), u16_at(record + 2),
                              u16_at(record + 4));
    return primary_answers(wrong, sizeof wrong, reply, reply_size);
}

int channel_fails(const uint8_t*, int, uint8_t*, int) {
    return -1;
}

// The platform's asset callback: each card and its record as passed.
struct passed_T {
    uint8_t card;
    std::vector<uint8_t> data;
};
std::vector<passed_T> passed;
int asset_callback(uint8_t card, const uint8_t* data) {
    passed.push_back({card, std::vector<uint8_t>(data, data + LSLS_ASSET_SIZE)});
    return 0;
}
// The emulated callbacks with the asset one recording (set up by the fixture).
platform_callbacks_T recording_callbacks;

// The primary's report as the application took it: a lamp-switch interface whose drive is ready.
bool cards_reported_present() {
    return (prim_interface_type == 3 || prim_interface_type == 4) && prim_drive_ready != 0;
}

// The log lines of the asset read from line index from on.
std::string asset_lines(size_t from) {
    const std::vector<std::string> log = read_log();
    std::string out;
    for (size_t i = from; i < log.size(); ++i) {
        const size_t text = log[i].find("(CtlrModuleAct): ");
        if (text != std::string::npos && text > 0 &&
            log[i].find("Asset Data for LSLS") != std::string::npos) {
            out += log[i].substr(text - 1) + "\n";  // from the level letter on
        }
    }
    return out;
}

class LslsAssetTest : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        emulated_ = request_channel;
        callbacks_ = platform_callbacks;
        recording_callbacks = *platform_callbacks;
        recording_callbacks.lsls_asset_data = asset_callback;
        answering = emulated_;
        request_channel = recording_channel;
        platform_callbacks = &recording_callbacks;
        asked.clear();
        passed.clear();
    }
    void TearDown() override {
        request_channel = emulated_;
        platform_callbacks = callbacks_;
        LSLS_Sim_set_failure(LSLS_SIM_CARD_1_SILENT, 0);
        ScenarioTest::TearDown();
    }
    // Runs n calls, the platform reading the asset data after each; the asset state is the
    // presence byte after every read.
    void step_and_read(int n) {
        for (int i = 0; i < n; ++i) {
            step();
            lsls_asset_data_read();
            ASSERT_EQ(executive_ram.lsls_asset_state, cards_reported_present() ? 1 : 0)
                << "call " << last().call;
        }
    }
    // Starts the example and reads until the cards are present (a failure when they never are).
    void start_until_present(const std::string& extra = "") {
        load_example("lamp_switch", extra);
        start();
        for (int call = 0; call < 300 && prim_drive_ready == 0; ++call) {
            ASSERT_TRUE(asked.empty()) << "asked before the cards were present";
            step_and_read(1);
        }
        ASSERT_NE(prim_drive_ready, 0) << "the cards never became present";
    }
    request_channel_T emulated_ = nullptr;
    const platform_callbacks_T* callbacks_ = nullptr;
};

// The asset data on the emulated channel: one request for the one card when it becomes present,
// for item 899 with the whole record, through a reply buffer of 685 bytes; no reply is written,
// so the record read is no record of that item. Nothing more while the card stays present; after
// a restart, when it is back, it is read again; a card that drops out is not asked for.
TEST_F(LslsAssetTest, TheCardsAreReadOnceEachTimeTheyArePresent) {
    const std::string bad_line =
        "E(CtlrModuleAct): Bad Asset Data for LSLS Card 1, Expected Item 899, Got Item 0";
    start_until_present();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].item, 899);
    EXPECT_EQ(asked[0].offset, 0);
    EXPECT_EQ(asked[0].length, 112);
    EXPECT_EQ(asked[0].request_length, 13);
    EXPECT_EQ(asked[0].reply_size, 685);
    EXPECT_EQ(count_log_lines_containing(bad_line), 1);
    EXPECT_TRUE(passed.empty());

    step_and_read(100);
    EXPECT_EQ(asked.size(), 1u);

    // The user restarts the controller: the card is identified afresh and, once present, read
    // once more.
    restart();
    for (int call = 0; call < 300 && !cards_reported_present(); ++call) {
        step_and_read(1);
    }
    ASSERT_TRUE(cards_reported_present()) << "the card did not return";
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(count_log_lines_containing(bad_line), 2);
    step_and_read(50);
    EXPECT_EQ(asked.size(), 2u);

    // The card stops answering: the primary takes it out of service (and shuts the junction down
    // with FLF 43); the asset state drops with the presence byte, and nothing is asked while the
    // card is away.
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_SILENT, 1);
    for (int call = 0; call < 5 && cards_reported_present(); ++call) {
        step_and_read(1);
    }
    ASSERT_FALSE(cards_reported_present()) << "the silent card was not taken out of service";
    EXPECT_EQ(executive_ram.lsls_asset_state, 0);
    step_and_read(50);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(count_log_lines_containing("Asset Data for LSLS"), 2);
}

// Three cards (three_lamp_switch_cards, the application counting them too): each is asked for
// its own item, and each bad record is named by its card.
TEST_F(LslsAssetTest, EachCardIsAskedForItsOwnItem) {
    start_until_present(three_lamp_switch_cards() + "num_ls_cards 3\nsafety_data_checksum u32:0x6D27CD1A\n");
    step_and_read(20);
    ASSERT_EQ(asked.size(), 3u);
    for (int card = 0; card < 3; ++card) {
        EXPECT_EQ(asked[card].item, 899 + card);
        EXPECT_EQ(asked[card].length, 112);
    }
    EXPECT_EQ(asset_lines(0),
              "E(CtlrModuleAct): Bad Asset Data for LSLS Card 1, Expected Item 899, Got Item 0\n"
              "E(CtlrModuleAct): Bad Asset Data for LSLS Card 2, Expected Item 900, Got Item 0\n"
              "E(CtlrModuleAct): Bad Asset Data for LSLS Card 3, Expected Item 901, Got Item 0\n");
    EXPECT_EQ(count_log_lines_containing("Config Safety Data Ok [ELV]"), 1);
}

// What the reply gives, the card's asset record standing in the primary's item 899 (the card's
// own memory; nothing in this system writes it).
struct reply_case_T {
    const char* name;
    request_channel_T channel;
    uint8_t first_byte;  // of the card's record
    const char* line;    // the one line the read logs ("" none)
    bool stored;         // the record is kept
    bool passed_on;      // and handed to the platform
};

void PrintTo(const reply_case_T& c, std::ostream* os) {
    *os << c.name;
}

class LslsAssetReplyTest : public LslsAssetTest, public ::testing::WithParamInterface<reply_case_T> {};

TEST_P(LslsAssetReplyTest, TheReplyDecidesWhatIsKept) {
    const reply_case_T& c = GetParam();
    answering = c.channel;
    load_example("lamp_switch");
    start();
    uint32_t size = 0;
    uint8_t* card_record = prim_item_data(899, &size);
    ASSERT_NE(card_record, nullptr);
    ASSERT_EQ(size, 112u);
    std::vector<uint8_t> record(112);
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>(i + 1);
    }
    record[0] = c.first_byte;
    std::memcpy(card_record, record.data(), record.size());
    const size_t from = read_log().size();
    for (int call = 0; call < 300 && prim_drive_ready == 0; ++call) {
        step_and_read(1);
    }
    ASSERT_NE(prim_drive_ready, 0);
    step_and_read(20);
    ASSERT_EQ(asked.size(), 1u);

    EXPECT_EQ(asset_lines(from), *c.line != 0 ? std::string(c.line) + "\n" : "");
    const std::vector<uint8_t> kept(executive_ram.lsls_asset_data[0], executive_ram.lsls_asset_data[0] + 112);
    EXPECT_EQ(kept, c.stored ? record : std::vector<uint8_t>(112, 0));
    ASSERT_EQ(passed.size(), c.passed_on ? 1u : 0u);
    if (c.passed_on) {
        EXPECT_EQ(passed[0].card, 0);
        EXPECT_EQ(passed[0].data, record);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LslsAssetReplyTest,
    ::testing::Values(
        reply_case_T{"primary_answers", primary_answers, 0x51, "", true, true},
        reply_case_T{"first_byte_zero", primary_answers, 0, "", true, false},
        reply_case_T{"reply_for_another_item", primary_answers_next_item, 0x51,
                     "E(CtlrModuleAct): Bad Asset Data for LSLS Card 1, Expected Item 899, Got Item 900",
                     false, false},
        reply_case_T{"channel_fails", channel_fails, 0x51,
                     "E(CtlrModuleAct): Cannot Retrieve Asset Data for LSLS Card 1.", false, false}),
    [](const ::testing::TestParamInfo<reply_case_T>& info) { return std::string(info.param.name); });

// On the example junction's phase-driver processor there are no lamp-switch cards to read.
TEST_F(LslsAssetTest, NothingIsReadWithoutLampSwitchCards) {
    load_and_start("example");
    ASSERT_NE(prim_drive_ready, 0) << "the phase-driver processor is ready";
    step_and_read(50);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(executive_ram.lsls_asset_state, 0);
}

}  // namespace
