/*
 * Switches the lamp-supply relays and checks that each switching stage can cut the supply, with
 * two state machines that share relay_test_state. lamp_supply_relay_control steps the relay
 * outputs through dispatch. PHDRVP_relaytest waits for a lit run and leaves a hand-over code;
 * dispatch takes it up while the lamps are lit, runs the sequence, stores the samples in rt and
 * leaves an end code, which the relay test turns into a pass, a repeat or a reported fault. At
 * power-on the go decision also waits for a report from HFF_monitor. lamp_supply_relays_init puts
 * both machines and the monitor back to their start.
 */
#include "ConPrim/PhDrv/relay_test.h"

#include <cstring>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/prim_lamp_monitoring.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"

lamp_supply_outputs_T lamp_supply_outputs{};
uint8_t lamp_supply_power_down = 0;
uint8_t lamp_supply_outputs_off = 0;
uint8_t lamp_supply_selftest_relay_request = 0;
uint8_t lamp_supply_selftest_dim = 0;
uint8_t lmpsupctrl_state = 0;
uint8_t relay_test_state = 0;
// Two bytes per card, high byte first, for six cards; take_readings_row joins them into words.
uint8_t lamp_supply_card_readings[12] = {};

namespace {

constexpr uint8_t LAMPS_ON = 255;
constexpr uint8_t HFF_CONFIG_BIT = 0x02;  // FACTAB byte 20 bit 1
constexpr uint8_t INTERFACE_LSLS_FIRST = 3;
constexpr uint8_t INTERFACE_LSLS_LAST = 4;
constexpr uint8_t LAMP_TEST_TESTING = 1;
// An offset into the configuration bytes, not a voltage: evaluate reads the low byte of the limit
// here and the high byte at 6879.
constexpr int MAX_OFF_VOLTS = 6878;  // 'cm' image, 16-bit
constexpr uint16_t ITEM_DBG = 245;
constexpr uint8_t DBG_LSLS_THRESHOLD = 6;

constexpr uint8_t FAILURE_LAMPS_OFF = 2;
constexpr uint8_t FLF_RELAY = 4;
// Sequence 1 reports SSR, sequence 2 reports A, and sequences 3 and 4 both report B, so the code
// alone does not tell relay 2 from relay 3.
constexpr uint8_t RELAY_FAULT_A = 1;
constexpr uint8_t RELAY_FAULT_B = 2;
constexpr uint8_t RELAY_FAULT_SSR = 4;
constexpr uint8_t RELAY_FAULT_HFF = 8;
constexpr uint8_t RELAY_FAULT_LAMP_MONITOR = 255;

// The timers count calls of PHDRVP_relaytest, which takes one off per call.
constexpr uint16_t TIMER_LIT_RUNS = 22;
constexpr uint16_t TIMER_BETWEEN_SEQUENCES = 275;
constexpr uint16_t TIMER_LSLS_START = 128;
// Number of failing evaluations in a row that raises the fault: the first two only repeat the
// sequence, the third reports it.
constexpr uint8_t RETRIES = 3;
constexpr int CARDS = 6;
constexpr int SAMPLES = 3;

// The relay-test states: waits, lamps-lit runs, the hand-over to LMPSUPCTRL for sequences 1-4, the
// evaluations, complete, and the completion codes LMPSUPCTRL leaves.
enum relay_test_step_T : uint8_t {
    RT_START = 0,
    // Each sequence owns five consecutive numbers: wait, lit run, hand-over, running, evaluate.
    // For sequence 2 these are 6 to 10. The code moves between them by adding and subtracting, so
    // they cannot be renumbered singly.
    RT_SEQ1_HAND_OVER = 3,
    RT_SEQ1_RUNNING = 4,
    RT_SEQ1_EVALUATE = 5,
    RT_SEQ2_HAND_OVER = 8,
    RT_SEQ2_RUNNING = 9,
    RT_SEQ2_EVALUATE = 10,
    RT_SEQ3_HAND_OVER = 13,
    RT_SEQ3_RUNNING = 14,
    RT_SEQ3_EVALUATE = 15,
    RT_SEQ4_HAND_OVER = 18,
    RT_SEQ4_RUNNING = 19,
    RT_SEQ4_EVALUATE = 20,
    RT_COMPLETE = 21,
    // An end code is the running code plus 30 and the evaluation code plus 29: sequence 3 goes 14,
    // 44, 15.
    RT_SEQ1_DONE = 34,
    RT_SEQ2_DONE = 39,
    RT_SEQ3_DONE = 44,
    RT_SEQ4_DONE = 49,
};
// The LMPSUPCTRL states, with the numbers the log and the reply show, in decades: 0-8 power-on,
// 10 lamps on, 20-23 relays off, 30-33 off and waiting for the signals to be wanted, 40-48 shutdown,
// 50-55 test sequence 1, 60-70 sequence 2, 80-90 sequences 3 and 4. A state named by its number
// only waits one call and passes to the next; the numbers between the decades' states are invalid.
enum lmpsupctrl_state_T : uint8_t {
    LS_WAIT_FOR_GO = 0,  // the go decision: drive up, mains synchronised, the flash monitor's report
    LS_POWER_ON_1 = 1,
    LS_POWER_ON_2 = 2,
    LS_RELAYS_2_3_ON = 3,
    LS_HOLD_OFF = 4,    // the drive outputs released; signals wanted or not
    LS_RELAY_1_ON = 5,  // with the dim relay as asked
    LS_POWER_ON_6 = 6,
    LS_POWER_ON_7 = 7,
    LS_MAIN_RELAY_ON = 8,
    LS_LAMPS_ON = 10,  // lit: left when not wanted, on a dim change or for a test sequence
    LS_RELAYS_OFF = 20,
    LS_RELAYS_OFF_21 = 21,
    LS_RELAYS_OFF_22 = 22,
    LS_RELAYS_OFF_DONE = 23,
    LS_OFF_WAITING = 30,  // relays as wanted, lamps off, until the signals are wanted
    LS_OFF_TO_ON_31 = 31,
    LS_OFF_TO_ON_32 = 32,
    LS_OFF_TO_ON = 33,  // the main relay and the lamps on again
    LS_SHUTDOWN = 40,
    LS_SHUTDOWN_41 = 41,
    LS_SHUTDOWN_42 = 42,
    LS_SHUTDOWN_RELAYS = 43,
    LS_SHUTDOWN_44 = 44,
    LS_SHUTDOWN_45 = 45,
    LS_SHUTDOWN_HOLD = 46,
    LS_SHUTDOWN_CLEAR_READINGS = 47,
    LS_POWERED_DOWN = 48,  // final
    LS_SEQ1_START = 50,
    LS_SEQ1_51 = 51,
    LS_SEQ1_SAMPLE_1 = 52,
    LS_SEQ1_SAMPLE_2 = 53,
    LS_SEQ1_SAMPLE_3 = 54,
    LS_SEQ1_END = 55,
    LS_SEQ2_MAIN_OFF = 60,
    LS_SEQ2_START = 61,
    LS_SEQ2_RELAY_1_OFF = 62,
    LS_SEQ2_63 = 63,
    LS_SEQ2_MAIN_ON = 64,
    LS_SEQ2_LAMPS_ON = 65,
    LS_SEQ2_66 = 66,
    LS_SEQ2_SAMPLE_1 = 67,
    LS_SEQ2_SAMPLE_2 = 68,
    LS_SEQ2_SAMPLE_3 = 69,
    LS_SEQ2_END = 70,
    // Several cases serve sequences 2 and 3/4 together and advance by adding 1, so the order of
    // the steps within a decade is part of the logic.
    LS_SEQ34_MAIN_OFF = 80,
    LS_SEQ34_START = 81,
    LS_SEQ34_RELAY_OFF = 82,  // relay 2 in sequence 3, relay 3 in sequence 4
    LS_SEQ34_83 = 83,
    LS_SEQ34_MAIN_ON = 84,
    LS_SEQ34_LAMPS_ON = 85,
    LS_SEQ34_86 = 86,
    LS_SEQ34_SAMPLE_1 = 87,
    LS_SEQ34_SAMPLE_2 = 88,
    LS_SEQ34_SAMPLE_3 = 89,
    LS_SEQ34_END = 90,
};
// The relay-test states that run from the sequence's end code to its evaluation (code - 29).
constexpr uint8_t DONE_TO_EVALUATE = 29;
// The alternation memory of sequences 3 and 4 (0 before the first).
constexpr uint8_t ALTERNATE_LSLS = 13;
// 13 and 18 are the hand-over codes of sequences 3 and 4, and 31 is their sum, for a run that does
// both.
constexpr uint8_t ALTERNATE_RELAY_3 = 18;
constexpr uint8_t ALTERNATE_BOTH = 31;

// Working memory of the test, written by both state machines. It is cleared at initialisation but
// not when a finished test is started again, so alternation carries over from one test to the
// next.
struct relay_test_ram_T {
    uint16_t timer;
    uint8_t retries;
    uint8_t alternation;
    uint16_t supply[SAMPLES];
    // Indexed by row, then card. Rows 1 to 3 hold the three samples that evaluate judges.
    uint16_t readings[4][CARDS];
};
relay_test_ram_T rt{};

// The hardware-fail-flash monitor. It follows the unit's flash from one edge to the next: an edge
// is the input going off for good after it was on for a while, and the monitor's report is valid
// only in the sample that confirms one, so the flash generator is always started at a known point
// of the unit's flash.
struct hff_monitor_T {
    uint8_t state;  // 0 waiting for the input to be on, 1 armed: waiting for it to go off
    // Despite its name, a running balance of samples with the input off: up one when off, down one
    // when on, never below 0.
    uint8_t level;
    // The opposite balance, of samples with the input on; it does not count edges.
    uint8_t edges;
    uint8_t samples;        // since the last confirmed edge (or the reset)
    uint8_t logged_option;  // 0 none, 1 disabled, 2 enabled
    uint8_t logged_edge;
    uint8_t logged_stuck;
};
hff_monitor_T hff{};

constexpr uint8_t HFF_IDLE = 0;
constexpr uint8_t HFF_ARMED = 1;
constexpr uint8_t HFF_COUNT_LIMIT = 6;
constexpr uint8_t HFF_STUCK_SAMPLES = 50;
constexpr uint8_t MAINS_RATE_50HZ = 5;
// Both offsets equal five mains cycles: 5/50 s is 100 ms and 5/60 s is about 83 ms.
constexpr uint16_t HFF_OFFSET_50HZ_MS = 100;
constexpr uint16_t HFF_OFFSET_60HZ_MS = 83;

uint32_t status_word(int offset) {
    const uint8_t* p = prim_status_record + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool lsls_interface() {
    const uint8_t type = prim_status_record[ST_INTERFACE_TYPE];
    return type >= INTERFACE_LSLS_FIRST && type <= INTERFACE_LSLS_LAST;
}

bool factab20(uint8_t bits) {
    return (cm::byte(cm::FACTAB_20) & bits) != 0;
}

// ---- The lamp-supply relay control ----------------------------------------------------------

lamp_supply_outputs_T& out = lamp_supply_outputs;

uint16_t supply_volts() {
    // The supply voltage is the first reading word, low byte first, unlike the card readings.
    return static_cast<uint16_t>(prim_status_record[ST_READINGS] | prim_status_record[ST_READINGS + 1] << 8);
}

void take_supply_sample(int n) {
    rt.supply[n] = supply_volts();
}

void take_readings_row(int row) {
    for (int card = 0; card < CARDS; ++card) {
        // High byte first: bytes 0x01 and 0xF4 give 500.
        rt.readings[row][card] = static_cast<uint16_t>(lamp_supply_card_readings[2 * card] << 8 |
                                                       lamp_supply_card_readings[2 * card + 1]);
    }
}

bool dim_requested() {
    if (prim_in_selftest()) {
        return lamp_supply_selftest_dim != 0;
    }
    return prim_a2p[A2P_DIM_REQUEST] != 0;
}

bool signals_wanted() {
    const uint8_t wanted = prim_status_record[ST_SIGNALS_WANTED];
    if (prim_in_selftest()) {
        return wanted != 0;
    }
    // Outside the self-test the signals must also be switched on, unless a lamp test is running,
    // which lights the lamps with the switch off.
    return wanted != 0 && (prim_status_record[ST_SIGNALS_SWITCH] != 0 ||
                           p2a_block[P2A_LAMP_TEST_STATE] == LAMP_TEST_TESTING);
}

void clear_drive_readings() {
    std::memset(prim_status_record + ST_RED_ON, 0, 24);
    std::memset(prim_status_record + 48, 0, 24);  // the lamp feedback words
    std::memset(prim_status_record + ST_READINGS, 0, 2 * ST_READINGS_COUNT);
}

// The go decision of state 0: true once the drive is up and the monitor has its report.
bool go(bool selftest) {
    flshctl_hff_report_T report{};
    // The monitor must be fed a sample on every call, even while the drive is not ready, because
    // it finds the edge by counting successive samples.
    HFF_monitor(&report, 0);
    // Until go is given, each call puts all outputs back to their defaults with only hold set, so
    // nothing can stay closed from before.
    out = lamp_supply_outputs_T{};
    out.hold = 1;
    const bool ready =
        prim_status_record[ST_MAINS_SYNCHRONISED] != 0 && prim_status_record[ST_DRIVE_READY] != 0;
    // An edge report lasts for one call. If the drive or the application is not ready in that
    // call, the report is dropped and go waits for a later one.
    if (!ready || report.valid == 0 || (!AppStarted() && !selftest)) {
        return false;
    }
    prim_signals_go = 1;
    prim_diag('I', "LMPSUPCTRL() Go!");
    FLSHCTL_request(FLSHCTL_HFF, &report);
    if (!selftest) {
        prim_cm_received("PhDrv", 1642);
    }
    return true;
}

// One dispatch of the state; true when the next state is dispatched in the same call.
bool dispatch(bool wanted) {
    const bool selftest = prim_in_selftest();
    uint8_t& state = lmpsupctrl_state;
    switch (state) {
        case LS_WAIT_FOR_GO:
            if (go(selftest)) {
                state = LS_POWER_ON_1;
            }
            return false;
        case LS_RELAYS_2_3_ON:
            out.relay_2 = 1;
            out.relay_3 = 1;
            state = LS_HOLD_OFF;
            return false;
        case LS_HOLD_OFF:
            // Hold is released only after relays 2 and 3 were closed in the call before, with the
            // main relay still open.
            out.hold = 0;
            if (wanted) {
                prim_diag('I', "Power On to Sigs On");
                state = LS_RELAY_1_ON;
                return false;
            }
            prim_diag('I', "Power On to Sigs Off");
            state = LS_RELAYS_OFF;
            return true;
        case LS_RELAY_1_ON:
            out.relay_1 = 1;
            out.dim_relay = dim_requested() ? 1 : 0;
            prim_diag('I', out.dim_relay != 0 ? "Power On to Dim" : "Power On to Bright");
            state = LS_POWER_ON_6;
            return false;
        case LS_MAIN_RELAY_ON:
        case LS_OFF_TO_ON:
            out.main_relay = 1;
            out.lamps_on = 1;
            state = LS_LAMPS_ON;
            // Going straight on to the lit state lets a request that was withdrawn during the
            // waits open the main relay again before this call ends.
            return true;
        case LS_LAMPS_ON:
            if (!wanted) {
                prim_diag('I', "Relays Off (lamps off)");
                state = LS_RELAYS_OFF;
                return true;
            }
            // The request forces a pass through the off states, where the relays are set afresh;
            // LS_OFF_WAITING then clears it, or the lamps would go off again as soon as they were
            // lit.
            if (lamp_supply_selftest_relay_request != 0) {
                state = LS_RELAYS_OFF;
                return true;
            }
            // The dim relay is never switched under load. A change runs 10, 20 to 23, 30 to 33 and
            // back to 10: the main relay opens in the first call, the dim relay moves in the
            // fourth and the lamps return in the seventh.
            if (out.dim_relay != 0 && !dim_requested()) {
                prim_diag('I', "Relays Off (Dim->Bri)");
                state = LS_RELAYS_OFF;
                return true;
            }
            if (out.dim_relay == 0 && dim_requested()) {
                prim_diag('I', "Relays Off (Bri->Dim)");
                state = LS_RELAYS_OFF;
                return true;
            }
            // A hand-over is looked at only here, after the checks above, so a sequence starts
            // from lit lamps with no switch-off or dim change pending. Until then the relay test
            // waits in its hand-over state.
            switch (relay_test_state) {
                case RT_SEQ1_HAND_OVER:
                    state = LS_SEQ1_START;
                    return true;
                case RT_SEQ2_HAND_OVER:
                    state = LS_SEQ2_MAIN_OFF;
                    return true;
                case RT_SEQ3_HAND_OVER:
                case RT_SEQ4_HAND_OVER:
                    state = LS_SEQ34_MAIN_OFF;
                    return true;
                default:
                    return false;
            }
        case LS_RELAYS_OFF:
            out.main_relay = 0;
            out.lamps_on = 0;
            state = LS_RELAYS_OFF_21;
            return false;
        case LS_RELAYS_OFF_DONE:
            state = LS_OFF_WAITING;
            return true;
        case LS_OFF_WAITING: {
            // In the self-test the wanted byte is a bit mask: bit 0 closes relay 1, bit 1 closes
            // relays 2 and 3. A value of 7 closes all three and stays here with the lamps off; 3
            // closes them and goes on to light the lamps.
            if (selftest) {
                const uint8_t w = prim_status_record[ST_SIGNALS_WANTED];
                out.relay_1 = (w & 0x01) != 0 ? 1 : 0;
                out.relay_2 = (w & 0x02) != 0 ? 1 : 0;
                out.relay_3 = out.relay_2;
            } else {
                out.relay_1 = wanted ? 1 : 0;
                out.relay_2 = out.relay_1;
                out.relay_3 = out.relay_1;
            }
            out.dim_relay = dim_requested() ? 1 : 0;
            lamp_supply_selftest_relay_request = 0;
            // The self-test's bit 2 keeps the lamps-on switch open with the relays closed, for
            // its test that the switch alone cuts the supply.
            if (wanted && !(selftest && (prim_status_record[ST_SIGNALS_WANTED] & 0x04) != 0)) {
                state = LS_OFF_TO_ON_31;
            }
            return false;
        }
        case LS_SHUTDOWN:
            // Set at the first step rather than the last: it marks the shutdown as begun, so that
            // lamp_supply_relay_control stops forcing the state back to LS_SHUTDOWN and the later
            // steps can run.
            out.power_down_done = 1;
            out.main_relay = 0;
            out.lamps_on = 0;
            state = LS_SHUTDOWN_41;
            return false;
        case LS_SHUTDOWN_RELAYS:
            // The shutdown ends with relay 1 open but relays 2 and 3 closed. The main relay and
            // the lamps went off three calls earlier.
            out.relay_1 = 0;
            out.relay_2 = 1;
            out.relay_3 = 1;
            out.dim_relay = 0;
            state = LS_SHUTDOWN_44;
            return false;
        case LS_SHUTDOWN_HOLD:
            out.hold = 1;
            lamp_supply_power_down = 1;
            lamp_supply_outputs_off = 1;
            state = LS_SHUTDOWN_CLEAR_READINGS;
            return false;
        case LS_SHUTDOWN_CLEAR_READINGS:
            // A call has passed since the flag was set, and it is visible outside this code, so it
            // is tested again before the readings are wiped.
            if (lamp_supply_power_down == 1) {
                clear_drive_readings();
            }
            state = LS_POWERED_DOWN;
            return false;
        case LS_POWERED_DOWN:
            return false;
        // Sequence 1: the solid-state switch off with every relay on.
        case LS_SEQ1_START:
            // Taking the code from hand-over to running keeps the lit state from starting the same
            // sequence again when it is next reached.
            relay_test_state = RT_SEQ1_RUNNING;
            out.lamps_on = 0;
            state = LS_SEQ1_51;
            return false;
        case LS_SEQ1_SAMPLE_1:
            take_supply_sample(0);
            state = LS_SEQ1_SAMPLE_2;
            return false;
        case LS_SEQ1_SAMPLE_2:
            take_supply_sample(1);
            // The card readings are taken one call after the matching supply sample: supply
            // samples 0 to 2 pair with rows 1 to 3, so the last row needs the extra end step.
            take_readings_row(1);
            state = LS_SEQ1_SAMPLE_3;
            return false;
        case LS_SEQ1_SAMPLE_3:
        case LS_SEQ2_SAMPLE_3:
        case LS_SEQ34_SAMPLE_3:
            take_supply_sample(2);
            take_readings_row(2);
            state = static_cast<uint8_t>(state + 1);
            return false;
        case LS_SEQ1_END:
            take_readings_row(3);
            relay_test_state = RT_SEQ1_DONE;
            out.lamps_on = 1;
            // Only the lamps-on switch was opened, so the lamps can be lit again at once. The
            // other sequences leave relays open and must go back through LS_OFF_WAITING.
            state = LS_LAMPS_ON;
            return true;
        // Sequence 2: relay 1 off with the switch on; sequences 3 and 4: relay 2 or relay 3 off.
        case LS_SEQ2_MAIN_OFF:
        case LS_SEQ34_MAIN_OFF:
            // The main relay and then the lamps-on switch open before the relay under test moves,
            // and close again afterwards. Relays 1 to 3 and the dim relay change only while both
            // are off.
            out.main_relay = 0;
            state = static_cast<uint8_t>(state + 1);
            return false;
        case LS_SEQ2_START:
            relay_test_state = RT_SEQ2_RUNNING;
            out.lamps_on = 0;
            state = LS_SEQ2_RELAY_1_OFF;
            return false;
        case LS_SEQ2_RELAY_1_OFF:
            out.relay_1 = 0;
            state = LS_SEQ2_63;
            return false;
        case LS_SEQ2_MAIN_ON:
        case LS_SEQ34_MAIN_ON:
            out.main_relay = 1;
            state = static_cast<uint8_t>(state + 1);
            return false;
        case LS_SEQ2_LAMPS_ON:
        case LS_SEQ34_LAMPS_ON:
            out.lamps_on = 1;
            state = static_cast<uint8_t>(state + 1);
            return false;
        case LS_SEQ2_SAMPLE_1:
        case LS_SEQ34_SAMPLE_1:
            take_supply_sample(0);
            // The main relay opens after the first sample and the lamps-on switch after the
            // second, so the three samples are taken in different switch positions.
            out.main_relay = 0;
            state = static_cast<uint8_t>(state + 1);
            return false;
        case LS_SEQ2_SAMPLE_2:
            take_supply_sample(1);
            take_readings_row(1);
            out.lamps_on = 0;
            state = LS_SEQ2_SAMPLE_3;
            return false;
        case LS_SEQ2_END:
            take_readings_row(3);
            relay_test_state = RT_SEQ2_DONE;
            // Relay 1 and the main relay are still open. LS_OFF_WAITING, run in this same call,
            // closes relay 1 again if the signals are wanted, and the lamps follow three calls
            // later.
            state = LS_OFF_WAITING;
            return true;
        case LS_SEQ34_START:
            // Adding 1 serves both sequences: 13 becomes 14 and 18 becomes 19. The next step reads
            // the result to choose relay 2 or relay 3.
            relay_test_state = static_cast<uint8_t>(relay_test_state + 1);
            out.lamps_on = 0;
            state = LS_SEQ34_RELAY_OFF;
            return false;
        case LS_SEQ34_RELAY_OFF:
            if (relay_test_state == RT_SEQ3_RUNNING) {
                out.relay_2 = 0;
            } else {
                out.relay_3 = 0;
            }
            state = LS_SEQ34_83;
            return false;
        case LS_SEQ34_SAMPLE_2:
            take_supply_sample(1);
            take_readings_row(1);
            // Requested while relay 2 or 3 and the main relay are open; evaluate reads the verdict
            // later through lampmon_relaytest_failed.
            lampmon_relaytest_sample();
            out.lamps_on = 0;
            state = LS_SEQ34_SAMPLE_3;
            return false;
        case LS_SEQ34_END:
            take_readings_row(3);
            // 14 becomes 44 and 19 becomes 49, the end codes of sequences 3 and 4.
            relay_test_state = static_cast<uint8_t>(relay_test_state + 30);
            state = LS_OFF_WAITING;
            return true;
        case LS_POWER_ON_1:
        case LS_POWER_ON_2:
        case LS_POWER_ON_6:
        case LS_POWER_ON_7:
        case LS_RELAYS_OFF_21:
        case LS_RELAYS_OFF_22:
        case LS_OFF_TO_ON_31:
        case LS_OFF_TO_ON_32:
        case LS_SHUTDOWN_41:
        case LS_SHUTDOWN_42:
        case LS_SHUTDOWN_44:
        case LS_SHUTDOWN_45:
        case LS_SEQ1_51:
        case LS_SEQ2_63:
        case LS_SEQ2_66:
        case LS_SEQ34_83:
        case LS_SEQ34_86:
            state = static_cast<uint8_t>(state + 1);
            return false;
        default:
            // The state is left as it is, so an invalid number is reported on every call and the
            // outputs stay unchanged.
            SOFT_ERROR_prim(0xBAD00302u, "PHDRVP_LMPSUPCTRL_state_oor", "PhDrv", 2178);
            return false;
    }
}

// ---- The relay test --------------------------------------------------------------------------

bool lamps_lit() {
    if (prim_app_control[PC_AUDIBLE] != 0) {
        return false;  // the relay test is inhibited while an audible indicator sounds
    }
    // A green counts only if its bit is set in the first word and clear in the second: 0x05 with
    // 0x04 leaves 0x01, so the lamps can count as lit.
    const uint32_t steady_greens = status_word(ST_GREEN_ON) & ~status_word(ST_GREEN_SECOND);
    return prim_status_record[ST_LAMPS_ON] == LAMPS_ON && steady_greens != 0 &&
           p2a_block[P2A_LAMP_TEST_STATE] != LAMP_TEST_TESTING;
}

void report_relay_fault(uint8_t code) {
    p2a_block[P2A_FLF4] = code;
    FailureModePrimLog(FAILURE_LAMPS_OFF, FLF_RELAY, code);
}

// At least two of three values above the limit.
bool two_of_three_above(const uint16_t* values, int stride, uint16_t limit) {
    int above = 0;
    for (int i = 0; i < SAMPLES; ++i) {
        // Strictly above: a value equal to the limit passes. The stride lets one function walk
        // three adjacent supply samples or one card's column of the readings table.
        if (values[i * stride] > limit) {
            above += 1;
        }
    }
    return above >= 2;
}

// The fault code of the evaluation in state s, 0 when the sequence passed.
uint8_t evaluate(uint8_t s) {
    if (!lsls_interface()) {
        const uint16_t limit =
            static_cast<uint16_t>(cm::byte(MAX_OFF_VOLTS) | cm::byte(MAX_OFF_VOLTS + 1) << 8);
        // The voltage decides first, so the lamp-monitor code is returned only when the supply
        // itself was cut in at least two samples.
        if (two_of_three_above(rt.supply, 1, limit)) {
            return s == RT_SEQ1_EVALUATE ? RELAY_FAULT_SSR
                                         : (s == RT_SEQ2_EVALUATE ? RELAY_FAULT_A : RELAY_FAULT_B);
        }
        // Sequences 3 and 4: a lamp sensor that still carries current with the relays open.
        if ((s == RT_SEQ3_EVALUATE || s == RT_SEQ4_EVALUATE) && lampmon_relaytest_failed()) {
            return RELAY_FAULT_LAMP_MONITOR;
        }
        return 0;
    }
    if (s == RT_SEQ1_EVALUATE) {
        return 0;
    }
    const uint8_t dbg = prim_item_byte(ITEM_DBG, DBG_LSLS_THRESHOLD);
    // The setting is in hundreds, with 0 meaning 5: 0 gives a threshold of 500 and 3 gives 300.
    // The largest, 255, gives 25500 and still fits 16 bits.
    const uint16_t threshold = static_cast<uint16_t>((dbg == 0 ? 5 : dbg) * 100);
    int cards = cm::byte(cm::num_ls_cards);
    cards = cards > CARDS ? CARDS : cards;
    uint32_t failed = 0;
    for (int card = 0; card < cards; ++card) {
        // Starts at row 1 and steps a whole row of six at a time, so it compares rows 1, 2 and 3
        // of the same card.
        if (two_of_three_above(&rt.readings[1][card], CARDS, threshold)) {
            failed |= 1u << card;
        }
    }
    // This must come before the test for no failures, because the call may clear card 1's bit in
    // failed.
    if (lamp_supply_lsls_hff_fault(cards, &failed)) {
        return RELAY_FAULT_HFF;
    }
    if (failed == 0) {
        return 0;
    }
    return s == RT_SEQ2_EVALUATE ? RELAY_FAULT_A : RELAY_FAULT_B;
}

void passed(uint8_t s) {
    rt.timer = TIMER_BETWEEN_SEQUENCES;
    rt.retries = 0;
    uint8_t& state = relay_test_state;
    switch (s) {
        case RT_SEQ1_EVALUATE:
            state = 6;
            return;
        case RT_SEQ2_EVALUATE:
            if (lsls_interface()) {
                // On these interfaces the memory is set to 13 each time, so the test ends after
                // sequence 3 and sequence 4 is not run.
                rt.alternation = ALTERNATE_LSLS;
                state = 11;
            } else if (rt.alternation == ALTERNATE_BOTH || rt.alternation == ALTERNATE_LSLS) {
                rt.alternation = ALTERNATE_RELAY_3;
                state = 16;
            } else if (rt.alternation == ALTERNATE_RELAY_3) {
                rt.alternation = ALTERNATE_LSLS;
                state = 11;
            } else {
                // The first test after initialisation runs sequences 3 and 4 (31). The next runs
                // only 4 (18), the one after only 3 (13), and so on in turn, which shortens the
                // later tests.
                rt.alternation = ALTERNATE_BOTH;
                state = 11;
            }
            return;
        case RT_SEQ3_EVALUATE:
            state = rt.alternation == ALTERNATE_LSLS ? RT_COMPLETE : 16;
            return;
        default:
            state = RT_COMPLETE;
            return;
    }
}

void evaluation_step(uint8_t s, bool lit) {
    // Samples are not judged unless the lamps are lit again. The sequence is repeated from its
    // wait state, for example 10 back to 6, without counting as a failure.
    if (!lit) {
        rt.timer = TIMER_BETWEEN_SEQUENCES;
        relay_test_state = static_cast<uint8_t>(s - 4);
        return;
    }
    const uint8_t code = evaluate(s);
    if (code == 0) {
        passed(s);
        return;
    }
    // Held at 255 because a persisting fault brings the count here on each lit call; wrapping to 0
    // would turn the reported fault back into retries.
    if (rt.retries < UINT8_MAX) {
        rt.retries = static_cast<uint8_t>(rt.retries + 1);
    }
    if (rt.retries < RETRIES) {
        rt.timer = TIMER_BETWEEN_SEQUENCES;
        relay_test_state = static_cast<uint8_t>(s - 4);
        return;
    }
    // The state stays at the evaluation, so the test does not move on. While the lamps are lit the
    // same samples are judged and reported again at each call; once they are dark the sequence is
    // repeated.
    report_relay_fault(code);
}

void relay_test_start() {
    if (lsls_interface()) {
        rt.timer = TIMER_LSLS_START;
        // Starts at the wait of sequence 2, so sequence 1 is skipped on these interfaces.
        relay_test_state = 6;
        PHS_IF_stuck_check_restart();
    } else {
        rt.timer = 0;
        relay_test_state = 1;
    }
    if (prim_status_record[ST_HFF_SWITCH] != 0 && !factab20(HFF_CONFIG_BIT) &&
        prim_status_record[ST_SHUTDOWN_FLAGS] == 0) {
        // Merged with the code already held, so an earlier fault is kept: 1 becomes 9.
        report_relay_fault(static_cast<uint8_t>(p2a_block[P2A_FLF4] | RELAY_FAULT_HFF));
    }
}

}  // namespace

// Decides whether card 1 still reading above the threshold is a flash-supply fault (true) or is
// left to the normal relay verdict; bit 0 of not_cut is card 1. With the option configured and
// several cards, card 1 is excused and its bit cleared, so 0b011 becomes 0b010 and card 2 is still
// judged. With a single card its own bit decides. Without the option only card 1 failing alone
// counts: 0b001 is true, 0b011 is false.
bool lamp_supply_lsls_hff_fault(int cards, uint32_t* not_cut) {
    constexpr uint32_t CARD_1 = 1u;
    if (factab20(HFF_CONFIG_BIT)) {
        if (cards > 1) {
            *not_cut &= ~CARD_1;
            return false;
        }
        return (*not_cut & CARD_1) != 0;
    }
    return *not_cut == CARD_1;
}

void lamp_supply_relays_init() {
    out = lamp_supply_outputs_T{};
    lamp_supply_power_down = 0;
    lamp_supply_outputs_off = 0;
    lamp_supply_selftest_relay_request = 0;
    lamp_supply_selftest_dim = 0;
    lmpsupctrl_state = LS_WAIT_FOR_GO;
    relay_test_state = RT_START;
    rt = relay_test_ram_T{};
    HFF_monitor(nullptr, 1);
    // No stored self-test option exists in this system: the option follows the configuration.
    prim_status_record[ST_HFF_SWITCH] = factab20(HFF_CONFIG_BIT) ? 1 : 0;
}

void lamp_supply_relay_control() {
    prim_monitored_routine_ran(MONITORED_LAMP_SUPPLY_RELAYS);
    // Stored before the dispatch, as the go decision reads this input through HFF_monitor in the
    // same call.
    prim_status_record[ST_HFF_INPUT] = RELAY_Sim_fail_flash_input();
    bool wanted = signals_wanted();
    if (prim_status_record[ST_SHUTDOWN_FLAGS] != 0) {
        // A shutdown overrides the request and takes the state over from wherever it stands, a
        // running test sequence included.
        wanted = false;
        if (out.power_down_done == 0) {
            lmpsupctrl_state = LS_SHUTDOWN;
        }
    }
    // The loop ends because each chain of immediate steps reaches a state that returns false: from
    // LS_SEQ1_END, for example, at most through the lit state to LS_RELAYS_OFF.
    while (dispatch(wanted)) {
    }
    // Sequences 2 to 4 close the lamps-on switch for a while with a relay open, so the switch
    // alone would wrongly show the lamps as lit. The end code lifts the block.
    const bool blocked = relay_test_state == RT_SEQ2_RUNNING || relay_test_state == RT_SEQ3_RUNNING ||
                         relay_test_state == RT_SEQ4_RUNNING;
    prim_status_record[ST_LAMPS_ON] = out.lamps_on != 0 && !blocked ? LAMPS_ON : 0;
}

void PHDRVP_relaytest() {
    prim_count_200ms_step();
    const bool lit = lamps_lit();
    if (rt.timer > 0) {
        rt.timer = static_cast<uint16_t>(rt.timer - 1);
    }
    // A new request is taken only once the test is complete; one made earlier stays set until
    // then. The restart runs in this same call.
    if (relay_test_state == RT_COMPLETE && prim_a2p[A2P_RELAY_TEST] != 0) {
        prim_a2p[A2P_RELAY_TEST] = 0;
        relay_test_state = RT_START;
    }
    const uint8_t s = relay_test_state;
    switch (s) {
        case RT_START:
            relay_test_start();
            break;
        case 1:
        case 6:
        case 11:
        case 16:
            // The timer was already counted down above. After this wait comes the lit run, which
            // starts with its full count.
            if (rt.timer == 0) {
                rt.timer = TIMER_LIT_RUNS;
                relay_test_state = static_cast<uint8_t>(s + 1);
            }
            break;
        case 2:
        case 7:
        case 12:
        case 17:
            // Any unlit call restarts the count, so the hand-over needs 22 lit calls in a row.
            if (!lit) {
                rt.timer = TIMER_LIT_RUNS;
            } else if (rt.timer == 0) {
                relay_test_state = static_cast<uint8_t>(s + 1);
            }
            break;
        case RT_SEQ1_HAND_OVER:
        case RT_SEQ2_HAND_OVER:
        case RT_SEQ3_HAND_OVER:
        case RT_SEQ4_HAND_OVER:
        case RT_SEQ1_RUNNING:
        case RT_SEQ2_RUNNING:
        case RT_SEQ3_RUNNING:
        case RT_SEQ4_RUNNING:
        case RT_COMPLETE:
            break;
        case RT_SEQ1_DONE:
        case RT_SEQ2_DONE:
        case RT_SEQ3_DONE:
        case RT_SEQ4_DONE:
            // 34, 39, 44 and 49 become 5, 10, 15 and 20. The evaluation waits for the next call.
            relay_test_state = static_cast<uint8_t>(s - DONE_TO_EVALUATE);
            break;
        case RT_SEQ1_EVALUATE:
        case RT_SEQ2_EVALUATE:
        case RT_SEQ3_EVALUATE:
        case RT_SEQ4_EVALUATE:
            evaluation_step(s, lit);
            break;
        default:
            SOFT_ERROR_prim(0xBAD00303u, "PHDRVP_relaytest_state_oor", "PhDrv", 2831);
            break;
    }
    // 0 means complete here: RT_START is also 0, but it is always left within the call that enters
    // it.
    p2a_block[P2A_RELAY_TEST_STEP] = relay_test_state == RT_COMPLETE ? 0 : relay_test_state;
}

void HFF_monitor(flshctl_hff_report_T* report, uint8_t reset) {
    if (reset != 0) {
        hff = hff_monitor_T{};
        return;
    }
    flshctl_hff_report_T now{};
    if (prim_status_record[ST_HFF_SWITCH] == 0) {
        if (hff.logged_option != 1) {
            prim_diag('N', "HFF Disabled");
            hff.logged_option = 1;
        }
        // With the option off a report is given at every call, so the go decision does not wait
        // for a flash.
        now = {1, 0, 0};
    } else {
        if (hff.logged_option != 2) {
            prim_diag('N', "HFF Enabled");
            hff.logged_option = 2;
        }
        // The two balances filter out short disturbances: in the armed state four off samples, one
        // on and three more off give 4, 3, 6, so the edge is confirmed at the eighth sample
        // instead of the sixth.
        if (prim_status_record[ST_HFF_INPUT] != 0) {
            hff.level = hff.level > 0 ? static_cast<uint8_t>(hff.level - 1) : 0;
            hff.edges = hff.edges < UINT8_MAX ? static_cast<uint8_t>(hff.edges + 1) : UINT8_MAX;
        } else {
            hff.level = hff.level < UINT8_MAX ? static_cast<uint8_t>(hff.level + 1) : UINT8_MAX;
            hff.edges = hff.edges > 0 ? static_cast<uint8_t>(hff.edges - 1) : 0;
        }
        bool edge = false;
        if (hff.state == HFF_IDLE && hff.edges >= HFF_COUNT_LIMIT) {
            hff.state = HFF_ARMED;
            // Both balances restart, so off samples from before arming cannot help to confirm the
            // edge.
            hff.level = 0;
            hff.edges = 0;
        } else if (hff.state == HFF_ARMED && hff.level >= HFF_COUNT_LIMIT) {
            uint16_t offset = 0;
            if (!lsls_interface()) {
                offset =
                    p2a_block[P2A_MAINS_CODE] == MAINS_RATE_50HZ ? HFF_OFFSET_50HZ_MS : HFF_OFFSET_60HZ_MS;
            }
            now = {1, 1, offset};
            if (hff.logged_edge == 0) {
                prim_diag('N', "HFF Edge Seen");
                hff.logged_edge = 1;
            }
            // The offset holds for this sample only: the go decision may come later (it waits for
            // the application), so the monitor watches for the unit's next edge.
            hff.state = HFF_IDLE;
            // Clears the sample count below, so an edge report cannot be replaced by the stuck
            // report in the same call.
            edge = true;
        }
        // The input is stuck when no edge has been confirmed for 50 samples, at the start or later.
        hff.samples = edge ? 0 : static_cast<uint8_t>(hff.samples + 1);
        if (hff.samples >= HFF_STUCK_SAMPLES) {
            // A stuck input also yields a report, with the edge value and offset 0, so power-on is
            // not held up for good. It comes again after every further 50 samples without an edge,
            // but is logged once.
            now = {1, 0, 0};
            hff.samples = 0;
            if (hff.logged_stuck == 0) {
                prim_diag('E', "HFF Stuck?");
                hff.logged_stuck = 1;
            }
        }
    }
    // The report is optional; without one the sample is still counted.
    if (report != nullptr) {
        *report = now;
    }
}
