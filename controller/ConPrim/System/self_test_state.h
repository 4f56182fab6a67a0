// The self-test's working state, shared by its parts: the display and failure handling with the
// tick (self_test.cpp), the installation sequence (self_test_sequence.cpp) and the test passes
// with their hardware checks (self_test_passes.cpp). Nothing outside the self-test includes it.
#pragma once

#include <cstdint>

#include "ConPrim/System/self_test.h"

constexpr int SELFTEST_QUEUE_SIZE = 1024;

// The display: characters queued by selftest_print and not yet written to the port, the line
// count (0-3) and column of the port's screen, the pause option and the key it waits for.
struct selftest_display_T {
    char queue[SELFTEST_QUEUE_SIZE];
    int head;
    int count;
    uint8_t line_count;
    uint8_t column;
    uint8_t pause;          // the engineer chose to pause after every fourth line
    uint8_t held;           // the fourth line is out: waiting for a key
    uint8_t screen_on;      // the display writes to the port
    uint8_t queued_column;  // the column the queue's last character leaves the line at
};

constexpr int SELFTEST_NOTES = 8;

// The failure record: the failure flag and the passes completed since the first failure; the text
// the port showed first (the one the soft error carries); and the failures noted by the monitor
// and the interfaces, each shown once at the next line start.
struct selftest_failure_T {
    char text[SELFTEST_FAIL_TEXT_MAX + 1];
    uint8_t failed;
    uint8_t shown;  // a failure text is on the port: text holds the first
    uint8_t passes;
    char notes[SELFTEST_NOTES][SELFTEST_FAIL_TEXT_MAX + 1];
    uint8_t note_count;
    uint8_t notes_shown;
};

// The pass state: the pass number (1-9999), whether passes run, and the run time since the first
// pass (hours 0-99, minutes, seconds and 200 ms ticks).
struct selftest_pass_T {
    uint16_t number;
    uint8_t running;
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t ticks;
};

// The run-time monitor's counters: a bad tick raises each by 2 (the correspondence count) or as
// the check says, a good one lowers it by 1.
struct selftest_monitor_T {
    uint8_t watched;  // the watchdog counts below hold the last tick's
    uint8_t stall_count;
    uint8_t zxo_loss_count;
    uint8_t correspondence_count;
    uint8_t last_sec_watchdog;
    uint8_t last_php_watchdog;
    uint32_t checksum;  // the working checksum of the commanded drive, kept with its copy
    uint32_t checksum_copy;
};

struct selftest_ram_T {
    selftest_display_T display;
    selftest_failure_T failure;
    selftest_pass_T pass;
    selftest_monitor_T monitor;
    uint8_t hardware_kind;  // the interface type at the start: 1 or 2 P/Bus, else lamp-switch cards
    uint8_t state;          // the sequence's state (selftest_state_T, self_test_sequence.cpp)
    uint8_t substep;        // a step inside a state
    uint16_t wait_ticks;    // 200 ms ticks left before the sequence's next step
    uint16_t counter;       // a state's own count (ticks waited, retries)
    uint8_t steps_20ms;     // 20 ms steps of the tick (0-9)
    uint8_t link_up;        // the application's control frames arrive
    uint8_t busy_logged;    // "SELFTEST BUSY?" was logged
    uint8_t app_stop_seen;  // "App stopped SelfTest" was logged
    uint8_t efc_failed;     // the link broke after it was up
    uint32_t drive[3];      // the commanded drive: red, amber, green
    uint32_t phases;        // the configuration's real phases
    uint8_t supply_wish;    // status byte 147's wish: bit 0 relay A, bit 1 relay B
    uint8_t holds_outputs;  // the test holds the signal outputs (the indicator bit)
    uint8_t sec_in_use;     // the safety processor was found active
    uint8_t php_in_use;     // the phase-driver processor was found
    uint8_t lsls_cards;     // lamp-switch cards found
    uint8_t phase_cards;    // eight-phase cards found in the processor's slots
    uint8_t stopped;        // the self-test ended the controller
};
extern selftest_ram_T selftest_ram;

// The answer to a [YN] question, echoed with its line end: 1 yes, 0 no, -1 no answer yet (other
// keys are read and ignored).
int selftest_yes_no_key();
// A failure whose text the caller has already put on the display.
void selftest_fail_printed(const char* text);
// The line end a text must start with to begin a line of its own: "\n\r" while the queue leaves
// a line open, else "".
const char* selftest_line_start();
// The keys waiting at the port are dropped: a question asked or a pause begun takes only a key
// typed after it.
void selftest_drop_keys();
// The sequence's parts, stepped from SelfTest_main.
void selftest_sequence_init();
void selftest_sequence_step();
// The test passes: reset, and one step of the pass machine; true when a pass completed.
void selftest_passes_init();
bool selftest_passes_step();
// The commanded drive's working checksum, recomputed after every change of the drive.
void selftest_drive_set(uint32_t red, uint32_t amber, uint32_t green);
// The run-time monitor, every 200 ms while a pass runs.
void selftest_monitor_tick();
