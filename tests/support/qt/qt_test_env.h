// Test support for the emulator's Qt programs: each test process runs in a private temporary
// folder that is its home, settings, data and documents location and its working folder, so tests
// run in parallel and never touch the real home. qt_test_main.cpp sets it up before the
// application object exists.
#pragma once

#include <QString>

#include <functional>

#include "support/waits.h"

namespace qttest {

// The private folder of this test process (its name holds no underscore, which would change the
// language file names derived from the executable path).
QString test_home();
// Reads a whole file as bytes; empty when it cannot be read.
QByteArray read_file(const QString& path);
// Writes bytes to a file, creating its folder; false on failure.
bool write_file(const QString& path, const QByteArray& bytes);
// Runs the event loop until the condition holds or the ceiling passes; the condition's last value.
// A wait for an event keeps the default ceiling (see support/waits.h).
bool wait_for(const std::function<bool()>& condition, int timeout_ms = testwait::kEventCeilingMs);

}  // namespace qttest
