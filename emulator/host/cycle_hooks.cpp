#include "host/cycle_hooks.h"

#include "host/emulation_logging.h"
#include "host/host_globals.h"
#include "host/quarnsim_io_data.h"
#include "panels/handset.h"

void host_deferred_startup(const QString& configuration_name) {
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->Initialise(configuration_name);
    }
    // Not built yet: the timeline's ClearData.
}

void host_io_name_lists(std::vector<QString>* input_names, std::vector<QString>* output_names) {
    IoNamesList names;
    build_io_names_list(&names);
    collect_io_names_of_kind(names, 1, input_names);
    collect_io_names_of_kind(names, 0, output_names);
}

void host_after_cycle() {
    // Not built yet: the stop-watch's Tick.
    if (g_io_data != nullptr) {
        g_io_data->TickCounters();
    }
    if (g_emulation_logging != nullptr) {
        g_emulation_logging->CaptureTick();
    }
    // Not built yet: the timeline's RecordTick.
    if (g_handset_window != nullptr) {
        g_handset_window->CollectFirmwareOutput();
    }
}
