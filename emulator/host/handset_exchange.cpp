#include "host/handset_exchange.h"

#include "ConApp/Handset/line_editor.h"
#include "host/handset_script.h"

namespace {

int host_terminal_is_connected() {
    return g_handset_dsr;
}

}  // namespace

uint8_t g_handset_dsr = 0;
const terminal_interface_T g_host_terminal_interface = {
    "QuarnSim", nullptr, nullptr, nullptr, host_terminal_is_connected,
    nullptr,    nullptr, nullptr, nullptr, nullptr};

void HandsetExchange::AfterCycle() {
    char text[HANDSET_OUTPUT_SIZE + 1];
    const int n = handset_output_take(text, sizeof text);
    pending_output.append(text, static_cast<size_t>(n));
    // The keys typed ahead follow as the firmware takes them, cycle by cycle.
    FeedTypedKeys();
}

void HandsetExchange::FeedTypedKeys() {
    handset_typed_feed(typed, &typed_next);
}
