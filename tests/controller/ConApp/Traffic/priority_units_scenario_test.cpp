// The bus priority junction run by the whole firmware pair: a bus unit recalls and extends its
// phase within its extension and priority maximum and inhibits itself after service, an emergency
// vehicle unit takes the stream and gets its phase, and a stuck bus detector raises the priority
// detector fault, which good buses clear.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/priority_units.h"
#include "support/example_lines.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
using example_lines::BUS_B;
using example_lines::DETECTOR_A;
using example_lines::DETECTOR_B;
using example_lines::EMERGENCY_A;
using example_lines::PUSH_BUTTON_C;
constexpr int CALLS_PER_SECOND = 5;
constexpr int FLF_PDFM = 18;

class PriorityScenarioTest : public ScenarioTest {
  protected:
    void TearDown() override {
        EXPECT_EQ(joined(traffic_violations()), "");
        ScenarioTest::TearDown();
    }

    // The junction started; its stream runs VA with A resting at right of way past its minimum.
    void start_va() { start_va_resting("bus_priority", "", A); }

    void seconds(int s) { step(s * CALLS_PER_SECOND); }

    void pulse(int line) {
        set_input(line, true);
        step(1);
        set_input(line, false);
    }

    // Runs until the phase shows a steady green; the index of that tick, or -1.
    int until_green(int phase, int max_seconds) {
        return until_steady_green(phase, max_seconds * CALLS_PER_SECOND);
    }

    // Runs until the phase's steady green ends; the calls it lasted from the tick `from`, or -1.
    int green_calls_from(int phase, int from, int max_seconds) {
        const int end = until_steady_green(phase, max_seconds * CALLS_PER_SECOND, false);
        return end < 0 ? -1 : end - from;
    }

    bool mode_seen(uint8_t mode, int from) const {
        for (size_t i = static_cast<size_t>(from); i < ticks().size(); ++i) {
            if (ticks()[i].mode[0] == mode) {
                return true;
            }
        }
        return false;
    }

    // B at green by its own detector with A demanded behind it; the index of B's first green tick.
    int b_green_with_a_waiting() {
        pulse(DETECTOR_B);
        const int green = until_green(B, 20);
        pulse(DETECTOR_A);
        return green;
    }
};

TEST_F(PriorityScenarioTest, BusRecallsItsPhaseAndTheStreamReturnsToVa) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    seconds(10);
    EXPECT_EQ(greens_started(B), 0) << "nothing but the bus demands B";

    const int arrival = static_cast<int>(ticks().size());
    set_input(BUS_B, true);
    seconds(1);
    set_input(BUS_B, false);
    const int green = until_green(B, 20);
    ASSERT_GE(green, 0);
    EXPECT_TRUE(mode_seen(MODE_PRI, arrival));
    // A's amber and B's red-amber inside the 5 s intergreen.
    EXPECT_LE(green - arrival, 6 * CALLS_PER_SECOND);

    // The bus has gone before B's green: nothing extends B beyond its minimum green.
    const int lasted = green_calls_from(B, green, 30);
    EXPECT_GE(lasted, MINTME[B] * CALLS_PER_SECOND);
    EXPECT_LE(lasted, (MINTME[B] + 1) * CALLS_PER_SECOND);
    ASSERT_GE(until_green(A, 20), 0);
    seconds(1);
    EXPECT_EQ(stream_mode[0], MODE_VA);
    EXPECT_EQ(ticks().back().stage[0], 0);
}

// A bus arriving at B's green holds B: the extension runs 5 s after the bus leaves the detector,
// and a bus that stays gets the priority maximum (10 s) beyond B's own maximum green (30 s).
TEST_F(PriorityScenarioTest, BusAtGreenExtendsWithinItsLimits) {
    struct Case {
        int bus_seconds;  // the bus detector held from B's green start; 0 for no bus
        int min_green_seconds;
        int max_green_seconds;
    };
    const Case cases[] = {{0, 7, 8}, {4, 9, 10}, {90, 39, 41}};
    ASSERT_NO_FATAL_FAILURE(start_va());
    for (const Case& c : cases) {
        SCOPED_TRACE("bus for " + std::to_string(c.bus_seconds) + " s");
        const int green = b_green_with_a_waiting();
        ASSERT_GE(green, 0);
        int lasted = -1;
        if (c.bus_seconds == 0) {
            lasted = green_calls_from(B, green, 60);
        } else {
            set_input(BUS_B, true);
            for (int i = 0; i < c.bus_seconds * CALLS_PER_SECOND && steady_green(last(), B); ++i) {
                step(1);
                if (i == 2 * CALLS_PER_SECOND) {
                    // The handset's priority pages: the unit's extension timer runs (PVU bit 3), and
                    // B's stage holds the phase of an extending unit (PVS bit 2). Bit 7 comes first.
                    const std::string unit = type_handset("PVU 0\r");
                    const std::string stage = type_handset("PVS 1\r");
                    ASSERT_EQ(unit.size(), 17u) << unit;
                    ASSERT_EQ(stage.size(), 17u) << stage;
                    EXPECT_EQ(unit[8 + 4], '1') << unit;
                    EXPECT_EQ(stage[8 + 5], '1') << stage;
                }
            }
            if (steady_green(last(), B)) {
                set_input(BUS_B, false);
                lasted = green_calls_from(B, green, 60);
            } else {
                lasted = static_cast<int>(ticks().size()) - 1 - green;
            }
            EXPECT_TRUE(mode_seen(MODE_PRI, green));
        }
        EXPECT_GE(lasted, c.min_green_seconds * CALLS_PER_SECOND);
        EXPECT_LE(lasted, c.max_green_seconds * CALLS_PER_SECOND);
        set_input(BUS_B, false);
        ASSERT_GE(until_green(A, 30), 0) << "the waiting demand is served after the bus";
        seconds(MINTME[A]);
    }
}

TEST_F(PriorityScenarioTest, BusInsideTheInhibitAfterServiceWaits) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    set_input(BUS_B, true);
    seconds(1);
    set_input(BUS_B, false);
    const int first = until_green(B, 20);
    ASSERT_GE(first, 0);
    ASSERT_GE(until_green(A, 30), 0);
    // The second bus comes 15 s after the first got B; the unit's 20 s inhibit runs still.
    step(first + 15 * CALLS_PER_SECOND - static_cast<int>(ticks().size()));
    set_input(BUS_B, true);
    seconds(1);
    set_input(BUS_B, false);
    const int second = until_green(B, 30);
    ASSERT_GE(second, 0) << "the bus is served once the inhibit is over";
    EXPECT_GE(second - first, 20 * CALLS_PER_SECOND);
    EXPECT_LE(second - first, 28 * CALLS_PER_SECOND);
}

// With B held by its detector, an emergency vehicle for A ends B at its minimum green: A's green
// comes within B's minimum green and the intergreen, not at B's maximum.
TEST_F(PriorityScenarioTest, EmergencyVehicleGetsItsPhaseAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    set_input(DETECTOR_B, true);
    const int green_b = until_green(B, 20);
    ASSERT_GE(green_b, 0);
    step(1);
    set_input(EMERGENCY_A, true);
    const int green_a = until_green(A, 30);
    ASSERT_GE(green_a, 0);
    EXPECT_TRUE(mode_seen(MODE_EV, green_b));
    EXPECT_LE(green_a - green_b, (MINTME[B] + 6) * CALLS_PER_SECOND);
    // While the vehicle stays A is held, B's detector notwithstanding, up to A's maximum and the
    // unit's priority maximum.
    seconds(20);
    EXPECT_TRUE(steady_green(last(), A));
    type_handset("WID=40\r");
    // The handset's stream display names the emergency unit (unit 1; the bus unit is 0).
    EXPECT_EQ(type_handset("STS 0\r"), "\r\nSTS 0:EM/VEH1 S0   MAX\r");
    set_input(EMERGENCY_A, false);
    ASSERT_GE(until_green(B, 30), 0);
    set_input(DETECTOR_B, false);
}

TEST_F(PriorityScenarioTest, StuckBusDetectorRaisesThePriorityFaultAndGoodBusesClearIt) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    set_input(BUS_B, true);
    seconds(295);
    EXPECT_EQ(FLFLGS[FLF_PDFM], 0);
    seconds(10);
    EXPECT_EQ(FLFLGS[FLF_PDFM], 255) << "present for 300 s";
    // The faulty unit neither demands nor extends: the stream runs VA and serves A.
    pulse(DETECTOR_A);
    ASSERT_GE(until_green(A, 60), 0);
    seconds(2);
    EXPECT_EQ(stream_mode[0], MODE_VA);

    set_input(BUS_B, false);
    seconds(5);
    EXPECT_EQ(FLFLGS[FLF_PDFM], 255) << "the stuck vehicle ended: one of the two";
    set_input(BUS_B, true);
    seconds(1);
    set_input(BUS_B, false);
    seconds(5);
    EXPECT_EQ(FLFLGS[FLF_PDFM], 0) << "a second good vehicle";
    // Healthy again, the unit recalls B.
    seconds(30);
    const int arrival = static_cast<int>(ticks().size());
    pulse(BUS_B);
    const int green = until_green(B, 40);
    ASSERT_GE(green, 0);
    EXPECT_TRUE(mode_seen(MODE_PRI, arrival));
}

// A unit's call input shows its first-delay bit (ENG 170) after PRIDL1 and its second-delay bit
// (flag-record byte 320) after PRIDL2 more; a unit whose associated unit (PRIASS) also calls is
// not called; the bits drop with the call.
TEST_F(PriorityScenarioTest, CallDelaysFollowTheCallInput) {
    struct Case {
        const char* name;
        const char* variant;
        uint8_t expected_first;   // ENG 170 after 2.4 s of both calls
        uint8_t expected_second;  // byte 320 after 5.4 s
    };
    const Case cases[] = {
        {"both units called", "", 0x03, 0x03},
        {"no first delay", "PRIDL1 0 0", 0x03, 0x03},
        {"unit 0 cancelled by unit 1's call", "PRIASS 0x02 0x00", 0x02, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_and_start("bus_priority", c.variant));
        const bool no_first = PRIDL1[0] == 0;
        set_input(BUS_B, true);
        set_input(EMERGENCY_A, true);
        step(1);
        EXPECT_EQ(priority_units_ram.first_delay_outputs, no_first ? c.expected_first : 0);
        step(2 * CALLS_PER_SECOND - 2);
        EXPECT_EQ(priority_units_ram.first_delay_outputs, no_first ? c.expected_first : 0);
        step(2);
        EXPECT_EQ(priority_units_ram.first_delay_outputs, c.expected_first);
        EXPECT_EQ(flag_record[FR_PRIORITY_SECOND_DELAY], 0);
        step((no_first ? 1 : 3) * CALLS_PER_SECOND);
        EXPECT_EQ(flag_record[FR_PRIORITY_SECOND_DELAY], c.expected_second);
        set_input(BUS_B, false);
        set_input(EMERGENCY_A, false);
        step(2);
        EXPECT_EQ(priority_units_ram.first_delay_outputs, 0);
        EXPECT_EQ(flag_record[FR_PRIORITY_SECOND_DELAY], 0);
        EXPECT_EQ(joined(traffic_violations()), "");
        ticks_.clear();
    }
}

// The panel indication of each unit lights in the lamps sent to the primary while a vehicle is
// present (its detector on and the 2 s gap after).
TEST_F(PriorityScenarioTest, PanelIndicationsShowPresentVehicles) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    const auto lamps = [] { return a2p_T[A2P_PANEL_BYTES + 2] & 0x0C; };
    EXPECT_EQ(lamps(), 0);
    set_input(BUS_B, true);
    step(2);
    EXPECT_EQ(lamps(), 0x04);
    set_input(EMERGENCY_A, true);
    step(2);
    EXPECT_EQ(lamps(), 0x0C);
    set_input(BUS_B, false);
    seconds(3);
    EXPECT_EQ(lamps(), 0x08) << "the bus's gap is over";
    set_input(EMERGENCY_A, false);
    seconds(3);
    EXPECT_EQ(lamps(), 0);
    set_input(DETECTOR_B, false);
}

// A bus that takes the stream from C's stage straight to B's passes over A's stage while A is
// demanded: A gets its FZCOMP seconds of extra green after its next maximum green.
TEST_F(PriorityScenarioTest, PhaseSkippedByTheBusGetsCompensation) {
    struct Case {
        const char* variant;
        int extra_seconds;
    };
    const Case cases[] = {{"", 10}, {"FZCOMP 0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("variant '") + c.variant + "'");
        ASSERT_NO_FATAL_FAILURE(load_and_start("bus_priority", c.variant));
        ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
        seconds(MINTME[A]);
        pulse(PUSH_BUTTON_C);
        ASSERT_GE(until_green(C, 20), 0);
        set_input(DETECTOR_A, true);
        set_input(BUS_B, true);
        const int green_b = until_green(B, 30);
        ASSERT_GE(green_b, 0);
        for (size_t i = static_cast<size_t>(green_b) - 30; i < ticks().size(); ++i) {
            EXPECT_FALSE(steady_green(ticks()[i], A)) << "A's stage was passed over";
        }
        step(1);
        EXPECT_EQ(priority_units_ram.compensation_seconds[A], c.extra_seconds);
        // The handset's priority page of phase A: demanded (bit 0), compensation seconds (bit 5).
        EXPECT_EQ(type_handset("PVP A\r"),
                  c.extra_seconds != 0 ? "\r\nPVP A:00100001\r" : "\r\nPVP A:00000001\r");
        set_input(BUS_B, false);
        const int green_a = until_green(A, 60);
        ASSERT_GE(green_a, 0);
        EXPECT_EQ(priority_units_ram.compensation_seconds[A], c.extra_seconds) << "kept until it is used";
        pulse(DETECTOR_B);  // starts A's maximum green
        const int lasted = green_calls_from(A, static_cast<int>(ticks().size()) - 1, 90);
        EXPECT_GE(lasted, (MAXTME[A] + c.extra_seconds) * CALLS_PER_SECOND - 2);
        EXPECT_LE(lasted, (MAXTME[A] + c.extra_seconds + 1) * CALLS_PER_SECOND);
        EXPECT_EQ(priority_units_ram.compensation_seconds[A], 0) << "used up";
        set_input(DETECTOR_A, false);
        ASSERT_GE(until_green(B, 30), 0);
        EXPECT_EQ(joined(traffic_violations()), "");
        ticks_.clear();
    }
}

// Ten minutes of traffic, buses and an emergency vehicle: every phase served, and the rules hold
// over the record (checked in TearDown).
TEST_F(PriorityScenarioTest, MixedTrafficServesEveryPhase) {
    ASSERT_NO_FATAL_FAILURE(start_va());
    for (int minute = 0; minute < 10; ++minute) {
        pulse(DETECTOR_B);
        seconds(7);
        pulse(PUSH_BUTTON_C);
        seconds(5);
        pulse(BUS_B);
        seconds(13);
        pulse(DETECTOR_A);
        seconds(10);
        if (minute % 3 == 1) {
            set_input(EMERGENCY_A, true);
            seconds(4);
            set_input(EMERGENCY_A, false);
        }
        seconds(20);
    }
    EXPECT_GE(greens_started(A), 10);
    EXPECT_GE(greens_started(B), 10);
    EXPECT_GE(greens_started(C), 10);
    EXPECT_TRUE(mode_seen(MODE_PRI, 0));
    EXPECT_TRUE(mode_seen(MODE_EV, 0));
}

}  // namespace
