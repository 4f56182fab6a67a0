/*
 * Drives the registry of non-volatile items, the identity record of the configuration and the
 * report made when kept data had to be initialised, mostly by direct calls. Registration has two
 * phases: until nvram_mark_valid the answer is that nothing is kept and the item is counted,
 * afterwards the answer is that it is kept and the counts stand still. The identity flags decide
 * whether the report is a warning or a fault. The last test runs the same path through a whole
 * start and a restart and looks for the report's lines in the log.
 */
#include "ConApp/Kernel/nvram.h"

#include <cstring>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

const char NOT_RECOVERED[] = "Module's non-volatile data initialised and not recovered (new Quarn config).";
const char INITIALISED[] =
    "Module's non-volatile data has been initialised (non-volatile read/write failure?)";

using NvRegistry = FirmwareTest;

// The order matters: the registrations before nvram_mark_valid build the counts that the later
// ones must leave unchanged.
TEST_F(NvRegistry, PowerUpPhaseAnswersNotKeptThenKept) {
    uint8_t item[6]{};
    uint8_t kept = 1;
    EXPECT_EQ(nvram_register_item(&kept, 0, "item", item, sizeof item), 0u);
    EXPECT_EQ(kept, 0);
    // A null kept pointer is answered without writing anything.
    EXPECT_EQ(nvram_register_item(nullptr, 1, "other", item, 4), 0u);
    // Set to 1 again so that the clearing by the sized call shows; that call answers -1 for an
    // item not kept, and its size, here 3, once it is.
    kept = 1;
    EXPECT_EQ(nvram_register_item_sized(&kept, 0, "sized", item, 3), -1);
    EXPECT_EQ(kept, 0);
    // Kind 0 took the items of 6 and 3 bytes, 9 in total. The single item of kind 1 came with the
    // null kept pointer, so such a call is still counted.
    EXPECT_EQ(nv_kind_stats[0].count, 2u);
    EXPECT_EQ(nv_kind_stats[0].total_size, 9u);
    EXPECT_EQ(nv_kind_stats[1].count, 1u);
    EXPECT_EQ(nv_kind_stats[1].total_size, 4u);
    // A kind outside the two is answered but not counted.
    EXPECT_EQ(nvram_register_item(nullptr, 7, "stray", item, 4), 0u);
    EXPECT_EQ(nv_kind_stats[0].count + nv_kind_stats[1].count, 3u);

    EXPECT_EQ(nvram_mark_valid(0), 1u);

    // Both earlier values are tried because a call that wrote 0 or 1 would go unnoticed if the
    // flag already held that value.
    for (uint8_t before : {uint8_t{0}, uint8_t{1}}) {
        kept = before;
        EXPECT_EQ(nvram_register_item(&kept, 0, "item", item, sizeof item), 1u);
        EXPECT_EQ(kept, before) << "the kept flag is left alone";
    }
    EXPECT_EQ(nvram_register_item_sized(&kept, 1, "sized", item, 3), 3);
    EXPECT_EQ(nv_kind_stats[0].count, 2u) << "kept items are not counted again";
}

TEST_F(NvRegistry, IdentityRecordOfTheRunningConfiguration) {
    nv_config_id_set_running(0x12345678u, "ABCDEFGHIJKLMNOP");
    config_identity id{};
    nv_config_id_get(&id);
    // The checksum lies low byte first in bytes 0 to 3, the first twelve characters of the code (A
    // to L) in bytes 4 to 15, and byte 16 is zero; M to P are dropped.
    const uint8_t expected[CONFIG_ID_SIZE] = {0x78, 0x56, 0x34, 0x12, 'A', 'B', 'C', 'D', 'E',
                                              'F',  'G',  'H',  'I',  'J', 'K', 'L', 0};
    EXPECT_EQ(std::memcmp(id.bytes, expected, CONFIG_ID_SIZE), 0);
    EXPECT_EQ(nv_config_id_matches(&id), 1);

    struct Case {
        const char* name;
        int byte;
        uint8_t matches;
    };
    // One bit is flipped at a time. Byte 15 is the last code character stored, the L; byte 16
    // takes no part in the comparison, so a difference there still matches.
    const Case cases[] = {
        {"checksum differs", 0, 0}, {"last code character differs", 15, 0}, {"trailing byte differs", 16, 1}};
    for (const Case& c : cases) {
        config_identity other = id;
        other.bytes[c.byte] ^= 0x01;
        EXPECT_EQ(nv_config_id_matches(&other), c.matches) << c.name;
    }
    EXPECT_EQ(nv_config_id_matches(nullptr), 0);

    // A short code is padded with zeros.
    nv_config_id_set_running(1, "X1");
    nv_config_id_get(&id);
    const uint8_t padded[CONFIG_ID_SIZE] = {1, 0, 0, 0, 'X', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(id.bytes, padded, CONFIG_ID_SIZE), 0);
}

// The first clear after nv_identity_flags_set leaves the flags readable for the start in progress
// and the second one drops them; each new set earns one such reprieve again.
TEST_F(NvRegistry, IdentityFlagsSurviveTheFirstStartOnly) {
    EXPECT_EQ(config_is_new(), 1) << "a fresh program counts its configuration as new";
    nv_identity_flags_set(1, 1, 1);
    config_change_flags_clear();
    EXPECT_EQ(config_is_new(), 1);
    EXPECT_EQ(firmware_is_new(), 1);
    EXPECT_EQ(nv_identity_missing(), 1);
    config_change_flags_clear();
    EXPECT_EQ(config_is_new(), 0);
    EXPECT_EQ(firmware_is_new(), 0);
    EXPECT_EQ(nv_identity_missing(), 0);
    // A later load's flags are kept for the start after it in the same way.
    nv_identity_flags_set(1, 0, 0);
    config_change_flags_clear();
    EXPECT_EQ(config_is_new(), 1);
    config_change_flags_clear();
    EXPECT_EQ(config_is_new(), 0);
}

TEST_F(NvRegistry, InitialisedReport) {
    struct Case {
        const char* name;
        uint8_t config_new;
        bool self_test;
        const char* line;
        uint8_t fault;
    };
    const Case cases[] = {
        {"new configuration", 1, false, "W(CtlrSpecCond): ", 0},
        {"self-test", 0, true, "W(CtlrSpecCond): ", 0},
        {"kept configuration", 0, false, "E(CtlrSpecCond): ", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault flag, its second copy and the lamp override are global, so they are zeroed for
        // each case to show what this report alone sets.
        FLFLGS[15] = FLFLGS_H[15] = 0;
        LMPOVER = 0;
        nv_identity_flags_set(c.config_new, 0, 0);
        primary_startup_mode_word = c.self_test ? SELF_TEST_MODE_MARKER : 0;
        const std::string line = std::string(c.line) + (c.fault != 0 ? INITIALISED : NOT_RECOVERED);
        // Counted as a difference because the first two cases expect the same line: the self-test
        // case finds one already there and must make it two.
        const int before = count_log_lines_containing(line);
        nv_data_initialised_report(CtlrSpecCond);
        EXPECT_EQ(count_log_lines_containing(line), before + 1) << line;
        EXPECT_EQ(FLFLGS[15], c.fault);
        EXPECT_EQ(FLFLGS_H[15], c.fault);
        // The override goes with the fault: it is set only for the kept configuration, whose loss
        // of data is an error with flag value 255.
        EXPECT_EQ(LMPOVER != 0, c.fault != 0);
    }
}

TEST_F(NvRegistry, FirstStartReportsNotRecoveredAndARestartFindsTheDataKept) {
    start_like_host();
    // One line per module that keeps power-up data.
    const int first_start_lines = count_log_lines_containing(NOT_RECOVERED);
    EXPECT_GE(first_start_lines, 2);
    EXPECT_EQ(count_log_lines_containing(INITIALISED), 0);
    EXPECT_EQ(FLFLGS[15], 0);
    EXPECT_EQ(LMPOVER, 0);

    // A restart from the status window once start-up is complete: the background routines have
    // ended the power-up phase.
    run_calls(20);
    firmware_run_200ms(1);
    run_calls(2);
    // An unchanged total means that no module reported its data as initialised a second time, so
    // the restart found them kept.
    EXPECT_EQ(count_log_lines_containing(NOT_RECOVERED), first_start_lines);
    EXPECT_EQ(count_log_lines_containing(INITIALISED), 0);
    EXPECT_EQ(FLFLGS_H[15], 0);
}

}  // namespace
