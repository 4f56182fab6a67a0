// Lamp-supply edges on the lamp-switch example, end to end through both firmwares, the link, the
// lamp-switch-card interface and its simulation: the signals switch, the lamp test (which lights
// the lamps while the signals are off) and two edges close together, each a hundred times, with
// the application running, stopped (the primary in control) and recovering control. The card
// check compares each card's reply with the drive it answers, so an edge of the supply between
// that drive and the reading is no card mismatch: the mismatch count stays 0 and nothing fails. A
// card that really misreports its lamps is still found.
#include <functional>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/control_handover.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CUTS = 100;
constexpr uint8_t LAMP_TEST_KEY = 0x10;  // the manual panel's key byte 2
constexpr uint8_t FLF2_CARD_MISMATCH = 252;

enum app_state_T { APP_RUNNING, APP_STOPPED, APP_RECOVERING };

// Runs n recorded calls.
using run_T = std::function<void(int n)>;

struct edge_case_T {
    const char* name;
    app_state_T app;
    // One cut of the supply, made on the running junction; i varies the times so that the edges
    // fall at every place of the measurement pulse's cycle (49 steps).
    void (*cut)(const run_T& run, int i);
};
void PrintTo(const edge_case_T& c, std::ostream* os) {
    *os << c.name;
}

class LampSupplyEdgesTest : public ScenarioTest, public ::testing::WithParamInterface<edge_case_T> {
  protected:
    void TearDown() override {
        LSLS_Sim_set_failure(LSLS_SIM_CARD_1_NO_MEASUREMENT, 0);
        ScenarioTest::TearDown();
    }
    uint16_t mismatch_count() const {
        return static_cast<uint16_t>(prim_status_record[ST_VALIDATION_COUNT] |
                                     prim_status_record[ST_VALIDATION_COUNT + 1] << 8);
    }
    // The application stops itself (debug byte 11 = 111) and the primary takes control.
    void stop_application() {
        DBG[11] = 111;
        step(1);
        DBG[11] = 0;
        ASSERT_EQ(app_is_stopped(), 1u);
        ASSERT_TRUE(
            step_until([] { return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0; }, 10));
    }
    // Into the state of the case: for the recovery, stopped and started again, and not yet back in
    // control (a fourth stop within the latch window latches the Reserve State, after which the
    // recovery waits for a manual reset).
    void enter(app_state_T app) {
        if (app == APP_RUNNING) {
            return;
        }
        if (app == APP_STOPPED && app_is_stopped() != 0) {
            return;
        }
        if (app == APP_RECOVERING && app_is_stopped() == 0 && recovering()) {
            return;
        }
        if (app_is_stopped() == 0) {
            stop_application();
            step(20);
        }
        if (app == APP_RECOVERING) {
            firmware_run_200ms(1);
            step(5);
        }
    }
    static bool recovering() {
        return (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) != 0 ||
               handover_ram.control_state != APP_CTRL_RECOVERY_DONE;
    }
    bool in_state(app_state_T app) const {
        switch (app) {
            case APP_RUNNING:
                return app_is_stopped() == 0 && (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL) == 0;
            case APP_STOPPED:
                return app_is_stopped() != 0;
            default:
                return app_is_stopped() == 0 && recovering();
        }
    }
};

void signals(bool on) {
    manual_panel_set_option(on ? 1 : 0);
}

// The manual panel's lamp-test key pressed and released as the panel window does.
void press_lamp_test(const run_T& run) {
    const uint8_t pressed[3] = {0, 0, LAMP_TEST_KEY};
    const uint8_t released[3] = {0, 0, 0};
    manual_panel_set_inputs(pressed);
    a2p_ram.panel_lamp_test = 1;
    run(1);
    manual_panel_set_inputs(released);
}

TEST_P(LampSupplyEdgesTest, NoCardMismatchAndNoFailure) {
    const auto& c = GetParam();
    load_and_start("lamp_switch");
    step(50);
    const size_t from = read_log().size();
    int cuts = 0;
    int edges_seen = 0;
    uint16_t largest = 0;
    while (cuts < CUTS) {
        enter(c.app);
        ASSERT_FALSE(HasFatalFailure());
        if (!in_state(c.app)) {
            continue;
        }
        const uint8_t before = prim_status_record[ST_LAMPS_ON];
        c.cut([this](int n) { step(n); }, cuts);
        cuts += 1;
        edges_seen += before != prim_status_record[ST_LAMPS_ON] ? 1 : 0;
        for (int i = 0; i < 20 + cuts % 13; ++i) {
            step();
            largest = mismatch_count() > largest ? mismatch_count() : largest;
            edges_seen += before != prim_status_record[ST_LAMPS_ON] ? 1 : 0;
        }
        ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0) << "cut " << cuts;
    }
    EXPECT_GT(edges_seen, CUTS) << "the supply did not follow the cuts";
    EXPECT_EQ(largest, 0) << "card mismatch count";
    EXPECT_EQ(p2a_block[P2A_FLF2], 0);
    EXPECT_EQ(count_log_lines_containing("FLF 2:252"), 0);
    EXPECT_EQ(log_warnings_and_errors(from).find("FailureModePrimLog"), std::string::npos);
    EXPECT_EQ(joined(traffic_violations()), "") << "the lamps through the cuts";
}

// The signals switch off for a while (0.2 s to 1.4 s), then on.
void signals_switch(const run_T& run, int i) {
    signals(false);
    run(1 + i % 7);
    signals(true);
}

// Two edges close together: the signals switch off and on again after one call, or off, on and
// off again, then on.
void close_pair(const run_T& run, int i) {
    signals(false);
    run(1);
    signals(true);
    if (i % 2 == 1) {
        run(1);
        signals(false);
        run(1);
        signals(true);
    }
}

// With the signals off, the lamp test lights the lamps for its time; then the signals return.
void lamp_test(const run_T& run, int i) {
    signals(false);
    run(2 + i % 5);
    press_lamp_test(run);
    run(20 + i % 11);
    signals(true);
}

INSTANTIATE_TEST_SUITE_P(Edges, LampSupplyEdgesTest,
                         ::testing::Values(edge_case_T{"signals_switch_running", APP_RUNNING, signals_switch},
                                           edge_case_T{"signals_switch_stopped", APP_STOPPED, signals_switch},
                                           edge_case_T{"signals_switch_recovering", APP_RECOVERING,
                                                       signals_switch},
                                           edge_case_T{"close_pair_running", APP_RUNNING, close_pair},
                                           edge_case_T{"close_pair_stopped", APP_STOPPED, close_pair},
                                           edge_case_T{"close_pair_recovering", APP_RECOVERING, close_pair},
                                           // The lamp test is the application's: only while it runs.
                                           edge_case_T{"lamp_test_running", APP_RUNNING, lamp_test}),
                         [](const auto& info) { return std::string(info.param.name); });

// A card that no longer lights every channel on the measurement pulse misreports what it measured
// while its lamps are right: only the card check sees it, at the second pulse (two mismatches of
// INCSIZ 10 reach 20, about a second apart), and the signals go off with FLF 2:252.
class CardMeasurementFaultTest : public LampSupplyEdgesTest {};

TEST_F(CardMeasurementFaultTest, CardThatDoesNotMeasureIsFound) {
    load_and_start("lamp_switch");
    step(50);
    ASSERT_EQ(mismatch_count(), 0);
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_NO_MEASUREMENT, 1);
    int first = -1;
    int shut = -1;
    for (int call = 0; call < 30 && shut < 0; ++call) {
        step();
        first = first < 0 && mismatch_count() != 0 ? call : first;
        shut = prim_status_record[ST_SHUTDOWN_FLAGS] != 0 ? call : -1;
    }
    ASSERT_GE(first, 0) << "no mismatch counted";
    ASSERT_GE(shut, 0) << "no shutdown";
    EXPECT_LE(shut - first, 6) << "the second pulse, about a second later";
    EXPECT_EQ(p2a_block[P2A_FLF2], FLF2_CARD_MISMATCH);
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 2:252 )"), 1);
    EXPECT_EQ(count_log_lines_containing("FLF 3:255"), 0) << "the lamps themselves were right";
    step(2);
    for (uint8_t lamps : last().lamps) {
        EXPECT_EQ(lamps, 0);
    }
}

}  // namespace
