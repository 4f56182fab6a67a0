/*
 * Runs the application side of the exchange buffer shared with the primary, checking what it
 * sends, which records it accepts and how it counts periods without data. The helpers build framed
 * records, and exchange() lays them end to end in spi_exchange_buffer before calling
 * app_spi_send_status() once, so one call stands for one 20 ms period. Results are read back from
 * the firmware's globals and from the log. Because counts and log lines build up within a test,
 * the order of exchanges matters and later expectations include the earlier ones.
 */
#include "ConApp/Kernel/status_exchange.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/efc_framing.h"
#include "ConPrim/Data/prim_link.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Payload bytes only; record() adds EFC_FRAME_EXTRA on top.
constexpr int STATUS_RECORD_SIZE = 182;

// The payload goes in behind the header first, then efc_frame_complete() finishes the frame around
// it. It is given the payload length, not the length of the whole frame.
Bytes record(uint8_t type, uint8_t index, const Bytes& payload) {
    Bytes f(payload.size() + EFC_FRAME_EXTRA);
    std::copy(payload.begin(), payload.end(), f.begin() + EFC_HEADER_SIZE);
    efc_frame_complete(f.data(), type, index, static_cast<int>(payload.size()));
    return f;
}

// The mode word is stored low byte first at offsets 96 to 99: 0x12345678 would give 78, 56, 34,
// 12. The start-up test reads the other fields back through prim_drive_ready, prim_control_taken,
// prim_selftest_pause and prim_interface_type, so a moved offset shows up there.
Bytes status_record(uint8_t interface_type, uint32_t mode_word = 0, uint8_t drive_ready = 255) {
    Bytes s(STATUS_RECORD_SIZE, 0);
    for (int i = 0; i < 4; ++i) {
        s[96 + i] = static_cast<uint8_t>(mode_word >> (8 * i));
    }
    s[155] = drive_ready;
    s[160] = 1;
    s[171] = 1;
    s[177] = interface_type;
    return record('h', 0, s);
}

Bytes card_record(uint8_t index) {
    return record('d', index, Bytes(92, index));
}

Bytes php_record() {
    return record('g', 0, Bytes(336, 0));
}

// The primary leaves the records in the exchange buffer; the application's 20 ms step takes them.
void exchange(const std::vector<Bytes>& records = {}) {
    // Resetting the count drops what the previous exchange left in the buffer, including the
    // application's own outgoing frame. With no records it stays zero, which is how the tests
    // represent a period without data.
    spi_exchange_buffer.count = 0;
    for (const Bytes& r : records) {
        std::copy(r.begin(), r.end(), spi_exchange_buffer.data + spi_exchange_buffer.count);
        spi_exchange_buffer.count += static_cast<int32_t>(r.size());
    }
    app_spi_send_status();
}

void exchanges(int n, const std::vector<Bytes>& records = {}) {
    for (int i = 0; i < n; ++i) {
        exchange(records);
    }
}

class StatusExchange : public FirmwareTest {
  protected:
    // The base fixture must be set up before the message handler is started. Tests that loop over
    // several cases call the handler with 1 again, so that one case's missed counts don't carry
    // into the next.
    void SetUp() override {
        FirmwareTest::SetUp();
        app_spi_message_handler(1);
    }
};

TEST_F(StatusExchange, SendsPcMsgInsideTheLinkHooks) {
    // Neighbouring bytes differ, so a shifted or partly copied message would not compare equal.
    for (int i = 0; i < PC_MSG_SIZE; ++i) {
        pc_msg[i] = static_cast<uint8_t>(i + 1);
    }
    // The hooks are plain function pointers, so their lambdas cannot capture; what they share with
    // the test has to be static.
    static std::vector<Bytes> at_hook;
    static int begins = 0;
    static int ends = 0;
    const auto snapshot = [] {
        at_hook.emplace_back(spi_exchange_buffer.data, spi_exchange_buffer.data + spi_exchange_buffer.count);
    };
    static void (*take)() = nullptr;
    take = snapshot;
    const platform_hooks_T hooks = {"Test", nullptr, nullptr, [] { ++begins, take(); }, [] { ++ends; }};
    platform_hooks_install(&hooks);

    exchange();
    // The link hook is left and entered again around the send, giving two begin and end pairs. The
    // buffer seen at the second begin therefore already holds the outgoing frame, which is why
    // at_hook[1] is compared below. With DBG[1] at 0x04 only one more pair is added.
    EXPECT_EQ(begins, 2) << "the link hook is left over the send";
    EXPECT_EQ(ends, 2);
    ASSERT_EQ(at_hook.size(), 2u);
    EXPECT_EQ(at_hook[1], record(0x69, 0, Bytes(pc_msg, pc_msg + PC_MSG_SIZE)));
    EXPECT_EQ(spi_send_count, 1u);

    DBG[1] = 0x04;  // stay inside the link hook over the send
    exchange();
    EXPECT_EQ(begins, 3);
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(spi_send_count, 2u);
}

TEST_F(StatusExchange, StatusBeforeStartUpAnnouncesTheModeOncePerModeWord) {
    const char normal[] = "I(CtlrModuleAct): Normal Operation Running";
    const char self_test[] = "N(CtlrModuleAct): SelfTest Sequence Running";
    exchanges(3, {status_record(2)});
    EXPECT_EQ(count_log_lines_containing(normal), 1);
    EXPECT_EQ(prim_interface_type, 2);
    EXPECT_EQ(prim_drive_ready, 255);
    EXPECT_EQ(prim_control_taken, 1);
    EXPECT_EQ(prim_selftest_pause, 1);

    // The announcement follows a change of the mode word, not the arrival of a record: three
    // records with the marker log one line, and going back to zero logs the normal line a second
    // time.
    exchanges(3, {status_record(2, SELF_TEST_MODE_MARKER)});
    EXPECT_EQ(count_log_lines_containing(self_test), 1);
    EXPECT_TRUE(app_is_in_selftest());
    exchanges(2, {status_record(2)});
    EXPECT_EQ(count_log_lines_containing(normal), 2);

    // After start-up the record goes to the reply processing: the mode word is no longer taken.
    app_startup_done = 1;
    // Both the interface type and the mode word differ from the stored values, so the unchanged
    // globals show that neither was taken.
    exchanges(2, {status_record(1, SELF_TEST_MODE_MARKER)});
    EXPECT_EQ(primary_startup_mode_word, 0u);
    EXPECT_EQ(prim_interface_type, 2);
    EXPECT_EQ(count_log_lines_containing(normal), 2);
    EXPECT_EQ(count_log_lines_containing(self_test), 1);
}

TEST_F(StatusExchange, MissingStatusRequestsOneRebootAndTheCountStopsAt999) {
    const char stopped[] = "W(CtlrModuleAct): Primary Status Data on SPI has stopped";
    const char reboot[] = "E(CtlrModuleAct): Primary Status Data on SPI has stopped - reboot requested";
    // The request comes with the 150th silent exchange, 3 s at 20 ms each; 149 must not be enough.
    exchanges(149);
    EXPECT_EQ(app_reboot_requested(), 0u);
    exchange();
    EXPECT_EQ(app_reboot_requested(), 1u);
    EXPECT_EQ(count_log_lines_containing(reboot), 1);
    // After 1150 silent exchanges in all, the count is held at 999, and the resume line below
    // reports that limit, not the true length.
    exchanges(1000);
    EXPECT_EQ(spi_missed_count[SPI_STATUS_DATA], 999);
    EXPECT_EQ(count_log_lines_containing(stopped), 1);
    EXPECT_EQ(count_log_lines_containing(reboot), 1);
    EXPECT_EQ(count_log_lines_containing("Watchdog ZXO"), 0) << "a period without data counts as 4";

    exchange({status_record(0)});
    EXPECT_EQ(
        count_log_lines_containing("W(CtlrModuleAct): Primary Status Data on SPI resumes after 999 missed"),
        1);
    EXPECT_EQ(spi_missed_count[SPI_STATUS_DATA], 0);
}

TEST_F(StatusExchange, NoRebootInSelfTest) {
    // The marker is set directly because no status record is delivered here. 200 exchanges pass
    // the limit of 150, so only the mode holds back the reboot while the counting goes on.
    primary_startup_mode_word = SELF_TEST_MODE_MARKER;
    exchanges(200);
    EXPECT_EQ(app_reboot_requested(), 0u);
    EXPECT_EQ(spi_missed_count[SPI_STATUS_DATA], 200);
}

// After a start the cards' data are awaited, not missed, until the primary reports its drive
// ready; from the exchange after that report, or after their first data, a gap is a gap: warned
// when it begins and, with its length, when it ends.
TEST_F(StatusExchange, LampSwitchDataAfterAStart) {
    num_ls_cards = 2;
    const std::vector<Bytes> not_ready = {status_record(3, 0, 0)};
    const std::vector<Bytes> ready = {status_record(3)};
    // Card 1 comes before card 0, so completeness cannot depend on the order of the records.
    const std::vector<Bytes> ready_with_cards = {status_record(3), card_record(1), card_record(0)};
    struct Case {
        const char* name;
        std::vector<std::vector<Bytes>> exchanges;
        std::vector<const char*> lines;  // the warnings, in order
    };
    // In the third case the exchange that first reports the drive ready is still exempt; the next
    // two lack card data, hence "after 2 missed". In the fourth, one card of two is still a gap.
    const Case cases[] = {
        {"awaited until the drive is ready", {not_ready, not_ready, not_ready, ready, ready_with_cards}, {}},
        {"the first data before the drive is ready", {not_ready, ready_with_cards, ready_with_cards}, {}},
        {"missing after the drive was ready",
         {not_ready, ready, ready, ready, ready_with_cards},
         {"W(CtlrModuleAct): LSLS Data on SPI has stopped",
          "W(CtlrModuleAct): LSLS Data on SPI resumes after 2 missed"}},
        {"a gap once the data came",
         {ready_with_cards, {status_record(3), card_record(0)}, ready_with_cards},
         {"W(CtlrModuleAct): LSLS Data on SPI has stopped",
          "W(CtlrModuleAct): LSLS Data on SPI resumes after 1 missed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is not cleared between cases, so only lines added from here on belong to this
        // case.
        const size_t from = read_log().size();
        // The old 255 must not pass for a report from this run: the first case expects no warning
        // although its first four exchanges bring no card data.
        prim_drive_ready = 255;  // as a restart finds it from the run before
        app_spi_message_handler(1);
        prim_interface_type = 3;
        for (const auto& records : c.exchanges) {
            exchange(records);
        }
        std::vector<std::string> warnings;
        const std::vector<std::string> log = read_log();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].find("LSLS Data") != std::string::npos) {
                // Whatever precedes the message text is cut off, so the lines can be compared
                // exactly.
                warnings.push_back(log[i].substr(log[i].find("W(")));
            }
        }
        EXPECT_EQ(warnings, std::vector<std::string>(c.lines.begin(), c.lines.end()));
        EXPECT_EQ(spi_missed_count[SPI_LSLS_DATA], 0);
    }
}

TEST_F(StatusExchange, WhichCardRecordsCount) {
    struct Case {
        const char* name;
        uint8_t cards;
        std::vector<uint8_t> indexes;
        uint16_t missed_after;
    };
    // Indexes 0 to 5 are accepted, so seven configured cards remain incomplete even when 0 to 6
    // are sent. A count of 250 is likewise still incomplete after all six accepted cards have
    // reported.
    const Case cases[] = {
        {"both cards", 2, {0, 1}, 0},
        {"one of two", 2, {1}, 1},
        {"index 6 is ignored", 1, {6}, 1},
        {"index 200 is ignored", 1, {200, 0}, 0},
        {"seven cards can never all report", 7, {0, 1, 2, 3, 4, 5, 6}, 1},
        {"a card count above 7 is bounded", 250, {0, 1, 2, 3, 4, 5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_spi_message_handler(1);
        num_ls_cards = c.cards;
        prim_interface_type = 4;
        exchange({status_record(4)});  // the drive ready: from now on the cards' data are expected
        std::vector<Bytes> records = {status_record(4)};
        for (uint8_t i : c.indexes) {
            records.push_back(card_record(i));
        }
        // This is the first exchange in which absent card data count, so the result is 0 for a
        // complete set and 1 otherwise.
        exchange(records);
        EXPECT_EQ(spi_missed_count[SPI_LSLS_DATA], c.missed_after);
        EXPECT_EQ(spi_missed_count[SPI_STATUS_DATA], 0);
    }
}

TEST_F(StatusExchange, NoCardsConfiguredOnALampSwitchInterface) {
    num_ls_cards = 0;
    prim_interface_type = 3;
    const char stopped[] = "LSLS Data on SPI has stopped";
    // The data never count as received: awaited in the first exchange, in which the drive is
    // reported ready, then missed, and the stop is reported once, however long it lasts.
    exchanges(20, {status_record(3), card_record(0)});
    EXPECT_EQ(count_log_lines_containing(stopped), 1);
    // Twenty exchanges less the awaited first one.
    EXPECT_EQ(spi_missed_count[SPI_LSLS_DATA], 19);
    EXPECT_EQ(count_log_lines_containing("LSLS Data on SPI resumes"), 0);
}

TEST_F(StatusExchange, PhaseDriverDataAndUnknownRecords) {
    prim_interface_type = 1;
    // Phase driver data get no waiting period here: the first exchange without them is already
    // warned about.
    exchange({status_record(1)});
    EXPECT_EQ(count_log_lines_containing("W(CtlrModuleAct): PHP Data on SPI has stopped"), 1);
    // The unknown record is placed first, so the reader has to step over it to reach the two valid
    // ones behind it.
    exchange({record(0x42, 0, {1, 2}), php_record(), status_record(1)});
    EXPECT_EQ(count_log_lines_containing("E(CtlrModuleAct): Unknown SPI Message Received"), 1);
    EXPECT_EQ(count_log_lines_containing("W(CtlrModuleAct): PHP Data on SPI resumes after 1 missed"), 1);
    EXPECT_EQ(spi_missed_count[SPI_STATUS_DATA], 0) << "records after an unknown one are still taken";
    EXPECT_EQ(spi_received_count[SPI_PHP_DATA], 1u);
}

TEST_F(StatusExchange, ReadingsDispatchLeavesTheZeroCrossingCountRight) {
    // Interface type 0 is taken before start-up, so the status record alone makes up the expected
    // set in the exchanges that follow.
    exchanges(1, {status_record(0)});
    app_startup_done = 1;
    // Every expected kind arrives, so the readings dispatch runs its four counted steps.
    exchanges(5, {status_record(0)});
    EXPECT_EQ(count_log_lines_containing("Watchdog ZXO routine count"), 0);
    EXPECT_EQ(zxo_error_logged, 0);
}

TEST_F(StatusExchange, ExecutiveRunTakesThePrimarysStatusRecords) {
    // The primary leaves its status record in every exchange: nothing counts as missing.
    start_like_host();
    run_calls(200);
    EXPECT_EQ(count_log_lines_containing("on SPI has stopped"), 0);
    EXPECT_EQ(app_reboot_requested(), 0u);
    // Ten steps for each of 211 calls: 200 from run_calls() and 11 from the start before it, so a
    // change to the start sequence alters this figure.
    EXPECT_EQ(spi_received_count[SPI_STATUS_DATA], 10u * 211u);  // one record in every 20 ms step
    EXPECT_EQ(count_log_lines_containing("Unknown SPI Message Received"), 0);
    EXPECT_EQ(count_log_lines_containing("Lost SPI comms"), 0);
}

}  // namespace
