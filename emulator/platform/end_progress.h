// The steps of the program's orderly end, so that the guard after an end signal can tell an end
// that is held (a read or a wait that does not return) from one that is only slow (a large project
// on a loaded machine): each file written, each part of a file written and each stage of the end
// is a step. Only the GUI thread's steps count, as the orderly end runs there; the worker and
// other threads go on while the GUI thread is held and must not make a held end look alive.
#pragma once

#include <chrono>

// Marks a step of the GUI thread (any other thread's call does nothing).
void end_progress_step();

// When the last step was marked; the clock's epoch when none was.
std::chrono::steady_clock::time_point end_progress_last_step();

// The pause a test asks before each step of a file save (the environment variable
// QUARNSIM_TEST_SAVE_STEP_DELAY_MS, read in builds with the tests only, so a test can make the end
// slow): 0, which changes nothing, when it is not set.
std::chrono::milliseconds end_progress_test_save_step_delay();
