/*
 * Drives the phase request logic directly, without the rest of the firmware running. A test fills
 * configuration arrays and flag-record words, calls tick() to work out demands, extensions and
 * maximum timers, and then calls a mode entry function that fills that mode's row of mode_masks.
 * Checks read mode_masks, phase_requests_ram and the timers. All of this is global state, so a
 * mask shows a new demand only after both another tick() and another mode entry call.
 */
#include "ConApp/Traffic/phase_requests.h"

#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/mode_masks.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr uint32_t A = 0x1, B = 0x2, C = 0x4, D = 0x8;

// One routine's worth of work. The timers advance and are sampled before demands and requests are
// worked out, so a timer started by the requests first counts down on the next call.
void tick() {
    timer_tick_app();
    sample_timer_masks();
    demands_tick();
    phase_requests_tick();
}

// Replaces both words whole, so phases and stages left out of the arguments lose right of way.
void set_row(uint32_t phases, uint32_t stages) {
    fr_set_word(FR_PHASES_AT_ROW, phases);
    fr_set_word(FR_STAGES_AT_ROW, stages);
}

// Adds to the demands already latched; clearing takes a direct write of the word.
void latch(uint32_t phases) {
    fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | phases);
}

// Bit p of the result is set while phase p's maximum green timer is running.
uint32_t running_max() {
    return timer_flag_mask(TIMER_MAX_GREEN, 0xFFFFFFFFu, TIMER_RUNNING);
}

// One stream of phases A-D and stages 0 (A, D), 1 (B), 2 (C); each phase opposed by the others.
class PhaseRequestsTest : public FirmwareTest {
  protected:
    void SetUp() override {
        // The base set-up comes first so that it cannot overwrite the configuration below.
        FirmwareTest::SetUp();
        NUMFAZ = 4;
        CFZMSK = 0xF;
        NUMSTG = 3;
        NUMGRP = 1;
        LSTGRP = 0;
        FAZGRP[0] = 0xF;
        STGGRP[0] = 0x7;
        FZINST[0] = A | D;
        FZINST[1] = B;
        FZINST[2] = C;
        for (int p = 0; p < 4; ++p) {
            // Clears the phase's own bit from the four: phase A (p = 0) gets 0xE, that is B, C and
            // D.
            OPPFAZ[p] = 0xFu & ~(1u << p);
            // The extension time sits above the three low bits, so this is 2 s, stored as 16.
            EXTTME[p] = 2 << 3;
        }
    }
};

struct TimesetCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    uint8_t timeset_byte;
    uint8_t expected;
};

// The lowest set bit chooses the table: 0x0A has bits 1 and 3, and bit 1 gives 12. Bits 0 and 7
// both lead to AMXTME.
const TimesetCase TIMESET_CASES[] = {
    {"none_uses_MAXTME", 0x00, 10},     {"bit0_uses_AMXTME", 0x01, 11}, {"bit7_uses_AMXTME", 0x80, 11},
    {"bits0and7_use_AMXTME", 0x81, 11}, {"bit1_uses_AM1TME", 0x02, 12}, {"bit1and3_first_wins", 0x0A, 12},
    {"bit6_uses_AM6TME", 0x40, 17},
};

class TimesetTest : public PhaseRequestsTest, public ::testing::WithParamInterface<TimesetCase> {};

TEST_P(TimesetTest, OpposingDemandStartsTheMaximumOfTheCurrentTimeset) {
    // The order fixes the expected numbers: table n holds 10 + n for phase A, so a remaining time
    // of 12 can only have come from AM1TME.
    uint8_t* sets[] = {MAXTME, AMXTME, AM1TME, AM2TME, AM3TME, AM4TME, AM5TME, AM6TME};
    for (int n = 0; n < 8; ++n) {
        sets[n][0] = static_cast<uint8_t>(10 + n);
    }
    flag_record[FR_TIMESET_ACTIVE] = GetParam().timeset_byte;
    set_row(A, 0x1);
    tick();
    EXPECT_EQ(running_max() & A, 0u) << "no opposing demand, no maximum timer";
    latch(B);
    tick();
    EXPECT_EQ(opposing_demand_phases(), A);
    EXPECT_EQ(timer_remaining(TIMER_MAX_GREEN, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimesetTest, ::testing::ValuesIn(TIMESET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhaseRequestsTest, MaximumStopsWhenTheOpposingDemandGoes) {
    MAXTME[0] = 20;
    set_row(A, 0x1);
    latch(B);
    tick();
    ASSERT_NE(running_max() & A, 0u);
    fr_set_word(FR_LATCHED_DEMANDS, 0);
    tick();
    EXPECT_EQ(running_max() & A, 0u);
    // A maximum stopped for lack of opposition must not be counted as one that ran out.
    EXPECT_EQ(phase_requests_ram.max_out_phases, 0u);
}

TEST_F(PhaseRequestsTest, RlmInhibitedPhasesAreNeitherDemandedNorOpposing) {
    rlm_inhibited_phases = B;
    set_row(A, 0x1);
    latch(B);
    tick();
    EXPECT_EQ(phase_requests_ram.phase_stage_demands[0] & B, 0u);
    EXPECT_EQ(opposing_demand_phases(), 0u);
    // The inhibit hides the demand from the requests but does not discard it.
    EXPECT_NE(fr_word(FR_WAITING_DEMANDS) & B, 0u);
}

TEST_F(PhaseRequestsTest, RevertiveDemandsOnlyForPhasesEndingExtended) {
    REVFAZ[0] = C;
    REVFAZ[1] = D;
    set_row(A | B, 0x3);
    fr_set_word(FR_ELO_INPUTS, 0);
    tick();
    // A ends with its ELO input still on, B after gapping out.
    set_row(0, 0);
    fr_set_word(FR_TERMINATING_PHASES, A | B);
    fr_set_word(FR_ELO_INPUTS, A);
    // With no extension left over, the ELO input alone tells A from B.
    extension_word = 0;
    revertive_demands_update();
    EXPECT_EQ(phase_requests_ram.revertive_extended, A);
    EXPECT_EQ(phase_requests_ram.revertive_gapped, B);
    // A's revertive phase C is latched; B gapped out, so its phase D is not.
    EXPECT_EQ(fr_word(FR_LATCHED_DEMANDS) & (C | D), C);
}

TEST_F(PhaseRequestsTest, ElcHoldsWithoutATimerAndLetsGoAtOnce) {
    uint8_t* elc = ELCINP;  // A's first ELC entry: line 0
    elc[0] = 0x01;
    // Bytes 2 and 3 hold the flag-record index of the input, low byte first; byte 0 is the bit
    // mask within that byte.
    elc[2] = FR_PORT_ACTIVE_BITS & 0xFF;
    elc[3] = FR_PORT_ACTIVE_BITS >> 8;
    set_row(A, 0x1);
    flag_record[FR_PORT_ACTIVE_BITS] = 0x01;
    tick();
    EXPECT_NE(extension_word & A, 0u);
    EXPECT_NE(phase_requests_ram.extension_held_phases & A, 0u);
    EXPECT_EQ(timer_flag_mask(TIMER_EXTENSION, 0xFFFFFFFFu, TIMER_RUNNING) & A, 0u);
    flag_record[FR_PORT_ACTIVE_BITS] = 0;
    tick();
    EXPECT_EQ(extension_word & A, 0u);
}

TEST_F(PhaseRequestsTest, EloRunsTheExtensionTimerAfterTheInputDrops) {
    uint8_t* elo = ELOINP;
    elo[0] = 0x01;
    elo[2] = FR_PORT_ACTIVE_BITS & 0xFF;
    elo[3] = FR_PORT_ACTIVE_BITS >> 8;
    set_row(A, 0x1);
    flag_record[FR_PORT_ACTIVE_BITS] = 0x01;
    tick();
    flag_record[FR_PORT_ACTIVE_BITS] = 0;
    int routines = 0;
    // The limit of 50 makes an extension that never ends fail the count below instead of hanging
    // the test.
    while ((extension_word & A) != 0 && routines < 50) {
        tick();
        ++routines;
    }
    // 2 s at five routines a second, counted from the first routine that sees the input off.
    EXPECT_EQ(routines, 2 * 5);
}

TEST_F(PhaseRequestsTest, VaRequestsTheArtificialDemandsOfAStreamWithoutDemand) {
    // Entries come in pairs for each stream: a phase mask, then a stage mask.
    ARTSTG[0] = A;
    ARTSTG[1] = 0x1;
    set_row(B, 0x2);
    // Holds a stage number, where set_row takes a mask: stage 1 is mask 0x2.
    stream_stage_at_row[0] = 1;
    tick();
    EXPECT_EQ(va_mode_entry(), MODE_VA);
    EXPECT_EQ(mode_masks[MODE_VA][0].phases, A);
    EXPECT_EQ(mode_masks[MODE_VA][0].stages, 0x1u);
    EXPECT_EQ(mode_masks[MODE_VA][1].phases, 0u);  // artificial demands are requests only
    // A real demand replaces them.
    latch(C);
    tick();
    va_mode_entry();
    EXPECT_EQ(mode_masks[MODE_VA][0].phases, C);
    EXPECT_EQ(pva_mode_entry(), MODE_PVA);
    EXPECT_EQ(mode_masks[MODE_PVA][0].phases, C);
}

TEST_F(PhaseRequestsTest, VaPreventedSetAddsTheMtcDeletedWords) {
    fr_set_word(FR_PREVENT_PHASES, B);
    fr_set_word(FR_MTC_DELETED, C);
    // The stage word follows the phase word four bytes later.
    fr_set_word(FR_MTC_DELETED + 4, 0x4);
    MODIGR[MODE_VA] = 0x21;
    tick();
    va_mode_entry();
    EXPECT_EQ(mode_masks[MODE_VA][4].phases, B | C);
    EXPECT_EQ(mode_masks[MODE_VA][4].stages, 0x4u);
    EXPECT_EQ(flag_record[FR_MODE_FLAG_BYTES], 0x21);
    EXPECT_EQ(flag_record[FR_MODE_FLAG_BYTES + 1], 0x21);
}

TEST_F(PhaseRequestsTest, StuckAtRedIsReportedOnceAndGetsArtificialDemands) {
    ARTSTG[0] = B;
    ARTSTG[1] = 0x2;
    set_row(A, 0x1);
    stream_stage_at_row[0] = 0;
    for (int i = 0; i < 3; ++i) {
        latch(D);  // D belongs to the stage at right of way but is not at right of way itself
        tick();
        va_mode_entry();
        // D's demand is a real one, yet the artificial demand is still requested because D counts
        // as stuck.
        EXPECT_NE(mode_masks[MODE_VA][0].phases & B, 0u);
        EXPECT_NE(mode_masks[MODE_VA][0].stages & 0x2, 0u);
    }
    EXPECT_EQ(count_log_lines_containing(
                  "I(CtlrStreamInfo): Phase D may be stuck at red; inserting artificial demands..."),
              1);
}

// The phases of the stage at right of way that the primary holds on a kind-10 step count as stuck
// at red even without a request of their own, unless PEDMOV bit 2 leaves them out.
TEST_F(PhaseRequestsTest, StuckAtRedCountsThePrimarysKindTenPhasesOfTheStage) {
    struct Case {
        const char* name;
        uint8_t pedmov;
        uint32_t kind10;
        bool stuck;
    };
    const Case cases[] = {
        {"kind-10 phase of the stage", 0x00, D, true},
        {"PEDMOV bit 2 leaves it out", 0x04, D, false},
        {"kind-10 phase of another stage", 0x00, C, false},
        {"PEDMOV bit 4 keeps the kind-10 term", 0x10, D, true},
    };
    ARTSTG[0] = B;
    ARTSTG[1] = 0x2;
    set_row(A, 0x1);
    stream_stage_at_row[0] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PEDMOV[0] = c.pedmov;
        // Turns the byte offset in the reply into an index of 32-bit words.
        primary_reply_ram.words[(P2A_KIND10_PHASES - P2A_WORDS_FIRST) / 4] = c.kind10;
        // Each case needs a fresh start: the first leaves D reported as stuck, and the second
        // expects nothing reported.
        phase_requests_init();
        // A prevented demand for C keeps the stream from its artificial demands of no demand.
        fr_set_word(FR_PREVENT_PHASES, C);
        latch(C);
        tick();
        va_mode_entry();
        EXPECT_EQ((mode_masks[MODE_VA][0].stages & 0x2) != 0, c.stuck);
        EXPECT_EQ(phase_requests_ram.stuck_red_reported, c.stuck ? D : 0u);
    }
}

TEST_F(PhaseRequestsTest, FvpAlwaysRequestsTheVehiclePhase) {
    VFAZ_FOR_STREAM[0] = 1;
    tick();
    EXPECT_EQ(fvp_mode_entry(0), MODE_FVP);
    // The configured value is a phase number, so 1 becomes mask 0x2, phase B.
    EXPECT_EQ(mode_masks[MODE_FVP][0].phases, B);
    EXPECT_EQ(fvp_mode_entry(8), 0);
    VFAZ_FOR_STREAM[0] = 200;  // no such phase: requests none
    EXPECT_EQ(fvp_mode_entry(0), MODE_FVP);
    EXPECT_EQ(mode_masks[MODE_FVP][0].phases, 0u);
}

TEST_F(PhaseRequestsTest, StartUpLatchesFixedDemandsUntilThePrimaryCompletesIt) {
    FIXVRD[0] = A;
    FIXVRD[1] = 0x1;
    PTINHB[0] = 2;
    EXPECT_EQ(startup_mode_entry(0), MODE_SUP);
    EXPECT_EQ(fr_word(FR_LATCHED_DEMANDS), A);
    EXPECT_EQ(fr_word(FR_LATCHED_STAGE_DEMANDS), 0x1u);
    EXPECT_EQ(startup_mode_entry(9), 0);
    // One bit for each stream; once stream 0's bit is set, its start-up mode is no longer
    // requested.
    streams_startup_complete = 0x1;
    EXPECT_EQ(startup_mode_entry(0), 0);
}

TEST_F(PhaseRequestsTest, PartTimeNeedsTheRequestAndTheInhibitOver) {
    PTSWST[0] = 2;
    PTINHB[0] = 1;
    startup_mode_entry(0);  // starts the inhibit
    flag_record[FR_PART_TIME_REQUEST] = 0x1;
    EXPECT_EQ(part_time_mode_entry(0, 0), 0);
    // Five timer ticks make the one second of PTINHB.
    for (int i = 0; i < 5; ++i) {
        timer_tick_app();
    }
    EXPECT_EQ(part_time_mode_entry(0, 0), MODE_PT);
    EXPECT_EQ(mode_masks[MODE_PT][0].stages, 0x4u);
    EXPECT_EQ(mode_masks[MODE_PT][0].phases, 0u);
    EXPECT_EQ(part_time_mode_entry(0, 1), 0);  // the Reserve State is not forced
    PTSWST[0] = 77;                            // no such stage: none requested
    EXPECT_EQ(part_time_mode_entry(0, 0), MODE_PT);
    EXPECT_EQ(mode_masks[MODE_PT][0].stages, 0u);
    flag_record[FR_PART_TIME_REQUEST] = 0;
    EXPECT_EQ(part_time_mode_entry(0, 0), 0);
}

TEST_F(PhaseRequestsTest, WindowTimerMarksTheStreamAfterAStageChange) {
    WINTME[1] = 1;
    streams_startup_complete = 0x1;
    MAXTME[1] = 30;
    set_row(B, 0x2);
    // A's demand opposes B and starts B's maximum of 30, which outlasts the window.
    latch(A);
    stream_stage_at_row[0] = 1;
    stream_current_stage[0] = 1;
    // Differs from the present stage 1, which is what the window logic takes as a stage change.
    prev_stream_stage_at_row[0] = 0;
    tick();
    window_timers_tick();
    // The whole stream is marked, all four phases of FAZGRP[0], not just B.
    EXPECT_EQ(phase_requests_ram.window_phases, 0xFu);
    // Ends the apparent stage change, so the window can run out: 1 s, or five routines.
    prev_stream_stage_at_row[0] = 1;
    int routines = 0;
    while (phase_requests_ram.window_phases != 0 && routines < 20) {
        tick();
        window_timers_tick();
        ++routines;
    }
    EXPECT_EQ(routines, 5);
}

TEST_F(PhaseRequestsTest, OutOfRangeCountsAndIndexesAreBounded) {
    // Counts and indexes far beyond this junction's three stages and one stream. Apart from the
    // three return values, the test passes by running to its end.
    NUMGRP = 60;
    LSTGRP = 60;
    NUMSTG = 99;
    CNOASS = 200;
    SDSALL = 1;
    STRTYP[0] = 1;
    VFAZ_FOR_STREAM[0] = 250;
    stream_stage_at_row[0] = 200;
    cfg_max_ctrl_for_mode[0] = 0;
    stream_mode[0] = 99;  // no such mode
    set_row(A, 0x1);
    latch(B);
    tick();
    window_timers_tick();
    revertive_demands_update();
    EXPECT_EQ(va_mode_entry(), MODE_VA);
    EXPECT_EQ(part_time_mode_entry(200, 0), 0);
    EXPECT_EQ(startup_mode_entry(200), 0);
}

// WD200C counts routines, so if the other two entries added to it as well, one routine would count
// as three.
TEST_F(PhaseRequestsTest, OnlyTheFirstRoutineEntryAddsToTheRoutineCount) {
    WD200C = 0;
    phase_requests_tick();
    revertive_demands_update();
    window_timers_tick();
    EXPECT_EQ(WD200C, 1);
}

}  // namespace
