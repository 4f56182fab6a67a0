#include "host/cycle_hooks.h"

#include "host/emulation_logging.h"
#include "host/host_globals.h"
#include "panels/handset.h"

void host_deferred_startup(const QString& configuration_name) {
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->Initialise(configuration_name);
    }
    // Not built yet: the timeline's ClearData.
}

void host_after_cycle() {
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->CaptureTick();
    }
    // Not built yet: the stop-watch's Tick, the I/O model's TickCounters and the timeline's
    // RecordTick.
    if (g_handset_window != nullptr) {
        g_handset_window->CollectFirmwareOutput();
    }
}
