// Test support for the panels: a recorder in place of the message boxes and file dialogs, the
// example junction in the working folder, and readers for the firmware log and the debug trace.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_services.h"
#include "support/qt/message_recorder.h"

class CStreamWindow;
class CTrafficHead;
class CQuarnSimApp;
class CQuarnSimView;
class FirmwareExecution;

namespace paneltest {

// The shared recorder, telling which boxes were shown while the caller held the firmware-data lock
// of the running emulation.
class Recorder : public qttest::MessageRecorder {
  public:
    Recorder();
};

// Copies the example junction (J1.3SM, J1.3IN) into the working folder; its base path is "J1".
bool place_junction();
// The example junction with its own names file (every line it uses is named), as J1.3SM, J1.3IN.
bool place_example();
// The lines of QUARNSIM.LOG in the working folder.
QStringList firmware_log_lines();
// The debug trace "Emulator.dbg" in the documents folder.
QString trace_text();
// The heads of a stream window placed on the backdrop, in order.
std::vector<CTrafficHead*> placed_heads(const CStreamWindow* window);

// The emulator running on the example junction with its own names file: SetUp places the junction
// and installs the recorder; Start (after anything the case writes first) starts the program and
// waits for its first refreshes; TearDown closes it.
class RunningExample : public ::testing::Test {
  protected:
    RunningExample();
    ~RunningExample() override;
    void SetUp() override;
    void TearDown() override;
    void Start();
    FirmwareExecution& engine();

    Recorder recorder_;
    std::unique_ptr<CQuarnSimApp> app_;
    CQuarnSimView* view_ = nullptr;
};

}  // namespace paneltest
