// The phase-driver processor's card slot check on the example junction, run by the whole firmware
// pair: the simulated drive hardware with its cards as fitted. A healthy set of cards passes; each
// wrong arrangement switches the signals off with FLF 44 and its code, reported to the application,
// once the drive has started.
#include <string>

#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/php_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int FLF_CARD_SLOTS = 44;
constexpr uint8_t EMPTY = 0;
constexpr uint8_t EIGHT = PHP_SIM_EIGHT_OUTPUT_CARD;
constexpr uint8_t FOUR = PHP_SIM_FOUR_OUTPUT_CARD;
constexpr uint8_t AS_VARIANT = 255;  // the slots left as the simulation fits them for the variant

struct slots_case_T {
    const char* name;
    uint8_t kinds[4];     // per slot: EMPTY or the card's kind byte, or all AS_VARIANT
    const char* variant;  // description lines added to the example
    uint8_t code;         // FLF 44 code, 0 none
};

void PrintTo(const slots_case_T& c, std::ostream* os) {
    *os << c.name;
}

// Two cards configured: the safety data (num_ls_cards) changes, and its checksum with it.
const char* const TWO_CARDS = "num_ls_cards 2\nsafety_data_checksum u32:0xC00D7DF4";
// The four-slot variant: a lamp sensor from 5 to 8 that watches one of the phases A-D.
const char* const FOUR_SLOT = "LMU_phase_type@5 1\nLMU_aspect_drives@5 0";

class CardSlotTest : public ScenarioTest, public ::testing::WithParamInterface<slots_case_T> {};

TEST_P(CardSlotTest, CardsAsFittedAreCheckedOnceAfterStartUp) {
    const slots_case_T& c = GetParam();
    for (uint8_t s = 0; s < 4 && c.kinds[0] != AS_VARIANT; ++s) {
        PHP_Sim_set_card_slot(s, c.kinds[s] != EMPTY ? 1 : 0, c.kinds[s]);
    }
    load_example("example", c.variant);
    start();
    step(50);
    EXPECT_EQ(p2a_block[P2A_FLF44], c.code);
    EXPECT_EQ(FLFLGS[FLF_CARD_SLOTS], c.code) << "the application has the fault";
    const std::string line = "FailureModePrimLog( 0x02 , FLF 44:" + std::to_string(c.code) + " )";
    if (c.code == 0) {
        EXPECT_EQ(count_log_lines_containing("FLF 44"), 0);
        EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
        EXPECT_TRUE(last().lamp_supply_on);
    } else {
        EXPECT_EQ(count_log_lines_containing(line), 1) << line;
        EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS] & 0x02, 0);
        EXPECT_FALSE(last().lamp_supply_on);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Arrangements, CardSlotTest,
    ::testing::Values(
        slots_case_T{"four_eight_output_cards", {EIGHT, EIGHT, EIGHT, EIGHT}, "", 0},
        slots_case_T{"one_card_for_three_phases", {EIGHT, EMPTY, EMPTY, EMPTY}, "", 0},
        slots_case_T{"four_output_card_last", {EIGHT, FOUR, EMPTY, EMPTY}, "", 0},
        slots_case_T{"no_card", {EMPTY, EMPTY, EMPTY, EMPTY}, "", 1},
        slots_case_T{"first_slot_empty", {EMPTY, EIGHT, EIGHT, EIGHT}, "", 1},
        slots_case_T{"gap_between_cards", {EIGHT, EMPTY, EIGHT, EMPTY}, "", 1},
        slots_case_T{"four_output_card_not_last", {FOUR, EIGHT, EMPTY, EMPTY}, "", 2},
        slots_case_T{"fewer_cards_than_configured", {EIGHT, EMPTY, EMPTY, EMPTY}, TWO_CARDS, 3},
        slots_case_T{"cards_of_the_example", {AS_VARIANT, AS_VARIANT, AS_VARIANT, AS_VARIANT}, "", 0},
        slots_case_T{
            "cards_of_the_four_slot_variant", {AS_VARIANT, AS_VARIANT, AS_VARIANT, AS_VARIANT}, FOUR_SLOT, 0},
        slots_case_T{
            "four_slot_variant_with_four_eight_output_cards", {EIGHT, EIGHT, EIGHT, EIGHT}, FOUR_SLOT, 4},
        slots_case_T{
            "four_slot_variant_with_an_eight_output_card", {EIGHT, EMPTY, EMPTY, EMPTY}, FOUR_SLOT, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
