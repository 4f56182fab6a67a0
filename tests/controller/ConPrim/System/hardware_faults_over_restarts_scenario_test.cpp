// Faults the user makes in the simulated hardware (a lamp forced on or off, lamps failed at a head,
// a relay stuck, a drifting reference of the phase-driver processor, a lamp-switch card that
// refuses its configuration) are faults of the hardware, not of the processors: made in a normal
// run, they stay through each kind of restart of the processors (Restart, Restart in Self-Test, the
// application's start after a Reserve State, a restart after the self-test's fatal stop), so the
// self-test that follows fails its check with the check's own text; cleared, the self-test passes,
// with nothing of the failed run's left to fail it.
// End to end on the shipped examples, through both processors, the link and the loader.
#include <string>
#include <vector>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/lamp_loads.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/self_test.h"
#include "support/scenario.h"
#include "support/self_test_harness.h"

using namespace fwtest;

namespace {

// Generous ceilings in 200 ms calls: the self-test waits 550 calls for the application, a pass
// takes about 60; a stopped self-test ends four passes after its failure.
constexpr int TO_FIRST_PASS = 2000;
constexpr int TO_STOP = 3000;

constexpr uint8_t A = 0;
constexpr uint8_t B = 1;
constexpr uint8_t RED = 0;
constexpr uint8_t AMBER = 1;
constexpr uint8_t KIND_LAMP_FAILED = 0;
constexpr uint8_t KIND_FORCED_ON = 1;
// Two of the four lamps of B's red failed on an extra-low-voltage head: the application's simulated
// load of it falls from 40 to 20, as the head's second Failure item sets it.
constexpr int FAILED_LAMPS = 2;
constexpr uint8_t FAILED_LOAD = 20;
constexpr int B_RED_LOAD = 3 * B + RED;

// A fault as the user makes and removes it: through the entries the signal heads' commands use,
// or the relay simulation's contact. held() tells whether the simulated hardware still has a fault
// that no check of the self-test sees.
struct hw_fault {
    const char* name;
    const char* example;
    void (*make)();
    void (*mend)();
    const char* text;  // the self-test check's failure text, or nullptr when no check sees it
    bool (*held)();
    bool shuts_down;  // a normal run finds it and shuts the junction down
};

void force_amber_of_a_on() {
    sim_lamp_fault_set(A, AMBER, KIND_FORCED_ON);
}
void mend_amber_of_a() {
    sim_lamp_fault_clear(A, AMBER, KIND_FORCED_ON);
}
void force_red_of_a_off() {
    sim_lamp_fault_set(A, RED, KIND_LAMP_FAILED);
}
void mend_red_of_a() {
    sim_lamp_fault_clear(A, RED, KIND_LAMP_FAILED);
}
void stick_relay_a() {
    RELAY_Sim_set_stuck(RELAY_SIM_RELAY_1, 1);
}
void mend_relay_a() {
    RELAY_Sim_set_stuck(RELAY_SIM_RELAY_1, 0);
}
// The head's Failure item: the application's simulated load and the lamps at the junction.
void fail_lamps_of_b_red() {
    LMU_sim_load_hold(B_RED_LOAD, FAILED_LOAD);
    SIM_lamps_failed_set(B, RED, FAILED_LAMPS);
}
void mend_lamps_of_b_red() {
    LMU_sim_load_release(B_RED_LOAD);
    SIM_lamps_failed_set(B, RED, 0);
}
bool lamps_of_b_red_failed() {
    return LMU_sim_loads[B_RED_LOAD] == FAILED_LOAD && sim_lamps_failed.failed[B][RED] == FAILED_LAMPS;
}
bool nothing_held() {
    return false;
}
void drift_the_reference() {
    PHP_Sim_set_failure(PHP_SIM_ADC_DRIFT, 1);
}
void mend_the_reference() {
    PHP_Sim_set_failure(PHP_SIM_ADC_DRIFT, 0);
}
void card_1_refuses() {
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_REFUSES, 1);
}
void card_1_takes() {
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_REFUSES, 0);
}
void stick_a_memory_bit() {
    PHP_Sim_set_failure(PHP_SIM_DPR_BIT_STUCK, 1);
}
void mend_the_memory() {
    PHP_Sim_set_failure(PHP_SIM_DPR_BIT_STUCK, 0);
}
void wire_card_1_past_the_relays() {
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_PAST_RELAYS, 1);
}
void wire_card_1_through_the_relays() {
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_PAST_RELAYS, 0);
}

const hw_fault FAULTS[] = {
    {"AmberForcedOn", "example", force_amber_of_a_on, mend_amber_of_a, "Mon Val Failed", nothing_held, true},
    {"RedForcedOff", "example", force_red_of_a_off, mend_red_of_a, "R-00000001+00000000", nothing_held, true},
    {"RelayAStuck", "example", stick_relay_a, mend_relay_a, "Relay A Fault", nothing_held, true},
    {"ReferenceDrift", "example", drift_the_reference, mend_the_reference, "2.5V Reading:17% HI",
     nothing_held, false},
    {"CardRedForcedOff", "lamp_switch", force_red_of_a_off, mend_red_of_a, "SEC Fault FLF2:20  ",
     nothing_held, true},
    {"CardAmberForcedOn", "lamp_switch", force_amber_of_a_on, mend_amber_of_a, "SEC Fault FLF2:20  ",
     nothing_held, true},
    {"CardRefusesItsConfiguration", "lamp_switch", card_1_refuses, card_1_takes, "\rLS1 DOWNLOAD FAIL",
     nothing_held, false},
    {"DualPortMemoryBitStuck", "example", stick_a_memory_bit, mend_the_memory, "PBus Fault FLF2:200  ",
     nothing_held, true},
    {"CardWiredPastTheRelays", "lamp_switch", wire_card_1_past_the_relays, wire_card_1_through_the_relays,
     "Relay A HFF Fault", nothing_held, false},
    {"LampsFailed", "lamp_switch", fail_lamps_of_b_red, mend_lamps_of_b_red, nullptr, lamps_of_b_red_failed,
     false},
};

// The restarts a user has after making the fault in a normal run.
enum class restart_kind {
    NORMAL,         // the status window's Restart
    SELF_TEST,      // Restart in Self-Test
    RESERVE_STATE,  // the application stopped by a Reserve State, then Resume
    FATAL_STOP,     // Restart in Self-Test, its check's fatal stop, then Restart in Self-Test again
};

struct restart_case {
    const hw_fault* fault;
    restart_kind kind;
};

const char* kind_name(restart_kind k) {
    switch (k) {
        case restart_kind::NORMAL:
            return "Restart";
        case restart_kind::SELF_TEST:
            return "RestartInSelfTest";
        case restart_kind::RESERVE_STATE:
            return "ReserveState";
        case restart_kind::FATAL_STOP:
            return "AfterFatalStop";
    }
    return "";
}

void PrintTo(const restart_case& c, std::ostream* os) {
    *os << c.fault->name << " " << kind_name(c.kind);
}

std::vector<restart_case> restart_cases() {
    std::vector<restart_case> cases;
    for (const hw_fault& f : FAULTS) {
        for (restart_kind k : {restart_kind::NORMAL, restart_kind::SELF_TEST, restart_kind::RESERVE_STATE,
                               restart_kind::FATAL_STOP}) {
            // A fault that no check of the self-test sees never makes it stop.
            if (f.text == nullptr && k == restart_kind::FATAL_STOP) {
                continue;
            }
            cases.push_back({&f, k});
        }
    }
    return cases;
}

class FaultOverRestart : public SelfTestHarness, public ::testing::WithParamInterface<restart_case> {
  protected:
    // The self-test fails the check with its text and ends the controller with it.
    void expect_check_fails(const char* text) {
        ASSERT_TRUE(run_until_stopped(TO_STOP)) << port_;
        ASSERT_EQ(fatal_texts.size(), 1u);
        std::string boxed = text;
        boxed.erase(0, boxed.find_first_not_of('\r'));
        EXPECT_EQ(fatal_texts[0], boxed);
        EXPECT_STREQ(selftest_failure_text(), text);
        EXPECT_NE(port_.find(text), std::string::npos) << port_;
    }
};

TEST_P(FaultOverRestart, TheFaultStaysUntilClearedAndTheSelfTestFailsWithItsCheck) {
    const hw_fault& f = *GetParam().fault;
    const restart_kind kind = GetParam().kind;
    ASSERT_NO_FATAL_FAILURE(load_and_start(f.example));
    host_hooks.fatal_error = record_fatal;
    step(50);
    if (kind == restart_kind::RESERVE_STATE) {
        // The primary holds the junction, the application stopped, when the user makes the fault.
        reserve_state_request();
        ASSERT_TRUE(step_until([] { return app_is_stopped() != 0; }, 20)) << log_warnings_and_errors(0);
    }
    f.make();
    step(1);
    ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0) << "the fault has not yet shut the junction down";

    switch (kind) {
        case restart_kind::NORMAL:
            restart_in(false, "");
            // The primary's start-up finds the hardware as the user left it, and its supervision
            // the fault.
            if (f.shuts_down) {
                EXPECT_TRUE(step_until([] { return prim_status_record[ST_SHUTDOWN_FLAGS] != 0; }, TO_STOP))
                    << log_warnings_and_errors(0);
            } else {
                ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));
                step(100);
            }
            break;
        case restart_kind::RESERVE_STATE:
            // Resume: the application starts again, the primary running on.
            restart_in(false, "");
            ASSERT_EQ(app_is_stopped(), 0u);
            step(100);
            break;
        case restart_kind::SELF_TEST:
            break;
        case restart_kind::FATAL_STOP:
            restart_in(true, "N");
            ASSERT_NO_FATAL_FAILURE(expect_check_fails(f.text));
            fatal_texts.clear();
            break;
    }
    restart_in(true, "N");
    if (f.text != nullptr) {
        ASSERT_NO_FATAL_FAILURE(expect_check_fails(f.text));
    } else {
        // No check of the self-test sees it, and the hardware still has it.
        ASSERT_TRUE(run_until_port_shows("Pass 0001 Complete.", TO_FIRST_PASS)) << port_;
        EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
        EXPECT_TRUE(f.held());
        restart_in(false, "");
        ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300));
        EXPECT_TRUE(f.held()) << "kept over the normal start after the self-test";
    }

    // Cleared, as Normal on the head's menu clears it: the self-test passes its first pass.
    f.mend();
    EXPECT_FALSE(f.held());
    fatal_texts.clear();
    restart_in(true, "N");
    EXPECT_TRUE(run_until_port_shows("Pass 0001 Complete.", TO_FIRST_PASS)) << port_;
    EXPECT_FALSE(selftest_failed()) << selftest_failure_text();
    EXPECT_TRUE(fatal_texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultOverRestart, ::testing::ValuesIn(restart_cases()),
                         [](const ::testing::TestParamInfo<restart_case>& info) {
                             return std::string(info.param.fault->name) + "_" + kind_name(info.param.kind);
                         });

}  // namespace
