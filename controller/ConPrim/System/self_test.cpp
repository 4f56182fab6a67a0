#include "ConPrim/System/self_test.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ConApp/Links/pc_msg_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConPrim/PhDrv/drive_supervision.h"
#include "ConPrim/PhDrv/lsls_interface.h"
#include "ConPrim/PhDrv/php_interface.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "ConPrim/System/self_test_state.h"

selftest_ram_T selftest_ram{};

namespace {

constexpr uint8_t STEPS_PER_TICK = 10;
constexpr uint8_t LINES_PER_SCREEN = 4;
constexpr char CLEAR_SCREEN[] = "\n\n\n\n\n";  // five line feeds
constexpr uint8_t PASSES_TO_STOP = 4;
constexpr uint16_t BUSY_PASS = 3;
// The application's count of control frames sent since it stopped the self-test (pc_msg byte 47):
// from this many on the stop is the application's settled state, not one frame's.
constexpr uint8_t APP_STOP_COUNT = 4;
// The shutdown flag of a self-test that ended the controller (the application reads it as the
// self-test stopped).
constexpr uint8_t SHUTDOWN_SELF_TEST_STOP = 0x10;
constexpr uint8_t TICKS_PER_SECOND = 5;
constexpr uint8_t RUN_HOURS_MAX = 99;

selftest_display_T& display() {
    return selftest_ram.display;
}

// Writes one character to the port, keeping the column and the line count. A line feed ends a
// line; with the pause option the fourth holds the display until a key comes, and the keys typed
// before the pause began are dropped.
void put_char(char c) {
    selftest_display_T& d = display();
    const char text[2] = {c, '\0'};
    if (d.screen_on != 0) {
        diag_port_write(text);
    }
    if (c == '\r') {
        d.column = 0;
    } else if (c == '\n') {
        d.line_count = static_cast<uint8_t>(d.line_count + 1);
        if (d.line_count >= LINES_PER_SCREEN) {
            d.line_count = 0;
            d.held = d.pause;
            if (d.held != 0) {
                selftest_drop_keys();
            }
        }
    } else if (d.column < SELFTEST_LINE_CHARS) {
        d.column = static_cast<uint8_t>(d.column + 1);
    }
}

// The display's step: a held screen goes on at a key (after five line feeds clear it), then the
// queue goes out until it is empty or the screen holds again. Once a failure is recorded the
// screen holds no more: nothing waits for the engineer while the test counts its passes to the
// stop.
void display_drain() {
    selftest_display_T& d = display();
    if (d.held != 0) {
        if (selftest_ram.failure.failed == 0 && diag_port_read_key() < 0) {
            return;
        }
        d.held = 0;
        if (d.screen_on != 0) {
            diag_port_write(CLEAR_SCREEN);
        }
        d.line_count = 0;
    }
    while (d.count > 0 && d.held == 0 && diag_port_tx_room() > 0) {
        const char c = d.queue[d.head];
        d.head = (d.head + 1) % SELFTEST_QUEUE_SIZE;
        d.count -= 1;
        put_char(c);
        // A held screen keeps the carriage return that ends its fourth line with it.
        if (d.held != 0 && d.count > 0 && d.queue[d.head] == '\r') {
            d.head = (d.head + 1) % SELFTEST_QUEUE_SIZE;
            d.count -= 1;
            put_char('\r');
        }
        if (d.held != 0 && selftest_ram.failure.failed != 0) {
            d.held = 0;
            if (d.screen_on != 0) {
                diag_port_write(CLEAR_SCREEN);
            }
            d.line_count = 0;
        }
    }
}

enum failure_display_T : uint8_t { FAILURE_LATER, FAILURE_NOW, FAILURE_SHOWN };

// The first failure starts the count of passes to the stop.
void mark_failed(const char* text) {
    selftest_failure_T& f = selftest_ram.failure;
    if (f.failed != 0) {
        return;
    }
    f.failed = 1;
    f.passes = 0;
    prim_diag('E', "SelfTest failure: %s", text);
}

// A text the port shows as a failure: the first shown is the one the soft error carries.
void failure_shown(const char* text) {
    selftest_failure_T& f = selftest_ram.failure;
    if (f.shown != 0) {
        return;
    }
    f.shown = 1;
    std::strncpy(f.text, text, SELFTEST_FAIL_TEXT_MAX);
    f.text[SELFTEST_FAIL_TEXT_MAX] = '\0';
}

void record_failure(const char* text, failure_display_T display) {
    selftest_failure_T& f = selftest_ram.failure;
    text = text != nullptr ? text : "";
    mark_failed(text);
    if (display == FAILURE_LATER) {
        // Each failure the monitor or an interface notes is shown once, however often it is noted.
        for (int n = 0; n < f.note_count; ++n) {
            if (std::strncmp(f.notes[n], text, SELFTEST_FAIL_TEXT_MAX) == 0) {
                return;
            }
        }
        if (f.note_count < SELFTEST_NOTES) {
            std::strncpy(f.notes[f.note_count], text, SELFTEST_FAIL_TEXT_MAX);
            f.notes[f.note_count][SELFTEST_FAIL_TEXT_MAX] = '\0';
            f.note_count = static_cast<uint8_t>(f.note_count + 1);
        }
        return;
    }
    if (display == FAILURE_NOW) {
        selftest_print(selftest_line_start());
        selftest_print(text);
        selftest_print("\n\r");
    }
    failure_shown(text);
}

// The failures noted since the last line start go on the display, each on a line of its own.
void show_notes() {
    selftest_failure_T& f = selftest_ram.failure;
    while (f.notes_shown < f.note_count) {
        const char* text = f.notes[f.notes_shown];
        if (!selftest_print(selftest_line_start())) {
            return;
        }
        selftest_print(text);
        selftest_print("\n\r");
        failure_shown(text);
        f.notes_shown = static_cast<uint8_t>(f.notes_shown + 1);
    }
}

// The failure text as the soft error shows it: without the carriage returns and line feeds that
// place it on the port's screen. A noted failure the port had no time to show is the text.
void stop_controller() {
    selftest_failure_T& f = selftest_ram.failure;
    if (f.shown == 0 && f.note_count != 0) {
        failure_shown(f.notes[0]);
    }
    const char* text = f.text;
    while (*text == '\r' || *text == '\n') {
        ++text;
    }
    selftest_ram.stopped = 1;
    prim_status_record[ST_SHUTDOWN_FLAGS] |= SHUTDOWN_SELF_TEST_STOP;
    fatal_stop_prim(text);
}

// The run-time clock: a second of run time per five ticks while the passes run. It stops at
// 99:59:59, the most its display shows.
void run_time_tick() {
    selftest_pass_T& p = selftest_ram.pass;
    if (p.running == 0 || (p.hours == RUN_HOURS_MAX && p.minutes == 59 && p.seconds == 59)) {
        return;
    }
    p.ticks = static_cast<uint8_t>(p.ticks + 1);
    if (p.ticks < TICKS_PER_SECOND) {
        return;
    }
    p.ticks = 0;
    p.seconds = static_cast<uint8_t>(p.seconds + 1);
    if (p.seconds < 60) {
        return;
    }
    p.seconds = 0;
    p.minutes = static_cast<uint8_t>(p.minutes + 1);
    if (p.minutes < 60) {
        return;
    }
    p.minutes = 0;
    p.hours = static_cast<uint8_t>(p.hours + 1);
}

// The failure check, every 200 ms: the application's own stop of the self-test and a broken link
// become failures; four passes after a failure the controller ends with its text.
void failure_check() {
    selftest_ram_T& r = selftest_ram;
    if (r.link_up != 0 && prim_consecutive_pc_msg_count == 0 && r.efc_failed == 0) {
        r.efc_failed = 1;
        selftest_fail_note("EFC Failed");
    }
    if (r.link_up != 0 && prim_app_control[PC_SELF_TEST_COUNTER] >= APP_STOP_COUNT && r.app_stop_seen == 0) {
        r.app_stop_seen = 1;
        prim_diag('E', "%s", "App stopped SelfTest");
        selftest_fail_note("App stopped SelfTest");
    }
    if (r.failure.failed == 0 && r.pass.number == BUSY_PASS && r.busy_logged == 0) {
        r.busy_logged = 1;
        prim_diag('I', "%s", "SELFTEST BUSY?");
    }
    if (r.failure.failed != 0 && r.failure.passes >= PASSES_TO_STOP) {
        stop_controller();
    }
}

void report_state() {
    prim_status_record[ST_SELFTEST_PAUSE] = selftest_ram.display.pause;
}

}  // namespace

void SelfTest_init() {
    selftest_ram = selftest_ram_T{};
    selftest_ram.display.screen_on = 1;
    selftest_sequence_init();
    selftest_passes_init();
}

// The sequence steps from the primary's fast loop, which in the self-test runs nothing else: as the
// board's background it has the processor to itself between the interrupts, while the tick (the
// mains interrupt's work) stays short. A step waits while its wait runs and while the display has
// not written all that the last step printed, so a pause holds the sequence with the screen.
void SelfTest_main() {
    selftest_ram_T& r = selftest_ram;
    if (r.stopped != 0) {
        return;
    }
    if (r.wait_ticks > 0) {
        r.wait_ticks = static_cast<uint16_t>(r.wait_ticks - 1);
        return;
    }
    if (r.display.count != 0 || r.display.held != 0) {
        return;
    }
    show_notes();
    selftest_sequence_step();
    display_drain();
}

void SelfTest_tick() {
    selftest_ram_T& r = selftest_ram;
    // The lamp-switch cards' bus, which the interface poll leaves to the self-test.
    PHS_IF_poll();
    prim_status_record[ST_SIGNALS_WANTED] = r.supply_wish;
    LMPSUPCTRL();
    r.steps_20ms = static_cast<uint8_t>(r.steps_20ms + 1);
    if (r.steps_20ms < STEPS_PER_TICK) {
        return;
    }
    r.steps_20ms = 0;
    if (r.stopped != 0) {
        return;
    }
    // The drive hardware's configuration and its supervision, as the phase driver's 200 ms step
    // has them outside the self-test: the processor's configuration copy with its checksum, and
    // the lamp-switch cards' check.
    php_cfg_csum_check();
    PHS_IF_card_check_200ms();
    if (r.pass.running != 0) {
        selftest_monitor_tick();
    }
    run_time_tick();
    display_drain();
    report_state();
    failure_check();
}

void selftest_processor_checks() {
    const selftest_ram_T& r = selftest_ram;
    // While the passes run the run-time monitor decides a processor that stops.
    if (r.stopped != 0 || prim_status_record[ST_SHUTDOWN_FLAGS] != 0 || r.pass.running != 0) {
        return;
    }
    if (r.php_in_use != 0 && !php_alive()) {
        selftest_fail_note("PHP CPU Failed!");
    }
    if (r.sec_in_use != 0 && !sec_alive()) {
        selftest_fail_note("SEC CPU Failed!");
    }
}

void selftest_fail(const char* text) {
    record_failure(text, FAILURE_NOW);
}

void selftest_fail_note(const char* text) {
    record_failure(text, FAILURE_LATER);
}

void selftest_fail_printed(const char* text) {
    record_failure(text, FAILURE_SHOWN);
}

bool selftest_print(const char* text) {
    selftest_display_T& d = display();
    const int length = static_cast<int>(std::strlen(text));
    if (length > SELFTEST_QUEUE_SIZE - d.count) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        d.queue[(d.head + d.count) % SELFTEST_QUEUE_SIZE] = text[i];
        d.count += 1;
        if (text[i] == '\r' || text[i] == '\n') {
            d.queued_column = 0;
        } else if (d.queued_column < SELFTEST_LINE_CHARS) {
            d.queued_column = static_cast<uint8_t>(d.queued_column + 1);
        }
    }
    return true;
}

const char* selftest_line_start() {
    return display().queued_column != 0 ? "\n\r" : "";
}

void selftest_drop_keys() {
    while (diag_port_read_key() >= 0) {
    }
}

void selftest_printf(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    selftest_print(text);
}

void selftest_wait(int ticks) {
    selftest_ram.wait_ticks = static_cast<uint16_t>(ticks < 0 ? 0 : ticks);
}

bool selftest_failed() {
    return selftest_ram.failure.failed != 0;
}

const char* selftest_failure_text() {
    return selftest_ram.failure.text;
}

uint32_t selftest_drive(int colour) {
    return colour >= 0 && colour < 3 ? selftest_ram.drive[colour] : 0;
}

bool selftest_holds_outputs() {
    return prim_in_selftest() && selftest_ram.holds_outputs != 0;
}
