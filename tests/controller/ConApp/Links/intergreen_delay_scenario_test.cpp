// The intergreen-delay detector of the example junction, through both firmwares: an entry that
// delays B's green after A loses right of way while A's detector (its ELO input, flag-record byte
// 52 bit 0) is active. The application sends the detector bit in its request; the primary holds
// B back for the entry's delay only while the bit enables the entry (VA is not in MODIGD and the
// primary does not run the stream).
#include <ostream>
#include <string>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
constexpr int CALLS_PER_SECOND = 5;

// Entry 0: losing phase A, gaining phase B, at most 8 s; its detector is A's ELO input. Entry 5
// watches the same byte with another bit (never set), to show that each entry has its own bit.
const char* const IGD_VARIANT =
    "IGDRNG 5 0\n"
    "intergreen_delay_losing_phase 0 255 255 255 255 0\n"
    "intergreen_delay_gaining_phases u32:0x2\n"
    "Maximum_Intergreen_Period 8\n"
    "intergreen_delay_detector_input_offset 52 0 0 0 0 52\n"
    "intergreen_delay_detector_input_mask 0x01 0 0 0 0 0x80\n";

uint32_t word_at(const uint8_t* p, int offset) {
    return static_cast<uint32_t>(p[offset]) | static_cast<uint32_t>(p[offset + 1]) << 8 |
           static_cast<uint32_t>(p[offset + 2]) << 16 | static_cast<uint32_t>(p[offset + 3]) << 24;
}

class IntergreenDelayTest : public ScenarioTest {
  protected:
    // A rests at green; B is demanded and A's detector is held on (or left off) until A's green
    // ends. Returns the calls from the end of A's green to the start of B's, or -1.
    int intergreen_calls(bool detector_a_on) {
        start_va_resting("example", IGD_VARIANT, A);
        if (HasFailure()) {
            return -1;
        }
        set_input(DETECTOR_A, detector_a_on);
        set_input(DETECTOR_B, true);
        step(2);
        set_input(DETECTOR_B, false);
        const int a_ends = until_steady_green(A, 60 * CALLS_PER_SECOND, false);
        if (a_ends < 0) {
            return -1;
        }
        // The detector bit as it reached the primary when A lost right of way.
        sent_bits_ = word_at(prim_a2p, A2P_IG_DELAY_BITS);
        sent_high_ = word_at(prim_a2p, A2P_IG_DELAY_BITS + 4);
        const int b_starts = until_steady_green(B, 30 * CALLS_PER_SECOND);
        set_input(DETECTOR_A, false);
        return b_starts < 0 ? -1 : b_starts - a_ends;
    }
    uint32_t sent_bits_ = 0;
    uint32_t sent_high_ = 0;
};

struct intergreen_delay_case_T {
    const char* name;
    bool detector;
    uint32_t bits;
    int min_calls;  // the intergreen A to B (5 s), longer with the delay
    int max_calls;
};
void PrintTo(const intergreen_delay_case_T& c, std::ostream* os) {
    *os << c.name;
}
class IntergreenDelayCaseTest : public IntergreenDelayTest,
                                public ::testing::WithParamInterface<intergreen_delay_case_T> {};

TEST_P(IntergreenDelayCaseTest, DetectorBitReachesThePrimaryAndDelaysTheGainingGreen) {
    const auto& c = GetParam();
    const int calls = intergreen_calls(c.detector);
    ASSERT_GE(calls, 0) << "A never ended or B never started";
    EXPECT_EQ(sent_bits_, c.bits);
    EXPECT_EQ(sent_high_, 0u);
    EXPECT_GE(calls, c.min_calls);
    EXPECT_LE(calls, c.max_calls);
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Without the detector B follows A after the 5 s intergreen (as the record sees the two greens,
// within two calls). With it the entry's slot is its maximum less the intergreen plus what the
// intergreen leaves after B's starting time (8 - 5 + 3 = 6 s) from A's termination, and B's own
// red and amber (2 s) follows: 8 s.
const intergreen_delay_case_T intergreen_delay_cases[] = {
    {"detector_off", false, 0x0, 5 * CALLS_PER_SECOND - 2, 5 * CALLS_PER_SECOND},
    {"detector_on", true, 0x1, 8 * CALLS_PER_SECOND, 8 * CALLS_PER_SECOND + 2},
};
INSTANTIATE_TEST_SUITE_P(Detector, IntergreenDelayCaseTest, ::testing::ValuesIn(intergreen_delay_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Entries 32-63 use the second word: entry 40 on the same detector sets bit 8 of word 96, and an
// entry whose mask is 0 sets nothing although its byte is set.
TEST_F(IntergreenDelayTest, SecondWordCarriesEntriesFrom32) {
    load_and_start("example",
                   "intergreen_delay_detector_input_offset@40 52 52\n"
                   "intergreen_delay_detector_input_mask@40 0x01 0\n");
    set_input(DETECTOR_A, true);
    step(3);
    EXPECT_EQ(word_at(prim_a2p, A2P_IG_DELAY_BITS), 0u);
    EXPECT_EQ(word_at(prim_a2p, A2P_IG_DELAY_BITS + 4), 1u << 8);
    set_input(DETECTOR_A, false);
    step(3);
    EXPECT_EQ(word_at(prim_a2p, A2P_IG_DELAY_BITS + 4), 0u);
}

}  // namespace
