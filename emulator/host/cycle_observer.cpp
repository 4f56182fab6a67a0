/*
 * Start and cycle events are passed on to the observers set, one per place, while empty places are
 * skipped. The base handlers do nothing. Observers are held as plain pointers, and nothing here
 * deletes them.
 */
#include "host/cycle_observer.h"

void CycleObserver::Started(const QString&) {}

void CycleObserver::AfterCycle() {}

void CycleObserver::AfterCycles() {}

void CycleObservers::Set(CyclePlace place, CycleObserver* observer) {
    // The place is the array index, so it also fixes the calling order; null empties it.
    observers_[static_cast<std::size_t>(place)] = observer;
}

void CycleObservers::Started(const QString& configuration_name) {
    for (CycleObserver* observer : observers_) {
        if (observer != nullptr) {
            observer->Started(configuration_name);
        }
    }
}

void CycleObservers::AfterCycle() {
    for (CycleObserver* observer : observers_) {
        if (observer != nullptr) {
            observer->AfterCycle();
        }
    }
}

void CycleObservers::AfterCycles() {
    for (CycleObserver* observer : observers_) {
        if (observer != nullptr) {
            observer->AfterCycles();
        }
    }
}
