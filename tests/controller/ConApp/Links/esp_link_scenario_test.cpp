// The ESP link's per-unit words on the running example junction: the serial UTC unit (0, and any
// number that is not a MOVA unit) and the MOVA units 1-4 keep their own words, and unit 0's output
// byte releases its bit 0 only while the controller runs its signals normally.
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

class EspLinkTest : public ScenarioTest {};

TEST_F(EspLinkTest, EachUnitNumberAddressesItsOwnWords) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(2);
    struct Case {
        int unit;
        int stored_in;  // the unit whose words change
    } const cases[] = {{0, 0}, {9, 0}, {-1, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        esp_init(true);
        const uint8_t pair[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        esp_unit_pair_put(c.unit, pair);
        esp_unit_bit_set(c.unit, 31, true);
        esp_unit_bit_set(c.unit, 32, true);  // no such bit: ignored
        esp_unit_flag_set(c.unit, true);
        for (int u = 0; u < ESP_UNITS; ++u) {
            const bool here = u == c.stored_in;
            uint32_t words[2];
            esp_unit_pair_get(u, words);
            EXPECT_EQ(words[0], here ? 0x04030201u : 0u) << u;
            EXPECT_EQ(words[1], here ? 0x08070605u : 0u) << u;
            EXPECT_EQ(esp_unit_word_get(u), here ? 0x80000000u : 0u) << u;
            EXPECT_EQ(esp_ram.units[u].flags, here ? 1 : 0) << u;
        }
    }
}

TEST_F(EspLinkTest, UnitZeroOutputIsReleasedOnlyWhileTheSignalsRunNormally) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(20);
    EXPECT_EQ(esp_unit_output_byte_get(0) & 0x01, 0x01);
    // The link's force image is empty while the link is down: the inputs pass unchanged.
    set_input(1, true);
    step(2);
    EXPECT_NE(flag_record[FR_PORT_ACTIVE_BITS] & 0x02, 0);
    app_stalled_routines = APP_STALL_200MS_MODULE;
    step(1);
    app_stalled_routines = 0;
    ASSERT_EQ(LMPOVER, 1);
    step(2);
    EXPECT_EQ(esp_unit_output_byte_get(0) & 0x01, 0);
}

// With the signals switched off the controller status says the signals are out, and unit 0's
// output is withheld until they are on again.
TEST_F(EspLinkTest, UnitZeroOutputIsWithheldWhileTheSignalsAreOff) {
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    step(20);
    ASSERT_EQ(esp_unit_output_byte_get(0) & 0x01, 0x01);
    manual_panel_set_option(0);
    ASSERT_TRUE(step_until([] { return (esp_unit_output_byte_get(0) & 0x01) == 0; }, 5 * 3));
    EXPECT_FALSE(last().lamp_supply_on);
    manual_panel_set_option(1);
    ASSERT_TRUE(step_until([] { return (esp_unit_output_byte_get(0) & 0x01) != 0; }, 5 * 30));
    EXPECT_TRUE(last().lamp_supply_on);
}

}  // namespace
