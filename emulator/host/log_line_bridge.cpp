#include "host/log_line_bridge.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"

namespace {

std::atomic<LogLineReceiver*> bridge_receiver{nullptr};
std::mutex bridge_mutex;
QStringList bridge_pending;
bool bridge_delivery_posted = false;  // a queued delivery is outstanding
bool bridge_batch_armed = false;      // the receiver looks again after a batch interval
bool bridge_by_refresh = false;       // the display refresh takes the other threads' lines

// Under bridge_mutex: the newest kLogBridgeMaxLines lines are kept once the queue holds more than
// `slack` lines beyond them. Dropping a quarter at a time moves the queue once every many lines.
void drop_oldest_lines(qsizetype slack) {
    if (bridge_pending.size() > kLogBridgeMaxLines + slack) {
        bridge_pending.erase(bridge_pending.begin(), bridge_pending.end() - kLogBridgeMaxLines);
    }
}

// Under bridge_mutex: hands the queue over, no more than kLogBridgeMaxLines of it.
void take_pending(QStringList* lines) {
    drop_oldest_lines(0);
    lines->swap(bridge_pending);
}

}  // namespace

void log_bridge_post(const char* line) {
    LogLineReceiver* receiver = bridge_receiver.load();
    if (receiver == nullptr || line == nullptr) {
        return;
    }
    // The firmware's lines are at most LOG_BRIDGE_LINE_MAX characters; each byte becomes one
    // character.
    QString text = QString::fromLatin1(line, static_cast<qsizetype>(strnlen(line, LOG_BRIDGE_LINE_MAX)));
    const bool own_thread = receiver->OnReceiverThread();
    std::lock_guard lock(bridge_mutex);
    bridge_pending.push_back(std::move(text));
    drop_oldest_lines(kLogBridgeMaxLines / 4);
    if (!bridge_delivery_posted && (own_thread || (!bridge_batch_armed && !bridge_by_refresh))) {
        bridge_delivery_posted = true;
        receiver->PostDelivery();
    }
}

void log_bridge_attach(LogLineReceiver* receiver, bool by_refresh) {
    {
        // A delivery posted to a receiver that has gone is never made: start afresh.
        std::lock_guard lock(bridge_mutex);
        bridge_pending.clear();
        bridge_delivery_posted = false;
        bridge_batch_armed = false;
        bridge_by_refresh = receiver != nullptr && by_refresh;
    }
    bridge_receiver.store(receiver);
    if (receiver != nullptr) {
        host_hooks.post_log_line = log_bridge_post;
    }
}

void log_bridge_detach(LogLineReceiver* receiver) {
    bridge_receiver.compare_exchange_strong(receiver, nullptr);
}

LogLineReceiver* log_bridge_receiver() {
    return bridge_receiver.load();
}

bool log_bridge_take_delivery(LogLineReceiver* receiver, QStringList* lines, bool* arm) {
    std::lock_guard lock(bridge_mutex);
    if (bridge_receiver.load() != receiver) {
        return false;
    }
    take_pending(lines);
    bridge_delivery_posted = false;
    *arm = !bridge_batch_armed && !bridge_by_refresh;
    bridge_batch_armed = bridge_batch_armed || *arm;
    return true;
}

bool log_bridge_take_batch(LogLineReceiver* receiver, QStringList* lines) {
    std::lock_guard lock(bridge_mutex);
    if (bridge_receiver.load() != receiver) {
        return false;
    }
    take_pending(lines);
    bridge_batch_armed = !lines->isEmpty();
    return true;
}

void log_bridge_take_all(QStringList* lines) {
    std::lock_guard lock(bridge_mutex);
    take_pending(lines);
}

qsizetype log_bridge_queued() {
    std::lock_guard lock(bridge_mutex);
    return bridge_pending.size();
}
