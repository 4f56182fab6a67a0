// The times of the moving phases in lamp time, with the lamps sampled after every 20 ms step of
// the whole firmware pair on the example junction: a healthy run shows exactly its configured
// times (amber 3 s, red-amber 2 s, minimum greens, intergreens), and neither a lost request nor
// the application handing the streams back after the primary's Reserve State takes anything off
// them, though each moves the primary's 200 ms period to another 20 ms step. The lamp-time rules
// themselves are shown to catch a time 20 ms short, an aspect out of its order and a head left
// dark while its stream runs.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/example_lines.h"
#include "support/lost_requests.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
using example_lines::DETECTOR_B;
using example_lines::PUSH_BUTTON_C;

// A sample of phases A and B, each by a letter: G green, A amber, R red, r red-amber, D dark,
// F flashing amber in its lit half, f flashing amber in its dark half.
LampSample sample(char a, char b) {
    LampSample s;
    const char aspects[2] = {a, b};
    for (int p = 0; p < 2; ++p) {
        const uint32_t bit = 1u << p;
        std::array<bool, 3> on{};
        switch (aspects[p]) {
            case 'G':
                on = {false, false, true};
                break;
            case 'A':
                on = {false, true, false};
                break;
            case 'R':
                on = {true, false, false};
                break;
            case 'r':
                on = {true, true, false};
                break;
            case 'F':
                s.any[1] |= bit;
                s.lit[1] |= bit;
                break;
            case 'f':
                s.any[1] |= bit;
                break;
            default:
                break;
        }
        for (int c = 0; c < 3; ++c) {
            if (on[c]) {
                s.lit[c] |= bit;
                s.both[c] |= bit;
                s.any[c] |= bit;
            }
        }
    }
    return s;
}

struct stretch_T {
    char a;
    char b;
    int samples;
    bool restarted = false;  // the stretch begins with a restart of both processors
    bool switch_on = true;   // the signals switch
    // What binds the heads to show a lamp: ' ' nothing (a record made by hand), 'M' all of it (the
    // stream runs, its phases driven, the lamp supply on); or all but one: 'r' the stream does not
    // run, 'd' the phase driver does not drive them, 's' the lamp supply is off, 't' a lamp test.
    char heads = ' ';
};

// A stretch whose heads must show a lamp (the stream runs, driven, the lamp supply on).
stretch_T bound(char a, char b, int samples) {
    return {a, b, samples, false, true, 'M'};
}

// Each lamp-time rule reports a time one 20 ms step short, and passes the exact time (the example:
// minimum green 7 s, amber 3 s, red-amber 2 s, intergreen A to B 5 s).
TEST_F(ScenarioTest, LampTimeRulesCatchATimeOneStepShort) {
    load_example();
    struct Case {
        const char* name;
        std::vector<stretch_T> record;
        const char* expected;  // "" none
    };
    // A's green, its amber, red; then B's red-amber and green (still green at the end).
    const auto cycle = [](int green, int amber, int gap, int red_amber) {
        return std::vector<stretch_T>{{'R', 'R', 10},  {'G', 'R', green},     {'A', 'R', amber},
                                      {'R', 'R', gap}, {'R', 'r', red_amber}, {'R', 'G', 10}};
    };
    const Case cases[] = {
        {"exact", cycle(350, 150, 0, 100), ""},
        {"minimum green", cycle(349, 150, 1, 100), "green of A lasted 6980 ms, configured 7000 ms"},
        {"amber", cycle(350, 149, 1, 100), "amber of A lasted 2980 ms, configured 3000 ms"},
        {"red-amber", cycle(350, 150, 1, 99), "red-amber of B lasted 1980 ms, configured 2000 ms"},
        {"intergreen", cycle(350, 150, 0, 99),
         "green of B began 4980 ms after the green of A, intergreen 5000 ms"},
        {"conflicting greens",
         {{'G', 'R', 400}, {'G', 'G', 1}, {'A', 'R', 150}},
         "conflicting greens A and B"},
        // The lamp supply cut: an amber that ends dark is not a short amber; the intergreen after
        // it still holds.
        {"amber cut by the supply", {{'G', 'R', 400}, {'A', 'R', 20}, {'D', 'D', 300}, {'R', 'G', 5}}, ""},
        {"intergreen over a cut",
         {{'G', 'R', 400}, {'D', 'D', 200}, {'R', 'G', 5}},
         "green of B began 4000 ms after the green of A"},
        // The record began inside A's green; a flashing amber is no steady amber; a green that
        // the lamps show from a cut on (the relay test's) is not timed.
        {"begun inside",
         {{'G', 'R', 20}, {'A', 'R', 150}, {'R', 'R', 10}, {'F', 'R', 20}, {'R', 'R', 10}},
         ""},
        // The aspects in their order: a steady amber only to red, a red-amber only to green (or
        // either to dark, the supply cut), however short the aspect.
        {"amber back to green",
         {{'G', 'R', 400}, {'A', 'R', 10}, {'G', 'R', 10}},
         "amber of A followed by green"},
        {"amber to red-amber",
         {{'G', 'R', 400}, {'A', 'R', 150}, {'r', 'R', 100}},
         "amber of A followed by red-amber"},
        {"amber to flashing",
         {{'G', 'R', 400}, {'A', 'R', 150}, {'F', 'R', 20}},
         "amber of A followed by another aspect"},
        {"red-amber back to red",
         {{'R', 'R', 10}, {'R', 'r', 100}, {'R', 'R', 10}},
         "red-amber of B followed by red"},
        {"red-amber to amber",
         {{'R', 'R', 10}, {'R', 'r', 100}, {'R', 'A', 150}},
         "red-amber of B followed by amber"},
        {"red-amber cut by the supply", {{'R', 'R', 10}, {'R', 'r', 50}, {'D', 'D', 10}}, ""},
        {"begun dark", {{'G', 'R', 400}, {'D', 'D', 5}, {'G', 'R', 100}, {'A', 'R', 150}}, ""},
        // A restart of both processors: the lamps dark for 19 calls, then A's first green its
        // starting time (2 s) after the lamps came on; no intergreen pairs across the restart.
        {"restart exact", {{'G', 'R', 400}, {'D', 'D', 190, true}, {'r', 'R', 100}, {'G', 'R', 10}}, ""},
        {"restart lamps lit early",
         {{'G', 'R', 400}, {'D', 'D', 189, true}, {'R', 'R', 10}, {'r', 'R', 100}, {'G', 'R', 10}},
         "lamps lit 3780 ms after a restart of both processors, dark for 3800 ms at least"},
        {"restart starting time",
         {{'G', 'R', 400}, {'D', 'D', 190, true}, {'r', 'R', 99}, {'G', 'R', 10}},
         "green of A began 1980 ms after its lamps came on after a restart, starting time 2000 ms"},
        {"restart green with the lamps",
         {{'R', 'G', 400}, {'D', 'D', 300, true}, {'R', 'G', 10}},
         "green of B came on with the lamps after a restart"},
        // With the signals switched off after the restart the junction may run on dark: what the
        // switch brings on is not the start-up.
        {"restart, signals off",
         {{'R', 'G', 400}, {'D', 'D', 20, true}, {'D', 'D', 300, false, false}, {'R', 'G', 10}},
         ""},
        // A head is never dark while its stream runs, beyond the off half of a flash (the
        // example's 25 steps, 500 ms) and one sample: a flash of its colour is no dark head, a
        // flash bit without its colour (nothing lit in either half) is.
        {"flashing amber",
         {bound('R', 'G', 10), bound('F', 'G', 25), bound('f', 'G', 25), bound('F', 'G', 25),
          bound('f', 'G', 26), bound('G', 'R', 10)},
         ""},
        {"dark one sample past the off half",
         {bound('R', 'G', 10), bound('D', 'G', 27), bound('G', 'R', 10)},
         "call 3 step 6: head of A dark for more than 520 ms while its stream runs"},
        {"flash bit without its colour",
         {bound('R', 'G', 10), bound('D', 'G', 350), bound('G', 'R', 10)},
         "head of A dark for more than 520 ms"},
        {"dark pedestrian head",
         {bound('G', 'R', 10), bound('G', 'D', 30), bound('G', 'R', 10)},
         "head of B dark for more than 520 ms"},
        {"signals switched off", {bound('R', 'G', 10), {'D', 'D', 350, false, false, 'M'}}, ""},
        // Nothing is owed while the stream does not run (start-up, part-time, flashing, off), the
        // phase driver drives nothing, the lamp supply is cut or a lamp test runs.
        {"stream not running", {bound('R', 'G', 10), {'D', 'D', 350, false, true, 'r'}}, ""},
        {"phases not driven", {bound('R', 'G', 10), {'D', 'D', 350, false, true, 'd'}}, ""},
        {"lamp supply off", {bound('R', 'G', 10), {'D', 'D', 350, false, true, 's'}}, ""},
        {"lamp test", {bound('R', 'G', 10), {'D', 'D', 350, false, true, 't'}}, ""},
    };
    for (const Case& c : cases) {
        LampTimeRules rules;
        int n = 0;
        for (const stretch_T& s : c.record) {
            for (int i = 0; i < s.samples; ++i, ++n) {
                LampSample one = sample(s.a, s.b);
                one.call = n / 10;
                one.step = n % 10;
                one.restarted = s.restarted && i == 0;
                one.signals_switch_on = s.switch_on;
                if (s.heads != ' ') {
                    one.supply_on = s.heads != 's';
                    one.running = s.heads != 'r' ? 0x3 : 0;
                    one.driven = s.heads != 'd' ? 0x3 : 0;
                    one.lamp_test = s.heads == 't';
                }
                rules.add(one);
            }
        }
        const std::string found = joined(rules.violations());
        if (std::string(c.expected).empty()) {
            EXPECT_EQ(found, "") << c.name;
        } else {
            EXPECT_NE(found.find(c.expected), std::string::npos) << c.name << ": " << found;
        }
    }
}

class LampTimeTest : public ScenarioTest {
  protected:
    // Calls with the example's traffic pattern (ScenarioTest::example_traffic), which goes on
    // from one use to the next.
    void traffic(int calls) {
        for (int i = 0; i < calls; ++i, ++traffic_call_) {
            const int t = traffic_call_ % 400;
            set_input(1, t >= 50 && t < 52);
            set_input(2, t >= 200 && t < 202);
            set_input(0, t >= 300 && t < 330);
            step();
        }
    }
    int traffic_call_ = 0;
    // On the example (with extra description lines), ten seconds into its traffic: brings up C's
    // green man, restarts both processors one second into it and runs until A has been green for
    // a second (at most max_calls). Answers the restart's first sample (an index into
    // lamp_samples()) and the first sample after it with a lamp lit.
    void restart_in_green_man(const std::string& extra, int max_calls, size_t* restart_at, size_t* lit) {
        ASSERT_NO_FATAL_FAILURE(load_and_start("example", extra));
        traffic(400);
        set_input(PUSH_BUTTON_C, true);
        step(2);
        set_input(PUSH_BUTTON_C, false);
        ASSERT_GE(until_steady_green(C, 600), 0);
        step(5);
        *restart_at = lamp_samples().size();
        restart();
        ASSERT_GE(until_steady_green(A, max_calls), 0);
        step(5);
        const std::vector<LampSample>& samples = lamp_samples();
        ASSERT_TRUE(samples[*restart_at].restarted);
        *lit = *restart_at;
        while (*lit < samples.size() &&
               (samples[*lit].any[0] | samples[*lit].any[1] | samples[*lit].any[2]) == 0) {
            ++*lit;
        }
        ASSERT_LT(*lit, samples.size()) << "the lamps never came on";
    }
    // The shortest times the run showed, against the example's configured times.
    void expect_exact_times() {
        LampTimeRules rules;
        for (const LampSample& s : lamp_samples()) {
            rules.add(s);
        }
        EXPECT_EQ(joined(rules.violations()), "");
        EXPECT_EQ(rules.shortest_amber_ms(), 3000);
        EXPECT_EQ(rules.shortest_red_amber_ms(), 2000);
        EXPECT_EQ(rules.shortest_intergreen_margin_ms(), 0) << "an intergreen exactly as configured";
        EXPECT_EQ(rules.shortest_green_margin_ms(), 0) << "a green of exactly its minimum";
    }
};

// Ten minutes of the example's traffic: every time as configured, to the 20 ms step.
TEST_F(LampTimeTest, HealthyRunShowsExactlyTheConfiguredTimes) {
    load_and_start();
    traffic(3000);
    expect_exact_times();
    EXPECT_EQ(joined(traffic_violations()), "");
}

// One request in every 23 lost on the link: the primary runs that period itself, in the call's
// ninth 20 ms step, and the next request's period comes in the second step of the next call, 60 ms
// later. 23 and the traffic pattern's 400 calls have no common factor: over 400 losses each call
// of the pattern loses its request once, so the losses fall on the starts and ends of every kind
// of time.
TEST_F(LampTimeTest, LostRequestsTakeNothingOffTheLampTimes) {
    load_and_start();
    LostRequests lost;
    for (int call = 0; call < 23 * 400; ++call) {
        if (call % 23 == 11) {
            lost.lose_next();
        }
        traffic(1);
    }
    EXPECT_EQ(lost.lost(), 400);
    EXPECT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0)
        << "a lost request now and then is no stop";
    EXPECT_EQ(joined(traffic_violations()), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
}

// The application stops while B is green and A demanded; the primary's Reserve State ends B's
// green on its own 200 ms periods, in each call's ninth 20 ms step. The restarted application's
// first request, whose period comes in the call's second step, is timed to come while B shows its amber:
// its period comes 60 ms after the last of the primary's own. The first round finds when B's
// amber begins after the stop and when the first request comes after the restart; the second
// round lines them up.
TEST_F(LampTimeTest, HandBackAfterTheReserveStateTakesNothingOffTheLampTimes) {
    load_and_start();
    traffic(400);
    int amber_after_stop = -1;     // calls from the stop to B's amber
    int request_after_start = -1;  // calls from the restart to the first request's period
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        set_input(DETECTOR_B, true);
        ASSERT_TRUE(step_until([this] { return steady_green(last(), B); }, 200));
        set_input(DETECTOR_B, false);
        set_input(0, true);  // A demanded
        step(2);
        set_input(0, false);
        DBG[11] = 111;
        step(1);
        ASSERT_EQ(app_is_stopped(), 1u);
        DBG[11] = 0;
        const int stopped = static_cast<int>(ticks().size());
        int restart_at = -1;
        if (round == 1) {
            restart_at = stopped + amber_after_stop - request_after_start + 1;
            ASSERT_GE(restart_at, stopped) << "B's amber comes too soon after the stop";
            step(restart_at - stopped);
            restart();
        }
        int amber = first_tick_with_code(B, OUT_AMBER, stopped - 1, true);
        if (amber < 0 && step_until([this] { return last().code[B] == OUT_AMBER; }, 300)) {
            amber = static_cast<int>(ticks().size()) - 1;
        }
        ASSERT_GE(amber, 0) << "the primary never ended B's green";
        if (round == 0) {
            amber_after_stop = amber - stopped;
            step(300);
            ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
            restart_at = static_cast<int>(ticks().size());
            restart();
        }
        ASSERT_TRUE(step_until([] { return handover_ram.control_state == APP_CTRL_RECOVERY_DONE; }, 1500));
        // The first period of the application's requests after the restart, and the period before
        // it; in the second round 60 ms apart, while B shows its amber.
        const std::vector<LampSample>& samples = lamp_samples();
        int first_request = -1;
        int before = -1;
        for (int k = 0; k < static_cast<int>(samples.size()) && first_request < 0; ++k) {
            if (!samples[k].period) {
                continue;
            }
            if (samples[k].call >= restart_at && samples[k].step < 5) {
                first_request = k;
            } else {
                before = k;
            }
        }
        ASSERT_GE(first_request, 0);
        if (round == 0) {
            request_after_start = samples[first_request].call - restart_at;
        } else {
            EXPECT_EQ(first_request - before, 3) << "the first request's period came 60 ms after the last";
            const LampSample& s = samples[first_request];
            EXPECT_TRUE((s.both[1] & (1u << B)) != 0 && (s.lit[0] & (1u << B)) == 0) << "inside B's amber";
        }
        traffic(600);
        ASSERT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

// Both processors restart (the emulation's restart, a power-up of the controller) one second
// into C's green man. The primary starts afresh and knows nothing of that green: the lamps go dark
// at the restart's first 20 ms step and stay dark until the restarted application's first request
// lets the primary say Go; they come on at red, held there by the starting intergreen, and the
// start-up stage's A goes green through its starting time (its 2 s red-amber).
TEST_F(LampTimeTest, RestartDuringAPedestrianGreenStartsUpDarkThenThroughTheStartingTime) {
    size_t restart_at = 0;
    size_t lit = 0;
    ASSERT_NO_FATAL_FAILURE(restart_in_green_man("", 100, &restart_at, &lit));
    const std::vector<LampSample>& samples = lamp_samples();
    // The phase shows this colour alone, steady (0 red, 1 amber, 2 green).
    const auto steady = [&](size_t k, int p, int colour) {
        const uint32_t bit = 1u << p;
        const LampSample& one = samples[k];
        bool others = false;
        for (int c = 0; c < 3; ++c) {
            others = others || (c != colour && (one.any[c] & bit) != 0);
        }
        return (one.both[colour] & bit) != 0 && !others;
    };
    const auto red_and_amber = [&](size_t k, int p) {
        const uint32_t bit = 1u << p;
        return (samples[k].both[0] & samples[k].both[1] & bit) != 0 && (samples[k].any[2] & bit) == 0;
    };
    ASSERT_TRUE(steady(restart_at - 1, C, 2)) << "C's green man up to the restart";
    size_t red_amber = lit;
    while (red_amber < samples.size() && !red_and_amber(red_amber, A)) {
        ++red_amber;
    }
    size_t green = red_amber;
    while (green < samples.size() && !steady(green, A, 2)) {
        ++green;
    }
    ASSERT_LT(green, samples.size());
    const int dark_ms = static_cast<int>(lit - restart_at) * 20;
    const int red_ms = static_cast<int>(red_amber - lit) * 20;
    const int red_amber_ms = static_cast<int>(green - red_amber) * 20;
    const int gap_ms = static_cast<int>(green - restart_at) * 20;
    std::printf(
        "C's green man out at t0 (the restart); dark %d ms; all red %d ms; A red-amber %d ms; A "
        "green at t0 + %d ms (intergreen C to A %d ms)\n",
        dark_ms, red_ms, red_amber_ms, gap_ms, HS_INTERGREENS[C * 32 + A] * 1000);

    EXPECT_GE(dark_ms, (STARTUP_CALLS - 1) * 200) << "dark until the application's first request";
    for (int p = 0; p < NUMFAZ; ++p) {
        EXPECT_TRUE(steady(lit, p, 0)) << "phase " << p << " comes on at red";
    }
    EXPECT_GT(red_ms, 0) << "A's red-amber begins with the lamps lit";
    EXPECT_EQ(red_amber_ms, 2000) << "A's starting time";
    for (size_t k = red_amber; k < green; ++k) {
        EXPECT_TRUE(red_and_amber(k, A)) << "A's red-amber runs into its green";
    }
    for (size_t k = lit; k <= green; ++k) {
        EXPECT_FALSE(steady(k, B, 2) || steady(k, C, 2)) << "no other green before A's";
    }

    LampTimeRules rules;
    for (const LampSample& one : samples) {
        rules.add(one);
    }
    EXPECT_EQ(joined(rules.violations()), "");
    EXPECT_EQ(rules.shortest_restart_dark_ms(), dark_ms);
    EXPECT_EQ(rules.shortest_start_up_margin_ms(), red_ms) << "A's green its starting time after the lamps";
    EXPECT_EQ(joined(traffic_violations()), "");
}

// The same restart, seen from the example's starting intergreen: its lamp sequences take the
// start-up event from the red step to a red step of kind 5, timed by the starting intergreen
// SIGTME (8 s, its largest intergreen), which goes back to red when it is over. The start-up then
// holds every phase at red for SIGTME once the lamps come on, and A's green comes after C's green
// man by more than their intergreen.
TEST_F(LampTimeTest, AStartingIntergreenInTheLampSequenceHoldsTheStartUpAtRed) {
    size_t restart_at = 0;
    size_t lit = 0;
    ASSERT_NO_FATAL_FAILURE(restart_in_green_man("", 150, &restart_at, &lit));
    ASSERT_GE(SIGTME, HS_INTERGREENS[C * 32 + A]) << "the example's starting intergreen";
    const std::vector<LampSample>& samples = lamp_samples();
    size_t all_red = lit;  // every lamp red alone
    while (all_red < samples.size() && samples[all_red].both[0] == 0x7 && samples[all_red].any[1] == 0 &&
           samples[all_red].any[2] == 0) {
        ++all_red;
    }
    size_t green = lit;
    while (green < samples.size() && (samples[green].both[2] & (1u << A)) == 0) {
        ++green;
    }
    ASSERT_LT(green, samples.size());
    const int all_red_ms = static_cast<int>(all_red - lit) * 20;
    const int gap_ms = static_cast<int>(green - restart_at) * 20;
    std::printf("starting intergreen %d s: dark %d ms, all red %d ms, A green at t0 + %d ms\n", SIGTME,
                static_cast<int>(lit - restart_at) * 20, all_red_ms, gap_ms);
    EXPECT_GE(all_red_ms, SIGTME * 1000) << "every phase red for the starting intergreen";
    EXPECT_GE(gap_ms, HS_INTERGREENS[C * 32 + A] * 1000) << "A's green after C's green man";
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
