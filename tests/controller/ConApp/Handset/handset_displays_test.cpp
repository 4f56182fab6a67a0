// Every read command of the handset on the example junctions, run by the whole firmware pair: each
// shows the data of the module that owns it, and the status displays show what the running
// junction does (priority units, lamp channels, fault times, the mains frequency, the modes).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lmu_readings.h"
#include "ConApp/Monitor/lmu_trace.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/priority_units.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/config_files.h"
#include "support/examples.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;

// Commands whose variable nothing in this system writes: the command table names only "a working
// variable" and no module keeps one for them, so they read zeros; their writes are refused.
const std::map<std::string, std::string> NOT_IN_THIS_SYSTEM = {
    {"LOD", "every write is refused (C); nothing reads it"},
    {"SAC", "every write is refused (C); nothing reads it"},
    {"USE", "every write is refused (C); nothing reads it"},
    {"CCI", "no module writes it"},
    {"DMV", "no module writes it"},
    {"FIO", "no module writes it"},
    {"FVA", "no module writes it"},
    {"HKD", "no module writes it"},
    {"HPB", "no module writes it"},
    {"IFA", "no module writes it"},
    {"IOF", "no module writes it"},
    {"KAC", "no module writes it"},
    {"KAS", "no module writes it"},
    {"KDB", "no module writes it"},
    {"KLL", "no module writes it"},
    {"KLP", "no module writes it"},
    {"KPL", "no module writes it"},
    {"LMT", "no module writes it"},
    {"LMX", "no module writes it"},
    {"PDS", "no module writes it"},
    {"PGT", "no module writes it"},
    {"PIA", "no module writes it"},
    {"PIU", "no module writes it"},
    {"SCI", "no module writes it"},
    {"SDT", "no module writes it"},
    {"SIC", "no module writes it"},
    {"SIE", "no module writes it"},
    {"SPI", "no module writes it"},
    {"TKD", "no module writes it"},
    {"VAD", "no module writes it"},
    {"VAE", "no module writes it"},
    {"VAM", "no module writes it"},
    {"VAX", "no module writes it"},
    {"ZLP", "the lamp-fault trace tables are not built"},
};

// Commands that show a variable another module keeps: the typed line, the reply's value as the
// variable holds it now.
struct module_reading {
    const char* line;
    std::function<std::string()> expected;
};

std::string bits8(uint8_t v) {
    std::string s;
    for (int b = 7; b >= 0; --b) {
        s += ((v >> b) & 1) != 0 ? '1' : '0';
    }
    return s;
}

const std::vector<module_reading>& module_readings() {
    static const std::vector<module_reading> readings = {
        {"CCT", [] { return std::to_string(clf_ram.cct); }},
        {"KLM", [] { return std::to_string(lmu_supply_state(0)); }},
        {"IOP 0", [] { return bits8(physical_port_image[0]); }},
    };
    return readings;
}

// Commands that may show "-" for the state they are read in, each with the condition under which
// "-" is the right reading; the condition is checked when the command shows it.
struct dash_rule {
    const char* why;
    std::function<bool()> holds;
};

bool phase_timer_idle(uint8_t type) {
    return timer_remaining(type, 0) == 0;
}

const std::map<std::string, dash_rule>& dash_rules() {
    static const std::map<std::string, dash_rule> rules = {
        {"FZM", {"phase A's minimum-green timer has no time left", [] { return phase_timer_idle(0); }}},
        {"FZX", {"phase A's maximum-green timer has no time left", [] { return phase_timer_idle(2); }}},
        {"FZY", {"phase A's delay timer has no time left", [] { return phase_timer_idle(3); }}},
        {"TMR",
         {"timer 0 of type 0 neither runs nor is held",
          [] { return (timer_flags[TMRMAP[0]] & (TIMER_RUNNING | TIMER_HELD)) == 0; }}},
        {"MOX",
         {"stream 0 runs a mode that nothing drives (VA, start-up)",
          [] { return stream_mode[0] == MODE_VA || stream_mode[0] == MODE_SUP; }}},
        {"KTR",
         {"sensor 1's trace ring holds no reading",
          [] {
              const uint8_t* ring = LMU_diag_data + LMU_DIAG_RINGS;
              return std::all_of(ring, ring + LMU_TRACE_ENTRIES * LMU_TRACE_ENTRY_SIZE,
                                 [](uint8_t b) { return b == 0; });
          }}},
        {"FZQ",
         {"phase A has no clearance, red-lamp, sequence or all-red hold",
          [] {
              for (int eng : {260, 261, 262, 263, 264, 211}) {
                  const eng_word w = eng_word_get(static_cast<uint32_t>(eng));
                  if ((w.address[0] & 1) != 0) {
                      return false;
                  }
              }
              return (timer_flags[TMRMAP[4]] & TIMER_RUNNING) == 0 && eng_word_get(20).address[0] == 0;
          }}},
    };
    return rules;
}

// An index range of the command is empty in the loaded configuration.
bool an_index_range_empty(const handset_command& c) {
    for (const hc_limit& l : c.limits) {
        if (l.kind == HL_ITEM && l.range_size >= 2) {
            const auto* r = static_cast<const uint8_t*>(l.range);
            if (r[0] < r[1]) {  // maximum in the first byte, minimum in the second
                return true;
            }
        }
    }
    return false;
}

class HandsetDisplaysTest : public ScenarioTest, public ::testing::WithParamInterface<const char*> {
  protected:
    std::string type(const std::string& text) { return type_handset(text); }
    // The reply of a read command typed on its own line, without the new line and the carriage
    // return around it.
    std::string read(const std::string& line) {
        const std::string out = type(line + "\r");
        if (out.size() < 3 || out.compare(0, 2, "\r\n") != 0) {
            return out;
        }
        std::string reply = out.substr(2);
        while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n' || reply.back() == ' ')) {
            reply.pop_back();
        }
        return reply;
    }
};

}  // namespace

// Each read command on each example junction after a minute of traffic: no command shows "-" or an
// error because its display, format, ENG word or binding is missing. A command may be refused
// ("*R") only when its index range is empty on that junction; "-" only where the state read makes
// it the right answer.
TEST_P(HandsetDisplaysTest, EveryReadCommandShowsItsData) {
    {
        load_and_start(GetParam(), "PME_CODE 123\n");
        ASSERT_FALSE(HasFatalFailure());
        example_traffic(60 * CALLS_PER_SECOND);
        ASSERT_EQ(read("WID=80"), "WID:80");
        for (const auto& c : handset_command_table) {
            const std::string mnemonic = c.mnemonic;
            SCOPED_TRACE(mnemonic);
            if (c.variable.kind == HV_UNBUILT) {
                EXPECT_EQ(NOT_IN_THIS_SYSTEM.count(mnemonic), 1u) << "not built and not listed";
                continue;
            }
            if (c.variable.kind == HV_ENG) {
                EXPECT_FALSE(eng_word_is_zero(c.variable.value))
                    << "ENG " << c.variable.value << " has no word";
            }
            // MOD needs its index.
            std::string reply = read(mnemonic == "MOD" ? mnemonic + " 0" : mnemonic);
            if (reply == mnemonic + "*R") {
                EXPECT_TRUE(an_index_range_empty(c)) << "refused although its index range is not empty";
                continue;
            }
            ASSERT_EQ(reply.find('*'), std::string::npos) << reply;
            // STA replaces the whole display; every other reply starts with the mnemonic.
            if (mnemonic != "STA") {
                ASSERT_EQ(reply.compare(0, 3, mnemonic), 0) << reply;
            }
            const size_t colon = reply.find(':');
            const std::string value = colon == std::string::npos ? reply : reply.substr(colon + 1);
            if (value == "-") {
                const auto rule = dash_rules().find(mnemonic);
                ASSERT_NE(rule, dash_rules().end()) << reply << ": shows \"-\"";
                EXPECT_TRUE(rule->second.holds()) << reply << " although not: " << rule->second.why;
            }
        }
    }
    for (const auto& [mnemonic, why] : NOT_IN_THIS_SYSTEM) {
        const int row = handset_command_find(mnemonic.c_str());
        ASSERT_GE(row, 0) << mnemonic;
        EXPECT_EQ(handset_command_table[row].variable.kind, HV_UNBUILT) << mnemonic << " is built: " << why;
    }
    // The commands bound to another module's variable show what that module holds now.
    for (const module_reading& m : module_readings()) {
        SCOPED_TRACE(m.line);
        EXPECT_EQ(read(m.line), std::string(m.line) + ":" + m.expected());
    }
}

// The commands that are the only writers of their values store what is typed, at the level of
// their command group, and show it again; UDP stores the ESP link start byte (192 asks for the
// link, any other value for none), which the link keeps. The link itself stays closed whatever the
// byte says: it opens on its cable alone, which no port of this system reports. On every example
// junction.
TEST_P(HandsetDisplaysTest, CommandsThatAreTheirOwnWriterStoreAndReadBack) {
    load_and_start(GetParam(), "PME_CODE 123\nMP_LV3_CFG 10 254\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(read("WID=40"), "WID:40");
    struct Case {
        const char* write;
        const char* reply;  // of the write, and of the read of the same line without "="
        std::function<bool()> stored;
    };
    const Case level1[] = {
        {"UDP=192", "UDP:192", [] { return esp_ram.start_byte == 192; }},
    };
    const Case level2[] = {
        {"DTO=1", "DTO:1", [] { return handset_stores.dto == 1; }},
        {"KPU 3=77", "KPU 3:77", [] { return handset_stores.kpu[3] == 77 && handset_stores.kpu[2] == 0; }},
        {"LPT=1", "LPT:1", [] { return handset_stores.lpt == 1; }},
        {"MST 2=45", "MST 2:45", [] { return handset_stores.mst[2] == 45; }},
        {"ZZF 9=1", "ZZF 9:1", [] { return handset_stores.zzf[1] == 0x02 && handset_stores.zzf[0] == 0; }},
    };
    const Case level3[] = {
        {"RRT=1", "RRT:1", [] { return handset_stores.rrt == 1; }},
        {"TSC=200", "TSC:200", [] { return handset_stores.tsc == 200; }},
    };
    auto run = [this](const Case* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.write);
            EXPECT_EQ(read(c.write), c.reply);
            EXPECT_TRUE(c.stored());
            const std::string line(c.write, std::strchr(c.write, '=') - c.write);
            EXPECT_EQ(read(line), c.reply);
        }
    };
    // Without write access only the level-1 store is taken.
    EXPECT_EQ(read("DTO=1"), "DTO=*A");
    EXPECT_EQ(handset_stores.dto, 0);
    run(level1, std::size(level1));
    step(5);
    EXPECT_EQ(esp_ram.link_up, 0) << "192 asks for the link, which has no cable";
    EXPECT_EQ(read("UDP=0"), "UDP:0") << "any other value is stored as typed";
    EXPECT_EQ(esp_ram.start_byte, 0);
    EXPECT_EQ(esp_ram.link_up, 0);
    ASSERT_EQ(read("PME=123"), "PME:0");
    EXPECT_EQ(read("RRT=1"), "RRT=*A") << "a level-3 command at level 2";
    run(level2, std::size(level2));
    EXPECT_EQ(read("MST 1=24"), "MST 1=24*R") << "hours";
    EXPECT_EQ(read("DTO=2"), "DTO=2*R");
    read("LEV=3");
    step(2);
    run(level3, std::size(level3));
    step(5 * CALLS_PER_SECOND);
    EXPECT_EQ(read("KPU 3"), "KPU 3:77") << "kept while the junction runs";
}

INSTANTIATE_TEST_SUITE_P(Examples, HandsetDisplaysTest, every_example(), example_case_name);

// ENG 2 and 155-158 are the five mode-mask tables: entry m of table t is pair t of mode m as its
// entry check wrote it. On the example in VA with B demanded and extended, read through the
// handset byte by byte; the VA entry's request and demand sets carry B.
TEST_F(HandsetDisplaysTest, EngWordsShowTheFiveModeMaskTables) {
    load_and_start("example", "PME_CODE 123");
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    ASSERT_EQ(read("WID=40"), "WID:40");
    ASSERT_EQ(read("BAS=2"), "BAS:2");
    set_input(1, true);  // B's detector
    step(3);
    const int tables[MODE_MASK_PAIRS] = {2, 155, 156, 157, 158};
    ASSERT_NE(mode_masks[MODE_VA][0].phases & 0x2u, 0u) << "B requested";
    ASSERT_NE(mode_masks[MODE_VA][1].phases & 0x2u, 0u) << "B demanded";
    for (int t = 0; t < MODE_MASK_PAIRS; ++t) {
        for (int mode : {MODE_VA, MODE_SUP}) {
            uint8_t pair[8];
            std::memcpy(pair, &mode_masks[mode][t].phases, 4);
            std::memcpy(pair + 4, &mode_masks[mode][t].stages, 4);
            for (int k = 0; k < 8; ++k) {
                const std::string line =
                    "ENG " + std::to_string(tables[t]) + " " + std::to_string(mode * 8 + k);
                EXPECT_EQ(read(line), line + ":" + std::to_string(pair[k]));
            }
        }
    }
    EXPECT_EQ(read("ENG 158 255"), "ENG 158 255:0") << "mode 31 has no entry check";
    set_input(1, false);
}

// The commands bound to the variables other modules keep, on junctions where those modules run:
// CCT the CLF cycle counter of the crossroads' morning plan, IOP the I/O card's image of the port
// whose line a detector drives, KLM the lamp monitor's supply state (7 on, 6 off with the lamps).
TEST_F(HandsetDisplaysTest, CommandsShowTheVariablesTheirModulesKeep) {
    set_pc_time(PINNED_PC_TIME - (6 * 3600 + 37 * 60 + 15) + 8 * 3600 + 5);  // Tuesday 08:00:05
    load_and_start("crossroads", "PME_CODE 123\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_CLF; }, 60 * CALLS_PER_SECOND));
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 7; }, 61 * CALLS_PER_SECOND));
    EXPECT_EQ(read("CCT"), "CCT:7");
    ASSERT_TRUE(step_until([] { return clf_ram.cct == 8; }, 2 * CALLS_PER_SECOND));
    EXPECT_EQ(read("CCT"), "CCT:8");
    set_input(1, true);
    step(2);
    EXPECT_EQ(read("IOP 0"), "IOP 0:00000010") << "line 1 active";
    set_input(1, false);
    step(2);
    EXPECT_EQ(read("IOP 0"), "IOP 0:00000000");
}

TEST_F(HandsetDisplaysTest, KlmAndKesFollowTheLampSupply) {
    load_and_start("example", std::string(EXAMPLE_LAMP_MONITORING) + "PME_CODE 123\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(step_until([] { return lmu_supply_state(0) == 7; }, 60 * CALLS_PER_SECOND));
    ASSERT_EQ(read("WID=40"), "WID:40");
    EXPECT_EQ(read("KLM"), "KLM:7");
    const std::string on = read("KES 1");
    EXPECT_EQ(on.find("LampsOff"), std::string::npos) << on;
    manual_panel_set_option(0);  // signals off: the lamp supply goes off
    ASSERT_TRUE(step_until([] { return lmu_supply_state(0) == 6; }, 60 * CALLS_PER_SECOND));
    EXPECT_EQ(read("KLM"), "KLM:6");
    // The latest reading, taken with the lamps off, and the supply state.
    EXPECT_EQ(read("KES 1"), "KES 1:   0mA    0V LampsOff");
}

// The priority displays on the bus junction follow the bus unit through the firmware pair: before
// the bus nothing drives the VA stream; the bus on line 3 takes the stream into PRI for unit 0,
// which demands and then extends B, starts its inhibit timer and inhibits itself (INHUNT).
TEST_F(HandsetDisplaysTest, PriorityDisplaysFollowTheBusUnit) {
    load_and_start("bus_priority", "PME_CODE 123\n");
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    step(40);
    ASSERT_EQ(read("WID=40"), "WID:40");
    const std::pair<const char*, const char*> before[] = {
        {"PVU 0", "PVU 0:00000000"}, {"PVP B", "PVP B:00000000"},
        {"MOX 0", "MOX 0:-"},      // VA: nothing drives the mode
        {"STA", "000100000002"},   // A green, nothing demanded, mode 2
        {"PSS 0 B", "PSS 0 B:0"},  // bus unit 0: B neither forced nor accepted
        {"PUT 0", "PUT 0:1"},      // a bus unit
    };
    for (const auto& [line, reply] : before) {
        EXPECT_EQ(read(line), reply);
    }
    set_input(3, true);
    ASSERT_TRUE(step_until([this] { return steady_green(last(), 1); }, 20 * CALLS_PER_SECOND));
    step(2 * CALLS_PER_SECOND);  // inside B's 7 s minimum green
    ASSERT_EQ(stream_mode[0], MODE_PRI);
    const std::pair<const char*, const char*> during[] = {
        // minimum green, extension timer and inhibit timer running
        {"PVU 0", "PVU 0:01001001"},
        // stage 1: minimum green, a unit demanding or extending its phases
        {"PVS 1", "PVS 1:00000101"},
        // B: of an extending unit, inhibited by a unit whose inhibit timer runs
        {"PVP B", "PVP B:01000010"},
        {"MOX 0", "MOX 0:0"},
        {"STS 0", "STS 0:PRIVEH0 S1   MIN"},
        {"STA", "00020000000D"},  // B green, mode 13
        {"FZQ A", "FZQ A:-"},
    };
    for (const auto& [line, reply] : during) {
        EXPECT_EQ(read(line), reply);
    }
}

// Lamp channels of the lamp-switch junction, the mains frequency the phase-driver simulation
// measures, and the time the fault monitor stamps on a new fault.
TEST_F(HandsetDisplaysTest, LampChannelsMainsAndFaultTimes) {
    // Channel 2 of the example takes the generic lamp type (255), channel 3 an unknown type.
    load_and_start("lamp_switch", "PME_CODE 123\ncfg_KLT@2 255\ncfg_KLT@3 40\n");
    step(100);
    struct Case {
        const char* width;
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"WID=20", "KLT 1", "1:1 Lamp type 1"},  // at width 20 the value part starts at position 0
        {"WID=40", "KLT 1", "KLT 1:1 Lamp type 1"},
        {"WID=80", "KLT 1", "KLT 1:1 Lamp type 1, A/Red, A/Green, A/Amber"},
        {"WID=80", "KLT 3", "KLT 3:40 Unknown type, C/Red, C/Green"},
        {"WID=40", "KLT 2", "KLT 2:255 Generic"},
        {"WID=40", "KEA 1 0", "KEA 1 0:A/Red"},
        {"WID=40", "KEA 1 6", "KEA 1 6:S1/A6"},  // no such aspect: channel and aspect numbers
        {"WID=40", "KPC 1 2", "KPC 1 2:A/Amber"},
        {"WID=40", "KEP 1", "KEP 1:A"},
        {"WID=40", "KSS 1", "KSS 1:KLE0"},  // lamp monitoring is not enabled on this junction
        {"WID=40", "KLV", "KLV:2 (ELV LED)"},
        {"WID=40", "SLL A R", "SLL A R:0.0"},  // extra low voltage: tenths, no unit
        {"WID=40", "MFQ", "MFQ:50.0Hz"},
        {"WID=40", "FLT 0", "FLT END OF LOG"},
        {"WID=16", "FLT 0", "NOT SET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        read(c.width);
        EXPECT_EQ(read(c.line), c.reply) << c.width;
    }
    // The lamp supply's owner raises FLF 17: the fault monitor stamps the time of the tick.
    FLFLGS[17] = 255;  // LSUP
    step(1);
    const controller_clock_T& clock = controller_clock;  // the time of that tick, a Tuesday
    ASSERT_EQ(clock.weekday, 3);
    char at[12];
    std::snprintf(at, sizeof at, "%02u:%02u:%02u", clock.hour, clock.minute, clock.second);
    const std::string digits = std::string(at, 2) + std::string(at + 3, 2) + std::string(at + 6, 2);
    EXPECT_EQ(read("FLT 17"), "W00 D2 " + digits);  // below width 17 the entry fills the line
    read("WID=24");
    EXPECT_EQ(read("FLT 0"), "FLT 17:W00 Tue " + std::string(at));  // browsed forward to the entry present
    EXPECT_EQ(read("FLT 18"), "FLT END OF LOG");
}

// The speed assessor displays on the example junction with one SDE assessor on phase B (loops on
// lines 3 and 4, 4 m apart): the loops' states and counts, the extension and the speeds of the
// vehicle the default hardware measures (transit count 82: 4 m x 341 / 82 and x 549 / 82, the
// second capped at 255).
TEST_F(HandsetDisplaysTest, SpeedAssessorDisplaysFollowTheLoops) {
    load_and_start("example",
                   "SDSALL 2\nFACTAB@25 1\nCNOASS 1\nAssessor_Inputs_Map 3 4\nCPHMAP u32:0x2\nCTRESH 100\n"
                   "CEXTTM 200\nCSAMUL 40\nLoop_Spacing 40\nPME_CODE 123");
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    step(20 * CALLS_PER_SECOND);
    ASSERT_EQ(read("WID=40"), "WID:40");
    auto expect = [this](const std::vector<std::pair<const char*, const char*>>& cases) {
        for (const auto& [line, reply] : cases) {
            EXPECT_EQ(read(line), reply);
        }
    };
    expect({{"SDS", "SDS:2-SDE INT"},
            {"SAT 0", "SAT 0:0 (B)"},
            {"SPE 0", "SPE 0:---   0 0"},
            {"SPX 0", "SPX 0:"},
            {"SPA 0", "SPA 0:0"}});
    set_input(1, true);  // B's detector
    step();
    set_input(1, false);
    ASSERT_TRUE(step_until([] { return (fr_word(FR_PHASES_AT_ROW) & 2) != 0; }, 60 * CALLS_PER_SECOND));
    step(5 * CALLS_PER_SECOND);
    set_input(3, true);  // a vehicle on the first loop
    step(1);
    expect({{"SPE 0", "SPE 0:O-- E 166 255"},
            {"SPX 0", "SPX 0:E"},
            {"SPM 0", "SPM 0:166"},
            {"SPK 0", "SPK 0:255"}});
    set_input(4, true);  // and on the second
    step(1);
    expect({{"SPE 0", "SPE 0:-O- E 166 255"}, {"SPA 0", "SPA 0:1"}, {"SPB 0", "SPB 0:1"}});
    set_input(3, false);
    set_input(4, false);
    step(1);
    expect({{"SPE 0", "SPE 0:--- E 166 255"}});
}

// Without the assessment facility or with none configured the assessor displays say so.
TEST_F(HandsetDisplaysTest, SpeedAssessorDisplaysWithoutTheFacility) {
    load_example("example", "SDSALL 1\nFACTAB@25 0\nCNOASS 1\nCPHMAP u32:0x2\nPME_CODE 123");
    start();
    step(20);
    ASSERT_EQ(read("WID=40"), "WID:40");
    EXPECT_EQ(read("SDS"), "SDS:1-SA EXT");
    EXPECT_EQ(read("SAT 0"), "SAT 0:4 (B,SA)");
    EXPECT_EQ(read("SPE 0"), "SPE 0:External");
    EXPECT_EQ(read("SPX 0"), "SPX 0:External");
}

// ENG words through the handset on the running junction: the primary's mains code kept in ENG 302,
// its current stage in ENG 311 and the collected demand pair (ENG 160) that SPH's DEM reads; CCP
// writes ENG 74 and the timetable takes the recalculation request at its next pass.
TEST_F(HandsetDisplaysTest, EngWordsShowTheirOwnersData) {
    load_and_start("example", "PME_CODE 123");
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    step(10 * CALLS_PER_SECOND);
    ASSERT_EQ(read("WID=40"), "WID:40");
    ASSERT_EQ(read("BAS=2"), "BAS:2");
    EXPECT_EQ(read("ENG 302 2"), "ENG 302 2:5");    // 50 Hz
    EXPECT_EQ(read("ENG 311 13"), "ENG 311 13:0");  // stream 0 rests in stage 0
    set_input(1, true);                             // B's detector: B demanded
    step(2);
    const std::string dem = read("SPH B");
    EXPECT_EQ(dem.substr(0, 10), "SPH B:DEM ") << "the demand pair marks B";
    EXPECT_EQ(read("FZD B"), "FZD B:1");
    set_input(1, false);
    EXPECT_EQ(read("PME=123"), "PME:0");
    EXPECT_EQ(read("CCP=1"), "CCP:1");
    step(2);
    EXPECT_EQ(read("CCP"), "CCP:0") << "the timetable took the request";
}
