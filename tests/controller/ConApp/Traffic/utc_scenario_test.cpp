// The example junction under UTC control, through the whole firmware pair: force bits on input
// lines take the stream into UTC mode and to the forced stage, the GN and SD reply bits follow the
// heads and the demands, and a force held beyond the watchdog limit raises the UTC fault and hands
// the stream back to local control.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/utc.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
constexpr int FORCE_LINE_STAGE_0 = 4;  // lines 4-6 force stages 0-2
constexpr int GN_BYTE = FR_OTU_REPLY_LOW;
constexpr int SD_BYTE = FR_OTU_REPLY_LOW + 1;
constexpr int FLF_UTCF = 60;

// UTC on the example: force bits on port 0 bits 4-6, every stage forced without demand, GN replies
// of stages 0-2 in OTU reply byte 0, SD replies in reply byte 1, and UTC above VA in the modes.
std::string utc_variant(int watchdog_limit) {
    return "UTCTYP 1\n"
           "UTCFOB u16:0x10 u16:645 u16:0x20 u16:645 u16:0x40 u16:645\n"
           "UTNDDF u32:0x7\n"
           "UTCGNS u16:" +
           std::to_string(GN_BYTE) + " u16:0x7\nUTCSDN u16:" + std::to_string(SD_BYTE) +
           " u16:0x7\nSDNMSK u32:0x7\n"
           "UTCWDGLIMIT10S " +
           std::to_string(watchdog_limit) +
           "\n"
           "CNFMDE@6 0\n"
           "MDEPRI 8 6 2 15*29\n";
}

// Dark: the lamp supply is cut, or no head shows a lamp.
bool all_heads_dark(const ScenarioTick& t) {
    if (!t.lamp_supply_on) {
        return true;
    }
    for (uint8_t lamps : t.lamps) {
        if (lamps != 0) {
            return false;
        }
    }
    return true;
}

class UtcScenarioTest : public ScenarioTest {
  protected:
    // Every path of the UTC bits (forces, switch settings, status replies) keeps the traffic
    // rules, in lamp time included.
    void TearDown() override {
        EXPECT_EQ(joined(traffic_violations()), "");
        ScenarioTest::TearDown();
    }
    // Active low: the GN bit of a stage is clear exactly while the stage is at right of way.
    void expect_gn_follows_heads() {
        const uint8_t gn = flag_record[GN_BYTE] & 0x7;
        const uint8_t at_row = static_cast<uint8_t>(fr_word(FR_STAGES_AT_ROW) & 0x7);
        EXPECT_EQ(gn, static_cast<uint8_t>(~at_row & 0x7)) << "call " << last().call;
    }
    void step_checked(int n) {
        for (int i = 0; i < n; ++i) {
            step();
            expect_gn_follows_heads();
        }
    }
};

TEST_F(UtcScenarioTest, ForceTakesStreamToForcedStageAndGnFollowsHeads) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", utc_variant(12)));
    step_checked(10 * CALLS_PER_SECOND);
    EXPECT_NE(stream_mode[0], MODE_UTC);
    EXPECT_EQ(stream_stage_at_row[0], 0);

    set_input(FORCE_LINE_STAGE_0 + 1, true);
    step_checked(1);
    EXPECT_EQ(fr_word(FR_UTC_STAGE_FORCE), 0x2u);
    EXPECT_EQ(flag_record[FR_UTC_FORCE_ACTIVE], 255);
    EXPECT_EQ(stream_mode[0], MODE_UTC);
    // A's minimum green has run; amber 3 s, intergreen 5 s, red and amber 2 s.
    for (int i = 0; i < 10 * CALLS_PER_SECOND && stream_stage_at_row[0] != 1; ++i) {
        step_checked(1);
    }
    EXPECT_EQ(stream_stage_at_row[0], 1);
    EXPECT_EQ(last().lamps[1], LAMP_GREEN);
    // Held there while forced, beyond B's maximum green.
    step_checked(40 * CALLS_PER_SECOND);
    EXPECT_EQ(stream_stage_at_row[0], 1);
    EXPECT_EQ(FLFLGS[FLF_UTCF], 0);

    // Force moved to stage 0; then released: one more 200 ms with the old stages, then local.
    set_input(FORCE_LINE_STAGE_0 + 1, false);
    set_input(FORCE_LINE_STAGE_0, true);
    ASSERT_TRUE(step_until([] { return stream_stage_at_row[0] == 0; }, 15 * CALLS_PER_SECOND));
    expect_gn_follows_heads();
    set_input(FORCE_LINE_STAGE_0, false);
    step_checked(1);
    EXPECT_EQ(fr_word(FR_UTC_STAGE_FORCE), 0x1u);
    // The input line's release reaches the port byte within a call; the force word then keeps
    // the stage one more 200 ms.
    ASSERT_TRUE(step_until([] { return fr_word(FR_UTC_STAGE_FORCE) == 0; }, 3));
    expect_gn_follows_heads();
    step_checked(2);
    EXPECT_EQ(stream_mode[0], MODE_VA);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(UtcScenarioTest, ForceDroppingForOneCycleLeavesForceWordUnchanged) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", utc_variant(12)));
    set_input(FORCE_LINE_STAGE_0 + 2, true);
    step(2);
    set_input(FORCE_LINE_STAGE_0 + 2, false);
    step();
    EXPECT_EQ(fr_word(FR_UTC_STAGE_FORCE), 0x4u);
    set_input(FORCE_LINE_STAGE_0 + 2, true);
    step();
    EXPECT_EQ(fr_word(FR_UTC_STAGE_FORCE), 0x4u);
    EXPECT_EQ(stream_mode[0], MODE_UTC);
}

TEST_F(UtcScenarioTest, SdBitsFollowDemandedStages) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", utc_variant(12)));
    step(CALLS_PER_SECOND);
    EXPECT_EQ(flag_record[SD_BYTE] & 0x6, 0x6);  // B and C not demanded: bits set
    set_input(1, true);                          // B's detector
    step();
    EXPECT_EQ(flag_record[SD_BYTE] & 0x2, 0);
    EXPECT_EQ(flag_record[SD_BYTE] & 0x4, 0x4);
}

TEST_F(UtcScenarioTest, ForceHeldBeyondWatchdogLimitFaultsAndReturnsToLocalControl) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", utc_variant(1)));
    set_input(FORCE_LINE_STAGE_0 + 1, true);
    // The count grows once per 10 s while watched; it exceeds 1 (10 s) at the second count.
    ASSERT_TRUE(step_until([] { return FLFLGS[FLF_UTCF] != 0; }, 25 * CALLS_PER_SECOND));
    EXPECT_GE(last().call, 10 * CALLS_PER_SECOND);
    EXPECT_EQ(FLFLGS[FLF_UTCF], 255);
    EXPECT_STREQ(flf_mnemonic(FLF_UTCF), "UTCF");
    step(2);
    EXPECT_EQ(stream_mode[0], MODE_VA);
    // The fault clears once the faulty stage is no longer forced.
    set_input(FORCE_LINE_STAGE_0 + 1, false);
    step(3);
    EXPECT_EQ(FLFLGS[FLF_UTCF], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The two switch-setting inputs on lines 7 and 8, their confirm bits in OTU reply byte 3 bits 0 and
// 1, and the function of input 0 given by each case.
struct SwitchCase {
    const char* name;
    int type;
    uint16_t value;
    uint16_t position;
    int offset;              // the flag-record word the function acts on
    uint32_t when_active;    // its bits of value while the input is active
    uint32_t when_inactive;  // and while it is inactive
};

constexpr int REPLY_3 = FR_OTU_REPLY_LOW + 3;
constexpr int SWITCH_LINE = 7;

TEST_F(UtcScenarioTest, SwitchSettingInputAppliesItsFunctionAndConfirmBitFollowsIt) {
    const SwitchCase cases[] = {
        {"set a flag-record bit", 0, 0x10, REPLY_3, REPLY_3, 0x10, 0},
        {"clear a flag-record bit", 4, 0x20, REPLY_3, REPLY_3, 0, 0x20},
        {"delete stages for MTC", 6, 0x0004, 0x0001, FR_MTC_DELETED + 4, 0x10004, 0},
        {"delete phases for MTC", 10, 0x0002, 0, FR_MTC_DELETED, 0x2, 0},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t bits = c.when_active | c.when_inactive;
        const std::string variant =
            utc_variant(12) + "UTCSF u16:645 0x80 0 u16:646 0x01 0\n" +
            "UTCSC u16:" + std::to_string(REPLY_3) + " 0x01 0x02\n" + "UTCSWF " + std::to_string(c.type) +
            " 13\n" + "UTCSWD u16:" + std::to_string(c.value) + " u16:" + std::to_string(c.position) + "\n";
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", variant));
        step(3);
        EXPECT_EQ(fr_word(c.offset) & bits, c.when_inactive);
        EXPECT_EQ(flag_record[REPLY_3] & 0x03, 0x03);  // both inputs inactive: confirms set
        set_input(SWITCH_LINE, true);
        step(2);
        EXPECT_EQ(fr_word(c.offset) & bits, c.when_active);
        EXPECT_EQ(flag_record[REPLY_3] & 0x03, 0x02);
        set_input(SWITCH_LINE, false);
        step(2);
        EXPECT_EQ(fr_word(c.offset) & bits, c.when_inactive);
        EXPECT_EQ(flag_record[REPLY_3] & 0x03, 0x03);
    }
}

// The MC and DFM replies test the all-streams status byte against MCOFLG bytes 1 and 2. Bit 0
// says the signals are out: clear while the primary reports the lamp supply and the signals on
// with the junction's lamps enabled, set once the signals switch is turned off. Bit 6 stays clear.
TEST_F(UtcScenarioTest, StatusRepliesTestTheirOwnMaskByteAndBitZeroFollowsTheSignals) {
    struct Case {
        const char* extra;
        uint8_t signals_on;   // OTU reply byte 3 bits 0 (MC) and 1 (DFM), active low
        uint8_t signals_off;  // the same after the signals switch went off
    } const cases[] = {
        {"MCOFLG 0 0x01 0x40 0\n", 0x03, 0x02},
        {"MCOFLG 0 0x40 0x01 0\n", 0x03, 0x01},
        {"MCOFLG 0 0x01 0x01 0\n", 0x03, 0x00},
        {"MCOFLG 0 0 0 0\n", 0x03, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        const std::string bits = " 0x01 0\nUTCDFM u16:" + std::to_string(REPLY_3) + " 0x02 0\n";
        ASSERT_NO_FATAL_FAILURE(load_and_start(
            "example", utc_variant(12) + c.extra + "UTCMC u16:" + std::to_string(REPLY_3) + bits));
        step(2);
        EXPECT_EQ(controller_status_byte(-1) & 0x41, 0);
        EXPECT_EQ(controller_status_byte(0) & 0x01, 0);
        EXPECT_EQ(flag_record[REPLY_3] & 0x03, c.signals_on);
        manual_panel_set_option(0);
        ASSERT_TRUE(step_until([this] { return all_heads_dark(last()); }, 3 * CALLS_PER_SECOND));
        step(2);
        EXPECT_EQ(controller_status_byte(-1) & 0x41, 0x01);
        EXPECT_EQ(controller_status_byte(0) & 0x01, 0x01);
        EXPECT_EQ(flag_record[REPLY_3] & 0x03, c.signals_off);
    }
}

// With MCOFLG byte 0 bit 0 the GN replies follow the heads only while the signals are on; with
// the signals out they show the first two stages with a monitored phase together (active low),
// which no running junction shows.
TEST_F(UtcScenarioTest, GnRepliesFollowTheHeadsOnlyWhileTheSignalsAreOn) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", utc_variant(12) + "MCOFLG 0x01 0 0 0\n"));
    step_checked(2 * CALLS_PER_SECOND);
    EXPECT_EQ(flag_record[GN_BYTE] & 0x1, 0);  // stage 0 at right of way
    manual_panel_set_option(0);
    ASSERT_TRUE(step_until([this] { return all_heads_dark(last()); }, 3 * CALLS_PER_SECOND));
    // The replies are written in the background routine of the next call.
    step(2);
    EXPECT_EQ(flag_record[GN_BYTE] & 0x7, 0x4);
}

// Switch function 11 sets the audible indicators' quiet request while its input is active; the
// reply processing's audible step takes it within a second (the indicators' hold time).
TEST_F(UtcScenarioTest, SwitchFunctionElevenMakesTheAudibleIndicatorsQuiet) {
    const std::string variant =
        utc_variant(12) + "UTCSF u16:645 0x80 0 u16:646 0x01 0\n" + "UTCSWF 11 13\nUTCSWD u16:1 u16:0\n";
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", variant));
    step(2 * CALLS_PER_SECOND);
    EXPECT_EQ(primary_reply_ram.audible_loud[0], 1);
    set_input(SWITCH_LINE, true);
    ASSERT_TRUE(step_until([] { return primary_reply_ram.audible_loud[0] == 0; }, 2 * CALLS_PER_SECOND));
    EXPECT_EQ(primary_reply_ram.audible_loud[1], 0);
    set_input(SWITCH_LINE, false);
    ASSERT_TRUE(step_until([] { return primary_reply_ram.audible_loud[0] == 1; }, 2 * CALLS_PER_SECOND));
}

// The hurry-call reply is cleared exactly while a hurry unit holds its stage.
TEST_F(UtcScenarioTest, HurryReplyClearedWhileUnitHolds) {
    const std::string variant = utc_variant(12) +
                                "NUMHRY 1\nHYDEMO u16:645 u16:0*7\nHYDEMM 0x08 0*7\n"
                                "HRYSTG 0x02 0*7\nHDYTME 3 0*7\nHHDTME 15 0*7\nHPRTME 40 0*7\n"
                                "MDEPRI 8 5 6 2 15*28\nCNFMDE@5 0\nUTCHCO u16:" +
                                std::to_string(REPLY_3) + " 0x04 0\n";
    ASSERT_NO_FATAL_FAILURE(load_and_start("example", variant));
    step(CALLS_PER_SECOND);
    set_input(3, true);
    step();
    set_input(3, false);
    int held = 0;
    for (int i = 0; i < 40 * CALLS_PER_SECOND; ++i) {
        step();
        const bool holding = hurry_ram.state[0] == HURRY_HOLD;
        held += holding ? 1 : 0;
        ASSERT_EQ((flag_record[REPLY_3] & 0x04) == 0, holding) << "call " << last().call;
    }
    EXPECT_GT(held, 10 * CALLS_PER_SECOND);
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
