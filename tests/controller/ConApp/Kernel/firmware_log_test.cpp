#include "ConApp/Kernel/firmware_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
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
std::tm chosen_time{};
void chosen_local_time(int64_t, std::tm* out) {
    *out = chosen_time;
}
}  // namespace

// The stamp is put together digit by digit; it reads as the calendar format prints it, also for
// fields no clock gives (negative, wide enough to be cut at 31 characters).
TEST_F(FirmwareTest, TimeTextReadsAsTheCalendarFormatPrintsIt) {
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct Case {
        int mday, hour, min, sec, year, wday, mon;
    };
    const Case cases[] = {
        {5, 9, 0, 5, 126, 6, 11},
        {15, 23, 59, 59, 126, 2, 11},
        {0, 0, 0, 0, 0, 0, 0},
        {31, 10, 10, 60, 8099, 3, 5},
        {-5, -1, 7, 100, -1901, 9, -1},
        {123, 1234, 99999, 12, -1900, 0, 12},
        {-2147483647 - 1, 5, 6, 7, 126, 1, 1},
        {1, -2147483647 - 1, 2147483647, -300, 2147483647 - 1900, 4, 4},
    };
    host_hooks.local_time = chosen_local_time;
    for (const Case& c : cases) {
        chosen_time = std::tm{};
        chosen_time.tm_mday = c.mday;
        chosen_time.tm_hour = c.hour;
        chosen_time.tm_min = c.min;
        chosen_time.tm_sec = c.sec;
        chosen_time.tm_year = c.year;
        chosen_time.tm_wday = c.wday;
        chosen_time.tm_mon = c.mon;
        char want[32];
        std::snprintf(
            want, sizeof want, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[c.wday >= 0 && c.wday < 7 ? c.wday : 0],
            months[c.mon >= 0 && c.mon < 12 ? c.mon : 0], c.mday, c.hour, c.min, c.sec, 1900 + c.year);
        char got[32];
        std::memset(got, '#', sizeof got);
        log_time_text(0, got);
        EXPECT_STREQ(got, want) << "day " << c.mday << " hour " << c.hour << " year " << c.year;
    }
}

namespace {
int open_attempts = 0;
std::FILE* failing_open(const char*, const char*) {
    ++open_attempts;
    errno = EACCES;
    return nullptr;
}
}  // namespace

// A file that cannot be opened: each line still reaches the viewer, the open is tried again at the
// next line, and the lines the file did not get are counted as lost, with the open's reason.
TEST_F(FirmwareTest, UnopenableFileStillFeedsTheViewerAndIsRetried) {
    host_hooks.open_file = failing_open;
    int error_number = 0;
    const uint64_t before = log_lines_lost(&error_number);  // the fixture's start logs with no file
    log_error(CtlrLog, "one");
    log_info(CtlrLog, "two");
    EXPECT_EQ(open_attempts, 2);
    ASSERT_EQ(bridge_lines().size(), 2u);
    EXPECT_EQ(bridge_lines()[1], std::string(PC_STAMP) + " [CtlrLog] I two\n");
    EXPECT_TRUE(read_log().empty());
    EXPECT_EQ(log_lines_lost(&error_number) - before, 2u);
    EXPECT_EQ(error_number, EACCES);
}

namespace {
// A disk for the log file with room for so many bytes: a write that does not fit writes what
// fits (as a file system fills its last free block) and the next fails for want of space.
struct SmallDisk {
    size_t room = 0;
    std::string bytes;
    std::vector<std::pair<std::string, int>> told;  // the write failures told to the host
};
SmallDisk disk;

std::FILE* open_on_disk(const char*, const char*) {
    cookie_io_functions_t io{};
    io.write = [](void*, const char* data, size_t size) -> ssize_t {
        if (disk.bytes.size() >= disk.room) {
            errno = ENOSPC;
            return -1;
        }
        const size_t n = std::min(size, disk.room - disk.bytes.size());
        disk.bytes.append(data, n);
        if (n < size) {
            errno = ENOSPC;  // the reason the rest does not go
        }
        return static_cast<ssize_t>(n);
    };
    return fopencookie(nullptr, "w", io);
}

bool cut_on_disk(const char* name, std::FILE*, long size) {
    EXPECT_STREQ(name, "QUARNSIM.LOG");
    disk.bytes.resize(std::min(disk.bytes.size(), static_cast<size_t>(size)));
    return true;
}

void tell_write_failed(const char* name, int error_number) {
    disk.told.emplace_back(name, error_number);
}
}  // namespace

// On a full disk the host is told which file and why, with every write that fails (the host says
// it once); the viewer still gets every line; once there is room again the lines after it reach
// the file.
TEST_F(FirmwareTest, AFullDiskIsToldToTheHostAndTheLogGoesOnOnceThereIsRoom) {
    host_hooks.open_file = open_on_disk;
    host_hooks.file_write_failed = tell_write_failed;
    host_hooks.cut_file = cut_on_disk;
    log_info(CtlrLog, "one");
    EXPECT_FALSE(disk.told.empty()) << "the header's flush failed";
    log_error(CtlrLog, "two");
    set_pc_time(PINNED_PC_TIME + 1);
    log_info(CtlrLog, "three");
    log_flush_due();
    ASSERT_GE(disk.told.size(), 2u) << "the error line's flush failed";
    for (const auto& [name, error_number] : disk.told) {
        EXPECT_EQ(name, "QUARNSIM.LOG");
        EXPECT_EQ(error_number, ENOSPC);
    }
    ASSERT_EQ(bridge_lines().size(), 3u);
    EXPECT_EQ(bridge_lines()[1], std::string(PC_STAMP) + " [CtlrLog] E two\n");

    disk.room = SIZE_MAX;
    disk.told.clear();
    log_error(CtlrLog, "four");
    EXPECT_TRUE(disk.told.empty());
    EXPECT_NE(disk.bytes.find("E(CtlrLog): four\n"), std::string::npos) << disk.bytes;
}

// A disk that fills while lines are written, its last room taking part of a write: the file
// keeps only whole lines (a failed write is cut back to the end of its last whole line; where the
// file cannot be cut, the part is ended with a line end of its own, so the next line still starts
// a line), and once there is room again the log goes on by itself and first says how many lines
// it could not write (where the file cannot be cut, counting those of a write that failed part
// way, whose first lines may be in the file).
class FirmwareLogOnAFullDisk : public FirmwareTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FirmwareLogOnAFullDisk, KeepsWholeLinesAndCountsTheLinesLost) {
    const bool can_cut = GetParam();
    host_hooks.open_file = open_on_disk;
    host_hooks.file_write_failed = tell_write_failed;
    host_hooks.cut_file = can_cut ? cut_on_disk : nullptr;
    disk.room = 3000;  // the header and a few dozen lines
    const int lines = 300;
    for (int i = 0; i < lines; ++i) {
        if (i == 200) {
            disk.room = SIZE_MAX;  // room again
        }
        // Lines of many lengths, written in flushes of a few at a time.
        if (i % 7 == 6) {
            log_warning(CtlrLog, "line %d %s", i, std::string(static_cast<size_t>(i % 61), 'x').c_str());
        } else {
            log_info(CtlrLog, "line %d %s", i, std::string(static_cast<size_t>(i % 61), 'x').c_str());
        }
    }
    log_flush();
    ASSERT_FALSE(disk.told.empty());
    EXPECT_EQ(disk.told.front().second, ENOSPC);

    ASSERT_FALSE(disk.bytes.empty());
    EXPECT_EQ(disk.bytes.back(), '\n') << "the file ends with a whole line";
    const std::string stamp = std::string(PC_STAMP) + " ";
    const std::regex whole(stamp + "[IW]\\(CtlrLog\\): line (\\d+) (x*)");
    const std::regex lost(stamp + "W\\(CtlrLog\\): (\\d+) lines of this log could not be written here: " +
                          std::strerror(ENOSPC));
    std::istringstream in(disk.bytes);
    std::string line;
    std::vector<int> present;
    int lost_lines = 0;
    int notes = 0;
    int parts = 0;
    int number = 0;
    while (std::getline(in, line)) {
        SCOPED_TRACE(line);
        ++number;
        std::smatch m;
        if (number <= 2) {
            EXPECT_TRUE(line == std::string(72, '=') || line == stamp + "Logging started...");
        } else if (std::regex_match(line, m, whole)) {
            const int i = std::stoi(m[1]);
            EXPECT_EQ(m[2].length(), i % 61) << "the whole line";
            present.push_back(i);
        } else if (std::regex_match(line, m, lost)) {
            ++notes;
            lost_lines += std::stoi(m[1]);
        } else {
            ++parts;
            EXPECT_FALSE(can_cut) << "part of a line is left only where the file cannot be cut";
        }
    }
    EXPECT_GE(notes, 1) << "the log said what it lost";
    if (can_cut) {
        EXPECT_EQ(static_cast<int>(present.size()) + lost_lines, lines)
            << "every line written or counted lost";
    } else {
        // The whole lines a failed write got in before it failed are in the file and counted too.
        EXPECT_GE(static_cast<int>(present.size()) + lost_lines, lines)
            << "every line written or counted lost";
    }
    EXPECT_TRUE(std::is_sorted(present.begin(), present.end()));
    EXPECT_EQ(present.back(), lines - 1) << "the log went on";
    EXPECT_LE(parts, 1) << "one failed write, one part line at most";
}

INSTANTIATE_TEST_SUITE_P(CutOrNot, FirmwareLogOnAFullDisk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FileCutBack") : std::string("FileNotCut");
                         });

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

// A text put together piece by piece and written with log_info_text reads as log_info formats the
// same values: numbers with and without leading zeros, and texts past the longest line, cut alike.
TEST_F(FirmwareTest, TextsPutTogetherReadAsTheirFormattedForm) {
    const int numbers[] = {0, 7, 42, 255, -3, 1000000, 2147483647, -2147483647 - 1};
    for (int v : numbers) {
        char text[LOG_TEXT_MAX + 1];
        log_line_text line{text, text + LOG_TEXT_MAX};
        line.add("MOD");
        line.add_number(v, 0, 1);
        line.add(':');
        line.add_number(v, 0, 2);
        line.add(" (CSS:", 6);
        line.add_number(v, 5, 3);
        line.add(')');
        line.finish(text);
        log_info_text(CtlrCLF, text);
        log_info(CtlrCLF, "MOD%d:%.2d (CSS:%5.3d)", v, v, v);
    }
    const std::string long_text(LOG_TEXT_MAX + 40, 'x');
    log_info_text(CtlrCLF, long_text.c_str());
    log_info(CtlrCLF, "%s", long_text.c_str());
    const auto lines = read_log();
    const auto bridge = bridge_lines();
    ASSERT_EQ(lines.size(), 2 + 2 * (std::size(numbers) + 1));
    ASSERT_EQ(bridge.size(), 2 * (std::size(numbers) + 1));
    for (size_t i = 2; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], lines[i + 1]);
        EXPECT_EQ(bridge[i - 2], bridge[i - 1]);
    }
    EXPECT_EQ(lines[2], std::string(PC_STAMP) + " I(CtlrCLF): MOD0:00 (CSS:  000)");
    EXPECT_EQ(lines.back().size(), std::string(PC_STAMP).size() + 13 + LOG_TEXT_MAX);
}
