#include "ConApp/Kernel/executive.h"

#include "support/firmware_fixture.h"

using namespace fwtest;

TEST_F(FirmwareTest, FirstStartLogsHeaderThenEmulationRestart) {
    firmware_run_200ms(1);
    const auto lines = read_log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(72, '='));
    EXPECT_EQ(lines[1], "Tue Dec 15 06:37:15 2026 Logging started...");
    EXPECT_NE(
        lines[2].find("N(CtlrMainControl): +++ Emulation Restart +++++++++++++++++++++++++++++++++++++++"),
        std::string::npos);
    EXPECT_EQ(count_log_lines_containing("Application Starting"), 0);
}
