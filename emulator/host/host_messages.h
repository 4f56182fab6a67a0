// Message boxes of the host. On the GUI thread, with the firmware-data lock not held, the box is
// shown at once; anywhere else it is posted to the GUI thread's event loop.
#pragma once

#include <QString>

#include <cstdio>

#include "platform/ui_services.h"

// What the host's messages need of the engine that runs the firmware. The view that owns the
// engine sets it (host_set_engine_control) and takes it away before the engine goes.
class HostEngineControl {
  public:
    // True when the calling thread holds the engine's firmware-data lock.
    virtual bool IsFirmwareDataLockHeld() const = 0;
    // No further firmware cycle runs. Safe from any thread, also under the lock.
    virtual void FatalStop() = 0;
    // Stops the engine: requests its shutdown, waits until its last tick has released the shared
    // buffers and joins the worker. On the GUI thread, not under the lock.
    virtual void StopEngine() = 0;

  protected:
    ~HostEngineControl() = default;
};

// The engine the messages ask (null: none, as before the view makes one and after it is gone).
void host_set_engine_control(HostEngineControl* control);

// The caption of the host's own message boxes.
inline constexpr char kHostCaption[] = "QuarnSim";

void host_message_box(const QString& text, const QString& caption, MessageIcon icon);

// A warning about a file the program could not use, from any thread: the trace line ("ORIGIN -
// TEXT") and the box come from the GUI thread's event loop, so the start goes on and the
// emulation runs while the box is open.
void host_post_warning(const QString& origin, const QString& text);

// The firmware's fatal stop (its soft errors and assertions), called on the worker under the
// firmware-data lock: no further cycle runs, the message box is posted to the GUI thread; once it
// is closed the worker is stopped and joined and the program ends with exit code 1. It never waits
// for the GUI.
void host_fatal_error(const char* text, const char* caption);

// Ends the program after the fatal message box and the worker's stop: the event loop ends with
// the code (the process itself when there is no application object).
extern void (*host_fatal_exit)(int code);

// Ends every event loop that runs (a shown box's included) with the first code asked for in this
// run: a fatal stop's 1 stays when an end signal comes after it, and the other way round.
void host_end_event_loops(int code);

// The firmware opens its files through here (on the worker, or on the GUI thread under the
// firmware-data lock). A file it writes that cannot be opened (the firmware log, the timing
// changes) is reported with its path and the reason in a message posted to the GUI thread, the
// firmware log once a run. A file it reads (the configuration) is left to its reader, which says
// what failed: the reason is kept for host_take_read_failure.
std::FILE* host_open_file(const char* name, const char* mode);
// Installs host_open_file as the firmware's file opener for a new run.
void host_open_file_install();
// "The file PATH could not be read: REASON." for the calling thread's last read through
// host_open_file that could not be opened, then forgotten; empty when that file opened.
QString host_take_read_failure();
