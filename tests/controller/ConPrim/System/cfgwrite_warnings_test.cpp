// The configuration writer warns of a lamp sequence step whose output code has a flash bit without
// its colour bit (the phase driver flashes a colour only with its colour bit, so the step lights
// nothing), naming the step, and still writes the file. No shipped example draws a warning. The
// command prints the safety-data checksum it calculates for a description that states none.
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST(CfgwriteWarningsTest, NoShippedExampleDrawsAWarning) {
    for (const auto& entry : std::filesystem::directory_iterator(MX620_EXAMPLE_SOURCES)) {
        if (entry.path().extension() == ".txt") {
            EXPECT_EQ(joined(warnings_of(read_text(entry.path()))), "") << entry.path().filename();
        }
    }
}

class CfgwriteCommandTest : public FirmwareTest {};

// The command prints the warning with the description's name and writes the file all the same.
TEST_F(CfgwriteCommandTest, WarnsAndStillWritesTheFile) {
    const std::string text = pelican_with_flash_bits_alone();
    {
        std::ofstream out("pelican-flash-bits.txt", std::ios::binary);
        out << text;
        ASSERT_TRUE(out.good());
    }
    const std::string command =
        std::string(MX620_CFGWRITE) + " pelican-flash-bits.txt pelican-flash-bits.3SM 2> cfgwrite-stderr.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string said = read_text("cfgwrite-stderr.txt");
    EXPECT_EQ(
        said,
        "cfgwrite: pelican-flash-bits.txt: warning: lmpseq[0] step 2: output code 0x02 has the amber "
        "flash bit 0x02 without amber 0x20, so the step lights no amber lamp (flashing amber is 0x22)\n"
        "cfgwrite: pelican-flash-bits.txt: warning: lmpseq[1] step 3: output code 0x01 has the green "
        "flash bit 0x01 without green 0x10, so the step lights no green lamp (flashing green is 0x11)\n");
    cfgwriter::description d;
    std::string error;
    ASSERT_TRUE(cfgwriter::parse(text, &d, &error)) << error;
    const std::vector<uint8_t> expected = cfgwriter::file_bytes(d);
    const std::string written = read_text("pelican-flash-bits.3SM");
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected)
        << "the file as the description gives it";
}

// Every example states its safety_data_checksum. Written without that line, the command prints the
// line it calculated, which is the one the example states, and writes the same file as the build
// wrote from the example; with the line stated it prints nothing.
TEST_F(CfgwriteCommandTest, PrintsTheChecksumItCalculatesForADescriptionWithout) {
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
