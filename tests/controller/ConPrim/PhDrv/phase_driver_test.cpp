// The phase driver on a hand-made 'cm' image: drive sets from the output codes, the flash
// generator, light-rail groups, lamp test and the conflict scan.
#include "ConPrim/PhDrv/phase_driver.h"

#include <cstring>

#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

// Runs the phase driver without the application: a case writes output codes, settings and request
// bytes straight into the shared blocks, calls the driver and reads back records, status bytes and
// log lines. PHDRV_200ms turns the codes into records A and B, FLSHCTL_request decides through
// phdrv_showing_b which of the two is shown, and PHDRVP_check_new_greens makes the sent drive from
// the shown one. A check of the sent drive therefore needs the calls in that order. The blocks are
// global, so SetUp prepares them again before each case.
constexpr uint8_t OFF_TICKS = 5;

// Stores the low byte first whatever the host's byte order, so 0x6 becomes the bytes 6, 0, 0, 0.
// The caller must have four writable bytes at p.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t get32(const uint8_t* p) {
    // The top byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

class PhaseDriverTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        set_clock_from_pc();
        init_prim();
        // These values follow init_prim so that its initialisation cannot overwrite them. Drive
        // ready matters most to the drive checks: with it at 0 the sent words stay empty.
        cm_state = CM_RECEIVED;
        put32(cm_config_image + cm::RFZMSK, 0xF);
        cm_config_image[cm::ONFLSH] = 5;
        cm_config_image[cm::OFFFLSH] = OFF_TICKS;
        prim_status_record[ST_MAINS_SYNCHRONISED] = 255;
        prim_status_record[ST_DRIVE_READY] = 255;
    }
    // Phases left out get code 0, so each call replaces all four codes and nothing lingers from an
    // earlier step of the case.
    static void codes(uint8_t a, uint8_t b = 0, uint8_t c = 0, uint8_t d = 0) {
        const uint8_t all[4] = {a, b, c, d};
        std::memcpy(p2a_block + P2A_PHASE_OUTPUT_CODE, all, sizeof all);
    }
};

// A steady lamp is in both records and so never changes with the flash. A flashing one is in A
// only, or in B only when its bit in the alternate word is set. The flash bit alone lights
// nothing.
TEST_F(PhaseDriverTest, FlashingLampGoesToTheSetOfItsAlternateFlashWord) {
    struct Case {
        const char* name;
        uint8_t code;
        uint32_t alt_red;
        bool in_a;
        bool in_b;
    } cases[] = {
        {"steady red", OUT_RED, 0, true, true},
        {"flashing red", OUT_RED | OUT_RED_FLASH, 0, true, false},
        {"alternate flashing red", OUT_RED | OUT_RED_FLASH, 1, false, true},
        {"flash bit without the colour", OUT_RED_FLASH, 0, false, false},
    };
    for (const Case& c : cases) {
        put32(cm_config_image + cm::AltFlash, c.alt_red);
        codes(c.code);
        PHDRV_200ms();
        EXPECT_EQ((phdrv_record_a.red & 1) != 0, c.in_a) << c.name;
        EXPECT_EQ((phdrv_record_b.red & 1) != 0, c.in_b) << c.name;
        EXPECT_EQ(phdrv_record_a.green | phdrv_record_b.green, 0u) << c.name;
    }
    // The flashing cases follow each other with no steady one between, and the start is logged
    // once for them together.
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: Phase flashing started'"), 1);
}

TEST_F(PhaseDriverTest, ResynchronisationInQuickSuccessionIsIgnored) {
    const char* ignored = "Diag port: 'N: FLSHCTL_RESYNC igored; quick succession'";
    FLSHCTL_request(FLSHCTL_RESYNC, nullptr);
    EXPECT_EQ(phdrv_showing_b, 1);
    for (int i = 0; i < 48; ++i) {
        FLSHCTL_request(FLSHCTL_TICK, nullptr);
    }
    // After 48 ticks the request still comes too soon; one more tick is enough for the next to be
    // accepted, which shows as an unchanged count of ignored lines.
    FLSHCTL_request(FLSHCTL_RESYNC, nullptr);
    EXPECT_EQ(count_log_lines_containing(ignored), 1);
    FLSHCTL_request(FLSHCTL_TICK, nullptr);  // the 50th tick ends the quick succession
    FLSHCTL_request(FLSHCTL_RESYNC, nullptr);
    EXPECT_EQ(count_log_lines_containing(ignored), 1);
}

TEST_F(PhaseDriverTest, FlashHalvesLastTheirConfiguredTicks) {
    FLSHCTL_request(FLSHCTL_RESET, nullptr);
    // Counting starts at 1 because the tick that changes the record leaves the loop uncounted:
    // four ticks keep B, the fifth shows A.
    int b_ticks = 1;  // the reset shows record B
    while (true) {
        FLSHCTL_request(FLSHCTL_TICK, nullptr);
        if (phdrv_showing_b == 0) {
            break;
        }
        ++b_ticks;
    }
    EXPECT_EQ(b_ticks, OFF_TICKS);
    int a_ticks = 1;
    while (true) {
        FLSHCTL_request(FLSHCTL_TICK, nullptr);
        if (phdrv_showing_b != 0) {
            break;
        }
        ++a_ticks;
    }
    EXPECT_EQ(a_ticks, 5);
}

TEST_F(PhaseDriverTest, HardwareFailFlashOffsetAgainstTheOffHalf) {
    struct Case {
        // The off half is 5 ticks of 20 ms, 100 ms: an offset of 89 ms passes, 90 ms already
        // fails, and so does 300 ms, beyond the whole half.
        uint16_t offset_ms;
        const char* line;
    } cases[] = {
        {OFF_TICKS * 20 - 11, "Diag port: 'I: FLSHCTL_HFF Ok'"},
        {OFF_TICKS * 20 - 10, "Diag port: 'E: FLSHCTL_HFF fail!'"},
        {OFF_TICKS * 20 + 200, "Diag port: 'E: FLSHCTL_HFF fail!'"},
    };
    for (const Case& c : cases) {
        // Two cases expect the same failure line, so each checks for one more line than before,
        // not for a total.
        const int before = count_log_lines_containing(c.line);
        const flshctl_hff_report_T report{1, 1, c.offset_ms};
        FLSHCTL_request(FLSHCTL_HFF, &report);
        EXPECT_EQ(count_log_lines_containing(c.line), before + 1) << c.offset_ms;
        EXPECT_EQ(phdrv_showing_b, 1);
    }
    // A report with its second field 0 and a missing report are treated alike, hence two lines.
    const flshctl_hff_report_T not_required{1, 0, 0};
    FLSHCTL_request(FLSHCTL_HFF, &not_required);
    FLSHCTL_request(FLSHCTL_HFF, nullptr);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: FLSHCTL_HFF not required'"), 2);
}

TEST_F(PhaseDriverTest, LightRailGroupIsRedOnlyWhenAllItsPhasesAre) {
    put32(cm_config_image + cm::cfg_LRT_phase_group, 0x6);  // phases 1 and 2 through phase 1
    codes(0, OUT_RED, 0);
    PHDRV_200ms();
    EXPECT_EQ(phdrv_record_a.red & 0x6, 0u) << "only some phases red: no red at all";
    codes(0, OUT_RED, OUT_RED);
    PHDRV_200ms();
    // The group shows through bit 1 alone; phase 2's bit stays clear although its own code is red.
    EXPECT_EQ(phdrv_record_a.red & 0x6, 0x2u);
    codes(0, OUT_AMBER, OUT_AMBER);
    PHDRV_200ms();
    EXPECT_EQ(phdrv_record_a.amber & 0x6, 0x2u);
}

TEST_F(PhaseDriverTest, LampTestNeverRunsWhileTheSignalsInputIsOn) {
    codes(OUT_GREEN);
    prim_a2p[A2P_LAMP_TEST_ACTIVE] = 1;
    put32(prim_a2p + A2P_LAMP_TEST_WORDS, 0x8);  // red of phase 3 only
    prim_status_record[ST_SIGNALS_SWITCH] = 255;
    PHDRV_200ms();
    EXPECT_EQ(p2a_block[P2A_LAMP_TEST_STATE], 0);
    EXPECT_EQ(phdrv_record_a.green, 1u);
    // The request is still pending, so the next run takes it up: the test words replace the output
    // codes, and phase 0's green goes out.
    prim_status_record[ST_SIGNALS_SWITCH] = 0;
    PHDRV_200ms();
    EXPECT_EQ(p2a_block[P2A_LAMP_TEST_STATE], 1);
    EXPECT_EQ(phdrv_record_a.red, 0x8u);
    EXPECT_EQ(phdrv_record_a.green, 0u);
    prim_a2p[A2P_LAMP_TEST_ACTIVE] = 0;
    PHDRV_200ms();
    EXPECT_EQ(p2a_block[P2A_LAMP_TEST_STATE], 0);
}

TEST_F(PhaseDriverTest, ConflictingGreensAreReportedWithTheirFaultData) {
    // One word per phase, four bytes apart, with a bit for each phase it conflicts with: phase 0
    // names phase 1 and the reverse.
    put32(cm_config_image + cm::FAZCON, 0x2);
    put32(cm_config_image + cm::FAZCON + 4, 0x1);
    codes(OUT_GREEN, OUT_GREEN, OUT_RED);
    PHDRV_200ms();
    EXPECT_EQ(phdrv_conflict_mask, 0x3u);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 5:255 )"), 1);
    // The fault data starts with the four-byte mask of the conflicting phases; one byte each for
    // red, amber and green follows.
    EXPECT_EQ(get32(p2a_block + P2A_FLF5), 0x3u);
    EXPECT_EQ(p2a_block[P2A_FLF5 + 4], 0x4) << "red, least significant byte";
    EXPECT_EQ(p2a_block[P2A_FLF5 + 5], 0x0) << "amber";
    EXPECT_EQ(p2a_block[P2A_FLF5 + 6], 0x3) << "green";
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & SHUTDOWN_LAMPS_OFF, 0);
    PHDRV_200ms();
    EXPECT_EQ(phdrv_allowed_phases, 0u) << "the lamps go off";
}

TEST_F(PhaseDriverTest, TolerantConflictTestModeLetsFiveRunsPass) {
    put32(cm_config_image + cm::FAZCON, 0x2);
    put32(prim_a2p + A2P_CONFLICT_TEST, CONFLICT_TEST_MODE_MARKER);
    p2a_block[P2A_SECONDARY_TEST] = 1;  // accepted: the L3 button was pressed
    codes(OUT_GREEN, OUT_GREEN);
    for (int run = 0; run < 4; ++run) {
        PHDRV_200ms();
    }
    // Without this clean run the four conflicts before it and the five after would add up to nine
    // and pass the limit; with it, only the sixth in a row is reported.
    codes(OUT_GREEN, OUT_RED);
    PHDRV_200ms();  // a run without conflict starts the count again
    codes(OUT_GREEN, OUT_GREEN);
    for (int run = 0; run < 5; ++run) {
        PHDRV_200ms();
    }
    EXPECT_EQ(count_log_lines_containing("FLF 5:255"), 0);
    PHDRV_200ms();
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 5:255 )"), 1);
}

TEST_F(PhaseDriverTest, ConflictTestModeWithoutTheL3ButtonIsStrict) {
    put32(prim_a2p + A2P_CONFLICT_TEST, CONFLICT_TEST_MODE_MARKER);
    PHDRV_200ms();
    // The marker without the acceptance set beforehand gives state 2, and taking the marker away
    // returns it to 0.
    EXPECT_EQ(p2a_block[P2A_SECONDARY_TEST], 2);
    put32(prim_a2p + A2P_CONFLICT_TEST, 0);
    PHDRV_200ms();
    EXPECT_EQ(p2a_block[P2A_SECONDARY_TEST], 0);
}

TEST_F(PhaseDriverTest, DriveWordsFollowTheShownRecordAndTheAllowedPhases) {
    codes(OUT_GREEN | OUT_GREEN_FLASH, OUT_RED);
    PHDRV_200ms();
    FLSHCTL_request(FLSHCTL_RESET, nullptr);  // record B shown
    PHDRVP_check_new_greens();
    // Phase 0's flashing green is only in record A, so it is dark while B is shown, yet the
    // flashing word still names it. Phase 1's steady red is driven in either half.
    EXPECT_EQ(phdrv_sent_drive.green, 0u);
    EXPECT_EQ(phdrv_sent_drive.red, 0x2u);
    EXPECT_EQ(phdrv_sent_flashing.green, 0x1u);
    while (phdrv_showing_b != 0) {
        FLSHCTL_request(FLSHCTL_TICK, nullptr);
    }
    PHDRVP_check_new_greens();
    EXPECT_EQ(phdrv_sent_drive.green, 0x1u);
    EXPECT_EQ(get32(prim_status_record + ST_GREEN_DRIVE), 0x1u);
    prim_status_record[ST_DRIVE_READY] = 0;
    PHDRV_200ms();
    PHDRVP_check_new_greens();
    EXPECT_EQ(phdrv_sent_drive.green | phdrv_sent_drive.red, 0u)
        << "no drive while the hardware is not ready";
}

TEST_F(PhaseDriverTest, SignalsOnInputChangesAfterFourDifferingReadings) {
    manual_panel_set_option(1);
    // Three readings that differ from the stored 0 leave it alone and the fourth replaces it, so a
    // shorter disturbance does not reach the status byte that also holds off the lamp test.
    for (int i = 0; i < 3; ++i) {
        PHDRV_signals_on_input_20ms();
        EXPECT_EQ(prim_status_record[ST_SIGNALS_SWITCH], 0) << i;
    }
    PHDRV_signals_on_input_20ms();
    EXPECT_EQ(prim_status_record[ST_SIGNALS_SWITCH], 1);
}

}  // namespace
