// The configuration writer warns, and still writes the file, of a lamp sequence step whose output
// code has a flash bit without its colour bit (the phase driver flashes a colour only with its
// colour bit, so the step lights nothing), naming the step; and of a stream that part time may
// switch off but cannot, naming the stream: its switch-off stage (PTSWST) is none of its stages,
// or a step its phases stand on when it is in that stage (a right-of-way step of a phase of the
// stage, a stopped step of another) does not reach its row's off step with the switch-off. No
// shipped example draws a warning. The command prints the safety-data checksum it calculates for a
// description that states none.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cfgwriter.h"
#include "support/examples.h"
#include "support/firmware_fixture.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string example_text(const std::string& name) {
    return read_text(std::string(MX620_EXAMPLE_SOURCES) + "/" + name + ".txt");
}

std::vector<std::string> warnings_of(const std::string& text) {
    cfgwriter::description d;
    std::string error;
    EXPECT_TRUE(cfgwriter::parse(text, &d, &error)) << error;
    return cfgwriter::warnings(d);
}

// The pelican as it shipped with its flashing steps given the flash bit alone: A's flashing amber
// 0x02 (row 0, step 2) and B's flashing green man 0x01 (row 1, step 3).
std::string pelican_with_flash_bits_alone() {
    std::string text = example_text("pelican");
    const std::pair<std::string, std::string> edits[] = {{"lmpseq[0]@40 0x22", "lmpseq[0]@40 0x02"},
                                                         {"lmpseq[1]@52 0x11", "lmpseq[1]@52 0x01"}};
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

TEST(CfgwriteWarningsTest, AFlashBitWithoutItsColourIsNamedByItsStep) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    } const cases[] = {
        {"steady and flashing aspects with their colours",
         "lmpseq[0]@16 0x40 0x04 0 0 0 0 1 0 0 0 0 0 0x22 0x08 1 7 0 0 0 3 0 0 0 0\n"
         "lmpseq[1]@28 0x11 0 1 6 0 0 0 1 0 0 0 0\nlmpseq[7]@604 0x44 0 0 0 0 0 0 0 0 0 0 0\n",
         {}},
        {"amber flash bit alone",
         "lmpseq[0]@40 0x02 0x08 1 7 0 0 0 3 0 0 0 0\n",
         {"lmpseq[0] step 2: output code 0x02 has the amber flash bit 0x02 without amber 0x20, so the "
          "step lights no amber lamp (flashing amber is 0x22)"}},
        {"green flash bit alone beside a red",
         "lmpseq[3]@52 0x41 0 1 6 0 0 0 1 0 0 0 0\n",
         {"lmpseq[3] step 3: output code 0x41 has the green flash bit 0x01 without green 0x10, so the "
          "step lights no green lamp (flashing green is 0x11)"}},
        {"red flash bit alone, the last step",
         "lmpseq[7]@604 0x04 0 0 0 0 0 0 0 0 0 0 0\n",
         {"lmpseq[7] step 49: output code 0x04 has the red flash bit 0x04 without red 0x40, so the step "
          "lights no red lamp (flashing red is 0x44)"}},
        // A later record writes over an earlier one: the step as the file leaves it counts.
        {"corrected by a later record",
         "lmpseq[0]@40 0x02 0x08 1 7 0 0 0 3 0 0 0 0\nlmpseq[0]@40 0x22\n",
         {}},
        {"spoiled by a later record",
         "lmpseq[0]@40 0x22 0x08 1 7 0 0 0 3 0 0 0 0\nlmpseq[0]@40 0x02\n",
         {"lmpseq[0] step 2: output code 0x02 has the amber flash bit 0x02 without amber 0x20, so the "
          "step lights no amber lamp (flashing amber is 0x22)"}},
        // On a row whose output bit 5 is the wait indicator the amber bit is set while running.
        {"wait-indicator row", "lmpseq[2] 1\nlmpseq[2]@40 0x02 0x08 1 7 0 0 0 3 0 0 0 0\n", {}},
        {"the pelican as it shipped",
         pelican_with_flash_bits_alone(),
         {"lmpseq[0] step 2: output code 0x02 has the amber flash bit 0x02 without amber 0x20, so the "
          "step lights no amber lamp (flashing amber is 0x22)",
          "lmpseq[1] step 3: output code 0x01 has the green flash bit 0x01 without green 0x10, so the "
          "step lights no green lamp (flashing green is 0x11)"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(warnings_of(c.text), c.expected) << c.name;
    }
}

// A small part-time junction: one stream of a vehicle phase A and a pedestrian phase B, a stage
// each, part time in the mode list, switched off in stage 0 (A). Row 0 (A): red (1), green (2) whose
// switch-off goes through a 3 s amber (3) to dark (4), the off step; row 1 (B): red man (1), green
// man (2), both switching off straight to dark (3), the off step. At the switch-off A stands on its
// green and B on its red man.
const std::string PART_TIME_JUNCTION =
    "NUMFAZ 2\nNUMSTG 2\nNUMGRP 1\nFAZGRP u32:0x3\nSTGGRP u32:0x3\nFZINST u32:0x1 u32:0x2\nfazseq 0 1\n"
    "MDEPRI 8 7 2 15*29\nCNFMDE 0 255 0 255*4 0 0 255*23\nPTSWST 0\n"
    "lmpseq[0] 0 0 0 0*5 1 4 1 0*5\n"
    "lmpseq[0]@28 0x40 0x04 0x80 0 0 4 0 0 0 2 0 0\n"
    "lmpseq[0]@40 0x10 0x01 0x82 0 0 3 0 0 1 0 0 0\n"
    "lmpseq[0]@52 0x20 0x00 1 3 0 0 0 4 0 0 0 0\n"
    "lmpseq[0]@64 0x00 0x04 0 0 0 0 1 0 0 0 0 0\n"
    "lmpseq[1] 0 0 0 0*5 1 3 1 0*5\n"
    "lmpseq[1]@28 0x40 0x04 0x80 0 0 3 0 0 0 2 0 0\n"
    "lmpseq[1]@40 0x10 0x01 0x82 0 0 3 0 0 1 0 0 0\n"
    "lmpseq[1]@52 0x00 0x04 0 0 0 0 1 0 0 0 0 0\n";

const std::string NO_SWITCH_OFF_FROM_A_GREEN =
    "stream 0 runs part time, but lmpseq[0] step 2 (right of way, phase A) takes no switch-off event "
    "(event 1), short of its off step (step 4): the stream would never leave switch-off, lit through part "
    "time and serving nobody after it";

TEST(CfgwriteWarningsTest, APartTimeStreamThatCannotSwitchOffIsNamed) {
    struct Case {
        const char* name;
        std::string extra;  // lines after the small junction's
        std::vector<std::string> expected;
    } const cases[] = {
        {"every right-of-way step reaches its off step", "", {}},
        {"A's green takes no switch-off event", "lmpseq[0]@45 0", {NO_SWITCH_OFF_FROM_A_GREEN}},
        {"A's amber after the switch-off ends in red",
         "lmpseq[0]@59 1",
         {"stream 0 runs part time, but lmpseq[0] step 2 (right of way, phase A) takes the switch-off event "
          "to steps that stop at step 1, short of its off step (step 4): the stream would never leave "
          "switch-off, lit through part time and serving nobody after it"}},
        {"A and B share a row that cannot switch off, both in the switch-off stage",
         "fazseq 0 0\nFZINST u32:0x3\nlmpseq[0]@45 0",
         {"stream 0 runs part time, but lmpseq[0] step 2 (right of way, phases AB) takes no switch-off "
          "event (event 1), short of its off step (step 4): the stream would never leave switch-off, lit "
          "through part time and serving nobody after it"}},
        {"the switch-off stage is no stage of the stream",
         "PTSWST 5",
         {"stream 0 runs part time, but its switch-off stage (PTSWST) 5 is not one of its stages, so it "
          "never switches off"}},
        {"no switch-off stage",
         "PTSWST 255",
         {"stream 0 runs part time, but its switch-off stage (PTSWST) 255 is not one of its stages, so it "
          "never switches off"}},
        // Streams that part time never switches off are not checked.
        {"part time not in the mode list", "MDEPRI 8 2 15*30\nPTSWST 5\nlmpseq[0]@45 0", {}},
        {"part time configured out", "CNFMDE@7 255\nPTSWST 5\nlmpseq[0]@45 0", {}},
        {"the stream disabled for part time", "MDEDIS@7 0x01\nPTSWST 5\nlmpseq[0]@45 0", {}},
        // The Reserve State's part-time set takes a stream to part time without the mode.
        {"part-timed by the Reserve State",
         "MDEPRI 8 2 15*30\nReserveCfg@1 0x01\nlmpseq[0]@45 0",
         {NO_SWITCH_OFF_FROM_A_GREEN}},
        // A second stream of its own phase C and stage 1, its row 2 without a switch-off: only it
        // is named.
        {"the second stream named",
         "NUMFAZ 3\nNUMGRP 2\nFAZGRP u32:0x3 u32:0x4\nSTGGRP u32:0x1 u32:0x2\nFZINST u32:0x1 u32:0x4\nfazseq "
         "0 1 2\n"
         "PTSWST 0 1\nlmpseq[2] 0 0 0 0*5 1 3 1 0*5\nlmpseq[2]@40 0x10 0x01 0x82 0 0 0 0 0 1 0 0 0\n",
         {"stream 1 runs part time, but lmpseq[2] step 2 (right of way, phase C) takes no switch-off event "
          "(event 1), short of its off step (step 3): the stream would never leave switch-off, lit through "
          "part time and serving nobody after it"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(warnings_of(PART_TIME_JUNCTION + c.extra + "\n"), c.expected) << c.name;
    }
}

// At the switch-off the phases outside the switch-off stage stand on their stopped steps, and the
// switch-off event waits on a step that takes none until the step ends by its time: a stopped step
// traps the stream as a right-of-way step does, and a right-of-way step of a phase outside the
// stage never meets the switch-off.
TEST(CfgwriteWarningsTest, APartTimeStreamIsJudgedFromTheStepsItsPhasesStandOn) {
    const std::string tail =
        ", short of its off step (step 3): the stream would never leave switch-off, lit through part time "
        "and serving nobody after it";
    const std::string b_red_man_takes_none =
        "stream 0 runs part time, but lmpseq[1] step 1 (stopped, phase B) takes no switch-off event (event "
        "1)" +
        tail;
    // Step 5 of B's row: a red man of 3 s before the red man (step 1).
    const std::string timed_red_man = "lmpseq[1]@76 0x40 0x04 1 3 0 0 0 1 0 0 0 0\n";
    struct Case {
        const char* name;
        std::string extra;  // lines after the small junction's
        std::vector<std::string> expected;
    } const cases[] = {
        {"B's red man takes no switch-off event", "lmpseq[1]@33 0", {b_red_man_takes_none}},
        {"B's green man takes none, but B is not at right of way at the switch-off", "lmpseq[1]@45 0", {}},
        {"switched off in B's stage, A's red takes none",
         "PTSWST 1\nlmpseq[0]@33 0",
         {"stream 0 runs part time, but lmpseq[0] step 1 (stopped, phase A) takes no switch-off event (event "
          "1), short of its off step (step 4): the stream would never leave switch-off, lit through part "
          "time "
          "and serving nobody after it"}},
        {"switched off in B's stage, B's red man takes none, but B stands on its green man",
         "PTSWST 1\nlmpseq[1]@33 0",
         {}},
        {"a timed red man before one that takes the switch-off", timed_red_man, {}},
        // Both steps end on the red man: one fault, named by the step the phase stays on.
        {"a timed red man before one that takes none",
         timed_red_man + "lmpseq[1]@33 0",
         {b_red_man_takes_none}},
        {"a timed red man before a red man that is not a stopped step and takes none",
         "lmpseq[1]@76 0x40 0x04 1 3 0 0 0 6 0 0 0 0\nlmpseq[1]@88 0x40 0x00 0 0 0 0 0 0 0 0 0 0",
         {"stream 0 runs part time, but lmpseq[1] step 5 (stopped, phase B) takes no switch-off event (event "
          "1) "
          "and ends by its time at steps that stop at step 6, which takes none either" +
          tail}},
        {"a timed red man before a step whose switch-off ends on the red man",
         "lmpseq[1]@76 0x40 0x04 1 3 0 0 0 6 0 0 0 0\nlmpseq[1]@88 0x40 0x00 0 0 0 1 0 0 0 0 0 0",
         {"stream 0 runs part time, but lmpseq[1] step 5 (stopped, phase B) ends by its time at steps that "
          "take "
          "the switch-off event and stop at step 1" +
          tail}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(warnings_of(PART_TIME_JUNCTION + c.extra + "\n"), c.expected) << c.name;
    }
}

TEST(CfgwriteWarningsTest, NoShippedExampleDrawsAWarning) {
    for (const auto& entry : std::filesystem::directory_iterator(MX620_EXAMPLE_SOURCES)) {
        if (entry.path().extension() == ".txt") {
            EXPECT_EQ(joined(warnings_of(read_text(entry.path()))), "") << entry.path().filename();
        }
    }
}

// The text of a shipped example with one piece of it replaced.
std::string example_with(const std::string& name, const std::string& from, const std::string& to) {
    std::string text = example_text(name);
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct command_case_T {
    const char* name;  // the description's file name, without ".txt"
    std::function<std::string()> text;
    const char* said;  // what the command prints, after "cfgwrite: NAME.txt: warning: "
};

void PrintTo(const command_case_T& c, std::ostream* os) {
    *os << c.name;
}

class CfgwriteCommandTest : public FirmwareTest, public ::testing::WithParamInterface<command_case_T> {};

// The command prints the warnings with the description's name and writes the file all the same.
TEST_P(CfgwriteCommandTest, WarnsAndStillWritesTheFile) {
    const command_case_T& c = GetParam();
    const std::string text = c.text();
    const std::string name = c.name;
    {
        std::ofstream out(name + ".txt", std::ios::binary);
        out << text;
        ASSERT_TRUE(out.good());
    }
    const std::string command =
        std::string(MX620_CFGWRITE) + " " + name + ".txt " + name + ".3SM 2> cfgwrite-stderr.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string expected;
    std::istringstream lines(c.said);
    for (std::string line; std::getline(lines, line);) {
        expected += "cfgwrite: " + name + ".txt: warning: " + line + "\n";
    }
    EXPECT_EQ(read_text("cfgwrite-stderr.txt"), expected);
    cfgwriter::description d;
    std::string error;
    ASSERT_TRUE(cfgwriter::parse(text, &d, &error)) << error;
    const std::string written = read_text(name + ".3SM");
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), cfgwriter::file_bytes(d))
        << "the file as the description gives it";
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, CfgwriteCommandTest,
    ::testing::Values(
        command_case_T{
            "pelican-flash-bits", pelican_with_flash_bits_alone,
            "lmpseq[0] step 2: output code 0x02 has the amber flash bit 0x02 without amber 0x20, so "
            "the step lights no amber lamp (flashing amber is 0x22)\n"
            "lmpseq[1] step 3: output code 0x01 has the green flash bit 0x01 without green 0x10, so "
            "the step lights no green lamp (flashing green is 0x11)"},
        command_case_T{
            "puffin-switch-off-stage", [] { return example_with("puffin", "\nPTSWST 0", "\nPTSWST 5"); },
            "stream 0 runs part time, but its switch-off stage (PTSWST) 5 is not one of its stages, "
            "so it never switches off"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Every example states its safety_data_checksum. Written without that line, the command prints the
// line it calculated, which is the one the example states, and writes the same file as the build
// wrote from the example; with the line stated it prints nothing.
class CfgwriteChecksumTest : public FirmwareTest {};

TEST_F(CfgwriteChecksumTest, PrintsTheChecksumItCalculatesForADescriptionWithout) {
    for (const char* name : EXAMPLE_NAMES) {
        const std::string text = example_text(name);
        const size_t at = text.find("\nsafety_data_checksum ");
        ASSERT_NE(at, std::string::npos) << name << " states its safety_data_checksum";
        const size_t end = text.find('\n', at + 1);
        const std::string stated_line = text.substr(at + 1, end - at);
        const std::string without = std::string(name) + "-without.txt";
        {
            std::ofstream out(without, std::ios::binary);
            out << text.substr(0, at + 1) << text.substr(end + 1);
            ASSERT_TRUE(out.good());
        }
        const std::string cfgwrite = std::string(MX620_CFGWRITE) + " ";
        const std::string stated = std::string(MX620_EXAMPLE_SOURCES) + "/" + name + ".txt";
        ASSERT_EQ(std::system((cfgwrite + without + " without.3SM > without-stdout.txt").c_str()), 0) << name;
        ASSERT_EQ(std::system((cfgwrite + stated + " stated.3SM > stated-stdout.txt").c_str()), 0) << name;
        EXPECT_EQ(
            read_text("without-stdout.txt"),
            "cfgwrite: " + without + " gives no safety_data_checksum; it was written as\n" + stated_line)
            << name;
        EXPECT_EQ(read_text("stated-stdout.txt"), "") << name;
        const std::string built = read_text(std::string(MX620_EXAMPLES_DIR) + "/" + name + ".3SM");
        EXPECT_FALSE(built.empty()) << name;
        EXPECT_EQ(read_text("without.3SM"), built) << name;
        EXPECT_EQ(read_text("stated.3SM"), built) << name;
    }
}

}  // namespace
