// The light rail junction run by the whole firmware pair: the tram's detectors drive the unit's
// state machines, its influences take the stream into light rail mode and serve the tram phase,
// the priority queues choose the controlling unit, phases passed over get compensation, and
// out-of-order events make an event faulty, which clears itself or by the fault log's reset.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/priority_units.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
using example_lines::ADVANCE;
using example_lines::AT_STOPLINE;
using example_lines::CANCEL;
using example_lines::CLEARED;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::PREPARE;
using example_lines::PUSH_BUTTON_C;
constexpr int CALLS_PER_SECOND = 5;

class LrtScenarioTest : public ScenarioTest {
  protected:
    void TearDown() override {
        EXPECT_EQ(joined(traffic_violations()), "");
        // Every passage here follows the unit's state machines: no invalid transition.
        EXPECT_EQ(count_log_lines_containing("Internal Fault"), 0);
        ScenarioTest::TearDown();
    }

    void start_va(const std::string& variant = "") { start_va_resting("light_rail", variant, A); }

    void seconds(int s) { step(s * CALLS_PER_SECOND); }

    void pulse(int line) {
        set_input(line, true);
        step(2);
        set_input(line, false);
        step(1);
    }

    int until_green(int phase, int max_seconds) {
        return until_steady_green(phase, max_seconds * CALLS_PER_SECOND);
    }
    int until_not_green(int phase, int max_seconds) {
        return until_steady_green(phase, max_seconds * CALLS_PER_SECOND, false);
    }

    static uint8_t slot(int k) { return lrt_ram.slot_state[0][k]; }
};

// A whole passage: PREPARE keeps the stream from C's stage, ADVANCE moves it to B, the stop line
// holds B for the tram beyond B's maximum green, STOPLINE_CLEARED ends B and CANCEL ends the
// passage; the stream runs LRT mode meanwhile and vehicle actuated after.
TEST_F(LrtScenarioTest, TramPassageDrivesTheUnitAndServesTheTramPhase) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    type_handset("WID=40\r");
    pulse(PREPARE);
    EXPECT_GE(find_log_line("LRT unit 0, start_event_delay: Start PREPARE_DELAY of 0 for timeset 0"), 0);
    step(1);
    EXPECT_EQ(slot(0), LRT_STATE_PREPARE_ACTIONS);
    EXPECT_EQ(stream_mode[0], MODE_LRT);
    EXPECT_GE(
        find_log_line(
            "LRT unit 0, run_influence: Run MEDIUM_PRIORITY_INFLUENCE Allow move with associated phase B"),
        0);
    // The handset's light-rail pages: the unit's phase, its PREPARE step (Allow move, phase B, with
    // the step's seconds left) and its accepted events.
    EXPECT_EQ(type_handset("LUP 0\r"), "\r\nLUP 0:B\r");
    EXPECT_EQ(type_handset("LPS 0\r"), "\r\nLPS 0:4 B 9,-\r");
    EXPECT_EQ(type_handset("LUS 0\r"), "\r\nLUS 0:P---,4 B 9\r");
    EXPECT_EQ(type_handset("TTC\r"), "\r\nTTC:0\r");
    // C demanded while only B's stage is allowed: C waits.
    pulse(PUSH_BUTTON_C);
    seconds(5);
    EXPECT_EQ(greens_started(C), 0);

    const int advance = static_cast<int>(ticks().size());
    pulse(ADVANCE);
    EXPECT_EQ(slot(1), LRT_STATE_ADVANCE_DELAY);
    const int green_b = until_green(B, 15);
    ASSERT_GE(green_b, 0);
    EXPECT_EQ(slot(1), LRT_STATE_ADVANCE_ACTIONS);
    EXPECT_EQ(slot(0), LRT_STATE_PREPARE_COMPLETE) << "ADVANCE ended the PREPARE influences";
    // 2 s ADVANCE delay, then A's amber and B's red-amber inside the 5 s intergreen.
    EXPECT_LE(green_b - advance, 8 * CALLS_PER_SECOND);
    EXPECT_EQ(greens_started(C), 0);

    pulse(AT_STOPLINE);
    step(2);
    EXPECT_EQ(slot(2), LRT_STATE_STOPLINE_ACTION);
    EXPECT_EQ(slot(1), LRT_STATE_ADVANCE_COMPLETE) << "the stop line ended the ADVANCE influences";
    EXPECT_EQ(lrt_ram.ext_state[0], INSERT_EXTNS_FAZ_ROW) << "the tram phase is extended continuously";
    EXPECT_GE(find_log_line("LRT unit 0, LRT Request latched for LRT Phase B"), 0);
    // B stays green for the tram while A and C wait: past its minimum green and the ADVANCE step,
    // within its maximum green (30 s, running since B's green began with C waiting).
    pulse(DETECTOR_A);
    step(green_b + 25 * CALLS_PER_SECOND - static_cast<int>(ticks().size()));
    EXPECT_TRUE(steady_green(last(), B));
    EXPECT_EQ(stream_mode[0], MODE_LRT);
    // The handset's stream display names the unit that runs the stream.
    EXPECT_NE(type_handset("STS 0\r").find("STS 0:LRT0 S1"), std::string::npos);

    const int cleared = static_cast<int>(ticks().size());
    pulse(CLEARED);
    const int end_b = until_not_green(B, 10);
    ASSERT_GE(end_b, 0);
    EXPECT_LE(end_b - cleared, 2 * CALLS_PER_SECOND) << "B ends once the tram has passed";
    EXPECT_GE(find_log_line("LRT unit 0, LRT Phase B termination requested by event PE_STOPLINE_CLEARED"), 0);

    pulse(CANCEL);
    step(2);
    EXPECT_EQ(slot(2), LRT_STATE_IDLE);
    ASSERT_GE(until_green(C, 30), 0) << "C served after the tram";
    ASSERT_GE(until_green(A, 30), 0);
    seconds(2);
    EXPECT_EQ(stream_mode[0], MODE_VA);
    EXPECT_EQ(lrt_ram.controlling_unit[0], 255);
    EXPECT_EQ(fault_indication_bytes[FAULT_INDICATION_LRT], 0) << "an orderly passage is no fault";
}

// A second unit on phase A with only a medium-priority influence (Allow move) does not take the
// stream from the tram unit, which has a high-priority entry (Immediate Move); once the tram unit
// has gone the second unit controls the stream.
TEST_F(LrtScenarioTest, HighPriorityEntryKeepsControlOfTheStream) {
    const std::string second_unit =
        "cfg_LRT_range 1 0\n"
        "cfg_LRT_phase[0]@1 0\n"
        "cfg_LRT_event_inp@20 u16:0x01 u16:646\n"
        "cfg_LRT_LPI[0][0][0]@12 4 0 0*10\n"
        "cfg_LRT_LP_inf_time[0][0][0]@48 60 255*5\n"
        "cfg_LRT_mon_data[0][0]@4 1 1 2 1\n";
    ASSERT_NO_FATAL_FAILURE(start_va(second_unit));
    pulse(ADVANCE);
    seconds(3);
    ASSERT_EQ(lrt_ram.controlling_unit[0], 0);
    set_input(8, true);  // unit 1's PREPARE (port 1 bit 0)
    step(3);
    set_input(8, false);
    EXPECT_EQ(lrt_ram.mode_request[1], 4) << "unit 1 requests LRT mode for its Allow move";
    for (int i = 0; i < 8 * CALLS_PER_SECOND; ++i) {
        step(1);
        ASSERT_EQ(lrt_ram.controlling_unit[0], 0) << "call " << i;
    }
    ASSERT_GE(until_green(B, 15), 0);
    // The tram unit's ADVANCE sequence runs out (15 s); unit 1 then controls the stream.
    ASSERT_TRUE(step_until([] { return lrt_ram.controlling_unit[0] == 1; }, 20 * CALLS_PER_SECOND));
    EXPECT_GE(find_log_line("stream 0, set_controlling_unit: Updating Controlling LRT unit to 1"), 0);
    pulse(DETECTOR_A);
    pulse(PUSH_BUTTON_C);
    ASSERT_GE(until_green(A, 30), 0) << "unit 1's Allow move admits only A's stage";
    seconds(20);
    EXPECT_EQ(greens_started(C), 0);
    EXPECT_EQ(stream_mode[0], MODE_LRT);
}

// ADVANCE moves the stream from C's stage to B's, passing over A's stage while A is demanded: A's
// compensation time is raised from the tram unit's table when B gains right of way, and A then
// keeps green that much longer after its maximum green.
TEST_F(LrtScenarioTest, PhasePassedOverByTheTramGetsCompensation) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    pulse(PUSH_BUTTON_C);
    ASSERT_GE(until_green(C, 20), 0);
    set_input(DETECTOR_A, true);
    pulse(ADVANCE);
    ASSERT_GE(until_green(B, 20), 0);
    step(1);
    EXPECT_EQ(priority_units_ram.compensation_seconds[A], 8);
    EXPECT_GE(find_log_line(
                  "LRT unit 0, update_compensation_times: Updating phase A compensation time from 0 to 8"),
              0);
    pulse(CANCEL);
    const int green_a = until_green(A, 60);
    ASSERT_GE(green_a, 0);
    const int from = static_cast<int>(ticks().size());
    pulse(DETECTOR_B);  // starts A's maximum green
    const int end_a = until_not_green(A, 60);
    ASSERT_GE(end_a, 0);
    EXPECT_GE(end_a - from, (MAXTME[A] + 8) * CALLS_PER_SECOND - 2);
    EXPECT_LE(end_a - from, (MAXTME[A] + 8) * CALLS_PER_SECOND + 5);
    EXPECT_GE(find_log_line("Phase A compensated with an extra 8 seconds"), 0);
    set_input(DETECTOR_A, false);
    ASSERT_GE(until_green(B, 30), 0);
}

// STOPLINE_CLEARED without the events before it is out of order: the first bad observation makes
// it suspect, the second faulty (limit 2), which raises the light rail fault indication; a faulty
// event is ignored. (The CANCEL after each finds STOPLINE_PRESENCE missing, which goes faulty too.) It clears
// by itself after good passages (auto-clear) or at once by RFL=1.
TEST_F(LrtScenarioTest, OutOfOrderEventsRaiseTheFaultAndItIsCleared) {
    enum class Clear { automatic, fault_log_reset, indication_button };
    struct Case {
        const char* name;
        Clear by;
    };
    const Case cases[] = {{"auto-clear", Clear::automatic},
                          {"RFL=1", Clear::fault_log_reset},
                          {"Reset Fault(s)", Clear::indication_button}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start_va(c.by == Clear::fault_log_reset ? "PME_CODE 5\n" : ""));
        EXPECT_EQ(fault_indication_buttons[FAULT_INDICATION_LRT].text, nullptr) << "no fault, no button";
        pulse(CLEARED);
        pulse(CANCEL);
        seconds(1);
        EXPECT_NE(lrt_fault_data.suspect_events[LRT_STOPLINE_CLEARED] & 1u, 0u);
        EXPECT_EQ(lrt_fault_data.fault_events[LRT_STOPLINE_CLEARED] & 1u, 0u);
        pulse(CLEARED);
        pulse(CANCEL);
        seconds(1);
        EXPECT_NE(lrt_fault_data.fault_events[LRT_STOPLINE_CLEARED] & 1u, 0u);
        EXPECT_EQ(fault_indication_bytes[FAULT_INDICATION_LRT], 1);
        EXPECT_GE(find_log_line("LRT unit 0, STOPLINE_CLEARED Event gone faulty, LRT Phase B"), 0);
        // The indication offers its reset button while the event is faulty.
        ASSERT_NE(fault_indication_buttons[FAULT_INDICATION_LRT].text, nullptr);
        EXPECT_STREQ(fault_indication_buttons[FAULT_INDICATION_LRT].text, "Reset Fault(s)");

        if (c.by == Clear::indication_button) {
            fault_indication_button_press(FAULT_INDICATION_LRT);
            seconds(1);
            EXPECT_GE(find_log_line(
                          "LRT unit 0, STOPLINE_CLEARED Event no longer faulty, LRT Phase B, manual-clear"),
                      0);
        } else if (c.by == Clear::fault_log_reset) {
            type_handset("PME=5\r");
            type_handset("RFL=1\r");
            seconds(1);
            EXPECT_GE(find_log_line(
                          "LRT unit 0, STOPLINE_CLEARED Event no longer faulty, LRT Phase B, manual-clear"),
                      0);
        } else {
            // Two orderly passages: the faulty event is ignored but counts as a good observation.
            for (int n = 0; n < 2; ++n) {
                pulse(PREPARE);
                pulse(ADVANCE);
                ASSERT_GE(until_green(B, 20), 0);
                pulse(AT_STOPLINE);
                seconds(1);
                pulse(CLEARED);
                seconds(1);
                pulse(CANCEL);
                ASSERT_GE(until_green(A, 40), 0);
                seconds(MINTME[A]);
            }
            EXPECT_GE(find_log_line("LRT unit 0, LRT_debounce_inputs: STOPLINE_CLEARED Faulty Event ignored"),
                      0);
            EXPECT_GE(
                find_log_line("LRT unit 0, STOPLINE_CLEARED Event no longer faulty, LRT Phase B, auto-clear"),
                0);
        }
        EXPECT_EQ(lrt_fault_data.fault_events[LRT_STOPLINE_CLEARED] & 1u, 0u);
        EXPECT_EQ(fault_indication_bytes[FAULT_INDICATION_LRT], 0);
        EXPECT_EQ(fault_indication_buttons[FAULT_INDICATION_LRT].text, nullptr) << "dropped with the fault";
        EXPECT_EQ(joined(traffic_violations()), "");
        ticks_.clear();
    }
}

// The tram unit serving its LRT request opens its overlap window (2 s); once it has run, the units
// it names (cfg_LRT_inh: unit 1) are overlap-inhibited for its overlap inhibit period (10 s).
TEST_F(LrtScenarioTest, OverlapWindowThenInhibitsTheNamedUnits) {
    ASSERT_NO_FATAL_FAILURE(
        start_va("cfg_LRT_range 1 0\ncfg_LRT_phase[0]@1 0\ncfg_LRT_inh u16:0x0002\ncfg_LRT_LOW[0][0] 2*8\n"
                 "cfg_LRT_LOI[0][0] 1*8\n"));
    pulse(ADVANCE);
    ASSERT_GE(until_green(B, 15), 0);
    set_input(AT_STOPLINE, true);
    ASSERT_TRUE(step_until([] { return lrt_ram.overlap_window_used[0] != 0; }, 5));
    set_input(AT_STOPLINE, false);
    const int opened = static_cast<int>(ticks().size());
    ASSERT_TRUE(step_until([] { return lrt_ram.inhibit[1][1] != 0; }, 4 * CALLS_PER_SECOND));
    EXPECT_GE(static_cast<int>(ticks().size()) - opened, 2 * CALLS_PER_SECOND - 1);
    EXPECT_LE(static_cast<int>(ticks().size()) - opened, 2 * CALLS_PER_SECOND + 1);
    EXPECT_EQ(lrt_ram.status[1] & (1u << 24), 0u) << "unit 1's status shows the overlap inhibit";
    EXPECT_EQ(lrt_ram.inhibit[0][1], 0) << "the unit does not inhibit itself";
    const int inhibited = static_cast<int>(ticks().size());
    ASSERT_TRUE(step_until([] { return lrt_ram.inhibit[1][1] == 0; }, 12 * CALLS_PER_SECOND));
    EXPECT_GE(static_cast<int>(ticks().size()) - inhibited, 10 * CALLS_PER_SECOND - 5);
    pulse(CLEARED);
    pulse(CANCEL);
    ASSERT_GE(until_green(A, 30), 0);
}

// An input held on gives one event; with flag bit 1 (two agreeing samples) an input that flickers
// from call to call gives none, and a steady one gives its event.
TEST_F(LrtScenarioTest, EventsAreRisingEdgesOfTheTakenInput) {
    struct Case {
        const char* name;
        const char* variant;
        bool flicker;
        int events;
    };
    const Case cases[] = {
        {"held on", "", false, 1},
        {"two samples, flickering", "cfg_LRT_event_inv[0][0] 2\n", true, 0},
        {"two samples, steady", "cfg_LRT_event_inv[0][0] 2\n", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start_va(c.variant));
        const int before = count_log_lines_containing("Start PREPARE_DELAY");
        for (int i = 0; i < 10 * CALLS_PER_SECOND; ++i) {
            set_input(PREPARE, !c.flicker || i % 2 == 0);
            step(1);
        }
        set_input(PREPARE, false);
        step(2);
        EXPECT_EQ(count_log_lines_containing("Start PREPARE_DELAY") - before, c.events);
        EXPECT_EQ(joined(traffic_violations()), "");
        ticks_.clear();
    }
}

// ADVANCE steps "Immediate Move" B, then "Add Immediate Move" A: LRT mode requests both phases.
// While ADVANCE influences run, a PREPARE event does not take its slot to PREPARE_DELAY.
TEST_F(LrtScenarioTest, AddImmediateMoveKeepsBothPhasesAndPrepareWaitsForAdvance) {
    ASSERT_NO_FATAL_FAILURE(
        start_va("cfg_LRT_LPA[0][0][0] 1 1 5 0 0*8\ncfg_LRT_LA_inf_time[0][0][0] 3 20 255*4\n"));
    pulse(ADVANCE);
    ASSERT_TRUE(step_until([] { return lrt_ram.step[0][1] == 1; }, 10 * CALLS_PER_SECOND));
    step(1);
    EXPECT_EQ(lrt_ram.influence_phases[0], (1u << A) | (1u << B));
    EXPECT_EQ(mode_masks[MODE_LRT][PAIR_REQUEST].phases & ((1u << A) | (1u << B)), (1u << A) | (1u << B))
        << "LRT mode's request pair asks for both phases";
    ASSERT_EQ(slot(1), LRT_STATE_ADVANCE_ACTIONS);
    pulse(PREPARE);
    EXPECT_EQ(slot(0), LRT_STATE_IDLE);
    EXPECT_GE(
        find_log_line("LRT unit 0, update_unit_state: Ignoring PREPARE State Transition on PREPARE event to "
                      "state LRT_STATE_PREPARE_DELAY as currently running ADVANCE Influences in state "
                      "LRT_STATE_ADVANCE_ACTIONS"),
        0);
    pulse(CANCEL);
    ASSERT_GE(until_green(A, 40), 0);
}

// The tram waits at the stop line while A is demanded: B's maximum green (30 s) ends B before the
// tram has passed. B has begun its amber, so it is not returned to green: it ends through red, A
// gets its turn, and the tram, still waiting, is served by B's next green, which holds for it until
// it has passed. (The lamp-time rules of the fixture see every amber go to red.)
TEST_F(LrtScenarioTest, TramHeldPastTheMaximumGreenIsServedByTheNextGreen) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    pulse(ADVANCE);
    const int green_b = until_green(B, 15);
    ASSERT_GE(green_b, 0);
    pulse(DETECTOR_A);  // A waits: B's maximum green runs
    seconds(3);
    set_input(AT_STOPLINE, true);  // the tram stands on the stop-line detector
    const int end_b = until_not_green(B, 40);
    ASSERT_GE(end_b, 0) << "B's maximum green ended it";
    EXPECT_GE(find_log_line("LRT unit 0, LRT Phase B termination requested by event PE_MAX_GRN_EXPIRED"), 0);
    EXPECT_EQ(ticks()[end_b].lamps[B], LAMP_AMBER);
    // B ends through red; A's green comes before B's next one.
    const int green_a = until_green(A, 30);
    ASSERT_GE(green_a, 0) << "A served after B's maximum green";
    for (int k = end_b; k <= green_a; ++k) {
        EXPECT_FALSE(steady_green(ticks()[k], B)) << "call " << ticks()[k].call;
    }
    EXPECT_EQ(count_log_lines_containing("requesting return of LRT Phase B to GRN"), 0)
        << "no return asked for a phase in its amber";
    EXPECT_EQ(lrt_ram.return_waiting | lrt_ram.return_requested, 0);
    // The tram still waits at the stop line: B's next green serves it and holds until it has passed.
    const int again = until_green(B, 60);
    ASSERT_GE(again, 0) << "the waiting tram is served by B's next green";
    seconds(MINTME[B] + 2);
    EXPECT_TRUE(steady_green(last(), B)) << "B held for the tram";
    EXPECT_EQ(stream_mode[0], MODE_LRT);
    EXPECT_EQ(lrt_ram.ext_state[0], INSERT_EXTNS_FAZ_ROW) << "the tram phase is extended again";
    set_input(AT_STOPLINE, false);
    pulse(CLEARED);
    ASSERT_GE(until_not_green(B, 10), 0) << "B ends once the tram has passed";
    pulse(CANCEL);
    ASSERT_GE(until_green(A, 40), 0) << "the junction goes on after the tram";
    EXPECT_EQ(lrt_ram.return_waiting | lrt_ram.return_requested, 0);
    EXPECT_EQ(count_log_lines_containing("Flexible Lamp Sequencing not enabled"), 0);
}

// The tram stays at the stop line past a cancel time-out of 20 s, within B's maximum green: the
// time-out ends the unit's LRT request and B before the tram has passed. With no request left to
// return it, and B in its amber, the stream moves on to A and B does not return.
TEST_F(LrtScenarioTest, TramPhaseEndedByTheCancelTimeOutCannotReturnOnceItsStageHasGone) {
    ASSERT_NO_FATAL_FAILURE(start_va("cfg_LRT_LEC[0][0] 20*8"));
    pulse(ADVANCE);
    const int green_b = until_green(B, 15);
    ASSERT_GE(green_b, 0);
    pulse(DETECTOR_A);
    seconds(3);
    pulse(AT_STOPLINE);
    const int end_b = until_not_green(B, 30);
    ASSERT_GE(end_b, 0);
    EXPECT_LT(end_b - green_b, 30 * CALLS_PER_SECOND) << "ended before B's maximum green";
    EXPECT_GE(
        find_log_line("LRT unit 0, LRT Phase B termination requested by event PE_CANCEL_EVENT_TIMER_EXPIRED"),
        0);
    ASSERT_GE(until_green(A, 15), 0) << "the stream moved on";
    const int a_green = static_cast<int>(ticks().size()) - 1;
    EXPECT_EQ(count_log_lines_containing("requesting return of LRT Phase B to GRN"), 0);
    EXPECT_EQ(lrt_ram.return_waiting | lrt_ram.return_requested, 0);
    seconds(5);
    for (int k = end_b; k < static_cast<int>(ticks().size()); ++k) {
        EXPECT_FALSE(steady_green(ticks()[k], B)) << "call " << ticks()[k].call;
    }
    EXPECT_GT(static_cast<int>(ticks().size()), a_green);
    pulse(CLEARED);
    pulse(CANCEL);
}

// B's sequence as if its amber took the application's events, named green as its next step and
// counted the phase as stopped, and an application asking for B's green whenever B's amber is lit
// (special conditioning reads the lamps the primary reports, ENG 194, and writes the request into
// B's byte for the primary): with the tram held at the stop line past B's maximum green, B's stage
// standing, the primary still takes no green for B while it shows its amber. B's amber lasts its
// time and goes to red, and the tram is served by B's next green.
TEST_F(LrtScenarioTest, ThePrimaryTakesNoGreenForAPhaseInItsAmber) {
    ASSERT_NO_FATAL_FAILURE(start_va(
        "lmpseq[2]@64 0x20 0x04 0x84 0 0 0 0 1 0 3 0 0\nINTERP u16:17 u16:194 u16:4 u16:0x02 u16:13 u16:3 "
        "u16:27 u16:0x80 u16:363 u16:0\n"));
    pulse(ADVANCE);
    ASSERT_GE(until_green(B, 15), 0);
    pulse(DETECTOR_A);
    seconds(3);
    set_input(AT_STOPLINE, true);
    const int end_b = until_not_green(B, 40);
    ASSERT_GE(end_b, 0);
    EXPECT_GE(find_log_line("LRT unit 0, LRT Phase B termination requested by event PE_MAX_GRN_EXPIRED"), 0);
    seconds(AUXTME[B] + 2);
    const int red_b = first_tick_with_code(B, 0x40, end_b, true);
    ASSERT_GE(red_b, 0) << "B ends through red";
    EXPECT_GE(red_b - end_b, AUXTME[B] * CALLS_PER_SECOND) << "B's whole amber";
    for (int k = end_b; k < red_b; ++k) {
        EXPECT_EQ(ticks()[k].lamps[B], LAMP_AMBER) << "call " << ticks()[k].call;
    }
    ASSERT_GE(until_green(B, 60), 0) << "the tram is served by B's next green";
    set_input(AT_STOPLINE, false);
    pulse(CLEARED);
    pulse(CANCEL);
    ASSERT_GE(until_green(A, 40), 0);
}

// Ended the same way but with no flexible step in B's sequence (the plain amber of row 0): the
// unit asks once and is told; B goes on to red and the junction carries on.
TEST_F(LrtScenarioTest, WithoutAFlexibleStepTheReturnIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start_va("fazseq 0 0 1"));
    pulse(ADVANCE);
    const int green_b = until_green(B, 15);
    ASSERT_GE(green_b, 0);
    pulse(DETECTOR_A);
    seconds(3);
    pulse(AT_STOPLINE);
    ASSERT_GE(until_not_green(B, 40), 0);
    seconds(1);
    EXPECT_GE(find_log_line("stream 0, LRT_implement: LRT unit 0 requesting return of LRT Phase B to GRN"),
              0);
    EXPECT_GE(
        find_log_line("LRT unit 0 can't return LRT Phase B to ROW (Flexible Lamp Sequencing not enabled)"),
        0);
    EXPECT_GE(find_log_line("(Flexible Lamp Sequencing not enabled) [at Warning level for Simulation only]"),
              0);
    seconds(4);
    EXPECT_EQ(last().lamps[B], LAMP_RED);
    EXPECT_EQ(lrt_ram.return_waiting | lrt_ram.return_requested, 0);
    pulse(CLEARED);
    pulse(CANCEL);
    ASSERT_GE(until_green(A, 30), 0);
}

// A tram's passage as its detectors see it: the event inputs pulsed in the passage's order (each
// after its gap), the stop-line detector occupied from the tram's arrival until it leaves, which it
// does only once it has stood there its dwell from B's green, and only on a green of B. Between trams, random
// traffic on A's and B's detectors and C's push button.
struct passage_T {
    std::vector<int> events;  // event input lines in the order the tram passes them
    int dwell_s = 2;          // seconds at the stop line after B's green began
};

class TramRun {
  public:
    explicit TramRun(uint32_t seed) : random_(seed) {}

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // A random passage: mostly in order; now and then an event missing or two events swapped
    // (a faulty detector), and sometimes a dwell past B's maximum green.
    passage_T random_passage() {
        passage_T p{{PREPARE, ADVANCE, AT_STOPLINE, CLEARED, CANCEL}, uniform(1, 10)};
        const int kind = uniform(0, 9);
        if (kind == 0) {
            p.events.erase(p.events.begin() + uniform(0, 4));
        } else if (kind == 1) {
            const int k = uniform(0, 3);
            std::swap(p.events[k], p.events[k + 1]);
        } else if (kind <= 4) {
            p.dwell_s = uniform(MAXTME[B] + 5, 50);
        }
        return p;
    }

  private:
    std::mt19937 random_;
};

class LrtTramTest : public LrtScenarioTest {
  protected:
    // Runs a passage; with a stop-line event the tram waits for B's green (at most wait_s). The
    // seconds the tram waited at the stop line, -1 when it was not served.
    int run_passage(const passage_T& p, TramRun* run, int wait_s = 150) {
        int waited = 0;
        for (int line : p.events) {
            traffic(run, run->uniform(2, 8) * CALLS_PER_SECOND);
            if (line != AT_STOPLINE) {
                pulse(line);
                continue;
            }
            set_input(AT_STOPLINE, true);
            const int arrived = static_cast<int>(ticks().size());
            if (!wait_for_green_b(run, wait_s)) {
                set_input(AT_STOPLINE, false);
                return -1;
            }
            waited = (static_cast<int>(ticks().size()) - arrived) / CALLS_PER_SECOND;
            traffic(run, p.dwell_s * CALLS_PER_SECOND);
            // A tram that dwelt past B's green waits for the next one to leave.
            const bool served_again = wait_for_green_b(run, wait_s);
            set_input(AT_STOPLINE, false);
            if (!served_again) {
                return -1;
            }
        }
        return waited;
    }

    // Runs with traffic until B shows a steady green (true), or for at most wait_s (false).
    bool wait_for_green_b(TramRun* run, int wait_s) {
        for (int k = 0; k < wait_s * CALLS_PER_SECOND && !steady_green(last(), B); ++k) {
            traffic(run, 1);
        }
        return steady_green(last(), B);
    }

    // Random traffic on the junction's own inputs for a number of calls.
    void traffic(TramRun* run, int calls) {
        for (int i = 0; i < calls; ++i) {
            set_input(DETECTOR_A,
                      run->uniform(0, 60) == 0 || (last().lamps[A] == LAMP_GREEN && run->uniform(0, 6) == 0));
            set_input(DETECTOR_B, run->uniform(0, 80) == 0);
            set_input(PUSH_BUTTON_C, run->uniform(0, 150) == 0);
            step(1);
        }
    }
};

// Every kind of tram passage, each on a junction freshly started, with A and C demanded around it:
// the tram at the stop line is served by B's green, the junction goes on serving A and C after it,
// and the traffic rules (aspect order included, lamps sampled every 20 ms) hold throughout.
TEST_F(LrtTramTest, EveryKindOfPassageServesTheTramWithinTheTrafficRules) {
    struct Case {
        const char* name;
        passage_T passage;
        bool stops = true;  // the passage has a stop-line event
    };
    const Case cases[] = {
        {"in order", {{PREPARE, ADVANCE, AT_STOPLINE, CLEARED, CANCEL}, 4}},
        {"held past the maximum green", {{PREPARE, ADVANCE, AT_STOPLINE, CLEARED, CANCEL}, 45}},
        {"held past the cancel time-out", {{PREPARE, ADVANCE, AT_STOPLINE, CLEARED, CANCEL}, 70}},
        {"ADVANCE before PREPARE", {{ADVANCE, PREPARE, AT_STOPLINE, CLEARED, CANCEL}, 4}},
        {"CANCEL before STOPLINE_CLEARED", {{PREPARE, ADVANCE, AT_STOPLINE, CANCEL, CLEARED}, 4}},
        {"no ADVANCE", {{PREPARE, AT_STOPLINE, CLEARED, CANCEL}, 4}},
        {"no STOPLINE_CLEARED", {{PREPARE, ADVANCE, AT_STOPLINE, CANCEL}, 4}},
        {"no CANCEL", {{PREPARE, ADVANCE, AT_STOPLINE, CLEARED}, 4}},
        {"only the stop line", {{AT_STOPLINE}, 4}},
        {"turned back before the stop line", {{PREPARE, ADVANCE, CANCEL}, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start_va());
        TramRun run(7);
        pulse(PUSH_BUTTON_C);
        const int waited = run_passage(c.passage, &run);
        if (c.stops) {
            EXPECT_GE(waited, 0) << "the tram was served";
        }
        traffic(&run, 70 * CALLS_PER_SECOND);  // past the cancel time-out of a passage left open
        pulse(PUSH_BUTTON_C);
        pulse(DETECTOR_A);
        ASSERT_GE(until_green(C, 60), 0) << "C served after the tram";
        ASSERT_GE(until_green(A, 60), 0) << "A served after the tram";
        EXPECT_EQ(joined(traffic_violations()), "");
        ticks_.clear();
    }
    // A faulty event (STOPLINE_CLEARED out of order twice) is ignored by the next passages, whose
    // trams are still served.
    ASSERT_NO_FATAL_FAILURE(start_va());
    TramRun run(11);
    for (int n = 0; n < 2; ++n) {
        run_passage({{CLEARED, CANCEL}, 0}, &run);
    }
    EXPECT_NE(lrt_fault_data.fault_events[LRT_STOPLINE_CLEARED] & 1u, 0u) << "STOPLINE_CLEARED faulty";
    for (int n = 0; n < 2; ++n) {
        EXPECT_GE(run_passage({{PREPARE, ADVANCE, AT_STOPLINE, CLEARED, CANCEL}, 4}, &run), 0)
            << "a tram served with a faulty event";
    }
}

// Random trams, 105 minutes in seven runs of 15: each tram passes its detectors (now and then one
// missing or two swapped, sometimes dwelling past B's maximum green) with random traffic between.
// Every tram that reaches the stop line is served by B's green, every phase keeps being served,
// no amber is followed by anything but red, and no traffic rule is broken.
class LrtRandomTramTest : public LrtTramTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LrtRandomTramTest, EveryTramIsServedWithinTheTrafficRules) {
    constexpr int RUN_CALLS = 15 * 60 * CALLS_PER_SECOND;
    ASSERT_NO_FATAL_FAILURE(start_va());
    TramRun run(GetParam());
    int trams = 0;
    int held = 0;  // trams dwelling past B's maximum green
    int longest_wait = 0;
    while (static_cast<int>(ticks().size()) < RUN_CALLS) {
        traffic(&run, run.uniform(10, 90) * CALLS_PER_SECOND);
        const passage_T p = run.random_passage();
        const bool stops = std::find(p.events.begin(), p.events.end(), AT_STOPLINE) != p.events.end();
        const int waited = run_passage(p, &run);
        if (stops) {
            EXPECT_GE(waited, 0) << "tram " << trams << " not served by call " << last().call;
            longest_wait = std::max(longest_wait, waited);
            held += p.dwell_s > MAXTME[B] ? 1 : 0;
        }
        trams += 1;
    }
    std::printf(
        "seed %u: %d trams, %d held past B's maximum green (B ended by it %d times), longest wait at the "
        "stop line %d s\n",
        GetParam(), trams, held,
        count_log_lines_containing("termination requested by event PE_MAX_GRN_EXPIRED"), longest_wait);
    EXPECT_GE(trams, 6);
    for (int p : {A, B, C}) {
        EXPECT_GE(greens_started(p), 5) << "phase " << static_cast<char>('A' + p);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LrtRandomTramTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u));

// Light rail configured out (CNFMDE entry 17): the tram's inputs do nothing.
TEST_F(LrtScenarioTest, ConfiguredOutLightRailIgnoresTheTram) {
    ASSERT_NO_FATAL_FAILURE(start_va("CNFMDE@17 255\n"));
    pulse(PREPARE);
    pulse(ADVANCE);
    seconds(10);
    EXPECT_EQ(slot(0), LRT_STATE_IDLE);
    EXPECT_EQ(greens_started(B), 0);
    EXPECT_EQ(stream_mode[0], MODE_VA);
}

}  // namespace
