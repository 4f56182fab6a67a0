// The host's entries on the worker thread, under the firmware-data lock: the deferred start-up of
// the worker's first tick and the hooks that follow every firmware cycle.
#pragma once

#include <QString>

#include <vector>

// Starts the emulation log for the configuration and clears the timeline.
void host_deferred_startup(const QString& configuration_name);
// The names of the 248 input lines and of the 248 output lines (empty for a line of the other
// kind) that this emulation's shared data buffer publishes.
void host_io_name_lists(std::vector<QString>* input_names, std::vector<QString>* output_names);
// After each firmware cycle: stop-watch, I/O counters, emulation log, timeline, handset output.
void host_after_cycle();
// After the last cycle of a tick, before the firmware-data lock is released: the tick's
// emulation log rows join the rows the display refresh writes.
void host_after_cycles();
