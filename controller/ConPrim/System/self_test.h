// The controller self-test of the primary: an interactive installation check of the processor
// cards, the phase-driver or lamp-switch-card hardware, the lamp supply, its relays and monitors,
// followed by repeating test passes of the signal outputs, run instead of normal work while the
// start-up mode word holds the self-test marker. It talks to the engineer on the diagnostic port
// (diag_port.h) in lines of 20 characters.
//
// The firmware never waits: the sequence is a state machine stepped once per 200 ms, its waits
// are counted 200 ms ticks, and a question waits for a key from the port across ticks. What it
// prints goes through a display queue that the tick drains to the port, holding at the fourth line
// when the engineer chose to pause; the sequence takes its next step only once the queue is empty,
// so its lines reach the port in order and a pause holds the sequence with the display.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/firmware_log.h"

// The first failure text is kept up to this length.
constexpr int SELFTEST_FAIL_TEXT_MAX = 96;
// Characters per display line.
constexpr int SELFTEST_LINE_CHARS = 20;

// Start-up of the self-test's state (from init_prim, in every mode: a normal start leaves nothing
// of an earlier self-test behind).
void SelfTest_init();
// One step of the sequence, once per 200 ms (from the primary's fast loop in self-test).
void SelfTest_main();
// The self-test's work of each 20 ms step in place of the normal lamp-supply and mains work (from
// the mains and link routine): the lamp-supply relay control every step; once per 200 ms the
// run-time monitor, the run-time clock, the display and the failure check.
void SelfTest_tick();
// The fast loop's checks in the self-test: a processor the test found that stops answering is a
// failure ("PHP CPU Failed!", "SEC CPU Failed!").
void selftest_processor_checks();

// A failure: the first text is kept (later ones are ignored), the failure state set and the text
// shown on the display; four passes later the controller ends with a soft error carrying it.
void selftest_fail(const char* text);
// The same without showing the text at once (from the monitor, which must not break a line the
// sequence is writing): the failure check shows it when the pass ends.
void selftest_fail_note(const char* text);
// A fault the hardware interfaces report (an FLF number and sub-code) in the self-test, as the
// failure text of its kind.
void selftest_hardware_fault(uint8_t flf, uint8_t sub_code);
// Queues text for the display; false (nothing queued) when the queue has no room for it.
bool selftest_print(const char* text);
// As selftest_print, of a text formatted as printf does (up to 127 characters).
void selftest_printf(const char* format, ...) FW_PRINTF_FORMAT(1, 2);
// The sequence waits this many 200 ms ticks before its next step; the tick's failure check runs on.
void selftest_wait(int ticks);

// What the rest of the primary and the tests read.
bool selftest_failed();
const char* selftest_failure_text();
// The drive the test passes command (a bit per phase per colour, 0 red, 1 amber, 2 green) and the
// lamp-supply wish (status byte 147: bit 0 relay A, bit 1 relay B); the drive interfaces send it in
// place of the phase driver's drive while the self-test runs.
uint32_t selftest_drive(int colour);
// True while the self-test holds the signal outputs (the indicator bit of the flash timing).
bool selftest_holds_outputs();
// The label of the sequence's current state (for the log and tests).
const char* selftest_state_name();
// The sequence still waits for the answer to its first question (no key has answered it).
bool selftest_at_first_question();
