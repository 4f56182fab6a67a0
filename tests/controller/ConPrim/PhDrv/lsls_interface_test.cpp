// The example junction on an extra-low-voltage controller: its lamps switched by one lamp-switch
// card on the card bus, watched by the safety processor, end to end through both firmwares, the
// link, the lamp-switch-card interface and its simulation. The interface identifies the card,
// downloads its configuration and runs it; the drive is ready and synchronised to the mains only
// when the interface says so; a healthy run raises nothing; lamp and drive faults made to happen
// in the simulation take the controller to its safe state in time.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/System/prim_executive.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
constexpr uint8_t COLOUR_RED = 0;
constexpr uint8_t COLOUR_GREEN = 2;
constexpr uint8_t KIND_FORCED_ON = 1;
constexpr uint8_t KIND_LAMP_FAILED = 0;
constexpr uint8_t MODE_RUNNING = 4;

// The example on an extra-low-voltage controller with one lamp-switch card.
const std::string ELV = example_on_one_lamp_switch_card();

// The same controller with three cards (three_lamp_switch_cards).
const std::string ELV_THREE_CARDS = ELV + three_lamp_switch_cards() + "safety_data_checksum u32:0x458DF4B6\n";

bool all_lamps_off(const ScenarioTick& t) {
    for (uint8_t lamps : t.lamps) {
        if (lamps != 0) {
            return false;
        }
    }
    return LSLS_Sim_lamps_lit(0) == 0 && LSLS_Sim_lamps_lit(1) == 0 && LSLS_Sim_lamps_lit(2) == 0;
}

class LslsInterfaceTest : public ScenarioTest {
  protected:
    // 20000 calls of the example's traffic on the controller with the lines: no warning, error or
    // failure, every stream served.
    void healthy_long_run(const std::string& lines);
    void TearDown() override {
        LSLS_Sim_set_failure(LSLS_SIM_CARD_1_SILENT, 0);
        LSLS_Sim_set_failure(LSLS_SIM_LOW_SUPPLY, 0);
        ScenarioTest::TearDown();
    }
};

TEST_F(LslsInterfaceTest, DriveIsReadyOnlyOnceTheCardRuns) {
    load_example("example", ELV);
    start();
    bool ready_seen = false;
    bool synchronised_seen = false;
    for (int call = 0; call < 300 && !(ready_seen && synchronised_seen); ++call) {
        step();
        const bool ready = prim_status_record[ST_DRIVE_READY] != 0;
        if (ready) {
            ASSERT_EQ(PHS_IF_mode(), MODE_RUNNING) << "call " << call;
        }
        ready_seen = ready_seen || ready;
        synchronised_seen = synchronised_seen || prim_status_record[ST_MAINS_SYNCHRONISED] == 255;
    }
    EXPECT_TRUE(ready_seen);
    EXPECT_TRUE(synchronised_seen);
    EXPECT_EQ(prim_status_record[ST_INTERFACE_TYPE], 3);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'N: Config Safety Data Ok [ELV]'"), 1);
}

TEST_F(LslsInterfaceTest, NoZeroCrossingsMeansNoDrive) {
    // With the simulation disabled (from the configuration, once the primary has it) the safety
    // processor reports the zero-crossings lost and the card no communication: the primary is never
    // synchronised, so the signals never go (the card waits for them in its running mode) and no
    // signal is lit; the lost mains is the zero-crossing fault. The mains routines run on while the
    // supervision hunts: nothing is taken for a stopped routine.
    load_example("example", ELV + "DBG 0*4 0x20 0*11\n");
    start();
    for (int call = 0; call < 200; ++call) {
        step();
        ASSERT_EQ(prim_signals_go, 0) << "call " << call;
        ASSERT_TRUE(all_lamps_off(last())) << "call " << call;
    }
    EXPECT_NE(prim_status_record[ST_MAINS_SYNCHRONISED], 255);
    EXPECT_TRUE(all_lamps_off(last()));
    EXPECT_EQ(count_log_lines_containing("Diag port: 'W: synchronised_to_ZXO = FALSE'"), 1);
    EXPECT_EQ(count_log_lines_containing("E(CtlrLog): NZXO FLF 6:255 (Set)"), 1);
    EXPECT_EQ(count_log_lines_containing("ZXO routines stopped"), 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
}

TEST_F(LslsInterfaceTest, HealthyLongRunRaisesNothing) {
    healthy_long_run(ELV);
}

// The cards' lamps, as driven and as reported, of a card without channels, of cards with the
// same phases and of a card past the count.
TEST_F(LslsInterfaceTest, HealthyLongRunOnThreeCardsRaisesNothing) {
    healthy_long_run(ELV_THREE_CARDS);
    EXPECT_EQ(PHS_IF_card_count(), 3);
}

void LslsInterfaceTest::healthy_long_run(const std::string& lines) {
    load_and_start("example", lines);
    ASSERT_EQ(PHS_IF_mode(), MODE_RUNNING);
    const size_t from = read_log().size();
    example_traffic(20000);
    EXPECT_EQ(log_warnings_and_errors(from).substr(0, 4000), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(prim_status_record[ST_MAINS_SYNCHRONISED], 255);
    EXPECT_EQ(prim_status_record[ST_DRIVE_READY], 255);
    EXPECT_EQ(PHS_IF_mode(), MODE_RUNNING);
    EXPECT_FALSE(LSLS_Sim_halted());
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_STOP], 0);
    for (int flf = 1; flf < 64; ++flf) {
        EXPECT_EQ(FLFLGS[flf], 0) << "FLF " << flf;
    }
    for (const auto& v : traffic_violations()) {
        ADD_FAILURE() << v;
    }
    for (int p : {A, B, C}) {
        EXPECT_GE(greens_started(p), 40) << p;
    }
}

// A sagging card supply (30 V against the bright band of 44-51 V) is confirmed low after
// low_supply.off_cycles readings and darkens the lamps; they light again low_supply.on_time
// seconds after it is good. It is no failure (only the low-supply-off fault is logged), the
// application logs the low supply once, the last-lamp monitoring finds nothing in the dark,
// and the streams restart without a shortened intergreen.
TEST_F(LslsInterfaceTest, SaggingCardSupplyDarkensTheLampsUntilItIsGood) {
    load_and_start("lamp_switch", "low_supply.off_cycles 25\nlow_supply.on_time 2\n");
    step(50);
    ASSERT_FALSE(all_lamps_off(last()));
    const size_t from = read_log().size();
    LSLS_Sim_set_failure(LSLS_SIM_LOW_SUPPLY, 1);
    int off = -1;
    for (int call = 1; call <= 20 && off < 0; ++call) {
        step();
        off = all_lamps_off(last()) ? call : -1;
    }
    // 25 readings of 20 ms: the third call, and one for the lamp supply to open.
    ASSERT_GE(off, 0) << "the low supply did not darken the lamps";
    EXPECT_GE(off, 2);
    EXPECT_LE(off, 5);
    EXPECT_EQ(prim_status_record[157], 0x01) << "card 1, below its band";
    step(20);
    EXPECT_TRUE(all_lamps_off(last()));

    LSLS_Sim_set_failure(LSLS_SIM_LOW_SUPPLY, 0);
    int on = -1;
    for (int call = 1; call <= 60 && on < 0; ++call) {
        step();
        on = !all_lamps_off(last()) ? call : -1;
    }
    ASSERT_GE(on, 0) << "the lamps did not return";
    EXPECT_GE(on, 9);
    EXPECT_LE(on, 14);
    EXPECT_EQ(prim_status_record[157], 0);
    step(300);
    EXPECT_FALSE(all_lamps_off(last()));
    // The only fault is the low-supply-off fault (low_supply.off_fault 0: at once), with the
    // supply confirmed low and very low (below min_supply_volts_ELV); it stops nothing.
    EXPECT_EQ(log_warnings_and_errors(from).substr(25),
              "E(CtlrLog): LSUP FLF 17:255 (Set), FLD 14:00000011\n");
    // The application logs the card's supply once, a second after the low supply was confirmed.
    EXPECT_EQ(count_log_lines_containing("Lamp Supply = "), 1);
    EXPECT_EQ(count_log_lines_containing("N(CtlrPhaseDriver): Lamp Supply = 30V (ave. over previous second)"),
              1);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(p2a_block[P2A_LMU_DATA + s], 0) << "sensor " << s;
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// A channel stuck on: the stuck check leaves one driven, lit channel at a time out of a drive
// message (every 44 readings), and B's red, forced on in the card, still shows lit; at the tenth
// such reply the channel is reported (FLF 33:2 with its channel) and the lamps go dark.
TEST_F(LslsInterfaceTest, ChannelThatStaysLitWhenLeftOutIsFound) {
    load_and_start("example", ELV);
    step(5);
    ASSERT_EQ(last().lamps[B], LAMP_RED);
    const size_t from = read_log().size();
    sim_lamp_fault_set(B, COLOUR_RED, KIND_FORCED_ON);
    ASSERT_TRUE(step_until([] { return prim_status_record[ST_SHUTDOWN_FLAGS] != 0; }, 150))
        << "the stuck channel was not found";
    const auto lines = read_log();
    const auto found =
        std::find_if(lines.begin() + static_cast<long>(from), lines.end(),
                     [](const std::string& l) { return l.find("FailureModePrimLog(") != std::string::npos; });
    ASSERT_NE(found, lines.end());
    EXPECT_NE(found->find("FailureModePrimLog( 0x02 , FLF 33:2 )"), std::string::npos) << *found;
    EXPECT_EQ(p2a_block[P2A_FLF33], 2);
    EXPECT_EQ(p2a_block[P2A_FLF33 + 1], 1u << 3) << "card 1, channel 3 (B red)";
    // Ten tries of the period each: not before nine periods of 44 readings.
    EXPECT_GE(static_cast<int>(ticks().size()) - 5, 9 * 44 / 10);
    // The signals are off; only the stuck switch itself still reports its channel.
    step(2);
    for (uint8_t lamps : last().lamps) {
        EXPECT_EQ(lamps, 0);
    }
    EXPECT_EQ(LSLS_Sim_lamps_lit(0), 1u << B);
    EXPECT_EQ(LSLS_Sim_lamps_lit(1) | LSLS_Sim_lamps_lit(2), 0u);
}

// The stuck check proves the driven channels one at a time; a relay test darkens the lamps, so its
// start begins a new pass rather than taking the dark lamps as the answers of the channel under
// test, and the check then goes on proving.
TEST_F(LslsInterfaceTest, StuckCheckRestartsWhenTheRelayTestStarts) {
    load_and_start("example", ELV + "relay_test_time 6 45 0\n");  // the clock starts at 06:37:15
    constexpr uint8_t RELAY_TEST_COMPLETE = 21;
    ASSERT_TRUE(step_until([] { return relay_test_state == RELAY_TEST_COMPLETE; }, 1200));
    ASSERT_TRUE(step_until([] { return PHS_IF_stuck_proven(0) != 0; }, 1200)) << "nothing proven";
    ASSERT_TRUE(step_until([] { return relay_test_state != RELAY_TEST_COMPLETE; }, 4000))
        << "the periodic relay test did not start";
    EXPECT_EQ(PHS_IF_stuck_proven(0), 0u);
    EXPECT_EQ(PHS_IF_stuck_channel(), -1);
    ASSERT_TRUE(step_until([] { return relay_test_state == RELAY_TEST_COMPLETE; }, 1200));
    EXPECT_TRUE(step_until([] { return PHS_IF_stuck_proven(0) != 0; }, 1200)) << "the check did not go on";
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
}

// The cards hold the measurement types of their configuration: a lamp type changed on the running
// controller so that a sensor's current measurement changes asks for a power-up (byte 981, the
// application's log line), and changing it back withdraws the request. The change is stored as a
// level-3 handset store does (the value, then the timing checksum's update), and reaches the
// primary with the timing data.
TEST_F(LslsInterfaceTest, ChangedMeasurementTypeAsksForAPowerUp) {
    // Sensors of lamp type 0 are the ones whose current the cards measure.
    load_and_start("lamp_switch", "cfg_current_measurement_type 1\n");
    ASSERT_EQ(PHS_IF_mode(), MODE_RUNNING);
    const size_t from = read_log().size();
    step(10);
    EXPECT_EQ(p2a_block[P2A_LSLS_TYPE_CHANGED], 0);
    cfg_KLT[1] = 0;
    timing_checksum_update_request();
    ASSERT_TRUE(step_until([] { return p2a_block[P2A_LSLS_TYPE_CHANGED] != 0; }, 50));
    step(2);
    EXPECT_EQ(count_log_lines_containing("LSLS measurement type changed - power off/on required"), 1);
    cfg_KLT[1] = 1;
    timing_checksum_update_request();
    ASSERT_TRUE(step_until([] { return p2a_block[P2A_LSLS_TYPE_CHANGED] == 0; }, 50));
    step(2);
    EXPECT_EQ(count_log_lines_containing("LSLS measurement type restored - power off/on no longer required"),
              1);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    // The signals keep running: the request asks for a power-up, it is no failure of the drive.
    EXPECT_EQ(log_warnings_and_errors(from).find("FailureModePrimLog"), std::string::npos);
}

// A fault made to happen on the running junction (phase A green, B and C red): the line it must
// log and the calls (200 ms) it may take until the shutdown flags cut the lamps.
struct lsls_fault_case_T {
    const char* name;
    void (*make)();
    const char* line;
    int within_calls;
};
void PrintTo(const lsls_fault_case_T& c, std::ostream* os) {
    *os << c.name;
}

class LslsFaultTest : public LslsInterfaceTest, public ::testing::WithParamInterface<lsls_fault_case_T> {};

TEST_P(LslsFaultTest, IsFoundAndCutsTheLampsInTime) {
    const auto& c = GetParam();
    load_and_start("example", ELV);
    step(5);
    ASSERT_EQ(last().lamps[A], LAMP_GREEN);
    ASSERT_EQ(last().lamps[B], LAMP_RED);
    ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    c.make();
    int at = -1;
    for (int call = 0; call < 10 && at < 0; ++call) {
        step();
        if (prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
            at = call;
        }
    }
    ASSERT_GE(at, 0) << "no shutdown";
    EXPECT_LT(at, c.within_calls);
    EXPECT_GE(count_log_lines_containing(c.line), 1) << c.line;
    step(2);
    EXPECT_TRUE(all_lamps_off(last()));
    for (const auto& v : traffic_violations()) {
        ADD_FAILURE() << v;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LslsFaultTest,
    ::testing::Values(
        // The card reports B's red unlit: the primary's correspondence check, 11 readings.
        lsls_fault_case_T{"FailedRedLamp", [] { sim_lamp_fault_set(B, COLOUR_RED, KIND_LAMP_FAILED); },
                          "FailureModePrimLog( 0x02 , FLF 3:255 )", 2},
        // B's green lit against A's green: the safety processor's conflict check, three steps,
        // then its fault record.
        lsls_fault_case_T{"ConflictingGreen", [] { sim_lamp_fault_set(B, COLOUR_GREEN, KIND_FORCED_ON); },
                          "FailureModePrimLog( 0x02 , FLF 2:22 )", 2},
        // The card stops answering: three supervisions with it unanswered.
        lsls_fault_case_T{"CardSilent", [] { LSLS_Sim_set_failure(LSLS_SIM_CARD_1_SILENT, 1); },
                          "FailureModePrimLog( 0x02 , FLF 43:1 )", 2}),
    [](const ::testing::TestParamInfo<lsls_fault_case_T>& info) { return std::string(info.param.name); });

// The self-test's texts of the interface carry the card's digit; a kind the interface does not have
// gives an empty text.
TEST(LslsSelfTestTextTest, TextsCarryTheCardDigit) {
    struct text_case_T {
        uint8_t kind;
        int card;
        const char* text;
    };
    const text_case_T cases[] = {
        {LSLS_TEXT_POWER_LOW, 1, "\rLSLS1 POWER LOW"},
        {LSLS_TEXT_MAJOR_FAULT, 6, "\rLSLS6 MAJOR FAULT"},
        {LSLS_TEXT_COMMS_FAIL, 3, "\rLSLS3 COMMS FAIL"},
        {LSLS_TEXT_DOWNLOAD_FAIL, 2, "\rLS2 DOWNLOAD FAIL"},
        {LSLS_TEXT_DOWNLOAD_FAIL + 1, 1, ""},
    };
    for (const auto& c : cases) {
        char buffer[LSLS_SELFTEST_TEXT_SIZE];
        EXPECT_STREQ(PHS_IF_selftest_text(c.kind, c.card, buffer), c.text) << int(c.kind) << " " << c.card;
    }
}

// Outside the self-test the single-card test is byte 218 of the application's request as the
// primary stored it; nothing in this system writes that byte, so each request brings back 0, and the
// card check runs over every channel of the card. The interface shows no self-test text.
TEST_F(LslsInterfaceTest, SingleCardTestIsTheRequestByteOutsideTheSelfTest) {
    load_and_start("lamp_switch");
    EXPECT_FALSE(PHS_IF_single_card());
    prim_a2p[A2P_SINGLE_CARD] = 1;
    EXPECT_TRUE(PHS_IF_single_card());
    step(1);
    EXPECT_FALSE(PHS_IF_single_card()) << "the next request's byte";
    EXPECT_STREQ(PHS_IF_selftest_display(), "");
}

// The crc a byte at a time from a byte table made bit by bit, against the crc that takes the bytes
// in eights, fours and twos: every length up to 70 (all remainders) of mixed bytes, and of the
// same bytes with runs of zero bytes (eight zero bytes are passed over in one step) at every
// offset.
TEST(LslsBusTest, CrcInWholeWordsEqualsTheCrcByteByByte) {
    // The byte table: the polynomial 0x1021 over the byte's eight bits, the highest first.
    uint16_t table[256];
    for (int index = 0; index < 256; ++index) {
        uint16_t r = static_cast<uint16_t>(index << 8);
        for (int bit = 0; bit < 8; ++bit) {
            r = static_cast<uint16_t>((r & 0x8000) != 0 ? (r << 1) ^ 0x1021 : r << 1);
        }
        table[index] = r;
    }
    uint8_t data[70];
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    const auto check_all_lengths = [&table](const uint8_t* bytes, int size, int zeros_at) {
        for (int length = 0; length <= size; ++length) {
            uint16_t plain = 0;
            for (int i = 0; i < length; ++i) {
                plain = static_cast<uint16_t>((plain >> 8) ^ table[(plain ^ bytes[i]) & 0xFF]);
            }
            EXPECT_EQ(lsls_crc16(bytes, length), plain) << length << " bytes, zeros at " << zeros_at;
        }
    };
    check_all_lengths(data, sizeof data, -1);
    for (int offset = 0; offset < 24; ++offset) {
        uint8_t zeroed[sizeof data];
        std::memcpy(zeroed, data, sizeof data);
        std::memset(zeroed + offset, 0, 9 + offset);  // 9 to 32 zero bytes
        check_all_lengths(zeroed, sizeof zeroed, offset);
    }
}

TEST(LslsBusTest, CrcOfTheBusAndItsMarker) {
    // Odd and even lengths: the bytes go through the table two at a time, the last one alone.
    const uint8_t abcd[4] = {'a', 'b', 'c', 'd'};
    const std::pair<int, uint16_t> cases[] = {{0, 0x0000}, {1, 0x7C87}, {3, 0xC390}, {4, 0xAF58}};
    for (const auto& [length, crc] : cases) {
        EXPECT_EQ(lsls_crc16(abcd, length), crc) << length << " bytes";
    }
    EXPECT_EQ(LSLS_CRC_MARKER >> 8, LSLS_CRC_MARKER & 0xFF) << "the marker's two bytes are equal";
    EXPECT_EQ(lsls_crc_marker_byte(), LSLS_CRC_MARKER & 0xFF);
}

}  // namespace
