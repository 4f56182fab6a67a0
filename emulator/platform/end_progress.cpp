/*
 * Holds the time of the latest step in one atomic value, which any thread can read without a lock.
 */
#include "platform/end_progress.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {

// Raw clock ticks; relaxed order is enough because no other data is published with them.
std::atomic<std::chrono::steady_clock::rep> last_step{0};

}  // namespace

void end_progress_step() {
    const QCoreApplication* application = QCoreApplication::instance();
    // Without an application object there is no thread to compare with, so the step counts.
    if (application != nullptr && QThread::currentThread() != application->thread()) {
        return;
    }
    last_step.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point end_progress_last_step() {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_step.load(std::memory_order_relaxed)));
}

std::chrono::milliseconds end_progress_test_save_step_delay() {
#ifdef MX620_TEST_HOOKS
    static const std::chrono::milliseconds delay = [] {
        // Read once; unset, unreadable, zero or negative values give no delay.
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("QUARNSIM_TEST_SAVE_STEP_DELAY_MS", &ok);
        return std::chrono::milliseconds(ok && ms > 0 ? ms : 0);
    }();
    return delay;
#else
    return std::chrono::milliseconds(0);
#endif
}
