#include "host/handset_exchange.h"

#include "ConApp/Handset/line_editor.h"
#include "host/handset_script.h"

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
