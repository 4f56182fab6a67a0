// Message boxes of the host. On the GUI thread, with the firmware-data lock not held, the box is
// shown at once; anywhere else it is posted to the GUI thread's event loop.
#pragma once

#include <QString>

#include "platform/ui_services.h"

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
