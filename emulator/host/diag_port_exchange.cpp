/*
 * Drains the diagnostic port's output into a bounded string after each firmware cycle and moves
 * waiting keys the other way, tracking those already sent by an index.
 */
#include "host/diag_port_exchange.h"

#include <cstdint>

#include "ConPrim/System/diag_port.h"

void DiagPortExchange::AfterCycle() {
    char text[1024];
    int n = 0;
    while ((n = diag_port_take_output(text, sizeof text)) > 0) {
        pending_output.append(text, static_cast<size_t>(n));
    }
    // Trimming from the front keeps the newest bytes: of 65546, the first 10 go.
    if (pending_output.size() > kPendingLimit) {
        pending_output.erase(0, pending_output.size() - kPendingLimit);
    }
    FeedTypedKeys();
}

void DiagPortExchange::FeedTypedKeys() {
    while (typed_next < typed.size() && diag_port_put_key(static_cast<uint8_t>(typed[typed_next]))) {
        ++typed_next;
    }
    if (typed_next == typed.size()) {
        typed.clear();
        typed_next = 0;
    }
}

bool DiagPortExchange::QueueKeys(const std::string& keys) {
    // Dropping the sent keys first makes typed.size() the waiting count, which the limit is
    // compared with.
    typed.erase(0, typed_next);
    typed_next = 0;
    if (keys.size() > kTypeAheadLimit - typed.size()) {
        return false;
    }
    typed += keys;
    FeedTypedKeys();
    return true;
}

void DiagPortExchange::Clear() {
    pending_output.clear();
    typed.clear();
    typed_next = 0;
}
