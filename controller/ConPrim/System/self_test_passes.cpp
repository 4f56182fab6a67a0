// The self-test's test passes and the checks they share with the installation: the lamp supply,
// the solid-state relay, relays A and B, the dimming relay, the outputs one by one in each colour
// (the triac tests, and the lamp-switch-card outputs of the installation), the lamp-switch cards
// with the relays off; and the run-time monitor that watches the hardware while a pass runs.
#include <cstdio>

#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/System/self_test_checks.h"
#include "ConPrim/System/self_test_state.h"

namespace {

// The pass machine's states.
enum pass_state_T : uint8_t {
    PASS_START = 0,
    PASS_LAMP_SUPPLY,
    PASS_SSR_OFF,
    PASS_SSR_TEST,
    PASS_RELAY_A,
    PASS_RELAY_B,
    PASS_DIMMING,
    PASS_TRIACS,
    PASS_ARRANGEMENT,
    PASS_END,
};

// The lamp-supply wishes: bit 0 relay A, bit 1 relay B, bit 2 the lamps-on switch held open.
constexpr uint8_t SUPPLY_ON = 0x03;
constexpr uint8_t SUPPLY_SSR_OPEN = 0x07;
constexpr uint8_t SUPPLY_RELAY_A_OPEN = 0x02;
constexpr uint8_t SUPPLY_RELAY_B_OPEN = 0x01;
constexpr uint16_t SETTLE_TICKS = 5;
constexpr uint16_t OUTPUT_TICKS = 2;
constexpr int SUPPLY_OFF_VOLTS_MAX = 20;
// A dim supply at least this many percent below the bright one shows a dimming relay.
constexpr int DIM_PERCENT_BELOW = 5;
constexpr uint16_t PASS_MAX = 9999;
constexpr uint8_t STALL_LIMIT = 5;
constexpr uint8_t ZXO_LOSS_LIMIT = 4;
constexpr uint8_t CORRESPONDENCE_LIMIT = 23;
constexpr uint8_t ROTATING_CHECKS = 3;
// The faults of the drive hardware the interfaces report, by FLF number and sub-code.
constexpr uint8_t FLF_DRIVE_HARDWARE = 2;
constexpr uint8_t SUB_NOT_ANSWERING = 254;
constexpr uint8_t SUB_ROUTINES_STOPPED = 255;
constexpr uint8_t SUB_PROCESSOR_REFUSED = 253;
constexpr uint8_t FLF_CORRESPONDENCE = 3;
constexpr uint8_t FLF_LSLS_MAJOR = 42;
constexpr uint8_t FLF_LSLS_COMMS = 43;
constexpr uint8_t FLF_CARD_SLOTS = 44;
constexpr uint8_t FLF_LAST_RED = 54;

const char colour_letters[3] = {'R', 'A', 'G'};
const char* const colour_names[3] = {"Red", "Amb", "Grn"};
const char* const triac_titles[3] = {"\rTriac Tests..Reds   ", "\rTriac Tests..Ambers",
                                     "\rTriac Tests..Greens"};

// The outputs one by one: each colour (greens first), each output whose lamp is read back in it,
// driven alone for two ticks; what is lit then is checked against the drive.
enum output_test_kind_T : uint8_t { OUTPUTS_TRIACS = 0, OUTPUTS_LSLS = 1 };
struct output_test_T {
    uint8_t running;
    uint8_t kind;
    int8_t colour;  // 2 green, 1 amber, 0 red
    int8_t phase;   // the output driven, -1 before the first of the colour
    uint32_t missing;
    uint32_t extra;
    uint32_t extra_shown[3];  // the outputs per colour already shown lit as extra signals
    uint8_t failed;
    uint8_t dipped;  // the output driven was driven again after the cards' supply dipped
};

struct passes_T {
    uint8_t state;
    uint8_t substep;
    uint8_t retried;
    int bright_volts;
    uint8_t relay_a_result;  // 0 not checked this pass or skipped (no supply to cut), 1 ok, 2 fault, 3 HFF
    uint8_t relay_b_result;
    uint8_t dim_result;  // 0 not checked, 1 fitted, 2 not fitted
    output_test_T outputs;
    uint8_t ticks_since_drive;
    uint8_t hpu_relay;      // 0 relay A, 1 relay B, 2 done
    uint8_t supply_was_on;  // some supply was on before the relay opened
    uint16_t rotation;      // the passes after the first, for the rotating check
};
passes_T passes{};

uint32_t checksum_of(const uint32_t* drive) {
    uint32_t sum = 0x5A5A5A5Au;
    for (int c = 0; c < 3; ++c) {
        sum = (sum << 5 | sum >> 27) ^ drive[c];
    }
    return sum;
}

void go_to(uint8_t state) {
    passes.state = state;
    passes.substep = 0;
    passes.retried = 0;
}

void output_test_start(uint8_t kind) {
    passes.outputs = output_test_T{};
    passes.outputs.running = 1;
    passes.outputs.kind = kind;
    passes.outputs.colour = 2;
    passes.outputs.phase = -1;
}

// The next output of the colour after phase, or -1.
int next_output(int colour, int phase) {
    const uint32_t monitored = selftest_monitored(colour);
    for (int p = phase + 1; p < 32; ++p) {
        if ((monitored & (1u << p)) != 0) {
            return p;
        }
    }
    return -1;
}

void drive_one(int colour, int phase) {
    uint32_t d[3] = {};
    if (phase >= 0) {
        d[colour] = 1u << phase;
    }
    selftest_drive_set(d[0], d[1], d[2]);
}

// What is lit besides the output driven: each such output shown once in the test as
// "X/YY:Extra Sigs On".
void check_extras(output_test_T& t) {
    for (int c = 0; c < 3; ++c) {
        const uint32_t extra = selftest_lit_any(c) & ~selftest_drive(c);
        if (c == t.colour) {
            t.extra |= extra;
        }
        for (uint32_t left = extra & ~t.extra_shown[c]; left != 0; left &= left - 1) {
            const int p = __builtin_ctz(left);
            t.extra_shown[c] |= 1u << p;
            char text[24];
            std::snprintf(text, sizeof text, "%c/%s:Extra Sigs On", 'A' + p, colour_names[c]);
            selftest_fail(text);
        }
    }
}

// One step of the output test; true when every colour is done.
bool output_test_step() {
    output_test_T& t = passes.outputs;
    if (t.phase >= 0 && t.kind == OUTPUTS_LSLS && t.dipped == 0 && selftest_ram.failure.failed == 0 &&
        selftest_supply_state(false) == SELFTEST_SUPPLY_OUTSIDE) {
        // The cards' supply dipped while the output was driven, so what it lit says nothing about
        // the output: it is driven again, once, after the supply has had time to come back. A
        // supply gone from a card, or cut after a failure, is no dip: the output is judged.
        selftest_printf("\n\rLamp Supply Dipped\n\r");
        t.dipped = 1;
        drive_one(t.colour, t.phase);
        selftest_wait(SETTLE_TICKS);
        return false;
    }
    t.dipped = 0;
    if (t.phase >= 0) {
        // The output has been driven for its ticks: its lamp must be lit, nothing else.
        if ((selftest_lit_on(t.colour) & (1u << t.phase)) == 0) {
            t.missing |= 1u << t.phase;
        }
        check_extras(t);
    } else {
        selftest_printf("%s", t.kind == OUTPUTS_TRIACS ? triac_titles[t.colour] : "\rLSLS Outputs:");
    }
    const int next = next_output(t.colour, t.phase);
    if (next >= 0) {
        t.phase = static_cast<int8_t>(next);
        if (t.kind == OUTPUTS_LSLS) {
            selftest_printf("\rLSLS Outputs:%c/%s ", 'A' + next, colour_names[t.colour]);
        }
        drive_one(t.colour, next);
        selftest_wait(OUTPUT_TICKS);
        return false;
    }
    drive_one(t.colour, -1);
    if ((t.missing | t.extra) != 0) {
        char text[24];
        std::snprintf(text, sizeof text, "%c-%08lX+%08lX", colour_letters[t.colour],
                      static_cast<unsigned long>(t.missing), static_cast<unsigned long>(t.extra));
        selftest_fail(text);
        t.failed = 1;
    }
    if (t.colour > 0) {
        t.colour = static_cast<int8_t>(t.colour - 1);
        t.phase = -1;
        t.missing = 0;
        t.extra = 0;
        return false;
    }
    const bool passed = t.failed == 0;
    if (t.kind == OUTPUTS_TRIACS) {
        selftest_printf(passed ? "\rTriac Tests..Passed\n\r" : "\rTriac Tests..Failed\n\r");
    } else {
        selftest_printf(passed ? "\rLSLS Outputs:Passed\n\r" : "\rLSLS Outputs:Failed\n\r");
    }
    t.running = 0;
    return true;
}

// Sets the supply wish and waits for it to settle; true once it has.
bool supply_settled(uint8_t wish, uint8_t dim) {
    if (passes.substep == 0) {
        selftest_supply(wish);
        selftest_dim(dim);
        passes.substep = 1;
        selftest_wait(SETTLE_TICKS);
        return false;
    }
    return true;
}

// The lamp supply's failure: a card that reads no supply at all has its own second line.
void supply_failure(selftest_supply_T state) {
    selftest_fail(state == SELFTEST_SUPPLY_CARDS_OFF ? "L/Supply Failure\n\rLSLS not on.."
                                                     : "L/Supply Failure");
}

void lamp_supply() {
    if (!supply_settled(SUPPLY_ON, 0)) {
        return;
    }
    const int volts = selftest_supply_volts();
    const selftest_supply_T state = selftest_supply_state(false);
    selftest_printf("Lamp Supply..");
    if (state == SELFTEST_SUPPLY_OK) {
        selftest_printf("%3dV\n\r", volts);
    } else {
        selftest_printf("Failed\n\r");
        supply_failure(state);
    }
    go_to(PASS_SSR_OFF);
}

void ssr_off() {
    if (!selftest_pbus()) {
        // The lamp-switch cards read their supply ahead of the lamps-on switch: it cannot be seen
        // to cut the supply there.
        selftest_printf("SSR Off Test=");
        selftest_printf("Skip\n\r");
        go_to(selftest_ram.pass.number == 1 ? PASS_RELAY_A : PASS_TRIACS);
        return;
    }
    if (!supply_settled(SUPPLY_SSR_OPEN, 0)) {
        return;
    }
    const int volts = selftest_supply_volts();
    selftest_printf("SSR Off Test=");
    selftest_printf("%3dV\n\r", volts);
    if (volts > SUPPLY_OFF_VOLTS_MAX) {
        selftest_fail("SSR Fault");
    }
    go_to(selftest_ram.pass.number == 1 ? PASS_SSR_TEST : PASS_TRIACS);
}

void ssr_test() {
    if (!supply_settled(SUPPLY_ON, 0)) {
        return;
    }
    if (selftest_supply_state(false) == SELFTEST_SUPPLY_OK) {
        selftest_printf("SSR Test.....Passed\n\r");
        go_to(PASS_RELAY_A);
        return;
    }
    selftest_printf("SSR Test.....Failed\n\r");
    if (passes.retried == 0) {
        selftest_printf("Repeating Test...\n\r");
        selftest_supply(SUPPLY_SSR_OPEN);
        passes.substep = 0;
        passes.retried = 1;
        return;
    }
    selftest_fail("SSR Fault");
    go_to(PASS_RELAY_A);
}

// What a relay open shows: on a phase-driver controller the supply read back, on a lamp-switch-card
// controller each card's supply (card 1 may be fed past the relays by the hardware fail flash).
selftest_relay_T relay_open_result(int* on_card) {
    if (!selftest_pbus()) {
        return selftest_lsls_relay_open(on_card);
    }
    *on_card = 0;
    return selftest_supply_volts() <= SUPPLY_OFF_VOLTS_MAX ? SELFTEST_RELAY_CUT : SELFTEST_RELAY_NOT_CUT;
}

// A relay open with the other closed: the supply must be cut. With no supply on before the relay
// opened there is nothing it could be seen to cut: the check is skipped, not passed.
struct relay_texts_T {
    const char* title;
    const char* failure;
    const char* hff_failure;
};
const relay_texts_T relay_a_texts = {"Relay A-PRI..", "Relay A Fault", "Relay A HFF Fault"};
const relay_texts_T relay_b_php_texts = {"Relay B-PHP..", "Relay B Fault", "Relay B HFF Fault"};
const relay_texts_T relay_b_sec_texts = {"Relay B-SEC..", "Relay B Fault", "Relay B HFF Fault"};

void relay_check(uint8_t wish, const relay_texts_T& texts, uint8_t* result, uint8_t next) {
    if (passes.substep == 0) {
        // The supply is on already after most checks; after another relay's check it is closed
        // again first.
        passes.substep = 1;
        if (selftest_ram.supply_wish != SUPPLY_ON || lamp_supply_selftest_dim != 0) {
            selftest_supply(SUPPLY_ON);
            selftest_dim(0);
            selftest_wait(SETTLE_TICKS);
            return;
        }
    }
    if (passes.substep == 1) {
        passes.supply_was_on = selftest_supply_off() ? 0 : 1;
        selftest_supply(wish);
        passes.substep = 2;
        selftest_wait(SETTLE_TICKS);
        return;
    }
    selftest_printf("%s", texts.title);
    int on_card = 0;
    const selftest_relay_T open = relay_open_result(&on_card);
    if (passes.supply_was_on == 0) {
        selftest_printf("Skip\n\r");
        *result = 0;
    } else if (open == SELFTEST_RELAY_CUT) {
        selftest_printf("Ok\n\r");
        *result = 1;
    } else if (open == SELFTEST_RELAY_HFF) {
        selftest_printf("HFF\n\r");
        selftest_fail(texts.hff_failure);
        *result = 3;
    } else {
        selftest_printf("Fault\n\r");
        selftest_fail(texts.failure);
        *result = 2;
    }
    go_to(next);
}

void dimming() {
    switch (passes.substep) {
        case 0:
            selftest_supply(SUPPLY_ON);
            selftest_dim(0);
            passes.substep = 1;
            selftest_wait(SETTLE_TICKS);
            return;
        case 1: {
            passes.bright_volts = selftest_supply_volts();
            const selftest_supply_T state = selftest_supply_state(false);
            if (state != SELFTEST_SUPPLY_OK) {
                // Without a lamp supply there is no dimming to see.
                selftest_printf("Bri L/Supply=%3dV\n\r", passes.bright_volts);
                supply_failure(state);
                go_to(PASS_TRIACS);
                return;
            }
            selftest_dim(1);
            passes.substep = 2;
            selftest_wait(SETTLE_TICKS);
            return;
        }
        case 2: {
            const int dim = selftest_supply_volts();
            const int bright = passes.bright_volts;
            selftest_dim(0);
            if (dim * 100 <= bright * (100 - DIM_PERCENT_BELOW) && dim > 0) {
                selftest_printf("Bri L/Supply=%3dV\n\r", bright);
                selftest_printf("Dim L/Supply=%3dV\n\r", dim);
                passes.dim_result = 1;
                go_to(PASS_TRIACS);
                return;
            }
            if (selftest_ram.failure.failed != 0) {
                // A failed test stops whatever the answer: no question holds it.
                selftest_printf("Bri L/Supply=%3dV\n\r", bright);
                selftest_printf("Dim L/Supply=%3dV\n\r", dim);
                passes.dim_result = 2;
                go_to(PASS_TRIACS);
                return;
            }
            selftest_printf("Q: No dim/bright\n\r");
            selftest_printf("relay found - ok\n\r");
            selftest_printf("to continue? [YN]");
            passes.substep = 3;
            return;
        }
        case 3:
            // The question is on the port: only a key typed from now on answers it.
            selftest_drop_keys();
            passes.substep = 4;
            return;
        default: {
            if (selftest_ram.failure.failed != 0) {
                selftest_print(selftest_line_start());
                passes.dim_result = 2;
                go_to(PASS_TRIACS);
                return;
            }
            const int answer = selftest_yes_no_key();
            if (answer < 0) {
                return;
            }
            if (answer == 1) {
                selftest_printf("No d/b relay fitted\n\r");
            } else {
                selftest_fail("Dimming Fault");
            }
            passes.dim_result = 2;
            go_to(PASS_TRIACS);
            return;
        }
    }
}

void triacs() {
    if (passes.substep < 2) {
        if (!supply_settled(SUPPLY_ON, 0)) {
            return;
        }
        output_test_start(OUTPUTS_TRIACS);
        passes.substep = 2;
    }
    if (output_test_step()) {
        go_to(selftest_ram.pass.number == 1 ? PASS_ARRANGEMENT : PASS_END);
    }
}

void arrangement() {
    selftest_printf("Checking Lamp\n\rSupply Arrangement:\n\r");
    static const char* const results[4] = {"Skip", "Ok", "Fault", "HFF"};
    selftest_printf("Relay A:%s\n\r", results[passes.relay_a_result]);
    selftest_printf("Relay B:%s\n\r", results[passes.relay_b_result]);
    if (passes.relay_a_result == 1 && passes.relay_b_result == 1) {
        selftest_printf("Controller Set-Up:\n\r'Fail To Black-Out'\n\r");
    } else {
        selftest_printf("Check Relay Wiring!\n\r");
    }
    if (passes.dim_result == 2) {
        selftest_printf("No Dimming Wired\n\r");
    }
    go_to(PASS_END);
}

void pass_start() {
    selftest_pass_T& p = selftest_ram.pass;
    if (p.number == 0) {
        p.number = 1;
        selftest_printf("Starting Pass 0001\n\r");
    } else {
        selftest_printf("Starting Pass %04d\r\n", p.number);
        selftest_printf("Repeating Tests...\r\n");
    }
    p.running = 1;
    passes.relay_a_result = 0;
    passes.relay_b_result = 0;
    passes.dim_result = 0;
    go_to(PASS_LAMP_SUPPLY);
}

// After the first pass, one of the relay and dimming checks in turn, before the triac tests.
uint8_t rotating_check() {
    passes.rotation = static_cast<uint16_t>((passes.rotation + 1) % ROTATING_CHECKS);
    switch ((passes.rotation + ROTATING_CHECKS - 1) % ROTATING_CHECKS) {
        case 0:
            return PASS_RELAY_A;
        case 1:
            return PASS_RELAY_B;
        default:
            return PASS_DIMMING;
    }
}

bool pass_end() {
    selftest_ram_T& r = selftest_ram;
    selftest_pass_T& p = r.pass;
    selftest_printf("Pass %04d Complete.\n\r", p.number);
    selftest_printf("\rRun Time = %02d:%02d:%02d\n\r", p.hours, p.minutes, p.seconds);
    if (r.failure.failed != 0) {
        r.failure.passes = static_cast<uint8_t>(r.failure.passes + 1);
    }
    // The count stops at 9999, the most its display shows; the passes after it are all 9999 and
    // repeat the tests of a later pass.
    p.number = static_cast<uint16_t>(p.number >= PASS_MAX ? PASS_MAX : p.number + 1);
    go_to(PASS_START);
    return true;
}

uint8_t up(uint8_t count, uint8_t by) {
    const int v = count + by;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

uint8_t down(uint8_t count) {
    return static_cast<uint8_t>(count > 0 ? count - 1 : 0);
}

}  // namespace

void selftest_passes_init() {
    passes = passes_T{};
    selftest_drive_set(0, 0, 0);
}

bool selftest_passes_step() {
    switch (passes.state) {
        case PASS_START:
            pass_start();
            return false;
        case PASS_LAMP_SUPPLY:
            lamp_supply();
            return false;
        case PASS_SSR_OFF:
            ssr_off();
            if (passes.state == PASS_TRIACS && selftest_ram.pass.number > 1) {
                passes.state = rotating_check();
            }
            return false;
        case PASS_SSR_TEST:
            ssr_test();
            return false;
        case PASS_RELAY_A:
            relay_check(SUPPLY_RELAY_A_OPEN, relay_a_texts, &passes.relay_a_result,
                        selftest_ram.pass.number == 1 ? PASS_RELAY_B : PASS_TRIACS);
            return false;
        case PASS_RELAY_B:
            relay_check(SUPPLY_RELAY_B_OPEN, selftest_pbus() ? relay_b_php_texts : relay_b_sec_texts,
                        &passes.relay_b_result, selftest_ram.pass.number == 1 ? PASS_DIMMING : PASS_TRIACS);
            return false;
        case PASS_DIMMING:
            dimming();
            return false;
        case PASS_TRIACS:
            triacs();
            return false;
        case PASS_ARRANGEMENT:
            arrangement();
            return false;
        case PASS_END:
            return pass_end();
        default:
            go_to(PASS_START);
            return false;
    }
}

void selftest_drive_set(uint32_t red, uint32_t amber, uint32_t green) {
    selftest_ram_T& r = selftest_ram;
    r.drive[0] = red;
    r.drive[1] = amber;
    r.drive[2] = green;
    r.monitor.checksum = checksum_of(r.drive);
    r.monitor.checksum_copy = r.monitor.checksum;
    passes.ticks_since_drive = 0;
}

void selftest_monitor_tick() {
    selftest_ram_T& r = selftest_ram;
    selftest_monitor_T& m = r.monitor;
    const bool pbus = selftest_pbus();
    // The processors' messages flow while each one's watchdog count moved since the last tick.
    const uint8_t sec_watchdog = PHS_IF_sec_status()[LSLS_SEC_WATCHDOG];
    const uint8_t php_watchdog = php_dpr.reply[PHP_REP_WATCHDOG];
    const bool php_watched = pbus && r.php_in_use != 0;
    const bool flowing = m.watched == 0 || (sec_watchdog != m.last_sec_watchdog &&
                                            (!php_watched || php_watchdog != m.last_php_watchdog));
    m.watched = 1;
    m.last_sec_watchdog = sec_watchdog;
    m.last_php_watchdog = php_watchdog;
    m.stall_count = flowing ? down(m.stall_count) : up(m.stall_count, 2);
    if (m.stall_count > STALL_LIMIT) {
        selftest_fail_note(pbus ? "PHP or SEC Stopped!" : "SEC Stopped!");
    }
    m.zxo_loss_count = prim_status_record[ST_MAINS_SYNCHRONISED] == 0 ? up(m.zxo_loss_count, 1) : 0;
    if (m.zxo_loss_count > ZXO_LOSS_LIMIT) {
        selftest_fail_note("ZXO Sync Lost");
    }
    if (passes.ticks_since_drive < 255) {
        passes.ticks_since_drive = static_cast<uint8_t>(passes.ticks_since_drive + 1);
    }
    if (passes.ticks_since_drive > OUTPUT_TICKS && r.supply_wish == SUPPLY_ON) {
        bool differ = false;
        for (int c = 0; c < 3; ++c) {
            differ = differ || ((selftest_lit_on(c) ^ r.drive[c]) & selftest_monitored(c)) != 0;
        }
        m.correspondence_count = differ ? up(m.correspondence_count, 2) : down(m.correspondence_count);
        if (m.correspondence_count > CORRESPONDENCE_LIMIT) {
            selftest_fail_note("Unexp Corr Fault");
        }
    }
    if (checksum_of(r.drive) != m.checksum || m.checksum != m.checksum_copy) {
        selftest_fail_note("RAM Data Corrupt");
    }
    // The lamp-switch-card interface's own trouble with a card (power low, a major fault, lost
    // messages), as it shows it in the self-test.
    const char* card_trouble = PHS_IF_selftest_display();
    if (card_trouble[0] != '\0') {
        selftest_fail_note(card_trouble);
    }
}

void selftest_hardware_fault(uint8_t flf, uint8_t sub_code) {
    // A phase-driver processor whose identity the interface refused is the installation's own
    // check: it shows "PHP Incompatible." with the issue needed.
    if (flf == FLF_DRIVE_HARDWARE && sub_code == SUB_PROCESSOR_REFUSED) {
        return;
    }
    const bool pbus = selftest_pbus();
    const char* text = nullptr;
    switch (flf) {
        case FLF_DRIVE_HARDWARE:
            text = sub_code == SUB_NOT_ANSWERING || sub_code == SUB_ROUTINES_STOPPED
                       ? (pbus ? "PBus Msg Timeout" : "SEC Msg Timeout")
                       : nullptr;
            break;
        case FLF_CORRESPONDENCE:
            text = pbus ? "Unexp PBus Corr Flt" : "Unexp Corr Flt";
            break;
        case FLF_CARD_SLOTS:
            text = "Bad L/S Cards";
            break;
        case FLF_LSLS_MAJOR:
        case FLF_LSLS_COMMS:
            text = "Bad LSLS Cards";
            break;
        case FLF_LAST_RED:
            text = "Unexp Last Red Curr";
            break;
        default:
            break;
    }
    char numbered[24];
    if (text == nullptr) {
        std::snprintf(numbered, sizeof numbered, pbus ? "PBus Fault FLF%d:%d  " : "SEC Fault FLF%d:%d  ", flf,
                      sub_code);
        text = numbered;
    }
    selftest_fail_note(text);
}

bool selftest_lsls_outputs_step() {
    if (passes.outputs.running == 0 && passes.substep == 0) {
        selftest_supply(SUPPLY_ON);
        passes.substep = 1;
        selftest_wait(SETTLE_TICKS);
        return false;
    }
    if (passes.outputs.running == 0) {
        output_test_start(OUTPUTS_LSLS);
    }
    if (!output_test_step()) {
        return false;
    }
    passes.substep = 0;
    return true;
}

// Each relay in turn opened, with nothing driven: every card must report its supply gone.
bool selftest_hpu_relays_step() {
    switch (passes.substep) {
        case 0:
            selftest_printf("HPU Relays switch\n\roff LSLS cards:\n\r");
            passes.hpu_relay = 0;
            passes.substep = 1;
            return false;
        case 1:
            selftest_drive_set(0, 0, 0);
            selftest_supply(passes.hpu_relay == 0 ? SUPPLY_RELAY_A_OPEN : SUPPLY_RELAY_B_OPEN);
            passes.substep = 2;
            selftest_wait(SETTLE_TICKS);
            return false;
        default: {
            const relay_texts_T& texts = passes.hpu_relay == 0 ? relay_a_texts : relay_b_sec_texts;
            int on = 0;
            const selftest_relay_T open = selftest_lsls_relay_open(&on);
            if (open == SELFTEST_RELAY_CUT) {
                selftest_printf("All LSLS Off\n\r");
            } else if (open == SELFTEST_RELAY_HFF) {
                // Card 1 alone still fed: the hardware fail flash's wiring, which the relay cannot cut.
                selftest_printf("LSLS %d On!\n\r", on);
                selftest_fail(texts.hff_failure);
            } else {
                selftest_printf("LSLS %d On!\n\r", on);
                selftest_printf("Relay %c Fault:\n\rLSLS %d not\n\rswitched off!\n\r",
                                passes.hpu_relay == 0 ? 'A' : 'B', on);
                selftest_fail(texts.failure);
            }
            passes.hpu_relay = static_cast<uint8_t>(passes.hpu_relay + 1);
            if (passes.hpu_relay < 2) {
                passes.substep = 1;
                return false;
            }
            selftest_supply(SUPPLY_ON);
            passes.substep = 0;
            return true;
        }
    }
}
