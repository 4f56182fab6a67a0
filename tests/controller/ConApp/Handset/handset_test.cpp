#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Config/item_dictionary.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/scan_format.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mova.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CONNECT_PASSES = 20;

// Appends typed characters to the handset input buffer as the host's handset window does.
void handset_type(const std::string& text) {
    EXPECT_LE(text.size(), static_cast<size_t>(HANDSET_INPUT_SIZE));
    handset_input_buffer_T& in = handset_input_buffer;
    if (in.consumed >= in.count) {  // the host starts again once everything was taken
        in.count = 0;
        in.consumed = 0;
    }
    for (char c : text) {
        if (in.count < HANDSET_INPUT_SIZE) {
            in.chars[in.count++] = c;
        }
    }
}

class HandsetTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
        PME_CODE = 123;
        start_like_host();
        // The default terminal is always connected: the debounce takes about a second.
        passes(CONNECT_PASSES);
    }

    // Runs n 200 ms calls and returns the handset output they produced.
    static std::string passes(int n) {
        std::string out;
        for (int k = 0; k < n; ++k) {
            run_calls(1);
            out += handset_output_buffer;
            handset_output_buffer[0] = '\0';
        }
        return out;
    }

    // Types text as the host's handset window does and returns the output of one pass.
    static std::string type(const std::string& text) {
        handset_type(text);
        return passes(1);
    }

    static std::string dec(int v) { return std::to_string(v); }

    // Write access with the right code.
    static void enable_write_access() {
        EXPECT_EQ(type("PME=" + dec(PME_CODE) + "\r"), "\r\nPME:0\r");
        EXPECT_EQ(count_log_lines_containing("ID0, write access enabled for this session"), 1);
    }
};

}  // namespace

TEST_F(HandsetTest, ConnectionSendsThePromptOnce) {
    EXPECT_EQ(count_log_lines_containing("I(CtlrHandset): Local RS232 handset connected"), 1);
    HANSET_INIT(0);
    EXPECT_EQ(passes(1), "\r\n>\r\n");
    EXPECT_EQ(passes(3), "");
}

TEST_F(HandsetTest, ReadCommandsGiveTheirReplyAndStayQuietWhileUnchanged) {
    struct Case {
        const char* typed;
        std::string reply;
    };
    const Case cases[] = {
        {"FAZ\r", "FAZ:" + dec(NUMFAZ)},
        {"MIN A\r", "MIN A:" + dec(MINTME[0])},
        {"MIN B\r", "MIN B:" + dec(MINTME[1])},
        {"MAX\r", "MAX A:" + dec(MAXTME[0])},  // no index: the range's minimum
        {"FLF 5\r", "FLF 5:" + dec(FLFLGS_H[5])},
        {"STG\r", "STG:" + dec(NUMSTG)},
        {"EXT A\r", "EXT A:" + dec(EXTTME[0] >> 3) + "." + dec((EXTTME[0] & 7) * 2)},
        {"eng 151 68\r", "ENG 151 68:" + std::string(8, '0')},
        {"ENG 0 0\r", "ENG 0 0:00000000"},
    };
    flag_record[68] = 0;
    // Wider than the longest reply, so nothing scrolls.
    EXPECT_EQ(type("WID=40\r"), "\r\nWID:40\r");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(type(c.typed), "\r\n" + c.reply + "\r");
        EXPECT_EQ(passes(2), "") << "an unchanged value is not sent again";
    }
    EXPECT_EQ(count_log_lines_containing("Handset session 0, command - 'MIN A'"), 1);
}

TEST_F(HandsetTest, ALiveValueIsRewrittenOnTheSameLine) {
    // A timer count that nothing else uses.
    uint8_t& word = timer_counts[TMRMAP[HANDSET_TIMER_TYPE] + 4];
    type("WID=40\r");
    word = 0x01;
    EXPECT_EQ(type("ENG 164 284\r"), "\r\nENG 164 284:00000001\r");
    word = 0x80;
    EXPECT_EQ(passes(1), "ENG 164 284:10000000\r") << "from position 5, over the old reply";
    // Typing again ends the refresh and starts a new line.
    const int new_lines = count_log_lines_containing("ID0, RXBPRO new line required");
    EXPECT_EQ(type("F"), "\r\nF");
    EXPECT_EQ(count_log_lines_containing("ID0, RXBPRO new line required"), new_lines + 1);
    EXPECT_EQ(passes(2), "") << "no refresh while a new line is typed";
}

TEST_F(HandsetTest, ErrorsEchoTheLineUpToTheFault) {
    struct Case {
        const char* typed;
        const char* reply;
    };
    const Case cases[] = {
        {"XYZ\r", "\r\nXYZ*M\r\n"},        // unknown mnemonic
        {"MA\r", "\r\nMA*P\r\n"},          // the line ended inside the mnemonic
        {"FLF 64\r", "\r\nFLF 64*R\r\n"},  // index above 63
        {"FLF X\r", "\r\nFLF X*S\r\n"},
        {"ENG 341 0\r", "\r\nENG 341*R\r\n"},  // past the last ENG number
        {"ENG 1 2000\r", "\r\nENG 1 2000*R\r\n"},
        {"MAX G2\r", "\r\nMAX G2*R\r\n"},    // a later letter with "2" is above phase 31
        {"CID=1\r", "\r\nCID=*W\r\n"},       // read-only group, whatever the level
        {"MAX A=40\r", "\r\nMAX A=*A\r\n"},  // no write access
        {"+", "\r\n+*V\r\n"},                // no current command
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(type(c.typed), c.reply);
        EXPECT_EQ(handset_input_buffer.count, 0);
    }
}

TEST_F(HandsetTest, TimingWriteGoesThroughItemAccessAndReachesThePrimary) {
    enable_write_access();
    const uint8_t old = MAXTME[0];
    const uint8_t wanted = static_cast<uint8_t>(old == MAXRNG[1] ? old + 1 : MAXRNG[1]);
    EXPECT_EQ(type("MAX A=" + dec(wanted) + "\r"), "\r\nMAX A:" + dec(wanted) + "\r");
    EXPECT_EQ(MAXTME[0], wanted);
    EXPECT_EQ(count_log_lines_containing("Handset command entered 'MAX A=" + dec(wanted) +
                                         "' was 'MAX A:" + dec(old) + "' (RS232)"),
              1);
    passes(2);
    EXPECT_EQ(count_log_lines_containing("Request to update timing checksum received from handset"), 1);
    EXPECT_EQ(count_log_lines_containing("Timing Config Checksum updated"), 1);
    for (const auto& l : read_log())
        if (l.find("Ctlr") != std::string::npos && l.find("Handset") == std::string::npos)
            printf("%s\n", l.c_str());

    // A timing item of the primary's group.
    const uint8_t fix = static_cast<uint8_t>(FIXTME[0] == 20 ? 21 : 20);
    EXPECT_EQ(type("FIX 0=" + dec(fix) + "\r"), "\r\nFIX 0:" + dec(fix) + "\r");
    passes(5);
    EXPECT_EQ(FIXTME[0], fix);
    EXPECT_EQ(count_log_lines_containing("Update to Primary Ok (group 895)"), 1);
    EXPECT_EQ(count_log_lines_containing("checksum failure"), 0);
    EXPECT_EQ(timing_fault_found, 0);
    EXPECT_EQ(count_log_lines_containing("routine count error"), 0);
}

TEST_F(HandsetTest, ValuesOutsideTheirRangeAreRefused) {
    enable_write_access();
    const uint8_t old = MAXTME[0];
    struct Case {
        std::string typed;
        std::string reply;
    };
    const Case cases[] = {
        {"MAX A=400\r", "\r\nMAX A=400*R\r\n"},
        {"MAX A=" + dec(MAXRNG[0] + 1) + "\r", "\r\nMAX A=" + dec(MAXRNG[0] + 1) + "*R\r\n"},
        {"MAX A=\r", "\r\nMAX A=*P\r\n"},
        {"MAX A=4X\r", "\r\nMAX A=4X*S\r\n"},
        {"MAX A=123456\r", "\r\nMAX A=123456*R\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(type(c.typed), c.reply);
        EXPECT_EQ(MAXTME[0], old);
    }
}

TEST_F(HandsetTest, TimerValuesAreSecondsAndTenths) {
    enable_write_access();
    EXTRNG[0] = 255;
    EXTRNG[1] = 0;
    EXPECT_EQ(type("EXT A=2.9\r"), "\r\nEXT A:3.0\r");  // nine tenths round up
    EXPECT_EQ(EXTTME[0], 3 * 8);
    passes(2);  // the timing checksum is taken up before the next timing change
    EXPECT_EQ(type("EXT A=2.5\r"), "\r\nEXT A:2.6\r");
    EXPECT_EQ(EXTTME[0], 2 * 8 + 3);
}

TEST_F(HandsetTest, LevelThreeNeedsTheButtonMimicWithinTheWindow) {
    enable_write_access();
    EXPECT_EQ(type("MIN A=" + dec(MINTME[0]) + "\r"), "\r\nMIN A=*A\r\n") << "level 2 only";
    // LEV=3 stores nothing; without a door opening it is rejected.
    MP_LV3_CFG[1] = 30;
    EXPECT_EQ(type("LEV=3\r"), "\r\nLEV:2\r");
    passes(2);
    EXPECT_EQ(count_log_lines_containing("LEV=3 rejected; door opening event not seen"), 1);
    EXPECT_FALSE(handset_level3_held());
    // With the door open the press counts while the window is open.
    DOORSW1_conf = 1;
    passes(1);
    DOORSW1_conf = 0;
    passes(1);
    EXPECT_EQ(type("LEV=3\r"), "\r\nLEV:2\r");
    passes(2);
    EXPECT_EQ(count_log_lines_containing("Level-3 button press mimic from LEV=3 (with door open)"), 1);
    EXPECT_EQ(count_log_lines_containing("N(CtlrHandset): Level-3 obtained"), 1);
    EXPECT_TRUE(handset_level3_held());
    EXPECT_EQ(type("LEV\r"), "\r\nLEV:3\r");
    const uint8_t min = MINTME[0] == MINMINGR[0] ? static_cast<uint8_t>(MINTME[0] + 1) : MINMINGR[0];
    ASSERT_LE(min, MAXMINGR[0]);
    EXPECT_EQ(type("MIN A=" + dec(min) + "\r"), "\r\nMIN A:" + dec(min) + "\r");
    EXPECT_EQ(MINTME[0], min);
}

TEST_F(HandsetTest, LevelThreeWindowExpiresAfterTenSeconds) {
    enable_write_access();
    passes(51);
    EXPECT_EQ(count_log_lines_containing("Level-3 accept window expired"), 1);
    MP_LV3_CFG[1] = 254;  // no door check
    type("LEV=3\r");
    passes(2);
    EXPECT_EQ(count_log_lines_containing("Level-3 button press mimic from LEV=3"), 1);
    EXPECT_FALSE(handset_level3_held());
}

TEST_F(HandsetTest, AWrongCodeEndsWriteAccess) {
    enable_write_access();
    type("PME=" + dec((PME_CODE + 7) % 256) + "\r");
    EXPECT_EQ(count_log_lines_containing("Write access disabled"), 1);
    EXPECT_EQ(type("MAX A=" + dec(MAXTME[0]) + "\r"), "\r\nMAX A=*A\r\n");
    EXPECT_EQ(count_log_lines_containing("Handset command entered 'PME' was"), 2)
        << "the code is never logged";
}

TEST_F(HandsetTest, LevelTwoTimesOutAfterTwentyMinutesWithoutAWrite) {
    enable_write_access();
    passes(20 * 60 * 5 - 10);
    EXPECT_EQ(count_log_lines_containing("Handset access level 2 timeout"), 0);
    passes(20);
    EXPECT_EQ(count_log_lines_containing("W(CtlrHandset): Handset access level 2 timeout"), 1);
    EXPECT_EQ(type("MAX A=" + dec(MAXTME[0]) + "\r"), "\r\nMAX A=*A\r\n");
}

TEST_F(HandsetTest, EqualsOnAnEmptyLineRecallsTheCommand) {
    enable_write_access();
    type("MAX B\r");
    EXPECT_EQ(type("="), "\r\nMAX B=");
    const uint8_t v = MAXRNG[1];
    // "MAX B=" is on the screen: the value's echo completes the line before the reply.
    EXPECT_EQ(type(dec(v) + "\r"), dec(v));
    EXPECT_EQ(passes(1), "\r\nMAX B:" + dec(v) + "\r");
    EXPECT_EQ(MAXTME[1], v);
}

// Keys typed faster than the 200 ms pass. A line begun in one pass and ended in the next shows
// whole before its reply; what is typed behind a command that runs is the next line, served in
// the next pass, and the host's later keys go in behind it.
TEST_F(HandsetTest, KeysTypedAheadAreEchoedWholeAndKeptForTheNextPass) {
    EXPECT_EQ(type("WID=40\r"), "\r\nWID:40\r");
    EXPECT_EQ(type("MA"), "\r\nMA");
    EXPECT_EQ(type("X A\rFAZ\rST"), "X A") << "the rest of the echo first";
    EXPECT_EQ(count_log_lines_containing("command - 'MAX A'"), 0);
    EXPECT_EQ(std::string(handset_input_buffer.chars, handset_input_buffer.count), "\rFAZ\rST");
    EXPECT_EQ(handset_input_buffer.consumed, 0);
    EXPECT_EQ(type("G\r"), "\r\nMAX A:" + dec(MAXTME[0]) + "\r");
    EXPECT_EQ(passes(1), "\r\nFAZ:" + dec(NUMFAZ) + "\r");
    EXPECT_EQ(passes(1), "\r\nSTG:" + dec(NUMSTG) + "\r");
    EXPECT_EQ(passes(2), "");
    EXPECT_EQ(handset_input_buffer.count, 0) << "a run with nothing behind it empties the buffer";
    // An index step typed behind its command, and a line typed behind the step.
    EXPECT_EQ(type("FLF 5\r+FAZ\r"), "\r\nFLF 5:" + dec(FLFLGS_H[5]) + "\r");
    EXPECT_EQ(passes(1), "\r\nFLF 6:" + dec(FLFLGS_H[6]) + "\r");
    EXPECT_EQ(passes(1), "\r\nFAZ:" + dec(NUMFAZ) + "\r");
    for (const char* command : {"MAX A", "FAZ", "STG", "FLF 5"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(count_log_lines_containing("Handset session 0, command - '" + std::string(command) + "'"),
                  std::string(command) == "FAZ" ? 2 : 1);
    }
}

TEST_F(HandsetTest, IndexSteppingStopsAtTheEnds) {
    type("FLF 62\r");
    EXPECT_EQ(type("+"), "\r\nFLF 63:" + dec(FLFLGS_H[63]) + "\r");
    EXPECT_EQ(type("+"), "\r\nFLF 63:" + dec(FLFLGS_H[63]) + "\r") << "never past the last index";
    type("FLF 0\r");
    EXPECT_EQ(type("-"), "\r\nFLF 0:" + dec(FLFLGS_H[0]) + "\r");
    type("FAZ\r");
    EXPECT_EQ(type("+"), "\r\n+*F\r\n") << "no index field";
}

TEST_F(HandsetTest, LineEditing) {
    EXPECT_EQ(type("ma"), "MA") << "upper-cased echo behind the prompt";
    EXPECT_EQ(type("X"), "X");
    EXPECT_EQ(type(std::string(1, '\x7f')), "\r\nMA") << "delete re-echoes the line";
    EXPECT_EQ(type("/"), "\r\n>\r\n") << "cleared without running";
    EXPECT_EQ(count_log_lines_containing("command - "), 0);
    EXPECT_EQ(type("\r"), "\r\n>\r\n") << "a carriage return on an empty line runs nothing";
    // The line holds at most 79 typed characters.
    for (int k = 0; k < 5; ++k) {
        type(std::string(20, 'A'));
    }
    EXPECT_EQ(handset_ws.line_length, HANDSET_LINE_MAX);
    EXPECT_EQ(type("\r"), "\r\nAAA*M\r\n");
}

TEST_F(HandsetTest, RecallSlotsAndHistory) {
    type("FAZ\r");
    type("..");
    EXPECT_EQ(type("3"), "\r\nFAZ:" + dec(NUMFAZ) + "\r");
    EXPECT_EQ(std::memcmp(RECALLBUF + 3 * HANDSET_RECALL_LENGTH, "FAZ\r", 4), 0);
    type("STG\r");
    type(".");
    EXPECT_EQ(type("3"), "\r\nFAZ:" + dec(NUMFAZ) + "\r");
    // Cursor up replays the newest history line for editing.
    EXPECT_EQ(type("\xa5"), "\r\nFAZ");
    EXPECT_EQ(type("\xa5"), "\r\nSTG");
    EXPECT_EQ(type("\r"), "\r\nSTG:" + dec(NUMSTG) + "\r");
}

TEST_F(HandsetTest, QuickAccessCharacterInsertsItsMnemonic) {
    std::memset(QUACAR, 0, sizeof QUACAR);
    std::memcpy(QUAMNE, "AAAAMIN BBBB", 12);
    QUACAR[5] = '#';
    EXPECT_EQ(type("#A\r"), "\r\nMIN A:" + dec(MINTME[0]) + "\r");
}

TEST_F(HandsetTest, AccessCodeZeroNeverGivesWriteAccess) {
    PME_CODE = 0;
    HANSET_INIT(FN_INIT);
    passes(1);
    EXPECT_EQ(type("PME=0\r"), "\r\nPME:0 (IN USE)\r");
    EXPECT_EQ(type("MAX A=" + dec(MAXTME[0]) + "\r"), "\r\nMAX A=*A\r\n");
}

TEST(HandsetTables, CommandTableAndEngTable) {
    EXPECT_EQ(handset_command_find("BAS"), 0);
    EXPECT_EQ(handset_command_find("WID"), 5);
    EXPECT_EQ(handset_command_find("CSS"), 202);
    EXPECT_EQ(handset_command_find("USE"), 271);
    EXPECT_EQ(handset_command_find("ZST"), 423);
    int timing = 0;
    for (const auto& c : handset_command_table) {
        timing += (c.flags & HC_TIMING) != 0 ? 1 : 0;
        const uint16_t start = c.flags & HC_PROGRAM_MASK;
        int end = start;
        while (end < HANDSET_FORMAT_CODE_SIZE && handset_format_code[end] != 15) {
            ++end;
        }
        EXPECT_LT(end, HANDSET_FORMAT_CODE_SIZE) << c.mnemonic << " program has its end";
    }
    EXPECT_EQ(timing, 226);
    EXPECT_TRUE(eng_word_is_zero(0));
    EXPECT_EQ(eng_word_get(151).address, flag_record);
    EXPECT_EQ(eng_word_get(341).address, eng_word_get(0).address);
    EXPECT_EQ(eng_word_table.size(), 341u);
}

namespace {

bool listed(const char* mnemonic, const char* list) {
    for (const char* p = list; *p != '\0'; p += 4) {
        if (std::strncmp(p, mnemonic, 3) == 0) {
            return true;
        }
    }
    return false;
}

// Commands whose program computes the value (no variable) and commands whose working variable
// nothing in this system writes.
constexpr char COMPUTED[] =
    "PME LEV PSS TOD KEV KML RLM FZC FZH FZM FZQ FZX FZY IOC IOD IOE IOI ION IOR IOV IOY KEA KEL KES "
    "KPC KRS KTR MFQ MOX PFN PST PVP PVS PVU RBS SPA SPB SPE SPH SPK SPM SPX STA STS TYG KEP KSS ZIO "
    "ZPT ZST TMR ";
constexpr char NOT_IN_THIS_SYSTEM[] =
    "LOD SAC USE CCI DMV FIO FVA HKD HPB IFA IOF KAC KAS KDB KLL KLP KPL LMT LMX PDS PGT PIA PIU "
    "SCI SDT SIC SIE SPI TKD VAD VAE VAM VAX ZLP ";

}  // namespace

// Each row's variable, as the lookup resolves it, is the variable the row names: a configuration
// item variable at the row's offset, held by an item of that name that the handset may write when
// the command's group is writable; a working variable itself; or an ENG word.
TEST(HandsetTables, EveryRowIsBoundToTheVariableItNames) {
    int items = 0;
    size_t computed = 0;
    size_t not_here = 0;
    for (const auto& c : handset_command_table) {
        SCOPED_TRACE(c.mnemonic);
        const hc_variable& v = c.variable;
        const hc_resolved r = hc_resolve(c);
        const auto* named = static_cast<const uint8_t*>(v.address);
        switch (v.kind) {
            case HV_ITEM: {
                items += 1;
                ASSERT_LT(v.value, v.size);
                EXPECT_EQ(r.read, named + v.value);
                EXPECT_EQ(r.size, v.size - v.value);
                EXPECT_EQ(r.item, 1);
                const config_item_row* row = hc_item_row_at(r.read);
                ASSERT_NE(row, nullptr) << v.name << " is held by no item";
                const size_t n = std::strlen(v.name);
                EXPECT_EQ(std::strncmp(row->mnemonic, v.name, n), 0) << row->mnemonic;
                EXPECT_TRUE(row->mnemonic[n] == '\0' || row->mnemonic[n] == '[') << row->mnemonic;
                // KLD clears its entries through the lamp monitor, not by a store.
                if (c.group <= 3 && std::strncmp(c.mnemonic, "KLD", 3) != 0) {
                    EXPECT_NE(row->variable, nullptr);
                    EXPECT_EQ(row->flags & ITEM_READ_ONLY, 0) << row->mnemonic;
                }
                break;
            }
            case HV_WORK:
                EXPECT_EQ(r.read, named) << v.name;
                EXPECT_EQ(r.write, named) << v.name;
                EXPECT_EQ(r.size, v.size) << v.name;
                break;
            case HV_ENG:
                EXPECT_EQ(r.read, eng_word_get(v.value).address);
                break;
            case HV_ENG_TABLE:
                EXPECT_STREQ(c.mnemonic, "ENG");
                break;
            case HV_NONE:
                EXPECT_TRUE(listed(c.mnemonic, COMPUTED));
                computed += 1;
                break;
            case HV_UNBUILT:
                EXPECT_TRUE(listed(c.mnemonic, NOT_IN_THIS_SYSTEM));
                EXPECT_EQ(r.write, nullptr);
                not_here += 1;
                break;
        }
    }
    EXPECT_EQ(items, 275);
    EXPECT_EQ(computed, std::strlen(COMPUTED) / 4);
    EXPECT_EQ(not_here, std::strlen(NOT_IN_THIS_SYSTEM) / 4);
}

// Commands whose items carry index suffixes in their names (per-phase rows, light-rail unit
// tables, lamp-channel tables) read and write the variable the row names.
TEST_F(HandsetTest, CommandsOnIndexedItemsReadAndWriteTheirVariables) {
    type("WID=40\r");
    // A write goes through item access to the item that holds the byte ("LMU_sw_on_delay[0]").
    enable_write_access();
    EXPECT_EQ(type("KSN=6\r"), "\r\nKSN:6\r");
    EXPECT_EQ(LMU_sw_on_delay, 6);
    EXPECT_EQ(count_log_lines_containing("Loaded Item 239:LMU_sw_on_delay[0] (all 1 bytes)"), 1);
    passes(2);
    EXPECT_EQ(count_log_lines_containing("Timing Config Checksum updated"), 1);

    auto timer = [](uint8_t v) { return dec(v >> 3) + "." + dec((v & 7) * 2); };
    // Ranges wide enough for the indexes typed (four stages, one linked-fixed-time plan, a
    // light-rail unit) and the values to show, set after the checks above.
    const uint8_t stages[2] = {3, 0};
    const uint8_t lft[2] = {1, 1};
    const uint8_t units[2] = {0, 0};
    std::memcpy(STGRNG, stages, 2);
    std::memcpy(LFTRNG, lft, 2);
    std::memcpy(cfg_LRT_range, units, 2);
    LATTME[1 * 32 + 2] = 19;
    ALTMOV[3 * 32 + 1] = 7;
    LINKFT[0 * 32 + 1] = 9;
    cfg_LRT_LA_inf_time[0 * 48 + 6 + 2] = 11;
    cfg_LRT_comp_time_C[0 * 32 + 1] = 12;
    cfg_LRT_LDP[0 * 8 + 0] = 13;
    struct Case {
        const char* typed;
        std::string reply;
    };
    const Case cases[] = {
        {"LAT 1 C\r", "LAT 1 C:" + timer(19)},
        {"AM1 3 1\r", "AM1 3 1:7"},
        {"LFS 0 1\r", "LFS 0 1:9"},
        {"KSN\r", "KSN:6"},
        {"LAB 0 2\r", "LAB 0 2:11"},
        {"LCC 0 B\r", "LCC 0 B:12"},
        {"LDP 0 A\r", "LDP 0 A:13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(type(c.typed), "\r\n" + c.reply + "\r");
    }
}

namespace {

// No door check on the LEV=3 press, so level 3 needs no door opening.
const char* const LEVEL3_VARIANT = "PME_CODE 123\nMP_LV3_CFG 10 254";

// The handset on a running junction: what is typed goes into the handset input buffer and each
// 200 ms call is recorded.
class HandsetScenarioTest : public ScenarioTest {
  protected:
    std::string type(const std::string& text) {
        handset_type(text);
        return call();
    }
    // One recorded call and the handset output it produced.
    std::string call() {
        step(1);
        std::string out = handset_output_buffer;
        handset_output_buffer[0] = '\0';
        return out;
    }
    // Write access at level 3: the access code, then LEV=3 inside the accept window.
    void level3() {
        EXPECT_EQ(type("PME=123\r"), "\r\nPME:0\r");
        type("LEV=3\r");
        step(2);
        ASSERT_TRUE(handset_level3_held());
    }
    // The primary runs a lamp test while the panel's signals switch is off.
    void start_for_lamp_test() {
        load_and_start("example", LEVEL3_VARIANT);
        ASSERT_FALSE(HasFatalFailure());
        level3();
        ASSERT_FALSE(HasFatalFailure());
        manual_panel_set_option(0);
        ASSERT_TRUE(step_until([] { return prim_status_record[ST_SIGNALS_SWITCH] == 0; }, 5));
    }
};

}  // namespace

// LMP typed at the handset reaches the primary as the lamp-test masks of the request: the phase
// shows red, then amber, then green as the blank key steps it, then the next phase starts at red.
TEST_F(HandsetScenarioTest, LmpStepsThePrimaryLampTestThroughRedAmberGreen) {
    start_for_lamp_test();
    ASSERT_FALSE(HasFatalFailure());
    step(5);
    const ScenarioTick before = last();
    EXPECT_EQ(before.lamps[0], LAMP_GREEN) << "the junction rests in stage 0";
    EXPECT_EQ(type("LMP A=1\r"), "\r\nLMP A:1\r");
    struct Step {
        const char* key;  // typed before the call
        uint8_t a, b;     // the lamps of phases A and B after it
        uint32_t red, amber, green;
    };
    const Step steps[] = {
        {"", LAMP_RED, 0, 0x1, 0, 0},
        {" ", LAMP_AMBER, 0, 0, 0x1, 0},
        {" ", LAMP_GREEN, 0, 0, 0, 0x1},
        {" ", 0, LAMP_RED, 0x2, 0, 0},
    };
    std::string shown;
    for (const auto& st : steps) {
        SCOPED_TRACE(std::string("after '") + st.key + "'");
        handset_type(st.key);
        shown = call() + call();  // the request built, then the primary's drive
        EXPECT_EQ(a2p_T[A2P_LAMP_TEST_ACTIVE], 1);
        EXPECT_EQ(header_u32_get(a2p_T + 60), st.red);
        EXPECT_EQ(header_u32_get(a2p_T + 64), st.amber);
        EXPECT_EQ(header_u32_get(a2p_T + 68), st.green);
        EXPECT_EQ(last().lamps[0], st.a);
        EXPECT_EQ(last().lamps[1], st.b);
        EXPECT_EQ(last().lamps[2], 0);
    }
    EXPECT_EQ(shown, "LMP B:1\r") << "the display follows the phase under test";
    // Any other key ends the test: the lamps show the signals again.
    type("/");
    step(2);
    EXPECT_EQ(a2p_T[A2P_LAMP_TEST_ACTIVE], 0);
    EXPECT_EQ(header_u32_get(a2p_T + 60), 0u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(last().lamps[p], before.lamps[p]) << "phase " << p;
    }
}

// LMC, LMH and LMS: a timed lamp test of one phase in one colour, for the seconds set.
TEST_F(HandsetScenarioTest, TimedLampTestLightsOnePhaseForTheSecondsSet) {
    start_for_lamp_test();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(type("LMC=2\r"), "\r\nLMC:2\r");
    EXPECT_EQ(type("LMH=B\r"), "\r\nLMH:B\r");
    EXPECT_EQ(type("LMS=2\r"), "\r\nLMS:2\r");
    const int started = static_cast<int>(ticks().size());
    ASSERT_TRUE(step_until([this] { return last().lamps[1] == LAMP_AMBER && last().lamps[0] == 0; }, 3));
    ASSERT_TRUE(step_until([] { return a2p_T[A2P_LAMP_TEST_ACTIVE] == 0; }, 20));
    const int ended = static_cast<int>(ticks().size());
    EXPECT_NEAR(ended - started, 2 * 5, 2) << "two seconds of 200 ms calls";
    step(2);
    EXPECT_EQ(last().lamps[0], LAMP_GREEN) << "the signals again";
}

// TSE arms the trip word of the request; TWD reaches the watchdog check.
std::vector<std::string> fatal_texts;

void record_fatal(const char* text, const char* caption) {
    fatal_texts.push_back(std::string(caption) + "|" + text);
}

// TWD reaches the application's watchdog check; TSE arms the trip value, which the primary takes
// as a soft error that stops the controller through the fatal hook.
TEST_F(HandsetTest, TripAndWatchdogTestCommandsReachTheirReaders) {
    fatal_texts.clear();
    host_hooks.fatal_error = record_fatal;
    MP_LV3_CFG[1] = 254;  // no door check
    enable_write_access();
    type("LEV=3\r");
    passes(2);
    ASSERT_TRUE(handset_level3_held());
    EXPECT_EQ(type("TWD=4\r"), "\r\nTWD:4\r");
    passes(30);
    EXPECT_EQ(count_log_lines_containing("Watchdog - handset command TWD=4 requested"), 1);
    EXPECT_EQ(header_u32_get(a2p_T + A2P_TRIP), 0u);
    EXPECT_TRUE(fatal_texts.empty());
    EXPECT_EQ(type("TSE=1\r"), "\r\nTSE:1\r");
    passes(1);
    EXPECT_EQ(header_u32_get(a2p_T + A2P_TRIP), TRIP_VALUE);
    passes(1);
    ASSERT_FALSE(fatal_texts.empty());
    EXPECT_NE(fatal_texts[0].find("ERROR BAD00555"), std::string::npos) << fatal_texts[0];
}

// Handset stores follow the handset's command groups: LED is writable at level 1 although its item
// is a level-3 item, ELV=0 although its item is read-only through UPDL, and DFS and LKM set their
// bits in items whose records carry a value and a mask. Each store leaves its change code in the
// polled information of the integral MOVA link, and the timing checksum stays true.
TEST_F(HandsetScenarioTest, StoresFollowTheHandsetsOwnRules) {
    load_and_start("example", std::string(LEVEL3_VARIANT) +
                                  "\nMX420_ELV_Setting 1\nLED_mode 0\nLMU_phase_type 255*5 1 255*91");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(MX420_ELV_Setting, 1);
    EXPECT_EQ(type("LED=2\r"), "\r\nLED:2\r") << "level 1";
    EXPECT_EQ(LED_mode, 2);
    step(3);
    level3();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* typed;
        const char* reply;
        const uint8_t* byte;
        uint8_t value;
        uint8_t change_code;
    };
    const Case cases[] = {
        {"DFS 1=0\r", "DFS 1", &NODFMALL[0], 0xFD, 35},  // every line starts out of monitoring
        {"LKM 1=1\r", "LKM 1:1", &LKMALL[0], 0x02, 35},  // no change code of its own: the last stays
        {"ELV=0\r", "ELV:NO", &MX420_ELV_Setting, 0, 35},
        {"KRW 5=1\r", "KRW 5:1", &LMU_KRW_enabled[5], 1, 35},
        {"KRW 1\r", "KRW 5:1", &LMU_KRW_enabled[5], 1, 35},  // browses to the one channel in use
        {"RFL=1\r", "RFL:", &RESLOG, 1, 58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string out = type(c.typed);
        EXPECT_NE(out.find(c.reply), std::string::npos) << out;
        EXPECT_EQ(*c.byte, c.value);
        EXPECT_EQ(IFC_Polled_Info[5], c.change_code);
        step(3);  // the timing checksum is taken up before the next timing change
    }
    EXPECT_EQ(count_log_lines_containing("Timing Config Checksum updated"), 5);  // LED too
    EXPECT_EQ(timing_fault_found, 0);
    EXPECT_EQ(count_log_lines_containing("checksum failure"), 0);
}

// The change code of a store follows the integral unit's link: while the link watches (after the
// start) a row's second code, once a unit of the wrong type has put the link in state 1 the row's
// first code; a code with bit 7 adds the index, capped at 7 (CYC: 139 and 177).
TEST_F(HandsetScenarioTest, ChangeCodesFollowTheIntegralUnitLink) {
    load_and_start("example", LEVEL3_VARIANT);
    ASSERT_FALSE(HasFatalFailure());
    level3();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(imu_link_state(), 0);
    auto store = [this](const std::string& line) {
        const std::string out = type(line + "\r");
        EXPECT_EQ(out.find('*'), std::string::npos) << out;
        return static_cast<int>(IFC_Polled_Info[5]);
    };
    EXPECT_EQ(store("CYC 2=60"), 49 + 2);
    EXPECT_EQ(store("CYC 9=60"), 49 + 7);
    EXPECT_EQ(store("LKM 1=1"), 49 + 7) << "no second code: the last stays";
    // The unit: a beating heartbeat, but not an integral MOVA unit (type 0). The link resets once
    // when it first sees a unit, then refuses it on the fourth change after that.
    int beats = 0;
    while (imu_link_state() != 1 && beats < 12) {
        imu_image[IMU_IMAGE_HEARTBEAT] = static_cast<uint8_t>(++beats);
        step(1);
    }
    ASSERT_EQ(imu_link_state(), 1);
    EXPECT_EQ(beats, 8);
    EXPECT_EQ(store("CYC 2=60"), 11 + 2);
    EXPECT_EQ(store("LKM 1=0"), 22);
    EXPECT_EQ(PLNCYCLE[9], 60);
}

// BAS sets the number base the ENG display uses; a session reset returns it to eight bits.
TEST_F(HandsetTest, BasSetsTheBaseOfTheEngDisplay) {
    type("WID=60\r");
    // A timer count that nothing else uses, and the three counts after it.
    const int offset = TMRMAP[HANDSET_TIMER_TYPE] + 4;
    timer_counts[offset] = 0xA5;
    const std::string eng = "ENG 164 " + dec(offset);
    const std::string zeros(8, '0');
    struct Case {
        const char* base;
        std::string shown;
    };
    const Case cases[] = {
        {"0", "A5"},
        {"2", "165"},
        {"3", zeros + " " + zeros + " " + zeros + " 10100101"},
        {"1", "10100101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(type(std::string("BAS=") + c.base + "\r"), std::string("\r\nBAS:") + c.base + "\r");
        EXPECT_EQ(ENGBAS, c.base[0] - '0');
        EXPECT_EQ(type(eng + "\r"), "\r\n" + eng + ":" + c.shown + "\r");
    }
    type("BAS=2\r");
    HANSET_INIT(0);
    passes(1);
    EXPECT_EQ(type("BAS\r"), "\r\nBAS:1\r") << "a session reset returns to eight bits";
}

// The access code never reaches the log: not as typed one key per pass, not in an error echo.
TEST_F(HandsetTest, TheAccessCodeNeverReachesTheLog) {
    for (char c : "PME=" + dec(PME_CODE) + "\r") {
        type(std::string(1, c));
    }
    EXPECT_EQ(count_log_lines_containing("ID0, write access enabled for this session"), 1);
    EXPECT_EQ(type("PME=98765\r"), "\r\nPME=98765*R\r\n");
    int handset_lines = 0;
    for (const auto& line : read_log()) {
        if (line.find("CtlrHandset") == std::string::npos) {
            continue;
        }
        handset_lines += 1;
        EXPECT_EQ(line.find(dec(PME_CODE)), std::string::npos) << line;
        EXPECT_EQ(line.find("98765"), std::string::npos) << line;
        EXPECT_EQ(line.find("chars out - '1'"), std::string::npos) << line;
    }
    EXPECT_GT(handset_lines, 8);
    EXPECT_GE(count_log_lines_containing("ID0, 3 chars out - 'PME'"), 2);
}

// Status displays of phases, streams, I/O lines, detectors and the fault logs show the data they
// read on the running junction.
TEST_F(HandsetScenarioTest, StatusDisplaysShowTheirData) {
    load_and_start("example", LEVEL3_VARIANT);
    ASSERT_FALSE(HasFatalFailure());
    type("WID=40\r");
    for (int k = 0; k < 3; ++k) {  // three activations of phase A's detector
        set_input(0, true);
        step(2);
        set_input(0, false);
        step(2);
    }
    set_input(0, true);
    step(5);
    // A correspondence fault in the history, with one byte of its data.
    FLFLGS_H[3] = 255;
    FLDATA_H[92] = 0x81;
    uint8_t where[3] = {};
    ASSERT_TRUE(ioport_info(0, where));
    struct Case {
        const char* typed;
        std::string reply;
    };
    const Case cases[] = {
        {"FZH A\r", "FZH A:_____G"},  // steady green
        {"FZH B\r", "FZH B:_R____"},
        {"FZC A\r", "FZC A:__G"},
        {"FZC B\r", "FZC B:R__"},
        {"SPH A\r", "SPH A:MIN EXT+ --- ---"},  // in its minimum green, extended by its detector
        {"SPH B\r", "SPH B:--- ---- --- ---"},
        {"ZPT A\r", "ZPT A:Real,RAG"},
        {"ZPT C\r", "ZPT C:Real,Ped,Amb"},
        {"ZPT D\r", "ZPT D:0"},  // beyond the configured phases
        {"ZST 0\r", "ZST 0:JNC,PED"},
        {"IOC 0\r", "IOC 0 :4"},  // three activations and the one still on
        {"IOD 0\r", "IOD 0 :" + std::to_string(where[0])},
        {"IOE 0\r", "IOE 0 :" + std::to_string(where[1])},
        {"IOI 0\r", "IOI 0 :" + std::to_string(where[2])},
        {"IOR 0\r", "IOR 0:0 "},  // logical line 0 is at physical line 0 (no name)
        {"ZIO 0\r", "ZIO 0 :1,4,"},
        {"ZIO 1\r", "ZIO 1 :0,0,"},
        {"FFS 0\r", "FFS  3:255 CORR"},  // browses forward to the first fault present
        {"FDS 90\r", "FDS 92:10000001"},
        {"FDS 93\r", "FDS END OF LOG"},
        {"VPR\r", "VPR:58213 ISS 7"},
        {"VIO 2\r", "VIO 2:[SIM] ISS 1"},
        {"VIO 3\r", "VIO 3:none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(type(c.typed), "\r\n" + c.reply + "\r");
    }
    // DET and DFA: each line's bit in the first and in the second state array.
    HSFI0[0] = 0x07;
    HSFI1[0] = 0x01;
    EXPECT_EQ(type("DET 0\r"), "\r\nDET 0 :1\r");
    EXPECT_EQ(type("DET 1\r"), "\r\nDET 1 :2\r");
    EXPECT_EQ(type("DET 3\r"), "\r\nDET 3 :0\r");
}

// TYG shows the configured phases by type: on the crossroads D is the only pedestrian phase
// (type 1), there is no green arrow (type 2), and A, B and C are of the other types.
TEST_F(HandsetScenarioTest, TygShowsThePhasesOfEachType) {
    load_and_start("crossroads", LEVEL3_VARIANT);
    ASSERT_FALSE(HasFatalFailure());
    type("WID=40\r");
    const std::pair<const char*, const char*> cases[] = {
        {"TYG 1\r", "\r\nTYG 1:D\r"},
        {"TYG 2\r", "\r\nTYG 2:(none)\r"},
        {"TYG 3\r", "\r\nTYG 3:ABC\r"},
        {"TYG 4\r", "\r\nTYG 4*R\r\n"},  // index 1-3
    };
    for (const auto& [typed, reply] : cases) {
        EXPECT_EQ(type(typed), reply) << typed;
    }
}

// TCS stores a terminal setting; bit 0 set in byte 0 marks the timing checksum not computed, so
// the checksum supervision finds it wrong on its next pass and shuts the lamps down. A setting
// without bit 0 leaves its checksum alone.
TEST_F(HandsetScenarioTest, TcsMarksTheTimingChecksumNotComputed) {
    load_and_start("crossroads", LEVEL3_VARIANT);
    ASSERT_FALSE(HasFatalFailure());
    type("WID=40\r");
    level3();
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t junction = JNC_checksum;
    EXPECT_EQ(type("TCS 1=2\r"), "\r\nTCS 1:2\r");
    EXPECT_EQ(JNC_checksum, junction);
    EXPECT_EQ(type("TCS 2=1\r"), "\r\nTCS 2*R\r\n");
    EXPECT_EQ(type("TCS 0=1\r"), "\r\nTCS 0:1\r");
    EXPECT_EQ(SAY_checksum, 0xFFFFFFFFu);
    EXPECT_EQ(terminal_settings[0], 1);
    ASSERT_TRUE(
        step_until([] { return count_log_lines_containing("Timing checksum failure logged") == 1; }, 3000));
    EXPECT_EQ(count_log_lines_containing("Timing Config Checksum = FFFFFFFF; Calculated ="), 1);
    EXPECT_TRUE(step_until([this] { return !last().lamp_supply_on; }, 50)) << "the lamps are shut down";
    EXPECT_EQ(JNC_checksum, junction);
}
