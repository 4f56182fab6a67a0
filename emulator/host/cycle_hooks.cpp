/*
 * Each hook hands the worker's event to the host parts that exist, reached through global
 * pointers; a null one is skipped. Start-up prepares the log and empties the timeline, then every
 * cycle feeds the parts in a fixed order. Rows captured per cycle are published once, by the call
 * after the last cycle.
 */
#include "host/cycle_hooks.h"

#include "host/emulation_logging.h"
#include "host/host_globals.h"
#include "host/quarnsim_io_data.h"
#include "panels/handset.h"
#include "panels/stop_watch.h"
#include "panels/timeline.h"

void host_deferred_startup(const QString& configuration_name) {
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->Initialise(configuration_name);
    }
    if (g_timeline_window != nullptr) {
        g_timeline_window->ClearData();
    }
}

void host_io_name_lists(std::vector<QString>* input_names, std::vector<QString>* output_names) {
    IoNamesList names;
    build_io_names_list(&names);
    // Both lists come from the same built names: kind 1 selects inputs, kind 0 outputs.
    collect_io_names_of_kind(names, 1, input_names);
    collect_io_names_of_kind(names, 0, output_names);
}

void host_after_cycle() {
    if (g_stop_watch != nullptr) {
        g_stop_watch->Tick();
    }
    if (g_io_data != nullptr) {
        g_io_data->TickCounters();
    }
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->CaptureCycle();
    }
    if (g_timeline_window != nullptr) {
        g_timeline_window->RecordTick();
    }
    if (g_handset_window != nullptr) {
        g_handset_window->CollectFirmwareOutput();
    }
}

void host_after_cycles() {
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->PublishCycles();
    }
}
