/*
 * Runs config_load on whole configuration files and checks its result, the log and the loaded
 * variables. Apart from the example junction, the files are built from the minimal records,
 * changed or extended, then wrapped in an 8-byte header, written to disk and loaded. Failing cases
 * compare the first error logged since the case began, so they fix the order of the loader's
 * checks as well as the wording. Warning boxes go to a shared record that the fixture clears
 * before each test. The last test compares the text description parser with the same hand-built
 * records and loads nothing.
 */
#include "ConApp/Config/config_loader.h"

#include <cstdio>
#include <functional>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/host_hooks.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;
using cfgwriter::record;

namespace {

struct warning_box {
    int calls = 0;
    std::string text;
    std::string caption;
};
// Global because the hook is a plain function that receives just the two texts, with no pointer
// back to the fixture.
warning_box shown;

void record_warning(const char* text, const char* caption) {
    shown.calls += 1;
    shown.text = text;
    shown.caption = caption;
}

class ConfigLoaderTest : public FirmwareTest {
  protected:
    void SetUp() override {
        // The base set-up runs first, so nothing it does to the hooks can replace the recorder
        // installed below.
        FirmwareTest::SetUp();
        shown = warning_box{};
        host_hooks.config_warning = record_warning;
    }
};

// Builds the item area without the file header. Extras go after the two minimal records, so CID
// stays first, as the loader demands, and item 513 (CPIC) second.
std::vector<uint8_t> valid_area(std::vector<record> extra = {}) {
    auto records = minimal_records();
    records.insert(records.end(), extra.begin(), extra.end());
    return cfgwriter::item_area(records);
}

// Overwrites four bytes in place, lowest byte first, so 0x12345678 becomes 78 56 34 12. The vector
// must already hold at + 4 bytes. The tests use it on the header: the length is at 0 and the
// checksum at 4.
void put_u32(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        (*bytes)[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

// Shared scratch space for the formatted error texts. Each user copies it into a std::string
// before returning, so the next case can overwrite it.
char hex_line[160];

// The file and the expected text are functions, so each is built when its case runs, and a text
// can work out sizes and checksums from the same records as the file.
struct broken_case {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    std::function<std::string()> first_error;
};

}  // namespace

TEST_F(ConfigLoaderTest, ExampleJunctionLoads) {
    ASSERT_TRUE(config_load(example_config_path().c_str()));
    EXPECT_EQ(count_log_lines_containing("N(CtlrConfig): Successfully loaded Quarn config CIC:EXAMPLE-01  "),
              1);
    char line[96];
    // The checksum is known only after the load has set initialise_cfg_checksum, so the expected
    // line is formatted here and not written as a constant.
    std::snprintf(line, sizeof line,
                  "Quarn Config: Checksum of all loaded items matches Quarn checksum (0x%08X)",
                  initialise_cfg_checksum);
    EXPECT_EQ(count_log_lines_containing(line), 1);
    EXPECT_EQ(NUMFAZ, 3);
    EXPECT_EQ(MINTME[2], 5);
}

TEST_F(ConfigLoaderTest, BrokenFilesFailWithTheirFirstErrorLine) {
    const std::vector<broken_case> cases = {
        {"length zero", [] { return cfgwriter::file_bytes(std::vector<uint8_t>{}); },
         [] {
             return std::string("Quarn Config: Can't read length field from file! Its length field holds 0.");
         }},
        {"length over the maximum",
         [] {
             auto f = cfgwriter::file_bytes(valid_area());
             // The stated length is refused as a wrong format, before the number of bytes really
             // present matters.
             put_u32(&f, 0, 0x7FFFFFFF);
             return f;
         },
         [] { return std::string("Quarn Config: File of incorrect format?"); }},
        {"file shorter than its length",
         [] {
             auto f = cfgwriter::file_bytes(valid_area());
             // The size without the 8-byte header is the true length, so the field claims 10 bytes
             // more than the file holds. With an area of 40 bytes it would state 50, and the error
             // would ask for 58, header included.
             put_u32(&f, 0, static_cast<uint32_t>(f.size() - 8 + 10));
             return f;
         },
         [] {
             const uint32_t needed = static_cast<uint32_t>(valid_area().size()) + 10 + 8;
             std::snprintf(hex_line, sizeof hex_line,
                           "Quarn Config: Failed to read the required %u bytes from file; is file corrupt?",
                           needed);
             return std::string(hex_line);
         }},
        {"wrong header checksum",
         [] {
             auto f = cfgwriter::file_bytes(valid_area());
             put_u32(&f, 4, 0x12345678);
             return f;
         },
         [] {
             const auto area = valid_area();
             // The sum covers the item area alone: it starts at 8, just past the header, and ends
             // at 8 plus the area's size.
             std::snprintf(
                 hex_line, sizeof hex_line,
                 "Config checksum incorrect, expected 0x12345678, actual 0x%08x, start 0x00000008, end "
                 "0x%08x",
                 cfgwriter::area_checksum(area), static_cast<uint32_t>(8 + area.size()));
             return std::string(hex_line);
         }},
        {"first record not CID",
         [] {
             return cfgwriter::file_bytes(cfgwriter::item_area({minimal_records()[1], minimal_records()[0]}));
         },
         [] { return std::string("Quarn Config: Config appears to require QF310 firmware"); }},
        {"issue too new",
         [] {
             auto records = minimal_records();
             // The issue is the sixth byte of CID, after the five characters of the firmware
             // number. 12 is one above the running issue 11, so the load must refuse it.
             records[0].data[5] = 12;
             return cfgwriter::file_bytes(cfgwriter::item_area(records));
         },
         [] {
             return std::string(
                 "Quarn Config: Config requests firmware version 73184 issue 12 but running 73184 issue "
                 "11.0");
         }},
        {"duplicate item at offset 0",
         [] { return cfgwriter::file_bytes(valid_area({minimal_records()[1]})); },
         [] { return std::string("Quarn Config: Duplicate item 513"); }},
        {"unknown item 0", [] { return cfgwriter::file_bytes(valid_area({make_record(0, 0, {1})})); },
         [] { return std::string("Quarn Config: Unknown item 0"); }},
        {"unknown item 480", [] { return cfgwriter::file_bytes(valid_area({make_record(480, 0, {1})})); },
         [] { return std::string("Quarn Config: Unknown item 480"); }},
        {"unknown item 974", [] { return cfgwriter::file_bytes(valid_area({make_record(974, 0, {1})})); },
         [] { return std::string("Quarn Config: Unknown item 974"); }},
        {"read-only item", [] { return cfgwriter::file_bytes(valid_area({make_record(314, 0, {2})})); },
         [] { return std::string("Range Check of Item:314,NUMFAZ - Cannot change a read only item"); }},
        {"offset and length past the variable",
         [] {
             // Four bytes from offset 10 would fill bytes 10 to 13, but CPIC ends at byte 11.
             return cfgwriter::file_bytes(valid_area({make_record(513, 10, {1, 2, 3, 4})}));
         },
         [] {
             return std::string(
                 "Range Check of Item:513,CPIC - Offset 10 and Length 4 exceed 12 byte object size");
         }},
        {"truncated record",
         [] {
             auto area = valid_area();
             area.insert(area.end(), {0x0E, 0x02, 0, 0, 10, 0, 1, 2});  // item 526, length 10, 2 bytes
             return cfgwriter::file_bytes(area);
         },
         [] {
             // The cut record needs 6 header bytes and 10 data bytes, 16 in all, and only 6 + 2 =
             // 8 are there. Both figures in the message count from the start of the item area, not
             // of the file.
             const uint32_t consumed = static_cast<uint32_t>(valid_area().size());
             std::snprintf(hex_line, sizeof hex_line,
                           "Quarn Config: Unexpected end of file (needed %u bytes from %u byte file)",
                           consumed + 16, consumed + 8);
             return std::string(hex_line);
         }},
        {"1024 records",
         [] {
             // 2 minimal records, 1 at offset 0 and 1021 more make 1024. That already fails, so
             // the table takes at most 1023 records.
             std::vector<record> extra{make_record(823, 0, {1})};
             for (uint16_t k = 1; k <= 1021; ++k) {
                 extra.push_back(make_record(823, k, {static_cast<uint8_t>(k)}));
             }
             return cfgwriter::file_bytes(valid_area(extra));
         },
         [] {
             return std::string("Quarn Config: size of loaded_items_info[1024] exceeded - too many items?");
         }},
        {"an item changed by loading its twin",
         [] {
             // Items 40 and 376 share the variable LKMALL. Item 40 takes value and mask pairs, so
             // {1, 1} sets bit 0, and the later check of item 376, which no record loaded, finds 1
             // where its default is 0.
             return cfgwriter::file_bytes(valid_area({make_record(40, 0, {1, 1})}));
         },
         [] {
             return std::string(
                 "Quarn Config: Default for item 376:LKMALL at offset 0, expected:0, actual:1");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing over the cases. Its size before the load marks where this case's
        // lines begin, so an error from an earlier case cannot match.
        const size_t from = read_log().size();
        const std::string path = write_config("broken.3SM", c.file());
        EXPECT_FALSE(config_load(path.c_str()));
        EXPECT_EQ(first_error_text(from), c.first_error());
    }
}

TEST_F(ConfigLoaderTest, FirstRecordNotCidShowsTheWarningBox) {
    // The file holds the CPIC record alone, so the very first record is not CID. The box must
    // appear once, with wording that differs from the log line.
    const auto path =
        write_config("qf310.3SM", cfgwriter::file_bytes(cfgwriter::item_area({minimal_records()[1]})));
    EXPECT_FALSE(config_load(path.c_str()));
    EXPECT_EQ(shown.calls, 1);
    EXPECT_EQ(shown.text, "This configuration appears to require QF310 firmware.");
    EXPECT_EQ(shown.caption, "Configuration and Firmware are not compatible");
}

TEST_F(ConfigLoaderTest, ThousandAndTwentyThreeRecordsLoad) {
    std::vector<record> extra{make_record(823, 0, {1})};
    for (uint16_t k = 1; k <= 1020; ++k) {
        // Each record has its own offset, so none is a duplicate although the item repeats. The
        // value is just the low byte of k: 256 is stored as 0.
        extra.push_back(make_record(823, k, {static_cast<uint8_t>(k)}));
    }
    const auto path = write_config("many.3SM", cfgwriter::file_bytes(valid_area(extra)));
    EXPECT_TRUE(config_load(path.c_str()));
    EXPECT_EQ(loaded_items_count, 1023);
}

TEST_F(ConfigLoaderTest, UnsetHeaderChecksumIsComputedAndLoads) {
    // The second argument leaves the header checksum unset. Such a file is not refused as a
    // mismatch: the loader computes the sum itself, and it must equal the writer's.
    const auto path = write_config("unset.3SM", cfgwriter::file_bytes(valid_area(), true));
    ASSERT_TRUE(config_load(path.c_str()));
    EXPECT_EQ(count_log_lines_containing("I(CtlrIntegrity): Computing checksum"), 2);
    EXPECT_EQ(initialise_cfg_checksum, cfgwriter::area_checksum(valid_area()));
}

TEST_F(ConfigLoaderTest, ItemSplitOverRecordsWithIncreasingOffsetsLoads) {
    auto records = minimal_records();
    // CPIC is cut to its first four bytes, "TEST", and a second record supplies the other eight
    // from offset 4. Together they fill all 12 bytes, so a lost or misplaced part shows in the
    // text.
    records[1].data.resize(4);
    records.push_back(make_record(513, 4, {'-', 'S', 'P', 'L', 'I', 'T', ' ', ' '}));
    const auto path = write_config("split.3SM", cfgwriter::file_bytes(cfgwriter::item_area(records)));
    ASSERT_TRUE(config_load(path.c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CPIC), 12), "TEST-SPLIT  ");
}

TEST_F(ConfigLoaderTest, OutOfRangeCountsFailTheLoad) {
    struct count_case {
        uint16_t item;
        uint8_t value;
        const char* line;
    };
    // Each value is one above its limit, so a comparison that let one extra through would be
    // caught. The limits differ: 32 phases are allowed, but only 31 for NUMPRT.
    const count_case cases[] = {
        {518, 33, "Quarn Config: Item 518:NUMFAZ value 33 exceeds its limit of 32"},
        {543, 9, "Quarn Config: Item 543:NUMGRP value 9 exceeds its limit of 8"},
        {541, 33, "Quarn Config: Item 541:NUMSTG value 33 exceeds its limit of 32"},
        {514, 32, "Quarn Config: Item 514:NUMPRT value 32 exceeds its limit of 31"},
        {926, 16, "Quarn Config: Item 926:cfg_LRT_range value 16 exceeds its limit of 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t from = read_log().size();
        const auto path = write_config(
            "counts.3SM", cfgwriter::file_bytes(valid_area({make_record(c.item, 0, {c.value})})));
        EXPECT_FALSE(config_load(path.c_str()));
        EXPECT_EQ(first_error_text(from), c.line);
    }
}

TEST_F(ConfigLoaderTest, WriterDescriptionMatchesHandBuiltRecords) {
    cfgwriter::description d;
    std::string error;
    // Covers the forms an entry can take: an item by number or by name, quoted text, plain
    // numbers, an offset after @ and a trailing comment. 0x58 is 'X', which must give the same
    // bytes as the hand-built record at offset 4.
    ASSERT_TRUE(
        cfgwriter::parse("CID \"73184\" 11 # identity\n513 \"TEST-JUNCT  \"\nCPIC@4 0x58\n", &d, &error))
        << error;
    EXPECT_EQ(cfgwriter::item_area(d.records), valid_area({make_record(513, 4, {'X'})}));
    // LKMALL belongs to both item 40 and item 376, so the name alone cannot pick one. The good
    // first line shows that the error counts lines from 1.
    EXPECT_FALSE(cfgwriter::parse("MINTME 1 2\nLKMALL 1\n", &d, &error));
    EXPECT_EQ(error, "line 2: item LKMALL has several entries: give its number");
    // Two bytes from offset 11 would end at 13, past the 12 that CPIC holds.
    EXPECT_FALSE(cfgwriter::parse("CPIC@11 1 2\n", &d, &error));
    EXPECT_EQ(error, "line 1: item CPIC holds 12 bytes");
}
