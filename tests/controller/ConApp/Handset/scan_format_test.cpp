// Writes through the value formats on the example junctions: each typed line is accepted (no error
// in the reply, the variable holds what the format stores) or refused with the letter the format
// gives (the variable unchanged).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/scan_format.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/speed_assessment.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

// Write access at level 3 without the door check.
const char* const LEVEL3 = "PME_CODE 123\nMP_LV3_CFG 10 254";

struct WriteCase {
    const char* typed;
    char refused;  // 0: accepted
    std::function<bool()> holds;
    const char* what;
};

class ScanFormatTest : public ScenarioTest {
  protected:
    // Loads and starts the junction (waiting for its start-up unless the facility configured
    // keeps the signals off), then takes write access at level 3.
    void start_at_level3(const std::string& junction, const std::string& extra,
                         bool wait_for_startup = true) {
        if (wait_for_startup) {
            load_and_start(junction, std::string(LEVEL3) + "\n" + extra);
        } else {
            load_example(junction, std::string(LEVEL3) + "\n" + extra);
            ASSERT_FALSE(HasFatalFailure());
            start();
            step(20);
        }
        ASSERT_FALSE(HasFatalFailure());
        type_handset("WID=60\r");
        EXPECT_EQ(type_handset("PME=123\r"), "\r\nPME:0\r");
        type_handset("LEV=3\r");
        step(2);
        ASSERT_TRUE(handset_level3_held());
    }

    void run_cases(const std::vector<WriteCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            const std::string reply = type_handset(std::string(c.typed) + "\r");
            if (c.refused == 0) {
                EXPECT_EQ(reply.find('*'), std::string::npos) << reply;
            } else {
                const std::string tail = std::string("*") + c.refused + "\r\n";
                ASSERT_GE(reply.size(), tail.size()) << reply;
                EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail) << reply;
            }
            EXPECT_TRUE(c.holds()) << c.what;
            step(3);  // the timing checksum is taken up before the next change
        }
        EXPECT_EQ(timing_fault_found, 0);
    }
};

uint32_t word_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

// The plain junction: dates and time switches, the clock, detector states, the lamp monitor's
// settings and the supply type, the phase's starting time against its intergreens, and speed
// assessment, which needs every stream to be of a non-zero type (X here).
TEST_F(ScanFormatTest, WritesOnTheExampleJunction) {
    start_at_level3("example",
                    "LMU_phase_type 255 1 1 3 5 255*92\nLMU_enable 1\nRATRNG 10 0\n"
                    "lmpseq[0] 0 1 2\nSTRTME 0 0 0\nCDTRNG 3 0\nCDTMIN 2 0*7\nCDTMAX 40 0*7\nCDTTYP 1");
    ASSERT_FALSE(HasFatalFailure());
    uint8_t klt_before_klv[LMU_SENSOR_ROWS];
    const std::vector<WriteCase> cases = {
        // DET (14): 2 sets the first state and clears the second; 99 every line; 5 is refused.
        {"DET 3=2", 0, [] { return (HSFI0[0] & 0x08) != 0 && (HSFI1[0] & 0x08) == 0; }, "DET 3 on, off"},
        {"DET 3=5", 'R', [] { return (HSFI0[0] & 0x08) != 0; }, "unchanged"},
        {"DET 4=99", 0, [] { return HSFI0[30] == 0xFF && HSFI1[0] == 0; }, "all lines"},
        // DFA (34): no 99.
        {"DFA 2=1", 0, [] { return (DFA0ALL[0] & 0x04) != 0 && (DFA1ALL[0] & 0x04) != 0; }, "DFA 2"},
        {"DFA 2=99", 'R', [] { return (DFA0ALL[0] & 0x04) != 0; }, "unchanged"},
        // TOD (16): a time sets the clock-load request; a day name is refused.
        {"TOD=10:20", 0, [] { return TIMSET[1] == 10 && TIMSET[2] == 20 && TIMSET[3] == 0; }, "time"},
        {"TOD=MON", 'C', [] { return TIMSET[1] == 10; }, "unchanged"},
        // TSW (59): 88 at N = 0 clears the whole entry; 300 is out of range.
        {"TSW 3 0=88", 0, [] { return std::memcmp(MTCTSS + 18, "XXXXXX", 6) == 0; }, "cleared entry"},
        {"TSW 3 1=300", 'R', [] { return MTCTSS[19] == 'X'; }, "unchanged"},
        // TTB (102): six numbers write the whole entry.
        {"TTB 4=1:7:30:0:2:5", 0,
         [] {
             const uint8_t want[6] = {1, 7, 30, 0, 2, 5};
             return std::memcmp(MTCTSS + 24, want, 6) == 0;
         },
         "entry 4"},
        {"TTB 4=1:A", 'S', [] { return MTCTSS[24] == 1; }, "unchanged"},
        // TSH (83), TSD (85), TTD (135): dates.
        {"TSH 2 1=3-MAR-2027", 0, [] { return special_periods[15] == 3 && special_periods[16] == 3; }, "end"},
        {"TSH 2 1=3-XYZ-27", 'R', [] { return special_periods[15] == 3; }, "unchanged"},
        {"TSD 5=1-JAN-XX 3", 0, [] { return special_days[20] == 1 && special_days[22] == 255; }, "day"},
        {"TSD 5=1-JAN-XX 300", 'R', [] { return special_days[23] == 3; }, "unchanged"},
        {"TTD 6 0=2-FEB-27", 0, [] { return special_days[24] == 2 && special_days[25] == 2; }, "date"},
        {"TTD 6 1=99", 0, [] { return special_days[27] == 99; }, "day type"},
        // TCS (104): a setting without bit 0 leaves the checksums alone.
        {"TCS 1=2", 0, [] { return terminal_settings[1] == 2; }, "setting"},
        {"TCS 2=1", 'R', [] { return terminal_settings[0] == 0; }, "no byte 2"},
        // RAT (57): the starting time counts in A's lamp sequence (2 s minimum): B to A's 5 s
        // intergreen takes 3, not 4.
        {"RAT A=3", 0, [] { return STRTME[0] == 3; }, "starting time"},
        {"RAT A=4", 'R', [] { return STRTME[0] == 3; }, "unchanged"},
        // CDT (84): a packed kind takes seconds and tenths within the per-entry limits.
        {"CDT 0=2.5", 0, [] { return PELTME[0] == 2 * 8 + 3; }, "2.5 s packed"},
        {"CDT 0=6", 'R', [] { return PELTME[0] == 19; }, "above the entry's maximum (40 = 5 s)"},
        // KDL (72) and KLE (99): stored, and the lamp monitor takes its configuration again.
        {"KDL=20", 0, [] { return dim_change_limit == 20; }, "stored"},
        {"KLE=2", 'R', [] { return LMU_enable == 1; }, "unchanged"},
        // KLD (73): only 0 clears a confirmed drop; an aspect the channel does not have is W.
        {"KLD 1 0=0W", 0, [] { return lmu_fault_log(1).load_drop[0] == 0; }, "cleared"},
        {"KLD 1 0=5", 'R', [] { return true; }, "only 0"},
        {"KLD 1 6=0", 'W', [] { return true; }, "no aspect 6 on type 1"},
        // KLT (107): a mains controller's lamp types are none or generic.
        {"KLT 1=255", 0, [] { return cfg_KLT[1] == 255; }, "generic"},
        {"KLT 1=5", 'C', [] { return cfg_KLT[1] == 255; }, "typed lamp"},
        {"KLT 1=40", 'C', [] { return cfg_KLT[1] == 255; }, "above 31"},
        // SLL (109): 2.5 lamps' worth is 125, "W" for watts.
        {"SLL A R=2.5", 0, [] { return LMU_sim_loads[0] == 125; }, "A red"},
        {"SLL B G=40W", 0, [] { return LMU_sim_loads[5] == 40; }, "B green"},
        {"SLL B G=300W", 'R', [] { return LMU_sim_loads[5] == 40; }, "unchanged"},
        // KEV (75): a supply calibration the monitor cannot take is refused.
        {"KEV=5000V", 'R', [] { return true; }, "above 1000 V"},
        // KML (77): 1 starts a learning period of 1200 s.
        {"KML=1", 0, [] { return lmu_kml_countdown() >= 1195; }, "learning"},
        {"KML=2", 'R', [] { return true; }, "0 or 1"},
        // RBC (92): no remote reboot while the controller runs normally.
        {"RBC=5", 'I', [] { return remote_reboot_ram.code == 0; }, "not permitted"},
        // KLV (106): to extra-low voltage needs other hardware; 9 is no supply type; 3 gives every
        // row its lamp type with it: 1 for the phase types 1 and 3, the generic type for type 5, and
        // rows of no phase type keep theirs.
        {"KLV=2", 'C', [] { return LMU_voltage_type == 0; }, "unchanged"},
        {"KLV=9", 'C', [] { return LMU_voltage_type == 0; }, "unchanged"},
        {"KLV=3", 0,
         [&klt_before_klv] {
             return LMU_voltage_type == 3 && cfg_KLT[1] == 1 && cfg_KLT[3] == 1 && cfg_KLT[4] == 255 &&
                    cfg_KLT[40] == 0 && std::memcmp(cfg_KLT, klt_before_klv, sizeof cfg_KLT) != 0;
         },
         "lamp types rebuilt"},
        // SAT (43) and SDS (94): the example's stream is of type 0.
        {"SDS=0", 'X', [] { return true; }, "stream type"},
        {"SAT 0=1", 'X', [] { return true; }, "stream type"},
    };
    std::memcpy(klt_before_klv, cfg_KLT, sizeof cfg_KLT);
    lmu_fault_log(1).load_drop[0] = 7;
    run_cases(cases);
}

// Speed assessment on the pelican crossing (its stream of a non-zero type): SDS with assessors
// stores every recomputed threshold and extension, SAT needs SDS 2 and a non-zero value, and both
// raise FLF 52 so the assessors start again.
TEST_F(ScanFormatTest, SpeedAssessmentSettingsOnThePelicanCrossing) {
    start_at_level3("pelican",
                    "SDSRNG 2 0\nASSRNG 3 0\nCNOASS 2\nSATSH 40*32\nDUBTSH 50*32\nINNTSH 60*32\n"
                    "OUTTSH 70*32\nSAEXT 9*32\nDUBEXT 10*32\nINNEXT 11*32\nOUTEXT 12*32\nLoop_Spacing 16*32",
                    false);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<WriteCase> cases = {
        {"SAT 1=2", 'C', [] { return SATALL[1] == 0; }, "SDS is not 2"},
        {"SDS=3", 'R', [] { return SDSALL == 0; }, "above SDSRNG"},
        {"SDS=1", 0,
         [] { return SDSALL == 1 && CTRESH[5] == 40 && CEXTTM[5] == 9 && FLFLGS[FLF_SDED] == 255; },
         "thresholds of setting 1"},
        {"SDS=2", 0, [] { return SDSALL == 2 && CTRESH[0] == 70 && CEXTTM[31] == 12; }, "outer"},
        {"SAT 1=0", 'R', [] { return SATALL[1] == 0; }, "zero"},
        {"SAT 1=2", 0, [] { return SATALL[1] == 2 && CTRESH[1] == 60 && CEXTTM[1] == 11 && CTRESH[0] == 70; },
         "assessor 1 alone"},
    };
    run_cases(cases);
}

// Priority unit phases and the light-rail influence steps on the bus priority junction.
TEST_F(ScanFormatTest, PriorityAndLightRailStepsOnTheBusPriorityJunction) {
    start_at_level3("bus_priority", "PVRNGE 1 0\ncfg_LRT_range 1 0");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<WriteCase> cases = {
        // PSS (110): 2 puts the phase in both words of unit 1, 1 in the demand word only.
        {"PSS 1 B=2", 0, [] { return word_at(PDMDOK + 4) == 0x2u && word_at(FORCDM + 4) == 0x2u; }, "both"},
        {"PSS 1 B=1", 0, [] { return word_at(PDMDOK + 4) == 0x2u && word_at(FORCDM + 4) == 0; }, "demand"},
        {"PSS 1 B=3", 'R', [] { return word_at(PDMDOK + 4) == 0x2u; }, "unchanged"},
        // LPQ, LAQ (141, 142): influence types 0-6 and 10-12.
        {"LPQ 1 2=11", 0, [] { return cfg_LRT_LPI[lrt_step_type_offset(1, 2)] == 11; }, "type"},
        {"LAQ 0 5=7", 'R', [] { return cfg_LRT_LPA[lrt_step_type_offset(0, 5)] == 0; }, "no type 7"},
        {"LAQ 0 5=X", 'S', [] { return true; }, "not a number"},
        // LPR, LAR (143, 144): a phase letter below NUMFAZ or NA.
        {"LPR 1 2=B", 0, [] { return cfg_LRT_LPI[lrt_step_phase_offset(1, 2)] == 1; }, "phase B"},
        {"LAR 0 0=NA", 0, [] { return cfg_LRT_LPA[lrt_step_phase_offset(0, 0)] == 255; }, "none"},
        {"LAR 0 0=Z", 'R', [] { return cfg_LRT_LPA[lrt_step_phase_offset(0, 0)] == 255; }, "no phase Z"},
        {"LAR 0 0=B C", 'S', [] { return true; }, "one phase"},
    };
    run_cases(cases);
}

// IOP's live digits reach the I/O card, which toggles the input line of the port shown: phase B's
// detector (line 1) seen active demands phase B on the junction resting in phase A.
TEST_F(ScanFormatTest, IopDigitsToggleTheInputLineAtTheIoCard) {
    start_at_level3("example", "");
    ASSERT_FALSE(HasFatalFailure());
    step(10);
    ASSERT_EQ(last().latched_demands & 0x2u, 0u) << "no demand for B before the test";
    EXPECT_EQ(type_handset("IOP 0\r").find('*'), std::string::npos);
    type_handset("1");
    EXPECT_TRUE(step_until([this] { return (last().latched_demands & 0x2u) != 0; }, 10));
    EXPECT_EQ(io_test_byte, 0) << "taken by the I/O card";
}

// RLM (29) on the pelican crossing, whose stream is of a non-zero type: phase A has two red lamps
// with a lamp type. The count is refused while the signals are on (L) and above the stream's red
// lamps (R); it chooses the lamps in sensor order, 0 turns the stream's monitoring off, and the
// junction checksum stays true over the changed channel table. The example's stream is of type 0 (X).
TEST_F(ScanFormatTest, RedLampMonitoringCountOnThePelicanCrossing) {
    start_at_level3("pelican",
                    "LMU_enable 1\nLMU_phase_type 255 1 1 1 255*93\nLMU_aspect_drives 255 0 0 1 255*93\n"
                    "cfg_KLT 0 255 255 255 0*93");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<WriteCase> signals_on = {
        {"RLM 0=1", 'L', [] { return LMU_RLM_monitored[1] == 0; }, "signals on"},
    };
    run_cases(signals_on);
    manual_panel_set_option(0);
    ASSERT_TRUE(step_until([] { return (MANCND[2] & MANCND_SIGNALS_ON) == 0; }, 10)) << "signals off";
    const std::vector<WriteCase> cases = {
        {"RLM 0=1", 0,
         [] { return LMU_RLM_monitored[1] == 1 && LMU_RLM_monitored[2] == 0 && RLMDIS[0] == 0; },
         "the first red lamp"},
        {"RLM 0=3", 'R', [] { return LMU_RLM_monitored[2] == 0; }, "two red lamps only"},
        {"RLM 0=2", 0, [] { return LMU_RLM_monitored[1] == 1 && LMU_RLM_monitored[2] == 1; }, "both"},
        {"RLM 0=0", 0, [] { return RLMDIS[0] == RLM_DISABLED_MARK; }, "off"},
        {"RLM 1=1", 'R', [] { return true; }, "one stream"},
    };
    run_cases(cases);
    step(200);  // more than a checksum pass
    EXPECT_EQ(junction_fault_found, 0);
    EXPECT_EQ(count_log_lines_containing("Junction Config Checksum ="), 0);
}
