// The self-test's installation sequence: the title and the pause question, the processor cards,
// the lamp-switch cards and the phase-driver processor with its cards, the hardware arrangement,
// the wait for the application, then the hardware checks of the phase-driver (P/Bus) controller
// or of the lamp-switch-card controller, before the test passes (self_test_passes.cpp).
#include <cstdio>
#include <cstring>

#include "ConApp/Links/cm_image_layout.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/pc_msg_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/self_test_checks.h"
#include "ConPrim/System/self_test_state.h"

namespace {

// The sequence's states, in the order it runs them.
enum selftest_state_T : uint8_t {
    // The values double as indexes into state_names and follow the running order, though a
    // controller skips the states of the other hardware: the P/Bus route leaves out SEC_CPU_B,
    // LSLS_OUTPUTS, HPU_RELAYS and SEC_WORKING.
    SEQ_TITLE = 0,
    SEQ_PAUSE_ANSWER,
    SEQ_IDENTITY,
    SEQ_SEC_CPU,
    SEQ_LSLS_CARDS,
    SEQ_PHP_CPU,
    SEQ_LS_CARDS,
    SEQ_ARRANGEMENT,
    SEQ_EFC_WAIT,
    SEQ_EFC_STARTING,
    SEQ_APP_STATE_1,
    SEQ_ZXO_FROM,
    SEQ_MAINS_FREQ,
    SEQ_ADC,
    SEQ_SEC_CPU_B,
    SEQ_PBUS_INIT,
    SEQ_SUPPLY_OFF,
    SEQ_VMONS_OFF,
    SEQ_MV_TEST,
    SEQ_APP_STATE_2,
    SEQ_CARDS_WORKING,
    SEQ_IMPORTANT,
    SEQ_LSLS_OUTPUTS,
    SEQ_HPU_RELAYS,
    SEQ_SEC_WORKING,
    SEQ_PASSES,
    SEQ_STATES,
};

// Indexed by the state value, so a state added or moved in the enum needs its name at the same
// place here. A name left off the end would be a null pointer, since the array's size comes from
// SEQ_STATES.
const char* const state_names[SEQ_STATES] = {
    "TITLE",       "PAUSE_ANSWER", "IDENTITY",      "SEC_CPU",      "LSLS_CARDS",   "PHP_CPU",
    "LS_CARDS",    "ARRANGEMENT",  "EFC_WAIT",      "EFC_STARTING", "APP_STATE_1",  "ZXO_FROM",
    "MAINS_FREQ",  "ADC",          "SEC_CPU_B",     "PBUS_INIT",    "SUPPLY_OFF",   "VMONS_OFF",
    "MV_TEST",     "APP_STATE_2",  "CARDS_WORKING", "IMPORTANT",    "LSLS_OUTPUTS", "HPU_RELAYS",
    "SEC_WORKING", "PASSES",
};

// The primary firmware's identity and issue, shown in place of the characters of the template.
constexpr char IDENTITY_TEMPLATE[] = "PRI:12345 VER ";
// Written over the digits of IDENTITY_TEMPLATE from offset 4. The line buffer is only as large as
// the template, so with its terminator the identity may have ten characters at most.
constexpr char FIRMWARE_IDENTITY[] = "58213";
constexpr int FIRMWARE_ISSUE = 7;
// A limit on waiting steps, counted in selftest_ram.counter. lsls_cards and php_cpu each get the
// full 27, because go_to clears the counter between them.
constexpr uint16_t PHP_WAIT_TICKS = 27;
constexpr uint16_t EFC_START_TICKS = 550;
// Control frames in a row from the application before the link counts as up.
constexpr uint8_t LINK_UP_FRAMES = 5;
// The P/Bus start: two periods of 55 ticks for the processor to take its configuration and
// become ready.
constexpr uint16_t PBUS_INIT_TICKS = 2 * 55;
constexpr uint16_t SETTLE_TICKS = 5;
constexpr uint16_t COVER_TICKS = 25;
constexpr uint8_t SUPPLY_ON = 0x03;  // relays A and B closed
// These three values go into the status record for the application. The sequence waits for the
// first two to be echoed back; the third is published while the passes run, with no wait.
constexpr uint8_t APP_STATE_INSTALLATION = 1;
constexpr uint8_t APP_STATE_CHECKS_DONE = 2;
constexpr uint8_t APP_STATE_PASSES = 3;
constexpr uint8_t INTERFACE_SINGLE_CARD = 4;

// Each state starts with substep and counter at zero, and the handlers rely on it: substep 0 marks
// the first step, and counter measures the waiting. Anything a handler keeps in them is gone after
// this call.
void go_to(uint8_t state) {
    selftest_ram.state = state;
    selftest_ram.substep = 0;
    selftest_ram.counter = 0;
}

// The question ends without a line end, so that the Y or N echoed by selftest_yes_no_key lands on
// the same line and finishes it.
void title() {
    selftest_printf("Controller SelfTest\n\r");
    selftest_printf("===================\n\r");
    selftest_printf("Q: Pause Display\n\r");
    selftest_printf("After 4 Lines? [YN]");
    go_to(SEQ_PAUSE_ANSWER);
}

// Runs in two steps. The first polls for the key and parks the answer in counter; the second puts
// it into effect. The state must not change in between, as go_to would wipe the answer.
void pause_answer() {
    selftest_ram_T& r = selftest_ram;
    if (r.substep == 0) {
        int answer = selftest_yes_no_key();
        if (answer < 0 && r.failure.failed == 0) {
            return;
        }
        if (answer < 0) {
            // A failure recorded before the answer: no question holds a failed test, and a
            // display that pauses would hold it too.
            selftest_print(selftest_line_start());
            answer = 0;
        }
        // The answer's line goes out first; the option counts the lines after it.
        r.counter = static_cast<uint16_t>(answer);
        r.substep = 1;
        return;
    }
    const int answer = r.counter;
    // Cleared so that the title's lines do not count towards the first group of four.
    selftest_ram.display.line_count = 0;
    if (answer == 1) {
        selftest_printf("The Display Will   \n\r");
        selftest_printf("Pause After Every  \n\r");
        selftest_printf("Fourth Line. Press \n\r");
        selftest_printf("Any Key To Continue\n\r");
    }
    // Switched on only after the notice has been printed. The answer is 1 for yes and 0 for no,
    // which is also the value of the option.
    selftest_ram.display.pause = static_cast<uint8_t>(answer);
    go_to(SEQ_IDENTITY);
}

// Builds the line in place: the five identity characters replace 12345, and the terminator put at
// index 9 cuts off the template's " VER ". The display reads "PRI:58213 ISS 7".
void identity() {
    char line[sizeof IDENTITY_TEMPLATE];
    std::memcpy(line, IDENTITY_TEMPLATE, sizeof line);
    std::memcpy(line + 4, FIRMWARE_IDENTITY, sizeof FIRMWARE_IDENTITY - 1);
    line[4 + sizeof FIRMWARE_IDENTITY - 1] = '\0';
    selftest_printf("%s ISS %d\n\r", line, FIRMWARE_ISSUE);
    // The emulated processor card is always the primary's own kind: "Incompatible PCB!" has no
    // card to come from.
    go_to(SEQ_SEC_CPU);
}

// Used by two states, so the caller names the state that follows. The sequence moves on whether or
// not the processor is alive; a failure is handed to selftest_fail.
void sec_cpu(uint8_t next) {
    selftest_printf("SEC CPU......");
    if (sec_alive()) {
        selftest_printf("Active\n\r");
        selftest_ram.sec_in_use = 1;
    } else {
        selftest_printf("Failed\n\r");
        selftest_fail("SEC CPU Failed!");
    }
    go_to(next);
}

void lsls_cards() {
    selftest_ram_T& r = selftest_ram;
    // The cards identify themselves within the same time the phase-driver processor has.
    if (PHS_IF_lamp_switch_cards() && PHS_IF_card_identity(0) == nullptr && r.counter < PHP_WAIT_TICKS) {
        r.counter = static_cast<uint16_t>(r.counter + 1);
        return;
    }
    // This interface type ends the card search early: no card is listed and the count in
    // lsls_cards is not updated. The text is already on the display, hence selftest_fail_printed.
    if (prim_status_record[ST_INTERFACE_TYPE] == INTERFACE_SINGLE_CARD) {
        selftest_printf("450ELV not Supported\n\r");
        selftest_fail_printed("450ELV not Supported");
        go_to(SEQ_PHP_CPU);
        return;
    }
    selftest_printf("LSLS Cards...\n\r");
    int found = 0;
    // The lines are collected before anything is printed, because an empty slot is shown only if
    // some other card was found. With card 1 alone present, slot 2 shows "VLS 2:-"; with none, a
    // single line replaces the list.
    char lines[LSLS_CARDS][40];
    for (int card = 0; card < LSLS_CARDS; ++card) {
        if (selftest_lsls_card_line(card, lines[card], sizeof lines[card])) {
            found += 1;
        } else {
            std::snprintf(lines[card], sizeof lines[card], "VLS %d:-\n\r", card + 1);
        }
    }
    for (int card = 0; found != 0 && card < LSLS_CARDS; ++card) {
        selftest_printf("%s", lines[card]);
    }
    if (found == 0) {
        selftest_printf("No LSLS Cards Found\n\r");
    }
    // arrangement judges the hardware by this count and by phase_cards.
    selftest_ram.lsls_cards = static_cast<uint8_t>(found);
    go_to(SEQ_PHP_CPU);
}

void php_cpu() {
    selftest_ram_T& r = selftest_ram;
    // The heading is printed once; without the substep it would be repeated on each step spent
    // waiting for the processor.
    if (r.substep == 0) {
        selftest_printf("PHP CPU......");
        r.substep = 1;
    }
    // Without P/Bus there are no phase-driver cards to look for either, so SEQ_LS_CARDS is skipped
    // as well.
    if (!selftest_pbus()) {
        selftest_printf("None\n\r");
        go_to(SEQ_ARRANGEMENT);
        return;
    }
    if (!php_alive() && r.counter < PHP_WAIT_TICKS) {
        r.counter = static_cast<uint16_t>(r.counter + 1);
        return;
    }
    // Asked again after the wait, so a processor that comes alive on the last step still counts as
    // active. One that is present but not alive by then is shown as "Found" and is treated as in
    // use all the same.
    if (php_alive()) {
        selftest_printf("Active\n\r");
    } else if (php_present != 0) {
        selftest_printf("Found\n\r");
    } else {
        selftest_printf("None\n\r");
        go_to(SEQ_ARRANGEMENT);
        return;
    }
    // From here on selftest_monitor_tick also expects this processor's watchdog count to move, and
    // counts a stall when it does not.
    r.php_in_use = 1;
    char identity[PHP_REP_IDENTITY_SIZE + 1];
    selftest_php_identity(identity);
    selftest_printf("SIC:%s\n\r", identity);
    if (!selftest_php_compatible()) {
        selftest_printf("PHP Incompatible.\n\rNeed QF325 issue 4.\n\r");
        selftest_fail_printed("PHP Incompatible.");
    }
    go_to(SEQ_LS_CARDS);
}

// The heading has a line of its own: each outcome fills a line of the display by itself.
void ls_cards() {
    selftest_printf("L/S Cards....\n\r");
    char mix[8];
    // The result is either a count of cards or one of two special codes, so the codes are tested
    // before the value is used as a number.
    const int eight = selftest_phase_cards(mix);
    if (eight == SELFTEST_BAD_CARDS) {
        selftest_fail("Bad L/S Cards Found");
    } else if (eight == SELFTEST_CARD_MIX) {
        char text[32];
        std::snprintf(text, sizeof text, "Bad 4/8 Ph Mix:%.4s", mix);
        selftest_printf("%s\n\r", text);
        selftest_fail_printed(text);
    } else if (eight == 0) {
        selftest_printf("No L/S Cards Found\n\r");
    } else {
        selftest_printf("%d Eight Phase Cards\n\r", eight);
    }
    // Only a positive result is kept as a count; anything else is stored as no cards.
    selftest_ram.phase_cards = static_cast<uint8_t>(eight > 0 ? eight : 0);
    go_to(SEQ_ARRANGEMENT);
}

// P/Bus hardware must have phase-driver cards and no lamp-switch cards; other hardware must have
// lamp-switch cards. For example, P/Bus with two lamp-switch cards and no phase-driver cards gives
// "PBus & LSLS Cards!".
void arrangement() {
    const selftest_ram_T& r = selftest_ram;
    if (selftest_pbus()) {
        if (r.lsls_cards != 0 && r.phase_cards != 0) {
            selftest_fail("LSC & LSLS Cards!");
        } else if (r.lsls_cards != 0) {
            selftest_fail("PBus & LSLS Cards!");
        } else if (r.phase_cards != 0) {
            selftest_printf("Ok, LV Controller\n\r");
        } else {
            selftest_fail("No LSC or LSLS!");
        }
    } else if (r.lsls_cards != 0) {
        selftest_printf("Ok, ELV Controller\n\r");
    } else {
        selftest_fail("No LSC or LSLS!");
    }
    // Printed here rather than in efc_wait, which runs again on each step until the link is up and
    // would repeat the line.
    selftest_printf("Waiting for EFC...\n\r");
    go_to(SEQ_EFC_WAIT);
}

// There is no time limit: the sequence stays here until the application's frames arrive.
void efc_wait() {
    if (prim_consecutive_pc_msg_count < LINK_UP_FRAMES) {
        return;
    }
    selftest_ram.link_up = 1;
    selftest_printf("EFC starting...\n\r");
    go_to(SEQ_EFC_STARTING);
    // The wait comes before the next state's first step, so efc_starting announces the application
    // only after its start-up time has passed.
    selftest_wait(EFC_START_TICKS);
}

// A handshake: the state is published on each step, and the sequence moves on only when the
// application's control data shows the same value. It has no time limit, so a silent application
// holds the sequence here.
void app_state(uint8_t state, uint8_t next) {
    prim_status_record[ST_SELFTEST_STATE] = state;
    prim_status_record[ST_SELFTEST_COUNT] = static_cast<uint8_t>(selftest_ram.pass.number);
    if (prim_app_control[PC_SELF_TEST_STATE] != state) {
        return;
    }
    go_to(next);
}

void efc_starting() {
    selftest_printf("EFC in control...\n\r");
    go_to(SEQ_APP_STATE_1);
}

void zxo_from() {
    selftest_printf("ZXO From.....");
    selftest_printf("%s\n\r", selftest_zxo_from_php() ? "PHP" : "SEC");
    go_to(SEQ_MAINS_FREQ);
}

// The frequency is in tenths of a hertz, so 499 prints as "49.9Hz"; a negative value means no
// valid measurement. The two kinds of controller part here and meet again at SEQ_PBUS_INIT.
void mains_freq() {
    selftest_printf("Mains Freq...");
    const int tenths = selftest_mains_tenths_hz();
    if (tenths < 0) {
        selftest_fail("Mains Freq Error");
    } else {
        selftest_printf("%02d.%dHz\n\r", tenths / 10, tenths % 10);
    }
    go_to(selftest_pbus() ? SEQ_ADC : SEQ_SEC_CPU_B);
}

void adc() {
    selftest_printf("ADC Tests....");
    // Filled in by the check when it fails, then used twice: as a display line and as the recorded
    // failure.
    char detail[40];
    if (selftest_adc_check(detail, sizeof detail)) {
        selftest_printf("Passed\n\r");
    } else {
        selftest_printf("Failed\n\r");
        selftest_printf("%s\n\r", detail);
        selftest_fail_printed(detail);
    }
    go_to(SEQ_PBUS_INIT);
}

// The drive up: on P/Bus hardware the processor takes its configuration and answers as ready
// within two periods of 55 ticks; the lamp-switch cards have no P/Bus to start.
void pbus_init() {
    selftest_ram_T& r = selftest_ram;
    if (r.substep == 0) {
        selftest_printf("P/Bus Init...");
        if (!selftest_pbus()) {
            selftest_printf("Ok\n\r");
            go_to(SEQ_SUPPLY_OFF);
            return;
        }
        // Tested once, before the waiting starts; if it fails, the wait for the drive is skipped
        // and only this failure is reported.
        if (!selftest_dpr_test()) {
            selftest_printf("Failed\n\r");
            selftest_fail("PBUS DPR R/W Fault");
            go_to(SEQ_SUPPLY_OFF);
            return;
        }
        r.substep = 1;
    }
    // Up to 110 steps are spent waiting, and the next one judges. The drive is asked again below,
    // so coming up at the very end still passes.
    if (!selftest_drive_up() && r.counter < PBUS_INIT_TICKS) {
        r.counter = static_cast<uint16_t>(r.counter + 1);
        return;
    }
    if (selftest_drive_up()) {
        selftest_printf("Passed\n\r");
    } else {
        selftest_printf("Failed\n\r");
        selftest_fail("P/Bus Fault");
    }
    go_to(SEQ_SUPPLY_OFF);
}

void supply_off() {
    selftest_ram_T& r = selftest_ram;
    if (r.substep == 0) {
        // A wish of 0 sets neither relay bit, so relays A and B are both open. The reading is
        // taken only after the settling ticks.
        selftest_supply(0);
        r.substep = 1;
        selftest_wait(SETTLE_TICKS);
        return;
    }
    const int volts = selftest_supply_volts();
    selftest_printf("L/Supply Off=");
    selftest_printf("%3dV\n\r", volts);
    // The voltage above is for display; the verdict comes from selftest_supply_off.
    if (!selftest_supply_off()) {
        selftest_fail("L/Supply Stuck On");
    }
    go_to(SEQ_VMONS_OFF);
}

// Depends on supply_off having just left the lamp supply off, so it has to run before mv_test
// closes the relays again.
void vmons_off() {
    selftest_printf("V/Mons Off...");
    if (selftest_monitors_dark()) {
        selftest_printf("Passed\n\r");
    } else {
        selftest_printf("Failed\n\r");
        selftest_fail_printed("V/Mons Off...Failed");
    }
    go_to(SEQ_MV_TEST);
}

void mv_test() {
    selftest_ram_T& r = selftest_ram;
    if (r.substep == 0) {
        // The supply stays on after this test, and the states that follow start from it. With this
        // wish set, selftest_monitor_tick also begins comparing the lamps lit with the drive.
        selftest_supply(SUPPLY_ON);
        r.substep = 1;
        selftest_wait(SETTLE_TICKS);
        return;
    }
    selftest_printf("M/V Test.....");
    if (selftest_monitor_validation()) {
        selftest_printf("Passed\n\r");
    } else {
        selftest_printf("Failed\n\r");
        selftest_fail("Mon Val Failed");
    }
    // The routes part again: P/Bus hardware reports to the application and checks its cards, while
    // the lamp-switch-card controller tests its outputs and relays. Both end in SEQ_PASSES.
    go_to(selftest_pbus() ? SEQ_APP_STATE_2 : SEQ_LSLS_OUTPUTS);
}

void cards_working() {
    selftest_printf("All Cards Working?\n\r");
    if (!selftest_phase_cards_working()) {
        selftest_fail("Cards not working");
    }
    go_to(SEQ_IMPORTANT);
}

// Shows the notice once and allows 25 ticks for covering the signals. No key is asked for: the
// passes start when the time is up.
void important() {
    selftest_ram_T& r = selftest_ram;
    if (r.substep == 0) {
        selftest_printf("**** IMPORTANT ****\n\r");
        selftest_printf("All LED Signals to\n\r");
        selftest_printf("be covered before\n\r");
        selftest_printf("continuing...\n\r");
        r.substep = 1;
        selftest_wait(COVER_TICKS);
        return;
    }
    go_to(SEQ_PASSES);
}

// The progress is kept in the passes' own state, not in selftest_ram.substep. The outputs step and
// the relays step both begin at substep 0 there and put it back to 0 when they finish, so one can
// follow the other.
void lsls_outputs() {
    if (selftest_lsls_outputs_step()) {
        go_to(SEQ_HPU_RELAYS);
    }
}

void hpu_relays() {
    if (selftest_hpu_relays_step()) {
        go_to(SEQ_SEC_WORKING);
    }
}

void sec_working() {
    selftest_printf(sec_alive() ? "SEC Working\n\r" : "SEC Failed\n\r");
    if (!sec_alive()) {
        selftest_fail("SEC CPU Failed!");
    }
    go_to(SEQ_PASSES);
}

}  // namespace

// Shared with the dimming question of the passes. It never waits: it reads keys until a Y or N
// turns up or none is left, and drops the others. Typed "xqN" gives 0 and echoes N; -1 means no
// answer yet.
int selftest_yes_no_key() {
    for (;;) {
        const int key = diag_port_read_key();
        if (key < 0) {
            return -1;
        }
        if (key == 'Y' || key == 'y') {
            selftest_printf("Y\n\r");
            return 1;
        }
        if (key == 'N' || key == 'n') {
            selftest_printf("N\n\r");
            return 0;
        }
    }
}

void selftest_sequence_init() {
    go_to(SEQ_TITLE);
}

// Runs one step of the current state per call. A handler that returns without go_to is called
// again in the same state, which is how the waits are made without blocking.
void selftest_sequence_step() {
    switch (selftest_ram.state) {
        case SEQ_TITLE:
            title();
            break;
        case SEQ_PAUSE_ANSWER:
            pause_answer();
            break;
        case SEQ_IDENTITY:
            identity();
            break;
        case SEQ_SEC_CPU:
            sec_cpu(SEQ_LSLS_CARDS);
            break;
        case SEQ_LSLS_CARDS:
            lsls_cards();
            break;
        case SEQ_PHP_CPU:
            php_cpu();
            break;
        case SEQ_LS_CARDS:
            ls_cards();
            break;
        case SEQ_ARRANGEMENT:
            arrangement();
            break;
        case SEQ_EFC_WAIT:
            efc_wait();
            break;
        case SEQ_EFC_STARTING:
            efc_starting();
            break;
        case SEQ_APP_STATE_1:
            app_state(APP_STATE_INSTALLATION, SEQ_ZXO_FROM);
            break;
        case SEQ_ZXO_FROM:
            zxo_from();
            break;
        case SEQ_MAINS_FREQ:
            mains_freq();
            break;
        case SEQ_ADC:
            adc();
            break;
        case SEQ_SEC_CPU_B:
            sec_cpu(SEQ_PBUS_INIT);
            break;
        case SEQ_PBUS_INIT:
            pbus_init();
            break;
        case SEQ_SUPPLY_OFF:
            supply_off();
            break;
        case SEQ_VMONS_OFF:
            vmons_off();
            break;
        case SEQ_MV_TEST:
            mv_test();
            break;
        case SEQ_APP_STATE_2:
            app_state(APP_STATE_CHECKS_DONE, SEQ_CARDS_WORKING);
            break;
        case SEQ_CARDS_WORKING:
            cards_working();
            break;
        case SEQ_IMPORTANT:
            important();
            break;
        case SEQ_LSLS_OUTPUTS:
            lsls_outputs();
            break;
        case SEQ_HPU_RELAYS:
            hpu_relays();
            break;
        case SEQ_SEC_WORKING:
            sec_working();
            break;
        case SEQ_PASSES:
            // This state is not left from here: the result of selftest_passes_step is ignored, and
            // the passes repeat.
            prim_status_record[ST_SELFTEST_STATE] = APP_STATE_PASSES;
            // Only the low eight bits of the pass number go out, so pass 300 is published as 44.
            // It is written before the step, so a number changed by the step shows on the next
            // one.
            prim_status_record[ST_SELFTEST_COUNT] = static_cast<uint8_t>(selftest_ram.pass.number);
            selftest_passes_step();
            break;
        default:
            // A state value outside the enum restarts the sequence from the title.
            go_to(SEQ_TITLE);
            break;
    }
}

// True only while the pause question is still open; substep becomes 1 as soon as an answer is
// taken or a failure stands in for it.
bool selftest_at_first_question() {
    return selftest_ram.state == SEQ_PAUSE_ANSWER && selftest_ram.substep == 0;
}

const char* selftest_state_name() {
    // The range check keeps a bad state value from reading past the end of the table.
    return selftest_ram.state < SEQ_STATES ? state_names[selftest_ram.state] : "?";
}
