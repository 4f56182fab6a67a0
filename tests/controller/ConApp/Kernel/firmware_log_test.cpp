#include "ConApp/Kernel/firmware_log.h"

#include <string>
#include <vector>

#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/System/prim_clock.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {
const char* const PC_STAMP = "Tue Dec 15 06:37:15 2026";
}

TEST_F(FirmwareTest, EachLevelWritesItsLetterAndCategory) {
    struct Case {
        void (*routine)(int, const char*, ...);
        char letter;
        int category;
        const char* name;
    };
    const Case cases[] = {
        {log_error, 'E', CtlrConfig, "CtlrConfig"},
        {log_info, 'I', CtlrModuleAct, "CtlrModuleAct"},
        {log_notice, 'N', CtlrMainControl, "CtlrMainControl"},
        {log_warning, 'W', CtlrCLF, "CtlrCLF"},
        {log_notice, 'N', 40, "CtlrModule?"},
        {log_error, 'E', -1, "CtlrModule?"},
    };
    for (const Case& c : cases) {
        c.routine(c.category, "value %d and %s", 42, "text");
    }
    const auto lines = read_log();
    ASSERT_EQ(lines.size(), 2 + std::size(cases));
    EXPECT_EQ(lines[0], std::string(72, '='));
    EXPECT_EQ(lines[1], std::string(PC_STAMP) + " Logging started...");
    ASSERT_EQ(bridge_lines().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(lines[2 + i],
                  std::string(PC_STAMP) + " " + c.letter + "(" + c.name + "): value 42 and text");
        EXPECT_EQ(bridge_lines()[i],
                  std::string(PC_STAMP) + " [" + c.name + "] " + c.letter + " value 42 and text\n");
    }
}

TEST_F(FirmwareTest, TimeStampsComeFromTheControllerClockOnceItRuns) {
    log_info(CtlrLog, "before");
    TPT = 1797316635 + 3600 + 61;  // an hour and a minute later than the PC
    log_info(CtlrLog, "after");
    TPT = 0;
    const auto lines = read_log();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], std::string(PC_STAMP) + " I(CtlrLog): before");
    EXPECT_EQ(lines[3], "Tue Dec 15 07:38:16 2026 I(CtlrLog): after");
    EXPECT_EQ(lines[1], std::string(PC_STAMP) + " Logging started...")
        << "the header always uses the PC clock";
}

TEST_F(FirmwareTest, LongTextsAreCut) {
    const std::string long_text(600, 'x');
    log_warning(CtlrLog, "%s", long_text.c_str());
    const auto lines = read_log();
    ASSERT_EQ(lines.size(), 3u);
    const std::string prefix = std::string(PC_STAMP) + " W(CtlrLog): ";
    EXPECT_EQ(lines[2], prefix + std::string(499, 'x'));
    ASSERT_EQ(bridge_lines().size(), 1u);
    EXPECT_EQ(bridge_lines()[0].size(), 511u);
    EXPECT_EQ(bridge_lines()[0].substr(0, 37), std::string(PC_STAMP) + " [CtlrLog] W ");
}

TEST_F(FirmwareTest, DayOfMonthIsPaddedLikeTheCalendarText) {
    set_pc_time(1796461205);  // 2026-12-05 09:00:05 UTC, a Saturday
    log_info(CtlrLog, "x");
    EXPECT_EQ(read_log()[1], "Sat Dec  5 09:00:05 2026 Logging started...");
}

namespace {
int open_attempts = 0;
std::FILE* failing_open(const char*, const char*) {
    ++open_attempts;
    return nullptr;
}
}  // namespace

TEST_F(FirmwareTest, UnopenableFileStillFeedsTheViewerAndIsRetried) {
    host_hooks.open_file = failing_open;
    log_error(CtlrLog, "one");
    log_error(CtlrLog, "two");
    EXPECT_EQ(open_attempts, 2);
    ASSERT_EQ(bridge_lines().size(), 2u);
    EXPECT_EQ(bridge_lines()[1], std::string(PC_STAMP) + " [CtlrLog] E two\n");
    EXPECT_TRUE(read_log().empty());
}

TEST(MaskRendering, LettersAndDigits) {
    char buf[40];
    EXPECT_STREQ(mask_to_letters(buf, 0x80000001u, 32), ("A" + std::string(30, '-') + "F").c_str());
    EXPECT_STREQ(mask_to_letters(buf, 0x6u, 4), "-BC-");
    EXPECT_STREQ(mask_to_letters(buf, 0xFFFFFFFFu, 40), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
    EXPECT_STREQ(mask_to_digits(buf, 0x5u, 1, 3), "1-3");
    EXPECT_STREQ(mask_to_digits(buf, 0x3FFu, 5, 10), "5678901234");
    EXPECT_STREQ(mask_to_digits(buf, 0xFFFFFFFFu, 0, 33), "01234567890123456789012345678901");
    EXPECT_STREQ(mask_to_letters(buf, 0x1u, 0), "");
}

TEST_F(FirmwareTest, LinesAreWrittenInALaterSecondAtAnErrorAndOnRequestWithNoneLost) {
    log_info(CtlrLog, "first");
    log_notice(CtlrLog, "second");
    EXPECT_EQ(read_log_file().size(), 2u) << "the header at once, the lines kept";
    log_flush_due();
    EXPECT_EQ(read_log_file().size(), 2u) << "still in the same second of the PC clock";
    set_pc_time(PINNED_PC_TIME + 1);
    log_flush_due();
    auto lines = read_log_file();
    ASSERT_EQ(lines.size(), 4u) << "a later second writes them";
    EXPECT_EQ(lines[3], std::string(PC_STAMP) + " N(CtlrLog): second");

    log_info(CtlrLog, "third");
    log_error(CtlrLog, "fourth");
    lines = read_log_file();
    ASSERT_EQ(lines.size(), 6u) << "an error line goes at once, with the line before it";
    EXPECT_EQ(lines[4], "Tue Dec 15 06:37:16 2026 I(CtlrLog): third");
    EXPECT_EQ(lines[5], "Tue Dec 15 06:37:16 2026 E(CtlrLog): fourth");

    log_info(CtlrLog, "fifth");
    log_warning(CtlrLog, "sixth");
    log_info(CtlrLog, "seventh");
    EXPECT_EQ(read_log_file().size(), 8u) << "a warning line goes at once";
    log_flush();
    lines = read_log_file();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[8], "Tue Dec 15 06:37:16 2026 I(CtlrLog): seventh");
}

TEST_F(FirmwareTest, TheProgramsEndWritesTheLinesItHolds) {
    EXPECT_EXIT(
        {
            for (int i = 0; i < 1000; ++i) {
                log_info(CtlrLog, "line %d", i);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto lines = read_log_file();
    ASSERT_EQ(lines.size(), 1002u);
    EXPECT_EQ(lines.back(), std::string(PC_STAMP) + " I(CtlrLog): line 999");
}
