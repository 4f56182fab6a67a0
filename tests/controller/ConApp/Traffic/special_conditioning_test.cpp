// Special conditioning run by the whole firmware pair on a variant of the example junction whose
// configuration carries a small program: a spare input demands phase B, another prevents it, a third
// asks for the signals off. Malformed and hostile programs raise fault 21 with the signals off.
#include <ostream>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/special_conditioning.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr uint32_t PHASE_B = 0x2;
using example_lines::DETECTOR_B;
constexpr int SC_DEMAND_INPUT = 3;     // spare line: demands phase B through the program
constexpr int SC_PREVENT_INPUT = 4;    // spare line: prevents phase B
constexpr int SC_LAMPS_OFF_INPUT = 5;  // spare line: asks for the signals off
constexpr int FLF_CPAT = 21;
constexpr int FLF_LAMPS_OFF_REQUEST = 29;
constexpr int CALLS_PER_SECOND = 5;

// The program: inputs (port byte 645) to the special-conditioning demands (344), the prevent
// phases (60) and the lamps-off request (511).
const std::string PROGRAM =
    "INTERP u16:1 u16:0x08 u16:645 u16:6 u16:0x02 u16:344"  // demand B while line 3
    " u16:1 u16:0x10 u16:645 u16:6 u16:0x02 u16:60"         // prevent B while line 4
    " u16:1 u16:0x20 u16:645 u16:11 u16:0x01 u16:511"       // lamps off once line 5
    " u16:0";

class SpecialConditioningTest : public ScenarioTest {
  protected:
    void start_with(const std::string& program) {
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", program));
        ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    }
    bool b_green_within(int calls) {
        for (int i = 0; i < calls; ++i) {
            step();
            if ((fr_word(FR_PHASES_AT_ROW) & PHASE_B) != 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(SpecialConditioningTest, TheProgramsInputDemandsAPhaseThatNoDetectorAsksFor) {
    ASSERT_NO_FATAL_FAILURE(start_with(PROGRAM));
    EXPECT_FALSE(b_green_within(20 * CALLS_PER_SECOND)) << "B is served with no demand";
    set_input(SC_DEMAND_INPUT, true);
    step();
    set_input(SC_DEMAND_INPUT, false);
    EXPECT_TRUE(b_green_within(20 * CALLS_PER_SECOND)) << "the program's demand did not reach B";
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(FLFLGS_H[FLF_CPAT], 0);
    EXPECT_EQ(LMPOVER, 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(SpecialConditioningTest, TheProgramsPreventHoldsADemandedPhaseUntilItIsReleased) {
    ASSERT_NO_FATAL_FAILURE(start_with(PROGRAM));
    set_input(SC_PREVENT_INPUT, true);
    set_input(DETECTOR_B, true);
    step();
    set_input(DETECTOR_B, false);
    EXPECT_FALSE(b_green_within(40 * CALLS_PER_SECOND)) << "a prevented phase was served";
    set_input(SC_PREVENT_INPUT, false);
    EXPECT_TRUE(b_green_within(20 * CALLS_PER_SECOND)) << "the demand was lost under the prevent";
    step(30 * CALLS_PER_SECOND);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(SpecialConditioningTest, TheProgramsLampsOffRequestSwitchesTheSignalsOff) {
    ASSERT_NO_FATAL_FAILURE(start_with(PROGRAM));
    step(10 * CALLS_PER_SECOND);
    ASSERT_TRUE(ticks_.back().lamp_supply_on);
    set_input(SC_LAMPS_OFF_INPUT, true);
    step(2 * CALLS_PER_SECOND);
    EXPECT_NE(FLFLGS[FLF_LAMPS_OFF_REQUEST], 0);
    EXPECT_FALSE(ticks_.back().lamp_supply_on);
    EXPECT_EQ(joined(traffic_violations()), "");
}

TEST_F(SpecialConditioningTest, AFaultReachedWhileRunningSwitchesTheSignalsOff) {
    // An invalid opcode behind a conditional skip: reached only while line 3 is active.
    ASSERT_NO_FATAL_FAILURE(start_with("INTERP u16:1 u16:0x08 u16:645 u16:13 u16:1 u16:12 u16:0"));
    step(10 * CALLS_PER_SECOND);
    ASSERT_EQ(FLFLGS_H[FLF_CPAT], 0);
    ASSERT_TRUE(ticks_.back().lamp_supply_on);
    set_input(SC_DEMAND_INPUT, true);
    step(1);
    EXPECT_EQ(FLFLGS[FLF_CPAT], SC_FAULT_OPCODE);
    EXPECT_EQ(FLDATA[8], 12);
    step(2 * CALLS_PER_SECOND);
    EXPECT_FALSE(ticks_.back().lamp_supply_on);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Conditioning timers beyond the first eight run the time and kind the configuration gives them,
// through the loader: timer 40 (type 24) 6 whole seconds, timer 300 (type 67) packed 2 s and 3
// ticks. A pulse on line 3 starts both; the program shows their expiry bits (ENG 50) in
// flag-record byte 900.
TEST_F(SpecialConditioningTest, TimersAboveTheFirstEightRunTheirConfiguredTimes) {
    ASSERT_NO_FATAL_FAILURE(start_with(
        "PELTME@40 6\nPELTME@300 19\nCDTTYP@300 1\n"
        "INTERP u16:1 u16:0x08 u16:645 u16:13 u16:4 u16:30 u16:40 u16:30 u16:300"  // start on line 3
        " u16:17 u16:50 u16:5 u16:0x01 u16:6 u16:0x01 u16:900"                     // timer 40 expired
        " u16:17 u16:50 u16:37 u16:0x10 u16:6 u16:0x02 u16:900"                    // timer 300 expired
        " u16:0"));
    ASSERT_EQ(PELTME[40], 6);
    ASSERT_EQ(CDTTYP[300], 1);
    step(CALLS_PER_SECOND);
    set_input(SC_DEMAND_INPUT, true);
    step(1);
    set_input(SC_DEMAND_INPUT, false);
    int expired_40 = 0;
    int expired_300 = 0;
    for (int call = 1; call <= 40 && expired_40 == 0; ++call) {
        step(1);
        if (expired_300 == 0 && (flag_record[900] & 0x02) != 0) {
            expired_300 = call;
        }
        if ((flag_record[900] & 0x01) != 0) {
            expired_40 = call;
        }
    }
    // Each expires on its last tick and the program sees it on its next run.
    EXPECT_EQ(expired_300, 2 * 5 + 3 + 1);
    EXPECT_EQ(expired_40, 6 * 5 + 1);
    EXPECT_EQ(FLFLGS_H[FLF_CPAT], 0);
}

// Each faulty program acts up to its fault, then stops with fault 21, its code and data, and the
// signals off; the words before the fault have acted (the flag-record byte 900 is set first). The
// rolling log records the fault with its code and data bytes, and the handset's fault flag display
// shows it with its data label.
struct FaultCase {
    const char* name;
    const char* program;
    uint8_t code;
    uint16_t data;
    const char* text;  // the rolling-log line
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SpecialConditioningFaultTest : public SpecialConditioningTest,
                                     public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SpecialConditioningFaultTest, AFaultyProgramRaisesFault21WithItsCodeAndTheSignalsGoOff) {
    const FaultCase& c = GetParam();
    // The program faults from the first run on, so the stream never completes its start-up.
    ASSERT_NO_FATAL_FAILURE(
        load_example("example", std::string("INTERP u16:27 u16:0x5A u16:900 ") + c.program + " u16:0"));
    start();
    step(5 * CALLS_PER_SECOND);
    EXPECT_EQ(flag_record[900], 0x5A);
    EXPECT_EQ(FLFLGS_H[FLF_CPAT], c.code);
    EXPECT_EQ(FLDATA_H[7], c.code);
    EXPECT_EQ(FLDATA_H[8] | (FLDATA_H[9] << 8), c.data);
    EXPECT_NE(LMPOVER, 0);
    EXPECT_FALSE(ticks_.back().lamp_supply_on);
    EXPECT_EQ(count_log_lines_containing(c.text), 1);
    type_handset("WID=40\r");
    std::string shown = "FFS 21:" + std::to_string(c.code);
    shown.resize(11, ' ');  // the mnemonic starts in column 11
    EXPECT_EQ(type_handset("FFS 21\r"), "\r\n" + shown + "CPAT, see CIE\r");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SpecialConditioningFaultTest,
    ::testing::Values(FaultCase{"opcode12", "u16:12", SC_FAULT_OPCODE, 12,
                                "CPAT FLF 21:6 (Set), FLD 7:6, FLD 8:12, FLD 9:0"},
                      FaultCase{"opcode34", "u16:34", SC_FAULT_OPCODE, 34,
                                "CPAT FLF 21:6 (Set), FLD 7:6, FLD 8:34, FLD 9:0"},
                      FaultCase{"offset1116", "u16:1 u16:1 u16:1116", SC_FAULT_OFFSET, 1116,
                                "CPAT FLF 21:8 (Set), FLD 7:8, FLD 8:92, FLD 9:4"},
                      FaultCase{"store65535", "u16:6 u16:1 u16:65535", SC_FAULT_OFFSET, 65535,
                                "CPAT FLF 21:8 (Set), FLD 7:8, FLD 8:255, FLD 9:255"},
                      FaultCase{"eng341", "u16:17 u16:341 u16:0 u16:1", SC_FAULT_ENG, 341,
                                "CPAT FLF 21:11 (Set), FLD 7:11, FLD 8:85, FLD 9:1"},
                      FaultCase{"timer480", "u16:15 u16:480", SC_FAULT_TIMER, 480,
                                "CPAT FLF 21:7 (Set), FLD 7:7, FLD 8:224, FLD 9:1"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Edges: offset 1115 and ENG 340 are accepted; a skip past the end of the program and a program
// of nothing but skips end the run; the stack's push, NOT and store copy or invert a bit; a false
// top skips exactly n words.
TEST_F(SpecialConditioningTest, BoundedProgramsRunToTheirEndWithoutFault) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(
        "example",
        "INTERP u16:1 u16:0x01 u16:1115 u16:6 u16:0x01 u16:900"  // copy 1115 bit 0 to 900 bit 0
        " u16:1 u16:0x01 u16:1115 u16:5 u16:6 u16:0x02 u16:900"  // its inverse to 900 bit 1
        " u16:17 u16:340 u16:0 u16:0xFF u16:9 u16:0x02 u16:154"  // ENG 340 read; NOT of a set bit
        " u16:13 u16:3 u16:27 u16:0x77 u16:901"                  // skipped: 901 stays 0
        " u16:30 u16:0"                                          // timer 0, PELTME 0: expired now
        " u16:1 u16:0x01 u16:272 u16:6 u16:0x04 u16:900"         // expiry seen in the same run
        " u16:16 u16:65535 u16:0"));                             // a skip past the end
    flag_record[1115] = 1;
    step(1);
    EXPECT_EQ(flag_record[900] & 0x07, 0x05);
    EXPECT_EQ(flag_record[901], 0);
    EXPECT_EQ(FLFLGS_H[FLF_CPAT], 0);
    EXPECT_EQ(LMPOVER, 0);
}

}  // namespace
