// The full firmware-data lock for the panels' handlers, held for the scope (nothing when there is
// no execution engine).
#pragma once

#include "host/firmware_execution.h"
#include "host/host_globals.h"

class FirmwareDataLock {
  public:
    FirmwareDataLock() : engine_(g_firmware_execution) {
        if (engine_ != nullptr) {
            engine_->Lock();
        }
    }
    ~FirmwareDataLock() {
        if (engine_ != nullptr) {
            engine_->Unlock();
        }
    }
    FirmwareDataLock(const FirmwareDataLock&) = delete;
    FirmwareDataLock& operator=(const FirmwareDataLock&) = delete;

  private:
    FirmwareExecution* engine_;
};
