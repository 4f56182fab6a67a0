// The example junction run by the whole firmware pair with traffic on every input, checked by the
// traffic rules a traffic engineer would check; and the rules themselves, shown to catch the faults
// they look for.
#include <string>

#include "ConPrim/PhDrv/phase_driver.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;

TEST_F(ScenarioTest, ExampleServesEveryPhaseWithinTheTrafficRules) {
    load_and_start();
    // Ten minutes: B's detector and C's push button pressed in turn, A's detector now and then.
    example_traffic(3000);
    EXPECT_EQ(joined(traffic_violations()), "");
    for (int p : {A, B, C}) {
        EXPECT_GE(greens_started(p), 5) << p;
    }
}

ScenarioTick tick(uint8_t a, uint8_t b) {
    ScenarioTick t;
    t.code[A] = a;
    t.code[B] = b;
    t.lamps[A] = (a & OUT_GREEN) != 0 ? LAMP_GREEN : LAMP_RED;
    t.lamps[B] = (b & OUT_GREEN) != 0 ? LAMP_GREEN : LAMP_RED;
    return t;
}

// Each rule reports a record that breaks it (the example's timings: minimum green 7 s, amber 3 s,
// intergreen A to B 5 s).
TEST_F(ScenarioTest, RulesCatchWhatTheyLookFor) {
    load_example();
    struct Case {
        const char* name;
        int a_green;   // calls of A's green after a first green call
        int a_amber;   // calls of amber after it (0: straight to red)
        int gap;       // calls of all red before B's green
        bool overlap;  // B's green shown during A's green
        const char* expected;
    };
    const Case cases[] = {
        {"healthy", 40, 15, 10, false, ""},
        // Exactly the minimum green and the intergreen pass; a call less of either does not.
        {"exact times", 34, 15, 10, false, ""},
        {"short minimum green", 20, 15, 10, false, "minimum 35"},
        {"minimum green a call short", 33, 15, 10, false, "ended after 34 calls, minimum 35"},
        {"no amber", 40, 0, 25, false, "went to red without amber"},
        {"short intergreen", 40, 15, 5, false, "intergreen 25"},
        {"intergreen a call short", 40, 15, 9, false, "began 24 calls after the green of A, intergreen 25"},
        {"conflicting greens", 40, 15, 10, true, "conflicting greens A and B"},
    };
    for (const Case& c : cases) {
        ticks_.clear();
        ticks_.push_back(tick(OUT_RED, OUT_RED));
        for (int i = 0; i <= c.a_green; ++i) {
            ticks_.push_back(tick(OUT_GREEN, c.overlap && i == 3 ? OUT_GREEN : OUT_RED));
        }
        for (int i = 0; i < c.a_amber; ++i) {
            ticks_.push_back(tick(OUT_AMBER, OUT_RED));
        }
        for (int i = 0; i < c.gap; ++i) {
            ticks_.push_back(tick(OUT_RED, OUT_RED));
        }
        for (int i = 0; i < 10; ++i) {
            ticks_.push_back(tick(OUT_RED, OUT_GREEN));
        }
        for (size_t i = 0; i < ticks_.size(); ++i) {
            ticks_[i].call = static_cast<int>(i);
        }
        const std::string found = joined(traffic_violations());
        if (std::string(c.expected).empty()) {
            EXPECT_EQ(found, "") << c.name;
        } else {
            EXPECT_NE(found.find(c.expected), std::string::npos) << c.name << ": " << found;
        }
    }
}

}  // namespace
