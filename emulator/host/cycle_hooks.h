// The host's entries on the worker thread, under the firmware-data lock: the deferred start-up of
// the worker's first tick and the hooks that follow every firmware cycle.
#pragma once

#include <QString>

// Starts the emulation log for the configuration and clears the timeline.
void host_deferred_startup(const QString& configuration_name);
// After each firmware cycle: stop-watch, I/O counters, emulation log, timeline, handset output.
void host_after_cycle();
