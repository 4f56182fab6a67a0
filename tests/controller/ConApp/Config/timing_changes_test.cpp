// The timing changes kept over a restart, on the example junction: kept changes of the same
// configuration are written as a configuration file, verified and loaded, and their timing
// checksum compared with the one kept; changes of another configuration are discarded.
#include <cstring>
#include <filesystem>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/updl_layout.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

class TimingChangesTest : public ScenarioTest {
  protected:
    // One kept change: MAXTME of phase A (item 260) set to value, with the timing checksum the
    // configuration has with it (or the one given).
    static void keep_change(uint8_t value, bool true_checksum) {
        const uint8_t old = MAXTME[0];
        MAXTME[0] = value;
        const uint32_t with_change = config_class_checksum(ITEM_TIMING, 0);
        MAXTME[0] = old;
        uint8_t* b = timing_changes_buffer;
        const uint8_t record[7] = {260 & 0xFF, 260 >> 8, 0, 0, 1, 0, value};
        header_u32_put(b, sizeof record);
        header_u32_put(b + 4, true_checksum ? with_change : with_change ^ 0x1234u);
        b[10] = 1;
        b[11] = 0;
        std::memcpy(b + TIMING_CHANGES_HEAD, record, sizeof record);
    }
};

}  // namespace

TEST_F(TimingChangesTest, KeptChangesAreLoadedOrDiscardedByTheConfigurationIdentity) {
    load_and_start("example");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(timing_changes_allocate());
    uint32_t sum = 0;
    uint32_t count = 0;
    updl_sum_max_lengths(static_cast<uint8_t>(ITEM_TIMING), &sum, &count);
    EXPECT_EQ(timing_changes_size, sum + 6 * count + TIMING_CHANGES_HEAD);

    // No identity kept for these changes yet: they are discarded and the identity stored.
    keep_change(40, true);
    EXPECT_TRUE(timing_changes_save());
    EXPECT_EQ(count_log_lines_containing("Discarding timing configuration changes"), 1);
    EXPECT_EQ(header_u32_get(timing_changes_buffer), 0u) << "cleared";
    EXPECT_EQ(MAXTME[0], 30);

    // The same configuration, nothing changed.
    EXPECT_TRUE(timing_changes_save());
    EXPECT_EQ(count_log_lines_containing("Loading timing configuration changes (if any)..."), 1);
    EXPECT_EQ(count_log_lines_containing("No Timing Configuration Data Changes Detected."), 1);

    // Without the folder the file cannot be written.
    keep_change(40, true);
    EXPECT_FALSE(timing_changes_save());
    EXPECT_EQ(count_log_lines_containing("Unable to open file to store timing configuration data."), 1);

    // A kept change is loaded and its checksum agrees.
    std::filesystem::create_directories("var/ctlr");
    EXPECT_TRUE(timing_changes_save());
    EXPECT_TRUE(std::filesystem::exists(TIMING_CHANGES_FILE));
    EXPECT_EQ(count_log_lines_containing("Verifying timing configuration changes..."), 1);
    EXPECT_EQ(count_log_lines_containing("Length = 19, Checksum (including headers) = 0x"), 1);
    EXPECT_EQ(count_log_lines_containing("Successfully loaded timing configuration changes"), 1);
    EXPECT_EQ(MAXTME[0], 40);
    EXPECT_EQ(SAY_checksum, config_class_checksum(ITEM_TIMING, 0));
    EXPECT_EQ(JNC_checksum, config_class_checksum(ITEM_JUNCTION, 0));

    // A kept checksum that disagrees with the same firmware fails.
    keep_change(35, false);
    EXPECT_FALSE(timing_changes_save());
    EXPECT_EQ(count_log_lines_containing("Updated timing configuration data checksum mismatch, computed"), 1);
    EXPECT_EQ(count_log_lines_containing(
                  "Updated timing configuration data checksum mismatch. Firmware version still 11.0"),
              1);
    step(100);
    EXPECT_EQ(timing_fault_found, 0) << "the checksums were taken again after the load";
    EXPECT_EQ(junction_fault_found, 0);
}
