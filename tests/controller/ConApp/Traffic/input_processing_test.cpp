/*
 * Drives the 200 ms input processing by writing configuration tables and port bytes straight into
 * the firmware's globals, then reads the resulting words from flag_record and
 * input_processing_ram. The shared step is tick(), and five of them make one second of firmware
 * time. Inputs are put into the port images with set_input, and set_entry builds the table entries
 * that point at those bytes. The fixtures layer configuration: a small three-phase junction first,
 * then one call/cancel unit on top of it. The last test needs no fixture and checks the bounds of
 * the record's accessors.
 */
#include "ConApp/Traffic/input_processing.h"

#include <cstring>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr int PORT0 = FR_PORT_ACTIVE_BITS;

// One 200 ms of input processing, as the first 200 ms routine runs it.
void tick() {
    // Timers advance before the masks are sampled, so a timer that runs out in this routine is
    // already seen as stopped by the demand processing below.
    timer_tick_app();
    sample_timer_masks();
    demands_tick();
}

void ticks(int n) {
    for (int i = 0; i < n; ++i) {
        tick();
    }
}

// Line l both seen active and currently on (or neither).
void set_input(int line, bool on) {
    for (int base : {FR_PORT_ACTIVE_BITS, FR_PORT_CURRENT_BITS}) {
        uint8_t& b = flag_record[base + line / 8];
        b = static_cast<uint8_t>(on ? b | (1u << (line % 8)) : b & ~(1u << (line % 8)));
    }
}

void set_entry(uint8_t* table, int phase, int k, uint8_t mask, uint16_t offset) {
    // Each phase has four entries of four bytes: entry 3 of phase B (1) starts at byte (1 * 4 + 3)
    // * 4 = 28. The offset is stored low byte first.
    uint8_t* e = table + (phase * 4 + k) * 4;
    e[0] = mask;
    e[1] = 0;
    e[2] = static_cast<uint8_t>(offset);
    e[3] = static_cast<uint8_t>(offset >> 8);
}

class InputProcessingTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        NUMFAZ = 3;
        CFZMSK = 0x7;
        NUMPRT = 2;
    }
};

// Call/cancel unit 0: call input on line 0, cancel input on line 1, demanding phase B.
class CallCancelTest : public InputProcessingTest {
  protected:
    void SetUp() override {
        InputProcessingTest::SetUp();
        NUMCCU = 1;
        LSTCCU = 0;
        // Each unit's input offset takes two bytes, low byte first, so unit 1's begins at index 2.
        // The masks take one byte for each unit.
        CCINAO[0] = PORT0 & 0xFF;
        CCINAO[1] = PORT0 >> 8;
        CCINAM[0] = 0x01;
        CCINIO[0] = PORT0 & 0xFF;
        CCINIO[1] = PORT0 >> 8;
        CCINIM[0] = 0x02;
        CCPHASE[0] = 1;
        FACTAB[7] = 0x01;
    }
    static bool called() { return (flag_record[FR_CALL_CANCEL_OUTPUTS] & 1) != 0; }
    static bool demanded() { return (fr_word(FR_UNLATCHED_DEMANDS) & 0x2) != 0; }
};

TEST_F(CallCancelTest, CallsAfterTheCallTimeAndCancelsAfterTheCancelTime) {
    CALTME[0] = 2;
    CANTME[0] = 1;
    set_input(0, true);
    int routines = 0;
    // The limit of 50 routines makes a call that never comes fail the count below instead of
    // hanging the test.
    while (!called() && routines < 50) {
        tick();
        ++routines;
    }
    EXPECT_EQ(routines, 2 * 5);
    EXPECT_TRUE(demanded());
    // The inverse byte is the complement of the outputs: unit 0 alone called gives 0x01, hence
    // 0xFE.
    EXPECT_EQ(flag_record[FR_CALL_CANCEL_INVERSE], 0xFE);
    set_input(0, false);
    set_input(1, true);
    routines = 0;
    while (called() && routines < 50) {
        tick();
        ++routines;
    }
    EXPECT_EQ(routines, 1 * 5 + 1);  // the cancel time starts on its first routine, without a tick
    EXPECT_FALSE(demanded());
}

TEST_F(CallCancelTest, ShortCallReturnsToIdle) {
    CALTME[0] = 2;
    set_input(0, true);
    // Four routines are short of the ten that a 2 s call time needs. The 20 that follow would be
    // enough to call if the timing had carried on without the input.
    ticks(4);
    set_input(0, false);
    ticks(20);
    EXPECT_FALSE(called());
    EXPECT_EQ(input_processing_ram.call_cancel_state[0] & CCU_PHASE_BITS, CCU_IDLE);
}

TEST_F(CallCancelTest, ZeroTimesFollowTheInputsAtOnce) {
    CALTME[0] = 0;
    CANTME[0] = 0;
    set_input(0, true);
    tick();
    EXPECT_TRUE(called());
    EXPECT_TRUE(demanded());
    // The call input is still on here, so this also shows that a cancel input ends a call whose
    // own input persists.
    set_input(1, true);
    tick();
    EXPECT_FALSE(called());
}

TEST_F(CallCancelTest, BothInputsDuringCallTimingNeverCall) {
    CALTME[0] = 1;
    set_input(0, true);
    set_input(1, true);
    // 30 routines are six times the 1 s call time, yet the unit is still in call timing
    // afterwards: the cancel input withholds the call without sending the unit back to idle.
    ticks(30);
    EXPECT_FALSE(called());
    EXPECT_EQ(input_processing_ram.call_cancel_state[0] & CCU_PHASE_BITS, CCU_CALL_TIMING);
}

TEST_F(CallCancelTest, OutOfRangeConfigurationIsIgnored) {
    // With no call time a single routine is enough to show that unit 0 still calls, although its
    // phase 40 yields no demand bit.
    CALTME[0] = 0;
    CCPHASE[0] = 40;   // no phase
    LSTCCU = 200;      // beyond the eight units
    CCINAO[2] = 0xFF;  // unit 1's call input far outside the record
    CCINAO[3] = 0xFF;
    CCINAM[1] = 0xFF;
    set_input(0, true);
    tick();
    EXPECT_TRUE(called());
    EXPECT_EQ(fr_word(FR_UNLATCHED_DEMANDS), 0u);
    EXPECT_EQ(flag_record[FR_CALL_CANCEL_OUTPUTS] & 0x2, 0);
}

TEST_F(InputProcessingTest, InputExtensionStretchesAnInputAfterItDrops) {
    IPXTME[8 * 1 + 3] = 1 << 3;  // line 11: 1 s
    const int line = 11;
    set_input(line, true);
    ticks(3);
    EXPECT_NE(flag_record[FR_STRETCHED_INPUTS + 1] & 0x08, 0);
    set_input(line, false);
    int routines = 0;
    while ((flag_record[FR_STRETCHED_INPUTS + 1] & 0x08) != 0 && routines < 20) {
        tick();
        ++routines;
    }
    // The routine that sees the drop releases the held timer, which then runs its full second.
    EXPECT_EQ(routines, 1 + 5);
    // An ELC input addressing the current-state byte sees the stretched value.
    set_entry(ELCINP, 2, 0, 0x08, FR_PORT_CURRENT_BITS + 1);
    // One routine on and one off leaves the raw bit clear while the extension still runs, so phase
    // C's bit (0x4) can only come from the stretched value.
    set_input(line, true);
    tick();
    set_input(line, false);
    tick();
    EXPECT_EQ(flag_record[FR_PORT_CURRENT_BITS + 1] & 0x08, 0);
    EXPECT_NE(fr_word(FR_ELC_INPUTS) & 0x4, 0u);
}

TEST_F(InputProcessingTest, PortCountIsBounded) {
    NUMPRT = 250;
    set_input(247, true);
    tick();
    EXPECT_NE(flag_record[FR_STRETCHED_INPUTS + 30] & 0x80, 0);
    EXPECT_EQ(flag_record[FR_PB_LATCH], 0);  // the byte after the stretched image is untouched
}

// The three expected words are phase masks with phase A in bit 0. An accepted demand lands in just
// one of them, and a rejected one in none.
struct DemandCase {
    const char* name;
    bool kerbside_line;  // phase A has kerbside line 5 (the kerbside of push button line 0)
    bool kerb_occupied;
    uint16_t offset;  // where A's demand entry points
    uint32_t latched, occupied, pb_latch;
};

// Phase A's demand input on line 0.
const DemandCase DEMAND_CASES[] = {
    {"plain detector latches", false, false, PORT0, 0x1, 0, 0},
    {"push button, kerb occupied", true, true, PORT0, 0, 0x1, 0},
    {"push button, kerb empty", true, false, PORT0, 0, 0, 0x1},
    {"offset outside the ports latches directly", true, false, 100, 0x1, 0, 0},
    {"offset past the record is ignored", false, false, 60000, 0, 0, 0},
};

class DemandInputTest : public InputProcessingTest, public ::testing::WithParamInterface<DemandCase> {};

TEST_P(DemandInputTest, DemandInputsByKindOfPhase) {
    const DemandCase& c = GetParam();
    set_entry(VRDINP, 0, 0, 0x01, c.offset);
    if (c.kerbside_line) {
        KBSINP[0] = 5;
        Input_KBS[0] = 5;
    }
    set_input(0, true);
    // Set in every case, but only the entry with offset 100 points at it.
    flag_record[100] = 0x01;
    set_input(5, c.kerb_occupied);
    tick();
    EXPECT_EQ(fr_word(FR_LATCHED_DEMANDS), c.latched);
    EXPECT_EQ(fr_word(FR_PB_KERBSIDE_OCCUPIED), c.occupied);
    EXPECT_EQ(fr_word(FR_PB_LATCH), c.pb_latch);
    // ENG 254 lasts one 200 ms; the latch stays.
    set_input(0, false);
    // The kerbside input keeps its state; only the demand inputs drop before the second routine.
    flag_record[100] = 0;
    tick();
    EXPECT_EQ(fr_word(FR_PB_KERBSIDE_OCCUPIED), 0u);
    EXPECT_EQ(fr_word(FR_PB_LATCH), c.pb_latch);
}

INSTANTIATE_TEST_SUITE_P(Cases, DemandInputTest, ::testing::ValuesIn(DEMAND_CASES), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        // GoogleTest accepts only letters, digits and underscores in these names, so spaces and
        // commas are replaced. Case names must still differ after that.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
});

TEST_F(InputProcessingTest, KerbsideActiveByLineFaultOrAbsence) {
    KBSINP[0] = 5;    // A: line 5
    KBSINP[4] = 6;    // B: line 6, reported faulty
    KBSINP[8] = 200;  // C: line 200 has no physical line
    IOA_IOMAP[200] = 248;
    DFMLOG[0] = 0x40;
    set_input(5, true);
    tick();
    EXPECT_EQ(fr_word(FR_KERBSIDE_ACTIVE), 0x7u);
    set_input(5, false);
    DFMLOG[0] = 0;
    tick();
    EXPECT_EQ(fr_word(FR_KERBSIDE_ACTIVE), 0x4u);  // C has no kerbside line that exists
}

TEST_F(InputProcessingTest, OnCrossingFaultyUntilEveryDetectorSeen) {
    ONCINP[0] = 3;  // A: lines 3 and 4
    ONCINP[1] = 4;
    tick();
    EXPECT_EQ(input_processing_ram.on_crossing_faulty & 0x7, 0x7u);  // B and C have none
    set_input(3, true);
    tick();
    EXPECT_NE(fr_word(FR_ON_CROSSING_ACTIVE) & 0x1, 0u);
    EXPECT_NE(input_processing_ram.on_crossing_faulty & 0x1, 0u);
    set_input(3, false);
    set_input(4, true);
    tick();
    EXPECT_EQ(input_processing_ram.on_crossing_faulty & 0x1, 0u);
    set_input(4, false);
    fr_set_word(FR_TERMINATING_PHASES, 0x1);  // A terminates: the memory holds through it
    tick();
    EXPECT_EQ(input_processing_ram.on_crossing_faulty & 0x1, 0u);
    EXPECT_EQ(fr_word(FR_ON_CROSSING_ACTIVE), 0u);
    fr_set_word(FR_TERMINATING_PHASES, 0);  // A has left the set: the memory starts again
    tick();
    EXPECT_NE(input_processing_ram.on_crossing_faulty & 0x1, 0u);
}

TEST_F(InputProcessingTest, ElcAndEloInputsAndExtensionWord) {
    set_entry(ELOINP, 0, 1, 0x01, PORT0);
    set_entry(ELCINP, 1, 3, 0x02, PORT0);
    // C is kept by OPKEEP and B by its ELC input, giving 0x4 + 0x2 = 0x6. A's ELO input adds
    // nothing to the extension word.
    OPKEEP = 0x4;
    fr_set_word(FR_PHASES_AT_ROW, 0x6);  // B and C at right of way
    set_input(0, true);
    set_input(1, true);
    tick();
    EXPECT_EQ(fr_word(FR_ELO_INPUTS), 0x1u);
    EXPECT_EQ(fr_word(FR_ELC_INPUTS), 0x2u);
    EXPECT_EQ(fr_word(FR_EXTENSION_WORD), 0x6u);  // ELC and OPKEEP, at right of way
    EXPECT_EQ(extension_word, 0x6u);
    EXPECT_EQ(flag_record[FR_ALWAYS_TWO], 2);
    EXPECT_EQ(fr_word(FR_OPPTMX_COPY), OPPTMX);
}

TEST_F(InputProcessingTest, ConditioningFlagsRoundTripAndLampsOffRequest) {
    CFFlags[5] = 0x33;
    tick();
    EXPECT_EQ(flag_record[FR_CF_FLAGS + 5], 0x33);
    EXPECT_EQ(FLFLGS[29], 0);
    flag_record[FR_LAMPS_OFF_REQUEST] = 1;
    tick();
    EXPECT_EQ(FLFLGS[29], 255);
    EXPECT_EQ(FLFLGS_H[29], 255);
    EXPECT_NE(LMPOVER, 0);
}

TEST_F(InputProcessingTest, TimerMasksAndConditioningTimerWords) {
    timer_start(TIMER_MIN_GREEN, 1, 3);
    timer_start(TIMER_MAX_GREEN, 2, 3);
    // The words are four bytes apart, so the one at +4 holds timers 32 to 63, and timer 36 is its
    // bit 4, 0x10.
    timer_start(24, 4, 1);  // conditioning timer 32 + 4
    tick();
    EXPECT_EQ(fr_word(FR_MIN_GREEN_PHASES), 0x2u);
    EXPECT_EQ(fr_word(FR_MAX_GREEN_PHASES), 0x4u);
    EXPECT_EQ(fr_word(FR_COND_TIMERS_RUNNING + 4), 0x10u);
    // The fifth routine completes the 1 s. The running bit drops while the previous word still
    // holds it, and the expired bit shows for that one routine.
    ticks(4);
    EXPECT_EQ(fr_word(FR_COND_TIMERS_RUNNING + 4), 0u);
    EXPECT_EQ(fr_word(FR_COND_TIMERS_EXPIRED + 4), 0x10u);
    EXPECT_EQ(fr_word(FR_COND_TIMERS_PREVIOUS + 4), 0x10u);
    tick();
    EXPECT_EQ(fr_word(FR_COND_TIMERS_EXPIRED + 4), 0u);
}

TEST_F(InputProcessingTest, EachEntryAddsOneToTheRoutineCount) {
    WD200C = 0;
    sample_timer_masks();
    demands_tick();
    // One count comes from each of the two calls.
    EXPECT_EQ(WD200C, 2);
}

TEST(FlagRecordTest, WordsAndBitsStayInsideTheRecord) {
    std::memset(flag_record, 0, sizeof flag_record);
    // Words are stored low byte first, and this is the last offset where four bytes still fit.
    fr_set_word(FLAG_RECORD_SIZE - 4, 0x04030201u);
    EXPECT_EQ(flag_record[FLAG_RECORD_SIZE - 4], 1);
    EXPECT_EQ(flag_record[FLAG_RECORD_SIZE - 1], 4);
    EXPECT_EQ(fr_word(FLAG_RECORD_SIZE - 4), 0x04030201u);
    fr_set_word(FLAG_RECORD_SIZE - 3, 0xFFFFFFFFu);  // would run past the end: ignored
    fr_set_word(-1, 0xFFFFFFFFu);
    EXPECT_EQ(fr_word(FLAG_RECORD_SIZE - 4), 0x04030201u);
    EXPECT_EQ(fr_word(FLAG_RECORD_SIZE - 3), 0u);
    EXPECT_TRUE(fr_bit(FLAG_RECORD_SIZE - 1, 0x04));
    EXPECT_FALSE(fr_bit(FLAG_RECORD_SIZE, 0xFF));
    // An odd address is rounded down to the start of its pair, so 69 gives 68; an address past the
    // end gives null.
    EXPECT_EQ(flag_pair_address(69), flag_record + 68);
    EXPECT_EQ(flag_pair_address(FLAG_RECORD_SIZE - 1), flag_record + FLAG_RECORD_SIZE - 2);
    EXPECT_EQ(flag_pair_address(FLAG_RECORD_SIZE), nullptr);
}

}  // namespace
